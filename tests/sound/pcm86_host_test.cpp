// End to end: a boot floppy whose boot sector plays a 1 kHz sine on the
// default PC-9801-86's PCM86, refilling the FIFO from its interrupt handler
// or from a loop polling the full flag (pcm86_guest.asm). The headless host
// boots it and writes the sound as a WAV file: once it starts, the tone
// holds 1 kHz at a steady level to the end of the run, without a gap and
// without losing a frame (its phase runs on steadily).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "tests/sound/audio_measure.h"
#include "tests/sound/guest_floppy.h"
#include "tests/sound/host_wav.h"

extern const uint8_t pcm86_guest_program[];
extern const size_t pcm86_guest_program_size;
extern const uint8_t pcm86_polling_guest_program[];
extern const size_t pcm86_polling_guest_program_size;
extern const uint8_t pcm86_block_guest_program[];
extern const size_t pcm86_block_guest_program_size;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = 200;
// 16000 x (15 x vol_pcm 92) / 1024.
constexpr double kAmplitude = 16000.0 * 15 * 92 / 1024;

struct Pcm86Guest {
    const char *name;
    const uint8_t *program;
    const size_t *size;
    const char *options;
};

void PrintTo(const Pcm86Guest &c, std::ostream *os) {
    *os << c.name;
}

class Pcm86Host : public ::testing::TestWithParam<Pcm86Guest> {};

TEST_P(Pcm86Host, GuestKeepsA1kHzToneGoing) {
    ScratchDir dir;
    const std::string floppy = write_boot_floppy(dir, "pcm86.hdm", GetParam().program, *GetParam().size);
    const AudioChannel left =
        host_run_wav("--media '{\"fdd0\":\"" + floppy + "\"}' --options '" + GetParam().options + "'", kFrames,
                     dir.path("pcm86.wav"));
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    EXPECT_EQ(span.end, left.size()) << "the tone lasts to the end";
    // Well over a dozen refills (one per 6 KB frames, about 0.14 s).
    ASSERT_LT(span.begin + 3 * kRate / 2, left.size());

    const AudioChannel tone = audio_slice(left, span.begin + 2 * kRate, left.size());
    // No gap: near a zero crossing the sine moves by over 3000 a sample, so
    // two samples in a row near zero mean it stopped.
    size_t run = 0, longest = 0;
    for (double v : tone) {
        run = std::fabs(v) < 1000 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LE(longest, 1u);
    // The guest never writes past full: no frame is lost.
    EXPECT_LT(largest_phase_step(tone, kRate, 1000.0, kRate / 100), 1.0);
    // Pitch and level in every quarter second.
    for (size_t at = 0; at + kRate / 4 <= tone.size(); at += kRate / 4) {
        SCOPED_TRACE(::testing::Message() << "at " << double(span.begin + kHostBlock + at) / kRate << " s");
        const AudioChannel part = audio_slice(tone, at, kRate / 4);
        EXPECT_NEAR(dft_peak(part, kRate, 500, 2000).frequency, 1000.0, 5.0);
        EXPECT_NEAR(crossing_frequency(part, kRate), 1000.0, 5.0);
        EXPECT_NEAR(audio_rms(part), kAmplitude / std::sqrt(2.0), kAmplitude * 0.02);
    }
}

// The 86 alone and beside two Otomi-chan chips, which keeps the 86's line.
INSTANTIATE_TEST_SUITE_P(
    Refill, Pcm86Host,
    ::testing::Values(Pcm86Guest{"Interrupt", pcm86_guest_program, &pcm86_guest_program_size, "{}"},
                      Pcm86Guest{"Polling", pcm86_polling_guest_program, &pcm86_polling_guest_program_size, "{}"},
                      Pcm86Guest{"OtomiInterrupt", pcm86_guest_program, &pcm86_guest_program_size,
                                 R"({"sound_board":"Otomi-chanx2+86"})"}),
    [](const auto &info) { return std::string(info.param.name); });

// A guest that writes a fixed block per FIFO interrupt and never reads the
// status (pcm86_guest.asm -DFIXED_BLOCK) runs its FIFO at the top, where the
// ring's slack is all that keeps frames from being lost: when the count it
// sees drains faster than the PCM rate (a sample period of whole clocks
// where it is 445.8 clocks of the x8 CPU at 2.4576 MHz), the guest writes
// more than is played and the slack runs out. Over a minute, at both timer
// clocks, the tone keeps its phase once its early first block (which
// overfills at the start, as the guest asks) is past.
class Pcm86BlockHost : public ::testing::TestWithParam<const char *> {};

TEST_P(Pcm86BlockHost, FixedBlockGuestKeepsItsPhaseForAMinute) {
    constexpr uint32_t kMinuteFrames = 60 * 564 / 10 + 60; // and the boot
    ScratchDir dir;
    const std::string floppy = write_boot_floppy(dir, "pcm86.hdm", pcm86_block_guest_program,
                                                 pcm86_block_guest_program_size);
    const AudioChannel left = host_run_wav("--media '{\"fdd0\":\"" + floppy +
                                               "\"}' --options '{\"cpu_base_clock\":\"" + GetParam() + "\"}'",
                                           kMinuteFrames, dir.path("pcm86.wav"));
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    EXPECT_EQ(span.end, left.size()) << "the tone lasts to the end";
    ASSERT_LT(span.begin + 60 * kRate, left.size());
    const AudioChannel tone = audio_slice(left, span.begin + 2 * kRate, left.size());
    EXPECT_LT(largest_phase_step(tone, kRate, 1000.0, kRate / 100), 1.0);
    EXPECT_NEAR(audio_rms(audio_slice(tone, tone.size() - kRate, kRate)), kAmplitude / std::sqrt(2.0),
                kAmplitude * 0.02);
}

INSTANTIATE_TEST_SUITE_P(TimerClocks, Pcm86BlockHost, ::testing::Values("2.4576", "1.9968"),
                         [](const auto &info) { return std::string(info.param[0] == '2' ? "Clock2_4576" : "Clock1_9968"); });

} // namespace
