// The classic OPL generator: one second of output at 44.1 kHz with the nine
// melodic channels sounding (feedback on every other one), and with six
// melodic channels and the five rhythm sounds. The "realtime" counter is
// the multiple of real time (seconds rendered per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sound/opl.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint8_t kOperatorOffset[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// Sustained two-operator voices with their F-numbers set; keys follow.
void voices(ClassicOpl &gen) {
    classic_opl_reset(&gen, kClassicOplClock);
    for (uint32_t ch = 0; ch < 9; ++ch) {
        for (uint32_t op = 0; op < 2; ++op) {
            const uint32_t r = kOperatorOffset[ch] + 3 * op;
            classic_opl_set_reg(&gen, 0x20 + r, uint8_t(0x21 + op));
            classic_opl_set_reg(&gen, 0x40 + r, op ? 0x00 : 0x10);
            classic_opl_set_reg(&gen, 0x60 + r, 0xF2);
            classic_opl_set_reg(&gen, 0x80 + r, 0x24);
        }
        classic_opl_set_reg(&gen, 0xC0 + ch, uint8_t((ch & 1) ? 0x0A : 0x00));
        classic_opl_set_reg(&gen, 0xA0 + ch, uint8_t(0x40 + 16 * ch));
        classic_opl_set_reg(&gen, 0xB0 + ch, 0x11);
    }
}

// One second a round of the voices, keyed as `keys` (melodic channels) and
// `rhythm` (register BDh) say.
void render_second(benchmark::State &state, uint32_t keys, uint8_t rhythm) {
    classic_opl_init(kRate);
    classic_opl_set_volume(128);
    static ClassicOpl gen;
    voices(gen);
    classic_opl_set_reg(&gen, 0xBD, rhythm);
    for (uint32_t ch = 0; ch < keys; ++ch) classic_opl_set_reg(&gen, 0xB0 + ch, 0x31);
    std::vector<int32_t> pcm(2 * kRate);
    for (auto _ : state) {
        opl_render(&gen, pcm.data(), kRate);
        benchmark::DoNotOptimize(pcm.data());
    }
    state.SetItemsProcessed(state.iterations() * kRate);
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OplMelodic(benchmark::State &state) {
    render_second(state, 9, 0x00);
}
BENCHMARK(BM_OplMelodic)->Unit(benchmark::kMillisecond);

void BM_OplRhythm(benchmark::State &state) {
    render_second(state, 6, 0x3F); // rhythm mode, all five keyed
}
BENCHMARK(BM_OplRhythm)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
