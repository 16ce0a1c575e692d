#pragma once
// The slave GDC's drawing engine: figures started by FIGD and GCHRD, and the
// data write of WDAT. The GDC hands each figure its start address, the FIGS
// bytes, the pattern and the drawing mode.
//
// `a` is the 32-bit little-endian value of parameters 2Bh-2Eh: EAD in bits
// 0-17 (bits 14-15 the plane), dAD in bits 20-23. `figs` points at the 11 FIGS
// bytes (flags, DC, D, D2, D1, DM). `mode` is 0 replace, 1 complement, 2 clear,
// 3 set.
#include <cstdint>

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
