// The OPNA chip front end through the calls the board ports make: reset
// values and reads per unit set, the key-on rule, the pan swap, the status
// mask without the ADPCM unit, the replay on bind, and the chip's record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "util/file.h"
#include "machine/statsave.h"
#include "sound/hifi.h"
#include "sound/hifi_opna.h"
#include "sound/hifi_state.h"
#include "sound/s98.h"
#include "tests/sound/opna_test_rig.h"
#include "tests/sound/rhythm_files.h"
#include "tests/storage/hdd_images.h"

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kAllUnits = 0xFF;

class OpnaTest : public OpnaBoardTest {
  protected:
    OpnaChip *chip = &opna_chips[0];
    fs::path file = fs::temp_directory_path() / ("opna_test_" + std::to_string(getpid()));

    void TearDown() override {
        s98_close();
        fs::remove(file);
        OpnaBoardTest::TearDown();
    }
    void reset(uint8_t units, OpnaChip *target = nullptr) {
        OpnaChip *c = target ? target : chip;
        opna_reset(c, units);
        opna_bind(c);
    }

    // The chip's record as "FMBOARD" carries it (chunk header stripped).
    std::vector<uint8_t> save(OpnaChip *c) {
        FileHandle *f = file_create(file.c_str());
        EXPECT_NE(f, nullptr);
        StatsaveHandle h{};
        std::memcpy(h.header.name, "FMBOARD", 8);
        h.state = kStatsaveWriting;
        h.file = f;
        EXPECT_EQ(opna_save_state(c, &h), 0);
        file_close(f);
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        bytes.erase(bytes.begin(), bytes.begin() + kStatsaveChunkHeaderSize);
        return bytes;
    }
    static int load(OpnaChip *c, const std::vector<uint8_t> &bytes) {
        StatsaveHandle h{};
        h.state = kStatsaveChunkOpen;
        h.header.size = uint32_t(bytes.size());
        h.memory = bytes.data();
        return opna_load_state(c, &h);
    }

