// Core input mapping through the input slots: host keys to PC-98 key codes
// under both layouts, make/break de-duplication, pointer, mouse buttons and
// the pad modes.
#include <cmath>
#include <limits>

#include "engine/core_descriptor.h"
#include "engine/input.h"
#include "engine/input_host.h"
#include "engine/session.h"
#include "bus/event.h"
#include "tests/board/keystat_test_support.h"

namespace {

// Each test feeds InputEvent records to session_input through the fixture's send or key, then
// looks at where the event should surface: bytes from take_keys, the host mouse counters and
// buttons, the host pad byte, or session_input_state. The fixture puts these back to rest before
// each test, because the mouse and pad are reached through free functions rather than through the
// session object. Key bytes and pointer motion are consumed by reading them, so each expectation
// covers what happened since the previous read. Most tables are sequences whose rows build on the
// state left by the row before, so their order matters.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Uses int16_t because host_mouse_read writes through pointers to these fields; the defaulted
// comparison lets one EXPECT_EQ check both axes.
struct Motion {
    int16_t x, y;
    bool operator==(const Motion &) const = default;
};

class InputTest : public ::testing::Test {
  protected:
    FirmwareFolder folder;
    Pc98Session session;

    void SetUp() override {
        // Set before keyboard_reset receives the configuration, so a held key adds no repeats to
        // the expected byte lists.
        machine_config.key_repeat = 0;
        event_reset_all();
        keyboard_reset(machine_config);
        keystat_init();
        // Without this flag session_input drops events, as IgnoredWithoutTheMachine checks.
        session.machine_active = 1;
        session_input_reset(&session);
        // The third argument 1 clears the accumulated motion, so nothing is left over from an
        // earlier test.
        host_mouse_read(nullptr, nullptr, 1);
        // The tests count on both buttons starting released: the first MouseButtons case expects
        // 0x20, which needs the right button's bit to be set already.
        host_mouse_button(1);
        host_mouse_button(3);
        // The pad byte is active low, so 0xFF means that nothing is pressed.
        host_pad_set(0xFF);
    }
    void TearDown() override { event_reset_all(); }

