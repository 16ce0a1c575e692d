// Interval timer through its ports: system timer rates, count loading in
// two bytes, counter latch and read-back.
#include "tests/bus/pic_test_support.h"

namespace {

class PitTest : public ChipsetTest {
  protected:
    // IRQ 0 deliveries in one emulated second, each answered with an EOI.
    static int timer_interrupts_per_second() {
        int count = 0;
        run_for(kRealClock, [&](int vector) {
            if (vector == 0x08) count++;
            iocore_out8(0x00, 0x20);
        });
        return count;
    }
    void SetUp() override {
        ChipsetTest::SetUp();
        cpu_state.eflags |= FLAG_IF;
        iocore_out8(0x02, 0x7C); // unmask IRQ 0
    }
};

TEST_F(PitTest, PowerOnTimerRunsAt37Hz) {
    const int n = timer_interrupts_per_second();
    EXPECT_TRUE(n == 37 || n == 38) << n; // 2,457,600 / 65536
}

TEST_F(PitTest, Mode2Count4E00RunsAt123Hz) {
    iocore_out8(0x77, 0x34); // channel 0, low then high, mode 2
    iocore_out8(0x71, 0x00);
    iocore_out8(0x71, 0x4E);
    const int n = timer_interrupts_per_second();
    EXPECT_GE(n, 122);
    EXPECT_LE(n, 124);
}

TEST_F(PitTest, TwoByteCountRearmsOnlyAfterTheSecondByte) {
    cpu_state.remain_clock -= 1000; // some of the slice has run
    const int32_t before = event_remaining(EVENT_PIT_SYSTEM);
    iocore_out8(0x77, 0x36);
    iocore_out8(0x71, 0x00);
    EXPECT_EQ(event_remaining(EVENT_PIT_SYSTEM), before);
    iocore_out8(0x71, 0x10);
    EXPECT_EQ(event_remaining(EVENT_PIT_SYSTEM), int32_t(0x1000 * kMultiplier));
}

TEST_F(PitTest, CounterLatchFreezesExactlyTwoReads) {
    iocore_out8(0x77, 0x36);
    iocore_out8(0x71, 0x00);
    iocore_out8(0x71, 0x40); // count 4000h
    cpu_state.remain_clock -= 0x100 * kMultiplier;
    iocore_out8(0x77, 0x00); // latch channel 0
    cpu_state.remain_clock -= 0x100 * kMultiplier;
    const uint16_t latched = iocore_inp8(0x71) | iocore_inp8(0x71) << 8;
    const uint16_t live = iocore_inp8(0x71) | iocore_inp8(0x71) << 8;
    EXPECT_EQ(latched, 0x3F00);
    EXPECT_EQ(live, 0x3E00);
}

TEST_F(PitTest, ReadBackLatchesStatusThenCount) {
    iocore_out8(0x77, 0x34);
    iocore_out8(0x71, 0x00);
    iocore_out8(0x71, 0x20);
    iocore_out8(0x77, 0xC2); // read-back: count and status of channel 0
    EXPECT_EQ(iocore_inp8(0x71), 0x34);
    EXPECT_EQ(iocore_inp8(0x71) | iocore_inp8(0x71) << 8, 0x2000);
}

TEST_F(PitTest, SingleByteModesAndTheCopyPorts) {
    iocore_out8(0x3FDF, 0x10); // channel 0, low byte only, mode 0
    iocore_out8(0x3FD9, 0x80);
    EXPECT_EQ(pit.ch[PIT_SYSTEM].count, 0x80);
    EXPECT_EQ(iocore_inp8(0x79), 0x80); // live count, low byte, via the copy port
    iocore_out8(0x7F, 0x60);            // channel 1, high byte only
    iocore_out8(0x7B, 0x12);
    EXPECT_EQ(pit.ch[PIT_BEEP].count, 0x1200);
}

TEST_F(PitTest, OneShotTimerInterruptsOncePerCount) {
    iocore_out8(0x77, 0x30); // mode 0, low then high
    iocore_out8(0x71, 0x00);
    iocore_out8(0x71, 0x10);
    int count = 0;
    run_for(uint64_t(0x1000) * kMultiplier * 8, [&](int vector) {
        if (vector == 0x08) count++;
        iocore_out8(0x00, 0x20);
    });
    EXPECT_EQ(count, 1);
}

} // namespace
