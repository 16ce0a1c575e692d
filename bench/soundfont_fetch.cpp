// The first fetch of a compressed sample: the longest Ogg Vorbis sample of
// the small MuseScore General SoundFont fetched into the sample cache, as a
// note-on does inside a frame under the session's locks (one frame is
// 17.7 ms); the fetch opens the sample's stream, its samples follow as it
// plays. The cache's budget holds exactly that sample, so every
// iteration decodes it again after a short sample evicted it. Skipped when
// the file is not installed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>

#include "midi/soundfont_cache.h"
#include "midi/soundfont_file.h"
#include "midi/soundfont_synth.h"

namespace {

constexpr const char *kPath = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";

// This thread's processor time in milliseconds: on a busy machine the wall
// time of a chord also counts the other processes.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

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

// A note as the session plays it: the note-on and then the frame it starts
// in (782 sample frames at 44.1 kHz), timed together, for a five-octave scale
// of white keys (C2 to C7) on the grand piano of a freshly opened font, so
// that every note's samples are decoded for the first time. Reports the
// worst note and how many notes took longer than one 17.7 ms frame.
void BM_PianoScaleNoteOnWorst(benchmark::State &state) {
    if (access(kPath, R_OK) != 0) {
        state.SkipWithError("MuseScore_General_Lite.sf3 is not installed");
        return;
    }
    constexpr uint32_t kFrame = 782;
    double worst_ms = 0, total_ms = 0, worst_on_ms = 0;
    int over = 0, notes = 0;
    for (auto _ : state) {
        SoundFontFile *font = soundfont_open(kPath, 0, nullptr);
        SoundFontSynth *synth = font ? soundfont_synth_create(font, 44100, nullptr, 0.0f) : nullptr;
        soundfont_release(font);
        if (!synth) {
            state.SkipWithError("the font did not open");
            return;
        }
        static int16_t out[2 * kFrame];
        worst_ms = total_ms = worst_on_ms = 0;
        over = notes = 0;
        for (int key = 36; key <= 96; ++key) {
            const int step = key % 12;
            if (step == 1 || step == 3 || step == 6 || step == 8 || step == 10) continue;
            const auto t0 = std::chrono::steady_clock::now();
            soundfont_synth_note_on(synth, 0, key, 100);
            const auto t1 = std::chrono::steady_clock::now();
            soundfont_synth_render(synth, out, kFrame, 0);
            const auto t2 = std::chrono::steady_clock::now();
            const double ms = std::chrono::duration<double, std::milli>(t2 - t0).count();
            worst_on_ms = std::max(worst_on_ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
            worst_ms = std::max(worst_ms, ms);
            total_ms += ms;
            over += ms > 1000.0 / 56.4;
            ++notes;
            for (int f = 0; f < 14; ++f) // a quarter second more of the note, then its release
                soundfont_synth_render(synth, out, kFrame, 0);
            soundfont_synth_note_off(synth, 0, key);
        }
        soundfont_synth_destroy(synth);
    }
    state.counters["notes"] = notes;
    state.counters["worst_ms"] = worst_ms;
    state.counters["worst_note_on_ms"] = worst_on_ms;
    state.counters["mean_ms"] = total_ms / std::max(notes, 1);
    state.counters["over_a_frame"] = over;
}
BENCHMARK(BM_PianoScaleNoteOnWorst)->Unit(benchmark::kMillisecond)->Iterations(3);

// A synthesiser at `rate` on a freshly opened font, made outside the timing;
// null (and the benchmark marked skipped) when the font does not open.
SoundFontSynth *untimed_synth(benchmark::State &state, uint32_t rate) {
    state.PauseTiming();
    SoundFontFile *font = soundfont_open(kPath, 0, nullptr);
    SoundFontSynth *synth = font ? soundfont_synth_create(font, rate, nullptr, 0.0f) : nullptr;
    soundfont_release(font);
    state.ResumeTiming();
    if (!synth) state.SkipWithError("the font did not open");
    return synth;
}

// Keys struck together, as a guest sends a chord within one frame: the
// note-ons of `range(0)` keys and the frame they start in, timed together,
// on the grand piano of a freshly opened font for every chord at
// `range(1)` Hz, so that each chord decodes its samples for the first time.
// Eleven chords climb from C2 in whole tones; reports the worst (wall and
// processor time, and the note-ons alone) and how many took longer than a
// frame.
void BM_PianoChordNoteOnWorst(benchmark::State &state) {
    if (access(kPath, R_OK) != 0) {
        state.SkipWithError("MuseScore_General_Lite.sf3 is not installed");
        return;
    }
    const int keys = static_cast<int>(state.range(0));
    const auto rate = static_cast<uint32_t>(state.range(1));
    const uint32_t frame = rate / 56;
    double worst_ms = 0, total_ms = 0, worst_on_ms = 0, worst_cpu_ms = 0;
    int over = 0, chords = 0;
    static int16_t out[2 * 192000 / 56];
    for (auto _ : state) {
        worst_ms = total_ms = worst_on_ms = worst_cpu_ms = 0;
        over = chords = 0;
        for (int chord = 0; chord < 11; ++chord) {
            SoundFontSynth *synth = untimed_synth(state, rate);
            if (!synth) return;
            const int root = 36 + 2 * chord;
            const double cpu0 = thread_cpu_ms();
            const auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < keys; ++k) // spread over the keyboard: thirds and fourths, then again
                soundfont_synth_note_on(synth, 0, 21 + (root - 21 + k * 3 + k / 2) % 88, 100);
            const auto t1 = std::chrono::steady_clock::now();
            soundfont_synth_render(synth, out, frame, 0);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            worst_on_ms = std::max(worst_on_ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
            worst_cpu_ms = std::max(worst_cpu_ms, thread_cpu_ms() - cpu0);
            worst_ms = std::max(worst_ms, ms);
            total_ms += ms;
            over += ms > 1000.0 / 56.4;
            ++chords;
            state.PauseTiming();
            soundfont_synth_destroy(synth);
            state.ResumeTiming();
        }
    }
    state.counters["keys"] = keys;
    state.counters["rate"] = rate;
    state.counters["worst_ms"] = worst_ms;
    state.counters["worst_note_ons_ms"] = worst_on_ms;
    state.counters["worst_cpu_ms"] = worst_cpu_ms;
    state.counters["mean_ms"] = total_ms / std::max(chords, 1);
    state.counters["over_a_frame"] = over;
}
BENCHMARK(BM_PianoChordNoteOnWorst)
    ->ArgsProduct({{1, 8, 12, 16, 32, 64, 128}, {44100}})
    ->ArgsProduct({{32, 64, 128}, {22050, 96000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Ordinary music: a staccato run on the piano (48 notes of two frames each,
// each sample streaming long after its note has ended), then an 8-key chord
// on an instrument not played yet (strings, then brass, then organ). Times
// each chord's note-ons and the frame they start in; reports the worst.
void BM_StaccatoThenChordNoteOnWorst(benchmark::State &state) {
    if (access(kPath, R_OK) != 0) {
        state.SkipWithError("MuseScore_General_Lite.sf3 is not installed");
        return;
    }
    const auto rate = static_cast<uint32_t>(state.range(0));
    const uint32_t frame = rate / 56;
    static int16_t out[2 * 192000 / 56];
    double worst_ms = 0, worst_on_ms = 0;
    int over = 0;
    for (auto _ : state) {
        worst_ms = worst_on_ms = 0;
        over = 0;
        SoundFontSynth *synth = untimed_synth(state, rate);
        if (!synth) return;
        for (const int program : {48, 61, 19}) {
            for (int n = 0; n < 48; ++n) {
                const int key = 36 + (n * 7) % 60;
                soundfont_synth_note_on(synth, 0, key, 90);
                soundfont_synth_render(synth, out, frame, 0);
                soundfont_synth_render(synth, out, frame, 0);
                soundfont_synth_note_off(synth, 0, key);
                soundfont_synth_render(synth, out, frame, 0);
            }
            const uint8_t change[2] = {0xC1, static_cast<uint8_t>(program)};
            soundfont_synth_midi(synth, change, 2);
            const auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < 8; ++k)
                soundfont_synth_note_on(synth, 1, 48 + k * 4, 100);
            const auto t1 = std::chrono::steady_clock::now();
            soundfont_synth_render(synth, out, frame, 0);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            worst_on_ms = std::max(worst_on_ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
            worst_ms = std::max(worst_ms, ms);
            over += ms > 1000.0 / 56.4;
            for (int f = 0; f < 30; ++f)
                soundfont_synth_render(synth, out, frame, 0);
            for (int k = 0; k < 8; ++k)
                soundfont_synth_note_off(synth, 1, 48 + k * 4);
        }
        state.PauseTiming();
        soundfont_synth_destroy(synth);
        state.ResumeTiming();
    }
    state.counters["rate"] = rate;
    state.counters["worst_ms"] = worst_ms;
    state.counters["worst_note_ons_ms"] = worst_on_ms;
    state.counters["over_a_frame"] = over;
}
BENCHMARK(BM_StaccatoThenChordNoteOnWorst)->Arg(22050)->Arg(44100)->Arg(96000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
