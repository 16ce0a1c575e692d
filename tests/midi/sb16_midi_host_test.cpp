// End to end: the guest note through the Sound Blaster 16's MIDI ports
// (tests/midi/guest_note_host.h): the program change by DSP command 38h,
// the note through the MIDI data port; both reach the MPU-PC98II, which the
// board switches to UART mode.
#include "tests/midi/guest_note_host.h"

extern const uint8_t sb16_midi_guest_program[];
extern const size_t sb16_midi_guest_program_size;

namespace {

TEST(Sb16MidiHost, GuestNoteSoundsInTune) {
    if (access(GuestNoteHost::kFont, R_OK) != 0) GTEST_SKIP() << GuestNoteHost::kFont << " is absent (timgm6mb-soundfont)";
    GuestNoteHost host;
    host.make("pc98_sb16_midi_host", sb16_midi_guest_program, sb16_midi_guest_program_size,
              R"({"sound_board":"Sound Blaster 16"})");
    GuestNoteHost::expect_note_in_tune(host.run(std::string("--soundfont '") + GuestNoteHost::kFont + "'"));
    host.remove();
}

} // namespace
