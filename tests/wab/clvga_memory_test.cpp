// The chip's video memory through the machine's physical memory dispatch:
// the standard VGA write against a reference model, write modes 4 and 5,
// the decode order of every window per model, and every window's edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "bus/memory.h"
#include "tests/wab/clvga_machine.h"

namespace {

using namespace clvga_test;

// The BIOS display service's part when it selects the accelerator's VGA
// mode: the 64 KiB window becomes the VGA aperture at A0000h.
void select_vga_mode() {
    clvga_board.vga_mode_flag = 1;
    clvga_update_memory_map();
}

// ---- Reference model of the standard VGA write -------------------------------------------

// The registers as the write path sees them (each with its write mask).
struct VgaRegs {
    uint8_t sr02, sr04, gr00, gr01, gr03, gr04, gr05, gr06, gr08;
    uint32_t latch, odd_even;
};

uint8_t ror8(uint8_t v, int n) {
    n &= 7;
    return n ? uint8_t((v >> n) | (v << (8 - n))) : v;
}

// One byte written at `offset` within the aperture, plane by plane; returns
// the buffer positions it may have changed (at most four).
int reference_vga_write(std::vector<uint8_t> &mem, uint32_t mask, const VgaRegs &r, uint32_t offset,
                        uint8_t v, uint32_t *planes_written, uint32_t touched[4]) {
    uint32_t o = offset;
    const int map = (r.gr06 >> 2) & 3;
    if (map == 0) {
        o = offset & 0x1FFFF;
    } else if (map == 1) {
        if (offset >= 0x10000) return 0;
        o = offset + r.odd_even;
    } else if (map == 2) {
        if (offset < 0x10000 || offset >= 0x18000) return 0;
        o = offset - 0x10000;
    } else {
        if (offset < 0x18000 || offset >= 0x20000) return 0;
        o = offset - 0x18000;
    }
    if (r.sr04 & 0x08) {
        const int plane = o & 3;
        touched[0] = o & mask;
        if (r.sr02 & (1 << plane)) {
            mem[o & mask] = v;
            *planes_written |= 1u << plane;
        }
        return 1;
    }
    if (r.gr05 & 0x10) {
        const int plane = (r.gr04 & 2) | (o & 1);
        const uint32_t at = ((o >> 1) * 4 + plane) & mask;
        touched[0] = at;
        if (r.sr02 & (1 << plane)) {
            mem[at] = v;
            *planes_written |= 1u << plane;
        }
        return 1;
    }
    const uint8_t rotated = ror8(v, r.gr03 & 7);
    for (int p = 0; p < 4; ++p) {
        const uint32_t at = (o * 4 + p) & mask;
        touched[p] = at;
        const uint8_t latch = uint8_t(r.latch >> (8 * p));
        uint8_t data = 0;
        uint8_t bit_mask = r.gr08;
        uint8_t result;
        switch (r.gr05 & 3) {
        case 0: data = (r.gr01 >> p) & 1 ? ((r.gr00 >> p) & 1 ? 0xFF : 0x00) : rotated; break;
        case 1: data = latch; break;
        case 2: data = (v >> p) & 1 ? 0xFF : 0x00; break;
        case 3:
            data = (r.gr00 >> p) & 1 ? 0xFF : 0x00;
            bit_mask = uint8_t(r.gr08 & rotated);
            break;
        }
        if ((r.gr05 & 3) == 1) {
            result = data;
        } else {
            const int op = (r.gr03 >> 3) & 3;
            if (op == 1) data &= latch;
            if (op == 2) data |= latch;
            if (op == 3) data ^= latch;
            result = uint8_t((data & bit_mask) | (latch & ~bit_mask));
        }
        if ((r.sr02 >> p) & 1) mem[at] = result;
    }
    *planes_written |= r.sr02;
    return 4;
}

using ClvgaMemoryTest = ClvgaMachineTest;

TEST_F(ClvgaMemoryTest, StandardVgaWriteMatchesTheReferenceModel) {
    power_on(0x5B, false);
    select_vga_mode();
    std::mt19937 rng(0x5EED);
    const uint32_t mask = clvga->vram_mask;
    for (uint32_t i = 0; i < mask + 1; ++i)
        clvga_vram[i] = uint8_t(rng());
    std::vector<uint8_t> model(clvga_vram, clvga_vram + mask + 1);
    clvga->plane_updated = 0;
    uint32_t planes_written = 0;
    VgaRegs r{};
    for (int n = 0; n < 100000; ++n) {
        if (n % 4 == 0) { // new register state every few writes
            r.sr02 = uint8_t(rng());
            r.sr04 = uint8_t(rng()) & 0x0E;
            r.gr00 = uint8_t(rng()) & 0x0F;
            r.gr01 = uint8_t(rng()) & 0x0F;
            r.gr03 = uint8_t(rng()) & 0x1F;
            r.gr04 = uint8_t(rng()) & 0x03;
            r.gr05 = uint8_t(rng()) & 0x7F;
            r.gr06 = uint8_t(rng()) & 0x0F;
            r.gr08 = uint8_t(rng());
            r.latch = uint32_t(rng());
            r.odd_even = (rng() & 1) ? uint32_t(rng()) & 0x3FFFF : 0;
            write_reg(SR, 0x02, r.sr02);
            write_reg(SR, 0x04, r.sr04);
            write_reg(GR, 0x00, r.gr00);
            write_reg(GR, 0x01, r.gr01);
            write_reg(GR, 0x03, r.gr03);
            write_reg(GR, 0x04, r.gr04);
            write_reg(GR, 0x05, r.gr05);
            write_reg(GR, 0x06, r.gr06);
            write_reg(GR, 0x08, r.gr08);
            // Only a state load sets these two.
            clvga->latch = r.latch;
            clvga->odd_even_offset = r.odd_even;
        }
        const uint32_t offset = uint32_t(rng()) & 0x1FFFF;
        const uint8_t v = uint8_t(rng());
        // The aperture at A0000h-AFFFFh through the dispatch; the offsets the
        // dispatch never gives it (maps 2 and 3 move the window to B0000h,
        // which is the linear path) straight into the aperture entry.
        if (clvga_board.highbank_base == 0xA0000 && offset < 0x10000)
            memory_write8(0xA0000 + offset, v);
        else
            clvga_vram_write_b(0xA0000 + offset, v);
        uint32_t touched[4];
        const int count = reference_vga_write(model, mask, r, offset, v, &planes_written, touched);
        for (int t = 0; t < count; ++t) {
            if (clvga_vram[touched[t]] != model[touched[t]]) {
                ADD_FAILURE() << std::hex << "write " << n << " offset " << offset << " value " << int(v)
                              << " GR05h " << int(r.gr05) << " GR06h " << int(r.gr06) << " SR04h "
                              << int(r.sr04) << ": byte " << touched[t] << " is "
                              << int(clvga_vram[touched[t]]) << ", model says " << int(model[touched[t]]);
                return;
            }
        }
    }
    EXPECT_EQ(std::memcmp(model.data(), clvga_vram, model.size()), 0);
    EXPECT_EQ(clvga->plane_updated, planes_written);
}

TEST_F(ClvgaMemoryTest, SetResetWritesPlaneZeroWhateverTheValue) {
    power_on(0x5B, false);
    select_vga_mode();
    write_reg(GR, 0x01, 0x01);
    write_reg(GR, 0x00, 0x01);
    write_reg(GR, 0x03, 0x00);
    write_reg(GR, 0x08, 0xFF);
    write_reg(SR, 0x02, 0x0F);
    memory_write8(0xA0010, 0x5C);
    const uint8_t expected[4] = {0xFF, 0x5C, 0x5C, 0x5C};
    EXPECT_EQ(std::memcmp(clvga_vram + 0x40, expected, 4), 0);
}

// ---- Write modes 4 and 5 ------------------------------------------------------------------------

TEST_F(ClvgaMemoryTest, WriteModes4And5PaintEightPixels) {
    struct Case {
        uint8_t gr0b, gr05, sr02, value;
        uint32_t offset; // of the pixels in video memory
        std::vector<uint8_t> pixels;
    };
    constexpr uint8_t o = 0xEE; // untouched video memory
    const Case cases[] = {
        // 8-bit pixels: foreground 11h, background 22h.
        {0x04, 0x05, 0xFF, 0xA5, 0x10, {0x11, 0x22, 0x11, 0x22, 0x22, 0x11, 0x22, 0x11}},
        {0x04, 0x05, 0x0F, 0xA5, 0x10, {o, o, o, o, 0x22, 0x11, 0x22, 0x11}},
        {0x04, 0x04, 0xFF, 0xA5, 0x10, {0x11, o, 0x11, o, o, 0x11, o, 0x11}},
        {0x04, 0x04, 0xF0, 0xFF, 0x10, {0x11, 0x11, 0x11, 0x11, o, o, o, o}},
        // 16-bit pixels (GR0Bh bits 2 and 4): offsets in 16-byte units,
        // foreground 4411h, background 3322h.
        {0x14,
         0x05,
         0xFF,
         0x81,
         0x100,
         {0x11, 0x44, 0x22, 0x33, 0x22, 0x33, 0x22, 0x33, 0x22, 0x33, 0x22, 0x33, 0x22, 0x33, 0x11, 0x44}},
        {0x14,
         0x04,
         0x3C,
         0xFF,
         0x100,
         {o, o, o, o, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, o, o, o, o}},
        // Write mode 5 needs GR0Bh bit 2: without it the byte is stored.
        {0x00, 0x05, 0xFF, 0xA5, 0x10, {0xA5, o, o, o}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "GR0Bh " << int(c.gr0b) << " GR05h " << int(c.gr05)
                                          << " SR02h " << int(c.sr02) << " value " << int(c.value));
        power_on(0x5B, false);
        write_reg(SR, 0x07, 0x01);
        write_reg(GR, 0x0B, c.gr0b);
        write_reg(GR, 0x05, c.gr05);
        write_reg(SR, 0x02, c.sr02);
        write_reg(GR, 0x00, 0x22);
        write_reg(GR, 0x01, 0x11);
        write_reg(GR, 0x10, 0x33);
        write_reg(GR, 0x11, 0x44);
        std::memset(clvga_vram, o, 0x200);
        memory_write8(0xF60010, c.value); // bank window, bank 0 at offset 0
        EXPECT_EQ(std::vector<uint8_t>(clvga_vram + c.offset, clvga_vram + c.offset + c.pixels.size()),
                  c.pixels);
        // The VGA aperture in extended mode takes the same path.
        std::memset(clvga_vram, o, 0x200);
        select_vga_mode();
        write_reg(GR, 0x09, 0x00); // bank offsets
        memory_write8(0xA0010, c.value);
        EXPECT_EQ(std::vector<uint8_t>(clvga_vram + c.offset, clvga_vram + c.offset + c.pixels.size()),
                  c.pixels);
    }
}

// ---- Decode order -------------------------------------------------------------------------------

enum class Target {
    Vram,            // the video memory byte(s) at `offset`
    VramAndOrdinary, // writes: video memory and the ordinary memory behind
    Planes,          // a standard VGA byte write (all four plane bytes of `offset`) and the ordinary memory
    Ordinary,        // the ordinary path only
    Register,        // the VGA register behind the window (GR index)
    RegisterAndOrdinary, // writes: the register and the ordinary memory behind
    AllOnes,             // reads all ones; writes reach nothing
    Zero,                // an idle BitBLT transfer buffer: reads 0, writes dropped
};

struct DecodeCase {
    const char *what;
    uint32_t model;
    bool pci;
    std::function<void()> setup;
    uint32_t address;
    int width;
    bool write;
    Target target;
    uint32_t offset;
};

void nothing() {}

void board_file(uint16_t index_port, uint8_t index, uint8_t value) {
    iocore_out8(index_port, index);
    iocore_out8(uint16_t(index_port + 1), value);
}

uint32_t read_width(uint32_t a, int width) {
    if (width == 1) return memory_read8(a);
    if (width == 2) return memory_read16(a);
    return memory_read32(a);
}
uint32_t fetch_width(uint32_t a, int width) {
    if (width == 1) return memory_fetch8(a);
    if (width == 2) return memory_fetch16(a);
    return memory_fetch32(a);
}
void write_width(uint32_t a, int width, uint32_t v) {
    if (width == 1) return memory_write8(a, uint8_t(v));
    if (width == 2) return memory_write16(a, uint16_t(v));
    memory_write32(a, v);
}

uint8_t pattern(uint32_t i) {
    return uint8_t(i * 13 + (i >> 8) * 7 + (i >> 16) * 3 + 1);
}

uint32_t all_ones(int width) {
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

TEST_F(ClvgaMemoryTest, DecodeOrderPerModel) {
    const auto sr = [](uint8_t i, uint8_t v) { return [=] { write_reg(SR, i, v); }; };
    const auto gr = [](uint8_t i, uint8_t v) { return [=] { write_reg(GR, i, v); }; };
    const auto both = [](std::function<void()> a, std::function<void()> b) { return [=] { a(), b(); }; };
    const auto port = [](uint16_t p, uint8_t v) { return [=] { iocore_out8(p, v); }; };
    const auto window_4m = [] { board_file(0xFA2, 2, 0x01); }; // 4 MiB window at 1000000h
    const auto bank_b0000 = [] { board_file(0xFA2, 1, 0x10); };
    const uint32_t kPci = 0xF0000000, kPciMmio = 0xF2000000;
    using T = Target;
    // clang-format off
    const DecodeCase cases[] = {
        // Built-in Xe10: bank window F60000h-F67FFFh, GR09h bank 0 at 0.
        {"bank read", 0x5B, false, nothing, 0xF60123, 4, false, T::Vram, 0x123},
        {"past the bank window", 0x5B, false, nothing, 0xF68000, 1, false, T::Ordinary, 0},
        {"bank 1 in 4 KiB units", 0x5B, false, both(gr(0x0B, 0x01), gr(0x0A, 0x02)), 0xF64000, 1, true, T::VramAndOrdinary, 0x2000},
        {"bank 1 in 16 KiB units", 0x5B, false, both(gr(0x0B, 0x21), gr(0x0A, 0x02)), 0xF64010, 2, false, T::Vram, 0x8010},
        {"single bank: second half", 0x5B, false, gr(0x09, 0x01), 0xF64010, 1, false, T::Vram, 0x5010},
        // 64 KiB window from SR07h.
        {"SR07h F1h", 0x5B, false, sr(0x07, 0xF1), 0xF00010, 2, false, T::Vram, 0x10},
        {"SR07h F1h: window end", 0x5B, false, sr(0x07, 0xF1), 0xF10000, 1, false, T::Ordinary, 0},
        {"SR07h F1h, GR0Bh bit 5", 0x5B, false, both(gr(0x0B, 0x20), sr(0x07, 0xF1)), 0xE00010, 1, false, T::Vram, 0x10},
        {"SR07h F1h, GR0Bh bit 5: not F00000h", 0x5B, false, both(gr(0x0B, 0x20), sr(0x07, 0xF1)), 0xF00010, 1, false, T::Ordinary, 0},
        {"64 KiB window writes go on", 0x5B, false, sr(0x07, 0x11), 0x100020, 2, true, T::VramAndOrdinary, 0x20},
        // 4 MiB window: ends the access, extended memory behind stays.
        {"4 MiB window read", 0x5B, false, window_4m, 0x1000040, 4, false, T::Vram, 0x40},
        {"4 MiB window write", 0x5B, false, window_4m, 0x1000040, 4, true, T::Vram, 0x40},
        {"4 MiB window: last byte", 0x5B, false, window_4m, 0x13FFFFF, 1, true, T::Vram, 0x3FFFFF},
        {"4 MiB window: past it", 0x5B, false, window_4m, 0x1400000, 1, true, T::Ordinary, 0},
        {"top 256 bytes with SR17h 44h", 0x5B, false, both(window_4m, sr(0x17, 0x44)), 0x13FFF13, 1, true, T::AllOnes, 0},
        {"top 256 bytes read with SR17h 44h", 0x5B, false, both(window_4m, sr(0x17, 0x44)), 0x13FFF13, 1, false, T::AllOnes, 0},
        {"top 256 bytes without", 0x5B, false, window_4m, 0x13FFF10, 1, true, T::Vram, 0x3FFF10},
        {"below the top 256 bytes", 0x5B, false, both(window_4m, sr(0x17, 0x44)), 0x13FFEFF, 1, true, T::Vram, 0x3FFEFF},
        {"mode shift x8", 0x5B, false, both(window_4m, gr(0x0B, 0x02)), 0x1000003, 1, false, T::Vram, 0x18},
        // Bank window below 1 MB and its aliases; writes go on.
        {"bank at B0000h", 0x5B, false, bank_b0000, 0xB0010, 1, true, T::VramAndOrdinary, 0x10},
        {"alias FB0000h", 0x5B, false, bank_b0000, 0xFB0010, 1, false, T::Vram, 0x10},
        {"alias FFFB0000h", 0x5B, false, bank_b0000, 0xFFFB0010, 4, false, T::Vram, 0x10},
        {"no alias at F30000h", 0x5B, false, bank_b0000, 0xF30010, 1, false, T::Ordinary, 0},
        // Display modes that claim E0000h and F00000h (port 6Ah 69h: the 256-colour pages joined).
        {"bank E0000h gives way", 0x100, false, port(0x6A, 0x69), 0xE0010, 1, false, T::Ordinary, 0},
        {"bank E0000h gives way to writes", 0x100, false, port(0x6A, 0x69), 0xE0010, 1, true, T::AllOnes, 0},
        {"registers at F10000h give way", 0x100, false, port(0x6A, 0x69), 0xF103CE, 1, false, T::Ordinary, 0},
        {"64 KiB window reads give way", 0x5B, false, both(sr(0x07, 0xF1), port(0x6A, 0x69)), 0xF00010, 1, false, T::Ordinary, 0},
        {"64 KiB window writes do not", 0x5B, false, both(sr(0x07, 0xF1), port(0x6A, 0x69)), 0xF00010, 1, true, T::VramAndOrdinary, 0x10},
        {"bank F60000h stays", 0x5B, false, port(0x6A, 0x69), 0xF60010, 1, false, T::Vram, 0x10},
        // Models 50h and 60h decode 64 KiB at F00000h.
        {"60h 64 KiB bank", 0x60, false, nothing, 0xF0C000, 1, false, T::Vram, 0xC000},
        {"5Bh at F00000h decodes 32 KiB", 0x5B, false, [] { board_file(0xFA2, 1, 0xA0); }, 0xF08000, 1, false, T::Ordinary, 0},
        // VGA mode: A0000h-AFFFFh writes are the VGA aperture, reads the 64 KiB window from A4000h.
        {"VGA aperture write", 0x5B, false, both(select_vga_mode, both(sr(0x02, 0x0F), gr(0x08, 0xFF))), 0xA0010, 1, true, T::Planes, 0x10},
        {"VGA mode read", 0x5B, false, select_vga_mode, 0xA4000, 2, false, T::Vram, 0x4000},
        {"VGA mode read below A4000h", 0x5B, false, select_vga_mode, 0xA3FFE, 2, false, T::Ordinary, 0},
        {"no VGA aperture without the mode", 0x5B, false, both(sr(0x02, 0x0F), gr(0x08, 0xFF)), 0xA0010, 1, true, T::Ordinary, 0},
        // PCI GD5446: aperture F0000000h (16 MiB of memory, 4 MiB of transfer buffer), registers at F2000000h.
        {"aperture read", 0xA0, true, nothing, kPci + 0x100, 4, false, T::Vram, 0x100},
        {"aperture write", 0xA0, true, nothing, kPci + 0x100, 2, true, T::Vram, 0x100},
        {"aperture wraps at the memory size", 0xA0, true, nothing, kPci + 0x200100, 1, false, T::Vram, 0x100},
        {"transfer region read", 0xA0, true, nothing, kPci + 0x1000000, 4, false, T::Zero, 0},
        {"transfer region write", 0xA0, true, nothing, kPci + 0x13FFFFC, 4, true, T::Zero, 0},
        {"beyond the transfer region", 0xA0, true, nothing, kPci + 0x1400000, 4, false, T::AllOnes, 0},
        {"beyond the transfer region write", 0xA0, true, nothing, kPci + 0x1FFFFFC, 4, true, T::AllOnes, 0},
        {"register window read", 0xA0, true, nothing, kPciMmio + 0x0E, 1, false, T::Register, 0},
        {"register window write", 0xA0, true, nothing, kPciMmio + 0x0E, 1, true, T::Register, 0},
        {"BitBLT registers", 0xA0, true, nothing, kPciMmio + 0x113, 1, false, T::AllOnes, 0},
        {"PCI model: nothing else", 0xA0, true, nothing, 0xF60010, 1, false, T::Ordinary, 0},
        // WAB-S: bank E0000h, registers F10000h (the board's ports), 46E8h bit 3.
        {"external bank", 0x100, false, nothing, 0xE0010, 1, false, T::Vram, 0x10},
        {"external bank write", 0x100, false, nothing, 0xE0010, 2, true, T::Vram, 0x10},
        {"external registers", 0x100, false, nothing, 0xF103CE, 1, false, T::Register, 0},
        {"external register write", 0x100, false, nothing, 0xF103CE, 1, true, T::RegisterAndOrdinary, 0},
        {"external BitBLT registers", 0x100, false, nothing, 0xF18013, 1, false, T::AllOnes, 0},
        {"46E8h bit 3 clear", 0x100, false, port(0x46E8, 0x10), 0xE0010, 1, false, T::Ordinary, 0},
        {"46E8h bit 3 clear: registers", 0x100, false, port(0x46E8, 0x10), 0xF103CE, 1, false, T::Ordinary, 0},
        // GA-98NB: 46E8h 10h after reset, reads gated by 40E1h bit 1.
        {"GA-98NB closed", 0x201, false, nothing, 0xE0010, 1, false, T::Ordinary, 0},
        {"GA-98NB opened", 0x201, false, port(0x46E8, 0x18), 0xE0010, 1, false, T::Vram, 0x10},
        {"GA-98NB reads off", 0x201, false, both(port(0x46E8, 0x18), port(0x40E1, 0x00)), 0xE0010, 2, false, T::AllOnes, 0},
        {"GA-98NB writes still land", 0x201, false, both(port(0x46E8, 0x18), port(0x40E1, 0x00)), 0xE0010, 2, true, T::Vram, 0x10},
        {"GA-98NB registers at bit 14", 0x201, false, port(0x46E8, 0x18), 0xE43CE, 1, false, T::Register, 0},
        {"GA-98NB 64 KiB window", 0x201, false, port(0x46E8, 0x18), 0xF00010, 1, false, T::Vram, 0x10},
    };
    // clang-format on
    std::vector<uint8_t> fill(kClvgaVramSize);
    for (uint32_t i = 0; i < kClvgaVramSize; ++i)
        fill[i] = pattern(i);
    ram_mb_ = 20; // extended memory behind the 4 MiB window
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.what << std::hex << " (model " << c.model << ", address " << c.address << ")");
        power_on(c.model, c.pci);
        out(0x3C2, 0x01);
        write_reg(GR, 0x5A, 0x00); // GR index 5Ah, a register with no meaning
        c.setup();
        std::memcpy(clvga_vram, fill.data(), kClvgaVramSize);
        const uint8_t gr_index = clvga->gr_index;
        const uint32_t ordinary_before = fetch_width(c.address, c.width);
        const uint32_t value = 0x9C5A3E71 & all_ones(c.width);
        uint32_t expected_vram = 0;
        for (int i = 0; i < c.width; ++i)
            expected_vram |= uint32_t(pattern(c.offset + i)) << (8 * i);
        if (!c.write) {
            const uint32_t got = read_width(c.address, c.width);
            switch (c.target) {
            case T::Vram: EXPECT_EQ(got, expected_vram); break;
            case T::Ordinary: EXPECT_EQ(got, ordinary_before); break;
            case T::Register: EXPECT_EQ(got, gr_index); break;
            case T::AllOnes: EXPECT_EQ(got, all_ones(c.width)); break;
            case T::Zero: EXPECT_EQ(got, 0u); break;
            default: ADD_FAILURE() << "no read target"; break;
            }
            continue;
        }
        write_width(c.address, c.width, value);
        const bool vram_written =
            c.target == T::Vram || c.target == T::VramAndOrdinary || c.target == T::Planes;
        const uint32_t changed_first = c.target == T::Planes ? c.offset * 4 : c.offset;
        const uint32_t changed_count = c.target == T::Planes ? 4 : uint32_t(c.width);
        for (uint32_t i = 0; i < changed_count && vram_written; ++i) {
            const uint8_t expected = c.target == T::Planes ? uint8_t(value) : uint8_t(value >> (8 * i));
            EXPECT_EQ(clvga_vram[changed_first + i], expected) << i;
        }
        // Nothing else in video memory changed.
        if (vram_written) std::memcpy(fill.data() + changed_first, clvga_vram + changed_first, changed_count);
        EXPECT_EQ(std::memcmp(fill.data(), clvga_vram, kClvgaVramSize), 0);
        for (uint32_t i = 0; i < changed_count; ++i)
            fill[changed_first + i] = pattern(changed_first + i);
        const uint32_t ordinary_after = fetch_width(c.address, c.width);
        if (c.target == T::Ordinary || c.target == T::VramAndOrdinary || c.target == T::Planes ||
            c.target == T::RegisterAndOrdinary)
            EXPECT_EQ(ordinary_after, value);
        else
            EXPECT_EQ(ordinary_after, ordinary_before);
        if (c.target == T::Register || c.target == T::RegisterAndOrdinary)
            EXPECT_EQ(clvga->gr_index, uint8_t(value));
        else
            EXPECT_EQ(clvga->gr_index, gr_index);
    }
}

} // namespace

