// End to end: a boot floppy whose boot sector plays a 440 Hz note on the
// Sound Orchestra's OPL chip for about one second. The headless host boots
// it with that board and writes the sound as a WAV file.
#include <gtest/gtest.h>

#include <string>

#include "tests/sound/guest_tone.h"

extern const uint8_t opl_guest_program[];
extern const size_t opl_guest_program_size;
extern const uint8_t opl_hold_guest_program[];
extern const size_t opl_hold_guest_program_size;

namespace {

// The note lasts its NOTE_FRAMES retraces (and the release), then silence.
// F-number 520 in block 4 at the chip's 3,993,600 / 72 rate: 440.1 Hz.
TEST(OplHost, SoundOrchestraBootSectorPlaysAnOplNote) {
    const AudioChannel left = boot_floppy_sound("opl", opl_guest_program, opl_guest_program_size,
                                                R"({"sound_board":"Sound Orchestra"})", 120);
    expect_one_tone(left, 56 * kHostBlock, 440.0, 1000.0);
}

// A note held when the state is saved goes on sounding after the load, at
// its pitch and level, on both Orchestra boards (the chip keeps no timers or
// envelopes in the state, only its registers).
TEST(OplHost, NoteHeldAcrossSaveAndLoadGoesOnSounding) {
    constexpr uint32_t kBootFrames = 120, kAfterFrames = 40;
    for (const char *board : {"Sound Orchestra", "Sound Orchestra-V"}) {
        SCOPED_TRACE(board);
        ScratchDir dir;
        const std::string floppy = write_boot_floppy(dir, "opl.hdm", opl_hold_guest_program, opl_hold_guest_program_size);
        const std::string state = dir.path("opl.sav");
        const std::string options = std::string("--options '{\"sound_board\":\"") + board + "\"}'";
        const AudioChannel before = host_run_wav("--media '{\"fdd0\":\"" + floppy + "\"}' " + options + " --save '" +
                                                     state + "'",
                                                 kBootFrames, dir.path("before.wav"));
        const AudioChannel held = audio_slice(before, before.size() - 20 * kHostBlock, 20 * kHostBlock);
        ASSERT_GT(audio_rms(held), 1000.0);
        const AudioChannel after =
            host_run_wav(options + " --load '" + state + "'", kAfterFrames, dir.path("after.wav"));
        // From the first block after the load to the last.
        EXPECT_NEAR(audio_rms(audio_slice(after, kHostBlock, kHostBlock)), audio_rms(held), audio_rms(held) * 0.1);
        const AudioChannel tone = audio_slice(after, kHostBlock, after.size() - kHostBlock);
        EXPECT_NEAR(audio_rms(tone), audio_rms(held), audio_rms(held) * 0.05);
        EXPECT_NEAR(dft_peak(tone, kGuestToneRate, 200, 4000).frequency, 440.1, 440.1 * 0.005);
    }
}

} // namespace
