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

// Audio frames per machine frame at 44.1 kHz, the host's nominal block; a
// frame's sound is as long as its machine time, 781.58 of them on the
// 24 kHz display timing.
inline constexpr uint32_t kHostBlock = 782;
// Machine frames a second on the 24 kHz display timing (both timer clocks
// within 1e-5).
inline constexpr double kMachineFrameRate = 56.42393;

// The audio of `frames` machine frames at `rate` holds their machine time
// x rate: a fixed block per frame would be 0.055 % longer.
inline void expect_machine_time_audio(size_t audio_frames, uint32_t frames, uint32_t rate) {
    const double expected = double(frames) * rate / kMachineFrameRate;
    EXPECT_NEAR(double(audio_frames), expected, 2.0 + expected * 3e-5) << frames << " machine frames at " << rate;
}

// A 16-bit stereo WAV file as the host writes it: the rate and the data
// size its header gives, and the interleaved samples after the header.
struct HostWav {
    uint32_t rate = 0;
    uint32_t data_bytes = 0; // as the header says
    std::vector<int16_t> samples;
};

inline HostWav read_host_wav(const std::string &wav) {
    std::ifstream in(wav, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    HostWav out;
    EXPECT_GE(bytes.size(), 44u) << wav;
    if (bytes.size() < 44) return out;
    EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
    EXPECT_EQ(std::string(bytes.data() + 36, 4), "data");
    std::memcpy(&out.rate, bytes.data() + 24, 4);
    std::memcpy(&out.data_bytes, bytes.data() + 40, 4);
    out.samples.resize((bytes.size() - 44) / 2);
    std::memcpy(out.samples.data(), bytes.data() + 44, out.samples.size() * 2);
    return out;
}

// Runs the host for `frames` machine frames with its sound written to `wav`
// and returns the file, at whatever rate the engine rendered.
inline HostWav host_run_wav_file(const std::string &arguments, uint32_t frames, const std::string &wav) {
    std::filesystem::remove(wav);
    const std::string command = std::string("'") + PC98HOST_PATH + "' --lib '" + PC98_LIBRARY_PATH +
                                "' run --frames " + std::to_string(frames) + " --wav '" + wav + "' " + arguments +
                                " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_host_wav(wav);
}

inline AudioChannel host_run_wav(const std::string &arguments, uint32_t frames, const std::string &wav) {
    const HostWav file = host_run_wav_file(arguments, frames, wav);
    const std::vector<int16_t> &samples = file.samples;
    EXPECT_EQ(file.rate, 44100u);
    // A run from a loaded state may start part-way through a frame.
    EXPECT_NEAR(double(samples.size() / 2), double(frames) * 44100 / kMachineFrameRate, kHostBlock);
    const AudioChannel left = audio_channel(samples, 0);
    EXPECT_EQ(left, audio_channel(samples, 1));
    return left;
}
