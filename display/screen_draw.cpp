// The per-frame screen draw: which lines to show again, which renderer shows
// them, and the raster bands that replay palette writes made mid-frame.
#include "display/screen_draw.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "display/gdc.h"
#include "display/palette.h"
#include "display/render.h"
#include "display/vfilter.h"
#include "core/machine_config.h"
#include "core/pccore.h"

uint8_t screen_text_layer[kLayerBytes];
uint8_t screen_graph_page0[kLayerBytes];
uint8_t screen_graph_page1[kLayerBytes];
uint8_t screen_renewal_map[kLayerLines];
uint8_t screen_redraw_pending;
uint8_t filter_active;
uint8_t filter_ran;
uint8_t filter_last_state;

namespace {

// Set by screen_force_redraw, taken by the next frame step: the layers are
// rebuilt from display memory. Not part of any saved record.
uint8_t screen_rebuild_pending;

// Layers shown this frame, as renewal-map bits (kRenewForced always).
uint8_t shown_layer_mask() {
    if (!(gdc.mode1 & kMode1DisplayOn)) return kRenewForced;
    uint8_t mask = kRenewForced;
    if (gdc_screen.graph_update & kGdcUpdateDisplayOn) {
        const bool joined =
            (gdc.colour_mode & (kGdcColour256 | kGdcColourJoined)) == (kGdcColour256 | kGdcColourJoined);
        mask |= joined ? kRenewGraph0 : static_cast<uint8_t>(kRenewGraph0 << (gdc_screen.display_page & 1));
    }
    if (gdc_screen.text_update & kGdcUpdateDisplayOn) mask |= kRenewText;
    return mask;
}

// The renderer slot and the layers it reads, by the shown layers.
struct LayerChoice {
    int slot;
    const uint8_t *src;
};

LayerChoice choose_layers(uint8_t mask) {
    switch (mask & 7) {
    case kRenewGraph0: return {kRenderGraph, screen_graph_page0};
    case kRenewGraph1: return {kRenderGraph, screen_graph_page1};
    case kRenewText: return {kRenderOneLayer, screen_text_layer};
    case kRenewText | kRenewGraph0: return {kRenderBoth, screen_graph_page0};
    case kRenewText | kRenewGraph1: return {kRenderBoth, screen_graph_page1};
    default: return {kRenderBlank, screen_text_layer};
    }
}

// Analog entries rebuilt from a palette as it stood at some line of the frame.
void rebuild_analog(const uint8_t palette[16][4]) {
    if (machine_config.lcd_mode & 1) {
        palette_make_analog16_lcd(palette, 0xFFFF);
    } else {
        palette_make_analog16(palette, 0xFFFF);
    }
    uint32_t *ct = palette_tables.colour_table;
    if (machine_config.skipline) ct[kColourOddBackground] = ct[kColourGraphDim];
}

// Replays the frame's palette log in two-line bands: each band is drawn with
// the palette as it stood when the beam reached it. Returns the line up to
// which bands were split off (0 when the frame went in one piece).
int32_t draw_raster_bands(RenderJob &job, ScreenRenderer render, int32_t lines) {
    const PaletteEventLog &log = palette_event_log;
    uint8_t palette[16][4];
    std::memcpy(palette, log.snapshot, sizeof(palette));

    int32_t last = 0;
    if (lines >= 3 && log.count > 0) {
        // An event's clock counts down to the retrace, so earlier writes
        // carry larger clocks. The threshold tracks the beam two lines at a
        // time, shifted by the timing option and the vertical front porch.
        const int64_t line_clocks = gdc.line_clocks;
        const int32_t front_porch = gdc.unit[kGdcMaster].para[kGdcParaSync + 5] >> 2;
        int64_t threshold =
            (int64_t{lines} + machine_config.real_palette_timing + front_porch - 30) * line_clocks;
        const PaletteEvent *event = log.events;
        const PaletteEvent *const events_end = log.events + log.count;
        for (int32_t y = 2; y < lines && event != events_end; y += 2) {
            if (threshold < event->clock) {
                rebuild_analog(palette);
                render(job, y);
                for (; event != events_end && event->clock > threshold; ++event)
                    palette[event->index >> 2][event->index & 3] = event->value;
                last = y;
            }
            threshold -= 2 * line_clocks;
        }
    }
    if (last < lines) {
        rebuild_analog(palette);
        render(job, lines);
    }
    return last;
}

} // namespace

