// The OPL3's sound, heard through its chip wrapper: pitch, waveforms, levels
// and envelopes, connections, output routing, the rhythm section, the LFOs,
// and the two register banks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/sound/opl3_rig.h"

namespace {

constexpr double kMultiple[16] = {0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 12, 12, 15, 15};

double expected_pitch(uint32_t fnum, uint32_t block, uint32_t mult) {
    return fnum * std::ldexp(1.0, int(block) - 20) * kOpl3Native * kMultiple[mult];
}

// Peak of output 0 over frames [first, first + count).
double peak_in(const Opl3Lines &out, size_t first, size_t count) {
    return audio_peak(audio_slice(out.channel(0), first, count));
}

TEST(Opl3Sound, PitchIsFnumTimesTwoToTheBlockAtEveryOutputRate) {
    struct Case {
        uint16_t fnum;
        uint8_t block, mult;
        uint32_t rate;
    } cases[] = {
        {577, 4, 1, 44100}, {344, 5, 2, 48000}, {686, 3, 0, 96000},
        {512, 6, 3, 44100}, {1023, 5, 1, 96000}, {0x2AE, 2, 15, 48000},
    };
    for (const Case &c : cases) {
        Opl3Rig rig(c.rate);
        rig.tone(0, 0, c.fnum, c.block, c.mult);
        const Opl3Lines out = rig.render(c.rate);
        const double want = expected_pitch(c.fnum, c.block, c.mult);
        for (int k : {0, 1})
            EXPECT_NEAR(crossing_frequency(out.channel(k), c.rate), want, want * 0.005)
                << c.fnum << " block " << int(c.block) << " at " << c.rate;
    }
}

// Above the native rate one call of 7,866 frames needs more native frames
// than the chip's buffer holds (4,096): the chip renders it in pieces, and
// the output matches that of short calls through to the call's last frame
// (within the rounding of the position), with no frame repeated at the end.
TEST(Opl3Sound, LongCallsAboveTheNativeRateMatchShortCalls) {
    Opl3Rig one(96000), many(96000);
    one.tone(0, 0, 577, 4);
    many.tone(0, 0, 577, 4);
    const Opl3Lines long_call = one.render(7866, 7866), short_calls = many.render(7866, 735);
    for (int k = 0; k < 4; ++k)
        for (size_t i = 0; i < 7866; ++i)
            ASSERT_NEAR(long_call.line[k][i], short_calls.line[k][i], 1) << k << " frame " << i;
    for (int k : {0, 1}) EXPECT_NE(long_call.line[k][7865], long_call.line[k][7864]) << k; // 2 and 3 are silent
    EXPECT_GT(long_call.peak(0), 1000);
}

TEST(Opl3Sound, WaveformsHaveTheirShapes) {
    struct Case {
        uint8_t wave;
        double min, max; // of a full-level tone (outputs are halved: 8168 / 2)
        bool two_levels; // only +-4084 and near 0 occur
    } cases[] = {
        {0, -4084, 4084, false}, {1, 0, 4084, false}, {2, 0, 4084, false}, {3, 0, 4084, false},
        {4, -4084, 4084, false}, {5, 0, 4084, false}, {6, -4084, 4084, true}, {7, -4084, 4084, false},
    };
    for (const Case &c : cases) {
        Opl3Rig rig(kOpl3Native);
        rig.opl3_mode(true);
        rig.tone(0, 0, 256, 2, 1, 0x31, c.wave); // one table entry a sample: every entry is met
        const Opl3Lines out = rig.render(10000);
        const AudioChannel x = audio_slice(out.channel(0), 100, 9900);
        EXPECT_EQ(*std::max_element(x.begin(), x.end()), c.max) << int(c.wave);
        const double low = *std::min_element(x.begin(), x.end());
        // Where the wave has no negative half its lowest point is the log
        // table's smallest step above 0.
        EXPECT_NEAR(low, c.min, c.min < 0 ? 0 : 16) << int(c.wave);
        if (c.two_levels) {
            for (double v : x) EXPECT_EQ(std::fabs(v), 4084) << int(c.wave);
        }
    }
}

// Only waveforms 0-3 exist in OPL2 mode: E0h values 4-7 select 0-3.
TEST(Opl3Sound, Opl2ModeFoldsWaveformsFourToSevenOntoZeroToThree) {
    auto render = [](bool opl3, uint8_t wave) {
        Opl3Rig rig(kOpl3Native);
        rig.opl3_mode(opl3);
        rig.tone(0, 0, 300, 4, 1, 0x31, wave);
        return rig.render(4000).line[0];
    };
    for (uint8_t wave = 4; wave < 8; ++wave) {
        EXPECT_EQ(render(false, wave), render(false, uint8_t(wave - 4))) << int(wave);
        EXPECT_NE(render(true, wave), render(true, uint8_t(wave - 4))) << int(wave);
    }
}

// Total level (0.75 dB steps) and sustain level (3 dB steps) after a fast
// decay, as the peak of a held sine.
TEST(Opl3Sound, TotalAndSustainLevelsAttenuate) {
    struct Case {
        uint8_t total_level, sustain_level;
        double db;
    } cases[] = {{0, 0, 0}, {8, 0, 6}, {16, 0, 12}, {0, 2, 6}, {0, 4, 12}, {4, 1, 6}, {0, 15, 93}};
    for (const Case &c : cases) {
        Opl3Rig rig(kOpl3Native);
        rig.op(0x00, 0x20, 0x3F, 0x00, 0x00, 0);
        rig.op(0x03, 0x21, c.total_level, 0xFF, uint8_t(c.sustain_level << 4), 0);
        rig.reg(0xC0, 0x31);
        rig.key(0, 0, 256, 4, true);
        const Opl3Lines out = rig.render(20000);
        const double want = 4084 * std::pow(10.0, -c.db / 20);
        EXPECT_NEAR(peak_in(out, 10000, 10000), want, std::max(want * 0.03, 1.0)) << int(c.total_level) << "/"
                                                                                   << int(c.sustain_level);
    }
}

// Key off releases at the release rate; release rate 0 holds the note.
TEST(Opl3Sound, KeyOffReleasesAtTheReleaseRate) {
    for (uint8_t release : {0, 4, 15}) {
        Opl3Rig rig(kOpl3Native);
        rig.op(0x00, 0x20, 0x3F, 0x00, 0x00, 0);
        rig.op(0x03, 0x01, 0x00, 0xF0, release, 0);
        rig.reg(0xC0, 0x31);
        rig.key(0, 0, 256, 4, true);
        rig.render(2000);
        rig.key(0, 0, 256, 4, false);
        const Opl3Lines out = rig.render(25000);
        const double end = peak_in(out, 20000, 5000);
        if (release == 0) {
            EXPECT_EQ(end, 4084);
        } else if (release == 15) {
            EXPECT_EQ(end, 0);
        } else {
            EXPECT_TRUE(end > 0 && end < 4084) << end; // about 18 dB per second
        }
    }
}

// Attack rates 62 and 63 (field 15 plus key scaling) start at full level;
// below that the attack takes samples.
TEST(Opl3Sound, AttackRate62And63ReachFullLevelAtKeyOn) {
    struct Case {
        uint16_t fnum;
        uint8_t block;
        bool ksr; // 20h bit 4: the key code itself, else its top two bits
        bool instant;
    } cases[] = {
        {0x200, 7, true, true},   // rate 63
        {0x200, 7, false, true},  // key code 15 >> 2 = 3: rate 63
        {0x100, 4, false, true},  // key code 8 >> 2 = 2: rate 62
        {0x200, 1, true, true},   // key code 3: rate 63
        {0x200, 3, false, false}, // key code 7 >> 2 = 1: rate 61
        {0x100, 0, false, false}, // rate 60
    };
    for (const Case &c : cases) {
        Opl3Rig rig(kOpl3Native);
        rig.opl3_mode(true);
        rig.op(0x00, 0x20, 0x3F, 0x00, 0x00, 0);
        rig.op(0x03, uint8_t(0x20 | (c.ksr ? 0x10 : 0) | 1), 0x00, 0xF0, 0x00, 6); // square
        rig.reg(0xC0, 0x31);
        rig.key(0, 0, c.fnum, c.block, true);
        const Opl3Lines out = rig.render(1);
        if (c.instant) {
            EXPECT_EQ(out.line[0][0], 4084) << c.fnum << " block " << int(c.block);
        } else {
            EXPECT_LT(std::abs(out.line[0][0]), 100) << c.fnum << " block " << int(c.block);
        }
    }
}

// A two-operator channel: operator 2 always reaches the output; operator 1
// only when C0h bit 0 adds it, else it modulates.
TEST(Opl3Sound, TwoOperatorConnectionDecidesWhoIsHeard) {
    struct Case {
        uint8_t c0;
        int sounding; // operator 1 or 2 alone keyed with a level
        bool heard;
    } cases[] = {{0x31, 1, true}, {0x31, 2, true}, {0x30, 1, false}, {0x30, 2, true}};
    for (const Case &c : cases) {
        Opl3Rig rig(kOpl3Native);
        rig.op(0x00, 0x21, 0x00, c.sounding == 1 ? 0xF0 : 0x00, 0x00, 0);
        rig.op(0x03, 0x21, 0x00, c.sounding == 2 ? 0xF0 : 0x00, 0x00, 0);
        rig.reg(0xC0, c.c0);
        rig.key(0, 0, 300, 4, true);
        EXPECT_EQ(rig.render(4000).peak(0) > 1000, c.heard) << int(c.c0) << " op " << c.sounding;
    }
}

// Feedback puts harmonics on operator 1's sine, the more the higher FB.
TEST(Opl3Sound, FeedbackAddsHarmonics) {
    double ratio[8] = {};
    for (uint8_t fb : {0, 2, 4, 6}) {
        Opl3Rig rig(kOpl3Native);
        rig.op(0x00, 0x21, 0x00, 0xF0, 0x00, 0);
        rig.op(0x03, 0x20, 0x3F, 0x00, 0x00, 0);
        rig.reg(0xC0, uint8_t(0x31 | (fb << 1)));
        rig.key(0, 0, 512, 4, true);
        const AudioChannel x = audio_slice(rig.render(20000).channel(0), 1000, 16384);
        const double f = expected_pitch(512, 4, 1);
        ratio[fb] = dft_amplitude(x, kOpl3Native, 2 * f) / dft_amplitude(x, kOpl3Native, f);
    }
    EXPECT_LT(ratio[0], 0.01);
    EXPECT_LT(ratio[0], ratio[2]);
    EXPECT_LT(ratio[2], ratio[4]);
    EXPECT_LT(ratio[4], ratio[6]);
    EXPECT_GT(ratio[6], 0.1);
}

// Register 104h pairs channel 0 with channel 3: keying channel 0 then plays
// all four operators, and C0h bit 0 of both channels picks the connection.
// Each case lets one operator sound; it is heard only where it is a carrier.
TEST(Opl3Sound, FourOperatorConnectionsHearTheirCarriers) {
    const uint16_t offsets[4] = {0x00, 0x03, 0x08, 0x0B}; // ch 0 op 1-2, ch 3 op 1-2
    struct Case {
        uint8_t pairing, c0_first, c0_second;
        bool carrier[4];
    } cases[] = {
        {0x01, 0, 0, {false, false, false, true}}, // 1->2->3->4
        {0x01, 1, 0, {true, false, false, true}},  // 1 + (2->3->4)
        {0x01, 0, 1, {false, true, false, true}},  // (1->2) + (3->4)
        {0x01, 1, 1, {true, false, true, true}},   // 1 + (2->3) + 4
        {0x00, 1, 1, {true, true, false, false}},  // unpaired: channel 3 is not keyed
    };
    for (const Case &c : cases) {
        for (int sounding = 0; sounding < 4; ++sounding) {
            Opl3Rig rig(kOpl3Native);
            rig.opl3_mode(true);
            rig.reg(0x104, c.pairing);
            for (int k = 0; k < 4; ++k) rig.op(offsets[k], 0x21, 0x00, k == sounding ? 0xF0 : 0x00, 0x00, 0);
            rig.reg(0xC0, uint8_t(0x30 | c.c0_first));
            rig.reg(0xC3, uint8_t(0x30 | c.c0_second));
            rig.key(0, 0, 300, 4, true);
            EXPECT_EQ(rig.render(4000).peak(0) > 1000, c.carrier[sounding])
                << "pairing " << int(c.pairing) << " C0h " << int(c.c0_first) << int(c.c0_second) << " op "
                << sounding + 1;
        }
    }
}

// OPL3 mode sends a channel to the outputs its C0h bits 4-7 name (none:
// silent while keyed); OPL2 mode sends every channel to outputs 0 and 1.
TEST(Opl3Sound, OutputRoutingFollowsC0hInOpl3Mode) {
    struct Case {
        bool opl3;
        uint8_t c0;
        bool heard[4];
    } cases[] = {
        {true, 0x01, {false, false, false, false}}, {true, 0x11, {true, false, false, false}},
        {true, 0x21, {false, true, false, false}},  {true, 0x41, {false, false, true, false}},
        {true, 0x81, {false, false, false, true}},  {true, 0xF1, {true, true, true, true}},
        {false, 0x01, {true, true, false, false}},  {false, 0xC1, {true, true, false, false}},
    };
    for (const Case &c : cases) {
        Opl3Rig rig(kOpl3Native);
        rig.opl3_mode(c.opl3);
        rig.tone(0, 0, 300, 4, 1, c.c0);
        const Opl3Lines out = rig.render(4000);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(out.peak(k) > 0, c.heard[k]) << int(c.c0) << " line " << k;
    }
}

// With 105h bit 0 clear the bank-1 address port selects bank 0, except for
// 05h itself; in OPL3 mode it selects bank 1. 04h through bank 1 is 104h.
TEST(Opl3Sound, BankOneAddressPortReachesBankOneOnlyInOpl3Mode) {
    struct Case {
        bool opl3;
        uint8_t address;
        uint16_t lands_in;
    } cases[] = {
        {false, 0xA0, 0x0A0}, {false, 0x20, 0x020}, {false, 0x05, 0x105},
        {true, 0xA0, 0x1A0},  {true, 0x04, 0x104},  {true, 0x20, 0x120},
    };
    for (const Case &c : cases) {
        Opl3Rig rig(kOpl3Native);
        rig.opl3_mode(c.opl3);
        opl3_write(rig.chip, 2, c.address);
        opl3_write(rig.chip, 3, 0x12);
        EXPECT_EQ(rig.saved_register(c.lands_in), 0x12) << int(c.address);
        EXPECT_EQ(rig.saved_register(c.lands_in ^ 0x100), 0) << int(c.address);
    }
}

// A note set up through ports 2/3 in OPL2 mode plays on bank 0's channel:
// sample for sample the note set up through ports 0/1.
TEST(Opl3Sound, Opl2ModeBankOnePortsPlayBankZero) {
    Opl3Rig direct(kOpl3Native), through_bank1(kOpl3Native);
    direct.tone(0, 4, 400, 4, 2);
    auto write_low = [&](uint16_t reg, uint8_t value) {
        opl3_write(through_bank1.chip, 2, uint8_t(reg));
        opl3_write(through_bank1.chip, 3, value);
    };
    write_low(0x20 + 0x09, 0x20);
    write_low(0x40 + 0x09, 0x3F);
    write_low(0x20 + 0x0C, 0x22);
    write_low(0x40 + 0x0C, 0x00);
    write_low(0x60 + 0x0C, 0xF0);
    write_low(0xC4, 0x31);
    write_low(0xA4, uint8_t(400 & 0xFF));
    write_low(0xB4, uint8_t(0x20 | (4 << 2) | (400 >> 8)));
    const Opl3Lines a = direct.render(5000), b = through_bank1.render(5000);
    EXPECT_GT(a.peak(0), 1000);
    EXPECT_EQ(a.line[0], b.line[0]);
}

// The rhythm section on channels 6-8 (each routed to its own output here):
// each BDh key sounds its channel only, at twice a melodic channel's level.
TEST(Opl3Sound, RhythmKeysSoundTheirChannels) {
    struct Case {
        const char *name;
        uint8_t key;
        int line;
    } cases[] = {{"bass drum", 0x10, 0}, {"snare", 0x08, 1}, {"hi-hat", 0x01, 1}, {"tom", 0x04, 2}, {"cymbal", 0x02, 2}};
    for (const Case &c : cases) {
        Opl3Rig rig(kOpl3Native);
        rig.opl3_mode(true);
        for (uint16_t o : {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}) rig.op(o, 0x21, 0x00, 0xF0, 0x00, 0);
        rig.reg(0xC6, 0x11); // bass drum: operator 2 alone
        rig.reg(0xC7, 0x20);
        rig.reg(0xC8, 0x40);
        for (uint32_t ch = 6; ch <= 8; ++ch) rig.key(0, ch, 400, 4, false);
        rig.reg(0xBD, uint8_t(0x20 | c.key));
        const Opl3Lines out = rig.render(8000);
        for (int k = 0; k < 4; ++k) {
            if (k == c.line) {
                EXPECT_GT(out.peak(k), 4084) << c.name;
            } else {
                EXPECT_EQ(out.peak(k), 0) << c.name << " line " << k;
            }
        }
    }
}

// Clearing BDh bit 5 lets go of the rhythm keys only: channel 6, also keyed
// through B6h, goes on as a melodic note; channel 8, keyed by the tom alone,
// releases.
TEST(Opl3Sound, LeavingRhythmModeReleasesOnlyRhythmKeys) {
    Opl3Rig rig(kOpl3Native);
    rig.opl3_mode(true);
    for (uint16_t o : {0x10, 0x13, 0x12, 0x15}) rig.op(o, 0x21, 0x00, 0xF0, 0x0F, 0);
    rig.reg(0xC6, 0x11);
    rig.reg(0xC8, 0x21);
    rig.key(0, 6, 400, 4, true);
    rig.key(0, 8, 400, 4, false);
    rig.reg(0xBD, 0x20 | 0x10 | 0x04);
    const Opl3Lines during = rig.render(4000);
    EXPECT_GT(during.peak(0), 1000);
    EXPECT_GT(during.peak(1), 1000);
    rig.reg(0xBD, 0x00);
    const Opl3Lines after = rig.render(10000);
    EXPECT_GT(peak_in(after, 5000, 5000), 1000); // channel 6 still keyed by B6h
    EXPECT_EQ(audio_peak(audio_slice(after.channel(1), 5000, 5000)), 0);
}

// AM: 20h bit 7 puts a 3.7 Hz level swing on the operator, 4.8 dB deep with
// BDh bit 7, else about 1 dB.
TEST(Opl3Sound, AmplitudeLfoSwingsTheLevel) {
    for (const bool deep : {true, false}) {
        Opl3Rig rig(kOpl3Native);
        rig.reg(0xBD, deep ? 0x80 : 0x00);
        rig.op(0x00, 0x20, 0x3F, 0x00, 0x00, 0);
        rig.op(0x03, 0xA1, 0x00, 0xF0, 0x00, 0);
        rig.reg(0xC0, 0x31);
        rig.key(0, 0, 512, 5, true);
        const Opl3Lines out = rig.render(kOpl3Native);
        double high = 0, low = 1e9;
        for (size_t at = 0; at + 500 <= kOpl3Native; at += 500) {
            const double p = peak_in(out, at, 500);
            high = std::max(high, p);
            low = std::min(low, p);
        }
        const double swing_db = 20 * std::log10(high / low);
        EXPECT_NEAR(swing_db, deep ? 4.8 : 1.2, 0.4) << deep;
    }
}

// Vibrato: 20h bit 6 swings the pitch at 6.1 Hz by 1/64 (BDh bit 6) or
// 1/128 around the note's own pitch.
TEST(Opl3Sound, VibratoSwingsThePitchAroundTheNote) {
    for (const bool deep : {true, false}) {
        Opl3Rig rig(kOpl3Native);
        rig.reg(0xBD, deep ? 0x40 : 0x00);
        rig.op(0x00, 0x20, 0x3F, 0x00, 0x00, 0);
        rig.op(0x03, 0x61, 0x00, 0xF0, 0x00, 0);
        rig.reg(0xC0, 0x31);
        rig.key(0, 0, 512, 5, true);
        const AudioChannel x = rig.render(8192 * 6).channel(0);
        const double note = expected_pitch(512, 5, 1);
        EXPECT_NEAR(crossing_frequency(x, kOpl3Native), note, note * 0.002) << deep;
        double high = 0, low = 1e9;
        for (size_t at = 0; at + 1024 <= x.size(); at += 1024) {
            const double f = crossing_frequency(audio_slice(x, at, 1024), kOpl3Native);
            high = std::max(high, f);
            low = std::min(low, f);
        }
        const double depth = deep ? 1.0 / 64 : 1.0 / 128;
        EXPECT_NEAR(high / note, 1 + depth, 0.003) << deep;
        EXPECT_NEAR(low / note, 1 - depth, 0.003) << deep;
    }
}

} // namespace
