// The built shared library as a host meets it: loaded with dlopen, entry
// points resolved by name, and nothing else visible. Also the headless host.
#include "engine/exports.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core_descriptor.h"
#include "engine/option_table.h"
#include "state_file_edit.h"
#include "tests/host_outputs.h"
#include "tests/run_command.h"

namespace {

// The audio frames of `frames` machine frames from power-on at `rate`: as
// long as their machine time (56.42393 frames a second on the 24 kHz
// display timing), not a fixed block per frame.
uint32_t machine_audio_frames(uint32_t frames, uint32_t rate) {
    return static_cast<uint32_t>(double(frames) * rate / 56.42393);
}

const std::set<std::string> exported_names = {"qm_android_engine_plugin_v1", "qm_pc98_emulator_core",
                                              "qm_pc98_runtime_version", "qm_pc98_options_schema_json",
                                              "qm_pc98_inspect_game"};

class Library : public ::testing::Test {
  protected:
    void SetUp() override {
        handle = dlopen(PC98_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle) dlclose(handle);
    }
    template <typename Fn> Fn symbol(const char *name) { return reinterpret_cast<Fn>(dlsym(handle, name)); }
    void *handle = nullptr;
};

TEST_F(Library, ResolvesTheEntryPoints) {
    for (const std::string &name : exported_names)
        EXPECT_NE(dlsym(handle, name.c_str()), nullptr) << name;
    // Internal functions stay hidden, however useful they look.
    for (const char *hidden : {"core_descriptor", "options_schema_json", "session_create",
                               "_Z15core_descriptorv", "_Z19options_schema_jsonPcj", "media_bay_table"})
        EXPECT_EQ(dlsym(handle, hidden), nullptr) << hidden;

    auto core = symbol<const CoreDescriptor *(*)()>("qm_pc98_emulator_core");
    auto version = symbol<const char *(*)()>("qm_pc98_runtime_version");
    auto schema = symbol<uint32_t (*)(char *, uint32_t)>("qm_pc98_options_schema_json");
    ASSERT_TRUE(core && version && schema);
    const CoreDescriptor *d = core();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, core());
    EXPECT_STREQ(d->core_id, "pc98");
    EXPECT_STREQ(d->version_text, version());
    EXPECT_STREQ(version(), "Tovrik-7c0d4e92 (VADU98 v1)");
    EXPECT_EQ(d->media_bay_count, 13u);
    EXPECT_STREQ(d->media_bays[8].id, "cd0"); // filled by the library's start-up
    EXPECT_EQ(d->firmware_count, 11u);
    EXPECT_EQ(d->option_count, 83u);

    // The library's copy of the schema is the one the static archive builds, through slot 0 too.
    const uint32_t length = schema(nullptr, 0);
    std::string text(length + 1, 'x');
    EXPECT_EQ(schema(text.data(), length + 1), length);
    text.resize(length);
    EXPECT_EQ(text, options_schema_text());
    EXPECT_EQ(d->options_schema_json(nullptr, 0), length);
}

std::string run(const std::string &command, int &status) {
    return run_command(command, status);
}

TEST(SharedLibrary, DynamicSymbolsAreExactlyTheEntryPoints) {
    int status = 0;
    run("command -v nm >/dev/null 2>&1", status);
    if (status != 0) GTEST_SKIP() << "nm is not installed";
    std::istringstream lines(run(std::string("nm -D --defined-only '") + PC98_LIBRARY_PATH + "'", status));
    ASSERT_EQ(status, 0);
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        const size_t name_at = line.rfind(' ');
        if (!line.empty()) names.insert(line.substr(name_at + 1));
    }
    EXPECT_EQ(names, exported_names);
}

std::string host_command(const std::string &arguments) {
    return std::string("'") + PC98HOST_PATH + "' " + arguments + " 2>&1";
}

