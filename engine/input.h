#pragma once
// Core input mapping: what the host's input records (core slot 14) become
// in the emulated machine. Host keyboard keys arrive as USB HID usages and
// are mapped to PC-98 key codes under the "jp106" or "us101" layout (with
// Page Up and Page Down optionally swapped onto ROLL DOWN and ROLL UP); each
// make and break reaches the key state (board/keystat.h) once, however
// often the host repeats it. Pointer records drive the bus mouse, pad
// records the joystick byte, the mouse buttons or synthetic key presses,
// depending on the "joypad_mode" option.
//
// The state lives here, for the session that owns the machine; a session
// that takes the machine over starts from the initial state.
#include <cstdint>

struct Pc98Session;

struct SessionInputState {
    uint16_t pad_buttons; // bit n set while pad button n is held
    float stick_x;        // pad axis 0, -1..1
    float stick_y;        // pad axis 1, -1..1
    float pointer_x;      // last absolute pointer position, 0..1 (0.5 at start)
    float pointer_y;
    uint8_t pointer_known; // a position was seen since start or release-all
    uint8_t key_down[128]; // 1 while the core holds that PC-98 key down
};

// Session creation: the initial input state, owned by `session`.
void session_input_reset(const Pc98Session *session);
// Releases every key the core holds and forgets them, so that the next make
// of any key reaches the core again (a power-on reset). Call under session_mutex.
void session_keys_release();
// The state the frame step reads (pad buttons and stick axes in "mouse" mode).
const SessionInputState &session_input_state();

// A PC-98 key's make (pressed) or break, passed on only when it changes what
// the core holds; codes from 80h are ignored. Call under session_mutex.
void session_key_edge(Pc98Session *session, uint32_t code, bool pressed);
// The code the lookups below answer for "no key".
inline constexpr uint8_t SESSION_NO_KEY = 0xFF;
// The key a pad button stands for in the "arrows" and "keypad" modes (the
// keypad column exactly for "keypad"), FFh for none.
uint8_t session_pad_key_code(const char *pad_mode, uint32_t button);
// The PC-98 key code of a HID keyboard usage, FFh for an unmapped usage.
uint8_t session_hid_key_code(uint32_t usage, bool us_layout, bool swap_roll_keys);
