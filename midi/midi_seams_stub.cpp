// Weak stand-in for the sound boards' MIDI port pair: no board offers one yet,
// so the MIDI interfaces attach nothing there. The board's own definition
// takes this place once it exists.
#include "midi/midi_seams.h"

__attribute__((weak)) uint16_t sound_board_midi_data_port() {
    return 0;
}
