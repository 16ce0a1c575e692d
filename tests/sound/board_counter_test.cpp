// The 8253-style counters of the PC-9801-14 (18Ch/18Eh, IRQ 12, 249.6 kHz)
// and the AMD-98 (DCh/DEh, IRQ 13, 1.9968 MHz), driven through their ports:
// the period on both clock families, the short counts that count 65536, the
// interrupt at every period in modes 2 and 3 and once in mode 0, and the
// re-arm from the expiry rather than from when the event ran.
#include <gtest/gtest.h>

#include <cstdint>

#include "bus/event.h"
#include "tests/sound/sound_board_rig.h"

namespace {

struct CounterBoard {
    const char *name;
    uint8_t id;
    uint32_t count_port, control_port;
    uint32_t irq;
    uint32_t hz;            // what the counter counts
    uint16_t longest_below; // counts up to this count 65536
};
constexpr CounterBoard k14 = {"PC-9801-14", 0x01, 0x18C, 0x18E, 12, 249600, 4};
constexpr CounterBoard kAmd = {"AMD-98", 0x80, 0xDC, 0xDE, 13, 1996800, 8};

class BoardCounterTest : public SoundBoardTest {
  protected:
    static void start(const CounterBoard &b, uint8_t control, uint16_t count) {
        iocore_out8(b.control_port, control);
        iocore_out8(b.count_port, uint8_t(count));
        iocore_out8(b.count_port, uint8_t(count >> 8));
    }
};

TEST_F(BoardCounterTest, PeriodAndInterruptOnBothClockFamilies) {
    // At multiplier 8: the -14 counts 8 base clocks of the 8 MHz family,
    // 8 x 16/13 of the 5 MHz family's; the AMD-98 one and 16/13.
    const struct {
        const CounterBoard &board;
        uint32_t base_clock;
        uint16_t count;
        int32_t period;
    } cases[] = {
        {k14, kBaseClock8MHzLine, 1000, 1000 * 8 * 8},
        {k14, kBaseClock5MHzLine, 1000, 8000 * 16 / 13 * 8},
        {k14, kBaseClock8MHzLine, 5, 5 * 8 * 8},
        {k14, kBaseClock8MHzLine, 4, 65536 * 8 * 8},
        {k14, kBaseClock5MHzLine, 0, 65536 * 8 * 16 / 13 * 8},
        {kAmd, kBaseClock8MHzLine, 1000, 1000 * 8},
        {kAmd, kBaseClock5MHzLine, 1000, 8000 * 16 / 13},
        {kAmd, kBaseClock8MHzLine, 9, 9 * 8},
        {kAmd, kBaseClock8MHzLine, 8, 65536 * 8},
        {kAmd, kBaseClock5MHzLine, 1, 65536 * 8 * 16 / 13},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.board.name << " base " << c.base_clock << " count " << c.count);
        power_on(c.board.id, c.base_clock, 8);
        start(c.board, 0x34, c.count); // mode 2, low then high byte
        ASSERT_EQ(event_remaining(EVENT_BOARD_TIMER), c.period);
        const double counts = c.count <= c.board.longest_below ? 65536.0 : c.count;
        EXPECT_NEAR(double(pccore.real_clock) * counts / c.period, c.board.hz, c.board.hz * 1e-3);
        for (int period = 0; period < 3; ++period) {
            run_clocks(uint32_t(c.period) - 1);
            EXPECT_FALSE(irq_requested(c.board.irq)) << period;
            run_clocks(1);
            EXPECT_TRUE(irq_requested(c.board.irq)) << period;
            clear_irq(c.board.irq);
        }
    }
}

TEST_F(BoardCounterTest, ModesAndRearm) {
    for (const CounterBoard *b : {&k14, &kAmd}) {
        SCOPED_TRACE(b->name);
        power_on(b->id, kBaseClock8MHzLine, 8);
        start(*b, 0x30, 1000); // mode 0 interrupts once
        const int32_t period = event_remaining(EVENT_BOARD_TIMER);
        run_clocks(uint32_t(period));
        EXPECT_TRUE(irq_requested(b->irq));
        clear_irq(b->irq);
        EXPECT_FALSE(event_is_queued(EVENT_BOARD_TIMER));
        run_clocks(uint32_t(2 * period));
        EXPECT_FALSE(irq_requested(b->irq));

        // Mode 3 runs on from the expiry, not from when the event ran.
        start(*b, 0x36, 1000);
        run_clocks_late(uint32_t(period), 100);
        EXPECT_TRUE(irq_requested(b->irq));
        EXPECT_EQ(event_remaining(EVENT_BOARD_TIMER), period - 100);
    }
}

// The -14 reads its counter back: half a period in, the latched count is half.
TEST_F(BoardCounterTest, Board14CountReadsBack) {
    power_on(k14.id, kBaseClock8MHzLine, 8);
    start(k14, 0x34, 1000);
    run_clocks(500 * 64);
    iocore_out8(k14.control_port, 0x00); // counter latch
    const uint8_t low = iocore_inp8(k14.count_port);
    const uint8_t high = iocore_inp8(k14.count_port);
    EXPECT_EQ(low | high << 8, 500);
}

} // namespace
