// Temporary bodies until the display modules land; each real module removes
// its own lines from this file.
#include "display/display.h"

void dispsync_apply_wide_mode() {}

void vramctrl_set_waits(uint8_t, uint8_t, uint8_t) {}
