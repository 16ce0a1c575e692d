// The BitBLT engine end to end: the boot floppy's guest program
// (tests/wab/wab_blt.asm) draws on a WSN-A4F with the engine alone (solid
// fills, text expanded from system memory, an 8 x 8 pattern fill and a
// screen-to-screen scroll) at 8 and 32 bits per pixel; the headless host's
// PNG must equal the picture those steps make, computed here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/wab/wab_guest.h"

extern const uint8_t wab_blt_program[];
extern const size_t wab_blt_program_size;

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr char kOptions[] = R"({"wab_enable":"on","wab_type":"WSN-A4F"})";

// Offsets of the program's parameters.
enum : size_t {
    kSr07 = 3,
    kCr13 = 4,
    kDepth = 5,
    kShift = 6,
    kColours = 7,
    kMul = 23,
    kAdd = 27,
    kGlyphs = 32
};

struct Depth {
    int bpp;
    uint8_t sr07, cr13, depth, shift;
    uint32_t colours[4]; // screen, rectangle, text foreground, text background
    uint32_t mul, add;   // pattern pixel i = add + i x mul
};

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The picture the program's five steps leave, as pixel values of the depth.
std::vector<uint32_t> expected_values(const Depth &d, const uint8_t *glyphs) {
    const uint32_t mask = d.bpp == 8 ? 0xFF : 0xFFFFFFFF;
    std::vector<uint32_t> px(size_t(kWidth) * kHeight, d.colours[0] & mask);
    const auto at = [&](int x, int y) -> uint32_t & { return px[size_t(y) * kWidth + size_t(x)]; };
    for (int y = 16; y < 16 + 64; ++y)
        for (int x = 16; x < 16 + 128; ++x)
            at(x, y) = d.colours[1] & mask;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool ink = (glyphs[y * 4 + x / 8] >> (7 - x % 8)) & 1;
            at(200 + x, 16 + y) = (ink ? d.colours[2] : d.colours[3]) & mask;
        }
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 160; ++x)
            at(300 + x, 200 + y) = (d.add + uint32_t((y % 8) * 8 + x % 8) * d.mul) & mask;
    const std::vector<uint32_t> before = px;
    for (int y = 0; y < 200; ++y)
        std::memcpy(&at(0, 100 + y), &before[size_t(120 + y) * kWidth], kWidth * sizeof(uint32_t));
    return px;
}

// 0xRRGGBB as the screen shows a pixel value (palette entry i is
// (i >> 2, i AND 3Fh, NOT i AND 3Fh) at 8 bits).
uint32_t shown(const Depth &d, uint32_t v) {
    if (d.bpp == 8) return (v >> 2) * 4 << 16 | (v & 0x3F) * 4 << 8 | (~v & 0x3F) * 4;
    return v & 0xFFFFFF;
}

TEST(WabBltGuest, EngineDrawsThePicture) {
    const Depth depths[] = {
        {8, 0x01, 0x50, 0x00, 0, {0x11, 0xC4, 0xFE, 0x23}, 3, 0x20},
        {32, 0x09, 0xA0, 0x30, 2, {0x204060, 0xC04010, 0xFFEE00, 0x102030}, 0x030507, 0x102030},
    };
    ASSERT_EQ(wab_blt_program_size, 1024u);
    const wab_guest::ScratchFolder dir("wab_blt_");
    for (const Depth &d : depths) {
        SCOPED_TRACE(d.bpp);
        std::vector<uint8_t> program(wab_blt_program, wab_blt_program + wab_blt_program_size);
        program[kSr07] = d.sr07;
        program[kCr13] = d.cr13;
        program[kDepth] = d.depth;
        program[kShift] = d.shift;
        for (int i = 0; i < 4; ++i)
            put32(program, kColours + size_t(i) * 4, d.colours[i]);
        put32(program, kMul, d.mul);
        put32(program, kAdd, d.add);
        const wab_guest::Picture p = wab_guest::run_guest(dir, program, kOptions, 150);
        ASSERT_EQ(p.width, uint32_t(kWidth));
        ASSERT_EQ(p.height, uint32_t(kHeight));
        const std::vector<uint32_t> want = expected_values(d, program.data() + kGlyphs);
        uint32_t wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t w = shown(d, want[size_t(y) * kWidth + size_t(x)]);
                if (p.pixel(uint32_t(x), uint32_t(y)) != w && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex
                                  << p.pixel(uint32_t(x), uint32_t(y)) << " instead of " << w;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

} // namespace
