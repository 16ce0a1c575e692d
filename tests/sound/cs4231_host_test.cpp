// End to end: a boot floppy whose boot sector loops ten periods of a 1 kHz
// sine through the PC-9801-118's CS4231 by DMA for about one second. The
// headless host boots it with that board and writes the sound as a WAV file.
#include <gtest/gtest.h>

#include "tests/sound/guest_tone.h"

extern const uint8_t cs4231_guest_program[];
extern const size_t cs4231_guest_program_size;

namespace {

// The tone lasts its PLAY_FRAMES retraces (and what the ring still held),
// then silence.
TEST(Cs4231Host, BootSectorPlaysA1kHzBufferByDma) {
    const AudioChannel left = boot_floppy_sound("cs4231", cs4231_guest_program, cs4231_guest_program_size,
                                                R"({"sound_board":"PC9801-118"})", 120);
    expect_one_tone(left, 56 * kHostBlock, 1000.0, 5000.0);
    // The 441-frame buffer wraps every 10 ms without losing a frame.
    expect_phase_continuous(left, 56 * kHostBlock, 1000.0, 1.0);
}

} // namespace
