// End to end: a boot floppy whose boot sector loops ten periods of a 1 kHz
// sine through the PC-9801-118's CS4231 by DMA for about one second. The
// headless host boots it with that board and writes the sound as a WAV file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/sound/audio_measure.h"
#include "tests/sound/guest_floppy.h"
#include "tests/sound/host_wav.h"

extern const uint8_t cs4231_guest_program[];
extern const size_t cs4231_guest_program_size;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kPlayFrames = 56 * kHostBlock; // PLAY_FRAMES retraces
constexpr double kToneHz = 1000.0;

TEST(Cs4231Host, BootSectorPlaysA1kHzBufferByDma) {
    ScratchDir dir;
    const std::string floppy =
        write_boot_floppy(dir, "cs4231.hdm", cs4231_guest_program, cs4231_guest_program_size);
    const AudioChannel left = host_run_wav("--media '{\"fdd0\":\"" + floppy +
                                               "\"}' --options '{\"sound_board\":\"PC9801-118\"}'",
                                           120, dir.path("cs4231.wav"));
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    // The tone lasts its retraces (and what the ring still held), then silence.
    EXPECT_NEAR(double(span.end - span.begin), double(kPlayFrames), 2.0 * kHostBlock);
    EXPECT_LT(span.end, left.size());

    const AudioChannel tone = audio_slice(left, span.begin + kHostBlock, kPlayFrames - 2 * kHostBlock);
    EXPECT_NEAR(dft_peak(tone, kRate, 200, 4000).frequency, kToneHz, kToneHz * 0.005);
    EXPECT_NEAR(crossing_frequency(tone, kRate), kToneHz, kToneHz * 0.005);
    EXPECT_GT(audio_rms(tone), 5000.0);
}

} // namespace
