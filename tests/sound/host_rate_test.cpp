// The headless host writes the sound at the rate the engine renders it at,
// whatever decides that rate: the "sample_rate" option, the host's --rate,
// or the engine's refusal of a rate it does not take. A guest sounds the
// beeper at 1 kHz; the WAV file must say so at the rate its header names,
// on the plug-in path and on the core descriptor's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/run_command.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/guest_floppy.h"
#include "tests/sound/host_wav.h"

extern const uint8_t beep_khz_guest_program[];
extern const size_t beep_khz_guest_program_size;

namespace {

constexpr double kBeepHz = 2'457'600.0 / 2458;
constexpr uint32_t kFrames = 90;
constexpr uint32_t kMeasuredFrames = 30; // the last ones: the guest beeps by then

TEST(HostRate, WavIsWrittenAtTheRateTheEngineRendersAt) {
    ScratchDir dir;
    const std::string floppy = write_boot_floppy(dir, "beep.hdm", beep_khz_guest_program, beep_khz_guest_program_size);
    const std::string wav = dir.path("beep.wav");
    const struct {
        std::string arguments;
        uint32_t rate;           // the rate the engine takes
        const char *refused;     // the rate it reports refusing, or null
    } cases[] = {
        {R"(--options '{"sample_rate":"22050"}')", 22050, nullptr},
        {R"(--options '{"sample_rate":"44100"}')", 44100, nullptr},
        {R"(--options '{"sample_rate":"48000"}')", 48000, nullptr},
        {R"(--options '{"sample_rate":"88200"}')", 88200, nullptr},
        {R"(--options '{"sample_rate":"96000"}')", 96000, nullptr},
        {"--rate 11025", 44100, "11025"},
        {"--rate 12345", 44100, "12345"},
        {"--rate 48000", 48000, nullptr},
    };
    for (const char *path : {"", "--core "}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(path) + c.arguments);
            int status = -1;
            const std::string out = run_command(std::string("'") + PC98HOST_PATH + "' --lib '" + PC98_LIBRARY_PATH +
                                                    "' run " + path + "--frames " + std::to_string(kFrames) +
                                                    " --wav '" + wav + "' --media '{\"fdd0\":\"" + floppy + "\"}' " +
                                                    c.arguments + " 2>&1",
                                                status);
            ASSERT_EQ(status, 0) << out;
            const std::string refused =
                std::string("the engine renders at 44100 Hz, not the ") + (c.refused ? c.refused : "") + " Hz";
            const size_t first = out.find(refused);
            EXPECT_EQ(first != std::string::npos, c.refused != nullptr) << out;
            if (c.refused) {
                EXPECT_EQ(out.find(refused, first + 1), std::string::npos) << "reported once:\n" << out;
            }
            EXPECT_NE(out.find("at " + std::to_string(c.rate) + " Hz\n"), std::string::npos) << out;

            const HostWav file = read_host_wav(wav);
            const uint32_t per_frame = static_cast<uint32_t>(c.rate / 56.4 + 0.5);
            EXPECT_EQ(file.rate, c.rate);
            EXPECT_EQ(file.data_bytes, file.samples.size() * 2);
            expect_machine_time_audio(file.samples.size() / 2, kFrames, c.rate);
            ASSERT_GE(file.samples.size(), size_t{kFrames - 1} * per_frame * 2);
            const AudioChannel left = audio_channel(file.samples, 0);
            const AudioChannel tone =
                audio_slice(left, (kFrames - kMeasuredFrames) * per_frame, kMeasuredFrames * per_frame);
            EXPECT_NEAR(dft_peak(tone, file.rate, 200, 4000).frequency, kBeepHz, kBeepHz * 0.005);
            EXPECT_NEAR(crossing_frequency(tone, file.rate), kBeepHz, kBeepHz * 0.005);
            // No stretch of silence inside the tone (a block padded with zeros).
            size_t longest_zero = 0, zero = 0;
            for (const double sample : tone) {
                zero = sample == 0.0 ? zero + 1 : 0;
                longest_zero = std::max(longest_zero, zero);
            }
            EXPECT_LT(longest_zero, per_frame / 8);
        }
    }
}

} // namespace
