// Temporary bodies until the accelerator module lands; the real module replaces this file.
#include "wab/wab.h"

ClvgaState *clvga = nullptr;
WabState wab;

bool wab_multi_window() { return false; }
uint8_t wab_relay_bits() { return wab.relay & 3; }
void wab_update_frame() {}

void clvga_reset(const MachineConfig &) {}
void clvga_bind() {}
void wab_reset(const MachineConfig &) {}
void wab_bind() {}
void clvga_create() {}
void clvga_destroy() {}
void wab_alloc_frame_buffer() {}
void wab_free_frame_buffer() {}
bool wab_relay_active() { return false; }
const uint32_t *wab_output_frame(int32_t *width, int32_t *height) {
    if (width) *width = 0;
    if (height) *height = 0;
    return nullptr;
}
void wab_relay_sound_init() {}
void wab_set_relay(uint32_t) {}
void clvga_update_windows() {}
void clvga_reset_vram() {}
bool clvga_is_board_port(uint16_t) { return false; }
void clvga_board_out_w(uint16_t, uint16_t) {}
uint16_t clvga_board_in_w(uint16_t) { return 0xFFFF; }
void clvga_board_out_d(uint16_t, uint32_t) {}
uint32_t clvga_board_in_d(uint16_t) { return 0xFFFFFFFF; }
void clvga_set_linear_window(uint32_t) {}
