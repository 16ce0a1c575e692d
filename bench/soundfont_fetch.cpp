// The first fetch of a compressed sample: decoding the longest Ogg Vorbis
// sample of the small MuseScore General SoundFont into the sample cache, as
// a note-on does inside a frame under the session's locks (one frame is
// 17.7 ms). The cache's budget holds exactly that sample, so every
// iteration decodes it again after a short sample evicted it. Skipped when
// the file is not installed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include "midi/soundfont_cache.h"
#include "midi/soundfont_file.h"

namespace {

constexpr const char *kPath = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";

uint64_t page_rounded_bytes(const SampleCache &cache, const SampleCacheEntry &e) {
    const uint64_t page = uint64_t{cache.page_samples} * 2;
    return (uint64_t{e.length} * 2 + page - 1) / page * page;
}

void BM_FirstFetchOfLongestSample(benchmark::State &state) {
    if (access(kPath, R_OK) != 0) {
        state.SkipWithError("MuseScore_General_Lite.sf3 is not installed");
        return;
    }
    // Find the longest and the shortest non-empty sample first.
    SoundFontFile *probe = soundfont_open(kPath, 0, nullptr);
    if (!probe || !probe->bank->cache) {
        soundfont_release(probe);
        state.SkipWithError("the file did not open as a compressed SoundFont");
        return;
    }
    const SampleCache &c = *probe->bank->cache;
    uint32_t longest = 0, shortest = 0;
    for (uint32_t i = 0; i < c.sample_count; ++i) {
        const uint32_t n = c.entries[i].length;
        if (n > c.entries[longest].length) longest = i;
        if (n && (!c.entries[shortest].length || n < c.entries[shortest].length)) shortest = i;
    }
    const uint64_t budget = page_rounded_bytes(c, c.entries[longest]);
    const uint32_t samples = c.entries[longest].length;
    soundfont_release(probe);

    SoundFontFile *font = soundfont_open(kPath, budget, nullptr);
    SampleCache &cache = *font->bank->cache;
    SamplePinSet *pins = soundfont_pin_set_create(&cache, font->bank->engine);
    SoundFontRegion big{}, small{};
    big.offset = cache.entries[longest].slot_offset;
    small.offset = cache.entries[shortest].slot_offset;
    for (auto _ : state) {
        state.PauseTiming();
        soundfont_cache_fetch(pins, &small); // evicts the long sample
        soundfont_cache_unpin(pins);
        state.ResumeTiming();
        benchmark::DoNotOptimize(soundfont_cache_fetch(pins, &big));
        state.PauseTiming();
        soundfont_cache_unpin(pins);
        state.ResumeTiming();
    }
    state.counters["samples"] = samples;
    soundfont_pin_set_free(pins);
    soundfont_release(font);
}
BENCHMARK(BM_FirstFetchOfLongestSample)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
