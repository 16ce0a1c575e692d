// End to end: a guest program plays A4 on the ocarina through the MPU-PC98II
// in UART mode; the headless host runs it from a saved state with a real
// General MIDI SoundFont and writes the sound as a WAV file, which must hold
// the note in tune where the program plays it and silence before. The state
// is made by an in-process session: powered on to the BIOS's start screen,
// then the program placed in memory and started.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/core_descriptor.h"
#include "tests/engine/session_support.h"
#include "tests/midi/synth_fixture.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/host_wav.h"

extern const uint8_t mpu_uart_guest_program[];
extern const size_t mpu_uart_guest_program_size;

namespace {

namespace fs = std::filesystem;

constexpr const char *kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2"; // timgm6mb-soundfont
constexpr uint32_t kRate = 44100;
constexpr uint32_t kSilentFrames = 10; // as the guest program waits
constexpr uint32_t kNoteFrames = 60;   // as the guest program holds the note
constexpr uint32_t kProgramAddress = 0x8000;
constexpr double kA4 = 440.0;

class MpuHostTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("pc98_mpu_host_" + std::to_string(getpid()));
        fs::create_directories(dir);
        state = (dir / "mpu.sav").string();
        Pc98Session *session = create_plain_session();
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session_start(session), 0);
        for (int frame = 0; frame < 300; ++frame)
            ASSERT_EQ(session_step_frame(session), 0);
        start_session_program(mpu_uart_guest_program, mpu_uart_guest_program_size, kProgramAddress);
        ASSERT_EQ(session_save_state(session, state.c_str()), 0);
        session_destroy(session);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static AudioChannel host_run(const std::string &arguments) {
        return host_run_wav("--load '" + state + "' " + arguments, kSilentFrames + kNoteFrames + 10,
                            (dir / "sound.wav").string());
    }

    static inline fs::path dir;
    static inline std::string state;
};

TEST_F(MpuHostTest, GuestNoteSoundsInTune) {
    if (access(kFont, R_OK) != 0) GTEST_SKIP() << kFont << " is absent (timgm6mb-soundfont)";
    const AudioChannel left = host_run(std::string("--soundfont '") + kFont + "'");
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    EXPECT_NEAR(double(span.begin), double(kSilentFrames * kHostBlock), 2.0 * kHostBlock);
    EXPECT_GT(span.end - span.begin, kNoteFrames * kHostBlock);
    EXPECT_EQ(audio_peak(audio_slice(left, 0, span.begin)), 0.0);

    // The held note, from 0.1 s after its start for 0.8 s.
    const AudioChannel note = audio_slice(left, span.begin + kRate / 10, kRate * 8 / 10);
    EXPECT_GT(audio_peak(note), 1000.0);
    std::vector<double> x = band(note, kA4, kRate);
    x.erase(x.begin(), x.begin() + kRate / 20); // the filters settle
    EXPECT_NEAR(cents_between(zero_crossing_hz(x, kRate), kA4), 0.0, 5.0);
}

// The interface's bytes reach nothing without a SoundFont.
TEST_F(MpuHostTest, NoSoundFontNoSound) {
    const AudioChannel left = host_run("");
    EXPECT_EQ(audio_peak(left), 0.0);
}

} // namespace
