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

// Samples on either rail of the 16-bit output.
size_t at_full_scale(const std::vector<double> &x) {
    return static_cast<size_t>(std::count_if(x.begin(), x.end(), [](double v) { return v >= 32767 || v <= -32768; }));
}

// A dense song of sixteen busy channels (once 5,819 samples of a long song
// at full scale) renders without a sample at full scale, about as loud as
// fluidsynth at its default gain.
TEST_F(ModulatorRender, DenseSongStaysBelowFullScale) {
    for (const char *font : {kFluidR3, kTimGm}) {
        if (!present(font)) continue;
        SCOPED_TRACE(font);
        const auto [ours, ref] = both(font, smf_dense_song(6));
        ASSERT_GT(ours.size(), size_t(6 * kRate));
        EXPECT_EQ(at_full_scale(ours), 0u);
        EXPECT_NEAR(level_db(ours), level_db(ref), 3.0);
    }
}

// Loudness against velocity in steps of 4 follows fluidsynth's curve within
// 1 dB and rises at every step. TimGM6mb's strings play one sample in two
// voices with opposite pitch sweeps, which once partly cancelled at some
// velocities (2.7 dB quieter from 72 to 76).
TEST_F(ModulatorRender, VelocityCurveFollowsFluidsynth) {
    if (!present(kTimGm)) GTEST_SKIP() << kTimGm << " or " << kFluidsynth << " is absent";
    constexpr size_t kSlot = 720; // ticks: 0.75 s a note, held 0.6 s
    std::vector<uint8_t> velocities;
    for (int v = 36; v <= 124; v += 4)
        velocities.push_back(static_cast<uint8_t>(v));
    const uint8_t keys[] = {48, 60};
    std::vector<SmfEvent> events = {{0, {0xC0, 48}}};
    uint32_t at = 0;
    for (const uint8_t key : keys)
        for (const uint8_t velocity : velocities) {
            events.push_back({at, {0x90, key, velocity}});
            events.push_back({at + 576, {0x80, key, 0}});
            events.push_back({at + 700, {0xB0, 120, 0}});
            at += kSlot;
        }
    const auto [ours, ref] = both(kTimGm, smf_bytes({{events, {}}}));
    const auto level = [](const std::vector<double> &x, size_t i) {
        const size_t from = std::min(x.size(), size_t(0.75 * kRate * double(i) + 0.15 * kRate));
        return level_db({x.begin() + long(from), x.begin() + long(std::min(x.size(), from + size_t(0.45 * kRate)))});
    };
    for (size_t k = 0; k < std::size(keys); ++k) {
        const size_t first = k * velocities.size();
        const double offset = level(ours, first + velocities.size() - 1) - level(ref, first + velocities.size() - 1);
        for (size_t i = 1; i < velocities.size(); ++i) {
            SCOPED_TRACE("key " + std::to_string(keys[k]) + " velocity " + std::to_string(velocities[i]));
            EXPECT_GT(level(ours, first + i), level(ours, first + i - 1));
            EXPECT_NEAR(level(ours, first + i) - level(ref, first + i), offset, 1.0);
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

// A flute note caught by the sostenuto pedal sounds on past its note-off as
// in fluidsynth (it once stopped: -46 to -72 dBFS over the held window,
// fluidsynth -35 to -39), and stops when the pedal comes up.
TEST_F(ModulatorRender, SostenutoHoldsLikeFluidsynth) {
    for (const char *font : {kTimGm, kFluidR3, kMuseScore}) {
        if (!present(font)) continue;
        SCOPED_TRACE(font);
        // 960 ticks a second: on at 0, pedal at 0.1 s, off at 0.5 s, pedal up at 1.5 s.
        const auto [ours, ref] = both(font, smf_bytes({{{{0, {0xC0, 73}},
                                                         {0, {0x90, 72, 100}},
                                                         {96, {0xB0, 66, 127}},
                                                         {480, {0x80, 72, 0}},
                                                         {1440, {0xB0, 66, 0}}},
                                                        {}}}));
        const auto window = [](const std::vector<double> &x, double from, double to) {
            const auto at = [&](double t) { return x.begin() + long(std::min(x.size(), size_t(t * kRate))); };
            return level_db({at(from), at(to)});
        };
        const double held_ours = window(ours, 0.7, 1.4) - window(ours, 0.15, 0.45);
        const double held_ref = window(ref, 0.7, 1.4) - window(ref, 0.15, 0.45);
        EXPECT_NEAR(held_ours, held_ref, 3.0);
        // The pedal came up: the note dies away (the render stops once all is silent).
        const double tail = ours.size() > size_t(2.2 * kRate) ? window(ours, 2.0, 2.2) : -1000.0;
        EXPECT_LT(tail - window(ours, 0.15, 0.45), -30.0);
    }
}

// The rules that make a region's modulators, on a generated sine font: the
// defaults, an instrument zone's modulators overriding them (a global zone's
// overridden by a local zone's), the preset zone's added to them; sources,
// curves, polarities, amount sources and transforms. Key 72 at velocity 64
// with the modulation wheel, channel pressure and pitch wheel fully up.
class ModulatorRules : public SynthTest {};

// The fields of SynthModulation a case looks at.
struct Expected {
    float attenuation = 0, cutoff = 0, q = 0, pan = 0, pitch = 0, mod_lfo_to_pitch = 0, vib_lfo_to_pitch = 0;
};

TEST_F(ModulatorRules, OverrideAddSourcesAndCurves) {
    constexpr uint16_t kVelocity = 2, kKey = 3, kPressure = 13, kWheel = 14, kCc1 = 0x81;
    constexpr uint16_t kNegative = 0x100, kBipolar = 0x200, kConcave = 0x400, kConvex = 0x800,
                       kSwitch = 0xC00;
    const double concave_half = -(400.0 / 960.0) * std::log10(0.5); // concave(0.5)
    const double wheel = 2.0 * 16383 / 16384 - 1.0;
    const struct Case {
        const char *name;
        std::vector<Sf2Modulator> global, instrument, preset;
        Expected expect;
        bool velocity_law;
    } cases[] = {
        {"the defaults alone: the wheel and pressure deepen the vibrato",
         {},
         {},
         {},
         {.vib_lfo_to_pitch = float(2 * 50 * 127 / 128.0)},
         true},
        {"an instrument modulator overrides the velocity law",
         {},
         {{kVelocity | kNegative | kConcave, 48, 480}},
         {},
         {.attenuation = float(480 * concave_half / 10), .vib_lfo_to_pitch = float(2 * 50 * 127 / 128.0)},
         false},
        {"a local zone overrides the global zone; the preset adds",
         {{kCc1, 6, 10}},
         {{kCc1, 6, 100}},
         {{kCc1, 6, 30}},
         {.vib_lfo_to_pitch = float((130 + 50) * 127 / 128.0)},
         true},
        {"another identity is added beside the defaults: velocity opens the filter",
         {},
         {{kVelocity, 8, 2400}},
         {},
         {.cutoff = 1200, .vib_lfo_to_pitch = float(2 * 50 * 127 / 128.0)},
         true},
        {"bipolar pitch wheel to fine tune, times an amount source",
         {},
         {{kWheel | kBipolar, 52, 100, kCc1}},
         {},
         {.pitch = float(100 * wheel * 127 / 128.0), .vib_lfo_to_pitch = float(2 * 50 * 127 / 128.0)},
         true},
        {"a switch on the key, a convex pressure, the absolute-value transform",
         {},
         {{kKey | kSwitch, 17, 300}, {kPressure | kConvex, 9, 100}, {kKey | kBipolar, 5, -200, 0, 2}},
         {},
         {.q = float(100 * (1 + (400.0 / 960.0) * std::log10(127 / 128.0))),
          .pan = 0.3f,
          .mod_lfo_to_pitch = float(200 * (2 * 72 / 128.0 - 1)),
          .vib_lfo_to_pitch = float(2 * 50 * 127 / 128.0)},
         true},
        {"links and reserved controllers are left out",
         {},
         {{0x7F, 17, 300}, {0x80 | 6, 17, 300}, {kKey, 0x8001, 300}},
         {},
         {.vib_lfo_to_pitch = float(2 * 50 * 127 / 128.0)},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sf2Font font = sine_font({});
        Sf2Zone &zone = font.instruments[0].zones[0];
        zone.modulators = c.instrument;
        if (!c.global.empty()) {
            Sf2Zone global;
            global.modulators = c.global;
            font.instruments[0].zones.insert(font.instruments[0].zones.begin(), global);
        }
        font.presets[0].zones[0].modulators = c.preset;
        SoundFontSynth *s = make(font);
        for (const std::vector<uint8_t> &m : std::vector<std::vector<uint8_t>>{
                 {0xB0, 1, 127}, {0xD0, 127}, {0xE0, 0x7F, 0x7F}, {0x90, 72, 64}})
            send(s, m);
        const std::vector<const SynthVoice *> v = voices(s);
        ASSERT_EQ(v.size(), 1u);
        const SynthModulation &got = v[0]->mod;
        EXPECT_EQ(v[0]->region->velocity_law, c.velocity_law);
        const std::pair<float, float> fields[] = {{got.attenuation, c.expect.attenuation},
                                                  {got.cutoff, c.expect.cutoff},
                                                  {got.q, c.expect.q},
                                                  {got.pan, c.expect.pan},
                                                  {got.pitch, c.expect.pitch},
                                                  {got.mod_lfo_to_pitch, c.expect.mod_lfo_to_pitch},
                                                  {got.vib_lfo_to_pitch, c.expect.vib_lfo_to_pitch}};
        for (size_t i = 0; i < std::size(fields); ++i)
            EXPECT_NEAR(fields[i].first, fields[i].second, 0.01) << "field " << i;
    }
}

} // namespace
