// The host's state save and load slots, the information JSON and the last
// error texts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core_descriptor.h"
#include "engine/session.h"
#include "session_support.h"
#include "state_file_edit.h"
#include "tests/host_outputs.h"

namespace {

namespace fs = std::filesystem;

class StateCallsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("state_calls_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        session = create_plain_session();
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        session_destroy(session);
        fs::remove_all(dir);
    }
    fs::path dir;
    Pc98Session *session = nullptr;
};

// A save makes no folder the host did not make: a path whose folder is
// missing is refused, and nothing is left of it.
TEST_F(StateCallsTest, SaveMakesNoFoldersAndLoadRestores) {
    for (int i = 0; i < 5; ++i) session_step_frame(session);
    const std::string path = (dir / "slot1.state").string();
    ASSERT_EQ(session_save_state(session, path.c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(session_load_state(session, path.c_str()), 0);
    EXPECT_STREQ(session_last_error(session), "");
    EXPECT_EQ(session_step_frame(session), 0);
    EXPECT_EQ(session_save_state(session, (dir / "a" / "b" / "slot1.state").string().c_str()), -1);
    EXPECT_STREQ(session_last_error(session), "Tovrik statsave_save_d failed");
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST_F(StateCallsTest, LastErrorTexts) {
    EXPECT_EQ(session_load_state(session, dir.string().c_str()), -1); // a folder
    EXPECT_STREQ(session_last_error(session), "State file not found");
    EXPECT_EQ(session_load_state(session, (dir / "none").string().c_str()), -1);
    EXPECT_STREQ(session_last_error(session), "State file not found");

    const fs::path junk = dir / "junk.state";
    FILE *f = fopen(junk.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("not a state file at all, not even close to one.", f);
    fclose(f);
    EXPECT_EQ(session_load_state(session, junk.string().c_str()), -1);
    EXPECT_STREQ(session_last_error(session), "Tovrik statsave_load_d failed");

    // A folder where the file should go.
    fs::create_directories(dir / "taken");
    EXPECT_EQ(session_save_state(session, (dir / "taken").string().c_str()), -1);
    EXPECT_STREQ(session_last_error(session), "Tovrik statsave_save_d failed");
    EXPECT_EQ(session_save_state(session, ""), -1);
    EXPECT_EQ(session_load_state(session, nullptr), -1);
}

TEST_F(StateCallsTest, InformationJson) {
    const uint32_t length = session_info_json(session, nullptr, 0);
    ASSERT_NE(length, CORE_FAILED);
    std::string text(length + 1, '\0');
    ASSERT_EQ(session_info_json(session, text.data(), length + 1), length);
    text.resize(length);
    EXPECT_EQ(text.rfind("{\"core\":\"pc98\",\"version\":\"Tovrik-7c0d4e92 (VADU98 v1)\",\"model\":\"", 0), 0u) << text;
    for (const char *key : {"\"cpu_mhz\":", "\"ram_mb\":", "\"width\":", "\"height\":", "\"frame_count\":",
                            "\"video_gen\":", "\"sample_rate\":44100", "\"midi_active\":false",
                            "\"external_bios\":false}"})
        EXPECT_NE(text.find(key), std::string::npos) << key << " in " << text;
    EXPECT_EQ(text.find(' ', text.find("\"model\"")), std::string::npos);
}

// A save killed at any moment leaves no file of its own beside the target,
// or one that the next save into the folder removes: a child saves over
// and over and is killed with SIGKILL at varied moments, and a file named as
// a save's temporary file of a process that has ended is there too.
TEST_F(StateCallsTest, KilledSavesLeaveNothingBehind) {
    const std::string target = (dir / "slot.state").string();
    for (int kill_at = 0; kill_at < 24; ++kill_at) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                session_save_state(session, target.c_str());
        }
        // Once the first save is in place, a few milliseconds more.
        for (int wait = 0; wait < 2000 && !fs::exists(target); ++wait)
            usleep(1000);
        usleep(static_cast<useconds_t>(1000 * (kill_at % 12)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const std::string stale = target + ".tmp-" + std::to_string(ended) + "-7";
    FILE *f = fopen(stale.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("half a state file", f);
    fclose(f);
    const std::string other = (dir / "notes.tmp-1x-2").string(); // not a save's name
    fclose(fopen(other.c_str(), "wb"));

    ASSERT_EQ(session_save_state(session, target.c_str()), 0);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes.tmp-1x-2", "slot.state"}));
    EXPECT_EQ(session_load_state(session, target.c_str()), 0);
}

std::vector<std::string> names_in(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A front-end hands the save a descriptor's path (/proc/self/fd/N from a
// document picker, /dev/fd/N from a script): the state goes through that
// descriptor, whether its file has a name, none (unlinked) or is a memfd.
// The caller reads the whole state back through its descriptor, and no
// other file is made ("NAME (deleted)" beside it, "/memfd:..." in the root).
// A descriptor open for reading only, a pipe and a socket are refused.
TEST_F(StateCallsTest, SavesThroughTheDescriptorItIsNamedBy) {
    for (int i = 0; i < 3; ++i) session_step_frame(session);
    const std::string plain = (dir / "plain.state").string();
    ASSERT_EQ(session_save_state(session, plain.c_str()), 0);
    std::ifstream in(plain, std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(expected.size(), 100000u);
    fs::remove(plain);
    const std::string memfd_name = "pc98-state-" + std::to_string(::getpid());
    const std::string named = (dir / "named.state").string(), kept = (dir / "kept.state").string();
    enum Kind { NAMED, UNLINKED, MEMFD, READ_ONLY, PIPE, SOCKET };
    for (const Kind kind : {NAMED, UNLINKED, MEMFD, READ_ONLY, PIPE, SOCKET}) {
        for (const char *form : {"/proc/self/fd/", "/dev/fd/"}) {
            SCOPED_TRACE(std::string(form) + " kind " + std::to_string(kind));
            std::ofstream(named, std::ios::binary) << "the user's old contents";
            std::ofstream(kept, std::ios::binary) << "kept";
            int fd = -1, other = -1;
            if (kind == NAMED) fd = ::open(named.c_str(), O_RDWR);
            if (kind == UNLINKED) {
                fd = ::open((dir / "gone.state").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                ::unlink((dir / "gone.state").c_str());
            }
            if (kind == MEMFD) fd = ::memfd_create(memfd_name.c_str(), 0);
            if (kind == READ_ONLY) fd = ::open(kept.c_str(), O_RDONLY);
            int pair[2] = {-1, -1};
            if ((kind == PIPE && ::pipe(pair) == 0) ||
                (kind == SOCKET && ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0)) {
                fd = pair[1];
                other = pair[0];
            }
            ASSERT_GE(fd, 0);
            const std::string path = form + std::to_string(fd);
            const bool regular = kind == NAMED || kind == UNLINKED || kind == MEMFD;
            EXPECT_EQ(session_save_state(session, path.c_str()), regular ? 0 : -1);
            if (regular) {
                const std::string back = read_through(fd);
                EXPECT_EQ(back.size(), expected.size());
                EXPECT_TRUE(back == expected) << "the caller reads the state back through its descriptor";
            }
            EXPECT_EQ(names_in(dir), (std::vector<std::string>{"kept.state", "named.state"}));
            std::ifstream check(kept, std::ios::binary);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(check)), {}), "kept");
            EXPECT_FALSE(fs::exists("/memfd:" + memfd_name + " (deleted)"));
            ::close(fd);
            if (other >= 0) ::close(other);
        }
    }
    // What was saved through a named file's descriptor is that file.
    const int fd = ::open(named.c_str(), O_RDWR);
    ASSERT_EQ(session_save_state(session, ("/dev/fd/" + std::to_string(fd)).c_str()), 0);
    ::close(fd);
    EXPECT_EQ(session_load_state(session, named.c_str()), 0);
}

struct LogLines {
    std::vector<std::string> errors;
};

void record_log(void *user, int32_t level, const char *, const char *text) {
    if (level == CORE_LOG_ERROR) static_cast<LogLines *>(user)->errors.emplace_back(text);
}

// A state without its sound board's chunk loads, and says so: in the log and
// in the last error text, which the host reads after a load that went
// through as after one that did not. A later clean load empties the text
// (under a new pointer), whether the call before it warned or failed.
TEST_F(StateCallsTest, LoadWithoutADeviceChunkSaysWhich) {
    session_destroy(session);
    LogLines log;
    const CoreHostCallbacks callbacks{&log, record_log, nullptr};
    session = create_plain_session(&callbacks);
    ASSERT_NE(session, nullptr);
    for (int i = 0; i < 5; ++i) session_step_frame(session);
    const std::string good = (dir / "good.state").string();
    ASSERT_EQ(session_save_state(session, good.c_str()), 0);
    write_bytes(dir / "no_fm.state", edited_state(good, "FMBOARD", false));

    log.errors.clear();
    EXPECT_EQ(session_load_state(session, (dir / "no_fm.state").string().c_str()), 0);
    const char *text = session_last_error(session);
    EXPECT_STREQ(text, R"(State loaded with warnings: "FMBOARD" missing: started from power-on)");
    EXPECT_EQ(log.errors, std::vector<std::string>{R"(The saved state lacks the chunk "FMBOARD"; that device starts from power-on)"});
    EXPECT_EQ(session_step_frame(session), 0);

    log.errors.clear();
    EXPECT_EQ(session_load_state(session, good.c_str()), 0);
    EXPECT_STREQ(session_last_error(session), "");
    EXPECT_NE(session_last_error(session), text);
    EXPECT_TRUE(log.errors.empty());

    EXPECT_EQ(session_load_state(session, (dir / "none.state").string().c_str()), -1);
    EXPECT_STREQ(session_last_error(session), "State file not found");
    EXPECT_EQ(session_load_state(session, good.c_str()), 0);
    EXPECT_STREQ(session_last_error(session), "");
}

// A tone sounds on the 86 board (SSG tone A; an FM note keyed on too); its
// state with the board's record cut
// short by a byte is refused with the reason, and the session goes on
// exactly as one that loaded the good state: the same picture and the same
// sound ten frames later. The log names the chunk.
TEST_F(StateCallsTest, RefusedLoadLeavesTheSessionPlayingOn) {
    // SSG tone A at about 440 Hz, full volume; FM channel 1, all four
    // operators carriers at full level, keyed on.
    const uint8_t regs[][2] = {{0x00, 0x1C}, {0x01, 0x01}, {0x07, 0x3E}, {0x08, 0x0F}, {0x30, 1},    {0x34, 1},
                               {0x38, 1},    {0x3C, 1},    {0x40, 0},    {0x44, 0},    {0x48, 0},    {0x4C, 0},
                               {0x50, 0x1F}, {0x54, 0x1F}, {0x58, 0x1F}, {0x5C, 0x1F}, {0x80, 0x0F}, {0x84, 0x0F},
                               {0x88, 0x0F}, {0x8C, 0x0F}, {0xA4, 0x22}, {0xA0, 0x69}, {0xB0, 0x07}, {0xB4, 0xC0},
                               {0x28, 0xF0}};
    std::vector<uint8_t> program;
    for (const auto &r : regs) {
        // MOV DX,188h; MOV AL,reg; OUT DX,AL; MOV DX,18Ah; MOV AL,value; OUT DX,AL
        const uint8_t code[] = {0xBA, 0x88, 0x01, 0xB0, r[0], 0xEE, 0xBA, 0x8A, 0x01, 0xB0, r[1], 0xEE};
        program.insert(program.end(), std::begin(code), std::end(code));
    }
    program.insert(program.end(), {0xEB, 0xFE}); // JMP $
    session_destroy(session);
    LogLines log;
    const CoreHostCallbacks callbacks{&log, record_log, nullptr};
    session = create_plain_session(&callbacks);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session_start(session), 0);
    start_session_program(program.data(), program.size(), 0x10000);
    for (int i = 0; i < 5; ++i) session_step_frame(session);
    const std::string good = (dir / "good.state").string();
    ASSERT_EQ(session_save_state(session, good.c_str()), 0);
    const std::string bad = (dir / "cut.state").string();
    write_bytes(bad, edited_state(good, "FMBOARD", true));

    struct Output {
        std::vector<int16_t> sound;
        std::vector<uint8_t> picture;
    };
    AudioFormat format{};
    ASSERT_EQ(session_get_audio_format(session, &format), 0);
    const auto ten_frames_on = [&] {
        Output out;
        std::vector<int16_t> frames(2 * size_t(format.samples_per_frame));
        for (int i = 0; i < 10; ++i) {
            session_step_frame(session);
            session_read_audio(session, frames.data(), format.samples_per_frame);
            out.sound.insert(out.sound.end(), frames.begin(), frames.end());
        }
        out.picture.resize(640 * 480 * 4);
        int32_t width = 0, height = 0;
        out.picture.resize(session_copy_video(session, out.picture.data(), uint32_t(out.picture.size()), &width, &height));
        return out;
    };
    ASSERT_EQ(session_load_state(session, good.c_str()), 0);
    const Output straight = ten_frames_on();
    int peak = 0;
    for (const int16_t v : straight.sound) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 1000) << "the note sounds";

    ASSERT_EQ(session_load_state(session, good.c_str()), 0);
    log.errors.clear();
    EXPECT_EQ(session_load_state(session, bad.c_str()), -1);
    EXPECT_EQ(log.errors, std::vector<std::string>{"Tovrik statsave_load_d failed: its chunk \"FMBOARD\" is cut short "
                                                   "or holds what this machine cannot take: " + bad});
    EXPECT_STREQ(session_last_error(session), "Tovrik statsave_load_d failed");
    const Output after = ten_frames_on();
    EXPECT_TRUE(after.picture == straight.picture) << "the picture differs";
    EXPECT_EQ(after.sound.size(), straight.sound.size());
    EXPECT_TRUE(after.sound == straight.sound) << "the sound differs";
}

} // namespace
