// End to end over minutes: every PCM path fed by a guest that refills from
// its interrupt (the PC-9801-86's FIFO at both timer clocks, the Sound
// Blaster 16's DSP in auto-initialise and re-armed single-cycle blocks, the
// PC-9801-118's codec by DMA with the sample-count interrupt) plays its
// 1 kHz tone through the headless host at 44.1 and 48 kHz without a gap:
// the tone's phase never steps by a degree from one 10 ms window to the
// next. The runs last 280 s of audio: past where the PCM86's ring used to
// run dry (97 s at 44.1 kHz, 173 s on the 1.9968 MHz clock, and about
// every 10 s after) and past the wrap of the 32-bit CPU clock (218 s at
// 19.66 MHz, 269 s at 15.97 MHz).
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sound/guest_sine.h"
#include "tests/sound/guest_tone.h"

extern const uint8_t pcm86_guest_program[];
extern const size_t pcm86_guest_program_size;
extern const uint8_t sb16_blocks_guest_program[];
extern const size_t sb16_blocks_guest_program_size;
extern const uint8_t cs4231_count_guest_program[];
extern const size_t cs4231_count_guest_program_size;

namespace {

#ifdef PC98_LONG_RUN_SECONDS
constexpr double kSeconds = PC98_LONG_RUN_SECONDS;
#else
constexpr double kSeconds = 280.0;
#endif

enum class Path { Pcm86, Sb16AutoInit, Sb16SingleCycle, Codec };

struct LongRun {
    const char *name;
    Path path;
    uint32_t rate;
    const char *base_clock = "2.4576";
};

void PrintTo(const LongRun &c, std::ostream *os) {
    *os << c.name;
}

std::vector<uint8_t> program_of(Path path) {
    switch (path) {
    case Path::Pcm86:
        return {pcm86_guest_program, pcm86_guest_program + pcm86_guest_program_size};
    case Path::Sb16AutoInit: // B6h: 16-bit auto-initialise, the handler acknowledges each block
        return patched_guest(sb16_blocks_guest_program, sb16_blocks_guest_program_size,
                             {10000.0, true, true, 10, kDmaAutoInit}, {0xB6, 0x30, 0});
    case Path::Sb16SingleCycle: // B0h re-armed with the channel from every interrupt
        return patched_guest(sb16_blocks_guest_program, sb16_blocks_guest_program_size,
                             {10000.0, true, true, 10, kDmaSingle}, {0xB0, 0x30, 1});
    case Path::Codec: // 441-frame periods on IRQ 12, never stopped
        return patched_guest(cs4231_count_guest_program, cs4231_count_guest_program_size,
                             {10000.0, true, true}, {0x23, 0x5B, 0xB9, 0x01, 0, 0, 0x14, 0x80, 0x10});
    }
    return {};
}

const char *board_of(Path path) {
    switch (path) {
    case Path::Pcm86: return "PC9801-86";
    case Path::Sb16AutoInit:
    case Path::Sb16SingleCycle: return "Sound Blaster 16";
    case Path::Codec: return "PC9801-118";
    }
    return "";
}

class LongRunHost : public ::testing::TestWithParam<LongRun> {};

TEST_P(LongRunHost, ToneKeepsItsPhaseForMinutes) {
    const LongRun &c = GetParam();
    ScratchDir dir;
    const std::vector<uint8_t> program = program_of(c.path);
    const std::string floppy = write_boot_floppy(dir, "long.hdm", program.data(), program.size());
    const uint32_t block = uint32_t(c.rate / 56.4 + 0.5);
    const auto frames = uint32_t(kSeconds * c.rate / block);
    const std::string options = std::string(R"({"sound_board":")") + board_of(c.path) +
                                R"(","sample_rate":")" + std::to_string(c.rate) + R"(","cpu_base_clock":")" +
                                c.base_clock + R"("})";
    const HostWav file =
        host_run_wav_file("--media '{\"fdd0\":\"" + floppy + "\"}' --options '" + options + "'", frames,
                          dir.path("long.wav"));
    ASSERT_EQ(file.rate, c.rate);
    expect_machine_time_audio(file.samples.size() / 2, frames, c.rate);
    const AudioChannel left = audio_channel(file.samples, 0);
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    EXPECT_GE(span.end, left.size() - block) << "the tone lasts to the end";
    ASSERT_LT(span.begin + 3 * c.rate, left.size());
    const AudioChannel tone = audio_slice(left, span.begin + 2 * c.rate, left.size() - span.begin - 3 * c.rate);
    const double step = largest_phase_step(tone, c.rate, 1000.0, c.rate / 100);
    std::printf("[ %s ] %.1f s of tone, largest phase step %.2f degrees\n", c.name,
                double(tone.size()) / c.rate, step);
    EXPECT_LT(step, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LongRunHost,
    ::testing::Values(LongRun{"Pcm86_44k", Path::Pcm86, 44100}, LongRun{"Pcm86_48k", Path::Pcm86, 48000},
                      LongRun{"Pcm86_44k_Clock1_9968", Path::Pcm86, 44100, "1.9968"},
                      LongRun{"Pcm86_48k_Clock1_9968", Path::Pcm86, 48000, "1.9968"},
                      LongRun{"Sb16AutoInit_44k", Path::Sb16AutoInit, 44100},
                      LongRun{"Sb16AutoInit_48k", Path::Sb16AutoInit, 48000},
                      LongRun{"Sb16SingleCycle_44k", Path::Sb16SingleCycle, 44100},
                      LongRun{"Sb16SingleCycle_48k", Path::Sb16SingleCycle, 48000},
                      LongRun{"Codec_44k", Path::Codec, 44100}, LongRun{"Codec_48k", Path::Codec, 48000}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
