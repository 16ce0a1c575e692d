// Key state: the key map file, pressing and releasing on behalf of several
// sources, the lock keys, typematic repeat and the keyboard's command replies.
#include <string>

#include "keystat_test_support.h"
#include "bus/event.h"

namespace {

uint32_t fake_ms = 0;

std::string repeat(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; i++)
        out += text;
    return out;
}

class KeystatTest : public ::testing::Test {
  protected:
    FirmwareFolder folder;
    MachineConfig saved = machine_config; // taken with the folder set

    void SetUp() override {
        machine_config.key_repeat = 0;
        event_reset_all();
        keyboard_reset(machine_config);
        fake_ms = 0;
        keystat_set_clock([] { return fake_ms; });
        keystat_init();
    }
    void TearDown() override {
        keystat_set_clock(nullptr);
        event_reset_all();
        machine_config = saved; // the folder's destructor then clears bios_dir
    }

    // Loads a key map and returns what pressing then releasing `caller` sends.
    static std::pair<Bytes, Bytes> press_release(uint8_t caller) {
        keystat_key_down(caller);
        Bytes down = take_keys();
        keystat_key_up(caller);
        return {down, take_keys()};
    }
};

struct KeyMapCase {
    const char *what;
    std::string file; // bytes of key.txt ("" writes no file)
    uint8_t caller;   // key pressed and released
    Bytes down;       // codes sent on press
    Bytes up;         // codes sent on release
};

TEST_F(KeystatTest, KeyMapFile) {
    const std::string long_line = "A=SHIFT" + std::string(300, ' ') + "Z\n";
    const KeyMapCase cases[] = {
        {"no file: identity", "", 0x1D, {0x1D}, {0x9D}},
        {"'=' separator", "A=SHIFT Z\n", 0x1D, {0x70, 0x29}, {0xF0, 0xA9}},
        {"TAB separator, any case, aliases",
         "a\tshift [equ] ret\n",
         0x1D,
         {0x70, 0x4D, 0x1C},
         {0xF0, 0xCD, 0x9C}},
        {"UTF-8 byte-order mark skipped",
         "\xEF\xBB\xBF"
         "A=SHIFT Z\n",
         0x1D,
         {0x70, 0x29},
         {0xF0, 0xA9}},
        {"UTF-16 little-endian file ignored",
         std::string("\xFF\xFE"
                     "A\0=\0Z\0\n\0",
                     10),
         0x1D,
         {0x1D},
         {0x9D}},
        {"UTF-16 big-endian file ignored", std::string("\xFE\xFF\0A\0=\0Z\0\n", 10), 0x1D, {0x1D}, {0x9D}},
        {"four names keep the first three", "A=Q W E R\n", 0x1D, {0x10, 0x11, 0x12}, {0x90, 0x91, 0x92}},
        {"empty list disables the key", "X=\n", 0x2A, {}, {}},
        {"unknown names skipped, leading blanks", "  \tA= FOO  Z BAR\r\n", 0x1D, {0x29}, {0xA9}},
        {"unknown target ignored", "FOO=Z\nA B=Z\n", 0x1D, {0x29}, {0xA9}},
        {"later line wins, CR line ends", "A=Z\rA=X\r", 0x1D, {0x2A}, {0xAA}},
        {"a line keeps its first 255 bytes", long_line, 0x1D, {0x70}, {0xF0}},
        {"user key 1", "userkey1\tCTRL GRPH DEL\n", 0x90, {0x74, 0x73, 0x39}, {0xF4, 0xF3, 0xB9}},
        {"a user key takes fifteen names",
         "UserKey2=1 2 3 4 5 6 7 8 9 0 Q W E R T Y\n",
         0x91,
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12, 0x13, 0x14},
         {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x90, 0x91, 0x92, 0x93, 0x94}},
        {"the 16th name is looked at", "userkey2=" + repeat("FOO ", 15) + "Z\n", 0x91, {0x29}, {0xA9}},
        {"the 17th name is not", "userkey2=" + repeat("FOO ", 16) + "Z\n", 0x91, {}, {}},
    };
    for (const KeyMapCase &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file.empty())
            folder.remove_key_map();
        else
            folder.write_key_map(c.file);
        keystat_init();
        EXPECT_EQ(press_release(c.caller), std::make_pair(c.down, c.up));
    }
}

