#pragma once
// The 256-colour extension (PEGC): 512 KB of VRAM at one byte per pixel,
// reached through two 32 KB bank windows (A8000h, B0000h), a linear window
// (F00000h-F7FFFFh, also FFF00000h) and registers at E0000h, all kept in
// `vram_control` (display/vramctrl.h).
//
// In plane mode (PEGC enabled and register E0100h bit 0) the bank windows
// turn each 16-bit access into 16 pixels at once: a read compares them with
// the foreground colour, a write stores masked pixels from the CPU's bits or
// the read latch, optionally through a raster operation with a pattern.
// The A8000h window then reaches pixels 0-3FFFFh, the B0000h window
// 40000h-7FFFFh; pixel numbers wrap inside the 512 KB. Byte and dword
// accesses read 0 and write nothing in plane mode.
//
// In 256-colour mode `vram_dirty_map` has one byte per 8 VRAM bytes (offset
// >> 3 AND 7FFFh), bit 0 below 40000h and bit 1 above; the same bit goes
// into the graphics update flags.
#include <cstddef>
#include <cstdint>

struct MachineConfig;

inline constexpr uint32_t kPegcVramSize = 0x80000;

// Saved raw as chunk "VRAMEX" (80000h bytes): pixel n at byte n.
extern uint8_t pegc_vram[kPegcVramSize];

inline constexpr int kPegcLatchPixels = 16;

// Saved raw as chunk "PEGC" (76 bytes).
struct PegcPlaneState {
    uint8_t enabled;           // 00 copy of the "pegc" option taken at reset, 0 or 1
    uint8_t latch[64];         // 01 read latch: pixel i of the last plane read at latch[i] (16 used)
    uint8_t reserved[3];       // 41
    uint32_t latch_position;   // 44 16 after a plane read, 16 less after each plane write, not below 0
    uint32_t pixels_remaining; // 48 pixels left in the current line; 0 reloads length + 1
};
static_assert(sizeof(PegcPlaneState) == 76);
static_assert(offsetof(PegcPlaneState, enabled) == 0x00);
static_assert(offsetof(PegcPlaneState, latch) == 0x01);
static_assert(offsetof(PegcPlaneState, reserved) == 0x41);
static_assert(offsetof(PegcPlaneState, latch_position) == 0x44);
static_assert(offsetof(PegcPlaneState, pixels_remaining) == 0x48);

extern PegcPlaneState pegc;

// Device reset: the record zeroed, `enabled` from the "pegc" option.
void pegc_reset(const MachineConfig &config);
// Nothing to attach: the memory map owns the windows.
void pegc_bind();
// After a raw read of "PEGC" and "VRAMCTRL": enable byte to 0 or 1, latch
// position and line count back in range, derived plane-mode state rebuilt.
void pegc_sanitize_loaded();

// The plane-mode 16-bit accesses of the bank windows, by window address.
uint16_t pegc_plane_read(uint32_t address);
void pegc_plane_write(uint32_t address, uint16_t data);
