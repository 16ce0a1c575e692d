// End to end: boot floppies that play a 1 kHz sine through the
// PC-9801-118's CS4231 by DMA. The headless host boots each with that board
// and writes the sound as a WAV file: a buffer looped for about one second
// (cs4231_guest.asm), and the sample-count interrupt ending playback after
// a number of periods, a buffer the DMA controller plays once and a
// full-scale tone (cs4231_count_guest.asm).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sound/guest_sine.h"
#include "tests/sound/guest_tone.h"

extern const uint8_t cs4231_guest_program[];
extern const size_t cs4231_guest_program_size;
extern const uint8_t cs4231_count_guest_program[];
extern const size_t cs4231_count_guest_program_size;

namespace {

constexpr const char *k118 = R"({"sound_board":"PC9801-118"})";

// The tone lasts its PLAY_FRAMES retraces (and what the ring still held),
// then silence.
TEST(Cs4231Host, BootSectorPlaysA1kHzBufferByDma) {
    const AudioChannel left =
        boot_floppy_sound("cs4231", cs4231_guest_program, cs4231_guest_program_size, k118, 120);
    expect_one_tone(left, 56 * kHostBlock, 1000.0, 2000.0);
    // The 441-frame buffer wraps every 10 ms without losing a frame.
    expect_phase_continuous(left, 56 * kHostBlock, 1000.0, 1.0);
}

// I8 formats at 44,100 Hz.
constexpr uint8_t kU8Mono = 0x0B, kU8Stereo = 0x1B, kLe16Mono = 0x4B, kLe16Stereo = 0x5B;

// The interrupt line of a configuration byte as the guest hooks it.
struct Line {
    uint8_t config; // DMA 3 and the line's bits
    uint8_t vector;
    uint8_t master_bit;
    uint8_t slave_bit;
};
constexpr Line kIrq3 = {0x0B, 0x0B, 0x08, 0x00};
constexpr Line kIrq5 = {0x13, 0x0D, 0x20, 0x00};
constexpr Line kIrq10 = {0x1B, 0x12, 0x80, 0x04};
constexpr Line kIrq12 = {0x23, 0x14, 0x80, 0x10};

struct CountGuest {
    const char *name;
    GuestSine sine;
    uint8_t format;
    uint16_t period; // frames
    uint16_t stop;   // interrupts until playback ends, 0 never
    Line line = kIrq12;
};

void PrintTo(const CountGuest &c, std::ostream *os) {
    *os << c.name;
}

AudioChannel play_counted(const CountGuest &c, uint32_t frames) {
    const std::vector<uint8_t> program =
        patched_guest(cs4231_count_guest_program, cs4231_count_guest_program_size, c.sine,
                      {c.line.config, c.format, uint8_t(c.period), uint8_t(c.period >> 8), uint8_t(c.stop),
                       uint8_t(c.stop >> 8), c.line.vector, c.line.master_bit, c.line.slave_bit});
    return boot_floppy_sound(c.name, program.data(), program.size(), k118, frames);
}

// The length of the one tone the guest plays, in output frames.
size_t tone_length(const AudioChannel &left) {
    const AudioSpan span = audible_span(left, 0);
    EXPECT_LT(span.begin, span.end);
    return span.end - span.begin;
}

class Cs4231SampleCount : public ::testing::TestWithParam<CountGuest> {};

// The sample-count interrupt comes once a period in every format: the
// guest that ends playback at its `stop`-th interrupt plays stop x period
// frames (and what the ring held ahead of the interrupt).
TEST_P(Cs4231SampleCount, InterruptEveryPeriod) {
    const CountGuest &c = GetParam();
    const AudioChannel left = play_counted(c, 150);
    const double expected = double(c.stop) * c.period;
    const size_t length = tone_length(left);
    std::printf("[ %s ] %zu frames for %u periods: %.1f interrupts/s (expected %.1f)\n", c.name, length, c.stop,
                c.stop * 44100.0 / double(length), 44100.0 / c.period);
    EXPECT_NEAR(double(length), expected, 150.0);
    // The fetches keep ahead of the sound: no frame lost or repeated.
    const AudioSpan span = audible_span(left, 0);
    const AudioChannel tone = audio_slice(left, span.begin + kHostBlock, length - 2 * kHostBlock);
    EXPECT_LT(largest_phase_step(tone, kGuestToneRate, 1000.0, kGuestToneRate / 100), 1.0);
}

constexpr GuestSine kNarrowMono = {10000.0, false, false};
constexpr GuestSine kNarrowStereo = {10000.0, false, true};
constexpr GuestSine kWideMono = {10000.0, true, false};
constexpr GuestSine kWideStereo = {10000.0, true, true};

INSTANTIATE_TEST_SUITE_P(
    FormatsAndPeriods, Cs4231SampleCount,
    ::testing::Values(CountGuest{"u8_mono_441", kNarrowMono, kU8Mono, 441, 100},
                      CountGuest{"u8_mono_100", kNarrowMono, kU8Mono, 100, 400},
                      CountGuest{"u8_stereo_441", kNarrowStereo, kU8Stereo, 441, 100},
                      CountGuest{"u8_stereo_100", kNarrowStereo, kU8Stereo, 100, 400},
                      CountGuest{"le16_mono_441", kWideMono, kLe16Mono, 441, 100},
                      CountGuest{"le16_mono_100", kWideMono, kLe16Mono, 100, 400},
                      CountGuest{"le16_stereo_441", kWideStereo, kLe16Stereo, 441, 100},
                      CountGuest{"le16_stereo_100", kWideStereo, kLe16Stereo, 100, 400},
                      CountGuest{"le16_stereo_4410", kWideStereo, kLe16Stereo, 4410, 10},
                      // Periods shorter than the fetches' spacing still interrupt every period.
                      CountGuest{"u8_mono_16", kNarrowMono, kU8Mono, 16, 1000},
                      CountGuest{"le16_stereo_16", kWideStereo, kLe16Stereo, 16, 1000},
                      CountGuest{"u8_stereo_8", kNarrowStereo, kU8Stereo, 8, 2000},
                      CountGuest{"le16_mono_4", kWideMono, kLe16Mono, 4, 4000},
                      CountGuest{"le16_stereo_1", kWideStereo, kLe16Stereo, 1, 8000},
                      // The configuration byte's line, as the guest wrote it, is where the
                      // interrupt comes.
                      CountGuest{"irq3", kNarrowMono, kU8Mono, 441, 100, kIrq3},
                      CountGuest{"irq5", kNarrowMono, kU8Mono, 441, 100, kIrq5},
                      CountGuest{"irq10", kNarrowMono, kU8Mono, 441, 100, kIrq10}),
    [](const auto &info) { return std::string(info.param.name); });

// A 100 ms buffer the DMA controller reads once (single mode) plays once;
// in auto-initialise mode it goes round to the end of the run.
TEST(Cs4231Host, SingleModeChannelPlaysItsBufferOnce) {
    for (const uint8_t mode : {kDmaSingle, kDmaAutoInit}) {
        SCOPED_TRACE(int(mode));
        const CountGuest c = {"once", {10000.0, false, false, 10, mode}, kU8Mono, 441, 0};
        expect_buffer_played(play_counted(c, 60), 10, mode == kDmaSingle);
    }
}

// A full-scale 16-bit sine comes out undistorted at 0 dB and the default
// volumes, at vol_pcm / 128 of its level (the Sound Blaster's DSP plays it
// at the same level).
TEST(Cs4231Host, FullScaleSixteenBitSineDoesNotClip) {
    for (const bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        const CountGuest c = {"full", {32767.0, true, stereo, 10}, stereo ? kLe16Stereo : kLe16Mono, 441, 0};
        expect_undistorted(play_counted(c, 40), 32767.0);
    }
}

// The codec's 44.1 kHz tone keeps its pitch to a tenth of a cent at every
// output rate (a step truncated to 4096ths of a frame plays 96 kHz output
// 0.6 cent flat), and after a state saved at one output rate is loaded at
// another (the saved step would play 1 kHz saved at 48 kHz as 918.7 Hz at
// 44.1 kHz until the guest wrote the format again).
TEST(Cs4231Host, PitchHoldsAtEveryRateAndAcrossALoadAtAnother) {
    const std::vector<uint8_t> program =
        patched_guest(cs4231_count_guest_program, cs4231_count_guest_program_size, {10000.0, true, true},
                      {kIrq12.config, kLe16Stereo, 0xB9, 0x01, 0, 0, kIrq12.vector, kIrq12.master_bit,
                       kIrq12.slave_bit});
    // The pitch of the last two seconds, in cents from 1 kHz.
    const auto cents = [](const HostWav &file) {
        const AudioChannel left = audio_channel(file.samples, 0);
        EXPECT_GT(left.size(), size_t{2 * file.rate});
        if (left.size() <= 2 * file.rate) return 1e9;
        const AudioChannel tone = audio_slice(left, left.size() - 2 * file.rate, 2 * file.rate);
        return 1200.0 * std::log2(dft_peak(tone, file.rate, 900, 1100).frequency / 1000.0);
    };
    const struct {
        uint32_t saved_at, loaded_at;
    } cases[] = {{48000, 44100}, {44100, 48000}, {96000, 22050}, {22050, 96000}, {88200, 44100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.saved_at << " Hz to " << c.loaded_at << " Hz");
        ScratchDir dir;
        const std::string floppy = write_boot_floppy(dir, "codec.hdm", program.data(), program.size());
        const std::string state = dir.path("codec.sav");
        const auto rate = [](uint32_t r) {
            return std::string(R"( --options '{"sound_board":"PC9801-118","sample_rate":")") + std::to_string(r) +
                   R"("}')";
        };
        const HostWav before = host_run_wav_file("--media '{\"fdd0\":\"" + floppy + "\"}'" + rate(c.saved_at) +
                                                     " --save '" + state + "'",
                                                 240, dir.path("before.wav"));
        ASSERT_EQ(before.rate, c.saved_at);
        const double saved = cents(before);
        const HostWav after = host_run_wav_file(rate(c.loaded_at) + " --load '" + state + "'", 150,
                                                dir.path("after.wav"));
        ASSERT_EQ(after.rate, c.loaded_at);
        const double loaded = cents(after);
        std::printf("[ codec ] %u Hz: %+.3f cent; loaded at %u Hz: %+.3f cent\n", c.saved_at, saved, c.loaded_at,
                    loaded);
        EXPECT_LT(std::fabs(saved), 0.1);
        EXPECT_LT(std::fabs(loaded), 0.1);
    }
}

} // namespace
