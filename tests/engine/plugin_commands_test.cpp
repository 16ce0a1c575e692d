// The plug-in's control surface against a recording core: every call the
// adapter makes into the core becomes one line of text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/plugin.h"
#include "tests/engine/seam_recorder.h"

namespace {

// An arbitrary non-null address. The fake core's functions ignore their session argument, so
// nothing may ever dereference it.
Pc98Session *const fake_session = reinterpret_cast<Pc98Session *>(0x1000);
// What the fake save and load return; a test sets it to -1 to make them fail, and SetUp puts it
// back to 0.
int32_t state_result = 0;
// Host events as "name json" lines. The list sits outside the fixture because the event callback
// is a plain function pointer and cannot capture the test object.
std::vector<std::string> events;

// %g prints the shortest form within six digits, so 0.25f becomes "0.25", 1.0f becomes "1" and
// 0.1f stays "0.1". The expected call strings depend on this.
std::string fmt(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", double(v));
    return buffer;
}

// Builds the descriptor from captureless lambdas, which convert to the plain function pointers it
// holds. Whatever they share therefore lives at namespace scope or in the seam recorder. Members
// not assigned here stay null because of the {} initialisation.
CoreDescriptor make_core() {
    CoreDescriptor c{};
    c.version = 1;
    c.fps = 56.4;
    c.aspect = 4.0 / 3.0;
    c.options_schema_json = [](char *buffer, uint32_t size) -> uint32_t {
        return text_result_copy("{\"options\":[]}", buffer, size);
    };
    c.session_reset = [](Pc98Session *, int32_t mode) {
        seam_record("reset", mode);
        return 0;
    };
    c.session_set_paused = [](Pc98Session *, int32_t p) { seam_record("paused", p); };
    c.session_set_speed = [](Pc98Session *, float v) { seam_record("speed", fmt(v).c_str()); };
    c.session_step_frame = [](Pc98Session *) {
        seam_record("step");
        return 0;
    };
    c.session_advance = [](Pc98Session *, double) { return 1; };
    // These sizes, together with the descriptor's fps of 56.4, are the numbers expected in
    // emu_display_info.
    c.session_get_video = [](Pc98Session *, VideoFrameInfo *info) {
        *info = {};
        info->width = 640;
        info->height = 400;
        info->aspect = 4.0 / 3.0;
        return 0;
    };
    // Only kind, code, pressed, x and y are written down. An event that differs just in its value
    // field gives the same line, so these tests cannot tell such events apart.
    c.session_input = [](Pc98Session *, const InputEvent *e) {
        seam_record("input", e->kind, e->code, e->pressed, fmt(e->x).c_str(), fmt(e->y).c_str());
    };
    c.session_release_input = [](Pc98Session *) { seam_record("release_all"); };
    c.session_insert_media = [](Pc98Session *, const char *bay, const char *path, int32_t ro) {
        seam_record("insert", bay, path, ro);
        return 0;
    };
    c.session_eject_media = [](Pc98Session *, const char *bay) {
        seam_record("eject", bay);
        return 0;
    };
    c.session_set_write_protect = [](Pc98Session *, const char *bay, int32_t flag) {
        seam_record("protect", bay, flag);
        return 0;
    };
    c.session_media_state_json = [](Pc98Session *, char *buffer, uint32_t size) {
        return text_result_copy("{\"bays\":[]}", buffer, size);
    };
    c.session_set_value = [](Pc98Session *, const char *key, const char *value) {
        seam_record("set", key, value);
        return 0;
    };
    c.session_set_volume = [](Pc98Session *, float v) { seam_record("volume", fmt(v).c_str()); };
    c.session_set_mute = [](Pc98Session *, int32_t m) { seam_record("mute", m); };
    c.session_save_state = [](Pc98Session *, const char *path) {
        seam_record("save", path);
        return state_result;
    };
    c.session_load_state = [](Pc98Session *, const char *path) {
        seam_record("load", path);
        return state_result;
    };
    // The quotes inside the text have to reach the host escaped, as StateCommandsReportTheirResult
    // expects.
    c.session_last_error = [](Pc98Session *) { return "state file is \"truncated\""; };
    return c;
}

// The sessions under test keep a pointer to this descriptor, so it has to outlive each fixture.
const CoreDescriptor fake_core = make_core();

// Wires a fresh PluginSession to the fake core and to an event callback. A test drives the
// adapter, then reads the core's side with seam_take and the host's side with take_events. Both
// empty what they return, so each check sees only what happened since the last one.
class PluginCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The recorder is shared by the tests of the program; calls left over from an earlier one
        // would show up in this one's first check.
        seam_take();
        events.clear();
        state_result = 0;
        s.core = &fake_core;
        s.core_session = fake_session;
        s.host.event = [](void *, const char *name, const char *json) {
            events.push_back(std::string(name) + " " + json);
        };
    }
    // Joins the events with newlines in the order they were sent, then clears the list.
    std::string take_events() {
        std::string all;
        for (const std::string &e : events)
            all += (all.empty() ? "" : "\n") + e;
        events.clear();
        return all;
    }
    // Plays the host's frame loop. The counter moves before the releases are looked at: a key
    // tapped at frame 0 gets nothing when the counter reaches 1 and its release when it reaches 2.
    void run_frames(int n) {
        for (int i = 0; i < n; ++i) {
            s.frame_counter.fetch_add(1);
            plugin_send_due_releases(&s);
        }
    }
    PluginSession s;
};

