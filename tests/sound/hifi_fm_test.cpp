// The high-accuracy OPNA engine's FM part through its flat calls: the tables
// against their formulas, the prescaler, the pitch of a lone carrier, the
// LFO control, channels 4-6, the envelope's instant attack, total level,
// feedback, CSM latching and the FM volume.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "sound/hifi.h"
#include "sound/hifi_opna.h"
#include "sound/opna.h"
#include "sound/stream.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/hifi_engine_rig.h"

namespace {

double peak_of(const std::vector<int32_t> &pcm, int side) {
    return audio_peak(audio_channel(pcm, side));
}

// ---- Tables -------------------------------------------------------------------

TEST(HifiFmTables, LogSineAndLogToLinear) {
    HifiEngine engine; // builds the tables
    const HifiFmTables &t = hifi_fm_tables;
    for (int i : {0, 1, 100, 255, 256, 400, 511}) {
        const int32_t s =
            int32_t(std::floor(-256 * std::log2(std::sin((2 * i + 1) * std::numbers::pi / 1024)) + 0.5)) + 1;
        EXPECT_EQ(t.log_sine[i], 2 * s) << i;
        EXPECT_EQ(t.log_sine[512 + i], 2 * s + 1) << i;
    }
    EXPECT_EQ(t.log_sine[255], 2); // the crest: no attenuation but the table's offset
    for (int i : {0, 1, 128, 255}) {
        const int32_t v = (int32_t(std::floor(std::exp2(13 - i / 256.0))) + 2) & ~3;
        EXPECT_EQ(t.log_to_linear[2 * i], v) << i;
        EXPECT_EQ(t.log_to_linear[2 * i + 1], -v) << i;
    }
    EXPECT_EQ(t.log_to_linear[0], 8192);
    // Every 512 entries an octave: half the value, truncated toward zero.
    EXPECT_EQ(t.log_to_linear[512 + 7], t.log_to_linear[7] / 2);
    EXPECT_EQ(t.log_to_linear[5 * 512 + 3], -((t.log_to_linear[2] >> 5)));
    EXPECT_EQ(t.log_to_linear[8191], 0);
    // Past the table: silence (high attenuation on a small sine value).
    for (int j : {8192, 8184 + 4277, 16383})
        EXPECT_EQ(t.log_to_linear[j], 0) << j;
}

TEST(HifiFmTables, DetuneRowsAndKeyCodes) {
    HifiEngine engine;
    const HifiFmTables &t = hifi_fm_tables;
    const struct {
        int row, key;
        int value;
    } detune[] = {{0, 31, 0},  {1, 0, 0},   {1, 4, 2},  {1, 31, 16},  {2, 0, 2},    {2, 22, 18},
                  {3, 24, 32}, {3, 31, 44}, {5, 4, -2}, {6, 22, -18}, {7, 31, -44}, {4, 17, 0}};
    for (const auto &c : detune)
        EXPECT_EQ(t.detune[c.row][c.key], c.value) << c.row << "/" << c.key;

    // Key code = block x 4 + N3 N2 from F-number bits 11-8 (F11..F8 of the
    // data sheet): N4 = F11, N3 = F11 (F10 | F9 | F8) | /F11 F10 F9 F8.
    for (uint32_t block = 0; block < 8; ++block)
        for (uint32_t fnum : {0u, 0x37Fu, 0x380u, 0x3FFu, 0x400u, 0x480u, 0x618u, 0x7FFu}) {
            const uint32_t f11 = fnum >> 10 & 1, f10 = fnum >> 9 & 1, f9 = fnum >> 8 & 1, f8 = fnum >> 7 & 1;
            const uint32_t n3 = (f11 & (f10 | f9 | f8)) | ((f11 ^ 1) & f10 & f9 & f8);
            const uint32_t f = block << 11 | fnum;
            EXPECT_EQ(t.key_code[(f >> 7) & 0x7F], block * 4 + f11 * 2 + n3) << block << "/" << fnum;
        }
}

TEST(HifiFmTables, EnvelopeAndLfoTables) {
    HifiEngine engine;
    const HifiFmTables &t = hifi_fm_tables;
    EXPECT_EQ(t.sustain_level[0], 0);
    EXPECT_EQ(t.sustain_level[14], 56);
    EXPECT_EQ(t.sustain_level[15], 124);
    const struct {
        int rate;
        uint8_t steps[8];
        int8_t shift[8];
    } rows[] = {
        {1, {0, 0, 0, 0, 0, 0, 0, 0}, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {6, {1, 1, 1, 0, 1, 1, 1, 0}, {4, 4, 4, -1, 4, 4, 4, -1}},
        {9, {1, 1, 1, 0, 1, 0, 1, 0}, {4, 4, 4, -1, 4, -1, 4, -1}},
        {49, {2, 1, 1, 1, 2, 1, 1, 1}, {3, 4, 4, 4, 3, 4, 4, 4}},
        {59, {8, 8, 8, 4, 8, 8, 8, 4}, {1, 1, 1, 2, 1, 1, 1, 2}},
        {62, {16, 16, 16, 16, 16, 16, 16, 16}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &r : rows)
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(t.decay_step[r.rate][c], r.steps[c]) << r.rate << "/" << c;
            EXPECT_EQ(t.attack_shift[r.rate][c], r.shift[c]) << r.rate << "/" << c;
        }
    EXPECT_EQ(t.divider[0], 1u);
    EXPECT_EQ(t.divider[10], 1024u);
    EXPECT_EQ(t.divider[11], 2047u);
    EXPECT_EQ(t.divider[15], 2047u);

    // PM type 0 at PMS 7 and a quarter period: 0.6 x 24/360 of full scale.
    EXPECT_EQ(t.pm[0][7][64],
              int32_t(65536 * ((0.6 * 24 / 360 * std::sin(2 * std::numbers::pi * 64 / 256) + 1) - 1)));
    EXPECT_EQ(t.pm[0][0][64], 0);
    EXPECT_EQ(t.am[0][3][255], ((4 * 255) >> 3) * 8);
    EXPECT_EQ(t.am[0][1][100], ((4 * 100) >> 6) * 8);
    EXPECT_EQ(t.am[0][0][255], 0);
    // The LFO's AM level: a triangle from 252 down to 0 and back.
    EXPECT_EQ(hifi_tables.lfo_am[0], 252);
    EXPECT_EQ(hifi_tables.lfo_am[127], 0);
    EXPECT_EQ(hifi_tables.lfo_am[128], 0);
    EXPECT_EQ(hifi_tables.lfo_am[255], 252);
    EXPECT_EQ(hifi_tables.lfo_pm[77], 77);
}

// Registers 2Dh, 2Eh, 2Fh: FM and SSG dividers (6, 4), (3, 2), (2, 1).
TEST(HifiFmTables, PrescalerRatioTimerStepAndLfoSteps) {
    const uint32_t divisors[8] = {108, 77, 71, 67, 62, 44, 8, 5};
    for (uint32_t rate : {44100u, 48000u}) {
        HifiEngine engine(rate);
        const struct {
            uint8_t reg;
            uint32_t fm_divider;
        } cases[] = {{0x2E, 3}, {0x2F, 2}, {0x2D, 6}};
        auto check = [&](uint32_t fm_divider) {
            const uint32_t f = kOpnaClock / 2 / fm_divider;
            const uint32_t ratio = ((f / 12) * 128 + rate / 2) / rate;
            EXPECT_EQ(engine->clock.ratio, ratio) << rate << " /" << fm_divider;
            EXPECT_EQ(engine->timer_step, uint32_t(65536000000.0 / (f / 12.0))) << fm_divider;
            EXPECT_EQ(engine->clock.multiple[0][0], ratio);
            EXPECT_EQ(engine->clock.multiple[0][3], 6 * ratio);
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(engine->lfo_steps[i], (ratio << 9) / divisors[i]) << i;
        };
        check(6);
        for (const auto &c : cases) {
            engine.reg(c.reg, 0);
            check(c.fm_divider);
        }
    }
}

// ---- Pitch --------------------------------------------------------------------

// A lone carrier sounds F-number x 2^(block - 1) x (7,987,200 / 144) / 2^20
// Hz times MUL (MUL 0 is a half).
TEST(HifiFm, CarrierPitch) {
    const struct {
        uint32_t rate, fnum, block, mul;
    } cases[] = {
        {44100, 1040, 4, 1}, {48000, 1040, 4, 1}, {44100, 618, 5, 3},
        {48000, 700, 2, 0},  {44100, 1200, 6, 1}, {48000, 2047, 3, 2},
    };
    for (const auto &c : cases) {
        HifiEngine engine(c.rate);
        engine.carrier(0, 3, c.fnum, c.block, c.mul, 0x8);
        const std::vector<int32_t> pcm = engine.render(c.rate / 2);
        const double expected =
            c.fnum * std::exp2(double(c.block) - 1) * (7987200.0 / 144) / 1048576 * (c.mul ? c.mul : 0.5);
        const AudioChannel left = audio_slice(audio_channel(pcm, 0), 1000, c.rate / 2 - 1000);
        EXPECT_NEAR(crossing_frequency(left, c.rate), expected, expected * 0.005)
            << c.rate << " Hz, F " << c.fnum << " block " << c.block << " MUL " << c.mul;
        EXPECT_GT(audio_peak(left), 4000.0);
    }
}

// At every output rate the options allow, a note is within a cent of the
// chip's pitch: the rate ratio is not rounded into the phase step.
TEST(HifiFm, CarrierPitchWithinACentAtEveryRate) {
    for (uint32_t rate : kSoundRates) {
        HifiEngine engine(rate);
        engine.carrier(0, 3, 1200, 4, 1, 0x8);
        const double expected = 1200 * std::exp2(3.0) * (7987200.0 / 144) / 1048576;
        const AudioChannel left = audio_slice(audio_channel(engine.render(rate), 0), rate / 10, rate * 8 / 10);
        const double cents = 1200 * std::log2(crossing_frequency(left, rate) / expected);
        EXPECT_NEAR(cents, 0.0, 1.0) << rate << " Hz";
    }
}

// ---- Edge cases ---------------------------------------------------------------

// Register 29h bit 7 clear (its reset value 1Fh) silences channels 4-6.
TEST(HifiFm, Register29Bit7GatesChannels4To6) {
    HifiEngine engine;
    EXPECT_EQ(engine->reg29, 0x1Fu);
    engine.carrier(4, 3, 1040, 4, 1, 0x8);
    EXPECT_EQ(peak_of(engine.render(2000), 0), 0.0);
    engine.reg(0x29, 0x80);
    EXPECT_GT(peak_of(engine.render(2000), 0), 4000.0);
    engine.reg(0x29, 0x00);
    EXPECT_EQ(peak_of(engine.render(2000), 0), 0.0);
}

// 22h bit 3 cleared stops the LFO; set again it restarts from counter 0.
TEST(HifiFm, LfoStopsAndRestartsFromZero) {
    HifiEngine engine;
    engine.carrier(0, 3, 1040, 4, 1, 0x8);
    engine.reg(0xB4, 0xC7); // PMS 7
    engine.reg(0x22, 0x08 | 5);
    EXPECT_EQ(engine->lfo_step, engine->lfo_steps[5]);
    engine.render(1000);
    EXPECT_EQ(engine->lfo_counter, 1000 * engine->lfo_steps[5]);

    engine.reg(0x22, 0x05);
    EXPECT_EQ(engine->lfo_step, 0u);
    EXPECT_EQ(engine->lfo_counter, 0u);
    engine.render(1000);
    EXPECT_EQ(engine->lfo_counter, 0u);

    engine.reg(0x22, 0x08 | 2);
    EXPECT_EQ(engine->lfo_counter, 0u);
    engine.render(10);
    EXPECT_EQ(engine->lfo_counter, 10 * engine->lfo_steps[2]);
    // Rewriting with bit 3 still set keeps the count.
    engine.reg(0x22, 0x08 | 2);
    EXPECT_EQ(engine->lfo_counter, 10 * engine->lfo_steps[2]);
}

// The LFO is heard: PM spreads the carrier's crossings, AM its level; with
// 22h bit 3 clear the same channel renders as without sensitivity.
TEST(HifiFm, LfoModulatesOnlyWhileOn) {
    auto run = [](uint8_t lfo, uint8_t sens, uint8_t am) {
        HifiEngine engine;
        engine.reg(0x22, lfo);
        engine.carrier(0, 3, 1040, 4, 1, 0);
        engine.reg(0xB4, sens);
        engine.reg(0x6C, am);
        engine.reg(0x28, 0x80);
        return engine.render(22050);
    };
    const std::vector<int32_t> plain = run(0x00, 0xC0, 0x00);
    EXPECT_EQ(run(0x00, 0xF7, 0x80), plain);
    const std::vector<int32_t> pm = run(0x08, 0xC7, 0x00);
    EXPECT_NE(pm, plain);
    // AMS 3 at about 4 Hz: the level dips about 11.8 dB once per period.
    const std::vector<int32_t> am = run(0x08, 0xF0, 0x80);
    double low = 1e9;
    const AudioChannel left = audio_channel(am, 0);
    for (size_t at = 0; at + 441 <= left.size(); at += 441)
        low = std::min(low, audio_peak(audio_slice(left, at, 441)));
    EXPECT_LT(low, peak_of(plain, 0) / 3);
}

// Attack rate 31 with key scale 0 skips the attack: the operator starts in
// decay at level 0. Slower attacks start from the floor; the key code
// (shifted by 3 - KS) can push a rate 30 attack past the skip too.
TEST(HifiFm, InstantAttackStartsInDecay) {
    const struct {
        uint8_t ks_ar;
        uint32_t block;
        int32_t phase;
        int32_t level;
    } cases[] = {
        {0x1F, 0, HIFI_EG_DECAY, 0},
        {0x1F, 4, HIFI_EG_DECAY, 0},
        {0x1E, 0, HIFI_EG_ATTACK, kHifiEgOffLevel}, // rate 60 + key code 2 >> 3
        {0x1E, 4, HIFI_EG_DECAY, 0},                // rate 60 + key code 18 >> 3
        {0xDE, 7, HIFI_EG_DECAY, 0},                // KS 3: rate 60 + key code 30
        {0x10, 4, HIFI_EG_ATTACK, kHifiEgOffLevel},
    };
    for (const auto &c : cases) {
        HifiEngine engine;
        engine.carrier(0, 3, 1040, c.block, 1, 0);
        engine.reg(0x80 + 0x0C, 0x1F); // SL 1, so that decay has somewhere to go
        engine.reg(0x50 + 0x0C, c.ks_ar);
        engine.render(1); // the key scale reaches the operator when it is prepared
        engine.reg(0x28, 0x80);
        const HifiOperatorState &op4 = engine->ch[0].op[3].s;
        EXPECT_EQ(op4.eg_phase, c.phase) << std::hex << int(c.ks_ar);
        EXPECT_EQ(op4.level, c.level) << std::hex << int(c.ks_ar);
    }
}

// Total level 127 gives a total level output of 1016; the envelope output
// stays within 3FFh x 8.
TEST(HifiFm, TotalLevel127) {
    HifiEngine engine;
    engine.carrier(0, 3, 1040, 4, 1, 0x8);
    engine.reg(0x4C, 0x7F);
    const std::vector<int32_t> pcm = engine.render(4410);
    const HifiOperatorState &op4 = engine->ch[0].op[3].s;
    EXPECT_EQ(op4.tl_out, 1016);
    EXPECT_LE(op4.eg_out, 0x3FF * 8);
    EXPECT_EQ(op4.eg_out, 1016 * 8); // sustained at envelope level 0
    EXPECT_LT(peak_of(pcm, 0), 2.0); // 95 dB down: rounds away
}

// Feedback field 0 gives shift 31: OP1 alone then sounds as OP4 alone does.
TEST(HifiFm, FeedbackZeroIsNoSelfModulation) {
    auto op1_alone = [](uint8_t feedback) {
        HifiEngine engine;
        engine.carrier(0, 0, 1040, 4, 1, 0x1);
        engine.reg(0xB0, uint8_t(feedback << 3 | 7));
        EXPECT_EQ(engine->ch[0].s.fb_shift, feedback ? 8 - feedback : 31);
        return engine.render(4410);
    };
    HifiEngine engine;
    engine.carrier(0, 3, 1040, 4, 1, 0x8);
    const std::vector<int32_t> op4 = engine.render(4410);
    EXPECT_EQ(op1_alone(0), op4);
    EXPECT_NE(op1_alone(7), op4);
}

// In CSM mode (27h bit 7) a total level written to channel index 2 stays in
// the latch; channel index 5 and the other modes take it.
TEST(HifiFm, CsmModeLatchesChannel3TotalLevel) {
    HifiEngine engine;
    const HifiOperatorState &ch3_op1 = engine->ch[2].op[0].s;
    const HifiOperatorState &ch6_op1 = engine->ch[5].op[0].s;
    engine.reg(0x42, 0x10);
    EXPECT_EQ(ch3_op1.tl, 0x10u);
    engine.reg(0x27, 0x80);
    engine.reg(0x42, 0x20);
    engine.reg(0x142, 0x21);
    EXPECT_EQ(ch3_op1.tl_latch, 0x20u);
    EXPECT_EQ(ch3_op1.tl, 0x10u);
    EXPECT_EQ(ch6_op1.tl, 0x21u);
    engine.reg(0x27, 0x40); // special mode alone does not latch
    engine.reg(0x42, 0x30);
    EXPECT_EQ(ch3_op1.tl, 0x30u);
}

// Channel index 2 in the special mode takes A9h, AAh, A8h for OP1-OP3 and
// A2h for OP4.
TEST(HifiFm, SpecialModeFrequencies) {
    HifiEngine engine;
    engine.carrier(2, 2, 800, 4, 1, 0x2); // OP2 alone
    engine.reg(0x27, 0x40);
    engine.reg(0xAE, 4 << 3 | 1040 >> 8);
    engine.reg(0xAA, 1040 & 0xFF);
    const std::vector<int32_t> pcm = engine.render(22050);
    const double expected = 1040 * 8 * (7987200.0 / 144) / 1048576;
    EXPECT_NEAR(crossing_frequency(audio_slice(audio_channel(pcm, 0), 1000, 21050), 44100), expected,
                expected * 0.005);
    engine.reg(0x27, 0x00); // back to the channel's own F-number
    const std::vector<int32_t> normal = engine.render(22050);
    EXPECT_NEAR(crossing_frequency(audio_channel(normal, 0), 44100), expected * 800 / 1040, expected * 0.005);
}

// SSG-EG shape 08h repeats its decay: the level ramps down and starts again,
// so the carrier's loudness falls gradually, again and again; without a
// shape it decays once.
TEST(HifiFm, SsgEgRepeatsTheDecay) {
    auto window_peaks = [](uint8_t shape) {
        HifiEngine engine;
        engine.carrier(0, 3, 1040, 5, 1, 0);
        engine.reg(0x6C, 0x10); // decay rate 16
        engine.reg(0x8C, 0xFF); // SL 15
        engine.reg(0x9C, shape);
        engine.reg(0x28, 0x80);
        const AudioChannel left = audio_channel(engine.render(44100), 0);
        std::vector<double> peaks;
        for (size_t at = 0; at + 441 <= left.size(); at += 441)
            peaks.push_back(audio_peak(audio_slice(left, at, 441)));
        return peaks;
    };
    const std::vector<double> saw = window_peaks(0x08);
    int restarts = 0, graded = 0;
    for (size_t i = 1; i < saw.size(); ++i) {
        if (saw[i] > saw[i - 1] * 2) ++restarts;
        if (saw[i] < saw[i - 1] * 0.97 && saw[i] > saw[i - 1] * 0.3) ++graded;
    }
    EXPECT_GE(restarts, 3);
    EXPECT_GE(graded, 4 * restarts); // each time a ramp down, not a step
    const std::vector<double> plain = window_peaks(0x00);
    EXPECT_LT(plain.back(), plain.front() / 100); // one decay, then quiet
}

// ---- Volume -------------------------------------------------------------------

// The front end's volume 0 gives -192 dB and silence; 128 gives +20 dB, the
// cap.
TEST(HifiFm, FrontEndVolumes) {
    const struct {
        uint32_t volume;
        int32_t fm_volume;
    } cases[] = {
        {0, 0},
        {64, int32_t(std::pow(10.0, 3 / 40.0) * 16384)},
        {128, int32_t(std::pow(10.0, 20 / 40.0) * 16384)},
    };
    HifiEngine reference;
    reference.carrier(0, 3, 1040, 4, 1, 0x8);
    const double level = peak_of(reference.render(4410), 0);
    for (const auto &c : cases) {
        HifiEngine engine;
        hifi_set_fm_volume(engine.get(), opna_hifi_level(c.volume));
        EXPECT_EQ(engine->fm_volume, c.fm_volume) << c.volume;
        engine.carrier(0, 3, 1040, 4, 1, 0x8);
        EXPECT_NEAR(peak_of(engine.render(4410), 0), level * c.fm_volume / 16384, 4.0) << c.volume;
    }
    HifiEngine engine;
    hifi_set_fm_volume(engine.get(), 40);
    EXPECT_EQ(engine->fm_volume, cases[2].fm_volume);
}

// Pan bits: left is bit 7, right bit 6; none silences the channel.
TEST(HifiFm, PanRoutesEachSide) {
    const struct {
        uint8_t pan;
        bool left, right;
    } cases[] = {{0xC0, true, true}, {0x80, true, false}, {0x40, false, true}, {0x00, false, false}};
    for (const auto &c : cases) {
        HifiEngine engine;
        engine.carrier(1, 3, 1040, 4, 1, 0x8);
        engine.reg(0xB5, c.pan);
        const std::vector<int32_t> pcm = engine.render(2000);
        EXPECT_EQ(peak_of(pcm, 0) > 0, c.left) << std::hex << int(c.pan);
        EXPECT_EQ(peak_of(pcm, 1) > 0, c.right) << std::hex << int(c.pan);
    }
}

} // namespace
