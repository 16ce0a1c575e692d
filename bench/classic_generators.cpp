// The classic FM and SSG generators of one chip: one second at 44,100 Hz of
// six FM channels (four operators each, feedback on) and three SSG channels
// with noise, rendered in host-sized blocks. "realtime" is the multiple of
// real time (seconds of sound per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sound/classic_fm.h"
#include "sound/classic_ssg.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 782; // a 56.4 Hz host block

// Six channels, each with its own algorithm, every operator sounding and
// sustaining (no decay), feedback 5, different pitches.
void play_fm(ClassicFm &fm) {
    classic_fm_reset(&fm);
    classic_fm_set_config(&fm, 6, 0);
    for (uint32_t ch = 0; ch < 6; ++ch) {
        const uint32_t base = ch < 3 ? 0 : 3, c = ch % 3;
        classic_fm_set_reg(&fm, base, 0xB0 + c, uint8_t(5 << 3 | ch));
        classic_fm_set_reg(&fm, base, 0xB4 + c, 0xC0);
        for (uint32_t slot : {0x0u, 0x4u, 0x8u, 0xCu}) {
            classic_fm_set_reg(&fm, base, 0x30 + slot + c, uint8_t(1 + slot / 4));
            classic_fm_set_reg(&fm, base, 0x40 + slot + c, uint8_t(slot == 0xC ? 0 : 0x20));
            classic_fm_set_reg(&fm, base, 0x50 + slot + c, 0x1F);
            classic_fm_set_reg(&fm, base, 0x60 + slot + c, 0x00);
            classic_fm_set_reg(&fm, base, 0x70 + slot + c, 0x00);
            classic_fm_set_reg(&fm, base, 0x80 + slot + c, 0x0F);
        }
        const uint32_t fnum = 600 + 40 * ch;
        classic_fm_set_reg(&fm, base, 0xA4 + c, uint8_t(4 << 3 | fnum >> 8));
        classic_fm_set_reg(&fm, base, 0xA0 + c, uint8_t(fnum));
        classic_fm_key_on(&fm, ch, 0xF0);
    }
}

// Three tones, all with noise, at different levels.
void play_ssg(ClassicSsg &psg) {
    classic_ssg_reset(&psg);
    const uint32_t periods[3] = {284, 379, 451};
    for (uint32_t n = 0; n < 3; ++n) {
        classic_ssg_set_reg(&psg, 2 * n, uint8_t(periods[n]));
        classic_ssg_set_reg(&psg, 2 * n + 1, uint8_t(periods[n] >> 8));
        classic_ssg_set_reg(&psg, 8 + n, uint8_t(13 + n));
    }
    classic_ssg_set_reg(&psg, 6, 5);
    classic_ssg_set_reg(&psg, 7, 0x00);
}

void BM_ClassicChipSecond(benchmark::State &state) {
    classic_fm_init(kRate);
    classic_fm_set_volume(128);
    classic_ssg_init(kRate);
    classic_ssg_set_volume(128);
    static ClassicFm fm;
    static ClassicSsg psg;
    play_fm(fm);
    play_ssg(psg);
    std::vector<int32_t> pcm(2 * kBlock);
    for (auto _ : state) {
        for (uint32_t done = 0; done < kRate; done += kBlock) {
            const uint32_t frames = kRate - done < kBlock ? kRate - done : kBlock;
            classic_ssg_render(&psg, pcm.data(), frames);
            classic_fm_render(&fm, pcm.data(), frames);
        }
        benchmark::DoNotOptimize(pcm.data());
    }
    if (fm.playing != 6) state.SkipWithError("the FM channels stopped sounding");
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(BM_ClassicChipSecond)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
