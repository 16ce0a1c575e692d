#pragma once
// The slave GDC's drawing engine: figures started by FIGD and GCHRD, and the
// data write of WDAT. The GDC hands each figure its start address, the FIGS
// bytes, the pattern and the drawing mode; the CRT BIOS and LIO call the
// figure routines, `gdc_vector_setup` and `gdc_set_draw_busy` directly.
//
// `a` is the 32-bit little-endian value of parameters 2Bh-2Eh: EAD in bits
// 0-17 (bits 14-15 the plane: 0 E0000h, 1 A8000h, 2 B0000h, 3 B8000h), dAD in
// bits 20-23. The dot position is x = (EAD mod 40) x 16 + dAD, y = EAD / 40
// (a fixed pitch of 640 dots), both 16-bit and wrapping. `figs` points at the
// 11 FIGS bytes (flags: bits 0-2 direction, bit 7 slant; DC, D, D2, D1, DM
// as little-endian words). `mode` is 0 replace, 1 complement, 2 clear, 3 set.
//
// Every figure and the data write end by raising the drawing-busy bit of the
// slave's status for a time that grows with the dots drawn (event 20,
// procedure "egsw").
#include <cstdint>

// (1 - sqrt(1 - t^2)) x 32768 for t = i / 4096 x 1/sqrt 2, i = 0-4096:
// the minor-axis offset of an octant arc. Built by gdc_draw_init.
extern uint16_t gdc_circle_table[4097];

struct GdcDrawContext;
// A dot operation at a plane byte offset, `bit` the dot's bit (80h >> (x AND 7)).
using GdcDotOp = void (*)(GdcDrawContext &c, uint32_t offset, uint8_t bit);

// One figure's drawing state (not saved).
struct GdcDrawContext {
    GdcDotOp op[2];   // for pattern bit 0 and 1
    uint8_t *target;  // plain: the plane of the access page; GRCG: the access page's base
    uint32_t guest;   // EGC: the plane's guest address
    uint16_t pattern; // rotated right by one per dot
    uint8_t dirty;    // vram_dirty_map bit of the access page
    uint16_t x, y;    // start dot
    uint32_t dots;    // dots plotted, skipped ones included
};

// Sets the context up by the VRAM access mode (EGC, GRCG, plain) and the
// drawing mode.
void gdc_draw_context_init(GdcDrawContext &c, uint32_t a, uint16_t pattern, uint8_t mode);
// One dot: drawn only inside the 640-dot, 32 KB plane (offset up to 7FFFh),
// but counted and rotating the pattern in any case.
void gdc_draw_plot(GdcDrawContext &c, uint16_t x, uint16_t y);

void gdc_draw_dot(uint32_t a, const uint8_t *figs, uint16_t pattern, uint8_t mode);
void gdc_draw_line(uint32_t a, const uint8_t *figs, uint16_t pattern, uint8_t mode);
// FIGD with flag bit 4: pattern fill.
void gdc_draw_pattern(uint32_t a, const uint8_t *figs, uint16_t pattern, uint8_t mode);
void gdc_draw_circle(uint32_t a, const uint8_t *figs, uint16_t pattern, uint8_t mode);
void gdc_draw_rectangle(uint32_t a, const uint8_t *figs, uint16_t pattern, uint8_t mode);
// GCHRD with flag bit 4: the graphic character of PRAM 8-15 (`gchr`, 8 bytes).
void gdc_draw_gchar(uint32_t a, const uint8_t *figs, const uint8_t *gchr, uint8_t mode);
// WDAT with the slave's parameters, after its data bytes are complete.
void gdc_draw_write();

// FIGS flags, DC, D, D2 and D1 of a line from (x1, y1) to (x2, y2); DM is
// left alone.
void gdc_vector_setup(uint8_t *figs, int x1, int y1, int x2, int y2);
// Drawing busy for `clocks` more than what is still pending.
void gdc_set_draw_busy(uint32_t clocks);
