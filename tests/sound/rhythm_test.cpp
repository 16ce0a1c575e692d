// The classic rhythm unit: drum files generated into a firmware folder,
// loaded by the chip bind's call, keyed and levelled through the registers,
// and heard in the blocks the host pulls from the sound stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cpu/cpu_state.h"
#include "core/machine_config.h"
#include "machine/pccore.h"
#include "sound/rhythm.h"
#include "sound/stream.h"
#include "tests/sound/wav_builder.h"

namespace fs = std::filesystem;

namespace {

// Each case writes its own drum files into a temporary firmware folder, loads them, then drives a
// RhythmGen through register writes and checks either its mixer fields or the audio pulled from
// the stream. Files must exist before the load, and the load must come before the key-on. The
// loaded samples, the stream and the machine settings are globals shared by all cases, so the
// fixture sets them up and clears them around each one. Expected audio is computed from the same
// ramp that was written to the files.
constexpr uint32_t kRate = 44100;

class RhythmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("pc98_rhythm_" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::snprintf(machine_config.bios_dir, sizeof machine_config.bios_dir, "%s/", dir.c_str());
        // A rising ramp from 1000 to 21993, within 16 bits. No two samples are equal, so a block
        // starting at the wrong offset or repeating a frame fails the comparison.
        for (size_t i = 0; i < 3000; ++i) drum.push_back(static_cast<int16_t>(1000 + i * 7));
        pccore.real_clock = 19'660'800;
        ASSERT_EQ(sound_create(kRate, 0), 0);
        sound_change_clock();
        sound_reset();
        rhythm_init(kRate);
        // 128 is the setting that gives unity: at attenuation 0 a voice gets (128 * 32768) >> 10 =
        // 4096, and output is sample * volume >> 12.
        rhythm_set_volume(128);
    }
    void TearDown() override {
        rhythm_release();
        sound_destroy();
        pccore = PcCoreState{};
        machine_config.bios_dir[0] = '\0';
        fs::remove_all(dir);
    }
    void write_drum(const char *name) {
        const WavBytes image = wav_pcm16(kRate, 1, drum);
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(image.data()), image.size());
    }
    // The next block the host pulls, left and right.
    std::vector<int32_t> pull() {
        int32_t *block = sound_lock_pcm();
        EXPECT_NE(block, nullptr);
        // Frames are interleaved left and right, hence twice block_frames values. They are copied
        // out before the block is handed back.
        std::vector<int32_t> out(block, block + 2 * sound_stream.block_frames);
        sound_unlock_pcm(block);
        return out;
    }
    static std::vector<int32_t> channel(const std::vector<int32_t> &block, int c, size_t count) {
        std::vector<int32_t> out;
        for (size_t i = 0; i < count; ++i) out.push_back(block[2 * i + c]);
        return out;
    }
    // Widened to 32 bits to compare directly with a pulled channel; first + count must stay within
    // the drum.
    std::vector<int32_t> drum_from(size_t first, size_t count) const {
        return std::vector<int32_t>(drum.begin() + first, drum.begin() + first + count);
    }

    fs::path dir;
    std::vector<int16_t> drum;
    RhythmGen rhythm{};
};

TEST_F(RhythmTest, BassDrumPlaysAtUnityRestartsAndStops) {
    write_drum("2608_bd.wav");
    rhythm_load_samples(&rhythm);
    ASSERT_NE(rhythm_config.samples[0].data, nullptr);
    ASSERT_EQ(rhythm_config.samples[0].length, drum.size());
    rhythm_set_reg(&rhythm, 0x11, 0x3F); // total level 0
    rhythm_set_reg(&rhythm, 0x18, 0xDF); // both sides, level 0
    EXPECT_EQ(rhythm.mixer.voices[0].volume, 4096);

    const size_t n = sound_stream.block_frames;
    // One hit is followed across two blocks, so the drum has to outlast both.
    ASSERT_LT(2 * n, drum.size());
    rhythm_set_reg(&rhythm, 0x10, 0x01);
    std::vector<int32_t> block = pull();
    EXPECT_EQ(channel(block, 0, n), drum_from(0, n));
    EXPECT_EQ(channel(block, 1, n), drum_from(0, n));
    EXPECT_EQ(channel(pull(), 0, n), drum_from(n, n));

    rhythm_set_reg(&rhythm, 0x10, 0x01); // keyed again: from the start
    EXPECT_EQ(channel(pull(), 0, n), drum_from(0, n));

    // With bit 7 set, the low bits stop their instruments instead of starting them.
    rhythm_set_reg(&rhythm, 0x10, 0x81); // dumped
    EXPECT_EQ(channel(pull(), 0, n), std::vector<int32_t>(n, 0));
    EXPECT_EQ(rhythm.mixer.playing, 0u);
}

