// Core input callbacks: one input record, and release of everything held.
#include "engine/input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/core_descriptor.h"
#include "engine/input_host.h"
#include "engine/session.h"
#include "board/keystat.h"

namespace {

constexpr uint32_t kPadButtons = 16;
constexpr float kMotionLimit = 32000.0f; // the bus mouse accumulator's range

struct UsageKey {
    uint8_t usage;
    uint8_t code;
};

// HID keyboard usages that map the same under both layouts.
// clang-format off
constexpr UsageKey kUsageKeys[] = {
    // letters A-Z
    {0x04, 0x1D}, {0x05, 0x2D}, {0x06, 0x2B}, {0x07, 0x1F}, {0x08, 0x12}, {0x09, 0x20}, {0x0A, 0x21},
    {0x0B, 0x22}, {0x0C, 0x17}, {0x0D, 0x23}, {0x0E, 0x24}, {0x0F, 0x25}, {0x10, 0x2F}, {0x11, 0x2E},
    {0x12, 0x18}, {0x13, 0x19}, {0x14, 0x10}, {0x15, 0x13}, {0x16, 0x1E}, {0x17, 0x14}, {0x18, 0x16},
    {0x19, 0x2C}, {0x1A, 0x11}, {0x1B, 0x2A}, {0x1C, 0x15}, {0x1D, 0x29},
    // digits 1-0
    {0x1E, 0x01}, {0x1F, 0x02}, {0x20, 0x03}, {0x21, 0x04}, {0x22, 0x05}, {0x23, 0x06}, {0x24, 0x07},
    {0x25, 0x08}, {0x26, 0x09}, {0x27, 0x0A},
    // Enter, Escape, Backspace, Tab, Space, Minus, Equals, Non-US hash, Semicolon, Quote, Comma,
    // Period, Slash, Caps Lock
    {0x28, 0x1C}, {0x29, 0x00}, {0x2A, 0x0E}, {0x2B, 0x0F}, {0x2C, 0x34}, {0x2D, 0x0B}, {0x2E, 0x0C},
    {0x32, 0x28}, {0x33, 0x26}, {0x34, 0x27}, {0x36, 0x30}, {0x37, 0x31}, {0x38, 0x32}, {0x39, 0x71},
    // F1-F12 (F11 and F12 as VF1 and VF2)
    {0x3A, 0x62}, {0x3B, 0x63}, {0x3C, 0x64}, {0x3D, 0x65}, {0x3E, 0x66}, {0x3F, 0x67}, {0x40, 0x68},
    {0x41, 0x69}, {0x42, 0x6A}, {0x43, 0x6B}, {0x44, 0x52}, {0x45, 0x53},
    // Print Screen, Pause, Insert, Home, Delete, End, the arrows
    {0x46, 0x61}, {0x48, 0x60}, {0x49, 0x38}, {0x4A, 0x3E}, {0x4C, 0x39}, {0x4D, 0x3F}, {0x4F, 0x3C},
    {0x50, 0x3B}, {0x51, 0x3D}, {0x52, 0x3A},
    // keypad / * - + Enter 1-9 0 .
    {0x54, 0x41}, {0x55, 0x45}, {0x56, 0x40}, {0x57, 0x49}, {0x58, 0x1C}, {0x59, 0x4A}, {0x5A, 0x4B},
    {0x5B, 0x4C}, {0x5C, 0x46}, {0x5D, 0x47}, {0x5E, 0x48}, {0x5F, 0x42}, {0x60, 0x43}, {0x61, 0x44},
    {0x62, 0x4E}, {0x63, 0x50},
    // Application, keypad =, F13-F15 (VF3-VF5), keypad comma
    {0x65, 0x79}, {0x67, 0x4D}, {0x68, 0x54}, {0x69, 0x55}, {0x6A, 0x56}, {0x85, 0x4F},
    // International1-5: ro, katakana/hiragana, yen, henkan (XFER), muhenkan (NFER)
    {0x87, 0x33}, {0x88, 0x72}, {0x89, 0x0D}, {0x8A, 0x35}, {0x8B, 0x51},
    // left Control, Shift, Alt, GUI; right Control, Shift, Alt, GUI
    {0xE0, 0x74}, {0xE1, 0x70}, {0xE2, 0x51}, {0xE3, 0x77}, {0xE4, 0x73}, {0xE5, 0x7D}, {0xE6, 0x35},
    {0xE7, 0x78},
};
// clang-format on
static_assert(std::size(kUsageKeys) == 107);

constexpr uint32_t kFirstUsage = 0x04;
constexpr uint32_t kLastUsage = 0xE7;

constexpr std::array<uint8_t, kLastUsage + 1> kUsageTable = [] {
    std::array<uint8_t, kLastUsage + 1> table{};
    table.fill(SESSION_NO_KEY);
    for (const UsageKey &k : kUsageKeys)
        table[k.usage] = k.code;
    return table;
}();

SessionInputState input_state;
const Pc98Session *input_owner = nullptr;

// The session that owns the machine now owns the input state too.
void adopt(const Pc98Session *session) {
    if (input_owner != session) session_input_reset(session);
}

// Mouse counts: clamped to what the accumulator holds while still a float,
// then the nearest integer, halves away from zero. `value` is not NaN.
int32_t round_motion(float value) {
    return int32_t(std::lround(std::clamp(value, -kMotionLimit, kMotionLimit)));
}

void mouse_button(int32_t button, bool pressed) {
    if (button == 0)
        host_mouse_button(pressed ? 0 : 1);
    else if (button == 1)
        host_mouse_button(pressed ? 2 : 3);
}

void relative_motion(float x, float y) {
    if (std::isnan(x) || std::isnan(y)) return;
    const int32_t dx = round_motion(x);
    const int32_t dy = round_motion(y);
    if (dx || dy) host_mouse_move(dx, dy);
}

void absolute_position(float x, float y) {
    if (std::isnan(x) || std::isnan(y)) return;
    x = std::clamp(x, 0.0f, 1.0f);
    y = std::clamp(y, 0.0f, 1.0f);
    int32_t width = 0, height = 0;
    host_screen_get_size(&width, &height);
    if (width <= 0) width = 640;
    if (height <= 0) height = 400;
    if (input_state.pointer_known) {
        const int32_t dx = round_motion(float(width) * (x - input_state.pointer_x));
        const int32_t dy = round_motion(float(height) * (y - input_state.pointer_y));
        if (dx || dy) host_mouse_move(dx, dy);
    }
    input_state.pointer_x = x;
    input_state.pointer_y = y;
    input_state.pointer_known = 1;
}

// The pad byte of "atari" mode, active low:
//   bit 0-3  buttons 0-3 (up, down, left, right)
//   bit 4-5  buttons 6-7
//   bit 6-7  buttons 4-5
uint8_t atari_pad_byte(uint16_t buttons) {
    static constexpr uint8_t kButtonOfBit[8] = {0, 1, 2, 3, 6, 7, 4, 5};
    uint8_t value = 0xFF;
    for (int bit = 0; bit < 8; bit++)
        if (buttons & (1u << kButtonOfBit[bit])) value &= uint8_t(~(1u << bit));
    return value;
}

void pad_button(Pc98Session *session, int32_t button, bool pressed) {
    if (button < 0 || uint32_t(button) >= kPadButtons) return;
    const uint16_t bit = uint16_t(1u << button);
    if (pressed)
        input_state.pad_buttons |= bit;
    else
        input_state.pad_buttons &= uint16_t(~bit);
    const std::string &mode = session->pad_mode;
    if (mode == "atari") {
        host_pad_set(atari_pad_byte(input_state.pad_buttons));
    } else if (mode == "mouse") {
        if (button == 4 || button == 5) mouse_button(button - 4, pressed);
    } else if (mode == "arrows" || mode == "keypad") {
        const uint8_t code = session_pad_key_code(mode.c_str(), uint32_t(button));
        if (code != SESSION_NO_KEY) session_key_edge(session, code, pressed);
    }
}

void pad_axis(int32_t axis, float value) {
    if (std::isnan(value)) return;
    value = std::clamp(value, -1.0f, 1.0f);
    if (axis == 0)
        input_state.stick_x = value;
    else if (axis == 1)
        input_state.stick_y = value;
}

} // namespace