TEST(HeadlessHost, InfoPrintsTheDescriptor) {
    int status = -1;
    const std::string out = run(host_command("--lib '" PC98_LIBRARY_PATH "' info"), status);
    EXPECT_EQ(status, 0) << out;
    for (const char *expected : {"core id      pc98\n", "name         NEC PC-98 (Tovrik)\n",
                                 "version      Tovrik-7c0d4e92 (VADU98 v1)\n", "fps          56.4239\n",
                                 "aspect       1.33333\n", "media bays (13)\n", "firmware files (11)\n",
                                 "options (83): 40 bool, 19 enum (122 choices), 17 int, 7 string\n",
                                 "  scsi3  scsi_hdd fixed", "  2608_rim.wav  audio", ", 83 option objects"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\nin:\n" << out;
}

TEST(HeadlessHost, OptionsListsEachChoice) {
    int status = -1;
    const std::string out = run(host_command("options"), status);
    EXPECT_EQ(status, 0) << out;
    for (const char *expected : {"skipline", " choices \"full\", \"on\", \"off\"",
                                 " choices \"22050\", \"44100\", \"48000\", \"88200\", \"96000\""})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\nin:\n" << out;
}

TEST(HeadlessHost, SchemaCommandPrintsTheSchema) {
    int status = -1;
    const std::string out = run(host_command("schema"), status); // default library path
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, options_schema_text() + "\n");
}

TEST(HeadlessHost, FailsClearly) {
    const struct {
        const char *arguments;
        int status;
        const char *message;
    } cases[] = {
        {"--lib /nonexistent/libpc98.so info", 1, "pc98host: cannot load /nonexistent/libpc98.so"},
        {"--lib " PC98_SOURCE_DIR "/README.md info", 1,
         "pc98host: cannot load " PC98_SOURCE_DIR "/README.md"},
        {"bogus", 2, "pc98host: unknown command bogus"},
        {"--frobnicate info", 2, "pc98host: unknown option --frobnicate"},
        {"info --lib", 2, "pc98host: --lib needs a path"},
        {"info schema", 2, "pc98host: unexpected argument schema"},
        {"", 2, "usage: pc98host"},
        {"--help", 0, "usage: pc98host [--lib PATH] COMMAND"},
        {"--help", 0, "The named keys:\n                   {Return} {Enter} {Escape} {Backspace} {Tab}"},
        {"--help", 0, "{Insert} {Home} {Delete} {End} {Right} {Left} {Down} {Up}\n"},
        {"run", 2, "pc98host: run: --frames N is required"},
        {"run --frames 0", 2, "pc98host: run: --frames 0 saves a loaded state again: it takes --load and --save"},
        {"run --frames 0 --load a.sav --save b.sav --png c.png", 2, "pc98host: run: --frames 0 saves a loaded state"},
        {"run --frames -1", 2, "pc98host: run: --frames takes a count"},
        {"run --frames ten", 2, "pc98host: run: --frames takes a count"},
        {"run --frames 1 --rate", 2, "pc98host: run: --rate needs a value"},
        {"run --frames 1 --bogus x", 2, "pc98host: run: unknown option --bogus"},
        {"run --frames 1 stray", 2, "pc98host: run: unexpected argument stray"},
        {"run --frames 1 --png /nonexistent/dir/screen.png", 1,
         "pc98host: run: cannot write /nonexistent/dir/screen.png: /nonexistent/dir: No such file or directory"},
        {"run --frames 1 --wav /tmp", 1, "pc98host: run: cannot write /tmp: it is a folder"},
        {"run --frames 1 --png-every 5 /nonexistent/dir/shot-%d.png", 1,
         "pc98host: run: cannot write /nonexistent/dir/shot-0.png"},
        {"run --frames 1 --keys 5", 2, "pc98host: run: --keys takes FRAME:TEXT"},
        {"run --frames 1 --keys '5:{Nope}'", 2, "pc98host: run: --keys 5:{Nope}: no key is called {Nope}"},
        {"run --frames 1 --keys '5:a\xC3\xA9'", 2,
         "pc98host: run: --keys 5:a\xC3\xA9: no PC-98 key types '\xC3\xA9' (printable ASCII characters"},
        {"run --frames 1 --keys '5:a\xE9" "b'", 2, "pc98host: run: --keys 5:a\xE9" "b: no PC-98 key types byte E9h"},
        {"run --frames 1 --keys '10:{Return'", 2,
         "pc98host: run: --keys 10:{Return: the \"{\" of {Return has no \"}\" to close it (\"{{\" types a \"{\")"},
        {"run --frames 1 --keys '5:{Tab'", 2, "the \"{\" of {Tab has no \"}\" to close it"},
        // An option that takes one value, given twice: which one was meant
        // cannot be told.
        {"run --frames 1 --frames 2", 2, "pc98host: run: --frames is given twice; give it once"},
        {"run --frames 1 --png a.png --png b.png", 2, "pc98host: run: --png is given twice; give it once"},
        {"run --frames 1 --wav a.wav --wav b.wav", 2, "pc98host: run: --wav is given twice; give it once"},
        {"run --core --frames 1 --core", 2, "pc98host: run: --core is given twice; give it once"},
        {"midi a.mid --soundfont a.sf2 --soundfont b.sf2 --wav a.wav", 2,
         "pc98host: midi: --soundfont is given twice; give it once"},
        {"run --frames 1 --media-at x:{}", 2, "pc98host: run: --media-at takes FRAME:JSON"},
        {"run --frames 1 --media-at '5:{\"fdd9\":\"\"}'", 2, "pc98host: run: --media-at: unknown bay \"fdd9\""},
        {"run --frames 1 --png-every 10 shot.png", 2, "pc98host: run: --png-every takes a count of frames"},
        {"run --frames 1 --png-every 0 shot-%d.png", 2, "pc98host: run: --png-every takes a count of frames"},
        {"midi /nonexistent/nope.mid --soundfont " PC98_SOURCE_DIR "/README.md --wav /nonexistent/out.wav", 1,
         "pc98host: midi: cannot open /nonexistent/nope.mid, the MIDI file: No such file or directory"},
        {"midi " PC98_SOURCE_DIR "/README.md --soundfont " PC98_SOURCE_DIR "/README.md --wav /nonexistent/out.wav",
         1, "pc98host: midi: " PC98_SOURCE_DIR "/README.md is not a SoundFont"},
    };
    for (const auto &c : cases) {
        int status = -1;
        const std::string out = run(host_command(c.arguments), status);
        EXPECT_EQ(status, c.status) << c.arguments;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.arguments << ":\n" << out;
    }
}

// ---- pc98host run: a session through the exported core ----------------------

std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t be32(const std::string &b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}
uint32_t le32(const std::string &b, size_t at) {
    return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(const std::string &b, size_t at) {
    return static_cast<uint16_t>(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

class HostRun : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "pc98-run-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string in_dir(const char *name) const {
        std::string quoted = "'"; // appends: GCC 12 at -O3 misreads `"..." + std::string` as an overlap
        return quoted.append((dir / name).string()).append("'");
    }
    void check_screen_and_sound(bool direct_core);
    std::filesystem::path dir;
};

void HostRun::check_screen_and_sound(bool direct_core) {
    std::filesystem::remove(dir / "screen.png");
    std::filesystem::remove(dir / "sound.wav");
    int status = -1;
    const std::string out = run(host_command(std::string("run ") + (direct_core ? "--core " : "") +
                                             "--frames 3 --rate 48000 --png " + in_dir("screen.png") + " --wav " +
                                             in_dir("sound.wav")),
                                status);
    ASSERT_EQ(status, 0) << out;
    for (const char *expected : {"log info pc98: PC-98 Tovrik session created (Tovrik-7c0d4e92 (VADU98 v1))\n",
                                 "event emu_media_state {\"bays\":", "ran 3 frames: video 640x400"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\nin:\n" << out;
    EXPECT_EQ(out.find("event emu_display_info {\"width\":640,\"height\":400,\"aspect\":1.33333,\"fps\":56.4239}\n") !=
                  std::string::npos,
              !direct_core)
        << out;

    const std::string image = read_file(dir / "screen.png");
    ASSERT_GT(image.size(), 33u);
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(image.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(image, 16), 640u);
    EXPECT_EQ(be32(image, 20), 400u);
    EXPECT_EQ(image[24], 8); // bits per channel
    EXPECT_EQ(image[25], 2); // RGB

    const std::string sound = read_file(dir / "sound.wav");
    const uint32_t DATA_BYTES = machine_audio_frames(3, 48000) * 4; // three frames at 48 kHz
    ASSERT_EQ(sound.size(), 44 + DATA_BYTES);
    EXPECT_EQ(sound.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(sound, 4), 36 + DATA_BYTES);
    EXPECT_EQ(sound.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le16(sound, 20), 1); // PCM
    EXPECT_EQ(le16(sound, 22), 2); // stereo
    EXPECT_EQ(le32(sound, 24), 48000u);
    EXPECT_EQ(le32(sound, 28), 192000u);
    EXPECT_EQ(le16(sound, 32), 4);
    EXPECT_EQ(le16(sound, 34), 16);
    EXPECT_EQ(sound.substr(36, 4), "data");
    EXPECT_EQ(le32(sound, 40), DATA_BYTES);
    EXPECT_EQ(sound.find_first_not_of('\0', 44), std::string::npos) << "an empty machine is silent";
}

// The plug-in table is the main path; --core drives the core descriptor
// directly. Both give the same screen and sound; only the plug-in path
// announces the display.
TEST_F(HostRun, WritesTheScreenAndTheSound) {
    for (const bool direct_core : {false, true}) {
        SCOPED_TRACE(direct_core ? "--core" : "plug-in table");
        check_screen_and_sound(direct_core);
    }
}

TEST_F(HostRun, UsesTheFoldersItIsGiven) {
    for (const char *folder : {"system", "cache", "data"})
        std::filesystem::create_directory(dir / folder);
    int status = -1;
    const std::string out = run(host_command("run --frames 1 --system " + in_dir("system") + " --cache " +
                                             in_dir("cache") + " --data " + in_dir("data") + " --options '{}'"),
                                status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "cache/qm_pc98_default_font.bmp"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data/hostdrv"));
}

// A state saved after the last frame of one run is where the next run starts:
// its first frame shows what a run of one frame more shows, not a fresh machine.
TEST_F(HostRun, SavesAndLoadsTheState) {
    for (const bool direct_core : {false, true}) {
        SCOPED_TRACE(direct_core ? "--core" : "plug-in table");
        const std::string mode = direct_core ? "run --core " : "run ";
        const auto png = [&](const std::string &arguments, const char *name) {
            int status = -1;
            const std::string out = run(host_command(mode + arguments + " --png " + in_dir(name)), status);
            EXPECT_EQ(status, 0) << arguments << ":\n" << out;
            return read_file(dir / name);
        };
        png("--frames 40 --save " + in_dir("state.sav"), "saved.png");
        const std::string restored = png("--frames 1 --load " + in_dir("state.sav"), "restored.png");
        EXPECT_EQ(restored, png("--frames 41", "longer.png"));
        EXPECT_NE(restored, png("--frames 1", "fresh.png"));

        // A refused state file is refused for what is wrong with it.
        std::filesystem::remove(dir / "loop.sav");
        std::filesystem::create_symlink("loop.sav", dir / "loop.sav");
        std::filesystem::remove(dir / "fifo.sav");
        ASSERT_EQ(mkfifo((dir / "fifo.sav").c_str(), 0600), 0);
        std::ofstream(dir / "junk.sav") << std::string(4096, 'x');
        std::ofstream(dir / "cut.sav", std::ios::binary) << read_file(dir / "state.sav").substr(0, 100000);
        const struct {
            std::string arguments;
            std::string message;
        } failures[] = {
            {"--load " + in_dir("none.sav"), "pc98host: run: cannot load the state " +
                                                 (dir / "none.sav").string() + ": State file not found"},
            {"--load " + in_dir("junk.sav"), "pc98host: run: cannot load the state " + (dir / "junk.sav").string() +
                                                 ": it is not a saved state of this emulator\n"},
            {"--load " + in_dir("cut.sav"), "pc98host: run: cannot load the state " + (dir / "cut.sav").string() +
                                                ": it is cut short or damaged: its records do not add up\n"},
            {"--load " + dir.string(),
             "pc98host: run: cannot load the state " + dir.string() + ": it is a folder\n"},
            // A missing folder is refused as for every other output, before
            // the run: nothing is created.
            {"--save " + in_dir("new/sub/x.sav"), "pc98host: run: cannot save the state to " +
                                                       (dir / "new/sub/x.sav").string() + ": " +
                                                       (dir / "new/sub").string() + ": No such file or directory\n"},
            {"--save /proc/none/state.sav",
             "pc98host: run: cannot save the state to /proc/none/state.sav: /proc/none: No such file or directory\n"},
            {"--save " + in_dir("loop.sav"), "pc98host: run: cannot save the state to " +
                                                   (dir / "loop.sav").string() + ": Too many levels of symbolic links\n"},
            {"--save " + dir.string(), "pc98host: run: cannot save the state to " + dir.string() +
                                           ": it is a folder\n"},
            {"--save " + in_dir("fifo.sav"), "pc98host: run: cannot save the state to " +
                                                 (dir / "fifo.sav").string() + ": not a regular file\n"},
        };
        for (const auto &f : failures) {
            int status = -1;
            const std::string out = run(host_command(mode + "--frames 1 " + f.arguments), status);
            EXPECT_EQ(status, 1) << f.arguments;
            EXPECT_NE(out.find(f.message), std::string::npos) << f.arguments << ":\n" << out;
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "new"));

        // A sound board record cut short is refused by name; a state without
        // it loads, and the host prints which device starts from power-on.
        const std::string saved = (dir / "state.sav").string();
        write_bytes(dir / "fm_cut.sav", edited_state(saved, "FMBOARD", true));
        write_bytes(dir / "fm_none.sav", edited_state(saved, "FMBOARD", false));
        int status = -1;
        std::string out = run(host_command(mode + "--frames 1 --load " + in_dir("fm_cut.sav")), status);
        EXPECT_EQ(status, 1);
        EXPECT_NE(out.find("pc98host: run: cannot load the state " + (dir / "fm_cut.sav").string() +
                           ": its chunk \"FMBOARD\" is cut short or holds what this machine cannot take\n"),
                  std::string::npos)
            << out;
        out = run(host_command(mode + "--frames 1 --load " + in_dir("fm_none.sav")), status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("pc98host: run: warning: the state " + (dir / "fm_none.sav").string() +
                           ": State loaded with warnings: \"FMBOARD\" missing: started from power-on\n"),
                  std::string::npos)
            << out;
    }
}

// A save removes the temporary files that earlier saves to the same target
// left when they were killed, and nothing else: not a user's file whose name
// merely looks like one, nor another target's, nor one of a running process.
TEST_F(HostRun, ASaveRemovesOnlyItsOwnStaleTemporaryFiles) {
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
    const std::vector<std::string> kept = {
        "notes.tmp-" + dead + "-12",        "draft.txt.tmp-" + dead + "-1", "other.sav.tmp-" + dead + "-1",
        "xstate.sav.tmp-" + dead + "-1",    "state.sav.tmp-" + alive + "-1", "state.sav.tmp-" + dead + "-1.keep",
        "state.sav.tmp-" + dead + "-",      "state.sav.tmp-x-1",             "state.sav.old.tmp-" + dead + "-1",
    };
    const std::string stale = "state.sav.tmp-" + dead + "-7";
    for (const std::string &name : kept)
        std::ofstream(dir / name) << name;
    std::ofstream(dir / stale) << "left by a save that was killed";
    int status = -1;
    const std::string out = run(host_command("run --frames 1 --save " + in_dir("state.sav")), status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_FALSE(std::filesystem::exists(dir / stale));
    for (const std::string &name : kept)
        EXPECT_EQ(read_file(dir / name), name) << name;
}

// Options and media are checked against the engine's tables before a session
// is made; what the engine then refuses to mount is reported too.
TEST_F(HostRun, RefusesWhatItCannotUse) {
    std::ofstream(dir / "disk.hdi") << "image";
    std::ofstream(dir / "game.iso") << std::string(16 * 2048, '\0');
    const std::string disk = (dir / "disk.hdi").string();
    const std::string iso = (dir / "game.iso").string();
    const struct {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"--options '{\"skipline\":\"on\"'", 2,
         "--options is not a JSON object of option values: expected ',' or '}' at byte 16"},
        {"--options '[1]'", 2, "--options is not a JSON object of option values: expected an object"},
        {"--options '{\"skipline\":\"on\"} x'", 2, "expected nothing after the object at byte 18"},
        {"--options '{\"skipline\":[\"on\"]}'", 2,
         "expected a string, number, true, false or null at byte 12"},
        {"--options '{\"no_such_option\":\"1\"}'", 2, "--options: unknown option \"no_such_option\""},
        {"--options '{\"skipline\":\"sometimes\"}'", 2,
         "--options: \"skipline\" takes one of full, on, off, not \"sometimes\""},
        {"--options '{\"cpu_multiplier\":\"101\"}'", 2,
         "--options: \"cpu_multiplier\" takes a whole number from 1 to 100, not \"101\""},
        {"--options '{\"cpu_multiplier\":1.5}'", 2,
         "\"cpu_multiplier\" takes a whole number from 1 to 100, not \"1.5\""},
        {"--options '{\"dip_25lines\":\"maybe\"}'", 2,
         "--options: \"dip_25lines\" takes true or false, not \"maybe\""},
        {"--options '{\"dip_25lines\":null}'", 2, "--options: \"dip_25lines\" takes a value, not null"},
        {"--options '{\"emu_speed\":\"30\"}'", 2,
         "--options: \"emu_speed\" takes a whole number from 25 to 400 in steps of 25, not \"30\""},
        {"--options '{\"vram_wait\":\"zz\"}'", 2,
         "--options: \"vram_wait\" takes 6 hex bytes separated by blanks, like \"00 00 00 00 00 00\", not \"zz\""},
        {"--options '{\"dip_switches\":\"1\"}'", 2, "--options: \"dip_switches\" takes 3 hex bytes"},
        {"--options '{\"skipline\":\"on\",\"skipline\":\"off\"}'", 2, "--options: \"skipline\" is given twice"},
        {"--media '{\"fdd0\":\"\",\"fdd0\":\"\"}'", 2, "--media: bay \"fdd0\" is given twice"},
        {"--soundfont " + (dir / "none.sf2").string(), 2,
         "run: cannot open " + (dir / "none.sf2").string() + ", the SoundFont: No such file or directory"},
        {"--soundfont " + disk, 2, "run: " + disk + " is not a SoundFont"},
        {"--system " + (dir / "none").string(), 2, "run: --system " + (dir / "none").string() + ": No such file"},
        {"--data " + (dir / "none").string(), 2, "run: --data " + (dir / "none").string() + ": No such file"},
        {"--cache " + disk, 2, "run: --cache " + disk + " is not a folder"},
        {"--media '{\"fdd9\":\"x\"}'", 2, "--media: unknown bay \"fdd9\""},
        {"--media '{\"fdd0\":1}'", 2, "--media: the image of fdd0 is not a quoted path"},
        {"--media '{\"fdd0\":\"" + (dir / "none.d88").string() + "\"}'", 2,
         "--media: fdd0: " + (dir / "none.d88").string() + ": No such file or directory"},
        {"--media '{\"fdd0\":\"" + dir.string() + "\"}'", 2,
         "--media: fdd0: " + dir.string() + " is not a file"},
        // hdd2 and cd0 are one drive: the engine keeps the later of the two.
        {"--media '{\"hdd2\":\"" + disk + "\",\"cd0\":\"" + iso + "\"}'", 1,
         "--media: hdd2: the engine did not mount " + disk},
        {"--options '{\"skipline\":\"off\",\"dip_25lines\":true,\"cpu_multiplier\":\"8\"}' --media "
         "'{\"cd0\":\"" +
             iso + "\"}'",
         0, "ran 1 frames"},
        {"--options '{\"emu_speed\":\"125\",\"vram_wait\":\"01 2 03 04 05 ff\",\"dip_switches\":\"3E 63 7B\"}'",
         0, "ran 1 frames: video 640x400, the screen redrawn "},
        // Repeated --options and --media are merged; a key in two of them is
        // as refused as one given twice in one.
        {"--options '{\"skipline\":\"on\"}' --options '{\"skipline\":\"off\"}'", 2,
         "--options: \"skipline\" is given twice"},
        {"--media '{\"fdd0\":\"\"}' --media '{\"fdd1\":\"\",\"fdd0\":\"\"}'", 2, "--media: bay \"fdd0\" is given twice"},
        {"--options '{\"skipline\":\"on\"}' --options '{\"no_such_option\":\"1\"}'", 2,
         "--options: unknown option \"no_such_option\""},
    };
    for (const bool direct_core : {false, true}) {
        for (const auto &c : cases) {
            int status = -1;
            const std::string out = run(host_command(std::string("run ") + (direct_core ? "--core " : "") +
                                                     "--frames 1 " + c.arguments),
                                        status);
            EXPECT_EQ(status, c.status) << c.arguments << (direct_core ? " --core" : "");
            EXPECT_NE(out.find(c.message), std::string::npos) << c.arguments << ":\n" << out;
        }
    }
}

// pc98host as a child of its own, with the temporary folder given; the exit
// status and the peak memory it used.
struct Child {
    int status = -1;
    long max_rss_kb = 0;
};
// With `grown`, the signal waits until the files named with it (the one
// being written beside it, under a temporary name) hold more than
// `grown_size` bytes.
Child run_child(const std::vector<std::string> &arguments, const std::filesystem::path &tmp,
                int stop_signal = 0, const std::filesystem::path &grown = {}, uintmax_t grown_size = 0) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", tmp.c_str(), 1);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        std::vector<char *> argv{const_cast<char *>(PC98HOST_PATH)};
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(PC98HOST_PATH, argv.data());
        _exit(127);
    }
    Child child;
    if (pid < 0) return child;
    if (stop_signal) {
        // Stopped once the session runs: its temporary folder exists by then.
        for (int wait = 0; wait < 1000 && std::filesystem::is_empty(tmp); ++wait)
            usleep(10000);
        usleep(200000);
        const auto has_grown = [&] { return bytes_named(grown.parent_path(), grown.filename().string()) > grown_size; };
        for (int wait = 0; wait < 3000 && !grown.empty() && !has_grown(); ++wait)
            usleep(10000);
        kill(pid, stop_signal);
    }
    int raw = 0;
    struct rusage usage {};
    if (wait4(pid, &raw, 0, &usage) == pid) {
        child.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
        child.max_rss_kb = usage.ru_maxrss;
    }
    return child;
}

TEST_F(HostRun, StopsOnSignalsAndRemovesItsTemporaryFolders) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const std::filesystem::path tmp = dir / ("tmp" + std::to_string(signal));
        std::filesystem::create_directory(tmp);
        const Child child = run_child({"run", "--frames", "1000000"}, tmp, signal);
        EXPECT_EQ(child.status, 128 + signal);
        for (const auto &left : std::filesystem::directory_iterator(tmp))
            ADD_FAILURE() << "left behind: " << left.path();
    }
}

