// Temporary bodies until the EGC lands: its rows behave like the plain
// planes of page 0.
#include "display/memory_handlers.h"

uint8_t egc_mem_read8(uint32_t a) {
    return gvram_read8_p0(a);
}
uint16_t egc_mem_read16(uint32_t a) {
    return gvram_read16_p0(a);
}
uint32_t egc_mem_read32(uint32_t a) {
    return gvram_read32_p0(a);
}
void egc_mem_write8(uint32_t a, uint8_t v) {
    gvram_write8_p0(a, v);
}
void egc_mem_write16(uint32_t a, uint16_t v) {
    gvram_write16_p0(a, v);
}
void egc_mem_write32(uint32_t a, uint32_t v) {
    gvram_write32_p0(a, v);
}
