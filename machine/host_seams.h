#pragma once
// What the machine core needs from the host layer. Until the host layer
// exists, machine/host_seams_stub.cpp holds weak stand-ins that its real
// definitions replace.
#include <cstdint>

// Status bits reported to the host; bit 0: the configuration changed (the
// guest rewrote DIP or memory switches).
void host_status_set(uint32_t bits);
// Text hook: ends the current block of captured guest text, then closes the hook.
void texthook_flush();
void texthook_close();