// --png-every writes the frame every N machine frames, named by the frame.
TEST_F(HostRun, WritesASnapshotEveryNFrames) {
    int status = -1;
    const std::string out =
        run(host_command("run --frames 25 --png-every 10 " + in_dir("shot-%03d.png") + " --png " + in_dir("last.png")),
            status);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"last.png", "shot-010.png", "shot-020.png"}));
    for (const char *name : {"shot-010.png", "shot-020.png"}) {
        const std::string image = read_file(dir / name);
        ASSERT_GT(image.size(), 24u) << name;
        EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
        EXPECT_EQ(be32(image, 16), 640u) << name;
    }
}

// Without --wav nothing of the sound is kept: 2,000 frames (6 MB of audio)
// need no more memory than 10.
TEST_F(HostRun, KeepsAudioOnlyForTheWavFile) {
    const Child few = run_child({"run", "--frames", "10"}, dir);
    const Child many = run_child({"run", "--frames", "2000"}, dir);
    ASSERT_EQ(few.status, 0);
    ASSERT_EQ(many.status, 0);
    EXPECT_LT(many.max_rss_kb - few.max_rss_kb, 2048) << few.max_rss_kb << " KB for 10 frames";
}

// The sound goes to the WAV file as it comes: 2,000 frames (6 MB of it) need
// no more memory than 10, and a run that a signal stops leaves a file whose
// header counts the audio it holds.
TEST_F(HostRun, StreamsTheWavFile) {
    constexpr size_t FRAME_BYTES = 782 * 4; // a machine frame's audio, give or take a sample
    const std::string few_wav = (dir / "few.wav").string(), many_wav = (dir / "many.wav").string();
    const Child few = run_child({"run", "--frames", "10", "--wav", few_wav}, dir);
    const Child many = run_child({"run", "--frames", "2000", "--wav", many_wav}, dir);
    ASSERT_EQ(few.status, 0);
    ASSERT_EQ(many.status, 0);
    EXPECT_EQ(std::filesystem::file_size(many_wav), 44 + machine_audio_frames(2000, 44100) * 4);
    EXPECT_LT(many.max_rss_kb - few.max_rss_kb, 2048) << few.max_rss_kb << " KB for 10 frames";

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const std::filesystem::path tmp = dir / ("tmp" + std::to_string(signal));
        std::filesystem::create_directory(tmp);
        const std::filesystem::path wav = dir / ("stopped" + std::to_string(signal) + ".wav");
        // A file already there is replaced by what the run wrote until then.
        if (signal == SIGINT) std::ofstream(wav) << "the user's own file";
        const Child child =
            run_child({"run", "--frames", "1000000", "--wav", wav.string()}, tmp, signal, wav, 44 + 4 * FRAME_BYTES);
        EXPECT_EQ(child.status, 128 + signal);
        const std::string bytes = read_file(wav);
        ASSERT_GT(bytes.size(), 44u) << "signal " << signal;
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(bytes.substr(36, 4), "data");
        EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
        EXPECT_EQ((bytes.size() - 44) % 4, 0u) << "whole audio frames";
        EXPECT_EQ(bytes_named(dir, wav.filename().string()), bytes.size()) << "the file written beside is gone";
    }
}

