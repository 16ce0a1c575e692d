// The GDC pair as the frame loop sees it: the two parts of a frame, the
// retrace status bit and the retrace-interrupt latch armed through port 64h.
#include "display/display.h"

uint32_t gdc_display_clocks() { return gdc.display_clocks; }
uint32_t gdc_vblank_clocks() { return gdc.vblank_clocks; }

void gdc_set_vsync_status(uint8_t status) { gdc.vsync_status = status; }
uint8_t gdc_vsync_status() { return gdc.vsync_status; }

bool gdc_take_vsync_latch() {
    const bool armed = gdc.vsync_irq_request != 0;
    gdc.vsync_irq_request = 0;
    return armed;
}
void gdc_set_vsync_latch() { gdc.vsync_irq_request = 1; }

uint16_t gdc_cursor_form() {
    const uint8_t *para = gdc.unit[kGdcMaster].para;
    return static_cast<uint16_t>(para[kGdcParaCsrform + 1] | para[kGdcParaCsrform + 2] << 8);
}

uint8_t gdc_mode1() { return gdc.mode1; }
uint8_t gdc_extended_mode() { return gdc.ext_mode; }
void gdc_set_extended_mode(uint8_t value) { gdc.ext_mode = value; }
