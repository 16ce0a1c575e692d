// End to end: a guest program beeps through the CRT BIOS; the headless host
// runs it from a saved state and writes the sound as a WAV file, which must
// hold a 2 kHz tone of the program's length and silence elsewhere. The state
// is made by an in-process session: powered on to the BIOS's start screen,
// then the program placed in memory and started.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core_descriptor.h"
#include "tests/engine/session_support.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/host_wav.h"

extern const uint8_t beep_guest_program[];
extern const size_t beep_guest_program_size;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = kHostBlock;
constexpr uint32_t kSilentFrames = 10;    // as the guest program waits
constexpr uint32_t kBeepFrames = 30;      // as the guest program beeps
constexpr uint32_t kProgramAddress = 0x8000;
constexpr double kBeepHz = 2'457'600.0 / 1229; // the BIOS's count on the 2.5 MHz timer clock
constexpr int32_t kFullTone = 4 * 3 * 256;     // beep_volume 3

class BeepHostTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("pc98_beep_host_" + std::to_string(getpid()));
        fs::create_directories(dir);
        state = (dir / "beep.sav").string();
        Pc98Session *session = create_plain_session();
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session_start(session), 0);
        for (int frame = 0; frame < 300; ++frame) ASSERT_EQ(session_step_frame(session), 0);
        start_session_program(beep_guest_program, beep_guest_program_size, kProgramAddress);
        ASSERT_EQ(session_save_state(session, state.c_str()), 0);
        session_destroy(session);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // Runs the host for `frames` frames from the state (or from power-on)
    // and returns the left channel of its WAV file.
    static AudioChannel host_run(const std::string &arguments, uint32_t frames) {
        return host_run_wav(arguments, frames, (dir / "sound.wav").string());
    }

    static inline fs::path dir;
    static inline std::string state;
};

TEST_F(BeepHostTest, WavHoldsTheTwoKilohertzBeepForItsTimeAndSilenceElsewhere) {
    const AudioChannel left = host_run("--load '" + state + "'", kSilentFrames + kBeepFrames + 20);
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    EXPECT_NEAR(double(span.begin), double(kSilentFrames * kBlock), 2.0 * kBlock);
    EXPECT_NEAR(double(span.end - span.begin), double(kBeepFrames * kBlock), 0.005 * kBeepFrames * kBlock);
    // Silence is zero, before and after.
    EXPECT_EQ(audio_peak(audio_slice(left, 0, span.begin)), 0.0);
    EXPECT_EQ(audio_peak(audio_slice(left, span.end, left.size())), 0.0);

    const AudioChannel tone = audio_slice(left, span.begin + 100, span.end - span.begin - 200);
    EXPECT_NEAR(crossing_frequency(tone, kRate), kBeepHz, kBeepHz * 0.005);
    const SpectralPeak peak = dft_peak(audio_slice(tone, 0, 8192), kRate, 1000, 4000);
    EXPECT_NEAR(peak.frequency, kBeepHz, kBeepHz * 0.005);
    EXPECT_EQ(audio_peak(tone), kFullTone);
}

// "vol_master" is the host output's gain, applied once: half of it halves
// the beep (a generator scaled by it too would be a quarter).
TEST_F(BeepHostTest, MasterVolumeScalesTheOutputOnce) {
    const AudioChannel half =
        host_run("--load '" + state + "' --options '{\"vol_master\":\"50\"}'", kSilentFrames + kBeepFrames);
    EXPECT_EQ(audio_peak(half), kFullTone / 2);
}

TEST_F(BeepHostTest, DefaultStartScreenRunIsSilent) {
    const AudioChannel left = host_run("", 300);
    expect_machine_time_audio(left.size(), 300, 44100);
    EXPECT_EQ(audio_peak(left), 0.0);
}

// Equal option values give equal sound whatever their history: a master
// volume given at creation and the same value set on the running machine.
TEST_F(BeepHostTest, MasterVolumeAtStartAndLiveSoundTheSame) {
    const auto run = [](bool at_creation) {
        SessionCreateParams params{};
        params.size = sizeof params;
        params.sample_rate = kRate;
        params.options_json = at_creation ? "{\"vol_master\":\"40\"}" : nullptr;
        Pc98Session *session = session_create(&params, nullptr);
        EXPECT_NE(session, nullptr);
        std::vector<int16_t> samples;
        if (!session) return samples;
        EXPECT_EQ(session_start(session), 0);
        EXPECT_EQ(session_load_state(session, state.c_str()), 0);
        if (!at_creation) {
            EXPECT_EQ(session_set_value(session, "vol_master", "40"), 0);
        }
        std::vector<int16_t> block(2 * kBlock);
        for (uint32_t frame = 0; frame < kSilentFrames + 5; ++frame) {
            EXPECT_EQ(session_step_frame(session), 0);
            EXPECT_EQ(session_read_audio(session, block.data(), kBlock), kBlock);
            samples.insert(samples.end(), block.begin(), block.end());
        }
        session_destroy(session);
        return samples;
    };
    const std::vector<int16_t> at_start = run(true);
    const std::vector<int16_t> live = run(false);
    EXPECT_EQ(audio_peak(audio_channel(at_start, 0)), int(kFullTone * 0.4));
    EXPECT_EQ(at_start, live);
}

} // namespace
