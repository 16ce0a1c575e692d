// The classic SSG generator alone: registers written through
// classic_ssg_set_reg and the renderer adding into a plain buffer (no
// stream exists, so the syncs do nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sound/classic_ssg.h"
#include "tests/sound/audio_measure.h"

namespace {

constexpr uint32_t kSeeds[15] = {23, 33, 47, 67, 95, 135, 191, 270, 382, 541, 766, 1084, 1534, 2171, 3072};

// Mixer values (register 7, 0 = enabled) with the I/O bits clear.
constexpr uint8_t kToneA = 0x3E, kNoiseA = 0x37, kToneNoiseA = 0x36;

// Steps the noise shift register took from its reset value 1 to `shift`.
uint32_t lfsr_steps(uint32_t shift) {
    uint32_t lfsr = 1, steps = 0;
    while (lfsr != shift && steps < 200000) {
        lfsr = (lfsr >> 1) ^ ((lfsr & 1) ? 0x12000u : 0u);
        ++steps;
    }
    return steps;
}

class ClassicSsgTest : public ::testing::Test {
  protected:
    ClassicSsg psg{};

    void start(uint32_t rate, uint32_t volume = 128) {
        classic_ssg_init(rate);
        classic_ssg_set_volume(volume);
        classic_ssg_reset(&psg);
    }
    void write(uint32_t reg, uint8_t value) { classic_ssg_set_reg(&psg, reg, value); }
    void tone_period(uint32_t channel, uint32_t period) {
        write(2 * channel, uint8_t(period));
        write(2 * channel + 1, uint8_t(period >> 8));
    }
    std::vector<int32_t> render(uint32_t frames, int32_t fill = 0) {
        std::vector<int32_t> pcm(2 * size_t{frames}, fill);
        classic_ssg_render(&psg, pcm.data(), frames);
        return pcm;
    }
    static int32_t full(uint32_t level) { return 8 * int32_t(classic_ssg_config.level[level]); }
};

TEST_F(ClassicSsgTest, ConfigPerRateAndVolume) {
    const struct {
        uint32_t rate, tone_base, pulse;
    } cases[] = {{44100, 371519, 8}, {11025, 1486077, 2}, {48000, 341333, 8},
                 {96000, 170666, 16}, {8000, 2048000, 1}, {0, 0, 1}};
    for (const auto &c : cases) {
        classic_ssg_init(c.rate);
        EXPECT_EQ(classic_ssg_config.rate, c.rate);
        EXPECT_EQ(classic_ssg_config.tone_base, c.tone_base) << c.rate;
        EXPECT_EQ(classic_ssg_config.pulse_length, c.pulse) << c.rate;
    }
    for (uint32_t volume : {128u, 64u, 100u}) {
        classic_ssg_set_volume(volume);
        EXPECT_EQ(classic_ssg_config.level[0], 0u);
        for (uint32_t i = 1; i < 16; ++i) EXPECT_EQ(classic_ssg_config.level[i], (kSeeds[i - 1] * volume) >> 9);
    }
}

TEST_F(ClassicSsgTest, ResetWritesThePowerOnRegisters) {
    start(44100);
    const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0xBF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    for (uint32_t r = 0; r < 16; ++r) EXPECT_EQ(classic_ssg_get_reg(&psg, r), expected[r]) << r;
    EXPECT_EQ(classic_ssg_get_reg(&psg, 0x17), 0xBF); // register number AND 0Fh
    EXPECT_EQ(psg.noise.shift, 1u);
    write(0x18, 0x0C);
    EXPECT_EQ(classic_ssg_get_reg(&psg, 8), 0x0C);
}

// With tone and noise off the mixer gives nothing but pulse-length frames:
// silent after reset, 8 x v after a volume write (how sample playback
// through the volume registers is heard); then the renderer stops at once.
TEST_F(ClassicSsgTest, VolumeWriteWithoutToneOrNoiseGivesOnePulse) {
    const struct {
        uint32_t rate, pulse;
    } cases[] = {{44100, 8}, {11025, 2}, {96000, 16}};
    for (const auto &c : cases) {
        start(c.rate);
        // After reset: pulse-length frames are produced, all silent; the
        // envelope moved once per produced frame, then never again.
        EXPECT_EQ(render(100, 5), std::vector<int32_t>(200, 5));
        EXPECT_EQ(psg.env_step, 16 - int(c.pulse));
        EXPECT_EQ(psg.silence_pulse, 0u);
        EXPECT_EQ(render(100, 5), std::vector<int32_t>(200, 5));
        EXPECT_EQ(psg.env_step, 16 - int(c.pulse));

        write(8, 0x0F);
        const std::vector<int32_t> pcm = render(100);
        for (uint32_t f = 0; f < 100; ++f) {
            const int32_t expected = f < c.pulse ? full(15) : 0;
            ASSERT_EQ(pcm[2 * f], expected) << c.rate << " Hz frame " << f;
            ASSERT_EQ(pcm[2 * f + 1], expected) << c.rate << " Hz frame " << f;
        }
        EXPECT_EQ(render(10, 5), std::vector<int32_t>(20, 5));
    }
}

// Period 284 at 44,100 Hz: 2 MHz / (16 x 284) = 440.14 Hz, quantised by the
// tone base to 440.06 Hz.
TEST_F(ClassicSsgTest, TonePlaysItsPeriod) {
    const struct {
        uint32_t rate, period;
        double hz;
    } cases[] = {{44100, 284, 440.06}, {44100, 1000, 125.0}, {22050, 284, 440.06}, {96000, 100, 1250.0}};
    for (const auto &c : cases) {
        start(c.rate);
        tone_period(0, c.period);
        write(7, kToneA);
        write(8, 0x0F);
        const AudioChannel left = audio_channel(render(c.rate), 0);
        EXPECT_NEAR(crossing_frequency(left, c.rate), c.hz, c.hz * 0.005) << c.rate << " Hz, period " << c.period;
        EXPECT_EQ(audio_peak(left), full(15));
    }
}

// Periods 0-9 give step 0: the channel holds the sign of its phase, +8v from
// reset; period 10 is a tone again.
TEST_F(ClassicSsgTest, ShortPeriodsHoldTheLevel) {
    for (uint32_t period : {0u, 1u, 9u, 10u}) {
        start(44100);
        tone_period(1, period);
        write(7, 0x3D); // tone B
        write(9, 0x0C);
        const std::vector<int32_t> pcm = render(1000);
        const bool constant = std::all_of(pcm.begin(), pcm.end(), [](int32_t s) { return s == full(12); });
        EXPECT_EQ(constant, period < 10) << period;
    }
}

// Tone and noise on one channel: high whenever either is high.
TEST_F(ClassicSsgTest, MixerCombinesToneAndNoise) {
    const struct {
        uint8_t mixer;
        uint32_t period;
        bool constant;
    } cases[] = {{kNoiseA, 0, false}, {kToneNoiseA, 0, true}, {kToneNoiseA, 284, false}, {kToneA, 284, false}};
    for (const auto &c : cases) {
        start(44100);
        tone_period(0, c.period);
        write(6, 1);
        write(7, c.mixer);
        write(8, 0x0F);
        const AudioChannel left = audio_channel(render(4410), 0);
        const bool constant = audio_rms(left) == 0.0 && left[0] == full(15);
        EXPECT_EQ(constant, c.constant) << int(c.mixer) << "/" << c.period;
        EXPECT_LE(audio_peak(left), full(15));
    }
}

// The shift register steps each time the noise counter passes zero: with
// period 1 (and 0, which counts as 1) about one sub-sample in three.
TEST_F(ClassicSsgTest, NoiseStepsOnItsPeriod) {
    constexpr uint32_t kFrames = 1000;
    std::vector<int32_t> outputs[2];
    for (uint8_t period : {0, 1}) {
        start(44100);
        write(6, period);
        write(7, kNoiseA);
        write(8, 0x0F);
        outputs[period] = render(kFrames);
        // Steps taken: the reference register walks from 1 to where it is now.
        const uint32_t steps = lfsr_steps(psg.noise.shift);
        const uint64_t step = uint64_t{371519} << 12;
        const uint64_t sub_samples = 8 * kFrames;
        EXPECT_EQ(steps, uint32_t(((sub_samples * step - 1) >> 32) + 1)) << int(period);
        EXPECT_NEAR(double(steps) / sub_samples, 1.0 / 3.0, 0.03);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    // A longer period steps proportionally less often.
    start(44100);
    write(6, 31);
    write(7, kNoiseA);
    write(8, 0x0F);
    render(kFrames);
    const uint32_t steps = lfsr_steps(psg.noise.shift);
    EXPECT_NEAR(double(steps), 8.0 * kFrames * (uint64_t{371519 / 31} << 12) / 4294967296.0, 1.0);
}

// At 11,025 Hz the sub-samples come slower than period 1 steps the noise:
// it steps on every sub-sample, and period 2 on about seven in ten.
TEST_F(ClassicSsgTest, ShortestNoisePeriodAtTheLowestRateSaturates) {
    const struct {
        uint8_t period;
        uint32_t steps;
    } cases[] = {{1, 800}, {0, 800}, {2, uint32_t((uint64_t{1486077 / 2} << 12) * 800 >> 32)}};
    for (const auto &c : cases) {
        start(11025);
        write(6, c.period);
        write(7, kNoiseA);
        write(8, 0x0F);
        render(100);
        EXPECT_NEAR(lfsr_steps(psg.noise.shift), c.steps, 1) << int(c.period);
    }
}

// Every shape, one envelope step per frame, read back from a channel that
// holds its level (tone period 0): the first three ramps of 16 frames.
// D falls 15-0, U rises 0-15, L holds 0, H holds 15.
TEST_F(ClassicSsgTest, EnvelopeShapes) {
    const char *ramps[16] = {"DLL", "DLL", "DLL", "DLL", "ULL", "ULL", "ULL", "ULL",
                             "DDD", "DLL", "DUD", "DHH", "UUU", "UHH", "UDU", "ULL"};
    start(44100);
    for (uint8_t shape = 0; shape < 16; ++shape) {
        write(7, kToneA);
        write(8, 0x10);
        write(11, 1); // 1 x 44100 / 125000 rounds to 0: one frame per step
        write(13, shape);
        const std::vector<int32_t> pcm = render(48);
        std::string expected, seen;
        for (int frame = 0; frame < 48; ++frame) {
            const int i = frame % 16;
            const char ramp = ramps[shape][frame / 16];
            const int level = ramp == 'D' ? 15 - i : ramp == 'U' ? i : ramp == 'H' ? 15 : 0;
            expected += char('a' + level);
            int found = -1;
            for (int l = 0; l < 16; ++l)
                if (pcm[2 * frame] == full(uint32_t(l))) found = l;
            seen += char('a' + found);
        }
        EXPECT_EQ(seen, expected) << "shape " << int(shape);
    }
    // 0Eh goes on alternating; 0Bh stays at 15.
    write(13, 0x0E);
    render(16 * 1000);
    const std::vector<int32_t> rising = render(16);
    EXPECT_EQ(rising[0], 0);
    EXPECT_EQ(rising[30], full(15));
    write(13, 0x0B);
    render(16 * 1000);
    EXPECT_EQ(render(1)[0], full(15));
}

// The envelope period is (register 12 x 256 + register 11) x rate / 125000
// frames per step; the product needs more than 32 bits from 88,200 Hz on,
// and the step count more than 16 bits at 176,400 Hz and above.
TEST_F(ClassicSsgTest, LongestEnvelopeLastsAsLongAtEveryRate) {
    const auto fall_seconds = [&](uint32_t rate) {
        start(rate);
        write(7, kToneA);
        write(8, 0x10);
        write(11, 0xFF);
        write(12, 0xFF);
        write(13, 0x00); // falls once, then holds 0
        const uint32_t frames = uint32_t(uint64_t{0xFFFF} * rate / 125000) * 16;
        const AudioSpan span = audible_span(audio_channel(render(frames), 0), 0.5);
        return double(span.end - span.begin) / rate; // levels 15 down to 1: 15 steps
    };
    const double reference = fall_seconds(44100);
    EXPECT_NEAR(reference, 15 * 65535 / 125000.0, 15.0 / 44100);
    for (uint32_t rate : {96000u, 192000u})
        EXPECT_NEAR(fall_seconds(rate) / 15, reference / 15, 1.0 / 44100) << rate;
}

TEST_F(ClassicSsgTest, PanKeepsChannelsOutOfASide) {
    const struct {
        uint8_t pan;
        bool left, right;
    } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}, {3, false, false}};
    for (const auto &c : cases) {
        start(44100);
        tone_period(2, 284);
        write(7, 0x3B); // tone C
        write(10, 0x0F);
        classic_ssg_set_pan(&psg, 2, c.pan);
        classic_ssg_set_pan(&psg, 3, 3); // no such channel
        const std::vector<int32_t> pcm = render(1000);
        EXPECT_EQ(audio_peak(audio_channel(pcm, 0)) > 0, c.left) << int(c.pan);
        EXPECT_EQ(audio_peak(audio_channel(pcm, 1)) > 0, c.right) << int(c.pan);
    }
}

// A state load puts the register file back raw; restore replays it.
TEST_F(ClassicSsgTest, RestoreReplaysTheRegisterFile) {
    start(44100);
    tone_period(0, 284);
    tone_period(1, 3);
    tone_period(2, 1000);
    write(6, 7);
    write(7, 0x20); // tones A-C, noise A and B
    write(8, 0x0F);
    write(9, 0x10);
    write(10, 0x08);
    write(11, 0x40);
    write(13, 0x0E);
    const std::vector<int32_t> original = render(4410);

    ClassicSsg loaded{};
    classic_ssg_reset(&loaded);
    std::memcpy(loaded.reg, psg.reg, sizeof(loaded.reg));
    classic_ssg_restore(&loaded);
    std::vector<int32_t> replayed(2 * 4410, 0);
    classic_ssg_render(&loaded, replayed.data(), 4410);
    EXPECT_EQ(replayed, original);
}

} // namespace
