// The OPNA chip front end on the high-accuracy engine: the bind registers
// the engine's renderer alone, FM notes written through the chip's register
// calls sound at their pitch, and a bind after a series of writes (as after
// a state load) renders what the writes themselves gave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sound/hifi.h"
#include "sound/stream.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/opna_test_rig.h"

namespace {

constexpr uint8_t kAllUnits = 0xFF;

class HifiOpnaTest : public OpnaBoardTest {
  protected:
    void SetUp() override {
        OpnaBoardTest::SetUp();
        machine_config.fm_engine = 1;
        opna_engine_switch = 1;
        ASSERT_EQ(sound_create(kRate, 0), 0);
        sound_change_clock();
        sound_reset();
    }
    void TearDown() override {
        sound_destroy();
        machine_config.fm_engine = 0;
        OpnaBoardTest::TearDown();
    }

    // Renders through whatever the stream holds, as the host pull does.
    static std::vector<int32_t> render_stream(uint32_t frames) {
        std::vector<int32_t> pcm(2 * size_t{frames});
        for (const SoundStreamEntry *e = sound_stream.entries; e != sound_stream.list_end; ++e)
            e->render(e->user, pcm.data(), frames);
        return pcm;
    }
};

// A carrier note on channel `ch` (0-5): algorithm 7, OP4 alone.
void write_note(OpnaChip *chip, uint32_t ch, uint32_t fnum, uint32_t block) {
    auto write = [&](uint32_t reg, uint8_t value) {
        if (ch < 3)
            opna_write_reg(chip, uint8_t(reg + ch), value);
        else
            opna_write_ext_reg(chip, uint8_t(reg + ch - 3), value);
    };
    write(0xB0, 0x07);
    write(0xB4, 0xC0);
    write(0x3C, 0x01);
    write(0x4C, 0x00);
    write(0x5C, 0x1F);
    write(0x6C, 0x00);
    write(0x7C, 0x00);
    write(0x8C, 0x0F);
    write(0xA4, uint8_t(block << 3 | fnum >> 8));
    write(0xA0, uint8_t(fnum));
    opna_write_reg(chip, 0x28, uint8_t(0x80 | (ch < 3 ? ch : ch + 1)));
}

double note_hz(uint32_t fnum, uint32_t block) {
    return fnum * std::exp2(double(block) - 1) * (7987200.0 / 144) / 1048576;
}

TEST_F(HifiOpnaTest, BindRegistersTheEngineAlone) {
    for (uint8_t units : {uint8_t{0}, uint8_t{OPNA_UNIT_FM | OPNA_UNIT_SSG}, kAllUnits}) {
        sound_reset();
        OpnaChip *chip = &opna_chips[0];
        opna_reset(chip, units);
        opna_bind(chip);
        ASSERT_NE(chip->engine, nullptr);
        ASSERT_EQ(sound_stream.list_end - sound_stream.entries, 1) << int(units);
        EXPECT_EQ(sound_stream.entries[0].render, hifi_mix);
        EXPECT_EQ(sound_stream.entries[0].user, chip->engine);
    }
}

// Channels 1 and 5 (bank 1 needs 29h bit 7, which the front end passes on).
TEST_F(HifiOpnaTest, NotesThroughTheChipSoundAtTheirPitch) {
    OpnaChip *chip = &opna_chips[0];
    opna_reset(chip, kAllUnits);
    opna_bind(chip);
    const struct { uint32_t ch, fnum, block; } cases[] = {{0, 1040, 4}, {4, 618, 5}};
    for (const auto &c : cases) {
        opna_write_reg(chip, 0x29, 0x80);
        write_note(chip, c.ch, c.fnum, c.block);
        const AudioChannel left =
            audio_slice(audio_channel(render_stream(kRate / 2), 0), 1000, kRate / 2 - 1000);
        const double hz = note_hz(c.fnum, c.block);
        EXPECT_NEAR(crossing_frequency(left, kRate), hz, hz * 0.005) << "channel " << c.ch;
        EXPECT_GT(audio_peak(left), 1000.0);
        opna_write_reg(chip, 0x28, uint8_t(c.ch < 3 ? c.ch : c.ch + 1)); // key off
        render_stream(kRate / 2);                                        // release to silence
    }
}

// The front end's replay of the register block gives the engine the sound
// the writes did: LFO, operators, feedback and algorithms, pan and
// sensitivity, F-numbers and keys. (Registers 27h and 29h are not replayed;
// the engine's own record brings them back after a state load.)
TEST_F(HifiOpnaTest, BindAfterWritesRendersLikeTheWrites) {
    OpnaChip *written = &opna_chips[0], *replayed = &opna_chips[1];
    opna_reset(written, kAllUnits);
    opna_write_reg(written, 0x22, 0x0B);
    for (uint32_t ch = 0; ch < 3; ++ch) {
        write_note(written, ch, 500 + 100 * ch, 3 + ch);
        opna_write_reg(written, uint8_t(0xB4 + ch), uint8_t(0xC5 - 0x40 * ch));
        opna_write_reg(written, uint8_t(0xB0 + ch), uint8_t(0x20 + ch));
    }
    opna_write_reg(written, 0x6C, 0x85); // AM on OP4 of channel 1, with a decay
    opna_write_reg(written, 0x55, 0x14); // OP3 of channel 3 ...
    opna_write_reg(written, 0x45, 0x20);
    opna_write_reg(written, 0x28, 0xC2); // ... keyed with OP4
    opna_reset(replayed, kAllUnits);
    replayed->s = written->s;
    opna_bind(replayed);

    constexpr uint32_t kFrames = 4096;
    for (int block = 0; block < 4; ++block) {
        std::vector<int32_t> a(2 * kFrames), b(2 * kFrames);
        hifi_mix(written->engine, a.data(), kFrames);
        hifi_mix(replayed->engine, b.data(), kFrames);
        ASSERT_EQ(a, b) << "block " << block;
        EXPECT_GT(audio_peak(audio_channel(a, 0)), 1000.0) << "block " << block;
    }
}

// The vol_fm path: volume 0 silences the engine, as the front end converts it.
TEST_F(HifiOpnaTest, VolumeZeroIsSilent) {
    machine_config.vol_fm = 0;
    OpnaChip *chip = &opna_chips[0];
    opna_reset(chip, kAllUnits);
    opna_bind(chip);
    write_note(chip, 0, 1040, 4);
    EXPECT_EQ(audio_peak(audio_channel(render_stream(4410), 0)), 0.0);
    hifi_set_fm_volume(chip->engine, opna_hifi_level(128));
    EXPECT_GT(audio_peak(audio_channel(render_stream(4410), 0)), 1000.0);
}

} // namespace
