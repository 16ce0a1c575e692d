#pragma once
// A bare machine for the interrupt controllers and the interval timer: the
// I/O bus with their ports, the event scheduler, and a stand-in for the CPU
// that runs whole slices doing nothing but taking interrupts.
#include <gtest/gtest.h>

#include "cpu/cpu_state.h"
#include "cpu/exec.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "machine/pccore.h"
#include "bus/pic.h"
#include "board/pit.h"

class ChipsetTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kMultiplier = 4;
    static constexpr uint32_t kRealClock = kBaseClock5MHzLine * kMultiplier; // 2.4576 MHz base

    void SetUp() override {
        pccore = PcCoreState{};
        pccore.base_clock = kBaseClock5MHzLine;
        pccore.multiplier = kMultiplier;
        pccore.real_clock = kRealClock;
        pccore.dip_sw[0] = 0x3E;
        cpu_state.eflags = 0x0002;
        cpu_state.remain_clock = 0;
        cpu_state.slice_clock = 0;
        cpu_state.clock_total = 0;
        event_reset_all();
        iocore_create();
        ASSERT_EQ(iocore_build(), 0);
        iocore.wait = 0; // port accesses cost no clocks here, so slices stay exact
        const MachineConfig config{};
        pic_reset(config);
        pit_reset(config);
        pic_bind();
        pit_bind();
    }
    void TearDown() override {
        cpu_exec_reset();
        iocore_destroy();
    }

    // Hands a pending interrupt over as the frame loop does; returns the
    // vector taken, or -1. The vector is dropped again before it reaches the
    // CPU, which these tests leave alone.
    static int deliver() {
        const PicState before = pic;
        pic_deliver_irq();
        cpu_exec_reset();
        for (uint32_t u : {kPicSlave, kPicMaster}) {
            const uint8_t fresh = pic.unit[u].isr & ~before.unit[u].isr;
            if (u == kPicMaster && fresh == (1u << (pic.unit[kPicSlave].icw[2] & 7))) continue;
            for (int level = 0; level < 8; level++)
                if (fresh & (1 << level)) return (pic.unit[u].icw[1] & 0xF8) | level;
        }
        return -1;
    }

    // The CPU used up its slice: charge it and fire what is due.
    static void run_slice() {
        cpu_state.remain_clock = 0;
        event_progress();
    }

    // Runs `clocks` of emulated time; every delivered vector goes to `on_vector`.
    template <typename F> static void run_for(uint64_t clocks, F on_vector) {
        const uint32_t start = cpu_state.clock_total;
        while (uint32_t(cpu_state.clock_total - start) < clocks) {
            const int vector = deliver();
            if (vector >= 0) on_vector(vector);
            run_slice();
        }
    }
};
