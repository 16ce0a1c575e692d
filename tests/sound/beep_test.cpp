// The beeper on a bare main board: the guest programs timer channel 1 and
// the speaker gate through the port table, time runs on the scheduler, and
// the host pulls one block per frame; the blocks are measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "bus/iocore.h"
#include "core/machine_config.h"
#include "board/pit.h"
#include "board/sysports.h"
#include "sound/sound.h"
#include "tests/board/sysports_test_rig.h"
#include "tests/sound/audio_measure.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint8_t kPitControl = 0x77, kPitBeep = 0x73, kPortCBits = 0x37;
constexpr uint8_t kSpeakerOn = 0x06, kSpeakerOff = 0x07; // port C bit 3 reset / set
constexpr int32_t kFullTone = 4 * 3 * 256;                // four quarters at volume 3

class BeepTest : public BoardTest {
  protected:
    // The sound parts of a power-on, in the machine's order: stream clock,
    // device resets (the timer and the system port), the board reset with
    // the beeper, then the binds with the beeper's registration.
    void boot(uint32_t base_clock, uint32_t multiplier) {
        set_clock(base_clock, multiplier);
        machine_config.sample_rate = kRate;
        machine_config.beep_volume = 3;
        power_on();
        ASSERT_EQ(sound_create(kRate, 0), 0);
        beep_init(kRate);
        beep_set_volume(machine_config.beep_volume);
        sound_change_clock();
        beep_change_clock();
        sound_reset();
        pit_reset(machine_config);
        systemport_reset(machine_config);
        fmboard_reset(machine_config, 0);
        pit_bind();
        systemport_bind();
        fmboard_bind();
    }
    void TearDown() override {
        sound_destroy();
        BoardTest::TearDown();
    }

    static void out(uint32_t port, uint8_t value) { iocore_out8(port, value); }
    // Channel 1 in PIT mode 3 (square wave) with a two-byte count.
    static void program_tone(uint16_t count) {
        out(kPitControl, 0x76);
        out(kPitBeep, uint8_t(count));
        out(kPitBeep, uint8_t(count >> 8));
    }

    // Runs `blocks` frames, pulling the stream's block after each, as the
    // host does; returns the interleaved samples.
    std::vector<int32_t> run_blocks(uint32_t blocks) {
        std::vector<int32_t> samples;
        for (uint32_t i = 0; i < blocks; ++i) {
            run_clocks(frame_clocks());
            samples_append(samples);
        }
        return samples;
    }
    static void samples_append(std::vector<int32_t> &samples) {
        int32_t *pcm = sound_lock_pcm();
        EXPECT_NE(pcm, nullptr);
        if (!pcm) return;
        samples.insert(samples.end(), pcm, pcm + 2 * sound_stream.block_frames);
        sound_unlock_pcm(pcm);
    }
};

