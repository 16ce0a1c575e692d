// The high-accuracy engine's rhythm: the sample files it finds (upper-case
// names, the rim shot's other name, the lower-case names) and the ones it
// refuses, and the instruments played at their levels, pans and the total
// volume.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/sound/audio_measure.h"
#include "tests/sound/hifi_engine_rig.h"
#include "tests/sound/rhythm_files.h"
#include "tests/storage/hdd_images.h"

namespace {

class HifiRhythmTest : public ::testing::Test {
  protected:
    ScratchDir dir;
    HifiEngine e;
    std::string folder = dir.path("");

    bool load() { return hifi_load_rhythm(e.get(), folder.c_str()); }
    uint32_t samples_of(int i) const { return e->rhythm.inst[i].size / 1024; }
    bool all_loaded() const {
        for (const HifiRhythm &inst : e->rhythm.inst)
            if (!inst.sample) return false;
        return true;
    }
    // Every instrument but `missing` has its samples; `missing` has none.
    bool all_but(int missing) const {
        for (int i = 0; i < 6; ++i) {
            const HifiRhythm &inst = e->rhythm.inst[i];
            if (i == missing ? inst.sample || inst.size : !inst.sample) return false;
        }
        return true;
    }
};

TEST_F(HifiRhythmTest, FindsTheUpperThenTheLowerCaseNames) {
    write_rhythm_files(folder);
    ASSERT_TRUE(load());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(samples_of(i), rhythm_samples(i).size()) << i;
        EXPECT_EQ(e->rhythm.inst[i].position, e->rhythm.inst[i].size) << "silent until keyed";
        EXPECT_EQ(e->rhythm.inst[i].step, 1024u);
        EXPECT_EQ(e->rhythm.inst[i].file_rate, 44100u);
    }

    // "2608_RIM.WAV" missing: "2608_RYM.WAV" stands in for it.
    std::filesystem::remove(dir.path("2608_RIM.WAV"));
    write_bytes(dir.path("2608_RYM.WAV"), wav_pcm16(22050, 1, std::vector<int16_t>(777, 100)));
    ASSERT_TRUE(load());
    EXPECT_EQ(samples_of(5), 777u);
    EXPECT_EQ(e->rhythm.inst[5].step, 512u);

    // Only the firmware table's lower-case names.
    for (const char *name : kHifiRhythmFiles)
        std::filesystem::remove(dir.path(name));
    std::filesystem::remove(dir.path("2608_RYM.WAV"));
    write_rhythm_files(folder, true);
    ASSERT_TRUE(load());
    EXPECT_TRUE(all_loaded());
    EXPECT_EQ(samples_of(3), rhythm_samples(3).size());
}

