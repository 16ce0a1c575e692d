// Host video callbacks: frame description and frame copy.
#include "engine/core_descriptor.h"
#include "engine/session.h"

int32_t session_get_video(Pc98Session *session, VideoFrameInfo *info) {
    if (!session_owns_machine(session) || !info) return -1;
    return -1; // provisional: there is no output frame until the screen manager lands
}

uint32_t session_copy_video(Pc98Session *session, uint8_t *buffer, uint32_t size, int32_t *width,
                            int32_t *height) {
    VideoFrameInfo info{};
    if (session_get_video(session, &info) != 0) return CORE_FAILED;
    // Provisional: reached only once session_get_video can succeed.
    (void)buffer, (void)size, (void)width, (void)height;
    return CORE_FAILED;
}