TEST_F(RhythmTest, LevelsAndPans) {
    write_drum("2608_sd.wav");
    rhythm_load_samples(&rhythm);
    struct Case {
        uint8_t total, instrument;
        // Both level fields count down from full: 0x3F with 0x5D gives (63 - 63) + (31 - 29) = 2.
        // The top two bits of the instrument byte are left (0x80) and right (0x40).
        uint32_t index;  // total + instrument attenuation, 0.75 dB steps
        bool left, right;
    };
    const Case cases[] = {
        {0x3F, 0xDF, 0, true, true},
        {0x3E, 0x9F, 1, true, false},
        {0x3F, 0x5D, 2, false, true},
        {0x00, 0xC0, 63 + 31, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        rhythm_set_reg(&rhythm, 0x11, c.total);
        rhythm_set_reg(&rhythm, 0x19, c.instrument);
        // For index 1, 32768 * 2^(-0.075) truncates to 31108, and the volume is 3888; the first
        // sample, 1000, then comes out as 949.
        const int32_t volume =
            static_cast<int32_t>((128u * static_cast<uint32_t>(32768 * std::exp2(-3.0 * c.index / 40))) >> 10);
        EXPECT_EQ(rhythm.mixer.voices[1].volume, volume);
        rhythm_set_reg(&rhythm, 0x10, 0x02);
        const std::vector<int32_t> block = pull();
        EXPECT_EQ(block[0], c.left ? (drum[0] * volume) >> 12 : 0);
        EXPECT_EQ(block[1], c.right ? (drum[0] * volume) >> 12 : 0);
    }
    // A new rhythm volume reaches the voices at their next level change.
    rhythm_set_volume(64);
    rhythm_update_levels(&rhythm);
    rhythm_set_reg(&rhythm, 0x11, 0x3F);
    rhythm_set_reg(&rhythm, 0x19, 0xDF);
    EXPECT_EQ(rhythm.mixer.voices[1].volume, 2048);
}

// Missing or broken files leave their instruments silent; the next bind
// tries them again.
TEST_F(RhythmTest, MissingFilesStaySilentAndAreRetried) {
    std::ofstream(dir / "2608_top.wav", std::ios::binary) << "not a wave file";
    rhythm_load_samples(&rhythm);
    for (const PcmSample &s : rhythm_config.samples) EXPECT_EQ(s.data, nullptr);
    // One bit for each of the six instruments, all set while none has a sample.
    EXPECT_EQ(rhythm.mixer.end_bit, 63u);
    rhythm_set_reg(&rhythm, 0x11, 0x3F);
    rhythm_set_reg(&rhythm, 0x1D, 0xDF);
    rhythm_set_reg(&rhythm, 0x10, 0x3F);
    EXPECT_EQ(rhythm.mixer.playing, 0u);

    write_drum("2608_rim.wav");
    RhythmGen again{};
    sound_reset();
    rhythm_load_samples(&again);
    EXPECT_NE(rhythm_config.samples[5].data, nullptr);
    rhythm_set_reg(&again, 0x11, 0x3F);
    rhythm_set_reg(&again, 0x1D, 0xDF);
    rhythm_set_reg(&again, 0x10, 0x3F);
    // All six are keyed, but only bit 5, the rim shot, has data to play.
    EXPECT_EQ(again.mixer.playing, 0x20u);
    EXPECT_EQ(pull()[0], drum[0]);
}

} // namespace
