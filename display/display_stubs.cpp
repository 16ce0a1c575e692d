// Temporary bodies until the display module lands; the real module replaces this file.
#include "display/display.h"

void cgrom_reset(const MachineConfig &) {}
void cgrom_bind() {}
void crtc_reset(const MachineConfig &) {}
void crtc_bind() {}
void egc_reset(const MachineConfig &) {}
void egc_bind() {}
void pegc_reset(const MachineConfig &) {}
void pegc_bind() {}
void egc_write16(uint16_t, uint16_t) {}
void maketext_init() {}
void makegrph_init() {}
void gdc_draw_init() {}
void vramctrl_reset() {}
void font_init() {}
void font_load(const char *, int, const char *) {}
void font_build_chargraph(int) {}
