// The chip's picture as frames: a table of display modes over synthetic
// video memory (sizes, depths, byte orders, line offsets, start addresses,
// the doubled and board-specific modes, both cursors), the standard VGA rule
// per board, the skipped conversion of an unchanged picture, and modes at
// the registers' extremes that must stay inside every buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bus/memory.h"
#include "tests/wab/clvga_machine.h"

namespace {

using namespace clvga_test;

struct Reg {
    Group group;
    uint8_t index, value;
};
struct Poke {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};
struct Probe {
    int32_t x, y;
    uint32_t rgb; // 0x00RRGGBB
};

constexpr uint32_t kBackground = 0x4080C0; // palette entry 0 = (10h, 20h, 30h)
constexpr uint32_t kRed = 0xFC0000;        // palette entry 5 = (3Fh, 00h, 00h)
constexpr uint32_t kEntry7 = 0x04080C;     // palette entry 7 = (01h, 02h, 03h)

// The registers of a mode: CR01h (width), CR12h and CR07h (height), SR07h
// (depth), CR13h (line offset), then any others.
std::vector<Reg> mode(uint8_t cr01, uint8_t cr12, uint8_t cr07, uint8_t sr07, uint8_t cr13,
                      std::vector<Reg> more = {}) {
    std::vector<Reg> r = {{SR, 0x06, 0x12}, {CR, 0x01, cr01}, {CR, 0x12, cr12},
                          {CR, 0x07, cr07}, {SR, 0x07, sr07}, {CR, 0x13, cr13}};
    r.insert(r.end(), more.begin(), more.end());
    return r;
}

// 640 x 480: CR01h 4Fh, CR12h DFh with bit 8 in CR07h bit 1.
std::vector<Reg> vga640(uint8_t sr07, uint8_t cr13, std::vector<Reg> more = {}) {
    return mode(0x4F, 0xDF, 0x02, sr07, cr13, std::move(more));
}

// SR10h/SR11h carry bits 3-10 of the cursor position, the index's bits 5-7
// its bits 0-2.
std::vector<Reg> cursor_at(int32_t x, int32_t y) {
    return {{SR, uint8_t(0x10 | (x & 7) << 5), uint8_t(x >> 3)},
            {SR, uint8_t(0x11 | (y & 7) << 5), uint8_t(y >> 3)}};
}

class ClvgaFrameTest : public ClvgaMachineTest {
  protected:
    void SetUp() override { wab_alloc_frame_buffer(); }
    void TearDown() override {
        ClvgaMachineTest::TearDown();
        wab_free_frame_buffer();
    }

