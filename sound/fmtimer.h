#pragma once
// Timers A and B of an OPN/OPNA chip and the interrupt line they drive, run
// on the machine's scheduler in CPU clocks. Only chips 0 and 1 have timers:
// chip 0 on event slots 5 (A) and 6 (B), chip 1 on 7 and 8; the slot's user
// value points at its chip. On the PC-9801-86 the PCM86 shares the line,
// and neither side clears a request the other still holds.
//
// Register 27h (the chip front end hands every write here when the chip has
// OPNA_UNIT_TIMER):
//   bit 0  timer A run            bit 4  reset timer A flag
//   bit 1  timer B run            bit 5  reset timer B flag
//   bit 2  timer A interrupt      bits 6-7  channel-3 mode (10b = CSM:
//   bit 3  timer B interrupt               timer A keys channel 3 on)
#include <cstdint>

#include "bus/event.h"

struct OpnaChip;

// The board's interrupt jumper byte: bits 6-7 pick the line, bit 4 connects it.
inline constexpr uint8_t kFmTimerJumperConnect = 0x10;
inline constexpr uint8_t kFmTimerJumperLine = 0xC0;

// Timer periods in CPU clocks at the current multiplier: timer A from
// TA = 24h x 4 + (25h AND 3), timer B from TB = 26h.
uint32_t fmtimer_period_a(const OpnaChip *chip);
uint32_t fmtimer_period_b(const OpnaChip *chip);

// Board set-up: timer jumper bits = jumper AND C0h; with bit 4 the line is
// {IRQ 3, 13, 10, 12}[jumper bits 6-7], without it the chip keeps its line;
// both event slots point at the chip.
void fmtimer_set_irq(OpnaChip *chip, uint8_t jumper, EventId event_a, EventId event_b);
// The line moved after set-up (the emulator system port): the chip raises
// `line` (FFh none) from now on, and a line the jumper can pick shows in the
// jumper bits, which drivers read back through the joystick port.
void fmtimer_move_line(OpnaChip *chip, uint8_t line);
// A write of register 27h.
void fmtimer_set_control(OpnaChip *chip, uint8_t value);
// Event callbacks ("efma", "efmb" in state files).
void fmtimer_timer_a_event(EventItem *item);
void fmtimer_timer_b_event(EventItem *item);

// The frame end's empty step just before sound_sync.
void sound_frame_noop();
