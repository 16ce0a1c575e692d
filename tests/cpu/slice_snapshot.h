#pragma once
// What the differential CPU tests compare after every slice: the registers,
// EIP, EFLAGS, CR2, the clocks left and the selectors.
#include <cstdint>
#include <cstring>

#include "cpu/cpu_state.h"

struct SliceSnapshot {
    uint32_t regs[8];
    uint32_t eip, eflags, cr2;
    int32_t remain_clock;
    uint16_t sreg[6];
    bool operator==(const SliceSnapshot &) const = default;

    static SliceSnapshot take() {
        SliceSnapshot s{};
        std::memcpy(s.regs, cpu_state.regs, sizeof s.regs);
        s.eip = cpu_state.eip;
        s.eflags = cpu_state.eflags;
        s.cr2 = cpu_state.cr2;
        s.remain_clock = cpu_state.remain_clock;
        std::memcpy(s.sreg, cpu_state.sreg, sizeof s.sreg);
        return s;
    }
};
