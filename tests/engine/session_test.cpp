// Session creation and teardown as a host meets them: the library loaded with
// dlopen, every call made through the exported core descriptor.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core_descriptor.h"
#include "core/machine_config.h"

namespace {

namespace fs = std::filesystem;

constexpr char CREATED_LINE[] = "PC-98 Tovrik session created (Tovrik-7c0d4e92 (VADU98 v1))";
constexpr char FONT_FAILED_LINE[] = "Failed to extract bundled PC-98 Kanji font.bmp";
constexpr char FONT_FILE[] = "qm_pc98_default_font.bmp";
constexpr uintmax_t FONT_BYTES = 524350;

struct LogLine {
    int32_t level;
    std::string tag;
    std::string text;
};

// What the engine reported to its host.
struct Reports {
    std::vector<LogLine> logs;
    std::vector<std::pair<std::string, std::string>> events;

    bool logged(const std::string &text, int32_t level) const {
        for (const LogLine &line : logs)
            if (line.text == text && line.level == level && line.tag == "pc98") return true;
        return false;
    }
};

void record_log(void *user, int32_t level, const char *tag, const char *text) {
    static_cast<Reports *>(user)->logs.push_back({level, tag, text});
}

void record_event(void *user, const char *name, const char *json) {
    static_cast<Reports *>(user)->events.emplace_back(name, json);
}

// A scratch folder removed with everything in it.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "pc98-session-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
    std::string sub(const std::string &name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

void write_file(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SessionHost : public ::testing::Test {
  protected:
    void SetUp() override {
        handle = dlopen(PC98_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto entry = reinterpret_cast<const CoreDescriptor *(*)()>(dlsym(handle, "qm_pc98_emulator_core"));
        ASSERT_NE(entry, nullptr);
        core = entry();
        ASSERT_NE(core, nullptr);
        ASSERT_FALSE(scratch.path().empty());
    }
    void TearDown() override {
        if (handle) dlclose(handle);
    }

    struct Folders {
        std::string system, data, cache;
        const char *options = nullptr;
        int32_t rate = 44100;
    };

    Pc98Session *create(const Folders &folders, Reports *reports = nullptr) {
        const auto text = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
        const SessionCreateParams params = {.size = sizeof(SessionCreateParams),
                                            .content_path = nullptr,
                                            .data_dir = text(folders.data),
                                            .cache_dir = text(folders.cache),
                                            .system_dir = text(folders.system),
                                            .spare_text = nullptr,
                                            .soundfont_path = nullptr,
                                            .options_json = folders.options,
                                            .media_json = nullptr,
                                            .sample_rate = folders.rate,
                                            .start_muted = 0};
        const CoreHostCallbacks callbacks = {reports, record_log, record_event};
        return core->session_create(&params, reports ? &callbacks : nullptr);
    }

    Folders all_folders() const { return {scratch.sub("system"), scratch.sub("data"), scratch.sub("cache")}; }

    void *handle = nullptr;
    const CoreDescriptor *core = nullptr;
    ScratchDir scratch;
};

// A rate the sound pipeline does not run at falls back to 44.1 kHz: the host
// is told in the log and reads the rate back from the information JSON.
// Samples per frame are the rate over the 24 kHz display timing's frame rate
// (56.42), rounded.
TEST_F(SessionHost, SampleRateAndSamplesPerFrame) {
    const struct {
        int32_t host_rate;
        uint32_t rate, samples;
        bool logged;
    } cases[] = {
        {48000, 48000, 851, false}, {11025, 44100, 782, true}, {22050, 22050, 391, false},
        {96000, 96000, 1701, false}, {32000, 44100, 782, true}, {16000, 44100, 782, true},
        {-1, 44100, 782, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host_rate);
        Folders folders;
        folders.rate = c.host_rate;
        Reports reports;
        Pc98Session *session = create(folders, &reports);
        ASSERT_NE(session, nullptr);
        AudioFormat format{};
        EXPECT_EQ(core->session_get_audio_format(session, &format), 0);
        EXPECT_EQ(format.sample_rate, c.rate);
        EXPECT_EQ(format.samples_per_frame, c.samples);
        EXPECT_EQ(format.channels, 2u);
        EXPECT_EQ(reports.logged("Host sample rate " + std::to_string(c.host_rate) +
                                     " Hz is not supported: the sound runs at 44100 Hz",
                                 CORE_LOG_INFO),
                  c.logged);
        char info[2048];
        ASSERT_LT(core->session_info_json(session, info, sizeof info), sizeof info);
        EXPECT_NE(std::string(info).find("\"sample_rate\":" + std::to_string(c.rate) + ","), std::string::npos)
            << info;
        core->session_destroy(session);
    }
}

TEST_F(SessionHost, CreationLogsAndStartReportsTheMedia) {
    Reports reports;
    Pc98Session *session = create(all_folders(), &reports);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(reports.logged(CREATED_LINE, 1));
    EXPECT_TRUE(reports.events.empty()) << "nothing is sent before the host starts the session";
    EXPECT_EQ(core->session_start(session), 0);
    ASSERT_EQ(reports.events.size(), 1u);
    EXPECT_EQ(reports.events[0].first, "emu_media_state");
    EXPECT_EQ(reports.events[0].second.rfind("{\"bays\":[", 0), 0u);
    core->session_destroy(session);
}

TEST_F(SessionHost, FoldersHostDriveAndFont) {
    const Folders folders = all_folders();
    Reports reports;
    Pc98Session *session = create(folders, &reports);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(fs::is_directory(folders.data + "/hostdrv"));
    const fs::path font = folders.cache + "/" + FONT_FILE;
    ASSERT_TRUE(fs::is_regular_file(font));
    EXPECT_EQ(fs::file_size(font), FONT_BYTES);
    EXPECT_FALSE(reports.logged(FONT_FAILED_LINE, 2));
    core->session_destroy(session);

    // Extracted once: the next session reuses the same file.
    struct stat first;
    ASSERT_EQ(stat(font.c_str(), &first), 0);
    session = create(folders);
    struct stat again;
    ASSERT_EQ(stat(font.c_str(), &again), 0);
    EXPECT_EQ(first.st_ino, again.st_ino);
    core->session_destroy(session);

    // A file of another size, or of the right size with other bytes, is replaced.
    const std::string good = read_file(font);
    for (const std::string &bad : {std::string("short"), std::string(FONT_BYTES, '\0')}) {
        write_file(font, bad);
        session = create(folders);
        EXPECT_EQ(read_file(font), good);
        core->session_destroy(session);
    }
    for (const auto &entry : fs::directory_iterator(folders.cache))
        EXPECT_TRUE(entry.path().filename() == FONT_FILE || entry.path().filename() == "bios_mirror")
            << "left behind: " << entry.path();
}

TEST_F(SessionHost, FontFromTheSystemFolderIsNotExtracted) {
    const Folders folders = all_folders();
    write_file(folders.system + "/FONT.ROM", "user font");
    Pc98Session *session = create(folders);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(fs::exists(folders.cache + "/" + FONT_FILE));
    core->session_destroy(session);
}

TEST_F(SessionHost, FontThatCannotBeWrittenIsReported) {
    Folders folders = all_folders();
    write_file(scratch.path() / "not-a-folder", "x");
    folders.cache = scratch.sub("not-a-folder");
    Reports reports;
    Pc98Session *session = create(folders, &reports);
    ASSERT_NE(session, nullptr) << "a failed extraction does not fail the session";
    EXPECT_TRUE(reports.logged(FONT_FAILED_LINE, 2));
    EXPECT_TRUE(reports.logged(CREATED_LINE, 1));
    core->session_destroy(session);
}

TEST_F(SessionHost, NothingIsWrittenToTmpWithoutFolders) {
    const fs::path tmp_font = fs::path("/tmp") / FONT_FILE;
    const bool existed = fs::exists(tmp_font);
    Reports reports;
    Pc98Session *session = create({}, &reports);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(fs::exists(tmp_font), existed);
    EXPECT_FALSE(reports.logged(FONT_FAILED_LINE, 2)) << "the built-in font is used from memory";
    core->session_destroy(session);
}

TEST_F(SessionHost, MirrorOfLowerCaseLinks) {
    const Folders folders = all_folders();
    write_file(folders.system + "/BIOS.ROM", "bios");
    write_file(folders.system + "/sound.rom", "sound");
    fs::create_directories(folders.system + "/SUB"); // folders are not firmware
    Pc98Session *session = create(folders);
    ASSERT_NE(session, nullptr);
    const fs::path mirror = folders.cache + "/bios_mirror";
    for (const char *name : {"bios.rom", "BIOS.ROM", "sound.rom"}) {
        ASSERT_TRUE(fs::is_symlink(mirror / name)) << name;
        EXPECT_EQ(read_file(mirror / name), name[0] == 's' ? "sound" : "bios");
    }
    EXPECT_FALSE(fs::exists(mirror / "sub"));
    core->session_destroy(session);

    // Without a cache folder the system folder is used as it is.
    Folders no_cache = folders;
    no_cache.cache.clear();
    fs::remove_all(mirror);
    session = create(no_cache);
    EXPECT_FALSE(fs::exists(mirror));
    core->session_destroy(session);
}

TEST_F(SessionHost, MirrorNeverDeletesTheUsersFiles) {
    // A "bios_mirror" folder the engine did not make is the user's: it stays
    // as it is, and the firmware is read from the system folder itself.
    Folders folders = all_folders();
    write_file(folders.system + "/BIOS.ROM", "bios");
    write_file(scratch.path() / "keep/precious.txt", "precious");
    write_file(folders.cache + "/bios_mirror/notes.txt", "mine");
    fs::create_directory_symlink(scratch.path() / "keep", folders.cache + "/bios_mirror/keep");
    Reports reports;
    Pc98Session *session = create(folders, &reports);
    ASSERT_NE(session, nullptr);
    core->session_destroy(session);
    EXPECT_EQ(read_file(scratch.path() / "keep/precious.txt"), "precious");
    EXPECT_EQ(read_file(folders.cache + "/bios_mirror/notes.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink(folders.cache + "/bios_mirror/keep"));
    EXPECT_FALSE(fs::exists(folders.cache + "/bios_mirror/bios.rom"));
    EXPECT_TRUE(reports.logged("\"" + folders.cache + "/bios_mirror\" is not the engine's folder of links; firmware is read from " + folders.system, 1));

    // The engine's own mirror is rebuilt; links found in it are removed, not followed.
    fs::remove_all(folders.cache + "/bios_mirror");
    session = create(folders);
    core->session_destroy(session);
    fs::create_directory_symlink(scratch.path() / "keep", folders.cache + "/bios_mirror/keep");
    session = create(folders);
    ASSERT_NE(session, nullptr);
    core->session_destroy(session);
    EXPECT_EQ(read_file(scratch.path() / "keep/precious.txt"), "precious");
    EXPECT_FALSE(fs::exists(folders.cache + "/bios_mirror/keep"));
    EXPECT_TRUE(fs::is_symlink(folders.cache + "/bios_mirror/bios.rom"));

    // When the cache folder is the system folder, a "bios_mirror" of the user's there survives.
    Folders same = folders;
    same.cache = folders.system;
    write_file(folders.system + "/bios_mirror/saved.txt", "kept");
    session = create(same);
    ASSERT_NE(session, nullptr);
    core->session_destroy(session);
    EXPECT_EQ(read_file(folders.system + "/bios_mirror/saved.txt"), "kept");
    fs::remove_all(folders.system + "/bios_mirror");

    // A system folder that is, or lies inside, the mirror path is left alone.
    const struct {
        std::string system;
    } cases[] = {{folders.cache + "/bios_mirror"}, {folders.cache + "/bios_mirror/inner"}};
    for (const auto &c : cases) {
        fs::remove_all(folders.cache + "/bios_mirror");
        write_file(c.system + "/BIOS.ROM", "mine");
        Folders inside = folders;
        inside.system = c.system;
        session = create(inside);
        ASSERT_NE(session, nullptr);
        core->session_destroy(session);
        EXPECT_EQ(read_file(c.system + "/BIOS.ROM"), "mine") << c.system;
    }

    // The mirror path as a link to the system folder is the system folder.
    fs::remove_all(folders.cache + "/bios_mirror");
    fs::create_directory_symlink(folders.system, folders.cache + "/bios_mirror");
    session = create(folders);
    core->session_destroy(session);
    EXPECT_EQ(read_file(folders.system + "/BIOS.ROM"), "bios");
}

TEST_F(SessionHost, OverlongPathsAreRefused) {
    const std::string longest(4095, 'a');
    const std::string too_long(4096, 'a');
    Folders folders;
    folders.data = "/nonexistent/" + too_long;
    EXPECT_EQ(create(folders), nullptr);
    folders.data = longest; // fits: accepted (the folder itself cannot be made)
    Pc98Session *session = create(folders);
    EXPECT_NE(session, nullptr);
    core->session_destroy(session);
}

TEST_F(SessionHost, SecondSessionTakesTheMachine) {
    Pc98Session *first = create({});
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(core->session_start(first), 0);
    EXPECT_EQ(core->session_advance(first, 0.05), 2);

    Pc98Session *second = create({});
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(core->session_start(second), 0);
    VideoFrameInfo video{};
    EXPECT_EQ(core->session_advance(first, 0.05), -1);
    EXPECT_EQ(core->session_step_frame(first), -1);
    EXPECT_EQ(core->session_reset(first, 0), -1);
    EXPECT_EQ(core->session_get_video(first, &video), -1);
    EXPECT_EQ(core->session_start(first), -1);
    core->session_set_speed(first, 2.0f); // setters still store
    core->session_stop(first);

    core->session_destroy(first);
    EXPECT_EQ(core->session_advance(second, 0.05), 2) << "the second session keeps the machine";
    ASSERT_EQ(core->session_get_video(second, &video), 0);
    EXPECT_EQ(video.width, 640);
    EXPECT_EQ(video.height, 400);
    EXPECT_EQ(video.pitch, 2560);
    core->session_destroy(second);
}

TEST_F(SessionHost, ManyCreateDestroyCycles) {
    // Half of the sessions lose the machine to the next one before they are
    // destroyed; the leak checker of the sanitizer build watches the rest.
    const Folders folders = all_folders();
    Pc98Session *held = nullptr;
    for (int i = 0; i < 50; ++i) {
        Pc98Session *session = create(folders);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(core->session_start(session), 0);
        EXPECT_EQ(core->session_advance(session, 0.02), 1);
        if (held) core->session_destroy(held);
        held = nullptr;
        if (i % 2)
            held = session;
        else
            core->session_destroy(session);
    }
    core->session_destroy(held);
}

// What a session reports as its information.
std::string info_of(const CoreDescriptor *core, Pc98Session *session) {
    std::string text(4096, '\0');
    const uint32_t n = core->session_info_json(session, text.data(), uint32_t(text.size()));
    text.resize(n < text.size() ? n : 0);
    return text;
}

std::vector<uint8_t> frame_of(const CoreDescriptor *core, Pc98Session *session) {
    std::vector<uint8_t> pixels(640 * 480 * 4);
    int32_t width = 0, height = 0;
    const uint32_t n = core->session_copy_video(session, pixels.data(), uint32_t(pixels.size()), &width, &height);
    pixels.resize(n <= pixels.size() ? n : 0);
    return pixels;
}

// Files that are not regular files never hold up creation: a FIFO named
// "bios.rom" (whose open would wait for a writer for ever) and a "key.txt"
// that leads to an endless device are refused with log lines.
TEST_F(SessionHost, FirmwareThatIsNoRegularFileIsRefused) {
    const Folders folders = {scratch.sub("system"), "", ""};
    fs::create_directories(folders.system);
    ASSERT_EQ(mkfifo((folders.system + "/bios.rom").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folders.system + "/key.txt");
    Reports reports;
    const auto start = std::chrono::steady_clock::now();
    Pc98Session *session = create(folders, &reports);
    ASSERT_NE(session, nullptr);
    // Opening the FIFO would block until a writer came: the bound only tells
    // a hang from a session creation that is slow under load or ASan.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(reports.logged("Not a regular file, not opened: " + folders.system + "/bios.rom", 2));
    EXPECT_TRUE(reports.logged("Not a regular file, not opened: " + folders.system + "/key.txt", 2));
    EXPECT_NE(info_of(core, session).find("\"external_bios\":false"), std::string::npos);
    core->session_destroy(session);

    // A "bios.rom" of the wrong size is said to be skipped.
    fs::remove(folders.system + "/bios.rom");
    write_file(folders.system + "/bios.rom", std::string(100, 'x'));
    Reports sized;
    session = create(folders, &sized);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(sized.logged("bios.rom is not 98304 bytes, the built-in BIOS is used: " + folders.system +
                                 "/bios.rom",
                             2));
    core->session_destroy(session);
}

// Without a system folder nothing comes from the file system: a "bios.rom"
// in the working directory is not the machine's. A folder long enough that
// "bios.rom" would be cut to "bi" behind it reads nothing either.
TEST_F(SessionHost, FirmwareComesOnlyFromTheSystemFolder) {
    const std::string rom(0x18000, '\x90');
    write_file(scratch.path() / "cwd/bios.rom", rom);
    write_file(scratch.path() / "cache/bios.rom", rom);
    const fs::path previous = fs::current_path();
    fs::current_path(scratch.path() / "cwd");
    Folders cache_only;
    cache_only.cache = scratch.sub("cache");
    for (const Folders &folders : {Folders{}, cache_only}) {
        Pc98Session *session = create(folders);
        ASSERT_NE(session, nullptr);
        EXPECT_NE(info_of(core, session).find("\"external_bios\":false"), std::string::npos) << folders.cache;
        core->session_destroy(session);
    }
    fs::current_path(previous);

    // 4092 bytes of folder, "/" and "bi" make the longest path there is.
    fs::path deep = scratch.path();
    while (deep.string().size() < 4092 - 201) deep /= std::string(200, 'd');
    deep /= std::string(4092 - 1 - deep.string().size(), 'e');
    ASSERT_EQ(deep.string().size(), 4092u);
    fs::create_directories(deep);
    write_file(deep / "bi", rom);
    Folders folders;
    folders.system = deep.string();
    Reports long_reports;
    Pc98Session *session = create(folders, &long_reports);
    ASSERT_NE(session, nullptr);
    EXPECT_NE(info_of(core, session).find("\"external_bios\":false"), std::string::npos);
    EXPECT_TRUE(long_reports.logged("Path too long, firmware file not looked up: " + deep.string() + "/bios.rom", 2));
    core->session_destroy(session);
}

// An empty "font.bmp" in the system folder gives the built-in font and a log
// line: the screen matches a session that never had a font file.
TEST_F(SessionHost, EmptyFontFileGivesTheBuiltInFont) {
    const Folders plain = {scratch.sub("plain"), "", ""};
    fs::create_directories(plain.system);
    Pc98Session *session = create(plain);
    ASSERT_NE(session, nullptr);
    for (int i = 0; i < 60; ++i) core->session_step_frame(session);
    const std::vector<uint8_t> builtin = frame_of(core, session);
    core->session_destroy(session);

    const Folders folders = {scratch.sub("system"), "", ""};
    write_file(folders.system + "/font.bmp", "");
    Reports reports;
    session = create(folders, &reports);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(reports.logged("Font file \"" + folders.system +
                                   "/font.bmp\" is empty or does not decode; the built-in font is used",
                               2));
    for (int i = 0; i < 60; ++i) core->session_step_frame(session);
    EXPECT_EQ(frame_of(core, session), builtin);
    core->session_destroy(session);
}

// Refusals at creation are heard: malformed options and media JSON name the
// byte where reading stopped, keys outside the table are not stored (a flood
// of them gives a bounded number of lines), and a mount that fails says so.
TEST_F(SessionHost, CreationRefusalsAreLogged) {
    std::string options = "{\"vol_fm\":\"40\"";
    for (int i = 0; i < 20000; ++i) options += ",\"junk" + std::to_string(i) + "\":\"" + std::string(64, 'v') + "\"";
    options += ",\"vol_ssg\":";
    Folders folders = all_folders();
    folders.options = options.c_str();
    const std::string media = "{\"fdd0\":\"" + scratch.sub("missing.d88") + "\",\"fdd1\":\"/x";
    Reports reports;
    const SessionCreateParams params = {.size = sizeof(SessionCreateParams),
                                        .content_path = nullptr,
                                        .data_dir = folders.data.c_str(),
                                        .cache_dir = folders.cache.c_str(),
                                        .system_dir = nullptr,
                                        .spare_text = nullptr,
                                        .soundfont_path = nullptr,
                                        .options_json = options.c_str(),
                                        .media_json = media.c_str(),
                                        .sample_rate = 44100,
                                        .start_muted = 0};
    const CoreHostCallbacks callbacks = {&reports, record_log, record_event};
    Pc98Session *session = core->session_create(&params, &callbacks);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(reports.logged("Unknown option key, not stored: junk0", 2));
    EXPECT_TRUE(reports.logged("19992 more unknown option keys not stored", 2));
    EXPECT_TRUE(reports.logged("Malformed options JSON at byte " + std::to_string(options.size()) +
                                   "; the options before it are used",
                               2));
    EXPECT_TRUE(reports.logged("Malformed media JSON at byte " + std::to_string(media.size() - 3) +
                                   "; the media before it are used",
                               2));
    EXPECT_TRUE(reports.logged(
        "Media not mounted in bay \"fdd0\": " + scratch.sub("missing.d88") + ": No such file or directory", 2));
    EXPECT_LT(reports.logs.size(), 20u);
    char text[32];
    EXPECT_EQ(core->session_get_option(session, "junk7", text, sizeof text), -1);
    ASSERT_EQ(core->session_get_option(session, "vol_fm", text, sizeof text), 2);
    EXPECT_STREQ(text, "40");
    core->session_destroy(session);
}

// A state file that passes the first checks and fails later, at a record's
// own size, leaves the running session exactly as it was: its frames go on
// as those of the session restored from the good file.
// Runs a shell command; true when it succeeded.
bool run(const std::string &command) {
    return std::system(command.c_str()) == 0;
}

// Every image a bay refuses is refused aloud through the exported insert:
// -1, the session's last error and exactly one log line naming the bay, the
// file and the reason, and the bay reported empty.
TEST_F(SessionHost, RefusedInsertsSayWhy) {
    const std::string dir = scratch.sub("media");
    fs::create_directories(dir);
    const std::string fifo = dir + "/pipe.d88", loop = dir + "/loop.d88", dangling = dir + "/gone.d88";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink((dir + "/loop2.d88").c_str(), loop.c_str()), 0);
    ASSERT_EQ(symlink(loop.c_str(), (dir + "/loop2.d88").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/nothing.d88").c_str(), dangling.c_str()), 0);
    write_file(dir + "/junk.d88", std::string(1000, 'J'));
    write_file(dir + "/empty.hdi", "");
    write_file(dir + "/zero.nhd", std::string(4096, '\0'));
    // CD images: a text file, a run of whole sectors too short for a disc,
    // and sheets whose data file is not there.
    write_file(dir + "/notes.iso", "ten bytes\n");
    write_file(dir + "/short.iso", std::string(15 * 2048, '\0'));
    write_file(dir + "/lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    write_file(dir + "/lost.ccd", "[TRACK 1]\nMODE=1\nINDEX 1=0\n");
    write_file(dir + "/disc.iso", std::string(16 * 2048, '\0'));
    // Hard-disk images from qemu-img: a dynamic VHD, a fixed one cut short
    // (its footer kept, half its sectors gone) and a good one made read-only.
    const std::string vhd = dir + "/fixed.vhd", dynamic = dir + "/dynamic.vhd", cut = dir + "/cut.vhd";
    const std::string read_only = dir + "/read_only.vhd";
    ASSERT_TRUE(run("qemu-img create -q -f vpc -o subformat=dynamic '" + dynamic + "' 10M"));
    ASSERT_TRUE(run("qemu-img create -q -f vpc -o subformat=fixed '" + vhd + "' 10M"));
    const std::string fixed_bytes = read_file(vhd);
    ASSERT_GT(fixed_bytes.size(), 1024u);
    write_file(cut, fixed_bytes.substr(0, (fixed_bytes.size() - 512) / 2) + fixed_bytes.substr(fixed_bytes.size() - 512));
    write_file(read_only, fixed_bytes);
    ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);

    Reports reports;
    Pc98Session *session = create(all_folders(), &reports);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(core->session_start(session), 0);
    ASSERT_EQ(core->session_insert_media(session, "hdd1", vhd.c_str(), 0), 0) << "a good VHD goes in";
    const struct {
        const char *bay;
        std::string path;
        std::string reason;
    } cases[] = {
        {"fdd0", fifo, "not a regular file"},
        {"fdd1", "/dev/null", "not a regular file"},
        {"fdd0", dir, "not a regular file"},
        {"fdd0", loop, "Too many levels of symbolic links"},
        {"fdd0", dangling, "No such file or directory"},
        {"fdd1", dir + "/junk.d88", "format not recognised"},
        {"hdd0", dynamic, "format not recognised"},
        {"hdd0", cut, "geometry larger than the file"},
        {"scsi0", read_only, "read-only file"},
        {"hdd0", dir + "/empty.hdi", "format not recognised"},
        {"hdd0", dir + "/zero.nhd", "format not recognised"},
        {"cd0", dir + "/notes.iso", "not a CD image"},
        {"cd0", dir + "/short.iso", "not a CD image (fewer than 16 sectors)"},
        {"cd0", dir + "/lost.cue", "not a CD image: its data file " + dir + "/lost.bin cannot be opened"},
        {"cd0", dir + "/lost.ccd", "not a CD image: its data file " + dir + "/lost.img cannot be opened"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.bay) + " " + c.path);
        reports.logs.clear();
        EXPECT_EQ(core->session_insert_media(session, c.bay, c.path.c_str(), 0), -1);
        const std::string line = "Media not mounted in bay \"" + std::string(c.bay) + "\": " + c.path;
        EXPECT_EQ(std::string(core->session_last_error(session)), line + ": " + c.reason);
        ASSERT_EQ(reports.logs.size(), 1u);
        EXPECT_EQ(reports.logs[0].text, line + ": " + c.reason);
        char json[8192];
        ASSERT_LT(core->session_media_state_json(session, json, sizeof json), sizeof json);
        const std::string state(json);
        const size_t at = state.find("{\"bay\":\"" + std::string(c.bay) + "\"");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(state.compare(state.find("\"mounted\":", at), 15, "\"mounted\":false"), 0);
    }
    EXPECT_EQ(core->session_insert_media(session, "cd0", (dir + "/disc.iso").c_str(), 0), 0) << "16 sectors are a disc";
    core->session_destroy(session);
}

// A floppy goes in 20 frames after the insert; when its file was replaced by
// something the drive refuses in between, the bay empties and says why.
TEST_F(SessionHost, DeferredFloppyInsertRefusalEmptiesTheBay) {
    const std::string image = scratch.sub("disk.hdm");
    write_file(image, std::string(1261568, '\xE5'));
    Reports reports;
    Pc98Session *session = create(all_folders(), &reports);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(core->session_start(session), 0);
    ASSERT_EQ(core->session_insert_media(session, "fdd1", image.c_str(), 0), 0);
    write_file(image, "not a disk");
    reports.logs.clear();
    for (int frame = 0; frame < 30; ++frame)
        ASSERT_EQ(core->session_step_frame(session), 0);
    const std::string line = "Media not mounted in bay \"fdd1\": " + image + ": format not recognised";
    EXPECT_EQ(std::string(core->session_last_error(session)), line);
    EXPECT_TRUE(reports.logged(line, 2));
    MediaBayInfo rows[2]{};
    ASSERT_EQ(core->session_list_bays(session, rows, 2), 2u);
    EXPECT_EQ(rows[1].mounted, 0);
    EXPECT_STREQ(rows[1].path, "");
    core->session_destroy(session);
}

// One image inserted into two drives in a row: the first is still on its
// way in (20 frames) when the second asks, and the second is refused at
// its call, naming the first, unless neither would write it. Nothing is
// refused later.
TEST_F(SessionHost, SecondInsertOfAnImageOnItsWayInIsRefusedAtTheCall) {
    const std::string image = scratch.sub("shared.hdm");
    write_file(image, std::string(1261568, '\xE5'));
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "both read-only" : "writable");
        Reports reports;
        Pc98Session *session = create(all_folders(), &reports);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(core->session_start(session), 0);
        ASSERT_EQ(core->session_insert_media(session, "fdd0", image.c_str(), read_only ? 1 : 0), 0);
        const int32_t second = core->session_insert_media(session, "fdd1", image.c_str(), read_only ? 1 : 0);
        const std::string refusal = "Media not mounted in bay \"fdd1\": " + image + ": already in drive fdd0";
        if (read_only) {
            EXPECT_EQ(second, 0);
        } else {
            EXPECT_EQ(second, -1);
            EXPECT_EQ(std::string(core->session_last_error(session)), refusal);
        }
        reports.logs.clear();
        for (int frame = 0; frame < 30; ++frame)
            ASSERT_EQ(core->session_step_frame(session), 0);
        EXPECT_TRUE(reports.logs.empty()) << "nothing refused later: " << reports.logs[0].text;
        MediaBayInfo rows[2]{};
        ASSERT_EQ(core->session_list_bays(session, rows, 2), 2u);
        EXPECT_EQ(rows[0].mounted, 1);
        EXPECT_EQ(rows[1].mounted, read_only ? 1 : 0);
        core->session_destroy(session);
    }
}

// A floppy image whose file we may not write goes in write-protected, and
// its bay says read-only although the host did not ask for it.
TEST_F(SessionHost, ReadOnlyFloppyFileIsReportedReadOnly) {
    const std::string image = scratch.sub("disk.hdm");
    write_file(image, std::string(1261568, '\xE5')); // a headerless 2HD disk, known by its size
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    Pc98Session *session = create(all_folders());
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(core->session_start(session), 0);
    ASSERT_EQ(core->session_insert_media(session, "fdd0", image.c_str(), 0), 0);
    MediaBayInfo rows[1]{};
    ASSERT_EQ(core->session_list_bays(session, rows, 1), 1u);
    EXPECT_EQ(rows[0].mounted, 1);
    EXPECT_EQ(rows[0].read_only, 1);
    // Moving the host's tab off does not make the file writable.
    ASSERT_EQ(core->session_set_write_protect(session, "fdd0", 0), 0);
    ASSERT_EQ(core->session_list_bays(session, rows, 1), 1u);
    EXPECT_EQ(rows[0].read_only, 1);
    core->session_destroy(session);
}

TEST_F(SessionHost, LateFailingStateLoadLeavesTheSessionRunning) {
    Reports reports;
    Pc98Session *session = create(all_folders(), &reports);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(core->session_start(session), 0);
    for (int i = 0; i < 40; ++i) core->session_step_frame(session);
    const std::string good = scratch.sub("good.state");
    ASSERT_EQ(core->session_save_state(session, good.c_str()), 0);

    // A second, short "EXTMEM" record before "TERMINATE".
    std::ifstream in(good, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(bytes.size(), 16u);
    const char extmem[32] = {'E', 'X', 'T', 'M', 'E', 'M', 0, 0, 0, 0, 0, 0, 16};
    bytes.insert(bytes.end() - 16, std::begin(extmem), std::end(extmem));
    const std::string bad = scratch.sub("bad.state");
    std::ofstream(bad, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    EXPECT_EQ(core->session_load_state(session, bad.c_str()), -1);
    EXPECT_STREQ(core->session_last_error(session), "Tovrik statsave_load_d failed");
    for (int i = 0; i < 20; ++i) core->session_step_frame(session);
    const std::vector<uint8_t> after_bad = frame_of(core, session);

    ASSERT_EQ(core->session_load_state(session, good.c_str()), 0);
    for (int i = 0; i < 20; ++i) core->session_step_frame(session);
    EXPECT_EQ(frame_of(core, session), after_bad);
    core->session_destroy(session);
}

} // namespace

// Options given at creation take effect in the option table's order, however
// the host orders them: "skipline" comes before "skipline_ratio" and sets the
// ratio for its "full" choice, so the ratio given beside it must win.
TEST(SessionOptions, CreationAppliesTheOptionsInTableOrder) {
    const char *const orders[] = {
        R"({"skipline_ratio":"100","skipline":"full"})",
        R"({"skipline":"full","skipline_ratio":"100"})",
    };
    for (const char *options : orders) {
        SessionCreateParams params{};
        params.size = sizeof params;
        params.sample_rate = 44100;
        params.options_json = options;
        Pc98Session *session = core_descriptor()->session_create(&params, nullptr);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(machine_config.skipline, 1) << options;
        EXPECT_EQ(machine_config.skipline_ratio, 100) << options;
        core_descriptor()->session_destroy(session);
    }
}
