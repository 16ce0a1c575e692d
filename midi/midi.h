#pragma once
// Services of the MIDI interfaces (MPU-PC98II, S-MPU98) that the machine core calls.
#include <cstdint>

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

// The S-MPU98 record (chunk "SMPU98"). Only its head is named here: the port
// dispatch reads the enabled flag and the base port of the native window.
struct Smpu98State {
    uint8_t enabled;         // interface present and switched on
    uint8_t port_b_connected; // port B's device reports a connection
    uint8_t no_duplication;  // output is not copied to port B
    uint8_t spare;
    uint16_t base;           // base port
    uint8_t irq;
    uint8_t data_latch;
    uint8_t body[2656 - 8];  // MPU fields and native-mode queues
};
static_assert(sizeof(Smpu98State) == 2656);
extern Smpu98State smpu98;

// Native-mode registers, reached only by 16-bit port accesses at base + 4, 6, 8, 10.
void smpu98_native_out_a(uint16_t port, uint16_t value);
void smpu98_native_out_b(uint16_t port, uint16_t value);
void smpu98_native_command(uint16_t port, uint16_t value);
void smpu98_native_set_control(uint16_t port, uint16_t value);
uint16_t smpu98_native_read_input(uint16_t port); // queues 1-3 by offset
uint16_t smpu98_native_read_status(uint16_t port);
