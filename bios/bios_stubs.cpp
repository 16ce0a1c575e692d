// Temporary bodies until the BIOS module lands; the real module replaces this file.
#include "bios/bios.h"

void bios_clear_text_vram(uint16_t, uint8_t) {}
void bios_initialize() {}
void sysport_reset(const MachineConfig &) {}
void sysport_bind() {}
void hostdrv_initialize() {}
void hostdrv_reset() {}
void hostdrv_reinitialize() {}
