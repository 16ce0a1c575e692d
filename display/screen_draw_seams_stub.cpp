// TEMPORARY SEAM: weak stand-ins until the host screen manager and the
// accelerator exist (display/screen_draw_seams.h). No screen is open and the
// relay shows the PC-98 display.
#include "display/screen_draw_seams.h"

__attribute__((weak)) ScreenSurface *host_screen_lock() {
    return nullptr;
}
__attribute__((weak)) void host_screen_unlock(ScreenSurface *) {}
__attribute__((weak)) void host_screen_set_width(int32_t) {}
__attribute__((weak)) void host_screen_set_height(int32_t) {}
__attribute__((weak)) uint8_t wab_relay_bits() {
    return 0;
}
__attribute__((weak)) bool wab_multi_window() {
    return false;
}
__attribute__((weak)) void wab_update_frame() {}
