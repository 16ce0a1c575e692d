// The headless host, through the core descriptor, in front of a library that
// counts no audio frames in its video description (VideoFrameInfo.reserved[0] left at 0, as older builds
// did): it falls back on the audio format's samples per frame and writes
// every frame's sound, rather than an empty WAV file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/run_command.h"

namespace {

TEST(OlderLibrary, TheHostWritesTheSamplesPerFrameOfTheFormat) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pc98-older-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const std::string wav = (dir / "sound.wav").string();
    constexpr uint32_t kFrames = 30;
    int status = -1;
    const std::string out = run_command(std::string("'") + PC98HOST_PATH + "' --lib '" + PC98_OLDER_LIBRARY_PATH +
                                            "' run --core --frames " + std::to_string(kFrames) + " --rate 44100 --wav '" +
                                            wav + "' 2>&1",
                                        status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("audio " + std::to_string(kFrames * 782) + " frames at 44100 Hz"), std::string::npos) << out;
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GE(bytes.size(), 44u);
    uint32_t data_bytes = 0;
    std::memcpy(&data_bytes, bytes.data() + 40, 4);
    EXPECT_EQ(data_bytes, kFrames * 782 * 4) << "a frame's sound is the format's 782 samples";
    EXPECT_EQ(bytes.size(), 44u + data_bytes);
    std::filesystem::remove_all(dir);
}

} // namespace
