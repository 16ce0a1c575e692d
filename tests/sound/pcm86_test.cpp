// The PC-9801-86's PCM unit through its ports A460h-A46Eh: the sound it
// renders (pitch, level, rates), the FIFO status, the overfull ring, the
// FIFO interrupt with its delay table, hold-off and jumper line, the line
// it shares with the OPN timers, a multiplier change in mid-play, and its
// record in "FMBOARD".
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "bus/event.h"
#include "bus/iocore.h"
#include "machine/pccore.h"
#include "machine/statsave.h"
#include "sound/fmboard.h"
#include "sound/fmtimer.h"
#include "sound/pcm86.h"
#include "tests/machine/machine_test_support.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/opna_test_rig.h"

namespace {

constexpr uint16_t kBoard = 0xA460, kStatus = 0xA466, kControl = 0xA468, kFormat = 0xA46A, kData = 0xA46C;

// Control bits.
constexpr uint8_t kFifoReset = 0x08, kFlag = 0x10, kIrqEnable = 0x20, kPlay = 0x80;
constexpr uint8_t kStereo16 = 0x30, kLeft8 = 0x60;

constexpr uint8_t kJumperIrq12 = 0x7F; // the option's default
constexpr uint32_t kVolume = 64;       // vol_pcm of the rig
constexpr int32_t kUnityGain = 15 * 128; // the gain that plays a sample at its own level
constexpr double kPcmRate = 44100.0;   // rate index 0
constexpr double kAmplitude = 16000.0;

class Pcm86Test : public OpnaBoardTest {
  protected:
    void SetUp() override {
        OpnaBoardTest::SetUp();
        start(kRate);
    }
    void TearDown() override {
        sound_destroy();
        OpnaBoardTest::TearDown();
    }

    // A stream at `rate` and a freshly reset unit on it, bound at the ports.
    void start(uint32_t rate, uint8_t jumper = kJumperIrq12) {
        sound_destroy();
        ASSERT_EQ(sound_create(rate, 0), 0);
        sound_change_clock();
        sound_reset();
        pcm86_set_rate(rate);
        pcm86_set_volume(kVolume);
        pcm86_reset();
        pcm86_set_jumper(jumper);
        pcm86_bind();
        fed = 0;
    }

    static void out(uint16_t port, uint8_t value) { iocore_out8(port, value); }
    static uint8_t in(uint16_t port) { return iocore_inp8(port); }

    // FIFO emptied, then the format; the request the reset leaves is cleared
    // by enabling the interrupt with the flag bit 0.
    static void fresh_fifo(uint8_t format, uint8_t rate_index = 0) {
        out(kControl, uint8_t(kFifoReset | rate_index));
        out(kControl, rate_index);
        out(kFormat, format);
    }
    static void set_threshold(uint8_t value, uint8_t rate_index = 0) {
        out(kControl, uint8_t(kIrqEnable | rate_index));
        out(kFormat, value);
    }
    static void fill(uint32_t bytes, uint8_t value = 0) {
        for (uint32_t i = 0; i < bytes; ++i) out(kData, value);
    }

    // Stereo frames of a sine at `hz` (PCM rate 44,100), big-endian, the
    // phase carried across calls.
    void feed(uint32_t frames, double hz = 1000.0) {
        for (uint32_t i = 0; i < frames; ++i, ++fed) {
            const double x = std::sin(2.0 * std::numbers::pi * hz * double(fed) / kPcmRate);
            const auto s = uint16_t(int16_t(std::lround(kAmplitude * x)));
            for (int ch = 0; ch < 2; ++ch) {
                out(kData, uint8_t(s >> 8));
                out(kData, uint8_t(s));
            }
        }
    }

