// The floppy BIOS: INT 1Bh called by a guest program on a machine booted to
// its start screen, with generated images in the drives; and the edge cases
// of the floppy services watched at the trap, where the controller's state
// between the call and its interrupt can be seen.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bios/bios.h"
#include "cpu/cpu.h"
#include "cpu/segments.h"
#include "display/font.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "storage/fdc.h"
#include "storage/fdd.h"
#include "storage/storage.h"
#include "util/file.h"
#include "tests/bios/message_boot.h"
#include "tests/storage/fdc_test_support.h"
#include "tests/storage/floppy_tables.h"
#include "tests/storage/kill_at_change.h"

// The CRT tests' guest program: one INT 18h with the registers from a block;
// its INT 18h becomes INT 1Bh here.
extern const uint8_t int_call_program[];
extern const size_t int_call_program_size;

namespace {

constexpr uint32_t kProgram = 0x8000;
constexpr uint32_t kInRegs = 0x0600;  // AX BX CX DX SI DI BP DS ES
constexpr uint32_t kOutRegs = 0x0614; // the same, then FLAGS
constexpr uint32_t kDone = 0x0628;
constexpr uint32_t kBuffer = 0x10000; // 1000:0000
constexpr uint16_t kBufferSegment = 0x1000;

struct Regs {
    uint16_t ax, bx, cx, dx;
    uint16_t bp = 0;
    uint16_t es = kBufferSegment;
};
struct Answer {
    Regs out;
    bool carry;
    bool done;
};

// 80 cylinders, two heads, eight 512-byte sectors of the pattern.
const Bytes &pattern_2dd_image() {
    static const Bytes image = floppy_headerless(floppy_pattern_disk({160, 8, 512, 0}));
    return image;
}

// The 2HD pattern disk sector by sector, for the formats with ID tables.
const TableDisk &pattern_2hd_table() {
    static const FloppyGeometry g{154, 8, 1024, 0};
    static const TableDisk table = floppy_table_disk(floppy_pattern_disk(g), g);
    return table;
}

// An image and the extension that opens it in its format.
struct ImageFile {
    const char *extension;
    Bytes image;
};

Bytes pattern_sector(uint32_t track, uint32_t r, uint32_t size) {
    Bytes bytes(size);
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = floppy_pattern_byte(track, r, i);
    return bytes;
}

Bytes guest_bytes(uint32_t address, uint32_t length) {
    return Bytes(&main_memory[address], &main_memory[address + length]);
}

class FloppyBiosTest : public ::testing::Test {
  protected:
    void SetUp() override { boot_plain_machine_to_message(); }
    void TearDown() override {
        for (int d = 0; d < FDD_DRIVES; ++d)
            fdd_eject(d);
        pccore_term();
    }

    std::string insert(int drive, const Bytes &image, bool read_only = false) {
        return insert_as(drive, image, "hdm", read_only);
    }

    // An image of a format chosen by its extension.
    std::string insert_as(int drive, const Bytes &image, const std::string &extension, bool read_only = false) {
        const std::string path = dir.path("disk" + std::to_string(drive) + "." + extension);
        write_file(path, image);
        fdd_set_image(drive, path.c_str(), 0, read_only ? 1 : 0);
        EXPECT_TRUE(fdd_is_ready(drive)) << extension;
        return path;
    }

    // INT 1Bh from the guest.
    Answer call(const Regs &in) {
        uint8_t *program = &main_memory[kProgram];
        std::memcpy(program, int_call_program, int_call_program_size);
        static const uint8_t kInt18[2] = {0xCD, 0x18};
        uint8_t *end = program + int_call_program_size;
        uint8_t *int18 = std::search(program, end, kInt18, kInt18 + 2);
        EXPECT_NE(int18, end);
        if (int18 != end) int18[1] = 0x1B;
        std::memset(&main_memory[kInRegs], 0, 0x2A);
        const uint16_t words[9] = {in.ax, in.bx, in.cx, in.dx, 0, 0, in.bp, 0, in.es};
        for (int i = 0; i < 9; ++i)
            memory_store16(&main_memory[kInRegs + 2 * i], words[i]);
        cpu_init_segment_real(SEG_CS, 0x0800, &cpu_state.sreg_cache[SEG_CS]);
        cpu_state.eip = 0;
        cpu_state.halted = 0;
        for (int frame = 0; frame < 30 && !main_memory[kDone]; ++frame, ++frames_run)
            pccore_exec_frame(0);
        Answer a{};
        a.done = main_memory[kDone] != 0;
        a.out = {memory_load16(&main_memory[kOutRegs]), memory_load16(&main_memory[kOutRegs + 2]),
                 memory_load16(&main_memory[kOutRegs + 4]), memory_load16(&main_memory[kOutRegs + 6])};
        a.carry = memory_load16(&main_memory[kOutRegs + 18]) & FLAG_CF;
        return a;
    }

    // The INT 1Bh trap itself, as the CPU reaches it from a caller whose
    // interrupt frame is at 0000:6FFAh.
    void trap_call(const Regs &in) {
        cpu_reg16(REG_EAX) = in.ax;
        cpu_reg16(REG_EBX) = in.bx;
        cpu_reg16(REG_ECX) = in.cx;
        cpu_reg16(REG_EDX) = in.dx;
        cpu_reg16(REG_EBP) = 0;
        cpu_init_segment_real(SEG_ES, kBufferSegment, &cpu_state.sreg_cache[SEG_ES]);
        cpu_init_segment_real(SEG_SS, 0, &cpu_state.sreg_cache[SEG_SS]);
        cpu_reg16(REG_ESP) = 0x6FFA;
        cpu_init_segment_real(SEG_CS, 0xFD80, &cpu_state.sreg_cache[SEG_CS]);
        cpu_state.eip = 0x00A9;
        bios_trap(0xFD8A8);
    }

    ScratchDir dir;
    uint32_t frames_run = 0; // frames the guest calls ran
};

// Every status the floppy BIOS answers, each from a guest's INT 1Bh; carry follows
// the status (20h and above).
TEST_F(FloppyBiosTest, StatusTableFromAGuestProgram) {
    insert(0, pattern_2hd_image());
    const std::string protected_path = insert(1, pattern_2hd_image(), true);
    struct Case {
        const char *name;
        Regs in;
        uint8_t status;
        void (*before)();
        void (*after)();
    };
    const Case cases[] = {
        {"1.44 MB class without 1.44 MB support",
         {0x5630, 1024, 0x0300, 0x0001},
         0x40,
         [] { fdc.port_4be = 0; },
         [] { fdc.port_4be = 1; }},
        {"640 KB class on the 1 MB interface", {0x5670, 1024, 0x0300, 0x0001}, 0x40, nullptr, nullptr},
        {"read with IRQ 11 masked",
         {0x5690, 1024, 0x0300, 0x0001},
         0x40,
         [] { iocore_out8(0x0A, uint8_t(iocore_inp8(0x0A) | 0x08)); },
         nullptr},
        {"initialise with IRQ 11 masked",
         {0x0390, 0, 0, 0},
         0x00,
         nullptr,
         [] { iocore_out8(0x0A, uint8_t(iocore_inp8(0x0A) & ~0x08)); }},
        {"read from an empty drive", {0x5692, 1024, 0x0300, 0x0001}, 0x60, nullptr, nullptr},
        {"sense AH = 84h of an empty drive", {0x8492, 0, 0, 0}, 0x68, nullptr, nullptr},
        {"sense AH = C4h of an empty drive", {0xC492, 0, 0, 0}, 0x6C, nullptr, nullptr},
        {"write to a protected disk", {0x5591, 1024, 0x0300, 0x0001}, 0x70, nullptr, nullptr},
        {"read N = 0 with MFM: no such format", {0x5690, 128, 0x0000, 0x0001}, 0xD0, nullptr, nullptr},
        {"seek to cylinder 90 of 77", {0x5690, 1024, 0x035A, 0x0001}, 0xE0, nullptr, nullptr},
        {"sector 9 of 8", {0x5690, 1024, 0x0300, 0x0009}, 0xC0, nullptr, nullptr},
        {"512-byte sectors asked of a 1024-byte disk", {0x5690, 512, 0x0200, 0x0001}, 0xC0, nullptr, nullptr},
        {"read", {0x5690, 1024, 0x0300, 0x0001}, 0x00, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) c.before();
        const Answer a = call(c.in);
        if (c.after) c.after();
        ASSERT_TRUE(a.done);
        EXPECT_EQ(a.out.ax >> 8, c.status);
        EXPECT_EQ(a.carry, c.status >= 0x20);
    }
    EXPECT_EQ(memory_load16(&main_memory[0x055C]) & 0x000F, fdc.equip & 0x0F)
        << "initialise set the equipment";
    EXPECT_EQ(read_file(protected_path), pattern_2hd_image()) << "the protected image is untouched";
}

// A failing call on drive 1 returns with its status whatever the format:
// the controller's result names drive 1 (head 1 where asked), so the ROM's
// interrupt service releases the caller. An NFD image records the status
// bytes of the drive it was taken from, drive 0.
TEST_F(FloppyBiosTest, FailuresOnDriveOneReturnForEveryFormat) {
    const TableDisk &table = pattern_2hd_table();
    const ImageFile formats[] = {
        {"hdm", pattern_2hd_image()},
        {"d88", floppy_d88(table, 0x20)},
        {"nfd", floppy_nfd0(table, 0x90)},
        {"nfd", floppy_nfd1(table, 0x90)},
    };
    struct Case {
        const char *name;
        Regs in;
        uint8_t status;
        uint8_t st0; // at 0000:056Ch, drive 1's result
    };
    const Case cases[] = {
        {"sector 9 of 8", {0x5691, 1024, 0x0300, 0x0009}, 0xC0, 0x41},
        {"sector 9 of 8 on head 1", {0x5691, 1024, 0x0300, 0x0109}, 0xC0, 0x45},
        {"640 KB density probe of a 1 MB disk", {0x5611, 512, 0x0200, 0x0001}, 0xE0, 0x21}, // seek failed
        {"write to a protected disk", {0x5591, 1024, 0x0300, 0x0001}, 0x70, 0x41},
    };
    for (const ImageFile &f : formats) {
        const std::string path = insert_as(1, f.image, f.extension, true);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(f.extension) + " r" + std::to_string(&f - formats) + ": " + c.name);
            main_memory[0x056C] = 0;
            const Answer a = call(c.in);
            ASSERT_TRUE(a.done) << "the call never returned";
            EXPECT_EQ(a.out.ax >> 8, c.status);
            EXPECT_TRUE(a.carry);
            EXPECT_EQ(main_memory[0x056C], c.st0);
        }
        EXPECT_EQ(read_file(path), f.image);
        fdd_eject(1);
    }
}

