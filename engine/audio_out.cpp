// Host sound: the sound layer the sound stream writes through, and the audio
// format, audio pull, volume and mute callbacks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core_descriptor.h"
#include "core/host_platform.h"
#include "engine/session.h"
#include "core/machine_config.h"
#include "util/text.h"
#include "sound/sound.h"

namespace {

constexpr double FRAMES_PER_SECOND = 56.4;
constexpr uint32_t AUDIO_RATE_MIN = 11025;
constexpr uint32_t AUDIO_RATE_MAX = 96000;
constexpr uint32_t BLOCK_SETTABLE_MIN = 64;
constexpr float SILENT_VOLUME = 0.0001f;

struct HostAudioState {
    uint8_t open = 0;     // the sound stream is connected
    uint32_t block = 782; // frames per fetch, the stream's buffer length
};

HostAudioState host_audio;

} // namespace

uint32_t host_audio_block_for_rate(uint32_t rate) {
    const auto block = static_cast<uint32_t>(rate / FRAMES_PER_SECOND + 0.5);
    return std::clamp(block, HOST_AUDIO_BLOCK_MIN, HOST_AUDIO_BLOCK_MAX);
}

void host_audio_set_block(uint32_t frames) {
    if (frames >= BLOCK_SETTABLE_MIN && frames <= HOST_AUDIO_BLOCK_MAX) host_audio.block = frames;
}

int host_audio_init() {
    return 0;
}

uint32_t host_audio_open(uint32_t rate, uint32_t) {
    if (!host_audio.open) {
        if (rate >= AUDIO_RATE_MIN && rate <= AUDIO_RATE_MAX)
            host_audio.block = host_audio_block_for_rate(rate);
        host_audio.open = 1;
    }
    return host_audio.block;
}

void host_audio_close() {
    host_audio.open = 0;
}

void host_audio_shutdown() {
    host_audio.open = 0;
}

void host_audio_convert(int16_t *dest, const int32_t *src, uint32_t count, bool silent, float gain) {
    if (silent) {
        std::memset(dest, 0, size_t{count} * sizeof(int16_t));
    } else if (gain >= 0.999f && gain <= 1.001f) {
        sound_pack_s16(dest, src, size_t{count} * sizeof(int16_t));
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            const float scaled = std::clamp(static_cast<float>(src[i]) * gain, -32768.0f, 32767.0f);
            dest[i] = static_cast<int16_t>(scaled);
        }
    }
}

uint32_t host_audio_fetch(int16_t *dest, uint32_t frames, bool muted, float volume) {
    if (frames == 0 || !dest || !host_audio.open) return 0;
    // The frame's audio is as long as the machine time it ran, not a fixed
    // block: a fixed 782 frames at 44.1 kHz would run ahead of machine time
    // by 0.055 %, and every device clocked from the stream would slip.
    uint32_t made = 0;
    int32_t *pcm = sound_lock_pcm_timed(&made);
    if (!pcm) return 0;
    const uint32_t count = std::min(made, frames);
    const uint8_t master = machine_config.vol_master;
    const bool silent = volume <= SILENT_VOLUME || muted || master == 0;
    const float gain = (static_cast<float>(master) / 100.0f) * volume;
    host_audio_convert(dest, pcm, 2 * count, silent, gain);
    sound_unlock_pcm(pcm);
    return count;
}

void host_audio_reset() {}
void host_audio_play() {}
void host_audio_stop() {}
void host_audio_sync() {}
void host_audio_board_notify() {}

int host_audio_effect_play(int, int) {
    return 0;
}

void host_audio_effect_stop(int) {}

// ---- Callbacks ----------------------------------------------------------------

int32_t session_get_audio_format(Pc98Session *session, AudioFormat *format) {
    if (!session || !format) return -1;
    format->sample_rate = session->sample_rate;
    format->channels = 2;
    format->sample_format = 1; // interleaved signed 16-bit little-endian
    // The frame of the display timing now: the 31 kHz timing's frames are
    // shorter and make fewer samples.
    const double rate = session->frame_rate.load(std::memory_order_relaxed);
    const double per_frame = rate > 1.0 ? session->sample_rate / rate : session->samples_per_frame;
    format->samples_per_frame = static_cast<uint32_t>(std::clamp(per_frame + 0.5, 1.0, 4096.0));
    return 0;
}

uint32_t session_read_audio(Pc98Session *session, int16_t *frames, uint32_t frame_count) {
    if (!session || !frames || static_cast<int32_t>(frame_count) <= 0) return 0;
    if (session->paused || session->muted) {
        // Silence without consuming: the ring keeps what was made.
        std::memset(frames, 0, size_t{frame_count} * 2 * sizeof(int16_t));
    } else {
        audio_ring_pull_host(session->audio_ring, frames, frame_count);
    }
    return frame_count;
}

void session_set_volume(Pc98Session *session, float volume) {
    // Not a number would reach every sample: keep the old volume.
    if (!session || !std::isfinite(volume)) return;
    session->volume = std::clamp(volume, 0.0f, 1.0f);
}

void session_set_mute(Pc98Session *session, int32_t muted) {
    if (session) session->muted = muted != 0;
}
