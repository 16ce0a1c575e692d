// LIO services called by a guest program through the interrupts that the
// entry table names: what each answers and what it leaves on the planes and
// in the work record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "display/font.h"
#include "lio_rig.h"

namespace {

// Plays a table of short LIO programs and compares the AH of each call, then the planes, work
// record and buffers left at the end, with fixed values. Small builders pack arguments into
// parameter blocks, cases() pairs each list of calls with its answers and a final check, and
// EdgeCases runs them one after another. The suite shares a single booted machine, so a case
// relies on lio_rig_start to clear what the last one left, and its list opens with ginit to set up
// the work record. Guest buffers must be seeded after the start, which clears them, and before the
// run.
class LioServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lio_rig_boot(); }
    static void TearDownTestSuite() { lio_rig_shutdown(); }
};

// Blocks of the services, named by their fields.
LioCall ginit() {
    return {0xA0, {}};
}
// The cases pass mode 2 to draw in one plane, whose number is then `active`, and mode 3 for
// colour. FFh fills the fields a case does not set.
LioCall gscreen(int mode, int display, int active, int planes) {
    return {0xA1, LioBlock{}.b(mode).b(display).b(active).b(planes)};
}
// FFh leaves a setting as it was, so a case changes only the fields it gives. Palette mode 2 is
// what lets later calls use colour 8.
LioCall gcolor1(int background, int foreground, int palette_mode) {
    return {0xA3, LioBlock{}.b(0xFF).b(background).b(0xFF).b(foreground).b(palette_mode)};
}
LioCall gcls() {
    return {0xA5, {}};
}
LioCall gpset(int x, int y, int colour) {
    return {0xA6, LioBlock{}.w(x).w(y).b(colour)};
}
// `length` is the room at 1000:offset and must hold a 4-byte header plus, in colour mode, three
// planes of rows rounded to bytes. The segment is fixed at 1000h so that lio_data can read the
// result.
LioCall gget(int x1, int y1, int x2, int y2, int offset, int length) {
    return {0xAB, LioBlock{}.w(x1).w(y1).w(x2).w(y2).w(offset).w(0x1000).w(length)};
}
// With `sw` 1 the buffer is one plane, its set bits drawn in `fg` and its clear bits in `bg`; with
// 0 it holds a row for each plane, as gget stores it. Mode 0 replaces dots, mode 4 XORs them.
LioCall gput1(int x, int y, int offset, int length, int mode, int sw, int fg, int bg) {
    return {0xAC, LioBlock{}.w(x).w(y).w(offset).w(0x1000).w(length).b(mode).b(sw).b(fg).b(bg)};
}
LioCall gput2(int x, int y, int code, int mode, int sw, int fg, int bg) {
    return {0xAD, LioBlock{}.w(x).w(y).w(code).b(mode).b(sw).b(fg).b(bg)};
}
// The dot comes back in AL, with FFh for a point outside the view; AH is 0 either way.
LioCall gpoint2(int x, int y) {
    return {0xAF, LioBlock{}.w(x).w(y)};
}

// Offsets the cases rely on: +00h sentinels, +10h an 8 x 1 picture, +20h an oversized header, +30h
// zeros left by the clearing, +40h room for a get.
constexpr uint16_t kBuffer = 0x4000; // GGET / GPUT1 buffers in the LIO's segment

// `at` counts from the start of the work record. The cast to 16 signed bits keeps a negative
// coordinate negative.
int16_t work_word(int at) {
    return int16_t(lio_data(0x0620)[at] | (lio_data(0x0620)[at + 1] << 8));
}

// Dots of row y from x0 to x1 that differ from `colour`.
int off_colour(int y, int x0, int x1, uint8_t colour) {
    int n = 0;
    // Both ends count, so 0 to 10 tests eleven dots; a result of 0 means the whole span has the
    // colour.
    for (int x = x0; x <= x1; x++) n += lio_dot(x, y) != colour;
    return n;
}

