// The host drive through the system port of a powered-on machine: a guest's
// DOS structures (SDA, CDS, SFT, DTA) built in guest memory, every request
// typed as "intr_hostdrv" with its register block at SS:BP, on a temporary
// share with a sibling folder that must stay untouched and unread.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bios/hostdrv.h"
#include "bios/sysport.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "machine/statsave.h"
#include "tests/machine/plain_machine.h"

namespace fs = std::filesystem;

namespace {

// Guest memory used by the tests.
constexpr uint16_t kSdaSeg = 0x2000, kCdsSeg = 0x2100, kDtaSeg = 0x2200, kSftSeg = 0x2300, kStackSeg = 0x3000,
                   kBp = 0x0100, kAttachSeg = 0x2400;
constexpr uint8_t kDrive = 7; // H:

struct Dos {
    uint16_t version;
    uint32_t fn1, fn2, sdb, fcb_name, search_attr, cds_pointer;
};
constexpr Dos kDos3{3, 0x92, 0x112, 0x192, 0x218, 0x23A, 0x26C};
constexpr Dos kDos5{5, 0x9E, 0x11E, 0x19E, 0x22B, 0x24D, 0x282};

struct Answer {
    bool carry;
    bool zf;
    uint16_t ax, bx, cx, dx, di;
};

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

class HostDriveTest : public ::testing::Test {
  protected:
    fs::path base, share, outside;
    Dos dos = kDos5;
    bool letter = false;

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

    static void send(const char *text) {
        for (const char *p = text; *p; p++)
            iocore_out8(0x07EF, uint8_t(*p));
    }
    static std::string command(const char *text) {
        send(text);
        std::string answer;
        for (int i = 0; i < 16; i++) {
            const uint8_t c = iocore_inp8(0x07EF);
            if (!c) break;
            answer += char(c);
        }
        return answer;
    }

    // Attach block, SDA, CDS ("\\HOSTDRV\" or "H:\"), DTA; "ok" expected.
    std::string attach(Dos d, bool letter_naming = false) {
        dos = d;
        letter = letter_naming;
        memory_segoff_write16(0, 0x600, 0x0000);
        memory_segoff_write16(0, 0x602, kAttachSeg);
        const uint8_t block[7] = {kDrive,           uint8_t(d.version),   0, 0, 0,
                                  uint8_t(kSdaSeg), uint8_t(kSdaSeg >> 8)};
        memory_segoff_write_block(kAttachSeg, 0, block, sizeof block);
        std::vector<uint8_t> zero(0x400);
        memory_segoff_write_block(kSdaSeg, 0, zero.data(), uint32_t(zero.size()));
        memory_segoff_write_block(kCdsSeg, 0, zero.data(), 0x80);
        memory_segoff_write16(kSdaSeg, 0x0C, 0);
        memory_segoff_write16(kSdaSeg, 0x0E, kDtaSeg);
        memory_segoff_write16(kSdaSeg, uint16_t(d.cds_pointer), 0);
        memory_segoff_write16(kSdaSeg, uint16_t(d.cds_pointer + 2), kCdsSeg);
        std::string answer = command("open_hostdrv");
        if (letter) command("setn_hostdrv");
        set_cds(letter ? "H:\\" : "\\\\HOSTDRV\\", letter ? 2 : 9);
        return answer;
    }
    void set_cds(const std::string &path, uint16_t root_length) {
        std::vector<uint8_t> cds(0x58, 0);
        std::memcpy(cds.data(), path.c_str(), std::min<size_t>(path.size(), 67));
        memory_segoff_write_block(kCdsSeg, 0, cds.data(), uint32_t(cds.size()));
        memory_segoff_write16(kCdsSeg, 0x4F, root_length);
    }
    std::string cds_path() {
        char text[68] = {};
        memory_segoff_read_block(kCdsSeg, 0, text, 67);
        return text;
    }
    void set_name(uint32_t offset, const std::string &path) {
        const std::string full = (letter ? std::string("H:") : std::string("\\\\HOSTDRV")) + path;
        std::vector<uint8_t> buffer(128, 0);
        std::memcpy(buffer.data(), full.data(), std::min<size_t>(full.size(), 127));
        memory_segoff_write_block(kSdaSeg, uint16_t(offset), buffer.data(), 128);
    }
    void set_dta(const std::string &data) {
        memory_segoff_write_block(kDtaSeg, 0, data.data(), uint32_t(data.size()));
    }
    std::string dta(size_t n) {
        std::string out(n, '\0');
        memory_segoff_read_block(kDtaSeg, 0, out.data(), uint32_t(n));
        return out;
    }
    uint32_t sft32(uint16_t offset) {
        return memory_segoff_read16(kSftSeg, offset) | uint32_t(memory_segoff_read16(kSftSeg, offset + 2))
                                                           << 16;
    }
    void set_sft32(uint16_t offset, uint32_t v) {
        memory_segoff_write16(kSftSeg, offset, uint16_t(v));
        memory_segoff_write16(kSftSeg, uint16_t(offset + 2), uint16_t(v >> 16));
    }

