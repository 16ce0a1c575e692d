#pragma once
// The session's audio ring: frames made by the machine thread wait here until
// the host pulls them, possibly from its own audio thread. It holds about
// 0.37 s at 44.1 kHz, drops the oldest frames when the host falls behind and
// pads with silence when the host reads faster than frames are made.
#include <cstdint>
#include <memory>
#include <mutex>

inline constexpr uint32_t AUDIO_RING_FRAMES = 0x4000; // stereo frames

struct AudioRing {
    std::unique_ptr<int16_t[]> buffer; // AUDIO_RING_FRAMES x (left, right); null until allocated
    uint32_t read = 0;                 // frame index of the oldest frame held
    uint32_t write = 0;                // frame index the next frame goes to
    uint32_t fill = 0;                 // frames held, 0..AUDIO_RING_FRAMES
    std::mutex audio_ring_mutex;       // guards the three numbers and the buffer
};

// Allocates the zeroed buffer; false when there is no memory for it.
bool audio_ring_allocate(AudioRing &ring);
// Appends n frames of interleaved samples, dropping the oldest frames beyond
// the ring's size (of a block larger than the ring only its tail is kept).
void audio_ring_push(AudioRing &ring, const int16_t *frames, uint32_t n);
// Moves up to n frames into dest and fills the rest of the n frames with
// silence. Returns the frames of audio that were held (not the padding).
uint32_t audio_ring_pull(AudioRing &ring, int16_t *dest, uint32_t n);
// Forgets everything held (after a reset or a state load).
void audio_ring_clear(AudioRing &ring);
uint32_t audio_ring_fill(AudioRing &ring);
