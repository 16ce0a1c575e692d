// Temporary bodies until the display modules land; each real module removes
// its own lines from this file.
#include "display/display.h"

TextRenderState text_render_state;

void cgrom_reset(const MachineConfig &) {}
void cgrom_bind() {}

void text_layer_init() {}
void graph_layer_init() {}
void font_init() {}
void font_load(const char *, int, const char *) {}
void font_build_chargraph(int) {}

void dispsync_apply_wide_mode() {}
void font_patch_ank_low() {}
void font_patch_ank_high() {}
void font_patch_kanji_specials() {}

void vramctrl_set_waits(uint8_t, uint8_t, uint8_t) {}

bool cgwindow_take_glyph_written() { return false; }
bool text_layer_update_blink() { return false; }
void text_layer_draw80(int) {}
void text_layer_draw40(int) {}
void graph_layer_draw(int, int) {}
void makescreen_attr_graph_80col(int, int, int) {}
void makescreen_attr_graph_40col(int, int, int) {}
void makescreen_256colour(int) {}
