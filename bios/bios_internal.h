#pragma once
// Pieces shared by the files of the BIOS module only.
#include <cstdint>

// The replay NOP after each replayed IN/OUT.
void biosioemu_step();
// The reset trap (FD880h) and the boot set-up trap (FD884h).
void bios_reset_trap();
void bios_boot_setup_trap();
// The 32 Hz tick count since midnight at 0000:04F1h-04F4h, from the calendar.
void bios_setup_timer_ticks();