// A 640 KB FAT12 disk made by mkfs.fat (80 cylinders, 8 sectors of 512
// bytes) in every format that can hold it, read whole and written through
// INT 1Bh on both interfaces. The BIOS parameter tables give EOT 9 (640 KB
// interface) and 15 (1 MB interface) for 512-byte sectors: a transfer uses
// the sectors the track has and ends at its last one.
TEST_F(FloppyBiosTest, Disks640KbReadAndWriteWhateverTheTablesEot) {
    Bytes payload(100000);
    uint32_t seed = 12345;
    for (uint8_t &byte : payload) {
        seed = seed * 1103515245u + 12345u;
        byte = uint8_t(seed >> 16);
    }
    const Bytes flat = floppy_fat12(FloppyMedia::k2DD, {{"DATA.BIN", payload}});
    ASSERT_EQ(flat.size(), 655360u);
    const FloppyGeometry g = floppy_media_geometry(FloppyMedia::k2DD);
    const FloppyDisk disk = floppy_split(flat, g);
    const TableDisk table = floppy_table_disk(disk, g);
    struct Format {
        const char *name, *extension;
        Bytes image;
    };
    const Format formats[] = {
        {"raw", "hdm", floppy_headerless(disk)},
        {"FDI", "fdi", floppy_fdi(disk, 0x10, 512, 8)},
        {"DCP 04h", "dcp", floppy_dcp(disk, 0x04, std::vector<bool>(160, true), true)},
        {"D88", "d88", floppy_d88(table, 0x10)},
        {"VFDD", "fdd", floppy_vfdd(table, false, false)},
        {"NFD r0", "nfd", floppy_nfd0(table, 0x10)},
        {"NFD r1", "nfd", floppy_nfd1(table, 0x10)},
    };
    struct Interface {
        const char *name;
        uint8_t port_be; // interface select
        uint8_t al;      // device address of drive 1
    };
    const Interface interfaces[] = {{"1 MB interface, class 1h", 0x03, 0x11},
                                    {"640 KB interface, class 7h", 0x02, 0x71}};
    Bytes written(1024);
    for (size_t i = 0; i < written.size(); ++i)
        written[i] = uint8_t(i * 13 + 0x5A);
    for (const Format &f : formats) {
        for (const Interface &in : interfaces) {
            SCOPED_TRACE(std::string(f.name) + ", " + in.name);
            const std::string path = insert_as(1, f.image, f.extension);
            iocore_out8(0xBE, in.port_be);
            main_memory[0x05CA] = main_memory[0x0493] = 0xFF; // single-step units
            const uint16_t mt_read = uint16_t(0xD600 | in.al), read = uint16_t(0x5600 | in.al);
            // Every cylinder in one multi-track call: both heads, 16 sectors.
            Bytes image_bytes;
            for (uint32_t c = 0; c < 80; ++c) {
                const Answer a = call({mt_read, 16 * 512, uint16_t(0x0200 | c), 0x0001});
                ASSERT_TRUE(a.done) << "cylinder " << c;
                ASSERT_EQ(a.out.ax >> 8, 0x00) << "cylinder " << c;
                const Bytes got = guest_bytes(kBuffer, 16 * 512);
                image_bytes.insert(image_bytes.end(), got.begin(), got.end());
            }
            EXPECT_EQ(image_bytes, flat);

            // Nine sectors asked of head 1 without MT: the eight of the track
            // arrive, the ninth place in the buffer stays as it was.
            std::memset(&main_memory[kBuffer], 0xAA, 9 * 512);
            Answer a = call({read, 9 * 512, 0x0203, 0x0101});
            ASSERT_TRUE(a.done);
            EXPECT_EQ(guest_bytes(kBuffer, 8 * 512), Bytes(flat.begin() + 7 * 4096, flat.begin() + 8 * 4096));
            EXPECT_EQ(guest_bytes(kBuffer + 8 * 512, 512), Bytes(512, 0xAA));

            // Sectors 7 and 8 of cylinder 5, head 1 (track 11), written and read back.
            std::memcpy(&main_memory[kBuffer], written.data(), written.size());
            a = call({uint16_t(0x5500 | in.al), 1024, 0x0205, 0x0107});
            ASSERT_TRUE(a.done);
            EXPECT_EQ(a.out.ax >> 8, 0x00);
            std::memset(&main_memory[kBuffer], 0, 1024);
            a = call({read, 1024, 0x0205, 0x0107});
            EXPECT_EQ(a.out.ax >> 8, 0x00);
            EXPECT_EQ(guest_bytes(kBuffer, 1024), written);
            fdd_eject(1);
            // Each sector's new bytes are in the file and its old bytes are gone.
            const Bytes file = read_file(path);
            for (uint32_t half = 0; half < 2; ++half) {
                const auto now = written.begin() + 512 * half;
                const auto before = flat.begin() + 11 * 4096 + (6 + half) * 512;
                EXPECT_NE(std::search(file.begin(), file.end(), now, now + 512), file.end()) << "sector " << 7 + half;
                EXPECT_EQ(std::search(file.begin(), file.end(), before, before + 512), file.end());
            }
        }
    }
    iocore_out8(0xBE, 0x03);
}

// The image stays the file that was inserted: when the user renames it and
// another file (or a link to one) takes its path, guest writes still go to
// the image and the other file is not touched.
TEST_F(FloppyBiosTest, WritesGoToTheInsertedFileWhateverTakesItsPath) {
    const TableDisk &table = pattern_2hd_table();
    const ImageFile formats[] = {{"hdm", pattern_2hd_image()}, {"d88", floppy_d88(table, 0x20)}};
    const Bytes other(pattern_2hd_image().size(), 0x3C);
    Bytes written(1024);
    for (size_t i = 0; i < written.size(); ++i)
        written[i] = uint8_t(i * 3 + 0x11);
    for (const ImageFile &f : formats) {
        for (const bool link : {false, true}) {
            SCOPED_TRACE(std::string(f.extension) + (link ? ", a link takes the path" : ", a file takes the path"));
            const std::string path = insert_as(0, f.image, f.extension);
            const std::string moved = path + ".moved", other_path = dir.path("other.bin");
            ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
            write_file(other_path, other);
            if (link)
                ASSERT_EQ(symlink(other_path.c_str(), path.c_str()), 0);
            else
                ASSERT_EQ(std::rename(other_path.c_str(), path.c_str()), 0);
            std::memcpy(&main_memory[kBuffer], written.data(), written.size());
            const Answer a = call({0x5590, 1024, 0x0302, 0x0002}); // C 2, H 0, R 2
            ASSERT_TRUE(a.done);
            EXPECT_EQ(a.out.ax >> 8, 0x00);
            // A read after the change reads the image too.
            std::memset(&main_memory[kBuffer], 0, 1024);
            EXPECT_EQ(call({0x5690, 1024, 0x0302, 0x0002}).out.ax >> 8, 0x00);
            EXPECT_EQ(guest_bytes(kBuffer, 1024), written);
            fdd_eject(0);
            EXPECT_EQ(read_file(link ? other_path : path), other);
            const Bytes image = read_file(moved);
            EXPECT_NE(std::search(image.begin(), image.end(), written.begin(), written.end()), image.end());
            std::remove(path.c_str());
            std::remove(other_path.c_str());
            std::remove(moved.c_str());
        }
    }
}

