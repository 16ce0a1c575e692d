// Execution-loop throughput in 32-bit protected mode, with paging on and
// off: the instruction mix of bench_cpu_exec (there in real mode) in its
// 32-bit encodings, reported in millions of instructions per second (MIPS).
//
// The code fills 64 KB (16 pages, mapped to scattered physical pages when
// paging is on), so code fetches walk through the TLB's code set and XLAT
// reads through its data set; every slice restarts at the first byte.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tests/cpu/segment_tables.h"

namespace {

// 16 bytes, 8 instructions, 20 clocks: the real-mode mix, re-encoded where
// the 32-bit default sizes would change an instruction's length.
const std::vector<uint8_t> kMix = {
    0x90,                   // NOP                  1 clock
    0x8D, 0x47, 0x10,       // LEA EAX,[EDI+10h]    2
    0xD6,                   // SALC                 2
    0xD7,                   // XLAT                 5
    0x66, 0x90,             // 66 NOP               1
    0x8D, 0x06,             // LEA EAX,[ESI]        2
    0x2E, 0xD7,             // XLAT CS:             5
    0x67, 0x8D, 0x44, 0x00, // LEA EAX,[SI+0]       2
};
constexpr int64_t kMixInstructions = 8;
constexpr int32_t kMixClocks = 20;
constexpr int32_t kSliceMixes = 4096; // 64 KB of code per slice
constexpr uint32_t kCodeLinear = 0x400000;
constexpr uint32_t kCodePhysical = 0x100000;

void run_mix(benchmark::State &state, bool paging) {
    pm::setup();
    uint32_t code = kCodePhysical;
    if (paging) {
        pm::enable_paging();
        // Pages in reverse order, so consecutive code pages are not adjacent.
        for (uint32_t page = 0; page < 16; page++)
            pm::map(page, kCodePhysical + (15 - page) * 0x1000, 3);
        code = kCodeLinear;
    }
    for (uint32_t offset = 0; offset < 0x10000; offset += uint32_t(kMix.size())) {
        const uint32_t linear = code + offset;
        const uint32_t physical = paging ? uint32_t(memory_linear_translate(linear, 0)) : linear;
        testbus::poke(physical, kMix);
    }
    int64_t instructions = 0;
    for (auto _ : state) {
        cpu_state.eip = code;
        testbus::execute(kMixClocks * kSliceMixes);
        instructions += kMixInstructions * kSliceMixes;
    }
    if (cpu_state.eip != code + 0x10000) state.SkipWithError("the mix did not run to its end");
    benchmark::DoNotOptimize(cpu_state.regs[REG_EAX]);
    state.counters["MIPS"] = benchmark::Counter(double(instructions) / 1e6, benchmark::Counter::kIsRate);
}

void BM_CpuExecProtectedPagingMix(benchmark::State &state) {
    run_mix(state, true);
}
void BM_CpuExecProtectedFlatMix(benchmark::State &state) {
    run_mix(state, false);
}
BENCHMARK(BM_CpuExecProtectedPagingMix);
BENCHMARK(BM_CpuExecProtectedFlatMix);

} // namespace

BENCHMARK_MAIN();