// A run killed outright (kill -9, the OOM killer) leaves its WAV file's
// hidden temporary behind; the next run writing that target removes it, and
// a PNG's alike. Nothing else goes: a user's file that merely looks like a
// temporary, another target's, the state save's, a running process's.
TEST_F(HostRun, AnOutputRemovesTheTemporariesKilledRunsLeft) {
    const std::filesystem::path tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    const Child killed = run_child({"run", "--frames", "1000000", "--wav", (dir / "k.wav").string()}, tmp, SIGKILL,
                                   dir / "k.wav", 44 + 4 * 782 * 4);
    EXPECT_EQ(killed.status, 1000 + SIGKILL);
    std::filesystem::remove_all(tmp);
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
    std::ofstream(dir / (".shot.png.tmp-" + dead + "-3")) << "left by a run that was killed";
    const std::vector<std::string> kept = {
        ".k.wav.tmp-" + alive + "-1", ".k.wav.tmp-" + dead + "-1.keep", ".k.wav.tmp-" + dead + "-",
        ".k.wav.tmp-x-1",             ".xk.wav.tmp-" + dead + "-1",     "k.wav.tmp-" + dead + "-1",
        ".k.wav." + dead,             ".shot.png.old.tmp-" + dead + "-1",
    };
    for (const std::string &name : kept)
        std::ofstream(dir / name) << name;
    int status = -1;
    const std::string out =
        run(host_command("run --frames 1 --wav " + in_dir("k.wav") + " --png " + in_dir("shot.png")), status);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    expected.push_back("k.wav");
    expected.push_back("shot.png");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    for (const std::string &name : kept)
        EXPECT_EQ(read_file(dir / name), name) << name;
}

// An output may have the longest name a folder takes (255 bytes), in ASCII
// or in Japanese (three bytes a character in UTF-8): the temporary written
// beside it keeps within that limit too.
TEST_F(HostRun, WritesOutputsWithTheLongestNames) {
    std::string japanese;
    for (int i = 0; i < 83; ++i)
        japanese += "\u3042"; // 249 bytes
    const struct {
        std::string state, sound, picture;
    } cases[] = {
        {std::string(251, 's') + ".sav", std::string(251, 'w') + ".wav", std::string(251, 'p') + ".png"},
        {japanese + "-S.sav", japanese + "-W.wav", japanese + "-P.png"},
    };
    for (const auto &c : cases) {
        for (const bool direct_core : {false, true}) {
            SCOPED_TRACE(c.sound + (direct_core ? " --core" : ""));
            ASSERT_EQ(c.state.size() + c.sound.size() + c.picture.size(), 3 * 255u);
            std::string err;
            std::vector<std::string> arguments = {"run", "--frames", "2", "--save", (dir / c.state).string(), "--wav",
                                                  (dir / c.sound).string(), "--png", (dir / c.picture).string()};
            if (direct_core) arguments.push_back("--core");
            ASSERT_EQ(run_host_child(arguments, &err), 0) << err;
            // Two frames of 781.57 samples at 44.1 kHz, as machine time made them.
            EXPECT_NEAR(static_cast<double>(std::filesystem::file_size(dir / c.sound) - 44) / 4, 1563.1, 1.0);
            EXPECT_EQ(read_file(dir / c.picture).substr(1, 3), "PNG");
            EXPECT_GT(std::filesystem::file_size(dir / c.state), 100000u);
            size_t files = 0;
            for (const auto &entry : std::filesystem::directory_iterator(dir))
                files += entry.path().filename().string()[0] != '.';
            EXPECT_EQ(files, 3u);
            for (const std::string *name : {&c.state, &c.sound, &c.picture})
                std::filesystem::remove(dir / *name);
            for (const auto &entry : std::filesystem::directory_iterator(dir))
                EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
        }
    }
}

