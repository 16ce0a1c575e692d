// REP MOVS and REP STOS throughput on the CPU test bus: the fast paths
// (block moves over plain RAM) against the element loop the single-step path
// runs, in megabytes moved per second (counter MBps).
//
// Each iteration runs one slice in which a 16-bit REP instruction moves 64000
// bytes inside conventional memory; the slice is just long enough for it and
// one JMP $ after it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tests/cpu/test_bus.h"

namespace {

constexpr uint32_t kBytes = 64000;

void run(benchmark::State &state, const std::vector<uint8_t> &rep, uint32_t element_size,
         int32_t element_clocks, bool fast) {
    testbus::reset();
    testbus::real_mode_at(0x1000, 0);
    testbus::set_segment(SEG_DS, 0x2000);
    testbus::set_segment(SEG_ES, 0x3000);
    std::vector<uint8_t> code = rep;
    code.insert(code.end(), {0xEB, 0xFE}); // JMP $
    testbus::poke(0x10000, code);
    testbus::bus.dma_active = fast ? 0 : 1;
    const int32_t slice = int32_t(5 + kBytes / element_size * element_clocks + 7);
    int64_t bytes = 0;
    for (auto _ : state) {
        cpu_state.eip = 0;
        cpu_state.regs[REG_ESI] = 0;
        cpu_state.regs[REG_EDI] = 0;
        cpu_state.regs[REG_ECX] = kBytes / element_size;
        testbus::execute(slice);
        bytes += kBytes;
    }
    if (cpu_state.regs[REG_ECX] != 0) state.SkipWithError("the repetition did not finish");
    state.counters["MBps"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_RepMovsd(benchmark::State &state) {
    run(state, {0x66, 0xF3, 0xA5}, 4, 5, state.range(0));
}
void BM_RepMovsb(benchmark::State &state) {
    run(state, {0xF3, 0xA4}, 1, 5, state.range(0));
}
void BM_RepStosb(benchmark::State &state) {
    run(state, {0xF3, 0xAA}, 1, 3, state.range(0));
}
// Argument 1: fast paths; 0: the element loop.
BENCHMARK(BM_RepMovsd)->Arg(1)->Arg(0);
BENCHMARK(BM_RepMovsb)->Arg(1)->Arg(0);
BENCHMARK(BM_RepStosb)->Arg(1)->Arg(0);

} // namespace

BENCHMARK_MAIN();
