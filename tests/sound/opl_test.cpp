// The classic OPL chip and its generator, driven through the chip's register
// writes and rendered by its stream renderer: pitch at every rate shift,
// waveforms and capability bits, key and envelope edges, the rhythm mode's
// five sounds, the replay of a bind and the chip's fixed reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/classic_opl.h"
#include "sound/opl.h"
#include "tests/sound/audio_measure.h"

namespace {

constexpr uint8_t kCapOrchestra = 0x06;  // waveform select, 3.99 MHz
constexpr uint8_t kCapOrchestraV = 0x22; // no waveform select
constexpr uint8_t kCap118 = 0x18;        // 3.58 MHz

// Register offset of the first and second operator of channels 0-8.
constexpr uint8_t kOperatorOffset[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// The chip's native rate in Hz for a capability.
double native_rate(uint8_t capability) {
    return ((capability & kOplCap358) ? 3579545.0 : 3993600.0) / 72.0;
}

class OplTest : public ::testing::Test {
  protected:
    void start(uint32_t rate, uint8_t capability) {
        rate_ = rate;
        classic_opl_init(rate);
        classic_opl_set_volume(128);
        opl_construct(&chip);
        opl_reset(&chip, capability);
        opl_bind(&chip);
    }
    void TearDown() override { opl_destruct(&chip); }

    void write(uint32_t reg, uint32_t value) { opl_write(&chip, uint8_t(reg), uint8_t(value)); }
    // One operator: 20h (sustained, multiple), 40h, 60h, 80h.
    void voice(uint32_t ch, uint32_t second, uint32_t r20, uint32_t r40, uint32_t r60, uint32_t r80) {
        const uint32_t op = kOperatorOffset[ch] + (second ? 3 : 0);
        write(0x20 + op, r20);
        write(0x40 + op, r40);
        write(0x60 + op, r60);
        write(0x80 + op, r80);
    }
    // A held sine on the second operator of `ch`; the first never attacks.
    void sine_voice(uint32_t ch, uint32_t multiple = 1) {
        voice(ch, 0, 0x20, 0x3F, 0x00, 0x0F);
        voice(ch, 1, 0x20 | multiple, 0x00, 0xF0, 0x0F);
        write(0xC0 + ch, 0x00);
    }
    void note(uint32_t ch, uint32_t fnum, uint32_t block, bool key = true) {
        write(0xA0 + ch, fnum & 0xFF);
        write(0xB0 + ch, (key ? 0x20 : 0) | (block << 2) | (fnum >> 8));
    }
    std::vector<int32_t> render(uint32_t frames) {
        std::vector<int32_t> pcm(2 * size_t{frames});
        opl_render(&chip.gen, pcm.data(), frames);
        return pcm;
    }
    AudioChannel render_left(uint32_t frames) { return audio_channel(render(frames), 0); }

    OplChip chip{};
    uint32_t rate_ = 0;
};

// ---- Pitch -----------------------------------------------------------------------

struct PitchCase {
    uint32_t rate;
    uint8_t capability;
    uint32_t fnum, block, multiple; // multiple register value (1 = x1)
    uint32_t rate_shift;
};

TEST_F(OplTest, ToneHasTheFrequencyOfItsFnumberBlockAndMultiple) {
    const PitchCase cases[] = {
        {44100, kCapOrchestra, 520, 4, 1, 0},  {22050, kCapOrchestra, 520, 4, 1, 1},
        {96000, kCapOrchestra, 520, 4, 1, 0},  {44100, kCap118, 580, 4, 1, 0},
        {22050, kCap118, 580, 4, 1, 1},        {96000, kCap118, 580, 4, 1, 0},
        {44100, kCapOrchestra, 700, 2, 4, 0},  {22050, kCapOrchestraV, 300, 5, 2, 1},
        {11025, kCapOrchestra, 400, 3, 1, 2},
    };
    for (const PitchCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, capability " << int(c.capability) << ", F-number "
                                        << c.fnum << " block " << c.block << " x" << c.multiple);
        start(c.rate, c.capability);
        EXPECT_EQ(classic_opl_tables.rate_shift, c.rate_shift);
        sine_voice(0, c.multiple);
        note(0, c.fnum, c.block);
        const double expected = c.multiple * c.fnum * std::ldexp(native_rate(c.capability), int(c.block) - 20);
        const AudioChannel left = render_left(c.rate / 2);
        const AudioChannel tail = audio_slice(left, c.rate / 20, left.size());
        EXPECT_NEAR(dft_peak(tail, c.rate, expected * 0.8, expected * 1.2).frequency, expected, expected * 0.005);
        EXPECT_NEAR(crossing_frequency(tail, c.rate), expected, expected * 0.005);
        EXPECT_GT(audio_rms(tail), 1000.0);
    }
}

// ---- Waveforms ---------------------------------------------------------------------

TEST_F(OplTest, WaveformSelectSilencesAllButTheSineSlots) {
    struct Case {
        uint8_t capability;
        uint8_t select;
        bool sine;
    };
    const Case cases[] = {
        {kCapOrchestra, 0, true},   {kCapOrchestra, 1, false},  {kCapOrchestra, 2, true},
        {kCapOrchestra, 3, false},  {kCapOrchestra, 4, false},  {kCapOrchestra, 5, false},
        {kCapOrchestra, 6, false},  {kCapOrchestra, 7, false},  {kCapOrchestraV, 1, true},
        {kCapOrchestraV, 3, true},  {kCapOrchestraV, 7, true},
    };
    start(44100, kCapOrchestra);
    sine_voice(0);
    note(0, 520, 4);
    const AudioChannel reference = render_left(4410);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "capability " << int(c.capability) << ", E0h = " << int(c.select));
        start(44100, c.capability);
        sine_voice(0);
        write(0xE3, c.select); // channel 0, second operator
        note(0, 520, 4);
        const AudioChannel left = render_left(4410);
        if (c.sine)
            EXPECT_EQ(left, reference);
        else
            EXPECT_EQ(audio_peak(left), 0.0);
    }
}

