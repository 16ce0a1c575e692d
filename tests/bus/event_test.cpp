// Event scheduler: slices end exactly on booked events, periodic events do not
// drift, and the slice bookkeeping shared with the CPU record stays exact.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/cpu_state.h"
#include "bus/event.h"
#include "machine/pccore.h"

namespace {

// The callbacks receive nothing but the item, so they leave their results in these file-wide logs.
// fired_order keeps ids in the order of the calls, and fire_clocks keeps the clock totals seen by
// periodic_1000.
std::vector<EventId> fired_order;
std::vector<uint32_t> fire_clocks;

// The items array is indexed by event id, so the distance from its start gives the id back.
void record(EventItem *item) { fired_order.push_back(static_cast<EventId>(item - event_queue.items)); }

// Booking from the last expiry, not from the current moment, keeps clocks run past the event out
// of the next period.
void periodic_1000(EventItem *item) {
    fire_clocks.push_back(cpu_state.clock_total);
    event_set(static_cast<EventId>(item - event_queue.items), 1000, periodic_1000, EVENT_FROM_LAST);
}

class EventTest : public ::testing::Test {
  protected:
    void SetUp() override {
        event_reset_all();
        // Queue, CPU record and frame control are globals that outlive a test. With slice and
        // remainder both at zero, the first booking opens a slice of its own length.
        cpu_state.remain_clock = 0;
        cpu_state.slice_clock = 0;
        cpu_state.clock_total = 0;
        frame_control = FrameControl{};
        fired_order.clear();
        fire_clocks.clear();
    }

