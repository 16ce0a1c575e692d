// The table of 8.3 names of one host folder, driven as the host drive drives
// it: the folder's names as read, and the guest's creates, renames and
// deletes written in.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bios/hostdrv_names.h"

namespace {

FcbName fcb(const char *eleven) {
    FcbName f;
    std::memcpy(f.data(), eleven, 11);
    return f;
}

// Host name -> 8.3 name ("" hidden) of each name given.
std::map<std::string, std::string> names_of(const HostNameTable &t, const std::vector<std::string> &hosts) {
    std::map<std::string, std::string> out;
    for (const std::string &h : hosts) {
        const auto it = t.by_host.find(h);
        out[h] = it == t.by_host.end() ? "" : std::string(it->second.begin(), it->second.end());
    }
    return out;
}

std::string host_of(const HostNameTable &t, const char *eleven) {
    const std::string *h = hostnames_find(t, fcb(eleven));
    return h ? *h : "";
}

// Of names on one 8.3 name, one that is a valid 8.3 name already takes it,
// then byte order; the others get aliases; names with no 8.3 form get
// aliases, and so do names whose 8.3 form is a device name. The same names give the same table
// whatever order the host lists them in.
TEST(HostNameTable, FirstNamesOfAFolder) {
    struct Case {
        std::vector<std::string> hosts;
        std::map<std::string, std::string> plain; // host -> 8.3 name it must get ("" hidden)
    } cases[] = {
        {{"a+b.txt", "ab.txt"}, {{"ab.txt", "AB      TXT"}}},
        {{"document_final.txt", "document_draft.txt"}, {{"document_draft.txt", "DOCUMENTTXT"}}},
        {{"Notes.TXT", "notes.txt", "NOTES.TXT"}, {{"NOTES.TXT", "NOTES   TXT"}}},
        {{"con", "Aux.txt", "CONX.TXT", "clock$", "co n.txt"}, {{"CONX.TXT", "CONX    TXT"}}},
        {{".gitignore", "+.txt", "..."}, {}},
    };
    for (const Case &c : cases) {
        HostNameTable t, reversed;
        hostnames_update(t, c.hosts);
        hostnames_update(reversed, std::vector<std::string>(c.hosts.rbegin(), c.hosts.rend()));
        const auto got = names_of(t, c.hosts);
        EXPECT_EQ(got, names_of(reversed, c.hosts));
        for (const auto &[host, name] : c.plain)
            EXPECT_EQ(got.at(host), name) << host;
        for (const auto &[host, name] : got) {
            if (c.plain.count(host)) continue;
            EXPECT_NE(name.find('~'), std::string::npos) << host; // an alias
            EXPECT_EQ(host_of(t, name.c_str()), host);
        }
    }
}

// A name given keeps its file: when the file goes, its name is reserved
// (not passed to the next name in order, no alias moves), a new host file
// gets a name of its own, the file brought back under its host name gets
// its name again, and a host file that is exactly the freed 8.3 name (what
// a create by the guest makes) takes it.
TEST(HostNameTable, GivenNamesStayWithTheirFiles) {
    HostNameTable t;
    std::vector<std::string> hosts;
    for (int i = 0; i < 300; i++)
        hosts.push_back("document_" + std::to_string(1000 + i) + ".txt");
    hostnames_update(t, hosts);
    const auto first = names_of(t, hosts);
    // The guest deletes the holder of the plain name and every tenth file.
    std::vector<std::string> left;
    for (size_t i = 0; i < hosts.size(); i++) {
        if (i % 10 == 0)
            hostnames_remove(t, hosts[i]);
        else
            left.push_back(hosts[i]);
    }
    hostnames_update(t, left);
    bool freed = false;
    EXPECT_EQ(hostnames_find(t, fcb("DOCUMENTTXT"), &freed), nullptr);
    EXPECT_TRUE(freed);
    for (const auto &[host, name] : names_of(t, left))
        EXPECT_EQ(name, first.at(host)) << host;
    // The host adds files: the freed names stay free.
    left.push_back("document_new.txt");
    left.push_back(hosts[10]); // brought back
    hostnames_update(t, left);
    EXPECT_EQ(names_of(t, {hosts[10]}).at(hosts[10]), first.at(hosts[10]));
    EXPECT_NE(names_of(t, {"document_new.txt"}).at("document_new.txt"), "DOCUMENTTXT");
    EXPECT_EQ(host_of(t, "DOCUMENTTXT"), "");
    // The guest creates the freed name: a new host file of that name.
    hostnames_add(t, "DOCUMENT.TXT", fcb("DOCUMENTTXT"));
    EXPECT_EQ(host_of(t, "DOCUMENTTXT"), "DOCUMENT.TXT");
    // A freed alias goes to a host file made with exactly that name.
    const std::string alias = first.at(hosts[20]);
    hostnames_remove(t, hosts[20]);
    std::erase(left, hosts[20]);
    left.push_back(hostnames_from_fcb(reinterpret_cast<const uint8_t *>(alias.data())));
    left.push_back("DOCUMENT.TXT");
    hostnames_update(t, left);
    EXPECT_EQ(host_of(t, alias.c_str()), left[left.size() - 2]);
}

// A host file named exactly like an alias another file holds gets an alias
// of its own.
TEST(HostNameTable, HostNameOfAnAliasTakesNoAliasHeld) {
    HostNameTable t;
    hostnames_update(t, {"document_draft.txt", "document_final.txt"});
    const std::string alias = names_of(t, {"document_final.txt"}).at("document_final.txt");
    const std::string exact = hostnames_from_fcb(reinterpret_cast<const uint8_t *>(alias.data()));
    hostnames_update(t, {"document_draft.txt", "document_final.txt", exact});
    EXPECT_EQ(host_of(t, alias.c_str()), "document_final.txt");
    const std::string other = names_of(t, {exact}).at(exact);
    EXPECT_NE(other, alias);
    EXPECT_NE(other, "");
}

// Records carry a table to a state file and back, the reserved names with
// it; records no table makes are refused.
TEST(HostNameTable, RecordsRoundTripAndForgedOnesAreRefused) {
    HostNameTable t;
    hostnames_update(t, {"document_draft.txt", "document_final.txt", "other.txt", ".gitignore"});
    hostnames_remove(t, "document_draft.txt");
    const std::vector<HostNameRecord> records = hostnames_records(t);
    HostNameTable back;
    ASSERT_TRUE(hostnames_restore(back, records));
    EXPECT_EQ(hostnames_records(back).size(), records.size());
    EXPECT_EQ(back.by_host, t.by_host);
    hostnames_update(back, {"document_final.txt", "other.txt", ".gitignore", "document_x.txt"});
    EXPECT_EQ(host_of(back, "DOCUMENTTXT"), "");
    hostnames_update(
        back, {"document_final.txt", "other.txt", ".gitignore", "document_x.txt", "document_draft.txt"});
    EXPECT_EQ(host_of(back, "DOCUMENTTXT"), "document_draft.txt");

    const auto refused = [&](auto change) {
        std::vector<HostNameRecord> forged = records;
        change(forged);
        HostNameTable x;
        return !hostnames_restore(x, forged);
    };
    EXPECT_TRUE(refused([](auto &r) { r[1].fcb = r[0].fcb; }));
    EXPECT_TRUE(refused([](auto &r) {
        r.push_back({fcb("ZZZ     TXT"), false, r[0].freed ? r[1].host : r[0].host});
    }));
    EXPECT_TRUE(refused([](auto &r) { r[0].host = "../x"; }));
    EXPECT_TRUE(refused([](auto &r) { r[0].host = ""; }));
}

// Names the host took away are given back, unless the guest still holds
// the file: a name the same but for case takes a freed plain name at once,
// another name of that 8.3 form from the next reading on; a name the guest
// removed stays reserved; a name held stays until it is let go.
TEST(HostNameTable, NamesTheHostTookAwayAreGivenBack) {
    HostNameTable t;
    hostnames_update(t, {"GAME.EXE", "README.TXT", "HELD.TXT", "document_draft.txt", "GONE.TXT"});
    hostnames_remove(t, "GONE.TXT"); // the guest deleted it
    // The host: a case change, a file replaced, a rename to another name of
    // the same 8.3 form; HELD.TXT replaced while the guest holds it open.
    hostnames_update(t, {"game.exe", "ReadMe.txt", "held.txt", "document_kept.txt"}, {"HELD.TXT"});
    EXPECT_EQ(host_of(t, "GAME    EXE"), "game.exe");
    EXPECT_EQ(host_of(t, "README  TXT"), "ReadMe.txt");
    EXPECT_EQ(host_of(t, "HELD    TXT"), "");
    EXPECT_EQ(host_of(t, "DOCUMENTTXT"), "");
    const std::string held_alias = names_of(t, {"held.txt"}).at("held.txt");
    const std::string kept_alias = names_of(t, {"document_kept.txt"}).at("document_kept.txt");
    EXPECT_NE(held_alias.find('~'), std::string::npos);
    EXPECT_NE(kept_alias.find('~'), std::string::npos);
    bool freed = false;
    hostnames_find(t, fcb("GONE    TXT"), &freed);
    EXPECT_TRUE(freed);
    // The next reading: the held file let go; new files of the freed forms.
    const std::vector<std::string> next = {"game.exe", "ReadMe.txt",       "held.txt", "document_kept.txt",
                                           "gone.txt", "document_new.txt", "Held.txt"};
    hostnames_update(t, next);
    EXPECT_EQ(names_of(t, {"held.txt"}).at("held.txt"), held_alias);
    EXPECT_EQ(names_of(t, {"document_kept.txt"}).at("document_kept.txt"), kept_alias);
    EXPECT_EQ(host_of(t, "HELD    TXT"), "Held.txt");
    EXPECT_EQ(host_of(t, "DOCUMENTTXT"), "document_new.txt");
    EXPECT_NE(names_of(t, {"gone.txt"}).at("gone.txt"), "GONE    TXT");
    // The records carry who freed a name: the guest's stays reserved
    // through a load, for the host file that is exactly it.
    HostNameTable back;
    ASSERT_TRUE(hostnames_restore(back, hostnames_records(t)));
    std::vector<std::string> last = next;
    last.push_back("GONE.TXT");
    hostnames_update(back, last);
    EXPECT_EQ(host_of(back, "GONE    TXT"), "GONE.TXT");
}

// Files that come and go on one 8.3 form never run out of aliases, and a
// form with more names than its three-digit aliases gives the rest longer
// ones: every name gets its own valid 8.3 name.
TEST(HostNameTable, AliasesLastThroughChurnAndLargeForms) {
    HostNameTable t;
    for (int round = 0; round < 60; round++) {
        std::vector<std::string> hosts;
        for (int i = 0; i < 1000; i++)
            hosts.push_back("rotated_log_" + std::to_string(round) + "_" + std::to_string(i) + ".log");
        hostnames_update(t, hosts);
        ASSERT_EQ(t.by_host.size(), 1000u) << round;
    }
    EXPECT_LT(t.by_fcb.size(), 1000u + 1000u);
    HostNameTable big;
    std::vector<std::string> hosts;
    for (int i = 0; i < 47000; i++)
        hosts.push_back("photo_of_" + std::to_string(i) + ".jpg");
    hostnames_update(big, hosts);
    ASSERT_EQ(big.by_host.size(), hosts.size());
    std::set<FcbName> distinct;
    size_t longer = 0;
    for (const auto &[host, name] : big.by_host) {
        EXPECT_TRUE(hostnames_valid_fcb(name)) << host;
        distinct.insert(name);
        longer += std::memcmp(name.data(), "PHO~", 4) == 0;
    }
    EXPECT_EQ(distinct.size(), hosts.size());
    EXPECT_EQ(longer, 47000u - 46656u - 1u);
}

} // namespace
