#pragma once
// The one output mixer of the machine. Every sound source (beeper, FM and
// PSG generators, PCM units, the CD-DA audio of the IDE layer) registers a
// render callback; the stream keeps one host block of stereo 32-bit samples
// and renders it in step with the CPU clock. A device about to change
// something audible calls sound_sync first, so that what it played so far
// is rendered with the old settings; the host pull renders what is left of
// the block and hands the whole block over.
//
// Registrations are emptied by every sound_reset. After that, the binds
// register again in the machine's bind order: the C-bus binds first (the
// IDE layer's CD-DA renderer), then the sound board's generators, the
// beeper always last.
#include <cstdint>

// Adds `frames` stereo frames into `pcm` (left at even, right at odd
// indexes). A renderer never overwrites: the stream zeroes the frames before
// the first source and every source adds on top. A full-scale 16-bit source
// adds -32768..32767 per channel after its own volume; the host output
// saturates the sum when it converts to 16 bits.
using SoundRenderFn = void (*)(void *user, int32_t *pcm, uint32_t frames);

struct SoundStreamEntry {
    void *user;           // handed back to the renderer
    SoundRenderFn render; // never null
};

// The largest board set with the beeper takes 16 renderers (two Otomi-chan
// boards and a PC-9801-86 on the classic units); the CD-DA renderer of the
// IDE layer comes on top of that. Registrations beyond are ignored.
inline constexpr uint32_t kSoundStreamSlots = 17;

// Accepted output rates.
inline constexpr uint32_t kSoundRates[] = {11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000};

struct SoundStream {
    int32_t *buffer;          // block_frames stereo frames; null while there is no stream
    int32_t *write_position;  // next frame to render into
    uint32_t block_frames;    // frames per host block
    // Room beyond the block: 0 until the host pulls by machine time, then a
    // block, so that a longer machine frame still fits.
    uint32_t reserve_frames;
    uint32_t free_frames;     // frames of the block not yet rendered
    SoundStreamEntry *list_end; // one past the last registration
    SoundStreamEntry entries[kSoundStreamSlots]; // in registration order
    uint32_t rate;            // output rate in Hz
    uint32_t frame_factor;    // rate / 25, halved with clock_factor
    uint32_t clock_factor;    // real clock / 25, halved with frame_factor
    uint32_t minimum_step;    // fewer elapsed clocks than this never render
    uint32_t last_sync_clock; // CPU clock up to which the block is rendered
    uint32_t sync_counter;    // frames since the last host sync notice
    uint32_t lock_count;      // 1 while the host holds the block
    // The rendered position lies clock_fraction / rate clocks past
    // last_sync_clock (0 <= fraction < rate): samples are real / rate clocks
    // apart exactly, so no block boundary shifts them.
    uint32_t clock_fraction;
    uint32_t clock_rate;      // the real clock the position is counted in
};

extern SoundStream sound_stream;

// 0 on success, 1 for a rate not in kSoundRates, a failed host open or no
// memory; every other call then does nothing and the host hears silence.
// The buffer length is handed to the host open, which does not use it.
int sound_create(uint32_t rate, uint32_t buffer_ms);
void sound_destroy();
// Rewinds the block, empties the registrations, restarts the clock.
void sound_reset();
// Recomputes the clock factors for pccore.real_clock and restarts the clock.
void sound_change_clock();
// Drops what the block holds so far and restarts the clock; the
// registrations stay.
void sound_rewind();
// Renders every source up to the current CPU clock.
void sound_sync();
// Appends a source; ignored without a stream, without a callback or when full.
void sound_register_stream(void *user, SoundRenderFn render);

// Host pull of one block: sound_lock_pcm renders the rest of the block and
// returns its interleaved samples (null without a stream, and for a pull
// while a pull is in progress); sound_unlock_pcm hands the block back and
// rewinds it. sound_unlock_pcm(nullptr) does nothing.
int32_t *sound_lock_pcm();
void sound_unlock_pcm(int32_t *buffer);
// The host's pull by machine time: renders up to the current CPU clock (the
// fraction of a sample left over is carried into the next block) and gives
// the frames the block holds in `frames`, whatever the block length, up to
// twice the block. Otherwise as sound_lock_pcm.
int32_t *sound_lock_pcm_timed(uint32_t *frames);

// While a renderer runs: the CPU clock of its `frame`-th frame (the one at
// pcm + 2 x frame), on the stream's exact sample clock.
uint32_t sound_frame_clock(uint32_t frame);
// Output samples from the rendered position to `clock`, in 16.16 fixed
// point, on the same exact clock (0 for a clock before it).
uint32_t sound_samples_to(uint32_t clock);

// Where the stream has rendered to, kept in a saved state so that a loaded
// machine's samples fall on the clocks the saved one's would have: without
// it the position restarts at a whole clock and every clocked renderer
// shifts by a part of a sample.
struct SoundClockRecord {
    uint32_t sync_clock; // last_sync_clock
    uint32_t fraction;   // clock_fraction, in 1/rate of a clock
    uint32_t rate;       // the output rate the fraction counts in
    uint32_t real_clock; // the real clock the position was counted on
};
SoundClockRecord sound_clock_record();
// Puts the position back after a load (the stream restarted at the CPU's
// clock); a record of another real clock, or one that does not fit the
// current clock, is left alone. A fraction of another output rate is scaled.
void sound_clock_restore(const SoundClockRecord &record);

// The current CPU clock count: slice start + slice length - remaining.
uint32_t sound_cpu_clock();
