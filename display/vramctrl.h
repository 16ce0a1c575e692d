#pragma once
// VRAM control: the access mode word that picks the graphics VRAM handler
// family, the VRAM waits, and the registers of the 256-colour extension
// (PEGC) at E0000h. Saved raw as chunk "VRAMCTRL" (276 bytes).
//
// Changing the mode word always goes with `memory_select_vram_handlers`
// (bus/memory.h): the handler rows follow the word, never the reverse.
// The frame loop loads the three waits at frame start (display period) and
// at the start of the retrace (blank period).
#include <cstddef>
#include <cstdint>

// VramControl.mode
inline constexpr uint32_t kVramAccessPage1 = 0x01; // CPU reaches graphics page 1
inline constexpr uint32_t kVramEgc = 0x02;         // EGC enabled
inline constexpr uint32_t kVramGrcgRmw = 0x04;     // GRCG read-modify-write (with kVramGrcg)
inline constexpr uint32_t kVramGrcg = 0x08;        // GRCG on
inline constexpr uint32_t kVramAnalog = 0x10;      // 16-colour analog mode: plane E0000h present
inline constexpr uint32_t kVram256 = 0x20;         // 256-colour bank windows and registers
inline constexpr uint32_t kVramModeMask = 0x3F;

// VramControl.bank: register E0004h + n
inline constexpr int kPegcBankA8 = 0; // E0004h: bank of the A8000h window (bits 0-3)
inline constexpr int kPegcBankB0 = 2; // E0006h: bank of the B0000h window (bits 0-3)

// VramControl.regs: register E0100h + n
inline constexpr int kPegcRegPlaneMode = 0x00;  // bit 0 plane mode (only while the PEGC is enabled)
inline constexpr int kPegcRegLinear = 0x02;     // bit 0 linear window F00000h-F7FFFFh on
inline constexpr int kPegcRegPlaneMask = 0x04;  // pixel bits kept by writes, ignored by compares
inline constexpr int kPegcRegRop = 0x08;        // raster operation of plane-mode writes
inline constexpr int kPegcRegRopFlags = 0x09;   // kPegcRop*
inline constexpr int kPegcRegPixelMask = 0x0C;  // 32-bit: pixel i written when bit (i XOR 7) is set
inline constexpr int kPegcRegLength = 0x10;     // 12-bit: line length - 1
inline constexpr int kPegcRegReadShift = 0x12;  // bits 0-4: read bit offset
inline constexpr int kPegcRegWriteShift = 0x13; // bits 0-4: write bit offset
inline constexpr int kPegcRegForeground = 0x14; // foreground / compare colour
inline constexpr int kPegcRegBackground = 0x18; // background colour
inline constexpr int kPegcRegPattern = 0x20;    // eight 32-bit words: word k holds bit k of pixel i at bit i
inline constexpr int kPegcPatternWords = 8;

// Register E0109h
inline constexpr uint8_t kPegcRopCpuSource = 0x01;  // write source: CPU data bits (else the read latch)
inline constexpr uint8_t kPegcRopDescending = 0x02; // pixels run downwards
inline constexpr uint8_t kPegcRopPatternSel =
    0x0C; // pattern: 0 registers, 1 background, 2 foreground, 3 by source
inline constexpr uint8_t kPegcRopEnable = 0x10;      // writes go through the raster operation
inline constexpr uint8_t kPegcRopLoadPattern = 0x20; // reads also load the pattern registers
inline constexpr uint8_t kPegcRopSliced = 0x80;      // pattern registers addressed per pixel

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

// Machine reset, after the device resets and binds: every field zero, the
// rows of access mode 0.
void vramctrl_reset();
// After a raw read of "VRAMCTRL" (and "PEGC"): undefined mode bits dropped,
// the waits capped at 255 clocks and the PEGC's derived state brought in line. The caller reinstalls the
// rows with `memory_select_vram_handlers` afterwards.
void vramctrl_sanitize_loaded();
