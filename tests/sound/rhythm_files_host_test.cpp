// End to end: the rhythm sample files are read only when they are regular
// files of a sample file's size. A FIFO, a link to /dev/zero and an 8 GiB
// sparse file under three of the six names in the system folder are refused
// with a log line each, and the headless host's session comes up and runs
// (before, the FIFO's open blocked session creation for good).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/storage/hdd_images.h"

namespace {

TEST(RhythmFilesHost, SessionComesUpPastAFifoADeviceAndAHugeFile) {
    ScratchDir dir;
    const std::string system = dir.path("system");
    std::filesystem::create_directory(system);
    ASSERT_EQ(::mkfifo((system + "/2608_bd.wav").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", system + "/2608_sd.wav");
    {
        std::FILE *f = std::fopen((system + "/2608_top.wav").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        std::filesystem::resize_file(system + "/2608_top.wav", uint64_t{8} << 30);
    }
    // `timeout` only turns a regression (an open that never returns) into
    // a failure instead of a stuck suite.
    const std::string command = std::string("timeout -s KILL 300 '") + PC98HOST_PATH + "' --lib '" + PC98_LIBRARY_PATH +
                                "' run --frames 2 --system '" + system + "' 2>&1";
    std::FILE *pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string log;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) log += line;
    EXPECT_EQ(::pclose(pipe), 0) << log;
    for (const char *refusal : {"Not a regular file, not opened: ", "File larger than its format allows"})
        EXPECT_NE(log.find(refusal), std::string::npos) << refusal << "\n" << log;
    for (const char *name : {"2608_bd.wav", "2608_sd.wav", "2608_top.wav"})
        EXPECT_NE(log.find(system + "/" + name), std::string::npos) << name << "\n" << log;
    EXPECT_NE(log.find("session created"), std::string::npos) << log;
}

// The rhythm sample files are optional: a run without them (the default, an
// empty firmware folder) says so once, as information, with the files it
// looked for and what plays instead, and logs no error at all; the
// machine's reset after power-on loads them again without a second line.
TEST(RhythmFilesHost, MissingFilesAreSaidOnceAsInformation) {
    const std::string command = std::string("'") + PC98HOST_PATH + "' --lib '" + PC98_LIBRARY_PATH +
                                "' run --frames 2 2>&1";
    std::FILE *pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string log;
    char line[1024];
    size_t said = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        log += line;
        said += std::string(line).find("rhythm sample files") != std::string::npos;
    }
    EXPECT_EQ(::pclose(pipe), 0) << log;
    EXPECT_EQ(said, 1u) << log;
    EXPECT_NE(log.find("log info pc98: Optional rhythm sample files not in the firmware folder: 2608_BD.WAV "
                       "2608_SD.WAV 2608_TOP.WAV 2608_HH.WAV 2608_TOM.WAV 2608_RIM.WAV; the OPNA rhythm drums of "
                       "those files play silence, the rest of the sound plays as usual\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("log error"), std::string::npos) << log;
}

} // namespace
