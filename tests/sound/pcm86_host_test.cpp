// End to end: a boot floppy whose boot sector plays a 1 kHz sine on the
// default PC-9801-86's PCM86, refilling the FIFO from its interrupt handler
// or from a loop polling the full flag (pcm86_guest.asm). The headless host
// boots it and writes the sound as a WAV file: once it starts, the tone
// holds 1 kHz at a steady level to the end of the run, without a gap and
// without losing a frame (its phase runs on steadily). A full-scale tone
// comes out undistorted at every PCM volume, and a guest that leaves the
// FIFO interrupt disabled gets no interrupt on the line it shares with the
// OPN timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sound/audio_measure.h"
#include "tests/sound/guest_floppy.h"
#include "tests/sound/guest_sine.h"
#include "tests/sound/host_wav.h"

extern const uint8_t pcm86_guest_program[];
extern const size_t pcm86_guest_program_size;
extern const uint8_t pcm86_polling_guest_program[];
extern const size_t pcm86_polling_guest_program_size;
extern const uint8_t pcm86_256_guest_program[];
extern const size_t pcm86_256_guest_program_size;
extern const uint8_t pcm86_1k_guest_program[];
extern const size_t pcm86_1k_guest_program_size;
extern const uint8_t pcm86_block_guest_program[];
extern const size_t pcm86_block_guest_program_size;
extern const uint8_t pcm86_full_scale_guest_program[];
extern const size_t pcm86_full_scale_guest_program_size;
extern const uint8_t pcm86_silent_line_guest_program[];
extern const size_t pcm86_silent_line_guest_program_size;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = 200;
// 16000 x vol_pcm 92 / 128 at the full volume register (A0h), the level
// of the codec's and the Sound Blaster DSP's samples at 0 dB.
constexpr double kAmplitude = 16000.0 * 92 / 128;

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
    // No gap: near a zero crossing the sine moves by a seventh of its
    // amplitude a sample, so two samples in a row within a twentieth of it
    // around zero mean it stopped.
    size_t run = 0, longest = 0;
    for (double v : tone) {
        run = std::fabs(v) < kAmplitude / 20 ? run + 1 : 0;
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

// Boots `program` with the host's `options` (output at `rate`) for
// `seconds` of machine time (PC98_PCM86_SECONDS when set) and `boot` more,
// and returns the tone from `skip` samples after it starts (empty when it
// is too short); the tone must last to the end of the run.
AudioChannel pcm86_tone(const uint8_t *program, size_t size, const std::string &options, uint32_t rate,
                        double seconds, double boot, size_t skip) {
    const char *seconds_text = std::getenv("PC98_PCM86_SECONDS");
    if (seconds_text && std::atof(seconds_text) > 0) seconds = std::atof(seconds_text);
    ScratchDir dir;
    const std::string floppy = write_boot_floppy(dir, "pcm86.hdm", program, size);
    const HostWav file = host_run_wav_file("--media '{\"fdd0\":\"" + floppy + "\"}' --options '" + options + "'",
                                           uint32_t((seconds + boot) * kMachineFrameRate), dir.path("pcm86.wav"));
    EXPECT_EQ(file.rate, rate);
    const AudioChannel left = audio_channel(file.samples, 0);
    const AudioSpan span = audible_span(left, 0);
    EXPECT_LT(span.begin + 3 * size_t{rate}, span.end);
    if (file.rate != rate || span.begin + 3 * size_t{rate} >= span.end) return {};
    EXPECT_EQ(span.end, left.size()) << "the tone lasts to the end";
    return audio_slice(left, span.begin + skip, left.size() - span.begin - skip);
}

// A guest that asks for its interrupt at a small FIFO threshold (256 bytes
// or 1 KB: 1.5 or 5.8 ms of 44.1 kHz stereo) for low latency refills only
// just before the ring would run dry: the count it reads must never run
// ahead of what is really played, at any output rate or timer clock, or the
// tone drops out (before, from 11.7 s on at 1 KB). PC98_PCM86_SECONDS=600
// makes the ten-minute run.
struct SmallThreshold {
    const char *name;
    const uint8_t *program;
    const size_t *size;
    uint32_t rate;
    const char *base_clock;
};

void PrintTo(const SmallThreshold &c, std::ostream *os) {
    *os << c.name;
}

class Pcm86ThresholdHost : public ::testing::TestWithParam<SmallThreshold> {};

TEST_P(Pcm86ThresholdHost, SmallThresholdNeverDropsOut) {
    const SmallThreshold &c = GetParam();
    const std::string options = std::string(R"({"sample_rate":")") + std::to_string(c.rate) +
                                R"(","cpu_base_clock":")" + c.base_clock + R"("})";
    const AudioChannel tone = pcm86_tone(c.program, *c.size, options, c.rate, 16.0, 2.0, c.rate);
    if (tone.empty()) return;
    const double step = largest_phase_step(tone, c.rate, 1000.0, c.rate / 100);
    std::printf("[ %s ] %.1f s of tone, largest phase step %.2f degrees\n", c.name, double(tone.size()) / c.rate,
                step);
    EXPECT_LT(step, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, Pcm86ThresholdHost,
    ::testing::Values(SmallThreshold{"T1k_44k", pcm86_1k_guest_program, &pcm86_1k_guest_program_size, 44100, "2.4576"},
                      SmallThreshold{"T256_44k", pcm86_256_guest_program, &pcm86_256_guest_program_size, 44100, "2.4576"},
                      SmallThreshold{"T256_22k", pcm86_256_guest_program, &pcm86_256_guest_program_size, 22050, "2.4576"},
                      SmallThreshold{"T1k_48k_Clock1_9968", pcm86_1k_guest_program, &pcm86_1k_guest_program_size,
                                     48000, "1.9968"},
                      SmallThreshold{"T256_96k", pcm86_256_guest_program, &pcm86_256_guest_program_size, 96000, "2.4576"}),
    [](const auto &info) { return std::string(info.param.name); });

