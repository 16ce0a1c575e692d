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
void display_geometry_reset();
// Power-on: VRAM access mode 0, colour tables rebuilt (full = 1 marks every line).
void vramctrl_reset();
void palette_update(int full);
// Raster palette log restarted at frame start.
void palette_event_frame_start();
// Forces a full redraw of the next drawn frame.
void screen_force_redraw();
// Font buffer: clear, load from a file (with the firmware folder as fallback),
// and rebuild the block-graphics glyphs for the EPSON or NEC set.
void font_init();
void font_load(const char *path, int flag, const char *face);
void font_build_chargraph(int epson);
