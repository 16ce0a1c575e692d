// x87 throughput: a real-mode loop of FLD m64, FMUL m64, FADD m64, FSTP m64
// on the CPU test bus, reported in millions of instructions per second
// (counter MIPS). The loop fills a whole 64 KB code segment, so EIP wraps
// from FFFFh to 0000h and the stream never ends.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/cpu/test_bus.h"

namespace {

// 16 bytes, 4 instructions, 6 clocks each.
const std::vector<uint8_t> kLoop = {
    0xDD, 0x06, 0x00, 0x00, // FLD  qword [0]
    0xDC, 0x0E, 0x08, 0x00, // FMUL qword [8]
    0xDC, 0x06, 0x10, 0x00, // FADD qword [10h]
    0xDD, 0x1E, 0x18, 0x00, // FSTP qword [18h]
};
constexpr int64_t kLoopInstructions = 4;
constexpr int32_t kLoopClocks = 24;
constexpr int32_t kSliceLoops = 4096; // one pass over the segment per slice

void BM_X87LoadMulAddStore(benchmark::State &state) {
    testbus::reset();
    testbus::real_mode_at(0x1000, 0);
    testbus::set_segment(SEG_DS, 0x5000);
    for (uint32_t offset = 0; offset < 0x10000; offset += uint32_t(kLoop.size()))
        testbus::poke(0x10000 + offset, kLoop);
    const double operands[3] = {1.5, 1.000001, 0.25};
    for (uint32_t i = 0; i < 3; i++) {
        uint8_t bytes[8];
        std::memcpy(bytes, &operands[i], 8);
        for (uint32_t b = 0; b < 8; b++)
            testbus::poke(0x50000 + 8 * i + b, {bytes[b]});
    }
    int64_t instructions = 0;
    for (auto _ : state) {
        testbus::execute(kLoopClocks * kSliceLoops);
        instructions += kLoopInstructions * kSliceLoops;
    }
    // A fault would have left the loop's code segment, a stack fault would
    // show in the status word.
    if (cpu_state.sreg[SEG_CS] != 0x1000 || cpu_state.fpu_status != 0)
        state.SkipWithError("the loop faulted");
    benchmark::DoNotOptimize(cpu_state.fpu_reg[0].significand);
    state.counters["MIPS"] = benchmark::Counter(double(instructions) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_X87LoadMulAddStore);

} // namespace

BENCHMARK_MAIN();