    std::vector<uint8_t> log_bytes() {
        s98_close();
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    static bool keyed(const ClassicFmChannel &ch, int op) { return ch.op[op].env_mode != CLASSIC_FM_ENV_OFF; }
    static int keyed_channels(const OpnaChip *c) {
        int mask = 0;
        for (int ch = 0; ch < 6; ++ch)
            for (int op = 0; op < 4; ++op)
                if (keyed(c->fm.ch[ch], op)) mask |= 1 << ch;
        return mask;
    }
};

// ---- Reset values and reads ---------------------------------------------------

TEST_F(OpnaTest, ResetValuesAndReadsPerUnitSet) {
    for (uint8_t units : {uint8_t{0x00}, uint8_t{0x87}, uint8_t{0xBF}, uint8_t{0xFF}}) {
        SCOPED_TRACE(::testing::Message() << "units " << std::hex << int(units));
        reset(units);
        const bool ssg = units & OPNA_UNIT_SSG, rhythm = units & OPNA_UNIT_RHYTHM;
        for (uint8_t r = 0; r < 0x10; ++r) {
            const uint8_t shadow = r == 0x07 ? 0xBF : (r >= 0x0E ? 0xFF : 0x00);
            EXPECT_EQ(opna_read_reg(chip, r), ssg ? shadow : 0xFF) << "register " << int(r);
        }
        for (uint8_t r = 0x10; r < 0x20; ++r)
            EXPECT_EQ(opna_read_reg(chip, r), rhythm ? 0 : 0xFF);
        EXPECT_EQ(opna_read_reg(chip, 0xFF), rhythm ? 1 : 0);
        EXPECT_EQ(opna_peek_reg(chip, 0xFF), 1);
        EXPECT_EQ(opna_read_reg(chip, 0x30), 0xFF);
        EXPECT_EQ(opna_read_reg(chip, 0x8F), 0xFF);
        EXPECT_EQ(opna_read_reg(chip, 0x90), 0x00);
        EXPECT_EQ(opna_read_reg(chip, 0xB4), 0xC0);
        EXPECT_EQ(opna_read_reg(chip, 0xB7), 0xC0);
        EXPECT_EQ(opna_read_ext_reg(chip, 0x30), 0xFF);
        EXPECT_EQ(opna_read_ext_reg(chip, 0xB6), 0xC0);
        EXPECT_EQ(opna_read_ext_reg(chip, 0x10), 0x00);
        EXPECT_EQ(opna_read_status(chip), 0);
        EXPECT_EQ(chip->s.status_mask, 0xE3);
        EXPECT_EQ(chip->s.units, units);
        EXPECT_EQ(chip->s.irq, kOpnaNoIrq);
        const uint8_t keyon[8] = {0, 1, 2, 3, 4, 5, 6, 0};
        EXPECT_EQ(std::memcmp(chip->s.keyon, keyon, 8), 0);
        EXPECT_EQ(keyed_channels(chip), 0);
    }
}

// Without the ADPCM unit a flag-control write still masks status bits:
// bit 3 then reads 1 once its mask bit is cleared; bit 7 set leaves the mask.
TEST_F(OpnaTest, FlagRegisterMasksStatusWithoutAdpcm) {
    const struct {
        uint8_t first, second;
        uint8_t mask;
        uint8_t status;
    } cases[] = {
        {0x00, 0x80, 0xFF, 0x08}, // 00h clears every mask bit, 80h leaves the mask
        {0x80, 0x80, 0xE3, 0x00},
        {0x08, 0x80, 0xF7, 0x00}, // only bit 3 writes mask it off again
        {0x1C, 0x00, 0xFF, 0x08},
    };
    for (const auto &c : cases) {
        reset(OPNA_UNIT_FM | OPNA_UNIT_SSG | OPNA_UNIT_TIMER);
        opna_write_ext_reg(chip, 0x10, c.first);
        opna_write_ext_reg(chip, 0x10, c.second);
        EXPECT_EQ(chip->s.status_mask, c.mask) << int(c.first) << " then " << int(c.second);
        EXPECT_EQ(opna_read_status(chip), c.status);
    }
}

TEST_F(OpnaTest, AdpcmUnitAnswersStatusAndMemoryReads) {
    reset(kAllUnits);
    // Start 0, stop 0, byte layout: write one byte to the sample memory.
    opna_write_ext_reg(chip, 0x00, 0x60); // record, memory access
    opna_write_ext_reg(chip, 0x01, 0x00);
    opna_write_ext_reg(chip, 0x02, 0x00);
    opna_write_ext_reg(chip, 0x03, 0x00);
    opna_write_ext_reg(chip, 0x04, 0xFF);
    opna_write_ext_reg(chip, 0x05, 0xFF);
    opna_write_ext_reg(chip, 0x08, 0x5A);
    opna_write_ext_reg(chip, 0x00, 0x20); // memory read from the start
    opna_write_ext_reg(chip, 0x02, 0x00);
    opna_write_ext_reg(chip, 0x03, 0x00);
    uint8_t first[4];
    for (uint8_t &b : first)
        b = opna_read_ext_reg(chip, 0x08);
    // Two dummy reads fill the read buffer, then the data come.
    EXPECT_EQ(first[2], 0x5A);
    EXPECT_EQ(opna_read_ext_reg(chip, 0x01), 0x00); // other bank-1 registers: the shadow
}

// ---- Key on ---------------------------------------------------------------------

TEST_F(OpnaTest, KeyOnRule) {
    const struct {
        uint8_t units;
        uint8_t value;
        int entry;    // key-on shadow entry, -1 none
        int channels; // channels keyed (bit per channel)
        int ops;      // operators keyed on them (bit per operator)
    } cases[] = {
        {OPNA_UNIT_FM, 0x10, 0, 0x01, 0x1},
        {OPNA_UNIT_FM, 0xF1, 1, 0x02, 0xF},
        {OPNA_UNIT_FM, 0x22, 2, 0x04, 0x2},
        {OPNA_UNIT_FM | OPNA_UNIT_FMEXT, 0x13, 3, 0, 0}, // code 3: no channel
        {OPNA_UNIT_FM | OPNA_UNIT_FMEXT, 0x17, 7, 0, 0}, // code 7: no channel
        {OPNA_UNIT_FM, 0x14, 4, 0, 0},                   // channel 4 needs FMEXT
        {OPNA_UNIT_FM | OPNA_UNIT_FMEXT, 0x14, 4, 0x08, 0x1},
        {OPNA_UNIT_FM | OPNA_UNIT_FMEXT, 0x85, 5, 0x10, 0x8},
        {OPNA_UNIT_FM | OPNA_UNIT_FMEXT, 0x46, 6, 0x20, 0x4},
        {OPNA_UNIT_FM | OPNA_UNIT_FMEXT, 0xF8, -1, 0, 0}, // codes above 7 do nothing
        {OPNA_UNIT_FM | OPNA_UNIT_FMEXT, 0xFC, -1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "value " << std::hex << int(c.value));
        reset(c.units);
        uint8_t before[8];
        std::memcpy(before, chip->s.keyon, 8);
        opna_write_reg(chip, 0x28, c.value);
        for (int n = 0; n < 8; ++n)
            EXPECT_EQ(chip->s.keyon[n], n == c.entry ? c.value : before[n]) << n;
        EXPECT_EQ(chip->s.reg[0x28], c.value);
        EXPECT_EQ(keyed_channels(chip), c.channels);
        for (int ch = 0; ch < 6; ++ch) {
            if (!(c.channels & (1 << ch))) continue;
            for (int op = 0; op < 4; ++op)
                EXPECT_EQ(keyed(chip->fm.ch[ch], op), bool(c.ops & (1 << op))) << op;
        }
    }
}

// ---- Pan swap -------------------------------------------------------------------

// With the swap, 10b and 01b in bits 7-6 trade places on the way to the
// units; the shadow and the S98 log keep what the guest wrote.
TEST_F(OpnaTest, LrSwapReachesTheGeneratorsOnly) {
    const uint8_t units = OPNA_UNIT_FM | OPNA_UNIT_FMEXT | OPNA_UNIT_LRSWAP | OPNA_UNIT_S98;
    const struct {
        uint8_t written, generator;
    } cases[] = {{0x80, 0x40}, {0x40, 0x80}, {0xC0, 0xC0}, {0x00, 0x00}, {0x87, 0x47}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "value " << std::hex << int(c.written));
        reset(units);
        ASSERT_TRUE(s98_open_for_test(file.c_str()));
        opna_write_reg(chip, 0xB4, c.written);
        opna_write_ext_reg(chip, 0xB5, c.written);
        EXPECT_EQ(chip->fm.ch[0].pan, c.generator & 0xC0);
        EXPECT_EQ(chip->fm.ch[4].pan, c.generator & 0xC0);
        EXPECT_EQ(opna_read_reg(chip, 0xB4), c.written);
        EXPECT_EQ(opna_read_ext_reg(chip, 0xB5), c.written);
        const std::vector<uint8_t> expected = {0, 0xB4, c.written, 1, 0xB5, c.written, 0xFD};
        EXPECT_EQ(log_bytes(), expected);
    }
    reset(OPNA_UNIT_FM);
    opna_write_reg(chip, 0xB4, 0x80);
    EXPECT_EQ(chip->fm.ch[0].pan, 0x80);
}