// A D88 sector write the guest was told of is in the image file by the end
// of the frame in which the call returned: a process killed right after
// acknowledged writes leaves each of those sectors new in the file and the
// track table as it was.
TEST_F(FloppyBiosTest, AcknowledgedD88WritesSurviveAKilledProcess) {
    const Bytes original = floppy_d88(pattern_2hd_table(), 0x20);
    const std::string path = insert_as(0, original, "d88");
    auto sector_data = [](uint32_t i) {
        Bytes data(1024);
        for (size_t k = 0; k < data.size(); ++k)
            data[k] = uint8_t(k * 5 + i * 29 + 1);
        return data;
    };
    int acks[2], go[2];
    ASSERT_EQ(pipe(acks), 0);
    ASSERT_EQ(pipe(go), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Sectors 1-8 of cylinder 3 in turn (one track, so nothing else
        // makes the track leave a cache), each write acknowledged on the pipe.
        close(acks[0]);
        close(go[1]);
        uint8_t token = 0;
        for (uint32_t i = 0; read(go[0], &token, 1) == 1; ++i) {
            const Bytes data = sector_data(i);
            std::memcpy(&main_memory[kBuffer], data.data(), data.size());
            const Answer a = call({0x5590, 1024, 0x0303, uint16_t(1 + i % 8)});
            if (!a.done || (a.out.ax >> 8) != 0) _exit(2);
            if (write(acks[1], &i, sizeof i) != sizeof i) _exit(3);
        }
        _exit(0);
    }
    close(acks[1]);
    close(go[0]);
    uint32_t last = 0;
    for (int n = 0; n < 20; ++n) {
        const uint8_t token = 1;
        ASSERT_EQ(write(go[1], &token, 1), 1);
        ASSERT_EQ(read(acks[0], &last, sizeof last), ssize_t(sizeof last));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(acks[0]);
    close(go[1]);
    ASSERT_EQ(last, 19u);

    const Bytes file = read_file(path);
    ASSERT_EQ(file.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 688, file.begin())) << "the track table";
    // Writes 12-19, the last of each sector, are in the file.
    for (uint32_t i = 12; i < 20; ++i) {
        const Bytes want = sector_data(i);
        EXPECT_NE(std::search(file.begin(), file.end(), want.begin(), want.end()), file.end()) << "write " << i;
    }
}

// FORMATs that change the length of a D88 track move every track behind
// it. A process killed at any moment of such a FORMAT leaves the image old
// or new: each track in the table is the track it says, with its data. The
// image keeps the permissions the user gave it (a private 0600 image is not
// made readable by others, whatever the process's umask would give).
TEST_F(FloppyBiosTest, KilledTrackLengthChangesLeaveAWholeD88) {
    const std::string path = insert_as(0, floppy_d88(pattern_2hd_table(), 0x20), "d88");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const struct RestoreUmask {
        mode_t before;
        ~RestoreUmask() { umask(before); }
    } restore{umask(022)};
    auto check_image = [&](int round) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "round " << round;
        const Bytes file = read_file(path);
        ASSERT_GE(file.size(), 688u) << "round " << round;
        uint32_t le[164];
        for (uint32_t t = 0; t < 164; ++t)
            le[t] = uint32_t(file[0x20 + 4 * t]) | uint32_t(file[0x21 + 4 * t]) << 8 |
                    uint32_t(file[0x22 + 4 * t]) << 16 | uint32_t(file[0x23 + 4 * t]) << 24;
        const uint32_t disk_size = uint32_t(file[0x1C]) | uint32_t(file[0x1D]) << 8 | uint32_t(file[0x1E]) << 16;
        EXPECT_EQ(disk_size, file.size()) << "round " << round;
        for (uint32_t t = 0; t < 154; ++t) {
            ASSERT_LE(size_t{le[t]} + 16 + 1024, file.size()) << "round " << round << " track " << t;
            const uint8_t *h = &file[le[t]];
            EXPECT_EQ(h[0], t / 2) << "round " << round << " track " << t;
            EXPECT_EQ(h[1], t & 1) << "round " << round << " track " << t;
            if (t == 0) continue; // the track being formatted: old or new
            EXPECT_EQ(Bytes(h + 16, h + 16 + 1024), pattern_sector(t, h[2], 1024))
                << "round " << round << " track " << t;
        }
    };
    for (int round = 0; round < 12; ++round) {
        fdd_set_image(0, path.c_str(), 0, 0); // the image as the last round left it
        ASSERT_TRUE(fdd_is_ready(0));
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Track 0 formatted again and again, in 8 sectors of 1024 bytes
            // and 15 of 512 by turns: a different length every time.
            for (uint32_t i = 0;; ++i) {
                const uint8_t n = (i & 1) ? 2 : 3, count = (i & 1) ? 15 : 8;
                for (uint8_t r = 0; r < count; ++r) {
                    const uint8_t id[4] = {0, 0, uint8_t(r + 1), n};
                    std::memcpy(&main_memory[kBuffer + 4 * r], id, 4);
                }
                if ((call({0x5D90, uint16_t(4 * count), uint16_t(n << 8), 0x00E5}).out.ax >> 8) != 0) _exit(2);
                fdd_write_back(); // each new layout to the file, where the kill may land
            }
        }
        usleep(useconds_t(1000 + round * 2300));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the formats failed in round " << round;
        check_image(round);
        if (HasFailure()) break;
    }
}

// The IDs of track 0 in 15 sectors of 512 bytes (the 2HD pattern disk has
// 8 of 1024) at the guest's buffer: a FORMAT that changes the track's length.
void put_short_sector_ids() {
    for (uint8_t r = 0; r < 15; ++r) {
        const uint8_t id[4] = {0, 0, uint8_t(r + 1), 2};
        std::memcpy(&main_memory[kBuffer + 4 * r], id, 4);
    }
}

std::vector<std::string> log_lines;

// A FORMAT that changes a D88 track's length, with the image renamed after
// the insert, or with a folder where the new image would be written: the
// renamed image gets the new layout (nothing appears at the old name), the
// blocked one answers a write fault, logs why, and keeps its old layout.
TEST_F(FloppyBiosTest, D88LayoutChangesReachTheImageOrFailAloud) {
    struct Case {
        const char *name;
        bool rename, block;
        uint8_t status;
        uint8_t n_after; // N that READ ID finds on track 0 afterwards
    };
    for (const Case c : {Case{"renamed", true, false, 0x00, 2}, Case{"blocked", false, true, 0x70, 3}}) {
        SCOPED_TRACE(c.name);
        const Bytes original = floppy_d88(pattern_2hd_table(), 0x20);
        const std::string path = insert_as(0, original, "d88");
        const std::string moved = dir.path(std::string("moved-") + c.name + ".d88");
        const std::string blocker = path + ".pc98-new";
        if (c.rename) {
            ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
        }
        if (c.block) {
            ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
        }
        log_lines.clear();
        file_set_log_sink([](const char *text) { log_lines.emplace_back(text); });
        put_short_sector_ids();
        const Answer a = call({0x5D90, 60, 0x0200, 0x00E5});
        run_settle_frames(); // frames without a change: the new layout goes out
        file_set_log_sink(nullptr);
        EXPECT_EQ(a.out.ax >> 8, c.status);
        EXPECT_EQ(a.carry, c.status != 0);
        const Answer id = call({0x5A90, 0, 0x0000, 0x0000});
        EXPECT_EQ(id.out.cx >> 8, c.n_after) << "READ ID";
        const std::string image = c.rename ? moved : path;
        const Bytes file = read_file(image);
        if (c.block) {
            EXPECT_EQ(file, original);
            ASSERT_EQ(log_lines.size(), 1u);
            EXPECT_NE(log_lines[0].find(blocker + " is in the way"), std::string::npos) << log_lines[0];
            EXPECT_EQ(rmdir(blocker.c_str()), 0);
        } else {
            EXPECT_TRUE(log_lines.empty());
            EXPECT_NE(access(path.c_str(), F_OK), 0) << "nothing at the old name";
            ASSERT_GT(file.size(), 0x20u);
            const uint32_t track0 = uint32_t(file[0x20]) | uint32_t(file[0x21]) << 8;
            ASSERT_LT(track0 + 16u, file.size());
            EXPECT_EQ(file[track0 + 3], 2) << "track 0 in 512-byte sectors";
            EXPECT_EQ(file.size(), original.size() + 15 * (16 + 512) - 8 * (16 + 1024));
        }
        fdd_eject(0);
        std::remove(moved.c_str());
    }
}

// A FORMAT of cylinder 3 the image cannot take answers the image's error,
// not 00h: a geometry its file cannot hold (26 sectors of 256 bytes on a disk of
// 8 x 1024, in the formats that cannot move tracks), and a track whose
// write the host refuses (past the process's file-size limit, even partly).
// READ ID still finds the old sectors, they read as before, and the file is
// unchanged.
TEST_F(FloppyBiosTest, FormatsTheImageCannotTakeAnswerAnError) {
    const FloppyDisk disk = floppy_pattern_disk({154, 8, 1024, 0});
    const TableDisk &table = pattern_2hd_table();
    struct Case {
        const char *name, *extension;
        Bytes image;
        uint8_t n;
        rlim_t limit; // 0: none
    };
    const Case cases[] = {
        {"raw, 26 x 256", "hdm", pattern_2hd_image(), 1, 0},
        {"FDI, 26 x 256", "fdi", floppy_fdi(disk, 0x90, 1024, 8), 1, 0},
        {"NFD r0, 26 x 256", "nfd", floppy_nfd0(table, 0x90), 1, 0},
        {"NFD r1, 26 x 256", "nfd", floppy_nfd1(table, 0x90), 1, 0},
        {"VFDD, 26 x 256", "fdd", floppy_vfdd(table, true, false), 1, 0},
        {"DCP, 26 x 256", "dcp", floppy_dcp(disk, 0x01, {}, true), 1, 0},
        {"raw, past the file-size limit", "hdm", pattern_2hd_image(), 3, 4096},
        {"raw, the file-size limit inside the track", "hdm", pattern_2hd_image(), 3, 6 * 8192 + 4096},
        {"FDI, past the file-size limit", "fdi", floppy_fdi(disk, 0x90, 1024, 8), 3, 8192},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = insert_as(0, c.image, c.extension);
        const uint8_t count = c.n == 1 ? 26 : 8;
        for (uint8_t r = 0; r < count; ++r) {
            const uint8_t id[4] = {3, 0, uint8_t(r + 1), c.n};
            std::memcpy(&main_memory[kBuffer + 4 * r], id, 4);
        }
        Answer a{};
        {
            std::optional<FileSizeLimit> limit;
            if (c.limit) limit.emplace(c.limit);
            a = call({0x5D90, uint16_t(4 * count), uint16_t(c.n << 8 | 3), 0x00E5});
        }
        ASSERT_TRUE(a.done);
        EXPECT_EQ(a.out.ax >> 8, 0xC0);
        EXPECT_TRUE(a.carry);
        const Answer id = call({0x5A90, 0, 0x0003, 0x0000});
        EXPECT_EQ(id.out.ax >> 8, 0x00);
        EXPECT_EQ(id.out.cx >> 8, 3) << "READ ID finds the old sectors";
        EXPECT_EQ(call({0x5690, 1024, 0x0303, 0x0001}).out.ax >> 8, 0x00);
        EXPECT_EQ(guest_bytes(kBuffer, 1024), pattern_sector(6, 1, 1024));
        EXPECT_EQ(read_file(path), c.image);
        fdd_eject(0);
    }
}

