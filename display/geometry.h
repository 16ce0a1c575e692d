#pragma once
// Display geometry: which layer lines the text (master GDC) and graphics
// (slave GDC) screens occupy, how wide the text window is, and the screen
// size told to the host. Rebuilt from the GDC SYNC parameters; not saved.
#include <cstdint>

struct DisplayGeometry {
    int32_t text_top;      // first layer line of the text screen
    int32_t text_end;      // line after the last text line
    int32_t graph_top;     // first layer line of the graphics screen
    int32_t graph_end;     // line after the last graphics line
    int32_t text_width;    // text window, dots
    int32_t screen_height; // height told to the host screen
    int32_t text_offset;   // text_top x 1024: first text line in screen_text_layer
    int32_t graph_offset;  // graph_top x 1024: first graphics line in each page
    int32_t wide;          // option gdc_over_80: up to 128 text columns instead of 80
};

extern DisplayGeometry display_geometry;

// 640 x 400, both screens from line 0; wide from the option. Machine start-up.
void display_geometry_reset();
// Text window width from the master's active words; tells the host screen
// when it changed.
void display_geometry_update_width();
// The four vertical fields from both GDCs' SYNC parameters (doubled at 15
// kHz, clamped to the layers); on a change also the host height and the
// cleared margins. True when any of the four changed.
bool display_geometry_update_height();
// Option gdc_over_80 changed: wide reloaded, text window recomputed (the
// caller then forces a redraw).
void display_geometry_apply_wide();
