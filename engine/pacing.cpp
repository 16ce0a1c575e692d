// Frame pacing callbacks: reset, pause, speed, single step and advance.
#include <cmath>

#include "engine/core_descriptor.h"
#include "engine/session.h"

namespace {
constexpr float SPEED_MIN = 0.25f;
constexpr float SPEED_MAX = 8.0f;
} // namespace

int32_t session_reset(Pc98Session *session, int32_t mode) {
    if (!session_owns_machine(session)) return -1;
    (void)mode;
    return -1; // provisional: resets arrive with the machine core
}

void session_set_paused(Pc98Session *session, int32_t paused) {
    if (session) session->paused = paused != 0;
}

void session_set_speed(Pc98Session *session, float speed) {
    // Not a number would poison the pacing accumulator for good: keep the old speed.
    if (!session || std::isnan(speed)) return;
    session->speed = speed <= 0.0f ? SPEED_MAX : std::fmin(std::fmax(speed, SPEED_MIN), SPEED_MAX);
}

int32_t session_step_frame(Pc98Session *session) {
    if (!session_owns_machine(session)) return -1;
    return -1; // provisional: frames arrive with the machine core
}

int32_t session_advance(Pc98Session *session, double seconds) {
    if (!session_owns_machine(session)) return -1;
    (void)seconds;
    return -1; // provisional: frames arrive with the machine core
}
