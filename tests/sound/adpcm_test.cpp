// The classic ADPCM unit through its registers, status and memory read
// port, and its renderer as the stream calls it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "sound/adpcm.h"
#include "tests/sound/audio_measure.h"

namespace {

constexpr uint8_t kEnd = 0x04;

class AdpcmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        adpcm_set_rate(44100);
        adpcm_set_volume(128);
        adpcm_reset(&a);
    }
    void set(uint32_t reg, uint8_t value) { adpcm_set_reg(&a, reg, value); }
    void set16(uint32_t low, uint32_t value) {
        set(low, static_cast<uint8_t>(value));
        set(low + 1, static_cast<uint8_t>(value >> 8));
    }
    // Start at 0, stop at the end of `bytes` bytes: a stop unit is 32
    // addresses, 4 bytes in the byte layout and 32 in the plane layout.
    void write_memory(const std::vector<uint8_t> &bytes, uint8_t control2 = 0) {
        const uint32_t per_byte = (control2 & 0x02) ? 1 : 8;
        set(0x00, 0x60);
        set(0x01, control2);
        set16(0x02, 0);
        set16(0x04, static_cast<uint32_t>(bytes.size() * per_byte / 32 - 1));
        for (uint8_t b : bytes) set(0x08, b);
    }
    std::vector<int32_t> render(uint32_t frames) {
        std::vector<int32_t> pcm(2 * frames, 0);
        adpcm_render(&a, pcm.data(), frames);
        return pcm;
    }
    uint8_t status() const { return adpcm_read_status(&a); }

    std::unique_ptr<AdpcmGen> record = std::make_unique<AdpcmGen>();
    AdpcmGen &a = *record;
};

TEST_F(AdpcmTest, StatusReadsZeroAfterReset) {
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(a.stop, 0x60u);
    EXPECT_EQ(a.limit, 0x200000u);
    EXPECT_EQ(a.delta, 127u);
}

// Data written through register 08h reads back through the read port, two
// reads late, in both memory layouts.
TEST_F(AdpcmTest, MemoryWrittenAndReadBack) {
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 29 + 5);
    struct Case {
        uint8_t control2;
        bool planes;
    };
    for (const Case c : {Case{0x00, false}, Case{0x02, true}}) {
        SCOPED_TRACE(c.planes ? "planes" : "bytes");
        adpcm_reset(&a);
        write_memory(bytes, c.control2);
        if (!c.planes) {
            EXPECT_EQ(0, std::memcmp(a.memory, bytes.data(), bytes.size()));
        } else {
            // Bit b of byte i lies in plane b, byte i >> 3, bit i AND 7.
            for (size_t i = 0; i < bytes.size(); ++i)
                for (int b = 0; b < 8; ++b)
                    ASSERT_EQ((a.memory[b * 0x8000 + (i >> 3)] >> (i & 7)) & 1, (bytes[i] >> b) & 1) << i << " " << b;
        }
        EXPECT_EQ(status() & kEnd, 0) << "the mask hides everything until register 10h is written";
        set(0x10, 0x00);
        EXPECT_EQ(status(), 0x08 | kEnd) << "the last byte reached the stop address";

        set(0x00, 0x20);
        set16(0x02, 0);
        std::vector<uint8_t> read;
        for (size_t i = 0; i < bytes.size() + 2; ++i) read.push_back(adpcm_read_memory(&a));
        EXPECT_EQ(read[0], 0);
        EXPECT_EQ(read[1], 0);
        EXPECT_EQ(std::vector<uint8_t>(read.begin() + 2, read.end()), bytes);
    }
}

TEST_F(AdpcmTest, ReadOutsideReadModeFetchesZeroWithoutMoving) {
    write_memory({1, 2, 3, 4});
    set(0x00, 0x00);
    set16(0x02, 0);
    const uint32_t address = a.address;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(adpcm_read_memory(&a), 0);
    EXPECT_EQ(a.address, address);
}

TEST_F(AdpcmTest, EndFlagClearedAndMasked) {
    write_memory({1, 2, 3, 4});
    set(0x10, 0x00);
    EXPECT_EQ(status() & kEnd, kEnd);
    set(0x10, 0x1C); // mask (NOT 1Ch) OR E0h = E3h
    EXPECT_EQ(a.status_mask, 0xE3);
    EXPECT_EQ(status() & kEnd, 0);
    set(0x10, 0x00);
    EXPECT_EQ(status() & kEnd, kEnd);
    set(0x10, 0x80);
    EXPECT_EQ(status() & kEnd, 0);
}

TEST_F(AdpcmTest, PlaybackEndsOrRepeats) {
    write_memory(std::vector<uint8_t>(32, 0x17));
    set(0x01, 0xC0);
    set16(0x09, 0x8000);
    set(0x0B, 0xFF);
    set(0x10, 0x00);

    set(0x00, 0xA0); // start, from memory
    EXPECT_EQ(status() & 0x20, 0x20);
    render(2000);
    EXPECT_EQ(status() & (0x20 | kEnd), kEnd) << "64 nibbles play and end";

    set(0x10, 0x80);
    set(0x00, 0xB0); // start with repeat
    for (int i = 0; i < 10; ++i) render(1000);
    EXPECT_EQ(status() & (0x20 | kEnd), 0x20) << "repeat returns to the start without an end flag";
    EXPECT_LT(a.address & kAdpcmAddressMask, a.stop);

    set(0x00, 0x01); // reset stops
    EXPECT_EQ(status() & 0x20, 0);
    set(0x00, 0x81); // starts and stops at once
    EXPECT_EQ(a.playing, 0);
    EXPECT_EQ(status() & 0x20, 0);
}

