// The classic FM generator alone: registers written through
// classic_fm_set_reg, keys through classic_fm_key_on, and the renderers
// adding into a plain buffer (no stream exists, so the syncs do nothing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "sound/classic_fm.h"
#include "tests/sound/audio_measure.h"

namespace {

constexpr double kChipRate = 3993600.0 / 72.0;
// Operator 0-3 (OP1-OP4) to its register offset: the slots lie 1, 3, 2, 4.
constexpr uint32_t kOpOffset[4] = {0x0, 0x8, 0x4, 0xC};

uint32_t shift_for(uint32_t rate) {
    return rate < 13867 ? 2 : rate < 27734 ? 1 : 0;
}

// The rate tables' formula: envelope increment per generator sample at
// table index i for the generator's rate shift.
double rate_base(int i, uint32_t shift) {
    const double f = i < 60 ? 1.0 + (i & 3) / 4.0 : 1.0;
    return std::pow(2.0, (i >> 2) - 1) * f * 72.0 * std::pow(2.0, 20.0 + shift);
}

class ClassicFmTest : public ::testing::Test {
  protected:
    ClassicFm fm{};

    void start(uint32_t rate, uint32_t volume = 128) {
        classic_fm_init(rate);
        classic_fm_set_volume(volume);
        classic_fm_set_reverb(0, 0);
        classic_fm_reset(&fm);
    }
    void write(uint32_t reg, uint8_t value, uint32_t base = 0) { classic_fm_set_reg(&fm, base, reg, value); }

    // Channel ch (0-5): algorithm, feedback, both sides.
    void channel(uint32_t ch, uint8_t algorithm, uint8_t feedback = 0) {
        const uint32_t base = ch < 3 ? 0 : 3;
        write(0xB0 + ch % 3, uint8_t(feedback << 3 | algorithm), base);
        write(0xB4 + ch % 3, 0xC0, base);
    }
    // One operator: MUL, TL (0 = loudest), AR, DR, SR, SL/RR byte; DT 0, KS 0.
    void op(uint32_t ch, int i, uint8_t mul, uint8_t tl = 0, uint8_t ar = 31, uint8_t dr = 0, uint8_t sr = 0,
            uint8_t sl_rr = 0x0F) {
        const uint32_t base = ch < 3 ? 0 : 3;
        const uint32_t slot = kOpOffset[i] + ch % 3;
        write(0x30 + slot, mul, base);
        write(0x40 + slot, tl, base);
        write(0x50 + slot, ar, base);
        write(0x60 + slot, dr, base);
        write(0x70 + slot, sr, base);
        write(0x80 + slot, sl_rr, base);
        write(0x90 + slot, 0, base);
    }
    void frequency(uint32_t ch, uint32_t fnum, uint32_t block) {
        const uint32_t base = ch < 3 ? 0 : 3;
        write(0xA4 + ch % 3, uint8_t(block << 3 | fnum >> 8), base);
        write(0xA0 + ch % 3, uint8_t(fnum), base);
    }
    // A plain carrier on channel ch: algorithm 7, every operator MUL 1.
    void plain_channel(uint32_t ch, uint8_t algorithm = 7) {
        channel(ch, algorithm);
        for (int i = 0; i < 4; ++i) op(ch, i, 1);
        frequency(ch, 618, 4);
    }
    void key(uint32_t ch, uint8_t ops) { classic_fm_key_on(&fm, ch, uint8_t(ops << 4)); }

