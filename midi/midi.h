#pragma once
// Services of the MIDI interfaces (MPU-PC98II, S-MPU98) that the machine core calls.
#include <cstdint>

#include "midi/smpu98.h"

struct MachineConfig;

// Life cycle: construct at init, destruct at term; reset and bind are members
// of the C-bus lists.
void mpu98ii_construct();
void mpu98ii_destruct();
void mpu98ii_reset(const MachineConfig &config);
void mpu98ii_bind();
void smpu98_construct();
void smpu98_destruct();
void smpu98_reset(const MachineConfig &config);
void smpu98_bind();
// Once per frame.
void mpu98ii_poll_midi_in();
void smpu98_poll_midi_in();
// After a clock change.
void mpu98ii_update_clock();
void smpu98_update_clock();
// Send the reset message to their MIDI ports.
void mpu98ii_midi_reset();
void smpu98_midi_reset();

// After a state load, before the binds: loaded records brought back into
// range (outside values take the configuration's port and interrupt).
void mpu98ii_sanitize_loaded(const MachineConfig &config);
void smpu98_sanitize_loaded(const MachineConfig &config);
// A host port chunk ("CMMPU98", "CMSMPUA", "CMSMPUB") was loaded: the port of
// comm id 4, 5 or 6 gets a new device, handed the saved blob.
void midi_restore_port_state(uint32_t comm_id, const uint8_t *blob);

// Native-mode registers, reached only by 16-bit port accesses at base + 4, 6, 8, 10.
void smpu98_native_out_a(uint16_t port, uint16_t value);
void smpu98_native_out_b(uint16_t port, uint16_t value);
void smpu98_native_command(uint16_t port, uint16_t value);
void smpu98_native_set_control(uint16_t port, uint16_t value);
uint16_t smpu98_native_read_input(uint16_t port); // queues 1-3 by offset
uint16_t smpu98_native_read_status(uint16_t port);
