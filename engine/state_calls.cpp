// State save and load callbacks, information JSON and the last error.
#include "engine/core_descriptor.h"
#include "engine/session.h"

int32_t session_save_state(Pc98Session *session, const char *path) {
    if (!session_owns_machine(session) || !path || !*path) return -1;
    return -1; // provisional: the state file arrives with the machine core
}

int32_t session_load_state(Pc98Session *session, const char *path) {
    if (!session_owns_machine(session) || !path || !*path) return -1;
    return -1; // provisional: the state file arrives with the machine core
}

uint32_t session_info_json(Pc98Session *session, char *buffer, uint32_t size) {
    if (!session) return CORE_FAILED;
    (void)buffer, (void)size;
    return CORE_FAILED; // provisional: the information JSON arrives with state save and load
}

const char *session_last_error(Pc98Session *session) {
    return session ? session->last_error.c_str() : "";
}