// The same guest at every PCM86 rate and format (8-bit, mono) and at
// thresholds from 256 bytes to 16 KB, refilling to full or by fixed blocks
// (the guest's parameter bytes patched): the tone, 1 kHz x rate / 44,100 Hz,
// never steps its phase. A row runs five seconds in CI: with output running
// 0.055 % ahead of machine time the count the guest read fell behind by
// that share of the byte rate, so the 256-byte rows at 44.1 kHz (16-bit
// stereo and mono, 8-bit stereo) and 33.075 kHz dropped out within them
// (steps of 19-91 degrees); the 8-bit mono 256-byte row (from about 15 s)
// and the fixed-block one (from about 8 s) run longer. PC98_PCM86_SECONDS=600
// makes the ten-minute run of every row.
struct Pcm86Row {
    const char *name;
    bool fixed_block;
    uint8_t rate_index; // 0: 44,100 Hz ... 7: 4,134.375 Hz
    uint8_t format;     // 30h 16-bit stereo, 20h 16-bit left, 70h 8-bit stereo, 60h 8-bit left
    uint32_t threshold; // bytes, a multiple of 128
    uint32_t output_rate;
    uint16_t block_frames;
    double seconds = 5.0; // of tone in CI
};

void PrintTo(const Pcm86Row &c, std::ostream *os) {
    *os << c.name;
}

class Pcm86RowHost : public ::testing::TestWithParam<Pcm86Row> {};

