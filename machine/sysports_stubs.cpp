// Temporary bodies until the small main-board ports land; the real module replaces this file.
#include "machine/sysports.h"

void nmiio_reset(const MachineConfig &) {}
void nmiio_bind() {}
void systemport_reset(const MachineConfig &) {}
void systemport_bind() {}
void toggle_reset(const MachineConfig &) {}
void toggle_bind() {}
void cpuio_bind() {}
void necio_reset(const MachineConfig &) {}
void necio_bind() {}
void epson_reset(const MachineConfig &) {}
void epson_bind() {}
void emsio_reset(const MachineConfig &) {}
void emsio_bind() {}
void printer_reset(const MachineConfig &) {}
void printer_bind() {}
void printer_term() {}
void swdip_write(uint16_t, uint8_t) {}
uint8_t swdip_read(uint16_t) { return 0xFF; }