    // One redirector request: AL, the register words, FN1 (and FN2).
    Answer request(uint8_t al, const std::string &fn1 = "", const std::string &fn2 = "", uint16_t cx = 0,
                   uint16_t dx = 0, bool carry_in = true) {
        set_name(dos.fn1, fn1);
        set_name(dos.fn2, fn2);
        const uint16_t regs[13] = {kSftSeg, 0, 0, 0, kBp, 0, 0, dx, cx, uint16_t(0x1100 | al), 0, 0, 0};
        memory_segoff_write_block(kStackSeg, kBp, regs, sizeof regs);
        cpu_state.sreg[SEG_SS] = kStackSeg;
        cpu_reg16(REG_EBP) = kBp;
        if (carry_in)
            cpu_state.eflags |= FLAG_CF;
        else
            cpu_state.eflags &= ~FLAG_CF;
        send("intr_hostdrv");
        uint16_t out[13];
        memory_segoff_read_block(kStackSeg, kBp, out, sizeof out);
        return {
            (out[12] & 1) != 0, (cpu_state.eflags & FLAG_ZF) != 0, out[9], out[6], out[8], out[7], out[2]};
    }
    // A fresh SFT with the open mode given, then open (16h), create (17h).
    Answer open_file(const std::string &name, uint16_t mode, uint8_t al = 0x16) {
        std::vector<uint8_t> sft(43, 0);
        sft[0] = 1;
        sft[2] = uint8_t(mode);
        memory_segoff_write_block(kSftSeg, 0, sft.data(), 43);
        return request(al, name);
    }
    // Find first then find next until the end: the 11-byte names found.
    std::vector<std::string> find_all(const std::string &pattern, uint8_t attr) {
        memory_segoff_write8(kSdaSeg, uint16_t(dos.search_attr), attr);
        std::vector<std::string> names;
        for (Answer a = request(0x1B, pattern); !a.carry; a = request(0x1C)) {
            char name[12] = {};
            memory_segoff_read_block(kSdaSeg, uint16_t(dos.sdb + 21), name, 11);
            names.push_back(name);
            // DOS keeps the search block in the DTA between the two calls.
            uint8_t sdb[21];
            memory_segoff_read_block(kSdaSeg, uint16_t(dos.sdb), sdb, 21);
            memory_segoff_write_block(kDtaSeg, 0, sdb, 21);
            if (names.size() > 100) break;
        }
        return names;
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
        const std::set<std::string> want = {"README  TXT", "ABCDEFGHTXT", "A\x93\xFA\x96\x7B\x8C\xEA TXT",
                                            "SUBDIR     "};
        EXPECT_EQ(got, want) << d.version;
        EXPECT_EQ(names.size(), want.size());
        // Of the two colliding names the first one is the one reached.
        ASSERT_FALSE(open_file("\\ABCDEFGH.TXT", 0).carry);
        EXPECT_EQ(request(0x08, "", "", 10).cx, 1);
        EXPECT_EQ(dta(1), "2");
        request(0x06);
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
    EXPECT_EQ(request(0x03, "\\NOPE\\SUB").ax, 1);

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
    const std::string linked = (share / "LINK.TXT").string();
    fs::create_symlink(base / "x", share / "LINK.TXT");
    struct Case {
        const char *what;
        size_t offset;
        std::string bytes;
    } cases[] = {
        {"path leaving the share", path_at, outside_path + std::string(1, '\0')},
        {"link leaving the share", path_at, linked + std::string(1, '\0')},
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
        write_file(base / "crafted", crafted);
        const HostDriveHeader before = hostdrv_header();
        bool powered_on = true;
        EXPECT_EQ(statsave_load((base / "crafted").c_str(), &powered_on), -1);
        // Refused before anything changed: the running session keeps its drive.
        EXPECT_FALSE(powered_on);
        const HostDriveHeader after = hostdrv_header();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        EXPECT_EQ(read_file(base / "x"), parent_before);
    }
    // The file as saved is taken.
    write_file(base / "crafted", bytes);
    statsave_load((base / "crafted").c_str());
    EXPECT_EQ(hostdrv_header().flags, 1);
}

} // namespace
