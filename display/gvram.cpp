// Plain graphics planes: the CPU reads and writes the plane bytes of its
// access page as they are; every write marks the dirty map.
#include "display/vram_access.h"
#include "display/vramctrl.h"

// Each exported handler fixes a width and an access page at compile time and forwards to one of
// two templates, which charge the wait and then touch main memory. The dirty maps defined here are
// shared with other display writers.
uint8_t tram_dirty_map[kTramDirtySize];
// In 256-colour mode both VRAM halves fold onto this map: offset 40000h >> 3 is 8000h, which wraps
// to byte 0, so only the page bit tells it from offset 0.
uint8_t vram_dirty_map[kVramDirtySize];

namespace {

// The address is used unmasked, so it must already lie in a plane window; A8000h on page 1 reads
// main_memory + 1A8000h.
template <typename T, int Page> T gvram_read(uint32_t address) {
    vram_charge_width<T>(vram_control.graph_wait);
    return memory_load<T>(main_memory + address + kGvramPageOffset<Page>);
}

template <typename T, int Page> void gvram_write(uint32_t address, T value) {
    vram_charge_width<T>(vram_control.graph_wait);
    memory_store<T>(main_memory + address + kGvramPageOffset<Page>, value);
    gvram_mark<Page>(address, sizeof(T));
}

} // namespace

uint8_t gvram_read8_p0(uint32_t a) {
    return gvram_read<uint8_t, 0>(a);
}
uint8_t gvram_read8_p1(uint32_t a) {
    return gvram_read<uint8_t, 1>(a);
}
uint16_t gvram_read16_p0(uint32_t a) {
    return gvram_read<uint16_t, 0>(a);
}
uint16_t gvram_read16_p1(uint32_t a) {
    return gvram_read<uint16_t, 1>(a);
}
uint32_t gvram_read32_p0(uint32_t a) {
    return gvram_read<uint32_t, 0>(a);
}
uint32_t gvram_read32_p1(uint32_t a) {
    return gvram_read<uint32_t, 1>(a);
}
void gvram_write8_p0(uint32_t a, uint8_t v) {
    gvram_write<uint8_t, 0>(a, v);
}
void gvram_write8_p1(uint32_t a, uint8_t v) {
    gvram_write<uint8_t, 1>(a, v);
}
void gvram_write16_p0(uint32_t a, uint16_t v) {
    gvram_write<uint16_t, 0>(a, v);
}
void gvram_write16_p1(uint32_t a, uint16_t v) {
    gvram_write<uint16_t, 1>(a, v);
}
void gvram_write32_p0(uint32_t a, uint32_t v) {
    gvram_write<uint32_t, 0>(a, v);
}
void gvram_write32_p1(uint32_t a, uint32_t v) {
    gvram_write<uint32_t, 1>(a, v);
}

uint32_t display_colour_mode() {
    return gdc.colour_mode;
}
