/*
 * Builds one-instrument sine fonts in memory, plays them through the synthesiser and measures what
 * comes back. The font from sine_font goes to make, which writes it to disk, opens it and creates
 * a synthesiser on it; send and render then work through the returned pointer. Rendered stereo
 * passes through channel_of before it is measured, and band can come in between when harmonics
 * would add zero crossings.
 */
#include "tests/midi/synth_fixture.h"

#include <cmath>
#include <numbers>

Sf2Font sine_font(const SineFont &spec) {
    Sf2Font font;
    const uint32_t n = spec.length ? spec.length : 44 * spec.period;
    std::vector<int16_t> sine(n);
    for (uint32_t i = 0; i < n; ++i)
        sine[i] = static_cast<int16_t>(std::lround(kSineAmplitude * std::sin(2 * std::numbers::pi * i / spec.period)));
    font.smpl = sf2_pcm(sine);
    // The loop runs from one period in to the end, by default 100 to 4400: 43 whole periods, so it
    // joins without a step. A length that is no multiple of the period loses that.
    Sf2Sample sample{"sine", 0, n, spec.period, n, 44000, 69, spec.correction};
    font.samples.push_back(sample);
    Sf2Zone zone;
    bool modes = false;
    for (const Sf2Generator &g : spec.zone)
        modes |= g.op == SF2_SAMPLE_MODES;
    zone.generators = spec.zone;
    if (!modes) zone.generators.push_back(sf2_gen(SF2_SAMPLE_MODES, 1));
    // SoundFont zones end with the sample generator and ignore what follows it, so the loop mode
    // has to go in before.
    zone.generators.push_back(sf2_gen(SF2_SAMPLE, 0));
    font.instruments.push_back({"sine", {zone}});
    add_preset(font, 0, 0);
    return font;
}

void add_preset(Sf2Font &font, uint16_t program, uint16_t bank) {
    font.presets.push_back({"sine", program, bank, {{{sf2_gen(SF2_INSTRUMENT, 0)}}}});
}

int32_t send(SoundFontSynth *synth, const std::vector<uint8_t> &message) {
    return soundfont_synth_midi(synth, message.data(), static_cast<uint32_t>(message.size()));
}

std::vector<int16_t> render(SoundFontSynth *synth, uint32_t frames) {
    std::vector<int16_t> out(2 * size_t{frames});
    soundfont_synth_render(synth, out.data(), frames, 0);
    return out;
}

std::vector<double> channel_of(const std::vector<int16_t> &stereo, int channel) {
    std::vector<double> x;
    for (size_t i = static_cast<size_t>(channel); i < stereo.size(); i += 2)
        x.push_back(stereo[i]);
    return x;
}

double zero_crossing_hz(const std::vector<double> &x, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (!(x[i - 1] < 0 && x[i] >= 0)) continue;
        // Samples -1 and 3 cross 0.25 after the first; the strict test above keeps the divisor
        // positive.
        const double at = static_cast<double>(i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
        if (first < 0) first = at;
        last = at;
        ++crossings;
    }
    // 11 crossings over 1000 samples at 44,000 Hz span 10 periods: 10 * 44000 / 1000 = 440.
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

double level_db(const std::vector<double> &x) {
    double sum = 0;
    for (double v : x)
        sum += v * v;
    // Ten times the log of the mean square equals twenty times that of the RMS; a sine of
    // kSineAmplitude gives about -9.2.
    return 10 * std::log10(sum / static_cast<double>(x.size()) / (32767.0 * 32767.0));
}

double cents_between(double hz, double reference) {
    return 1200 * std::log2(hz / reference);
}

// Second-order Butterworth sections run four times each around the
// fundamental: a low-pass at 1.3 f0 takes the harmonics of a real instrument
// far below it, a high-pass at 0.7 f0 the sample's offset from zero, so
// every period crosses zero once.
std::vector<double> band(std::vector<double> x, double f0, double rate) {
    for (const bool high : {false, true}) {
        // The tangent prewarps the cutoff, so the bilinear transform puts the corner exactly
        // there.
        const double k = std::tan(std::numbers::pi * f0 * (high ? 0.7 : 1.3) / rate), kk = k * k;
        const double q = std::sqrt(2.0), norm = 1 / (1 + q * k + kk);
        const double a0 = (high ? 1 : kk) * norm, a1 = (high ? -2 : 2) * a0, b1 = 2 * (kk - 1) * norm,
                     b2 = (1 - q * k + kk) * norm;
        for (int pass = 0; pass < 4; ++pass) {
            double z1 = 0, z2 = 0;
            for (double &v : x) {
                const double y = v * a0 + z1;
                // Uses z2 from the previous sample, so it must run before z2 is replaced.
                z1 = v * a1 + z2 - b1 * y;
                z2 = v * a0 - b2 * y;
                v = y;
            }
        }
    }
    return x;
}

SoundFontSynth *SynthTest::make(const Sf2Font &font, uint32_t rate) {
    // Every font gets a file of its own: the synthesisers play them in place.
    SoundFontStatus status = -1;
    const std::string path = dir + "font" + std::to_string(fonts.size()) + ".sf2";
    EXPECT_TRUE(write_bytes(path, sf2_bytes(font)));
    fonts.emplace_back(soundfont_open(path.c_str(), 0, &status));
    EXPECT_EQ(status, kSoundFontOk);
    if (!fonts.back()) return nullptr;
    synths.emplace_back(soundfont_synth_create(fonts.back().get(), rate, &status, 0.0f));
    EXPECT_EQ(status, kSoundFontOk);
    // The fixture keeps ownership; synths is declared after fonts, so synthesisers are destroyed
    // before the fonts they play.
    return synths.back().get();
}

std::vector<const SynthVoice *> SynthTest::voices(const SoundFontSynth *synth) const {
    std::vector<const SynthVoice *> out;
    for (const SynthVoice &v : synth->voices)
        if (v.preset_index >= 0) out.push_back(&v);
    return out;
}
