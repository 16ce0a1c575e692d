#pragma once
// The Texas Instruments TMS3631 eight-channel tone generator of the
// PC-9801-14 music board. Channels 0 and 1 are plain square waves heard on
// both sides; channels 2-7 each mix four square waves an octave apart (the
// organ "feet" of the chip), weighted by four of the board's six level
// settings, channels 2-4 on the left and 5-7 on the right.
//
// A channel's pitch comes from its key byte:
//   bits 0-3  note: 1 = C ... 12 = B (0 and 13-15 are silent)
//   bits 4-5  octave 0-3 (note 10 of octave 3 is A at 440 Hz)
//   bits 6-7  ignored
//
//   tms3631_init_frequency_table(44100);   // machine start (sound/sound.h)
//   tms3631_init_volume_table(levels);
//   tms3631_reset(&tone);
//   tms3631_set_key(&tone, 0, 0x3A);        // channel 0: A, 440 Hz
//   tms3631_set_enable(&tone, 0x01);
//   sound_register_stream(&tone, tms3631_render);
#include <cstdint>

inline constexpr uint32_t kTms3631Channels = 8;
// Note steps are indexed by (key AND 3Fh) + 18.
inline constexpr uint32_t kTms3631NoteSteps = 82;
// Level entries: 0 and 1 the left and right level of channels 0-1, then 16
// mixes of the four octave components of channels 2-7.
inline constexpr uint32_t kTms3631Levels = 18;

struct Tms3631Channel {
    uint32_t step;  // phase increment per quarter frame; 0 = silent
    uint32_t phase; // free-running
};

// One generator; not saved (the board keeps the key bytes and replays them).
struct Tms3631 {
    Tms3631Channel ch[kTms3631Channels];
    uint32_t enable; // bit n enables channel n
};

// Built at machine start for the output rate and the level settings.
struct Tms3631Tables {
    uint32_t note_step[kTms3631NoteSteps];
    int32_t level[kTms3631Levels];
};

// Filled at machine start by tms3631_init_frequency_table (the steps of
// every note at the output rate; all zero for rate 0) and
// tms3631_init_volume_table (from the six 4-bit level settings L0-L5: L0
// and L1 the left and right level of channels 0-1, L2-L5 the weights of the
// four components of channels 2-7 from the highest octave down to the
// fundamental), both declared with the other generators' set-up in
// sound/sound.h.
extern Tms3631Tables tms3631_tables;

void tms3631_reset(Tms3631 *tone);
// Channel (AND 7) takes the pitch of key byte `key`.
void tms3631_set_key(Tms3631 *tone, uint32_t channel, uint8_t key);
void tms3631_set_enable(Tms3631 *tone, uint8_t mask);

// Stream renderer (user: the Tms3631).
void tms3631_render(void *tone, int32_t *pcm, uint32_t frames);
