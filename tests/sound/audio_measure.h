#pragma once
// Measuring rendered audio for the sound tests: one channel of interleaved
// stereo as doubles, its pitch from interpolated zero crossings or from the
// peak of a Hann-windowed DFT, its level (RMS, peak, and the amplitude of one
// frequency), and where it is not silent.
//
//   const AudioChannel left = audio_channel(samples.data(), frames, 0);
//   EXPECT_NEAR(crossing_frequency(left, 44100), 2000.0, 10.0);
//   EXPECT_NEAR(dft_peak(left, 44100, 1000, 4000).frequency, 2000.0, 10.0);
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

using AudioChannel = std::vector<double>;

// Channel 0 (left) or 1 (right) of `frames` interleaved stereo frames.
template <typename Sample> AudioChannel audio_channel(const Sample *interleaved, size_t frames, int channel) {
    AudioChannel out(frames);
    for (size_t i = 0; i < frames; ++i) out[i] = static_cast<double>(interleaved[2 * i + channel]);
    return out;
}
template <typename Sample> AudioChannel audio_channel(const std::vector<Sample> &interleaved, int channel) {
    return audio_channel(interleaved.data(), interleaved.size() / 2, channel);
}

// Samples [first, first + count), clipped to the channel.
inline AudioChannel audio_slice(const AudioChannel &x, size_t first, size_t count) {
    first = std::min(first, x.size());
    count = std::min(count, x.size() - first);
    return AudioChannel(x.begin() + static_cast<std::ptrdiff_t>(first),
                        x.begin() + static_cast<std::ptrdiff_t>(first + count));
}

inline double audio_mean(const AudioChannel &x) {
    if (x.empty()) return 0.0;
    double sum = 0.0;
    for (double v : x) sum += v;
    return sum / static_cast<double>(x.size());
}

// Root mean square around the mean (the DC level does not count).
inline double audio_rms(const AudioChannel &x) {
    if (x.empty()) return 0.0;
    const double mean = audio_mean(x);
    double sum = 0.0;
    for (double v : x) sum += (v - mean) * (v - mean);
    return std::sqrt(sum / static_cast<double>(x.size()));
}

inline double audio_peak(const AudioChannel &x) {
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    return peak;
}

// Pitch from the upward zero crossings around the mean, each placed between
// its two samples by linear interpolation: (crossings - 1) periods between
// the first and the last. 0 when there are fewer than two crossings.
inline double crossing_frequency(const AudioChannel &x, double rate) {
    const double mean = audio_mean(x);
    double first = -1.0, last = -1.0;
    size_t crossings = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        const double a = x[i - 1] - mean, b = x[i] - mean;
        if (a < 0.0 && b >= 0.0) {
            const double t = static_cast<double>(i - 1) + a / (a - b);
            if (crossings == 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2 || last <= first) return 0.0;
    return static_cast<double>(crossings - 1) * rate / (last - first);
}

// The channel around its mean under a Hann window, and the window's sum.
struct WindowedAudio {
    std::vector<double> samples;
    double window_sum = 0.0;
};
inline WindowedAudio hann_windowed(const AudioChannel &x) {
    WindowedAudio out;
    const size_t n = x.size();
    if (n < 2) return out;
    const double mean = audio_mean(x);
    out.samples.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double hann =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
        out.samples[i] = (x[i] - mean) * hann;
        out.window_sum += hann;
    }
    return out;
}

// One DFT term at any frequency, the phasor turned by recurrence.
inline double dft_amplitude(const WindowedAudio &x, double rate, double frequency) {
    if (x.samples.empty() || x.window_sum <= 0.0) return 0.0;
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    const double turn_re = std::cos(w), turn_im = -std::sin(w);
    double re = 0.0, im = 0.0, p_re = 1.0, p_im = 0.0;
    for (double v : x.samples) {
        re += v * p_re;
        im += v * p_im;
        const double next = p_re * turn_re - p_im * turn_im;
        p_im = p_re * turn_im + p_im * turn_re;
        p_re = next;
    }
    return 2.0 * std::hypot(re, im) / x.window_sum;
}

// Amplitude of the component at `frequency` under a Hann window: a sine of
// amplitude A (lasting many periods) measures A.
inline double dft_amplitude(const AudioChannel &x, double rate, double frequency) {
    return dft_amplitude(hann_windowed(x), rate, frequency);
}

struct SpectralPeak {
    double frequency; // Hz
    double amplitude; // as dft_amplitude
};

