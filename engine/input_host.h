#pragma once
// The host platform calls the input mapping makes: the bus mouse's motion
// and button accumulator, the joystick pad byte and the host screen size.
// Until the host platform layer defines them, engine/input_host_stub.cpp
// holds weak stand-ins with the same behaviour.
#include <cstdint>

// Adds motion, each axis clamped to -32000..32000.
void host_mouse_move(int32_t dx, int32_t dy);
// 0 left down, 1 left up, 2 right down, 3 right up: 1; any other code: 0.
int32_t host_mouse_button(int32_t code);
// Motion since the last clearing read (either pointer may be null) and the
// button byte: bit 7 left, bit 5 right, a set bit = released.
uint8_t host_mouse_read(int16_t *x, int16_t *y, int32_t clear);
// The joystick pad byte, active low (FFh: nothing pressed).
void host_pad_set(uint8_t value);
uint8_t host_pad_read();
// The host screen's current size: 640 x 400 until one is set.
void host_screen_get_size(int32_t *width, int32_t *height);
