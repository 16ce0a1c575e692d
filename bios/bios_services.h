#pragma once
// The BIOS services that the trap dispatcher, the reset trap and the work
// area set-up call. Each works on the CPU registers and guest memory. Until
// a service's own module lands its body here does nothing: INT 1Bh just
// returns, the bootstrap finds nothing bootable. The CRT and keyboard BIOS
// has more entry points in bios/crt_bios.h.
#include <cstdint>

// Keyboard and CRT (INT 09h body, INT 18h).
void bios_int09();
void bios_int18();
void bios_keyboard_initialize();
void bios_graph_on_off();
void bios_crt_set_mode(uint8_t mode);

// Disks: INT 1Bh, the floppy interrupt bodies and the floppy wait, which
// charges its own clocks.
void bios_disk_call();
void bios_fdc_interrupt_2dd();
void bios_fdc_interrupt_2hd();
void bios_fdd_wait();
// Work-area word 055Ch from the controller's equipped drives.
void bios_set_fdd_equipment(int mode, bool keep);
// The floppy controller's equipped-drive mask, or -1 when it reports none.
int bios_fdc_equipment();
// SASI/IDE initialise (AX = x3h): returns the status byte.
uint8_t bios_sasi_initialize();

// RS-232C, printer, timer, INT 1Fh, PCI BIOS.
void bios_rs232c_interrupt();
void bios_rs232c_call();
void bios_printer_status();
void bios_printer_call();
void bios_timer_call();
void bios_int1f();
void pci_bios_call();      // 32-bit protected-mode entry
void pci_bios_call_real(); // INT 1Ah AH = B1h
void pci_bios_call_b4();   // INT 1Ah AH = B4h

// Bootstrap: the segment to jump to, 0 when nothing is bootable.
uint16_t bios_boot();

// LIO graphics: service n (0-16) of the block at F9900h, which
// `bios_install_lio` lays into the built-in ROM.
void lio_call(int service);
void bios_install_lio();
