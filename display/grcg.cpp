// Text CRTC line registers and the graphics charger (GRCG): ports 70h-7Eh,
// the charger's memory handlers and the resets.
#include "display/crtc.h"

#include <cstring>

#include "display/vram_access.h"
#include "display/vramctrl.h"
#include "bus/iocore.h"
#include "core/pccore.h"

CrtcRegisters crtc_regs;

namespace {

// The four planes in the memory image (page 0; page 1 adds kVramPage1Offset)
// and the tile each one is compared with or filled from.
constexpr uint32_t kPlaneBase[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};

// What one access needs of the charger, read once: the planes' host
// addresses at the access, the enabled ones, and the tiles. Every store into
// the planes may alias the charger's state for the compiler, so the handlers
// work on this copy instead of reading the registers again after each plane.
struct Charger {
    uint8_t *at;      // the access's offset on the page; plane n's byte is at + kPlaneBase[n]
    uint32_t enabled; // bit n: plane n takes part
    uint16_t tile[4];
};

template <int Page> Charger charger(uint32_t offset) {
    Charger c;
    c.at = main_memory + kGvramPageOffset<Page> + offset;
    c.enabled = ~crtc_state.mode & 0xF;
    std::memcpy(c.tile, crtc_state.tile, sizeof(c.tile));
    return c;
}

// ---------------------------------------------------------------------------
// Tile compare read: a result bit is 1 where every enabled plane equals its
// tile.

template <typename T, int Page> T tcr(uint32_t offset) {
    const Charger c = charger<Page>(offset);
    T differ = 0;
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n)
        if ((c.enabled >> n) & 1)
            differ |= static_cast<T>(static_cast<T>(c.tile[n]) ^ memory_load<T>(c.at + kPlaneBase[n]));
    return static_cast<T>(~differ);
}

template <typename T, int Page> T grcg_tcr_read(uint32_t address) {
    vram_charge_width<T>(vram_control.grcg_wait);
    const uint32_t o = address & kGvramPlaneMask;
    if constexpr (sizeof(T) == 4) {
        const uint32_t low = tcr<uint16_t, Page>(o);
        return low | uint32_t{tcr<uint16_t, Page>((o + 2) & kGvramPlaneMask)} << 16;
    } else {
        return tcr<T, Page>(o);
    }
}

// ---------------------------------------------------------------------------
// Tile write: the CPU's value is ignored; every enabled plane takes its tile.

template <typename T, int Page> void tdw(uint32_t offset) {
    const Charger c = charger<Page>(offset);
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n)
        if ((c.enabled >> n) & 1) memory_store<T>(c.at + kPlaneBase[n], static_cast<T>(c.tile[n]));
    gvram_mark<Page>(offset, sizeof(T));
}

template <typename T, int Page> void grcg_tdw_write(uint32_t address, T) {
    vram_charge_width<T>(vram_control.grcg_wait);
    const uint32_t o = address & kGvramPlaneMask;
    if constexpr (sizeof(T) == 4) {
        tdw<uint16_t, Page>(o);
        tdw<uint16_t, Page>((o + 2) & kGvramPlaneMask);
    } else {
        tdw<T, Page>(o);
    }
}

// ---------------------------------------------------------------------------
// Read-modify-write: the CPU's value is a bit mask; masked bits of every
// enabled plane take the tile, the others keep their value.

template <typename T, int Page> void rmw(uint32_t offset, T mask) {
    const Charger c = charger<Page>(offset);
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) {
        if (!((c.enabled >> n) & 1)) continue;
        uint8_t *p = c.at + kPlaneBase[n];
        memory_store<T>(p, static_cast<T>((memory_load<T>(p) & ~mask) | (static_cast<T>(c.tile[n]) & mask)));
    }
    gvram_mark<Page>(offset, sizeof(T));
}

template <typename T, int Page> void grcg_rmw_write(uint32_t address, T value) {
    vram_charge_width<T>(vram_control.grcg_wait);
    if constexpr (sizeof(T) == 4) {
        rmw<uint16_t, Page>(address & kGvramPlaneMask, static_cast<uint16_t>(value));
        rmw<uint16_t, Page>((address + 2) & kGvramPlaneMask, static_cast<uint16_t>(value >> 16));
    } else {
        rmw<T, Page>(address & kGvramPlaneMask, value);
    }
}

// ---------------------------------------------------------------------------
// Ports

// 70h-7Ah: CRTC register (port >> 1) AND 7.
void crtc_register_write(uint16_t port, uint8_t value) {
    const uint32_t n = (port >> 1) & 7;
    if (n >= kCrtcRegisterCount) return;
    uint8_t &reg = crtc_regs.reg[n];
    value &= kCrtcRegisterMask;
    if (reg == value) return;
    reg = value;
    gdc_screen.text_update |= kGdcUpdateRedraw0;
}

// 7Ch: GRCG mode. Bits 7-6 become the charger bits 3-2 of the VRAM access
// mode, which pick the handler family.
void grcg_mode_write(uint16_t, uint8_t value) {
    if (crtc_state.chip_level == kGrcgLevelNone) return;
    crtc_state.mode = value;
    crtc_state.tile_index = 0;
    const uint32_t charger = (value >> 4) & (kVramGrcg | kVramGrcgRmw);
    vram_control.mode = (vram_control.mode & ~(kVramGrcg | kVramGrcgRmw)) | charger;
    // The first GRCG revision does not reach the GDC's drawing.
    if (crtc_state.chip_level != kGrcgLevelNoDraw) crtc_state.draw_mode = charger;
    memory_select_vram_handlers(vram_control.mode);
}

