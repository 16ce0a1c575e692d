// CG ROM ports A1h-A9h through the port table: the window each selection
// sets up, glyph line reads, user-defined character writes, the text-hook
// feed and the loaded "CGROM"/"CGWINDOW" records.
#include <cstring>
#include <vector>

#include "display/cgrom.h"
#include "display/crtc.h"
#include "display/display.h"
#include "display/font.h"
#include "display/gdc.h"
#include "core/machine_config.h"
#include "vram_test_support.h"

namespace {

// Expected offset for a window half with no glyph behind it; a reset puts both halves here.
constexpr uint32_t kBlank = CG_BLANK_SLOT;

class CgromTest : public VramTest {
  protected:
    void SetUp() override {
        VramTest::SetUp();
        cgrom_reset(machine_config);
        cgrom_bind();
        // cgrom_reset keeps the selected code and line, so the selection left by an earlier test
        // has to be cleared by hand.
        cgrom_state = CgRomState{};
    }
    // a1 becomes the high byte of the code and a3 the low byte: the kanji named 3021h is chosen
    // with A1h = 21h and A3h = 30h - 20h = 10h. a5 holds the glyph line in bits 0-4.
    void select(uint8_t a1, uint8_t a3, uint8_t a5) {
        vram_test_out(0xA1, a1);
        vram_test_out(0xA3, a3);
        vram_test_out(0xA5, a5);
    }
};

constexpr uint8_t kLeft = 0x20; // port A5h bit 5

struct SelectCase {
    const char *what;
    uint8_t mode1; // mode flip-flop 1
    uint8_t a1, a3, a5;
    uint32_t low, high;
    uint8_t flags;
    int32_t a9; // font_rom offset port A9h reads, or -1 for 0
};

TEST_F(CgromTest, SelectionSetsTheWindowAndTheA9Line) {
    // clang-format off
    const std::vector<SelectCase> cases = {
        {"ANK A, 8x16 window",   0x08, 0x00, 0x41, kLeft | 3,  kBlank, 0x80410, 0, 0x80413},
        {"ANK A, 8x8 window",    0x00, 0x00, 0x41, kLeft | 3,  kBlank, 0x82410, 0, 0x80413},
        {"ANK A, line 15",       0x00, 0x00, 0x41, 15,         kBlank, 0x82410, 0, 0x8041F},
        {"ANK A, line 16",       0x00, 0x00, 0x41, 16,         kBlank, 0x82410, 0, -1},
        {"ANK A, line 31",       0x08, 0x00, 0x41, kLeft | 31, kBlank, 0x80410, 0, -1},
        {"2921h right half",     0x00, 0x21, 0x09, 3,          kBlank, kBlank,  0, -1},
        {"2921h left half",      0x00, 0x21, 0x09, kLeft | 3,  kBlank, 0x21090, 0, 0x21093},
        {"2B7Eh left half",      0x00, 0x7E, 0x0B, kLeft | 2,  kBlank, 0x7E0B0, 0, 0x7E0B2},
        {"3021h right half",     0x00, 0x21, 0x10, 3,          0x21100, 0x21900, 0, 0x21903},
        {"3021h left half",      0x00, 0x21, 0x10, kLeft | 3,  0x21100, 0x21900, 0, 0x21103},
        {"2C24h right half",     0x00, 0x24, 0x0C, 5,          kBlank, 0x248C0, 0, 0x248C5},
        {"2C24h left half",      0x00, 0x24, 0x0C, kLeft | 5,  kBlank, 0x240C0, 0, 0x240C5},
        {"7821h right half",     0x00, 0x21, 0x58, 0,          kBlank, 0x21D80, 0, 0x21D80},
        {"user 7621h right",     0x00, 0x21, 0x56, 3,          kBlank, 0x21D60, 1, 0x21D63},
        {"user 7721h left",      0x00, 0x21, 0x57, kLeft | 3,  kBlank, 0x21570, 1, 0x21573},
        {"line taken AND 0Fh",   0x00, 0x21, 0x10, kLeft | 19, 0x21100, 0x21900, 0, 0x21103},
    };
    // clang-format on
    for (const SelectCase &c : cases) {
        SCOPED_TRACE(c.what);
        gdc.mode1 = c.mode1;
        select(c.a1, c.a3, c.a5);
        EXPECT_EQ(cg_window.low, c.low);
        EXPECT_EQ(cg_window.high, c.high);
        EXPECT_EQ(cg_window.flags & kCgWindowUserGlyph, c.flags);
        EXPECT_EQ(vram_test_in(0xA9), c.a9 < 0 ? 0 : font_rom[c.a9]);
        // The window: glyph line (a / 2) AND 0Fh, even bytes low, odd bytes high.
        for (uint32_t line : {0u, 7u, 15u}) {
            EXPECT_EQ(vram_test_read(0xA4000 + 2 * line, 1), font_rom[c.low + line]);
            EXPECT_EQ(vram_test_read(0xA4000 + 2 * line + 1, 1), font_rom[c.high + line]);
            // 20h bytes further on is line + 16, which the AND brings back to the same glyph line.
            EXPECT_EQ(vram_test_read(0xA4020 + 2 * line + 1, 1), font_rom[c.high + line]);
        }
    }
}

// This selection otherwise puts 21100h and 21900h in the window, so the blank slots come from the
// chip level.
TEST_F(CgromTest, NoChargerMeansABlankWindow) {
    crtc_state.chip_level = 1;
    select(0x21, 0x10, kLeft);
    EXPECT_EQ(cg_window.low, kBlank);
    EXPECT_EQ(cg_window.high, kBlank);
}

TEST_F(CgromTest, UserCharacterWritesOnlyIntoRows76hAnd77h) {
    struct Case {
        uint8_t a3, a5;
        uint32_t offset;
        bool stored;
    };
    for (const Case &c : {Case{0x56, kLeft | 3, 0x21563, true}, Case{0x57, 0x13, 0x21D73, true},
                          Case{0x55, kLeft | 3, 0x21553, false}}) {
        SCOPED_TRACE(c.a3);
        // Drops the written bit of the case before, which would otherwise spoil the check that a
        // refused write leaves it clear.
        cg_window.flags = 0;
        const uint8_t before = font_rom[c.offset];
        select(0x21, c.a3, c.a5);
        // The complement differs from the old byte whatever that was, so a dropped write cannot
        // pass for a stored one.
        vram_test_out(0xA9, static_cast<uint8_t>(~before));
        EXPECT_EQ(font_rom[c.offset], c.stored ? static_cast<uint8_t>(~before) : before);
        EXPECT_EQ(cg_window.flags & kCgWindowWritten, c.stored ? kCgWindowWritten : 0);
        // The first call uses up the report, so the flag bit is checked before it and the second
        // call must return false.
        EXPECT_EQ(cgwindow_take_glyph_written(), c.stored);
        EXPECT_FALSE(cgwindow_take_glyph_written());
    }
}

// A read feeds the hook when a selection is still unreported and the read yields a glyph. The
// right half of 2921h yields none, so the count stays at 3 until A5h turns to the left half.
TEST_F(CgromTest, TextHookFedOncePerSelection) {
    struct Step {
        uint16_t port; // 0 = read A9h
        uint8_t value;
        size_t feeds; // feeds seen so far
    };
    // clang-format off
    const std::vector<Step> steps = {
        {0xA5, kLeft, 0},
        {0xA1, 0x00, 0}, {0xA3, 0x41, 0}, {0, 0, 1}, {0, 0, 1},
        {0xA3, 0x41, 1}, {0, 0, 2}, {0, 0, 2},          // the same code again re-arms
        {0xA1, 0x21, 2}, {0xA3, 0x10, 2}, {0, 0, 3},    // a kanji: its left-half offset
        {0xA1, 0x21, 3}, {0xA3, 0x09, 3}, {0xA5, 0, 3}, {0, 0, 3}, // right half of 2921h reads 0, no feed
        {0xA5, kLeft, 3}, {0, 0, 4},
    };
    // clang-format on
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].port)
            vram_test_out(steps[i].port, steps[i].value);
        else
            vram_test_in(0xA9);
        EXPECT_EQ(vram_test_feeds.size(), steps[i].feeds);
    }
    EXPECT_EQ(vram_test_feeds, (std::vector<uint32_t>{0x80410, 0x80410, 0x21100, 0x21090}));
}

