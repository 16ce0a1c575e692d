// The SoundFont synthesiser's rendering speed.
//
// Voices: 64 or 256 voices sustaining a looped sample at 44,100 Hz, with the
// low-pass filter on (the default cutoff of 13500 cents still filters at
// this rate) or forced off; the rate is voice-seconds rendered per second.
//
// Song: the wall time to render the tests' generated General MIDI song (4 s
// of piano, strings and drums) with TimGM6mb.sf2, opening the font included,
// beside the same file rendered by Debian's fluidsynth as a reference
// (`fluidsynth -ni -q -R 0 -C 0 -F out.wav -r 44100`). Both are skipped when
// the font or the program is missing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "midi/midi_file.h"
#include "midi/soundfont_synth.h"
#include "tests/midi/sf2_writer.h"
#include "tests/midi/smf_writer.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 1024;
constexpr const char *kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string temp_path(const char *name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/pc98_bench_" + std::to_string(getpid()) + "_" + name;
}

// One second of a 441 Hz sine, looped, on a melodic and a drum preset.
std::string write_sine_font() {
    Sf2Font font;
    std::vector<int16_t> sine(kRate);
    for (uint32_t i = 0; i < kRate; ++i)
        sine[i] = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * i / 100));
    font.smpl = sf2_pcm(sine);
    font.samples.push_back({"sine", 0, kRate, 100, kRate, kRate, 69});
    font.instruments.push_back({"sine", {{{sf2_gen(54, 1), sf2_gen(SF2_SAMPLE, 0)}}}});
    font.presets.push_back({"sine", 0, 0, {{{sf2_gen(SF2_INSTRUMENT, 0)}}}});
    font.presets.push_back({"drums", 0, 128, {{{sf2_gen(SF2_INSTRUMENT, 0)}}}});
    const std::string path = temp_path("sine.sf2");
    return write_bytes(path, sf2_bytes(font)) ? path : std::string();
}

void BM_VoiceSeconds(benchmark::State &state) {
    const int voices = static_cast<int>(state.range(0));
    const bool filter = state.range(1) != 0;
    const std::string path = write_sine_font();
    SoundFontFile *font = path.empty() ? nullptr : soundfont_open(path.c_str(), 0, nullptr);
    SoundFontSynth *synth = font ? soundfont_synth_create(font, kRate, nullptr, 0.0f) : nullptr;
    if (!synth) {
        state.SkipWithError("cannot make the sine font's synthesiser");
    } else {
        for (int i = 0; i < voices; ++i) {
            const uint8_t note[] = {static_cast<uint8_t>(0x90 | (i % 16)), static_cast<uint8_t>(40 + i / 16), 100};
            soundfont_synth_midi(synth, note, 3);
        }
        for (SynthVoice &v : synth->voices)
            if (!filter) v.low_pass.active = false;
        int16_t out[2 * kBlock];
        for (auto _ : state) {
            soundfont_synth_render(synth, out, kBlock, 0);
            benchmark::DoNotOptimize(out);
        }
        if (soundfont_synth_active_voices(synth) != static_cast<uint32_t>(voices))
            state.SkipWithError("voices ended during the run");
        state.counters["voice_s_per_s"] =
            benchmark::Counter(static_cast<double>(voices) * kBlock / kRate * static_cast<double>(state.iterations()),
                               benchmark::Counter::kIsRate);
    }
    soundfont_synth_destroy(synth);
    soundfont_release(font);
    if (!path.empty()) unlink(path.c_str());
}
BENCHMARK(BM_VoiceSeconds)
    ->ArgsProduct({{64, 256}, {1, 0}})
    ->ArgNames({"voices", "filter"})
    ->Unit(benchmark::kMicrosecond);

std::string write_song() {
    const std::string path = temp_path("song.mid");
    return write_bytes(path, smf_general_midi_song()) ? path : std::string();
}

void BM_RenderSong(benchmark::State &state) {
    if (access(kTimGm, R_OK) != 0) {
        state.SkipWithError("TimGM6mb.sf2 is not installed");
        return;
    }
    const std::string song = write_song();
    uint64_t frames = 0;
    for (auto _ : state) {
        std::string error;
        frames = 0;
        const bool ok = midi_file_render(
            song.c_str(), kTimGm, kRate, kMidiRenderDefaultSeconds,
            [](void *user, const int16_t *, uint32_t count) {
                *static_cast<uint64_t *>(user) += count;
                return true;
            },
            &frames,
            error);
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.counters["audio_s"] = static_cast<double>(frames) / kRate;
    unlink(song.c_str());
}
BENCHMARK(BM_RenderSong)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same song through Debian's fluidsynth, as a separate program.
void BM_FluidsynthSong(benchmark::State &state) {
    if (access(kTimGm, R_OK) != 0 || std::system("command -v fluidsynth >/dev/null 2>&1") != 0) {
        state.SkipWithError("fluidsynth or TimGM6mb.sf2 is not installed");
        return;
    }
    const std::string song = write_song();
    const std::string wav = temp_path("fluidsynth.wav");
    const std::string command = "fluidsynth -ni -q -R 0 -C 0 -F " + wav + " -r 44100 " + kTimGm + " " + song +
                                " >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("fluidsynth failed");
            break;
        }
    unlink(wav.c_str());
    unlink(song.c_str());
}
BENCHMARK(BM_FluidsynthSong)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