    // One host block: a frame of emulated time, then the pull.
    static std::vector<int32_t> block() {
        run_clocks(frame_clocks());
        int32_t *pcm = sound_lock_pcm();
        std::vector<int32_t> out(pcm, pcm + 2 * sound_stream.block_frames);
        sound_unlock_pcm(pcm);
        return out;
    }
    // `blocks` host blocks; with `feeding`, a block's worth of sine frames
    // goes into the FIFO before each.
    std::vector<int32_t> capture(uint32_t blocks, bool feeding) {
        std::vector<int32_t> all;
        for (uint32_t n = 0; n < blocks; ++n) {
            if (feeding) feed(782);
            const std::vector<int32_t> b = block();
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    }

    // Clock of the next FIFO interrupt on `irq`, searched a clock at a time
    // up to `limit` clocks ahead; 0 when none.
    static uint32_t clocks_until_irq(uint32_t irq, uint32_t limit) {
        for (uint32_t t = 1; t <= limit; ++t) {
            run_clocks(1);
            if (irq_requested(irq)) return t;
        }
        return 0;
    }

    uint32_t fed = 0;
};

// ---- Sound -----------------------------------------------------------------------

class Pcm86RateTest : public Pcm86Test, public ::testing::WithParamInterface<uint32_t> {};

// A 1 kHz stereo sine through A46Ch at rate index 0 sounds at 1 kHz on both
// output rates, silent after reset, then at s x gain / (15 x 128) with
// gain = (15 - attenuation) x PCM volume (the codec's level at 0 dB); writes outside A0h-BFh leave the volume.
TEST_P(Pcm86RateTest, SineHoldsItsPitchAndFollowsTheVolumeRegister) {
    const uint32_t rate = GetParam();
    start(rate);
    fresh_fifo(kStereo16);
    feed(4096);
    out(kControl, kPlay);
    const std::vector<int32_t> silent = capture(4, true);
    EXPECT_EQ(std::count(silent.begin(), silent.end(), 0), std::ptrdiff_t(silent.size())) << "before A466h";

    const struct {
        uint8_t value;
        int32_t level; // 15 - attenuation heard
    } cases[] = {{0xA0, 15}, {0xA5, 10}, {0x9F, 10}, {0xAA, 5}, {0xC0, 5}, {0xB3, 12}, {0xAF, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "A466h " << std::hex << int(c.value));
        out(kStatus, c.value);
        capture(1, true);
        const std::vector<int32_t> pcm = capture(8, true);
        const AudioChannel left = audio_channel(pcm, 0);
        EXPECT_EQ(left, audio_channel(pcm, 1));
        const double expected = kAmplitude * c.level * kVolume / kUnityGain;
        EXPECT_NEAR(dft_amplitude(left, rate, 1000.0), expected, expected * 0.02 + 1.0);
        if (c.level) {
            EXPECT_NEAR(dft_peak(left, rate, 500, 2000).frequency, 1000.0, 5.0);
            EXPECT_NEAR(crossing_frequency(left, rate), 1000.0, 5.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OutputRates, Pcm86RateTest, ::testing::Values(44100u, 48000u));

// 8-bit samples are signed and count as the high byte; a mono format plays
// into its own side only; 00h and 40h play nothing.
TEST_F(Pcm86Test, FormatsPickTheSideAndTheSampleWidth) {
    const struct {
        uint8_t format;
        std::vector<uint8_t> bytes; // one frame, repeated
        int32_t left, right;        // the sample heard
    } cases[] = {
        {0x30, {0x10, 0x00, 0xF0, 0x00}, 0x1000, -0x1000},
        {0x20, {0x08, 0x00}, 0x0800, 0},
        {0x10, {0x08, 0x00}, 0, 0x0800},
        {0x70, {0x20, 0xE0}, 0x2000, -0x2000},
        {0x60, {0x90}, -0x7000, 0},
        {0x50, {0x90}, 0, -0x7000},
        {0x00, {0x10, 0x00}, 0, 0},
        {0x40, {0x10}, 0, 0},
    };
    out(kStatus, 0xA0);
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << std::hex << int(c.format));
        fresh_fifo(c.format);
        for (uint32_t n = 0; n < 4000; ++n)
            for (uint8_t b : c.bytes) out(kData, b);
        out(kControl, kPlay);
        const std::vector<int32_t> pcm = block();
        // Every frame after the first two (the resampler starts from silence).
        const int32_t gain = 15 * kVolume;
        for (size_t i = 2; i < pcm.size() / 2; ++i) {
            ASSERT_EQ(pcm[2 * i], c.left * gain / kUnityGain) << i;
            ASSERT_EQ(pcm[2 * i + 1], c.right * gain / kUnityGain) << i;
        }
        out(kControl, 0);
    }
}

// The FIFO drains at the rate index's rate in CPU time; index 6 is
// 5,501.25 Hz. The renderer plays index 6 at that rate as well, to the
// resampler's step of 1/1024 of the output rate.
TEST_F(Pcm86Test, RateIndexSetsTheDrainAndThePlayRate) {
    const double rates[8] = {44100, 33075, 22050, 16537.5, 11025, 8268.75, 5501.25, 4134.375};
    for (uint8_t index = 0; index < 8; ++index) {
        SCOPED_TRACE(::testing::Message() << "rate index " << int(index));
        fresh_fifo(kLeft8, index);
        fill(0x7000);
        out(kControl, uint8_t(kPlay | index));
        const uint32_t second = pccore.real_clock / 4;
        run_clocks(second);
        in(kStatus);
        const double drained = double(0x7000 - pcm86.virtual_count) * 4;
        EXPECT_NEAR(drained, rates[index], rates[index] * 0.0025);
        out(kControl, index);
    }

    // A square wave of 10 samples per period at index 6.
    fresh_fifo(kStereo16, 6);
    out(kStatus, 0xA0);
    for (uint32_t n = 0; n < 2000; ++n) {
        const uint8_t high = (n / 5) % 2 ? 0x30 : 0xD0;
        for (int k = 0; k < 2; ++k) {
            out(kData, high);
            out(kData, 0);
        }
    }
    out(kControl, uint8_t(kPlay | 6));
    const AudioChannel left = audio_channel(capture(12, false), 0);
    EXPECT_NEAR(crossing_frequency(audio_slice(left, 100, 8000), kRate), 550.125, 550.125 * 0.007);
}

// ---- FIFO ------------------------------------------------------------------------

// Status bit 6 while empty, bit 7 from a virtual count of 8000h; with play
// off the count stays however long the guest reads; with play on bit 0
// shows the second half of each sample period and the count drains a frame
// per period (5/10 MHz clock at x1: 3,566.58 / 64 clocks per sample, the
// whole part in the step and the fraction carried).
TEST_F(Pcm86Test, StatusShowsFillAndSamplePhase) {
    fresh_fifo(kStereo16);
    EXPECT_EQ(in(kStatus) & 0xC0, 0x40);
    fill(3);
    EXPECT_EQ(in(kStatus) & 0xC0, 0x40);
    fill(1);
    EXPECT_EQ(in(kStatus) & 0xC0, 0x00);
    fill(0x7FFB);
    EXPECT_EQ(in(kStatus) & 0xC0, 0x00);
    fill(1);
    EXPECT_EQ(in(kStatus) & 0xC0, 0x80);
    for (int n = 0; n < 10; ++n) {
        run_clocks(10000);
        EXPECT_EQ(in(kStatus) & 0x80, 0x80);
    }
    EXPECT_EQ(pcm86.virtual_count, 0x8000);

    out(kControl, kPlay);
    constexpr uint64_t kStep = 3566;
    EXPECT_EQ(pcm86.clock_step, kStep);
    const struct {
        uint32_t clocks; // since play started
        uint8_t bit0;
        int32_t count;
    } cases[] = {{0, 0, 0x8000}, {27, 0, 0x8000}, {28, 1, 0x8000}, {55, 1, 0x8000},
                 {56, 0, 0x7FFC}, {83, 0, 0x7FFC}, {84, 1, 0x7FFC}, {112, 0, 0x7FF8}};
    uint32_t t = 0;
    for (const auto &c : cases) {
        run_clocks(c.clocks - t);
        t = c.clocks;
        EXPECT_EQ(in(kStatus) & 0x01, c.bit0) << c.clocks;
        EXPECT_EQ(pcm86.virtual_count, c.count) << c.clocks;
    }
}

// Threshold and format share A46Ah: control bit 5 picks the threshold
// (value x 128 + 128, FFh 7FFCh); a format whose low bits are 1111b is
// dropped; A46Ah reads the format.
TEST_F(Pcm86Test, FormatPortSetsFormatOrThreshold) {
    const struct {
        uint8_t control, value;
        uint8_t format;
        int32_t threshold, frame_mask;
    } cases[] = {
        {0x00, 0x70, 0x70, 0x80, 1},    {0x00, 0x60, 0x60, 0x80, 0},   {0x00, 0x3F, 0x32, 0x80, 3},
        {0x00, 0x7F, 0x32, 0x80, 3},    {0x00, 0x1E, 0x1E, 0x80, 1},   {0x20, 0x00, 0x32, 0x80, 3},
        {0x20, 0x01, 0x32, 0x100, 3},   {0x20, 0x3F, 0x32, 0x2000, 3}, {0x20, 0xFE, 0x32, 0x7F80, 3},
        {0x20, 0xFF, 0x32, 0x7FFC, 3},  {0x20, 0x0F, 0x32, 0x800, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.control) << " " << int(c.value));
        pcm86_reset();
        out(kControl, c.control);
        out(kFormat, c.value);
        EXPECT_EQ(in(kFormat), c.format);
        EXPECT_EQ(pcm86.threshold, c.threshold);
        EXPECT_EQ(pcm86.frame_mask, c.frame_mask);
        EXPECT_EQ(pcm86.slack, 640 * (c.frame_mask + 1));
    }
}

// Without play, the ring takes 7FFFh bytes and a margin: the slack, or two
// host blocks (and two frames each) when that is more; past that every
// write that finds it full drops the oldest four bytes, so the ring keeps
// the newest bytes and playing starts with them. The virtual count stops at
// 8000h.
TEST_F(Pcm86Test, OverfullRingDropsTheOldestFrames) {
    out(kStatus, 0xA0);
    fresh_fifo(kStereo16);
    const int32_t limit = 0x7FFF + std::max(640 * 4, 2 * 4 * int32_t(sound_stream.block_frames + 2));
    // Frame n holds the sample 4n in both channels.
    const auto sample = [](uint32_t n) { return int16_t(uint16_t(4 * n)); };
    const auto write_frame = [&](uint32_t n) {
        for (int ch = 0; ch < 2; ++ch) {
            out(kData, uint8_t(uint16_t(sample(n)) >> 8));
            out(kData, uint8_t(sample(n)));
        }
    };
    const uint32_t frames = uint32_t(limit) / 4 + 1000;
    uint32_t n = 0;
    for (; n < uint32_t(limit) / 4; ++n) write_frame(n);
    EXPECT_EQ(pcm86.read_pos, 0) << "nothing dropped yet";
    for (; n < frames; ++n) {
        const int32_t read = pcm86.read_pos;
        write_frame(n);
        EXPECT_EQ((pcm86.read_pos - read) & 0xFFFF, 4) << "four bytes a frame written";
    }
    EXPECT_EQ(pcm86.virtual_count, 0x8000);
    EXPECT_EQ(in(kStatus) & 0x80, 0x80);
    EXPECT_LE(pcm86.real_count, limit + 1);
    EXPECT_GE(pcm86.real_count, limit - 3);
    EXPECT_EQ((pcm86.write_pos - pcm86.read_pos) & 0xFFFF, pcm86.real_count);
    ASSERT_EQ(pcm86.read_pos % 4, 0);
    const uint32_t first = uint32_t(pcm86.read_pos) / 4;
    EXPECT_EQ(first, frames - uint32_t(pcm86.real_count) / 4);

    // The newest frames play, from the oldest kept: at 44,100 Hz from a
    // 44,100 Hz source each output frame is one input frame x gain / (15 x 128).
    out(kControl, kPlay);
    const std::vector<int32_t> pcm = block();
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(pcm[2 * i], int64_t{sample(first + i)} * 15 * kVolume / kUnityGain) << i;
}

// ---- Interrupt ---------------------------------------------------------------------

struct IrqCase {
    uint32_t base_clock, multiplier;
    uint8_t rate_index, format;
    uint32_t fill;
    uint8_t threshold_value;
    int32_t threshold;
    double rate;
};

class Pcm86IrqTest : public Pcm86Test, public ::testing::WithParamInterface<IrqCase> {};

// The interrupt is booked when play starts, at (frames above the threshold)
// x delay table / 128 x multiplier clocks, which is the time the FIFO takes
// to drain to the threshold at the rate, within one sample; it raises the
// jumper's line then, and not a clock before.
TEST_P(Pcm86IrqTest, FiresWhenTheFifoDrainsToTheThreshold) {
    const IrqCase &c = GetParam();
    set_clock(c.base_clock, c.multiplier);
    boot();
    start(kRate);
    fresh_fifo(c.format, c.rate_index);
    fill(c.fill);
    set_threshold(c.threshold_value, c.rate_index);
    EXPECT_EQ(pcm86.threshold, c.threshold);
    out(kControl, uint8_t(kPlay | kIrqEnable | kFlag | c.rate_index));
    ASSERT_TRUE(event_is_queued(EVENT_PCM86));

    const uint32_t shift = pcm86.frame_shift;
    const uint32_t frames = (c.fill - uint32_t(c.threshold) + (1u << shift) - 1) >> shift;
    static constexpr uint32_t kDelay8[8] = {5796, 7728, 11592, 15456, 23183, 30911, 46461, 61821};
    static constexpr uint32_t kDelay5[8] = {7134, 9511, 14267, 19022, 28533, 38044, 57183, 76088};
    const uint32_t *delay = c.base_clock == kBaseClock8MHzLine ? kDelay8 : kDelay5;
    const uint32_t booked = (frames * delay[c.rate_index] >> 7) * c.multiplier;
    EXPECT_EQ(event_remaining(EVENT_PCM86), int32_t(booked));
    const double sample = pccore.real_clock / c.rate;
    EXPECT_NEAR(double(booked), (c.fill - c.threshold) / double(1u << shift) * sample, sample);

    run_clocks(booked - 1);
    EXPECT_FALSE(irq_requested(12));
    run_clocks(1);
    EXPECT_TRUE(irq_requested(12));
    EXPECT_TRUE(pcm86_irq_requested());
    in(kStatus);
    EXPECT_LE(pcm86.virtual_count, c.threshold);
    EXPECT_EQ(in(kControl) & kFlag, kFlag);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pcm86IrqTest,
    ::testing::Values(IrqCase{kBaseClock5MHzLine, 1, 0, kStereo16, 0x4000, 0x3F, 0x2000, 44100},
                      IrqCase{kBaseClock8MHzLine, 2, 0, kStereo16, 0x6000, 0x00, 0x80, 44100},
                      IrqCase{kBaseClock5MHzLine, 4, 6, kLeft8, 0x1000, 0x07, 0x400, 5501.25},
                      IrqCase{kBaseClock8MHzLine, 3, 2, 0x20, 0x3000, 0x0F, 0x800, 22050}),
    [](const ::testing::TestParamInfo<IrqCase> &info) {
        return "rate" + std::to_string(info.param.rate_index) + "x" + std::to_string(info.param.multiplier);
    });

// Jumper bits 2-4 pick the line: 0-3 none, then IRQ 3, 10, 13, 12; the
// board byte carries the inverted bits 5-7.
TEST_F(Pcm86Test, JumperPicksTheLineAndTheBoardByte) {
    const struct {
        uint8_t jumper;
        uint8_t irq, board;
    } cases[] = {{0x00, 0xFF, 0x70}, {0x0C, 0xFF, 0x70}, {0x10, 3, 0x70},
                 {0x14, 10, 0x70},   {0x18, 13, 0x70},   {0xFC, 12, 0x00}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "jumper " << std::hex << int(c.jumper));
        pic_reset(machine_config);
        pcm86_unbind();
        start(kRate, c.jumper);
        EXPECT_EQ(pcm86_irq_line(), c.irq);
        EXPECT_EQ(in(kBoard), c.board);
        fresh_fifo(kStereo16);
        fill(0x400);
        set_threshold(0x00);
        out(kControl, kPlay | kIrqEnable | kFlag);
        run_clocks(pccore.real_clock / 50);
        EXPECT_TRUE(pcm86_irq_requested());
        for (uint32_t irq = 0; irq < 16; ++irq) EXPECT_EQ(irq_requested(irq), irq == c.irq) << irq;
    }
}

// The flag read through A468h (and the OPN timers' check) waits out the
// hold-off after the last data write: h + K clocks, with K = multiplier x
// 20000 and h = K - K x threshold / 8192 for a low FIFO.
TEST_F(Pcm86Test, FlagWaitsForTheHoldOff) {
    fresh_fifo(kStereo16);
    set_threshold(0x00); // 128 bytes: the request rises at once
    fill(64);
    out(kControl, kIrqEnable | kFlag);
    const uint32_t k = 20000, h = k - k * 128 / 8192;
    run_clocks(h + k - 1);
    EXPECT_EQ(in(kControl) & kFlag, 0);
    run_clocks(1);
    EXPECT_EQ(in(kControl) & kFlag, kFlag);
    // Without the interrupt enable it never shows.
    out(kControl, kFlag);
    EXPECT_EQ(in(kControl) & kFlag, 0);
}

// On one line with an OPN chip's timers: a timer expiry raises the line
// for the PCM86's request even with the timer's own interrupt off, and a
// timer flag reset leaves the line alone while the PCM86 holds a request.
TEST_F(Pcm86Test, SharesTheLineWithTheOpnTimers) {
    OpnaChip *chip = &opna_chips[0];
    opna_reset(chip, OPNA_UNIT_TIMER | OPNA_UNIT_SSG | OPNA_UNIT_FM);
    fmtimer_set_irq(chip, 0xD0, EVENT_FM1_TIMER_A, EVENT_FM1_TIMER_B); // IRQ 12
    opna_bind(chip);
    opna_write_reg(chip, 0x24, 0xFF);
    opna_write_reg(chip, 0x25, 0x03);
    const uint32_t period = fmtimer_period_a(chip);
    fresh_fifo(kStereo16);
    set_threshold(0x00);

    // Above the threshold the PCM86 asks for nothing.
    fill(0x400);
    out(kControl, kIrqEnable);
    EXPECT_FALSE(pcm86_irq_requested());
    opna_write_reg(chip, 0x27, 0x01); // run A, no interrupt
    run_clocks(4 * period);
    EXPECT_FALSE(irq_requested(12));
    EXPECT_EQ(chip->s.timer_status, 0);

    // At or below it the flag write leaves a request, and the timer raises it.
    fresh_fifo(kStereo16);
    set_threshold(0x00);
    fill(64);
    out(kControl, kIrqEnable | kFlag);
    EXPECT_TRUE(pcm86_irq_requested());
    run_clocks(period);
    EXPECT_TRUE(irq_requested(12));
    opna_write_reg(chip, 0x27, 0x11); // timer A flag reset: the line stays
    EXPECT_TRUE(irq_requested(12));
    out(kControl, 0); // interrupt off, request cleared; FIFO reset request stays out
    fill(0x400);
    out(kControl, 0);
    EXPECT_FALSE(pcm86_irq_requested());
    opna_write_reg(chip, 0x27, 0x11);
    EXPECT_FALSE(irq_requested(12));

    // The low FIFO's request with the interrupt disabled stands in the
    // record (the flag read hides it) but is not the line's: a timer without
    // its interrupt raises nothing for it, and a timer flag reset clears the
    // timer's own interrupt.
    fresh_fifo(kStereo16);
    out(kControl, kFlag);
    EXPECT_EQ(pcm86.irq_request, 1);
    EXPECT_FALSE(pcm86_irq_requested());
    EXPECT_EQ(in(kControl) & kFlag, 0);
    run_clocks(4 * period);
    EXPECT_FALSE(irq_requested(12));
    opna_write_reg(chip, 0x27, 0x05); // timer A's interrupt on
    run_clocks(period);
    EXPECT_TRUE(irq_requested(12));
    opna_write_reg(chip, 0x27, 0x11);
    EXPECT_FALSE(irq_requested(12));
}

// A multiplier change in mid-play: the interrupt comes at the same moment
// of real time, with the FIFO at the same count, as without it.
TEST_F(Pcm86Test, MultiplierChangeKeepsInterruptTimeInRealTime) {
    struct Result {
        double seconds;
        int32_t count;
    };
    const auto run = [&](bool change) {
        set_clock(kBaseClock5MHzLine, 2);
        boot();
        start(kRate);
        fresh_fifo(kStereo16);
        fill(0x6000);
        set_threshold(0x1F);
        out(kControl, kPlay | kIrqEnable | kFlag);
        double seconds = 0;
        if (change) {
            const uint32_t part = 200000;
            run_clocks(part);
            seconds += double(part) / pccore.real_clock;
            pccore_change_multiplier(5);
        }
        const uint32_t t = clocks_until_irq(12, pccore.real_clock);
        EXPECT_NE(t, 0u);
        in(kStatus);
        return Result{seconds + double(t) / pccore.real_clock, pcm86.virtual_count};
    };
    const Result plain = run(false), changed = run(true);
    EXPECT_NEAR(changed.seconds, plain.seconds, 1.0 / kPcmRate);
    EXPECT_NEAR(changed.count, plain.count, 4);
}

// ---- Board and state file -------------------------------------------------------------

class Pcm86MachineTest : public MachineTest {
  protected:
    void power_on(uint8_t id) {
        machine_config.sound_board = id;
        machine_config.snd86_opt = 0x7F;
        machine_config.vol_pcm = 64;
        pccore_reset();
        main_memory[0xFFFF0] = 0xF4;
    }
    static std::vector<uint8_t> read_file(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    // A second of emulated frames with the host's pulls.
    static void play_frames(uint32_t frames) {
        for (uint32_t n = 0; n < frames; ++n) {
            pccore_exec_frame(1);
            int32_t *pcm = sound_lock_pcm();
            sound_unlock_pcm(pcm);
        }
    }
    std::string file = (std::filesystem::temp_directory_path() / ("pcm86_state_" + std::to_string(getpid()))).string();
    void TearDown() override {
        std::filesystem::remove(file);
        MachineTest::TearDown();
    }
};

// Every set with an 86 attaches A460h-A46Eh, its board byte from the
// jumper (7Fh; the Otomi-chan's 86 has jumper 0, the WaveStar its own);
// the others leave the ports open.
TEST_F(Pcm86MachineTest, SetsWithAn86AttachItsPorts) {
    const std::map<uint8_t, uint8_t> board_byte = {
        {0x04, 0x40}, {0x06, 0x40}, {0x14, 0x40}, {0x24, 0x40}, {0x42, 0x40}, {0x44, 0x40},
        {0x46, 0x40}, {0x50, 0x70}, {0x64, 0x40}, {0x68, 0x40}, {0x70, 0x41}};
    const std::map<uint8_t, uint8_t> alone_118 = {{0x08, 0x80}, {0x43, 0x70}, {0x45, 0x80}, {0x60, 0x70}};
    for (uint32_t row = 0; const SoundBoardInfo *info = fmboard_catalogue_row(row); ++row) {
        SCOPED_TRACE(info->option);
        power_on(info->id);
        const bool fitted = board_byte.contains(info->id);
        // Without an 86, A460h is the identity port of a 118 (80h) or a Mate-X (70h).
        const uint8_t identity = alone_118.contains(info->id) ? alone_118.at(info->id) : uint8_t(0xFF);
        EXPECT_EQ(iocore_inp8(kBoard), fitted ? board_byte.at(info->id) : identity);
        EXPECT_EQ(iocore_inp8(0xA46E), fitted ? 0x00 : 0xFF);
        iocore_out8(kStatus, 0xA0);
        EXPECT_EQ(pcm86.volume_reg, fitted ? 15 : 0);
    }
}

// The record goes into "FMBOARD" whole and comes back whole, with the
// interrupt still booked on slot 25 under "ep86".
TEST_F(Pcm86MachineTest, RecordAndEventRoundTripThroughAStateFile) {
    power_on(SOUND_BOARD_86);
    iocore_out8(kStatus, 0xA3);
    iocore_out8(kControl, kFifoReset);
    iocore_out8(kControl, 0);
    for (uint32_t n = 0; n < 0x5000; ++n) iocore_out8(kData, uint8_t(n * 7));
    iocore_out8(kControl, kIrqEnable);
    iocore_out8(kFormat, 0x1F);
    iocore_out8(kControl, kPlay | kIrqEnable | kFlag);
    iocore_out8(kBoard, 1);
    play_frames(3);
    ASSERT_TRUE(event_is_queued(EVENT_PCM86));
    const Pcm86State before = pcm86;
    const int32_t left = event_remaining(EVENT_PCM86);
    ASSERT_EQ(statsave_save(file.c_str()), 0);

    power_on(SOUND_BOARD_26K);
    EXPECT_FALSE(event_is_queued(EVENT_PCM86));
    ASSERT_GE(statsave_load(file.c_str()), 0);
    EXPECT_EQ(std::memcmp(&pcm86, &before, sizeof before), 0);
    EXPECT_EQ(event_queue.items[EVENT_PCM86].callback, pcm86_irq_event);
    EXPECT_EQ(event_remaining(EVENT_PCM86), left);
    EXPECT_EQ(opna_chips[0].s.extend, 1); // the board byte's switch applied again
    EXPECT_EQ(iocore_inp8(kFormat), 0x32);
}

// A crafted record (positions and counts of FFFFFFFFh, samples and
// position at their extremes, a bad line and shift) loads into range and
// plays without touching memory outside the ring.
TEST_F(Pcm86MachineTest, CraftedRecordPlaysSafely) {
    power_on(SOUND_BOARD_86);
    for (uint32_t n = 0; n < 0x100; ++n) iocore_out8(kData, uint8_t(n));
    ASSERT_EQ(statsave_save(file.c_str()), 0);
    std::vector<uint8_t> bytes = read_file(file);
    const uint8_t *record = reinterpret_cast<const uint8_t *>(&pcm86);
    const auto at = std::search(bytes.begin(), bytes.end(), record, record + sizeof pcm86);
    ASSERT_NE(at, bytes.end());

    Pcm86State bad;
    std::memcpy(&bad, &*at, sizeof bad);
    bad.read_pos = bad.write_pos = -1;
    bad.real_count = bad.virtual_count = -1;
    bad.position = INT32_MAX;
    bad.mono[0] = bad.left[0] = bad.right[1] = INT32_MIN;
    bad.left[1] = bad.right[0] = INT32_MAX;
    bad.threshold = bad.slack = INT32_MAX;
    bad.volume_reg = -1;
    bad.frame_mask = -1;
    bad.frame_shift = 200;
    bad.irq = 0x77;
    bad.format = 0x70;
    bad.control = kPlay | kIrqEnable | 7;
    bad.clock_base = bad.clock_step = ~uint64_t{0};
    bad.irq_scheduled = 0xFF;
    std::memcpy(&*at, &bad, sizeof bad);
    write_file(file, bytes);
    ASSERT_GE(statsave_load(file.c_str()), 0);

    EXPECT_EQ(pcm86.read_pos, 0xFFFF);
    EXPECT_EQ(pcm86.write_pos, 0xFFFF);
    EXPECT_EQ(pcm86.real_count, 0);
    EXPECT_EQ(pcm86.virtual_count, 0);
    EXPECT_EQ(pcm86.frame_shift, 1);
    EXPECT_EQ(pcm86.frame_mask, 1);
    EXPECT_EQ(pcm86.irq, 0xFF);
    EXPECT_LE(pcm86.volume_reg, 15);
    // Fill and play through the wrap of the ring.
    for (uint32_t n = 0; n < 0x9000; ++n) iocore_out8(kData, uint8_t(n));
    iocore_out8(kStatus, 0xA0);
    play_frames(30);
    EXPECT_GE(pcm86.real_count, 0);
    EXPECT_LE(pcm86.real_count, 0x10000);
}

} // namespace
