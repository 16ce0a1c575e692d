// The high-accuracy engine's state record: export, import and export again
// give the same bytes and the same sound after; fields sit at their offsets;
// records the engine could not have written are refused and leave it reset;
// odd but possible ADPCM positions never reach outside its memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sound/hifi_state.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/hifi_engine_rig.h"
#include "tests/sound/rhythm_files.h"
#include "tests/storage/hdd_images.h"

namespace {

using Record = std::vector<uint8_t>;

class HifiStateTest : public ::testing::Test {
  protected:
    ScratchDir dir;
    std::string folder = dir.path("");

    void SetUp() override { write_rhythm_files(folder); }

    // Every unit busy: two FM notes with the LFO, the SSG's tone, noise and
    // envelope, ADPCM on repeat, all six drums.
    void play(const HifiEngine &e) const {
        ASSERT_TRUE(hifi_load_rhythm(e.get(), folder.c_str()));
        e.reg(0x29, 0x80);
        e.reg(0x22, 0x0B);
        e.carrier(0, 3, 1040, 4, 1, 0x8);
        e.carrier(4, 3, 600, 5, 2, 0x8);
        e.reg(0xB4, 0xF5);
        const uint8_t ssg[14] = {0xC8, 0x00, 0x50, 0x01, 0x00, 0x00, 0x0A,
                                 0x2C, 0x0C, 0x0A, 0x10, 0x40, 0x00, 0x0E};
        for (uint32_t r = 0; r < 14; ++r)
            e.reg(r, ssg[r]);
        std::vector<uint8_t> adpcm(512);
        for (size_t i = 0; i < adpcm.size(); ++i)
            adpcm[i] = uint8_t(i * 73 + (i >> 3));
        AdpcmDriver(e).store(adpcm, false);
        AdpcmDriver(e).play(20000, true);
        e.reg(0x11, 0x3F);
        for (uint32_t r = 0x18; r < 0x1E; ++r)
            e.reg(r, 0xDA);
        e.reg(0x10, 0x3F);
        e.render(700);
    }

