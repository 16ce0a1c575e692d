// A whole picture drawn by the LIO, pinned as hashes of the four planes
// (inspected once as a PNG: set PC98_LIO_SCENE_PNG to a file name to write
// it again), and the wait that holds the caller while the GDC is busy.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cpu/cpu.h"
#include "lio_rig.h"
#include "bus/event.h"

namespace {

class LioSceneTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lio_rig_boot(); }
    static void TearDownTestSuite() { lio_rig_shutdown(); }
};

uint64_t plane_hash(int plane) {
    uint64_t h = 0xCBF29CE484222325ull; // FNV-1a
    for (uint32_t i = 0; i < 32000; i++) {
        h ^= main_memory[kLioPlanes[plane] + i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// The picture in the eight digital colours (bit 0 blue, 1 red, 2 green).
void write_png(const char *path) {
    std::vector<uint8_t> rgb(640 * 400 * 3);
    for (int y = 0; y < 400; y++)
        for (int x = 0; x < 640; x++) {
            const uint8_t c = lio_dot(x, y);
            uint8_t *p = &rgb[3 * (y * 640 + x)];
            p[0] = (c & 2) ? 255 : 0;
            p[1] = (c & 4) ? 255 : 0;
            p[2] = (c & 1) ? 255 : 0;
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 640;
    image.height = 400;
    image.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&image, path, 0, rgb.data(), 0, nullptr);
}

LioCall line_block(int x1, int y1, int x2, int y2, int colour, int type, int sw, int b0b, int length = 0,
                   int tile = 0) {
    return {0xA7,
            LioBlock{}.w(x1).w(y1).w(x2).w(y2).b(colour).b(type).b(sw).b(b0b).b(0).b(length).w(tile).w(0x1000)};
}

LioCall character(int x, int code, int colour) {
    return {0xAD, LioBlock{}.w(x).w(300).w(code).b(0).b(1).b(colour).b(0)};
}

TEST_F(LioSceneTest, SceneGivesThePinnedPicture) {
    constexpr uint16_t kTile = 0x5000;
    const std::vector<LioCall> calls = {
        {0xA0, {}},
        {0xA1, LioBlock{}.b(3).b(0).b(0xFF).b(0xFF)}, // 400 lines, colour, display on
        line_block(20, 20, 300, 180, 2, 1, 0, 0),     // box outline in red
        line_block(340, 20, 620, 180, 7, 2, 2, 0, 6, kTile), // tiled box
        line_block(20, 220, 200, 380, 4, 2, 1, 1),    // blue box with a green border
        {0xA8, LioBlock{}.w(400).w(300).w(80).w(80).b(6).w(0).w(0).w(0).w(0).w(0).w(0).w(0)},
        character(560, 'L', 5),
        character(568, 'I', 5),
        character(576, 'O', 5),
    };
    lio_rig_start(calls);
    const uint8_t tile[6] = {0x81, 0x42, 0x24, 0x18, 0xFF, 0x00};
    for (int i = 0; i < 6; i++) lio_data(kTile)[i] = tile[i];
    ASSERT_TRUE(lio_rig_run(200));
    for (const LioAnswer &a : lio_rig_answers()) EXPECT_EQ(a.ah(), 0);
    if (const char *path = std::getenv("PC98_LIO_SCENE_PNG")) write_png(path);
    const uint64_t expected[4] = {0x96706BEC63FB9D93ull, 0xA031066B906DABBFull, 0x258AF92201C62BE1ull, 0xCA662ABE6CEF6725ull};
    for (int p = 0; p < 4; p++) EXPECT_EQ(plane_hash(p), expected[p]) << "plane " << p;
}

TEST_F(LioSceneTest, WaitHoldsTheCallerWhileTheGdcIsBusy) {
    // A get of 200 full rows (48000 bytes) keeps the GDC busy for 576000 clocks.
    lio_rig_start({{0xA0, {}}, {0xAB, LioBlock{}.w(0).w(0).w(639).w(199).w(0).w(0x2000).w(48004)}});
    int waiting_frames = 0;
    for (int frame = 0; frame < 50 && !lio_rig_done(); frame++) {
        lio_rig_run(1);
        if (lio_rig_done()) break;
        if (cpu_state.sreg[SEG_CS] == 0xF990 && cpu_state.eip == 0x94) {
            EXPECT_TRUE(event_is_queued(EVENT_GDC_DRAW));
            waiting_frames++;
        }
    }
    ASSERT_TRUE(lio_rig_done());
    EXPECT_EQ(lio_rig_answers()[1].ah(), 0);
    EXPECT_GE(waiting_frames, 1);
    EXPECT_FALSE(event_is_queued(EVENT_GDC_DRAW));
}

} // namespace
