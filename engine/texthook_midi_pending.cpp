// TEMPORARY: do-nothing bodies of the text hook switch and the MIDI sink.
// Delete this file when the text hook and the SoundFont sink land.
#include "engine/session_pending.h"

void texthook_set_mode(int32_t) {}
void session_open_soundfont(Pc98Session *) {}
void session_midi_byte(Pc98Session *, uint8_t) {}