// ---- Replay ---------------------------------------------------------------------

// A short piece on every FM channel and the SSG, written the way a guest
// would: operators, algorithm and pan, frequency, then the keys.
void play_piece(OpnaChip *c) {
    opna_write_reg(c, 0x22, 0x00);
    for (uint32_t bank = 0; bank < 2; ++bank) {
        auto w = [&](uint8_t r, uint8_t v) { bank ? opna_write_ext_reg(c, r, v) : opna_write_reg(c, r, v); };
        for (uint8_t ch = 0; ch < 3; ++ch) {
            for (uint8_t op = 0; op < 4; ++op) {
                const uint8_t slot = uint8_t(op * 4 + ch);
                w(uint8_t(0x30 + slot), uint8_t(0x01 + op + ch));        // DT/MUL
                w(uint8_t(0x40 + slot), uint8_t(op == 3 ? 0x04 : 0x28)); // TL
                w(uint8_t(0x50 + slot), 0x1C);                           // KS/AR
                w(uint8_t(0x60 + slot), 0x06);                           // DR
                w(uint8_t(0x70 + slot), 0x03);                           // SR
                w(uint8_t(0x80 + slot), 0x37);                           // SL/RR
            }
            w(uint8_t(0xB0 + ch), uint8_t(0x30 + ch + 4 * bank)); // feedback, algorithm
            w(uint8_t(0xB4 + ch), uint8_t(0x40 << ((ch + bank) & 1)));
            w(uint8_t(0xA4 + ch), uint8_t(0x22 + ch + 8 * bank)); // block and F-number
            w(uint8_t(0xA0 + ch), uint8_t(0x69 + 16 * ch));
        }
    }
    // Channel 3's own operator frequencies (channel-3 mode off: latched only).
    opna_write_reg(c, 0xAD, 0x1A);
    opna_write_reg(c, 0xA9, 0x30);
    for (uint8_t r = 0; r < 14; ++r) {
        static const uint8_t ssg[14] = {0x1C, 0x01, 0x80, 0x00, 0x40, 0x02, 0x08,
                                        0x38, 0x0C, 0x0A, 0x10, 0x00, 0x10, 0x0E};
        opna_write_reg(c, r, ssg[r]);
    }
    for (uint8_t key : {0xF0, 0xF1, 0x13, 0xF2, 0xF4, 0x90, 0xF5, 0xF6, 0x17})
        opna_write_reg(c, 0x28, key);
}

