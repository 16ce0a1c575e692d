#pragma once
// The frame pipeline's tables and layers around a powered-on GDC pair, and a
// host-like 32-bit surface to draw into.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "display/gdc.h"
#include "display/geometry.h"
#include "display/palette.h"
#include "display/screen_draw.h"
#include "gdc_test_support.h"
#include "core/machine_config.h"
#include "machine/pccore.h"

// A pixel value no renderer produces (its spare byte is set).
inline constexpr uint32_t kUntouched = 0xEE123456;

// A packed surface as the host lends it, pre-filled with kUntouched.
struct TestSurface {
    std::vector<uint32_t> pixels;
    ScreenSurface surface;

    TestSurface(int32_t width, int32_t height)
        : pixels(static_cast<size_t>(width) * height, kUntouched),
          surface{pixels.data(), 4, width * 4, width, height, 32, 0} {}

    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * surface.width + x]; }
    void fill_line(int32_t y, uint32_t value) {
        std::fill_n(pixels.begin() + static_cast<ptrdiff_t>(y) * surface.width, surface.width, value);
    }
    uint8_t draw() const { return screen_draw_surface(surface); }
};

// The display options back to their plain state: no skip lines, no LCD, no
// raster palettes, 80 columns.
inline void screen_test_default_options() {
    machine_config.skipline = 0;
    machine_config.skipline_ratio = 0;
    machine_config.lcd_mode = 0;
    machine_config.lcd_colors[0] = 0x000000;
    machine_config.lcd_colors[1] = 0xFFFFFF;
    machine_config.real_palettes = 0;
    machine_config.real_palette_timing = 0;
    machine_config.gdc_over_80 = 0;
}

// GDC power-on (24 kHz, 400 lines), then a plain display: on, text and
// graphics page 0 shown, digital colours, empty layers, nothing pending.
inline void screen_test_power_on() {
    gdc_test_power_on();
    gdc.mode1 = kMode1DisplayOn;
    gdc.display_flags = 0;
    gdc.colour_mode = 0;
    gdc_screen.text_update = kGdcUpdateDisplayOn;
    gdc_screen.graph_update = kGdcUpdateDisplayOn;
    gdc_screen.display_page = 0;
    std::memset(screen_text_layer, 0, sizeof(screen_text_layer));
    std::memset(screen_graph_page0, 0, sizeof(screen_graph_page0));
    std::memset(screen_graph_page1, 0, sizeof(screen_graph_page1));
    std::memset(screen_renewal_map, 0, sizeof(screen_renewal_map));
    screen_redraw_pending = 0;
    filter_active = filter_ran = filter_last_state = 0;
    frame_control.draw_frame = 1;
}

// The start-up table builds and the reset's full palette update, for the
// options and registers as they stand.
inline void screen_test_build_tables() {
    palette_build_lcd_tone_table();
    palette_setup_lcd();
    palette_build_skipline_levels();
    display_geometry_reset();
    palette_update(1);
}

inline uint8_t *layer_line(uint8_t *layer, int32_t y) {
    return layer + static_cast<ptrdiff_t>(y) * kLayerPitch;
}

// Every dot of lines [from, to) of a layer set to one byte.
inline void fill_layer(uint8_t *layer, int32_t from, int32_t to, uint8_t value) {
    std::memset(layer_line(layer, from), value, static_cast<size_t>(to - from) * kLayerPitch);
}

inline uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return (r << 16) | (g << 8) | b;
}
