#pragma once
// What the MIDI interfaces need of the sound boards; the CS4231 module
// (sound/cs4231.cpp) answers it from its port table.
#include <cstdint>

// The sound board fitted now (`SoundBoardId`): the configured one until the
// emulator system port changes it.
extern uint32_t sound_board_id;

// The MIDI data port of the current sound board's CS4231 port table (the
// command/status port is the one after it), or 0 for none.
uint16_t sound_board_midi_data_port();