// A sector write past the process's file-size limit answers an error in
// every writable format and leaves the file as it was (nothing of it is
// written, then or at the end of the frame); below the limit it lands.
TEST_F(FloppyBiosTest, SectorWritesPastTheFileSizeLimitFailInEveryFormat) {
    const FloppyDisk disk = floppy_pattern_disk({154, 8, 1024, 0});
    const TableDisk &table = pattern_2hd_table();
    const ImageFile formats[] = {
        {"hdm", pattern_2hd_image()},
        {"fdi", floppy_fdi(disk, 0x90, 1024, 8)},
        {"dcp", floppy_dcp(disk, 0x01, {}, true)},
        {"d88", floppy_d88(table, 0x20)},
        {"fdd", floppy_vfdd(table, true, false)},
        {"nfd", floppy_nfd0(table, 0x90)},
        {"nfd", floppy_nfd1(table, 0x90)},
    };
    const Bytes data(1024, 0x4E);
    for (const ImageFile &f : formats) {
        for (const bool room : {false, true}) {
            SCOPED_TRACE(std::string(f.extension) + " r" + std::to_string(&f - formats) + (room ? ", room" : ", no room"));
            const std::string path = insert_as(0, f.image, f.extension);
            std::memcpy(&main_memory[kBuffer], data.data(), data.size());
            Answer a{};
            {
                FileSizeLimit limit(room ? f.image.size() : 2 * 8192); // cylinder 3 lies past 16 KB
                a = call({0x5590, 1024, 0x0303, 0x0001});
                run_settle_frames();
            }
            const Bytes file = read_file(path);
            const bool landed = std::search(file.begin(), file.end(), data.begin(), data.end()) != file.end();
            if (room) {
                EXPECT_EQ(a.out.ax >> 8, 0x00);
                EXPECT_TRUE(landed);
            } else {
                EXPECT_NE(a.out.ax >> 8, 0x00);
                EXPECT_TRUE(a.carry);
                EXPECT_EQ(file, f.image);
            }
            fdd_eject(0);
        }
    }
}

// A layout change on a disk without room for it (the process's file-size
// limit stands in for a full disk): the FORMAT that needs the room answers
// 70h and changes nothing. One that got its room but whose write-out still
// fails (the limit lowered after it) is never dropped in silence: the
// guest's later writes answer 70h, a state save fails naming the image, and
// the eject reports the loss; with the room back, the save writes the new
// layout out and succeeds.
TEST_F(FloppyBiosTest, D88LayoutChangesWithoutRoomFailAloud) {
    const Bytes original = d88_without_last_track();
    const uint32_t track_bytes = 8 * (16 + 1024);
    auto format_last_track = [&] {
        for (uint8_t r = 0; r < 8; ++r) {
            const uint8_t id[4] = {76, 1, uint8_t(r + 1), 3};
            std::memcpy(&main_memory[kBuffer + 4 * r], id, 4);
        }
        return call({0x5D90, 32, 0x034C, 0x01E5});
    };
    std::memset(&main_memory[kBuffer + 0x1000], 0x6B, 1024);
    const Regs write_sector{0x5590, 1024, 0x0303, 0x0001};
    const std::string save = dir.path("machine.sav");
    {
        SCOPED_TRACE("no room at the FORMAT");
        const std::string path = insert_as(0, original, "d88");
        log_lines.clear();
        file_set_log_sink([](const char *text) { log_lines.emplace_back(text); });
        Answer a{};
        {
            FileSizeLimit limit(original.size() + track_bytes / 2);
            a = format_last_track();
            run_settle_frames();
        }
        file_set_log_sink(nullptr);
        EXPECT_EQ(a.out.ax >> 8, 0x70);
        EXPECT_TRUE(a.carry);
        ASSERT_EQ(log_lines.size(), 1u);
        EXPECT_NE(log_lines[0].find("no room for it"), std::string::npos) << log_lines[0];
        EXPECT_EQ(read_file(path), original);
        EXPECT_EQ(call({0x5A90, 0, 0x014C, 0x0100}).out.ax >> 8, 0xE0) << "READ ID of the track still absent";
        EXPECT_EQ(fdd_eject(0), 0);
        EXPECT_EQ(fdd_take_lost_changes(), nullptr);
    }
    for (const bool room_back : {false, true}) {
        SCOPED_TRACE(room_back ? "room back before the save" : "no room until the eject");
        const std::string path = insert_as(0, original, "d88");
        EXPECT_EQ(format_last_track().out.ax >> 8, 0x00);
        std::memcpy(&main_memory[kBuffer], &main_memory[kBuffer + 0x1000], 1024);
        {
            FileSizeLimit limit(original.size() / 2);
            run_settle_frames(); // the write-out fails
            const Answer w = call(write_sector);
            EXPECT_EQ(w.out.ax >> 8, 0x70) << "a write while the image cannot be written";
            EXPECT_TRUE(w.carry);
            EXPECT_EQ(read_file(path), original);
            if (!room_back) {
                const char *why = nullptr;
                EXPECT_EQ(statsave_save(save.c_str(), &why), -1);
                ASSERT_NE(why, nullptr);
                EXPECT_NE(std::string(why).find(path), std::string::npos) << why;
                EXPECT_NE(std::string(why).find("File too large"), std::string::npos) << why;
                EXPECT_EQ(fdd_eject(0), 1);
                const char *lost = fdd_take_lost_changes();
                ASSERT_NE(lost, nullptr);
                EXPECT_NE(std::string(lost).find(path), std::string::npos) << lost;
                EXPECT_EQ(fdd_take_lost_changes(), nullptr) << "taken once";
                EXPECT_EQ(read_file(path), original);
            }
        }
        if (!room_back) continue;
        const char *why = nullptr;
        EXPECT_EQ(statsave_save(save.c_str(), &why), 0) << (why ? why : "");
        expect_last_track_formatted(path, original);
        EXPECT_EQ(call(write_sector).out.ax >> 8, 0x00) << "writes work again";
        EXPECT_EQ(fdd_eject(0), 0);
    }
}

// A write to a track a DCP image does not store inserts the track, moving
// the tracks behind it: with no room for the longer image (the file-size
// limit), the write answers an error and the file stays as it was; with
// room, the track is in the file once the changes settle.
TEST_F(FloppyBiosTest, DcpTrackInsertionNeedsRoomForTheWholeImage) {
    const FloppyDisk disk = floppy_pattern_disk({154, 8, 1024, 0});
    std::vector<bool> present(160, true);
    present[6] = false;
    const Bytes original = floppy_dcp(disk, 0x01, present, false);
    for (const bool room : {false, true}) {
        SCOPED_TRACE(room ? "room" : "no room");
        const std::string path = insert_as(0, original, "dcp");
        std::memset(&main_memory[kBuffer], 0x5C, 1024);
        Answer a{};
        {
            FileSizeLimit limit(room ? original.size() + 8192 : original.size() + 4096);
            a = call({0x5590, 1024, 0x0303, 0x0001});
            run_settle_frames();
        }
        EXPECT_EQ(a.out.ax >> 8, room ? 0x00 : 0xC0);
        const Bytes file = read_file(path);
        if (!room) {
            EXPECT_EQ(file, original);
        } else {
            ASSERT_EQ(file.size(), original.size() + 8192);
            EXPECT_EQ(file[1 + 6], 1) << "the track's flag";
            const size_t at = 162 + 6 * 8192; // behind tracks 0-5
            EXPECT_EQ(Bytes(file.begin() + at, file.begin() + at + 1024), Bytes(1024, 0x5C));
            EXPECT_EQ(Bytes(file.begin() + at + 1024, file.begin() + at + 2048), Bytes(1024, 0xE5));
        }
        fdd_eject(0);
    }
}

// Layout changes that go on frame after frame on a machine slowed far below
// real time (a second of host time passes within a few of its frames) still
// reach the file after a second of host time.
TEST_F(FloppyBiosTest, HeldChangesGoOutAfterASecondOfHostTime) {
    const Bytes original = d88_without_last_track();
    const std::string path = insert_as(0, original, "d88");
    auto format = [&](uint8_t n, uint8_t count) {
        for (uint8_t r = 0; r < count; ++r) {
            const uint8_t id[4] = {0, 0, uint8_t(r + 1), n};
            std::memcpy(&main_memory[kBuffer + 4 * r], id, 4);
        }
        return call({0x5D90, uint16_t(4 * count), uint16_t(n << 8), 0x00E5}).out.ax >> 8;
    };
    ASSERT_EQ(format(2, 15), 0x00); // track 0 in 15 sectors of 512 bytes: held
    EXPECT_EQ(read_file(path), original);
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    ASSERT_EQ(format(3, 8), 0x00); // and back: the run goes on, in its second second
    EXPECT_NE(read_file(path), original) << "written out within the run";
    EXPECT_LT(frames_run, 56u);
}

