#pragma once
// Display memory as the CPU sees it: the handler rows the memory map installs
// for text VRAM and the CG window (A0000h-A7FFFh), the graphics planes
// (A8000h, B0000h, B8000h, E0000h) in each charger mode, the 256-colour bank
// windows, registers and linear window, and the two dirty maps through which
// every writer tells the frame pipeline what changed.
//
// Every handler takes the full physical address and is only asked for an
// access that stays inside its 32 KB slot (the dispatch splits the others).
// The family is chosen when the VRAM access mode changes
// (`memory_select_vram_handlers`), so no handler looks at that mode. The
// text, plane and GRCG handlers charge their VRAM wait from `vram_control`
// to the CPU's remaining clocks: once per 8- or 16-bit call, twice per
// 32-bit call. The 256-colour handlers charge none.
#include <cstdint>

// ---------------------------------------------------------------------------
// Dirty maps (not saved; the frame pipeline clears what it consumed)

// One byte per text cell, index (address >> 1) AND FFFh: bit 0 code or
// attribute changed, bit 1 attribute changed.
inline constexpr uint32_t kTramDirtySize = 0x1000;
inline constexpr uint8_t kTramDirtyCell = 0x01;
inline constexpr uint8_t kTramDirtyAttribute = 0x02;
extern uint8_t tram_dirty_map[kTramDirtySize];

// One byte per plane offset (address AND 7FFFh), shared by the four planes:
// bit 0 page 0 changed, bit 1 page 1 changed. In 256-colour mode one byte
// per 8 VRAM bytes (offset >> 3), bit 0 below 40000h, bit 1 from there up.
inline constexpr uint32_t kVramDirtySize = 0x8000;
inline constexpr uint8_t kVramDirtyPage0 = 0x01;
inline constexpr uint8_t kVramDirtyPage1 = 0x02;
extern uint8_t vram_dirty_map[kVramDirtySize];

// ---------------------------------------------------------------------------
// Text VRAM and CG window, slot A0000h-A7FFFh.
//   A0000h-A1FFFh  character codes, 2 bytes per cell
//   A2000h-A3FFFh  attributes in the even bytes; the memory switches are the
//                  even bytes A3FE2h + 4i, writable only while mode
//                  flip-flop 6 is set
//   A4000h-A4FFFh  CG window onto `font_rom` (display/cgrom.h)
//   A5000h-A7FFFh  nothing the display keeps
uint8_t tram_read8(uint32_t address);
uint16_t tram_read16(uint32_t address);
uint32_t tram_read32(uint32_t address);
void tram_write8(uint32_t address, uint8_t value);
void tram_write16(uint32_t address, uint16_t value);
void tram_write32(uint32_t address, uint32_t value);

// Plain graphics planes, by access page (page 1 lies 100000h above page 0 in
// the memory image).
uint8_t gvram_read8_p0(uint32_t address);
uint8_t gvram_read8_p1(uint32_t address);
uint16_t gvram_read16_p0(uint32_t address);
uint16_t gvram_read16_p1(uint32_t address);
uint32_t gvram_read32_p0(uint32_t address);
uint32_t gvram_read32_p1(uint32_t address);
void gvram_write8_p0(uint32_t address, uint8_t value);
void gvram_write8_p1(uint32_t address, uint8_t value);
void gvram_write16_p0(uint32_t address, uint16_t value);
void gvram_write16_p1(uint32_t address, uint16_t value);
void gvram_write32_p0(uint32_t address, uint32_t value);
void gvram_write32_p1(uint32_t address, uint32_t value);

// GRCG: tile compare read, tile write, read-modify-write (display/crtc.h).
// Only the offset in the slot counts: one handler serves all four windows.
uint8_t grcg_tcr_read8_p0(uint32_t address);
uint8_t grcg_tcr_read8_p1(uint32_t address);
uint16_t grcg_tcr_read16_p0(uint32_t address);
uint16_t grcg_tcr_read16_p1(uint32_t address);
uint32_t grcg_tcr_read32_p0(uint32_t address);
uint32_t grcg_tcr_read32_p1(uint32_t address);
void grcg_tdw_write8_p0(uint32_t address, uint8_t value);
void grcg_tdw_write8_p1(uint32_t address, uint8_t value);
void grcg_tdw_write16_p0(uint32_t address, uint16_t value);
void grcg_tdw_write16_p1(uint32_t address, uint16_t value);
void grcg_tdw_write32_p0(uint32_t address, uint32_t value);
void grcg_tdw_write32_p1(uint32_t address, uint32_t value);
void grcg_rmw_write8_p0(uint32_t address, uint8_t value);
void grcg_rmw_write8_p1(uint32_t address, uint8_t value);
void grcg_rmw_write16_p0(uint32_t address, uint16_t value);
void grcg_rmw_write16_p1(uint32_t address, uint16_t value);
void grcg_rmw_write32_p0(uint32_t address, uint32_t value);
void grcg_rmw_write32_p1(uint32_t address, uint32_t value);

// EGC.
uint8_t egc_mem_read8(uint32_t address);
uint16_t egc_mem_read16(uint32_t address);
uint32_t egc_mem_read32(uint32_t address);
void egc_mem_write8(uint32_t address, uint8_t value);
void egc_mem_write16(uint32_t address, uint16_t value);
void egc_mem_write32(uint32_t address, uint32_t value);

// 256-colour (PEGC) bank windows, memory-mapped registers and linear window
// (display/pegc.h).
uint8_t pegc_bank_a8000_read8(uint32_t address);
uint16_t pegc_bank_a8000_read16(uint32_t address);
uint32_t pegc_bank_a8000_read32(uint32_t address);
void pegc_bank_a8000_write8(uint32_t address, uint8_t value);
void pegc_bank_a8000_write16(uint32_t address, uint16_t value);
void pegc_bank_a8000_write32(uint32_t address, uint32_t value);
uint8_t pegc_bank_b0000_read8(uint32_t address);
uint16_t pegc_bank_b0000_read16(uint32_t address);
uint32_t pegc_bank_b0000_read32(uint32_t address);
void pegc_bank_b0000_write8(uint32_t address, uint8_t value);
void pegc_bank_b0000_write16(uint32_t address, uint16_t value);
void pegc_bank_b0000_write32(uint32_t address, uint32_t value);
uint8_t pegc_mmio_read8(uint32_t address);
uint16_t pegc_mmio_read16(uint32_t address);
uint32_t pegc_mmio_read32(uint32_t address);
void pegc_mmio_write8(uint32_t address, uint8_t value);
void pegc_mmio_write16(uint32_t address, uint16_t value);
void pegc_mmio_write32(uint32_t address, uint32_t value);
uint8_t pegc_linear_read8(uint32_t address);
uint16_t pegc_linear_read16(uint32_t address);
uint32_t pegc_linear_read32(uint32_t address);
void pegc_linear_write8(uint32_t address, uint8_t value);
void pegc_linear_write16(uint32_t address, uint16_t value);
void pegc_linear_write32(uint32_t address, uint32_t value);

// The GDC's colour-mode word (bit 0 analog 16 colours, bit 1 256 colours,
// bit 2 set by mode command 69h): the accelerator windows give way to the
// 256-colour windows while bits 1-2 (or 0-2 for a bank window at E0000h) are
// set.
uint32_t display_colour_mode();