    // The CPU runs the granted slice in instructions of `cost` clocks,
    // overshooting its end like real instructions do.
    static void run_slice(int32_t cost) {
        while (cpu_state.remain_clock > 0) cpu_state.remain_clock -= cost;
    }
};

TEST_F(EventTest, PeriodicRearmFromLastExpiryHasNoDrift) {
    event_set(EVENT_PIT_SYSTEM, 1000, periodic_1000, EVENT_FROM_NOW);
    // The first slice takes 143 instructions, 1001 clocks, and leaves a remainder of -1. The total
    // still grows by the 1000 clocks of the slice, and the extra clock shortens the next grant.
    while (cpu_state.clock_total < 1000000) {
        run_slice(7); // 7 does not divide 1000: every slice overshoots
        event_progress();
    }
    ASSERT_EQ(fire_clocks.size(), 1000u);
    for (size_t k = 0; k < fire_clocks.size(); ++k) ASSERT_EQ(fire_clocks[k], (k + 1) * 1000) << k;
    EXPECT_EQ(cpu_state.clock_total, 1000000u);
}

// Ties go to the earlier booking. Booking a queued event again takes it out of its old place
// first, so the count stays at three.
TEST_F(EventTest, SameClockFiresInBookingOrderAndRebookingMoves) {
    event_set(EVENT_FM1_TIMER_A, 100, record, EVENT_FROM_NOW);
    event_set(EVENT_PIT_BEEP, 100, record, EVENT_FROM_NOW);
    event_set(EVENT_MOUSE, 100, record, EVENT_FROM_NOW);
    event_set(EVENT_FM1_TIMER_A, 100, record, EVENT_FROM_NOW); // moves behind the others
    EXPECT_EQ(event_queue.queued, 3u);
    run_slice(100);
    event_progress();
    EXPECT_EQ(fired_order, (std::vector<EventId>{EVENT_PIT_BEEP, EVENT_MOUSE, EVENT_FM1_TIMER_A}));
}

TEST_F(EventTest, ZeroClockBookingMidSliceCutsSliceToClocksRun) {
    event_set(EVENT_PIT_SYSTEM, 1000, record, EVENT_FROM_NOW);
    ASSERT_EQ(cpu_state.slice_clock, 1000);
    ASSERT_EQ(cpu_state.remain_clock, 1000);
    cpu_state.remain_clock -= 300; // 300 clocks run

    event_set(EVENT_KEYBOARD, 0, record, EVENT_FROM_NOW);
    EXPECT_EQ(event_queue.queue[0], EVENT_KEYBOARD);
    // An item's clocks count from the start of the slice, not from the booking: 1000 granted - 700
    // left + 0 asked = 300.
    EXPECT_EQ(event_queue.items[EVENT_KEYBOARD].clocks, 300);
    EXPECT_EQ(cpu_state.slice_clock, 300);
    EXPECT_EQ(cpu_state.remain_clock, 0);

    event_progress();
    EXPECT_EQ(fired_order, std::vector<EventId>{EVENT_KEYBOARD});
    EXPECT_EQ(cpu_state.clock_total, 300u);
    // The pending event was due at 1000 and the short slice consumed 300, so 700 remain.
    EXPECT_EQ(event_remaining(EVENT_PIT_SYSTEM), 700);
}

// Zero clocks after 300 have run also means clock 300, a tie with the timer, so a booking for
// "now" does not overtake an event already due.
TEST_F(EventTest, ZeroClockBookingQueuesBehindEventDueAtSameClock) {
    event_set(EVENT_PIT_SYSTEM, 300, record, EVENT_FROM_NOW);
    cpu_state.remain_clock -= 300;
    event_set(EVENT_KEYBOARD, 0, record, EVENT_FROM_NOW);
    EXPECT_EQ(event_queue.queue[0], EVENT_PIT_SYSTEM);
    EXPECT_EQ(event_queue.queue[1], EVENT_KEYBOARD);
    event_progress();
    EXPECT_EQ(fired_order, (std::vector<EventId>{EVENT_PIT_SYSTEM, EVENT_KEYBOARD}));
}

TEST_F(EventTest, EmptyQueueGrantsLongestSliceAndEndsFrame) {
    frame_control.frame_running = 1;
    event_progress();
    EXPECT_EQ(cpu_state.slice_clock, kEventMaxSlice);
    EXPECT_EQ(cpu_state.remain_clock, kEventMaxSlice);
    EXPECT_EQ(frame_control.frame_running, 0);
}

TEST_F(EventTest, FrameRunsOnWhileScreenSlotIsBooked) {
    frame_control.frame_running = 1;
    event_set(EVENT_SCREEN, 5000, record, EVENT_FROM_NOW);
    run_slice(5000);
    // The frame test uses the slot as it stood before this call's expiries, which leaves the
    // callback time to book the next one.
    event_progress(); // slot 0 expires now: it was booked, so the frame goes on
    EXPECT_EQ(frame_control.frame_running, 1);
    event_progress(); // not re-booked by its callback: the frame ends
    EXPECT_EQ(frame_control.frame_running, 0);
}

TEST_F(EventTest, OverrunIsCarriedIntoNextSlice) {
    event_set(EVENT_PIT_SYSTEM, 100, record, EVENT_FROM_NOW);
    event_set(EVENT_MOUSE, 250, record, EVENT_FROM_NOW);
    cpu_state.remain_clock = -20; // the last instruction ran 20 clocks past the event
    event_progress();
    // The new slice spans the gap between the events, 250 - 100 = 150. The 20 clocks already run
    // count against it, leaving 130.
    EXPECT_EQ(cpu_state.slice_clock, 150);
    EXPECT_EQ(cpu_state.remain_clock, 130);
}

TEST_F(EventTest, KeepFlagCallsAgainAfterNextSliceWithoutDuplicates) {
    // The lambda captures nothing, so the counter is static, and it must be zeroed because it
    // outlives a run of the test.
    static int calls;
    calls = 0;
    const EventCallback keep = [](EventItem *item) {
        ++calls;
        if (calls < 3) {
            item->flags |= kEventKeep;
        } else {
            item->flags &= ~kEventKeep; // the owner drops the keep itself
        }
    };
    event_set(EVENT_FDC, 10, keep, EVENT_FROM_NOW);
    run_slice(10);
    event_progress();
    EXPECT_EQ(calls, 1);
    // The kept item stays on the fired list as a single entry, and later calls to event_progress
    // call it again without a new booking.
    EXPECT_EQ(event_queue.fired, 1u);
    event_progress();
    EXPECT_EQ(calls, 2);
    event_progress();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(event_queue.fired, 0u);
    event_progress();
    EXPECT_EQ(calls, 3);
}

TEST_F(EventTest, CancelRemainingAndFireNow) {
    EXPECT_EQ(event_remaining(EVENT_IDE), -1);
    event_cancel(EVENT_IDE); // not queued: nothing happens
    EXPECT_EQ(event_queue.queued, 0u);

    event_set(EVENT_IDE, 500, record, EVENT_FROM_NOW);
    cpu_state.remain_clock -= 120;
    EXPECT_TRUE(event_is_queued(EVENT_IDE));
    // The query takes the running slice into account: 500 - 120 = 380. For an event that is not
    // queued it gives -1, as above.
    EXPECT_EQ(event_remaining(EVENT_IDE), 380);

    // Firing by hand runs the callback at once but leaves both the booking and its due time alone,
    // so the event still has to be cancelled.
    event_fire_now(EVENT_IDE);
    EXPECT_EQ(fired_order, std::vector<EventId>{EVENT_IDE});
    EXPECT_EQ(event_queue.items[EVENT_IDE].flags & kEventFired, 0u);
    EXPECT_TRUE(event_is_queued(EVENT_IDE));

    event_cancel(EVENT_IDE);
    EXPECT_FALSE(event_is_queued(EVENT_IDE));
    EXPECT_EQ(event_queue.items[EVENT_IDE].clocks, 500); // the item is untouched
    event_fire_now(EVENT_SLOTS);                         // out of range: ignored
}

TEST_F(EventTest, ForceExitEndsSliceAtClocksRun) {
    event_set(EVENT_PIT_SYSTEM, 1000, record, EVENT_FROM_NOW);
    cpu_state.remain_clock = 700;
    event_force_exit();
    // The slice shrinks to what was run, 1000 - 700 = 300, so the next event_progress adds just
    // those clocks to the total.
    EXPECT_EQ(cpu_state.slice_clock, 300);
    EXPECT_EQ(cpu_state.remain_clock, 0);
    event_force_exit(); // nothing left to cut
    EXPECT_EQ(cpu_state.slice_clock, 300);
}

TEST_F(EventTest, MillisecondBookingUsesRealClockAndCapsLongDelays) {
    pccore.real_clock = kBaseClock5MHzLine * 8; // 19,660,800 Hz
    // For a clock below 2^31 the XOR equals 0x7FFFFFFF minus the clock, so the cap lies one
    // emulated second below the largest int32_t.
    const int32_t cap = static_cast<int32_t>(pccore.real_clock ^ 0x7FFFFFFFu);
    struct Case {
        int32_t ms;
        int32_t clocks;
    } cases[] = {
        {0, 0}, {10, 19660 * 10}, {6000, 19660 * 6000}, {1000000, cap}, {-1, cap},
    };
    // The clocks per millisecond are cut to a whole 19660 before multiplying, so 10 ms gives
    // 196600, not 196608. A million ms would overflow 32 bits and gets the cap, as does a negative
    // delay.
    for (const Case &c : cases) {
        event_reset_all();
        event_set_ms(EVENT_CD_CHANGE, c.ms, record, EVENT_FROM_NOW);
        EXPECT_EQ(event_queue.items[EVENT_CD_CHANGE].clocks, c.clocks) << c.ms;
    }
}

// Halves round up, so 3 * 1 / 2 becomes 2. A result of 0, as from 49 / 100, is raised to 1, and
// one too large for int32_t stays at the maximum.
TEST_F(EventTest, RescaleRoundsAndNeverLeavesPendingItemAtZero) {
    struct Case {
        int32_t clocks;
        uint32_t from, to;
        int32_t expect;
    } cases[] = {
        {1000, 8, 16, 2000}, {1, 100, 1, 1}, {3, 2, 1, 2}, {49, 100, 1, 1}, {150, 100, 1, 2},
        {0x7FFFFFFF, 1, 100, 0x7FFFFFFF},
    };
    for (const Case &c : cases) {
        // Each case needs a fresh slice, otherwise the clocks of the previous one would shift the
        // booking.
        SetUp();
        event_set(EVENT_MOUSE, c.clocks, record, EVENT_FROM_NOW);
        event_rescale(c.from, c.to);
        EXPECT_EQ(event_queue.items[EVENT_MOUSE].clocks, c.expect) << c.clocks << " " << c.from << "->" << c.to;
        // Nothing ran yet: the slice restarts on the rescaled head.
        EXPECT_EQ(cpu_state.slice_clock, c.expect);
        EXPECT_EQ(cpu_state.remain_clock, c.expect);
    }
}

TEST_F(EventTest, RescaleMidSliceScalesSliceAndRemainder) {
    event_set(EVENT_MOUSE, 1000, record, EVENT_FROM_NOW);
    cpu_state.remain_clock = 400;
    event_rescale(4, 2);
    EXPECT_EQ(event_queue.items[EVENT_MOUSE].clocks, 500);
    // Slice and remainder are both halved, so the 600 clocks already run become 300 and progress
    // within the slice is kept.
    EXPECT_EQ(cpu_state.slice_clock, 500);
    EXPECT_EQ(cpu_state.remain_clock, 200);
    event_rescale(0, 5); // no old multiplier: nothing changes
    EXPECT_EQ(cpu_state.slice_clock, 500);
}

TEST_F(EventTest, ResetFromInsideCallbackStopsFiredWalk) {
    const EventCallback resetter = [](EventItem *) {
        // EVENT_SCREEN is only a marker here. It differs from both booked ids, so the log shows
        // that the resetter ran and the mouse event, due at the same clock, did not.
        fired_order.push_back(EVENT_SCREEN);
        event_reset_all(); // a CPU panic resets the machine from a callback
    };
    event_set(EVENT_PIT_SYSTEM, 10, resetter, EVENT_FROM_NOW);
    event_set(EVENT_MOUSE, 10, record, EVENT_FROM_NOW);
    run_slice(10);
    event_progress();
    EXPECT_EQ(fired_order, std::vector<EventId>{EVENT_SCREEN});
    EXPECT_EQ(event_queue.fired, 0u);
    EXPECT_EQ(event_queue.queued, 0u);
}

} // namespace
