// End to end: a boot floppy whose boot sector plays a 440 Hz note on the
// Sound Orchestra's OPL chip for about one second. The headless host boots
// it with that board and writes the sound as a WAV file.
#include <gtest/gtest.h>

#include "tests/sound/guest_tone.h"

extern const uint8_t opl_guest_program[];
extern const size_t opl_guest_program_size;

namespace {

// The note lasts its NOTE_FRAMES retraces (and the release), then silence.
// F-number 520 in block 4 at the chip's 3,993,600 / 72 rate: 440.1 Hz.
TEST(OplHost, SoundOrchestraBootSectorPlaysAnOplNote) {
    const AudioChannel left = boot_floppy_sound("opl", opl_guest_program, opl_guest_program_size,
                                                R"({"sound_board":"Sound Orchestra"})", 120);
    expect_one_tone(left, 56 * kHostBlock, 440.0, 1000.0);
}

} // namespace
