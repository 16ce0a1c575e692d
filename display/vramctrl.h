#pragma once
// VRAM control: the access mode word that picks the graphics VRAM handler
// family, the VRAM waits, and the registers of the 256-colour extension
// (PEGC) at E0000h. Saved raw as chunk "VRAMCTRL" (276 bytes).
#include <cstddef>
#include <cstdint>

// VramControl.mode
inline constexpr uint32_t kVramAccessPage1 = 0x01; // CPU reaches graphics page 1
inline constexpr uint32_t kVramEgc = 0x02;         // EGC enabled
inline constexpr uint32_t kVramGrcgRmw = 0x04;     // GRCG read-modify-write (with kVramGrcg)
inline constexpr uint32_t kVramGrcg = 0x08;        // GRCG on
inline constexpr uint32_t kVramAnalog = 0x10;      // 16-colour analog mode: plane E0000h present
inline constexpr uint32_t kVram256 = 0x20;         // 256-colour bank windows and registers

struct VramControl {
    uint32_t mode;         // 00 access mode word, kVram*
    uint32_t text_wait;    // 04 text VRAM wait, clocks
    uint32_t graph_wait;   // 08 graphics VRAM wait
    uint32_t grcg_wait;    // 0C GRCG wait
    uint8_t bank[4];       // 10 registers E0004h-E0007h: E0004h bank at A8000h, E0006h bank at B0000h
    uint8_t regs[64];      // 14 registers E0100h-E013Fh
    uint8_t reserved[192]; // 54
};
static_assert(sizeof(VramControl) == 276);
static_assert(offsetof(VramControl, mode) == 0x00);
static_assert(offsetof(VramControl, text_wait) == 0x04);
static_assert(offsetof(VramControl, graph_wait) == 0x08);
static_assert(offsetof(VramControl, grcg_wait) == 0x0C);
static_assert(offsetof(VramControl, bank) == 0x10);
static_assert(offsetof(VramControl, regs) == 0x14);
static_assert(offsetof(VramControl, reserved) == 0x54);

extern VramControl vram_control;