// A chip bound after a series of writes (as after a state load, which
// brings only the register block) renders what the writes themselves gave.
TEST_F(OpnaTest, BindAfterWritesRendersLikeTheWrites) {
    const uint8_t units = OPNA_UNIT_TIMER | OPNA_UNIT_SSG | OPNA_UNIT_FM | OPNA_UNIT_FMEXT | OPNA_UNIT_LRSWAP;
    OpnaChip *written = &opna_chips[0], *replayed = &opna_chips[1];
    reset(units, written);
    play_piece(written);
    opna_reset(replayed, units);
    replayed->s = written->s;
    opna_bind(replayed);

    constexpr uint32_t kFrames = 4096;
    std::vector<int32_t> a(2 * kFrames), b(2 * kFrames);
    for (int block = 0; block < 4; ++block) {
        std::fill(a.begin(), a.end(), 0);
        std::fill(b.begin(), b.end(), 0);
        classic_fm_render_lrswap(&written->fm, a.data(), kFrames);
        classic_ssg_render(&written->psg, a.data(), kFrames);
        classic_fm_render_lrswap(&replayed->fm, b.data(), kFrames);
        classic_ssg_render(&replayed->psg, b.data(), kFrames);
        ASSERT_EQ(a, b) << "block " << block;
        int64_t energy = 0;
        for (int32_t s : a)
            energy += s < 0 ? -s : s;
        EXPECT_GT(energy, 0) << "block " << block;
    }
}

