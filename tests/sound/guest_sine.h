#pragma once
// The DMA sound boot sectors built on guest_sine.inc: a copy of the program
// with its parameter block (found by its "PRMS" mark) filled in: the tone's
// amplitude, sample width, channels and copies, the DMA channel's mode, and
// the fields the program adds after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "tests/sound/guest_tone.h"

inline constexpr uint8_t kDmaSingle = 0x4B;   // channel 3, memory to device, no auto-initialise
inline constexpr uint8_t kDmaAutoInit = 0x5B; // the same with auto-initialise

struct GuestSine {
    double amplitude;      // peak, in 16-bit sample steps (8-bit samples take the high byte)
    bool wide;             // 16-bit samples
    bool stereo;           // both channels the same
    uint8_t repeat = 1;    // copies of the 441-frame buffer (10 ms each)
    uint8_t dma_mode = kDmaAutoInit;
};

inline std::vector<uint8_t> patched_guest(const uint8_t *program, size_t size, const GuestSine &sine,
                                          const std::vector<uint8_t> &fields) {
    std::vector<uint8_t> out(program, program + size);
    static constexpr char kMark[] = "PRMS";
    const auto at = std::search(out.begin(), out.end(), kMark, kMark + 4);
    EXPECT_NE(at, out.end());
    if (at == out.end()) return out;
    const size_t base = size_t(at - out.begin()) + 4;
    EXPECT_LE(base + 8 + fields.size(), out.size());
    if (base + 8 + fields.size() > out.size()) return out;
    // y(-1) = -A sin(w) in Q14 starts the guest's sine recurrence.
    const auto first = int32_t(std::lround(sine.amplitude * std::sin(2 * std::numbers::pi * 1000.0 / 44100) * 16384));
    std::memcpy(&out[base], &first, 4);
    out[base + 4] = sine.wide;
    out[base + 5] = sine.stereo;
    out[base + 6] = sine.repeat;
    out[base + 7] = sine.dma_mode;
    std::copy(fields.begin(), fields.end(), out.begin() + ptrdiff_t(base + 8));
    return out;
}

// A tone from a buffer of `repeat` 10 ms copies that a channel in single mode
// reads once lasts that long (give or take what the device buffered);
// `once` false: a channel going round plays to the end of the run.
inline void expect_buffer_played(const AudioChannel &left, uint8_t repeat, bool once) {
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    std::printf("[ %s ] tone %.3f s\n", once ? "once" : "round", double(span.end - span.begin) / kGuestToneRate);
    if (once) {
        EXPECT_NEAR(double(span.end - span.begin), 441.0 * repeat, 600.0);
    } else {
        EXPECT_GE(span.end, left.size() - kHostBlock);
    }
}

// A tone of GuestSine amplitude `amplitude` that plays at least 8 host
// blocks comes out at vol_pcm (92 by default) / 128 of it, its harmonics
// below -60 dB.
inline void expect_undistorted(const AudioChannel &left, double amplitude, uint32_t vol_pcm = 92) {
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin + 8 * kHostBlock, span.end);
    const AudioChannel tone = audio_slice(left, span.begin + 2 * kHostBlock, 4 * kHostBlock);
    const double harmonic = largest_harmonic_db(tone, kGuestToneRate, 1000.0);
    const double level = dft_amplitude(tone, kGuestToneRate, 1000.0);
    std::printf("[ tone ] amplitude %.0f, largest harmonic %.1f dB\n", level, harmonic);
    EXPECT_LT(harmonic, -60.0);
    EXPECT_NEAR(level, amplitude * vol_pcm / 128, amplitude * vol_pcm / 128 * 0.01);
}
