// End to end: a state saved while a board plays a steady tone at one output
// rate and loaded into a session at another plays the tone at the same
// pitch, to a tenth of a cent: the PCM86 (its polling guest's 1 kHz), the
// Sound Blaster 16's DSP by auto-initialise DMA (1 kHz, 8-bit at 44.1 kHz)
// and the OPNA's FM (A4, 440.1 Hz) on both engines (the classic engine's
// own pitch is its phase increments', about 0.3 cent sharp at any rate, so
// only the load is held to it there). Each device's step from
// its own rate to the output rate must be derived again for the session's
// rate, not kept from the record. The codec (a 1 kHz 16-bit stereo sine
// at 44.1 kHz) is taken over every ordered pair of the output rates but the
// five cs4231_host_test.cpp plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sound/audio_measure.h"
#include "tests/sound/guest_floppy.h"
#include "tests/sound/guest_sine.h"
#include "tests/sound/host_wav.h"

extern const uint8_t pcm86_polling_guest_program[];
extern const size_t pcm86_polling_guest_program_size;
extern const uint8_t sb16_long_guest_program[];
extern const size_t sb16_long_guest_program_size;
extern const uint8_t opna_long_guest_program[];
extern const size_t opna_long_guest_program_size;
extern const uint8_t cs4231_count_guest_program[];
extern const size_t cs4231_count_guest_program_size;

namespace {

// F-number 1040 in block 4 at the FM rate of 3,993,600 / 72.
constexpr double kFmHz = 3993600.0 / 72 * 1040 / (1 << 17);

std::vector<uint8_t> codec_program() {
    // IRQ 12 (config 23h, vector 14h, cascade and slave bits), 16-bit
    // little-endian stereo (5Bh), play and the period's count (B9h, 01h).
    return patched_guest(cs4231_count_guest_program, cs4231_count_guest_program_size, {10000.0, true, true},
                         {0x23, 0x5B, 0xB9, 0x01, 0, 0, 0x14, 0x80, 0x10});
}

struct CrossRate {
    std::string name;
    const uint8_t *program;
    const size_t *size;
    const char *options; // the board and engine, as JSON members
    double tone;
    uint32_t saved_at, loaded_at;
    bool exact; // the saved run itself plays the tone to a tenth of a cent
};

void PrintTo(const CrossRate &c, std::ostream *os) {
    *os << c.name;
}

class CrossRateLoad : public ::testing::TestWithParam<CrossRate> {};

// The pitch of the run's last second, in cents from `tone`.
double cents(const HostWav &file, double tone) {
    const AudioChannel left = audio_channel(file.samples, 0);
    EXPECT_GT(left.size(), size_t{file.rate});
    if (left.size() <= file.rate) return 1e9;
    const AudioChannel last = audio_slice(left, left.size() - file.rate, file.rate);
    return 1200.0 * std::log2(dft_peak(last, file.rate, tone * 0.9, tone * 1.1).frequency / tone);
}

TEST_P(CrossRateLoad, PitchHoldsAfterALoadAtAnotherOutputRate) {
    const CrossRate &c = GetParam();
    ScratchDir dir;
    const std::vector<uint8_t> program =
        c.program ? std::vector<uint8_t>(c.program, c.program + *c.size) : codec_program();
    const std::string floppy = write_boot_floppy(dir, "tone.hdm", program.data(), program.size());
    const std::string state = dir.path("tone.sav");
    const auto options = [&](uint32_t rate) {
        return std::string(" --options '{") + c.options + R"("sample_rate":")" + std::to_string(rate) + "\"}'";
    };
    const HostWav before = host_run_wav_file("--media '{\"fdd0\":\"" + floppy + "\"}'" + options(c.saved_at) +
                                                 " --save '" + state + "'",
                                             200, dir.path("before.wav"));
    ASSERT_EQ(before.rate, c.saved_at);
    const HostWav after = host_run_wav_file(options(c.loaded_at) + " --load '" + state + "'", 90,
                                            dir.path("after.wav"));
    ASSERT_EQ(after.rate, c.loaded_at);
    const double saved = cents(before, c.tone), loaded = cents(after, c.tone);
    std::printf("[ %s ] %u Hz: %+.3f cent; loaded at %u Hz: %+.3f cent\n", c.name.c_str(), c.saved_at, saved,
                c.loaded_at, loaded);
    if (c.exact) {
        EXPECT_LT(std::fabs(saved), 0.1);
    }
    EXPECT_LT(std::fabs(loaded - saved), 0.1);
}

constexpr const char *kHifi = "";
constexpr const char *kClassic = R"("fm_engine":"default",)";
constexpr const char *kSb16 = R"("sound_board":"Sound Blaster 16",)";
constexpr const char *kCodec = R"("sound_board":"PC9801-118",)";

// The pairs Cs4231Host.PitchHoldsAtEveryRateAndAcrossALoadAtAnother runs.
bool covered(uint32_t from, uint32_t to) {
    constexpr uint32_t kPairs[][2] = {{48000, 44100}, {44100, 48000}, {96000, 22050}, {22050, 96000}, {88200, 44100}};
    for (const auto &pair : kPairs)
        if (pair[0] == from && pair[1] == to) return true;
    return false;
}

std::vector<CrossRate> codec_pairs() {
    constexpr uint32_t kRates[] = {22050, 44100, 48000, 88200, 96000};
    std::vector<CrossRate> rows;
    for (uint32_t from : kRates)
        for (uint32_t to : kRates)
            if (from != to && !covered(from, to))
                rows.push_back({"Codec_" + std::to_string(from) + "_to_" + std::to_string(to), nullptr, nullptr, kCodec,
                                1000.0, from, to, true});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, CrossRateLoad,
    ::testing::Values(
        CrossRate{"Pcm86_48k_to_44k", pcm86_polling_guest_program, &pcm86_polling_guest_program_size, kHifi, 1000.0, 48000, 44100, true},
        CrossRate{"Pcm86_22k_to_96k", pcm86_polling_guest_program, &pcm86_polling_guest_program_size, kHifi, 1000.0, 22050, 96000, true},
        CrossRate{"Pcm86_88k_to_22k", pcm86_polling_guest_program, &pcm86_polling_guest_program_size, kHifi, 1000.0, 88200, 22050, true},
        CrossRate{"Sb16_44k_to_48k", sb16_long_guest_program, &sb16_long_guest_program_size, kSb16, 1000.0, 44100, 48000, true},
        CrossRate{"Sb16_96k_to_22k", sb16_long_guest_program, &sb16_long_guest_program_size, kSb16, 1000.0, 96000, 22050, true},
        CrossRate{"Sb16_22k_to_88k", sb16_long_guest_program, &sb16_long_guest_program_size, kSb16, 1000.0, 22050, 88200, true},
        CrossRate{"FmHifi_48k_to_44k", opna_long_guest_program, &opna_long_guest_program_size, kHifi, kFmHz, 48000, 44100, true},
        CrossRate{"FmHifi_22k_to_96k", opna_long_guest_program, &opna_long_guest_program_size, kHifi, kFmHz, 22050, 96000, true},
        CrossRate{"FmClassic_44k_to_88k", opna_long_guest_program, &opna_long_guest_program_size, kClassic, kFmHz, 44100, 88200, false},
        CrossRate{"FmClassic_96k_to_48k", opna_long_guest_program, &opna_long_guest_program_size, kClassic, kFmHz, 96000, 48000, false}),
    [](const auto &info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Codec, CrossRateLoad, ::testing::ValuesIn(codec_pairs()),
                         [](const auto &info) { return info.param.name; });

} // namespace