// A failed run leaves whatever its output paths named as it was: the user's
// file, a FIFO, a device node. The run fails on bad input after the WAV
// file was opened (an image the engine refuses mid-run) or on a full disk
// (a file-size limit); a run that succeeds replaces the file keeping its
// permissions, and streams into the FIFO and the device.
TEST_F(HostRun, AFailedRunLeavesWhatItsOutputsNamedUntouched) {
    std::ofstream(dir / "junk.d88") << "not a disk";
    const std::string refused = "2:{\"fdd0\":\"" + (dir / "junk.d88").string() + "\"}";
    OutputTargets targets(dir.string());
    if (!targets.has_device()) std::printf("mknod is not permitted here: no device node among the targets\n");
    for (const std::string &target : targets.paths()) {
        for (const char *option : {"--wav", "--png"}) {
            SCOPED_TRACE(target + " " + option);
            std::string err;
            EXPECT_EQ(run_host_child({"run", "--frames", "5", option, target, "--media-at", refused}, &err), 1);
            EXPECT_NE(err.find("the engine refused to mount"), std::string::npos) << err;
            EXPECT_EQ(targets.changes(), "");
        }
    }
    // A file-size limit, as a shell's ulimit -f sets it, with SIGXFSZ as
    // the shell leaves it: the WAV file outgrows the limit in its second
    // frame, the picture (some 800 bytes of PNG) and the state at once;
    // with both, the picture is not put in place when the WAV file fails.
    // Nothing is left behind, in the folder or in TMPDIR.
    const std::string new_wav = (dir / "new.wav").string();
    const std::filesystem::path tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    const struct {
        std::vector<std::string> arguments;
        rlim_t limit;
        std::string message;
    } full[] = {
        {{"run", "--frames", "10", "--wav", targets.file()}, 4096, "cannot write " + targets.file() + ": File too large"},
        {{"run", "--frames", "1000000", "--wav", targets.file()}, 1 << 20,
         "cannot write " + targets.file() + ": File too large"},
        {{"run", "--frames", "1", "--png", targets.file()}, 512, "cannot write " + targets.file() + ": File too large"},
        {{"run", "--frames", "10", "--png", targets.file(), "--wav", new_wav}, 4096,
         "cannot write " + new_wav + ": File too large"},
        {{"run", "--frames", "1", "--save", targets.file()}, 65536,
         "cannot save the state to " + targets.file() + ": the file cannot be written: File too large\n"},
        {{"run", "--frames", "1", "--save", targets.file(), "--core"}, 65536,
         "cannot save the state to " + targets.file() + ": the file cannot be written: File too large\n"},
    };
    for (const auto &f : full) {
        SCOPED_TRACE(f.arguments[4] + " " + f.arguments[3]);
        std::string err;
        EXPECT_EQ(run_host_child(f.arguments, &err, f.limit, 0, {}, {}, 0, tmp), 1);
        EXPECT_NE(err.find(f.message), std::string::npos) << err;
        EXPECT_EQ(targets.changes(), "");
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a scratch folder is left in TMPDIR";
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "new.wav")) << "a failed run puts no output in place";
    std::filesystem::remove(tmp);
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();

    // Success: the file is replaced with its permissions kept, the FIFO
    // and the device are written as they are.
    for (const std::string &target : targets.paths()) {
        std::string err;
        EXPECT_EQ(run_host_child({"run", "--frames", "2", "--wav", target}, &err), 0) << target << err;
    }
    const std::string wav = read_file(targets.file());
    ASSERT_EQ(wav.size(), 44 + machine_audio_frames(2, 44100) * 4);
    EXPECT_EQ(le32(wav, 40), machine_audio_frames(2, 44100) * 4);
    EXPECT_EQ(std::filesystem::status(targets.file()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    const std::string streamed = targets.fifo_bytes();
    ASSERT_EQ(streamed.size(), 44 + machine_audio_frames(2, 44100) * 4);
    EXPECT_EQ(streamed.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(streamed, 4), 0xFFFFFFFFu) << "a stream's header gives the largest sizes";
    EXPECT_EQ(le32(streamed, 40), 0xFFFFFFFFu - 36);
    EXPECT_EQ(targets.changes(), "the file changed; ") << "the FIFO and the device node are still there";
    // A link stays a link: the file it leads to is the one replaced.
    std::filesystem::create_symlink(targets.file(), dir / "link.wav");
    EXPECT_EQ(run_host_child({"run", "--frames", "1", "--wav", (dir / "link.wav").string()}), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.wav"));
    EXPECT_EQ(std::filesystem::file_size(targets.file()), 44 + machine_audio_frames(1, 44100) * 4);
}

// A reader that quits early closes the pipe the output goes into: a FIFO
// given as the WAV file or the standard output. The run ends with the
// reason, as on a full disk, with SIGPIPE as a shell leaves it; the FIFO
// stays and TMPDIR holds nothing of the run.
TEST_F(HostRun, AReaderThatQuitsEndsTheRunWithTheReason) {
    const std::filesystem::path fifo = dir / "fifo.wav", tmp = dir / "tmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(tmp);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    size_t got = 0;
    const auto quit_early = [&] {
        char buffer[4096];
        for (int wait = 0; wait < 3000 && got < 44; ++wait) {
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0)
                got += size_t(n);
            else
                usleep(10000);
        }
        close(reader);
    };
    std::string err;
    EXPECT_EQ(run_host_child({"run", "--frames", "1000000", "--wav", fifo.string()}, &err, 0, 0, {}, {}, 0, tmp,
                             quit_early),
              1);
    EXPECT_GE(got, 44u) << "the header went out first";
    EXPECT_NE(err.find("pc98host: run: cannot write " + fifo.string() + ": Broken pipe"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a scratch folder is left in TMPDIR";

    // The standard output into a pipe whose reader has gone.
    std::ofstream(dir / "piped.sh") << "TMPDIR=\"$1\" \"$2\" run --frames 3 2>\"$3\" | true\n"
                                       "echo \"${PIPESTATUS[0]}\"\n";
    int status = -1;
    const std::string piped = run("bash " + in_dir("piped.sh") + " '" + tmp.string() + "' '" PC98HOST_PATH "' " +
                                      in_dir("piped.err"),
                                  status);
    EXPECT_EQ(piped, "1\n");
    err = read_file(dir / "piped.err");
    EXPECT_NE(err.find("pc98host: run: cannot write the standard output: Broken pipe"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a scratch folder is left in TMPDIR";
}

// A pipe named by its descriptor, as a shell's process substitution gives it
// (/dev/fd/N) or as /proc/self/fd/N, is written as it is: the reader at its
// other end receives the whole file, the same bytes a regular file gets
// (the WAV header then gives the largest sizes).
TEST_F(HostRun, WritesIntoAPipeNamedByItsDescriptor) {
    std::ofstream(dir / "pipe.sh") << "host=$1 out=$2 err=$3 option=$4\n"
                                      "case $5 in\n"
                                      "fd|proc) [ $5 = fd ] && to=/dev/fd/3 || to=/proc/self/fd/3\n"
                                      "  \"$host\" run --frames 3 \"$option\" $to 3>&1 >/dev/null 2>\"$err\" | cat >\"$out\"\n"
                                      "  exit \"${PIPESTATUS[0]}\" ;;\n"
                                      "substituted) \"$host\" run --frames 3 \"$option\" >(cat >\"$out\") >/dev/null 2>\"$err\"\n"
                                      "  status=$?; wait $!; exit $status ;;\n"
                                      "esac\n";
    int status = -1;
    const std::string out =
        run(host_command("run --frames 3 --wav " + in_dir("file.wav") + " --png " + in_dir("file.png")), status);
    ASSERT_EQ(status, 0) << out;
    for (const char *option : {"--wav", "--png"}) {
        const std::string file = read_file(dir / (option == std::string("--wav") ? "file.wav" : "file.png"));
        for (const char *form : {"fd", "proc", "substituted"}) {
            SCOPED_TRACE(std::string(option) + " " + form);
            std::filesystem::remove(dir / "piped");
            run("bash " + in_dir("pipe.sh") + " '" PC98HOST_PATH "' " + in_dir("piped") + " " + in_dir("err") + " " +
                    option + " " + form,
                status);
            EXPECT_EQ(status, 0) << read_file(dir / "err");
            const std::string piped = read_file(dir / "piped");
            ASSERT_EQ(piped.size(), file.size());
            if (option == std::string("--png")) {
                EXPECT_EQ(piped, file);
                continue;
            }
            EXPECT_EQ(piped.substr(0, 4), "RIFF");
            EXPECT_EQ(le32(piped, 40), 0xFFFFFFFFu - 36);
            EXPECT_EQ(piped.substr(8, 32), file.substr(8, 32));
            EXPECT_EQ(piped.substr(44), file.substr(44));
        }
    }
}

// A regular file named by a descriptor, as a front-end hands a document the
// user picked (/proc/self/fd/N) or a script hands one (/dev/fd/N), is written
// through that descriptor, for every output: the caller reads the whole
// output back through it, whether the file has a name, none (unlinked) or is
// a memfd, and no other file is made. Each run gives its three outputs one
// kind each, so that every output meets every kind. One open for reading only
// is refused before the run, and keeps its contents.
TEST_F(HostRun, WritesThroughTheDescriptorOfAFile) {
    const std::filesystem::path ref = dir / "ref";
    std::filesystem::create_directory(ref);
    std::string err;
    ASSERT_EQ(run_host_child({"run", "--frames", "3", "--wav", (ref / "out.wav").string(), "--png",
                              (ref / "out.png").string(), "--save", (ref / "out.sav").string()},
                             &err),
              0)
        << err;
    const std::filesystem::path out = dir / "out";
    std::filesystem::create_directory(out);
    const std::string memfd_name = "pc98host-" + std::to_string(getpid());
    const char *const options[] = {"--wav", "--png", "--save"};
    const char *const references[] = {"out.wav", "out.png", "out.sav"};
    enum Kind { NAMED, UNLINKED, MEMFD, READ_ONLY };
    const auto open_kind = [&](Kind kind, int i) {
        const std::string named = (out / ("named" + std::to_string(i))).string();
        std::ofstream(named, std::ios::binary) << "the user's old contents";
        if (kind == NAMED) return open(named.c_str(), O_RDWR);
        if (kind == READ_ONLY) return open(named.c_str(), O_RDONLY);
        if (kind == MEMFD) return memfd_create(memfd_name.c_str(), 0);
        const int fd = open((out / "gone").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        unlink((out / "gone").c_str());
        return fd;
    };
    const auto names_in_out = [&] {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(out))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (int shift = 0; shift < 3; ++shift) {
        std::vector<std::string> arguments = {"run", "--frames", "3"};
        int fds[3];
        for (int i = 0; i < 3; ++i) {
            fds[i] = open_kind(Kind((i + shift) % 3), i);
            ASSERT_GE(fds[i], 0);
            arguments.push_back(options[i]);
            arguments.push_back(((i + shift) % 2 ? "/proc/self/fd/" : "/dev/fd/") + std::to_string(fds[i]));
        }
        SCOPED_TRACE(arguments[4] + " " + arguments[6] + " " + arguments[8]);
        ASSERT_EQ(run_host_child(arguments, &err), 0) << err;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(options[i]) + " kind " + std::to_string((i + shift) % 3));
            const std::string back = read_through(fds[i]), expected = read_file(ref / references[i]);
            close(fds[i]);
            EXPECT_EQ(back.size(), expected.size());
            // A state holds the host's clock: its head is what the same run saves.
            const size_t compared = i == 2 ? 64 : expected.size();
            EXPECT_TRUE(back.substr(0, compared) == expected.substr(0, compared))
                << "the caller reads the output back through its descriptor";
        }
        EXPECT_EQ(names_in_out(), (std::vector<std::string>{"named0", "named1", "named2"}));
        EXPECT_FALSE(std::filesystem::exists("/memfd:" + memfd_name + " (deleted)"));
    }
    for (int i = 0; i < 3; ++i) {
        const int fd = open_kind(READ_ONLY, i);
        const std::string path = (i % 2 ? "/proc/self/fd/" : "/dev/fd/") + std::to_string(fd);
        EXPECT_EQ(run_host_child({"run", "--frames", "3", options[i], path}, &err), 1);
        close(fd);
        EXPECT_NE(err.find(std::string("pc98host: run: cannot ") + (i == 2 ? "save the state to " : "write ") + path +
                           ": its descriptor is open for reading only"),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("session created"), std::string::npos) << err;
        EXPECT_EQ(read_file(out / ("named" + std::to_string(i))), "the user's old contents");
    }
    // A state saved through a named file's descriptor loads from that file.
    const int fd = open_kind(NAMED, 0);
    ASSERT_EQ(run_host_child({"run", "--frames", "3", "--save", "/dev/fd/" + std::to_string(fd)}, &err), 0) << err;
    close(fd);
    EXPECT_EQ(run_host_child({"run", "--frames", "1", "--load", (out / "named0").string()}, &err), 0) << err;
}

// When an output is the standard output, it carries that output alone: the
// log lines, events and the closing line go to the standard error. The
// standard output (or error, named as /dev/stderr) may lead into a pipe, a
// file or /dev/null; a PNG or WAV stream read from it is the same file a run
// writes to a path (a pipe's WAV header giving the largest sizes).
TEST_F(HostRun, AnOutputOnTheStandardOutputIsAllItCarries) {
    const std::string host = "TMPDIR='" + dir.string() + "' '" PC98HOST_PATH "' run --frames 3 ";
    std::string err;
    ASSERT_EQ(run_host_child({"run", "--frames", "3", "--wav", (dir / "ref.wav").string(), "--png",
                              (dir / "ref.png").string()},
                             &err),
              0)
        << err;
    const struct {
        std::string command; // the output goes to "got", the text to "text"
        const char *reference;
        bool stream; // a pipe: the WAV header gives the largest sizes
    } cases[] = {
        {host + "--png /dev/stdout 2>" + in_dir("text") + " | cat >" + in_dir("got"), "ref.png", false},
        {host + "--wav /dev/stdout 2>" + in_dir("text") + " | cat >" + in_dir("got"), "ref.wav", true},
        {host + "--wav /dev/stdout 2>" + in_dir("text") + " >" + in_dir("got"), "ref.wav", false},
        {host + "--png /dev/fd/1 2>" + in_dir("text") + " >" + in_dir("got"), "ref.png", false},
        {host + "--png /dev/stdout 2>" + in_dir("text") + " >/dev/null", nullptr, false},
        {host + "--wav /dev/stderr 2>" + in_dir("got") + " >" + in_dir("text"), "ref.wav", false},
        {host + "--png /dev/stderr 2>&1 >" + in_dir("text") + " | cat >" + in_dir("got"), "ref.png", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        std::filesystem::remove(dir / "got");
        int status = -1;
        run(c.command, status);
        EXPECT_EQ(status, 0);
        const std::string text = read_file(dir / "text");
        EXPECT_NE(text.find("log info pc98: PC-98 Tovrik session created"), std::string::npos) << text;
        EXPECT_NE(text.find("ran 3 frames"), std::string::npos) << text;
        if (!c.reference) continue;
        const std::string got = read_file(dir / "got"), expected = read_file(dir / c.reference);
        ASSERT_EQ(got.size(), expected.size());
        if (!c.stream) {
            EXPECT_TRUE(got == expected);
            continue;
        }
        EXPECT_EQ(le32(got, 40), 0xFFFFFFFFu - 36);
        EXPECT_TRUE(got.substr(44) == expected.substr(44)) << "the same audio";
    }
}

// What cannot hold a state (a device such as /dev/null, a FIFO, a pipe) is
// refused as --save before the first frame: no session is made and the
// run's other outputs are not begun. An output that fails after the last
// frame keeps none of the others from its place: a state the file-size
// limit stops leaves the WAV file and the picture written.
TEST_F(HostRun, RefusesAStateOutputBeforeTheRunAndKeepsTheOthers) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string wav = " --wav " + in_dir("x.wav") + " --png " + in_dir("x.png");
    const struct {
        std::string command;
        std::string target;
    } cases[] = {
        {host_command("run --frames 1 --save /dev/null" + wav), "/dev/null"},
        {host_command("run --frames 1 --save " + in_dir("fifo") + wav), (dir / "fifo").string()},
        {host_command("run --core --frames 1 --save " + in_dir("fifo") + wav), (dir / "fifo").string()},
        {"'" PC98HOST_PATH "' run --frames 1 --save /dev/fd/3" + wav + " 2>&1 3>&1 | cat", "/dev/fd/3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        int status = -1;
        const std::string out = run(c.command, status);
        EXPECT_NE(out.find("pc98host: run: cannot save the state to " + c.target + ": not a regular file\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("session created"), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
        EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
    }
    for (const bool direct_core : {false, true}) {
        std::string err;
        std::vector<std::string> arguments = {"run", "--frames", "2", "--save", (dir / "big.sav").string(), "--wav",
                                              (dir / "x.wav").string(), "--png", (dir / "x.png").string()};
        if (direct_core) arguments.push_back("--core");
        EXPECT_EQ(run_host_child(arguments, &err, 65536), 1);
        EXPECT_NE(err.find("cannot save the state to " + (dir / "big.sav").string() + ": the file cannot be written"),
                  std::string::npos)
            << err;
        EXPECT_FALSE(std::filesystem::exists(dir / "big.sav"));
        EXPECT_EQ(std::filesystem::file_size(dir / "x.wav"), 44 + machine_audio_frames(2, 44100) * 4);
        EXPECT_EQ(read_file(dir / "x.png").substr(1, 3), "PNG");
        std::filesystem::remove(dir / "x.wav");
        std::filesystem::remove(dir / "x.png");
    }
}

// SIGINT while --wav names a FIFO that has no reader yet (the open waits)
// stops the command as between frames: 128 plus the signal, and nothing of
// the run left in TMPDIR.
TEST_F(HostRun, ASignalWhileAFifoWaitsForItsReaderStopsTheCommand) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "tmp");
    std::ofstream(dir / "wait.sh")
        << "TMPDIR=\"$1/tmp\" \"$2\" $3 >/dev/null 2>\"$1/err\" &\n"
           "pid=$!\n"
           // The session has started once the scratch folder is there; the
           // FIFO's open waits a moment later.
           "for i in $(seq 500); do [ -n \"$(ls \"$1/tmp\")\" ] && break; sleep 0.01; done\n"
           "sleep 1\n"
           "kill -INT $pid\n"
           "for i in $(seq 500); do kill -0 $pid 2>/dev/null || break; sleep 0.01; done\n"
           "kill -KILL $pid 2>/dev/null && echo hung\n"
           "wait $pid; echo $?\n";
    int status = -1;
    EXPECT_EQ(run("bash " + in_dir("wait.sh") + " '" + dir.string() + "' '" PC98HOST_PATH "' 'run --frames 5 --wav " +
                      (dir / "fifo").string() + "'",
                  status),
              "130\n")
        << read_file(dir / "err");
    EXPECT_NE(read_file(dir / "err").find("pc98host: run: stopped by SIGINT"), std::string::npos)
        << read_file(dir / "err");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
}

// A run killed outright (kill -9, the OOM killer) cannot remove its scratch
// folder; the next run that makes one removes it. Kept: a folder of a run
// that still goes (its process alive, or its lock held, as a run seen from
// another process namespace holds it), and anything else with a look-alike
// name.
TEST_F(HostRun, ARunRemovesTheScratchFoldersOfKilledRuns) {
    const std::filesystem::path tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    const Child killed = run_child({"run", "--frames", "1000000"}, tmp, SIGKILL);
    EXPECT_EQ(killed.status, 1000 + SIGKILL);
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
    std::vector<std::string> kept = {"pc98host-" + alive + "-abcdef", "pc98host-" + dead + "-locked",
                                     "pc98host-" + dead + "-abcdefg", "pc98host-x-abcdef", "pc98host-notes"};
    for (const std::string &name : kept)
        std::filesystem::create_directory(tmp / name);
    std::ofstream(tmp / ("pc98host-" + dead + "-afile")) << "a file";
    kept.push_back("pc98host-" + dead + "-afile");
    const int lock = open((tmp / ("pc98host-" + dead + "-locked")).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    std::vector<std::string> before;
    for (const auto &entry : std::filesystem::directory_iterator(tmp))
        before.push_back(entry.path().filename().string());
    EXPECT_EQ(before.size(), kept.size() + 1) << "the killed run's folder is there";
    EXPECT_EQ(run_child({"run", "--frames", "1"}, tmp).status, 0);
    close(lock);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(tmp))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
}

// Every output follows a link to the file it leads to, a dangling link too,
// and a replaced file keeps its owner, group and mode: the state, the WAV
// file and the picture alike. The owner is another user's when the test
// runs as root (as CI does), the test's own otherwise.
TEST_F(HostRun, OutputsFollowLinksAndKeepOwnerGroupAndMode) {
    const bool root = geteuid() == 0;
    const uid_t owner = root ? 1234 : geteuid();
    const gid_t group = root ? 5678 : getegid();
    std::filesystem::create_directory(dir / "real");
    const char *names[] = {"state.sav", "sound.wav", "screen.png"};
    for (const char *name : names) {
        const std::string real = (dir / "real" / name).string();
        std::ofstream(real) << "the user's own file\n";
        ASSERT_EQ(chown(real.c_str(), owner, group), 0);
        ASSERT_EQ(chmod(real.c_str(), 0664), 0);
        // Two hops, each relative to the folder its link lies in.
        std::filesystem::create_directories(dir / "hop");
        std::filesystem::create_symlink(std::string("../real/") + name, dir / "hop" / name);
        std::filesystem::create_symlink(std::string("hop/") + name, dir / (std::string("link-") + name));
        std::filesystem::create_symlink(std::string("real/new-") + name, dir / (std::string("dangling-") + name));
    }
    for (const char *prefix : {"link-", "dangling-"}) {
        std::string err;
        const auto at = [&](const char *name) { return (dir / (prefix + std::string(name))).string(); };
        ASSERT_EQ(run_host_child({"run", "--frames", "2", "--save", at(names[0]), "--wav", at(names[1]), "--png",
                                  at(names[2])},
                                 &err),
                  0)
            << err;
    }
    for (const char *name : names) {
        SCOPED_TRACE(name);
        for (const char *prefix : {"link-", "dangling-"})
            EXPECT_TRUE(std::filesystem::is_symlink(dir / (prefix + std::string(name)))) << prefix;
        struct stat st {};
        ASSERT_EQ(stat((dir / "real" / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        EXPECT_GT(st.st_size, 44) << "replaced";
        ASSERT_EQ(stat((dir / "real" / ("new-" + std::string(name))).c_str(), &st), 0) << "made where the link leads";
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    EXPECT_EQ(read_file(dir / "real/new-screen.png"), read_file(dir / "real/screen.png"));
}

// An output that is an input, or another output, is refused before anything
// is written (before the session is made, a snapshot's name too), however it
// is spelt or linked; the firmware files the engine reads from --system are
// inputs, present or not, in any case the engine takes. A state saved over
// the one loaded is how a run is continued.
TEST_F(HostRun, RefusesAnOutputThatNamesAnInputOrAnotherOutput) {
    std::ofstream(dir / "song.mid") << "MThd";
    std::ofstream(dir / "font.sf2") << std::string("RIFF\4\0\0\0sfbk", 12);
    std::ofstream(dir / "st.sav") << "a state";
    std::ofstream{dir / "disk.hdm"}.close();
    std::filesystem::resize_file(dir / "disk.hdm", 1261568);
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_symlink("../disk.hdm", dir / "sub/disk-link");
    std::filesystem::create_directory(dir / "fw");
    for (const char *name : {"font.rom", "2608_BD.WAV"})
        std::ofstream(dir / "fw" / name) << name;
    const std::string d = dir.string() + "/";
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"midi " + d + "song.mid --soundfont " + d + "font.sf2 --wav " + d + "sub/../song.mid",
         "midi: --wav " + d + "sub/../song.mid is the same file as the MIDI file " + d +
             "song.mid; an output may not replace an input"},
        {"midi " + d + "song.mid --soundfont " + d + "font.sf2 --wav " + d + "font.sf2",
         "midi: --wav " + d + "font.sf2 is the same file as --soundfont"},
        {"run --frames 1 --load " + d + "st.sav --wav " + d + "st.sav",
         "run: --wav " + d + "st.sav is the same file as --load " + d + "st.sav; an output may not replace an input"},
        {"run --frames 1 --wav " + d + "x.out --png " + d + "sub/../x.out",
         "run: --png " + d + "sub/../x.out is the same file as --wav " + d +
             "x.out; an output may not replace another output"},
        {"run --frames 1 --media '{\"fdd0\":\"" + d + "disk.hdm\"}' --save " + d + "sub/disk-link",
         "run: --save " + d + "sub/disk-link is the same file as --media fdd0 " + d + "disk.hdm"},
        {"run --frames 3 --media-at '1:{\"fdd1\":\"" + d + "disk.hdm\"}' --png " + d + "disk.hdm",
         "is the same file as --media-at 1:fdd1 " + d + "disk.hdm"},
        {"run --frames 3 --png-every 2 " + d + "shot-%d.png --wav " + d + "shot-2.png",
         "run: --png-every " + d + "shot-2.png is the same file as --wav " + d + "shot-2.png"},
        {"run --frames 300 --png-every 100 " + d + "shot-%d.png --load " + d + "sub/../shot-300.png",
         "run: --png-every " + d + "shot-300.png is the same file as --load " + d + "sub/../shot-300.png"},
        {"run --frames 1 --system " + d + "fw --png " + d + "fw/font.rom",
         "run: --png " + d + "fw/font.rom is the same file as --system " + d +
             "fw/font.rom; an output may not replace an input"},
        {"run --frames 1 --system " + d + "fw --wav " + d + "sub/../fw/bios.rom",
         "run: --wav " + d + "sub/../fw/bios.rom is the same file as --system " + d + "fw/bios.rom"},
        {"run --frames 1 --system " + d + "fw --png " + d + "fw/BIOS.ROM",
         "run: --png " + d + "fw/BIOS.ROM is the same file as --system " + d + "fw/BIOS.ROM"},
        {"run --frames 1 --system " + d + "fw --save " + d + "fw/2608_BD.WAV",
         "run: --save " + d + "fw/2608_BD.WAV is the same file as --system " + d + "fw/2608_BD.WAV"},
    };
    const std::string disk = read_file(dir / "disk.hdm");
    for (const auto &c : cases) {
        int status = -1;
        const std::string out = run(host_command(c.arguments), status);
        EXPECT_EQ(status, 1) << c.arguments << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.arguments << ":\n" << out;
        EXPECT_EQ(out.find("session created"), std::string::npos) << c.arguments << ":\n" << out;
    }
    // The firmware the engine reads beyond its table: board ROMs, the key
    // map, sound ROMs, fonts it falls back on, other names of the samples.
    for (const char *name : {"ide.rom", "D8000.ROM", "bank3.bin", "bios9821.rom", "pci.rom", "gpib.rom", "scsi.rom",
                             "key.txt", "sound86.rom", "SOUND118.ROM", "2608_RYM.WAV", "KANJI1.ROM", "pc88.fnt",
                             "font.tmp"}) {
        int status = -1;
        const std::string out = run(host_command("run --frames 1 --system " + d + "fw --png " + d + "fw/" + name), status);
        EXPECT_EQ(status, 1) << name << "\n" << out;
        EXPECT_NE(out.find("run: --png " + d + "fw/" + name + " is the same file as --system " + d + "fw/" + name),
                  std::string::npos)
            << out;
        EXPECT_FALSE(std::filesystem::exists(dir / "fw" / name)) << name;
    }
    for (const char *name : {"font.rom", "2608_BD.WAV"})
        EXPECT_EQ(read_file(dir / "fw" / name), name);
    for (const char *name : {"bios.rom", "BIOS.ROM"})
        EXPECT_FALSE(std::filesystem::exists(dir / "fw" / name)) << name;
    EXPECT_EQ(read_file(dir / "song.mid"), "MThd");
    EXPECT_EQ(read_file(dir / "font.sf2").size(), 12u);
    EXPECT_EQ(read_file(dir / "st.sav"), "a state");
    EXPECT_EQ(read_file(dir / "disk.hdm"), disk);
    for (const char *name : {"x.out", "shot-2.png"})
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;

    int status = -1;
    std::string out = run(host_command("run --frames 2 --save " + in_dir("st.sav")), status);
    ASSERT_EQ(status, 0) << out;
    out = run(host_command("run --frames 2 --load " + in_dir("st.sav") + " --save " + in_dir("st.sav")), status);
    EXPECT_EQ(status, 0) << out;
}

// --keys and --media-at past the last frame are told, not dropped silently;
// keys let go before it are not.
TEST_F(HostRun, WarnsOfKeysAndMediaPastTheLastFrame) {
    const struct {
        std::string arguments;
        std::string warning; // empty: none
    } cases[] = {
        {"--frames 5 --keys 3:ab", "pc98host: run: warning: --keys from frame 3 types its keys up to frame 9, past the "
                                   "last (--frames 5): what falls from frame 5 on is not typed\n"},
        {"--frames 5 --keys 9:a", "--keys from frame 9 types its keys up to frame 11"},
        {"--frames 5 --media-at '5:{\"fdd0\":\"\"}'",
         "pc98host: run: warning: --media-at 5:{\"fdd0\":\"\"} comes after the last frame (--frames 5) and is not done\n"},
        {"--frames 8 --keys 1:a{Return} --media-at '7:{\"fdd0\":\"\"}'", ""},
    };
    for (const auto &c : cases) {
        int status = -1;
        const std::string out = run(host_command("run " + c.arguments), status);
        EXPECT_EQ(status, 0) << c.arguments << "\n" << out;
        if (c.warning.empty())
            EXPECT_EQ(out.find("warning"), std::string::npos) << c.arguments << ":\n" << out;
        else
            EXPECT_NE(out.find(c.warning), std::string::npos) << c.arguments << ":\n" << out;
    }
}

// --frames N is N machine frames at any emulation speed the option table
// offers: the host's clock runs at the speed, so that a call is one frame.
// 61 frames is no multiple of any frames-per-call count.
TEST_F(HostRun, FramesAreMachineFramesAtEverySpeed) {
    const OptionDef *speed = nullptr;
    for (const OptionDef &row : option_table)
        if (std::string_view(row.key) == "emu_speed") speed = &row;
    ASSERT_NE(speed, nullptr);
    // The slowest and the fastest, a fraction that is no power of two, the
    // default and speeds between whole multiples; every offered speed is one
    // of the table's steps.
    for (const int32_t percent : {speed->min, 75, 100, 125, 275, speed->max}) {
        ASSERT_EQ((percent - speed->min) % speed->step, 0) << percent;
        for (const bool direct_core : {false, true}) {
            if (direct_core && percent != speed->min && percent != speed->max) continue;
            SCOPED_TRACE(std::to_string(percent) + (direct_core ? "% --core" : "%"));
            int status = -1;
            const std::string out = run(host_command(std::string("run ") + (direct_core ? "--core " : "") +
                                                     "--frames 61 --options '{\"emu_speed\":\"" +
                                                     std::to_string(percent) + "\"}'"),
                                        status);
            EXPECT_EQ(status, 0) << out;
            EXPECT_NE(out.find("ran 61 frames: "), std::string::npos) << out;
            const std::string audio = "audio " + std::to_string(machine_audio_frames(61, 44100)) + " frames at 44100 Hz";
            EXPECT_NE(out.find(audio), std::string::npos) << out;
        }
    }
}

// Repeated --media objects are merged: each bay is mounted.
TEST_F(HostRun, MergesRepeatedMedia) {
    const std::filesystem::path a = dir / "a.hdm", b = dir / "b.hdm";
    for (const std::filesystem::path &image : {a, b}) {
        std::ofstream{image}.close();
        std::filesystem::resize_file(image, 1261568); // a blank 2HD floppy
    }
    int status = -1;
    const std::string out = run(host_command("run --frames 1 --media '{\"fdd0\":\"" + a.string() +
                                             "\"}' --media '{\"fdd1\":\"" + b.string() +
                                             "\"}' --options '{\"skipline\":\"on\"}' --options '{\"emu_speed\":\"50\"}'"),
                                status);
    ASSERT_EQ(status, 0) << out;
    for (const std::filesystem::path &image : {a, b})
        EXPECT_NE(out.find("\"mounted\":true,\"read_only\":false,\"led\":false,\"path\":\"" + image.string()),
                  std::string::npos)
            << image << "\n" << out;
}

} // namespace