    // A powered-on board with blank video memory and three palette entries.
    void start(uint32_t model) {
        power_on(model, false);
        std::memset(clvga_vram, 0, kClvgaVramSize);
        out(0x3C2, 0x01); // CRT registers at 3D4h/3D5h
        set_palette(0, 0x10, 0x20, 0x30);
        set_palette(5, 0x3F, 0x00, 0x00);
        set_palette(7, 0x01, 0x02, 0x03);
    }
    static void set_palette(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
        out(0x3C8, index);
        out(0x3C9, r);
        out(0x3C9, g);
        out(0x3C9, b);
    }
    // The hidden DAC register answers the fifth read of 3C6h in a row.
    static void set_hidden_dac(uint8_t value) {
        in(0x3C8);
        for (int i = 0; i < 4; ++i)
            in(0x3C6);
        out(0x3C6, value);
    }
    static void write_regs(const std::vector<Reg> &regs) {
        for (const Reg &r : regs)
            write_reg(r.group, r.index, r.value);
    }
    static uint32_t pixel(int32_t x, int32_t y) {
        return wab_frame_buffer()[size_t(y) * kClvgaFrameMax + size_t(x)] & 0xFFFFFF;
    }
};

struct FrameCase {
    const char *name;
    uint32_t model;
    std::vector<Reg> regs;
    int hidden_dac; // -1: as reset (01h)
    std::vector<Poke> vram;
    int32_t width, height;
    std::vector<Probe> probes;
    bool vga_mode_flag = false; // set by the BIOS display service
    bool fake_cursor = false;   // option "wab_fake_cursor"
};

TEST_F(ClvgaFrameTest, ModesConvertAsTheRegistersSay) {
    // A 32 x 32 cursor at (8, 4): pixel 0 foreground, 1 inverted, 2 background.
    std::vector<Reg> cursor32 = vga640(0x01, 0x50, cursor_at(8, 4));
    cursor32.push_back({SR, 0x12, 0x01});
    // The arrow at x = 630 in a 640-wide frame.
    std::vector<Reg> arrow = vga640(0x01, 0x50, cursor_at(630, 0));
    arrow.push_back({SR, 0x12, 0x01});

    // clang-format off
    const FrameCase cases[] = {
        {"640 x 480 at 8 bpp", 0x5B, vga640(0x01, 0x50), -1, {{0, {5}}, {640 * 2 + 3, {7}}}, 640, 480,
         {{0, 0, kRed}, {1, 0, kBackground}, {3, 2, kEntry7}}},
        {"CR01h 27h: 320 wide at half the height", 0x5B, mode(0x27, 0xDF, 0x02, 0x01, 0x28), -1,
         {{320 + 1, {5}}}, 320, 240, {{1, 1, kRed}}},
        {"CR01h 31h: 400 x 300", 0x5B, mode(0x31, 0xDF, 0x02, 0x01, 0x32), -1, {}, 400, 300, {}},
        {"CR01h 3Fh: 512 x 384", 0x5B, mode(0x3F, 0xDF, 0x02, 0x01, 0x40), -1, {}, 512, 384, {}},
        {"CR01h 9Fh on the WSN-A4F: 1280 x 1024", 0x102, mode(0x9F, 0xDF, 0x02, 0x01, 0xA0), -1,
         {{1280 * 1023 + 1279, {5}}}, 1280, 1024, {{1279, 1023, kRed}}},
        {"CR01h 9Fh on the Xe10 keeps its rows", 0x5B, mode(0x9F, 0xDF, 0x02, 0x01, 0xA0), -1, {}, 1280, 480, {}},
        {"rows of 3/2 the width or more are halved", 0x5B, mode(0x4F, 0xE7, 0x42, 0x01, 0x50), -1, {}, 640,
         500, {}},
        {"CR1Ah bit 0 doubles the rows", 0x5B, mode(0x4F, 0x2B, 0x02, 0x01, 0x50, {{CR, 0x1A, 0x01}}), -1, {},
         640, 600, {}},
        {"16 bpp", 0x5B, vga640(0x03, 0xA0), 0xE1, {{0, {0x00, 0xF8, 0x1F, 0x00}}, {1280, {0xE0, 0x07}}}, 640,
         480, {{0, 0, 0xF80000}, {1, 0, 0x0000F8}, {0, 1, 0x00F800}}},
        {"16 bpp, CR13h 0: rows 1280 bytes apart", 0x5B, vga640(0x07, 0x00), 0x01,
         {{0, {0x00, 0xF8, 0x1F, 0x00}}, {1280, {0xE0, 0x07}}}, 640, 480,
         {{0, 0, 0xF80000}, {1, 0, 0x0000F8}, {0, 1, 0x00F800}}},
        {"15 bpp, CR13h 0: rows 1280 bytes apart", 0x5B, vga640(0x03, 0x00), 0xF0,
         {{0, {0x00, 0x7C, 0x1F, 0x00}}, {1280, {0xE0, 0x03}}}, 640, 480,
         {{0, 0, 0xF80000}, {1, 0, 0x0000F8}, {0, 1, 0x00F800}}},
        {"24 bpp keeps the byte order", 0x5B, vga640(0x05, 0xF0), -1,
         {{0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}, {1920, {0x01, 0x02, 0x03}}}, 640, 480,
         {{0, 0, 0x332211}, {1, 0, 0x665544}, {0, 1, 0x030201}}},
        {"32 bpp on the Xe10: CR13h as written", 0x5B, vga640(0x09, 0xA0), -1,
         {{0, {0x11, 0x22, 0x33, 0x44}}, {1280, {0x01, 0x02, 0x03, 0x04}}}, 640, 480,
         {{0, 0, 0x332211}, {0, 1, 0x030201}}},
        {"32 bpp on the WSN-A4F: the line offset doubled", 0x102, vga640(0x09, 0xA0), -1,
         {{0, {0x11, 0x22, 0x33, 0x44}}, {2560, {0x01, 0x02, 0x03, 0x04}}}, 640, 480,
         {{0, 0, 0x332211}, {0, 1, 0x030201}}},
        {"800 x 600 with a 1024-byte line offset", 0x5B, mode(0x63, 0x57, 0x40, 0x01, 0x80), -1,
         {{1024, {5}}, {1024 * 599 + 799, {7}}}, 800, 600, {{0, 0, kBackground}, {0, 1, kRed}, {799, 599, kEntry7}}},
        {"hidden DAC 4Ah: 1280 x 960 at 8 bpp", 0x5B, vga640(0x09, 0x00), 0x4A, {{1280 + 5, {5}}}, 1280, 960,
         {{5, 1, kRed}, {4, 1, kBackground}}},
        {"start address from CR0Ch, CR0Dh, CR1Bh and CR1Dh", 0x5B,
         vga640(0x01, 0x50, {{CR, 0x0C, 0x01}, {CR, 0x0D, 0x02}, {CR, 0x1B, 0x05}, {CR, 0x1D, 0x80}}), -1,
         {{0xB0102 * 4, {5}}}, 640, 480, {{0, 0, kRed}}},
        {"VGA mode flag: 320 x 240 at 8 bpp, 320-byte rows", 0x5B, vga640(0x09, 0xA0), -1, {{320, {5}}}, 320,
         240, {{0, 1, kRed}}, true},
        {"GA-98NB: 15 bpp 640 x 512 is 1280 x 1024 at 8 bpp", 0x200, mode(0x4F, 0xFF, 0x02, 0x03, 0x00), 0xF0,
         {{1280, {5}}}, 1280, 1024, {{0, 1, kRed}}},
        {"32 x 32 hardware cursor", 0x5B, cursor32, -1,
         {{0xFC000, {0xC0}}, {0xFC000 + 128, {0xA0}}, {0xFC000 + 4, {0x80}}}, 640, 480,
         {{8, 4, 0xFF0000}, {9, 4, kBackground ^ 0xFFFFFF}, {10, 4, 0x0000FF}, {11, 4, kBackground},
          {8, 5, kBackground ^ 0xFFFFFF}, {8, 3, kBackground}, {7, 4, kBackground}}},
        {"built-in arrow at x = 630", 0x5B, arrow, -1, {}, 640, 480,
         {{630, 0, 0x000000}, {631, 9, 0xFFFFFF}, {639, 9, 0x000000}, {635, 10, 0xFFFFFF}, {639, 10, 0x000000}, {0, 11, kBackground},
          {630, 19, kBackground}},
         false, true},
    };
    // clang-format on
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.model);
        machine_config.wab_fake_cursor = c.fake_cursor;
        write_regs(c.regs);
        if (c.hidden_dac >= 0) set_hidden_dac(uint8_t(c.hidden_dac));
        // The cursor's colours: hidden palette entries 0 and 15 (SR12h bit 1).
        const uint8_t sr12 = read_reg(SR, 0x12);
        write_reg(SR, 0x12, sr12 | 0x02);
        set_palette(0, 0x00, 0x00, 0x3F);
        set_palette(15, 0x3F, 0x00, 0x00);
        write_reg(SR, 0x12, sr12);
        clvga_board.vga_mode_flag = c.vga_mode_flag;
        for (const Poke &p : c.vram)
            std::memcpy(clvga_vram + p.offset, p.bytes.data(), p.bytes.size());