// A layout change keeps the image file's identity where a new file in its
// place would lose it: another user's image keeps its owner, group and mode,
// and an image with a second name (hard link) is written in place, so both
// names show the new layout. A hard-linked image without room for the change
// answers 70h and keeps its length.
TEST_F(FloppyBiosTest, LayoutChangesKeepTheImagesOwnerAndLinks) {
    struct Case {
        const char *name;
        bool foreign, linked;
        rlim_t limit; // 0: none
    };
    const Bytes original = d88_without_last_track();
    const Case cases[] = {
        {"another user's image", true, false, 0},
        {"a second name", false, true, 0},
        {"another user's image with a second name", true, true, 0},
        {"a second name, no room", false, true, original.size() + 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = insert_as(0, original, "d88");
        const std::string other = dir.path("other-name.d88");
        if (c.foreign) {
            ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
        }
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        if (c.linked) {
            ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
        }
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        for (uint8_t r = 0; r < 8; ++r) {
            const uint8_t id[4] = {76, 1, uint8_t(r + 1), 3};
            std::memcpy(&main_memory[kBuffer + 4 * r], id, 4);
        }
        Answer a{};
        {
            std::optional<FileSizeLimit> limit;
            if (c.limit) limit.emplace(c.limit);
            a = call({0x5D90, 32, 0x034C, 0x01E5});
            run_settle_frames();
        }
        EXPECT_EQ(a.out.ax >> 8, c.limit ? 0x70 : 0x00);
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        if (c.limit) {
            EXPECT_EQ(read_file(path), original);
        } else {
            expect_last_track_formatted(path, original);
        }
        if (c.linked) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
            EXPECT_EQ(after.st_nlink, 2u);
            EXPECT_EQ(read_file(other), read_file(path));
            std::remove(other.c_str());
        }
        fdd_eject(0);
    }
}

// The IDs of a FORMAT of cylinder 76, head `head`: `count` sectors of
// 128 << n bytes, at the guest's buffer.
void place_format_ids(uint8_t head, uint8_t n, uint8_t count = 8) {
    for (uint8_t r = 0; r < count; ++r) {
        const uint8_t id[4] = {76, head, uint8_t(r + 1), n};
        std::memcpy(&main_memory[kBuffer + 4 * r], id, 4);
    }
}

// An image written over in place (it has a second name) that a FORMAT
// makes shorter (cylinder 76, head 0 from 8 x 1024 to 15 x 512 bytes): the
// FORMAT is answered only when the whole rewrite fits under the file-size
// limit, and a write-out that the limit (lowered after the FORMAT) would
// stop part way is never started: the file stays whole and old until there
// is room, then holds the new layout under both names.
TEST_F(FloppyBiosTest, InPlaceRewritesStartOnlyWhenTheyCanFinish) {
    const Bytes original = d88_without_last_track();
    const uint32_t track152 = FDD_D88_HEADER_SIZE + 152 * 8 * (16 + 1024);
    for (const bool limit_at_format : {true, false}) {
        SCOPED_TRACE(limit_at_format ? "the limit at the FORMAT" : "the limit lowered after it");
        const std::string path = insert_as(0, original, "d88");
        const std::string other = dir.path("other-name.d88");
        ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
        place_format_ids(0, 2, 15);
        const Regs format{0x5D90, 60, 0x024C, 0x00E5};
        if (limit_at_format) {
            Answer a{};
            {
                FileSizeLimit limit(original.size() / 2);
                a = call(format);
                run_settle_frames();
            }
            EXPECT_EQ(a.out.ax >> 8, 0x70);
            EXPECT_TRUE(a.carry);
            EXPECT_EQ(read_file(path), original);
            EXPECT_EQ(fdd_eject(0), 0);
        } else {
            ASSERT_EQ(call(format).out.ax >> 8, 0x00);
            {
                FileSizeLimit limit(original.size() / 2);
                run_settle_frames(); // the write-out is not started
                EXPECT_EQ(read_file(path), original) << "no part of the rewrite";
            }
            EXPECT_EQ(fdd_eject(0), 0) << "written out once there is room";
            const Bytes file = read_file(path);
            ASSERT_EQ(file.size(), original.size() - 8 * (16 + 1024) + 15 * (16 + 512));
            EXPECT_EQ(Bytes(file.begin() + track152, file.begin() + track152 + 4), (Bytes{76, 0, 1, 2}));
            EXPECT_EQ(file[track152 + 16], 0xE5);
            EXPECT_TRUE(std::equal(file.begin() + FDD_D88_HEADER_SIZE, file.begin() + track152,
                                   original.begin() + FDD_D88_HEADER_SIZE))
                << "the tracks before it as they were";
            EXPECT_EQ(read_file(other), file);
        }
        std::remove(other.c_str());
    }
}

// A guest that retries a refused FORMAT again and again (a disk without
// room for the new layout) gets one log line for the whole run of
// refusals, and one when a FORMAT is taken again.
TEST_F(FloppyBiosTest, ARunOfRefusedFormatsIsLoggedOnceAndItsEndOnce) {
    const Bytes original = d88_without_last_track();
    const std::string path = insert_as(0, original, "d88");
    log_lines.clear();
    file_set_log_sink([](const char *text) { log_lines.emplace_back(text); });
    place_format_ids(1, 3);
    const Regs format{0x5D90, 32, 0x034C, 0x01E5};
    {
        FileSizeLimit limit(original.size() + 4096);
        for (int attempt = 0; attempt < 12; ++attempt)
            EXPECT_EQ(call(format).out.ax >> 8, 0x70);
    }
    const size_t refused_lines = log_lines.size();
    EXPECT_EQ(call(format).out.ax >> 8, 0x00);
    run_settle_frames();
    file_set_log_sink(nullptr);
    ASSERT_EQ(refused_lines, 1u) << ::testing::PrintToString(log_lines);
    EXPECT_NE(log_lines[0].find("no room for it"), std::string::npos) << log_lines[0];
    ASSERT_EQ(log_lines.size(), 2u) << ::testing::PrintToString(log_lines);
    EXPECT_NE(log_lines[1].find("taken again"), std::string::npos) << log_lines[1];
    expect_last_track_formatted(path, original);
}