void screen_mark_all_lines() {
    for (uint8_t &line : screen_renewal_map)
        line |= kRenewForced;
}

void screen_force_redraw() {
    palette_update(1);
    screen_redraw_pending = 1;
    screen_rebuild_pending = 1;
    frame_control.screen_update = kScreenUpdateLines;
}

bool screen_take_layer_rebuild() {
    const bool pending = screen_rebuild_pending;
    screen_rebuild_pending = 0;
    return pending;
}

uint8_t screen_draw_frame(uint8_t redraw) {
    if (redraw || screen_redraw_pending) {
        screen_mark_all_lines();
        screen_redraw_pending = 0;
    }
    if (wab_relay_bits()) {
        wab_update_frame();
        // A single-window accelerator owns the host picture.
        if (!wab_multi_window()) return 1;
    }
    ScreenSurface *surface = host_screen_lock();
    if (!surface) return 0;
    const uint8_t result = screen_draw_surface(*surface);
    host_screen_unlock(surface);
    return result;
}

uint8_t screen_draw_surface(const ScreenSurface &surface) {
    const bool colour256 = gdc.colour_mode & kGdcColour256;
    const ScreenRenderer *group = colour256 ? renderer_select_256(surface) : renderer_select(surface);
    if (!group || !surface.pixels || surface.width <= 0 || surface.height <= 0) return 0;

    RenderJob job;
    const uint8_t mask = shown_layer_mask();
    for (int32_t line = 0; line < kLayerLines; ++line) {
        job.dirty[line] = screen_renewal_map[line] & mask;
        // Changes of layers not shown stay pending until they are shown.
        if (job.dirty[line]) screen_renewal_map[line] &= static_cast<uint8_t>(~mask);
    }

    // A surface larger than the layers shows the layers and no more.
    int32_t lines = std::min(surface.height, kLayerLines);
    int block = kRenderBlockNormal;
    if (!colour256) {
        if (gdc.display_flags & kGdcDisplay15kHz) {
            block = kRenderBlockDoubled;
            lines /= 2;
        } else if (gdc.mode1 & kMode1Graph200) {
            block = machine_config.skipline ? kRenderBlockOddDim : kRenderBlockOddBlack;
        }
    }
    const LayerChoice layers = choose_layers(mask);
    const ScreenRenderer render = group[block + layers.slot];

    // The filter never takes part here, but its bookkeeping is kept: a
    // change in whether it does redraws every drawn line.
    filter_active = vfilter_is_enabled(vfilter_current()) ? 1 : 0;
    filter_ran = 0;
    if (filter_active != filter_last_state) {
        std::fill(std::begin(job.dirty), std::end(job.dirty), uint8_t{1});
        filter_last_state = filter_active;
    }

    job.src = layers.src;
    job.src2 = screen_text_layer;
    job.dst = reinterpret_cast<uint8_t *>(surface.pixels);
    job.width = std::min(surface.width, kLayerPitch);
    job.pixel_stride = surface.bytes_per_pixel;
    job.line_bytes = job.width * job.pixel_stride;
    job.line_stride = surface.bytes_per_line;
    job.y = 0;

    // Raster bands only for 16 analog colours while the log holds a usable
    // frame (count -1 is off; 1024 means it overflowed).
    const PaletteEventLog &log = palette_event_log;
    const bool analog16 = (gdc.colour_mode & (kGdcColourAnalog | kGdcColour256)) == kGdcColourAnalog;
    if (!analog16 || static_cast<uint32_t>(log.count) >= kPaletteEventMax) {
        render(job, lines);
        return 0;
    }

    const int32_t last = draw_raster_bands(job, render, lines);
    if (log.vblank_write) return 2;
    if (last == 0) return 0;
    // The bands above the last split were drawn with older colours than the
    // tables now hold: show them again next frame.
    for (int32_t line = 0; line < last; ++line)
        screen_renewal_map[line] |= kRenewForced;
    return 1;
}
