// The host's state save and load slots, the information JSON and the last
// error texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core_descriptor.h"
#include "engine/session.h"
#include "session_support.h"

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

TEST_F(StateCallsTest, SaveCreatesFoldersAndLoadRestores) {
    for (int i = 0; i < 5; ++i) session_step_frame(session);
    const std::string path = (dir / "a" / "b" / "slot1.state").string();
    ASSERT_EQ(session_save_state(session, path.c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(session_load_state(session, path.c_str()), 0);
    EXPECT_STREQ(session_last_error(session), "");
    EXPECT_EQ(session_step_frame(session), 0);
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

} // namespace