// Each unit's renderer goes on the stream; the swap picks the FM variant.
TEST_F(OpnaTest, BindRegistersTheUnitsRenderers) {
    ASSERT_EQ(sound_create(kRate, 0), 0);
    sound_change_clock();
    const struct {
        uint8_t units;
        std::vector<SoundRenderFn> renderers;
    } cases[] = {
        {0x00, {classic_fm_render}},
        {OPNA_UNIT_FM | OPNA_UNIT_SSG, {classic_ssg_render, classic_fm_render}},
        {OPNA_UNIT_FM | OPNA_UNIT_LRSWAP, {classic_fm_render_lrswap}},
        {OPNA_UNIT_FM | OPNA_UNIT_SSG | OPNA_UNIT_RHYTHM | OPNA_UNIT_ADPCM,
         {classic_ssg_render, classic_fm_render, pcmsample_mix, adpcm_render}},
    };
    for (const auto &c : cases) {
        sound_reset();
        reset(c.units);
        std::vector<SoundRenderFn> got;
        for (const SoundStreamEntry *e = sound_stream.entries; e != sound_stream.list_end; ++e)
            got.push_back(e->render);
        EXPECT_EQ(got, c.renderers) << "units " << int(c.units);
    }
    sound_destroy();
}

// ---- State record ---------------------------------------------------------------

TEST_F(OpnaTest, RecordRoundTrips) {
    reset(kAllUnits);
    play_piece(chip);
    opna_write_ext_reg(chip, 0x00, 0x60);
    opna_write_ext_reg(chip, 0x01, 0x00);
    opna_write_ext_reg(chip, 0x04, 0xFF);
    opna_write_ext_reg(chip, 0x05, 0xFF);
    for (uint8_t v = 0; v < 64; ++v)
        opna_write_ext_reg(chip, 0x08, uint8_t(v * 7));
    const std::vector<uint8_t> bytes = save(chip);
    ASSERT_EQ(bytes.size(), sizeof(OpnaRegisters) + 1 + sizeof(AdpcmGen));
    EXPECT_EQ(std::memcmp(bytes.data(), &chip->s, sizeof(OpnaRegisters)), 0);
    EXPECT_EQ(bytes[sizeof(OpnaRegisters)], 0); // engine switch

    OpnaChip *other = &opna_chips[1];
    reset(kAllUnits, other);
    ASSERT_EQ(load(other, bytes), 0);
    EXPECT_EQ(std::memcmp(&other->s, &chip->s, sizeof(OpnaRegisters)), 0);
    EXPECT_EQ(std::memcmp(&other->adpcm, &chip->adpcm, sizeof(AdpcmGen)), 0);

    // Without the ADPCM unit the record ends after the switch byte.
    reset(OPNA_UNIT_FM | OPNA_UNIT_SSG);
    EXPECT_EQ(save(chip).size(), sizeof(OpnaRegisters) + 1);
}

// A record saved on the high-accuracy engine and loaded with the classic
// units: the engine record is read past, the engine stays off.
TEST_F(OpnaTest, HifiRecordInAClassicSessionIsConsumed) {
    opna_engine_switch = 1;
    machine_config.fm_engine = 1;
    reset(kAllUnits);
    play_piece(chip);
    const std::vector<uint8_t> bytes = save(chip);
    ASSERT_EQ(bytes.size(), sizeof(OpnaRegisters) + 1 + kHifiStateSize + sizeof(AdpcmGen));
    EXPECT_EQ(bytes[sizeof(OpnaRegisters)], 1);

    opna_engine_switch = 0;
    machine_config.fm_engine = 0;
    OpnaChip *other = &opna_chips[1];
    reset(kAllUnits, other);
    ASSERT_EQ(load(other, bytes), 0);
    EXPECT_EQ(opna_engine_switch, 0);
    EXPECT_EQ(other->engine, nullptr);
    EXPECT_EQ(std::memcmp(&other->s, &chip->s, sizeof(OpnaRegisters)), 0);
    EXPECT_EQ(std::memcmp(&other->adpcm, &chip->adpcm, sizeof(AdpcmGen)), 0); // read in step
}

