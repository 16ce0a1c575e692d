// Temporary bodies until the display modules land; each real module removes
// its own lines from this file.
#include "display/display.h"

TextRenderState text_render_state;

void text_layer_init() {}

void dispsync_apply_wide_mode() {}

void vramctrl_set_waits(uint8_t, uint8_t, uint8_t) {}

bool text_layer_update_blink() { return false; }
void text_layer_draw80(int) {}
void text_layer_draw40(int) {}
