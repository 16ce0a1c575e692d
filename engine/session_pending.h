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

#include "machine/pccore.h"
#include "engine/inspect.h"
#include "engine/media_bays.h"
#include "engine/option_apply.h"
#include "engine/text_hook.h"

// ---- Text hook and the MIDI byte sink (texthook_midi_pending.cpp) ----
void texthook_set_mode(int32_t mode);
void session_midi_byte(Pc98Session *session, uint8_t byte);

#include "machine/keystat.h"
