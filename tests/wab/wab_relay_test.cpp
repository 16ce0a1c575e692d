// The accelerator relay through port FACh and the screen draw: clicks, the
// host output size of converted frames, deferred resizing, the state file and
// the CPU reset request, seen through the session's host screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "display/geometry.h"
#include "display/screen_draw.h"
#include "core/host_platform.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "machine/statsave.h"
#include "tests/engine/session_support.h"
#include "wab/wab.h"

namespace {

namespace fs = std::filesystem;

// The frame the fake board converts next.
int32_t frame_width = 0;
int32_t frame_height = 0;
uint32_t frames_converted = 0;

// Stands in for a board's frame converter. Rows lie WAB_FRAME_PITCH words apart whatever the
// frame's width, and each pixel depends on its position, so a test can tell a fresh frame from old
// contents. The size goes out through wab.request_width and wab.request_height.
int fake_board_frame() {
    uint32_t *frame = wab_frame_buffer();
    for (int32_t y = 0; y < frame_height; ++y)
        for (int32_t x = 0; x < frame_width; ++x)
            frame[size_t(y) * WAB_FRAME_PITCH + size_t(x)] = 0x00102030u + uint32_t(x ^ y);
    wab.request_width = frame_width;
    wab.request_height = frame_height;
    ++frames_converted;
    return 1;
}

void no_event(EventItem *) {}

class WabRelayTest : public ::testing::Test {
  protected:
    // frames_converted is a global that outlives a test, so it is cleared here. The frame size is
    // not, because draw sets it before each use.
    void SetUp() override {
        session_ = create_plain_session();
        ASSERT_NE(session_, nullptr);
        park_session_cpu(0x7C00);
        wab_set_display_update(fake_board_frame);
        frames_converted = 0;
    }
    // The board hook and wab_config are global too, and a hook or a defer_resize left set would
    // reach the next test. The state file exists only for tests that asked for a path.
    void TearDown() override {
        wab_set_display_update(nullptr);
        wab_config = WabConfig{};
        session_destroy(session_);
        if (!state_path_.empty()) fs::remove(state_path_);
    }

    static std::pair<int32_t, int32_t> host_size() {
        int32_t w = 0, h = 0;
        host_screen_get_size(&w, &h);
        return {w, h};
    }

    // One drawn frame of the given converted size.
    static void draw(int32_t width, int32_t height) {
        // The size must be in place before screen_draw_frame, which calls the board hook.
        frame_width = width;
        frame_height = height;
        screen_draw_frame(0);
    }

