#pragma once
// The classic YM2608 rhythm unit: six drums (bass drum, snare, top cymbal,
// hi-hat, tom, rim shot) played from six WAV files of the firmware folder,
// decoded once at the output rate and shared by every chip; each chip has
// its own voices, levels and pans. Registers 10h, 11h and 18h-1Dh of bank 0.
#include <cstdint>

#include "sound/pcmsample.h"

inline constexpr uint32_t kRhythmInstruments = 6;
inline constexpr uint32_t kRhythmLevels = 96;

// The firmware files of the six instruments, in voice order.
extern const char *const kRhythmFiles[kRhythmInstruments];

struct RhythmConfig {
    uint32_t rate;                          // output rate
    PcmSample samples[kRhythmInstruments];  // empty until loaded
    uint32_t volume;                        // vol_rhythm
    uint32_t levels[kRhythmLevels];         // 32768 x 2^(-3i/40): 0.75 dB steps
};

extern RhythmConfig rhythm_config;

// Per chip. The chip reset clears it to zeros; not saved (the bind rebuilds
// it from the register shadow).
struct RhythmGen {
    PcmSampleMixer mixer;                    // voice i plays instrument i
    uint32_t total_level;                    // (NOT reg 11h) AND 3Fh
    uint8_t instrument_level[kRhythmInstruments]; // (NOT reg 18h+i) AND 1Fh
};

void rhythm_init(uint32_t rate);
void rhythm_release();
void rhythm_set_volume(uint32_t volume);
void rhythm_update_levels(RhythmGen *rhythm);
// Loads the samples still missing, hands them to the chip's voices and
// registers its mixer with the stream (the chip bind).
void rhythm_load_samples(RhythmGen *rhythm);
void rhythm_set_reg(RhythmGen *rhythm, uint32_t reg, uint8_t value);
