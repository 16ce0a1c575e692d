// The sound stream: one host block of mixed samples, rendered in step with
// the CPU clock.
#include "sound/stream.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "cpu/cpu_state.h"
#include "core/host_platform.h"
#include "core/pccore.h"
#include "sound/beep.h"

SoundStream sound_stream;

namespace {

// The host hears of the stream's progress every this many frames.
constexpr uint32_t kSyncNoticeFrames = 100;

// Zeroes `frames` frames at the write position, lets every source add into
// them, and moves the write position on.
void render(SoundStream &s, uint32_t frames) {
    int32_t *pcm = s.write_position;
    std::memset(pcm, 0, size_t{frames} * 2 * sizeof(int32_t));
    for (const SoundStreamEntry *e = s.entries; e < s.list_end; ++e) e->render(e->user, pcm, frames);
    s.write_position = pcm + size_t{frames} * 2;
    s.free_frames -= frames;
}

void rewind(SoundStream &s) {
    s.write_position = s.buffer;
    s.free_frames = s.block_frames + s.reserve_frames;
}

// The position restarts at a whole clock.
void restart_clock(SoundStream &s, uint32_t clock) {
    s.last_sync_clock = clock;
    s.clock_fraction = 0;
}

// Whole frames from the rendered position to `elapsed` clocks past the last
// sync clock, on the exact sample clock.
uint32_t frames_due(const SoundStream &s, uint32_t elapsed) {
    if (!s.clock_rate) return 0;
    const uint64_t scaled = uint64_t{elapsed} * s.rate;
    if (scaled < s.clock_fraction) return 0;
    return static_cast<uint32_t>((scaled - s.clock_fraction) / s.clock_rate);
}

// Moves the rendered position on by `frames`, keeping the part of a clock
// that the last sample ends in.
void advance(SoundStream &s, uint32_t frames) {
    const uint64_t total = uint64_t{frames} * s.clock_rate + s.clock_fraction;
    s.last_sync_clock += static_cast<uint32_t>(total / s.rate);
    s.clock_fraction = static_cast<uint32_t>(total % s.rate);
}

uint32_t frames_held(const SoundStream &s) {
    return static_cast<uint32_t>((s.write_position - s.buffer) / 2);
}

} // namespace

uint32_t sound_cpu_clock() {
    return cpu_state.clock_total + static_cast<uint32_t>(cpu_state.slice_clock) -
           static_cast<uint32_t>(cpu_state.remain_clock);
}

int sound_create(uint32_t rate, uint32_t buffer_ms) {
    SoundStream &s = sound_stream;
    delete[] s.buffer; // a second creation replaces the first
    s = SoundStream{};
    if (std::find(std::begin(kSoundRates), std::end(kSoundRates), rate) == std::end(kSoundRates)) return 1;
    const uint32_t block = host_audio_open(rate, buffer_ms);
    if (block == 0) return 1;
    host_audio_reset();
    s.rate = rate;
    // Twice the block: a host pulling by machine time takes a long frame whole.
    s.buffer = new (std::nothrow) int32_t[size_t{block} * 4];
    if (!s.buffer) {
        host_audio_close();
        return 1;
    }
    s.block_frames = block;
    rewind(s);
    s.list_end = s.entries;
    return 0;
}

void sound_destroy() {
    SoundStream &s = sound_stream;
    if (!s.buffer) return;
    host_audio_stop();
    rewind(s);
    s.list_end = s.entries;
    host_audio_close();
    delete[] s.buffer;
    s.buffer = nullptr;
    s.write_position = nullptr;
}

void sound_reset() {
    SoundStream &s = sound_stream;
    if (!s.buffer) return;
    host_audio_reset();
    rewind(s);
    s.list_end = s.entries;
    restart_clock(s, cpu_state.clock_total);
    beep_restart_list();
}

void sound_rewind() {
    SoundStream &s = sound_stream;
    if (!s.buffer) return;
    rewind(s);
    restart_clock(s, cpu_state.clock_total);
}

// Samples per clock as the ratio frame_factor / clock_factor. Both are
// halved (rounding up) until the product of one frame's elapsed clocks and
// the frame factor fits 32 bits: L bounds the frame factor by the clocks a
// frame can take at this real clock.
void sound_change_clock() {
    SoundStream &s = sound_stream;
    if (!s.buffer) return;
    const uint32_t real = pccore.real_clock;
    uint32_t r = s.rate / 25;
    uint32_t c = real / 25;
    const uint32_t limit = 0x1000000u / std::max<uint32_t>(real / 6400, 1);
    while (r > limit) {
        c = (c + 1) / 2;
        r = (r + 1) / 2;
    }
    s.frame_factor = r;
    s.clock_factor = c;
    // One sample: a sync held back for two would let a device's change land
    // up to two samples early, after a frame's closing sync most of all,
    // which puts the frame rate into a sound made of register writes.
    s.minimum_step = r ? c / r : 0xFFFFFFFFu;
    // The factors above only gate a sync; the frames themselves are counted
    // on the unrounded ratio rate / real clock, in 64 bits.
    s.clock_rate = real;
    restart_clock(s, cpu_state.clock_total);
}

