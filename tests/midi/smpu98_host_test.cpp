// End to end: the guest note through the S-MPU98 in UART mode, written to
// its own ports and through the Sound Blaster 16's MIDI ports forwarded to it
// (tests/midi/guest_note_host.h). The interface copies port A to port B on
// the board; the host must hear each message once.
#include "tests/midi/guest_note_host.h"

extern const uint8_t mpu_uart_guest_program[];
extern const size_t mpu_uart_guest_program_size;
extern const uint8_t sb16_midi_guest_program[];
extern const size_t sb16_midi_guest_program_size;

namespace {

struct Smpu98Route {
    const char *tag;
    const uint8_t *program;
    const size_t *size;
    const char *options;
};

void PrintTo(const Smpu98Route &route, std::ostream *os) {
    *os << route.tag;
}

class Smpu98HostTest : public ::testing::TestWithParam<Smpu98Route> {};

TEST_P(Smpu98HostTest, GuestNoteSoundsOnceAndStops) {
    if (access(GuestNoteHost::kFont, R_OK) != 0) GTEST_SKIP() << GuestNoteHost::kFont << " is absent (timgm6mb-soundfont)";
    const Smpu98Route &route = GetParam();
    GuestNoteHost host;
    host.make(route.tag, route.program, *route.size, route.options);
    const AudioChannel left =
        host.run(std::string("--soundfont '") + GuestNoteHost::kFont + "'", GuestNoteHost::kReleaseFrames);
    GuestNoteHost::expect_note_in_tune(left);
    GuestNoteHost::expect_only_the_note_released(left);
    host.remove();
}

// The S-MPU98 sits at the MPU-PC98II's default ports (E0D0h) when that one is off.
INSTANTIATE_TEST_SUITE_P(
    Routes, Smpu98HostTest,
    ::testing::Values(Smpu98Route{"pc98_smpu_host", mpu_uart_guest_program, &mpu_uart_guest_program_size,
                                  R"({"mpu_enable":false,"smpu_enable":true})"},
                      Smpu98Route{"pc98_smpu_sb16_host", sb16_midi_guest_program, &sb16_midi_guest_program_size,
                                  R"({"mpu_enable":false,"smpu_enable":true,"sound_board":"Sound Blaster 16"})"}),
    [](const ::testing::TestParamInfo<Smpu98Route> &info) { return std::string(info.index ? "Sb16" : "Ports"); });

} // namespace
