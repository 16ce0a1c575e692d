// Display geometry from the GDC SYNC parameters.
//
// SYNC bytes (P1-P8, numbered from 0): 1 active words per line - 2; 5 bits
// 2-7 vertical front porch; 6 active lines, low 8 bits; 7 bits 0-1 active
// lines, high bits, bits 2-7 vertical back porch.
#include "display/geometry.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "display/gdc.h"
#include "display/screen_draw.h"
#include "core/machine_config.h"

// Turns the sync bytes of the two GDC units into the layer lines and the width that the screens
// use. Width and height are worked out separately, each compared with the values kept in one
// shared structure, so the host screen is called only when its size changes. The layer makers read
// that structure for their start lines, end lines and offsets.
DisplayGeometry display_geometry;

namespace {

DisplayGeometry &geo = display_geometry;

const uint8_t *sync_of(int unit) {
    return gdc.unit[unit].para + kGdcParaSync;
}

// 10-bit active line count, 0 meaning 1024.
int32_t active_lines(const uint8_t *sync) {
    // The mask also drops the back porch bits shifted up from byte 7: bytes 90h and 65h give
    // 6590h, less 1 and masked 18Fh, plus 1 is 400.
    return (((sync[7] << 8) + sync[6] - 1) & 0x3FF) + 1;
}

void clear_lines(uint8_t *layer, int32_t from, int32_t to) {
    // Without the test an inverted range would turn into a huge unsigned size.
    if (from < to) std::memset(layer + from * kLayerPitch, 0, static_cast<size_t>(to - from) * kLayerPitch);
}

} // namespace

void display_geometry_reset() {
    geo = DisplayGeometry{.text_top = 0,
                          .text_end = 400,
                          .graph_top = 0,
                          .graph_end = 400,
                          .text_width = 640,
                          .screen_height = 400,
                          .text_offset = 0,
                          .graph_offset = 0,
                          .wide = machine_config.gdc_over_80 ? 1 : 0};
}

void display_geometry_update_width() {
    const int32_t limit = geo.wide ? 128 : 80;
    // A byte of 78 gives 80 characters, 640 dots; larger values are cut to the limit.
    const int32_t characters = std::min<int32_t>(sync_of(kGdcMaster)[1] + 2, limit);
    const int32_t width = characters * 8;
    if (width == geo.text_width) return;
    geo.text_width = width;
    host_screen_set_width(0, width);
}

bool display_geometry_update_height() {
    const uint8_t *master = sync_of(kGdcMaster);
    const uint8_t *slave = sync_of(kGdcSlave);
    // The screen whose back porch is shorter starts earlier by the difference.
    const int32_t m_vbp = master[7] >> 2;
    const int32_t s_vbp = slave[7] >> 2;
    // At least one top is 0: back porches of 33 and 25 give text_top 8 and graph_top 0.
    const int32_t text_top = m_vbp >= s_vbp ? m_vbp - s_vbp : 0;
    const int32_t graph_top = m_vbp >= s_vbp ? 0 : s_vbp - m_vbp;
    int32_t text_end = text_top + active_lines(master);
    int32_t graph_end = graph_top + active_lines(slave);
    if (gdc.display_flags & kGdcDisplay15kHz) {
        text_end <<= 1;
        graph_end <<= 1;
    }
    text_end = std::min(text_end, kLayerLines);
    graph_end = std::min(graph_end, kLayerLines);

    if (text_top == geo.text_top && text_end == geo.text_end && graph_top == geo.graph_top &&
        graph_end == geo.graph_end)
        return false;
    geo.text_top = text_top;
    geo.text_end = text_end;
    geo.graph_top = graph_top;
    geo.graph_end = graph_end;

    // Rounds up to a multiple of 8: 400 stays 400, 401 becomes 408.
    const int32_t height = (std::max(text_end, graph_end) + 7) & 0x7F8;
    if (height != geo.screen_height) {
        geo.screen_height = height;
        host_screen_set_height(0, height);
    }
    geo.text_offset = text_top * kLayerPitch;
    geo.graph_offset = graph_top * kLayerPitch;

    // Lines outside a screen show nothing of it.
    clear_lines(screen_text_layer, 0, text_top);
    // The rounded height can lie past both ends, so these lines need clearing too.
    clear_lines(screen_text_layer, text_end, height);
    for (uint8_t *page : {screen_graph_page0, screen_graph_page1}) {
        clear_lines(page, 0, graph_top);
        clear_lines(page, graph_end, height);
    }
    return true;
}

void display_geometry_apply_wide() {
    // Must come before the width update, which takes its column limit from wide.
    geo.wide = machine_config.gdc_over_80 ? 1 : 0;
    display_geometry_update_width();
}
