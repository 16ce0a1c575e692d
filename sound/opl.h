#pragma once
// The eight classic OPL chips that the Orchestra boards, the 118 family and
// the Sound Blaster 16 use. Only the register image that "FMBOARD" saves
// exists yet; the generator is not built, so the chips are silent and their
// operations other than the image's are empty bodies in sound_stubs.cpp.
#include <cstdint>

struct StatsaveHandle;

inline constexpr uint32_t kOplChips = 8;

// Saved raw as the chip's record in "FMBOARD": the layout is the file format.
struct OplRegisters {
    uint8_t latch[2];    // address latches of banks 0 and 1
    uint8_t reserved;
    uint8_t capability;  // bit 2 waveform select, bit 3 the 3.58 MHz clock
    uint8_t reg[512];    // shadow: 000h-0FFh bank 0, 100h-1FFh bank 1
};
static_assert(sizeof(OplRegisters) == 516);

struct OplChip {
    OplRegisters s;
};

extern OplChip opl_chips[kOplChips];

// The OPL3 objects of the 118 family (slot 0) and the Sound Blaster 16
// (slot 1); none exists until those boards are built.
struct Opl3Chip;
inline constexpr uint32_t kOpl3Slots = 8;
extern Opl3Chip *opl3_chips[kOpl3Slots];

void opl_reset(OplChip *chip, uint8_t capability);
void opl_bind(OplChip *chip);
void opl_destruct(OplChip *chip);
// Register write through the bank-0 shadow to the generator.
void opl_write(OplChip *chip, uint8_t reg, uint8_t value);
uint8_t opl_read_status(const OplChip *chip);
uint8_t opl_read_data(const OplChip *chip);
// The register image as the chip's part of "FMBOARD".
int opl_save_state(OplChip *chip, StatsaveHandle *handle);
int opl_load_state(OplChip *chip, StatsaveHandle *handle);