TEST_P(Pcm86RowHost, ToneNeverStepsItsPhase) {
    const Pcm86Row &c = GetParam();
    constexpr double kPcmRate[8] = {44100.0, 33075.0, 22050.0, 16537.5, 11025.0, 8268.75, 5501.25, 4134.375};
    const double pcm_rate = kPcmRate[c.rate_index];
    const bool bits8 = (c.format & 0x40) != 0;
    const bool stereo = (c.format & 0x30) == 0x30;
    const uint8_t frame_bytes = uint8_t((bits8 ? 1 : 2) * (stereo ? 2 : 1));
    ASSERT_LE(c.threshold + uint32_t(c.block_frames) * frame_bytes, 0x8000u) << "a block fits above the threshold";
    std::vector<uint8_t> program(c.fixed_block ? pcm86_block_guest_program : pcm86_guest_program,
                                 (c.fixed_block ? pcm86_block_guest_program : pcm86_guest_program) +
                                     (c.fixed_block ? pcm86_block_guest_program_size : pcm86_guest_program_size));
    // The parameter bytes after the first jump (pcm86_guest.asm).
    ASSERT_EQ(program[0], 0xEB);
    const uint32_t first = bits8 ? 74445916u : 37222958u; // amplitude 32,000 or 16,000
    const uint8_t parameters[] = {c.rate_index,
                                  c.format,
                                  uint8_t(c.threshold / 128 - 1),
                                  frame_bytes,
                                  uint8_t(c.block_frames),
                                  uint8_t(c.block_frames >> 8),
                                  uint8_t(first),
                                  uint8_t(first >> 8),
                                  uint8_t(first >> 16),
                                  uint8_t(first >> 24)};
    std::copy(std::begin(parameters), std::end(parameters), program.begin() + 2);

    const std::string options = std::string(R"({"sample_rate":")") + std::to_string(c.output_rate) + R"("})";
    const AudioChannel tone =
        pcm86_tone(program.data(), program.size(), options, c.output_rate, c.seconds, 2.5, c.output_rate / 2);
    if (tone.empty()) return;
    // A window of the guest's whole buffer (ten periods) sees the same
    // waveform each time, 8-bit steps and all.
    const auto window = size_t(std::lround(441.0 * c.output_rate / pcm_rate));
    const double frequency = crossing_frequency(audio_slice(tone, 0, c.output_rate), c.output_rate);
    EXPECT_NEAR(frequency, pcm_rate / 44.1, pcm_rate / 44.1 * 0.001) << "the guest's rate";
    const double step = largest_phase_step(tone, c.output_rate, pcm_rate / 44.1, window);
    std::printf("[ %s ] %.1f s of tone at %.2f Hz, largest phase step %.3f degrees\n", c.name,
                double(tone.size()) / c.output_rate, frequency, step);
    EXPECT_LT(step, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    RatesFormatsThresholds, Pcm86RowHost,
    ::testing::Values(Pcm86Row{"S16_44k_256", false, 0, 0x30, 256, 44100, 0},
                      Pcm86Row{"S16_33k_256_out48k", false, 1, 0x30, 256, 48000, 0},
                      Pcm86Row{"M16_44k_256_out22k", false, 0, 0x20, 256, 22050, 0},
                      Pcm86Row{"M16_22k_2k", false, 2, 0x20, 2048, 44100, 0},
                      Pcm86Row{"S8_44k_256", false, 0, 0x70, 256, 44100, 0},
                      Pcm86Row{"S8_16k_4k_out88k", false, 3, 0x70, 4096, 88200, 0},
                      Pcm86Row{"M8_44k_256_out48k", false, 0, 0x60, 256, 48000, 0, 20.0},
                      Pcm86Row{"M8_11k_8k", false, 4, 0x60, 8192, 44100, 0},
                      Pcm86Row{"S16_8k_16k", false, 5, 0x30, 16384, 44100, 0},
                      Pcm86Row{"M16_5k_1k_out96k", false, 6, 0x20, 1024, 96000, 0},
                      Pcm86Row{"S8_4k_256", false, 7, 0x70, 256, 44100, 0},
                      Pcm86Row{"S16_44k_16k", false, 0, 0x30, 16384, 44100, 0},
                      Pcm86Row{"Block_S16_44k_256", true, 0, 0x30, 256, 44100, 4410, 12.0},
                      Pcm86Row{"Block_S16_44k_16k", true, 0, 0x30, 16384, 44100, 3000},
                      Pcm86Row{"Block_M16_33k_4k_out48k", true, 1, 0x20, 4096, 48000, 4410},
                      Pcm86Row{"Block_M8_22k_1k", true, 2, 0x60, 1024, 44100, 4410},
                      Pcm86Row{"Block_S8_11k_512_out22k", true, 4, 0x70, 512, 22050, 4410}),
    [](const auto &info) { return std::string(info.param.name); });

// A full-scale 16-bit sine (the polling guest's tone at 32,767) at the
// full volume register comes out at vol_pcm / 128 of itself, as the
// codec's and the DSP's samples do, undistorted up to the largest PCM
// volume the options allow.
class Pcm86FullScaleHost : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Pcm86FullScaleHost, SineDoesNotClip) {
    const std::string options = R"({"vol_pcm":)" + std::to_string(GetParam()) + "}";
    const AudioChannel left = boot_floppy_sound("pcm86full", pcm86_full_scale_guest_program,
                                                pcm86_full_scale_guest_program_size, options, 60);
    expect_undistorted(left, 32767.0, GetParam());
}

INSTANTIATE_TEST_SUITE_P(PcmVolumes, Pcm86FullScaleHost, ::testing::Values(16u, 64u, 92u, 128u),
                         [](const auto &info) { return "Vol" + std::to_string(info.param); });

// A guest that plays by polling with the FIFO interrupt disabled, while the
// OPN timers run without their interrupts and the shared line is unmasked to
// a handler that stops play: the FIFO's request (standing from the reset of
// the empty FIFO) is not enabled, so nothing raises the line and the tone
// lasts to the end, on the 86 alone and beside two Otomi-chan chips.
TEST(Pcm86Host, DisabledFifoInterruptLeavesTheSharedLineAlone) {
    for (const char *options : {"{}", R"({"sound_board":"Otomi-chanx2+86"})"}) {
        SCOPED_TRACE(options);
        const AudioChannel left = boot_floppy_sound("pcm86line", pcm86_silent_line_guest_program,
                                                    pcm86_silent_line_guest_program_size, options, 120);
        const AudioSpan span = audible_span(left, 0);
        ASSERT_LT(span.begin, span.end);
        std::printf("[ line ] tone %.3f s of %.3f s\n", double(span.end - span.begin) / kRate,
                    double(left.size() - span.begin) / kRate);
        EXPECT_LT(span.begin, left.size() / 2);
        EXPECT_EQ(span.end, left.size()) << "an interrupt stopped play";
    }
}

} // namespace