// The mount cases show how the short form is split: "ro" or "1" in the middle is the read-only
// flag, but "fdd0|0|/a.d88" has no such flag, so everything after the first bar, "0|/a.d88", is
// the path. Reset words are matched by case, so "HARD" falls back to mode 0, while "nmi" is
// refused. A volume that is no number counts as 0.
TEST_F(PluginCommands, TextCommandsReachTheCore) {
    struct Case {
        const char *name, *value;
        int32_t result;
        const char *calls;
    } cases[] = {
        {"master_volume", "  2.5e-1", 0, "volume(0.25)"},
        {"master_volume", "loud", 0, "volume(0)"},
        {"mute_audio", "True", 0, "mute(0)"},
        {"mute_audio", "on", 0, "mute(1)"},
        {"emu.option.cpu_clock", "8", 0, "set(cpu_clock,8)"},
        {"emu.media.mount", "fdd0|ro|/a.d88", 0, "insert(fdd0,/a.d88,1)"},
        {"emu.media.mount", "fdd0|1|/a.d88", 0, "insert(fdd0,/a.d88,1)"},
        {"emu.media.mount", "fdd0|/a.d88", 0, "insert(fdd0,/a.d88,0)"},
        {"emu.media.mount", "fdd0|0|/a.d88", 0, "insert(fdd0,0|/a.d88,0)"},
        {"emu.media.mount", "{\"bay\":\"cd0\",\"path\":\"/g \\u00e9.cue\",\"read_only\":true}", 0,
         "insert(cd0,/g \xc3\xa9.cue,1)"},
        {"emu.media.mount", "cd0", -1, ""},
        {"emu.media.eject", "{\"bay\":\"fdd1\"}", 0, "eject(fdd1)"},
        {"emu.media.eject", "fdd1", 0, "eject(fdd1)"},
        {"emu.media.eject", "", -1, ""},
        {"emu.media.write_protect", "fdd0|on", 0, "protect(fdd0,1)"},
        {"emu.media.write_protect", "{\"bay\":\"fdd0\"}", 0, "protect(fdd0,0)"},
        {"emu.media.write_protect", "fdd0", -1, ""},
        {"emu.speed", "1.5", 0, "speed(1.5)"},
        {"emu.reset", "hard", 0, "reset(1)"},
        {"emu.reset", "HARD", 0, "reset(0)"},
        {"emu.reset", "ctrl_alt_del", 0, "reset(3)"},
        {"emu.reset", "nmi", -1, ""},
        {"emu.paused", "1", 0, "paused(1)"},
        {"emu.paused", "yes", 0, "paused(0)"},
        {"emu.step_frame", "", 0, "paused(1) step()"},
        {"emu.system_dir", "/sys", 0, "set(system_dir,/sys)"},
        {"emu.soundfont_path", "/a.sf2", 0, "set(soundfont_path,/a.sf2)"},
        {"emu.display.aspect", "1:1", 0, "set(aspect_mode,1:1)"},
        {"emu.key.scancode", "28", -1, ""},
        {"emu.nonsense", "x", 0, ""},
    };
    // A refused command returns -1 and must not touch the core. An unknown name is different: it
    // returns 0, also without a call.
    for (const Case &c : cases) {
        EXPECT_EQ(plugin_set_value(&s, c.name, c.value), c.result) << c.name << " " << c.value;
        EXPECT_EQ(seam_take(), c.calls) << c.name << " " << c.value;
    }
    EXPECT_EQ(plugin_set_value(nullptr, "emu.paused", "1"), -1);
    EXPECT_EQ(plugin_set_value(&s, nullptr, "1"), -1);
}

