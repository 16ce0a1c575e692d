#pragma once
// TEMPORARY SEAM. What the screen draw needs of the host screen manager and
// of the window accelerator before those modules exist. The declarations use
// the names the real modules will have; display/screen_draw_seams_stub.cpp
// holds weak stand-ins (no host screen, relay off) that their real
// definitions replace. When the host screen manager and the accelerator
// land, this header gives way to theirs.
#include <cstdint>

// The drawing surface the host screen lends for one frame. Pixels are 32-bit
// words 0x00RRGGBB; line y starts at pixels + y x line_stride.
struct ScreenSurface {
    uint8_t *pixels;      // start of line 0
    int32_t pixel_stride; // bytes per pixel (4)
    int32_t line_stride;  // bytes per line (width x 4)
    int32_t width;        // dots
    int32_t height;       // lines
    int32_t bpp;          // bits per pixel (32)
    int32_t extension;    // always 0
};

// The surface at the current screen size, or null while the screen is not
// open. The display draws into it until host_screen_unlock, which publishes
// the frame (unless the accelerator owns the screen).
ScreenSurface *host_screen_lock();
void host_screen_unlock(ScreenSurface *surface);
// New width (64..1640) or height (64..1200) of the host screen; other values
// and unchanged sizes are ignored.
void host_screen_set_width(int32_t dots);
void host_screen_set_height(int32_t lines);

// The accelerator's relay bits (bits 0-1 of its state record's first byte);
// non-zero while the accelerator's picture is shown.
uint8_t wab_relay_bits();
// The accelerator has its own window (multi-window setting copied when the
// board was attached): the PC-98 screen is still drawn beside it.
bool wab_multi_window();
// Hands the accelerator's frame, if it made one, to the host output.
void wab_update_frame();
