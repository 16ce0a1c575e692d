// Temporary bodies of services whose modules have not landed yet. They are
// weak so that the real module (or a test recording the calls) replaces
// them without touching this file.
#include "bios/bios.h"
#include "bios/bios_services.h"

#define PC98_PENDING __attribute__((weak))

PC98_PENDING void bios_disk_call() {}
PC98_PENDING void bios_fdc_interrupt_2dd() {}
PC98_PENDING void bios_fdc_interrupt_2hd() {}
PC98_PENDING void bios_fdd_wait() {}
PC98_PENDING void bios_set_fdd_equipment(int, bool) {}
PC98_PENDING int bios_fdc_equipment() { return -1; }
PC98_PENDING uint8_t bios_sasi_initialize() { return 0; }
PC98_PENDING void bios_rs232c_interrupt() {}
PC98_PENDING void bios_rs232c_call() {}
PC98_PENDING void bios_printer_status() {}
PC98_PENDING void bios_printer_call() {}
PC98_PENDING void bios_timer_call() {}
PC98_PENDING void bios_int1f() {}
PC98_PENDING void pci_bios_call() {}
PC98_PENDING void pci_bios_call_real() {}
PC98_PENDING void pci_bios_call_b4() {}
PC98_PENDING uint16_t bios_boot() { return 0; }
PC98_PENDING void lio_call(int) {}
PC98_PENDING void bios_install_lio() {}

PC98_PENDING void sysport_reset(const MachineConfig &) {}
PC98_PENDING void sysport_bind() {}
PC98_PENDING void hostdrv_initialize() {}
PC98_PENDING void hostdrv_reset() {}
PC98_PENDING void hostdrv_reinitialize() {}
