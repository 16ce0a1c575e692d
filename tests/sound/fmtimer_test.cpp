// OPN timers A and B: periods from the timer registers on both clock
// families, the control register 27h, the flags in the status byte and the
// interrupt line chosen by the board's jumper.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "bus/event.h"
#include "machine/pccore.h"
#include "machine/statsave.h"
#include "sound/fmtimer.h"
#include "tests/machine/machine_test_support.h"
#include "tests/sound/opna_test_rig.h"

namespace {

constexpr uint8_t kUnits = OPNA_UNIT_TIMER | OPNA_UNIT_SSG | OPNA_UNIT_FM;
constexpr uint8_t kJumperIrq12 = 0xD0;

class FmTimerTest : public OpnaBoardTest {
  protected:
    OpnaChip *chip = &opna_chips[0];

    void start(uint8_t jumper = kJumperIrq12) {
        opna_reset(chip, kUnits);
        fmtimer_set_irq(chip, jumper, EVENT_FM1_TIMER_A, EVENT_FM1_TIMER_B);
        opna_bind(chip);
    }
    void set_timer_a(uint32_t ta) {
        opna_write_reg(chip, 0x24, uint8_t(ta >> 2));
        opna_write_reg(chip, 0x25, uint8_t(ta & 3));
    }
    uint8_t status() { return opna_read_status(chip); }
};

struct PeriodCase {
    uint32_t base_clock, multiplier;
    uint8_t timer;   // 'A' or 'B'
    uint32_t count;  // TA or TB
    uint32_t clocks; // period
};

class FmTimerPeriodTest : public FmTimerTest, public ::testing::WithParamInterface<PeriodCase> {};

// The timer flag rises exactly one period after the run bit, then every period.
TEST_P(FmTimerPeriodTest, FlagRisesAfterThePeriodAndAgainEveryPeriod) {
    const PeriodCase &c = GetParam();
    set_clock(c.base_clock, c.multiplier);
    boot();
    start();
    const uint8_t flag = c.timer == 'A' ? 0x01 : 0x02;
    if (c.timer == 'A') {
        set_timer_a(c.count);
        EXPECT_EQ(fmtimer_period_a(chip), c.clocks);
        opna_write_reg(chip, 0x27, 0x05); // run A, interrupt A
    } else {
        opna_write_reg(chip, 0x26, uint8_t(c.count));
        EXPECT_EQ(fmtimer_period_b(chip), c.clocks);
        opna_write_reg(chip, 0x27, 0x0A); // run B, interrupt B
    }
    for (int round = 0; round < 2; ++round) {
        run_clocks(c.clocks - 1);
        EXPECT_EQ(status(), 0) << "round " << round;
        EXPECT_FALSE(irq_requested(12));
        run_clocks(1);
        EXPECT_EQ(status(), flag) << "round " << round;
        EXPECT_TRUE(irq_requested(12));
        opna_write_reg(chip, 0x27, uint8_t(c.timer == 'A' ? 0x15 : 0x2A)); // flag and request cleared
        EXPECT_EQ(status(), 0);
        EXPECT_FALSE(irq_requested(12));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Periods, FmTimerPeriodTest,
    ::testing::Values(PeriodCase{kBaseClock5MHzLine, 1, 'A', 1023, 27648 / 625},      // 44
                      PeriodCase{kBaseClock5MHzLine, 4, 'A', 1023, 27648 / 625 * 4},  // 176
                      PeriodCase{kBaseClock5MHzLine, 1, 'A', 0, 27648 * 1024 / 625},  // 45297
                      PeriodCase{kBaseClock8MHzLine, 1, 'A', 1000, 22464 * 24 / 625}, // 862
                      PeriodCase{kBaseClock8MHzLine, 2, 'B', 200, 359424 * 56 / 625 * 2},
                      PeriodCase{kBaseClock5MHzLine, 3, 'B', 255, 442368 / 625 * 3},
                      PeriodCase{kBaseClock5MHzLine, 1, 'B', 0, 442368 * 256 / 625}));

TEST_F(FmTimerTest, RunBitWrittenTwiceDoesNotRestartTimerA) {
    start();
    set_timer_a(1023); // 44 clocks
    opna_write_reg(chip, 0x27, 0x05);
    run_clocks(30);
    opna_write_reg(chip, 0x27, 0x05);
    run_clocks(13);
    EXPECT_EQ(status(), 0);
    run_clocks(1);
    EXPECT_EQ(status(), 0x01);
}

TEST_F(FmTimerTest, ClearingTheRunBitStopsTheTimer) {
    start();
    set_timer_a(1023);
    opna_write_reg(chip, 0x27, 0x05);
    run_clocks(30);
    opna_write_reg(chip, 0x27, 0x04);
    EXPECT_FALSE(event_is_queued(EVENT_FM1_TIMER_A));
    run_clocks(200);
    EXPECT_EQ(status(), 0);
}

TEST_F(FmTimerTest, DisabledInterruptSetsNoFlagButKeepsRearming) {
    start();
    set_timer_a(1023);
    opna_write_reg(chip, 0x27, 0x01); // run A, interrupt A off
    for (int period = 0; period < 3; ++period) {
        run_clocks(44);
        EXPECT_EQ(status(), 0);
        EXPECT_FALSE(any_irq_requested());
        EXPECT_EQ(event_remaining(EVENT_FM1_TIMER_A), 44) << "period " << period;
    }
}

// Bits 6-7 of the jumper pick the line; bit 4 connects it.
TEST_F(FmTimerTest, JumperSelectsTheInterruptLine) {
    const struct {
        uint8_t jumper;
        uint8_t irq;
    } cases[] = {{0x10, 3}, {0x50, 13}, {0x90, 10}, {0xD0, 12}};
    for (const auto &c : cases) {
        boot();
        start(c.jumper);
        EXPECT_EQ(chip->s.irq, c.irq);
        EXPECT_EQ(chip->s.timer_jumper, c.jumper & 0xC0);
        opna_write_reg(chip, 0x26, 0xFF);
        opna_write_reg(chip, 0x27, 0x0A);
        run_clocks(fmtimer_period_b(chip));
        EXPECT_TRUE(irq_requested(c.irq)) << "jumper " << int(c.jumper);
        EXPECT_EQ(status(), 0x02);
    }
}

TEST_F(FmTimerTest, UnconnectedJumperLeavesNoLineButFlagsReadable) {
    start(0xC0);
    EXPECT_EQ(chip->s.irq, kOpnaNoIrq);
    EXPECT_EQ(chip->s.timer_jumper, 0xC0);
    set_timer_a(1023);
    opna_write_reg(chip, 0x26, 0xFF);
    opna_write_reg(chip, 0x27, 0x0F);
    run_clocks(fmtimer_period_b(chip));
    EXPECT_EQ(status(), 0x03);
    EXPECT_FALSE(any_irq_requested());
}

// Timer flags reach the status only on chips with the timer unit.
TEST_F(FmTimerTest, FlagsAreHiddenWithoutTheTimerUnit) {
    start();
    set_timer_a(1023);
    opna_write_reg(chip, 0x27, 0x05);
    run_clocks(44);
    ASSERT_EQ(status(), 0x01);
    chip->s.units &= uint8_t(~OPNA_UNIT_TIMER);
    EXPECT_EQ(status(), 0);
}

// After a multiplier change the timer keeps its period in real time: the
// part still to run and every later period scale with the clock.
TEST_F(FmTimerTest, MultiplierChangeKeepsThePeriodInRealTime) {
    start();
    opna_write_reg(chip, 0x26, 0xF0); // 16 x 442368 / 625 = 11324 clocks at x1
    const uint32_t period1 = fmtimer_period_b(chip);
    opna_write_reg(chip, 0x27, 0x0A);
    run_clocks(period1 / 4);
    pccore_change_multiplier(3);
    EXPECT_EQ(fmtimer_period_b(chip), period1 * 3);
    run_clocks((period1 - period1 / 4) * 3 - 1);
    EXPECT_EQ(status(), 0);
    run_clocks(1);
    EXPECT_EQ(status(), 0x02);
    opna_write_reg(chip, 0x27, 0x2A);
    run_clocks(period1 * 3 - 1);
    EXPECT_EQ(status(), 0);
    run_clocks(1);
    EXPECT_EQ(status(), 0x02);
}

// Channel-3 CSM mode: every timer A overflow keys the channel's operators.
TEST_F(FmTimerTest, CsmModeKeysChannelThreeOnTimerA) {
    start();
    set_timer_a(1023);
    opna_write_reg(chip, 0x27, 0x81); // CSM, run A, no interrupt
    EXPECT_EQ(chip->fm.ch[2].special_mode, 0x80);
    for (const ClassicFmOperator &op : chip->fm.ch[2].op)
        EXPECT_EQ(op.env_mode, CLASSIC_FM_ENV_OFF);
    run_clocks(44);
    for (const ClassicFmOperator &op : chip->fm.ch[2].op)
        EXPECT_NE(op.env_mode, CLASSIC_FM_ENV_OFF);
    EXPECT_EQ(chip->fm.ch[0].op[0].env_mode, CLASSIC_FM_ENV_OFF);
}

// Chip 1 runs its timers on slots 7 and 8.
TEST_F(FmTimerTest, SecondChipUsesItsOwnSlots) {
    OpnaChip *second = &opna_chips[1];
    opna_reset(second, kUnits);
    fmtimer_set_irq(second, 0x90, EVENT_FM2_TIMER_A, EVENT_FM2_TIMER_B);
    opna_write_reg(second, 0x24, 0xFF);
    opna_write_reg(second, 0x25, 0x03);
    opna_write_reg(second, 0x27, 0x05);
    EXPECT_TRUE(event_is_queued(EVENT_FM2_TIMER_A));
    EXPECT_FALSE(event_is_queued(EVENT_FM1_TIMER_A));
    run_clocks(44);
    EXPECT_EQ(opna_read_status(second), 0x01);
    EXPECT_TRUE(irq_requested(10));
}

// A running timer goes into the state file by its procedure name and comes
// back booked on its slot with the same clocks to run.
class FmTimerStateTest : public MachineTest {};

TEST_F(FmTimerStateTest, RunningTimersKeepTheirSlotsThroughAStateFile) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("fmtimer_state_" + std::to_string(getpid()) + ".sav");
    OpnaChip *chip = &opna_chips[0];
    opna_reset(chip, kUnits);
    fmtimer_set_irq(chip, kJumperIrq12, EVENT_FM1_TIMER_A, EVENT_FM1_TIMER_B);
    opna_write_reg(chip, 0x24, 0x80);
    opna_write_reg(chip, 0x26, 0x80);
    opna_write_reg(chip, 0x27, 0x0F);
    const int32_t left_a = event_remaining(EVENT_FM1_TIMER_A), left_b = event_remaining(EVENT_FM1_TIMER_B);
    ASSERT_EQ(statsave_save(file.c_str()), 0);
    event_cancel(EVENT_FM1_TIMER_A);
    event_cancel(EVENT_FM1_TIMER_B);
    EXPECT_GE(statsave_load(file.c_str()), 0);
    std::filesystem::remove(file);
    EXPECT_EQ(event_queue.items[EVENT_FM1_TIMER_A].callback, fmtimer_timer_a_event);
    EXPECT_EQ(event_queue.items[EVENT_FM1_TIMER_B].callback, fmtimer_timer_b_event);
    EXPECT_EQ(event_remaining(EVENT_FM1_TIMER_A), left_a);
    EXPECT_EQ(event_remaining(EVENT_FM1_TIMER_B), left_b);
}

} // namespace