namespace {

using namespace clvga_test;

// Register states that push translated offsets furthest: the highest bank
// registers in both granularities, the x16 address shift with 16-bit write
// mode 5, the linear register block, and the VGA aperture in extended and
// standard modes.
void edge_state(int n) {
    switch (n) {
    case 0:
        write_reg(GR, 0x09, 0xFF);
        write_reg(GR, 0x0A, 0xFF);
        break;
    case 1:
        write_reg(GR, 0x0B, 0x21);
        write_reg(GR, 0x09, 0xFF);
        write_reg(GR, 0x0A, 0xFF);
        break;
    case 2:
        write_reg(GR, 0x0B, 0x16);
        write_reg(GR, 0x05, 0x05);
        write_reg(SR, 0x02, 0xFF);
        write_reg(GR, 0x09, 0xFF);
        break;
    case 3: write_reg(SR, 0x17, 0x44); break;
    case 4:
        select_vga_mode();
        write_reg(SR, 0x07, 0x01);
        write_reg(GR, 0x0B, 0x16);
        write_reg(GR, 0x05, 0x05);
        write_reg(GR, 0x09, 0xFF);
        break;
    default:
        select_vga_mode();
        write_reg(GR, 0x05, 0x10); // odd/even
        write_reg(GR, 0x06, 0x04); // 64 KiB map
        write_reg(SR, 0x02, 0x0F);
        clvga->odd_even_offset = 0xFFFFFFF0; // as a hostile state file might leave it
        break;
    }
}

// The last byte of every window the board has open now.
std::vector<uint32_t> window_ends() {
    const ClvgaBoardState &b = clvga_board;
    std::vector<uint32_t> ends;
    if (b.pci_base) {
        ends.push_back(b.pci_base + 0xFFFFFF);
        ends.push_back(b.pci_base + 0x13FFFFF);
        ends.push_back((b.pci_base & b.pci_mask) | ~b.pci_mask);
    }
    if (b.mmio_base) ends.push_back((b.mmio_base & b.mmio_mask) | ~b.mmio_mask);
    if (b.window_base) ends.push_back(b.window_base + 0x3FFFFF);
    if (b.highbank_base) ends.push_back(b.highbank_base + 0xFFFF);
    if (b.bank_base) {
        const uint32_t size = (b.model == 0x50 || b.model == 0x60) ? 0x10000 : 0x8000;
        ends.push_back(b.bank_base + size - 1);
        ends.push_back(b.bank_base + size / 2 - 1); // the dual banks' seam
    }
    ends.push_back(0xAFFFF);
    ends.push_back(0xFFFFFF);
    ends.push_back(0xFFFFFFFF);
    return ends;
}

TEST_F(ClvgaMemoryTest, EveryWindowEdgeStaysInsideVideoMemory) {
    struct Model {
        uint32_t code;
        bool pci;
    };
    const Model models[] = {{0x50, false},  {0x5B, false},  {0x60, false},  {0xA0, true},   {0x100, false},
                            {0x101, false}, {0x102, false}, {0x200, false}, {0x201, false}, {0x202, false}};
    for (const Model &m : models) {
        for (int state = 0; state < 6; ++state) {
            SCOPED_TRACE(::testing::Message() << std::hex << "model " << m.code << " state " << state);
            power_on(m.code, m.pci);
            out(0x3C2, 0x01);
            if (m.code <= 0xFF && m.code != 0xA0) {
                board_file(0xFA2, 2, 0xFE); // 4 MiB window at FE000000h
                write_reg(SR, 0x07, 0xF0);  // 64 KiB window at F00000h
            } else if (m.code >= 0x100) {
                iocore_out8(0x46E8, 0x18);
                iocore_out8(uint16_t(clvga_port_base + 0x40E1), 0x02);
            }
            edge_state(state);
            uint32_t sum = 0;
            for (uint32_t end : window_ends()) {
                for (uint32_t a = end - 3; a != end + 2; ++a) {
                    sum += memory_read8(a) + memory_read16(a) + memory_read32(a);
                    memory_write8(a, uint8_t(a));
                    memory_write16(a, uint16_t(a));
                    memory_write32(a, a);
                }
            }
            EXPECT_NE(sum, 1u); // the reads happened
            EXPECT_EQ(clvga->vram, clvga_vram);
        }
    }
}

} // namespace

