#pragma once
// TEMPORARY: declarations of services the session calls whose modules have
// not landed yet. Each group names the file that holds its do-nothing
// bodies; when the real module lands, delete that file (and, once every
// group is gone, this header) and include the module's own header instead.
// The declarations match the names and arguments the modules are built to.
#include <cstdint>
#include <string>
#include <vector>

struct Pc98Session;

// ---- Machine core: init, power-on reset, frame loop (pccore_pending.cpp) ----
void pccore_init();
void pccore_reset();
void pccore_exec_frame(int draw);
void pccore_term();

#include "engine/inspect.h"
#include "engine/media_bays.h"
#include "engine/option_apply.h"
#include "engine/text_hook.h"

// ---- Text hook and the MIDI byte sink (texthook_midi_pending.cpp) ----
void texthook_set_mode(int32_t mode);
void session_midi_byte(Pc98Session *session, uint8_t byte);

// ---- Key state (keystat_pending.cpp) ----
void keystat_init();
void keystat_release_all();
void keystat_host_key(uint8_t code);