// The speed argument is a percentage: 50 becomes 0.5, and -5 is held at 0. As with the text
// commands, an unknown code such as 999 returns 0 and calls nothing.
TEST_F(PluginCommands, NumberedCommands) {
    struct Case {
        int32_t code, argument, result;
        const char *calls;
    } cases[] = {
        {1001, 0, 0, "reset(0)"}, {1002, 0, 0, "reset(1)"}, {1003, 0, -1, ""},
        {1004, 0, 0, "reset(3)"}, {1005, 0, 0, "paused(1)"}, {1006, 0, 0, "paused(0)"},
        {1007, 50, 0, "speed(0.5)"}, {1007, -5, 0, "speed(0)"}, {1008, 5, 0, "input(2,5,1,0,0)"},
        {1013, 0, 0, "paused(1) step()"}, {999, 0, 0, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(plugin_command(&s, c.code, c.argument), c.result) << c.code;
        EXPECT_EQ(seam_take(), c.calls) << c.code;
    }
    // The adapter has to advance this counter itself on a single step, since key releases are
    // timed by it.
    EXPECT_EQ(s.frame_counter.load(), 1u); // the single step counted
    // Both answers go to the host as events, not as return values.
    plugin_command(&s, 1011, 0);
    plugin_command(&s, 1012, 0);
    EXPECT_EQ(take_events(), "emu_media_state {\"bays\":[]}\nemu_options_schema {\"options\":[]}");
    EXPECT_EQ(plugin_command(nullptr, 1005, 0), -1);
}

TEST_F(PluginCommands, StateCommandsReportTheirResult) {
    EXPECT_EQ(plugin_set_value(&s, "emu.state.save", "/s/a \"1\".sav"), 0);
    EXPECT_EQ(take_events(),
              "emu_state_result {\"op\":\"save\",\"path\":\"/s/a \\\"1\\\".sav\",\"ok\":true,\"error\":\"\"}");
    // The core now fails. The command passes the -1 on and still sends an event, this time with
    // the text from session_last_error.
    state_result = -1;
    EXPECT_EQ(plugin_set_value(&s, "emu.state.load", "/s/b.sav"), -1);
    EXPECT_EQ(take_events(), "emu_state_result {\"op\":\"load\",\"path\":\"/s/b.sav\",\"ok\":false,"
                             "\"error\":\"state file is \\\"truncated\\\"\"}");
    // The core gets the path as the host wrote it; only the JSON in the event is escaped. Both
    // calls appear because the recorder was not emptied in between.
    EXPECT_EQ(seam_take(), "save(/s/a \"1\".sav) load(/s/b.sav)");

    // The process id keeps test programs running side by side out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("pc98-del-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "folder");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // delete.
    std::ofstream(dir / "state.sav") << "x";
    std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
    EXPECT_EQ(plugin_set_value(&s, "emu.state.delete", (dir / "state.sav").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "state.sav"));
    EXPECT_NE(take_events().find("\"ok\":true,\"error\":\"\"}"), std::string::npos);
    // Deleting a file that is not there counts as success.
    EXPECT_EQ(plugin_set_value(&s, "emu.state.delete", (dir / "missing.sav").c_str()), 0);
    EXPECT_NE(take_events().find("\"ok\":true"), std::string::npos);
    // A directory is refused, and so is a symbolic link to one. Both must still exist afterwards,
    // which the checks below the loop confirm.
    for (const char *refused : {"folder", "link"}) {
        EXPECT_EQ(plugin_set_value(&s, "emu.state.delete", (dir / refused).c_str()), -1) << refused;
        EXPECT_NE(take_events().find("\"ok\":false,\"error\":\"Is a directory\""), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    std::filesystem::remove_all(dir);
}

TEST_F(PluginCommands, KeyTapsAreHeldForTwoFrames) {
    // The code may be written in hexadecimal: 0x1c is the 28 that reaches the core.
    EXPECT_EQ(plugin_set_value(&s, "emu.key.scancode", "0x1c:tap"), 0);
    EXPECT_EQ(seam_take(), "input(2,28,1,0,0)");
    run_frames(1);
    EXPECT_EQ(seam_take(), "");
    run_frames(1);
    EXPECT_EQ(seam_take(), "input(2,28,0,0,0)");

    // Down and up within one host frame: the release waits the same way.
    plugin_set_value(&s, "emu.key.scancode", "28:down");
    plugin_set_value(&s, "emu.key.scancode", "28:up");
    // Only the press has gone out; the "up" is waiting for its two frames.
    EXPECT_EQ(seam_take(), "input(2,28,1,0,0)");
    run_frames(2);
    EXPECT_EQ(seam_take(), "input(2,28,0,0,0)");

    // A host key (HID usage) goes the same way; a late release is sent at once.
    const HostInputEvent down{4, 40, 1, 0, 0, 0}, up{4, 40, 0, 0, 0, 0};
    plugin_input_event(&s, &down);
    // A press alone queues no release, so the key stays down through these frames. By the time
    // "up" arrives the two frames are over and nothing holds it back.
    run_frames(3);
    plugin_input_event(&s, &up);
    EXPECT_EQ(seam_take(), "input(1,40,1,0,0) input(1,40,0,0,0)");

    // Release-all forgets pending releases without sending them.
    plugin_command(&s, 1010, 7);
    // The tap of key 7 still has its release pending here. Were it kept, an input(2,7,0,0,0) would
    // follow release_all() in the next three frames.
    plugin_input_release_all(&s);
    run_frames(3);
    EXPECT_EQ(seam_take(), "input(2,7,1,0,0) release_all()");
}

// Held-back releases never outgrow the keys that can be down at once.
TEST_F(PluginCommands, PendingKeysStayBounded) {
    // Every host usage and PC-98 code pressed: only the codes the core maps
    // are held or sent, and never more than can be down at once.
    size_t mapped = 0;
    // No frame runs during this loop, so no entry can expire. Emptying the recorder for each code
    // tells a mapped key, which makes a call, from an unmapped one, which makes none.
    for (int32_t code = 0; code < 20000; ++code) {
        const HostInputEvent down{4, code, 1, 0, 0, 0};
        plugin_input_event(&s, &down);
        if (!seam_take().empty()) ++mapped;
    }
    EXPECT_GT(mapped, 80u);
    EXPECT_LT(mapped, 256u);
    // One entry for each mapped key and none for the others.
    EXPECT_EQ(s.pending.size(), mapped);
    for (int32_t code = -5; code < 20000; ++code)
        plugin_queue_key(&s, INPUT_PC98_KEY, code, true, false);
    EXPECT_NE(seam_take(), "");
    // The host keys of the first loop are still held, and the PC-98 codes fill the list up to its
    // limit, however many codes were tried.
    EXPECT_EQ(s.pending.size(), PLUGIN_PENDING_KEYS_MAX);
    const size_t held = s.pending.size();
    // Codes outside the two key maps are neither sent nor held.
    plugin_queue_key(&s, INPUT_PC98_KEY, 0x80, true, false);
    plugin_queue_key(&s, INPUT_HOST_KEY, 0xFFFF, true, false);
    EXPECT_EQ(seam_take(), "");
    EXPECT_EQ(s.pending.size(), held);
}

// Absolute positions are limited to 0..1: 1.5 becomes 1, -1 becomes 0, and NaN becomes 0 too.
// Relative motion (type 9) passes unchanged, so -3 and 4 arrive as they are. One host event may
// become two core events, the position first and then the button, so that a click lands where the
// pointer is.
TEST_F(PluginCommands, HostInputBecomesCoreInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        HostInputEvent event;
        const char *calls;
    } cases[] = {
        {{0, 1, 2, 0.5f, 1.5f, 0}, "input(4,0,0,0.5,1)"},
        {{0, 2, 3, -1.0f, nan, 0}, "input(4,0,0,0,0) input(5,2,0,0,0)"},
        {{1, 9, 1, 0.25f, 0.75f, 0}, "input(4,0,0,0.25,0.75) input(5,0,1,0,0)"},
        {{2, 1, 1, 0, 0, 0}, "input(5,1,1,0,0)"},
        {{5, 96, 1, 0, 0, 0}, "input(7,4,1,0,0)"},
        {{5, 111, 1, 0, 0, 0}, ""},
        {{7, 0, 1, 0, 0, 0}, ""},
        {{9, 0, 2, -3.0f, 4.0f, 0}, "input(3,0,0,-3,4)"},
        {{10, 0, 0, 0.1f, 0.1f, 0}, ""},
        {{10, 0, 1, 2.0f, 0.1f, 0}, "input(4,0,0,1,0.1)"},
        {{42, 0, 1, 0, 0, 0}, ""},
    };
    for (const Case &c : cases) {
        plugin_input_event(&s, &c.event);
        EXPECT_EQ(seam_take(), c.calls) << c.event.type;
    }
    // The low codes tested, 0 and 18, are returned as they are, while from 19 on they are Android
    // key codes: 19, the pad's up key, gives 0 and 20 gives 1. A code with no pad button, such as
    // 206, gives -1.
    struct Pad {
        int32_t code, button;
    } pads[] = {{0, 0}, {19, 0}, {18, 18}, {20, 1}, {23, 4}, {98, 19}, {203, 19}, {108, 8}, {110, 21}, {206, -1}};
    for (const Pad &p : pads)
        EXPECT_EQ(plugin_pad_button_index(p.code), p.button) << p.code;
}

// The rows share one session, so their order matters. Code 7 gives mute(1) after code 2 but
// mute(0) after code 6: it lifts the mute that 6 set, not the one that 2 set, which lasts until
// code 1.
TEST_F(PluginCommands, LifeCycleCodesPauseAndMute) {
    struct Case {
        int32_t code;
        const char *calls;
    } cases[] = {
        {2, "paused(1) mute(1)"}, {7, "mute(1)"}, {1, "paused(0) mute(0)"}, {3, "paused(1)"},
        {4, "paused(0)"},         {6, "mute(1)"}, {7, "mute(0)"},           {5, ""},
    };
    for (const Case &c : cases) {
        plugin_lifecycle_event(&s, c.code);
        EXPECT_EQ(seam_take(), c.calls) << c.code;
    }
    // With the setting off, code 2 still pauses but no longer mutes.
    plugin_set_value(&s, "mute_in_background", "0");
    plugin_lifecycle_event(&s, 2);
    plugin_lifecycle_event(&s, 7);
    EXPECT_EQ(seam_take(), "paused(1) mute(0)");
    // The user's own mute outlasts the life cycle: code 7, which sent mute(0) a moment ago, now
    // sends mute(1).
    plugin_set_value(&s, "mute_audio", "1");
    plugin_lifecycle_event(&s, 7);
    EXPECT_EQ(seam_take(), "mute(1) mute(1)");
}

TEST_F(PluginCommands, DisplayInfoIsSentOnChange) {
    // The flag forces the event. Without it, as in the next call, unchanged values send nothing.
    plugin_refresh_display_info(&s, true);
    EXPECT_EQ(take_events(), "emu_display_info {\"width\":640,\"height\":400,\"aspect\":1.33333,\"fps\":56.4}");
    plugin_refresh_display_info(&s, false);
    EXPECT_EQ(take_events(), "");
    // Setting an option sends the information again, even though the fake core's picture is the
    // same.
    plugin_set_value(&s, "emu.option.overscan", "on");
    EXPECT_NE(take_events().find("emu_display_info"), std::string::npos);
}

// The readers look at the top level only and return an empty string for a missing key, a null text
// or a value of the wrong type.
TEST(PluginJson, TolerantReadersAndEscaper) {
    const char *json = "{\"bay\":\"fd\\\"0\",\"media\":{\"fdd0\":\"/a\"},\"read_only\":false,\"n\":5,"
                       "\"nested\":{\"bay\":\"no\"}}";
    EXPECT_EQ(json_find_string(json, "bay"), "fd\"0");
    EXPECT_EQ(json_find_string(json, "media"), "");
    EXPECT_EQ(json_find_object(json, "media"), "{\"fdd0\":\"/a\"}");
    EXPECT_EQ(json_find_object(json, "bay"), "");
    EXPECT_EQ(json_find_string(json, "missing"), "");
    EXPECT_EQ(json_find_string(nullptr, "bay"), "");
    EXPECT_EQ(json_find_string("{\"media\":{\"bay\":\"inner\"}}", "bay"), "") << "top level only";
    // The reader looks for "read_only" and writes into the caller's variable. A number is not
    // taken as a boolean, so the later 1 leaves the flag at 0.
    int32_t flag = 1;
    json_find_bool(json, flag);
    EXPECT_EQ(flag, 0);
    json_find_bool("{\"read_only\":1}", flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(json_escape("a\"\\\n\r\t\b\x0c\x01z\xc3\xa9"), "a\\\"\\\\\\n\\r\\t\\u0008\\u000c\\u0001z\xc3\xa9");
    // Only these spellings count, which is why "True" for mute_audio unmutes.
    for (const char *yes : {"1", "true", "TRUE", "on"})
        EXPECT_TRUE(text_is_true(yes)) << yes;
    for (const char *no : {"True", "ON", "yes", "0", ""})
        EXPECT_FALSE(text_is_true(no)) << no;
    EXPECT_FALSE(text_is_true(nullptr));
}

} // namespace
