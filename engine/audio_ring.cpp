// The audio ring between the frame step and the host's audio pull.
#include "engine/audio_ring.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr size_t FRAME_BYTES = 2 * sizeof(int16_t);

// The reserve a wait builds, on top of the largest pull: what the frames can
// fall behind a steady device when the host's clock ticks at 30 Hz, a tick
// comes 40 ms late and a frame is due just after it.
constexpr double RESERVE_SECONDS = 0.12;
// A pull this many frames short is stretched over what is held.
constexpr uint32_t STRETCH_FRAMES = 2;
// Playing faster or slower to bring the held count back: in proportion to
// how far it is beyond a dead band of the largest pull (at least 40 ms), at
// most 0.2 % (3.5 cents) 40 ms beyond it, judged on the count smoothed over
// half a second of pulls. A host whose reads match the frames' rate hears
// nothing of it; one that reads a rounded count after every frame hears its
// rounding (0.93 cent at 44.1 kHz on the 24 kHz timing).
constexpr double MAX_STEP = 0.002;
constexpr double DEAD_BAND_SECONDS = 0.04;
constexpr double FULL_STEP_SECONDS = 0.04;
constexpr double SMOOTH_SECONDS = 0.5;
// Held beyond the reserve by this much more (a host that stopped pulling
// while frames ran): the oldest go at once, latency would otherwise take
// minutes of faster play to come back.
constexpr double LATENCY_CAP_SECONDS = 0.25;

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
        ring.phase = 0.0;
    } else if (ring.fill + n > AUDIO_RING_FRAMES) {
        // The host fell behind: drop the oldest frames to make room.
        ring.read = (ring.read + ring.fill + n) % AUDIO_RING_FRAMES;
        ring.fill = AUDIO_RING_FRAMES - n;
        ring.phase = 0.0;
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

namespace {

// Frame `index` past the oldest, channel `channel`.
int16_t held_sample(const AudioRing &ring, uint32_t index, int channel) {
    return ring.buffer[2 * size_t((ring.read + index) % AUDIO_RING_FRAMES) + size_t(channel)];
}

// n frames at positions phase + j x step past the oldest, between two held
// frames by straight lines.
void resample_out(const AudioRing &ring, int16_t *dest, uint32_t n, double phase, double step) {
    for (uint32_t j = 0; j < n; ++j) {
        const double position = phase + j * step;
        const auto index = static_cast<uint32_t>(position);
        const double part = position - index;
        for (int channel = 0; channel < 2; ++channel) {
            const double a = held_sample(ring, index, channel);
            const double b = part > 0.0 ? held_sample(ring, index + 1, channel) : a;
            dest[2 * size_t(j) + size_t(channel)] = static_cast<int16_t>(std::lround(a + (b - a) * part));
        }
    }
}

// Frames a pull of n at `step` reads, from the oldest.
uint32_t frames_read(double phase, uint32_t n, double step) {
    const double last = phase + (n - 1) * step;
    const double whole = std::floor(last);
    return static_cast<uint32_t>(whole) + (last > whole ? 2 : 1);
}

void drop_oldest(AudioRing &ring, uint32_t n) {
    ring.read = (ring.read + n) % AUDIO_RING_FRAMES;
    ring.fill -= n;
}

} // namespace

void audio_ring_set_rate(AudioRing &ring, uint32_t rate) {
    std::lock_guard lock(ring.audio_ring_mutex);
    if (rate > 0) ring.rate = rate;
}

uint32_t audio_ring_pull_host(AudioRing &ring, int16_t *dest, uint32_t n) {
    if (!dest || n == 0) return 0;
    std::unique_lock lock(ring.audio_ring_mutex);
    const auto silence = [&] {
        lock.unlock();
        std::memset(dest, 0, size_t(n) * FRAME_BYTES);
        return 0u;
    };
    if (!ring.buffer) return silence();
    if (n >= AUDIO_RING_FRAMES / 2) {
        // No device takes blocks this long: such a pull takes what is held.
        lock.unlock();
        return audio_ring_pull(ring, dest, n);
    }
    const double rate = ring.rate;
    ring.largest_pull = std::max(ring.largest_pull, n);
    if (ring.waiting) {
        const auto wanted = static_cast<uint32_t>(ring.largest_pull + rate * RESERVE_SECONDS);
        if (ring.fill < std::min(wanted, AUDIO_RING_FRAMES / 2)) return silence();
        // The reserve is what this pull leaves, wherever the frames' bursts
        // stand now.
        ring.waiting = 0;
        ring.reserve = ring.fill - n;
        ring.held_after = ring.reserve;
        ring.phase = 0.0;
    }
    const double dead_band = std::max<double>(ring.largest_pull, rate * DEAD_BAND_SECONDS);
    const auto cap = static_cast<uint32_t>(ring.reserve + dead_band + rate * LATENCY_CAP_SECONDS);
    if (ring.fill > n + cap) {
        drop_oldest(ring, ring.fill - n - ring.reserve);
        ring.held_after = ring.reserve;
        ring.phase = 0.0;
    }

    const double off = ring.held_after - ring.reserve;
    double step = 1.0;
    if (std::fabs(off) > dead_band)
        step += std::copysign(MAX_STEP * std::min(1.0, (std::fabs(off) - dead_band) / (rate * FULL_STEP_SECONDS)), off);
    uint32_t consumed = 0;
    if (step == 1.0 && ring.phase == 0.0 && ring.fill >= n) {
        copy_out(dest, ring.buffer.get(), ring.read, n);
        consumed = n;
    } else {
        const uint32_t needed = frames_read(ring.phase, n, step);
        if (needed <= ring.fill) {
            resample_out(ring, dest, n, ring.phase, step);
            const double end = ring.phase + n * step;
            consumed = static_cast<uint32_t>(std::floor(end));
            ring.phase = end - consumed;
        } else if (needed <= ring.fill + STRETCH_FRAMES && ring.fill >= 2 && n >= 2) {
            // A frame or two short: what is held is spread over the pull,
            // its last frame last, and the next pull starts at the next one.
            resample_out(ring, dest, n, ring.phase, (ring.fill - 1 - ring.phase) / (n - 1));
            consumed = ring.fill;
            ring.phase = 0.0;
        } else {
            // The frames fell behind: wait for the reserve again.
            ring.waiting = 1;
            return silence();
        }
    }
    drop_oldest(ring, consumed);
    ring.held_after += (ring.fill - ring.held_after) * std::min(1.0, n / (rate * SMOOTH_SECONDS));
    return n;
}

void audio_ring_clear(AudioRing &ring) {
    std::lock_guard lock(ring.audio_ring_mutex);
    ring.read = ring.write = ring.fill = 0;
    // A host that kept a reserve waits for it again at its first pull; one
    // that reads what each frame made goes on reading it.
    ring.phase = 0.0;
    ring.held_after = ring.reserve;
}

uint32_t audio_ring_fill(AudioRing &ring) {
    std::lock_guard lock(ring.audio_ring_mutex);
    return ring.fill;
}