TEST_F(BeepTest, DefaultCountsSoundTwoKilohertzOnBothClockFamilies) {
    struct Case {
        uint32_t base_clock;
        uint16_t count;
        double frequency;
    };
    const Case cases[] = {{kBaseClock8MHzLine, 998, 2000.8}, {kBaseClock5MHzLine, 1229, 1999.7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        boot(c.base_clock, 8);
        program_tone(c.count);
        out(kPortCBits, kSpeakerOn);
        const std::vector<int32_t> samples = run_blocks(12);
        const AudioChannel left = audio_channel(samples, 0);
        const AudioChannel right = audio_channel(samples, 1);
        EXPECT_EQ(left, right);
        const AudioChannel steady = audio_slice(left, 1000, 8192);
        EXPECT_NEAR(crossing_frequency(steady, kRate), c.frequency, c.frequency * 0.005);
        const SpectralPeak peak = dft_peak(steady, kRate, 1000, 4000);
        EXPECT_NEAR(peak.frequency, c.frequency, c.frequency * 0.005);
        // A square wave of +-3072: its fundamental is 4/pi of that.
        EXPECT_EQ(audio_peak(steady), kFullTone);
        EXPECT_NEAR(peak.amplitude, kFullTone * 4 / 3.14159265, kFullTone * 0.05);
    }
}

// Below count 128 there is no tone: a full sample with the speaker on is
// -4 x V x 256, and the sample the speaker comes on in carries its on part.
TEST_F(BeepTest, ToneStepZeroHoldsTheLowLevelAfterAPositiveEdge) {
    boot(kBaseClock5MHzLine, 8);
    program_tone(100);
    ASSERT_EQ(beep_state.tone_step, 0);
    run_clocks(12'345);
    out(kPortCBits, kSpeakerOn);
    const AudioChannel left = audio_channel(run_blocks(2), 0);
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    EXPECT_GT(left[span.begin], 0);
    EXPECT_LE(left[span.begin], 3 * 1024);
    for (size_t i = span.begin + 1; i < left.size(); ++i) ASSERT_EQ(left[i], -kFullTone) << i;
}

TEST_F(BeepTest, ChangesInsideOneSampleAddTheirOnTimes) {
    boot(kBaseClock5MHzLine, 8);
    program_tone(1229);
    run_clocks(50'000);
    sound_sync();
    const uint32_t first = sound_stream.block_frames - sound_stream.free_frames; // frame at the list start
    const uint32_t list = beep_state.list_clock;
    const uint32_t step = beep_config.clock_step;
    // Four changes between 1.0 and 2.0 samples after the list start: on,
    // off, on, off.
    ASSERT_EQ(600 * step / 0x10000, 1u);
    ASSERT_EQ(750 * step / 0x10000, 1u);
    const uint32_t at[4] = {list + 600, list + 650, list + 700, list + 750};
    ASSERT_GT(at[0], now());
    for (int i = 0; i < 4; ++i) {
        run_clocks(at[i] - now());
        ASSERT_EQ(now(), at[i]);
        out(kPortCBits, i % 2 ? kSpeakerOff : kSpeakerOn);
    }
    const uint32_t on_time = (at[1] - at[0]) * step + (at[3] - at[2]) * step;
    int32_t *pcm = sound_lock_pcm();
    ASSERT_NE(pcm, nullptr);
    for (uint32_t frame = 0; frame < sound_stream.block_frames; ++frame) {
        const int32_t expected = frame == first + 1 ? int32_t(on_time * 3) >> 6 : 0;
        ASSERT_EQ(pcm[2 * frame], expected) << frame;
        ASSERT_EQ(pcm[2 * frame + 1], expected) << frame;
    }
    sound_unlock_pcm(pcm);
}

TEST_F(BeepTest, VolumeZeroAddsNothing) {
    boot(kBaseClock5MHzLine, 8);
    beep_set_volume(0);
    program_tone(1229);
    out(kPortCBits, kSpeakerOn);
    const AudioChannel left = audio_channel(run_blocks(3), 0);
    EXPECT_EQ(audio_peak(left), 0.0);
    // The option's four steps scale the tone.
    beep_set_volume(5); // AND 3
    EXPECT_EQ(beep_config.volume, 1u);
    EXPECT_EQ(audio_peak(audio_channel(run_blocks(2), 0)), 4 * 256);
}

TEST_F(BeepTest, The129thChangeBetweenRendersRendersFirst) {
    boot(kBaseClock5MHzLine, 8);
    program_tone(1229);
    run_blocks(1);
    const uint32_t free_before = sound_stream.free_frames;
    // Changes 1000 clocks apart (more than the minimum step of 445, a sample).
    for (int i = 0; i < 128; ++i) {
        run_clocks(1000);
        out(kPortCBits, i % 2 ? kSpeakerOff : kSpeakerOn);
    }
    EXPECT_EQ(beep_state.event_count, 128u);
    EXPECT_EQ(sound_stream.free_frames, free_before) << "nothing rendered yet";
    run_clocks(1000);
    out(kPortCBits, kSpeakerOn);
    EXPECT_LT(sound_stream.free_frames, free_before);
    EXPECT_EQ(beep_state.event_count, 1u) << "the list restarted before the change was kept";

    // Changes too close together to render (all at the clock of that
    // render, less than a sample past where it ended): the list fills at 256
    // and the level still follows the speaker.
    for (int i = 0; i < 301; ++i)
        out(kPortCBits, i % 2 ? kSpeakerOn : kSpeakerOff);
    EXPECT_EQ(beep_state.event_count, 256u);
    EXPECT_EQ(beep_state.level, 0u);
    run_blocks(1);
}

// PIT-DAC: the guest writes channel 1 counts in mode 0 at an even pace (each
// count runs out before the next, as sampled sound does); each count c plays
// from its write, for as long as the pace, as a level of c x 3 x 80 around
// the middle level 118.4 x 3 x 80, in the samples its time covers.
TEST_F(BeepTest, LoggedPitDacRampPlaysBackAsTheRamp) {
    boot(kBaseClock5MHzLine, 8);
    out(kPitControl, 0x50); // channel 1, low byte only, mode 0
    EXPECT_EQ(beep_state.mode, BEEP_PIT_DAC);
    out(kPortCBits, kSpeakerOn);
    constexpr int kFirst = 4, kLast = 63; // counts below 3 would run 65536
    constexpr uint32_t kPace = 600;       // clocks: 1.35 samples at 19.66 MHz
    for (int v = kFirst; v <= kLast; ++v) {
        run_clocks(kPace);
        out(kPitBeep, uint8_t(v));
    }
    EXPECT_EQ(beep_state.pcm_write, uint32_t(kLast - kFirst + 1));
    const AudioChannel left = audio_channel(run_blocks(1), 0);
    std::vector<int> counts;
    for (double s : left) {
        if (s == 0) continue; // nothing plays: no count sits exactly at the middle level
        const int x = int(s) + 3 * 9472;
        ASSERT_EQ(x % 240, 0) << s;
        counts.push_back(x / 240);
    }
    // Every count for its time (one or two samples), in order; then the
    // output falls silent.
    for (size_t i = 1; i < counts.size(); ++i) ASSERT_LE(counts[i - 1], counts[i]) << i;
    for (size_t i = 2; i < counts.size(); ++i) ASSERT_NE(counts[i - 2], counts[i]) << i;
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    ASSERT_EQ(counts.size(), size_t(kLast - kFirst + 1));
    for (size_t i = 0; i < counts.size(); ++i) ASSERT_EQ(counts[i], kFirst + int(i));

    // Without a write since the last render the output is silent again.
    const AudioChannel after = audio_channel(run_blocks(2), 0);
    EXPECT_EQ(audio_peak(after), 0.0);
}

// A sync can land on the clock where the next sample has ended in whole
// clocks but not yet in the part of a clock the stream carries: it renders
// the samples due and no more, and each of them still plays the count
// written before its own clock (it once spread them over the span as after
// a drop, a sample's slip at the end).
TEST_F(BeepTest, PitDacSyncInsideTheCarriedFractionKeepsEachSampleOnItsClock) {
    boot(kBaseClock5MHzLine, 8);
    out(kPitControl, 0x50); // channel 1, low byte only, mode 0
    out(kPortCBits, kSpeakerOn);
    const uint64_t real = pccore.real_clock;
    // Syncs until the stream carries a fraction, then the first length of
    // 30 frames or more whose whole-clock end falls inside it.
    while (sound_stream.clock_fraction == 0) {
        run_clocks(1001);
        sound_sync();
    }
    const uint32_t start = sound_stream.last_sync_clock;
    const uint64_t fraction = sound_stream.clock_fraction;
    uint32_t frames = 30;
    uint64_t elapsed = 0;
    for (;; ++frames) {
        elapsed = ((frames + 1) * real + kRate - 1) / kRate;
        if (elapsed * kRate - (frames + 1) * real < fraction) break;
        ASSERT_LT(frames, 1000u);
    }
    const size_t held = size_t(sound_stream.write_position - sound_stream.buffer);
    // A ramp of counts every 600 clocks (each runs out before the next).
    std::vector<std::pair<uint32_t, int>> writes;
    for (int v = 4; board_now() + 600 < start + elapsed; v = v == 63 ? 4 : v + 1) {
        run_clocks(600);
        writes.emplace_back(board_now(), v);
        out(kPitBeep, uint8_t(v));
    }
    run_clocks(uint32_t(start + elapsed - board_now()));
    sound_sync();
    ASSERT_EQ(size_t(sound_stream.write_position - sound_stream.buffer), held + 2 * frames);
    const int32_t *pcm = sound_stream.buffer + held;
    uint32_t checked = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t clock = start + uint32_t((i * real + fraction) / kRate);
        int expected = 0;
        for (const auto &[at, v] : writes)
            if (int32_t(clock - at) >= 0) expected = v;
        if (!expected || int32_t(clock - writes.back().first) >= 0) continue;
        ASSERT_EQ((pcm[2 * i] + 3 * 9472) % 240, 0) << i;
        EXPECT_EQ((pcm[2 * i] + 3 * 9472) / 240, expected) << "sample " << i << " of " << frames;
        ++checked;
    }
    EXPECT_GT(checked, frames / 2);
}

TEST_F(BeepTest, PitDacWithTheSpeakerOffIsSilentButLogs) {
    boot(kBaseClock5MHzLine, 8);
    out(kPitControl, 0x50);
    for (int v = 0; v < 100; ++v) {
        run_clocks(400);
        out(kPitBeep, uint8_t(v));
    }
    EXPECT_EQ(beep_state.pcm_write, 100u);
    EXPECT_EQ(audio_peak(audio_channel(run_blocks(2), 0)), 0.0);
}

// A two-byte count in PIT-DAC mode is one log entry, completed by its high
// byte; a control word after a long pause starts the log over.
TEST_F(BeepTest, TwoByteCountsAreOneEntryAndAnIdleLogRestarts) {
    boot(kBaseClock5MHzLine, 8);
    out(kPitControl, 0x70); // low then high byte, mode 0
    out(kPitBeep, 0x34);
    out(kPitBeep, 0x12);
    out(kPitBeep, 0x78);
    out(kPitBeep, 0x56);
    EXPECT_EQ(beep_state.pcm_write, 2u);
    EXPECT_EQ(beep_pcm_log.values[0], 0x1234);
    EXPECT_EQ(beep_pcm_log.values[1], 0x5678);
    run_clocks(19'000'000);
    out(kPitControl, 0x70);
    EXPECT_EQ(beep_state.pcm_write, 2u) << "19,000,000 clocks is not idle yet";
    run_clocks(1'000'000);
    out(kPitControl, 0x70);
    EXPECT_EQ(beep_state.pcm_write, 0u);
    EXPECT_EQ(beep_state.pcm_read, 0u);
}

TEST_F(BeepTest, MeasuredOffsetCentresPitDacAndIsKept) {
    boot(kBaseClock5MHzLine, 8);
    beep_offset_estimate = BeepOffsetEstimate{}; // as at program load
    machine_config.beep_no_offset = 1;
    out(kPitControl, 0x50);
    out(kPortCBits, kSpeakerOn);
    for (int i = 0; i < 1000; ++i) { // some 1,100 samples
        run_clocks(500);
        out(kPitBeep, 50);
    }
    const AudioChannel left = audio_channel(run_blocks(1), 0);
    EXPECT_EQ(audio_peak(left), 0.0) << "a constant count is its own mean";
    EXPECT_EQ(beep_offset_estimate.count, 500);
    EXPECT_EQ(beep_offset_estimate.mean, 50 * 240);
    // Counts after the 500th sample no longer move the estimate.
    for (int i = 0; i < 400; ++i) {
        run_clocks(1000);
        out(kPitBeep, 100);
    }
    const AudioChannel later = audio_channel(run_blocks(1), 0);
    EXPECT_EQ(audio_peak(later), 50 * 240);
    EXPECT_EQ(beep_offset_estimate.mean, 50 * 240);
    machine_config.beep_no_offset = 0;
}

} // namespace
