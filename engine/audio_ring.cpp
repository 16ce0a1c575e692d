// The audio ring between the frame step and the host's audio pull.
#include "engine/audio_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t FRAME_BYTES = 2 * sizeof(int16_t);

// Copies n frames into the ring at `at`, in at most two runs.
void copy_in(int16_t *ring, uint32_t at, const int16_t *src, uint32_t n) {
    const uint32_t first = std::min(n, AUDIO_RING_FRAMES - at);
    std::memcpy(ring + 2 * size_t(at), src, first * FRAME_BYTES);
    std::memcpy(ring, src + 2 * size_t(first), (n - first) * FRAME_BYTES);
}

void copy_out(int16_t *dest, const int16_t *ring, uint32_t at, uint32_t n) {
    const uint32_t first = std::min(n, AUDIO_RING_FRAMES - at);
    std::memcpy(dest, ring + 2 * size_t(at), first * FRAME_BYTES);
    std::memcpy(dest + 2 * size_t(first), ring, (n - first) * FRAME_BYTES);
}

} // namespace

bool audio_ring_allocate(AudioRing &ring) {
    std::lock_guard lock(ring.audio_ring_mutex);
    if (!ring.buffer) ring.buffer.reset(new (std::nothrow) int16_t[2 * size_t{AUDIO_RING_FRAMES}]());
    ring.read = ring.write = ring.fill = 0;
    return ring.buffer != nullptr;
}

void audio_ring_push(AudioRing &ring, const int16_t *frames, uint32_t n) {
    if (!frames || n == 0) return;
    std::lock_guard lock(ring.audio_ring_mutex);
    if (!ring.buffer) return;
    if (n >= AUDIO_RING_FRAMES) {
        // Only the newest ring-full of the block can be kept.
        frames += 2 * size_t(n - AUDIO_RING_FRAMES);
        n = AUDIO_RING_FRAMES;
        ring.read = ring.write = ring.fill = 0;
    } else if (ring.fill + n > AUDIO_RING_FRAMES) {
        // The host fell behind: drop the oldest frames to make room.
        ring.read = (ring.read + ring.fill + n) % AUDIO_RING_FRAMES;
        ring.fill = AUDIO_RING_FRAMES - n;
    }
    copy_in(ring.buffer.get(), ring.write, frames, n);
    ring.write = (ring.write + n) % AUDIO_RING_FRAMES;
    ring.fill += n;
}

uint32_t audio_ring_pull(AudioRing &ring, int16_t *dest, uint32_t n) {
    if (!dest || n == 0) return 0;
    uint32_t held = 0;
    {
        std::lock_guard lock(ring.audio_ring_mutex);
        if (ring.buffer) {
            held = std::min(ring.fill, n);
            copy_out(dest, ring.buffer.get(), ring.read, held);
            ring.read = (ring.read + held) % AUDIO_RING_FRAMES;
            ring.fill -= held;
        }
    }
    std::memset(dest + 2 * size_t(held), 0, size_t(n - held) * FRAME_BYTES);
    return held;
}

void audio_ring_clear(AudioRing &ring) {
    std::lock_guard lock(ring.audio_ring_mutex);
    ring.read = ring.write = ring.fill = 0;
}

uint32_t audio_ring_fill(AudioRing &ring) {
    std::lock_guard lock(ring.audio_ring_mutex);
    return ring.fill;
}
