// The host drive through the system port of a powered-on machine: a guest's
// DOS structures (SDA, CDS, SFT, DTA) built in guest memory, every request
// typed as "intr_hostdrv" with its register block at SS:BP, on a temporary
// share with a sibling folder that must stay untouched and unread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bios/hostdrv.h"
#include "bios/hostdrv_names.h"
#include "bios/sysport.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "machine/statsave.h"
#include "tests/bios/hostdrv_guest.h"
#include "tests/machine/plain_machine.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path &p, const std::string &text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Every name, kind, size and content under a folder (links not followed).
std::string tree(const fs::path &root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = it->path().lexically_relative(root);
        if (it->is_symlink())
            entries[rel.string()] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            entries[rel.string()] = "dir";
        else
            entries[rel.string()] = read_file(it->path());
    }
    std::string out;
    for (const auto &[k, v] : entries)
        out += k + "=" + v + "\n";
    return out;
}

class HostDriveTest : public ::testing::Test, protected HostDriveGuest {
  protected:
    fs::path base, share, outside;

    std::string swap_race();
    int swap_race_without_openat2();

    void SetUp() override {
        char templ[] = "/tmp/hostdrvXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        base = templ;
        share = base / "share";
        outside = base / "outside";
        fs::create_directories(share);
        fs::create_directories(outside);
        write_file(outside / "secret.txt", "outside data");
        write_file(base / "x", "parent data");
        configure_plain_machine(machine_config);
        machine_config.hostdrv_enable = 1;
        machine_config.hostdrv_write = 7;
        std::snprintf(machine_config.hostdrv_dir, sizeof machine_config.hostdrv_dir, "%s", share.c_str());
        pccore_init();
        pccore_reset();
    }
    void TearDown() override {
        pccore_term();
        fs::remove_all(base);
    }
};

TEST_F(HostDriveTest, AttachProtocol) {
    EXPECT_EQ(command("setn_hostdrv"), "pok");
    EXPECT_EQ(hostdrv_header().flags, 0);
    EXPECT_EQ(attach(kDos5), "ok");
    EXPECT_EQ(command("open_hostdrv"), "ng");
    EXPECT_EQ(hostdrv_header().drive, kDrive);
    EXPECT_EQ(hostdrv_header().sda_segment, kSdaSeg);

    // The installation check is answered; a request with carry clear at the
    // command is refused; a CDS of another drive is passed on untouched.
    Answer a = request(0x00);
    EXPECT_TRUE(a.zf);
    EXPECT_EQ(a.ax & 0xFF, 0xFF);
    a = request(0x0F, "\\", "", 0, 0, false);
    EXPECT_TRUE(a.carry);
    EXPECT_EQ(a.ax, 5);
    set_cds("C:\\", 2);
    a = request(0x0F, "\\");
    EXPECT_FALSE(a.zf);
    EXPECT_EQ(a.ax, 0x110F);

    command("close_hostdrv");
    EXPECT_EQ(hostdrv_header().flags, 0);
    EXPECT_EQ(attach(kDos3, true), "ok");
    EXPECT_EQ(request(0x0F, "\\").carry, false);

    machine_config.hostdrv_enable = 0;
    command("close_hostdrv");
    EXPECT_EQ(attach(kDos5), "ng");
}

TEST_F(HostDriveTest, ListingMapsHostNamesToShortNames) {
    write_file(share / "Read Me.txt", "1");
    write_file(share / "abcdefgh1.txt", "2");
    write_file(share / "abcdefgh2.txt", "3");
    // 'a', three kanji (six bytes); the fifth character would split.
    write_file(share / "a\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE.txt", "4");
    write_file(share / ".hidden", "5");
    fs::create_directories(share / "Sub Dir");
    for (Dos d : {kDos3, kDos5}) {
        command("close_hostdrv");
        ASSERT_EQ(attach(d), "ok");
        const std::vector<std::string> names = find_all("\\????????.???", 0x16);
        const std::set<std::string> got(names.begin(), names.end());
        // Of the two colliding names the first keeps the 8.3 name, the
        // other is listed under an alias made from its own host name.
        // ".hidden" has no 8.3 form: it is listed under an alias.
        const std::set<std::string> want = {"README  TXT", "ABCDEFGHTXT",
                                            "ABCD~VF5TXT", "A\x93\xFA\x96\x7B\x8C\xEA TXT",
                                            "SUBDIR     ", "~5GE    HID"};
        EXPECT_EQ(got, want) << d.version;
        EXPECT_EQ(names.size(), want.size());
        for (const auto &[name, data] : {std::pair{"\\ABCDEFGH.TXT", "2"}, {"\\ABCD~VF5.TXT", "3"}}) {
            ASSERT_FALSE(open_file(name, 0).carry);
            EXPECT_EQ(request(0x08, "", "", 10).cx, 1);
            EXPECT_EQ(dta(1), data);
            request(0x06);
        }
    }
    // Subfolders list "." and ".." first; the root lists neither.
    const std::vector<std::string> sub = find_all("\\SUBDIR\\????????.???", 0x16);
    ASSERT_EQ(sub.size(), 2u);
    EXPECT_EQ(sub[0], ".          ");
    EXPECT_EQ(sub[1], "..         ");
}

TEST_F(HostDriveTest, VolumeLabelInAnEmptyFolder) {
    ASSERT_EQ(attach(kDos3), "ok");
    EXPECT_EQ(find_all("\\????????.???", 0x08), std::vector<std::string>{"_HOSTDRIVE_"});
    memory_segoff_write8(kSdaSeg, uint16_t(dos.search_attr), 0x16);
    Answer a = request(0x1B, "\\????????.???");
    EXPECT_TRUE(a.carry);
    EXPECT_EQ(a.ax, 2);
}

TEST_F(HostDriveTest, OpenReadWriteSeekClose) {
    for (Dos d : {kDos3, kDos5}) {
        command("close_hostdrv");
        fs::remove_all(share);
        fs::create_directories(share);
        ASSERT_EQ(attach(d), "ok");
        Answer a = open_file("\\NEW.TXT", 2, 0x17);
        ASSERT_FALSE(a.carry) << a.ax;
        EXPECT_EQ(memory_segoff_read8(kSftSeg, 5), 0x40 | kDrive);
        set_dta("hello, world");
        a = request(0x09, "", "", 12);
        ASSERT_FALSE(a.carry);
        EXPECT_EQ(sft32(0x11), 12u);
        EXPECT_EQ(request(0x06).carry, false);
        EXPECT_EQ(read_file(share / "new.txt").size() + read_file(share / "NEW.TXT").size(), 12u);

        ASSERT_FALSE(open_file("\\NEW.TXT", 0).carry);
        EXPECT_EQ(sft32(0x11), 12u);
        struct Step {
            uint16_t cx;
            uint16_t got;
            const char *data;
        } steps[] = {{5, 5, "hello"}, {100, 7, ", world"}, {10, 0, ""}};
        for (const Step &s : steps) {
            set_dta("**********");
            a = request(0x08, "", "", s.cx);
            EXPECT_FALSE(a.carry);
            EXPECT_EQ(a.cx, s.got);
            EXPECT_EQ(dta(s.got), s.data);
        }
        // A position past the end reads nothing.
        set_sft32(0x15, 1000);
        a = request(0x08, "", "", 10);
        EXPECT_FALSE(a.carry);
        EXPECT_EQ(a.cx, 0);
        // Writing into a file opened for reading is refused.
        EXPECT_EQ(request(0x09, "", "", 1).ax, 5);
        // Seek from the end: signed offset, clamped to the file.
        struct Seek {
            uint32_t offset;
            uint32_t position;
        } seeks[] = {{0xFFFFFFFD, 9}, {0, 12}, {0xFFFFFED4, 0}, {50, 12}};
        for (const Seek &s : seeks) {
            a = request(0x21, "", "", uint16_t(s.offset >> 16), uint16_t(s.offset));
            EXPECT_FALSE(a.carry);
            EXPECT_EQ(uint32_t(a.dx) << 16 | a.ax, s.position);
            EXPECT_EQ(sft32(0x15), s.position);
        }
        request(0x06);

        // A zero-byte write cuts the file at the position.
        ASSERT_FALSE(open_file("\\NEW.TXT", 2).carry);
        set_sft32(0x15, 5);
        a = request(0x09, "", "", 0);
        EXPECT_FALSE(a.carry);
        EXPECT_EQ(sft32(0x11), 5u);
        request(0x06);
        EXPECT_EQ(fs::file_size(share / "NEW.TXT"), 5u);

        // Attributes of a file and of the root.
        a = request(0x0F, "\\NEW.TXT");
        EXPECT_FALSE(a.carry);
        EXPECT_EQ(a.ax, 0x20);
        EXPECT_EQ(uint32_t(a.bx) << 16 | a.di, 5u);
        EXPECT_EQ(request(0x0F, "").ax, 0x10);
        EXPECT_EQ(request(0x0F, "\\").ax, 0x10);
        EXPECT_EQ(request(0x0F, "\\MISSING.TXT").ax, 2);
        EXPECT_EQ(request(0x16, "\\MISSING.TXT").ax, 2);
    }
}

TEST_F(HostDriveTest, TreeRequests) {
    ASSERT_EQ(attach(kDos5, true), "ok");
    EXPECT_FALSE(request(0x03, "\\SUB").carry);
    EXPECT_TRUE(fs::is_directory(share / "SUB"));
    EXPECT_EQ(request(0x03, "\\SUB").ax, 5);
    EXPECT_EQ(request(0x03, "\\NOPE\\SUB").ax, 3);

    EXPECT_FALSE(request(0x05, "\\SUB").carry);
    EXPECT_EQ(cds_path(), "H:\\SUB");
    EXPECT_EQ(request(0x05, "\\NOPE").ax, 3);
    EXPECT_FALSE(request(0x05, "\\").carry);
    EXPECT_EQ(cds_path(), "H:\\");

    ASSERT_FALSE(open_file("\\SUB\\A.TXT", 2, 0x17).carry);
    request(0x06);
    write_file(share / "SUB" / "B.TXT", "b");
    write_file(share / "SUB" / "C.DOC", "c");
    EXPECT_FALSE(request(0x11, "\\SUB\\?.TXT", "\\SUB\\?.BAK").carry);
    EXPECT_TRUE(fs::exists(share / "SUB" / "A.BAK"));
    EXPECT_TRUE(fs::exists(share / "SUB" / "B.BAK"));
    EXPECT_EQ(request(0x11, "\\SUB\\A.BAK", "\\SUB\\C.DOC").ax, 5); // target exists
    EXPECT_EQ(request(0x11, "\\SUB\\Q.BAK", "\\SUB\\Z.BAK").ax, 2);

    EXPECT_EQ(request(0x01, "\\SUB").ax, 5); // not empty
    EXPECT_FALSE(request(0x13, "\\SUB\\????????.BAK").carry);
    EXPECT_FALSE(request(0x13, "\\SUB\\C.DOC").carry);
    EXPECT_EQ(request(0x13, "\\SUB\\C.DOC").ax, 2);
    EXPECT_FALSE(request(0x01, "\\SUB").carry);
    EXPECT_FALSE(fs::exists(share / "SUB"));
    EXPECT_TRUE(fs::is_empty(share));
}

TEST_F(HostDriveTest, ExtendedOpenActions) {
    ASSERT_EQ(attach(kDos5), "ok");
    struct Case {
        const char *name;
        uint16_t action, mode;
        bool carry;
        uint16_t result;   // CX on success, the error otherwise
        const char *write; // written after a successful open
    } cases[] = {
        {"\\E.TXT", 0x01, 0, true, 2, ""},      // absent, no create bit
        {"\\E.TXT", 0x10, 2, false, 2, "wxyz"}, // created
        {"\\E.TXT", 0x10, 2, true, 80, ""},     // exists, action 0
        {"\\E.TXT", 0x01, 0, false, 1, ""},     // opened
        {"\\E.TXT", 0x01, 3, true, 12, ""},     // bad access
        {"\\E.TXT", 0x02, 2, false, 3, "ab"},   // replaced: emptied first
        {"\\E?.TXT", 0x11, 2, true, 2, ""},     // wildcard
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + std::to_string(c.action));
        memory_segoff_write16(kSdaSeg, 0x2DD, c.action);
        memory_segoff_write16(kSdaSeg, 0x2E1, c.mode);
        std::vector<uint8_t> sft(43, 0);
        memory_segoff_write_block(kSftSeg, 0, sft.data(), 43);
        const Answer a = request(0x2E, c.name);
        EXPECT_EQ(a.carry, c.carry);
        EXPECT_EQ(c.carry ? a.ax : a.cx, c.result);
        if (a.carry) continue;
        EXPECT_EQ(memory_segoff_read16(kSftSeg, 2) & 0x7F, c.mode);
        set_dta(c.write);
        if (c.write[0]) {
            EXPECT_FALSE(request(0x09, "", "", uint16_t(std::strlen(c.write))).carry);
        }
        request(0x06);
    }
    EXPECT_EQ(read_file(share / "E.TXT"), "ab");
}

// With "hostdrv_write" off every changing request answers 5 and nothing changes.
TEST_F(HostDriveTest, ReadOnlyShareChangesNothing) {
    fs::create_directories(share / "DIR");
    write_file(share / "A.TXT", "a");
    write_file(share / "B.TXT", "b");
    machine_config.hostdrv_write = 1;
    ASSERT_EQ(attach(kDos5), "ok");
    const std::string before = tree(base);
    struct Case {
        uint8_t al;
        const char *fn1, *fn2;
        uint16_t mode; // SFT open mode for opens
    } cases[] = {
        {0x01, "\\DIR", "", 0},          {0x03, "\\NEWDIR", "", 0}, {0x0E, "\\A.TXT", "", 0},
        {0x11, "\\A.TXT", "\\C.TXT", 0}, {0x13, "\\A.TXT", "", 0},  {0x13, "\\????????.TXT", "", 0},
        {0x16, "\\A.TXT", "", 2},        {0x16, "\\A.TXT", "", 1},  {0x17, "\\A.TXT", "", 2},
        {0x17, "\\NEW.TXT", "", 2},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> sft(43, 0);
        sft[2] = uint8_t(c.mode);
        memory_segoff_write_block(kSftSeg, 0, sft.data(), 43);
        const Answer a = request(c.al, c.fn1, c.fn2);
        EXPECT_TRUE(a.carry) << int(c.al) << c.fn1;
        EXPECT_EQ(a.ax, 5) << int(c.al) << c.fn1;
    }
    // Extended create and replace.
    memory_segoff_write16(kSdaSeg, 0x2DD, 0x12);
    memory_segoff_write16(kSdaSeg, 0x2E1, 2);
    EXPECT_EQ(request(0x2E, "\\A.TXT").ax, 5);
    EXPECT_EQ(request(0x2E, "\\Z.TXT").ax, 5);
    // A write through a file opened for reading.
    ASSERT_FALSE(open_file("\\A.TXT", 0).carry);
    EXPECT_EQ(memory_segoff_read8(kSftSeg, 4) & 1, 1);
    EXPECT_EQ(request(0x09, "", "", 1).ax, 5);
    EXPECT_EQ(request(0x09, "", "", 0).ax, 5);
    EXPECT_EQ(tree(base), before);
}

TEST_F(HostDriveTest, TraversalStaysInsideTheShare) {
    fs::create_directories(share / "SUB");
    write_file(share / "SUB" / "IN.TXT", "in");
    fs::create_directory_symlink(outside, share / "LINKDIR");
    fs::create_symlink(outside / "secret.txt", share / "LINKF.TXT");
    ASSERT_EQ(attach(kDos5), "ok");
    const std::string before = tree(base);
    const char *paths[] = {"\\..\\x",
                           "\\.\\x",
                           "\\SUB\\..\\..\\x",
                           "/../x",
                           "\\SUB/../../x",
                           "\\..\\outside\\secret.txt",
                           "\\LINKF.TXT",
                           "\\LINKDIR\\SECRET.TXT",
                           "\\LINKDIR\\NEW",
                           "\\..",
                           "\\SUB\\..",
                           "\\a/b",
                           "\\a:b",
                           "\\\x01x",
                           "\\SUB\\\x7F"};
    for (const char *p : paths) {
        SCOPED_TRACE(p);
        for (uint8_t al : {0x01, 0x03, 0x05, 0x0E, 0x0F, 0x13, 0x16, 0x17, 0x1B}) {
            std::vector<uint8_t> sft(43, 0);
            sft[2] = 2;
            memory_segoff_write_block(kSftSeg, 0, sft.data(), 43);
            memory_segoff_write8(kSdaSeg, uint16_t(dos.search_attr), 0x16);
            const Answer a = request(al, p);
            EXPECT_TRUE(a.carry) << int(al);
        }
        memory_segoff_write16(kSdaSeg, 0x2DD, 0x11);
        memory_segoff_write16(kSdaSeg, 0x2E1, 2);
        EXPECT_TRUE(request(0x2E, p).carry);
        EXPECT_TRUE(request(0x11, "\\SUB\\IN.TXT", p).carry);
        EXPECT_TRUE(request(0x11, p, "\\SUB\\OUT.TXT").carry);
    }
    EXPECT_EQ(request(0x11, "\\SUB\\IN.TXT", "..\\x").ax, 5);
    // A name whose FCB form carries a slash.
    EXPECT_TRUE(request(0x17, "\\A\x2F.TXT").carry);
    // Links leaving the share are not listed.
    EXPECT_EQ(find_all("\\????????.???", 0x16), std::vector<std::string>{"SUB        "});
    EXPECT_EQ(tree(base), before);
    EXPECT_EQ(cds_path(), "\\\\HOSTDRV\\");
}

