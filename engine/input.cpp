// Core input callbacks: one input record, and release of everything held.
#include "engine/core_descriptor.h"
#include "engine/session.h"

void session_input(Pc98Session *session, const InputEvent *event) {
    if (!session_owns_machine(session) || !event) return;
    // Provisional: input mapping arrives with the keyboard and pointer devices.
}

void session_release_input(Pc98Session *session) {
    if (!session_owns_machine(session)) return;
    // Provisional: input mapping arrives with the keyboard and pointer devices.
}
