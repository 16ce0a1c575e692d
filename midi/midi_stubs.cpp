// Temporary bodies of the MPU-PC98II and S-MPU98 interfaces until their module lands.
#include "midi/midi.h"

// The port wiring reads `enabled` and `base` from this record, so it has to exist even while the
// functions do nothing.
Smpu98State smpu98;

void mpu98ii_construct() {}
void mpu98ii_destruct() {}
void mpu98ii_reset(const MachineConfig &) {}
void mpu98ii_bind() {}
void smpu98_construct() {}
void smpu98_destruct() {}
void smpu98_reset(const MachineConfig &) {}
void smpu98_bind() {}
void mpu98ii_poll_midi_in() {}
void smpu98_poll_midi_in() {}
void mpu98ii_update_clock() {}
void smpu98_update_clock() {}
void mpu98ii_midi_reset() {}
void smpu98_midi_reset() {}
void smpu98_native_out_a(uint16_t, uint16_t) {}
void smpu98_native_out_b(uint16_t, uint16_t) {}
void smpu98_native_command(uint16_t, uint16_t) {}
void smpu98_native_set_control(uint16_t, uint16_t) {}
// The wiring reports a word read as handled once it calls this, so the 0 is the final answer.
uint16_t smpu98_native_read_input(uint16_t) { return 0; }
uint16_t smpu98_native_read_status(uint16_t) { return 0; }