        ASSERT_EQ(clvga_render_frame(), 1);
        EXPECT_EQ(wab.request_width, c.width);
        EXPECT_EQ(wab.request_height, c.height);
        for (const Probe &p : c.probes)
            EXPECT_EQ(pixel(p.x, p.y), p.rgb) << "at " << p.x << ", " << p.y;
    }
}

// SR07h bit 0 clear is a standard VGA mode: no frame. The built-in boards
// then set the bit again (the next conversion shows the extended mode), an
// external board leaves SR07h as the guest wrote it.
TEST_F(ClvgaFrameTest, StandardVgaGivesNoFrameAndTheBitRulePerBoard) {
    for (const uint32_t model : {0x5Bu, 0x100u}) {
        SCOPED_TRACE(model);
        start(model);
        write_regs(vga640(0x00, 0x50));
        EXPECT_EQ(clvga_render_frame(), 0);
        const bool builtin = model <= 0xFF;
        EXPECT_EQ(read_reg(SR, 0x07), builtin ? 0x01 : 0x00);
        write_reg(CR, 0x13, 0x50); // a write asks for the next conversion
        EXPECT_EQ(clvga_render_frame(), builtin ? 1 : 0);
    }
}

// Nothing written since the last frame: no conversion, one test. Register,
// palette and memory writes and the relay's redraw request convert again.
TEST_F(ClvgaFrameTest, UnchangedPictureIsNotConvertedAgain) {
    start(0x5B);
    write_regs(vga640(0x01, 0x50));
    iocore_out8(0xFA2, 2);
    iocore_out8(0xFA3, 0x10); // 4 MiB window at 10000000h
    ASSERT_EQ(clvga_render_frame(), 1);
    const std::vector<std::pair<const char *, void (*)()>> writes = {
        {"a CR register", [] { write_reg(CR, 0x13, 0x50); }},
        {"a palette entry", [] { set_palette(5, 0x3F, 0x00, 0x00); }},
        {"a byte through the 4 MiB window", [] { memory_write8(0x10000000, 5); }},
        {"the relay's redraw request", [] { wab.redraw = 1; }},
    };
    for (const auto &[name, write] : writes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(clvga_render_frame(), 0);
        wab_frame_buffer()[0] = 0x123456;
        EXPECT_EQ(clvga_render_frame(), 0);
        EXPECT_EQ(pixel(0, 0), 0x123456u) << "the last frame stays";
        write();
        EXPECT_EQ(clvga_render_frame(), 1);
    }
    EXPECT_EQ(pixel(0, 0), kRed);
}

