#pragma once
// Synthesiser tests: generated fonts of one looped sine, a synthesiser made
// on them through soundfont_open and soundfont_synth_create, MIDI messages
// as the session sends them, and the measurements the tests make of what it
// renders (frequency by interpolated zero crossings, level in dB).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "midi/soundfont_synth.h"
#include "tests/midi/soundfont_fixture.h"

// Generator operators the synthesiser tests set.
enum : uint16_t {
    SF2_MOD_LFO_TO_PITCH = 5,
    SF2_CUTOFF = 8,
    SF2_Q = 9,
    SF2_PAN = 17,
    SF2_VOL_DELAY = 33,
    SF2_VOL_ATTACK = 34,
    SF2_VOL_HOLD = 35,
    SF2_VOL_DECAY = 36,
    SF2_VOL_SUSTAIN = 37,
    SF2_VOL_RELEASE = 38,
    SF2_KEY_TO_VOL_HOLD = 39,
    SF2_ATTENUATION = 48,
    SF2_COARSE_TUNE = 51,
    SF2_FINE_TUNE = 52,
    SF2_SAMPLE_MODES = 54,
    SF2_SCALE_TUNING = 56,
    SF2_EXCLUSIVE_CLASS = 57,
    SF2_ROOT_KEY = 58,
};

inline constexpr int16_t kSineAmplitude = 16000;

// A sine of `period` samples recorded at 44,000 Hz (440 Hz for a period of
// 100) with root key 69, 44 periods long and looped over the last 43.
// `zone` is put before the sample generator of the instrument's one zone,
// which loops (sample modes 1) unless `zone` says otherwise.
struct SineFont {
    std::vector<Sf2Generator> zone;
    uint32_t period = 100;
    int8_t correction = 0;
    uint32_t length = 0; // 0: 44 periods
};
Sf2Font sine_font(const SineFont &spec);
// Adds a preset (program, bank) that plays instrument 0.
void add_preset(Sf2Font &font, uint16_t program, uint16_t bank);

struct SynthCloser {
    void operator()(SoundFontSynth *s) const { soundfont_synth_destroy(s); }
};
using SynthHandle = std::unique_ptr<SoundFontSynth, SynthCloser>;

int32_t send(SoundFontSynth *synth, const std::vector<uint8_t> &message);
std::vector<int16_t> render(SoundFontSynth *synth, uint32_t frames);
// One channel (0 left, 1 right) of interleaved stereo, as floats.
std::vector<double> channel_of(const std::vector<int16_t> &stereo, int channel);
// Frequency from the rising zero crossings, each placed by linear
// interpolation between the two samples around it; 0 with fewer than two.
double zero_crossing_hz(const std::vector<double> &x, double rate);
// RMS level in dB of full scale (32767); -inf for silence.
double level_db(const std::vector<double> &x);
double cents_between(double hz, double reference);
// A real instrument's fundamental alone: band-pass filtered around `f0`, so
// that every period crosses zero once.
std::vector<double> band(std::vector<double> x, double f0, double rate);

class SynthTest : public SoundFontFiles {
  protected:
    // A synthesiser on `font` (the font handle is kept by the fixture).
    SoundFontSynth *make(const Sf2Font &font, uint32_t rate = 44100);
    // The voices that are not free.
    std::vector<const SynthVoice *> voices(const SoundFontSynth *synth) const;

    std::vector<FontHandle> fonts;
    std::vector<SynthHandle> synths;
};