// A record saved on the high-accuracy engine and loaded with it: the engine
// takes the record and loads its rhythm samples from the firmware folder
// again (the record holds none), so a drum keyed after the load sounds. An
// engine record the engine refuses fails the load.
TEST_F(OpnaTest, HifiRecordLoadsTheRhythmSamplesAgain) {
    ScratchDir dir;
    const std::string folder = dir.path("");
    std::strncpy(machine_config.bios_dir, folder.c_str(), sizeof machine_config.bios_dir - 1);
    opna_engine_switch = 1;
    machine_config.fm_engine = 1;
    write_rhythm_files(folder);
    reset(kAllUnits);
    ASSERT_TRUE(chip->engine->rhythm.inst[0].sample);
    play_piece(chip);
    opna_write_reg(chip, 0x11, 0x3F);
    opna_write_reg(chip, 0x18, 0xDF);
    const std::vector<uint8_t> bytes = save(chip);
    const size_t engine_at = sizeof(OpnaRegisters) + 1;
    ASSERT_EQ(bytes.size(), engine_at + kHifiStateSize + sizeof(AdpcmGen));

    for (const char *name : kHifiRhythmFiles)
        std::filesystem::remove(dir.path(name));
    OpnaChip *other = &opna_chips[1];
    reset(kAllUnits, other); // no samples to be had now
    ASSERT_FALSE(other->engine->rhythm.inst[0].sample);
    write_rhythm_files(folder);
    ASSERT_EQ(load(other, bytes), 0);
    ASSERT_TRUE(other->engine->rhythm.inst[0].sample);
    std::vector<uint8_t> record(kHifiStateSize);
    hifi_export_state(other->engine, record.data());
    EXPECT_TRUE(std::equal(record.begin(), record.end(), bytes.begin() + long(engine_at)));

    opna_write_reg(other, 0x10, 0x01); // bass drum: it plays on from the file
    std::vector<int32_t> pcm(2 * 400);
    hifi_mix(other->engine, pcm.data(), 400);
    EXPECT_EQ(other->engine->rhythm.inst[0].position, 400u * 1024);
    EXPECT_EQ(other->engine->rhythm.inst[0].size, rhythm_samples(0).size() * 1024);

    std::vector<uint8_t> bad = bytes;
    const uint32_t mask = 0x7FFFF;
    std::memcpy(bad.data() + engine_at + offsetof(HifiStateRecord, adpcm_mask), &mask, 4);
    EXPECT_NE(load(other, bad), 0);
    machine_config.bios_dir[0] = 0;
}

// Records are outside input: every failure is reported, none reads past
// the data or leaves a register block the board did not build.
TEST_F(OpnaTest, BadRecordsFail) {
    reset(kAllUnits);
    const std::vector<uint8_t> good = save(chip);
    const size_t switch_at = sizeof(OpnaRegisters);
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    std::vector<uint8_t> engine_cut(good.begin(), good.begin() + switch_at + 1);
    engine_cut[switch_at] = 1;
    engine_cut.resize(switch_at + 1 + 1000);
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"short block", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
        {"no switch", std::vector<uint8_t>(good.begin(), good.begin() + switch_at)},
        {"short ADPCM record", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"short engine record", engine_cut},
        {"switch 2", with(switch_at, 2)},
        {"other unit set", with(offsetof(OpnaRegisters, units), OPNA_UNIT_FM)},
        {"interrupt line 40h", with(offsetof(OpnaRegisters, irq), 0x40)},
    };
    for (const auto &c : cases) {
        reset(kAllUnits, &opna_chips[1]);
        EXPECT_NE(load(&opna_chips[1], c.bytes), 0) << c.name;
        EXPECT_EQ(opna_chips[1].s.units, kAllUnits) << c.name;
    }
    reset(kAllUnits, &opna_chips[1]);
    EXPECT_EQ(load(&opna_chips[1], with(offsetof(OpnaRegisters, irq), 12)), 0);
}

// ---- Engine levels ----------------------------------------------------------------

TEST(OpnaHifiLevel, VolumeToDecibels) {
    const struct {
        uint32_t volume;
        int32_t db;
    } cases[] = {{0, -192}, {1, -73}, {64, 3}, {100, 13}, {128, 20}, {200, 20}};
    for (const auto &c : cases)
        EXPECT_EQ(opna_hifi_level(c.volume), c.db) << c.volume;
}

} // namespace