namespace {

using namespace clvga_test;

// A pending system-to-video transfer (as a state file may restore one)
// takes the aperture's and the linear windows' bytes into the transfer buffer.
TEST_F(ClvgaMemoryTest, PendingTransferTakesApertureBytes) {
    power_on(0x5B, false);
    select_vga_mode();
    write_reg(SR, 0x07, 0x01);
    clvga->blt_buffer_pos = 0;
    clvga->blt_buffer_end = 16;
    clvga_update_memory_map(); // as the engine does when a transfer starts or ends
    std::memset(clvga_vram, 0, 0x100);
    for (uint8_t i = 0; i < 8; ++i)
        memory_write8(0xA0000 + i, uint8_t(0x30 + i));
    const uint8_t expected[8] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
    EXPECT_EQ(std::memcmp(clvga->blt_buffer, expected, 8), 0);
    EXPECT_EQ(clvga->blt_buffer_pos, 8u);
    memory_write32(0xF60000, 0x3B3A3938); // the bank window's linear path: a dword, low byte first
    EXPECT_EQ(clvga->blt_buffer[11], 0x3B);
    EXPECT_EQ(clvga_vram[0], 0x00);
    memory_write32(0xF60000, 0x3F3E3D3C); // the last four bytes end the line
    EXPECT_EQ(clvga->blt_buffer_pos, clvga->blt_buffer_end);
    clvga_update_memory_map();
    memory_write8(0xA0000, 0x77); // no longer pending: video memory again
    EXPECT_EQ(clvga_vram[0], 0x77);
}

} // namespace
