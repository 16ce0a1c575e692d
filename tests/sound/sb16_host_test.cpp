// End to end: a boot floppy whose boot sector loops ten periods of a 1 kHz
// sine through the Sound Blaster 16's DSP by DMA (8-bit auto-initialise
// blocks at 44,100 Hz) for about one second. The headless host boots it
// with that board and writes the sound as a WAV file.
#include <gtest/gtest.h>

#include "tests/sound/guest_tone.h"

extern const uint8_t sb16_guest_program[];
extern const size_t sb16_guest_program_size;

namespace {

// The tone lasts its PLAY_FRAMES retraces (and the block that ends it).
TEST(Sb16Host, BootSectorPlaysA1kHzBufferByDma) {
    const AudioChannel left = boot_floppy_sound("sb16", sb16_guest_program, sb16_guest_program_size,
                                                R"({"sound_board":"Sound Blaster 16"})", 120);
    expect_one_tone(left, 56 * kHostBlock, 1000.0, 5000.0);
    // The 441-frame buffer wraps every 10 ms without losing a frame.
    expect_phase_continuous(left, 56 * kHostBlock, 1000.0, 1.0);
}

} // namespace
