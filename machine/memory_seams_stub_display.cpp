// Stand-ins for the display's memory handlers until the display exists: text
// VRAM and the graphics planes behave as plain memory of their page, the
// 256-colour windows as an absent board.
#include "machine/memory_seams.h"

namespace {

// Copying through memcpy keeps odd addresses legal for the wider types. The value takes the host's
// byte order: on a little-endian host, bytes 34h 12h read as 1234h. Nothing checks the range, so a
// + Offset + sizeof(T) must stay inside main_memory.
template <typename T, uint32_t Offset> T image_read(uint32_t a) {
    T v;
    std::memcpy(&v, main_memory + a + Offset, sizeof(T));
    return v;
}
// Counterpart of image_read with the same offset and byte order, so a value written at one width
// reads back correctly at another. The caller must keep the address in range here too.
template <typename T, uint32_t Offset> void image_write(uint32_t a, T v) {
    std::memcpy(main_memory + a + Offset, &v, sizeof(T));
}

constexpr uint32_t kP0 = 0;
constexpr uint32_t kP1 = kVramPage1Offset;

} // namespace

// Text VRAM has one image only, so all its accessors use offset 0.
uint8_t tram_read8(uint32_t a) {
    return image_read<uint8_t, kP0>(a);
}
uint16_t tram_read16(uint32_t a) {
    return image_read<uint16_t, kP0>(a);
}
uint32_t tram_read32(uint32_t a) {
    return image_read<uint32_t, kP0>(a);
}
void tram_write8(uint32_t a, uint8_t v) {
    image_write<uint8_t, kP0>(a, v);
}
void tram_write16(uint32_t a, uint16_t v) {
    image_write<uint16_t, kP0>(a, v);
}
void tram_write32(uint32_t a, uint32_t v) {
    image_write<uint32_t, kP0>(a, v);
}

// The page is fixed by the function called, not tested at run time: whoever installs the handlers
// picks the _p0 or _p1 set. The same address in the two sets reaches different bytes,
// kVramPage1Offset apart.
uint8_t gvram_read8_p0(uint32_t a) {
    return image_read<uint8_t, kP0>(a);
}
uint8_t gvram_read8_p1(uint32_t a) {
    return image_read<uint8_t, kP1>(a);
}
uint16_t gvram_read16_p0(uint32_t a) {
    return image_read<uint16_t, kP0>(a);
}
uint16_t gvram_read16_p1(uint32_t a) {
    return image_read<uint16_t, kP1>(a);
}
uint32_t gvram_read32_p0(uint32_t a) {
    return image_read<uint32_t, kP0>(a);
}
uint32_t gvram_read32_p1(uint32_t a) {
    return image_read<uint32_t, kP1>(a);
}
void gvram_write8_p0(uint32_t a, uint8_t v) {
    image_write<uint8_t, kP0>(a, v);
}
void gvram_write8_p1(uint32_t a, uint8_t v) {
    image_write<uint8_t, kP1>(a, v);
}
void gvram_write16_p0(uint32_t a, uint16_t v) {
    image_write<uint16_t, kP0>(a, v);
}
void gvram_write16_p1(uint32_t a, uint16_t v) {
    image_write<uint16_t, kP1>(a, v);
}
void gvram_write32_p0(uint32_t a, uint32_t v) {
    image_write<uint32_t, kP0>(a, v);
}
void gvram_write32_p1(uint32_t a, uint32_t v) {
    image_write<uint32_t, kP1>(a, v);
}

