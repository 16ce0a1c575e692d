// LIO PAINT (INT A9h, AAh) and GCIRCLE's ellipses, arcs, sectors and filled
// figures, called by the guest program. Paints are checked against a flood
// fill computed here from the picture the same calls leave without the paint;
// ellipses against the ideal curve and against outline-plus-paint.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "lio_rig.h"

namespace {

class LioPaintTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lio_rig_boot(); }
    static void TearDownTestSuite() { lio_rig_shutdown(); }
};

constexpr uint16_t kWork = 0x6000, kWorkEnd = 0x7000; // 1024 pending seeds

// GLINE's box outline.
LioCall box(int x1, int y1, int x2, int y2, int colour) {
    return gline(x1, y1, x2, y2, colour, 1);
}
LioCall gpaint1(int x, int y, int fill, int border, uint16_t end = kWorkEnd) {
    return {0xA9, LioBlock{}.w(x).w(y).b(fill).b(border).w(kWork).w(end)};
}
LioCall gpaint2(int x, int y, int length, int border) {
    return {0xAA, LioBlock{}.w(x).w(y).b(length).w(kLioTile).w(0x1000).b(border).w(kWork).w(kWorkEnd)};
}

using Picture = std::vector<uint8_t>; // 640 x 400 colours

Picture picture() {
    Picture p(640 * 400);
    for (int y = 0; y < 400; y++)
        for (int x = 0; x < 640; x++) p[size_t(y * 640 + x)] = lio_dot(x, y);
    return p;
}

// Runs GINIT, a 400-line colour screen and the calls, expecting the
// answers; the picture they leave.
Picture draw(std::vector<LioCall> calls, std::vector<uint8_t> ah, const uint8_t *tile = nullptr,
             int tile_length = 0) {
    calls.insert(calls.begin(), {{0xA0, {}}, {0xA1, LioBlock{}.b(3).b(0).b(0xFF).b(0xFF)}});
    ah.insert(ah.begin(), {0, 0});
    lio_rig_start(calls);
    if (tile) std::memcpy(lio_data(kLioTile), tile, size_t(tile_length));
    EXPECT_TRUE(lio_rig_run(300));
    const std::vector<LioAnswer> answers = lio_rig_answers();
    EXPECT_EQ(answers.size(), ah.size());
    for (size_t i = 0; i < answers.size() && i < ah.size(); i++) EXPECT_EQ(answers[i].ah(), ah[i]) << "call " << i;
    return picture();
}

// The region a paint from (x, y) must fill: 4-connected dots of the view
// that are not in the border colour.
std::vector<bool> flood(const Picture &p, int x, int y, uint8_t border, int vx1 = 0, int vy1 = 0, int vx2 = 639,
                        int vy2 = 399) {
    std::vector<bool> in(p.size());
    std::vector<std::array<int, 2>> todo = {{x, y}};
    while (!todo.empty()) {
        const auto [px, py] = todo.back();
        todo.pop_back();
        if (px < vx1 || px > vx2 || py < vy1 || py > vy2) continue;
        const size_t i = size_t(py * 640 + px);
        if (in[i] || p[i] == border) continue;
        in[i] = true;
        todo.push_back({px - 1, py});
        todo.push_back({px + 1, py});
        todo.push_back({px, py - 1});
        todo.push_back({px, py + 1});
    }
    return in;
}