TEST_F(HostDriveTest, BoundsOfTheGuestStructures) {
    fs::create_directories(share / "SUB");
    write_file(share / "F.TXT", "f");
    ASSERT_EQ(attach(kDos3), "ok");
    // A root-length word that would carry the path past the CDS.
    set_cds("\\\\HOSTDRV\\", 63); // 63 + 4 + 1 > 67
    EXPECT_EQ(request(0x05, "\\SUB").ax, 3);
    set_cds("\\\\HOSTDRV\\", 0xFFFF);
    EXPECT_EQ(request(0x05, "\\").ax, 3);
    set_cds("\\\\HOSTDRV\\", 9);
    // A name buffer without a terminator stays inside its 128 bytes.
    std::vector<uint8_t> full(128, 'A');
    memory_segoff_write_block(kSdaSeg, uint16_t(dos.fn1), full.data(), 128);
    memory_segoff_write16(kStackSeg, kBp + 18, 0x110F);
    cpu_state.eflags |= FLAG_CF;
    send("intr_hostdrv");
    // 255 files may be open; the 256th answers 4.
    for (int i = 0; i < 255; i++) {
        const Answer a = open_file("\\F.TXT", 0);
        ASSERT_FALSE(a.carry) << i;
    }
    const Answer a = open_file("\\F.TXT", 0);
    EXPECT_TRUE(a.carry);
    EXPECT_EQ(a.ax, 4);
    request(0x06); // the last successful open's slot

    // Searches left unfinished: the table keeps the latest 256, the oldest
    // slot is reused.
    write_file(share / "G.TXT", "g");
    memory_segoff_write8(kSdaSeg, uint16_t(dos.search_attr), 0x16);
    std::vector<std::array<uint8_t, 21>> blocks;
    for (int i = 0; i < 300; i++) {
        ASSERT_FALSE(request(0x1B, "\\?.TXT").carry) << i;
        std::array<uint8_t, 21> sdb;
        memory_segoff_read_block(kSdaSeg, uint16_t(dos.sdb), sdb.data(), 21);
        blocks.push_back(sdb);
    }
    struct Resume {
        int search;
        bool more;
    } resumes[] = {{0, false}, {43, false}, {44, true}, {299, true}};
    for (const Resume &r : resumes) {
        memory_segoff_write_block(kDtaSeg, 0, blocks[r.search].data(), 21);
        EXPECT_EQ(request(0x1C).carry, !r.more) << r.search;
    }
}

// Saves the machine and returns the file's bytes with the offset of the
// "HOSTDRV" chunk's data (npos when there is none).
std::pair<std::string, size_t> save_state(const fs::path &file) {
    EXPECT_EQ(statsave_save(file.c_str()), 0);
    const std::string bytes = read_file(file);
    // The last match: guest memory saved earlier holds the device name too.
    const size_t name = bytes.rfind(std::string("HOSTDRV\0\0\0\0\0", 12));
    return {bytes, name == std::string::npos ? name : name + kStatsaveChunkHeaderSize};
}

// Writes the state file `bytes` to `file` and loads it: refused before
// anything changed, the running session keeps its drive.
void expect_refused(const fs::path &file, const std::string &bytes) {
    write_file(file, bytes);
    const HostDriveHeader before = hostdrv_header();
    bool powered_on = true;
    EXPECT_EQ(statsave_load(file.c_str(), &powered_on), -1);
    EXPECT_FALSE(powered_on);
    const HostDriveHeader after = hostdrv_header();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(HostDriveTest, StateChunkRoundTrips) {
    write_file(share / "A.TXT", "alpha");
    write_file(share / "B.TXT", "b");
    write_file(share / "C.TXT", "c");
    ASSERT_EQ(attach(kDos5, true), "ok");
    ASSERT_FALSE(open_file("\\A.TXT", 0).carry);
    ASSERT_EQ(request(0x08, "", "", 2).cx, 2);
    memory_segoff_write8(kSdaSeg, uint16_t(dos.search_attr), 0x16);
    ASSERT_FALSE(request(0x1B, "\\?.TXT").carry);
    uint8_t sdb[21];
    memory_segoff_read_block(kSdaSeg, uint16_t(dos.sdb), sdb, 21);
    memory_segoff_write_block(kDtaSeg, 0, sdb, 21);
    const HostDriveHeader saved = hostdrv_header();

    const auto [bytes, at] = save_state(base / "state");
    ASSERT_NE(at, std::string::npos);
    command("close_hostdrv");
    ASSERT_EQ(statsave_load((base / "state").c_str()) & ~kStatsaveWarning, 0);
    const HostDriveHeader loaded = hostdrv_header();
    EXPECT_EQ(std::memcmp(&saved, &loaded, sizeof saved), 0);
    // The file is open again at its slot and the search goes on.
    set_dta("");
    const Answer a = request(0x08, "", "", 10);
    EXPECT_FALSE(a.carry);
    EXPECT_EQ(a.cx, 3);
    EXPECT_EQ(dta(3), "pha");
    memory_segoff_write_block(kDtaSeg, 0, sdb, 21);
    EXPECT_FALSE(request(0x1C).carry);
    memory_segoff_write_block(kDtaSeg, 0, sdb, 21);
    EXPECT_FALSE(request(0x1C).carry);
    memory_segoff_write_block(kDtaSeg, 0, sdb, 21);
    EXPECT_EQ(request(0x1C).ax, 18);
}

TEST_F(HostDriveTest, HostileStateChunkIsRefused) {
    write_file(share / "A.TXT", "alpha");
    ASSERT_EQ(attach(kDos3), "ok");
    ASSERT_FALSE(open_file("\\A.TXT", 2).carry);
    memory_segoff_write8(kSdaSeg, uint16_t(dos.search_attr), 0x16);
    ASSERT_FALSE(request(0x1B, "\\?.TXT").carry);
    const auto [bytes, at] = save_state(base / "state");
    ASSERT_NE(at, std::string::npos);
    const size_t path_at = at + 24 + 4 + 12;
    ASSERT_EQ(bytes.substr(path_at, (share / "A.TXT").string().size()), (share / "A.TXT").string());
    const size_t search_name_at = path_at + 4096 + 4 + 32;
    ASSERT_EQ(bytes.compare(search_name_at, 6, std::string("A.TXT\0", 6)), 0);

    const std::string outside_path = (share / ".." / "x").string();
    struct Case {
        const char *what;
        size_t offset;
        std::string bytes;
    } cases[] = {
        {"path leaving the share", path_at, outside_path + std::string(1, '\0')},
        {"path with an empty name", path_at, share.string() + "//A.TX" + std::string(1, '\0')},
        {"unterminated path", path_at, std::string(4096, 'A')},
        {"bad header word", at, std::string("\x0D\0\0\0", 4)},
        {"huge file count", at + 4, std::string("\xFF\xFF\xFF\x7F", 4)},
        {"huge search count", at + 8, std::string("\xFF\xFF\xFF\xFF", 4)},
        {"search name with a slash", search_name_at, std::string("../x\0", 5)},
        {"truncated chunk", at + 24 + 4 + 100, std::string()},
    };
    const std::string parent_before = read_file(base / "x");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string crafted = bytes;
        if (c.bytes.empty()) {
            // Cut the chunk short: its size word says fewer bytes than the records need.
            const uint32_t size = uint32_t(c.offset - at);
            std::memcpy(crafted.data() + at - 4, &size, 4);
        } else {
            crafted.replace(c.offset, c.bytes.size(), c.bytes);
        }
        expect_refused(base / "crafted", crafted);
        EXPECT_EQ(read_file(base / "x"), parent_before);
    }
    // The file as saved is taken.
    write_file(base / "crafted", bytes);
    statsave_load((base / "crafted").c_str());
    EXPECT_EQ(hostdrv_header().flags, 1);
}

// A host process swaps a folder of the share with a link to a folder outside
// while the guest opens, reads, creates, deletes, renames and makes folders
// through it. "" when no request reached the outside folder, else what did.
std::string HostDriveTest::swap_race() {
    fs::create_directories(share / "SUB");
    write_file(share / "SUB" / "SECRET.TXT", "inside");
    fs::create_directory_symlink(outside, share / "LINK");
    // The outside folder carries every name the guest uses.
    write_file(outside / "SECRET.TXT", "outside data");
    write_file(outside / "NEW.TXT", "outside new");
    write_file(outside / "MOVED.TXT", "outside moved");
    fs::create_directories(outside / "D");
    const std::string before = tree(outside);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, outside.c_str(), IN_ALL_EVENTS) < 0 ||
        inotify_add_watch(watch, (outside / "D").c_str(), IN_ALL_EVENTS) < 0)
        return "no inotify watch";
    if (attach(kDos5) != "ok") return "not attached";

    std::string escaped;
    int opened = 0;
    {
        // Swaps the two names as fast as it can until the guest is done.
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            const std::string a = (share / "SUB").string(), b = (share / "LINK").string();
            while (!stop.load(std::memory_order_relaxed))
                renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        });
        memory_segoff_write8(kSdaSeg, uint16_t(dos.search_attr), 0x16);
        for (int i = 0; i < 2000 && escaped.empty(); i++) {
            if (!open_file("\\SUB\\SECRET.TXT", 0).carry) {
                opened++;
                set_dta("..........");
                const Answer a = request(0x08, "", "", 10);
                request(0x06);
                if (dta(a.cx) != std::string("inside").substr(0, a.cx))
                    escaped = "read \"" + dta(a.cx) + "\" at iteration " + std::to_string(i);
            }
            if (!open_file("\\SUB\\NEW.TXT", 2, 0x17).carry) {
                set_dta("mine");
                request(0x09, "", "", 4);
                request(0x06);
            }
            request(0x13, "\\SUB\\NEW.TXT");
            request(0x11, "\\SUB\\SECRET.TXT", "\\SUB\\MOVED.TXT");
            request(0x11, "\\SUB\\MOVED.TXT", "\\SUB\\SECRET.TXT");
            request(0x03, "\\SUB\\D");
            request(0x01, "\\SUB\\D");
            request(0x1B, "\\SUB\\????????.???");
        }
        stop = true;
        swapper.join();
    }
    // Not one event: nothing outside was opened, read, listed or changed.
    char events[4096];
    const bool touched = read(watch, events, sizeof events) > 0;
    close(watch);
    if (!escaped.empty()) return escaped;
    if (touched) return "the outside folder was reached";
    if (tree(outside) != before) return "the outside folder changed";
    return opened ? "" : "the file was never opened";
}

TEST_F(HostDriveTest, SwappedFolderNeverLeadsOutside) {
    EXPECT_EQ(swap_race(), "");
}

// The same on a kernel without openat2 (a filter answers ENOSYS, as an older
// kernel does), where each name is opened on its own. Run in a child process
// of its own, which the filter stays with: its exit status.
int HostDriveTest::swap_race_without_openat2() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{sizeof filter / sizeof filter[0], filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fputs("no seccomp filter", stderr);
        return 2;
    }
    const std::string result = swap_race();
    std::fputs(result.c_str(), stderr);
    return result.empty() ? 0 : 1;
}

TEST_F(HostDriveTest, SwappedFolderNeverLeadsOutsideWithoutOpenat2) {
    EXPECT_EXIT(_exit(swap_race_without_openat2()), ::testing::ExitedWithCode(0), "");
}

