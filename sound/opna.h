#pragma once
// One YM2203 (OPN) or YM2608 (OPNA) as the guest sees it behind a sound
// board's ports. The chip keeps a shadow of its 512 registers (two banks of
// 256), routes every write to the synthesis units it has, answers status
// and register reads, replays the shadow into the units when it is bound,
// registers their renderers, and reads and writes its record in "FMBOARD".
//
// Two engines exist, chosen for all chips at once by `fm_engine`: the
// classic units inside the chip record, and the high-accuracy engine (one
// object per chip, sound/hifi.h). With the high-accuracy engine selected
// every write still reaches the classic units, so their state stays
// current, but only the engine's renderer is registered.
//
// The board code decodes the ports, keeps the address latches, bus byte,
// extend flag and base port in the register block, and calls the
// operations below.
#include <cstddef>
#include <cstdint>

#include "sound/adpcm.h"
#include "sound/classic_fm.h"
#include "sound/classic_ssg.h"
#include "sound/rhythm.h"

class HifiOpna;
struct StatsaveHandle;

// OpnaRegisters.units
inline constexpr uint8_t OPNA_UNIT_TIMER = 0x01; // timers A and B: 27h reaches them, status shows their flags
inline constexpr uint8_t OPNA_UNIT_SSG = 0x02;   // SSG
inline constexpr uint8_t OPNA_UNIT_FM = 0x04;    // FM channels 1-3 (always routed)
inline constexpr uint8_t OPNA_UNIT_FMEXT = 0x08; // FM channels 4-6 in bank 1
inline constexpr uint8_t OPNA_UNIT_RHYTHM = 0x10; // rhythm; register FFh reads 1 (YM2608 identity)
inline constexpr uint8_t OPNA_UNIT_ADPCM = 0x20;  // ADPCM
inline constexpr uint8_t OPNA_UNIT_LRSWAP = 0x40; // left and right bits of the pan registers exchanged
inline constexpr uint8_t OPNA_UNIT_S98 = 0x80;    // every write also goes to the S98 log

inline constexpr uint32_t kOpnaChips = 5;
inline constexpr uint8_t kOpnaNoIrq = 0xFF;
inline constexpr uint8_t kOpnaStatusMaskReset = 0xE3;
// The chip clock the high-accuracy engine runs at (the board's 7.9872 MHz).
inline constexpr uint32_t kOpnaClock = 7987200;

// Saved raw as the chip's record in "FMBOARD": the layout is the file format.
struct OpnaRegisters {
    uint8_t latch[2];     // address latches of banks 0 and 1 (board code)
    uint8_t bus;          // last byte on an address or data port (board code)
    uint8_t extend;       // nonzero while the bank-1 ports answer (board code)
    uint16_t base;        // base port (board code)
    uint8_t status_mask;  // E3h after reset
    uint8_t units;        // OPNA_UNIT_*
    uint8_t timer_status; // bit 0 timer A overflowed, bit 1 timer B
    uint8_t irq;          // timer interrupt line, kOpnaNoIrq = none
    uint8_t timer_jumper; // bits 6-7 of the board's interrupt jumper
    uint8_t keyon[8];     // entry n: last 28h value whose low 3 bits were n
    uint8_t reg[512];     // shadow: 000h-0FFh bank 0, 100h-1FFh bank 1
    uint8_t padding;      // 0
};
static_assert(sizeof(OpnaRegisters) == 532);
static_assert(offsetof(OpnaRegisters, base) == 4);
static_assert(offsetof(OpnaRegisters, status_mask) == 6);
static_assert(offsetof(OpnaRegisters, irq) == 9);
static_assert(offsetof(OpnaRegisters, keyon) == 11);
static_assert(offsetof(OpnaRegisters, reg) == 19);

struct OpnaChip {
    OpnaRegisters s;  // the saved part
    ClassicFm fm;     // classic FM generator
    ClassicSsg psg;   // classic SSG generator
    RhythmGen rhythm; // classic rhythm unit
    AdpcmGen adpcm;   // classic ADPCM unit with its sample memory
    HifiOpna *engine; // high-accuracy engine while `fm_engine` selects it, else null
    // 1 from a load that restored the engine's own record until the bind:
    // the replay then leaves the envelope shape alone, whose write would
    // restart the envelope the record holds.
    uint8_t engine_loaded;
};

extern OpnaChip opna_chips[kOpnaChips];
// 1 while the chips run the high-accuracy engine: set from `fm_engine` at
// machine init and at every power-on, never from a state file.
extern uint8_t opna_engine_switch;

// Machine construction: the whole record zero, no engine.
void opna_clear(OpnaChip *chip);
// Machine termination: releases the chip's engine.
void opna_destroy_engine(OpnaChip *chip);
// Power-on values for the unit set `units` (0 when the board type changes;
// then the board reset gives the chip's real set).
void opna_reset(OpnaChip *chip, uint8_t units);
// Replays the shadow into the units and registers the renderers (board
// bind, after every reset and state load).
void opna_bind(OpnaChip *chip);
// The classic generators' FM channels and SSG set again from the register
// block (after a load), for boards that register the generators themselves.
void opna_replay_classic(OpnaChip *chip);

uint8_t opna_read_status(OpnaChip *chip);
// Bank-0 and bank-1 register writes: shadow, S98 log, units, engine.
void opna_write_reg(OpnaChip *chip, uint8_t reg, uint8_t value);
void opna_write_ext_reg(OpnaChip *chip, uint8_t reg, uint8_t value);
// One register to the classic units only (no shadow, no log, no engine).
void opna_route_reg(OpnaChip *chip, uint8_t reg, uint8_t value);
void opna_route_ext_reg(OpnaChip *chip, uint8_t reg, uint8_t value);
uint8_t opna_read_reg(const OpnaChip *chip, uint8_t reg);
// Bank-1 register 08h with the ADPCM unit reads and advances its memory.
uint8_t opna_read_ext_reg(OpnaChip *chip, uint8_t reg);
// The bank-0 shadow byte, unchecked.
uint8_t opna_peek_reg(const OpnaChip *chip, uint8_t reg);

// The chip's part of "FMBOARD": register block, engine switch byte, the
// engine record when that byte is 1, the ADPCM record with the ADPCM unit.
// 0, or nonzero when a read or write failed or the record is one no chip
// could have written (a bad interrupt line, engine switch or engine record).
// A record of another unit set than the board gave the chip is read past,
// the chip staying at its reset, with kStatsaveWarning. A null chip checks
// the record and changes nothing.
int opna_load_state(OpnaChip *chip, StatsaveHandle *handle);
int opna_save_state(OpnaChip *chip, StatsaveHandle *handle);

// The decibel level the high-accuracy engine takes for a volume of 0..128:
// trunc((v / 128)^0.12 x 212 - 192); 0 gives -192, 128 (and above) +20.
int32_t opna_hifi_level(uint32_t volume);
// Volumes for every chip entered in the engine list (see opna.cpp).
void opna_set_fm_volume_all(uint32_t volume);
void opna_set_psg_volume_all(uint32_t volume);
void opna_set_rhythm_volume_all(uint32_t volume);
// The engine of chip 0-4, or null while it runs on the classic units.
HifiOpna *opna_hifi_engine(uint32_t chip);
