#pragma once
// The session's audio ring: frames made by the machine thread wait here until
// the host pulls them, possibly from its own audio thread. It holds about
// 1.5 s at 44.1 kHz (0.68 s at 96 kHz) and drops the oldest frames when the
// host falls behind.
//
// Frames are made in bursts, one machine frame at a time when the host's
// clock says so, while a host's audio device takes them at its own steady
// pace and block size. The host pull (audio_ring_pull_host) therefore keeps
// a reserve: a pull the ring cannot serve is silence and starts a wait until
// the ring holds the largest pull plus 0.12 s, which then stays held. A pull
// short by a frame or two (a host that reads a rounded count after every
// frame) stretches the frames held rather than pad them, and a held count
// that drifts away from the reserve is brought back by playing a little
// faster or slower, by no more than the host's reads differ from the frames'
// rate.
#include <cstdint>
#include <memory>
#include <mutex>

inline constexpr uint32_t AUDIO_RING_FRAMES = 0x10000; // stereo frames

struct AudioRing {
    std::unique_ptr<int16_t[]> buffer; // AUDIO_RING_FRAMES x (left, right); null until allocated
    uint32_t read = 0;                 // frame index of the oldest frame held
    uint32_t write = 0;                // frame index the next frame goes to
    uint32_t fill = 0;                 // frames held, 0..AUDIO_RING_FRAMES
    // The host pull's pacing.
    uint32_t rate = 44100;     // output frames a second
    uint32_t largest_pull = 0; // the largest host pull so far
    uint32_t reserve = 0;      // frames a host pull aims to leave held
    uint8_t waiting = 0;       // host pulls are silence until the reserve is held
    double phase = 0.0;        // the host's position past the oldest frame, 0..1
    double held_after = 0.0;   // frames held after a host pull, smoothed
    std::mutex audio_ring_mutex; // guards everything above and the buffer
};

// Allocates the zeroed buffer; false when there is no memory for it.
bool audio_ring_allocate(AudioRing &ring);
// Appends n frames of interleaved samples, dropping the oldest frames beyond
// the ring's size (of a block larger than the ring only its tail is kept).
void audio_ring_push(AudioRing &ring, const int16_t *frames, uint32_t n);
// Moves up to n frames into dest and fills the rest of the n frames with
// silence. Returns the frames of audio that were held (not the padding).
uint32_t audio_ring_pull(AudioRing &ring, int16_t *dest, uint32_t n);
// The host's pull: always n frames, as the header comment describes; returns
// the frames of audio (n), or 0 for silence while the ring fills its reserve.
uint32_t audio_ring_pull_host(AudioRing &ring, int16_t *dest, uint32_t n);
// The output rate the host pull counts its reserve in.
void audio_ring_set_rate(AudioRing &ring, uint32_t rate);
// Forgets everything held (after a reset or a state load).
void audio_ring_clear(AudioRing &ring);
uint32_t audio_ring_fill(AudioRing &ring);
