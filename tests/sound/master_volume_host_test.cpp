// End to end: the master volume scales what a guest plays once, on every
// path. The headless host boots the codec's and the Sound Blaster 16's DMA
// boot sectors at master volume 100 and 50: the second tone is half the
// first (-6.02 dB), as the PCM86's is.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/sound/guest_tone.h"

extern const uint8_t cs4231_guest_program[];
extern const size_t cs4231_guest_program_size;
extern const uint8_t sb16_guest_program[];
extern const size_t sb16_guest_program_size;
extern const uint8_t pcm86_guest_program[];
extern const size_t pcm86_guest_program_size;

namespace {

struct VolumeCase {
    const char *name;
    const uint8_t *program;
    const size_t *size;
    const char *board;
};

// The RMS of the tone's steady middle (it starts within the first half second).
double tone_level(const VolumeCase &c, int master) {
    const std::string options =
        std::string(R"({"sound_board":")") + c.board + R"(","vol_master":)" + std::to_string(master) + "}";
    const AudioChannel left = boot_floppy_sound(c.name, c.program, *c.size, options, 60);
    const AudioSpan span = audible_span(left, 0);
    if (span.begin + 10 * kHostBlock > span.end) return 0.0;
    return audio_rms(audio_slice(left, span.begin + 2 * kHostBlock, 6 * kHostBlock));
}

void PrintTo(const VolumeCase &c, std::ostream *os) {
    *os << c.name;
}

class MasterVolumeHost : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(MasterVolumeHost, HalfMasterVolumeHalvesTheTone) {
    const double full = tone_level(GetParam(), 100);
    const double half = tone_level(GetParam(), 50);
    ASSERT_GT(full, 1000.0);
    EXPECT_NEAR(half / full, 0.5, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MasterVolumeHost,
    ::testing::Values(VolumeCase{"cs4231", cs4231_guest_program, &cs4231_guest_program_size, "PC9801-118"},
                      VolumeCase{"sb16", sb16_guest_program, &sb16_guest_program_size, "Sound Blaster 16"},
                      VolumeCase{"pcm86", pcm86_guest_program, &pcm86_guest_program_size, "PC9801-86"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