// An image the user may write in a folder the user may not (no new file
// can be made beside it, or the new image cannot be named there since the
// folder's permissions changed after the FORMAT) takes layout changes in
// place, with the room and limit for the whole rewrite checked first. Run
// by an unprivileged user who owns the image.
TEST_F(FloppyBiosTest, AnImageInAFolderTheUserCannotWriteChangesInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const Bytes original = d88_without_last_track();
    enum class Folder { closed, closed_no_room, closed_after_the_format };
    for (const Folder folder : {Folder::closed, Folder::closed_no_room, Folder::closed_after_the_format}) {
        const bool room = folder != Folder::closed_no_room;
        SCOPED_TRACE(folder == Folder::closed           ? "read-only folder"
                     : folder == Folder::closed_no_room ? "read-only folder, no room under the file-size limit"
                                                        : "folder made read-only after the FORMAT");
        const std::string path = insert_as(0, original, "d88");
        const std::string parent = file_folder_of(path.c_str());
        const bool users_folder = folder == Folder::closed_after_the_format;
        ASSERT_EQ(chown(parent.c_str(), users_folder ? 1111 : 0, users_folder ? 1111 : 0), 0);
        ASSERT_EQ(chmod(parent.c_str(), 0755), 0);
        ASSERT_EQ(chown(path.c_str(), 1111, 1111), 0);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        place_format_ids(1, 3);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setresgid(1111, 1111, 1111) != 0 || setresuid(1111, 1111, 1111) != 0) _exit(3);
            std::optional<FileSizeLimit> limit;
            if (!room) limit.emplace(original.size() + 4096);
            const Answer a = call({0x5D90, 32, 0x034C, 0x01E5});
            if (users_folder && chmod(parent.c_str(), 0555) != 0) _exit(4);
            run_settle_frames();
            _exit(a.done && (a.out.ax >> 8) == (room ? 0x00 : 0x70) ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(chown(parent.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(parent.c_str(), 0755), 0);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the FORMAT's answer";
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
        if (room)
            expect_last_track_formatted(path, original);
        else
            EXPECT_EQ(read_file(path), original);
        fdd_eject(0);
    }
}

// Two drives whose layout changes are held at once, on one host disk with
// room for one new image only (a small tmpfs): the first FORMAT is taken
// and the second refused with 70h (rather than both taken and one lost at
// its write-out); once the first image is written out (its old file gone)
// the second is taken too. With room for neither, both are refused. No
// image loses a byte. Run in a process with a mount of its own.
TEST_F(FloppyBiosTest, TwoDrivesHeldAtOnceShareOneFullDisk) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    const Bytes original = d88_without_last_track();
    struct Case {
        const char *name, *size;
        bool room_for_one;
    };
    for (const Case &c : {Case{"room for one new image", "size=4m", true}, Case{"room for none", "size=3m", false}}) {
        SCOPED_TRACE(c.name);
        const std::string disk = dir.path(std::string("small-") + (c.room_for_one ? "one" : "none"));
        ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The mount goes with the process, whatever becomes of it.
            if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", disk.c_str(), "tmpfs", 0, c.size) != 0)
                _exit(4);
            const std::string a = disk + "/a.d88", b = disk + "/b.d88";
            write_file(a, original);
            write_file(b, original);
            fdd_set_image(0, a.c_str(), 0, 0);
            fdd_set_image(1, b.c_str(), 0, 0);
            EXPECT_TRUE(fdd_is_ready(0) && fdd_is_ready(1));
            place_format_ids(1, 3);
            const Regs format0{0x5D90, 32, 0x034C, 0x01E5}, format1{0x5D91, 32, 0x034C, 0x01E5};
            const uint8_t first = uint8_t(call(format0).out.ax >> 8);
            const uint8_t second = uint8_t(call(format1).out.ax >> 8);
            EXPECT_EQ(first, c.room_for_one ? 0x00 : 0x70);
            EXPECT_EQ(second, 0x70);
            run_settle_frames();
            EXPECT_EQ(read_file(b), original);
            if (c.room_for_one) {
                expect_last_track_formatted(a, original);
                EXPECT_EQ(call(format1).out.ax >> 8, 0x00) << "room once the first image is out";
                run_settle_frames();
                expect_last_track_formatted(b, original);
            } else {
                EXPECT_EQ(read_file(a), original);
            }
            EXPECT_EQ(fdd_eject(0), 0);
            EXPECT_EQ(fdd_eject(1), 0);
            EXPECT_EQ(fdd_take_lost_changes(), nullptr);
            std::fflush(nullptr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "no mount of a small file system here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks (above)";
    }
}

// An unprivileged process that may write another user's image (a shared
// group, here a mode open to all) cannot give a new file that owner: the
// new layout is written into the image itself, which keeps its owner,
// group, mode and identity.
TEST_F(FloppyBiosTest, AnotherUsersImageKeepsItsOwnerUnderAnUnprivilegedProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the image to another user";
    const Bytes original = d88_without_last_track();
    const std::string path = insert_as(0, original, "d88");
    ASSERT_EQ(chmod(file_folder_of(path.c_str()).c_str(), 0777), 0);
    ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    for (uint8_t r = 0; r < 8; ++r) {
        const uint8_t id[4] = {76, 1, uint8_t(r + 1), 3};
        std::memcpy(&main_memory[kBuffer + 4 * r], id, 4);
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another unprivileged user (neither the image's owner nor root).
        if (setresgid(1111, 1111, 1111) != 0 || setresuid(1111, 1111, 1111) != 0) _exit(3);
        const Answer a = call({0x5D90, 32, 0x034C, 0x01E5});
        run_settle_frames();
        _exit(a.done && (a.out.ax >> 8) == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the FORMAT failed in the unprivileged process";
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 8765u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
    expect_last_track_formatted(path, original);
}

// A process killed while it wrote an image's new layout leaves the new
// image it was writing beside it (up to 1.28 MB). The next insert of that
// image removes it; a folder of that name is not the layer's and stays.
TEST_F(FloppyBiosTest, InsertRemovesALeftoverNewImage) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "leftover file");
        const std::string leftover = dir.path("disk0.d88.pc98-new");
        if (folder) {
            ASSERT_EQ(mkdir(leftover.c_str(), 0755), 0);
        } else {
            write_file(leftover, Bytes(1281968, 0x5A));
        }
        insert_as(0, floppy_d88(pattern_2hd_table(), 0x20), "d88");
        EXPECT_EQ(access(leftover.c_str(), F_OK) == 0, folder);
        // The disk works as ever.
        const Answer a = call({0x5690, 1024, 0x0302, 0x0001});
        EXPECT_EQ(a.out.ax >> 8, 0x00);
        EXPECT_EQ(guest_bytes(kBuffer, 1024), pattern_sector(4, 1, 1024));
        fdd_eject(0);
        if (folder) rmdir(leftover.c_str());
    }
}

// One image in two drives: a second drive may take it only when neither
// would write it, and the refusal names the drive that has it. Two drives
// sharing a protected image stay protected when the host lifts one's tab,
// so a write through one can never leave the other reading old data.
TEST_F(FloppyBiosTest, OneImageInTwoDrivesOnlyWhenNeitherWrites) {
    struct Case {
        bool first_read_only, second_read_only, second_goes_in;
    };
    for (const Case c : {Case{false, false, false}, Case{false, true, false}, Case{true, false, false},
                         Case{true, true, true}}) {
        SCOPED_TRACE(std::to_string(c.first_read_only) + std::to_string(c.second_read_only));
        const std::string path = insert(0, pattern_2hd_image(), c.first_read_only);
        fdd_set_image(1, path.c_str(), 0, c.second_read_only ? 1 : 0);
        EXPECT_EQ(fdd_is_ready(1), c.second_goes_in);
        const char *why = fdd_insert_refusal(1);
        EXPECT_EQ(std::string(why ? why : ""), c.second_goes_in ? "" : "already in drive fdd0");
        EXPECT_EQ(fdd_probe_image(path.c_str(), 0, 2, c.second_read_only, nullptr) == nullptr, c.second_goes_in);
        if (c.second_goes_in) {
            fdd_set_write_protect(1, 0);
            std::memset(&main_memory[kBuffer], 0x33, 1024);
            EXPECT_EQ(call({0x5591, 1024, 0x0302, 0x0001}).out.ax >> 8, 0x70);
            EXPECT_EQ(read_file(path), pattern_2hd_image());
        }
        fdd_eject(0);
        fdd_eject(1);
    }
}

// A guest formats a blank 2HD D88, one call (and so at least one frame)
// per track, with 0, 1, 3 or 20 idle frames between tracks as a formatter
// that seeks or waits leaves. The image is not rewritten for each track:
// it goes out about once a second (of frames or of host time) while the
// changes go on, and once they have stopped a while. Each write-out is a
// new file in the image's place, so the file's identity counts them. The
// disk then holds every track it was given.
TEST_F(FloppyBiosTest, FormattingAWholeD88RewritesTheImageAFewTimes) {
    struct Case {
        int gap;
        uint16_t tracks;
    };
    for (const Case c : {Case{0, 154}, Case{1, 154}, Case{3, 154}, Case{20, 30}}) {
        const int gap = c.gap;
        SCOPED_TRACE("idle frames between tracks: " + std::to_string(gap));
        TableDisk blank = pattern_2hd_table();
        for (TableTrack &track : blank.tracks)
            track = TableTrack{false, {}, {}};
        const std::string path = insert_as(1, floppy_d88(blank, 0x20), "d88");
        std::vector<ino_t> identities;
        auto note_identity = [&] {
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            if (identities.empty() || identities.back() != st.st_ino) identities.push_back(st.st_ino);
        };
        note_identity();
        const uint32_t frames_before = frames_run;
        const auto started = std::chrono::steady_clock::now();
        for (uint16_t track = 0; track < c.tracks; ++track) {
            const uint8_t cylinder = uint8_t(track / 2), h = uint8_t(track & 1);
            for (uint8_t r = 0; r < 8; ++r) {
                const uint8_t id[4] = {cylinder, h, uint8_t(r + 1), 3};
                std::memcpy(&main_memory[kBuffer + 4 * r], id, 4);
            }
            const Answer a = call({0x5D91, 32, uint16_t(0x0300 | cylinder), uint16_t(h << 8 | 0xE5)});
            ASSERT_EQ(a.out.ax >> 8, 0x00) << "track " << track;
            for (int frame = 0; frame < gap; ++frame, ++frames_run)
                pccore_exec_frame(0);
            note_identity();
        }
        const uint32_t frames = frames_run - frames_before;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // At most a second (56 frames) after the last change it is out.
        for (int frame = 0; frame < 56; ++frame)
            pccore_exec_frame(0);
        note_identity();
        EXPECT_GE(identities.size(), 2u);
        // The first identity is the blank image; one write-out at most per
        // second of frames or of host time, and the last.
        EXPECT_LE(identities.size(), 2 + frames / 56 + size_t(seconds)) << "write-outs of the image in " << frames
                                                                          << " frames, " << seconds << " s";
        const Bytes file = read_file(path);
        ASSERT_EQ(file.size(), 688u + c.tracks * 8 * (16 + 1024));
        for (uint32_t t = 0; t < c.tracks; ++t) {
            const uint32_t at = uint32_t(file[0x20 + 4 * t]) | uint32_t(file[0x21 + 4 * t]) << 8 |
                                uint32_t(file[0x22 + 4 * t]) << 16;
            ASSERT_EQ(at, 688 + t * 8 * (16 + 1024)) << "track " << t;
            EXPECT_EQ(file[at], t / 2);
            EXPECT_EQ(file[at + 1], t & 1);
            EXPECT_EQ(file[at + 16], 0xE5);
        }
        fdd_eject(1);
    }
}

// Reads, a write read back, read ID, and a read on the 640 KB interface
// whose interrupt is served by the INT 12h trap.
TEST_F(FloppyBiosTest, TransfersMoveTheImagesSectors) {
    const std::string path = insert(0, pattern_2hd_image());
    std::memset(&main_memory[kBuffer], 0, 4096);
    Answer a = call({0x5690, 2048, 0x0301, 0x0103}); // C 1, H 1, R 3, two sectors
    EXPECT_EQ(a.out.ax >> 8, 0x00);
    EXPECT_FALSE(a.carry);
    Bytes expected = pattern_sector(3, 3, 1024);
    const Bytes next = pattern_sector(3, 4, 1024);
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_EQ(guest_bytes(kBuffer, 2048), expected);
    // The 1 MB interrupt service of the ROM stored the result for drive 0.
    EXPECT_EQ(main_memory[0x0564], 0x04); // ST0: head 1, drive 0

    for (uint32_t i = 0; i < 1024; ++i)
        main_memory[kBuffer + i] = uint8_t(i * 5 + 1);
    const Bytes written = guest_bytes(kBuffer, 1024);
    a = call({0x5590, 1024, 0x0302, 0x0002}); // C 2, H 0, R 2
    EXPECT_EQ(a.out.ax >> 8, 0x00);
    const Bytes file = read_file(path);
    const size_t at = (2 * 2 * 8 + 1) * 1024;
    EXPECT_EQ(Bytes(file.begin() + at, file.begin() + at + 1024), written);

    a = call({0x5A90, 0, 0x0003, 0x0000}); // read ID on cylinder 3
    EXPECT_EQ(a.out.ax >> 8, 0x00);
    EXPECT_EQ(a.out.cx, 0x0303); // N 3, C 3
    EXPECT_EQ(a.out.dx, 0x0001); // H 0, R 1

    insert(1, pattern_2dd_image());
    iocore_out8(0xBE, 0x02);                 // the 640 KB interface
    a = call({0x5671, 512, 0x0201, 0x0002}); // C 1, H 0, R 2, N 2
    EXPECT_EQ(a.out.ax >> 8, 0x00);
    EXPECT_EQ(guest_bytes(kBuffer, 512), pattern_sector(2, 2, 512));
    EXPECT_EQ(main_memory[0x05D0], 0x01); // ST0 of drive 1, from the INT 12h service
    EXPECT_EQ(main_memory[0x05D3], 0x01); // C
    iocore_out8(0xBE, 0x03);
}

// A buffer that runs from below 1 MB to past 10FFFFh is filled through the
// memory map, as the DMA controller would fill it: the font image that sits
// behind 110000h in the host's memory array is not touched.
TEST_F(FloppyBiosTest, BuffersPastOneMegabyteGoThroughTheMemoryMap) {
    insert(0, pattern_2hd_image());
    const Bytes font_before(font_rom, font_rom + 0x8000);
    const uint32_t start = 0xFFFF0 + 0xFC00;
    const Answer a = call({0xD690, 0x4000, 0x0300, 0x0001, 0xFC00, 0xFFFF}); // cylinder 0, both heads
    EXPECT_EQ(a.out.ax >> 8, 0x00);
    EXPECT_EQ(Bytes(font_rom, font_rom + 0x8000), font_before);
    Bytes expected, read_back(0x4000);
    for (uint32_t track = 0; track < 2; ++track)
        for (uint32_t r = 1; r <= 8; ++r) {
            const Bytes sector = pattern_sector(track, r, 1024);
            expected.insert(expected.end(), sector.begin(), sector.end());
        }
    memory_read_block(start, read_back.data(), uint32_t(read_back.size()));
    EXPECT_EQ(read_back, expected);
}

// Format fills the track with DL and does not wait for an interrupt; a
// protected disk answers 70h and stays as it was.
TEST_F(FloppyBiosTest, FormatFillsTheTrack) {
    const std::string path = insert(0, pattern_2hd_image());
    const std::string protected_path = insert(1, pattern_2hd_image(), true);
    for (uint32_t i = 0; i < 8; ++i) {
        const uint8_t id[4] = {4, 1, uint8_t(i + 1), 3};
        std::memcpy(&main_memory[kBuffer + 4 * i], id, 4);
    }
    Answer a = call({0x5D90, 32, 0x0304, 0x01E5}); // C 4, H 1, N 3, fill E5h
    EXPECT_EQ(a.out.ax >> 8, 0x00);
    const Bytes file = read_file(path);
    const size_t at = (4 * 2 + 1) * 8 * 1024;
    EXPECT_EQ(Bytes(file.begin() + at, file.begin() + at + 8 * 1024), Bytes(8 * 1024, 0xE5));
    EXPECT_EQ(Bytes(file.begin(), file.begin() + at),
              Bytes(pattern_2hd_image().begin(), pattern_2hd_image().begin() + at));
    a = call({0x5D91, 32, 0x0304, 0x01E5});
    EXPECT_EQ(a.out.ax >> 8, 0x70);
    EXPECT_EQ(read_file(protected_path), pattern_2hd_image());
}

// Two sectors from R = EOT with MT on head 0: the second is sector 1 of
// head 1.
TEST_F(FloppyBiosTest, MultiTrackReadContinuesOnHeadOne) {
    insert(0, pattern_2hd_image());
    const Answer a = call({0xD690, 2048, 0x0305, 0x0008});
    EXPECT_EQ(a.out.ax >> 8, 0x00);
    Bytes expected = pattern_sector(10, 8, 1024);
    const Bytes next = pattern_sector(11, 1, 1024);
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_EQ(guest_bytes(kBuffer, 2048), expected);
}

// BX = 0 moves nothing, yet leaves the controller in its result phase with
// its interrupt pending, and the caller on its way to the floppy wait; the
// 1 MB interrupt trap then collects the result for the drive.
TEST_F(FloppyBiosTest, ReadOfNoBytesStillEndsInTheResultPhase) {
    insert(0, pattern_2hd_image());
    std::memset(&main_memory[kBuffer], 0xAA, 1024);
    main_memory[0x055E] = 0x01;
    trap_call({0x5690, 0, 0x0300, 0x0001});
    EXPECT_EQ(cpu_reg8(REG_EAX + 4), 0x00);
    EXPECT_EQ(fdc.phase, FDC_PHASE_RESULT);
    EXPECT_TRUE(event_is_queued(EVENT_FDC));
    EXPECT_EQ(cpu_state.eip, 0x00B4u);
    EXPECT_EQ(main_memory[0x055E], 0x00);
    EXPECT_EQ(guest_bytes(kBuffer, 1024), Bytes(1024, 0xAA));

    cpu_state.eip = 0x0095;
    bios_trap(0xFD894);
    EXPECT_EQ(main_memory[0x055E], 0x01);
    EXPECT_EQ(guest_bytes(0x0564, 7), (Bytes{0x00, 0, 0, 0, 0, 1, 3}));
    EXPECT_EQ(fdc.phase, FDC_PHASE_COMMAND);
}

// The seek target: CL x 2 (84 from CL 42 up) on double-stepping units: class
// 5 always, class 7 when its drive's mode bit (05CAh bit 4 + drive) is clear.
TEST_F(FloppyBiosTest, DoubleSteppingUnitsSeekTwiceTheCylinder) {
    insert(0, pattern_2dd_image());
    iocore_out8(0xBE, 0x02);
    struct Case {
        uint16_t ax;
        uint8_t cl, mode, target;
    } cases[] = {
        {0x1050, 50, 0xFF, 84}, {0x1050, 10, 0xFF, 20}, {0x1070, 50, 0xFF, 50},
        {0x1070, 20, 0xEF, 40}, {0x10F0, 20, 0xEF, 20},
    };
    for (const Case &c : cases) {
        main_memory[0x05CA] = c.mode;
        fdc.ncn = 0;
        trap_call({c.ax, 0, c.cl, 0});
        EXPECT_EQ(fdc.ncn, c.target) << std::hex << c.ax << " CL " << std::dec << int(c.cl);
    }
}

// The floppy wait: in real mode it holds the caller as long as the drive's
// interrupt is not serviced; in virtual-8086 mode it lets go after three
// seconds' worth of clocks.
TEST_F(FloppyBiosTest, WaitGivesUpOnlyInVirtual8086Mode) {
    fdc.us = 0;
    main_memory[0x055E] = 0;
    const uint32_t three_seconds = 3 * pccore.real_clock;
    auto tries_until_released = [](uint32_t limit) {
        uint32_t tries = 0;
        for (; tries < limit; ++tries) {
            cpu_state.eip = 0x00B5;
            cpu_state.remain_clock = 100000;
            bios_trap(0xFD8B4);
            if (cpu_state.eip == 0x00B5) break;
        }
        return tries;
    };
    const uint32_t limit = three_seconds / 1000 + 10;
    EXPECT_EQ(tries_until_released(limit), limit) << "real mode waits on";

    const uint32_t eflags = cpu_state.eflags;
    cpu_state.protected_mode = 1;
    cpu_state.eflags |= FLAG_VM;
    const uint32_t tries = tries_until_released(limit);
    cpu_state.protected_mode = 0;
    cpu_state.eflags = eflags;
    EXPECT_EQ(tries, three_seconds / 1000 + 1);
}

} // namespace