// ---- Keys and envelopes ---------------------------------------------------------------

TEST_F(OplTest, RhythmRegisterWithoutRhythmBitKeysOffChannelsSixToEight) {
    start(44100, kCapOrchestra);
    for (uint32_t ch = 5; ch < 9; ++ch) {
        sine_voice(ch);
        note(ch, 520, 4);
    }
    render(100);
    write(0xBD, 0x00);
    for (uint32_t ch = 5; ch < 9; ++ch) {
        SCOPED_TRACE(ch);
        const uint8_t expected = ch == 5 ? CLASSIC_OPL_ENV_SUSTAIN : CLASSIC_OPL_ENV_RELEASE;
        EXPECT_EQ(chip.gen.ch[ch].slot[1].env_state, expected);
    }
    // Release rate 15 ends the notes; channel 5 plays on.
    render(2000);
    for (uint32_t ch = 6; ch < 9; ++ch) EXPECT_EQ(chip.gen.ch[ch].active, 0) << ch;
    EXPECT_EQ(chip.gen.ch[5].active, 3);
}

TEST_F(OplTest, SustainAndReleaseWriteOfFFhCutsOnlyAReleasingOperator) {
    struct Case {
        const char *name;
        uint8_t r60;       // attack and decay of the second operator
        uint32_t frames;   // rendered after the key on
        bool key_off;
        uint8_t state;     // before the write
    };
    const Case cases[] = {
        {"attack", 0x10, 10, false, CLASSIC_OPL_ENV_ATTACK},
        {"decay", 0xF1, 10, false, CLASSIC_OPL_ENV_DECAY},
        {"sustain", 0xFF, 100, false, CLASSIC_OPL_ENV_SUSTAIN},
        {"release", 0xF0, 100, true, CLASSIC_OPL_ENV_RELEASE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(44100, kCapOrchestra);
        sine_voice(0);
        voice(0, 1, 0x21, 0x00, c.r60, 0x50); // SL 5, RR 0
        note(0, 520, 4);
        render(c.frames);
        if (c.key_off) note(0, 520, 4, false);
        const OplSlot &slot = chip.gen.ch[0].slot[1];
        ASSERT_EQ(slot.env_state, c.state);
        const uint32_t counter = slot.env_counter;
        write(0x83, 0xFF);
        EXPECT_EQ(slot.sustain_level, 0x7E00000u);
        if (c.state == CLASSIC_OPL_ENV_RELEASE) {
            EXPECT_EQ(slot.env_state, CLASSIC_OPL_ENV_OFF);
            EXPECT_EQ(slot.env_counter, kClassicOplEnvSilent);
            EXPECT_EQ(slot.env_step, 0u);
        } else {
            EXPECT_EQ(slot.env_state, c.state);
            EXPECT_EQ(slot.env_counter, counter);
            EXPECT_NE(slot.release_step, 0u);
        }
    }
}

TEST_F(OplTest, PercussiveToneDecaysToSilenceAndAReleasedNoteStopsRendering) {
    start(44100, kCapOrchestra);
    sine_voice(0);
    voice(0, 1, 0x01, 0x00, 0xFF, 0x0F); // not sustained: decay, then release rate 15
    note(0, 520, 4);
    const AudioSpan span = audible_span(render_left(44100), 0);
    EXPECT_EQ(span.begin, 0u);
    EXPECT_LT(span.end, 4410u);
    EXPECT_NE(chip.gen.active, 0u); // in sustain until the key is released
    note(0, 520, 4, false);
    render(2000);
    EXPECT_EQ(chip.gen.active, 0u);
    // Nothing sounding: the renderer leaves the buffer alone.
    std::vector<int32_t> pcm(200, 7);
    opl_render(&chip.gen, pcm.data(), 100);
    EXPECT_EQ(pcm, std::vector<int32_t>(200, 7));
}

// ---- Rhythm mode ------------------------------------------------------------------------

// At a 55,467 Hz output the 3.99 MHz chip renders exactly one native
// sample per output frame, so each frame shows one sample's selections.
constexpr uint32_t kNativeOutput = 55467;

int32_t native_frame(int32_t level, int32_t wave) {
    const int32_t sample = ((level * wave) >> 6) >> 5;
    return int32_t((int64_t{sample} * 1024 >> 8) * classic_opl_tables.volume >> 14);
}

class OplRhythmTest : public OplTest {
  protected:
    void SetUp() override {
        start(kNativeOutput, kCapOrchestra);
        ASSERT_EQ(chip.gen.step, 1024u);
        for (uint32_t ch = 6; ch < 9; ++ch)
            for (uint32_t op = 0; op < 2; ++op) voice(ch, op, 0x21, 0x00, 0xF0, 0x0F);
        for (uint32_t ch = 6; ch < 9; ++ch) note(ch, 520, 4, false);
    }
    // Full-level output of waveform entry `entry`.
    static int32_t full(uint32_t entry) { return native_frame(classic_opl_tables.level[1016], classic_opl_tables.wave[0][entry]); }
};

TEST_F(OplRhythmTest, EachRhythmBitKeysItsOperators) {
    struct Case {
        uint8_t bit;
        uint8_t active[3]; // channels 6, 7, 8
    };
    const Case cases[] = {{0x10, {3, 0, 0}}, {0x01, {0, 1, 0}}, {0x08, {0, 2, 0}}, {0x04, {0, 0, 1}}, {0x02, {0, 0, 2}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.bit));
        write(0xBD, 0x20);
        render(3000); // the previous sounds release
        write(0xBD, 0x20 | c.bit);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(chip.gen.ch[6 + i].active, c.active[i]) << 6 + i;
        EXPECT_GT(audio_peak(render_left(1000)), 100.0);
    }
}

