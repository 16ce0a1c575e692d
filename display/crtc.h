#pragma once
// The text CRTC and the graphics charger (GRCG), which share ports 70h-7Eh.
//
// The CRTC's six line registers shape the text screen (cell height, smooth
// scrolling); the text maker reads them. The GRCG lets one CPU access read or
// write all four graphics planes at once: a tile compare read (TCR), a tile
// write (TDW) or a read-modify-write (RMW) against four tile registers. Its
// memory handlers are in display/memory_handlers.h; the GDC drawing engine
// and the EGC read its state too.
//
// Ports (even addresses, decode mask CF1h):
//   70h-7Ah  write  CRTC registers 0-5, 5 bits each
//   7Ch      write  GRCG mode: bit 7 on, bit 6 RMW (else TDW/TCR),
//                   bits 0-3 disable planes 0-3
//            read   the mode register
//   7Eh      write  next tile register (0-3 in rotation)
#include <cstddef>
#include <cstdint>

struct MachineConfig;

// CRTC line registers, by port (70h + 2n). Saved raw as chunk "CRTC2" (6 bytes).
inline constexpr int kCrtcPl = 0;  // 70h PL: first raster line of a character row
inline constexpr int kCrtcBl = 1;  // 72h BL: raster lines per character row - 1
inline constexpr int kCrtcCl = 2;  // 74h CL: raster lines of a character cell
inline constexpr int kCrtcSsl = 3; // 76h SSL: smooth-scroll raster offset
inline constexpr int kCrtcSur = 4; // 78h SUR: scroll region, upper boundary
inline constexpr int kCrtcSdr = 5; // 7Ah SDR: scroll region, lower boundary
inline constexpr int kCrtcRegisterCount = 6;
inline constexpr uint8_t kCrtcRegisterMask = 0x1F;

struct CrtcRegisters {
    uint8_t reg[kCrtcRegisterCount]; // 0 registers 0-5 (kCrtc*)
};
static_assert(sizeof(CrtcRegisters) == 6);
static_assert(offsetof(CrtcRegisters, reg) == 0);

extern CrtcRegisters crtc_regs;

// CrtcState.mode (port 7Ch)
inline constexpr uint8_t kGrcgModeOn = 0x80;
inline constexpr uint8_t kGrcgModeRmw = 0x40;
inline constexpr uint8_t kGrcgModePlaneOff = 0x0F; // bit n: plane n left alone

// GRCG state, saved raw as chunk "CRTC" (24 bytes).
struct CrtcState {
    uint32_t tile_index;  // 00 tile register port 7Eh writes next, 0-3
    uint8_t reserved0[2]; // 04 cleared at reset
    uint8_t mode;         // 06 port 7Ch: bit 7 on, bit 6 read-modify-write, bits 0-3 disable planes 0-3
    uint8_t reserved1;    // 07
    uint16_t tile[4];     // 08 tiles 0-3, each byte in both halves
    uint32_t draw_mode;   // 10 mode bits 7-6 at bits 3-2 for GDC drawing (bit 3 on, bit 2 RMW)
    uint32_t chip_level;  // 14 0 none, 1 mode not seen by GDC drawing, 2-3 full, 3 also permits the EGC
};
static_assert(sizeof(CrtcState) == 24);
static_assert(offsetof(CrtcState, tile_index) == 0x00);
static_assert(offsetof(CrtcState, reserved0) == 0x04);
static_assert(offsetof(CrtcState, mode) == 0x06);
static_assert(offsetof(CrtcState, reserved1) == 0x07);
static_assert(offsetof(CrtcState, tile) == 0x08);
static_assert(offsetof(CrtcState, draw_mode) == 0x10);
static_assert(offsetof(CrtcState, chip_level) == 0x14);

// CrtcState.chip_level
inline constexpr uint32_t kGrcgLevelNone = 0;   // no GRCG: port 7Ch ignored
inline constexpr uint32_t kGrcgLevelNoDraw = 1; // mode does not reach GDC drawing
inline constexpr uint32_t kGrcgLevelEgc = 3;    // full GRCG that also permits the EGC

extern CrtcState crtc_state;

// Device reset: CRTC registers to their power-on values for DIP switch 1
// bit 0 (200 or 400 lines), GRCG cleared at chip level 3 (the "grcg" option
// is not consulted), charger bits of the VRAM access mode cleared.
void crtc_reset(const MachineConfig &config);
// Ports 70h-7Eh.
void crtc_bind();
// The CRT BIOS's screen reset: CRTC registers 0-3 again, GRCG mode, tiles
// and drawing mode cleared; the chip level stays.
void crtc_bios_reset();
// After a raw read of "CRTC" and "CRTC2": the tile index back to 0-3, the
// chip level to 0-3, the CRTC registers to 5 bits.
void crtc_sanitize_loaded();
