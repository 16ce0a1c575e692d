// Temporary bodies until the accelerator module lands; the real module replaces this file.
#include "wab/wab.h"

ClvgaState *clvga = nullptr;


void clvga_reset(const MachineConfig &) {}
void clvga_bind() {}
void clvga_create() {}
void clvga_destroy() {}
void clvga_update_windows() {}
void clvga_reset_vram() {}
bool clvga_is_board_port(uint16_t) { return false; }
void clvga_board_out_w(uint16_t, uint16_t) {}
uint16_t clvga_board_in_w(uint16_t) { return 0xFFFF; }
void clvga_board_out_d(uint16_t, uint32_t) {}
uint32_t clvga_board_in_d(uint16_t) { return 0xFFFFFFFF; }
void clvga_set_linear_window(uint32_t) {}
