// Temporary bodies until the display module lands; the real module replaces this file.
#include "display/display.h"

void cgrom_reset(const MachineConfig &) {}
void cgrom_bind() {}
void egc_reset(const MachineConfig &) {}
void egc_bind() {}
void egc_write16(uint16_t, uint16_t) {}
void maketext_init() {}
void makegrph_init() {}
void gdc_draw_init() {}
void palette_build_lcd_tone_table() {}
void palette_setup_lcd() {}
void palette_build_skipline_levels() {}
void dispsync_reset() {}
void palette_update(int) {}
void palette_event_frame_start() {}
void scrndraw_redraw() {}
void font_init() {}
void font_load(const char *, int, const char *) {}
void font_build_chargraph(int) {}
