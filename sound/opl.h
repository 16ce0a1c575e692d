#pragma once
// The eight classic OPL chips that the Orchestra boards, the 118 family and
// the Sound Blaster 16 use: a register image that "FMBOARD" saves, and a
// classic OPL generator (sound/classic_opl.h) that the image rebuilds at
// every bind. The chips have no timers: status reads give 0, data reads FFh.
//
//   opl_reset(&opl_chips[2], 0x06);      // board reset: capability bits
//   opl_bind(&opl_chips[2]);             // board bind: renderer and replay
//   opl_write(&opl_chips[2], 0xB0, 0x32); // a guest write through the shadow
#include <cstdint>

#include "sound/opl3_chip.h"
#include "sound/classic_opl.h"

struct StatsaveHandle;

inline constexpr uint32_t kOplChips = 8;

// OplRegisters.capability
inline constexpr uint8_t kOplCapWaveform = 0x04; // E0h-F5h reach the generator
inline constexpr uint8_t kOplCap358 = 0x08;      // 3.58 MHz clock; C0h values pass unchanged

// Saved raw as the chip's record in "FMBOARD": the layout is the file format.
struct OplRegisters {
    uint8_t latch[2];    // address latches of banks 0 and 1
    uint8_t reserved;
    uint8_t capability;  // kOplCap* bits
    uint8_t reg[512];    // shadow: 000h-0FFh bank 0, 100h-1FFh bank 1
};
static_assert(sizeof(OplRegisters) == 516);

struct OplChip {
    OplRegisters s;
    ClassicOpl gen;      // rebuilt from s by opl_bind
};

extern OplChip opl_chips[kOplChips];

// The OPL3 objects (`opl3_chips`) of the 118 family (slot 0) and the Sound
// Blaster 16 (slot 1) live with their wrapper.

// Machine start and termination.
void opl_construct(OplChip *chip);
void opl_destruct(OplChip *chip);
// Clears the image and stores the capability; the generator waits for the bind.
void opl_reset(OplChip *chip, uint8_t capability);
// Resets the generator at the capability's clock, registers its renderer and
// replays the image: the rhythm mode with no drum struck, and every channel
// with its key as the image holds it (a held note starts its envelope again).
void opl_bind(OplChip *chip);
// Register write through the bank-0 shadow to the generator.
void opl_write(OplChip *chip, uint8_t reg, uint8_t value);
// The registers that reach the generator (after a stream sync); the others
// are dropped.
void opl_write_reg(OplChip *chip, uint8_t reg, uint8_t value);
// Bank 1 has no generator behind it: the shadow alone.
void opl_write_bank1(OplChip *chip, uint8_t reg, uint8_t value);
uint8_t opl_read_status(const OplChip *chip);
uint8_t opl_read_data(const OplChip *chip);
// The register image as the chip's part of "FMBOARD". A null chip on load
// passes over the image.
int opl_save_state(OplChip *chip, StatsaveHandle *handle);
int opl_load_state(OplChip *chip, StatsaveHandle *handle);