// One bad file of the six: that instrument alone has no samples, and the
// load reports it.
TEST_F(HifiRhythmTest, RefusesBadFiles) {
    const WavBytes fmt = wav_fmt_chunk(WavFmt{});
    const WavBytes data = wav_chunk("data", wav_samples16(std::vector<int16_t>(100, 1000)));
    WavFmt stereo;
    stereo.channels = 2;
    WavFmt float_format;
    float_format.tag = 3;
    WavFmt long_format; // an 18-byte "fmt " (cbSize 0): the reader skips 2 bytes more
    long_format.extra = {0, 0};
    // Empty chunks before "data": the walk stops after 64 chunks.
    std::vector<WavBytes> empty_chunks(100, wav_chunk("junk", {}));
    empty_chunks.insert(empty_chunks.begin(), fmt);
    empty_chunks.push_back(data);
    const struct {
        const char *name;
        WavBytes bytes;
        bool loads;
    } cases[] = {
        {"a hundred empty chunks before data", wav_image(empty_chunks), false},
        {"chunks end before data", wav_image({fmt, wav_chunk("LIST", WavBytes(10, 'x'))}), false},
        {"no chunk after fmt", wav_image({fmt}), false},
        {"truncated data", wav_image({fmt, wav_chunk("data", WavBytes(100, 1), 400)}), false},
        {"data too long", wav_image({fmt, wav_chunk("data", WavBytes(8, 1), 0x200000)}), false},
        {"two channels", wav_image({wav_fmt_chunk(stereo), data}), false},
        {"not PCM", wav_image({wav_fmt_chunk(float_format), data}), false},
        {"header cut", WavBytes(30, 0), false},
        {"empty", WavBytes{}, false},
        {"chunk before data", wav_image({fmt, wav_chunk("fact", WavBytes(4, 0)), data}), true},
        {"18-byte fmt", wav_image({wav_fmt_chunk(long_format), data}), true},
        {"odd data size", wav_image({fmt, wav_chunk("data", WavBytes(201, 1))}), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_rhythm_files(folder);
        ASSERT_TRUE(load());
        write_bytes(dir.path("2608_HH.WAV"), c.bytes);
        EXPECT_EQ(load(), c.loads);
        if (c.loads)
            EXPECT_EQ(samples_of(3), 100u);
        else
            EXPECT_TRUE(all_but(3));
    }
    std::filesystem::remove(dir.path("2608_HH.WAV"));
    EXPECT_FALSE(load());
    EXPECT_TRUE(all_but(3));
    // Keyed, only the hi-hat is silent.
    e.reg(0x11, 0x3F);
    e.reg(0x18 + 3, 0xDF);
    e.reg(0x10, 0x08);
    EXPECT_EQ(audio_peak(audio_channel(e.render(100), 0)), 0);
    e.reg(0x18, 0xDF);
    e.reg(0x10, 0x01);
    EXPECT_GT(audio_peak(audio_channel(e.render(100), 0)), 1000);
}

// Instrument i at full level sounds its samples x 4095 / 4096 on the sides
// its pan names; levels and the total level step 0.75 dB per unit.
TEST_F(HifiRhythmTest, InstrumentsAtTheirLevelsAndPans) {
    write_rhythm_files(folder);
    ASSERT_TRUE(load());
    e.reg(0x11, 0x3F);     // total level 0
    e.reg(0x18 + 1, 0x9F); // SD left, level 0
    e.reg(0x18 + 4, 0x5F); // TOM right, level 0
    e.reg(0x10, 0x12);     // key SD and TOM
    const std::vector<int16_t> sd = rhythm_samples(1), tom = rhythm_samples(4);
    const std::vector<int32_t> pcm = e.render(uint32_t(tom.size()) + 10);
    for (size_t i = 0; i < tom.size(); ++i) {
        const int32_t left = i < sd.size() ? 4095 * sd[i] >> 12 : 0;
        ASSERT_EQ(pcm[2 * i], left) << i;
        ASSERT_EQ(pcm[2 * i + 1], 4095 * tom[i] >> 12) << i;
    }
    EXPECT_EQ(pcm[2 * tom.size()], 0);

    // Attenuation 8 (level register 17h): half the amplitude.
    const int32_t half = hifi_tables.level[8 + 32] >> 4;
    EXPECT_EQ(half, 2047);
    e.reg(0x18 + 1, 0xD7);
    e.reg(0x10, 0x02);
    const std::vector<int32_t> softer = e.render(100);
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(softer[2 * i + 1], half * sd[i] >> 12) << i;

    // Dump: the key bit goes, the instrument stops.
    e.reg(0x10, 0x82);
    EXPECT_EQ(audio_peak(audio_channel(e.render(100), 0)), 0);
}

// The front end's volume 0 is -192 dB: a total volume of 128 stops the mix.
TEST_F(HifiRhythmTest, VolumeZeroStopsTheMix) {
    write_rhythm_files(folder);
    ASSERT_TRUE(load());
    e.reg(0x11, 0x3F);
    e.reg(0x18, 0xDF);
    const struct {
        uint32_t volume;
        int32_t total;
        bool sounds;
    } cases[] = {{0, 128, false}, {1, 48, true}, {128, -13, true}};
    for (const auto &c : cases) {
        hifi_set_rhythm_volume(e.get(), opna_hifi_level(c.volume));
        EXPECT_EQ(e->rhythm.total_volume, c.total) << c.volume;
        e.reg(0x10, 0x01);
        EXPECT_EQ(audio_peak(audio_channel(e.render(500), 0)) > 0, c.sounds) << c.volume;
    }
}

} // namespace
