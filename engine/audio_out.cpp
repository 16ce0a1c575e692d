// Host sound callbacks: audio format, audio pull, volume and mute.
#include <cmath>
#include <cstring>

#include "engine/core_descriptor.h"
#include "engine/session.h"

int32_t session_get_audio_format(Pc98Session *session, AudioFormat *format) {
    if (!session || !format) return -1;
    format->sample_rate = session->sample_rate;
    format->channels = 2;
    format->sample_format = 1; // interleaved signed 16-bit little-endian
    format->samples_per_frame = session->samples_per_frame;
    return 0;
}

uint32_t session_read_audio(Pc98Session *session, int16_t *frames, uint32_t frame_count) {
    if (!session || !frames || static_cast<int32_t>(frame_count) <= 0) return 0;
    // Provisional: until the audio ring exists every pull is the silence of an empty ring.
    std::memset(frames, 0, size_t{frame_count} * 2 * sizeof(int16_t));
    return frame_count;
}

void session_set_volume(Pc98Session *session, float volume) {
    // Not a number would reach every sample: keep the old volume.
    if (!session || std::isnan(volume)) return;
    session->volume = std::fmin(std::fmax(volume, 0.0f), 1.0f);
}

void session_set_mute(Pc98Session *session, int32_t muted) {
    if (session) session->muted = muted != 0;
}
