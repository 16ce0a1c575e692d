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
// The FM timer preset of the boot set-up (also run after a sound board change).
void bios_preset_fm_timers();

// The saved FLAGS of the caller's interrupt frame sit at SS:SP + 4 while a
// trap service runs (SS:SP + 10 for the PCI BIOS, behind the saved DX).
inline constexpr uint16_t kSavedFlagsInt = 4;
// Sets or clears the carry flag of the saved FLAGS word at SS:SP + offset.
void bios_set_saved_carry(uint16_t offset, bool on);

// INT 1Bh services by device class; each returns the status byte for AH.
// `bios_fdd_call` takes the drive kind of the class: bit 0 = 1 MB
// interface, bit 1 = high-density media.
uint8_t bios_sasi_disk_call();
uint8_t bios_scsi_disk_call();
// True after a SCSI call that did one step of a longer job (a whole-unit
// format) and must be made again with the registers untouched: the caller
// leaves AH and the carry alone and arranges the re-run.
bool bios_scsi_call_unfinished();
uint8_t bios_fdd_call(uint8_t kind_bits, bool is_144, bool double_step);

// The PCI BIOS in its real-mode form for INT 1Fh AH = CCh, whose stub keeps
// no DX on the stack: runs function AL AND 7Fh, true on failure.
bool pci_bios_call_int1f();
