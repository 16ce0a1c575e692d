#pragma once
// A session of the in-process engine with no folders, media or options: the
// machine behind it is whatever the linked modules provide.
#include "engine/core_descriptor.h"
#include "engine/session.h"

inline Pc98Session *create_plain_session(const CoreHostCallbacks *callbacks = nullptr) {
    SessionCreateParams params{};
    params.size = sizeof params;
    params.sample_rate = 44100;
    return session_create(&params, callbacks);
}
