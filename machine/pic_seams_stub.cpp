// Weak stand-in for the display's retrace latch; the display's own definition
// takes its place once it exists.
#include "machine/pic_seams.h"

__attribute__((weak)) void gdc_set_vsync_latch() {}