// The LFSR taps 400181h, shifted right once per sample from 1.
std::vector<uint32_t> noise_bits(size_t count) {
    std::vector<uint32_t> bits(count);
    uint32_t n = 1;
    for (size_t i = 0; i < count; ++i) {
        n = (n >> 1) ^ ((n & 1) ? 0x400181u : 0);
        bits[i] = n & 1;
    }
    return bits;
}

// The hi-hat/cymbal phase bit from both phases.
uint32_t phase_bit(uint32_t hihat, uint32_t cymbal) {
    const bool mixed = (((cymbal >> 16) ^ (cymbal >> 14)) & 1) || ((hihat >> 14) & 1) || (((hihat >> 13) ^ (hihat >> 18)) & 1);
    return mixed ? 0 : 1;
}

TEST_F(OplRhythmTest, HiHatSnareAndCymbalFollowTheNoiseAndPhaseBits) {
    // Hi-hat at F-number 300, block 6 (x1); cymbal at F-number 500, block 5 (x2).
    const uint32_t hihat_step = 2 * 300 << 6, cymbal_step = 4 * 500 << 5;
    struct Case {
        const char *name;
        uint8_t bit;
    };
    const Case cases[] = {{"hi-hat", 0x01}, {"snare", 0x08}, {"cymbal", 0x02}};
    constexpr size_t kFrames = 3000;
    const std::vector<uint32_t> noise = noise_bits(kFrames);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(kNativeOutput, kCapOrchestra);
        for (uint32_t ch = 7; ch < 9; ++ch)
            for (uint32_t op = 0; op < 2; ++op) voice(ch, op, 0x21, 0x00, 0xF0, 0x0F);
        voice(8, 1, 0x22, 0x00, 0xF0, 0x0F);
        note(7, 300, 6, false);
        note(8, 500, 5, false);
        write(0xBD, 0x20 | c.bit);
        const AudioChannel left = render_left(kFrames);
        for (size_t i = 50; i < kFrames; ++i) { // after the attack
            const uint32_t k = uint32_t(i + 1);
            const uint32_t q = phase_bit(k * hihat_step, k * cymbal_step);
            uint32_t entry = 0;
            if (c.bit == 0x01) entry = q ? (noise[i] ? 307 : 51) : (noise[i] ? 972 : 716);
            if (c.bit == 0x08) entry = 256 + 256 * ((k * hihat_step >> 19) & 1) + 256 * noise[i];
            if (c.bit == 0x02) entry = q ? 256 : 768;
            ASSERT_EQ(left[i], double(full(entry))) << "sample " << i;
        }
    }
}

