// End to end: a boot floppy that plays a sine through the beeper as
// PIT-DAC (beep_dac_guest.asm: counts written in mode 0 at the pace of a
// delay loop, each running out before the next). The headless host writes
// the sound as a WAV file: the counter's output is timed by the guest's
// writes alone, so the tone carries nothing at the machine's frame rate
// (56.4 Hz) or its double; a guest whose writes come sooner than its counts
// run out leaves the output high and nothing sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tests/sound/guest_tone.h"

extern const uint8_t beep_dac_guest_program[];
extern const size_t beep_dac_guest_program_size;
extern const uint8_t beep_dac_long_guest_program[];
extern const size_t beep_dac_long_guest_program_size;
extern const uint8_t beep_dac_counter1_guest_program[];
extern const size_t beep_dac_counter1_guest_program_size;
extern const uint8_t beep_dac_timer_guest_program[];
extern const size_t beep_dac_timer_guest_program_size;
extern const uint8_t ssg_level_timer_guest_program[];
extern const size_t ssg_level_timer_guest_program_size;

namespace {

constexpr uint32_t kFrames = 200;

// The strongest component in [low, high] relative to `level`, in dB.
double band_db(const WindowedAudio &x, double low, double high, double level) {
    double strongest = 0.0;
    for (double f = low; f <= high; f += 0.1) strongest = std::max(strongest, dft_amplitude(x, kGuestToneRate, f));
    return 20.0 * std::log10(std::max(strongest, 1e-12) / level);
}

TEST(BeepDacHost, PulseTrainToneHasNoFrameRateLines) {
    const AudioChannel left =
        boot_floppy_sound("dac", beep_dac_guest_program, beep_dac_guest_program_size, "{}", kFrames);
    // Two seconds well after the boot.
    const AudioChannel tone = audio_slice(left, 60 * kHostBlock, 120 * kHostBlock);
    const SpectralPeak peak = dft_peak(tone, kGuestToneRate, 100, 2000);
    const WindowedAudio x = hann_windowed(tone);
    const double frame_rate = band_db(x, 50, 62, peak.amplitude);
    const double double_rate = band_db(x, 106, 118, peak.amplitude);
    std::printf("[ dac ] tone %.1f Hz at %.0f; 56.4 Hz line %.1f dB, 112.8 Hz line %.1f dB\n", peak.frequency,
                peak.amplitude, frame_rate, double_rate);
    // 32 counts a period at the guest's pace: some 380 Hz, a sine of 48
    // counts (48 x 80 x volume 2).
    EXPECT_GT(peak.frequency, 300.0);
    EXPECT_LT(peak.frequency, 500.0);
    EXPECT_NEAR(peak.amplitude, 48 * 80 * 2 * 1.5, 48 * 80 * 2);
    EXPECT_NEAR(crossing_frequency(tone, kGuestToneRate), peak.frequency, peak.frequency * 0.005);
    EXPECT_LT(frame_rate, -70.0);
    EXPECT_LT(double_rate, -70.0);
}

// The frame rate must not move the samples either: a player paced by the
// interval timer (1200 Hz exactly, 9600 counts a second), one paced by a
// delay loop and one paced by the beeper's own counter (it reads channel 1
// back until each count has run out) carry nothing at the tone +-56.4 Hz,
// where a sample clock restarted at each host block puts sidebands of -30 to
// -47 dB. The timer's tone keeps its pitch to the cent's tenth.
//
// The sidebands are looked for within 1 Hz of the frame rate, not in a
// wider band: a pulse train's levels switch on arbitrary clocks, and its
// high harmonics fold back beside the tone when it is sampled. The counter
// player's 609th and 611th harmonics land at 578.446 -+ 52.0 Hz
// (-62 and -72 dB), as they do in a sample-and-hold of its write times taken
// on the exact sample clock, with no frame anywhere; a band of 50-62 Hz took
// them for frame-rate lines. Within 1 Hz of the frame rate that player's
// own folded harmonics still reach -82 to -86 dB (the exact sample-and-hold
// shows them too), so its limit is -75 dB: a frame-rate fault puts -30 to
// -47 dB there.
struct Player {
    const char *name;
    const uint8_t *program;
    size_t size;
    double pitch; // Hz, 0 where the delay loop sets it
    const char *options;
    double limit = -80.0; // dB, the strongest sideband allowed
};

void expect_no_frame_rate_sidebands(const Player &p) {
    SCOPED_TRACE(p.name);
    const AudioChannel left = boot_floppy_sound(p.name, p.program, p.size, p.options, kFrames);
    const AudioChannel tone = audio_slice(left, 60 * kHostBlock, 120 * kHostBlock);
    const SpectralPeak peak = dft_peak(tone, kGuestToneRate, 200, 2000);
    const WindowedAudio x = hann_windowed(tone);
    const double upper = peak.frequency + kMachineFrameRate;
    const double lower = peak.frequency - kMachineFrameRate;
    const double sidebands = std::max(band_db(x, upper - 1, upper + 1, peak.amplitude),
                                      band_db(x, lower - 1, lower + 1, peak.amplitude));
    const double cents = 1200.0 * std::log2(peak.frequency / (p.pitch ? p.pitch : peak.frequency));
    std::printf("[ %s ] tone %.3f Hz (%+.2f cent), sidebands at +-56.4 Hz %.1f dB\n", p.name, peak.frequency, cents,
                sidebands);
    EXPECT_GT(peak.amplitude, 300.0);
    EXPECT_LT(sidebands, p.limit);
    EXPECT_LT(std::fabs(cents), 0.1);
}

TEST(BeepDacHost, TonesCarryNoFrameRateSidebands) {
    const Player players[] = {
        {"timer", beep_dac_timer_guest_program, beep_dac_timer_guest_program_size, 1200.0, "{}"},
        {"loop", beep_dac_guest_program, beep_dac_guest_program_size, 0.0, "{}"},
        // The same timer-paced sine on the SSG's level register.
        {"ssg", ssg_level_timer_guest_program, ssg_level_timer_guest_program_size, 1200.0,
         R"({"sound_board":"PC9801-86"})"},
    };
    for (const Player &p : players) expect_no_frame_rate_sidebands(p);
}

TEST(BeepDacHost, CounterPacedPlayerCarriesNoFrameRateSidebands) {
    expect_no_frame_rate_sidebands(
        {"counter1", beep_dac_counter1_guest_program, beep_dac_counter1_guest_program_size, 0.0, "{}", -75.0});
}

TEST(BeepDacHost, CountsLongerThanThePaceStaySilent) {
    const AudioChannel left =
        boot_floppy_sound("dac_long", beep_dac_long_guest_program, beep_dac_long_guest_program_size, "{}", 120);
    EXPECT_EQ(audio_peak(left), 0.0);
}

} // namespace