void session_input_reset(const Pc98Session *session) {
    input_state = SessionInputState{};
    input_state.pointer_x = 0.5f;
    input_state.pointer_y = 0.5f;
    input_owner = session;
}

const SessionInputState &session_input_state() {
    return input_state;
}

uint8_t session_hid_key_code(uint32_t usage, bool us_layout, bool swap_roll_keys) {
    if (usage < kFirstUsage || usage > kLastUsage) return SESSION_NO_KEY;
    switch (usage) {
    // The keys whose tops differ between the layouts: the PC-98 key with the
    // same legend as the host key.
    case 0x2F: return us_layout ? 0x1B : 0x1A;      // "[", or "@" on a JIS board
    case 0x30: return us_layout ? 0x28 : 0x1B;      // "]", or "["
    case 0x31: return us_layout ? 0x0D : 0x28;      // "\", or "]"
    case 0x35: return us_layout ? 0x1A : 0x72;      // "`" as "@", or hankaku/zenkaku as KANA
    case 0x4B: return swap_roll_keys ? 0x37 : 0x36; // Page Up: ROLL DOWN or ROLL UP
    case 0x4E: return swap_roll_keys ? 0x36 : 0x37; // Page Down
    default: return kUsageTable[usage];
    }
}

uint8_t session_pad_key_code(const char *pad_mode, uint32_t button) {
    // Directions as cursor keys or keypad 8, 2, 4, 6; then the keys of host
    // Z, X, Space, Left Control, Enter, Escape, Backspace and Right Shift.
    static constexpr uint8_t kArrows[12] = {0x3A, 0x3D, 0x3B, 0x3C, 0x29, 0x2A,
                                            0x34, 0x74, 0x1C, 0x00, 0x0E, 0x7D};
    static constexpr uint8_t kKeypad[4] = {0x43, 0x4B, 0x46, 0x48};
    if (button >= std::size(kArrows)) return SESSION_NO_KEY;
    const bool keypad = pad_mode && std::string_view(pad_mode) == "keypad";
    return keypad && button < std::size(kKeypad) ? kKeypad[button] : kArrows[button];
}

