// Weak stand-ins for the host platform's mouse, pad and screen size; the
// platform layer's own definitions take these places once they exist.
#include <algorithm>

#include "engine/input_host.h"

namespace {

// Stays below 32767, so the casts to int16_t in host_mouse_read keep the value.
constexpr int64_t kMotionLimit = 32000;

int32_t motion_x = 0;
int32_t motion_y = 0;
uint8_t mouse_buttons = 0xA0; // both released
uint8_t pad_byte = 0xFF;

} // namespace

__attribute__((weak)) void host_mouse_move(int32_t dx, int32_t dy) {
    // The sum is made in 64 bits so a large dx cannot overflow before the clamp; 31990 plus 20
    // stops at 32000.
    motion_x = int32_t(std::clamp<int64_t>(int64_t{motion_x} + dx, -kMotionLimit, kMotionLimit));
    motion_y = int32_t(std::clamp<int64_t>(int64_t{motion_y} + dy, -kMotionLimit, kMotionLimit));
}

// A pressed button reads as a clear bit, bit 7 for codes 0 and 1, bit 5 for 2 and 3; code 0 turns
// 0xA0 into 0x20.
__attribute__((weak)) int32_t host_mouse_button(int32_t code) {
    switch (code) {
    case 0: mouse_buttons &= 0x7F; return 1;
    case 1: mouse_buttons |= 0x80; return 1;
    case 2: mouse_buttons &= 0xDF; return 1;
    case 3: mouse_buttons |= 0x20; return 1;
    default: return 0;
    }
}

__attribute__((weak)) uint8_t host_mouse_read(int16_t *x, int16_t *y, int32_t clear) {
    if (x) *x = int16_t(motion_x);
    if (y) *y = int16_t(motion_y);
    // Clearing drops both axes, even one whose pointer was null.
    if (clear) motion_x = motion_y = 0;
    return mouse_buttons;
}

__attribute__((weak)) void host_pad_set(uint8_t value) {
    pad_byte = value;
}

__attribute__((weak)) uint8_t host_pad_read() {
    return pad_byte;
}

__attribute__((weak)) void host_screen_get_size(int32_t *width, int32_t *height) {
    if (width) *width = 640;
    if (height) *height = 400;
}
