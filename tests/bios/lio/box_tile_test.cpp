// GLINE's tiled box fill (type 2, switch 2) called by the guest program and
// checked dot by dot against a model kept here: the tile is laid as PAINT
// and GCIRCLE lay it, from the view's top-left corner, one byte per plane
// in use and row, bit 7 the leftmost dot, every dot taking the tile's own
// colour (its zero bits clear), the dots outside the clipped box untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lio_rig.h"

namespace {

class LioBoxTileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lio_rig_boot(); }
    static void TearDownTestSuite() { lio_rig_shutdown(); }
};

using Picture = std::vector<uint8_t>; // 640 x 400 colours, planes 0-3 as bits 0-3

Picture picture() {
    Picture p(640 * 400);
    for (int y = 0; y < 400; y++)
        for (int x = 0; x < 640; x++)
            p[size_t(y * 640 + x)] = lio_dot(x, y);
    return p;
}

// How the screen is set up: the palette mode, the GSCREEN mode and active
// selection, and what the planes in use then are.
struct ScreenSetup {
    const char *name;
    int palette_mode;
    int screen_mode, active;
    int planes; // planes in use, 1 in single-plane mode
    int plane;  // the single plane
    int lines = 400;
    int first_row = 0; // 200 for the lower half-screen of the 200-line modes
};

struct View {
    int x1, y1, x2, y2;
};

struct Box {
    int x1, y1, x2, y2;
};

// Model of the fill: dot (x, y) of a clipped box gets, in plane i of the n
// in use, bit (x - view x1) AND 7 (from bit 7) of tile byte
// (n (y - view y1) + i) mod length, view x1 and y1 clipped to the screen.
void model_fill(Picture &p, const ScreenSetup &s, const View &v, Box b, const uint8_t *tile, int length) {
    const int vx1 = std::max(v.x1, 0), vy1 = std::max(v.y1, 0);
    const int vx2 = std::min(v.x2, 639), vy2 = std::min(v.y2, s.lines - 1);
    if (b.x1 > b.x2) std::swap(b.x1, b.x2);
    if (b.y1 > b.y2) std::swap(b.y1, b.y2);
    for (int y = std::max(b.y1, vy1); y <= std::min(b.y2, vy2); y++)
        for (int x = std::max(b.x1, vx1); x <= std::min(b.x2, vx2); x++) {
            const uint8_t bit = uint8_t(0x80 >> ((x - vx1) & 7));
            uint8_t &dot = p[size_t((s.first_row + y) * 640 + x)];
            for (int i = 0; i < s.planes; i++) {
                const bool on = (tile[(s.planes * (y - vy1) + i) % length] & bit) != 0;
                const int plane = s.planes == 1 ? s.plane : i;
                dot = uint8_t(on ? dot | (1 << plane) : dot & ~(1 << plane));
            }
        }
}

// An arbitrary picture to lay the boxes over, so that both the dots a tile
// sets and those it clears show.
void scribble_planes(uint32_t seed) {
    for (uint32_t base : kLioPlanes)
        for (uint32_t i = 0; i < 32000; i++) {
            seed = seed * 1103515245u + 12345u;
            main_memory[base + i] = uint8_t(seed >> 16);
        }
}

TEST_F(LioBoxTileTest, TiledBoxesMatchTheModel) {
    // Bytes that no rotation or reversal maps onto each other.
    const uint8_t tile[8] = {0x80, 0x3A, 0xC5, 0x01, 0x7E, 0x96, 0x0F, 0xE8};
    const ScreenSetup setups[] = {
        {"8 colours", 0, 3, 0xFF, 3, 0},
        {"16 colours", 2, 3, 0xFF, 4, 0},
        {"single plane 1 of 8 colours", 0, 2, 1, 1, 1},
        {"single plane 3 of 16 colours", 2, 2, 3, 1, 3},
        {"200 lines, single plane 1 of the lower half", 0, 1, 4, 1, 1, 200, 200},
    };
    for (const ScreenSetup &s : setups) {
        for (int length = 1; length <= 8; length++) {
            SCOPED_TRACE(testing::Message() << s.name << ", tile of " << length);
            // The view's corner moves with the length; the last one lies
            // partly off the screen, so the clipped corner counts.
            const View v = length == 8 ? View{-5, -3, 630, 380}
                                       : View{3 + 5 * length, 11 + length, 620 - length, 390 - 2 * length};
            std::vector<LioCall> calls = {{0xA0, {}}};
            if (s.palette_mode)
                calls.push_back({0xA3, LioBlock{}.b(0xFF).b(0xFF).b(0xFF).b(0xFF).b(s.palette_mode)});
            calls.push_back({0xA1, LioBlock{}.b(s.screen_mode).b(0xFF).b(s.active).b(0xFF)});
            calls.push_back(gview(v.x1, v.y1, v.x2, v.y2));
            // x1 at every phase mod 8, in three rows: across the view's top
            // edge, inside it with the corners given either way round, and
            // across its bottom edge; the first column crosses its left
            // edge for the later views, the last its right edge.
            std::vector<Box> boxes;
            for (int k = 0; k < 8; k++) {
                const int x1 = 24 + 72 * k + k, x2 = x1 + (k == 7 ? 100 : 50);
                boxes.push_back({x1, v.y1 - 6, x2, v.y1 + 18});
                boxes.push_back(k & 1 ? Box{x2, 180 + k, x1, 150 + k} : Box{x1, 150 + k, x2, 180 + k});
                boxes.push_back({x1, v.y2 - 10, x2, v.y2 + 15});
            }
            for (const Box &b : boxes)
                calls.push_back(gline_tiled(b.x1, b.y1, b.x2, b.y2, 5, length));
            lio_rig_start(calls);
            std::memcpy(lio_data(kLioTile), tile, sizeof tile);
            scribble_planes(uint32_t(length * 16 + s.planes + s.plane));
            Picture want = picture();
            ASSERT_TRUE(lio_rig_run(200));
            for (const LioAnswer &a : lio_rig_answers())
                EXPECT_EQ(a.ah(), 0);
            for (const Box &b : boxes)
                model_fill(want, s, v, b, tile, length);
            const Picture got = picture();
            int wrong = 0;
            for (size_t i = 0; i < got.size(); i++)
                if (got[i] != want[i] && wrong++ < 3)
                    ADD_FAILURE() << "dot " << i % 640 << "," << i / 640 << " is " << int(got[i]) << ", want "
                                  << int(want[i]);
            EXPECT_EQ(wrong, 0);
        }
    }
}

} // namespace
