// Every LIO call that takes a colour, called by the guest program with each
// colour beyond the colours of the palette mode: refused with 05h, nothing
// drawn and nothing stored; the last colour of the mode is drawn.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lio_rig.h"

namespace {

// One booted machine serves the whole suite; lio_rig_start clears the planes and the LIO's segment
// before each list of calls, so no case sees the last one's dots or settings.
class LioColourRangeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lio_rig_boot(); }
    static void TearDownTestSuite() { lio_rig_shutdown(); }
};

constexpr uint16_t kBuffer = 0x4000; // GPUT1's picture in the LIO's segment

LioCall gcircle_flat(int colour) {
    return gcircle({200, 200, 80, 30, colour});
}
// The length 5 is the size of the picture that the test stores at kBuffer.
LioCall gput1(int fg, int bg) {
    return {0xAC, LioBlock{}.w(100).w(100).w(kBuffer).w(0x1000).w(5).b(0).b(1).b(fg).b(bg)};
}
LioCall gput2(int fg, int bg) {
    return {0xAD, LioBlock{}.w(100).w(100).w('A').b(0).b(1).b(fg).b(bg)};
}
// FFh leaves a field as it was, so a case changes just the colour it passes. This is also why the
// refused colours stop at FEh.
LioCall gcolor1(int background, int foreground) {
    return {0xA3, LioBlock{}.b(0xFF).b(background).b(0xFF).b(foreground).b(0xFF)};
}

// Splits the calls by how a refusal shows: for drawing calls the planes must stay blank, for
// GCOLOR1 a byte of the work record must keep its value.
struct ColourCall {
    const char *name;
    std::function<LioCall(int)> call; // the call with colour argument c
    int work_byte = -1;               // the work record byte the call stores c in, or -1: it draws
};

// Where a call takes a second colour, it is a fixed one from 0 to 3, valid in both palette modes,
// so only c can cause a refusal. Calls with both an outline or border and a fill appear once for
// each, since either argument must be checked.
std::vector<ColourCall> colour_calls() {
    return {
        {"GPSET",
         [](int c) {
             return LioCall{0xA6, LioBlock{}.w(100).w(100).b(c)};
         }},
        {"GLINE line", [](int c) { return gline(0, 0, 100, 0, c); }},
        {"GLINE box", [](int c) { return gline(10, 10, 100, 50, c, 1); }},
        {"GLINE filled box", [](int c) { return gline(10, 10, 100, 50, c, 2); }},
        {"GLINE bordered box, border", [](int c) { return gline(10, 10, 100, 50, c, 2, 1, 2); }},
        {"GLINE bordered box, fill", [](int c) { return gline(10, 10, 100, 50, 2, 2, 1, c); }},
        {"GLINE tiled box", [](int c) { return gline_tiled(10, 10, 100, 50, c, 4); }},
        {"GCIRCLE circle",
         [](int c) {
             return gcircle({200, 200, 50, 50, c});
         }},
        {"GCIRCLE ellipse", gcircle_flat},
        {"GCIRCLE filled, outline",
         [](int c) {
             return gcircle({200, 200, 50, 50, c, kLioCircleFilled, 0, 0, 0, 0, 2});
         }},
        {"GCIRCLE filled, fill",
         [](int c) {
             return gcircle({200, 200, 50, 50, 2, kLioCircleFilled, 0, 0, 0, 0, c});
         }},
        {"GCIRCLE tiled, outline",
         [](int c) {
             return gcircle({200, 200, 50, 50, c, kLioCircleTiled, 0, 0, 0, 0, 4});
         }},
        {"GPAINT1 fill", [](int c) { return gpaint1(100, 100, c, 3); }},
        {"GPAINT1 border", [](int c) { return gpaint1(100, 100, 3, c); }},
        {"GPAINT2 border", [](int c) { return gpaint2(100, 100, 4, c); }},
        {"GPUT1 foreground", [](int c) { return gput1(c, 0); }},
        {"GPUT1 background", [](int c) { return gput1(1, c); }},
        {"GPUT2 foreground", [](int c) { return gput2(c, 0); }},
        {"GPUT2 background", [](int c) { return gput2(1, c); }},
        {"GCOLOR1 foreground", [](int c) { return gcolor1(0xFF, c); }, 3},
        {"GCOLOR1 background", [](int c) { return gcolor1(c, 0xFF); }, 4},
    };
}

TEST_F(LioColourRangeTest, ColoursBeyondTheModeAreRefused) {
    const struct {
        const char *name;
        int palette_mode;
        int last;                // the mode's last colour, drawn
        // Each list starts one past the last colour. 13h would become the valid colour 3 if only
        // its low three or four bits were looked at, so a call that masks instead of refusing
        // fails here.
        std::vector<int> beyond; // refused
    } modes[] = {
        {"8 colours", 0, 7, {8, 0x0F, 0x13, 0xFE}},
        {"16 colours", 2, 15, {0x10, 0x13, 0xFE}},
    };
    for (const auto &m : modes) {
        for (const ColourCall &k : colour_calls()) {
            std::vector<int> colours = m.beyond;
            colours.push_back(m.last);
            for (const int colour : colours) {
                SCOPED_TRACE(testing::Message() << m.name << ", " << k.name << ", colour " << colour);
                // GINIT comes first and the palette mode is set before the call under test, which
                // is therefore answer 3.
                const std::vector<LioCall> calls = {
                    {0xA0, {}},
                    {0xA3, LioBlock{}.b(0xFF).b(0xFF).b(0xFF).b(0xFF).b(m.palette_mode)},
                    {0xA1, LioBlock{}.b(3).b(0xFF).b(0xFF).b(0xFF)},
                    k.call(colour),
                };
                // Must come before the two writes below, because it zeroes the LIO's whole
                // segment; the guest program does not run until lio_rig_run.
                lio_rig_start(calls);
                const uint8_t picture[5] = {8, 0, 1, 0, 0xF0}; // 8 x 1 dots, 11110000
                std::memcpy(lio_data(kBuffer), picture, sizeof picture);
                // A tile of all ones sets dots in every plane, so an accepted tiled call is sure
                // to leave ink.
                std::memset(lio_data(kLioTile), 0xFF, 4);
                ASSERT_TRUE(lio_rig_run(100));
                const std::vector<LioAnswer> answers = lio_rig_answers();
                ASSERT_EQ(answers.size(), calls.size());
                const bool refused = colour != m.last;
                // AH carries the result: in the 8-colour mode colour 7 must answer 0 and colour 8
                // must answer 5.
                EXPECT_EQ(answers[3].ah(), refused ? 5 : 0);
                const uint8_t *work = lio_data(0x0620);
                if (k.work_byte < 0) {
                    if (refused)
                        EXPECT_EQ(lio_ink_bytes(), 0u);
                    else
                        EXPECT_GT(lio_ink_bytes(), 0u);
                } else {
                    // After a refusal the values from GINIT must still stand, foreground 7 in byte
                    // 3 and background 0 in byte 4. In the 16-colour mode, foreground 15 is stored
                    // as 15, while 10h leaves the 7.
                    EXPECT_EQ(work[k.work_byte], refused ? (k.work_byte == 3 ? 7 : 0) : colour);
                }
                // The palette mode must survive the call, whether it was refused or not.
                EXPECT_EQ(*lio_data(0x0A08), m.palette_mode);
            }
        }
    }
}

} // namespace
