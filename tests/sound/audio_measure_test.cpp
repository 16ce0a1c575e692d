// The audio measuring helper on signals of known pitch and level.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/sound/audio_measure.h"

namespace {

// Builds waves from formulas, so pitch, amplitude and RMS are known beforehand, and holds the
// measured values to relative tolerances. Silence and hand-placed samples then pin exact results
// at the edges of spans and slices, and a tone with one sample removed gives a phase break of
// known size.
constexpr double kRate = 44100;

AudioChannel sine(double frequency, double amplitude, size_t count, double dc = 0.0) {
    AudioChannel x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = dc + amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / kRate + 0.3);
    return x;
}

AudioChannel square(double frequency, double amplitude, size_t count) {
    AudioChannel x(count);
    // Phase counted in turns: fmod keeps the fraction, whose first half is high; the 0.1 offset
    // starts the wave inside that half.
    for (size_t i = 0; i < count; ++i)
        x[i] = std::fmod(frequency * double(i) / kRate + 0.1, 1.0) < 0.5 ? amplitude : -amplitude;
    return x;
}

TEST(AudioMeasure, PitchAndLevelOfKnownSignals) {
    struct Case {
        const char *name;
        AudioChannel signal;
        double frequency, amplitude, rms;
    };
    // An RMS of 300 / sqrt(2) over a level of 5000 requires audio_rms to leave the mean out. The
    // square's fundamental is 4/pi of 3072, about 3911, though its RMS stays 3072.
    const Case cases[] = {
        {"sine", sine(1234.5, 1000, 8192), 1234.5, 1000, 1000 / std::sqrt(2.0)},
        {"sine over a DC level", sine(440, 300, 8192, 5000), 440, 300, 300 / std::sqrt(2.0)},
        {"square", square(2000.8, 3072, 8192), 2000.8, 3072 * 4 / std::numbers::pi, 3072},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(crossing_frequency(c.signal, kRate), c.frequency, c.frequency * 0.001);
        const SpectralPeak peak = dft_peak(c.signal, kRate, 100, 5000);
        EXPECT_NEAR(peak.frequency, c.frequency, c.frequency * 0.001);
        EXPECT_NEAR(peak.amplitude, c.amplitude, c.amplitude * 0.01);
        EXPECT_NEAR(dft_amplitude(c.signal, kRate, c.frequency), c.amplitude, c.amplitude * 0.01);
        EXPECT_NEAR(audio_rms(c.signal), c.rms, c.rms * 0.01);
    }
}

TEST(AudioMeasure, SilenceAndSpans) {
    AudioChannel x(1000, 0.0);
    EXPECT_EQ(crossing_frequency(x, kRate), 0.0);
    EXPECT_EQ(dft_peak(x, kRate, 100, 5000).amplitude, 0.0);
    EXPECT_EQ(audible_span(x, 0).end, 0u);
    x[100] = -5;
    x[700] = 3;
    // The threshold applies to magnitude, so -5 counts; the end is exclusive, hence 701.
    const AudioSpan span = audible_span(x, 2);
    EXPECT_EQ(span.begin, 100u);
    EXPECT_EQ(span.end, 701u);
    EXPECT_EQ(audio_slice(x, 990, 50).size(), 10u);
    const std::vector<int16_t> stereo = {1, -1, 2, -2};
    EXPECT_EQ(audio_channel(stereo, 1), (AudioChannel{-1, -2}));
}

TEST(AudioMeasure, PhaseStepOfASteadyToneAndOfADroppedSample) {
    AudioChannel steady = sine(1000, 10000, 44100);
    // 441 samples are exactly 10 periods of 1000 Hz.
    EXPECT_LT(largest_phase_step(steady, kRate, 1000, 441), 0.01);
    // One sample lost in the middle: 1000 / 44100 of a turn.
    steady.erase(steady.begin() + 22050);
    // In degrees, about 8.16.
    EXPECT_NEAR(largest_phase_step(steady, kRate, 1000, 441), 360.0 * 1000 / kRate, 0.5);
}

} // namespace
