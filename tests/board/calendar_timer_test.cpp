// Timer port 128h and the ARTIC counter, run on the scheduler's clock.
#include <gtest/gtest.h>

#include "board/calendar.h"
#include "bus/memory.h"
#include "sysports_test_rig.h"

namespace {

// A 32-bit load here takes in bytes 04F1h to 04F4h, so byte 04F4h is bits 24-31 of the value.
constexpr uint32_t kTickCount = 0x4F1; // 0000:04F1h

uint32_t tick_count() {
    return memory_load32(main_memory + kTickCount);
}

// The timer raises IRQ 15 exactly when an event leaves its interrupt
// divider back at 0.
int irq15_count;
// Runs the real handler first, so the divider is tested with the value this fire left. The wrapper
// goes back in after every fire that leaves the event booked, so a rebooking that sets the board's
// own callback cannot end the count.
void counting_hrt_event(EventItem *item) {
    upd4990_hrt_event(item);
    if (upd4990_hrt.irq_divider == 0) ++irq15_count;
    if (event_is_queued(EVENT_TIMER_PORT)) item->callback = counting_hrt_event;
}

class TimerPortTest : public BoardTest {
  protected:
    void SetUp() override {
        set_clock(2457600, 16);
        power_on();
        upd4990_reset(machine_config);
        upd4990_bind();
        memory_store32(main_memory + kTickCount, 0);
        irq15_count = 0;
    }

    // One emulated second, counting the interrupts.
    static void run_second() {
        // Done at the start of each run, since a write to port 128h may have booked the event
        // afresh without the wrapper. A stopped timer has no booked item to patch.
        if (event_is_queued(EVENT_TIMER_PORT))
            event_queue.items[EVENT_TIMER_PORT].callback = counting_hrt_event;
        run_clocks(pccore.real_clock);
    }
};

TEST_F(TimerPortTest, RateSetsTheInterruptAndTheTickCountStaysAt32Hz) {
    // The port reads back the value with bit 7 set, and the power-on state equals value 1. At
    // value 0 two interrupts fall on each tick, at value 3 one falls on every second tick.
    static constexpr struct {
        int write; // -1: as powered on
        uint8_t status;
        int irqs;
    } kCases[] = {{-1, 0x81, 32}, {0, 0x80, 64}, {1, 0x81, 32}, {3, 0x83, 16}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << "port 128h value " << c.write);
        // Called again so each row starts with a cleared tick count and interrupt count, not with
        // what the row before left.
        SetUp();
        if (c.write >= 0) iocore_out8(0x128, static_cast<uint8_t>(c.write));
        EXPECT_EQ(iocore_inp8(0x128), c.status);
        run_second();
        EXPECT_EQ(irq15_count, c.irqs);
        EXPECT_EQ(tick_count(), 32u);
    }
}

TEST_F(TimerPortTest, StoppedTimerRunsAgainWhenRestarted) {
    iocore_out8(0x128, 0x02);
    EXPECT_EQ(iocore_inp8(0x128), 0x82);
    run_second(); // the event already booked fires once more, then stops
    EXPECT_FALSE(event_is_queued(EVENT_TIMER_PORT));
    // The last fire must leave the divider at a value other than 0, or the wrapper would count it.
    EXPECT_EQ(irq15_count, 0);
    // Saved rather than taken as 0, because that last fire may still have moved the count.
    const uint32_t stopped = tick_count();
    run_second();
    EXPECT_EQ(tick_count(), stopped);

    iocore_out8(0x128, 0x01);
    EXPECT_TRUE(event_is_queued(EVENT_TIMER_PORT));
    irq15_count = 0;
    run_second();
    EXPECT_EQ(irq15_count, 32);
    EXPECT_EQ(tick_count(), stopped + 32);
}

TEST_F(TimerPortTest, TickCountWrapsAtMidnight) {
    // Byte 04F4h set, rollover field 1, the last tick of the day to come.
    memory_store32(main_memory + kTickCount, 0x12000000 | 0x400000 | (0x2A3000 - 1));
    // One 32nd of a second is one tick. 2A3000h is 2764800, or 86400 seconds of 32 ticks, so this
    // tick completes the day.
    run_clocks(pccore.real_clock / 32);
    // The tick field is back at 0, the rollover field from bit 22 up went from 1 to 2 (2 *
    // 400000h), and byte 04F4h is cleared.
    EXPECT_EQ(tick_count(), 0x00800000u);
}

