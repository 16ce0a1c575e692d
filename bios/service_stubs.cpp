// Temporary bodies of services whose modules have not landed yet. They are
// weak so that the real module (or a test recording the calls) replaces
// them without touching this file.
#include "bios/bios.h"
#include "bios/bios_services.h"
#include "bios/sysport.h"

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "display/display.h"
#include "machine/memory.h"
#include "machine/pccore.h"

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


// What the system port's commands reach. Until each owner lands they answer
// as if the hardware were absent (provisional): the disk BIOS calls find no
// drive (status 60h), no sound part is fitted, the sound board and the
// accelerator cannot be changed, and the IDE interrupt delays stay 0.
PC98_PENDING void bios_sasi_sysport_call() {
    cpu_reg8(REG_EAX + 4) = 0x60; // AH
}
PC98_PENDING void bios_scsi_sysport_call() {
    cpu_reg8(REG_EAX + 4) = 0x60;
}
PC98_PENDING uint8_t sysport_sound_line(SysportSoundLine) {
    return kSysportNotFitted;
}
PC98_PENDING void sysport_set_sound_line(SysportSoundLine, uint8_t) {}
PC98_PENDING uint8_t sysport_change_sound_board(uint8_t) {
    return uint8_t(pccore.sound_board);
}
PC98_PENDING void sysport_reload_sound_rom() {}
