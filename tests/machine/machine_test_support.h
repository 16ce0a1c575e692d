#pragma once
// Shared set-up of the tests that drive the whole machine: a plain PC-9801VX
// configuration, a recorder for the machine's step trace, and a guest that
// idles at the reset vector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/exec.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "tests/machine/plain_machine.h"

// Every name the machine reported through pccore_trace_hook, with the
// emulated clock at that moment.
struct TraceEntry {
    std::string step;
    uint32_t clock;
};
inline std::vector<TraceEntry> machine_trace;

inline void record_step(const char *step) { machine_trace.push_back({step, cpu_state.clock_total}); }

// The recorded step names only.
inline std::vector<std::string> traced_steps() {
    std::vector<std::string> names;
    for (const TraceEntry &e : machine_trace) names.push_back(e.step);
    return names;
}

// The clocks at which `step` was reported.
inline std::vector<uint32_t> traced_clocks(const std::string &step) {
    std::vector<uint32_t> clocks;
    for (const TraceEntry &e : machine_trace) {
        if (e.step == step) clocks.push_back(e.clock);
    }
    return clocks;
}

// A stand-in HLT: the processor waits out the rest of the slice at the same
// address. Installed over F4h so the frame loop can run without depending on
// which instruction families the CPU already has.
inline void test_halt() {
    if (cpu_state.remain_clock > 0) cpu_state.remain_clock = 0;
    cpu_state.eip = cpu_state.prev_eip;
}

inline void use_test_halt() {
    opcode_table[0][0xF4] = test_halt;
    opcode_table[1][0xF4] = test_halt;
}

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        configure_plain_machine(machine_config);
        machine_trace.clear();
        pccore_init();
        pccore_reset();
        use_test_halt();
        main_memory[0xFFFF0] = 0xF4;
    }
    void TearDown() override {
        pccore_trace_hook = nullptr;
        pccore_term();
    }
};