// Two host keys on one PC-98 key: the second press re-presses it, and only
// the source that pressed it last lets it go.
TEST_F(KeystatTest, TwoSourcesShareAKey) {
    folder.write_key_map("Q=A\n");
    keystat_init();
    keystat_key_down(0x1D);
    EXPECT_EQ(take_keys(), (Bytes{0x1D}));
    keystat_key_down(0x10);
    EXPECT_EQ(take_keys(), (Bytes{0x9D, 0x1D}));
    keystat_key_up(0x1D);
    EXPECT_EQ(take_keys(), Bytes{});
    keystat_key_up(0x10);
    EXPECT_EQ(take_keys(), (Bytes{0x9D}));

    // With command 9Ch's parameter at 70h a second press changes nothing.
    keystat_keyboard_command(0x9C);
    keystat_keyboard_command(0x70);
    keystat_key_down(0x1D);
    keystat_key_down(0x10);
    EXPECT_EQ(take_keys(), (Bytes{0x1D}));
    // Codes above the user keys are not keys.
    keystat_key_down(0x92);
    keystat_key_up(0xFF);
    EXPECT_EQ(take_keys(), Bytes{});
}

TEST_F(KeystatTest, HostKeysAndLocks) {
    struct Step {
        uint8_t host_code;
        Bytes sent;
    };
    const Step steps[] = {
        {0x71, {0x71}},             // CAPS toggles on
        {0xF1, {}},                 // its release does nothing
        {0x72, {0x72}},             // KANA toggles on
        {0x71, {0xF1}},             // CAPS toggles off
        {0x79, {0x71}},             // CAPS held
        {0xF9, {0xF1}}, {0x7A, {}}, // KANA is on: a held press does nothing,
        {0xFA, {0xF2}},             // its release lets KANA go, whoever locked it
        {0x1D, {0x1D}}, {0x9D, {0x9D}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.host_code);
        keystat_host_key(s.host_code);
        EXPECT_EQ(take_keys(), s.sent);
    }
}

// With keyboard mode 01h RSHIFT is SHIFT and the Windows keys do not exist;
// after command 95h 03h they are keys of their own.
TEST_F(KeystatTest, KeyboardModeGatesTheExtraKeys) {
    EXPECT_EQ(press_release(0x7D), std::make_pair(Bytes{0x70}, Bytes{0xF0}));
    EXPECT_EQ(press_release(0x77), std::make_pair(Bytes{}, Bytes{}));
    keystat_keyboard_command(0x95);
    keystat_keyboard_command(0x03);
    EXPECT_EQ(keystat.keyboard_mode, 0x03);
    EXPECT_EQ(press_release(0x7D), std::make_pair(Bytes{0x7D}, Bytes{0xFD}));
    EXPECT_EQ(press_release(0x77), std::make_pair(Bytes{0x77}, Bytes{0xF7}));
}

