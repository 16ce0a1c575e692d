// The 80-bit soft-float's arithmetic: add, mul, div and sqrt on a fixed
// table of ordinary normal operands (random significands, exponents near
// 1.0), round to nearest at full precision, and div at 24-bit precision.
// Reports operations per second.
#include <benchmark/benchmark.h>

#include "fpu_simd/float80.h"

namespace {

constexpr int kOperands = 1024; // a power of two

struct Operands {
    Float80 value[kOperands];
    Operands() {
        uint64_t x = 0x243F6A8885A308D3ull;
        for (Float80 &f : value) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            const uint16_t exp = static_cast<uint16_t>(0x3FFF - 16 + (x >> 59));
            f = float80_make(static_cast<uint16_t>((x & 1 ? 0x8000 : 0) | exp), x | 0x8000000000000000ull);
        }
    }
};

const Operands &operands() {
    static const Operands table;
    return table;
}

template <Float80 (*op)(Float80, Float80)> void BM_Binary(benchmark::State &state) {
    const Float80 *v = operands().value;
    float80_rounding_mode = FLOAT80_ROUND_NEAREST;
    float80_rounding_precision = static_cast<uint8_t>(state.range(0));
    uint32_t i = 0;
    for (auto _ : state) {
        const Float80 r = op(v[i & (kOperands - 1)], v[(i + 1) & (kOperands - 1)]);
        benchmark::DoNotOptimize(r);
        i++;
    }
    state.SetItemsProcessed(state.iterations());
    float80_rounding_precision = 64;
    float80_exception_flags = 0;
}

void BM_Sqrt(benchmark::State &state) {
    const Float80 *v = operands().value;
    float80_rounding_mode = FLOAT80_ROUND_NEAREST;
    uint32_t i = 0;
    for (auto _ : state) {
        Float80 a = v[i & (kOperands - 1)];
        a.sign_exponent &= 0x7FFF;
        const Float80 r = float80_sqrt(a);
        benchmark::DoNotOptimize(r);
        i++;
    }
    state.SetItemsProcessed(state.iterations());
    float80_exception_flags = 0;
}

BENCHMARK(BM_Binary<float80_add>)->Name("BM_Add")->Arg(64);
BENCHMARK(BM_Binary<float80_mul>)->Name("BM_Mul")->Arg(64);
BENCHMARK(BM_Binary<float80_div>)->Name("BM_Div")->Arg(64)->Arg(24);
BENCHMARK(BM_Sqrt);

} // namespace

BENCHMARK_MAIN();
