// Frame-timing counter: host milliseconds to display frames.
#include <gtest/gtest.h>

#include "core/timing.h"

namespace {

class TimingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        frame_timing = FrameTiming{};
        timing_set_rate(440, 24816); // 56.4 frames per second
        timing_set_speed(128);       // 100 %
        timing_reset_at(5000);
    }
};

TEST_F(TimingTest, OneSecondAtFullSpeedCounts56Frames) {
    EXPECT_EQ(frame_timing.step, 3696u); // 56.4 x 65536 / 1000
    EXPECT_EQ(timing_get_count_at(6000), 56u);
}

TEST_F(TimingTest, CountsByElapsedTimeAndSpeed) {
    struct Case {
        uint32_t speed;
        uint32_t elapsed_ms;
        uint32_t frames;
    } cases[] = {
        {128, 0, 0},     {128, 17, 0},      {128, 18, 1},     {64, 1000, 28},
        {256, 500, 56},  {128, 5000, 56},   // a gap above one second counts as one second
        {128, 0xFFFFFFFFu, 56},              // wrapped host clock: still at most one second
    };
    for (const Case &c : cases) {
        SetUp();
        timing_set_speed(c.speed);
        EXPECT_EQ(timing_get_count_at(5000 + c.elapsed_ms), c.frames) << c.speed << " " << c.elapsed_ms;
    }
}

TEST_F(TimingTest, ShortStepsKeepTheirFraction) {
    uint32_t now = 5000;
    for (int i = 0; i < 100; ++i) timing_get_count_at(now += 10);
    EXPECT_EQ(frame_timing.count, 56u); // 1000 ms in steps of 10 ms lose nothing
}

TEST_F(TimingTest, BelowOneMillisecondNothingMoves) {
    timing_set_speed(1);
    EXPECT_EQ(timing_get_count_at(5100), 0u); // 100 x 1 / 128 ms
    EXPECT_EQ(frame_timing.last_ms, 5000u);
}

TEST_F(TimingTest, SetCountAndZeroLineRate) {
    timing_set_count(1234);
    EXPECT_EQ(timing_get_count_at(5000), 1234u);
    timing_set_rate(0, 24816); // no lines: the rate stays
    EXPECT_EQ(frame_timing.step, 3696u);
}

} // namespace