TEST_F(KeystatTest, CommandReplies) {
    struct Step {
        uint8_t byte;
        Bytes replies; // queued after this byte
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"96h identify", {{0x96, {0xFA, 0xA0, 0x83}}}},
        {"9Fh keyboard type", {{0x9F, {0xFA, 0xA0, 0x80}}}},
        {"unknown command refused", {{0x12, {0xFC}}}},
        {"95h mode", {{0x95, {0xFA}}, {0x02, {0xFA}}}},
        {"9Ch parameter", {{0x9C, {0xFA}}, {0x70, {0xFA}}}},
        {"9Dh 60h reads the locks", {{0x9D, {0xFA}}, {0x60, {0xFA, 0x70}}}},
        {"9Dh sets both locks", {{0x9D, {0xFA}}, {0x7C, {0xFA}}, {0x9D, {0xFA}}, {0x60, {0xFA, 0x7C}}}},
        {"9Dh with another value answers nothing", {{0x9D, {0xFA}}, {0x55, {}}, {0x96, {0xFA, 0xA0, 0x83}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        keystat_init();
        for (const Step &s : c.steps) {
            keystat_keyboard_command(s.byte);
            EXPECT_EQ(take_replies(), s.replies) << std::hex << int(s.byte);
        }
    }
    EXPECT_EQ(keystat.command_pending, 0);
    keystat_keyboard_command(0x9D);
    keystat_keyboard_command(0x74); // CAPS on, KANA off
    EXPECT_EQ(keystat.caps, 0xF7);
    EXPECT_EQ(keystat.kana, 0xFF);
}

TEST_F(KeystatTest, CapsLockShowsInCommand9D) {
    keystat_host_key(0x71); // CAPS on
    take_keys();
    keystat_keyboard_command(0x9D);
    keystat_keyboard_command(0x60);
    EXPECT_EQ(take_replies(), (Bytes{0xFA, 0x74}));
    // The guest switches the locks off; CAPS then presses afresh.
    keystat_keyboard_command(0x9D);
    keystat_keyboard_command(0x70);
    keystat_host_key(0x71);
    EXPECT_EQ(take_keys(), (Bytes{0x71}));
}

TEST_F(KeystatTest, ReleaseAllKeepsTheLocks) {
    keystat_key_down(0x1D);
    keystat_key_down(0x70);
    keystat_host_key(0x71); // CAPS locked
    keystat_host_key(0x7A); // KANA held
    take_keys();
    keystat_release_all();
    EXPECT_EQ(take_keys(), (Bytes{0x9D, 0xF0}));
    EXPECT_NE(keystat.caps, 0xFF);
    EXPECT_NE(keystat.kana, 0xFF);
}

TEST_F(KeystatTest, KeyboardResetResendsHeldKeys) {
    keystat_key_down(0x2D);
    keystat_key_down(0x1D);
    take_keys();
    keystat_resend_held();
    EXPECT_EQ(take_keys(), (Bytes{0x1D, 0x2D}));
    // A loaded CAPS lock comes back into the key state.
    keystat.caps = 0xF7;
    keystat_restore_locks();
    keystat_host_key(0x71); // toggles the restored lock off
    EXPECT_EQ(take_keys(), (Bytes{0xF1}));
    EXPECT_EQ(keystat.caps, 0xFF);
}

// Typematic repeat, ticked every 10 ms: each row is a host time and what was
// sent then.
class KeyRepeatTest : public KeystatTest {
  protected:
    using Timeline = std::vector<std::pair<uint32_t, Bytes>>;

    void SetUp() override {
        KeystatTest::SetUp();
        machine_config.key_repeat = 1;
        machine_config.key_repeat_delay = 500;
        machine_config.key_repeat_interval = 50;
    }
    // Runs ticks up to `until`, calling `act` at every tick first.
    template <typename F> static Timeline run(uint32_t until, F act) {
        Timeline sent;
        for (fake_ms = 0; fake_ms <= until; fake_ms += 10) {
            act(fake_ms);
            keystat_repeat_tick();
            Bytes b = take_keys();
            if (!b.empty()) sent.emplace_back(fake_ms, b);
        }
        return sent;
    }
};

TEST_F(KeyRepeatTest, HeldKeyRepeatsAfterTheDelay) {
    const Timeline sent = run(1800, [](uint32_t t) {
        if (t == 0) keystat_key_down(0x1D);   // A
        if (t == 620) keystat_key_down(0x2D); // B
        if (t == 1200) keystat_key_up(0x2D);
    });
    const Timeline expected = {
        {0, {0x1D}},          {500, {0x9D, 0x1D}},  {550, {0x9D, 0x1D}},  {600, {0x9D, 0x1D}},
        {620, {0x2D}},        {1120, {0xAD, 0x2D}}, {1170, {0xAD, 0x2D}}, {1200, {0xAD}},
        {1700, {0x9D, 0x1D}}, {1750, {0x9D, 0x1D}}, {1800, {0x9D, 0x1D}},
    };
    EXPECT_EQ(sent, expected);
}

TEST_F(KeyRepeatTest, FunctionAndShiftKeysNeverRepeat) {
    for (uint8_t key : {0x62, 0x7D, 0x70, 0x52}) {
        SCOPED_TRACE(int(key));
        keystat_init();
        const Timeline sent = run(1000, [key](uint32_t t) {
            if (t == 0) keystat_key_down(key);
        });
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, 0u);
    }
}

// An interval longer than the delay still brings the first repeat one delay
// after the press.
TEST_F(KeyRepeatTest, IntervalLongerThanTheDelay) {
    machine_config.key_repeat_delay = 100;
    machine_config.key_repeat_interval = 500;
    const Timeline sent = run(1200, [](uint32_t t) {
        if (t == 0) keystat_key_down(0x1D);
    });
    const Timeline expected = {{0, {0x1D}}, {100, {0x9D, 0x1D}}, {600, {0x9D, 0x1D}}, {1100, {0x9D, 0x1D}}};
    EXPECT_EQ(sent, expected);
}

} // namespace
