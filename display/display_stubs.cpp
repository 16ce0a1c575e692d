// Temporary bodies until the display modules land; each real module removes
// its own lines from this file.
#include "display/display.h"

void graph_layer_init() {}

void dispsync_apply_wide_mode() {}

void vramctrl_set_waits(uint8_t, uint8_t, uint8_t) {}

void graph_layer_draw(int, int) {}
void makescreen_attr_graph_80col(int, int, int) {}
void makescreen_attr_graph_40col(int, int, int) {}
void makescreen_256colour(int) {}