// The strongest component in [low, high]: a scan at the DFT's resolution,
// then at a quarter of it around the best bin, refined by a parabola through
// the best point and its two neighbours.
inline SpectralPeak dft_peak(const AudioChannel &channel, double rate, double low, double high) {
    SpectralPeak best{0.0, 0.0};
    if (channel.size() < 2 || high <= low) return best;
    const WindowedAudio x = hann_windowed(channel);
    // Whole bins first, then quarter bins around the best one.
    const double bin = rate / static_cast<double>(channel.size());
    for (double f = low; f <= high; f += bin) {
        const double a = dft_amplitude(x, rate, f);
        if (a > best.amplitude) best = {f, a};
    }
    const double step = bin / 4.0;
    const double centre = best.frequency;
    for (double f = centre - bin; f <= centre + bin; f += step) {
        const double a = dft_amplitude(x, rate, f);
        if (a > best.amplitude) best = {f, a};
    }
    const double below = dft_amplitude(x, rate, best.frequency - step);
    const double above = dft_amplitude(x, rate, best.frequency + step);
    const double curve = below - 2.0 * best.amplitude + above;
    if (curve < 0.0) {
        const double shift = 0.5 * (below - above) / curve;
        if (std::fabs(shift) <= 1.0) best.frequency += shift * step;
    }
    return best;
}

// Where a signal is not silent: the first and one past the last sample whose
// magnitude exceeds `threshold`; {0, 0} when none does.
struct AudioSpan {
    size_t begin;
    size_t end;
};
inline AudioSpan audible_span(const AudioChannel &x, double threshold) {
    AudioSpan span{0, 0};
    bool found = false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) <= threshold) continue;
        if (!found) span.begin = i;
        span.end = i + 1;
        found = true;
    }
    return span;
}

// Phase continuity of a tone of known frequency: the tone's phase against a
// clock started at the slice's first sample, measured over consecutive
// windows of `window` samples; the largest change from one window to the
// next, in degrees. A steady tone gives nearly 0 (a pitch off by f Hz gives
// 360 f window / rate); a dropped or repeated sample at 1 kHz gives 8.2.
inline double largest_phase_step(const AudioChannel &x, double rate, double frequency, size_t window) {
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    double largest = 0.0, previous = 0.0;
    for (size_t start = 0; start + window <= x.size(); start += window) {
        double re = 0.0, im = 0.0;
        for (size_t i = start; i < start + window; ++i) {
            re += x[i] * std::cos(w * double(i));
            im += x[i] * std::sin(w * double(i));
        }
        const double phase = std::atan2(im, re);
        if (start) {
            const double step = std::remainder(phase - previous, 2.0 * std::numbers::pi);
            largest = std::max(largest, std::fabs(step) * 180.0 / std::numbers::pi);
        }
        previous = phase;
    }
    return largest;
}

// The strongest harmonic of a tone (2f up to half the rate) relative to the
// tone, in dB: what clipping or a bent transfer curve adds.
inline double largest_harmonic_db(const AudioChannel &channel, double rate, double tone) {
    const WindowedAudio x = hann_windowed(channel);
    double largest = 0.0;
    for (double f = 2.0 * tone; f < rate / 2.0; f += tone) largest = std::max(largest, dft_amplitude(x, rate, f));
    return 20.0 * std::log10(std::max(largest, 1e-12) / dft_amplitude(x, rate, tone));
}

// The strongest component of a tone's recording that is not the tone or one
// of its harmonics (below half the rate), relative to the tone, in dB: a scan
// at half the DFT's resolution from `low` Hz to half the rate that steps over
// `guard` bins around each harmonic. What a resampler adds (images, aliases,
// the noise of a picked frame) shows here.
inline double largest_spur_db(const AudioChannel &channel, double rate, double tone, double low = 20.0,
                              double guard = 4.0) {
    const WindowedAudio x = hann_windowed(channel);
    const double bin = rate / static_cast<double>(channel.size());
    double spur = 0.0;
    for (double f = low; f < rate / 2.0; f += bin / 2.0) {
        const double harmonic = std::round(f / tone) * tone;
        if (harmonic > 0.0 && std::fabs(f - harmonic) <= guard * bin) continue;
        spur = std::max(spur, dft_amplitude(x, rate, f));
    }
    return 20.0 * std::log10(std::max(spur, 1e-12) / dft_amplitude(x, rate, tone));
}
