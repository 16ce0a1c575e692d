#pragma once
// Emulated time on a machine whose CPU does not run: the clocks handed out so
// far, and slices given to the scheduler until a span has passed. Shared by
// the board tests and the fuzz targets that drive devices through ports.
#include <cstdint>

#include "cpu/cpu_state.h"
#include "bus/event.h"

// CPU time: the clocks run so far.
inline uint32_t board_now() {
    return static_cast<uint32_t>(cpu_state.slice_clock) + cpu_state.clock_total -
           static_cast<uint32_t>(cpu_state.remain_clock);
}

// Runs `clocks` of emulated time, firing every event due in it.
inline void board_run_clocks(uint32_t clocks) {
    const uint32_t target = board_now() + clocks;
    for (;;) {
        const int32_t left = static_cast<int32_t>(target - board_now());
        if (left <= 0) return;
        if (cpu_state.remain_clock > left) {
            cpu_state.remain_clock -= left; // stop inside the slice
            return;
        }
        if (cpu_state.remain_clock > 0) cpu_state.remain_clock = 0;
        event_progress();
    }
}