void session_keys_release() {
    keystat_release_all();
    std::fill(std::begin(input_state.key_down), std::end(input_state.key_down), 0);
}

void session_key_edge(Pc98Session *session, uint32_t code, bool pressed) {
    if (code >= std::size(input_state.key_down)) return;
    adopt(session);
    uint8_t &down = input_state.key_down[code];
    if (pressed && !down) {
        keystat_key_down(uint8_t(code));
        down = 1;
    } else if (!pressed && down) {
        keystat_key_up(uint8_t(code));
        down = 0;
    }
}

void session_input(Pc98Session *session, const InputEvent *event) {
    if (!session || !event) return;
    const SessionLock lock(session, "session_input");
    if (!lock || !session_owns_machine(session)) return;
    adopt(session);
    const bool pressed = event->pressed != 0;
    switch (event->kind) {
    case INPUT_HOST_KEY: {
        if (event->code < 0) break;
        const uint8_t code =
            session_hid_key_code(uint32_t(event->code), session->us_layout, session->swap_roll_keys);
        if (code != SESSION_NO_KEY) session_key_edge(session, code, pressed);
        break;
    }
    case INPUT_PC98_KEY:
        if (event->code >= 0) session_key_edge(session, uint32_t(event->code), pressed);
        break;
    case INPUT_POINTER_MOVE: relative_motion(event->x, event->y); break;
    case INPUT_POINTER_ABS: absolute_position(event->x, event->y); break;
    case INPUT_MOUSE_BUTTON: mouse_button(event->code, pressed); break;
    case INPUT_PAD_BUTTON: pad_button(session, event->code, pressed); break;
    case INPUT_PAD_AXIS: pad_axis(event->code, event->value); break;
    default: break; // kind 6 and unknown kinds
    }
}

void session_release_input(Pc98Session *session) {
    if (!session) return;
    const SessionLock lock(session, "session_release_input");
    if (!lock || !session_owns_machine(session)) return;
    adopt(session);
    session_keys_release();
    input_state.pad_buttons = 0;
    input_state.stick_x = input_state.stick_y = 0.0f;
    input_state.pointer_known = 0;
    host_pad_set(0xFF);
    host_mouse_button(1);
    host_mouse_button(3);
}
