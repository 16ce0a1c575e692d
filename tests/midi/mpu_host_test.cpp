// End to end: the guest note through the MPU-PC98II in UART mode
// (tests/midi/guest_note_host.h).
#include "tests/midi/guest_note_host.h"

extern const uint8_t mpu_uart_guest_program[];
extern const size_t mpu_uart_guest_program_size;

namespace {

class MpuHostTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        host.make("pc98_mpu_host", mpu_uart_guest_program, mpu_uart_guest_program_size, nullptr);
    }
    static void TearDownTestSuite() { host.remove(); }
    static inline GuestNoteHost host;
};

TEST_F(MpuHostTest, GuestNoteSoundsInTune) {
    if (access(GuestNoteHost::kFont, R_OK) != 0) GTEST_SKIP() << GuestNoteHost::kFont << " is absent (timgm6mb-soundfont)";
    GuestNoteHost::expect_note_in_tune(host.run(std::string("--soundfont '") + GuestNoteHost::kFont + "'"));
}

// The interface's bytes reach nothing without a SoundFont.
TEST_F(MpuHostTest, NoSoundFontNoSound) {
    EXPECT_EQ(audio_peak(host.run("")), 0.0);
}

} // namespace
