#pragma once
// What the MIDI interfaces need of the sound boards. Until the PC-9801-118
// class boards exist, midi/midi_seams_stub.cpp holds a weak stand-in.
#include <cstdint>

// The MIDI data port of the current sound board's CS4231 port table (the
// command/status port is the one after it), or 0 for none.
uint16_t sound_board_midi_data_port();
