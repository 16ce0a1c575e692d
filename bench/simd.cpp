// MMX and SSE throughput: real-mode loops of packed integer and packed
// single-precision instructions (register and memory forms) on the CPU test
// bus, reported in millions of instructions per second (counter MIPS). Each
// loop is 32 bytes and fills a whole 64 KB code segment, so EIP wraps from
// FFFFh to 0000h and the stream never ends.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/cpu/test_bus.h"

namespace {

constexpr int32_t kClocksPerInstruction = 2;

// 9 instructions; SI = 0.
const std::vector<uint8_t> kMmxLoop = {
    0x0F, 0x6F, 0x06, 0x00, 0x00, // MOVQ      MM0, [0]
    0x0F, 0xFD, 0x44, 0x08,       // PADDW     MM0, [SI+8]
    0x0F, 0xD5, 0xC8,             // PMULLW    MM1, MM0
    0x0F, 0x71, 0xD1, 0x02,       // PSRLW     MM1, 2
    0x0F, 0x67, 0xC8,             // PACKUSWB  MM1, MM0
    0x0F, 0xEF, 0xD1,             // PXOR      MM2, MM1
    0x0F, 0x7F, 0x4C, 0x10,       // MOVQ      [SI+10h], MM1
    0x0F, 0x74, 0xDA,             // PCMPEQB   MM3, MM2
    0x0F, 0x60, 0xD8,             // PUNPCKLBW MM3, MM0
};

// 8 instructions.
const std::vector<uint8_t> kSseLoop = {
    0x0F, 0x28, 0x06, 0x00, 0x00, // MOVAPS XMM0, [0]
    0x0F, 0x59, 0x06, 0x10, 0x00, // MULPS  XMM0, [10h]
    0x0F, 0x58, 0x06, 0x20, 0x00, // ADDPS  XMM0, [20h]
    0x0F, 0x29, 0x06, 0x30, 0x00, // MOVAPS [30h], XMM0
    0x0F, 0x58, 0xC8,             // ADDPS  XMM1, XMM0
    0x0F, 0x59, 0xD1,             // MULPS  XMM2, XMM1
    0x0F, 0x5F, 0xDA,             // MAXPS  XMM3, XMM2
    0x0F, 0x57, 0xE3,             // XORPS  XMM4, XMM3
};

void run_loop(benchmark::State &state, const std::vector<uint8_t> &loop, int64_t loop_instructions) {
    testbus::reset();
    testbus::real_mode_at(0x1000, 0);
    testbus::set_segment(SEG_DS, 0x5000);
    for (uint32_t offset = 0; offset < 0x10000; offset += uint32_t(loop.size()))
        testbus::poke(0x10000 + offset, loop);
    const float operands[12] = {1.5f, 2.0f, -3.0f, 0.25f, 1.000001f, 0.5f,
                                2.0f, 1.0f, 0.25f, -1.0f, 3.0f,      8.0f};
    for (uint32_t i = 0; i < 12; i++) {
        uint8_t bytes[4];
        std::memcpy(bytes, &operands[i], 4);
        testbus::poke(0x50000 + 4 * i, {bytes[0], bytes[1], bytes[2], bytes[3]});
    }
    const int64_t loops_per_slice = 0x10000 / int64_t(loop.size());
    int64_t instructions = 0;
    for (auto _ : state) {
        testbus::execute(int32_t(loops_per_slice * loop_instructions * kClocksPerInstruction));
        instructions += loops_per_slice * loop_instructions;
    }
    // A fault would have left the loop's code segment.
    if (cpu_state.sreg[SEG_CS] != 0x1000) state.SkipWithError("the loop faulted");
    benchmark::DoNotOptimize(cpu_state.xmm[4]);
    state.counters["MIPS"] = benchmark::Counter(double(instructions) / 1e6, benchmark::Counter::kIsRate);
}

void BM_MmxPackedIntegers(benchmark::State &state) {
    run_loop(state, kMmxLoop, 9);
}
BENCHMARK(BM_MmxPackedIntegers);

void BM_SsePackedSingles(benchmark::State &state) {
    run_loop(state, kSseLoop, 8);
}
BENCHMARK(BM_SsePackedSingles);

} // namespace

BENCHMARK_MAIN();
