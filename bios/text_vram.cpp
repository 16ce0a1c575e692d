// Text VRAM clear, shared by the reset trap and INT 18h AH = 16h.
#include "bios/bios.h"

#include "display/gdc.h"
#include "bus/memory.h"

void bios_clear_text_vram(uint16_t character, uint8_t attribute) {
    for (uint32_t a = 0xA0000; a < 0xA2000; a += 2) memory_store16(&main_memory[a], character);
    // The memory switches live in the attribute bytes from A3FE0h on.
    for (uint32_t a = 0xA2000; a < 0xA3FE0; a += 2) main_memory[a] = attribute;
    gdc_screen.text_update |= kGdcUpdateRedraw0;
}