TEST_F(TimerPortTest, StateLoadKeepsTheSavedRate) {
    static constexpr struct {
        uint32_t rate;
        uint32_t running;
        bool queued;
    } kCases[] = {{16, 2457600 >> 4, true}, {0, 0, false}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << "saved rate " << c.rate);
        // A load: reset, the records read from the file, then the bind.
        event_reset_all();
        upd4990_reset(machine_config);
        // Must follow the reset, which would otherwise overwrite the loaded values. The bind then
        // has to keep them and book the event only for a rate other than 0.
        upd4990_hrt.rate = c.rate;
        upd4990_hrt.running = c.running;
        iocore_build();
        upd4990_bind();
        EXPECT_EQ(upd4990_hrt.rate, c.rate);
        EXPECT_EQ(event_is_queued(EVENT_TIMER_PORT), c.queued);
    }
}

class ArticTest : public BoardTest {
  protected:
    void start(uint32_t base_clock, uint32_t multiplier) {
        set_clock(base_clock, multiplier);
        power_on();
        artic_reset(machine_config);
        artic_bind();
    }

    // Port 5Ch holds bits 0-7, 5Dh bits 8-15 and 5Fh bits 16-23. A count of 307200 is 04B000h and
    // reads as 00h, B0h, 04h.
    static uint32_t read24() {
        return iocore_inp8(0x5C) | iocore_inp8(0x5D) << 8 | uint32_t{iocore_inp8(0x5F)} << 16;
    }

    static void run_frames(int frames) {
        for (int i = 0; i < frames; ++i) {
            run_clocks(frame_clocks());
            artic_frame_step();
        }
    }
};

// 307200 is 2457600 / 8 but 1996800 / 6.5, so a whole-number divider could not serve both base
// clocks.
TEST_F(ArticTest, Counts307200PerEmulatedSecondAtBothBaseClocks) {
    static constexpr struct {
        uint32_t base_clock;
        uint32_t multiplier;
    } kCases[] = {{1996800, 1}, {1996800, 20}, {2457600, 1}, {2457600, 16}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.base_clock << " x " << c.multiplier);
        start(c.base_clock, c.multiplier);
        EXPECT_EQ(read24(), 0u);
        run_frames(56);
        run_clocks(pccore.real_clock - 56 * frame_clocks()); // the rest of the second
        // Read before the frame step, so the ports must include the clocks run since the last
        // step. The step below then brings the stored counter to the same value.
        EXPECT_EQ(read24(), 307200u);
        artic_frame_step();
        EXPECT_EQ(artic_state.counter, 307200u);
        run_frames(3 * 57); // and on across seconds, 24 bits wide
        EXPECT_EQ(read24(), (artic_state.counter) & 0xFFFFFF);
    }
}

TEST_F(ArticTest, WordAndByteReadsAgreeAndPort5FhCostsClocks) {
    start(2457600, 16);
    run_clocks(123456789);
    const uint32_t value = read24();
    EXPECT_EQ(iocore_inp8(0x5E), iocore_inp8(0x5D));
    EXPECT_EQ(iocore_inp16(0x5C), value & 0xFFFF);
    // A word read at 5Dh gives the low word again, not bytes 5Dh and 5Eh side by side. 5Eh and 5Fh
    // both give bits 8-23.
    EXPECT_EQ(iocore_inp16(0x5D), value & 0xFFFF);
    EXPECT_EQ(iocore_inp16(0x5E), value >> 8);
    EXPECT_EQ(iocore_inp16(0x5F), value >> 8);

    // The cost shows as clocks taken from those left before the next event.
    const int32_t before = cpu_state.remain_clock;
    iocore_out8(0x5F, 0x00);
    EXPECT_EQ(cpu_state.remain_clock, before - 20);
}

} // namespace
