#pragma once
// Services of the display that the machine core calls: device resets (each
// taking the configuration) and port binds, the tables built at machine init,
// and what the frame loop needs of the GDC pair and of the screen pipeline.
#include <cstddef>
#include <cstdint>

// The GDC pair (reset, bind, command queues, timing, retrace hooks).
#include "display/gdc.h"

struct MachineConfig;

void cgrom_reset(const MachineConfig &config); // CG ROM ports
void cgrom_bind();
void crtc_reset(const MachineConfig &config);
void crtc_bind();
void egc_reset(const MachineConfig &config);
void egc_bind();
void pegc_reset(const MachineConfig &config); // 256-colour board (C-bus list)
void pegc_bind();

// EGC register write of 16 bits, for word OUTs to 4A0h-4AFh.
void egc_write16(uint16_t port, uint16_t value);

// ---- Machine init and power-on ------------------------------------------------

// Tables and state set up once per session.
void text_layer_init();
void graph_layer_init();
void gdc_draw_init();
void palette_build_lcd_tone_table();
void palette_setup_lcd();
void palette_build_skipline_levels();
void display_geometry_reset();
// Power-on: VRAM access mode 0, colour tables rebuilt (full = 1 marks every line).
void vramctrl_reset();
void palette_update(int full);
// Forces a full redraw of the next drawn frame, layers included.
void screen_force_redraw();
// True once after screen_force_redraw: the layers must be rebuilt from
// display memory (machine created, state loaded, display option changed).
// The frame step asks, so the request never lives in a saved record.
bool screen_take_layer_rebuild();
// Font buffer: clear, load from a file (with the firmware folder as fallback),
// and rebuild the block-graphics glyphs for the EPSON or NEC set.
void font_init();
uint8_t font_load(const char *path, int force, const char *face);
void font_build_chargraph(int epson);

// Built-in glyphs copied into the CG font area (used with the built-in font):
// 8x16 ANK codes 00h-1Fh; 80h-9Fh and E0h-FFh; JIS rows 29h-2Bh (half-width)
// and the 76 full-width glyphs of row 2Ch from cell 24h.
void font_patch_ank_low();
void font_patch_ank_high();
void font_patch_kanji_specials();
// Video post-filter (a 640 x 480 colour filter chain; nothing in this system
// enables it). vfilter_create returns null when no filter is built.
struct VideoFilter;
VideoFilter *vfilter_create(uint32_t width, uint32_t height, uint32_t radius_limit, uint32_t sample_limit);
void vfilter_destroy(VideoFilter *filter);
// 0 when the current profile is not below the profile count.
int vfilter_configure(VideoFilter *filter, uint8_t enable, uint8_t profile_count, uint8_t current_profile);
void vfilter_get_config(const VideoFilter *filter, uint8_t *enable, uint8_t *profile_count,
                        uint8_t *current_profile);
void vfilter_set_profile(VideoFilter *filter, uint32_t profile, const uint8_t bytes[2]);
void vfilter_get_profile(const VideoFilter *filter, uint32_t profile, uint8_t bytes[2]);
void vfilter_set_filter(VideoFilter *filter, uint32_t profile, uint32_t slot, const uint8_t data[32]);
void vfilter_get_filter(const VideoFilter *filter, uint32_t profile, uint32_t slot, uint8_t data[32]);

// ---- The GDC pair, as the frame loop sees it ----------------------------------------

// GDC status bit 5: set for the whole vertical retrace.
inline constexpr uint8_t kGdcVsyncStatus = 0x20;

// The two parts of a frame in CPU clocks, as gdc_update_timing derived them:
// the display period and the vertical retrace (blank).
uint32_t gdc_display_clocks();
uint32_t gdc_vblank_clocks();
// The vertical-retrace status the status ports show (0 or kGdcVsyncStatus).
void gdc_set_vsync_status(uint8_t status);
uint8_t gdc_vsync_status();
// The retrace-interrupt latch, armed by a write to port 64h: the next retrace
// start raises IRQ 2 once. `take` reports whether it was armed and disarms it;
// `set` arms it again (a retrace interrupt that has to wait for the next
// retrace).
bool gdc_take_vsync_latch();
void gdc_set_vsync_latch();
// Master GDC CSRFORM bytes 0Ah-0Bh: bits 5-10 hold the cursor blink rate.
uint16_t gdc_cursor_form();
// Mode flip-flop 1: bit 1 attribute-graphics (monochrome graphics) mode, bit
// 2 40-column text.
uint8_t gdc_mode1();
// Extended mode bits (port 6Ah 82h-85h in bits 0-1); bit 7 is the frame
// step's own record of whether bits 0-1 were both set.
uint8_t gdc_extended_mode();
void gdc_set_extended_mode(uint8_t value);

// VRAM access waits in clocks (text, graphics, GRCG), loaded by the frame loop
// for the display period and again for the retrace.
void vramctrl_set_waits(uint8_t text, uint8_t graphics, uint8_t grcg);

// ---- The screen pipeline ------------------------------------------------------------

// Update bits of GdcScreenState (display/gdc.h), as the screen step reads them.
inline constexpr uint8_t kScreenShown = 0x80;       // layer displayed
inline constexpr uint8_t kScreenGeometry = 0x40;    // timing or geometry changed
inline constexpr uint8_t kScreenFullPage0 = 0x04;   // redraw all (text / graphics page 0)
inline constexpr uint8_t kScreenFullPage1 = 0x08;   // redraw all of graphics page 1
inline constexpr uint8_t kScreenFull = 0x0C;        // both full-redraw bits
inline constexpr uint8_t kScreenChangedPage0 = 0x01; // some cells changed (text / page 0)
inline constexpr uint8_t kScreenChangedPage1 = 0x02; // graphics page 1 changed

// TextRenderState (chunk "TEXTRAM"): the text maker's blink and cursor record;
// the frame step runs its blink clock.
struct TextRenderState {
    uint8_t blink_counter;      // frames since the last blink step
    uint8_t blink_phase;        // blink step count (wraps at 256)
    uint8_t blink_update;       // bit 0 cursor, bit 1 blinking attributes need an update
    uint8_t user_chars_shown;   // a user-defined character is on screen
    uint8_t spare4;
    uint8_t cursor_visible;
    uint8_t cursor_drawn;
    uint8_t blink_attr_present;
    uint8_t blink_attr_on;
    uint8_t spare9;
    uint16_t cursor_address;
};
static_assert(sizeof(TextRenderState) == 12);
static_assert(offsetof(TextRenderState, cursor_address) == 10);
extern TextRenderState text_render_state;

// Bit 7 of the CG window flags (a user-defined glyph was written): reports it
// and clears it.
bool cgwindow_take_glyph_written();

// Raster palette log restarted at frame start.
void palette_event_frame_start();
// Display geometry: true when the screen height changed; the width step tells
// the host when the text window changed.
bool display_geometry_update_height();
void display_geometry_update_width();
// Layer makers. `all` / `full` non-zero redraws everything.
bool text_layer_update_blink(); // true when it marked cells
void text_layer_draw80(int all);
void text_layer_draw40(int all);
void graph_layer_draw(int page, int full);
void makescreen_attr_graph_80col(int page, int text_full, int graph_full);
void makescreen_attr_graph_40col(int page, int text_full, int graph_full);
void makescreen_256colour(int page, int full);
// Renders the marked lines into the host surface; `redraw` 2 redraws all.
// The result becomes the next screen-update request.
uint8_t screen_draw_frame(uint8_t redraw);
