// End to end: a boot floppy whose boot sector programs the default
// PC-9801-86 (OPNA at 188h) on the classic engine: a 440 Hz FM note for
// about one second, then an SSG tone. The headless host boots it and writes
// the sound as a WAV file; both pitches must be there, each at its time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/sound/audio_measure.h"
#include "tests/sound/guest_floppy.h"
#include "tests/sound/host_wav.h"

extern const uint8_t opna_guest_program[];
extern const size_t opna_guest_program_size;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kToneFrames = 56 * kHostBlock; // FM_FRAMES and SSG_FRAMES retraces
// A4 (F-number 1040 in block 4 gives 440.1 Hz at the FM rate of 3,993,600 / 72).
constexpr double kFmHz = 440.0;
// SSG period 125 on the 7.9872 MHz chip: 7987200 / 64 / 125.
constexpr double kSsgHz = 7987200.0 / 64 / 125;

TEST(OpnaHost, BootSectorPlaysAnFmNoteThenAnSsgTone) {
    ScratchDir dir;
    const std::string floppy = write_boot_floppy(dir, "opna.hdm", opna_guest_program, opna_guest_program_size);

    const AudioChannel left =
        host_run_wav("--media '{\"fdd0\":\"" + floppy + "\"}' --options '{\"fm_engine\":\"default\"}'", 200,
                     dir.path("opna.wav"));
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    // The note and the tone follow each other without a gap, then silence.
    EXPECT_NEAR(double(span.end - span.begin), 2.0 * kToneFrames, 2.0 * kHostBlock);
    EXPECT_LT(span.end, left.size());

    const AudioChannel fm = audio_slice(left, span.begin + kHostBlock, kToneFrames - 2 * kHostBlock);
    EXPECT_NEAR(dft_peak(fm, kRate, 200, 2000).frequency, kFmHz, kFmHz * 0.005);
    EXPECT_NEAR(crossing_frequency(fm, kRate), kFmHz, kFmHz * 0.005);
    const AudioChannel ssg = audio_slice(left, span.begin + kToneFrames + kHostBlock, kToneFrames - 2 * kHostBlock);
    EXPECT_NEAR(dft_peak(ssg, kRate, 200, 2000).frequency, kSsgHz, kSsgHz * 0.005);
    EXPECT_NEAR(crossing_frequency(ssg, kRate), kSsgHz, kSsgHz * 0.005);
}

} // namespace
