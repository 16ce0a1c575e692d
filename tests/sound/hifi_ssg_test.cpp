// The high-accuracy engine's SSG: its level table, the clock bases, a tone
// at its pitch, a period of 0 (a tone too fast to count), the noise period's
// two paths, and the envelope shapes that hold and that cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/sound/audio_measure.h"
#include "tests/sound/hifi_engine_rig.h"

namespace {

// The SSG clock at prescaler 0: the 7.9872 MHz board clock / 2 / 4.
constexpr double kSsgClock = 998400;

std::vector<double> left_of(const std::vector<int32_t> &pcm) {
    return audio_channel(pcm, 0);
}

TEST(HifiSsg, LevelTableStepsDownFromAThirdOfFullScale) {
    HifiEngine e;
    const struct {
        int32_t db;
        int entry;
        int32_t value;
    } cases[] = {{0, 31, 5461}, {0, 30, 4592},   {0, 2, 35},   {0, 1, 0},
                 {0, 0, 0},     {20, 31, 17270}, {-192, 31, 0}};
    for (const auto &c : cases) {
        hifi_set_psg_volume(e.get(), c.db);
        EXPECT_EQ(e->ssg.level[c.entry], c.value) << c.db << " dB, entry " << c.entry;
    }
    // Every engine keeps its own volume.
    HifiEngine other;
    hifi_set_psg_volume(e.get(), -40);
    EXPECT_EQ(other->ssg.level[31], 5461);
}

TEST(HifiSsg, ClockBasesAndTonePitch) {
    HifiEngine e;
    EXPECT_EQ(e->ssg.s.tone_base, 94956759u);
    EXPECT_EQ(e->ssg.s.env_base, uint32_t(kSsgClock * (1 << 20) / 44100));
    EXPECT_EQ(e->ssg.s.noise_base, uint32_t(kSsgClock * 4096 / 44100));

    e.reg(0x02, 125); // channel B, period 125
    e.reg(0x03, 0);
    e.reg(0x07, 0x3D);
    e.reg(0x09, 0x0F);
    const AudioChannel left = left_of(e.render(22050));
    const double hz = kSsgClock / 8 / 125;
    EXPECT_NEAR(crossing_frequency(left, 44100), hz, hz * 0.005);
    EXPECT_NEAR(audio_peak(left), 5461, 1);
}

// A period register of 0 gives the base as step, past the countable range:
// the channel holds its low level.
TEST(HifiSsg, PeriodZeroIsAConstantLowLevel) {
    for (uint32_t ch = 0; ch < 3; ++ch) {
        HifiEngine e;
        e.reg(2 * ch, 0);
        e.reg(2 * ch + 1, 0);
        e.reg(0x07, uint8_t(0x3F & ~(1u << ch)));
        e.reg(0x08 + ch, 0x0F);
        EXPECT_GT(e->ssg.s.tone_period[ch], 1u << 24);
        const std::vector<int32_t> pcm = e.render(1000);
        for (size_t i = 0; i < pcm.size(); ++i)
            ASSERT_EQ(pcm[i], -5461) << "channel " << ch << " sample " << i;
    }
}

// Register 06h divides the base as it is; the prescaler's clock change
// halves that until 06h is written again.
TEST(HifiSsg, NoisePeriodAfterResetAndPrescaler) {
    HifiEngine e;
    EXPECT_EQ(e->ssg.s.noise_period, e->ssg.s.noise_base);
    e.reg(0x2E, 0); // prescaler 1: the SSG clock doubles
    EXPECT_EQ(e->ssg.s.noise_base, uint32_t(2 * kSsgClock * 4096 / 44100));
    EXPECT_EQ(e->ssg.s.noise_period, e->ssg.s.noise_base / 2);
    e.reg(0x06, 0);
    EXPECT_EQ(e->ssg.s.noise_period, e->ssg.s.noise_base);
    e.reg(0x06, 5);
    EXPECT_EQ(e->ssg.s.noise_period, e->ssg.s.noise_base / 5);

    // Noise alone on channel A: both levels, in no fixed pattern.
    e.reg(0x07, 0x37);
    e.reg(0x08, 0x0F);
    const AudioChannel left = left_of(e.render(4410));
    EXPECT_NEAR(audio_peak(left), 5461, 1);
    EXPECT_GT(audio_rms(left), 2000);
}

// The envelope on channel A with tone and noise off: the channel gives
// minus the envelope level.
std::vector<double> envelope_run(uint8_t shape, uint32_t frames) {
    HifiEngine e;
    e.reg(0x07, 0x3F & ~0x01); // the mixer must enable something: tone A at period 0
    e.reg(0x08, 0x10);
    e.reg(0x0B, 8);
    e.reg(0x0C, 0);
    e.reg(0x0D, shape);
    AudioChannel out = left_of(e.render(frames));
    for (double &v : out)
        v = -v;
    return out;
}

TEST(HifiSsg, EnvelopeShapes) {
    constexpr uint32_t kFrames = 4000; // a half of 32 steps takes about 45 frames
    // 0Bh falls once, then holds the top.
    const std::vector<double> hold = envelope_run(0x0B, kFrames);
    EXPECT_GT(hold[0], 4000);
    EXPECT_LT(*std::min_element(hold.begin(), hold.begin() + 100), 50);
    for (size_t i = 200; i < kFrames; ++i)
        ASSERT_EQ(hold[i], 5461) << i;
    // 09h falls once and stays silent.
    const std::vector<double> fall = envelope_run(0x09, kFrames);
    for (size_t i = 200; i < kFrames; ++i)
        ASSERT_EQ(fall[i], 0) << i;
    // 0Ah falls and rises again and again: late in the run both ends recur.
    const std::vector<double> cycle = envelope_run(0x0A, kFrames);
    int tops = 0, bottoms = 0;
    for (size_t i = kFrames / 2; i < kFrames; ++i) {
        tops += cycle[i] > 5000;
        bottoms += cycle[i] < 100;
    }
    EXPECT_GT(tops, 20);
    EXPECT_GT(bottoms, 20);
    for (size_t i = kFrames / 2; i + 100 < kFrames; i += 100) {
        const auto [lo, hi] = std::minmax_element(cycle.begin() + long(i), cycle.begin() + long(i) + 100);
        ASSERT_LT(*lo, 100) << i;
        ASSERT_GT(*hi, 5000) << i;
    }
}

// Nothing sounds while every level register is 0 and the mixer enables
// nothing; a level with tone and noise off is a steady output that follows
// the level register.
TEST(HifiSsg, SilentOnlyWithoutLevelsAndMixer) {
    HifiEngine e;
    e.reg(0x00, 100);
    e.reg(0x07, 0x3F);
    EXPECT_EQ(audio_peak(left_of(e.render(1000))), 0);
    e.reg(0x07, 0x3E);
    EXPECT_EQ(audio_peak(left_of(e.render(1000))), 0);
    e.reg(0x07, 0x3F);
    e.reg(0x08, 0x0F);
    const AudioChannel steady = left_of(e.render(1000));
    EXPECT_EQ(audio_peak(steady), 5461);
    EXPECT_EQ(audio_mean(steady), -5461);
    e.reg(0x07, 0x3E);
    EXPECT_GT(audio_peak(left_of(e.render(1000))), 5000);
}

} // namespace