TEST_F(CgromTest, ResetBlanksTheWindowAndKeepsTheSelection) {
    select(0x21, 0x56, kLeft | 4);
    cgrom_reset(machine_config);
    EXPECT_EQ(cg_window.low, kBlank);
    EXPECT_EQ(cg_window.high, kBlank);
    EXPECT_EQ(cg_window.flags, 0);
    EXPECT_EQ(cgrom_state.code, 0x2156u);
    EXPECT_EQ(cgrom_state.line, 4u);
    // A5h bit 5 was set: the left half is held as 0.
    EXPECT_EQ(cgrom_state.half, 0u);
}

TEST_F(CgromTest, LoadedRecordsRoundTripAndAreClamped) {
    // A sane pair comes back as it was saved.
    select(0x21, 0x56, 0x05);
    vram_test_out(0xA9, 0x12);
    const CgRomState rom = cgrom_state;
    const CgWindowState window = cg_window;
    uint8_t saved_rom[12], saved_window[12];
    std::memcpy(saved_rom, &cgrom_state, 12);
    std::memcpy(saved_window, &cg_window, 12);
    cgrom_state = CgRomState{};
    cg_window = CgWindowState{};
    std::memcpy(&cgrom_state, saved_rom, 12);
    std::memcpy(&cg_window, saved_window, 12);
    cgrom_sanitize_loaded();
    cgwindow_sanitize_loaded();
    EXPECT_EQ(std::memcmp(&cgrom_state, &rom, 12), 0);
    EXPECT_EQ(std::memcmp(&cg_window, &window, 12), 0);

    // Crafted records are pulled back inside the buffer.
    cgrom_state = CgRomState{0x12345656, 0x1234, 0xFF};
    // FFFFFFF0h + 16 wraps to 0 in 32 bits, so a bounds check that adds the slot size would let
    // this offset through.
    cg_window = CgWindowState{0x83FF8, 0xFFFFFFF0, 0xFF, {}};
    cgrom_sanitize_loaded();
    cgwindow_sanitize_loaded();
    EXPECT_EQ(cgrom_state.code, 0x5656u);
    EXPECT_EQ(cgrom_state.half, 0u);
    EXPECT_EQ(cgrom_state.line, 0x1Fu);
    EXPECT_EQ(cg_window.low, kBlank);
    EXPECT_EQ(cg_window.high, kBlank);
    // Bit 0 needs a user-defined glyph at `high`; the blank slot is none.
    EXPECT_EQ(cg_window.flags, kCgWindowWritten);
    // Every later access stays inside font_rom.
    vram_test_out(0xA9, 0x34);
    EXPECT_EQ(font_rom[0x56560 + 0x0F], 0x34);
    vram_test_in(0xA9);
    // The odd step shifts the position within each 32-byte repeat, so the reads reach both halves
    // at all 16 lines.
    for (uint32_t a = 0xA4000; a < 0xA5000; a += 0x1F)
        vram_test_read(a, 1);
    const uint8_t blank_line = font_rom[kBlank + 0x0F];
    // An odd address, so it aims at line (FFFh / 2) AND 0Fh = 15 of the high slot. The write must
    // be dropped, or every blank glyph would show the stored byte.
    vram_test_write(0xA4FFF, 1, static_cast<uint8_t>(~blank_line));
    EXPECT_EQ(font_rom[kBlank + 0x0F], blank_line);
}

} // namespace
