#pragma once
// Runs the headless host (`pc98host run`) with its sound written to a WAV
// file, and reads the file back as the left channel, checked to match the
// right one and to hold exactly the frames run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/sound/audio_measure.h"

// Audio frames per machine frame at 44.1 kHz, as the host pulls them.
inline constexpr uint32_t kHostBlock = 782;

inline AudioChannel host_run_wav(const std::string &arguments, uint32_t frames, const std::string &wav) {
    std::filesystem::remove(wav);
    const std::string command = std::string("'") + PC98HOST_PATH + "' --lib '" + PC98_LIBRARY_PATH +
                                "' run --frames " + std::to_string(frames) + " --wav '" + wav + "' " + arguments +
                                " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(wav, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_GE(bytes.size(), 44u);
    if (bytes.size() < 44) return {};
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    EXPECT_EQ(samples.size(), size_t{frames} * kHostBlock * 2);
    const AudioChannel left = audio_channel(samples, 0);
    EXPECT_EQ(left, audio_channel(samples, 1));
    return left;
}
