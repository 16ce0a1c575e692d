// The high-accuracy OPNA engine: one second of six FM channels (all four
// operators of each sounding, feedback on OP1) with the LFO on in both PM
// and AM, rendered at 44,100 Hz in host blocks. The "realtime" counter is
// the multiple of real time one chip renders at.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "sound/hifi.h"
#include "sound/opna.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 782;

void play_six_channels(HifiOpna *engine) {
    hifi_set_reg(engine, 0x29, 0x80); // channels 4-6 on
    hifi_set_reg(engine, 0x22, 0x08 | 3);
    for (uint32_t ch = 0; ch < 6; ++ch) {
        const uint32_t base = ch < 3 ? 0 : 0x100;
        const uint32_t c = ch % 3;
        hifi_set_reg(engine, base + 0xB0 + c, uint8_t(0x38 | (ch % 8)));      // feedback 7, algorithms 0-5
        hifi_set_reg(engine, base + 0xB4 + c, 0xC0 | 0x20 | uint8_t(ch + 1)); // both sides, AMS 2, PMS 1-6
        for (uint32_t slot = 0; slot < 4; ++slot) {
            const uint32_t o = c + slot * 4;
            hifi_set_reg(engine, base + 0x30 + o, uint8_t(0x10 * slot + 1 + slot));
            hifi_set_reg(engine, base + 0x40 + o, uint8_t(slot == 3 ? 0 : 0x20));
            hifi_set_reg(engine, base + 0x50 + o, 0x1F);
            hifi_set_reg(engine, base + 0x60 + o, 0x80); // AM on, no decay
            hifi_set_reg(engine, base + 0x70 + o, 0x00);
            hifi_set_reg(engine, base + 0x80 + o, 0x0F);
        }
        const uint32_t fnum = 600 + 90 * ch;
        hifi_set_reg(engine, base + 0xA4 + c, uint8_t(4 << 3 | fnum >> 8));
        hifi_set_reg(engine, base + 0xA0 + c, uint8_t(fnum));
        hifi_set_reg(engine, 0x28, uint8_t(0xF0 | (ch < 3 ? ch : ch + 1)));
    }
}

void BM_HifiSixFmChannelsWithLfo(benchmark::State &state) {
    HifiOpna *engine = hifi_create();
    hifi_init(engine, kOpnaClock, kRate);
    hifi_reset(engine);
    hifi_set_fm_volume(engine, 0);
    play_six_channels(engine);
    std::vector<int32_t> pcm(2 * kBlock);
    for (auto _ : state) {
        for (uint32_t done = 0; done < kRate; done += kBlock) {
            const uint32_t frames = std::min(kBlock, kRate - done);
            std::fill(pcm.begin(), pcm.end(), 0);
            hifi_mix(engine, pcm.data(), frames);
            benchmark::DoNotOptimize(pcm.data());
        }
    }
    // One iteration is one second of sound.
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * kRate);
    hifi_destroy(engine);
}
BENCHMARK(BM_HifiSixFmChannelsWithLfo)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
