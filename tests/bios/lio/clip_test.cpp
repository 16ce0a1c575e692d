// Lines far outside the view: the LIO must plot exactly the dots of the
// line cut to the view, the cut computed here in 64-bit arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "lio_rig.h"

namespace {

class LioClipTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lio_rig_boot(); }
    static void TearDownTestSuite() { lio_rig_shutdown(); }
};

struct Segment {
    int64_t x1, y1, x2, y2;
};

// (a x b x 2 / d + 1) >> 1, truncating division, arithmetic shift.
int64_t rounded(int64_t a, int64_t b, int64_t d) {
    return (a * b * 2 / d + 1) >> 1;
}

// The line cut to x 0-639, y 0-399: left to right first, then top to bottom
// (the first given point leading on equal y); each axis cuts both ends on
// the line as it stood before that axis.
std::optional<Segment> reference_clip(Segment s) {
    const bool first_left = s.x1 <= s.x2;
    int64_t h = first_left ? s.x1 : s.x2, f = first_left ? s.y1 : s.y2;
    int64_t g = first_left ? s.x2 : s.x1, e = first_left ? s.y2 : s.y1;
    if (h > 639 || g < 0) return std::nullopt;
    const int64_t hf = f, he = e, hh = h, hg = g;
    if (hh < 0) f = hf + rounded(0 - hh, he - hf, hg - hh), h = 0;
    if (hg > 639) e = he - rounded(he - hf, hg - 639, hg - hh), g = 639;
    const int64_t ax = first_left ? h : g, ay = first_left ? f : e;
    const int64_t bx = first_left ? g : h, by = first_left ? e : f;
    const bool a_top = ay <= by;
    int64_t u = a_top ? ax : bx, t = a_top ? ay : by, l = a_top ? bx : ax, r = a_top ? by : ay;
    if (t > 399 || r < 0) return std::nullopt;
    const int64_t vu = u, vt = t, vl = l, vr = r;
    if (vt < 0) u = vu + rounded(0 - vt, vl - vu, vr - vt), t = 0;
    if (vr > 399) l = vl - rounded(vl - vu, vr - 399, vr - vt), r = 399;
    return Segment{u, t, l, r};
}

// GINIT, then the 400-line colour screen, whose view reaches y = 399.
LioCall ginit() {
    return {0xA0, {}};
}
LioCall screen_400() {
    return {0xA1, LioBlock{}.b(3).b(0xFF).b(0xFF).b(0xFF)};
}

LioCall line(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    return {0xA7, LioBlock{}.w(int(x1)).w(int(y1)).w(int(x2)).w(int(y2)).b(7).b(0).b(0).b(0).b(0).b(0).w(0).w(0)};
}

std::vector<uint8_t> planes() {
    std::vector<uint8_t> all;
    for (uint32_t base : kLioPlanes) all.insert(all.end(), &main_memory[base], &main_memory[base + 0x8000]);
    return all;
}

TEST_F(LioClipTest, LinesFarOutsideTheViewPlotTheReferenceCut) {
    const Segment lines[] = {
        {-30000, 0, 30000, 399},       // the shallow line across the whole range
        {30000, 399, -30000, 0},       // the same, given right to left
        {-32768, -32768, 32767, 32767}, // products beyond 32 bits
        {32767, -32000, -32768, 32767},
        {-500, 700, 900, -300},
        {320, -20000, 321, 20000},     // nearly vertical
        {-1000, 50, 2000, 50},         // horizontal, cut at both sides
    };
    for (const Segment &s : lines) {
        SCOPED_TRACE(::testing::Message() << s.x1 << "," << s.y1 << " - " << s.x2 << "," << s.y2);
        const std::optional<Segment> cut = reference_clip(s);
        ASSERT_TRUE(cut.has_value());
        lio_rig_call({ginit(), screen_400(), line(s.x1, s.y1, s.x2, s.y2)});
        const std::vector<uint8_t> drawn = planes();
        lio_rig_call({ginit(), screen_400(), line(cut->x1, cut->y1, cut->x2, cut->y2)});
        EXPECT_TRUE(drawn == planes());
        EXPECT_EQ(lio_dot(int(cut->x1), int(cut->y1)), 7);
        EXPECT_EQ(lio_dot(int(cut->x2), int(cut->y2)), 7);
        EXPECT_GT(lio_ink_bytes(), 30u);
    }
    // Wholly outside: nothing.
    lio_rig_call({ginit(), screen_400(), line(-30000, -5, 30000, -1), line(640, 0, 30000, 399)});
    EXPECT_EQ(lio_ink_bytes(), 0u);
}

} // namespace
