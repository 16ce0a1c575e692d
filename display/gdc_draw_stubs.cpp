// Temporary bodies until the drawing engine lands: the figures draw nothing.
#include "display/gdc_draw.h"

void gdc_draw_dot(uint32_t, const uint8_t *, uint16_t, uint8_t) {}
void gdc_draw_line(uint32_t, const uint8_t *, uint16_t, uint8_t) {}
void gdc_draw_pattern(uint32_t, const uint8_t *, uint16_t, uint8_t) {}
void gdc_draw_circle(uint32_t, const uint8_t *, uint16_t, uint8_t) {}
void gdc_draw_rectangle(uint32_t, const uint8_t *, uint16_t, uint8_t) {}
void gdc_draw_gchar(uint32_t, const uint8_t *, const uint8_t *, uint8_t) {}
void gdc_draw_write() {}