    // Fills the event by position, with 0 in its second field. The defaults let a caller stop at
    // the last field its kind uses; an axis event has to pass zeros for pressed, x and y to reach
    // value.
    void send(uint32_t kind, int32_t code, int32_t pressed, float x = 0, float y = 0, float value = 0) {
        const InputEvent event{kind, 0, code, pressed, x, y, value};
        session_input(&session, &event);
    }
    void key(uint32_t kind, int32_t code, bool pressed) { send(kind, code, pressed ? 1 : 0); }
    // Reads and clears in one call, so each result is the motion since the previous take_motion
    // and not a running total.
    static Motion take_motion() {
        Motion m{};
        host_mouse_read(&m.x, &m.y, 1);
        return m;
    }
};

// One host usage with the make code expected under each layout. The two columns differ in four
// rows: 0x2F, 0x30, 0x31 and 0x35.
struct UsageRow {
    uint8_t usage;
    uint8_t jp106;
    uint8_t us101;
};

// Every mapped usage; the Page Up/Down rows give the unswapped codes.
constexpr UsageRow kUsages[] = {
    {0x04, 0x1D, 0x1D}, {0x05, 0x2D, 0x2D}, {0x06, 0x2B, 0x2B}, {0x07, 0x1F, 0x1F}, {0x08, 0x12, 0x12},
    {0x09, 0x20, 0x20}, {0x0A, 0x21, 0x21}, {0x0B, 0x22, 0x22}, {0x0C, 0x17, 0x17}, {0x0D, 0x23, 0x23},
    {0x0E, 0x24, 0x24}, {0x0F, 0x25, 0x25}, {0x10, 0x2F, 0x2F}, {0x11, 0x2E, 0x2E}, {0x12, 0x18, 0x18},
    {0x13, 0x19, 0x19}, {0x14, 0x10, 0x10}, {0x15, 0x13, 0x13}, {0x16, 0x1E, 0x1E}, {0x17, 0x14, 0x14},
    {0x18, 0x16, 0x16}, {0x19, 0x2C, 0x2C}, {0x1A, 0x11, 0x11}, {0x1B, 0x2A, 0x2A}, {0x1C, 0x15, 0x15},
    {0x1D, 0x29, 0x29}, {0x1E, 0x01, 0x01}, {0x1F, 0x02, 0x02}, {0x20, 0x03, 0x03}, {0x21, 0x04, 0x04},
    {0x22, 0x05, 0x05}, {0x23, 0x06, 0x06}, {0x24, 0x07, 0x07}, {0x25, 0x08, 0x08}, {0x26, 0x09, 0x09},
    {0x27, 0x0A, 0x0A}, {0x28, 0x1C, 0x1C}, {0x29, 0x00, 0x00}, {0x2A, 0x0E, 0x0E}, {0x2B, 0x0F, 0x0F},
    {0x2C, 0x34, 0x34}, {0x2D, 0x0B, 0x0B}, {0x2E, 0x0C, 0x0C}, {0x2F, 0x1A, 0x1B}, {0x30, 0x1B, 0x28},
    {0x31, 0x28, 0x0D}, {0x32, 0x28, 0x28}, {0x33, 0x26, 0x26}, {0x34, 0x27, 0x27}, {0x35, 0x72, 0x1A},
    {0x36, 0x30, 0x30}, {0x37, 0x31, 0x31}, {0x38, 0x32, 0x32}, {0x39, 0x71, 0x71}, {0x3A, 0x62, 0x62},
    {0x3B, 0x63, 0x63}, {0x3C, 0x64, 0x64}, {0x3D, 0x65, 0x65}, {0x3E, 0x66, 0x66}, {0x3F, 0x67, 0x67},
    {0x40, 0x68, 0x68}, {0x41, 0x69, 0x69}, {0x42, 0x6A, 0x6A}, {0x43, 0x6B, 0x6B}, {0x44, 0x52, 0x52},
    {0x45, 0x53, 0x53}, {0x46, 0x61, 0x61}, {0x48, 0x60, 0x60}, {0x49, 0x38, 0x38}, {0x4A, 0x3E, 0x3E},
    {0x4B, 0x36, 0x36}, {0x4C, 0x39, 0x39}, {0x4D, 0x3F, 0x3F}, {0x4E, 0x37, 0x37}, {0x4F, 0x3C, 0x3C},
    {0x50, 0x3B, 0x3B}, {0x51, 0x3D, 0x3D}, {0x52, 0x3A, 0x3A}, {0x54, 0x41, 0x41}, {0x55, 0x45, 0x45},
    {0x56, 0x40, 0x40}, {0x57, 0x49, 0x49}, {0x58, 0x1C, 0x1C}, {0x59, 0x4A, 0x4A}, {0x5A, 0x4B, 0x4B},
    {0x5B, 0x4C, 0x4C}, {0x5C, 0x46, 0x46}, {0x5D, 0x47, 0x47}, {0x5E, 0x48, 0x48}, {0x5F, 0x42, 0x42},
    {0x60, 0x43, 0x43}, {0x61, 0x44, 0x44}, {0x62, 0x4E, 0x4E}, {0x63, 0x50, 0x50}, {0x65, 0x79, 0x79},
    {0x67, 0x4D, 0x4D}, {0x68, 0x54, 0x54}, {0x69, 0x55, 0x55}, {0x6A, 0x56, 0x56}, {0x85, 0x4F, 0x4F},
    {0x87, 0x33, 0x33}, {0x88, 0x72, 0x72}, {0x89, 0x0D, 0x0D}, {0x8A, 0x35, 0x35}, {0x8B, 0x51, 0x51},
    {0xE0, 0x74, 0x74}, {0xE1, 0x70, 0x70}, {0xE2, 0x51, 0x51}, {0xE3, 0x77, 0x77}, {0xE4, 0x73, 0x73},
    {0xE5, 0x7D, 0x7D}, {0xE6, 0x35, 0x35}, {0xE7, 0x78, 0x78},
};
// Pins the row count. A row lost by accident would otherwise turn that usage into one expected to
// send nothing, so a deliberate change to the table has to change this number too.
static_assert(std::size(kUsages) == 113);

// Every usage 00h-FFh pressed and released under both layouts and both
// roll-key settings: mapped ones send their make and break, the rest nothing.
TEST_F(InputTest, HostKeyTableUnderBothLayouts) {
    keystat.keyboard_mode = 3; // so that the Windows keys and RSHIFT pass as themselves
    for (int us = 0; us < 2; us++) {
        for (int swap = 0; swap < 2; swap++) {
            SCOPED_TRACE(testing::Message() << "us101 " << us << " swap " << swap);
            session.us_layout = uint8_t(us);
            session.swap_roll_keys = uint8_t(swap);
            // 0xFF marks a usage that sends nothing. It cannot clash with a real code, as the
            // codes in the table are all below 0x80.
            uint8_t expected[256];
            std::fill(std::begin(expected), std::end(expected), 0xFF);
            for (const UsageRow &row : kUsages)
                expected[row.usage] = us ? row.us101 : row.jp106;
            // With the swap on, usage 0x4B expects 0x37 and 0x4E expects 0x36, the reverse of
            // their table rows.
            if (swap) std::swap(expected[0x4B], expected[0x4E]);
            // Runs one step past each end of the byte range, so -1 and 0x100 are shown to be
            // ignored and not wrapped onto a valid usage.
            for (int usage = -1; usage <= 0x100; usage++) {
                key(INPUT_HOST_KEY, usage, true);
                // Releasing before the next usage matters because some usages share a code: 0x28
                // and 0x58 both give 0x1C, and a key still held would swallow the second make.
                key(INPUT_HOST_KEY, usage, false);
                const uint8_t code = usage >= 0 && usage < 256 ? expected[usage] : 0xFF;
                // The break byte is the make code with bit 7 set. Code 0x00 is a real key, with
                // make 0x00 and break 0x80, so the test for "no key" compares with 0xFF and not
                // with zero.
                const Bytes want = code == 0xFF ? Bytes{} : Bytes{code, uint8_t(code | 0x80)};
                EXPECT_EQ(take_keys(), want) << "usage " << std::hex << usage;
            }
        }
    }
}

// Checks that bytes follow changes of key state and not events: a repeated press, a repeated
// release and a release without a press add nothing.
TEST_F(InputTest, MakeAndBreakOnlyOnChange) {
    key(INPUT_HOST_KEY, 0x04, true);
    key(INPUT_HOST_KEY, 0x04, true);
    EXPECT_EQ(take_keys(), (Bytes{0x1D}));
    key(INPUT_HOST_KEY, 0x04, false);
    key(INPUT_HOST_KEY, 0x04, false);
    EXPECT_EQ(take_keys(), (Bytes{0x9D}));
    key(INPUT_HOST_KEY, 0x05, false); // released, never pressed
    EXPECT_EQ(take_keys(), Bytes{});
    // Enter and Keypad Enter are one PC-98 key: the second press is a repeat.
    key(INPUT_HOST_KEY, 0x28, true);
    // The bytes are read only after the last of the four events, so this requires one make and one
    // break in total but does not say which of the two releases sends the break.
    key(INPUT_HOST_KEY, 0x58, true);
    key(INPUT_HOST_KEY, 0x58, false);
    key(INPUT_HOST_KEY, 0x28, false);
    EXPECT_EQ(take_keys(), (Bytes{0x1C, 0x9C}));
    // PC-98 key codes directly: 0..127 only.
    key(INPUT_PC98_KEY, 0x1C, true);
    // If 0x80 passed, its byte would look like the break of key 0x00.
    key(INPUT_PC98_KEY, 0x80, true);
    key(INPUT_PC98_KEY, -1, true);
    EXPECT_EQ(take_keys(), (Bytes{0x1C}));
}

// Positions are fractions of a 640 by 400 area and the motion is the difference between successive
// positions, so each expected value depends on the last accepted event.
TEST_F(InputTest, AbsolutePointer) {
    send(INPUT_POINTER_ABS, 0, 0, 0.5f, 0.5f);
    EXPECT_EQ(take_motion(), (Motion{0, 0})) << "the first position only sets the origin";
    // (0.75 - 0.5) * 640 = 160, with y unchanged.
    send(INPUT_POINTER_ABS, 0, 0, 0.75f, 0.5f);
    EXPECT_EQ(take_motion(), (Motion{160, 0}));
    // After the clamp x moves (1.0 - 0.75) * 640 = 160 and y moves (0.25 - 0.5) * 400 = -100.
    send(INPUT_POINTER_ABS, 0, 0, 1.7f, 0.25f); // x treated as 1.0
    EXPECT_EQ(take_motion(), (Motion{160, -100}));
    // The NaN in x discards the whole event, including its valid y. Had y = 0.0 been stored, the
    // next event would report a y motion of 100 instead of 0.
    send(INPUT_POINTER_ABS, 0, 0, kNaN, 0.0f); // rejected
    // Minus infinity is clamped to 0.0 and not rejected, so x moves the full width from 1.0 to
    // 0.0, which is -640.
    send(INPUT_POINTER_ABS, 0, 0, -kInf, 0.25f);
    EXPECT_EQ(take_motion(), (Motion{-640, 0}));
    EXPECT_EQ(session_input_state().pointer_x, 0.0f);
}

TEST_F(InputTest, RelativePointer) {
    struct Case {
        float x, y;
        Motion moved;
    };
    // Halves round away from zero: 0.5 gives 1 and -2.5 gives -3, while 7.49 gives 7. A NaN on
    // either axis drops both, and huge or infinite values stop at 32000, which still fits int16_t.
    const Case cases[] = {
        {0.4f, -0.4f, {0, 0}}, {0.5f, -0.5f, {1, -1}}, {-2.5f, 7.49f, {-3, 7}},
        {kNaN, 3.0f, {0, 0}},  {5.0f, kNaN, {0, 0}},   {1e30f, -kInf, {32000, -32000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        send(INPUT_POINTER_MOVE, 0, 0, c.x, c.y);
        EXPECT_EQ(take_motion(), c.moved);
    }
}

TEST_F(InputTest, MouseButtons) {
    struct Case {
        int32_t code;
        int32_t pressed;
        uint8_t buttons; // bit 7 left, bit 5 right, set = released
    };
    // The states build up from 0xA0, both released: pressing 0 clears bit 7 (0x20) and pressing 1
    // clears bit 5 (0x00). Codes 2 and -1 are no buttons and leave the byte as it was.
    const Case cases[] = {{0, 1, 0x20}, {1, 1, 0x00}, {2, 1, 0x00},
                          {0, 0, 0x80}, {1, 0, 0xA0}, {-1, 1, 0xA0}};
    for (const Case &c : cases) {
        send(INPUT_MOUSE_BUTTON, c.code, c.pressed);
        EXPECT_EQ(host_mouse_read(nullptr, nullptr, 0), c.buttons) << c.code << " " << c.pressed;
    }
}

TEST_F(InputTest, AtariPad) {
    struct Step {
        int32_t button;
        int32_t pressed;
        uint8_t pad;
    };
    // The byte carries over from row to row. Button 0 clears bit 0, button 3 bit 3, 4 bit 6, 5 bit
    // 7, 6 bit 4 and 7 bit 5, which takes 0xFF down to 0x06. Releasing 4 then sets bit 6 (0x46)
    // and releasing 0 sets bit 0 (0x47).
    const Step steps[] = {
        {0, 1, 0xFE}, {4, 1, 0xBE}, {5, 1, 0x3E},  {6, 1, 0x2E},
        {7, 1, 0x0E}, {3, 1, 0x06}, {16, 1, 0x06}, {-1, 1, 0x06}, // not buttons
        {4, 0, 0x46}, {0, 0, 0x47}, {8, 1, 0x47},                 // buttons 8-15 are not on the byte
    };
    for (const Step &s : steps) {
        send(INPUT_PAD_BUTTON, s.button, s.pressed);
        EXPECT_EQ(host_pad_read(), s.pad) << s.button << " " << s.pressed;
    }
    // In the session's default pad mode the buttons reach only the pad byte and never the
    // keyboard.
    EXPECT_EQ(take_keys(), Bytes{});
}

// Switches pad_mode on a live session while some buttons stay held, so the held-button mask has to
// survive the mode changes.
TEST_F(InputTest, PadAsKeysAndAsMouse) {
    session.pad_mode = "arrows";
    send(INPUT_PAD_BUTTON, 0, 1);
    // A second press of a held button sends no second make; only 0x3A and its break 0xBA are
    // expected.
    send(INPUT_PAD_BUTTON, 0, 1);
    // Button 12 has no key in this mode, so it adds no byte, yet it still counts as held in the
    // mask checked below.
    send(INPUT_PAD_BUTTON, 12, 1);
    send(INPUT_PAD_BUTTON, 0, 0);
    EXPECT_EQ(take_keys(), (Bytes{0x3A, 0xBA}));
    session.pad_mode = "keypad";
    send(INPUT_PAD_BUTTON, 3, 1);
    EXPECT_EQ(take_keys(), (Bytes{0x48}));
    session.pad_mode = "mouse";
    // In mouse mode button 4 acts as left and 5 as right: both down give 0x00, and releasing 4
    // sets bit 7 again (0x80).
    send(INPUT_PAD_BUTTON, 4, 1);
    send(INPUT_PAD_BUTTON, 5, 1);
    EXPECT_EQ(host_mouse_read(nullptr, nullptr, 0), 0x00);
    send(INPUT_PAD_BUTTON, 4, 0);
    EXPECT_EQ(host_mouse_read(nullptr, nullptr, 0), 0x80);
    session.pad_mode = "off";
    send(INPUT_PAD_BUTTON, 9, 1);
    EXPECT_EQ(take_keys(), Bytes{});
    EXPECT_EQ(host_pad_read(), 0xFF);
    // The mask follows the buttons in every mode, "off" included. Buttons 0 and 4 were released,
    // so 3, 5, 9 and 12 remain.
    EXPECT_EQ(session_input_state().pad_buttons, (1u << 3) | (1u << 5) | (1u << 9) | (1u << 12));

    // The pad column of both key modes.
    const uint8_t arrows[16] = {0x3A, 0x3D, 0x3B, 0x3C, 0x29, 0x2A, 0x34, 0x74,
                                0x1C, 0x00, 0x0E, 0x7D, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t keypad_directions[4] = {0x43, 0x4B, 0x46, 0x48};
    // The keypad mode replaces only the four directions; buttons 4 to 15 share the arrows column,
    // where 0xFF means no key and the 0x00 of button 9 is a real code.
    for (uint32_t b = 0; b < 16; b++) {
        EXPECT_EQ(session_pad_key_code("arrows", b), arrows[b]) << b;
        EXPECT_EQ(session_pad_key_code("keypad", b), b < 4 ? keypad_directions[b] : arrows[b]) << b;
    }
}

TEST_F(InputTest, PadAxes) {
    struct Case {
        int32_t axis;
        float value;
        float x, y;
    };
    // Each row lists both stick values after its event, so the axis that was not addressed must
    // keep its value. NaN leaves the stick unchanged, infinity and -1e9 are clamped to 1 and -1,
    // and axis 2 is ignored.
    const Case cases[] = {
        {0, 0.5f, 0.5f, 0.0f}, {1, -0.25f, 0.5f, -0.25f}, {0, kNaN, 0.5f, -0.25f},
        {1, kInf, 0.5f, 1.0f}, {0, -1e9f, -1.0f, 1.0f},   {2, 0.7f, -1.0f, 1.0f},
    };
    for (const Case &c : cases) {
        send(INPUT_PAD_AXIS, c.axis, 0, 0, 0, c.value);
        EXPECT_EQ(session_input_state().stick_x, c.x);
        EXPECT_EQ(session_input_state().stick_y, c.y);
    }
}

// Puts every kind of input into a non-idle state, releases all of it with one call and then checks
// that input works normally again.
TEST_F(InputTest, ReleaseAll) {
    key(INPUT_HOST_KEY, 0x04, true);
    send(INPUT_PAD_BUTTON, 0, 1);
    send(INPUT_PAD_AXIS, 0, 0, 0, 0, 0.9f);
    send(INPUT_MOUSE_BUTTON, 0, 1);
    send(INPUT_POINTER_ABS, 0, 0, 0.25f, 0.25f);
    // Discards the make of the held key, so the bytes read after the release contain only its
    // break.
    take_keys();
    session_release_input(&session);
    EXPECT_EQ(take_keys(), (Bytes{0x9D}));
    EXPECT_EQ(host_pad_read(), 0xFF);
    EXPECT_EQ(host_mouse_read(nullptr, nullptr, 0), 0xA0);
    EXPECT_EQ(session_input_state().pad_buttons, 0);
    EXPECT_EQ(session_input_state().stick_x, 0.0f);
    // The key can be pressed again, and the next position is a fresh origin.
    key(INPUT_HOST_KEY, 0x04, true);
    EXPECT_EQ(take_keys(), (Bytes{0x1D}));
    // Had the old position of 0.25 survived, this event would report a motion of 320 and 200.
    send(INPUT_POINTER_ABS, 0, 0, 0.75f, 0.75f);
    EXPECT_EQ(take_motion(), (Motion{0, 0}));
}

TEST_F(InputTest, IgnoredWithoutTheMachine) {
    Pc98Session other; // has not got the machine
    const InputEvent press{INPUT_HOST_KEY, 0, 0x04, 1, 0, 0, 0};
    session_input(&other, &press);
    session_input(&session, nullptr);
    session_release_input(&other);
    // A kind that session_input does not handle; its other fields describe a valid key press, so
    // treating it as a key would show up as a byte.
    const InputEvent unknown{6, 0, 0x04, 1, 0, 0, 0};
    session_input(&session, &unknown);
    EXPECT_EQ(take_keys(), Bytes{});
}

} // namespace
