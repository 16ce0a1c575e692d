#pragma once
// The sound boot sectors in the headless host: the floppy booted with a
// board chosen by options, its sound read back, and the one tone it plays
// measured.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/sound/audio_measure.h"
#include "tests/sound/guest_floppy.h"
#include "tests/sound/host_wav.h"

inline constexpr uint32_t kGuestToneRate = 44100;

// The left channel of `frames` machine frames of the host booting `program`
// with `options_json`.
inline AudioChannel boot_floppy_sound(const std::string &name, const uint8_t *program, size_t size,
                                      const std::string &options_json, uint32_t frames) {
    ScratchDir dir;
    const std::string floppy = write_boot_floppy(dir, name + ".hdm", program, size);
    return host_run_wav("--media '{\"fdd0\":\"" + floppy + "\"}' --options '" + options_json + "'", frames,
                        dir.path(name + ".wav"));
}

// One tone of `hz` for `length` output frames (give or take two blocks),
// then silence: its pitch within 0.5 % by spectrum and by zero crossings,
// and its level at least `min_rms`.
inline void expect_one_tone(const AudioChannel &left, uint32_t length, double hz, double min_rms) {
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    EXPECT_NEAR(double(span.end - span.begin), double(length), 2.0 * kHostBlock);
    EXPECT_LT(span.end, left.size());

    const AudioChannel tone = audio_slice(left, span.begin + kHostBlock, length - 2 * kHostBlock);
    EXPECT_NEAR(dft_peak(tone, kGuestToneRate, 200, 4000).frequency, hz, hz * 0.005);
    EXPECT_NEAR(crossing_frequency(tone, kGuestToneRate), hz, hz * 0.005);
    EXPECT_GT(audio_rms(tone), min_rms);
}

// The tone of `expect_one_tone` keeps its phase from one 10 ms window to the
// next within `degrees`: no sample dropped or repeated where the guest's
// buffer wraps.
inline void expect_phase_continuous(const AudioChannel &left, uint32_t length, double hz, double degrees) {
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    const AudioChannel tone = audio_slice(left, span.begin + kHostBlock, length - 2 * kHostBlock);
    EXPECT_LT(largest_phase_step(tone, kGuestToneRate, hz, kGuestToneRate / 100), degrees);
}