// A YM2608-style encoder: for each input sample the nibble whose decoded
// value lands nearest.
struct Encoder {
    int32_t x = 0;
    int32_t delta = 127;

    static void step(int32_t &x, int32_t &delta, int nibble) {
        static constexpr int32_t kScale[8] = {228, 228, 228, 228, 308, 408, 512, 612};
        const int n = nibble & 7;
        const int32_t difference = delta * (2 * n + 1) >> 3;
        x = (nibble & 8) ? std::max(x - difference, -32767) : std::min(x + difference, 32767);
        delta = std::clamp(delta * kScale[n] >> 8, 127, 24000);
    }
    int encode(int32_t sample) {
        int best = 0;
        int32_t best_error = INT32_MAX;
        for (int nibble = 0; nibble < 16; ++nibble) {
            int32_t tx = x, td = delta;
            step(tx, td, nibble);
            if (std::abs(tx - sample) < best_error) best_error = std::abs(tx - sample), best = nibble;
        }
        step(x, delta, best);
        return best;
    }
};

// A 1 kHz sine sampled at 16 kHz plays at 1 kHz at the delta-N of its
// rate (delta-N = rate x 65536 / 55466 on an 8 MHz chip), on the
// interpolating path (44.1 kHz output) and the averaging one (8 kHz), from
// either memory layout.
TEST_F(AdpcmTest, SinePlaysAtItsPitch) {
    constexpr uint32_t kSampleRate = 16000;
    std::vector<uint8_t> bytes(kSampleRate / 2); // one second
    Encoder enc;
    for (size_t i = 0; i < 2 * bytes.size(); ++i) {
        const double s = 12000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / kSampleRate);
        const int nibble = enc.encode(static_cast<int32_t>(std::lround(s)));
        bytes[i / 2] |= static_cast<uint8_t>(i & 1 ? nibble : nibble << 4);
    }
    struct Case {
        uint32_t rate;
        uint8_t control2; // 02h: plane layout
    };
    for (const Case c : {Case{44100, 0x00}, Case{8000, 0x00}, Case{44100, 0x02}}) {
        const uint32_t rate = c.rate;
        SCOPED_TRACE(testing::Message() << rate << (c.control2 ? " planes" : " bytes"));
        adpcm_set_rate(rate);
        adpcm_reset(&a);
        write_memory(bytes, c.control2);
        set(0x01, 0xC0 | c.control2);
        set16(0x09, kSampleRate * 65536 / 55466);
        set(0x0B, 0xFF);
        EXPECT_EQ(a.step > 2048, rate == 8000);
        set(0x00, 0xA0);
        const std::vector<int32_t> pcm = render(rate / 2);
        const AudioChannel left = audio_channel(pcm, 0);
        EXPECT_NEAR(crossing_frequency(left, rate), 1000.0, 10.0);
        EXPECT_GT(audio_rms(left), 3000);
        EXPECT_EQ(left, audio_channel(pcm, 1));
    }
}

TEST_F(AdpcmTest, PanBitsChooseTheChannels) {
    write_memory(std::vector<uint8_t>(32, 0x77));
    set16(0x09, 0x8000);
    set(0x0B, 0xFF);
    set(0x01, 0x80);
    set(0x00, 0xA0);
    const std::vector<int32_t> pcm = render(50);
    EXPECT_GT(audio_peak(audio_channel(pcm, 0)), 0);
    EXPECT_EQ(audio_peak(audio_channel(pcm, 1)), 0);
}

// The saved record round-trips unchanged; a record of any content is held
// to addresses inside the memory and values playback keeps, and then
// plays, reads and writes without leaving the record.
TEST_F(AdpcmTest, RecordRoundTripsAndIsMaskedOnLoad) {
    write_memory(std::vector<uint8_t>(4096, 0x3C));
    set16(0x09, 0x9000);
    set(0x0B, 0x80);
    set(0x01, 0xC0);
    set(0x00, 0xA0);
    render(300);
    auto copy = std::make_unique<AdpcmGen>();
    std::memcpy(copy.get(), &a, sizeof a);
    adpcm_refresh(copy.get());
    EXPECT_EQ(0, std::memcmp(copy.get(), &a, sizeof a));

    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        auto *bytes = reinterpret_cast<uint8_t *>(copy.get());
        for (size_t i = 0; i < offsetof(AdpcmGen, memory); ++i) bytes[i] = static_cast<uint8_t>(random());
        adpcm_refresh(copy.get());
        AdpcmGen &c = *copy;
        EXPECT_EQ(c.address & ~(0x80000000u | kAdpcmAddressMask), 0u);
        EXPECT_LE(c.read_index, 1);
        EXPECT_EQ(c.start, (uint32_t{c.reg[2]} << 5) | (uint32_t{c.reg[3]} << 13));
        EXPECT_EQ(c.stop, (c.reg[4] | c.reg[5] << 8) * 32u + 32);
        EXPECT_EQ(c.limit, (c.reg[0xC] | c.reg[0xD] << 8) * 32u + 32);
        std::vector<int32_t> pcm(2 * 500);
        c.playing = 0x20;
        adpcm_render(copy.get(), pcm.data(), 500);
        for (int i = 0; i < 8; ++i) adpcm_read_memory(copy.get());
        c.reg[0] = 0x60;
        for (int i = 0; i < 8; ++i) adpcm_set_reg(copy.get(), 0x08, 0x55);
    }
}

} // namespace
