// LIO PAINT (INT A9h, AAh) and GCIRCLE's ellipses, arcs, sectors and filled
// figures, called by the guest program. Paints are checked against a flood
// fill computed here from the picture the same calls leave without the paint;
// ellipses against the ideal curve and against outline-plus-paint.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "lio_rig.h"

namespace {

class LioPaintTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lio_rig_boot(); }
    static void TearDownTestSuite() { lio_rig_shutdown(); }
};

// GLINE's box outline.
LioCall box(int x1, int y1, int x2, int y2, int colour) {
    return gline(x1, y1, x2, y2, colour, 1);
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

// Every dot of `after` is `before`'s, except the region, whose dots have
// the colour `colour` gives them.
void expect_painted(const Picture &before, const Picture &after, const std::vector<bool> &region,
                    const std::function<uint8_t(int, int)> &colour) {
    int wrong = 0, filled = 0;
    for (size_t i = 0; i < before.size(); i++) {
        const int x = int(i % 640), y = int(i / 640);
        const uint8_t want = region[i] ? colour(x, y) : before[i];
        filled += region[i];
        if (after[i] != want && wrong++ < 5)
            ADD_FAILURE() << "dot " << x << "," << y << " is " << int(after[i]) << ", want " << int(want);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(filled, 0);
}
void expect_painted(const Picture &before, const Picture &after, const std::vector<bool> &region, uint8_t colour) {
    expect_painted(before, after, region, [colour](int, int) { return colour; });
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
        {"work area of one seed", {gcircle(c), gpaint1(320, 200, 5, 2, kLioPaintStart + 4)}, {0, 7}},
        {"work area of one seed, start first", {gcircle(c), gpaint1(320, 200, 5, 2, 0x0AF0, 0x0AF4)}, {0, 7}},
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
        filled.flags = kLioCircleFilled;
        filled.fill = 4;
        const Picture want = draw({gcircle(o), gpaint1(o.cx, o.cy, 4, 3)}, {0, 0});
        const Picture got = draw({gcircle(filled)}, {0});
        EXPECT_GT(count(got, 4), 4 * o.rx * o.ry / 2) << o.rx << "x" << o.ry; // most of pi rx ry
        EXPECT_EQ(got, want) << o.rx << "x" << o.ry;
    }
    // A tile fills the same dots.
    const uint8_t tile[3] = {0xFF, 0x00, 0x00};
    LioCircle tiled{320, 200, 150, 60, 3, kLioCircleTiled, 0, 0, 0, 0, 3};
    LioCircle plain = tiled;
    plain.flags = kLioCircleFilled;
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
    sector.flags |= kLioCircleFilled, sector.fill = 6;
    LioCircle disc = whole;
    disc.flags = kLioCircleFilled, disc.fill = 6;
    const Picture filled_pie = draw({gcircle(sector)}, {0});
    const Picture filled_disc = draw({gcircle(disc)}, {0});
    for (int y = 0; y < 400; y++)
        for (int x = 0; x < 640; x++) {
            const bool in_quarter = x >= 320 && y <= 200;
            ASSERT_EQ(filled_pie[size_t(y * 640 + x)], in_quarter ? filled_disc[size_t(y * 640 + x)] : 0)
                << x << "," << y;
        }
}

// The colour a three-plane tile gives dot (x, y): its rows count from the
// view's top-left corner, one byte per plane and row, bit 7 the leftmost dot.
uint8_t tile_colour(const uint8_t *tile, int length, int x, int y, int vx1 = 0, int vy1 = 0) {
    const uint8_t bit = uint8_t(0x80 >> ((x - vx1) & 7));
    uint8_t colour = 0;
    for (int p = 0; p < 3; p++)
        if (tile[(3 * (y - vy1) + p) % length] & bit) colour |= uint8_t(1 << p);
    return colour;
}

// A comb: a box whose teeth hang from the top; a ring between two boxes; a
// ring between two ellipses; a rectangular spiral (a long corridor).
std::vector<LioCall> comb() {
    std::vector<LioCall> calls = {box(100, 100, 500, 300, 1)};
    for (int x = 120; x < 500; x += 20) calls.push_back(gline(x, 100, x, 260, 1));
    return calls;
}
std::vector<LioCall> spiral() {
    const int p[][2] = {{100, 50},  {540, 50},  {540, 350}, {140, 350}, {140, 90},  {500, 90},  {500, 310},
                        {180, 310}, {180, 130}, {460, 130}, {460, 270}, {220, 270}, {220, 170}, {420, 170}};
    std::vector<LioCall> calls;
    for (size_t i = 0; i + 1 < std::size(p); i++) calls.push_back(gline(p[i][0], p[i][1], p[i + 1][0], p[i + 1][1], 1));
    return calls;
}

TEST_F(LioPaintTest, PaintFillsConcaveShapesWithAColourOrATile) {
    const uint8_t tile[5] = {0xF0, 0x0F, 0x3C, 0xAA, 0x81}; // 5 bytes: the rows do not repeat with the planes
    struct {
        const char *name;
        std::vector<LioCall> shape;
        int x, y;
        int view[4];
    } cases[] = {
        {"comb from its spine", comb(), 110, 280, {0, 0, 639, 399}},
        {"comb from between two teeth", comb(), 250, 150, {0, 0, 639, 399}},
        {"comb cut by the view", comb(), 110, 280, {0, 120, 333, 399}},
        {"seed on the view's right edge", comb(), 333, 280, {0, 120, 333, 399}},
        {"ring between two boxes", {box(50, 50, 300, 350, 1), box(100, 100, 250, 300, 1)}, 60, 200, {0, 0, 639, 399}},
        {"ring between two ellipses", {gcircle({320, 200, 150, 100, 1}), gcircle({320, 200, 60, 40, 1})}, 200, 200,
         {0, 0, 639, 399}},
        {"spiral's corridor", spiral(), 300, 70, {0, 0, 639, 399}},
        {"spiral's corridor in a view", spiral(), 300, 70, {20, 30, 600, 330}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const int *v = k.view;
        std::vector<LioCall> base = {gview(v[0], v[1], v[2], v[3])};
        base.insert(base.end(), k.shape.begin(), k.shape.end());
        const std::vector<uint8_t> ah(base.size(), 0);
        const Picture before = draw(base, ah);
        ASSERT_NE(before[size_t(k.y * 640 + k.x)], 1);
        const std::vector<bool> region = flood(before, k.x, k.y, 1, v[0], v[1], v[2], v[3]);
        std::vector<uint8_t> ah1 = ah;
        ah1.push_back(0);
        for (int tiled = 0; tiled < 2; tiled++) {
            std::vector<LioCall> calls = base;
            calls.push_back(tiled ? gpaint2(k.x, k.y, 5, 1) : gpaint1(k.x, k.y, 6, 1));
            const Picture after = draw(calls, ah1, tile, 5);
            if (tiled)
                expect_painted(before, after, region,
                               [&](int x, int y) { return tile_colour(tile, 5, x, y, v[0], v[1]); });
            else
                expect_painted(before, after, region, 6);
        }
    }
}

// Seeds on the border colour paint nothing with either call, and the work
// area's two words may come in either order.
TEST_F(LioPaintTest, SeedsOnTheBorderAndTheWorkAreasOrder) {
    const uint8_t tile[3] = {0xFF, 0x00, 0xFF};
    const Picture outline = draw(comb(), std::vector<uint8_t>(comb().size(), 0));
    for (const auto &[x, y] : {std::array<int, 2>{100, 200}, {120, 150}, {500, 300}}) {
        for (const LioCall &paint : {gpaint1(x, y, 6, 1), gpaint2(x, y, 3, 1)}) {
            std::vector<LioCall> calls = comb();
            calls.push_back(paint);
            EXPECT_EQ(draw(calls, std::vector<uint8_t>(calls.size(), 0), tile, 3), outline) << x << "," << y;
        }
    }
    std::vector<LioCall> end_first = comb(), start_first = comb();
    end_first.push_back(gpaint1(110, 280, 6, 1, 0x0FF0, 0x0AF0));
    start_first.push_back(gpaint1(110, 280, 6, 1, 0x0AF0, 0x0FF0));
    const std::vector<uint8_t> ah(end_first.size(), 0);
    const Picture a = draw(end_first, ah);
    EXPECT_NE(a, outline);
    EXPECT_EQ(draw(start_first, ah), a);
}

// The flag byte: 00h the outline alone, 20h filled with the colour at +18,
// 60h tiled with the tile that +18, +19 and +21 give; 40h alone is no fill.
// Each filled figure is its outline plus a paint of its inside, also when
// the view cuts it.
TEST_F(LioPaintTest, CircleFlagByteChoosesTheFill) {
    const uint8_t tile[3] = {0xCC, 0x33, 0xF0};
    for (const int cut : {0, 1}) {
        SCOPED_TRACE(cut ? "view cuts the ellipse" : "whole ellipse");
        const std::vector<LioCall> view = {gview(0, 0, cut ? 400 : 639, 399)};
        const LioCircle o{320, 200, 140, 90, 3};
        auto with = [&](std::vector<LioCall> calls) {
            calls.insert(calls.begin(), view.begin(), view.end());
            return draw(calls, std::vector<uint8_t>(calls.size(), 0), tile, 3);
        };
        const Picture outline = with({gcircle(o)});
        const Picture painted = with({gcircle(o), gpaint1(320, 200, 4, 3)});
        const Picture tiled = with({gcircle(o), gpaint2(320, 200, 3, 3)});
        EXPECT_NE(painted, outline);
        EXPECT_NE(tiled, painted);
        const struct {
            int flags, fill;
            const Picture &want;
        } cases[] = {{0x00, 4, outline}, {0x40, 4, outline}, {0x20, 4, painted}, {0x60, 3, tiled}};
        for (const auto &k : cases) {
            LioCircle c = o;
            c.flags = k.flags, c.fill = k.fill;
            EXPECT_EQ(with({gcircle(c)}), k.want) << "flags " << k.flags;
        }
    }
    // A fill colour beyond the colours and an empty tile are refused.
    const LioCircle bad_colour{320, 200, 140, 90, 3, kLioCircleFilled, 0, 0, 0, 0, 9};
    const LioCircle empty_tile{320, 200, 140, 90, 3, kLioCircleTiled, 0, 0, 0, 0, 0};
    EXPECT_EQ(draw({gcircle(bad_colour), gcircle(empty_tile)}, {5, 5}), Picture(640 * 400));
}

// Every ellipse, however flat or narrow, reaches its four extreme points,
// no dot lies farther than one dot from the curve, and no point of the
// curve lies farther than one dot from a dot; filled, it is the outline
// plus a paint of its inside.
TEST_F(LioPaintTest, EllipsesOfAnyRadiiFollowTheCurve) {
    const int radii[][2] = {{300, 1}, {200, 2}, {100, 1}, {300, 0}, {0, 150}, {0, 0},   {1, 150}, {2, 199},
                            {319, 3}, {5, 3},   {1, 1},   {2, 1},   {150, 60}, {30, 120}, {90, 90}, {319, 199}};
    const int cx = 320, cy = 200;
    for (const auto &r : radii) {
        const int rx = r[0], ry = r[1];
        SCOPED_TRACE(testing::Message() << rx << "x" << ry);
        const Picture p = draw({gcircle({cx, cy, rx, ry, 5})}, {0});
        for (const auto &[x, y] : {std::array<int, 2>{cx + rx, cy}, {cx - rx, cy}, {cx, cy + ry}, {cx, cy - ry}})
            EXPECT_EQ(p[size_t(y * 640 + x)], 5) << "extreme " << x << "," << y;
        // The curve as a polyline of steps under half a dot; the distance of
        // every dot within two dots of it.
        const int n = 16 * (rx + ry) + 64;
        std::vector<double> near(640 * 400, 1e9);
        auto point = [&](int i) {
            const double t = 2 * M_PI * i / n;
            return std::array<double, 2>{cx + rx * std::cos(t), cy + ry * std::sin(t)};
        };
        for (int i = 0; i < n; i++) {
            const auto a = point(i), b = point(i + 1);
            const double dx = b[0] - a[0], dy = b[1] - a[1], len2 = dx * dx + dy * dy;
            for (int y = int(std::lround(a[1])) - 2; y <= int(std::lround(a[1])) + 2; y++)
                for (int x = int(std::lround(a[0])) - 2; x <= int(std::lround(a[0])) + 2; x++) {
                    if (x < 0 || x >= 640 || y < 0 || y >= 400) continue;
                    const double s = len2 > 0 ? std::clamp(((x - a[0]) * dx + (y - a[1]) * dy) / len2, 0.0, 1.0) : 0;
                    const double d = std::hypot(x - a[0] - s * dx, y - a[1] - s * dy);
                    double &m = near[size_t(y * 640 + x)];
                    m = std::min(m, d);
                }
        }
        int far = 0;
        for (size_t i = 0; i < p.size(); i++)
            if (p[i] == 5 && near[i] > 1.0 && far++ < 5)
                ADD_FAILURE() << "dot " << i % 640 << "," << i / 640 << " is " << near[i] << " from the curve";
        int uncovered = 0;
        for (int i = 0; i < n; i++) {
            const auto a = point(i);
            bool covered = false;
            for (int y = int(std::lround(a[1])) - 1; y <= int(std::lround(a[1])) + 1; y++)
                for (int x = int(std::lround(a[0])) - 1; x <= int(std::lround(a[0])) + 1; x++)
                    covered |= x >= 0 && x < 640 && y >= 0 && y < 400 && p[size_t(y * 640 + x)] == 5 &&
                               std::hypot(x - a[0], y - a[1]) <= 1.0;
            if (!covered && uncovered++ < 5) ADD_FAILURE() << "curve point " << a[0] << "," << a[1] << " has no dot";
        }
        LioCircle filled{cx, cy, rx, ry, 5, kLioCircleFilled, 0, 0, 0, 0, 4};
        const Picture want = draw({gcircle({cx, cy, rx, ry, 5}), gpaint1(cx, cy, 4, 5)}, {0, 0});
        EXPECT_EQ(draw({gcircle(filled)}, {0}), want);
        if (rx > 1 && ry > 0) {
            EXPECT_EQ(want[size_t(cy * 640 + cx)], 4);
        }
    }
}

} // namespace
