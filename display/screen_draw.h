#pragma once
// Screen draw: the three layer buffers that the text and graphics makers keep
// in the display's own terms (one byte per dot), the map of layer lines that
// changed, and the per-frame step that renders the changed lines into the
// host's 32-bit surface, band by band when raster palettes are replayed.
//
// Layer bytes: text 0 (no dot) or (colour + 1) << 4; graphics 0-15, or a
// 256-colour index. Line y of a layer starts at byte y x kLayerPitch; only the
// first (surface width) bytes of a line are shown.
#include <cstdint>

#include "core/host_platform.h"
#include "wab/wab.h"

inline constexpr int kLayerLines = 800;
inline constexpr int kLayerPitch = 1024;
inline constexpr int kLayerBytes = kLayerLines * kLayerPitch;

extern uint8_t screen_text_layer[kLayerBytes];
extern uint8_t screen_graph_page0[kLayerBytes];
extern uint8_t screen_graph_page1[kLayerBytes]; // the joined 256-colour pages use page 0 only

// screen_renewal_map: one byte per layer line. The makers set bits 0-2 for
// each line they rewrite; a line is drawn when a bit of a shown layer is set.
inline constexpr uint8_t kRenewGraph0 = 0x01; // graphics page 0 changed
inline constexpr uint8_t kRenewGraph1 = 0x02; // graphics page 1 changed
inline constexpr uint8_t kRenewText = 0x04;   // text changed
inline constexpr uint8_t kRenewForced = 0x80; // redraw whatever is shown

extern uint8_t screen_renewal_map[kLayerLines];
// Set by screen_force_redraw, consumed by the next screen_draw_frame.
extern uint8_t screen_redraw_pending;

// Mode flip-flop 1 (GdcState.mode1) bits the frame pipeline reads.
inline constexpr uint8_t kMode1Monochrome = 0x02; // attribute (monochrome) graphics
inline constexpr uint8_t kMode1Text40 = 0x04;     // 40-column text
inline constexpr uint8_t kMode1Graph200 = 0x10;   // 200-line graphics: odd lines not from VRAM
inline constexpr uint8_t kMode1DisplayOn = 0x80;  // display enabled

// One frame's work for the renderers, built on the stack by the screen draw.
// A renderer handles the lines from y up to its end line whose dirty byte is
// non-zero and leaves y, src, src2 and dst at the first line it did not
// handle, so that calls in a row cover the frame band by band.
struct RenderJob {
    const uint8_t *src;         // graphics page, or the text layer when it is shown alone
    const uint8_t *src2;        // text layer for the text-over-graphics renderers
    uint8_t *dst;               // next output line of the surface
    int32_t width;              // dots per line (at most kLayerPitch)
    int32_t line_bytes;         // width x pixel_stride
    int32_t y;                  // next line (a layer line; doubled renderers write two host lines)
    int32_t pixel_stride;       // bytes between two pixels (4)
    int32_t line_stride;        // bytes between two surface lines
    uint8_t dirty[kLayerLines]; // per-line draw flags for this frame
};

using ScreenRenderer = void (*)(RenderJob &job, int32_t end);

// Filter bookkeeping for the (dormant) video post-filter.
extern uint8_t filter_active;     // the filter takes part in this frame
extern uint8_t filter_ran;        // it processed this frame's graphics layer
extern uint8_t filter_last_state; // filter_active of the previous frame

// Draws one frame. redraw is the full-redraw request bit (2 or 0). Result: 0
// nothing pending; 1 draw again next frame (raster bands were split, or the
// accelerator owns the screen); 2 redraw everything next frame (a palette
// change during the retrace while raster palettes were logged). The caller
// keeps it as the next screen-update request.
uint8_t screen_draw_frame(uint8_t redraw);
// What screen_draw_frame does between the host screen's lock and unlock:
// renders the pending lines of the shown layers into the given surface.
// Same results (0, 1, 2); 0 as well when no renderer suits the surface.
uint8_t screen_draw_surface(const ScreenSurface &surface);

// Colour tables rebuilt and every line redrawn at the next drawn frame;
// the next frame step also rebuilds the text and graphics layers.
void screen_force_redraw();
// True once after screen_force_redraw (the frame step's question).
bool screen_take_layer_rebuild();
// Forced-redraw bit on all 800 lines.
void screen_mark_all_lines();
