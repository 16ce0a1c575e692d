// Execution-loop throughput: a fixed real-mode instruction mix on the CPU
// test bus, reported in millions of instructions per second (counter MIPS).
//
// The mix uses what the execution core itself provides (NOP, LEA, SALC,
// XLAT and the prefixes) and fills a whole 64 KB code segment, so EIP wraps
// from FFFFh to 0000h and the stream never ends. As instruction families
// are added the mix stays the same, keeping the figure comparable.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tests/cpu/test_bus.h"

namespace {

// 16 bytes, 8 instructions, 20 clocks.
const std::vector<uint8_t> kMix = {
    0x90,                   // NOP                  1 clock
    0x8D, 0x47, 0x10,       // LEA AX,[BX+10h]      2
    0xD6,                   // SALC                 2
    0xD7,                   // XLAT                 5
    0x66, 0x90,             // 66 NOP               1
    0x8D, 0x04,             // LEA AX,[SI]          2
    0x2E, 0xD7,             // XLAT CS:             5
    0x67, 0x8D, 0x04, 0x24, // LEA AX,[ESP]         2
};
constexpr int64_t kMixInstructions = 8;
constexpr int32_t kMixClocks = 20;
constexpr int32_t kSliceMixes = 4096; // one pass over the segment per slice

void BM_CpuExecRealModeMix(benchmark::State &state) {
    testbus::reset();
    testbus::real_mode_at(0x1000, 0);
    for (uint32_t offset = 0; offset < 0x10000; offset += uint32_t(kMix.size()))
        testbus::poke(0x10000 + offset, kMix);
    int64_t instructions = 0;
    for (auto _ : state) {
        testbus::execute(kMixClocks * kSliceMixes);
        instructions += kMixInstructions * kSliceMixes;
    }
    benchmark::DoNotOptimize(cpu_state.regs[REG_EAX]);
    state.counters["MIPS"] = benchmark::Counter(double(instructions) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CpuExecRealModeMix);

} // namespace

BENCHMARK_MAIN();
