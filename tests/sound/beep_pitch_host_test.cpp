// End to end: a boot sector sounds the beeper at the pitch of a timer count
// (beep_pitch_guest.asm, the count patched in); the headless host writes
// the sound, whose pitch must be the timer clock / count within a cent, low
// tones included, at any output rate, and after a state saved at one output
// rate is loaded at another.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sound/audio_measure.h"
#include "tests/sound/guest_floppy.h"
#include "tests/sound/host_wav.h"

extern const uint8_t beep_pitch_guest_program[];
extern const size_t beep_pitch_guest_program_size;

namespace {

constexpr uint32_t kBootFrames = 70;   // the guest beeps by then
constexpr uint32_t kToneFrames = 113;  // two seconds measured

// The guest with `count` as its timer count.
std::string beep_floppy(const ScratchDir &dir, uint16_t count) {
    std::vector<uint8_t> program(beep_pitch_guest_program, beep_pitch_guest_program + beep_pitch_guest_program_size);
    program[1] = uint8_t(count);
    program[2] = uint8_t(count >> 8);
    return write_boot_floppy(dir, "beep.hdm", program.data(), program.size());
}

// The pitch of the last `frames` machine frames of a run, against `hz`, in
// cents; the file's rate must be `rate`.
double cents_off(const HostWav &file, uint32_t rate, uint32_t frames, double hz) {
    EXPECT_EQ(file.rate, rate);
    const AudioChannel left = audio_channel(file.samples, 0);
    const auto length = size_t(frames * rate / kMachineFrameRate);
    EXPECT_GE(left.size(), length);
    if (left.size() < length) return 1e9;
    const AudioChannel tone = audio_slice(left, left.size() - length, length);
    EXPECT_GT(audio_rms(tone), 1000.0);
    return 1200.0 * std::log2(crossing_frequency(tone, rate) / hz);
}

std::string options(const char *base, uint32_t rate) {
    return "--options '{\"cpu_base_clock\":\"" + std::string(base) + "\",\"sample_rate\":\"" + std::to_string(rate) +
           "\"}'";
}

struct BeepPitch {
    const char *name;
    const char *base;   // timer clock option
    double clock;       // its rate in Hz
    uint16_t count;
    uint32_t rate;      // output rate
};

void PrintTo(const BeepPitch &c, std::ostream *os) {
    *os << c.name;
}

class BeepPitchHost : public ::testing::TestWithParam<BeepPitch> {};

TEST_P(BeepPitchHost, ToneIsTheTimerClockOverTheCountWithinACent) {
    const BeepPitch &c = GetParam();
    ScratchDir dir;
    const std::string floppy = beep_floppy(dir, c.count);
    const HostWav file = host_run_wav_file("--media '{\"fdd0\":\"" + floppy + "\"}' " + options(c.base, c.rate),
                                           kBootFrames + kToneFrames, dir.path("beep.wav"));
    EXPECT_NEAR(cents_off(file, c.rate, kToneFrames, c.clock / c.count), 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, BeepPitchHost,
    ::testing::Values(BeepPitch{"Hz4000", "2.4576", 2'457'600.0, 614, 44100},
                      BeepPitch{"Hz500", "2.4576", 2'457'600.0, 4915, 44100},
                      BeepPitch{"Hz100", "2.4576", 2'457'600.0, 24576, 44100},
                      BeepPitch{"Hz50", "2.4576", 2'457'600.0, 49152, 44100},
                      BeepPitch{"Hz50At96k", "2.4576", 2'457'600.0, 49152, 96000},
                      BeepPitch{"Hz50At22k", "2.4576", 2'457'600.0, 49152, 22050},
                      BeepPitch{"Hz37At8MHzLine", "1.9968", 1'996'800.0, 53248, 44100}),
    [](const auto &info) { return std::string(info.param.name); });

// A state saved while the beeper sounds, loaded with another output rate:
// the tone goes on at its pitch, not at old rate / new rate times it.
TEST(BeepPitchState, LoadAtAnotherOutputRateKeepsThePitch) {
    constexpr uint16_t kCount = 1229;
    constexpr double kHz = 2'457'600.0 / kCount;
    const struct {
        uint32_t saved_at, loaded_at;
    } cases[] = {{44100, 96000}, {96000, 22050}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.saved_at << " Hz to " << c.loaded_at << " Hz");
        ScratchDir dir;
        const std::string floppy = beep_floppy(dir, kCount);
        const std::string state = dir.path("beep.sav");
        const HostWav before =
            host_run_wav_file("--media '{\"fdd0\":\"" + floppy + "\"}' " + options("2.4576", c.saved_at) +
                                  " --save '" + state + "'",
                              kBootFrames + 20, dir.path("before.wav"));
        EXPECT_NEAR(cents_off(before, c.saved_at, 20, kHz), 0.0, 1.0);
        const HostWav after = host_run_wav_file(options("2.4576", c.loaded_at) + " --load '" + state + "'", 30,
                                                dir.path("after.wav"));
        EXPECT_NEAR(cents_off(after, c.loaded_at, 30, kHz), 0.0, 1.0);
    }
}

} // namespace
