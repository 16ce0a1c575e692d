// The high-accuracy engine's ADPCM unit: memory writes in both layouts,
// playback of an encoded tone at its pitch (interpolated below the output
// rate, averaged above it), the end flag, repeat, and volume 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "sound/hifi_state.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/hifi_engine_rig.h"

namespace {

// The delta-T encoding: each nibble chosen as the one whose decoded value
// lands nearest the input.
std::vector<uint8_t> adpcm_encode(const std::vector<int16_t> &in) {
    static constexpr int kScale[8] = {1, 3, 5, 7, 9, 11, 13, 15};
    static constexpr int kDelta[8] = {57, 57, 57, 57, 77, 102, 128, 153};
    std::vector<uint8_t> out((in.size() + 1) / 2);
    int x = 0, delta = 127;
    for (size_t i = 0; i < in.size(); ++i) {
        int best = 0, best_x = 0;
        for (int n = 0; n < 16; ++n) {
            const int d = delta * ((n & 8) ? -kScale[n & 7] : kScale[n & 7]) / 8;
            const int next = std::clamp(x + d, -32768, 32767);
            if (n == 0 || std::abs(next - in[i]) < std::abs(best_x - in[i])) {
                best = n;
                best_x = next;
            }
        }
        x = best_x;
        delta = std::clamp(delta * kDelta[best & 7] / 64, 127, 24576);
        out[i / 2] |= uint8_t((i & 1) ? best : best << 4);
    }
    return out;
}

std::vector<int16_t> sine(double hz, double rate, size_t count, double amplitude = 12000) {
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = int16_t(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return s;
}

std::vector<uint8_t> engine_memory(const HifiEngine &e) {
    auto record = std::make_unique<uint8_t[]>(kHifiStateSize);
    hifi_export_state(e.get(), record.get());
    const uint8_t *memory = record.get() + offsetof(HifiStateRecord, memory);
    return {memory, memory + kHifiAdpcmMemory};
}

TEST(HifiAdpcm, MemoryWritesInBothLayouts) {
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 37 + 11);

    // Bytes: one after the other from the start address (4-byte units).
    HifiEngine bytes;
    AdpcmDriver(bytes).store(data, false);
    std::vector<uint8_t> memory = engine_memory(bytes);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), memory.begin()));
    EXPECT_EQ(memory[data.size()], 0);
    EXPECT_TRUE(bytes->status_word & 0x08); // buffer ready
    EXPECT_TRUE(bytes->status_word & 0x04); // the write reached the stop address

    // Planes: bit b of byte k goes to bit k mod 8 of byte k / 8 of plane b.
    HifiEngine planes;
    AdpcmDriver(planes).store(data, true);
    memory = engine_memory(planes);
    for (size_t k = 0; k < data.size(); ++k)
        for (uint32_t b = 0; b < 8; ++b)
            ASSERT_EQ((memory[b * 32768 + k / 8] >> (k % 8)) & 1, (data[k] >> b) & 1) << k << "/" << b;

    // Both layouts play the same nibbles back.
    AdpcmDriver(bytes).play(16000);
    AdpcmDriver(planes).play(16000);
    const std::vector<int32_t> a = bytes.render(200), b = planes.render(200);
    EXPECT_EQ(a, b);
    EXPECT_GT(audio_peak(audio_channel(a, 0)), 100);
}

// A 1 kHz tone encoded at 16 kHz (slower than the output: interpolated) and
// at 48 kHz (faster: averaged) plays at 1 kHz.
TEST(HifiAdpcm, EncodedToneAtItsPitch) {
    for (double rate : {16000.0, 48000.0}) {
        SCOPED_TRACE(rate);
        HifiEngine e;
        AdpcmDriver driver(e);
        driver.store(adpcm_encode(sine(1000, rate, size_t(rate))), false);
        driver.play(rate);
        EXPECT_EQ(e->adpcm.step > 8192, rate > 44100);
        const std::vector<int32_t> pcm = e.render(22050);
        EXPECT_EQ(audio_channel(pcm, 0), audio_channel(pcm, 1));
        const AudioChannel left = audio_slice(audio_channel(pcm, 0), 100, 22000);
        EXPECT_NEAR(crossing_frequency(left, 44100), 1000, 10);
        EXPECT_NEAR(dft_peak(left, 44100, 200, 4000).frequency, 1000, 10);
        EXPECT_GT(audio_rms(left), 3000);
    }
}

// Without repeat the sound ends at the stop address with the end flag;
// with repeat it starts over.
TEST(HifiAdpcm, EndFlagAndRepeat) {
    const std::vector<uint8_t> data = adpcm_encode(sine(1000, 16000, 1600)); // 0.1 s
    for (bool interpolated : {true, false}) {
        const double rate = interpolated ? 16000 : 48000;
        SCOPED_TRACE(rate);
        HifiEngine once;
        AdpcmDriver(once).store(data, false);
        once->status_word = 0;
        AdpcmDriver(once).play(rate);
        const double seconds = 1600 / rate;
        const AudioChannel sound = audio_channel(once.render(uint32_t(seconds * 44100) + 400), 0);
        EXPECT_EQ(once->adpcm.playing, 0);
        EXPECT_TRUE(once->status_word & once->adpcm.end_bit);
        EXPECT_GT(audio_rms(audio_slice(sound, 0, 1000)), 1000);
        EXPECT_EQ(audio_peak(audio_slice(sound, sound.size() - 100, 100)), 0);

        HifiEngine looped;
        AdpcmDriver(looped).store(data, false);
        looped->status_word = 0;
        AdpcmDriver(looped).play(rate, true);
        const AudioChannel again = audio_channel(looped.render(uint32_t(3 * seconds * 44100)), 0);
        EXPECT_EQ(looped->adpcm.playing, 1);
        EXPECT_FALSE(looped->status_word & looped->adpcm.end_bit);
        EXPECT_GT(audio_rms(audio_slice(again, again.size() - 1000, 1000)), 1000);
    }
}

TEST(HifiAdpcm, VolumeZeroIsSilent) {
    HifiEngine e;
    AdpcmDriver driver(e);
    driver.store(adpcm_encode(sine(1000, 16000, 16000)), false);
    hifi_set_adpcm_volume(e.get(), opna_hifi_level(0));
    driver.play(16000);
    EXPECT_EQ(audio_peak(audio_channel(e.render(4410), 0)), 0);
    EXPECT_TRUE(e->adpcm.playing);
    hifi_set_adpcm_volume(e.get(), opna_hifi_level(128));
    EXPECT_GT(audio_peak(audio_channel(e.render(4410), 0)), 1000);
}

} // namespace