// These reads return the stored bytes of the addressed plane. No tile register is compared and no
// other plane is consulted, so the result equals that of gvram_read8_p0.
uint8_t grcg_tcr_read8_p0(uint32_t a) {
    return image_read<uint8_t, kP0>(a);
}
uint8_t grcg_tcr_read8_p1(uint32_t a) {
    return image_read<uint8_t, kP1>(a);
}
uint16_t grcg_tcr_read16_p0(uint32_t a) {
    return image_read<uint16_t, kP0>(a);
}
uint16_t grcg_tcr_read16_p1(uint32_t a) {
    return image_read<uint16_t, kP1>(a);
}
uint32_t grcg_tcr_read32_p0(uint32_t a) {
    return image_read<uint32_t, kP0>(a);
}
uint32_t grcg_tcr_read32_p1(uint32_t a) {
    return image_read<uint32_t, kP1>(a);
}
// The value passed in is what gets stored, in the addressed plane alone; no tile register supplies
// the data.
void grcg_tdw_write8_p0(uint32_t a, uint8_t v) {
    image_write<uint8_t, kP0>(a, v);
}
void grcg_tdw_write8_p1(uint32_t a, uint8_t v) {
    image_write<uint8_t, kP1>(a, v);
}
void grcg_tdw_write16_p0(uint32_t a, uint16_t v) {
    image_write<uint16_t, kP0>(a, v);
}
void grcg_tdw_write16_p1(uint32_t a, uint16_t v) {
    image_write<uint16_t, kP1>(a, v);
}
void grcg_tdw_write32_p0(uint32_t a, uint32_t v) {
    image_write<uint32_t, kP0>(a, v);
}
void grcg_tdw_write32_p1(uint32_t a, uint32_t v) {
    image_write<uint32_t, kP1>(a, v);
}
// Despite the name, nothing is read or merged first: the new value replaces the old one whole.
// Writing 0Fh over F0h leaves 0Fh, not FFh.
void grcg_rmw_write8_p0(uint32_t a, uint8_t v) {
    image_write<uint8_t, kP0>(a, v);
}
void grcg_rmw_write8_p1(uint32_t a, uint8_t v) {
    image_write<uint8_t, kP1>(a, v);
}
void grcg_rmw_write16_p0(uint32_t a, uint16_t v) {
    image_write<uint16_t, kP0>(a, v);
}
void grcg_rmw_write16_p1(uint32_t a, uint16_t v) {
    image_write<uint16_t, kP1>(a, v);
}
void grcg_rmw_write32_p0(uint32_t a, uint32_t v) {
    image_write<uint32_t, kP0>(a, v);
}
void grcg_rmw_write32_p1(uint32_t a, uint32_t v) {
    image_write<uint32_t, kP1>(a, v);
}

// The EGC accessors come in one set without a page suffix and use offset 0, so they reach the
// first page's image whichever page the guest has selected.
uint8_t egc_mem_read8(uint32_t a) {
    return image_read<uint8_t, kP0>(a);
}
uint16_t egc_mem_read16(uint32_t a) {
    return image_read<uint16_t, kP0>(a);
}
uint32_t egc_mem_read32(uint32_t a) {
    return image_read<uint32_t, kP0>(a);
}
void egc_mem_write8(uint32_t a, uint8_t v) {
    image_write<uint8_t, kP0>(a, v);
}
void egc_mem_write16(uint32_t a, uint16_t v) {
    image_write<uint16_t, kP0>(a, v);
}
void egc_mem_write32(uint32_t a, uint32_t v) {
    image_write<uint32_t, kP0>(a, v);
}

// Each width returns its own all-ones value, so a 32-bit read gives the same bytes as four 8-bit
// reads. The address is ignored and main_memory is not touched.
uint8_t pegc_bank_a8000_read8(uint32_t) {
    return 0xFF;
}
uint16_t pegc_bank_a8000_read16(uint32_t) {
    return 0xFFFF;
}
uint32_t pegc_bank_a8000_read32(uint32_t) {
    return 0xFFFFFFFF;
}
void pegc_bank_a8000_write8(uint32_t, uint8_t) {}
void pegc_bank_a8000_write16(uint32_t, uint16_t) {}
void pegc_bank_a8000_write32(uint32_t, uint32_t) {}
uint8_t pegc_bank_b0000_read8(uint32_t) {
    return 0xFF;
}
uint16_t pegc_bank_b0000_read16(uint32_t) {
    return 0xFFFF;
}
uint32_t pegc_bank_b0000_read32(uint32_t) {
    return 0xFFFFFFFF;
}
void pegc_bank_b0000_write8(uint32_t, uint8_t) {}
void pegc_bank_b0000_write16(uint32_t, uint16_t) {}
void pegc_bank_b0000_write32(uint32_t, uint32_t) {}
// Register reads give 0 here, unlike the FFh of the banked and linear windows. Writes are dropped,
// so a value written does not read back.
uint8_t pegc_mmio_read8(uint32_t) {
    return 0;
}
uint16_t pegc_mmio_read16(uint32_t) {
    return 0;
}
uint32_t pegc_mmio_read32(uint32_t) {
    return 0;
}
void pegc_mmio_write8(uint32_t, uint8_t) {}
void pegc_mmio_write16(uint32_t, uint16_t) {}
void pegc_mmio_write32(uint32_t, uint32_t) {}
// The linear window answers like the two banks: all ones on reads, writes discarded.
uint8_t pegc_linear_read8(uint32_t) {
    return 0xFF;
}
uint16_t pegc_linear_read16(uint32_t) {
    return 0xFFFF;
}
uint32_t pegc_linear_read32(uint32_t) {
    return 0xFFFFFFFF;
}
void pegc_linear_write8(uint32_t, uint8_t) {}
void pegc_linear_write16(uint32_t, uint16_t) {}
void pegc_linear_write32(uint32_t, uint32_t) {}

// make_graphics_layer in machine/pccore.cpp tests bit 1 for the 256-colour maker and bits 1 and 2
// together for a paired screen. With 0 both tests fail, so it calls graph_layer_draw, with update
// mask 05h for page 0 or 0Ah for page 1.
uint32_t display_colour_mode() {
    return 0;
}