void sound_sync() {
    SoundStream &s = sound_stream;
    if (!s.buffer) return;
    const uint32_t elapsed = sound_cpu_clock() - s.last_sync_clock;
    if (elapsed < s.minimum_step) return;
    const uint32_t frames = frames_due(s, elapsed);
    if (frames == 0) return;
    const uint32_t n = std::min(frames, s.free_frames);
    if (n) render(s, n);
    // The clock moves by every computed frame: what the block cannot take
    // is dropped, not postponed.
    advance(s, frames);
    beep_restart_list();
    s.sync_counter += frames;
    if (s.sync_counter >= kSyncNoticeFrames) {
        s.sync_counter = 0;
        host_audio_sync();
    }
}

void sound_register_stream(void *user, SoundRenderFn render_fn) {
    SoundStream &s = sound_stream;
    if (!s.buffer || !render_fn || s.list_end >= s.entries + kSoundStreamSlots) return;
    *s.list_end++ = SoundStreamEntry{user, render_fn};
}

int32_t *sound_lock_pcm() {
    SoundStream &s = sound_stream;
    if (s.lock_count) return nullptr; // a nested pull renders nothing
    s.lock_count = 1;
    if (!s.buffer) {
        s.lock_count = 0;
        return nullptr;
    }
    const uint32_t rest = s.free_frames > s.reserve_frames ? s.free_frames - s.reserve_frames : 0;
    if (rest == 0) return s.buffer;
    // The rest of the block absorbs whatever emulated time is left since the
    // last sync; the next block starts from now.
    render(s, rest);
    restart_clock(s, sound_cpu_clock());
    beep_restart_list();
    return s.buffer;
}

int32_t *sound_lock_pcm_timed(uint32_t *frames) {
    SoundStream &s = sound_stream;
    *frames = 0;
    if (s.lock_count) return nullptr;
    if (!s.buffer) return nullptr;
    s.lock_count = 1;
    if (!s.reserve_frames) {
        s.reserve_frames = s.block_frames;
        s.free_frames += s.reserve_frames;
    }
    // Exactly the frames machine time has reached: the block is as long as
    // the frame was, and the part of a sample left over starts the next one.
    const uint32_t due = frames_due(s, sound_cpu_clock() - s.last_sync_clock);
    const uint32_t n = std::min(due, s.free_frames);
    if (n) render(s, n);
    advance(s, due);
    beep_restart_list();
    *frames = frames_held(s);
    return s.buffer;
}

uint32_t sound_samples_to(uint32_t clock) {
    const SoundStream &s = sound_stream;
    if (!s.clock_rate) return 0;
    const uint64_t scaled = uint64_t{clock - s.last_sync_clock} * s.rate;
    if (scaled <= s.clock_fraction) return 0;
    const uint64_t samples = ((scaled - s.clock_fraction) << 16) / s.clock_rate;
    return static_cast<uint32_t>(std::min<uint64_t>(samples, 0xFFFFFFFFu));
}

SoundClockRecord sound_clock_record() {
    const SoundStream &s = sound_stream;
    return SoundClockRecord{s.last_sync_clock, s.clock_fraction, s.rate, s.clock_rate};
}

void sound_clock_restore(const SoundClockRecord &r) {
    SoundStream &s = sound_stream;
    if (!s.buffer || !s.rate || !r.rate || r.fraction >= r.rate || r.real_clock != s.clock_rate) return;
    // The saved position lies at most a few samples behind the saved clock.
    const uint32_t behind = sound_cpu_clock() - r.sync_clock;
    if (behind > s.clock_rate / 100) return;
    s.last_sync_clock = r.sync_clock;
    s.clock_fraction = static_cast<uint32_t>(uint64_t{r.fraction} * s.rate / r.rate);
}

uint32_t sound_frame_clock(uint32_t frame) {
    const SoundStream &s = sound_stream;
    if (!s.rate) return s.last_sync_clock;
    return s.last_sync_clock + static_cast<uint32_t>((uint64_t{frame} * s.clock_rate + s.clock_fraction) / s.rate);
}

void sound_unlock_pcm(int32_t *buffer) {
    SoundStream &s = sound_stream;
    if (!buffer || !s.buffer) return;
    rewind(s);
    if (s.lock_count) s.lock_count -= 1; // a stray second unlock must not refuse every later pull
}
