// The floppy BIOS: INT 1Bh called by a guest program on a machine booted to
// its start screen, with generated images in the drives; and the edge cases
// of the floppy services watched at the trap, where the controller's state
// between the call and its interrupt can be seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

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
#include "tests/bios/message_boot.h"
#include "tests/storage/fdc_test_support.h"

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
        const std::string path = dir.path("disk" + std::to_string(drive) + ".hdm");
        write_file(path, image);
        fdd_set_image(drive, path.c_str(), 0, read_only ? 1 : 0);
        EXPECT_TRUE(fdd_is_ready(drive));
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
        for (int frame = 0; frame < 30 && !main_memory[kDone]; ++frame)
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