uint8_t grcg_mode_read(uint16_t) {
    return crtc_state.mode;
}

// 7Eh: the tile registers fill in rotation; a mode write restarts at tile 0.
void grcg_tile_write(uint16_t, uint8_t value) {
    crtc_state.tile[crtc_state.tile_index & 3] = static_cast<uint16_t>(value * 0x0101);
    crtc_state.tile_index = (crtc_state.tile_index + 1) & 3;
}

// Registers 0-3 for the monitor of DIP switch 1 bit 0: 8-line cells at
// 200 lines, 16-line cells at 400.
void crtc_preset_lines() {
    const bool lines200 = pccore.dip_sw[0] & 0x01;
    crtc_regs.reg[kCrtcPl] = 0;
    crtc_regs.reg[kCrtcBl] = lines200 ? 0x07 : 0x0F;
    crtc_regs.reg[kCrtcCl] = lines200 ? 0x08 : 0x10;
    crtc_regs.reg[kCrtcSsl] = 0;
    gdc_screen.text_update |= kGdcUpdateRedraw0;
}

void grcg_charger_off() {
    vram_control.mode &= ~(kVramGrcg | kVramGrcgRmw);
    memory_select_vram_handlers(vram_control.mode);
}

constexpr IoOutHandler kCrtcOut[8] = {crtc_register_write, crtc_register_write, crtc_register_write,
                                      crtc_register_write, crtc_register_write, crtc_register_write,
                                      grcg_mode_write,     grcg_tile_write};
constexpr IoInHandler kCrtcIn[8] = {nullptr, nullptr, nullptr,        nullptr,
                                    nullptr, nullptr, grcg_mode_read, nullptr};

} // namespace

// ---------------------------------------------------------------------------
// Handler rows

uint8_t grcg_tcr_read8_p0(uint32_t a) {
    return grcg_tcr_read<uint8_t, 0>(a);
}
uint8_t grcg_tcr_read8_p1(uint32_t a) {
    return grcg_tcr_read<uint8_t, 1>(a);
}
uint16_t grcg_tcr_read16_p0(uint32_t a) {
    return grcg_tcr_read<uint16_t, 0>(a);
}
uint16_t grcg_tcr_read16_p1(uint32_t a) {
    return grcg_tcr_read<uint16_t, 1>(a);
}
uint32_t grcg_tcr_read32_p0(uint32_t a) {
    return grcg_tcr_read<uint32_t, 0>(a);
}
uint32_t grcg_tcr_read32_p1(uint32_t a) {
    return grcg_tcr_read<uint32_t, 1>(a);
}
void grcg_tdw_write8_p0(uint32_t a, uint8_t v) {
    grcg_tdw_write<uint8_t, 0>(a, v);
}
void grcg_tdw_write8_p1(uint32_t a, uint8_t v) {
    grcg_tdw_write<uint8_t, 1>(a, v);
}
void grcg_tdw_write16_p0(uint32_t a, uint16_t v) {
    grcg_tdw_write<uint16_t, 0>(a, v);
}
void grcg_tdw_write16_p1(uint32_t a, uint16_t v) {
    grcg_tdw_write<uint16_t, 1>(a, v);
}
void grcg_tdw_write32_p0(uint32_t a, uint32_t v) {
    grcg_tdw_write<uint32_t, 0>(a, v);
}
void grcg_tdw_write32_p1(uint32_t a, uint32_t v) {
    grcg_tdw_write<uint32_t, 1>(a, v);
}
void grcg_rmw_write8_p0(uint32_t a, uint8_t v) {
    grcg_rmw_write<uint8_t, 0>(a, v);
}
void grcg_rmw_write8_p1(uint32_t a, uint8_t v) {
    grcg_rmw_write<uint8_t, 1>(a, v);
}
void grcg_rmw_write16_p0(uint32_t a, uint16_t v) {
    grcg_rmw_write<uint16_t, 0>(a, v);
}
void grcg_rmw_write16_p1(uint32_t a, uint16_t v) {
    grcg_rmw_write<uint16_t, 1>(a, v);
}
void grcg_rmw_write32_p0(uint32_t a, uint32_t v) {
    grcg_rmw_write<uint32_t, 0>(a, v);
}
void grcg_rmw_write32_p1(uint32_t a, uint32_t v) {
    grcg_rmw_write<uint32_t, 1>(a, v);
}

// ---------------------------------------------------------------------------
// Life cycle

void crtc_reset(const MachineConfig &) {
    crtc_regs = CrtcRegisters{};
    crtc_preset_lines();
    crtc_state = CrtcState{};
    crtc_state.chip_level = kGrcgLevelEgc;
    grcg_charger_off();
}

void crtc_bind() {
    iocore_attach_out_masked(0x70, 0xCF1, kCrtcOut, 8);
    iocore_attach_in_masked(0x70, 0xCF1, kCrtcIn, 8);
}

void crtc_bios_reset() {
    crtc_preset_lines();
    crtc_state.mode = 0;
    crtc_state.tile_index = 0;
    for (uint16_t &tile : crtc_state.tile)
        tile = 0;
    crtc_state.draw_mode = 0;
    grcg_charger_off();
}

void crtc_sanitize_loaded() {
    crtc_state.tile_index &= 3;
    if (crtc_state.chip_level > kGrcgLevelEgc) crtc_state.chip_level = kGrcgLevelEgc;
    for (uint8_t &reg : crtc_regs.reg)
        reg &= kCrtcRegisterMask;
}
