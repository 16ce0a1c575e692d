#pragma once
// A bare main board for the device tests of the bus mouse, the calendar and
// timers, and the small ports: the configuration turned into pccore, an empty
// port table (no I/O wait, so port accesses take no emulated time) and the
// scheduler, with no CPU. Time moves by handing the scheduler slices that the
// "CPU" ran in full, or by stopping part-way through one, as a guest
// instruction would.
#include <gtest/gtest.h>

#include <cstdint>

#include "cpu/cpu_state.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "machine/pccore.h"
#include "tests/board/board_clock.h"

class BoardTest : public ::testing::Test {
  protected:
    // Derives pccore from `machine_config` (set it up first) and starts an
    // empty machine at clock 0. Device resets and binds are the test's own.
    static void power_on() {
        pccore = pccore_derive(machine_config);
        cpu_state.remain_clock = 0;
        cpu_state.slice_clock = 0;
        cpu_state.clock_total = 0;
        cpu_state.cr0 = 0;
        cpu_state.a20_mask = 0x000FFFFF;
        cpu_state.reset_request = 0;
        cpu_state.itf_bank = 0;
        event_reset_all();
        frame_control = FrameControl{};
        iocore_create();
        ASSERT_EQ(iocore_build(), 0);
        iocore.wait = 0;
    }

    void TearDown() override {
        iocore_destroy();
        event_reset_all();
        machine_config = MachineConfig{};
        pccore = PcCoreState{};
    }

    // The base clock and multiplier options, as the session stores them.
    static void set_clock(uint32_t base_clock, uint32_t multiplier) {
        machine_config.base_clock = base_clock;
        machine_config.multiplier = multiplier;
    }

    // CPU time: the clocks run so far.
    static uint32_t now() { return board_now(); }

    // Runs `clocks` of emulated time, firing every event due in it.
    static void run_clocks(uint32_t clocks) { board_run_clocks(clocks); }

    // One frame of 1/56.4 s, in clocks.
    static uint32_t frame_clocks() { return static_cast<uint32_t>(uint64_t{pccore.real_clock} * 10 / 564); }
};
