// Setting an option value on a session and reading it back.
#include "engine/core_descriptor.h"
#include "engine/session.h"

int32_t session_set_value(Pc98Session *session, const char *key, const char *value) {
    if (!session || !key || !value) return -1;
    return -1; // provisional: option apply arrives with its own change
}

int32_t session_get_option(Pc98Session *session, const char *key, char *buffer, uint32_t size) {
    if (!session || !key) return -1;
    (void)buffer, (void)size;
    return -1; // provisional: the option map is filled by session creation, which comes later
}
