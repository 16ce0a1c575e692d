// Session life cycle: create, start, stop, destroy.
#include "engine/session.h"

#include <mutex>

#include "engine/core_descriptor.h"

constinit HostMutex session_mutex;
Pc98Session *active_session = nullptr;

Pc98Session *session_create(const SessionCreateParams *params, const CoreHostCallbacks *callbacks) {
    if (!params) return nullptr;
    (void)callbacks;
    return nullptr; // provisional: there is no machine to build a session on yet
}

int32_t session_start(Pc98Session *session) {
    if (!session_owns_machine(session)) return -1;
    return -1; // provisional: starting arrives with session creation
}

void session_stop(Pc98Session *session) {
    if (session) session->running = 0;
}

void session_destroy(Pc98Session *session) {
    if (!session) return;
    {
        std::lock_guard lock(session_mutex);
        // Provisional: the machine teardown joins here once there is a machine.
        if (active_session == session) active_session = nullptr;
        session->machine_active = 0;
    }
    delete session;
}
