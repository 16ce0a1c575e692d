// Host video callbacks: frame description and frame copy.
#include <cstring>
#include <mutex>

#include "engine/core_descriptor.h"
#include "core/host_platform.h"
#include "engine/session.h"

int32_t session_get_video(Pc98Session *session, VideoFrameInfo *info) {
    if (!session_owns_machine(session) || !info) return -1;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t counter = 0;
    const uint8_t *pixels = host_screen_get_frame(&width, &height, &counter);
    if (width <= 0 || height <= 0 || !pixels) return -1;
    double aspect = 4.0 / 3.0;
    switch (session->aspect_mode.load()) {
    case SESSION_ASPECT_STRETCH: aspect = 0.0; break;
    case SESSION_ASPECT_1_1: aspect = static_cast<double>(width) / height; break;
    default: break;
    }
    *info = {.pixels = pixels,
             .width = width,
             .height = height,
             .pitch = width * 4,
             .pixel_format = 1, // R, G, B, A bytes
             .aspect = aspect,
             .frame_counter = counter,
             .reserved = {session->audio_frames_made.load(std::memory_order_relaxed),
                          static_cast<uint64_t>(session->frame_rate.load(std::memory_order_relaxed) * 1e6 + 0.5)}};
    return 0;
}

uint32_t session_copy_video(Pc98Session *session, uint8_t *buffer, uint32_t size, int32_t *width,
                            int32_t *height) {
    if (!session_owns_machine(session)) return CORE_FAILED;
    // A host thread other than the machine's copies under the frame lock: the
    // pointer the video slot lends is only for the thread that runs frames.
    return host_screen_copy_frame(buffer, size, width, height);
}
