// Accelerator frames end to end, as a user sees them: a generated 2HD boot
// floppy whose IPL (tests/wab/wab_frames.asm) programs a WSN-A4F through its
// ports to 640 x 480 at one depth, fills video memory through the bank
// window at E0000h and turns the relay on; the headless host boots it and
// writes the last frame as a PNG, which must equal the picture computed here
// from the same pattern. With the relay turned off again, the PC-98 screen
// (and the guest's text) comes back at 640 x 400.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "display/font.h"
#include "tests/bios/screen_text.h"
#include "tests/wab/wab_guest.h"

extern const uint8_t wab_frames_program[];
extern const size_t wab_frames_program_size;

namespace {

using wab_guest::Picture;
using wab_guest::ScratchFolder;

constexpr int kFrames = 150;                      // boot, fill and a few frames shown
constexpr char kOptions[] = R"({"wab_enable":"on","wab_type":"WSN-A4F"})";

// Offsets of the program's parameter bytes.
enum : size_t { kSr07 = 3, kCr13 = 4, kHiddenDac = 5, kBanks = 6, kRelayOff = 7 };

struct Depth {
    int bpp;
    uint8_t sr07, cr13, hidden_dac;
    uint32_t bytes; // per pixel
    uint32_t pitch; // bytes per row as the board reads them (the WSN-A4F doubles CR13h at 32 bpp)
};

// The video memory byte the program wrote at `a` (0 beyond what it filled).
uint8_t guest_byte(uint32_t a, uint32_t banks) {
    const uint32_t bank = a >> 15, o = a & 0x7FFF;
    if (bank >= banks) return 0;
    return uint8_t(((o & 0xFF) ^ (o >> 8)) + bank);
}

// The pixel (0xRRGGBB) the screen shows for a picture byte sequence at `a`.
uint32_t expected_pixel(const Depth &d, uint32_t a, uint32_t banks) {
    const auto byte = [&](uint32_t i) { return uint32_t(guest_byte(a + i, banks)); };
    switch (d.bpp) {
    case 8: {
        // Palette entry i = (i >> 2, i AND 3Fh, NOT i AND 3Fh), 6 bits each.
        const uint32_t i = byte(0);
        return (i >> 2) * 4 << 16 | (i & 0x3F) * 4 << 8 | (~i & 0x3F) * 4;
    }
    case 15: {
        const uint32_t v = byte(0) | byte(1) << 8;
        return ((v >> 7) & 0xF8) << 16 | ((v >> 2) & 0xF8) << 8 | ((v << 3) & 0xF8);
    }
    case 16: {
        const uint32_t v = byte(0) | byte(1) << 8;
        return ((v >> 8) & 0xF8) << 16 | ((v >> 3) & 0xF8) << 8 | ((v << 3) & 0xF8);
    }
    default: return byte(2) << 16 | byte(1) << 8 | byte(0);
    }
}

// Boots a floppy carrying the program with these parameter bytes in the
// headless host and reads back its last frame.
Picture run_guest(const ScratchFolder &dir, const uint8_t (&params)[5]) {
    EXPECT_EQ(wab_frames_program_size, 1024u);
    std::vector<uint8_t> program(wab_frames_program, wab_frames_program + wab_frames_program_size);
    std::copy(params, params + 5, program.begin() + kSr07);
    return wab_guest::run_guest(dir, program, kOptions, kFrames);
}

TEST(WabFrames, EachDepthShowsTheGuestsPicture) {
    const Depth depths[] = {
        {8, 0x01, 0x50, 0x00, 1, 640},   {15, 0x03, 0xA0, 0xF0, 2, 1280}, {16, 0x03, 0xA0, 0xE1, 2, 1280},
        {24, 0x05, 0xF0, 0x00, 3, 1920}, {32, 0x09, 0xA0, 0x00, 4, 2560},
    };
    const ScratchFolder dir("wab_frames_");
    for (const Depth &d : depths) {
        SCOPED_TRACE(d.bpp);
        const uint32_t banks = (640 * 480 * d.bytes + 0x7FFF) >> 15;
        const Picture p = run_guest(dir, {d.sr07, d.cr13, d.hidden_dac, uint8_t(banks), 0});
        ASSERT_EQ(p.width, 640u);
        ASSERT_EQ(p.height, 480u);
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < 480; ++y) {
            for (uint32_t x = 0; x < 640; ++x) {
                const uint32_t shown = p.pixel(x, y);
                const uint32_t want = expected_pixel(d, y * d.pitch + x * d.bytes, banks);
                if (shown != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << shown << " instead of "
                                  << want;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(WabFrames, RelayOffGivesThePc98ScreenBack) {
    const ScratchFolder dir("wab_frames_");
    const Picture p = run_guest(dir, {0x01, 0x50, 0x00, 10, 1});
    ASSERT_EQ(p.width, 640u);
    ASSERT_EQ(p.height, 400u);
    font_init();
    font_load("", 1, "");
    const ScreenTextReader reader;
    const RgbaFrame frame{p.rgba.data(), p.width, p.height, p.width * 4};
    EXPECT_EQ(reader.row(frame, 0, 0xFFFFFF), "WAB FRAMES");
}

} // namespace
