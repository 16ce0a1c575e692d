// End to end: a boot sector holds a pure sine on the PC-9801-118's OPL3
// (opl3_tone_guest.asm, its frequency multiple patched in): F-number 580 in
// block 7 times 2, 3 and 4 (7.08, 10.62 and 14.16 kHz). The headless host
// writes the sound at the output rate; the conversion from the chip's
// 50 kHz must leave every image of the tone (k x 50 kHz +- the tone, folded
// at the output rate) below -60 dB, at 44.1 kHz and above. The chip's own
// output is not that clean everywhere (the 10.62 kHz tone carries a
// component at 25 kHz - the tone at -56 dB, at the native rate already), so
// anything else must only stay below -50 dB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sound/audio_measure.h"
#include "tests/sound/guest_floppy.h"
#include "tests/sound/host_wav.h"

extern const uint8_t opl3_tone_guest_program[];
extern const size_t opl3_tone_guest_program_size;

namespace {

constexpr uint32_t kFrames = 110;         // the tone sounds by frame 80
constexpr size_t kMeasured = 8192;        // the last output frames
constexpr double kBaseHz = 580 * 128 * 50000.0 / (1 << 20);
constexpr double kGuard = 20.0;           // DFT bins left out around the tone
constexpr double kNative = 50000.0;

// The strongest image of `hz` in the channel, relative to the tone, in dB:
// the components at k x the native rate +- the tone (k = 1-3), folded into
// the output band.
double strongest_image_db(const AudioChannel &x, double rate, double hz) {
    const WindowedAudio w = hann_windowed(x);
    double strongest = 0.0;
    for (int k = 1; k <= 3; ++k) {
        for (const double image : {k * kNative - hz, k * kNative + hz}) {
            double folded = std::fmod(image, rate);
            if (folded > rate / 2) folded = rate - folded;
            strongest = std::max(strongest, dft_amplitude(w, rate, folded));
        }
    }
    return 20.0 * std::log10(std::max(strongest, 1e-12) / dft_amplitude(w, rate, hz));
}

struct Opl3Tone {
    const char *name;
    uint8_t multiple;
    uint32_t rate;
};

void PrintTo(const Opl3Tone &c, std::ostream *os) {
    *os << c.name;
}

class Opl3ToneHost : public ::testing::TestWithParam<Opl3Tone> {};

TEST_P(Opl3ToneHost, HighToneCarriesNoImageAboveMinus60dB) {
    const Opl3Tone &c = GetParam();
    ScratchDir dir;
    std::vector<uint8_t> program(opl3_tone_guest_program, opl3_tone_guest_program + opl3_tone_guest_program_size);
    program[3] = uint8_t(0x20 | c.multiple);
    const std::string floppy = write_boot_floppy(dir, "opl3.hdm", program.data(), program.size());
    const HostWav file = host_run_wav_file("--media '{\"fdd0\":\"" + floppy +
                                               "\"}' --options '{\"sound_board\":\"PC9801-118\",\"sample_rate\":\"" +
                                               std::to_string(c.rate) + "\"}'",
                                           kFrames, dir.path("opl3.wav"));
    ASSERT_EQ(file.rate, c.rate);
    const AudioChannel left = audio_channel(file.samples, 0);
    ASSERT_GT(left.size(), kMeasured);
    const AudioChannel tone = audio_slice(left, left.size() - kMeasured, kMeasured);
    const double hz = kBaseHz * c.multiple;
    const SpectralPeak peak = dft_peak(tone, c.rate, hz - 200, hz + 200);
    EXPECT_NEAR(peak.frequency, hz, hz * 0.001);
    EXPECT_GT(peak.amplitude, 10000.0);
    EXPECT_LT(strongest_image_db(tone, c.rate, hz), -60.0);
    EXPECT_LT(largest_spur_db(tone, c.rate, hz, 20.0, kGuard), -50.0);
}

INSTANTIATE_TEST_SUITE_P(Tones, Opl3ToneHost,
                         ::testing::Values(Opl3Tone{"Hz7080", 2, 44100}, Opl3Tone{"Hz10620", 3, 44100},
                                           Opl3Tone{"Hz14160", 4, 44100}, Opl3Tone{"Hz14160At48k", 4, 48000},
                                           Opl3Tone{"Hz10620At88k", 3, 88200}, Opl3Tone{"Hz14160At96k", 4, 96000}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
