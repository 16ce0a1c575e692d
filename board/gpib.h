#pragma once
// The GP-IB interface board (C-bus).
//
// A minimal board: its BIOS ROM "gpib.rom" (8 KB) sits in the C-bus ROM
// window at D4000h and the board answers its ports so that the guest's BIOS
// finds it, but no bus transfer ever happens.
//
//   C0h-CFh   controller registers: read FFh, writes ignored (CBh excepted)
//   99h       board switches and interrupt line (read)
//   9Bh       the same with bit 7 as "not ready" (read)
//   base..+15 an optional second copy of C0h-CFh
//
// Fitted when bit 5 of memory switch 4 is set and the ROM file is complete.
// Nothing of it is saved.
#include <cstdint>

struct MachineConfig;

struct GpibState {
    uint8_t enabled;     // board fitted and ROM loaded
    uint8_t irq;         // interrupt line (gpib_settings.irq)
    uint8_t switches[2]; // switch bytes (gpib_settings.switches, low byte first)
    uint8_t ready;       // controller ready; nothing sets it
    uint16_t port2;      // base of the second port window, 0 = none
    uint8_t sequence;    // the 11h of the set-up sequence at CBh was seen
};

extern GpibState gpib;

// Power-on: loads the ROM at D4000h and write-protects it when the board is
// fitted; the board stays off otherwise.
void gpib_reset(const MachineConfig &config);
// Attaches the ports of a fitted board.
void gpib_bind();
// Machine teardown.
void gpib_term();
