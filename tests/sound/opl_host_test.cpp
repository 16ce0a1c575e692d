// End to end: a boot floppy whose boot sector plays a 440 Hz note on the
// Sound Orchestra's OPL chip for about one second. The headless host boots
// it with that board and writes the sound as a WAV file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/sound/audio_measure.h"
#include "tests/sound/guest_floppy.h"
#include "tests/sound/host_wav.h"

extern const uint8_t opl_guest_program[];
extern const size_t opl_guest_program_size;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kNoteFrames = 56 * kHostBlock; // NOTE_FRAMES retraces
// F-number 520 in block 4 at the chip's 3,993,600 / 72 rate: 440.1 Hz.
constexpr double kOplHz = 440.0;

TEST(OplHost, SoundOrchestraBootSectorPlaysAnOplNote) {
    ScratchDir dir;
    const std::string floppy = write_boot_floppy(dir, "opl.hdm", opl_guest_program, opl_guest_program_size);
    const AudioChannel left = host_run_wav("--media '{\"fdd0\":\"" + floppy +
                                               "\"}' --options '{\"sound_board\":\"Sound Orchestra\"}'",
                                           120, dir.path("opl.wav"));
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    // The note lasts its retraces (and the release), then silence.
    EXPECT_NEAR(double(span.end - span.begin), double(kNoteFrames), 2.0 * kHostBlock);
    EXPECT_LT(span.end, left.size());

    const AudioChannel note = audio_slice(left, span.begin + kHostBlock, kNoteFrames - 2 * kHostBlock);
    EXPECT_NEAR(dft_peak(note, kRate, 200, 2000).frequency, kOplHz, kOplHz * 0.005);
    EXPECT_NEAR(crossing_frequency(note, kRate), kOplHz, kOplHz * 0.005);
    EXPECT_GT(audio_rms(note), 1000.0);
}

} // namespace