    std::vector<int32_t> render(uint32_t frames, bool lrswap = false, int32_t fill = 0) {
        std::vector<int32_t> pcm(2 * size_t{frames}, fill);
        (lrswap ? classic_fm_render_lrswap : classic_fm_render)(&fm, pcm.data(), frames);
        return pcm;
    }
    // Frames rendered one by one until operator i of channel ch leaves `mode`.
    uint32_t frames_in_mode(uint32_t ch, int i, uint8_t mode, uint32_t limit) {
        uint32_t frames = 0;
        while (fm.ch[ch].op[i].env_mode == mode && frames < limit) {
            render(1);
            ++frames;
        }
        return frames;
    }
};

// The calculation rate is output frames per generator sample in 1/1024;
// quarter and half chip rates keep it near 814 for the low output rates.
TEST_F(ClassicFmTest, CalculationRateAndShiftPerOutputRate) {
    const struct {
        uint32_t rate, shift, calc_rate;
    } cases[] = {{11025, 2, 814}, {22050, 1, 814}, {44100, 0, 814}, {48000, 0, 886}, {96000, 0, 1772}};
    for (const auto &c : cases) {
        classic_fm_init(c.rate);
        EXPECT_EQ(classic_fm_config.rate_shift, c.shift) << c.rate;
        EXPECT_EQ(classic_fm_config.calc_rate, c.calc_rate) << c.rate;
    }
}

TEST_F(ClassicFmTest, TablesFollowTheirFormulas) {
    for (uint32_t rate : {44100u, 11025u}) {
        classic_fm_init(rate);
        const ClassicFmConfig &c = classic_fm_config;
        const uint32_t s = shift_for(rate);
        for (int i : {0, 1, 100, 256, 300, 511, 768, 1000, 1023}) {
            EXPECT_EQ(c.sine[i], int32_t(std::sin(2 * std::numbers::pi * i / 1024) * 32767)) << i;
            EXPECT_EQ(c.level[i], int32_t(16384 / std::pow(10.0, (1024 - i) * 0.09375 / 20))) << i;
            EXPECT_EQ(c.curve[i], int32_t(std::pow((i ^ 0x3FF) / 1024.0, 8) * 1024)) << i;
            EXPECT_EQ(c.curve[1024 + i], i);
        }
        EXPECT_EQ(c.sine[256], 32767);
        EXPECT_EQ(c.curve[0], 1016);
        EXPECT_EQ(c.curve[2048], 1024);

        // Detune rows 1-3 scaled to the generator's rate, 5-7 negative, 0 and 4 none.
        const struct {
            int row, key_code, value;
        } detune[] = {{0, 31, 0}, {4, 20, 0}, {1, 4, 1}, {1, 31, 8}, {2, 21, 8}, {3, 27, 20},
                      {5, 31, -8}, {6, 0, -1}, {7, 31, -22}};
        for (const auto &d : detune)
            EXPECT_EQ(c.detune[d.row][d.key_code], d.value * (1 << (s + 1))) << d.row << "/" << d.key_code;

        for (int i : {0, 3}) {
            EXPECT_EQ(c.decay_rate[i], 0u);
            EXPECT_EQ(c.attack_rate[i], 0u);
        }
        for (int i : {4, 5, 22, 37, 59, 60, 61, 63}) {
            EXPECT_EQ(c.decay_rate[i], uint32_t(rate_base(i, s) / 5514396)) << i;
            if (i < 62) {
                EXPECT_EQ(c.attack_rate[i], uint32_t(rate_base(i, s) / 399128)) << i;
            }
        }
        for (int i : {62, 63, 93}) EXPECT_EQ(c.attack_rate[i], 0x3FFFFFFu) << i;
        for (int i : {64, 80, 93}) EXPECT_EQ(c.decay_rate[i], c.decay_rate[63]) << i;
    }
}

TEST_F(ClassicFmTest, SetVolumeAndReverbStoreTheirSettings) {
    classic_fm_set_volume(128);
    EXPECT_EQ(classic_fm_config.volume, 160u);
    classic_fm_set_volume(3);
    EXPECT_EQ(classic_fm_config.volume, 3u);
    const struct {
        uint32_t mask, level, on, left, right;
    } cases[] = {{1, 12, 1, 12, 0}, {2, 12, 1, 0, 12}, {3, 24, 1, 24, 24}, {0, 12, 0, 0, 0}, {4, 12, 0, 0, 0},
                 {3, 0, 0, 0, 0}};
    for (const auto &c : cases) {
        classic_fm_set_reverb(c.mask, c.level);
        EXPECT_EQ(classic_fm_config.reverb_on, c.on) << c.mask << "/" << c.level;
        if (c.on) {
            EXPECT_EQ(classic_fm_config.reverb_left, c.left);
            EXPECT_EQ(classic_fm_config.reverb_right, c.right);
        }
    }
}

// Reset writes FFh to every register: silent total level, algorithm 7,
// feedback 7, both sides, latch 3Fh; nothing is added even when keyed.
TEST_F(ClassicFmTest, ResetLeavesEveryRegisterFFAndAddsNothing) {
    start(44100);
    EXPECT_EQ(fm.channels, 3u);
    for (const ClassicFmChannel &ch : fm.ch) {
        EXPECT_EQ(ch.algorithm, 7);
        EXPECT_EQ(ch.feedback_shift, 1);
        EXPECT_EQ(ch.pan, 0xC0);
        EXPECT_EQ(ch.freq_latch, 0x3F);
        EXPECT_EQ(ch.output_mask, 0x0F);
        for (const ClassicFmOperator &op : ch.op) {
            EXPECT_EQ(op.total_level, 0);
            EXPECT_EQ(op.multiple, 30u);
            EXPECT_EQ(op.env_mode, CLASSIC_FM_ENV_OFF);
            EXPECT_EQ(op.env_counter, kClassicFmEnvSilent);
            EXPECT_EQ(op.sustain_level, 0x7E00000u);
        }
    }
    const std::vector<int32_t> untouched(2 * 256, 7);
    EXPECT_EQ(render(256, false, 7), untouched);
    EXPECT_EQ(render(256, true, 7), untouched);
    for (uint32_t ch = 0; ch < 3; ++ch) key(ch, 0x0F);
    EXPECT_EQ(render(256, false, 7), untouched);
}

// The low byte combines with the last A4h value; after reset that is 3Fh.
TEST_F(ClassicFmTest, LowFrequencyByteUsesTheLatchedHighByte) {
    start(44100);
    write(0xA0, 0x80); // latch 3Fh: block 7, F-number 780h
    EXPECT_EQ(fm.ch[0].freq, 0x780u << 7);
    EXPECT_EQ(fm.ch[0].key_code, 31);
    write(0xA5, 0x12); // channel 2: block 2, F-number high 2
    write(0xA1, 0x34);
    EXPECT_EQ(fm.ch[1].freq, 0x234u << 2);
    EXPECT_EQ(fm.ch[1].key_code, 8);
    write(0xA1, 0x00); // the latch stays
    EXPECT_EQ(fm.ch[1].freq, 0x200u << 2);
    // At 22,050 Hz the generator runs at half rate, so the step doubles.
    start(22050);
    write(0xA4, 0x22);
    write(0xA0, 0x6A);
    EXPECT_EQ(fm.ch[0].freq, 0x26Au << 5);
}

// F-number x 2^(block - 1) x 55,466.67 / 2^20 Hz, times MUL (half for MUL 0).
TEST_F(ClassicFmTest, SingleCarrierPlaysItsFrequency) {
    const struct {
        uint32_t rate, fnum, block, mul;
    } cases[] = {
        {44100, 618, 4, 1}, {44100, 1024, 3, 0}, {44100, 700, 2, 3}, {44100, 1200, 6, 2},
        {22050, 618, 4, 1}, {22050, 1000, 5, 2}, {22050, 1024, 3, 0}, {11025, 618, 4, 1}, {96000, 618, 4, 5},
    };
    for (const auto &c : cases) {
        start(c.rate);
        channel(0, 7);
        op(0, 3, uint8_t(c.mul));
        frequency(0, c.fnum, c.block);
        key(0, 0x8);
        const std::vector<int32_t> pcm = render(c.rate);
        const double expected =
            c.fnum * std::pow(2.0, int(c.block) - 1) * kChipRate / 1048576.0 * (c.mul ? c.mul : 0.5);
        const AudioChannel left = audio_slice(audio_channel(pcm, 0), c.rate / 10, c.rate);
        EXPECT_NEAR(crossing_frequency(left, c.rate), expected, expected * 0.005)
            << c.rate << " Hz, F " << c.fnum << " block " << c.block << " MUL " << c.mul;
    }
}

// Attack runs the counter from 0 to 4000000h and decay from there to the
// sustain level, each at its table increment per generator sample; the
// sustain level sits SL x 3 dB below the peak.
TEST_F(ClassicFmTest, AttackAndDecayLastWhatTheRatesSay) {
    constexpr uint32_t kAr = 10, kDr = 12, kSl = 5;
    for (uint32_t rate : {44100u, 22050u}) {
        const uint32_t s = shift_for(rate);
        start(rate);
        channel(0, 7);
        op(0, 3, 1, 0, kAr, kDr, 0, kSl << 4 | 0x0F);
        frequency(0, 618, 4); // key code 16: rate key 2 with KS 0
        key(0, 0x8);
        const uint32_t rate_key = 16 >> 3;
        const double attack_step = std::trunc(rate_base(int(2 * kAr + rate_key), s) / 399128);
        const double decay_step = std::trunc(rate_base(int(2 * kDr + rate_key), s) / 5514396);
        const double generator_rate = kChipRate / (1 << s);
        const double attack = std::ceil(0x4000000 / attack_step) / generator_rate;
        const double decay = std::ceil(kSl * 0x200000 / decay_step) / generator_rate;

        const uint32_t attack_frames = frames_in_mode(0, 3, CLASSIC_FM_ENV_ATTACK, 10 * rate);
        EXPECT_NEAR(double(attack_frames) / rate, attack, attack * 0.02) << rate;
        const uint32_t decay_frames = frames_in_mode(0, 3, CLASSIC_FM_ENV_DECAY, 10 * rate);
        EXPECT_NEAR(double(decay_frames) / rate, decay, decay * 0.02) << rate;
        EXPECT_EQ(fm.ch[0].op[3].env_mode, CLASSIC_FM_ENV_SUSTAIN);
        const double sustained = audio_rms(audio_channel(render(rate / 4), 0));

        start(rate);
        channel(0, 7);
        op(0, 3, 1); // DR 0: stays at the peak
        frequency(0, 618, 4);
        key(0, 0x8);
        render(rate / 2);
        const double peak = audio_rms(audio_channel(render(rate / 4), 0));
        EXPECT_NEAR(sustained / peak, std::pow(10.0, -3.0 * kSl / 20), 0.02 * sustained / peak) << rate;
    }
}

// Key-off from the attack side keeps the attenuation: the counter moves to
// the same curve value on the decay side. Release then runs out, the
// operator goes off and the renderer stops adding.
TEST_F(ClassicFmTest, KeyOffReleasesFromTheSameAttenuation) {
    start(44100);
    channel(0, 7);
    op(0, 3, 1, 0, 5, 0, 0, 0x0F);
    frequency(0, 618, 4);
    key(0, 0x8);
    ClassicFmOperator &op4 = fm.ch[0].op[3];
    ASSERT_EQ(op4.env_mode, CLASSIC_FM_ENV_ATTACK);
    op4.env_counter = 0x2000000;
    key(0, 0x0);
    EXPECT_EQ(op4.env_mode, CLASSIC_FM_ENV_RELEASE);
    EXPECT_EQ(op4.env_counter, (uint32_t(classic_fm_config.curve[512]) << 16) + 0x4000000);
    EXPECT_EQ(op4.env_end, kClassicFmEnvSilent);
    EXPECT_EQ(op4.env_step, op4.release_step);

    // RR 15 from there: gone within a few milliseconds, then nothing is added.
    render(4410);
    EXPECT_EQ(op4.env_mode, CLASSIC_FM_ENV_OFF);
    EXPECT_EQ(fm.ch[0].playing_ops & 0x8, 0);
    EXPECT_EQ(fm.playing, 0u);
    EXPECT_EQ(render(64, false, 3), std::vector<int32_t>(128, 3));
}

TEST_F(ClassicFmTest, KeyOffFromDecayKeepsTheCounter) {
    start(44100);
    plain_channel(0);
    op(0, 3, 1, 0, 31, 3, 0, 0xFF);
    key(0, 0x8);
    render(2000);
    ClassicFmOperator &op4 = fm.ch[0].op[3];
    ASSERT_EQ(op4.env_mode, CLASSIC_FM_ENV_DECAY);
    const uint32_t counter = op4.env_counter;
    key(0, 0x0);
    EXPECT_EQ(op4.env_mode, CLASSIC_FM_ENV_RELEASE);
    EXPECT_EQ(op4.env_counter, counter);
    // SL 15 / RR 15 written while releasing cuts the operator at once.
    write(0x8C, 0xFF);
    EXPECT_EQ(op4.env_mode, CLASSIC_FM_ENV_OFF);
    render(100); // the cut operator stays silent and in range
    EXPECT_EQ(op4.env_counter, kClassicFmEnvSilent);
}

// Carriers per algorithm, and which operator modulates which carrier: a
// carrier keyed alone sounds; a modulator keyed with a carrier changes the
// carrier's sound only when it feeds it directly.
TEST_F(ClassicFmTest, AlgorithmsRouteOperators) {
    const struct {
        uint8_t algorithm, carriers;
        uint8_t feeds[4]; // per operator: the carriers it modulates directly
    } cases[] = {
        {0, 0x8, {0, 0, 0x8, 0}},   {1, 0x8, {0, 0, 0x8, 0}},   {2, 0x8, {0x8, 0, 0x8, 0}},
        {3, 0x8, {0, 0x8, 0x8, 0}}, {4, 0xA, {0x2, 0, 0x8, 0}}, {5, 0xE, {0xE, 0, 0, 0}},
        {6, 0xE, {0x2, 0, 0, 0}},   {7, 0xF, {0, 0, 0, 0}},
    };
    const auto keyed = [&](uint8_t algorithm, uint8_t ops) {
        start(44100);
        plain_channel(0, algorithm);
        key(0, ops);
        return render(2048);
    };
    const std::vector<int32_t> silence(2 * 2048, 0);
    for (const auto &c : cases) {
        for (int carrier = 0; carrier < 4; ++carrier) {
            const uint8_t cbit = uint8_t(1 << carrier);
            const std::vector<int32_t> alone = keyed(c.algorithm, cbit);
            EXPECT_EQ(alone != silence, (c.carriers & cbit) != 0) << "algorithm " << int(c.algorithm) << " OP"
                                                                   << carrier + 1;
            if (!(c.carriers & cbit)) continue;
            for (int m = 0; m < 4; ++m) {
                const uint8_t mbit = uint8_t(1 << m);
                if (c.carriers & mbit) continue;
                EXPECT_EQ(keyed(c.algorithm, cbit | mbit) != alone, (c.feeds[m] & cbit) != 0)
                    << "algorithm " << int(c.algorithm) << ": OP" << m + 1 << " into OP" << carrier + 1;
            }
        }
    }
}

// OP1 feeds itself back: without feedback it is the same sine as OP4.
TEST_F(ClassicFmTest, FeedbackShapesOp1Only) {
    const auto one = [&](int i, uint8_t feedback) {
        start(44100);
        plain_channel(0);
        channel(0, 7, feedback);
        key(0, uint8_t(1 << i));
        return render(2048);
    };
    EXPECT_EQ(one(0, 0), one(3, 0));
    EXPECT_NE(one(0, 7), one(0, 0));
    EXPECT_EQ(one(3, 7), one(3, 0));
}

// Pan 40h/80h reach one side only on channels in stereo mode; 00h and C0h,
// and every pan without stereo mode, reach both alike.
TEST_F(ClassicFmTest, PanNeedsTheStereoFlag) {
    const struct {
        bool stereo;
        uint8_t pan;
        bool left, right;
    } cases[] = {{false, 0x40, true, true}, {false, 0x80, true, true}, {false, 0x00, true, true},
                 {true, 0x40, false, true}, {true, 0x80, true, false}, {true, 0x00, true, true},
                 {true, 0xC0, true, true}};
    for (const auto &c : cases) {
        start(44100);
        plain_channel(0);
        classic_fm_set_config(&fm, 3, 0x1 | (c.stereo ? kClassicFmStereo : 0));
        write(0xB4, c.pan);
        key(0, 0x8);
        const std::vector<int32_t> pcm = render(2048);
        const double left = audio_rms(audio_channel(pcm, 0)), right = audio_rms(audio_channel(pcm, 1));
        EXPECT_EQ(left > 0, c.left) << "stereo " << c.stereo << " pan " << int(c.pan);
        EXPECT_EQ(right > 0, c.right) << "stereo " << c.stereo << " pan " << int(c.pan);
        if (c.left && c.right) {
            EXPECT_EQ(audio_channel(pcm, 0), audio_channel(pcm, 1));
        }
    }
    // Channels whose bit is clear keep their mode.
    start(44100);
    plain_channel(1);
    classic_fm_set_config(&fm, 3, 0x1 | kClassicFmStereo);
    write(0xB5, 0x40);
    key(1, 0x8);
    const std::vector<int32_t> pcm = render(1024);
    EXPECT_EQ(audio_channel(pcm, 0), audio_channel(pcm, 1));
}

// In channel-3 mode OP1-OP3 of channel index 2 take their own frequencies
// (A9h OP1, AAh OP2, A8h OP3); otherwise every operator takes A2h's.
TEST_F(ClassicFmTest, ChannelThreeModeGivesOperatorsTheirOwnFrequency) {
    const struct {
        uint8_t mode;
        int op;
        double expected; // F-numbers 618 (channel), 700 (A9h), 800 (AAh), 900 (A8h), block 4
    } cases[] = {{0x40, 0, 700}, {0x40, 1, 800}, {0x40, 2, 900}, {0x40, 3, 618}, {0x80, 0, 700}, {0x00, 0, 618}};
    for (const auto &c : cases) {
        start(44100);
        fm.ch[2].special_mode = c.mode; // register 27h, set by the chip front end
        plain_channel(2);
        const uint32_t special[3] = {900, 700, 800};
        for (uint32_t n = 0; n < 3; ++n) {
            write(0xAC + n, uint8_t(4 << 3 | special[n] >> 8));
            write(0xA8 + n, uint8_t(special[n]));
        }
        key(2, uint8_t(1 << c.op));
        const std::vector<int32_t> pcm = render(44100);
        const double hz = c.expected * 8 * kChipRate / 1048576.0;
        EXPECT_NEAR(crossing_frequency(audio_channel(pcm, 0), 44100), hz, hz * 0.005)
            << "mode " << int(c.mode) << " OP" << c.op + 1;
    }
}

// CSM: all four operators of channel index 2 are keyed off and on again,
// so each restarts its attack.
TEST_F(ClassicFmTest, CsmRestartsEveryOperatorOfChannelThree) {
    start(44100);
    plain_channel(2);
    for (int i = 0; i < 4; ++i) op(2, i, 1, 0, 20);
    key(2, 0x3);
    render(44100);
    ASSERT_EQ(fm.ch[2].op[0].env_mode, CLASSIC_FM_ENV_SUSTAIN);
    const uint32_t playing = fm.playing;
    classic_fm_csm(&fm);
    EXPECT_EQ(fm.playing, playing + 2);
    EXPECT_EQ(fm.ch[2].playing_ops, 0x0F);
    for (const ClassicFmOperator &op : fm.ch[2].op) {
        EXPECT_EQ(op.env_mode, CLASSIC_FM_ENV_ATTACK);
        EXPECT_EQ(op.env_counter, 0u);
        EXPECT_EQ(op.phase, 0u);
    }
    EXPECT_GT(audio_peak(audio_channel(render(4410), 0)), 0);
}

// SSG-EG 0Bh and 0Dh hold the sustain level; other shapes let it fall at SR.
TEST_F(ClassicFmTest, SsgEnvelopeHoldKeepsTheSustainLevel) {
    const struct {
        uint8_t shape;
        bool holds;
    } cases[] = {{0x0B, true}, {0x0D, true}, {0x00, false}, {0x08, false}, {0x0E, false}};
    for (const auto &c : cases) {
        start(44100);
        plain_channel(0);
        op(0, 3, 1, 0, 31, 31, 16, 0x3F);
        write(0x9C, c.shape);
        key(0, 0x8);
        const double early = audio_rms(audio_slice(audio_channel(render(44100), 0), 2205, 2205));
        const double late = audio_rms(audio_channel(render(4410), 0));
        if (c.holds) {
            EXPECT_NEAR(late, early, early * 0.02) << int(c.shape);
        } else {
            EXPECT_LT(late, early * 0.5) << int(c.shape);
        }
    }
}

// Output rates above 1,024 units per frame hold one generator sample over
// more than one frame; both renderers carry the remainder and agree while
// the reverb is off.
TEST_F(ClassicFmTest, RenderersCarryTheRemainderAndAgreeWithoutReverb) {
    for (uint32_t rate : {96000u, 44100u, 11025u}) {
        start(rate);
        plain_channel(0);
        key(0, 0xF);
        const std::vector<int32_t> plain = render(5000);
        const uint32_t remainder = fm.remainder;
        EXPECT_LT(remainder, classic_fm_config.calc_rate);
        start(rate);
        plain_channel(0);
        key(0, 0xF);
        EXPECT_EQ(render(5000, true), plain) << rate;
        EXPECT_EQ(fm.remainder, remainder);
    }
}

// Six channels of four carriers, all in phase: the sums pass 32 bits on the
// way, the result is still 24 single operators; half the volume gives half.
TEST_F(ClassicFmTest, FullMixDoesNotOverflow) {
    start(44100);
    plain_channel(0);
    key(0, 0x8);
    const double one = audio_peak(audio_channel(render(2048), 0));

    start(44100);
    classic_fm_set_config(&fm, 6, 0);
    for (uint32_t ch = 0; ch < 6; ++ch) plain_channel(ch);
    for (uint32_t ch = 0; ch < 6; ++ch) key(ch, 0xF);
    const std::vector<int32_t> full = render(2048);
    EXPECT_NEAR(audio_peak(audio_channel(full, 0)), 24 * one, 24 * one * 0.01);
    EXPECT_NEAR(audio_peak(audio_channel(full, 1)), 24 * one, 24 * one * 0.01);

    start(44100, 64);
    classic_fm_set_config(&fm, 6, 0);
    for (uint32_t ch = 0; ch < 6; ++ch) plain_channel(ch);
    for (uint32_t ch = 0; ch < 6; ++ch) key(ch, 0xF);
    EXPECT_NEAR(audio_peak(audio_channel(render(2048), 0)), 12 * one, 12 * one * 0.01);
}

// The lrswap renderer's reverb feeds each side into the other: a left-only
// full mix at level 24 gives right = L x 24/32 against left = L x (1 + 24/128).
TEST_F(ClassicFmTest, ReverbCrossFeedsTheSides) {
    const struct {
        uint32_t mask;
        double right_over_left;
    } cases[] = {{3, 0.75 / 1.1875}, {1, 0.75 / 1.1875}, {2, 0.0}};
    for (const auto &c : cases) {
        start(44100);
        classic_fm_set_reverb(c.mask, 24);
        classic_fm_set_config(&fm, 6, 0x3F | kClassicFmStereo);
        for (uint32_t ch = 0; ch < 6; ++ch) plain_channel(ch);
        for (uint32_t ch = 0; ch < 3; ++ch) write(0xB4 + ch, 0x80);
        for (uint32_t ch = 0; ch < 3; ++ch) write(0xB4 + ch, 0x80, 3);
        for (uint32_t ch = 0; ch < 6; ++ch) key(ch, 0xF);
        const std::vector<int32_t> pcm = render(4096, true);
        const AudioChannel left = audio_channel(pcm, 0), right = audio_channel(pcm, 1);
        EXPECT_NEAR(audio_peak(right) / audio_peak(left), c.right_over_left, 0.01) << c.mask;
        // Frame by frame too: a wrapped sum would break the proportion.
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_NEAR(right[i], left[i] * c.right_over_left, 2 + std::fabs(left[i]) * 0.01)
                << "frame " << i << ", mask " << c.mask;
        // The plain renderer leaves the reverb out.
        start(44100);
        classic_fm_set_reverb(c.mask, 24);
        classic_fm_set_config(&fm, 3, 0x1 | kClassicFmStereo);
        plain_channel(0);
        write(0xB4, 0x80);
        key(0, 0xF);
        EXPECT_EQ(audio_peak(audio_channel(render(2048), 1)), 0.0);
    }
}

} // namespace
