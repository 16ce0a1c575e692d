#pragma once
// Graphics layer makers: they fill the graphics layer of a display page
// (screen_graph_page0 / screen_graph_page1) from graphics VRAM, one byte per
// dot, following the slave GDC's scroll partitions, pitch and row height.
//
//   plane builder      16-colour modes: the four planes (A8000h blue, B0000h
//                      red, B8000h green, E0000h intensity) give colour 0-15
//   attribute builder  monochrome graphics under a shown text screen: a lit
//                      dot (mono_masks) takes the colour of the text cell
//                      above it, 0-7
//   256-colour builder the PEGC VRAM bytes as they are, page by page or the
//                      two pages joined into one picture
//
// Without a full-redraw request a builder only expands what vram_dirty_map
// (and, for the attribute builder, the attribute bit of tram_dirty_map)
// marks; it sets the page bit of screen_renewal_map on every line it
// rewrites and clears the page's bits of vram_dirty_map when done.
#include <cstdint>

// Table k, entry v: the 8 dots of plane-k byte v, bit 7 first; a set bit is
// worth 1 << k, a clear one 0. A dot's colour is the sum of the four planes'
// entries.
alignas(8) extern uint8_t graph_plane_tables[4][256][8];

// Builds graph_plane_tables (machine start-up).
void graph_layer_init();

// Plane builder for page 0 or 1; full non-zero redraws every line.
void graph_layer_draw(int page, int full);

// Attribute builder for 80 and 40 columns (one text cell over 8 or 16
// graphics dots). text_full: every text row counts as changed; graph_full:
// every graphics line is redrawn. Slave line 0 shows at layer line
// graph_top whichever screen starts higher.
void makescreen_attr_graph_80col(int page, int text_full, int graph_full);
void makescreen_attr_graph_40col(int page, int text_full, int graph_full);

// 256-colour builder for the display page, or for the joined pages (into
// page 0's layer) when the colour mode joins them.
void makescreen_256colour(int page, int full);
