#pragma once
// The graphics charger (GRCG) beside the text CRTC on ports 70h-7Eh.
//
// The GRCG lets one CPU access read or write all four graphics planes at
// once: a tile compare read, a tile write or a read-modify-write against four
// tile registers. Its state is saved raw as chunk "CRTC" (24 bytes).
#include <cstddef>
#include <cstdint>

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

// CrtcState.chip_level of a GRCG that also permits the EGC.
inline constexpr uint32_t kGrcgLevelEgc = 3;

extern CrtcState crtc_state;