// Opens a FIFO for writing while it stands: a guest open that waits for the
// other end of the pipe then returns instead of stopping the test forever.
class FifoUnblocker {
  public:
    explicit FifoUnblocker(fs::path fifo)
        : fifo_(std::move(fifo)), thread_([this] {
              while (!stop_.load()) {
                  const int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      opened_ = true;
                      close(fd);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~FifoUnblocker() {
        stop_ = true;
        thread_.join();
    }
    bool reader_waited() const { return opened_.load(); }

  private:
    fs::path fifo_;
    std::atomic<bool> stop_{false}, opened_{false};
    std::thread thread_;
};

// FIFOs and sockets in the share are not the guest's: not listed, never
// opened (an open must not wait for the pipe's writer), never replaced.
TEST_F(HostDriveTest, SpecialFilesAreNeitherListedNorOpened) {
    write_file(share / "REG.TXT", "regular");
    write_file(share / "KEPT.TXT", "saved");
    ASSERT_EQ(mkfifo((share / "PIPE.TXT").c_str(), 0666), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (share / "SOCK.TXT").c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    std::vector<std::string> specials = {"\\PIPE.TXT", "\\SOCK.TXT"};
    // A device node (the null device) where the host lets this process make one.
    if (mknod((share / "DEV.TXT").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        specials.push_back("\\DEV.TXT");
    FifoUnblocker unblock(share / "PIPE.TXT");
    ASSERT_EQ(attach(kDos5), "ok");

    EXPECT_EQ(find_all("\\????????.???", 0x16), (std::vector<std::string>{"KEPT    TXT", "REG     TXT"}));
    for (const std::string &name : specials) {
        SCOPED_TRACE(name);
        for (uint16_t mode : {0, 2})
            EXPECT_TRUE(open_file(name, mode).carry) << mode;
        EXPECT_EQ(open_file(name, 2, 0x17).ax, 5);
        memory_segoff_write16(kSdaSeg, 0x2DD, 0x12); // replace or create
        memory_segoff_write16(kSdaSeg, 0x2E1, 2);
        EXPECT_EQ(request(0x2E, name).ax, 5);
        EXPECT_EQ(request(0x0F, name).ax, 2);
        EXPECT_EQ(request(0x11, "\\REG.TXT", name).ax, 5);
    }
    EXPECT_FALSE(unblock.reader_waited());
    EXPECT_EQ(fs::status(share / "PIPE.TXT").type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status(share / "SOCK.TXT").type(), fs::file_type::socket);
    if (specials.size() > 2) {
        EXPECT_EQ(fs::status(share / "DEV.TXT").type(), fs::file_type::character);
    }
    EXPECT_EQ(read_file(share / "REG.TXT"), "regular");

    // A file open in a saved state that is a FIFO when the state comes back:
    // its slot has no handle and reading it is a read fault.
    ASSERT_FALSE(open_file("\\KEPT.TXT", 0).carry);
    save_state(base / "state");
    command("close_hostdrv");
    fs::remove(share / "KEPT.TXT");
    ASSERT_EQ(mkfifo((share / "KEPT.TXT").c_str(), 0666), 0);
    {
        FifoUnblocker unblock_kept(share / "KEPT.TXT");
        ASSERT_EQ(statsave_load((base / "state").c_str()) & ~kStatsaveWarning, 0);
        EXPECT_FALSE(unblock_kept.reader_waited());
    }
    EXPECT_EQ(request(0x08, "", "", 4).ax, 30);
    close(sock);
}

// The listing of a folder is kept between requests, and still every change
// is seen: one by a host process, one made through the drive.
TEST_F(HostDriveTest, KeptListingFollowsChanges) {
    fs::create_directories(share / "SUB");
    for (int i = 0; i < 50; i++)
        write_file(share / "SUB" / ("F" + std::to_string(i) + ".TXT"), "x");
    ASSERT_EQ(attach(kDos5), "ok");
    ASSERT_EQ(request(0x0F, "\\SUB\\F49.TXT").ax, 0x20);
    EXPECT_EQ(request(0x0F, "\\SUB\\HOST.TXT").ax, 2);
    // A host process adds a file, removes one and grows a third.
    write_file(share / "SUB" / "host.txt", "from the host");
    fs::remove(share / "SUB" / "F7.TXT");
    write_file(share / "SUB" / "F8.TXT", "longer now");
    Answer a = request(0x0F, "\\SUB\\HOST.TXT");
    EXPECT_FALSE(a.carry);
    EXPECT_EQ(a.di, 13);
    EXPECT_EQ(request(0x0F, "\\SUB\\F7.TXT").ax, 2);
    EXPECT_EQ(request(0x0F, "\\SUB\\F8.TXT").di, 10);
    // Requests through the drive: a write shows in the next search.
    ASSERT_FALSE(open_file("\\SUB\\F9.TXT", 2).carry);
    set_dta("0123456789abcdef");
    request(0x09, "", "", 16);
    request(0x06);
    memory_segoff_write8(kSdaSeg, uint16_t(dos.search_attr), 0x16);
    ASSERT_FALSE(request(0x1B, "\\SUB\\F9.TXT").carry);
    EXPECT_EQ(memory_segoff_read16(kSdaSeg, uint16_t(dos.sdb + 21 + 0x1C)), 16);
    EXPECT_FALSE(request(0x11, "\\SUB\\F9.TXT", "\\SUB\\G9.TXT").carry);
    EXPECT_EQ(request(0x0F, "\\SUB\\F9.TXT").ax, 2);
    EXPECT_EQ(request(0x0F, "\\SUB\\G9.TXT").ax, 0x20);
    EXPECT_EQ(find_all("\\SUB\\????????.???", 0x16).size(), 2u + 50u);
}

// Shift-JIS characters whose second byte is 5Ch (the backslash) are names,
// not separators: such a file and folder are made, listed, opened, renamed
// and removed.
TEST_F(HostDriveTest, ShiftJisNamesWithBackslashTrailBytes) {
    ASSERT_EQ(attach(kDos3), "ok");
    const std::string hyo = "\x95\x5C", so = "\x83\x5C", nou = "\x94\x5C", juu = "\x8F\x5C";
    const std::string hyo_utf8 = "\xE8\xA1\xA8", so_utf8 = "\xE3\x82\xBD", nou_utf8 = "\xE8\x83\xBD",
                      juu_utf8 = "\xE5\x8D\x81";
    ASSERT_FALSE(request(0x03, "\\" + juu).carry);
    EXPECT_TRUE(fs::is_directory(share / juu_utf8));
    const std::string file = "\\" + juu + "\\" + hyo + ".TXT";
    ASSERT_FALSE(open_file(file, 2, 0x17).carry);
    set_dta("kanji");
    EXPECT_FALSE(request(0x09, "", "", 5).carry);
    request(0x06);
    EXPECT_EQ(read_file(share / juu_utf8 / (hyo_utf8 + ".TXT")), "kanji");
    EXPECT_EQ(find_all("\\????????.???", 0x16), std::vector<std::string>{juu + "         "});
    EXPECT_EQ(find_all("\\" + juu + "\\" + hyo + "*.*", 0x16), std::vector<std::string>{hyo + "      TXT"});
    ASSERT_FALSE(open_file(file, 0).carry);
    EXPECT_EQ(request(0x08, "", "", 10).cx, 5);
    request(0x06);
    EXPECT_FALSE(request(0x05, "\\" + juu).carry);
    const std::string renamed = "\\" + juu + "\\" + so + nou + "." + hyo;
    EXPECT_FALSE(request(0x11, file, renamed).carry);
    EXPECT_EQ(read_file(share / juu_utf8 / (so_utf8 + nou_utf8 + "." + hyo_utf8)), "kanji");
    EXPECT_EQ(request(0x0F, renamed).ax, 0x20);
    EXPECT_FALSE(request(0x13, renamed).carry);
    EXPECT_FALSE(request(0x01, "\\" + juu).carry);
    EXPECT_TRUE(fs::is_empty(share));
}

// A write that would carry a file past 4 GiB writes nothing, answers a full
// disk and leaves the size as it was.
TEST_F(HostDriveTest, WritePastFourGigabytesIsAFullDisk) {
    ASSERT_EQ(attach(kDos5), "ok");
    ASSERT_FALSE(open_file("\\BIG.TXT", 2, 0x17).carry);
    set_dta("abcdefghijklmnopqrstuvwxyz0123456789");
    ASSERT_FALSE(request(0x09, "", "", 3).carry);
    struct Case {
        uint32_t position;
        uint16_t count;
    } cases[] = {{0xFFFFFFF0u, 0x20}, {0xFFFFFFF0u, 0x10}, {0xFFFFFFFFu, 1}, {0xFFFF0001u, 0xFFFF}};
    for (const Case &c : cases) {
        set_sft32(0x15, c.position);
        const Answer a = request(0x09, "", "", c.count);
        EXPECT_TRUE(a.carry) << std::hex << c.position;
        EXPECT_EQ(a.ax, 39);
        EXPECT_EQ(sft32(0x11), 3u);
        EXPECT_EQ(sft32(0x15), c.position);
        EXPECT_EQ(fs::file_size(share / "BIG.TXT"), 3u);
    }
    set_sft32(0x15, 3);
    EXPECT_FALSE(request(0x09, "", "", 2).carry);
    EXPECT_EQ(sft32(0x11), 5u);
    request(0x06);
    ASSERT_EQ(fs::file_size(share / "BIG.TXT"), 5u);
    EXPECT_EQ(read_file(share / "BIG.TXT"), "abcab");
}

// DOS device names, with or without an extension, are never host files.
TEST_F(HostDriveTest, DeviceNamesAreRefused) {
    write_file(share / "A.TXT", "a");
    write_file(share / "con.txt", "a host file with a device's name");
    ASSERT_EQ(attach(kDos5), "ok");
    const std::string before = tree(base);
    memory_segoff_write16(kSdaSeg, 0x2DD, 0x11); // open or create
    memory_segoff_write16(kSdaSeg, 0x2E1, 2);
    for (const char *name : {"\\CON", "\\CON.TXT", "\\nul.txt", "\\AUX.DAT", "\\PRN", "\\COM1", "\\COM4.X",
                             "\\LPT1", "\\LPT3.PRN", "\\CLOCK$"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open_file(name, 0).ax, 5);
        EXPECT_EQ(open_file(name, 2, 0x17).ax, 5);
        EXPECT_EQ(request(0x2E, name).ax, 5);
        EXPECT_EQ(request(0x11, "\\A.TXT", name).ax, 5);
        EXPECT_EQ(request(0x03, name).ax, 5);
    }
    EXPECT_EQ(tree(base), before);
    // Names that only look like one are ordinary files.
    for (const char *name : {"\\CONX", "\\COM5", "\\LPT4.TXT", "\\CLOCK", "\\NULL.TXT"}) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(open_file(name, 2, 0x17).carry);
        request(0x06);
        EXPECT_FALSE(request(0x13, name).carry);
    }
    EXPECT_EQ(tree(base), before);
}

// Empty files prefix0 .. prefix{count-1} with the extension `ext`, made with
// plain open and close.
void make_files(const fs::path &folder, const std::string &prefix, int count, const std::string &ext) {
    for (int i = 0; i < count; i++) {
        const int fd = open((folder / (prefix + std::to_string(i) + ext)).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << i;
        close(fd);
    }
}

size_t host_entries(const fs::path &folder) {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Runs `body` in a child process (a fork of this one, machine included) and
// returns its answer: "" when everything held, "skip: why" when the host
// lacks what the body needs, else what failed; a child that dies answers how.
std::string in_child(const std::function<std::string()> &body) {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        close(out[0]);
        const std::string answer = body();
        if (write(out[1], answer.data(), answer.size()) < 0) _exit(3);
        _exit(0);
    }
    close(out[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return answer + "child killed by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return answer + "child failed";
    return answer;
}

// Mounts of the calling child's own, gone when it ends.
bool own_mounts() {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

#define CHILD_CHECK(cond)                                                                                    \
    do {                                                                                                     \
        if (!(cond)) return std::string("line ") + std::to_string(__LINE__) + ": " #cond;                    \
    } while (0)

void expect_child(const std::string &answer) {
    if (answer.rfind("skip", 0) == 0) GTEST_SKIP() << answer;
    EXPECT_EQ(answer, "");
}

// Folders larger than any fixed bound: a search, a wildcard rename and a
// wildcard delete reach every one of 17,000 files.
TEST_F(HostDriveTest, FoldersOfAnySizeAreWalkedToTheEnd) {
    constexpr size_t kCount = 17000;
    fs::create_directories(share / "BIG");
    make_files(share / "BIG", "F", int(kCount), ".DAT");
    write_file(share / "BIG" / "KEEP.TXT", "k");
    ASSERT_EQ(attach(kDos5), "ok");
    ASSERT_EQ(find_entries("\\BIG\\*.DAT", 0x16, SIZE_MAX).size(), kCount);
    ASSERT_FALSE(request(0x11, "\\BIG\\*.DAT", "\\BIG\\*.OLD").carry);
    size_t renamed = 0;
    for (const auto &e : fs::directory_iterator(share / "BIG"))
        renamed += e.path().extension() == ".OLD";
    EXPECT_EQ(renamed, kCount);
    ASSERT_FALSE(request(0x13, "\\BIG\\*.OLD").carry);
    EXPECT_EQ(host_entries(share / "BIG"), 1u);
    EXPECT_EQ(find_all("\\BIG\\*.*", 0x16),
              (std::vector<std::string>{".          ", "..         ", "KEEP    TXT"}));
}

// A wildcard rename checks every target against the folder as it was and
// against the names the same request already gave: the first clash stops
// it with 5, what was renamed before stays renamed.
TEST_F(HostDriveTest, WildcardRenameStopsAtTheFirstTakenName) {
    for (const char *name : {"A1.TXT", "B1.TXT", "C2.TXT", "C2.DOC"})
        write_file(share / name, name);
    ASSERT_EQ(attach(kDos5), "ok");
    struct Step {
        const char *from, *to;
        uint16_t error;
        std::vector<std::string> after;
    } steps[] = {
        // Two matches, one target: the second finds it taken.
        {"\\?1.TXT", "\\X1.TXT", 5, {"B1.TXT", "C2.DOC", "C2.TXT", "X1.TXT"}},
        // B1 goes, C2.DOC exists already: X1.TXT, sorted behind, stays.
        {"\\*.TXT", "\\*.DOC", 5, {"B1.DOC", "C2.DOC", "C2.TXT", "X1.TXT"}},
        {"\\X?.TXT", "\\Y?.*", 0, {"B1.DOC", "C2.DOC", "C2.TXT", "Y1.TXT"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.from);
        const Answer a = request(0x11, step.from, step.to);
        EXPECT_EQ(a.carry ? a.ax : 0, step.error);
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(share))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, step.after);
    }
}

// A search reports each entry as the host has it when the entry is
// returned, as get-attributes does: a grown file, a changed attribute and
// date, a file removed after find first.
TEST_F(HostDriveTest, SearchShowsEntriesAsTheyAreNow) {
    write_file(share / "F.TXT", "x");
    write_file(share / "G.TXT", "y");
    write_file(share / "H.TXT", "z");
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the listing is then kept
    ASSERT_EQ(attach(kDos5), "ok");
    ASSERT_EQ(request(0x0F, "\\F.TXT").di, 1);
    // Changes that leave the folder's own times alone.
    write_file(share / "F.TXT", "longer");
    fs::permissions(share / "G.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct tm when {};
    when.tm_year = 101;
    when.tm_mon = 1;
    when.tm_mday = 3;
    when.tm_hour = 12;
    when.tm_isdst = -1;
    const timespec times[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (share / "G.TXT").c_str(), times, 0), 0);
    const uint16_t date = (21 << 9) | (2 << 5) | 3, time = 12 << 11;
    const std::vector<std::string> entries = find_entries("\\?.TXT", 0x16, 10);
    ASSERT_EQ(entries.size(), 3u);
    struct Want {
        uint8_t attr;
        uint32_t size;
    } want[] = {{0x20, 6}, {0x21, 1}, {0x20, 1}};
    for (size_t i = 0; i < 3; i++) {
        const uint8_t *e = reinterpret_cast<const uint8_t *>(entries[i].data());
        EXPECT_EQ(e[11], want[i].attr) << i;
        EXPECT_EQ(uint32_t(e[0x1C] | e[0x1D] << 8 | e[0x1E] << 16 | e[0x1F] << 24), want[i].size) << i;
    }
    const uint8_t *g = reinterpret_cast<const uint8_t *>(entries[1].data());
    EXPECT_EQ(g[0x16] | g[0x17] << 8, time);
    EXPECT_EQ(g[0x18] | g[0x19] << 8, date);
    const Answer attrs = request(0x0F, "\\G.TXT");
    EXPECT_EQ(attrs.ax, 0x21);
    EXPECT_EQ(attrs.dx, date);
    // A file removed between find first and find next is not reported.
    ASSERT_FALSE(request(0x1B, "\\?.TXT").carry);
    fs::remove(share / "H.TXT");
    uint8_t sdb[21];
    memory_segoff_read_block(kSdaSeg, uint16_t(dos.sdb), sdb, 21);
    memory_segoff_write_block(kDtaSeg, 0, sdb, 21);
    EXPECT_FALSE(request(0x1C).carry);
    memory_segoff_write_block(kDtaSeg, 0, sdb, 21);
    EXPECT_EQ(request(0x1C).ax, 18);
}

// On a file system whose times are whole seconds (ext4 with 128-byte
// inodes, on a loop device in a mount namespace of a child), a file the
// host makes in the same second as the folder's last change is seen.
TEST_F(HostDriveTest, NewHostFilesSeenOnOneSecondClocks) {
    expect_child(in_child([this]() -> std::string {
        const fs::path image = base / "ext4.img", mnt = base / "mnt";
        fs::create_directories(mnt);
        std::ofstream(image).close();
        fs::resize_file(image, 16 << 20);
        const std::string make = "mkfs.ext4 -q -F -I 128 '" + image.string() + "' >/dev/null 2>&1";
        if (!own_mounts() || std::system(make.c_str()) != 0 ||
            std::system(
                ("mount -o loop '" + image.string() + "' '" + mnt.string() + "' 2>/dev/null").c_str()) != 0)
            return "skip: no ext4 loop mount here";
        const fs::path coarse = mnt / "share";
        fs::create_directories(coarse);
        std::snprintf(machine_config.hostdrv_dir, sizeof machine_config.hostdrv_dir, "%s", coarse.c_str());
        CHILD_CHECK(attach(kDos5) == "ok");
        struct stat st {};
        stat(coarse.c_str(), &st);
        if (st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0)
            return "skip: the file system keeps fractions";
        for (int attempt = 0; attempt < 3; attempt++) {
            // Early in a second, so that the steps below share it.
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            std::this_thread::sleep_for(std::chrono::nanoseconds(1'050'000'000 - now.tv_nsec));
            const std::string a = "A" + std::to_string(attempt), b = "B" + std::to_string(attempt);
            write_file(coarse / (a + ".TXT"), "a");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            CHILD_CHECK(request(0x0F, "\\" + b + ".TXT").ax == 2);
            write_file(coarse / (b + ".TXT"), "b");
            stat(coarse.c_str(), &st);
            timespec after{};
            clock_gettime(CLOCK_REALTIME, &after);
            if (after.tv_sec != st.st_mtim.tv_sec) continue; // the second ran out: again
            CHILD_CHECK(!open_file("\\" + b + ".TXT", 0).carry);
            request(0x06);
            return "";
        }
        return "skip: no second was long enough";
    }));
}

// Every name that create accepts is found, opened, renamed and deleted by
// that same name; two different names never meet on the host. A name that
// would list as another one is refused with 5.
TEST_F(HostDriveTest, EveryNameCreatedIsReachable) {
    ASSERT_EQ(attach(kDos5), "ok");
    const std::vector<std::string> accepted = {
        "\xED\x40", "\xFA\x5C",                   // NEC-selected IBM extension and its IBM twin
        "\x87\x90", "\x81\xE0",                   // NEC row-13 duplicate and its twin
        "\x85\x40", "\x85\x41",                   // two unassigned codes
        "A\x80",    "A\xA0",    "A\xFD", "A\xFE", // bytes without a character
        "\xEF\xFC", "\x88\x9F",                   // the last NEC-selected code, an ordinary kanji
        "LOW"};                                   // reached below by its name in small letters too
    std::set<std::string> listed;
    for (size_t i = 0; i < accepted.size(); i++) {
        SCOPED_TRACE(i);
        const Answer a = open_file("\\" + accepted[i] + ".TXT", 2, 0x17);
        ASSERT_FALSE(a.carry) << a.ax;
        set_dta(std::to_string(i));
        request(0x09, "", "", uint16_t(std::to_string(i).size()));
        request(0x06);
        listed.insert((accepted[i] + "        ").substr(0, 8) + "TXT");
    }
    ASSERT_FALSE(request(0x03, "\\" + accepted[0]).carry);
    listed.insert((accepted[0] + "        ").substr(0, 8) + "   ");
    EXPECT_EQ(host_entries(share), accepted.size() + 1);
    const std::vector<std::string> found = find_all("\\*.*", 0x16);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), listed);
    // Small letters reach the file named in capitals, never a second one.
    ASSERT_FALSE(open_file("\\low.txt", 0).carry);
    request(0x06);
    EXPECT_EQ(request(0x0F, "\\low.TXT").ax, 0x20);
    EXPECT_EQ(request(0x03, "\\low.txt").ax, 5);
    EXPECT_EQ(host_entries(share), accepted.size() + 1);
    for (size_t i = 0; i < accepted.size(); i++) {
        SCOPED_TRACE(i);
        const std::string name = "\\" + accepted[i] + ".TXT", renamed = "\\" + accepted[i] + ".DOC";
        ASSERT_FALSE(open_file(name, 0).carry);
        EXPECT_EQ(request(0x08, "", "", 10).cx, std::to_string(i).size());
        EXPECT_EQ(dta(std::to_string(i).size()), std::to_string(i));
        request(0x06);
        EXPECT_FALSE(request(0x11, name, renamed).carry);
        EXPECT_EQ(request(0x0F, renamed).ax, 0x20);
        EXPECT_FALSE(request(0x13, renamed).carry);
    }
    EXPECT_FALSE(request(0x05, "\\" + accepted[0]).carry);
    EXPECT_FALSE(request(0x01, "\\" + accepted[0]).carry);
    EXPECT_TRUE(fs::is_empty(share));

    // Names whose host form would list as another name.
    write_file(share / "A.TXT", "a");
    const std::string before = tree(base);
    memory_segoff_write16(kSdaSeg, 0x2DD, 0x11); // open or create
    memory_segoff_write16(kSdaSeg, 0x2E1, 2);
    for (const char *name : {"\\A+B.TXT", "\\A,B.TXT", "\\A B.TXT", "\\A;B", "\\X.A=B"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open_file(name, 2, 0x17).ax, 5);
        EXPECT_EQ(request(0x2E, name).ax, 5);
        EXPECT_EQ(request(0x03, name).ax, 5);
        EXPECT_EQ(request(0x11, "\\A.TXT", name).ax, 5);
    }
    EXPECT_EQ(tree(base), before);
}

// A saved session loads after its share changed: the files that are gone,
// became links or lie outside the share now are handles without a host file
// (read 30, write 29); the others work on.
TEST_F(HostDriveTest, StateLoadSurvivesAChangedShare) {
    // The share is made again for each case from links to the same files:
    // a handle reopens only the very file it held.
    fs::create_directories(base / "files");
    write_file(base / "files" / "A.TXT", "alpha");
    write_file(base / "files" / "B.TXT", "bravo");
    write_file(base / "files" / "C.TXT", "charlie");
    const auto make_share = [&] {
        fs::remove_all(share);
        fs::remove_all(base / "moved");
        fs::create_directories(share);
        for (const char *name : {"A.TXT", "B.TXT", "C.TXT"})
            fs::create_hard_link(base / "files" / name, share / name);
        std::snprintf(machine_config.hostdrv_dir, sizeof machine_config.hostdrv_dir, "%s", share.c_str());
    };
    make_share();
    fs::create_directories(base / "other");
    write_file(base / "other" / "A.TXT", "other");
    ASSERT_EQ(attach(kDos5), "ok");
    std::vector<std::vector<uint8_t>> sfts;
    for (const auto &[name, mode] : {std::pair{"\\A.TXT", 0}, {"\\B.TXT", 2}, {"\\C.TXT", 0}}) {
        ASSERT_FALSE(open_file(name, uint16_t(mode)).carry);
        sfts.emplace_back(43);
        memory_segoff_read_block(kSftSeg, 0, sfts.back().data(), 43);
    }
    save_state(base / "state");
    const std::string outside_before = tree(base / "outside") + read_file(base / "x");
    struct Case {
        const char *what;
        std::function<void()> change;
        bool valid[3];
        uint16_t a_attr; // get-attributes of \A.TXT after the load (2: not found, 3: no share)
    } cases[] = {
        {"nothing changed", [] {}, {true, true, true}, 0x20},
        {"a file deleted", [&] { fs::remove(share / "A.TXT"); }, {false, true, true}, 2},
        {"a file now a link leaving the share",
         [&] {
             fs::remove(share / "C.TXT");
             fs::create_symlink(base / "x", share / "C.TXT");
         },
         {true, true, false},
         0x20},
        {"the share set to another folder",
         [&] {
             std::snprintf(machine_config.hostdrv_dir, sizeof machine_config.hostdrv_dir, "%s",
                           (base / "other").c_str());
         },
         {false, false, false},
         0x20},
        {"the share moved away", [&] { fs::rename(share, base / "moved"); }, {false, false, false}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make_share();
        c.change();
        EXPECT_EQ(statsave_load((base / "state").c_str()) & ~kStatsaveWarning, 0);
        EXPECT_EQ(hostdrv_header().flags, kHostDriveAttached);
        for (size_t i = 0; i < 3; i++) {
            memory_segoff_write_block(kSftSeg, 0, sfts[i].data(), 43);
            const Answer a = request(uint8_t(i == 1 ? 0x09 : 0x08), "", "", 2);
            EXPECT_EQ(a.carry ? a.ax : 0, c.valid[i] ? 0 : i == 1 ? 29 : 30) << i;
        }
        EXPECT_EQ(request(0x0F, "\\A.TXT").ax, c.a_attr);
        EXPECT_EQ(tree(base / "outside") + read_file(base / "x"), outside_before);
    }
}

// Under a file-size limit (RLIMIT_FSIZE) a write that would pass it answers
// 39 and writes nothing; the process goes on (no SIGXFSZ).
TEST_F(HostDriveTest, WritePastTheFileSizeLimitIsAFullDisk) {
    ASSERT_EQ(attach(kDos5), "ok");
    expect_child(in_child([this]() -> std::string {
        CHILD_CHECK(!open_file("\\F.TXT", 2, 0x17).carry);
        const rlimit limit{10000, RLIM_INFINITY};
        CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &limit) == 0);
        struct Step {
            uint32_t position;
            uint16_t count;
            uint16_t error;
            uint32_t size;
        } steps[] = {{0, 8000, 0, 8000},
                     {8000, 4000, 39, 8000},
                     {8000, 2000, 0, 10000},
                     {20000, 0, 39, 10000},
                     {9999, 2, 39, 10000}};
        for (const Step &s : steps) {
            set_sft32(0x15, s.position);
            const Answer a = request(0x09, "", "", s.count);
            CHILD_CHECK(a.carry == (s.error != 0));
            CHILD_CHECK(!s.error || a.ax == s.error);
            CHILD_CHECK(sft32(0x11) == s.size);
            CHILD_CHECK(fs::file_size(share / "F.TXT") == s.size);
        }
        request(0x06);
        return "";
    }));
}

// A write that fails part of the way (the file system fills up) answers 29
// and leaves the file as long as the guest knows it.
TEST_F(HostDriveTest, FailedWriteLeavesTheSizeTheGuestKnows) {
    expect_child(in_child([this]() -> std::string {
        if (!own_mounts() || mount("tmpfs", share.c_str(), "tmpfs", 0, "size=64k") != 0)
            return "skip: no tmpfs mount here";
        CHILD_CHECK(attach(kDos5) == "ok");
        CHILD_CHECK(!open_file("\\F.TXT", 2, 0x17).carry);
        CHILD_CHECK(!request(0x09, "", "", 40960).carry);
        const Answer a = request(0x09, "", "", 32768);
        CHILD_CHECK(a.carry && a.ax == 29);
        CHILD_CHECK(sft32(0x11) == 40960u && sft32(0x15) == 40960u);
        CHILD_CHECK(fs::file_size(share / "F.TXT") == 40960u);
        CHILD_CHECK(!request(0x09, "", "", 4096).carry);
        CHILD_CHECK(fs::file_size(share / "F.TXT") == 45056u);
        request(0x06);
        return "";
    }));
}

// The requests that would change a file on a read-only mount answer 5, not
// 2; reading goes on.
TEST_F(HostDriveTest, ReadOnlyMountAnswersAccessDenied) {
    write_file(share / "A.TXT", "alpha");
    expect_child(in_child([this]() -> std::string {
        if (!own_mounts() || mount(share.c_str(), share.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, share.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return "skip: no read-only bind mount here";
        CHILD_CHECK(attach(kDos5) == "ok");
        CHILD_CHECK(!open_file("\\A.TXT", 0).carry);
        CHILD_CHECK(request(0x08, "", "", 5).cx == 5);
        request(0x06);
        memory_segoff_write16(kSdaSeg, 0x2DD, 0x12); // replace or create
        memory_segoff_write16(kSdaSeg, 0x2E1, 2);
        CHILD_CHECK(open_file("\\A.TXT", 2).ax == 5);
        CHILD_CHECK(open_file("\\A.TXT", 1).ax == 5);
        CHILD_CHECK(open_file("\\A.TXT", 2, 0x17).ax == 5);
        CHILD_CHECK(open_file("\\NEW.TXT", 2, 0x17).ax == 5);
        CHILD_CHECK(request(0x2E, "\\A.TXT").ax == 5);
        CHILD_CHECK(request(0x13, "\\A.TXT").ax == 5);
        CHILD_CHECK(request(0x03, "\\D").ax == 5);
        CHILD_CHECK(request(0x11, "\\A.TXT", "\\B.TXT").ax == 5);
        CHILD_CHECK(read_file(share / "A.TXT") == "alpha");
        return "";
    }));
}

// The same for an immutable file.
TEST_F(HostDriveTest, ImmutableFileAnswersAccessDenied) {
    write_file(share / "A.TXT", "alpha");
    const int fd = open((share / "A.TXT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!immutable) {
        close(fd);
        GTEST_SKIP() << "no immutable files here";
    }
    ASSERT_EQ(attach(kDos5), "ok");
    memory_segoff_write16(kSdaSeg, 0x2DD, 0x12);
    memory_segoff_write16(kSdaSeg, 0x2E1, 2);
    EXPECT_EQ(open_file("\\A.TXT", 2).ax, 5);
    EXPECT_EQ(open_file("\\A.TXT", 1).ax, 5);
    EXPECT_EQ(open_file("\\A.TXT", 2, 0x17).ax, 5);
    EXPECT_EQ(request(0x2E, "\\A.TXT").ax, 5);
    EXPECT_EQ(request(0x13, "\\A.TXT").ax, 5);
    EXPECT_FALSE(open_file("\\A.TXT", 0).carry);
    request(0x06);
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
    EXPECT_EQ(read_file(share / "A.TXT"), "alpha");
}

// A folder the host will not list is not entered: change directory answers
// 5 (in a child without the capabilities that let root read anything).
TEST_F(HostDriveTest, UnreadableFolderIsNotEntered) {
    fs::create_directories(share / "OPEN");
    fs::create_directories(share / "LOCKED");
    write_file(share / "LOCKED" / "IN.TXT", "in");
    fs::permissions(share / "LOCKED", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_EQ(attach(kDos5), "ok");
    expect_child(in_child([this]() -> std::string {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        if (syscall(SYS_capset, &header, none) != 0) return "skip: capabilities stay";
        const int probe = open((share / "LOCKED").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (probe >= 0) {
            close(probe);
            return "skip: still readable";
        }
        CHILD_CHECK(!request(0x05, "\\OPEN").carry);
        CHILD_CHECK(request(0x05, "\\LOCKED").ax == 5);
        CHILD_CHECK(cds_path() == "\\\\HOSTDRV\\OPEN");
        return "";
    }));
    fs::permissions(share / "LOCKED", fs::perms::owner_all);
}

// Host files named like DOS devices could never be opened through the
// drive, so they are not shown: not listed, not found, not deleted.
TEST_F(HostDriveTest, HostFilesNamedLikeDevicesGetAliases) {
    // Host names whose 8.3 form is a device name, with and without an
    // extension, shortened or not; one that only starts like one.
    const std::vector<std::string> hosts = {"con",    "Aux.txt",   "nul.dat", "co n.txt", "c.o.n.txt",
                                            "aux..c", "lpt1 .log", "con.txt", "clock$",   "CONX.TXT"};
    fs::create_directories(share / "DEV");
    for (const std::string &name : hosts)
        write_file(share / "DEV" / name, name);
    ASSERT_EQ(attach(kDos5), "ok");
    for (const bool reload : {false, true}) {
        SCOPED_TRACE(reload);
        if (reload) {
            save_state(base / "state");
            command("close_hostdrv");
            ASSERT_EQ(statsave_load((base / "state").c_str()) & ~kStatsaveWarning, 0);
        }
        std::set<std::string> reached;
        for (const std::string &entry : find_entries("\\DEV\\*.*", 0x16, SIZE_MAX)) {
            if (entry[0] == '.') continue;
            uint8_t fcb[11];
            std::memcpy(fcb, entry.data(), 11);
            EXPECT_FALSE(hostnames_device_name(fcb)) << entry.substr(0, 11);
            std::string guest = entry.substr(0, entry.find_last_not_of(' ', 7) + 1);
            if (entry.substr(8, 3) != "   ")
                guest += "." + entry.substr(8, entry.find_last_not_of(' ', 10) - 7);
            ASSERT_FALSE(open_file("\\DEV\\" + guest, 0).carry) << guest;
            const Answer a = request(0x08, "", "", 100);
            reached.insert(dta(a.cx));
            request(0x06);
        }
        EXPECT_EQ(reached, std::set<std::string>(hosts.begin(), hosts.end()));
    }
    // A DOS name of a device means the device, never one of those files.
    for (const char *name : {"\\DEV\\CON", "\\DEV\\AUX.TXT", "\\DEV\\NUL.DAT", "\\DEV\\CLOCK$"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(request(0x0F, name).ax, 2);
        EXPECT_EQ(request(0x13, name).ax, 2);
        EXPECT_EQ(open_file(name, 0).ax, 5);
    }
    EXPECT_EQ(host_entries(share / "DEV"), hosts.size());
    EXPECT_FALSE(request(0x13, "\\DEV\\*.*").carry);
    EXPECT_EQ(host_entries(share / "DEV"), 0u);
    EXPECT_FALSE(request(0x01, "\\DEV").carry);
    EXPECT_FALSE(fs::exists(share / "DEV"));
}

// ---- Searches and handles across a state save and load -------------------------------------

// A search as a program holds it: the block DOS keeps in the DTA between
// find-first and find-next, and the names found so far.
struct HeldSearch {
    std::array<uint8_t, 21> block{};
    std::vector<std::string> names;
    bool done = false;
};

std::string found_name(const Dos &dos) {
    char entry[11];
    memory_segoff_read_block(kSdaSeg, uint16_t(dos.sdb + 21), entry, 11);
    return std::string(entry, 11);
}

// Find-first (attribute `attr`) or find-next with the block held: one name
// more, or done (the error kept in `error`).
void search_step(HostDriveGuest &g, HeldSearch &s, const char *pattern = nullptr, uint8_t attr = 0,
                 uint16_t *error = nullptr) {
    Answer a;
    if (pattern) {
        memory_segoff_write8(kSdaSeg, uint16_t(g.dos.search_attr), attr);
        a = g.request(0x1B, pattern);
    } else {
        memory_segoff_write_block(kDtaSeg, 0, s.block.data(), 21);
        a = g.request(0x1C);
    }
    if (a.carry) {
        s.done = true;
        if (error) *error = a.ax;
        return;
    }
    memory_segoff_read_block(kSdaSeg, uint16_t(g.dos.sdb), s.block.data(), 21);
    s.names.push_back(found_name(g.dos));
}

void search_to_end(HostDriveGuest &g, HeldSearch &s) {
    for (int i = 0; i < 100000 && !s.done; i++)
        search_step(g, s);
}

// Several searches at once (the root and subfolders, with the directory bit
// so that subfolders list "." and ".."), each stopped part of the way and
// one finished, are saved; after a load each goes on under its own id from
// where it stopped, to the same names a session without the save gives.
TEST_F(HostDriveTest, SearchesInProgressResumeAfterALoad) {
    fs::create_directories(share / "SUB" / "DEEP");
    for (const char *name : {"A.TXT", "B.TXT", "C.TXT", "SUB/D.TXT", "SUB/E.TXT", "SUB/DEEP/F.TXT"})
        write_file(share / name, name);
    ASSERT_EQ(attach(kDos5), "ok");
    struct Start {
        const char *pattern;
        uint8_t attr;
        int steps; // before the save
    } starts[] = {{"\\*.TXT", 0x16, 1},    {"\\SUB\\*.*", 0x10, 1}, {"\\SUB\\*.*", 0x16, 3},
                  {"\\SUB\\DEEP\\*.*", 0x10, 2}, {"\\*.*", 0x10, 2}};
    std::vector<HeldSearch> held(std::size(starts));
    for (size_t i = 0; i < held.size(); i++) {
        search_step(*this, held[i], starts[i].pattern, starts[i].attr);
        for (int k = 1; k < starts[i].steps; k++)
            search_step(*this, held[i]);
    }
    // The unbroken walks.
    std::vector<HeldSearch> unbroken = held;
    for (HeldSearch &s : unbroken)
        search_to_end(*this, s);
    for (size_t i = 0; i < held.size(); i++) {
        held[i].names.clear();
        search_step(*this, held[i], starts[i].pattern, starts[i].attr);
        for (int k = 1; k < starts[i].steps; k++)
            search_step(*this, held[i]);
    }
    save_state(base / "state");
    command("close_hostdrv");
    ASSERT_EQ(statsave_load((base / "state").c_str()) & ~kStatsaveWarning, 0);
    // Resumed in an order other than the one they were started in.
    for (size_t i : {size_t(2), size_t(0), size_t(4), size_t(1), size_t(3)}) {
        SCOPED_TRACE(starts[i].pattern + std::to_string(starts[i].attr));
        search_to_end(*this, held[i]);
        EXPECT_EQ(held[i].names, unbroken[i].names);
        EXPECT_GT(held[i].names.size(), size_t(starts[i].steps));
    }
}

// A chunk with the dot entries of a subfolder's search loads; one that
// names them under another 8.3 name, or without the directory bit, is
// forged.
TEST_F(HostDriveTest, SavedDotEntriesLoadAndForgedOnesAreRefused) {
    fs::create_directories(share / "SUB");
    write_file(share / "SUB" / "A.TXT", "a");
    ASSERT_EQ(attach(kDos5), "ok");
    HeldSearch s;
    search_step(*this, s, "\\SUB\\*.*", 0x10);
    ASSERT_EQ(s.names, std::vector<std::string>{".          "});
    const auto [bytes, at] = save_state(base / "state");
    ASSERT_NE(at, std::string::npos);
    const size_t records_at = at + 24; // no open file
    ASSERT_EQ(bytes.compare(records_at + 4128 + 32, 3, std::string("..\0", 3)), 0);
    struct Case {
        const char *what;
        size_t offset;
        std::string bytes;
        int result;
    } cases[] = {
        {"as saved", 0, "", 0},
        {"\"..\" under the name \".\"", records_at + 4128 + 32, std::string(".\0", 2), -1},
        {"\".\" without the directory bit", records_at + 11, std::string(1, '\0'), -1},
        {"\".\" under the name \"A\"", records_at, "A", -1},
        {"\"./A.TXT\"", records_at + 32, std::string("./A.TXT\0", 8), -1},
        {"a bad search-table tag", records_at + 3 * 4128, "XXXX", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string crafted = bytes;
        crafted.replace(c.offset, c.bytes.size(), c.bytes);
        write_file(base / "crafted", crafted);
        const int r = statsave_load((base / "crafted").c_str());
        EXPECT_EQ(r < 0 ? -1 : r & ~kStatsaveWarning, c.result);
    }
    // The one that loaded goes on.
    ASSERT_EQ(statsave_load((base / "state").c_str()) & ~kStatsaveWarning, 0);
    search_to_end(*this, s);
    EXPECT_EQ(s.names, (std::vector<std::string>{".          ", "..         ", "A       TXT"}));
}

// A state saved by the build before the search table (the current search's
// records only, no ids) still loads, and its search goes on under the id
// the guest holds, through a later save and load too (its folder unknown,
// its entries are served as saved).
TEST_F(HostDriveTest, StateOfTheEarlierLayoutLoads) {
    fs::create_directories(share / "SUB");
    for (const char *name : {"SUB/A.TXT", "SUB/B.TXT", "SUB/C.TXT", "B.TXT"})
        write_file(share / name, name);
    ASSERT_EQ(attach(kDos5), "ok");
    ASSERT_FALSE(open_file("\\B.TXT", 0).carry);
    std::vector<uint8_t> sft(43);
    memory_segoff_read_block(kSftSeg, 0, sft.data(), 43);
    HeldSearch other, s;
    search_step(*this, other, "\\B.TXT", 0x16); // takes id 1: the one below is not the first
    search_step(*this, s, "\\SUB\\*.TXT", 0x16);
    auto [bytes, at] = save_state(base / "state");
    ASSERT_NE(at, std::string::npos);
    // The earlier layout ends after the current search's records.
    uint32_t size;
    std::memcpy(&size, bytes.data() + at - 4, 4);
    const size_t chunk_end = at + size_t(statsave_padded_size(size));
    size = 24 + 4 + 4112 + 3 * 4128;
    std::memcpy(bytes.data() + at - 4, &size, 4);
    bytes.replace(at + size, chunk_end - (at + size), std::string(size_t(statsave_padded_size(size) - size), '\0'));
    write_file(base / "old", bytes);
    command("close_hostdrv");
    ASSERT_EQ(statsave_load((base / "old").c_str()) & ~kStatsaveWarning, 0);
    search_step(*this, s);
    save_state(base / "again");
    command("close_hostdrv");
    ASSERT_EQ(statsave_load((base / "again").c_str()) & ~kStatsaveWarning, 0);
    search_to_end(*this, s);
    EXPECT_EQ(s.names, (std::vector<std::string>{"A       TXT", "B       TXT", "C       TXT"}));
    memory_segoff_write_block(kSftSeg, 0, sft.data(), 43);
    EXPECT_EQ(request(0x08, "", "", 10).cx, 5);
    EXPECT_EQ(dta(5), "B.TXT");
}

// A search whose folder (or one above it) is renamed through the drive
// reads its entries afresh after a load where the folder is now: an entry
// the host removed since is skipped, as it is without the save.
TEST_F(HostDriveTest, LoadedSearchFollowsItsRenamedFolder) {
    fs::create_directories(share / "SUB" / "DEEP");
    for (const char *name : {"A.TXT", "B.TXT", "C.TXT"})
        write_file(share / "SUB" / "DEEP" / name, name);
    ASSERT_EQ(attach(kDos5), "ok");
    HeldSearch s;
    search_step(*this, s, "\\SUB\\DEEP\\*.TXT", 0x16);
    ASSERT_FALSE(request(0x11, "\\SUB", "\\MOVED").carry);
    save_state(base / "state");
    command("close_hostdrv");
    fs::remove(share / "MOVED" / "DEEP" / "B.TXT");
    ASSERT_EQ(statsave_load((base / "state").c_str()) & ~kStatsaveWarning, 0);
    search_to_end(*this, s);
    EXPECT_EQ(s.names, (std::vector<std::string>{"A       TXT", "C       TXT"}));
}

// The search table of a chunk is outside input too: a folder that leaves
// the share, two searches in one slot or under one id, a slot past the
// table are refused before anything changes.
TEST_F(HostDriveTest, ForgedSearchTablesAreRefused) {
    fs::create_directories(share / "AB");
    write_file(share / "AB" / "X.TXT", "x");
    write_file(share / "Y.TXT", "y");
    ASSERT_EQ(attach(kDos5), "ok");
    HeldSearch first, second;
    search_step(*this, first, "\\AB\\*.TXT", 0x16); // slot 0, id 1, folder "AB"
    search_step(*this, second, "\\*.TXT", 0x16);    // slot 1, id 2, the current one
    const auto [bytes, at] = save_state(base / "state");
    ASSERT_NE(at, std::string::npos);
    const size_t table = at + 24 + 4128; // no open file, one record of the current search
    ASSERT_EQ(bytes.compare(table, 4, "HDX1"), 0);
    const size_t search = table + 12; // the first search: id, flags, slot, 0, position, folder length
    ASSERT_EQ(bytes.compare(search + 12, 2, "\x02\x00", 2), 0);
    ASSERT_EQ(bytes.compare(search + 16, 2, "AB"), 0);
    struct Case {
        const char *what;
        size_t offset;
        std::string bytes;
    } cases[] = {
        {"a folder \"..\"", search + 16, ".."},
        {"a folder with an empty name", search + 16, "A/"},
        {"a slot past the table", search + 4, std::string("\x00\x01", 2)},
        {"two searches in one slot", search + 4, std::string("\x01\x00", 2)},
        {"two searches under one id", search, std::string("\x02\x00", 2)},
        {"an unknown flag", search + 2, std::string("\x08\x00", 2)},
        {"a second current search", search + 2, std::string("\x01\x00", 2)},
        {"a reuse slot past the table", table + 6, std::string("\x00\x01", 2)},
        {"a search count past the table", table + 8, std::string("\x01\x01\x00\x00", 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string crafted = bytes;
        crafted.replace(c.offset, c.bytes.size(), c.bytes);
        expect_refused(base / "crafted", crafted);
    }
    write_file(base / "crafted", bytes);
    ASSERT_EQ(statsave_load((base / "crafted").c_str()) & ~kStatsaveWarning, 0);
    search_to_end(*this, first);
    EXPECT_EQ(first.names, (std::vector<std::string>{"X       TXT"}));
}

// Open handles follow renames made through the drive (of the file, of a
// folder above it) and forget files deleted through it: after a load each
// reopens the file it had open, or answers the fault codes when that file
// is gone, never a file that took the old name since.
TEST_F(HostDriveTest, LoadedHandlesReopenTheFileTheyHeld) {
    fs::create_directories(share / "DIR");
    for (const char *name : {"A.TXT", "B.TXT", "R.TXT", "DIR/F.TXT"})
        write_file(share / name, std::string("old ") + name);
    ASSERT_EQ(attach(kDos5), "ok");
    struct Handle {
        const char *open;
        uint16_t mode;
        std::function<void()> change; // through the drive, after the open
        const char *holds;            // the file the handle holds afterwards ("" gone)
        std::vector<uint8_t> sft = std::vector<uint8_t>(43);
    } handles[] = {
        {"\\A.TXT", 2, [&] { EXPECT_FALSE(request(0x11, "\\A.TXT", "\\C.TXT").carry); }, "C.TXT"},
        {"\\DIR\\F.TXT", 2, [&] { EXPECT_FALSE(request(0x11, "\\DIR", "\\MOVED").carry); }, "MOVED/F.TXT"},
        {"\\B.TXT", 2, [&] { EXPECT_FALSE(request(0x13, "\\B.TXT").carry); }, ""},
        {"\\R.TXT", 0, [&] { EXPECT_FALSE(request(0x13, "\\R*.TXT").carry); }, ""},
    };
    for (Handle &h : handles) {
        ASSERT_FALSE(open_file(h.open, h.mode).carry) << h.open;
        memory_segoff_read_block(kSftSeg, 0, h.sft.data(), 43);
    }
    for (Handle &h : handles)
        h.change();
    // The old names are taken again by new files.
    for (const char *name : {"A.TXT", "B.TXT", "R.TXT", "DIR/F.TXT"}) {
        fs::create_directories((share / name).parent_path());
        write_file(share / name, "new");
    }
    // Before the save a handle still reaches what it holds.
    memory_segoff_write_block(kSftSeg, 0, handles[0].sft.data(), 43);
    set_dta("1");
    ASSERT_FALSE(request(0x09, "", "", 1).carry);
    memory_segoff_read_block(kSftSeg, 0, handles[0].sft.data(), 43);
    EXPECT_EQ(read_file(share / "C.TXT"), "1ld A.TXT");
    save_state(base / "state");
    command("close_hostdrv");
    ASSERT_EQ(statsave_load((base / "state").c_str()) & ~kStatsaveWarning, 0);
    for (Handle &h : handles) {
        SCOPED_TRACE(h.open);
        memory_segoff_write_block(kSftSeg, 0, h.sft.data(), 43);
        set_dta("2");
        const Answer a = h.mode ? request(0x09, "", "", 1) : request(0x08, "", "", 1);
        if (h.holds[0]) {
            EXPECT_FALSE(a.carry);
        } else {
            EXPECT_TRUE(a.carry);
            EXPECT_EQ(a.ax, h.mode ? 29 : 30);
        }
    }
    EXPECT_EQ(read_file(share / "C.TXT"), "12d A.TXT");
    EXPECT_EQ(read_file(share / "MOVED" / "F.TXT"), "2ld DIR/F.TXT");
    for (const char *name : {"A.TXT", "B.TXT", "R.TXT", "DIR/F.TXT"})
        EXPECT_EQ(read_file(share / name), "new") << name;
}

// Host names that share one 8.3 name (3 to 50 of them, and names that
// differ only in case) are each reachable under a name of their own: every
// listed name opens a different file, "DEL *.*" leaves the folder empty to
// the guest, and what the guest cannot see (a link) stays. A name with no
// 8.3 form of its own (".hidden") is reached under an alias too. The aliases
// are the same after a load and in a folder whose files were made in the
// other order.
TEST_F(HostDriveTest, CollidingHostNamesAreEachReachable) {
    std::vector<std::string> names = {
        "document_final.txt", "document_draft.txt", "document_old.txt", "notes.txt",
        "Notes.TXT",          "NOTES.txt",          ".hidden"};
    for (int i = 0; i < 50; i++)
        names.push_back("longer file name " + std::to_string(i) + ".text");
    for (const char *folder : {"ONE", "TWO"}) {
        fs::create_directories(share / folder);
        std::vector<std::string> order = names;
        if (folder[0] == 'T') std::reverse(order.begin(), order.end());
        for (const std::string &name : order)
            write_file(share / folder / name, name);
        fs::create_symlink(base / "x", share / folder / "link.txt");
    }
    ASSERT_EQ(attach(kDos5), "ok");
    // Every listed name, the host file it opens.
    const auto reach = [&](const std::string &folder) {
        std::map<std::string, std::string> found;
        for (const std::string &name : find_all("\\" + folder + "\\*.*", 0x16)) {
            if (name[0] == '.') continue;
            std::string guest = name.substr(0, name.find_last_not_of(' ', 7) + 1);
            if (name.substr(8) != "   ") guest += "." + name.substr(8, name.find_last_not_of(' ') - 7);
            EXPECT_FALSE(open_file("\\" + folder + "\\" + guest, 0).carry) << guest;
            const Answer a = request(0x08, "", "", 100);
            found[guest] = dta(a.cx);
            request(0x06);
        }
        return found;
    };
    const std::map<std::string, std::string> one = reach("ONE");
    std::set<std::string> files;
    for (const auto &[guest, file] : one)
        files.insert(file);
    EXPECT_EQ(files, std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(one.size(), names.size());
    EXPECT_EQ(reach("TWO"), one);
    EXPECT_EQ(one.at("NOTES.TXT"), "NOTES.txt"); // the first in byte order keeps the 8.3 name
    // The same after a load, a search in progress included.
    HeldSearch s;
    search_step(*this, s, "\\ONE\\*.*", 0x16);
    save_state(base / "state");
    command("close_hostdrv");
    ASSERT_EQ(statsave_load((base / "state").c_str()) & ~kStatsaveWarning, 0);
    search_to_end(*this, s);
    EXPECT_EQ(s.names.size(), names.size() + 2);
    EXPECT_EQ(reach("ONE"), one);

    EXPECT_FALSE(request(0x13, "\\ONE\\*.*").carry);
    EXPECT_EQ(find_all("\\ONE\\*.*", 0x16), (std::vector<std::string>{".          ", "..         "}));
    EXPECT_EQ(host_entries(share / "ONE"), 1u);
    EXPECT_TRUE(fs::is_symlink(share / "ONE" / "link.txt"));
    EXPECT_EQ(read_file(base / "x"), "parent data");
}

// Ten times the largest group above: 500 host names on one 8.3 name are
// all listed, each under its own name, and one wildcard delete takes them
// all. So is a group larger than the three-digit aliases of its form
// (46,656): the names past them get longer aliases.
TEST_F(HostDriveTest, LargeCollisionGroupsAreListedAndDeleted) {
    struct Case {
        int count;
        size_t listed;
    } cases[] = {{500, 500}, {47000, 47000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        const fs::path folder = share / ("G" + std::to_string(c.count));
        fs::create_directories(folder);
        make_files(folder, "collide_", c.count, ".dat");
        ASSERT_EQ(attach(kDos5), "ok");
        const std::vector<std::string> entries =
            find_entries("\\G" + std::to_string(c.count) + "\\*.DAT", 0x16, SIZE_MAX);
        std::set<std::string> names;
        for (const std::string &e : entries)
            names.insert(e.substr(0, 11));
        EXPECT_EQ(entries.size(), c.listed);
        EXPECT_EQ(names.size(), c.listed);
        EXPECT_FALSE(request(0x13, "\\G" + std::to_string(c.count) + "\\*.*").carry);
        EXPECT_EQ(host_entries(folder), size_t(c.count) - c.listed);
        EXPECT_FALSE(request(0x01, "\\G" + std::to_string(c.count)).carry);
        EXPECT_FALSE(fs::exists(folder));
        command("close_hostdrv");
    }
}

// A search kept open while 65,536 later ones run gets no id twice: the
// later ones skip the id it holds, and resuming it goes on with its own
// folder.
TEST_F(HostDriveTest, SearchIdsWrapPastTheOnesHeld) {
    fs::create_directories(share / "K");
    write_file(share / "K" / "K1.TXT", "1");
    write_file(share / "K" / "K2.TXT", "2");
    write_file(share / "X1.TXT", "x");
    write_file(share / "X2.TXT", "x");
    ASSERT_EQ(attach(kDos5), "ok");
    HeldSearch kept;
    search_step(*this, kept, "\\K\\*.TXT", 0x16);
    memory_segoff_write8(kSdaSeg, uint16_t(dos.search_attr), 0x16);
    for (int i = 0; i < 65535; i++) {
        ASSERT_FALSE(request(0x1B, "\\X1.TXT").carry) << i;
        uint8_t block[21];
        memory_segoff_read_block(kSdaSeg, uint16_t(dos.sdb), block, 21);
        memory_segoff_write_block(kDtaSeg, 0, block, 21);
        ASSERT_EQ(request(0x1C).ax, 18) << i;
    }
    HeldSearch last;
    search_step(*this, last, "\\X?.TXT", 0x16);
    EXPECT_NE(std::memcmp(last.block.data() + 15, kept.block.data() + 15, 2), 0);
    search_to_end(*this, kept);
    EXPECT_EQ(kept.names, (std::vector<std::string>{"K1      TXT", "K2      TXT"}));
    search_to_end(*this, last);
    EXPECT_EQ(last.names, (std::vector<std::string>{"X1      TXT", "X2      TXT"}));
}

// A file that exists in a folder the host will not list (000, 311) or
// search (644) answers 5 to open, get-attributes, delete and find-first,
// not 2; change directory into such a folder answers 5. Run in a child
// without the capabilities that let root pass any permission bits, so
// that the folder modes hold there as for any user.
TEST_F(HostDriveTest, FoldersTheHostKeepsClosedAnswerAccessDenied) {
    const std::pair<const char *, fs::perms> folders[] = {
        {"F000", fs::perms::none},
        {"F311", fs::perms(0311)},
        {"F644", fs::perms(0644)},
        {"F755", fs::perms(0755)},
    };
    for (const auto &[name, mode] : folders) {
        fs::create_directories(share / name);
        write_file(share / name / "IN.TXT", "in");
        fs::permissions(share / name, mode);
    }
    ASSERT_EQ(attach(kDos5), "ok");
    expect_child(in_child([this, &folders]() -> std::string {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        if (syscall(SYS_capset, &header, none) != 0) return "skip: capabilities stay";
        for (const auto &[name, mode] : folders) {
            const bool open = mode == fs::perms(0755);
            const uint16_t want = open ? 0 : 5;
            const std::string folder = std::string("\\") + name, file = folder + "\\IN.TXT";
            const auto error = [](const Answer &a) { return a.carry ? a.ax : uint16_t(0); };
            if (error(open_file(file, 0)) != want) return std::string(name) + ": open";
            if (open) request(0x06);
            if (error(request(0x0F, file)) != want) return std::string(name) + ": get attributes";
            memory_segoff_write8(kSdaSeg, uint16_t(dos.search_attr), 0x16);
            if (error(request(0x1B, folder + "\\*.*")) != want) return std::string(name) + ": find first";
            if (error(request(0x05, folder)) != want) return std::string(name) + ": change directory";
            request(0x05, "\\");
            if (error(request(0x13, file)) != want) return std::string(name) + ": delete";
            if (error(request(0x13, folder + "\\*.TXT")) != (open ? 2 : 5))
                return std::string(name) + ": wildcard delete";
        }
        return "";
    }));
    for (const auto &[name, mode] : folders)
        fs::permissions(share / name, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(share / "F000" / "IN.TXT"));
    EXPECT_FALSE(fs::exists(share / "F755" / "IN.TXT"));
}

// Patterns fold case as a looked-up name does: a lower-case guest pattern
// finds, renames and deletes a host file that an open by the same name
// reaches.
TEST_F(HostDriveTest, PatternsFoldCaseLikeNames) {
    write_file(share / "LOWER.TXT", "l");
    write_file(share / "Mixed.Txt", "m");
    ASSERT_EQ(attach(kDos5), "ok");
    ASSERT_FALSE(open_file("\\lower.txt", 0).carry);
    request(0x06);
    EXPECT_EQ(find_all("\\lower.txt", 0x16), std::vector<std::string>{"LOWER   TXT"});
    EXPECT_EQ(find_all("\\l*.t?t", 0x16), std::vector<std::string>{"LOWER   TXT"});
    EXPECT_FALSE(request(0x11, "\\lower.txt", "\\upper.txt").carry);
    EXPECT_TRUE(fs::exists(share / "UPPER.TXT"));
    EXPECT_FALSE(request(0x11, "\\u?per.*", "\\moved.*").carry);
    EXPECT_TRUE(fs::exists(share / "MOVED.TXT"));
    EXPECT_FALSE(request(0x13, "\\m*.txt").carry);
    EXPECT_TRUE(fs::is_empty(share));
}

// ---- A name the guest was given keeps naming its host file ----------------------------------

// Every host file of a folder (not below it) with its contents.
std::map<std::string, std::string> folder_files(const fs::path &folder) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::directory_iterator(folder))
        if (!e.is_symlink() && e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path());
    return files;
}

// An 11-byte FCB name as the guest types it ("DOCUMENT.TXT").
std::string dotted(const std::string &fcb) {
    std::string name = fcb.substr(0, fcb.find_last_not_of(' ', 7) + 1);
    if (fcb.substr(8, 3) != "   ") name += "." + fcb.substr(8, fcb.find_last_not_of(' ') - 7);
    return name;
}

// What a guest program does on the drive, step by step; each file of the
// test holds its own host name, so what a guest name reaches shows.
class HostDriveNamesTest : public HostDriveTest {
  protected:
    // Every entry of `folder` ("" the root) as the guest lists it.
    std::vector<std::string> listed(const std::string &folder) {
        std::vector<std::string> names;
        for (const std::string &e : find_entries(folder + "\\*.*", 0x16, SIZE_MAX))
            if (e[0] != '.') names.push_back(folder + "\\" + dotted(e.substr(0, 11)));
        return names;
    }
    // What the guest reads through `name` ("" when it opens nothing).
    std::string read_through(const std::string &name) {
        if (open_file(name, 0).carry) return "";
        const Answer a = request(0x08, "", "", 4000);
        request(0x06);
        return dta(a.cx);
    }
    // The guest name of each host file in `folder`, read through the drive.
    std::map<std::string, std::string> guest_view(const std::string &folder) {
        std::map<std::string, std::string> view;
        for (const std::string &name : listed(folder))
            view[name] = read_through(name);
        return view;
    }
    // Writes `text` through the open handle of the SFT and closes it.
    void write_and_close(const std::string &text) {
        set_dta(text);
        EXPECT_FALSE(request(0x09, "", "", uint16_t(text.size())).carry);
        EXPECT_FALSE(request(0x06).carry);
    }
    // A state save and load: the guest goes on from the saved machine.
    void save_and_load() {
        save_state(base / "state");
        command("close_hostdrv");
        ASSERT_EQ(statsave_load((base / "state").c_str()) & ~kStatsaveWarning, 0);
    }
    // An extended open (6Ch) with the action given, for reading and writing.
    Answer extended_open(const std::string &name, uint16_t action) {
        memory_segoff_write16(kSdaSeg, 0x2DD, action);
        memory_segoff_write16(kSdaSeg, 0x2E1, 2);
        return open_file(name, 2, 0x2E);
    }
};

// An editor saves the file it opened: it renames it to .BAK or deletes it,
// then creates the name again (3Ch, or 6Ch "create"), or it replaces it in
// place (6Ch "replace"); a state may be saved and loaded between the steps.
// In folders of 2 and of 2,000 names on one 8.3 name, under the plain name
// and under an alias, and with case twins, the save makes or changes
// exactly the files the editor named: every other host file keeps its
// contents and every other guest name still reaches the same file.
TEST_F(HostDriveNamesTest, EditorSavesTouchOnlyTheFileNamed) {
    struct Shape {
        const char *what;
        std::vector<std::string> hosts;
        std::string target; // the host file the editor opens (under the name the guest sees)
    };
    std::vector<std::string> many;
    for (int i = 0; i < 2000; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "document_%04d.txt", i);
        many.push_back(name);
    }
    const Shape shapes[] = {
        {"two names, the plain one", {"document_draft.txt", "document_final.txt"}, "document_draft.txt"},
        {"two names, the alias", {"document_draft.txt", "document_final.txt"}, "document_final.txt"},
        {"case twins", {"Notes.TXT", "notes.txt"}, "Notes.TXT"},
        {"2,000 names, the plain one", many, "document_0000.txt"},
        {"2,000 names, an alias", many, "document_0058.txt"},
    };
    enum Save { kRenameCreate, kDeleteCreate, kRenameCreate6C, kDeleteCreate6C, kReplace6C };
    int round = 0;
    for (const Shape &shape : shapes) {
        for (Save save : {kRenameCreate, kDeleteCreate, kRenameCreate6C, kDeleteCreate6C, kReplace6C}) {
            for (bool reload : {false, true}) {
                // The large folder takes the two plain sequences (kept cheap).
                if (shape.hosts.size() > 2 && (save > kDeleteCreate || (reload && save != kRenameCreate)))
                    continue;
                SCOPED_TRACE(std::string(shape.what) + ", save " + std::to_string(save) +
                             (reload ? ", reloaded" : ""));
                const std::string dir = "D" + std::to_string(round++);
                fs::create_directories(share / dir);
                for (const std::string &host : shape.hosts)
                    write_file(share / dir / host, host);
                command("close_hostdrv");
                ASSERT_EQ(attach(kDos5), "ok");
                // The editor's file open dialog: the folder listed, the file
                // opened under the name shown.
                const std::map<std::string, std::string> before = guest_view("\\" + dir);
                std::string name;
                for (const auto &[guest, file] : before)
                    if (file == shape.target) name = guest;
                ASSERT_FALSE(name.empty());
                const std::string backup = name.substr(0, name.rfind('.')) + ".BAK";
                const auto step = [&] {
                    if (reload) save_and_load();
                };
                switch (save) {
                case kRenameCreate:
                case kRenameCreate6C: ASSERT_FALSE(request(0x11, name, backup).carry); break;
                case kDeleteCreate:
                case kDeleteCreate6C: ASSERT_FALSE(request(0x13, name).carry); break;
                case kReplace6C: break;
                }
                step();
                if (save == kRenameCreate || save == kDeleteCreate) {
                    ASSERT_FALSE(open_file(name, 2, 0x17).carry);
                } else {
                    const Answer a = extended_open(name, 0x12);
                    ASSERT_FALSE(a.carry) << a.ax;
                    EXPECT_EQ(a.cx, save == kReplace6C ? 3 : 2); // replaced, created
                }
                step();
                write_and_close("edited");
                // The host files: only the one named changed, and the new
                // file is the 8.3 name the editor typed.
                std::map<std::string, std::string> want;
                for (const std::string &host : shape.hosts)
                    want[host] = host;
                const std::string typed = name.substr(name.rfind('\\') + 1);
                if (save == kReplace6C) {
                    want[shape.target] = "edited";
                } else {
                    want.erase(shape.target);
                    want[typed] = "edited";
                    if (save == kRenameCreate || save == kRenameCreate6C)
                        want[backup.substr(backup.rfind('\\') + 1)] = shape.target;
                }
                EXPECT_EQ(folder_files(share / dir), want);
                // The guest's view: every other name reaches what it did.
                std::map<std::string, std::string> now = guest_view("\\" + dir), expected = before;
                expected[name] = "edited";
                if (save == kRenameCreate || save == kRenameCreate6C) expected[backup] = shape.target;
                EXPECT_EQ(now, expected);
                fs::remove_all(share / dir);
            }
        }
    }
}

// A file manager lists a folder of 2,000 names on one 8.3 name, the user
// marks every seventh entry (the holder of the plain name among them) and
// it deletes them one by one by the names listed, a state saved and loaded
// halfway: exactly the marked files go, and the others keep their names.
TEST_F(HostDriveNamesTest, FileManagerDeletesTheMarkedFiles) {
    fs::create_directories(share / "PHOTOS");
    for (int i = 0; i < 2000; i++)
        write_file(share / "PHOTOS" / ("photo_" + std::to_string(1000 + i) + ".jpeg"),
                   "photo_" + std::to_string(1000 + i) + ".jpeg");
    ASSERT_EQ(attach(kDos5), "ok");
    const std::vector<std::string> names = listed("\\PHOTOS");
    ASSERT_EQ(names.size(), 2000u);
    std::map<std::string, std::string> marked; // guest name -> the host file shown under it
    for (size_t i = 0; i < names.size(); i += 7)
        marked[names[i]] = read_through(names[i]);
    std::map<std::string, std::string> want = folder_files(share / "PHOTOS");
    size_t done = 0;
    for (const auto &[name, host] : marked) {
        if (done++ == marked.size() / 2) save_and_load();
        EXPECT_FALSE(request(0x13, name).carry) << name;
        want.erase(host);
    }
    EXPECT_EQ(folder_files(share / "PHOTOS"), want);
    std::map<std::string, std::string> expected;
    for (const std::string &name : names)
        if (!marked.count(name)) expected[name] = "";
    std::map<std::string, std::string> now = guest_view("\\PHOTOS");
    for (auto &[name, file] : now) {
        EXPECT_EQ(want.count(file), 1u) << name;
        file.clear();
    }
    EXPECT_EQ(now, expected);
}

// "FOR %F IN (*.JPG) DO MOVE %F SUB": the search goes on between the
// moves, each moving the name just found into a subfolder (a state saved
// and loaded once on the way): every file arrives, none twice, none lost.
TEST_F(HostDriveNamesTest, ForLoopMovesEveryFileOnce) {
    fs::create_directories(share / "SUB");
    std::map<std::string, std::string> originals;
    for (int i = 0; i < 300; i++) {
        const std::string host = "holiday_" + std::to_string(100 + i) + ".jpg";
        write_file(share / host, host);
        originals[host] = host;
    }
    ASSERT_EQ(attach(kDos5), "ok");
    memory_segoff_write8(kSdaSeg, uint16_t(dos.search_attr), 0x16);
    size_t moved = 0;
    for (Answer a = request(0x1B, "\\*.JPG"); !a.carry; a = request(0x1C)) {
        char entry[11];
        memory_segoff_read_block(kSdaSeg, uint16_t(dos.sdb + 21), entry, 11);
        uint8_t sdb[21];
        memory_segoff_read_block(kSdaSeg, uint16_t(dos.sdb), sdb, 21);
        const std::string name = dotted(std::string(entry, 11));
        const Answer m = request(0x11, "\\" + name, "\\SUB\\" + name);
        EXPECT_FALSE(m.carry) << name << " " << m.ax;
        if (++moved == 150) save_and_load();
        memory_segoff_write_block(kDtaSeg, 0, sdb, 21);
    }
    EXPECT_EQ(moved, originals.size());
    std::map<std::string, std::string> arrived;
    for (const auto &[host, text] : folder_files(share / "SUB"))
        arrived[text] = text;
    EXPECT_EQ(arrived, originals);
    EXPECT_EQ(folder_files(share / "SUB").size(), originals.size());
    EXPECT_TRUE(folder_files(share).empty());
}

// A host process creates files named exactly like an alias the guest was
// given and like the plain name: the guest's names keep reaching the files
// they named (through a save and load too), the new files get names of
// their own, and a create of a freed alias never takes the host's file.
TEST_F(HostDriveNamesTest, HostFilesNamedLikeAnAliasGetTheirOwnNames) {
    for (const char *host : {"document_draft.txt", "document_final.txt"})
        write_file(share / host, host);
    ASSERT_EQ(attach(kDos5), "ok");
    const std::map<std::string, std::string> before = guest_view("");
    ASSERT_EQ(before.size(), 2u);
    std::string alias;
    for (const auto &[name, file] : before)
        if (file == "document_final.txt") alias = name;
    ASSERT_NE(alias, "\\DOCUMENT.TXT");
    write_file(share / alias.substr(1), "host alias");
    write_file(share / "DOCUMENT.TXT", "host plain");
    for (bool reload : {false, true}) {
        SCOPED_TRACE(reload);
        if (reload) save_and_load();
        const std::map<std::string, std::string> now = guest_view("");
        EXPECT_EQ(now.size(), 4u);
        for (const auto &[name, file] : before)
            EXPECT_EQ(now.at(name), file) << name;
        std::set<std::string> files;
        for (const auto &[name, file] : now)
            files.insert(file);
        EXPECT_EQ(files, (std::set<std::string>{"document_draft.txt", "document_final.txt", "host alias",
                                                "host plain"}));
    }
    // The alias freed by a delete: a create of it makes no file over the
    // host's one of that name.
    const std::map<std::string, std::string> files = folder_files(share);
    ASSERT_FALSE(request(0x13, alias).carry);
    EXPECT_TRUE(open_file(alias, 2, 0x17).carry);
    EXPECT_EQ(request(0x0F, alias).ax, 2);
    std::map<std::string, std::string> want = files;
    want.erase("document_final.txt");
    EXPECT_EQ(folder_files(share), want);
}

// Host names with no 8.3 form of their own are listed under aliases,
// opened, deleted by "DEL *.*", and a folder holding only them is emptied
// and removed; names of DOS devices stay hidden and untouched.
TEST_F(HostDriveNamesTest, NamesWithoutAnEightThreeFormAreReachable) {
    const std::vector<std::string> odd = {
        ".gitignore", ".DS_Store",        "+.txt",
        "...",        "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89.\xF0\x9F\x98\x80"};
    fs::create_directories(share / "DOTS");
    for (const std::string &host : odd)
        write_file(share / "DOTS" / host, host);
    write_file(share / "DOTS" / "con", "device");
    ASSERT_EQ(attach(kDos5), "ok");
    for (bool reload : {false, true}) {
        SCOPED_TRACE(reload);
        if (reload) save_and_load();
        std::set<std::string> reached;
        for (const auto &[name, file] : guest_view("\\DOTS"))
            reached.insert(file);
        std::set<std::string> want(odd.begin(), odd.end());
        want.insert("device");
        EXPECT_EQ(reached, want);
    }
    EXPECT_FALSE(request(0x13, "\\DOTS\\*.*").carry);
    EXPECT_EQ(folder_files(share / "DOTS"), (std::map<std::string, std::string>{}));
    write_file(share / "DOTS" / ".keep", "");
    EXPECT_FALSE(request(0x13, "\\DOTS\\*.*").carry);
    EXPECT_FALSE(request(0x01, "\\DOTS").carry);
    EXPECT_FALSE(fs::exists(share / "DOTS"));
}

// A handle saved in a state reopens its file at a load only while the path
// still names that very file: one the host replaced (renamed another file
// over it) or renamed away and made again answers the fault codes, and the
// file now at the path is neither read nor written. A state whose handle
// records carry no identity (saved by an earlier build) reopens by path.
// Deletes `file` and makes a file there again that takes the inode it had
// (ext4 and most others hand a freed inode out again at once); true when
// one did, else a plain new file is there.
bool remake_on_same_inode(const fs::path &file) {
    struct stat old {};
    stat(file.c_str(), &old);
    fs::remove(file);
    std::vector<fs::path> made;
    bool found = false;
    for (int i = 0; i < 64 && !found; i++) {
        made.push_back(file.parent_path() / ("try" + std::to_string(i)));
        write_file(made.back(), "made again");
        struct stat st {};
        found = stat(made.back().c_str(), &st) == 0 && st.st_ino == old.st_ino;
    }
    if (found) fs::rename(made.back(), file);
    for (const fs::path &p : made)
        if (p != made.back() || !found) fs::remove(p);
    if (!found) write_file(file, "made again");
    return found;
}

TEST_F(HostDriveNamesTest, LoadedHandleOfAReplacedFileAnswersAnError) {
    struct Case {
        const char *what;
        std::function<void()> change;
        bool same;
    } cases[] = {
        {"unchanged", [] {}, true},
        {"written in place by the host", [&] { write_file(share / "A.TXT", "grown by the host"); }, true},
        {"replaced by a rename over it",
         [&] {
             write_file(share / "new.tmp", "replacement");
             fs::rename(share / "new.tmp", share / "A.TXT");
         },
         false},
        {"renamed away and made again",
         [&] {
             fs::rename(share / "A.TXT", share / "A.OLD");
             write_file(share / "A.TXT", "made again");
         },
         false},
        // Inode and device are the same: only the file's birth time (or
        // its inode generation) tells the new file from the old one.
        {"deleted and made again on its inode", [&] { remake_on_same_inode(share / "A.TXT"); }, false},
    };
    for (const Case &c : cases) {
        for (bool old_record : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (old_record ? ", no identity saved" : ""));
            command("close_hostdrv");
            fs::remove_all(share);
            fs::create_directories(share);
            write_file(share / "A.TXT", "original");
            ASSERT_EQ(attach(kDos5), "ok");
            ASSERT_FALSE(open_file("\\A.TXT", 2).carry);
            std::vector<uint8_t> sft(43);
            memory_segoff_read_block(kSftSeg, 0, sft.data(), 43);
            auto [bytes, at] = save_state(base / "state");
            ASSERT_NE(at, std::string::npos);
            const size_t identity = at + 24 + 4; // the first open file's record
            const size_t birth = identity + 12 + 4096;
            EXPECT_NE(bytes.substr(identity, 8), std::string(8, '\0'));
            if (old_record) {
                bytes.replace(identity, 8, std::string(8, '\0'));
                bytes.replace(birth, 4, std::string(4, '\0'));
            }
            write_file(base / "state", bytes);
            command("close_hostdrv"); // the session's own handle lets go of the file
            c.change();
            const std::map<std::string, std::string> files = folder_files(share);
            ASSERT_EQ(statsave_load((base / "state").c_str()) & ~kStatsaveWarning, 0);
            memory_segoff_write_block(kSftSeg, 0, sft.data(), 43);
            set_dta("W");
            const Answer a = request(0x09, "", "", 1);
            if (c.same || old_record) {
                EXPECT_FALSE(a.carry);
            } else {
                EXPECT_TRUE(a.carry);
                EXPECT_EQ(a.ax, 29);
                EXPECT_EQ(folder_files(share), files);
            }
        }
    }
}

// A state of the build before the name tables (its chunk ends after the
// search table) loads: the guest's names are placed afresh, the handle
// reaches its file. A table that gives one 8.3 name twice is refused.
TEST_F(HostDriveNamesTest, StateWithoutNameTablesLoads) {
    for (const char *host : {"document_draft.txt", "document_final.txt"})
        write_file(share / host, host);
    ASSERT_EQ(attach(kDos5), "ok");
    const std::map<std::string, std::string> before = guest_view("");
    ASSERT_FALSE(open_file("\\DOCUMENT.TXT", 0).carry);
    std::vector<uint8_t> sft(43);
    memory_segoff_read_block(kSftSeg, 0, sft.data(), 43);
    auto [bytes, at] = save_state(base / "state");
    ASSERT_NE(at, std::string::npos);
    uint32_t size;
    std::memcpy(&size, bytes.data() + at - 4, 4);
    const size_t tables = bytes.find("HDN1", at);
    ASSERT_LT(tables, at + size);
    // Two records of one table: the second given the first one's 8.3 name.
    std::string forged = bytes;
    const size_t record = tables + 8 + 4 + 4; // tag, count; the root's folder length (0), records
    uint16_t first_length;
    std::memcpy(&first_length, bytes.data() + record + 12, 2);
    forged.replace(record + 11 + 1 + 2 + first_length, 11, bytes.substr(record, 11));
    expect_refused(base / "forged", forged);

    const size_t chunk_end = at + size_t(statsave_padded_size(size));
    size = uint32_t(tables - at);
    std::memcpy(bytes.data() + at - 4, &size, 4);
    bytes.replace(at + size, chunk_end - (at + size),
                  std::string(size_t(statsave_padded_size(size) - size), '\0'));
    write_file(base / "old", bytes);
    command("close_hostdrv");
    ASSERT_EQ(statsave_load((base / "old").c_str()) & ~kStatsaveWarning, 0);
    memory_segoff_write_block(kSftSeg, 0, sft.data(), 43);
    EXPECT_EQ(request(0x08, "", "", 100).cx, 18);
    EXPECT_EQ(dta(18), "document_draft.txt");
    EXPECT_EQ(guest_view(""), before);
}

// The guest walks more folders than the drive keeps entries of, then
// returns to the first: the names it was given there still hold, after a
// delete of the plain name's holder too.
TEST_F(HostDriveNamesTest, NamesOutliveTheKeptListings) {
    for (int f = 0; f < 12; f++) {
        fs::create_directories(share / ("F" + std::to_string(f)));
        for (const char *host : {"monthly_report_1.txt", "monthly_report_2.txt", "monthly_report_3.txt"})
            write_file(share / ("F" + std::to_string(f)) / host, host);
    }
    ASSERT_EQ(attach(kDos5), "ok");
    const std::map<std::string, std::string> first = guest_view("\\F0");
    ASSERT_FALSE(request(0x13, "\\F0\\MONTHLY_.TXT").carry);
    for (int f = 1; f < 12; f++)
        EXPECT_EQ(guest_view("\\F" + std::to_string(f)).size(), 3u);
    write_file(share / "F0" / "monthly_report_0.txt", "monthly_report_0.txt"); // a host change meanwhile
    const std::map<std::string, std::string> now = guest_view("\\F0");
    EXPECT_EQ(now.size(), 3u);
    for (const auto &[name, file] : first)
        if (name != "\\F0\\MONTHLY_.TXT") {
            EXPECT_EQ(now.at(name), file) << name;
        }
    EXPECT_EQ(now.count("\\F0\\MONTHLY_.TXT"), 0u);
}

// A name the guest deleted reaches no twin of it: after "DEL X.DAT" (the
// host's X.DAT; x.dat is listed under an alias) X.DAT is not found and a
// create makes a new X.DAT; after the file SUB is deleted, "CD SUB" does
// not enter the folder sub.
TEST_F(HostDriveNamesTest, DeletedNamesReachNoTwin) {
    write_file(share / "X.DAT", "X.DAT");
    write_file(share / "x.dat", "x.dat");
    write_file(share / "SUB", "SUB");
    fs::create_directories(share / "sub");
    ASSERT_EQ(attach(kDos5), "ok");
    ASSERT_EQ(read_through("\\X.DAT"), "X.DAT");
    ASSERT_EQ(request(0x0F, "\\SUB").ax, 0x20);
    ASSERT_FALSE(request(0x13, "\\X.DAT").carry);
    ASSERT_FALSE(request(0x13, "\\SUB").carry);
    EXPECT_EQ(request(0x0F, "\\X.DAT").ax, 2);
    EXPECT_TRUE(open_file("\\X.DAT", 0).carry);
    EXPECT_TRUE(request(0x05, "\\SUB").carry);
    EXPECT_EQ(request(0x01, "\\SUB").ax, 3);
    ASSERT_FALSE(open_file("\\X.DAT", 2, 0x17).carry);
    write_and_close("new");
    EXPECT_EQ(folder_files(share), (std::map<std::string, std::string>{{"X.DAT", "new"}, {"x.dat", "x.dat"}}));
    EXPECT_TRUE(fs::is_directory(share / "sub"));
}

// Guest steps beside an editor's save, each in a folder of two names on one
// 8.3 name (DOCUMENT.TXT the plain name of document_draft.txt, DOCU~H5M.TXT
// the alias of document_final.txt, both listed first): renames onto taken,
// freed and case-only names, wildcard renames and deletes, a folder renamed
// or removed and made again, host files made beside the guest's changes,
// saves and loads between. After each sequence the host files are exactly
// the ones expected: no step reads, writes or removes another host file.
TEST_F(HostDriveNamesTest, StepsBesideASaveTouchOnlyTheFilesNamed) {
    struct Step {
        char op; // R rename, D delete, C create (3Ch), X create or replace (6Ch), M make folder,
                 // K remove folder, H the host writes fn1 ("host"), S save and load
        const char *fn1 = nullptr, *fn2 = nullptr;
        bool fails = false;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::map<std::string, std::string> files; // the folder's host files afterwards
    };
    const std::string draft = "document_draft.txt", final_ = "document_final.txt";
    const Case cases[] = {
        {"case-only rename", {{'R', "document.txt", "DOCUMENT.TXT", true}}, {{draft, draft}, {final_, final_}}},
        {"rename onto the alias another file holds",
         {{'C', "A.TXT", "", false}, {'R', "A.TXT", "DOCU~H5M.TXT", true}},
         {{draft, draft}, {final_, final_}, {"A.TXT", "guest"}}},
        {"rename onto a freed alias",
         {{'D', "DOCU~H5M.TXT", "", false}, {'C', "A.TXT", "", false}, {'S'}, {'R', "A.TXT", "DOCU~H5M.TXT", false}},
         {{draft, draft}, {"DOCU~H5M.TXT", "guest"}}},
        {"wildcard rename with a collision",
         {{'C', "DOCUMENT.BAK", "", false}, {'R', "*.TXT", "*.BAK", true}},
         {{draft, draft}, {final_, final_}, {"DOCUMENT.BAK", "guest"}}},
        {"wildcard delete, then the plain name made",
         {{'D', "DOCU*.*", "", false}, {'S'}, {'C', "DOCUMENT.TXT", "", false}},
         {{"DOCUMENT.TXT", "guest"}}},
        {"host makes the freed name, then 3Ch",
         {{'R', "DOCUMENT.TXT", "DOCUMENT.BAK", false}, {'H', "DOCUMENT.TXT"}, {'C', "DOCUMENT.TXT", "", false}},
         {{"DOCUMENT.BAK", draft}, {final_, final_}, {"DOCUMENT.TXT", "guest"}}},
        {"host makes the freed name, then 6Ch",
         {{'D', "DOCUMENT.TXT", "", false}, {'H', "DOCUMENT.TXT"}, {'X', "DOCUMENT.TXT", "", false}},
         {{final_, final_}, {"DOCUMENT.TXT", "guest"}}},
        {"host renames the plain name's file away, then 3Ch",
         {{'H', "-document_draft.txt"}, {'C', "DOCUMENT.TXT", "", false}},
         {{"document_kept.txt", draft}, {final_, final_}, {"DOCUMENT.TXT", "guest"}}},
        {"folder removed and made again",
         {{'M', "SUB", "", false}, {'S'}, {'K', "SUB", "", false}, {'M', "SUB", "", false},
          {'C', "SUB\\DOCUMENT.TXT", "", false}},
         {{draft, draft}, {final_, final_}}},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = "\\T" + std::to_string(round++);
        const fs::path folder = share / dir.substr(1);
        fs::create_directories(folder);
        write_file(folder / draft, draft);
        write_file(folder / final_, final_);
        command("close_hostdrv");
        ASSERT_EQ(attach(kDos5), "ok");
        ASSERT_EQ(listed(dir), (std::vector<std::string>{dir + "\\DOCUMENT.TXT", dir + "\\DOCU~H5M.TXT"}));
        for (const Step &s : c.steps) {
            const std::string fn1 = s.fn1 ? dir + "\\" + s.fn1 : "", fn2 = s.fn2 ? dir + "\\" + s.fn2 : "";
            Answer a{};
            switch (s.op) {
            case 'R': a = request(0x11, fn1, fn2); break;
            case 'D': a = request(0x13, fn1); break;
            case 'M': a = request(0x03, fn1); break;
            case 'K': a = request(0x01, fn1); break;
            case 'C':
            case 'X':
                a = s.op == 'C' ? open_file(fn1, 2, 0x17) : extended_open(fn1, 0x12);
                if (!a.carry) write_and_close("guest");
                break;
            case 'H':
                if (s.fn1[0] == '-')
                    fs::rename(folder / (s.fn1 + 1), folder / "document_kept.txt");
                else
                    write_file(folder / s.fn1, "host");
                continue;
            case 'S': save_and_load(); continue;
            }
            EXPECT_EQ(a.carry, s.fails) << s.op << " " << fn1 << " " << a.ax;
        }
        EXPECT_EQ(folder_files(folder), c.files);
        fs::remove_all(folder);
    }
}

// Folders renamed through the drive after a load, before any request
// looked into them: the names the guest was shown in a folder go with it,
// never the names a removed folder once held at the new path.
TEST_F(HostDriveNamesTest, RenamedFolderKeepsItsNamesAfterALoad) {
    constexpr int kPairs = 8;
    for (int i = 0; i < kPairs; i++) {
        const fs::path a = share / ("A" + std::to_string(i)), b = share / ("B" + std::to_string(i));
        fs::create_directories(a);
        fs::create_directories(b);
        write_file(a / "document_draft.txt", "draft");
        write_file(a / "document_final.txt", "final");
        // In B the final came first and holds the plain name.
        write_file(b / "document_final.txt", "final");
    }
    ASSERT_EQ(attach(kDos5), "ok");
    for (int i = 0; i < kPairs; i++) {
        const std::string a = "\\A" + std::to_string(i), b = "\\B" + std::to_string(i);
        ASSERT_EQ(read_through(a + "\\DOCUMENT.TXT"), "draft");
        ASSERT_EQ(read_through(b + "\\DOCUMENT.TXT"), "final");
        write_file(share / b.substr(1) / "document_draft.txt", "draft");
        ASSERT_EQ(listed(b).size(), 2u);
    }
    save_and_load();
    for (int i = 0; i < kPairs; i++) {
        const std::string a = "\\A" + std::to_string(i), b = "\\B" + std::to_string(i);
        SCOPED_TRACE(a);
        fs::remove_all(share / b.substr(1));
        ASSERT_FALSE(request(0x11, a, b).carry);
        EXPECT_EQ(read_through(b + "\\DOCUMENT.TXT"), "draft");
        // The editor saves: the final stays as it was.
        ASSERT_FALSE(open_file(b + "\\DOCUMENT.TXT", 2, 0x17).carry);
        write_and_close("edited");
        EXPECT_EQ(folder_files(share / b.substr(1)),
                  (std::map<std::string, std::string>{{"document_draft.txt", "edited"},
                                                      {"document_final.txt", "final"}}));
    }
}

// A folder the host renames while the guest works is the same folder to
// the drive: the names the guest was shown in it under its new path are
// saved there and still name the same files after a load.
TEST_F(HostDriveNamesTest, FolderRenamedByTheHostKeepsItsNamesThroughALoad) {
    fs::create_directories(share / "B");
    // The final came first and holds the plain name.
    write_file(share / "B" / "document_final.txt", "final");
    ASSERT_EQ(attach(kDos5), "ok");
    ASSERT_EQ(read_through("\\B\\DOCUMENT.TXT"), "final");
    write_file(share / "B" / "document_draft.txt", "draft");
    fs::rename(share / "B", share / "C");
    const std::map<std::string, std::string> shown = guest_view("\\C");
    ASSERT_EQ(shown.at("\\C\\DOCUMENT.TXT"), "final");
    save_and_load();
    EXPECT_EQ(guest_view("\\C"), shown);
}

// Name tables a state file did not get from a drive are refused whole, and
// the share is left as it was: counts and lengths past their bounds, a
// folder path or a host name that leaves its folder, an unknown flag.
TEST_F(HostDriveNamesTest, ForgedNameTablesAreRefused) {
    fs::create_directories(share / "SB");
    write_file(share / "SB" / "document_draft.txt", "draft");
    write_file(share / "SB" / "document_final.txt", "final");
    ASSERT_EQ(attach(kDos5), "ok");
    ASSERT_EQ(listed("\\SB").size(), 2u);
    // A search of the root in progress and a file open in SB: both tables
    // travel in the state.
    memory_segoff_write8(kSdaSeg, uint16_t(dos.search_attr), 0x16);
    ASSERT_FALSE(request(0x1B, "\\*.*").carry);
    ASSERT_FALSE(open_file("\\SB\\DOCU~H5M.TXT", 0).carry);
    const auto [bytes, at] = save_state(base / "state");
    ASSERT_NE(at, std::string::npos);
    const auto word = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    // The root's table comes first: {folder length 0, records 1, the record
    // {8.3 name, flags, name length, "SB"}}, then the folder's.
    const size_t tables = bytes.find("HDN1", at), records = tables + 12, record = records + 4;
    ASSERT_EQ(bytes.substr(tables + 8, 8), word(0) + word(1));
    ASSERT_EQ(bytes.substr(record + 12, 4), std::string("\x02\x00SB", 4));
    const size_t folder = bytes.find(word(2) + "SB", record), host = bytes.find("document_draft.txt", folder);
    ASSERT_NE(host, std::string::npos);
    // Each forgery keeps the chunk's length.
    const struct Case {
        const char *what;
        size_t offset;
        std::string with;
    } cases[] = {
        {"huge folder count", tables + 4, word(0xFFFFFFFF)},
        {"folder path too long", tables + 8, word(4096)},
        {"huge record count", records, word(0xFFFFFFFF)},
        {"empty 8.3 name", record, std::string(11, ' ')},
        {"8.3 name with a wildcard", record, "S?"},
        {"8.3 name in lower case", record, "Sb"},
        {"8.3 name with a slash", record, "S/"},
        {"8.3 name with a NUL", record, std::string("S\0", 2)},
        {"8.3 name with a space inside", record, "S B"},
        {"8.3 name of a device", record, "CON"},
        {"live name freed by the guest", record + 11, std::string(1, '\x02')},
        {"unknown flag", record + 11, std::string(1, '\x04')},
        {"host name too long", record + 12, std::string("\xFF\xFF", 2)},
        {"host name of the parent", record + 14, ".."},
        {"host name with a slash", host, "../"},
        {"folder path leaving the share", folder + 4, ".."},
        {"folder path with an empty name", folder + 4, "S/"},
    };
    const std::string parent_before = read_file(base / "x");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string crafted = bytes;
        crafted.replace(c.offset, c.with.size(), c.with);
        expect_refused(base / "crafted", crafted);
        EXPECT_EQ(read_file(base / "x"), parent_before);
        EXPECT_EQ(folder_files(share / "SB"),
                  (std::map<std::string, std::string>{{"document_draft.txt", "draft"},
                                                      {"document_final.txt", "final"}}));
    }
    // The file as saved loads.
    command("close_hostdrv");
    ASSERT_EQ(statsave_load((base / "state").c_str()) & ~kStatsaveWarning, 0);
    EXPECT_EQ(read_through("\\SB\\DOCUMENT.TXT"), "draft");
}

// In a subfolder, a pattern that matches every name matches its "." and
// ".." too: a wildcard rename passes over them and renames the files.
TEST_F(HostDriveTest, WildcardRenameInASubfolderPassesOverTheDots) {
    fs::create_directories(share / "SUB");
    for (const char *name : {"A.TXT", "B.DOC"})
        write_file(share / "SUB" / name, name);
    ASSERT_EQ(attach(kDos5), "ok");
    struct Step {
        const char *from, *to;
        std::map<std::string, std::string> after;
    } steps[] = {
        {"\\SUB\\*.*", "\\SUB\\*.BAK", {{"A.BAK", "A.TXT"}, {"B.BAK", "B.DOC"}}},
        {"\\SUB\\????????.???", "\\SUB\\?X.*", {{"AX.BAK", "A.TXT"}, {"BX.BAK", "B.DOC"}}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.from);
        const Answer a = request(0x11, step.from, step.to);
        EXPECT_FALSE(a.carry) << a.ax;
        EXPECT_EQ(folder_files(share / "SUB"), step.after);
    }
}

// A folder holding an open file and the names of a folder below it is
// renamed through the drive, then the state saved and loaded: the handle
// reaches its file, and the names shown below go with the folder.
TEST_F(HostDriveNamesTest, RenamedFolderTakesItsHandlesAndNamesAlong) {
    const fs::path inner = share / "SUB" / "INNER";
    fs::create_directories(inner);
    // The final came first and holds the plain name.
    write_file(inner / "document_final.txt", "final");
    ASSERT_EQ(attach(kDos5), "ok");
    ASSERT_EQ(read_through("\\SUB\\INNER\\DOCUMENT.TXT"), "final");
    write_file(inner / "document_draft.txt", "draft");
    std::map<std::string, std::string> shown;
    for (const auto &[name, text] : guest_view("\\SUB\\INNER"))
        shown["\\NEW\\INNER" + name.substr(10)] = text;
    ASSERT_FALSE(open_file("\\SUB\\INNER\\DOCUMENT.TXT", 0).carry);
    std::vector<uint8_t> sft(43);
    memory_segoff_read_block(kSftSeg, 0, sft.data(), 43);
    ASSERT_FALSE(request(0x11, "\\SUB", "\\NEW").carry);
    save_and_load();
    memory_segoff_write_block(kSftSeg, 0, sft.data(), 43);
    EXPECT_EQ(request(0x08, "", "", 100).cx, 5);
    EXPECT_EQ(dta(5), "final");
    EXPECT_EQ(guest_view("\\NEW\\INNER"), shown);
}

// With every handle of the drive taken, a create (3Ch, 6Ch replace or
// create) answers too many open files: an existing file is left whole, no
// new one is made.
TEST_F(HostDriveNamesTest, CreateWithoutAFreeHandleLeavesTheFileWhole) {
    write_file(share / "KEEP.TXT", "kept");
    ASSERT_EQ(attach(kDos5), "ok");
    for (uint32_t i = 0; i < kHostDriveMaxFiles; i++)
        ASSERT_FALSE(open_file("\\KEEP.TXT", 0).carry) << i;
    for (const char *name : {"\\KEEP.TXT", "\\NEW.TXT"}) {
        SCOPED_TRACE(name);
        const Answer create = open_file(name, 2, 0x17), replace = extended_open(name, 0x12);
        EXPECT_EQ(create.carry ? create.ax : 0, 4);
        EXPECT_EQ(replace.carry ? replace.ax : 0, 4);
    }
    EXPECT_EQ(folder_files(share), (std::map<std::string, std::string>{{"KEEP.TXT", "kept"}}));
}

// ---- A long life: files that come and go, host-side renames, saves ------------------------

// A folder whose files come and go on the host (rotated logs, temp files):
// 48 rounds of 1,000 new host files on one 8.3 form, each replacing the
// round before, more than the 46,656 three-digit aliases of the form. The
// guest lists every file of every round under a name of its own that opens
// it, with a save and load every eighth round.
TEST_F(HostDriveNamesTest, FilesComingAndGoingStayListed) {
    fs::create_directories(share / "LOGS");
    ASSERT_EQ(attach(kDos5), "ok");
    for (int round = 0; round < 48; round++) {
        SCOPED_TRACE(round);
        for (const auto &entry : fs::directory_iterator(share / "LOGS"))
            fs::remove(entry.path());
        make_files(share / "LOGS", "rotated_log_" + std::to_string(round) + "_", 1000, ".log");
        if (round % 8 == 7) save_and_load();
        const std::vector<std::string> names = listed("\\LOGS");
        ASSERT_EQ(names.size(), 1000u);
        ASSERT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 1000u);
        if (round % 8 == 7) {
            for (const std::string &name : {names.front(), names.back()}) {
                ASSERT_FALSE(open_file(name, 0).carry) << name;
                request(0x06);
            }
        }
    }
}

// The guest made GAME.EXE and README.TXT; on the host a build writes
// game.exe in place of GAME.EXE and a user renames README.TXT to
// ReadMe.txt, or notes.txt to NOTES.TXT: the guest's names open the new
// files, before and after a load, and a save between the guest's creates
// and the host's change keeps that too. A file the guest still holds open
// keeps its name from the host file that replaced it (which gets an
// alias), and the handle still reads the file it opened.
TEST_F(HostDriveNamesTest, HostCaseChangesKeepTheGuestsNames) {
    for (const bool load_before : {false, true}) {
        SCOPED_TRACE(load_before);
        const fs::path dir = share / (load_before ? "B" : "A");
        const std::string guest_dir = load_before ? "\\B" : "\\A";
        fs::create_directories(dir);
        write_file(dir / "notes.txt", "notes");
        ASSERT_EQ(attach(kDos5), "ok");
        for (const char *name : {"\\GAME.EXE", "\\README.TXT", "\\HELD.TXT"}) {
            ASSERT_FALSE(open_file(guest_dir + name, 2, 0x17).carry) << name;
            write_and_close("guest");
        }
        ASSERT_EQ(read_through(guest_dir + "\\NOTES.TXT"), "notes");
        ASSERT_FALSE(open_file(guest_dir + "\\HELD.TXT", 0).carry);
        std::vector<uint8_t> held(43);
        memory_segoff_read_block(kSftSeg, 0, held.data(), 43);
        if (load_before) save_and_load();
        fs::remove(dir / "GAME.EXE");
        write_file(dir / "game.exe", "built");
        fs::rename(dir / "README.TXT", dir / "ReadMe.txt");
        fs::rename(dir / "notes.txt", dir / "NOTES.TXT");
        fs::remove(dir / "HELD.TXT");
        write_file(dir / "held.txt", "host");
        for (int pass = 0; pass < 2; pass++) {
            SCOPED_TRACE(pass);
            EXPECT_EQ(read_through(guest_dir + "\\GAME.EXE"), "built");
            EXPECT_EQ(read_through(guest_dir + "\\README.TXT"), "guest");
            EXPECT_EQ(read_through(guest_dir + "\\NOTES.TXT"), "notes");
            EXPECT_EQ(request(0x0F, guest_dir + "\\HELD.TXT").ax, 2);
            const std::vector<std::string> names = listed(guest_dir);
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).count(guest_dir + "\\GAME.EXE"), 1u);
            EXPECT_EQ(names.size(), 4u);
            if (pass == 0) {
                // The open handle still reads the file it opened.
                memory_segoff_write_block(kSftSeg, 0, held.data(), 43);
                set_sft32(0x15, 0);
                const Answer a = request(0x08, "", "", 10);
                EXPECT_FALSE(a.carry);
                EXPECT_EQ(dta(a.cx), "guest");
            }
            if (pass == 0) save_and_load();
        }
        EXPECT_EQ(folder_files(dir), (std::map<std::string, std::string>{{"game.exe", "built"},
                                                                         {"ReadMe.txt", "guest"},
                                                                         {"NOTES.TXT", "notes"},
                                                                         {"held.txt", "host"}}));
        memory_segoff_write_block(kSftSeg, 0, held.data(), 43);
        request(0x06);
        command("close_hostdrv");
    }
}

// The size of the "HOSTDRV" chunk of a save.
size_t chunk_size(const std::pair<std::string, size_t> &saved) {
    uint32_t size = 0;
    std::memcpy(&size, saved.first.data() + saved.second - 4, 4);
    return size;
}

// A save after the guest listed a folder of 10,000 names (2,000 of them on
// one 8.3 name) and nothing of it is held carries no names of it: its chunk
// is as large as before the listing, and after a load the folder lists the
// same names opening the same files. A file the guest made there keeps
// the names a reading gives; a handle held there, or a name the guest
// deleted (reserved), brings the folder's names into the state.
TEST_F(HostDriveNamesTest, SavesCarryOnlyTheNamesStillInUse) {
    fs::create_directories(share / "BIG");
    make_files(share / "BIG", "F", 8000, ".DAT");
    make_files(share / "BIG", "colliding_name_", 2000, ".txt");
    write_file(share / "BIG" / "colliding_name_x.txt", "x");
    ASSERT_EQ(attach(kDos5), "ok");
    const size_t empty = chunk_size(save_state(base / "state"));
    const std::vector<std::string> before = listed("\\BIG");
    ASSERT_EQ(before.size(), 10001u);
    const size_t after_listing = chunk_size(save_state(base / "state"));
    EXPECT_EQ(after_listing, empty);
    save_and_load();
    EXPECT_EQ(listed("\\BIG"), before);
    std::string x_name;
    for (const std::string &name : before)
        if (read_through(name) == "x") x_name = name;
    ASSERT_NE(x_name, "");
    // A handle held in the folder: its names travel.
    ASSERT_FALSE(open_file(x_name, 0).carry);
    EXPECT_GT(chunk_size(save_state(base / "state")), empty + 10000 * 12);
    request(0x06);
    EXPECT_EQ(chunk_size(save_state(base / "state")), empty);
    ASSERT_FALSE(open_file("\\BIG\\MADE.TXT", 2, 0x17).carry);
    write_and_close("made");
    EXPECT_EQ(chunk_size(save_state(base / "state")), empty);
    // A name the guest deleted stays reserved through the load.
    const std::string deleted = "\\BIG\\F0.DAT", deleted_file = "F0.DAT";
    ASSERT_FALSE(request(0x13, deleted).carry);
    EXPECT_GT(chunk_size(save_state(base / "state")), empty + 10000 * 12);
    save_and_load();
    write_file(share / "BIG" / deleted_file, "back");
    EXPECT_EQ(read_through(x_name), "x");
    EXPECT_EQ(read_through("\\BIG\\MADE.TXT"), "made");
    EXPECT_EQ(read_through(deleted), "back");
    EXPECT_EQ(listed("\\BIG").size(), 10002u);
}

// A path through a folder that is missing, or through a file, answers 3
// (path not found) for every request that names one, as DOS does: an
// installer that makes the folder on 3 goes on. A missing last name
// answers 2.
TEST_F(HostDriveNamesTest, MissingFoldersAnswerPathNotFound) {
    write_file(share / "FILE.TXT", "file");
    fs::create_directories(share / "SUB");
    ASSERT_EQ(attach(kDos5), "ok");
    const std::function<Answer(const std::string &)> requests[] = {
        [&](const std::string &p) { return open_file(p, 0); },
        [&](const std::string &p) { return open_file(p, 2, 0x17); },
        [&](const std::string &p) { return extended_open(p, 0x11); },
        [&](const std::string &p) { return request(0x13, p); },
        [&](const std::string &p) { return request(0x0F, p); },
        [&](const std::string &p) { return request(0x0E, p); },
        [&](const std::string &p) { return request(0x03, p); },
        [&](const std::string &p) { return request(0x01, p); },
    };
    const char *names[] = {"open",           "create",         "extended open", "delete",
                           "get attributes", "set attributes", "make folder",   "remove folder"};
    for (const char *path : {"\\NOSUCH\\X.TXT", "\\SUB\\NOSUCH\\X.TXT", "\\FILE.TXT\\X.TXT"}) {
        for (size_t i = 0; i < std::size(requests); i++) {
            SCOPED_TRACE(std::string(path) + ", " + names[i]);
            const Answer a = requests[i](path);
            EXPECT_TRUE(a.carry);
            EXPECT_EQ(a.ax, 3);
        }
    }
    EXPECT_EQ(request(0x13, "\\NOSUCH\\*.*").ax, 3);
    EXPECT_EQ(open_file("\\SUB\\X.TXT", 0).ax, 2);
    EXPECT_EQ(request(0x0F, "\\SUB\\X.TXT").ax, 2);
    EXPECT_EQ(request(0x13, "\\SUB\\X.TXT").ax, 2);
    EXPECT_EQ(folder_files(share), (std::map<std::string, std::string>{{"FILE.TXT", "file"}}));
    EXPECT_TRUE(fs::is_empty(share / "SUB"));
}

} // namespace