namespace {

// ---- In-place rewrites under a kill, and images replaced on the host ----------------

// The names in a folder.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// An image with a second name, whose layout the guest changes: a FORMAT of
// the absent last track of a D88, a write into the absent last track of a
// DCP or DCU image. Its rewrite goes over the file itself, through a
// journal in the cache folder.
class InPlaceRewriteTest : public FloppyBiosTest {
  protected:
    struct Shape {
        const char *extension;
        Bytes original;
    };
    static std::vector<Shape> shapes() {
        return {{"d88", d88_without_last_track()}, {"dcp", dcp_without_last_track()}, {"dcu", dcp_without_last_track()}};
    }

    void SetUp() override {
        FloppyBiosTest::SetUp();
        cache = dir.path("cache");
        ASSERT_EQ(mkdir(cache.c_str(), 0755), 0);
        storage_set_journal_folder(cache.c_str());
        log_lines.clear();
        file_set_log_sink([](const char *text) { log_lines.emplace_back(text); });
    }
    void TearDown() override {
        file_set_log_sink(nullptr);
        storage_set_journal_folder(nullptr);
        FloppyBiosTest::TearDown();
    }

    // The shape's image under two names, as the user made it.
    void fresh(const Shape &shape) {
        path = dir.path(std::string("rewrite.") + shape.extension);
        other = dir.path(std::string("second-name.") + shape.extension);
        std::remove(path.c_str());
        std::remove(other.c_str());
        write_file(path, shape.original);
        ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    }
    // In drive 0, with the guest's change taken and held: the answer.
    uint8_t change(const Shape &shape) {
        fdd_set_image(0, path.c_str(), 0, 0);
        EXPECT_TRUE(fdd_is_ready(0));
        if (std::string(shape.extension) == "d88") {
            place_format_ids(1, 3);
            return uint8_t(call({0x5D90, 32, 0x034C, 0x01E5}).out.ax >> 8);
        }
        std::memset(&main_memory[kBuffer], 0x3C, 1024);
        return uint8_t(call({0x5590, 1024, 0x034C, 0x0102}).out.ax >> 8);
    }

