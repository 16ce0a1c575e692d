// The sound board life cycle while no board is built: every board id acts
// as 00h (no board), which leaves the beeper alone on the stream.
#include "sound/beep.h"
#include "sound/sound.h"
#include "sound/stream.h"

void fmboard_construct() {}
void fmboard_destruct() {}

void fmboard_reset(const MachineConfig &, uint32_t) {
    beep_reset();
}

// Renderers the C-bus binds registered (the IDE layer's CD-DA audio) are
// already on the stream; the beeper comes after every board renderer.
void fmboard_bind() {
    sound_register_stream(&beep_state, beep_render);
}