// Every dot of `after` is `before`'s, except the region, which has `colour`.
void expect_painted(const Picture &before, const Picture &after, const std::vector<bool> &region, uint8_t colour) {
    int wrong = 0, filled = 0;
    for (size_t i = 0; i < before.size(); i++) {
        const uint8_t want = region[i] ? colour : before[i];
        filled += region[i];
        if (after[i] != want && wrong++ < 5)
            ADD_FAILURE() << "dot " << i % 640 << "," << i / 640 << " is " << int(after[i]) << ", want " << int(want);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(filled, 0);
}

TEST_F(LioPaintTest, PaintFillsTheInsideOfABox) {
    const Picture before = draw({box(100, 50, 200, 150, 2)}, {0});
    const Picture after = draw({box(100, 50, 200, 150, 2), gpaint1(150, 100, 5, 2)}, {0, 0});
    std::vector<bool> inside(before.size());
    for (int y = 51; y <= 149; y++)
        for (int x = 101; x <= 199; x++) inside[size_t(y * 640 + x)] = true;
    expect_painted(before, after, inside, 5);
}

TEST_F(LioPaintTest, PaintFillsTheInsideOfACircleAndOfAnEllipse) {
    for (const LioCircle &c :
         {LioCircle{320, 200, 90, 90, 3}, LioCircle{320, 200, 150, 60, 3}, LioCircle{200, 150, 25, 110, 3}}) {
        const Picture before = draw({gcircle(c)}, {0});
        const Picture after = draw({gcircle(c), gpaint1(c.cx, c.cy, 6, 3)}, {0, 0});
        const std::vector<bool> region = flood(before, c.cx, c.cy, 3);
        // The outline is closed: the region stays inside its box.
        for (size_t i = 0; i < region.size(); i++)
            if (region[i]) {
                const int x = int(i % 640), y = int(i / 640);
                ASSERT_TRUE(std::abs(x - c.cx) < c.rx && std::abs(y - c.cy) < c.ry) << x << "," << y;
            }
        expect_painted(before, after, region, 6);
    }
}

TEST_F(LioPaintTest, PaintStaysInTheViewAndFillsWithATile) {
    // A box reaching past the view's right edge: the view edge bounds the paint.
    const std::vector<LioCall> base = {gview(0, 0, 400, 399), box(300, 100, 500, 200, 1)};
    const Picture before = draw(base, {0, 0});
    std::vector<LioCall> calls = base;
    calls.push_back(gpaint1(350, 150, 4, 1));
    const Picture after = draw(calls, {0, 0, 0});
    expect_painted(before, after, flood(before, 350, 150, 1, 0, 0, 400, 399), 4);
    EXPECT_EQ(after[size_t(150 * 640 + 401)], 0);

    // GPAINT2: one tile row of planes 0, 1, 2; bit 7 the leftmost dot.
    const uint8_t tile[3] = {0xF0, 0x00, 0x3C};
    const Picture tiled = draw({box(100, 50, 200, 150, 7), gpaint2(150, 100, 3, 7)}, {0, 0}, tile, 3);
    int wrong = 0;
    for (int y = 51; y <= 149; y++)
        for (int x = 101; x <= 199; x++) {
            const uint8_t bit = uint8_t(0x80 >> (x & 7));
            const uint8_t want = uint8_t(((tile[0] & bit) ? 1 : 0) | ((tile[2] & bit) ? 4 : 0));
            wrong += tiled[size_t(y * 640 + x)] != want;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(tiled[size_t(50 * 640 + 150)], 7);
}

TEST_F(LioPaintTest, SeedsThatPaintNothingAndAnOverflowingWorkArea) {
    const LioCircle c{320, 200, 100, 50, 2};
    const Picture outline = draw({gcircle(c)}, {0});
    struct {
        const char *name;
        std::vector<LioCall> calls;
        std::vector<uint8_t> ah;
    } cases[] = {
        {"seed on the border", {gcircle(c), gpaint1(420, 200, 5, 2)}, {0, 0}},
        {"seed outside the view", {gcircle(c), gview(200, 100, 440, 300), gpaint1(10, 10, 5, 2)}, {0, 0, 0}},
        {"work area of one seed", {gcircle(c), gpaint1(320, 200, 5, 2, kWork + 4)}, {0, 7}},
        {"colour out of range", {gcircle(c), gpaint1(320, 200, 9, 2)}, {0, 5}},
        {"tile of length 0", {gcircle(c), gpaint2(320, 200, 0, 2)}, {0, 5}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(draw(k.calls, k.ah), outline);
    }
}

// In single-plane mode the border is a set dot of the active plane, and the
// paint sets that plane alone.
TEST_F(LioPaintTest, SinglePlaneModePaintsTheActivePlane) {
    const LioCall plane1 = {0xA1, LioBlock{}.b(2).b(0xFF).b(1).b(0xFF)}; // 400 lines, plane 1
    const Picture before = draw({plane1, box(100, 50, 200, 150, 1)}, {0, 0});
    const Picture after = draw({plane1, box(100, 50, 200, 150, 1), gpaint1(150, 100, 1, 1)}, {0, 0, 0});
    EXPECT_EQ(before[size_t(50 * 640 + 150)], 2);
    expect_painted(before, after, flood(before, 150, 100, 2), 2);
}

// Dots of colour `colour`.
int count(const Picture &p, uint8_t colour) {
    int n = 0;
    for (uint8_t v : p) n += v == colour;
    return n;
}

TEST_F(LioPaintTest, EllipseOutlineFollowsTheCurve) {
    for (const LioCircle &c :
         {LioCircle{320, 200, 150, 60, 5}, LioCircle{100, 200, 30, 120, 5}, LioCircle{500, 100, 7, 3, 5}}) {
        const Picture p = draw({gcircle(c)}, {0});
        SCOPED_TRACE(testing::Message() << c.rx << "x" << c.ry);
        for (const auto &[x, y] : {std::array<int, 2>{c.cx + c.rx, c.cy}, {c.cx - c.rx, c.cy}, {c.cx, c.cy + c.ry},
                                   {c.cx, c.cy - c.ry}})
            EXPECT_EQ(p[size_t(y * 640 + x)], 5) << x << "," << y;
        int dots = 0;
        for (int y = 0; y < 400; y++)
            for (int x = 0; x < 640; x++) {
                if (p[size_t(y * 640 + x)] != 5) continue;
                dots++;
                const double u = double(x - c.cx) / c.rx, v = double(y - c.cy) / c.ry;
                // Within one dot of the ideal curve along its normal.
                const double g = std::sqrt(u * u + v * v);
                const double grad = 2 * std::hypot(u / c.rx, v / c.ry);
                EXPECT_LE(std::abs(g * g - 1) / grad, 1.0) << x << "," << y;
                // Symmetric about both axes.
                EXPECT_EQ(p[size_t(y * 640 + 2 * c.cx - x)], 5);
                EXPECT_EQ(p[size_t((2 * c.cy - y) * 640 + x)], 5);
            }
        EXPECT_GE(dots, 2 * (c.rx + c.ry));
    }
}

TEST_F(LioPaintTest, FilledEllipseIsOutlinePlusPaint) {
    for (const LioCircle &o :
         {LioCircle{320, 200, 150, 60, 3}, LioCircle{320, 200, 70, 70, 3}, LioCircle{200, 200, 20, 150, 3}}) {
        LioCircle filled = o;
        filled.fill_switch = 1;
        filled.fill = 4;
        const Picture want = draw({gcircle(o), gpaint1(o.cx, o.cy, 4, 3)}, {0, 0});
        const Picture got = draw({gcircle(filled)}, {0});
        EXPECT_GT(count(got, 4), 4 * o.rx * o.ry / 2) << o.rx << "x" << o.ry; // most of pi rx ry
        EXPECT_EQ(got, want) << o.rx << "x" << o.ry;
    }
    // A tile fills the same dots.
    const uint8_t tile[3] = {0xFF, 0x00, 0x00};
    LioCircle tiled{320, 200, 150, 60, 3, 0, 0, 0, 0, 0, 2, 3};
    LioCircle plain = tiled;
    plain.fill_switch = 1;
    plain.fill = 1;
    const Picture plain_fill = draw({gcircle(plain)}, {0});
    EXPECT_GT(count(plain_fill, 1), 0);
    EXPECT_EQ(draw({gcircle(tiled)}, {0}, tile, 3), plain_fill);
}

TEST_F(LioPaintTest, ArcsAndSectors) {
    const LioCircle whole{320, 200, 120, 60, 6};
    const Picture full = draw({gcircle(whole)}, {0});
    // From the positive x axis to the negative y axis on screen (upwards):
    // counter-clockwise, the upper right quarter.
    LioCircle arc = whole;
    arc.flags = 3;
    arc.sx = 400, arc.sy = 200, arc.ex = 320, arc.ey = 100;
    const Picture quarter = draw({gcircle(arc)}, {0});
    for (int y = 0; y < 400; y++)
        for (int x = 0; x < 640; x++) {
            const bool in_quarter = x >= 320 && y <= 200;
            ASSERT_EQ(quarter[size_t(y * 640 + x)], in_quarter ? full[size_t(y * 640 + x)] : 0) << x << "," << y;
        }
    // The other way round: three quarters.
    LioCircle rest = arc;
    std::swap(rest.sx, rest.ex), std::swap(rest.sy, rest.ey);
    const Picture three = draw({gcircle(rest)}, {0});
    EXPECT_GT(count(three, 6), 2 * count(quarter, 6));
    EXPECT_EQ(three[size_t(200 * 640 + 200)], 6); // the left end

    // A sector: both radii drawn; filled, it is the filled ellipse's quarter.
    LioCircle sector = arc;
    sector.flags = 0x0F;
    const Picture pie = draw({gcircle(sector)}, {0});
    for (int x = 320; x <= 440; x++) EXPECT_EQ(pie[size_t(200 * 640 + x)], 6) << x;
    for (int y = 140; y <= 200; y++) EXPECT_EQ(pie[size_t(y * 640 + 320)], 6) << y;
    sector.fill_switch = 1, sector.fill = 6;
    LioCircle disc = whole;
    disc.fill_switch = 1, disc.fill = 6;
    const Picture filled_pie = draw({gcircle(sector)}, {0});
    const Picture filled_disc = draw({gcircle(disc)}, {0});
    for (int y = 0; y < 400; y++)
        for (int x = 0; x < 640; x++) {
            const bool in_quarter = x >= 320 && y <= 200;
            ASSERT_EQ(filled_pie[size_t(y * 640 + x)], in_quarter ? filled_disc[size_t(y * 640 + x)] : 0)
                << x << "," << y;
        }
}

} // namespace