// The widest and tallest modes, their 4Ah doubling, the farthest start
// address and line offset, every depth and both cursors at the far corner:
// the frame is cut to 1600 x 1600 and bytes past the end of video memory
// read as 0 (ASan watches every read).
TEST_F(ClvgaFrameTest, ExtremeModesStayInsideEveryBuffer) {
    constexpr uint64_t kStart = 0xFFFFF * 4; // the farthest start address
    constexpr uint32_t kLineOffset = 0xFF * 8 + 0x800;
    for (const bool fake : {false, true}) {
        start(0x102);
        machine_config.wab_fake_cursor = fake;
        std::memset(clvga_vram, 0xFF, kClvgaVramSize);
        set_palette(0xFF, 0x3F, 0x3F, 0x3F);
        // 2048 x 1024; a 64 x 64 cursor.
        const std::vector<Reg> far = {{CR, 0x0C, 0xFF}, {CR, 0x0D, 0xFF}, {CR, 0x1B, 0x1D},
                                      {CR, 0x1D, 0x80}, {SR, 0x12, 0x05}, {SR, 0x13, 0xFF}};
        const struct {
            uint8_t sr07;
            uint32_t bytes; // per pixel
            uint32_t pitch; // the line offset as the board reads it
            uint32_t white; // a pixel of FFh bytes
            uint32_t zeros; // a pixel of 0 bytes
        } depths[] = {{0x01, 1, kLineOffset, 0xFCFCFC, kBackground},
                      {0x03, 2, kLineOffset, 0xF8F8F8, 0},
                      {0x05, 3, kLineOffset, 0xFFFFFF, 0},
                      {0x09, 4, kLineOffset * 2, 0xFFFFFF, 0}};
        for (const auto &d : depths) {
            SCOPED_TRACE(int(d.sr07));
            std::vector<Reg> regs = mode(0xFF, 0xFF, 0x42, d.sr07, 0xFF, far);
            for (const Reg &r : cursor_at(2047, 2047))
                regs.push_back(r);
            write_regs(regs);
            set_hidden_dac(0xE1);
            ASSERT_EQ(clvga_render_frame(), 1);
            EXPECT_EQ(wab.request_width, 1600);
            EXPECT_EQ(wab.request_height, 1024);
            // A row whose first pixel lies past the end of video memory shows 0 bytes.
            for (const int32_t y : {0, 500, 1023}) {
                const bool inside = kStart + uint64_t(y) * d.pitch + d.bytes <= kClvgaVramSize;
                EXPECT_EQ(pixel(0, y), inside ? d.white : d.zeros) << "row " << y;
            }

            set_hidden_dac(0x4A); // 4096 x 2048 at 8 bpp
            write_regs(cursor_at(1590, 1590));
            ASSERT_EQ(clvga_render_frame(), 1);
            EXPECT_EQ(wab.request_width, 1600);
            EXPECT_EQ(wab.request_height, 1600);
            EXPECT_EQ(pixel(0, 0), 0xFCFCFCu);
            EXPECT_EQ(pixel(0, 1599), kBackground);
        }
    }
}

} // namespace
