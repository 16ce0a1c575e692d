// Stand-ins for the SoundFont synthesiser until it is built in: no font ever
// opens, so the session logs "missing" once and plays nothing.
#include "engine/midi_sink.h"

__attribute__((weak)) SoundFont *soundfont_open(const char *, uint32_t, int32_t *status) {
    if (status) *status = 1;
    return nullptr;
}
__attribute__((weak)) SoundFontSynth *soundfont_synth_create(SoundFont *, uint32_t, int32_t *status, float) {
    if (status) *status = 1;
    return nullptr;
}
__attribute__((weak)) void soundfont_synth_midi(SoundFontSynth *, const uint8_t *, uint32_t) {}
__attribute__((weak)) void soundfont_synth_reset(SoundFontSynth *) {}
__attribute__((weak)) const char *soundfont_status_name(int32_t status) {
    return status == 1 ? "missing" : "i/o error";
}
