// SoundFont modulators against fluidsynth, the installed reference
// renderer: the same standard MIDI file played by `pc98host midi` and by
// `fluidsynth` with Debian's General MIDI fonts. Loudness rises with
// velocity; MuseScore General's grand piano (whose velocity modulators open
// its filter and level its layers) matches fluidsynth's spectrum per octave;
// the modulation wheel's vibrato is as deep as fluidsynth's. Skipped where a
// font or the program is missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/midi/smf_writer.h"
#include "tests/midi/soundfont_fixture.h"
#include "tests/midi/synth_fixture.h"
#include "tests/sound/audio_measure.h"

namespace {

constexpr double kRate = 44100;
constexpr const char *kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr const char *kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char *kMuseScore = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";
constexpr const char *kFluidsynth = "/usr/bin/fluidsynth";

// The left channel of a 16-bit stereo WAV file, as fluidsynth or the host writes it.
std::vector<double> read_wav_left(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size;
        std::memcpy(&size, b.data() + at + 4, 4);
        if (std::memcmp(b.data() + at, "data", 4) == 0) {
            std::vector<int16_t> s(std::min<size_t>(size, b.size() - at - 8) / 2);
            std::memcpy(s.data(), b.data() + at + 8, s.size() * 2);
            return channel_of(s, 0);
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Power per octave band from 125 Hz to 8 kHz, in dB, of a radix-2 FFT of
// the first 32768 samples (Hann window).
std::vector<double> octave_bands(const std::vector<double> &x) {
    constexpr size_t n = 32768;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n && i < x.size(); ++i)
        a[i] = x[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / n));
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    std::vector<double> bands;
    for (double low = 125; low < 8000; low *= 2) {
        double sum = 1e-9;
        for (size_t k = size_t(low * n / kRate); k < size_t(2 * low * n / kRate); ++k)
            sum += std::norm(a[k]);
        bands.push_back(10 * std::log10(sum));
    }
    return bands;
}

class ModulatorRender : public SoundFontFiles {
  protected:
    // One file through both renderers: {ours, fluidsynth's}.
    std::pair<std::vector<double>, std::vector<double>> both(const std::string &font,
                                                             const std::vector<uint8_t> &smf) {
        const std::string mid = dir + "song.mid", ours = dir + "ours.wav", ref = dir + "ref.wav";
        EXPECT_TRUE(write_bytes(mid, smf));
        std::remove(ours.c_str());
        std::remove(ref.c_str());
        const std::string host = std::string(PC98HOST_PATH) + " midi " + mid + " --soundfont " + font +
                                 " --wav " + ours + " > /dev/null 2>&1";
        EXPECT_EQ(std::system(host.c_str()), 0) << host;
        const std::string fluid = std::string(kFluidsynth) + " -ni -q -R 0 -C 0 -r 44100 -F " + ref + " " +
                                  font + " " + mid + " > /dev/null 2>&1";
        EXPECT_EQ(std::system(fluid.c_str()), 0) << fluid;
        return {read_wav_left(ours), read_wav_left(ref)};
    }
    static bool present(const char *path) {
        return access(path, R_OK) == 0 && access(kFluidsynth, X_OK) == 0;
    }
};

// Notes of `program` one after another, each held a second in a slot of
// two seconds (1920 ticks); `extra` events come with every note.
struct Note {
    uint8_t key, velocity;
};
std::vector<uint8_t> notes(uint8_t program, const std::vector<Note> &list,
                           std::vector<std::vector<uint8_t>> extra = {}) {
    std::vector<SmfEvent> events = {{0, {0xC0, program}}};
    for (size_t i = 0; i < list.size(); ++i) {
        const auto at = static_cast<uint32_t>(1920 * i);
        for (const auto &e : extra)
            events.push_back({at, e});
        events.push_back({at, {0x90, list[i].key, list[i].velocity}});
        events.push_back({at + 960, {0x80, list[i].key, 0}});
        events.push_back({at + 1900, {0xB0, 121, 0}});
    }
    return smf_bytes({{events, {}}});
}

// The first second of note `i`, after its first 50 ms.
std::vector<double> note_second(const std::vector<double> &x, size_t i) {
    const size_t at = std::min(x.size(), size_t(2 * kRate) * i + 2205);
    return {x.begin() + long(at), x.begin() + long(std::min(x.size(), at + 39800))};
}

// Louder for every step up in velocity, on every font and each preset tried
// (MuseScore's piano once fell 18 dB from velocity 70 to 90).
TEST_F(ModulatorRender, LoudnessRisesWithVelocity) {
    for (const char *font : {kFluidR3, kTimGm, kMuseScore}) {
        if (access(font, R_OK) != 0) continue;
        SoundFontStatus status;
        FontHandle f(soundfont_open(font, 0, &status));
        ASSERT_TRUE(f) << font;
        SynthHandle synth(soundfont_synth_create(f.get(), 44100, &status, 0.0f));
        ASSERT_TRUE(synth);
        for (const uint8_t program : {0, 24, 40, 48, 56, 73}) {
            send(synth.get(), {0xC0, program});
            double last = -1000;
            for (const uint8_t velocity : {40, 70, 90, 110, 127}) {
                SCOPED_TRACE(std::string(font) + " program " + std::to_string(program) + " velocity " +
                             std::to_string(velocity));
                send(synth.get(), {0x90, 60, velocity});
                const double level = level_db(channel_of(render(synth.get(), 44100 / 2), 0));
                send(synth.get(), {0xB0, 120, 0});
                EXPECT_GT(level, last);
                last = level;
            }
        }
    }
}

// The grand piano at C4, C5 and C6, velocities 70, 90 and 110: every octave
// band up to 8 kHz within 3 dB of fluidsynth's, once the two renderers'
// overall gains are set equal. MuseScore's piano relies on its velocity
// modulators (once 28 dB down at 0.5-2 kHz); the other two fonts carry none
// and must keep sounding as they did.
TEST_F(ModulatorRender, PianoSpectrumMatchesFluidsynth) {
    for (const char *font : {kMuseScore, kFluidR3, kTimGm}) {
        if (!present(font)) continue;
        SCOPED_TRACE(font);
        std::vector<Note> list;
        for (const uint8_t key : {60, 72, 84})
            for (const uint8_t velocity : {70, 90, 110})
                list.push_back({key, velocity});
        const auto [ours, ref] = both(font, notes(0, list));
        // The renderers' overall gains differ: the first note sets the offset.
        const double gain = level_db(note_second(ours, 0)) - level_db(note_second(ref, 0));
        for (size_t n = 0; n < list.size(); ++n) {
            SCOPED_TRACE("key " + std::to_string(list[n].key) + " velocity " +
                         std::to_string(list[n].velocity));
            const std::vector<double> a = octave_bands(note_second(ours, n)),
                                      b = octave_bands(note_second(ref, n));
            double strongest = -1000;
            for (const double v : b)
                strongest = std::max(strongest, v);
            for (size_t i = 0; i < a.size(); ++i) {
                if (b[i] < strongest - 40) continue; // too little to weigh
                EXPECT_NEAR(a[i] - b[i], gain, 3.0) << "band from " << 125 * (1 << i) << " Hz";
            }
        }
    }
}

// The vibrato's depth in cents: half the spread (5th to 95th percentile) of
// the pitch of the note's fundamental, measured in 1024-sample windows.
double vibrato_cents(const std::vector<double> &x, double hz) {
    std::vector<double> pitches;
    const double low = hz * std::exp2(-2.0 / 12), high = hz * std::exp2(2.0 / 12);
    for (size_t at = 4410; at + 1024 <= x.size(); at += 256) {
        const SpectralPeak p =
            dft_peak(AudioChannel(x.begin() + long(at), x.begin() + long(at + 1024)), kRate, low, high);
        if (p.amplitude > 0) pitches.push_back(cents_between(p.frequency, hz));
    }
    std::sort(pitches.begin(), pitches.end());
    if (pitches.size() < 10) return 0;
    return (pitches[pitches.size() * 95 / 100] - pitches[pitches.size() * 5 / 100]) / 2;
}

// The modulation wheel turned fully up deepens the vibrato as in fluidsynth.
TEST_F(ModulatorRender, ModulationWheelVibratoDepth) {
    for (const char *font : {kFluidR3, kTimGm}) {
        if (!present(font)) continue;
        SCOPED_TRACE(font);
        const double hz = 440 * std::exp2((72 - 69) / 12.0);
        // The note without the wheel, then with it turned fully up.
        const auto [ours, ref] = both(font, smf_bytes({{{{0, {0xC0, 16}},
                                                         {0, {0x90, 72, 100}},
                                                         {960, {0x80, 72, 0}},
                                                         {1900, {0xB0, 1, 127}},
                                                         {1920, {0x90, 72, 100}},
                                                         {2880, {0x80, 72, 0}}},
                                                        {}}}));
        const double depth_ours =
            vibrato_cents(note_second(ours, 1), hz) - vibrato_cents(note_second(ours, 0), hz);
        const double depth_ref =
            vibrato_cents(note_second(ref, 1), hz) - vibrato_cents(note_second(ref, 0), hz);
        EXPECT_GT(depth_ref, 20.0);
        EXPECT_NEAR(depth_ours, depth_ref, 0.2 * depth_ref);
    }
}

} // namespace
