// Whole frames of a plain PC-9801VX (10 MHz lineage x 4, the machine tests'
// configuration): an idle machine (HLT, JMP back) and a busy one (a register
// compute loop in guest RAM).
// Reports emulated frames per second; at 56.4 frames per second of emulated
// time the ratio to 56.4 is how many times faster than the real machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <initializer_list>

#include "cpu/exec.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "tests/machine/plain_machine.h"

namespace {

bool cpu_runs(std::initializer_list<uint8_t> opcodes) {
    for (uint8_t op : opcodes) {
        if (opcode_table[0][op] == cpu_undefined_opcode) return false;
    }
    return true;
}

// Powers the machine on, places `code` at `address` and, when that is not the
// reset vector, a far jump to it at F000:FFF0.
void power_on(uint32_t address, std::initializer_list<uint8_t> code) {
    configure_plain_machine(machine_config);
    pccore_init();
    pccore_reset();
    uint32_t a = address;
    for (uint8_t b : code) main_memory[a++] = b;
    if (address != 0xFFFF0) {
        const uint8_t jump[5] = {0xEA, uint8_t(address & 0x0F), 0x00, uint8_t(address >> 4), uint8_t(address >> 12)};
        std::memcpy(&main_memory[0xFFFF0], jump, sizeof jump);
    }
}

void run_frames(benchmark::State &state) {
    for (auto _ : state) pccore_exec_frame(1);
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FrameIdle(benchmark::State &state) {
    power_on(0xFFFF0, {0xF4, 0xEB, 0xFD}); // HLT; JMP back to the HLT
    if (!cpu_runs({0xF4, 0xEB})) {
        state.SkipWithError("the CPU does not run HLT and JMP yet");
    } else {
        run_frames(state);
    }
    pccore_term();
}
BENCHMARK(BM_FrameIdle)->Unit(benchmark::kMicrosecond);

void BM_FrameBusy(benchmark::State &state) {
    // Linear 500h: ADD AX,CX; INC CX; JMP back to the ADD.
    power_on(0x00500, {0x01, 0xC8, 0x41, 0xEB, 0xFB});
    if (!cpu_runs({0xEA, 0x01, 0x41, 0xEB})) {
        state.SkipWithError("the CPU does not run JMP FAR, ADD, INC and JMP yet");
    } else {
        run_frames(state);
    }
    pccore_term();
}
BENCHMARK(BM_FrameBusy)->Unit(benchmark::kMicrosecond);

void BM_FrameFaulting(benchmark::State &state) {
    // Hostile code at the highest multiplier: ARPL is undefined in real mode
    // and the invalid-opcode vector points back at it, so every instruction
    // of the frame is an exception.
    power_on(0x00500, {0x63, 0xC0});
    main_memory[6 * 4 + 0] = 0x00;
    main_memory[6 * 4 + 1] = 0x05;
    main_memory[6 * 4 + 2] = 0x00;
    main_memory[6 * 4 + 3] = 0x00;
    pccore_change_multiplier(kMultiplierMax);
    run_frames(state);
    pccore_term();
}
BENCHMARK(BM_FrameFaulting)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