    // Keeps the path so that TearDown can delete the file. It is built from the test's name, so a
    // save and a load in one test reach the same file and different tests do not share one.
    const std::string &state_path() {
        state_path_ =
            (fs::path(::testing::TempDir()) /
             ("wab_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())))
                .string();
        return state_path_;
    }

    Pc98Session *session_ = nullptr;
    std::string state_path_;
};

// Only the low two bits count, and a click comes when they change. 05h and then 01h both mean
// relay 1, so that pair clicks once. A read answers with the upper six bits set: FCh OR 2 is FEh.
TEST_F(WabRelayTest, PortFAChWritesClickOnlyOnChangesAndReadsBackTheLowBits) {
    struct Case {
        std::vector<uint8_t> writes;
        uint32_t clicks;
        uint8_t relay;
        uint8_t read;
    };
    const Case cases[] = {
        {{}, 0, 0, 0xFC},     {{1, 1}, 1, 1, 0xFD}, {{1, 3}, 2, 3, 0xFF},
        {{2, 0}, 2, 0, 0xFC}, {{0xFE}, 1, 2, 0xFE}, {{0x05, 0x01}, 1, 1, 0xFD},
    };
    for (const Case &c : cases) {
        // Brings the relay to 0 before the count is taken, so a click caused by leaving the
        // previous case is not counted.
        iocore_out8(0xFAC, 0);
        const uint32_t before = wab_relay_click_count();
        for (uint8_t v : c.writes)
            iocore_out8(0xFAC, v);
        EXPECT_EQ(wab_relay_click_count() - before, c.clicks) << c.writes.size();
        EXPECT_EQ(wab.relay, c.relay);
        EXPECT_EQ(iocore_inp8(0xFAC), c.read);
    }
}

TEST_F(WabRelayTest, ConvertedFramesSetTheHostSize) {
    struct Case {
        int32_t width, height;
        int32_t host_width, host_height;
    };
    // A frame with either side below 64 does not set the host size: 400 x 63 leaves 640 x 480,
    // while 64 x 64 is accepted.
    const Case cases[] = {
        {20, 400, 640, 480}, {40, 400, 640, 480},    {400, 63, 640, 480},
        {64, 64, 64, 64},    {1024, 768, 1024, 768}, {800, 600, 800, 600},
    };
    iocore_out8(0xFAC, 1);
    EXPECT_EQ(host_size(), std::make_pair(640, 480));
    for (const Case &c : cases) {
        draw(c.width, c.height);
        EXPECT_EQ(host_size(), std::make_pair(c.host_width, c.host_height)) << c.width << "x" << c.height;
        // The host shows the converted frame, not stale pixels.
        int32_t w = 0, h = 0;
        const uint8_t *rgba = host_screen_get_frame(&w, &h, nullptr);
        ASSERT_NE(rgba, nullptr);
        const uint32_t expect_x = 1;
        // Pixel (1, 0) holds 102030h + (1 XOR 0) = 102031h, which the host must show as the bytes
        // 10h, 20h, 31h, FFh from rgba[4]. Zero marks a refused frame, whose pixels are not
        // compared.
        const uint32_t word = (c.width >= 64 && c.height >= 64) ? 0x00102030u + expect_x : 0;
        if (word) {
            EXPECT_EQ(rgba[4], (word >> 16) & 0xFF);
            EXPECT_EQ(rgba[5], (word >> 8) & 0xFF);
            EXPECT_EQ(rgba[6], word & 0xFF);
            EXPECT_EQ(rgba[7], 0xFF);
        }
    }
    // Relay off: the PC-98 screen size comes back.
    iocore_out8(0xFAC, 0);
    EXPECT_EQ(host_size(), std::make_pair(display_geometry.text_width, display_geometry.screen_height));
}

TEST_F(WabRelayTest, OutputSizeSetWhileOffReachesTheHostWhenTheRelayTurnsOn) {
    const auto pc98 = host_size();
    // While the relay is off the size is only stored. It reaches the host with the port write
    // below, without a frame being drawn.
    wab_set_screen_size(800, 600);
    EXPECT_EQ(wab_screen_width, 800);
    EXPECT_EQ(wab_screen_height, 600);
    EXPECT_EQ(host_size(), pc98);
    iocore_out8(0xFAC, 1);
    EXPECT_EQ(host_size(), std::make_pair(800, 600));
}

TEST_F(WabRelayTest, WithoutABoardTheRelayConvertsNothing) {
    wab_set_display_update(nullptr);
    iocore_out8(0xFAC, 1);
    // With no hook installed nothing requests 1024 x 768, so the host keeps the size it got when
    // the relay turned on.
    draw(1024, 768);
    EXPECT_EQ(host_size(), std::make_pair(640, 480));
}

TEST_F(WabRelayTest, RelaySwitchLeavesAPendingFloppySeekQueued) {
    // No frame is run in this test, so the event cannot come due and must still be queued after
    // both switches. It is cancelled at the end so that it does not linger.
    event_set(EVENT_FDD_SEEK, 100000, no_event, EVENT_FROM_NOW);
    iocore_out8(0xFAC, 1);
    iocore_out8(0xFAC, 0);
    EXPECT_TRUE(event_is_queued(EVENT_FDD_SEEK));
    event_cancel(EVENT_FDD_SEEK);
}

TEST_F(WabRelayTest, StateLoadRestoresTheRelayWithoutAClick) {
    iocore_out8(0xFAC, 2);
    draw(1024, 768);
    ASSERT_EQ(statsave_save(state_path().c_str()), 0);
    iocore_out8(0xFAC, 0);
    ASSERT_EQ(host_size(), std::make_pair(display_geometry.text_width, display_geometry.screen_height));
    // Taken after the relay was turned off, since that write clicks as well; the comparison below
    // then covers the load alone.
    const uint32_t clicks = wab_relay_click_count();
    ASSERT_EQ(statsave_load(state_path().c_str()), 0);
    EXPECT_EQ(wab.relay, 2);
    EXPECT_EQ(wab.port_relay, 2u);
    EXPECT_EQ(wab_relay_click_count(), clicks);
    EXPECT_EQ(host_size(), std::make_pair(1024, 768));
    EXPECT_EQ(iocore_inp8(0xFAC), 0xFE);
}

TEST_F(WabRelayTest, DeferResizeFreezesTheSizeUntilReset) {
    // The configuration record travels only in a state file.
    wab_config.defer_resize = 1;
    ASSERT_EQ(statsave_save(state_path().c_str()), 0);
    // Puts the defaults back, so that a 1 seen after the load can only have come from the file.
    wab_config = WabConfig{};
    ASSERT_EQ(statsave_load(state_path().c_str()), 0);
    EXPECT_EQ(wab_config.defer_resize, 1u);
    iocore_out8(0xFAC, 1);
    draw(1024, 768);
    draw(800, 600);
    EXPECT_EQ(host_size(), std::make_pair(640, 480));
    // Both frames were converted although the host size did not move, so deferring holds back the
    // resize and not the drawing.
    EXPECT_EQ(frames_converted, 2u);
}

TEST_F(WabRelayTest, CpuResetRequestGivesTheHostThePc98ScreenBack) {
    iocore_out8(0xFAC, 1);
    draw(1024, 768);
    ASSERT_EQ(host_size(), std::make_pair(1024, 768));
    // A write to port F0h requests a CPU reset. Its effect on the relay is checked after the next
    // session_run_frame, when wab.relay and wab.port_relay must both be 0.
    iocore_out8(0xF0, 0);
    session_run_frame(session_, true, false);
    EXPECT_EQ(wab.relay, 0);
    EXPECT_EQ(wab.port_relay, 0u);
    EXPECT_EQ(iocore_inp8(0xFAC), 0xFC);
    EXPECT_EQ(host_size(), std::make_pair(display_geometry.text_width, display_geometry.screen_height));
}

} // namespace