TEST_F(OplRhythmTest, TomAndBassDrumAreTones) {
    struct Case {
        const char *name;
        uint8_t bit;
        uint32_t ch;
        uint8_t connection;
    };
    const Case cases[] = {{"tom", 0x04, 8, 0}, {"bass drum", 0x10, 6, 0}, {"bass drum, first operator unused", 0x10, 6, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(44100, kCapOrchestra);
        voice(c.ch, 0, 0x21, 0x00, c.ch == 6 ? 0x00 : 0xF0, 0x0F); // the drum's modulator never attacks
        voice(c.ch, 1, 0x21, 0x00, 0xF0, 0x0F);
        write(0xC0 + c.ch, c.connection);
        note(c.ch, 520, 4, false);
        write(0xBD, 0x20 | c.bit);
        const AudioChannel left = audio_slice(render_left(22050), 2205, 22050);
        const double expected = 520 * std::ldexp(native_rate(kCapOrchestra), 4 - 20);
        EXPECT_NEAR(dft_peak(left, 44100, 300, 600).frequency, expected, expected * 0.005);
        EXPECT_NEAR(crossing_frequency(left, 44100), expected, expected * 0.005);
    }
}

// ---- Chip ------------------------------------------------------------------------------

// A bind (as after a state load) rebuilds the generator from the image: a
// key held down sounds again from the start of its envelope, so the note
// renders as it did from its key-on; the rhythm mode stays, and no drum is
// struck again.
TEST_F(OplTest, BindReplaysTheImageWithHeldKeysSoundingAgain) {
    start(44100, kCapOrchestra);
    sine_voice(3, 2);
    write(0xE3 + 8, 2); // channel 3, second operator: the other sine slot
    write(0xC3, 0x0E);  // feedback 7
    note(3, 600, 3);
    const AudioChannel first = render_left(4410);
    EXPECT_EQ(chip.s.reg[0xB3] & 0x20, 0x20);

    opl_bind(&chip);
    EXPECT_NE(chip.gen.ch[3].active, 0);
    EXPECT_EQ(chip.gen.ch[3].slot[1].env_state, CLASSIC_OPL_ENV_ATTACK);
    EXPECT_EQ(chip.gen.ch[3].block_fnum, (3u << 10) | 600);
    EXPECT_EQ(chip.gen.ch[3].feedback_shift, 1);
    EXPECT_EQ(chip.gen.ch[3].slot[1].wave, classic_opl_tables.wave[2]);
    EXPECT_EQ(render_left(4410), first);
    write(0xBD, 0x20 | 0x10); // rhythm mode, bass drum struck
    opl_bind(&chip);
    EXPECT_EQ(chip.gen.rhythm, 0x20);
    EXPECT_EQ(chip.gen.ch[6].slot[1].env_state, CLASSIC_OPL_ENV_OFF);
    // Released, then bound again: the channel stays quiet.
    note(3, 600, 3, false);
    opl_bind(&chip);
    EXPECT_EQ(chip.gen.ch[3].active, 0);
    EXPECT_EQ(chip.gen.ch[3].slot[1].env_state, CLASSIC_OPL_ENV_OFF);
}

TEST_F(OplTest, RegistersOutsideTheChipNeverReachTheGenerator) {
    start(44100, kCapOrchestraV);
    std::vector<uint8_t> before(sizeof chip.gen);
    std::memcpy(before.data(), &chip.gen, sizeof chip.gen);
    // Timers and test bits, channels 9-15, operators 6-7 and group 3, and
    // waveforms without the capability: shadowed, not passed on.
    for (uint32_t reg : {0x02u, 0x04u, 0x08u, 0xA9u, 0xB9u, 0xBEu, 0xC9u, 0xCFu, 0x26u, 0x3Eu, 0x5Fu, 0xE0u, 0xF5u})
        write(reg, 0x35);
    EXPECT_EQ(std::memcmp(before.data(), &chip.gen, sizeof chip.gen), 0);
    EXPECT_EQ(chip.s.reg[0xA9], 0x35);
    // Bank 1 is a shadow only.
    opl_write_bank1(&chip, 0xB0, 0x3F);
    EXPECT_EQ(chip.s.reg[0x1B0], 0x3F);
    EXPECT_EQ(chip.gen.ch[0].active, 0);
    EXPECT_EQ(opl_read_status(&chip), 0x00);
    EXPECT_EQ(opl_read_data(&chip), 0xFF);
}

TEST_F(OplTest, ResetClearsTheImageToTheChipsPowerOnValues) {
    start(44100, kCap118);
    write(0x20, 0x01);
    opl_write_bank1(&chip, 0xA0, 0x44);
    opl_reset(&chip, kCapOrchestra);
    EXPECT_EQ(chip.s.capability, kCapOrchestra);
    for (uint32_t r = 0; r < 0x100; ++r) {
        const uint8_t expected = (r >= 0x20 && r < 0xA0) ? 0xFF : 0x00;
        ASSERT_EQ(chip.s.reg[r], expected) << r;
        ASSERT_EQ(chip.s.reg[0x100 + r], expected) << r;
    }
}

} // namespace
// A pure 3.52 kHz sine (the second operator alone, no feedback) keeps its
// spectrum clean: below the chip's rate the line through its samples is
// averaged over each output frame, above it each frame lies on that line.
// At 11,025 Hz the chip runs at a quarter of its rate (13.9 kHz), where the
// line leaves its image at -39 dB. (Holding each sample over the frames it
// covers left spurs of -25 to -38 dB, and of -24 to -29 dB above 55.5 kHz.)
TEST_F(OplTest, PureToneCarriesNoSpursAtAnyOutputRate) {
    const struct {
        uint32_t rate;
        double limit; // dB
    } cases[] = {{11025, -38}, {22050, -40}, {44100, -40}, {48000, -40},
                 {88200, -40}, {96000, -40}, {176400, -40}, {192000, -40}};
    const double tone = 520 * std::ldexp(native_rate(kCapOrchestra), 7 - 20);
    for (const auto &c : cases) {
        start(c.rate, kCapOrchestra);
        sine_voice(0);
        note(0, 520, 7);
        render(c.rate / 20);
        AudioChannel left;
        for (int piece = 0; piece < 8; ++piece) { // uneven calls: the remainder carries over
            const AudioChannel part = render_left(piece % 2 ? 1000 : 1048);
            left.insert(left.end(), part.begin(), part.end());
        }
        EXPECT_GT(audio_peak(left), 5000) << c.rate;
        EXPECT_LE(largest_spur_db(left, c.rate, tone), c.limit) << c.rate;
    }
}