    static Record exported(const HifiEngine &e) {
        Record r(kHifiStateSize, 0xEE);
        hifi_export_state(e.get(), r.data());
        return r;
    }
};

template <typename T> T field_at(const Record &r, size_t offset) {
    T v;
    std::memcpy(&v, r.data() + offset, sizeof v);
    return v;
}

template <typename T> Record with(Record r, size_t offset, T value) {
    std::memcpy(r.data() + offset, &value, sizeof value);
    return r;
}

bool silent(const std::vector<int32_t> &pcm) {
    for (int32_t v : pcm)
        if (v) return false;
    return true;
}

TEST_F(HifiStateTest, ExportImportExportIsIdentical) {
    HifiEngine a;
    play(a);
    const Record first = exported(a);

    HifiEngine b;
    ASSERT_TRUE(hifi_load_rhythm(b.get(), folder.c_str()));
    ASSERT_TRUE(hifi_import_state(b.get(), first.data()));
    EXPECT_EQ(exported(b), first);
    // Everything that sounds came across: both go on alike.
    const std::vector<int32_t> pa = a.render(3000), pb = b.render(3000);
    EXPECT_EQ(pa, pb);
    EXPECT_GT(audio_rms(audio_channel(pa, 0)), 1000);

    using R = HifiStateRecord;
    EXPECT_EQ(field_at<uint32_t>(first, offsetof(R, chip_clock)), 3993600u);
    EXPECT_EQ(field_at<uint32_t>(first, offsetof(R, output_rate)), 44100u);
    EXPECT_EQ(first[offsetof(R, reg22)], 0x0B);
    EXPECT_EQ(field_at<uint32_t>(first, offsetof(R, reg29)), 0x80u);
    EXPECT_EQ(first[offsetof(R, ssg) + 13], 0x0E);
    EXPECT_EQ(first[offsetof(R, has_memory)], 1);
    EXPECT_EQ(first[offsetof(R, memory) + 1], 73);
    EXPECT_EQ(field_at<uint32_t>(first, offsetof(R, adpcm_mask)), 0x3FFFFu);
    EXPECT_EQ(first[offsetof(R, playing)], 1);
    EXPECT_EQ(first[offsetof(R, control1)], 0xB0);
    EXPECT_EQ(first[offsetof(R, total_level)], 0);
    EXPECT_EQ(first[offsetof(R, key)], 0x3F);
    EXPECT_EQ(field_at<int32_t>(first, offsetof(R, ch) + 4 * sizeof(HifiChannelRecord) +
                                           offsetof(HifiChannelState, algorithm)),
              7);
    for (int i = 0; i < 6; ++i) {
        const size_t at = offsetof(R, rhythm) + i * sizeof(HifiRhythmRecord);
        EXPECT_EQ(field_at<uint64_t>(first, at + offsetof(HifiRhythmRecord, sample)), 0u) << i;
        EXPECT_EQ(field_at<uint32_t>(first, at + offsetof(HifiRhythmRecord, size)),
                  rhythm_samples(i).size() * 1024)
            << i;
    }
    for (size_t pad : {offsetof(R, padding0), offsetof(R, padding2), offsetof(R, padding6)})
        EXPECT_EQ(first[pad], 0) << pad;
}

// A state saved by a session at one sample rate and loaded by a session at
// another sounds at the same pitch: the FM note, the SSG tone and the ADPCM
// playback rate follow the loading engine's rate.
TEST_F(HifiStateTest, RecordFromAnotherRateKeepsItsPitch) {
    const double fm_hz = 1040 * 8 * (7987200.0 / 144) / 1048576;
    for (const auto &[saved, loaded] : {std::pair{44100u, 48000u}, {48000u, 22050u}, {22050u, 44100u}}) {
        SCOPED_TRACE(::testing::Message() << saved << " Hz to " << loaded << " Hz");
        HifiEngine a(saved);
        ASSERT_TRUE(hifi_load_rhythm(a.get(), folder.c_str()));
        a.carrier(0, 3, 1040, 4, 1, 0x8);
        a.render(500);
        HifiEngine b(loaded);
        ASSERT_TRUE(hifi_load_rhythm(b.get(), folder.c_str()));
        ASSERT_TRUE(hifi_import_state(b.get(), exported(a).data()));
        EXPECT_EQ(b->output_rate, loaded);
        const AudioChannel fm = audio_channel(b.render(loaded / 2), 0);
        EXPECT_NEAR(crossing_frequency(fm, loaded), fm_hz, fm_hz * 0.005);

        // The SSG alone: tone A at period 284 (437.8 Hz from the 3,993,600 Hz
        // chip clock's SSG at its default prescaler).
        HifiEngine c(saved);
        c.reg(0x28, 0x00); // nothing keyed
        c.reg(0x00, 284 & 0xFF);
        c.reg(0x01, 284 >> 8);
        c.reg(0x07, 0x3E);
        c.reg(0x08, 0x0F);
        c.render(500);
        HifiEngine d(loaded);
        ASSERT_TRUE(hifi_import_state(d.get(), exported(c).data()));
        const std::vector<int32_t> ssg = d.render(loaded / 2);
        const double ssg_hz = crossing_frequency(audio_channel(c.render(saved / 2), 0), saved);
        EXPECT_NEAR(crossing_frequency(audio_channel(ssg, 0), loaded), ssg_hz, ssg_hz * 0.005);

        // The ADPCM and the drums step as the loading engine's own do.
        const HifiEngine fresh(loaded);
        ASSERT_TRUE(hifi_load_rhythm(fresh.get(), folder.c_str()));
        EXPECT_EQ(d->adpcm.base_step, fresh->adpcm.base_step);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(b->rhythm.inst[i].step, fresh->rhythm.inst[i].step) << i;
    }
}

// A record with values the engine never holds is refused before anything
// is taken from it; the engine is left reset and silent.
TEST_F(HifiStateTest, RefusesRecordsTheEngineCouldNotHold) {
    HifiEngine a;
    play(a);
    const Record good = exported(a);
    using R = HifiStateRecord;
    const size_t ch1 = offsetof(R, ch) + sizeof(HifiChannelRecord);
    const size_t op = ch1 + offsetof(HifiChannelRecord, op) + 3 * sizeof(HifiOperatorState);
    const struct {
        const char *name;
        Record record;
    } cases[] = {
        {"memory mask past the memory", with<uint32_t>(good, offsetof(R, adpcm_mask), 0x40000)},
        {"memory mask all ones", with<uint32_t>(good, offsetof(R, adpcm_mask), 0xFFFFFFFF)},
        {"granularity 2", with<uint8_t>(good, offsetof(R, granularity), 2)},
        {"granularity 255", with<uint8_t>(good, offsetof(R, granularity), 255)},
        {"ADPCM step", with<int32_t>(good, offsetof(R, step), 1 << 24)},
        {"ADPCM phase", with<int32_t>(good, offsetof(R, phase), -100000)},
        {"ADPCM level", with<int32_t>(good, offsetof(R, applied), 1 << 30)},
        {"memory flag 2", with<uint8_t>(good, offsetof(R, has_memory), 2)},
        {"prescaler 3", with<uint8_t>(good, offsetof(R, prescaler), 3)},
        {"output rate 0", with<uint32_t>(good, offsetof(R, output_rate), 0)},
        {"algorithm 8", with<int32_t>(good, ch1 + offsetof(HifiChannelState, algorithm), 8)},
        {"feedback shift 32", with<int32_t>(good, ch1 + offsetof(HifiChannelState, fb_shift), 32)},
        {"key scale 4", with<uint32_t>(good, op + offsetof(HifiOperatorState, ks), 4)},
        {"envelope rate 64", with<int32_t>(good, op + offsetof(HifiOperatorState, eg_rate), 64)},
        {"envelope output", with<int32_t>(good, op + offsetof(HifiOperatorState, eg_out), 9000)},
        {"envelope phase 0", with<int32_t>(good, op + offsetof(HifiOperatorState, eg_phase), 0)},
        {"SSG level", with<int32_t>(good, offsetof(R, ssg) + offsetof(HifiSsgState, level), -5)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HifiEngine b;
        play(b);
        EXPECT_FALSE(hifi_import_state(b.get(), c.record.data()));
        EXPECT_EQ(b->adpcm.playing, 0);
        EXPECT_EQ(b->rhythm.key, 0);
        EXPECT_EQ(b->clock.ratio, a->clock.ratio);
        EXPECT_TRUE(silent(b.render(2000)));
    }
}

// Positions are the guest's business: wherever a record leaves the ADPCM
// address, start and stop, every layout stays inside the 256 KB memory
// (the address sanitizer watches the reads).
TEST_F(HifiStateTest, AdpcmPositionsStayInsideTheMemory) {
    HifiEngine a;
    play(a);
    const Record good = exported(a);
    using R = HifiStateRecord;
    const struct {
        uint8_t granularity;
        uint32_t mask, address, start, stop;
    } cases[] = {
        {0, 0x3FFFF, 0xFFFFFFF0, 0xFFFFFF00, 0x12345678}, {0, 0x00FFF, 0x7FFFFFFF, 0, 0x80000010},
        {1, 0x3FFFF, 0xFFFFFFF0, 0xFFFFFFF0, 0x00000010}, {4, 0x3FFFF, 0xFFFFFFF8, 0xFFFFFFF0, 0xFFFFFFFF},
        {4, 0, 0x3FFFFF0, 0x3FFFFF0, 0x4000010},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.granularity));
        Record r = with<uint8_t>(good, offsetof(R, granularity), c.granularity);
        r = with(r, offsetof(R, adpcm_mask), c.mask);
        r = with(r, offsetof(R, address), c.address);
        r = with(r, offsetof(R, start), c.start);
        r = with(r, offsetof(R, stop), c.stop);
        HifiEngine b;
        ASSERT_TRUE(hifi_import_state(b.get(), r.data()));
        for (uint32_t step : {20000u, 60000u}) {
            AdpcmDriver(b).reg(0x09, uint8_t(step));
            AdpcmDriver(b).reg(0x0A, uint8_t(step >> 8));
            b.render(20000);
        }
    }
}

// Damage anywhere outside the sample memory: the import takes the record or
// refuses it, and whatever it took renders without a fault (the sanitizers
// watch the arithmetic and the reads).
TEST_F(HifiStateTest, DamagedRecordsRenderOrAreRefused) {
    HifiEngine a;
    play(a);
    const Record good = exported(a);
    const size_t memory_end = offsetof(HifiStateRecord, memory) + kHifiAdpcmMemory;
    std::mt19937 random(54);
    std::uniform_int_distribution<size_t> head(0, offsetof(HifiStateRecord, memory) - 1);
    std::uniform_int_distribution<size_t> tail(memory_end, kHifiStateSize - 1);
    int taken = 0;
    for (int round = 0; round < 300; ++round) {
        Record r = good;
        for (int n = 0; n < 1 + round % 8; ++n) {
            const size_t at = (random() & 1) ? head(random) : tail(random);
            r[at] = uint8_t(random());
        }
        HifiEngine b;
        ASSERT_TRUE(hifi_load_rhythm(b.get(), folder.c_str()));
        taken += hifi_import_state(b.get(), r.data());
        b.render(300);
    }
    EXPECT_GT(taken, 30);
}

} // namespace
