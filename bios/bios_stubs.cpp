// Temporary bodies until the BIOS module lands; the real module replaces this file.
#include "bios/bios.h"

#include "display/display.h"
#include "machine/memory.h"

void bios_clear_text_vram(uint16_t character, uint8_t attribute) {
    for (uint32_t a = 0xA0000; a < 0xA2000; a += 2) memory_store16(&main_memory[a], character);
    for (uint32_t a = 0xA2000; a < 0xA3FE0; a += 2) main_memory[a] = attribute;
    gdc_screen.text_update |= kScreenFull;
}
void bios_initialize() {}
void bios_trap(uint32_t) {}
void bios_trap_protected(uint32_t) {}
void sysport_reset(const MachineConfig &) {}
void sysport_bind() {}
void hostdrv_initialize() {}
void hostdrv_reset() {}
void hostdrv_reinitialize() {}
