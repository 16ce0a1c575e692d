// End to end: boot floppies that play a 1 kHz sine through the Sound
// Blaster 16's DSP by DMA. The headless host boots each with that board and
// writes the sound as a WAV file: a buffer looped in auto-initialise blocks
// (sb16_guest.asm), and single-cycle blocks re-armed from the interrupt, a
// buffer the DMA controller plays once and a full-scale tone
// (sb16_blocks_guest.asm).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <vector>

#include "tests/sound/guest_sine.h"
#include "tests/sound/guest_tone.h"

extern const uint8_t sb16_guest_program[];
extern const size_t sb16_guest_program_size;
extern const uint8_t sb16_blocks_guest_program[];
extern const size_t sb16_blocks_guest_program_size;

namespace {

constexpr const char *kSb16 = R"({"sound_board":"Sound Blaster 16"})";

// The tone lasts its PLAY_FRAMES retraces (and the block that ends it).
TEST(Sb16Host, BootSectorPlaysA1kHzBufferByDma) {
    const AudioChannel left = boot_floppy_sound("sb16", sb16_guest_program, sb16_guest_program_size, kSb16, 120);
    expect_one_tone(left, 56 * kHostBlock, 1000.0, 2000.0);
    // The 441-frame buffer wraps every 10 ms without losing a frame.
    expect_phase_continuous(left, 56 * kHostBlock, 1000.0, 1.0);
}

// The blocks guest with the DSP command `command` (its mode byte `mode`).
// `rearm`: 0 never, 1 the channel and the DSP, 2 the DSP alone.
AudioChannel play_blocks(const char *name, const GuestSine &sine, uint8_t command, uint8_t mode, uint8_t rearm,
                         uint32_t frames) {
    const std::vector<uint8_t> program = patched_guest(sb16_blocks_guest_program, sb16_blocks_guest_program_size,
                                                       sine, {command, mode, rearm});
    return boot_floppy_sound(name, program.data(), program.size(), kSb16, frames);
}

// Runs of at least `shortest` samples quieter than `level` in [from, to):
// their count and the longest.
struct Gaps {
    uint32_t count = 0;
    size_t longest = 0;
};
Gaps quiet_runs(const AudioChannel &x, size_t from, size_t to, double level, size_t shortest) {
    Gaps g;
    size_t run = 0;
    for (size_t i = from; i <= to && i <= x.size(); ++i) {
        if (i < to && i < x.size() && std::fabs(x[i]) < level) {
            ++run;
            continue;
        }
        if (run >= shortest) {
            ++g.count;
            g.longest = std::max(g.longest, run);
        }
        run = 0;
    }
    return g;
}

struct BlockCase {
    const char *name;
    uint8_t command;
    uint8_t mode;
    bool wide;
    bool stereo;
    uint8_t repeat = 1; // 441-frame copies in a block
};

void PrintTo(const BlockCase &c, std::ostream *os) {
    *os << c.name;
}

class Sb16SingleCycle : public ::testing::TestWithParam<BlockCase> {};

// A player that re-arms a 441-frame single-cycle block (10 ms, or ten
// times that) from each interrupt keeps sounding for as long as it does: about 5 s here, the
// tone to the end of the run at its pitch, any gap between blocks shorter
// than a millisecond, and its phase running on across the blocks.
TEST_P(Sb16SingleCycle, RearmedBlocksPlayToTheEnd) {
    const BlockCase &c = GetParam();
    constexpr uint32_t kFrames = 300;
    const AudioChannel left =
        play_blocks(c.name, {10000.0, c.wide, c.stereo, c.repeat, kDmaSingle}, c.command, c.mode, 1, kFrames);
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    std::printf("[ %s ] tone %.3f s to %.3f s of %.3f s\n", c.name, span.begin / 44100.0, span.end / 44100.0,
                left.size() / 44100.0);
    EXPECT_GE(span.end, left.size() - 2 * kHostBlock);
    EXPECT_GT(span.end - span.begin, size_t{4 * 44100});
    const AudioChannel tone = audio_slice(left, span.begin + kHostBlock, span.end - span.begin - 2 * kHostBlock);
    // The spectrum's peak over the last quarter second (a long DFT is slow).
    EXPECT_NEAR(dft_peak(audio_slice(tone, tone.size() - 11025, 11025), kGuestToneRate, 200, 4000).frequency,
                1000.0, 5.0);
    EXPECT_NEAR(crossing_frequency(tone, kGuestToneRate), 1000.0, 5.0);
    const Gaps gaps = quiet_runs(left, span.begin + kHostBlock, span.end - kHostBlock, 200.0, 3);
    const double step = largest_phase_step(audio_slice(tone, 0, 2 * 44100), kGuestToneRate, 1000.0, 441);
    std::printf("[ %s ] %u gaps, the longest %zu samples; largest phase step %.2f degrees\n", c.name, gaps.count,
                gaps.longest, step);
    EXPECT_LE(gaps.count, tone.size() / (441 * c.repeat));
    EXPECT_LT(gaps.longest, size_t{44});
    // Nor is a frame lost or repeated where one block follows another.
    EXPECT_LT(step, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, Sb16SingleCycle,
                         ::testing::Values(BlockCase{"cmd14_8bit_mono", 0x14, 0x00, false, false},
                                           BlockCase{"cmdC0_8bit_mono", 0xC0, 0x00, false, false},
                                           BlockCase{"cmdC0_8bit_stereo", 0xC0, 0x20, false, true},
                                           BlockCase{"cmdB0_16bit_mono", 0xB0, 0x10, true, false},
                                           BlockCase{"cmdB0_16bit_stereo", 0xB0, 0x30, true, true},
                                           BlockCase{"cmdC0_8bit_mono_x10", 0xC0, 0x00, false, false, 10},
                                           BlockCase{"cmdB0_16bit_stereo_x10", 0xB0, 0x30, true, true, 10}),
                         [](const auto &info) { return std::string(info.param.name); });

// An auto-initialise DSP transfer over a 100 ms buffer the DMA controller
// reads once (single mode) plays the buffer once: the channel stops at its
// terminal count. In auto-initialise mode the controller goes round again
// and the tone lasts to the end of the run.
TEST(Sb16Host, SingleModeChannelPlaysItsBufferOnce) {
    constexpr uint32_t kFrames = 60;
    struct Case {
        const char *name;
        uint8_t command, mode;
        bool wide;
        uint8_t dma_mode;
        bool once;
    };
    const Case cases[] = {
        {"cmd1C_single", 0x1C, 0x00, false, kDmaSingle, true},
        {"cmdB6_single", 0xB6, 0x10, true, kDmaSingle, true},
        {"cmd1C_auto", 0x1C, 0x00, false, kDmaAutoInit, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expect_buffer_played(play_blocks(c.name, {10000.0, c.wide, false, 10, c.dma_mode}, c.command, c.mode, 0,
                                         kFrames),
                             10, c.once);
    }
}

// The double-buffered player: single-cycle blocks of 10 ms re-armed from
// each interrupt while the channel goes round two of them by itself
// (auto-initialise) plays to the end of the run without a gap.
TEST(Sb16Host, SingleCycleBlocksOverAnAutoInitialiseChannel) {
    const AudioChannel left = play_blocks("double", {10000.0, true, true, 2, kDmaAutoInit}, 0xB0, 0x30, 2, 120);
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    EXPECT_GE(span.end, left.size() - kHostBlock);
    const AudioChannel tone = audio_slice(left, span.begin + kHostBlock, span.end - span.begin - 2 * kHostBlock);
    EXPECT_NEAR(crossing_frequency(tone, kGuestToneRate), 1000.0, 5.0);
    const Gaps gaps = quiet_runs(left, span.begin + kHostBlock, span.end - kHostBlock, 200.0, 3);
    std::printf("[ double ] %u gaps, the longest %zu samples\n", gaps.count, gaps.longest);
    EXPECT_EQ(gaps.count, 0u);
}

// A full-scale 16-bit sine comes out undistorted at the default volumes,
// mono and stereo, at vol_pcm / 128 of its level.
TEST(Sb16Host, FullScaleSixteenBitSineDoesNotClip) {
    for (const bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        expect_undistorted(
            play_blocks("full", {32767.0, true, stereo, 10, kDmaAutoInit}, 0xB6, stereo ? 0x30 : 0x10, 0, 60),
            32767.0);
    }
}

} // namespace