    std::string cache, path, other;
};

// A host killed at any write of the rewrite (the journal's, the image's, a
// sync, a rename, a removal) leaves what the next mount turns into the old
// image or the new one, whole under both names, with no journal left.
TEST_F(InPlaceRewriteTest, AKillAtAnyWriteLeavesTheOldImageOrTheNewOne) {
    for (const Shape &shape : shapes()) {
        SCOPED_TRACE(shape.extension);
        const auto prepare = [&] { EXPECT_EQ(change(shape), 0x00) << "the change was taken"; };
        const auto write_out = [] { EXPECT_EQ(fdd_eject(0), 0); };
        fresh(shape);
        ASSERT_TRUE(run_killed_at_change(1 << 20, prepare, write_out).exited_cleanly);
        const Bytes rewritten = read_file(path);
        ASSERT_GT(rewritten.size(), shape.original.size()) << "the new layout";
        const int kills = kill_at_each_change([&] { fresh(shape); }, prepare, write_out, [&] {
            fdd_set_image(0, path.c_str(), 0, 0); // the next mount
            EXPECT_TRUE(fdd_is_ready(0));
            const Bytes now = read_file(path);
            EXPECT_TRUE(now == shape.original || now == rewritten)
                << "size " << now.size() << ", old " << shape.original.size() << ", new " << rewritten.size();
            EXPECT_EQ(read_file(other), now) << "the second name";
            EXPECT_EQ(names_in(cache), std::vector<std::string>{}) << "no journal left behind";
            EXPECT_EQ(fdd_eject(0), 0);
        });
        EXPECT_GE(kills, 6) << "the rewrite's writes";
    }
}

// A journal a kill left (the image not yet touched) that is then damaged or
// cut short is reported and never applied; one whose image the user
// replaced meanwhile (a backup copied over it, or moved into its place) is
// never applied to the user's file.
TEST_F(InPlaceRewriteTest, AJournalThatDoesNotFitItsImageIsNeverApplied) {
    const Shape shape = shapes()[0];
    const auto prepare = [&] { EXPECT_EQ(change(shape), 0x00); };
    const auto write_out = [] { fdd_eject(0); };
    // The first kill that leaves a whole journal beside the untouched image.
    std::string journal;
    for (int n = 1; n < 200 && journal.empty(); ++n) {
        fresh(shape);
        if (!run_killed_at_change(n, prepare, write_out).killed) break;
        for (const std::string &name : names_in(cache))
            if (name.find(".part") == std::string::npos) journal = cache + "/" + name;
    }
    ASSERT_FALSE(journal.empty()) << "a kill left a journal";
    ASSERT_EQ(read_file(path), shape.original);
    const Bytes kept = read_file(journal);
    Bytes backup = shape.original;
    backup[0x100] ^= 0xFF;
    enum class Harm { cut, bit, copied_over, moved_over };
    struct Case {
        const char *name;
        Harm harm;
        const char *logged; // null: nothing is logged
        bool journal_stays;
    };
    const Case cases[] = {
        {"cut short", Harm::cut, "is cut short", true},
        {"a byte changed", Harm::bit, "checksum", true},
        {"a backup copied over the image", Harm::copied_over, "does not match", false},
        // The journal names the old file, not the name: the new file is not it.
        {"a backup moved into the image's place", Harm::moved_over, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, shape.original); // the very file the journal names
        Bytes damaged = kept;
        if (c.harm == Harm::cut) damaged.resize(damaged.size() - 100);
        if (c.harm == Harm::bit) damaged[damaged.size() / 2] ^= 0x01;
        write_file(journal, damaged);
        if (c.harm == Harm::copied_over) write_file(path, backup);
        if (c.harm == Harm::moved_over) {
            // The journal is of the file a kill left: made again for this one.
            const std::string made = dir.path("made.d88");
            write_file(made, backup);
            ASSERT_EQ(std::rename(made.c_str(), path.c_str()), 0);
        }
        const Bytes before = read_file(path);
        log_lines.clear();
        fdd_set_image(0, path.c_str(), 0, 0);
        EXPECT_EQ(read_file(path), before) << "the image as it was";
        const std::string logged = ::testing::PrintToString(log_lines);
        if (c.logged)
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        else
            EXPECT_EQ(log_lines.size(), 0u) << logged;
        EXPECT_EQ(access(journal.c_str(), F_OK) == 0, c.journal_stays);
        fdd_eject(0);
        std::remove(journal.c_str());
    }
}

// The journal must have its room before the change is taken: a file-size
// limit with room for the new image but not for its journal, a cache
// folder the user may not write, and a full cache disk each refuse the
// change with 70h, logged, and leave the image as it was.
TEST_F(InPlaceRewriteTest, AChangeIsTakenOnlyWithRoomForItsJournal) {
    const Shape shape = shapes()[0];
    enum class Room { limit, read_only_folder, full_disk };
    struct Case {
        const char *name;
        Room room;
        const char *logged;
    };
    const Case cases[] = {
        {"file-size limit", Room::limit, "File too large"},
        {"read-only cache folder", Room::read_only_folder, "Permission denied"},
        {"full cache disk", Room::full_disk, "No space left"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.room != Room::limit && geteuid() != 0) {
            std::printf("skipped (needs root): %s\n", c.name);
            continue;
        }
        fresh(shape);
        if (c.room == Room::read_only_folder) {
            ASSERT_EQ(chown(path.c_str(), 1111, 1111), 0);
            ASSERT_EQ(chmod(cache.c_str(), 0555), 0);
        }
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.room == Room::read_only_folder &&
                (setresgid(1111, 1111, 1111) != 0 || setresuid(1111, 1111, 1111) != 0))
                _exit(4);
            if (c.room == Room::full_disk &&
                (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=1m") != 0))
                _exit(5);
            std::optional<FileSizeLimit> limit;
            if (c.room == Room::limit) limit.emplace(shape.original.size() + 256 * 1024);
            const uint8_t answer = change(shape);
            run_settle_frames();
            fdd_eject(0);
            const std::string logged = ::testing::PrintToString(log_lines);
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
            std::fflush(nullptr);
            _exit(answer != 0x70 ? 2 : ::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        chmod(cache.c_str(), 0755);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WEXITSTATUS(status) == 5) {
            std::printf("skipped (no mount of a small file system here): %s\n", c.name);
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the change was not refused with 70h";
        EXPECT_EQ(read_file(path), shape.original);
        EXPECT_EQ(names_in(cache), std::vector<std::string>{}) << "no journal left behind";
    }
}

// A backup the user puts over an image in the drive (copied over it, or
// moved into its place): the drive notices it at the guest's next call,
// which gets what an empty drive answers (60h), the log says why, and the
// user's file keeps every byte, for sector writes as for a held new layout.
TEST_F(FloppyBiosTest, AnImageReplacedOnTheHostLeavesTheDriveUntouched) {
    enum class Replace { copy, move };
    struct Case {
        const char *name;
        Replace replace;
        bool held; // a D88 layout change held when the backup arrives
    };
    const Case cases[] = {
        {"copied over, sector writes", Replace::copy, false},
        {"moved over, sector writes", Replace::move, false},
        {"copied over, a held layout", Replace::copy, true},
        {"moved over, a held layout", Replace::move, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes original = c.held ? d88_without_last_track() : pattern_2hd_image();
        const std::string path = insert_as(0, original, c.held ? "d88" : "hdm");
        Bytes backup = original;
        backup[backup.size() - 1] ^= 0xFF;
        std::memset(&main_memory[kBuffer], 0x3C, 1024);
        if (c.held) {
            place_format_ids(1, 3);
            ASSERT_EQ(call({0x5D90, 32, 0x034C, 0x01E5}).out.ax >> 8, 0x00);
        } else {
            ASSERT_EQ(call({0x5590, 1024, 0x0300, 0x0001}).out.ax >> 8, 0x00) << "a write before";
            backup = read_file(path);
            backup[backup.size() - 1] ^= 0xFF;
        }
        log_lines.clear();
        file_set_log_sink([](const char *text) { log_lines.emplace_back(text); });
        if (c.replace == Replace::copy) {
            write_file(path, backup);
        } else {
            const std::string made = dir.path("backup.tmp");
            write_file(made, backup);
            ASSERT_EQ(std::rename(made.c_str(), path.c_str()), 0);
        }
        if (c.held) run_settle_frames(); // the held layout's write-out finds the backup
        EXPECT_EQ(call({0x5590, 1024, 0x0300, 0x0002}).out.ax >> 8, 0x60) << "the write after";
        EXPECT_FALSE(fdd_is_ready(0));
        run_settle_frames();
        file_set_log_sink(nullptr);
        EXPECT_EQ(read_file(path), backup) << "the user's file";
        const std::string logged = ::testing::PrintToString(log_lines);
        EXPECT_NE(logged.find("was replaced on the host"), std::string::npos) << logged;
        fdd_eject(0);
    }
}

} // namespace
