// The sound stream and the beeper: a write-heavy guest's syncs (a thousand
// per frame, each the minimum step after the last, over trivial renderers;
// syncs per second), and the beeper's render of one 44.1 kHz block in tone
// and PIT-DAC mode (frames per second).
#include <benchmark/benchmark.h>

#include <vector>

#include "cpu/cpu_state.h"
#include "machine/pccore.h"
#include "sound/beep.h"
#include "sound/stream.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kRealClock = 19'660'800; // 2.4576 MHz x 8
constexpr uint32_t kBlock = 782;

void add_one(void *, int32_t *pcm, uint32_t frames) {
    for (uint32_t i = 0; i < 2 * frames; ++i) pcm[i] += 1;
}

void start_stream() {
    pccore.real_clock = kRealClock;
    pccore.base_clock = kBaseClock5MHzLine;
    cpu_state.clock_total = 0;
    cpu_state.slice_clock = 0;
    cpu_state.remain_clock = 0;
    sound_create(kRate, 0);
    sound_change_clock();
    sound_reset();
    beep_init(kRate);
    beep_set_volume(3);
    beep_change_clock();
    beep_reset();
}

// Each sync renders the two frames of its minimum step through four trivial
// renderers and the (silent) beeper; a full block is pulled as the host
// would at the frame's end.
void BM_SoundSyncMinimumStep(benchmark::State &state) {
    start_stream();
    for (int i = 0; i < 4; ++i) sound_register_stream(nullptr, add_one);
    sound_register_stream(&beep_state, beep_render);
    const uint32_t step = sound_stream.minimum_step;
    for (auto _ : state) {
        for (int sync = 0; sync < 1000; ++sync) {
            cpu_state.clock_total += step;
            sound_sync();
            if (sound_stream.free_frames == 0) sound_unlock_pcm(sound_lock_pcm());
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    sound_destroy();
}
BENCHMARK(BM_SoundSyncMinimumStep);

// One block of the 2 kHz tone with the speaker on throughout (range 0), or
// with 128 on/off changes spread over it (range 1).
void BM_BeepRenderTone(benchmark::State &state) {
    start_stream();
    const bool switching = state.range(0) != 0;
    std::vector<int32_t> pcm(2 * kBlock);
    beep_set_frequency(1229);
    for (auto _ : state) {
        BeepState &b = beep_state;
        b.mode = BEEP_TONE;
        b.start_level = 1;
        b.event_count = 0;
        if (switching) {
            for (uint32_t i = 0; i < 128; ++i) b.events[i] = {kBlock * 0x10000u / 129u, i & 1};
            b.event_count = 128;
        }
        beep_render(&b, pcm.data(), kBlock);
        benchmark::DoNotOptimize(pcm.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    sound_destroy();
}
BENCHMARK(BM_BeepRenderTone)->Arg(0)->Arg(1);

// One block of PIT-DAC sound from 300 logged counts (a 16 kHz sampler's frame).
void BM_BeepRenderPitDac(benchmark::State &state) {
    start_stream();
    std::vector<int32_t> pcm(2 * kBlock);
    for (uint32_t i = 0; i < 300; ++i) {
        beep_pcm_log.values[i] = uint16_t(i % 200);
        beep_pcm_log.clocks[i] = i * 1160;
    }
    for (auto _ : state) {
        BeepState &b = beep_state;
        b.mode = BEEP_PIT_DAC;
        b.pcm_read = 0;
        b.pcm_write = 300;
        b.event_count = 1;
        beep_render(&b, pcm.data(), kBlock);
        benchmark::DoNotOptimize(pcm.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    sound_destroy();
}
BENCHMARK(BM_BeepRenderPitDac);

} // namespace

BENCHMARK_MAIN();
