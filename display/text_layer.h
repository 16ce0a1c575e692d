#pragma once
// The text layer maker: the master GDC's text screen drawn into
// `screen_text_layer`, one byte per dot.
//
// Each character row is fetched from text VRAM the way the master GDC walks
// it (scroll partitions, pitch, lines per row) and shown line by line the way
// the CRTC counts raster lines (first line, line count, cell height, smooth
// scroll area). Only rows with a cell marked in `tram_dirty_map` are fetched
// and drawn again; the cursor and blinking characters mark their cells when
// the blink clock moves them.
//
// Text VRAM: cell n has its code at A0000h + 2n (low byte the first code
// byte, high byte the second) and its attribute at A2000h + 2n:
//   bit 0 visible (clear: the character is hidden)
//   bit 1 blink
//   bit 2 reverse
//   bit 3 underline (drawn on the row's last raster line)
//   bit 4 vertical line at dot 4, or block graphics in the simple-graphics mode
//   bits 5-7 colour: bit 5 blue, bit 6 red, bit 7 green
//
// The maker's entry points (`text_layer_init`, `text_layer_update_blink`,
// `text_layer_draw80`, `text_layer_draw40`) and `TextRenderState`
// ("TEXTRAM") are declared in display/display.h, where the frame step finds
// them.
#include <cstdint>

#include "display/display.h"

// Pattern classes: colour x 16, plus these bits. The entry for class c and a
// nibble n of a glyph line (bit 3 the leftmost dot) is c + n.
inline constexpr int kTextPatternEntries = 512;
inline constexpr uint16_t kTextClassReverse = 0x080; // lit dots dark, the rest in the colour
inline constexpr uint16_t kTextClassCursor = 0x100;  // the cursor swaps normal and reverse

// Four layer bytes per entry, for the 8-dot cells of 80 columns; the doubled
// copy repeats every byte for the 16-dot cells of 40 columns. Built once by
// text_layer_init.
extern uint8_t text_pattern_table[kTextPatternEntries][4];
extern uint8_t text_pattern_table_doubled[kTextPatternEntries][8];
