#pragma once
// Services of the display that the machine core calls: device resets (each
// taking the configuration) and port binds, and the few entry points of the
// power-on reset and the frame loop.
#include <cstdint>

// The GDC pair (reset, bind, command queues, timing, retrace hooks).
#include "display/gdc.h"

struct MachineConfig;

void cgrom_reset(const MachineConfig &config); // CG ROM ports
void cgrom_bind();
void crtc_reset(const MachineConfig &config);
void crtc_bind();
void egc_reset(const MachineConfig &config);
void egc_bind();
void pegc_reset(const MachineConfig &config); // 256-colour board (C-bus list)
void pegc_bind();

// EGC register write of 16 bits, for word OUTs to 4A0h-4AFh.
void egc_write16(uint16_t port, uint16_t value);

// Machine-init table set-up.
void maketext_init();
void makegrph_init();
void gdc_draw_init();
void palette_build_lcd_tone_table();
void palette_setup_lcd();
void palette_build_skipline_levels();
void dispsync_reset();
// Power-on: VRAM access mode 0, colour tables rebuilt (full = 1 marks every line).
void vramctrl_reset();
void palette_update(int full);
// Raster palette log restarted at frame start.
void palette_event_frame_start();
// Forces a full redraw of the next drawn frame.
void scrndraw_redraw();
// Font buffer: clear, load from a file (with the firmware folder as fallback),
// and rebuild the block-graphics glyphs for the EPSON or NEC set.
void font_init();
void font_load(const char *path, int flag, const char *face);
void font_build_chargraph(int epson);

// The GDC pages and update flags handed to the frame pipeline (chunk "GDC2").
struct GdcScreenState {
    uint8_t access_page;     // graphics access page 0/1 (port A6h)
    uint8_t display_page;    // graphics display page 0/1 (port A4h)
    uint8_t text_update;     // master: 80h on, 40h timing changed, 0Ch redraw all, 01h cells changed
    uint8_t mode_ff6;        // 40h while memory-switch writes are permitted
    uint8_t graphics_update; // slave: 80h on, 40h mode changed, 01h/02h page changed, 04h/08h redraw page 0/1
    uint8_t palette_changed; // 1: rebuild the palette
    uint8_t mode_ff2;        // copy of mode flip-flop 2
};
static_assert(sizeof(GdcScreenState) == 7);
extern GdcScreenState gdc_screen;

// Recomputes the text renderer's code-access mask after the GDC model changed.
void gdc_update_kac_mode();
// Reloads gdc_over_80 and resizes the text window (80 or up to 128 columns).
void dispsync_apply_wide_mode();
