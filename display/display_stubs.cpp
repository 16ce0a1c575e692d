// Temporary bodies until the display module lands; the real module replaces
// this file. The GDC stand-in keeps just what the frame loop reads: the
// retrace status, the retrace-interrupt latch and a frame of the normal
// 24.8 kHz, 400-line timing (56.4 frames per second, 400 of 440 lines shown).
#include "display/display.h"

#include "machine/pccore.h"

GdcScreenState gdc_screen;
TextRenderState text_render_state;

namespace {

uint8_t vsync_status;
bool vsync_latch;

uint32_t frame_clocks() { return static_cast<uint32_t>(uint64_t{pccore.real_clock} * 10 / 564); }

} // namespace

void cgrom_reset(const MachineConfig &) {}
void cgrom_bind() {}
void crtc_reset(const MachineConfig &) {}
void crtc_bind() {}
void gdc_reset(const MachineConfig &) {
    vsync_status = 0;
    vsync_latch = false;
}
void gdc_bind() {}
void egc_reset(const MachineConfig &) {}
void egc_bind() {}
void pegc_reset(const MachineConfig &) {}
void pegc_bind() {}
void egc_write16(uint16_t, uint16_t) {}

void text_layer_init() {}
void graph_layer_init() {}
void gdc_draw_init() {}
void palette_build_lcd_tone_table() {}
void palette_setup_lcd() {}
void palette_build_skipline_levels() {}
void display_geometry_reset() {}
void vramctrl_reset() {}
void palette_update(int) {}
void screen_force_redraw() {}
void font_init() {}
void font_load(const char *, int, const char *) {}
void font_build_chargraph(int) {}

VideoFilter *vfilter_create(uint32_t, uint32_t, uint32_t, uint32_t) { return nullptr; }
void vfilter_destroy(VideoFilter *) {}
int vfilter_configure(VideoFilter *, uint8_t, uint8_t, uint8_t) { return 0; }
void vfilter_get_config(const VideoFilter *, uint8_t *, uint8_t *, uint8_t *) {}
void vfilter_set_profile(VideoFilter *, uint32_t, const uint8_t[2]) {}
void vfilter_get_profile(const VideoFilter *, uint32_t, uint8_t[2]) {}
void vfilter_set_filter(VideoFilter *, uint32_t, uint32_t, const uint8_t[32]) {}
void vfilter_get_filter(const VideoFilter *, uint32_t, uint32_t, uint8_t[32]) {}

void gdc_process_fifo(int) {}
void gdc_update_timing() {}
uint32_t gdc_display_clocks() { return static_cast<uint32_t>(uint64_t{frame_clocks()} * 400 / 440); }
uint32_t gdc_vblank_clocks() { return frame_clocks() - gdc_display_clocks(); }
void gdc_set_vsync_status(uint8_t status) { vsync_status = status; }
uint8_t gdc_vsync_status() { return vsync_status; }
bool gdc_take_vsync_latch() {
    const bool armed = vsync_latch;
    vsync_latch = false;
    return armed;
}
void gdc_set_vsync_latch() { vsync_latch = true; }
uint16_t gdc_cursor_form() { return 0; }
uint8_t gdc_mode1() { return 0; }
uint8_t gdc_extended_mode() { return 0; }
void gdc_set_extended_mode(uint8_t) {}
void vramctrl_set_waits(uint8_t, uint8_t, uint8_t) {}

bool cgwindow_take_glyph_written() { return false; }
void palette_event_frame_start() {}
bool display_geometry_update_height() { return false; }
void display_geometry_update_width() {}
bool text_layer_update_blink() { return false; }
void text_layer_draw80(int) {}
void text_layer_draw40(int) {}
void graph_layer_draw(int, int) {}
void makescreen_attr_graph_80col(int, int, int) {}
void makescreen_attr_graph_40col(int, int, int) {}
void makescreen_256colour(int) {}
uint8_t screen_draw_frame(uint8_t) { return 0; }