// `ah` needs one entry per call, ginit included. `check` runs once after the last call, so it sees
// only the final state and not the steps between.
struct Case {
    const char *name;
    std::vector<LioCall> calls;
    std::vector<uint8_t> ah; // AH after each call
    std::function<void(const std::vector<LioAnswer> &)> check;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    all.push_back({"ginit_sets_view_colours_and_palette_copy",
                   {ginit()},
                   {0},
                   [](const std::vector<LioAnswer> &) {
                       const uint8_t *w = lio_data(0x0620);
                       // The view's corners are inclusive, hence 639 and 399 rather than 640 and
                       // 400.
                       EXPECT_EQ(work_word(0x0E), 0);
                       EXPECT_EQ(work_word(0x10), 0);
                       EXPECT_EQ(work_word(0x12), 639);
                       EXPECT_EQ(work_word(0x14), 399);
                       EXPECT_EQ(w[3], 7);
                       EXPECT_EQ(w[4], 0);
                       EXPECT_EQ(w[2], 1);
                       for (int i = 0; i < 8; i++) EXPECT_EQ(w[6 + i], i);
                       EXPECT_EQ(*lio_data(0x0A08), 0);
                   }});
    // A view one dot wide is refused although its y range is valid. Reading the old corners back
    // shows that nothing was stored before the refusal.
    all.push_back({"gview_with_x1_equal_x2_keeps_the_view",
                   {ginit(), gview(10, 10, 10, 20)},
                   {0, 5},
                   [](const std::vector<LioAnswer> &) {
                       EXPECT_EQ(work_word(0x0E), 0);
                       EXPECT_EQ(work_word(0x12), 639);
                       EXPECT_EQ(work_word(0x14), 399);
                   }});
    all.push_back({"gcolor1_all_keep_changes_nothing",
                   {ginit(), gcolor1(0xFF, 0xFF, 0xFF)},
                   {0, 0},
                   [](const std::vector<LioAnswer> &) {
                       const uint8_t *w = lio_data(0x0620);
                       EXPECT_EQ(w[3], 7);
                       EXPECT_EQ(w[4], 0);
                       EXPECT_EQ(*lio_data(0x0A08), 0);
                   }});
    // Colours run from 0 to 7 here, and the refusal has to come before the first dot is drawn.
    all.push_back({"gline_colour_8_refused_with_8_colours",
                   {ginit(), gline(0, 0, 10, 0, 8)},
                   {0, 5},
                   [](const std::vector<LioAnswer> &) { EXPECT_EQ(lio_ink_bytes(), 0u); }});
    all.push_back({"gline_colour_8_drawn_with_16_colours",
                   {ginit(), gcolor1(0xFF, 0xFF, 2), gline(0, 0, 10, 0, 8)},
                   {0, 0, 0},
                   [](const std::vector<LioAnswer> &) {
                       EXPECT_EQ(*lio_data(0x0A08), 2);
                       EXPECT_EQ(off_colour(0, 0, 10, 8), 0);
                       EXPECT_EQ(lio_dot(11, 0), 0);
                   }});
    // At x = 0 the phase is 100 mod 16 = 4, so dots 4 to 11 are on; a pattern restarted at the
    // view's edge would light 8 to 15. Dots 101 to 110 show that the line ends at x = 100.
    all.push_back({"styled_line_clipped_at_the_left_keeps_its_phase",
                   {ginit(), gline(-100, 0, 100, 0, 7, 0, 1, 0xFF, 0x00)},
                   {0, 0},
                   [](const std::vector<LioAnswer> &) {
                       // Pattern FF00h from x = -100: dot x is on when
                       // (x + 100) mod 16 >= 8, i.e. rotated right by 4 at x = 0.
                       for (int x = 0; x <= 110; x++)
                           EXPECT_EQ(lio_dot(x, 0), x <= 100 && (x + 100) % 16 >= 8 ? 7 : 0) << x;
                   }});
    all.push_back({"gcircle_with_unequal_radii_draws_an_ellipse",
                   {ginit(), gcircle({100, 100, 10, 20, 7})},
                   {0, 0},
                   [](const std::vector<LioAnswer> &) {
                       EXPECT_EQ(lio_dot(110, 100), 7);
                       EXPECT_EQ(lio_dot(90, 100), 7);
                       EXPECT_EQ(lio_dot(100, 80), 7);
                       EXPECT_EQ(lio_dot(100, 120), 7);
                       EXPECT_EQ(lio_dot(100, 100), 0);
                       // A corner of the figure's bounding box, which an ellipse never touches.
                       EXPECT_EQ(lio_dot(110, 80), 0);
                   }});
    all.push_back({"gcircle_plots_its_extremes",
                   {ginit(), gcircle({100, 100, 10, 10, 5})},
                   {0, 0},
                   [](const std::vector<LioAnswer> &) {
                       EXPECT_EQ(lio_dot(110, 100), 5);
                       EXPECT_EQ(lio_dot(90, 100), 5);
                       EXPECT_EQ(lio_dot(100, 90), 5);
                       EXPECT_EQ(lio_dot(100, 110), 5);
                       EXPECT_EQ(lio_dot(100, 100), 0);
                   }});
    all.push_back({"gget_of_8_by_1_needs_7_bytes",
                   {ginit(), gpset(8, 5, 1), gpset(9, 5, 2), gpset(15, 5, 4), gget(8, 5, 15, 5, kBuffer, 6),
                    gget(8, 5, 15, 5, kBuffer + 0x10, 7)},
                   {0, 0, 0, 0, 5, 0},
                   [](const std::vector<LioAnswer> &) {
                       EXPECT_EQ(lio_data(kBuffer)[0], 0xEE) << "a refused get stores nothing";
                       const uint8_t *b = lio_data(kBuffer + 0x10);
                       // Width 8 and height 1 as words, then one byte per plane: dot 8 in colour 1
                       // gives 80h, dot 9 in colour 2 gives 40h, dot 15 in colour 4 gives 01h. The
                       // closing EEh is a sentinel just past the 7 bytes.
                       const uint8_t expected[8] = {8, 0, 1, 0, 0x80, 0x40, 0x01, 0xEE};
                       EXPECT_EQ(std::memcmp(b, expected, 8), 0);
                   }});
    // The zero header at +30h is an empty rectangle, accepted without drawing. An 8-dot picture at
    // 633 would end at 640 and is refused; at 632 it ends at 639 and fits, leaving one byte in
    // each of three planes.
    all.push_back({"gput1_empty_rectangle_and_one_past_x2",
                   {ginit(), gput1(100, 100, kBuffer + 0x30, 4, 0, 1, 7, 0), gput1(633, 0, kBuffer + 0x10, 5, 0, 1, 7, 0),
                    gput1(632, 0, kBuffer + 0x10, 5, 0, 1, 7, 0)},
                   {0, 0, 5, 0},
                   [](const std::vector<LioAnswer> &) {
                       EXPECT_EQ(lio_plane_byte(0, 632, 0), 0xF0);
                       EXPECT_EQ(lio_plane_byte(2, 632, 0), 0xF0);
                       EXPECT_EQ(lio_plane_byte(0, 624, 0), 0x00);
                       EXPECT_EQ(lio_ink_bytes(), 3u);
                   }});
    all.push_back({"gget_then_gput1_moves_every_plane",
                   // Switch 0 with a buffer of three planes: one row per plane,
                   // put at a dot that is not byte-aligned.
                   {ginit(), gpset(8, 5, 1), gpset(9, 5, 2), gpset(12, 5, 7), gpset(15, 5, 4),
                    gget(8, 5, 15, 5, kBuffer + 0x40, 7), gcls(), gput1(27, 6, kBuffer + 0x40, 7, 0, 0, 0, 0)},
                   {0, 0, 0, 0, 0, 0, 0, 0},
                   [](const std::vector<LioAnswer> &) {
                       // The dots set at 8, 9, 12 and 15 become entries 0, 1, 4 and 7. Since 27
                       // mod 8 is 3, the row straddles two screen bytes, and dots 26 and 35 show
                       // that nothing spills past its ends.
                       const uint8_t row[8] = {1, 2, 0, 0, 7, 0, 0, 4};
                       for (int i = 0; i < 8; i++) EXPECT_EQ(lio_dot(27 + i, 6), row[i]) << i;
                       EXPECT_EQ(lio_dot(26, 6), 0);
                       EXPECT_EQ(lio_dot(35, 6), 0);
                       EXPECT_EQ(lio_dot(8, 5), 0);
                   }});
    // A width and height of FFFFh need 8192 x 65535 bytes. Cut to 16 bits that product is E000h,
    // which would seem to fit the length of FFFFh.
    all.push_back({"gput1_of_a_huge_header_is_refused",
                   {ginit(), gput1(0, 0, kBuffer + 0x20, 0xFFFF, 0, 1, 7, 0)},
                   {0, 5},
                   [](const std::vector<LioAnswer> &) { EXPECT_EQ(lio_ink_bytes(), 0u); }});
    all.push_back({"gput1_modes_combine_with_the_planes",
                   // A dot row 11110000 PSET in colour 5 over 0, then XOR in colour 3.
                   {ginit(), gput1(16, 2, kBuffer + 0x10, 5, 0, 1, 5, 2), gput1(16, 2, kBuffer + 0x10, 5, 4, 1, 3, 0)},
                   {0, 0, 0},
                   [](const std::vector<LioAnswer> &) {
                       // The left four dots go from 5 to 5 XOR 3 = 6. The right four were laid in
                       // background 2 and stay so, being XORed with 0.
                       for (int x = 16; x < 24; x++) EXPECT_EQ(lio_dot(x, 2), x < 20 ? (5 ^ 3) : 2) << x;
                   }});
    all.push_back({"gput2_of_41h_draws_cg_2941h_in_two_colours",
                   {ginit(), gput2(16, 32, 0x41, 0, 1, 2, 5)},
                   {0, 0},
                   [](const std::vector<LioAnswer> &) {
                       const uint8_t *cg = font_rom + font_kanji_offset(0x29, 0x41);
                       // The service also leaves the 16 glyph bytes it draws at 104Eh of its data
                       // segment.
                       EXPECT_EQ(std::memcmp(lio_data(0x104E), cg, 16), 0);
                       int ink = 0;
                       for (int row = 0; row < 16; row++)
                           for (int bit = 0; bit < 8; bit++) {
                               const bool on = cg[row] & (0x80 >> bit);
                               ink += on;
                               EXPECT_EQ(lio_dot(16 + bit, 32 + row), on ? 2 : 5) << row << "," << bit;
                           }
                       // Guards against a blank glyph, with which the comparisons above would pass
                       // without proving anything.
                       EXPECT_GT(ink, 10);
                   }});
    all.push_back({"gput2_of_a_graphic_character_uses_the_lio_table",
                   {ginit(), gput2(0, 0, 0x7C, 0, 1, 7, 0)},
                   {0, 0},
                   [](const std::vector<LioAnswer> &) {
                       for (int row = 0; row < 16; row++)
                           EXPECT_EQ(lio_plane_byte(1, 0, row), (row % 8) >= 1 && (row % 8) <= 6 ? 0x10 : 0x00) << row;
                   }});
    // Colour 3 sets a dot in plane 1 alone, so lio_dot reads 2 while gpoint2 answers 1. The five
    // ink bytes are two for the line, two for the filled box's rows and one for the single dot.
    all.push_back({"single_plane_mode_draws_and_reads_plane_p",
                   {ginit(), gscreen(2, 0xFF, 1, 0xFF), gline(0, 0, 15, 0, 1), gline(0, 2, 7, 3, 1, 2),
                    gpset(20, 1, 3), gpoint2(20, 1), gpoint2(21, 1), gpoint2(640, 1)},
                   {0, 0, 0, 0, 0, 0, 0, 0},
                   [](const std::vector<LioAnswer> &a) {
                       EXPECT_EQ(lio_plane_byte(1, 0, 0), 0xFF);
                       EXPECT_EQ(lio_plane_byte(1, 8, 0), 0xFF);
                       EXPECT_EQ(lio_plane_byte(1, 0, 2), 0xFF);
                       EXPECT_EQ(lio_plane_byte(1, 0, 3), 0xFF);
                       EXPECT_EQ(lio_dot(20, 1), 2);
                       EXPECT_EQ(a[5].al(), 1);
                       EXPECT_EQ(a[6].al(), 0);
                       EXPECT_EQ(a[7].al(), 0xFF);
                       EXPECT_EQ(lio_ink_bytes(), 5u);
                   }});
    all.push_back({"single_plane_gcls_fills_plane_p",
                   {ginit(), gscreen(2, 0xFF, 2, 0xFF), gcolor1(1, 0xFF, 0xFF), gcls()},
                   {0, 0, 0, 0},
                   [](const std::vector<LioAnswer> &) {
                       EXPECT_EQ(lio_plane_byte(2, 0, 0), 0xFF);
                       EXPECT_EQ(lio_plane_byte(2, 632, 399), 0xFF);
                       // 640 x 400 / 8 = 32000 bytes, exactly one plane.
                       EXPECT_EQ(lio_ink_bytes(), 32000u);
                   }});
    // The get needs 4 + 80 x 400 x 3 = 96004 bytes, more than a 16-bit length can state; cut to 16
    // bits it would be 30468 and seem to fit.
    all.push_back({"hostile_sizes_are_refused_or_bounded",
                   // A full-screen get cannot fit any buffer length; a line
                   // and a circle reaching the ends of the coordinate range.
                   {ginit(), gscreen(3, 0xFF, 0xFF, 0xFF), gget(0, 0, 639, 399, kBuffer, 0xFFFF),
                    gline(-32768, -32768, 32767, 32767, 7, 1), gcircle({0, 0, 32767, 32767, 7}),
                    gcircle({0, 0, 32767, 32766, 7}), gcircle({0, 0, 32767, 0, 7, kLioCircleFilled, 0, 0, 0, 0, 7})},
                   {0, 0, 5, 0, 0, 0, 0},
                   [](const std::vector<LioAnswer> &) {
                       EXPECT_EQ(lio_data(kBuffer)[0], 0xEE);
                       // Every figure lies outside the view but the flat ellipse's line along y = 0.
                       EXPECT_EQ(off_colour(0, 0, 639, 7), 0);
                       EXPECT_EQ(lio_ink_bytes(), 3u * 80u);
                   }});
    // AH goes in as 33h, so a 0 afterwards shows that the service set it.
    all.push_back({"empty_services_answer_0",
                   {ginit(), LioCall{0xAE, {}, 0x33}, LioCall{0xCE, {}, 0x33}},
                   {0, 0, 0},
                   [](const std::vector<LioAnswer> &) { EXPECT_EQ(lio_ink_bytes(), 0u); }});
    return all;
}

TEST_F(LioServiceTest, EdgeCases) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        lio_rig_start(c.calls);
        // Sentinels in the buffers and a one-row 11110000 (8 x 1) picture.
        std::memset(lio_data(kBuffer), 0xEE, 0x20);
        // Width 8, height 1 and one row byte: 5 bytes, the length the gput1 cases pass. It
        // overwrites part of the sentinels, so it has to be copied after them.
        const uint8_t picture[5] = {8, 0, 1, 0, 0xF0};
        std::memcpy(lio_data(kBuffer + 0x10), picture, 5);
        const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(lio_data(kBuffer + 0x20), huge, 4);
        // A run that does not finish ends the whole test here, because its answers would be
        // incomplete.
        ASSERT_TRUE(lio_rig_run(100));
        const std::vector<LioAnswer> answers = lio_rig_answers();
        // The sizes must agree before the loop indexes `c.ah` and before a check picks answers by
        // position.
        ASSERT_EQ(answers.size(), c.ah.size());
        for (size_t i = 0; i < answers.size(); i++) EXPECT_EQ(answers[i].ah(), c.ah[i]) << "call " << i;
        c.check(answers);
    }
}

} // namespace
