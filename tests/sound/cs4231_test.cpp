// The CS4231 codec of a powered-on PC-9801-118 through its ports: the rate
// table, the WSS window's fixed answers, the ring and its format changes,
// programmed I/O, the six converters with their interpolation and gains,
// DMA playback paced by event 19 with the sample-count interrupt and the
// channel's auto-initialise, and the configuration ports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "bus/dmac.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "bus/pic.h"
#include "sound/cs4231.h"
#include "sound/fmboard.h"
#include "sound/stream.h"
#include "tests/machine/machine_test_support.h"
#include "tests/sound/audio_measure.h"

namespace {

constexpr uint16_t kConfig = 0xF40, kIndex = 0xF44, kData = 0xF45, kStatus = 0xF46, kPio = 0xF47;
constexpr uint8_t kModeChange = 0x40;

// I8 values: rate bits (crystal, divisor) and format bits.
constexpr uint8_t kRate48000 = 0x0C; // first crystal, divisor 8
constexpr uint8_t kRate44100 = 0x0B; // second crystal, divisor 6
constexpr uint8_t kU8Mono = 0x00, kU8Stereo = 0x10, kLe16Mono = 0x40, kLe16Stereo = 0x50;
constexpr uint8_t kMuLaw = 0x20, kBe16Mono = 0xC0, kBe16Stereo = 0xD0;
// I9
constexpr uint8_t kPlay = 0x01, kPioMode = 0x40;

// vol_master 100 and vol_pcm 128 make the render's volume 128: at 0 dB a
// sample comes out as it went in (128 x 1024 >> 17 = 1).
constexpr uint8_t kVolPcm = 128;

class Cs4231Test : public ::testing::Test {
  protected:
    void SetUp() override { start(44100, SOUND_BOARD_118); }
    void TearDown() override { pccore_term(); }

    // A machine with the set `id` and a stream at `rate`.
    static void start(uint32_t rate, uint8_t id) {
        configure_plain_machine(machine_config);
        machine_config.sample_rate = rate;
        machine_config.vol_pcm = kVolPcm;
        machine_config.sound_board = id;
        pccore_init();
        pccore_reset();
        use_test_halt();
        main_memory[0xFFFF0] = 0xF4;
    }
    static void restart(uint32_t rate, uint8_t id) {
        pccore_term();
        start(rate, id);
    }

    static void out(uint16_t port, uint8_t value) { iocore_out8(port, value); }
    static uint8_t in(uint16_t port) { return iocore_inp8(port); }
    static void reg(uint8_t index, uint8_t value) {
        out(kIndex, index);
        out(kData, value);
    }
    static uint8_t reg_read(uint8_t index) {
        out(kIndex, index);
        return in(kData);
    }
    // Format and rate, then bytes fed by programmed I/O and playback on.
    static void play_pio(uint8_t i8, const std::vector<uint8_t> &bytes) {
        reg(kModeChange | 8, i8);
        reg(9, kPioMode);
        for (uint8_t b : bytes) out(kPio, b);
        reg(9, kPioMode | kPlay);
    }
    static std::vector<int32_t> render(uint32_t frames) {
        std::vector<int32_t> pcm(2 * size_t{frames}, 0);
        cs4231_render(&cs4231, pcm.data(), frames);
        return pcm;
    }
    // DMA channel 3 through the controller's ports: memory to device,
    // auto-initialise, `count` + 1 bytes from `address`; left masked.
    static void program_channel3(uint32_t address, uint16_t count) {
        out(0x15, 0x07);
        out(0x17, 0x5B);
        out(0x19, 0);
        out(0x0D, uint8_t(address));
        out(0x0D, uint8_t(address >> 8));
        out(0x25, uint8_t(address >> 16));
        out(0x0F, uint8_t(count));
        out(0x0F, uint8_t(count >> 8));
    }
    static bool irq_requested(uint32_t irq) { return pic.unit[irq >> 3].irr & (1u << (irq & 7)); }
};

TEST_F(Cs4231Test, RateTableForEveryCrystalAndDivisor) {
    const uint32_t rates[16] = {8000, 5512, 16000, 11025, 27428, 18900, 32000, 22050,
                                54857, 37800, 64000, 44100, 48000, 33075, 9600, 6615};
    for (uint8_t code = 0; code < 16; ++code) {
        SCOPED_TRACE(int(code));
        EXPECT_EQ(cs4231_codec_rate(code), rates[code]);
        reg(kModeChange | 8, code);
        EXPECT_EQ(cs4231.step, rates[code] * 4096 / 44100);
    }
    const uint32_t bytes[16] = {1, 2, 1, 1, 2, 4, 1, 1, 1, 1, 1, 1, 2, 4, 1, 1};
    for (uint32_t format = 0; format < 16; ++format) EXPECT_EQ(cs4231_frame_bytes(uint8_t(format << 4)), bytes[format]);
}

TEST_F(Cs4231Test, WindowAnswersAndRegisterEdges) {
    EXPECT_EQ(in(kConfig + 1), 0x00);
    EXPECT_EQ(in(kConfig + 2), 0x00);
    EXPECT_EQ(in(kConfig + 3), 0x04);
    EXPECT_EQ(in(kPio), 0x80);
    EXPECT_EQ(in(kConfig), 0x23); // IRQ 12, DMA 3
    EXPECT_EQ(in(kStatus), 0xCC);
    out(kIndex, 0); // an index write marks the playback data ready
    EXPECT_EQ(in(kStatus), 0xEE);

    reg(12, 0xFF);
    EXPECT_EQ(reg_read(12), 0xCA);
    reg(12, 0x00);
    EXPECT_EQ(reg_read(12), 0x8A);
    reg(25, 0x00); // read-only: the 118's version
    EXPECT_EQ(reg_read(25), 0xA2);
    reg(13, 0x55); // reads 0 whatever was written
    EXPECT_EQ(reg_read(13), 0x00);
    out(kIndex, 0xFF);
    EXPECT_EQ(in(kIndex), 0x1F);
    EXPECT_EQ(cs4231.index, 0x5F);

    // Mode change enable with calibration bits: one read of I11 shows it.
    out(kIndex, 0x00);
    reg(9, 0x08);
    out(kIndex, kModeChange | 11);
    EXPECT_EQ(in(kData) & 0x20, 0x20);
    EXPECT_EQ(in(kData) & 0x20, 0x00);
}

TEST_F(Cs4231Test, FormatChangeRealignsAndEmptiesTheRing) {
    play_pio(kRate48000 | kLe16Mono, {1, 2, 3, 4, 5});
    EXPECT_EQ(cs4231.write_index, 5u);
    EXPECT_EQ(cs4231.buffered, 5u);
    reg(kModeChange | 8, kRate48000 | kLe16Stereo);
    EXPECT_EQ(cs4231.write_index, 8u);
    EXPECT_EQ(cs4231.read_index, 8u);
    EXPECT_EQ(cs4231.buffered, 0u);
    // Only the format bits move the ring; a rate change alone keeps it.
    out(kPio, 9);
    reg(kModeChange | 8, kRate44100 | kLe16Stereo);
    EXPECT_EQ(cs4231.buffered, 1u);
}

TEST_F(Cs4231Test, ProgrammedIoNeedsItsModeBitAndReportsRoom) {
    reg(9, 0);
    out(kPio, 0x11);
    EXPECT_EQ(cs4231.buffered, 0u);
    reg(9, kPioMode);
    for (uint32_t n = 0; n < 1025; ++n) out(kPio, uint8_t(n));
    EXPECT_EQ(cs4231.status & 0x02, 0x00); // above half full
    for (uint32_t n = 0; n < 2000; ++n) out(kPio, uint8_t(n));
    EXPECT_EQ(cs4231.buffered, 2048u); // a full ring takes no more
    EXPECT_EQ(cs4231.ring[0], 0x00);
    EXPECT_EQ(cs4231.ring[1024], 0x00); // byte 1024 of the first run
}

// Two frames of each format at the output's own rate: the first frame
// comes out exactly (step 4096), on both sides.
TEST_F(Cs4231Test, EachConverterPlaysItsFormat) {
    restart(48000, SOUND_BOARD_118);
    struct Case {
        uint8_t format;
        std::vector<uint8_t> bytes;
        int32_t left, right;
    };
    const Case cases[] = {
        {kU8Mono, {0xC0, 0x40}, 0x4000, 0x4000},
        {kU8Stereo, {0xC0, 0x40, 0x80, 0x80}, 0x4000, -0x4000},
        {kLe16Mono, {0x34, 0x12, 0, 0}, 0x1234, 0x1234},
        {kLe16Stereo, {0x34, 0x12, 0x00, 0xFF, 0, 0, 0, 0}, 0x1234, -0x100},
        {kBe16Mono, {0x12, 0x34, 0, 0}, 0x1234, 0x1234},
        {kBe16Stereo, {0x12, 0x34, 0xFF, 0x00, 0, 0, 0, 0}, 0x1234, -0x100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.format));
        reg(9, 0);
        play_pio(kRate48000 | c.format, c.bytes);
        const uint32_t frame = cs4231_frame_bytes(c.format);
        const std::vector<int32_t> pcm = render(1);
        EXPECT_EQ(pcm[0], c.left);
        EXPECT_EQ(pcm[1], c.right);
        EXPECT_EQ(cs4231.buffered, uint32_t(c.bytes.size()) - frame); // one frame consumed
    }
}

TEST_F(Cs4231Test, LinearInterpolationBetweenFrames) {
    restart(96000, SOUND_BOARD_118); // a 48 kHz codec steps half a frame
    play_pio(kRate48000 | kLe16Mono, {0x00, 0x00, 0xE8, 0x03, 0x00, 0x00});
    EXPECT_EQ(cs4231.step, 2048u);
    const std::vector<int32_t> pcm = render(4);
    EXPECT_EQ(pcm[0], 0);
    EXPECT_EQ(pcm[2], 500);
    EXPECT_EQ(pcm[4], 1000);
    EXPECT_EQ(pcm[6], 500);
    // Unsigned 8-bit interpolates on byte x 256.
    reg(9, 0);
    play_pio(kRate48000 | kU8Mono, {0x80, 0x90});
    const std::vector<int32_t> u8 = render(2);
    EXPECT_EQ(u8[0], 0);
    EXPECT_EQ(u8[2], 0x800);
}

TEST_F(Cs4231Test, CompressedFormatsRenderSilenceAndKeepTheRing) {
    play_pio(kRate48000 | kMuLaw, {0x12, 0x34, 0x56});
    const std::vector<int32_t> pcm = render(64);
    for (int32_t v : pcm) EXPECT_EQ(v, 0);
    EXPECT_EQ(cs4231.buffered, 3u);
    EXPECT_EQ(cs4231.read_index, 0u);
}

TEST_F(Cs4231Test, OutputGainsFromTheAttenuationRegisters) {
    struct Case {
        uint8_t value;
        int32_t gain;
    };
    const Case cases[] = {{0x00, 1024}, {0x80, 0}, {0xBF, 0}, {0x01, 861}, {0x08, 257}, {0x20, 4}, {0x3F, 0}};
    for (const Case &c : cases) EXPECT_EQ(cs4231_gain(c.value), c.gain) << int(c.value);

    restart(48000, SOUND_BOARD_118);
    reg(6, 0x80); // left muted
    reg(7, 0x08); // right -12 dB
    play_pio(kRate48000 | kLe16Mono, {0x00, 0x40, 0x00, 0x40});
    const std::vector<int32_t> pcm = render(1);
    EXPECT_EQ(pcm[0], 0);
    EXPECT_EQ(pcm[1], (128 * 257 * 0x4000) >> 17);
}

// The acceptance case: a 16-bit stereo 1 kHz sine at 44,100 Hz, looped by
// DMA channel 3, heard at 48,000 Hz.
TEST_F(Cs4231Test, DmaPlaysA1kHzSineAt48kHz) {
    restart(48000, SOUND_BOARD_118);
    constexpr uint32_t kFrames = 441; // ten periods
    constexpr uint32_t kBuffer = 0x30000;
    for (uint32_t n = 0; n < kFrames; ++n) {
        const auto s = int16_t(std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / 44100.0)));
        for (uint32_t side = 0; side < 2; ++side) {
            main_memory[kBuffer + 4 * n + 2 * side] = uint8_t(s);
            main_memory[kBuffer + 4 * n + 2 * side + 1] = uint8_t(uint16_t(s) >> 8);
        }
    }
    program_channel3(kBuffer, kFrames * 4 - 1);
    reg(kModeChange | 8, kRate44100 | kLe16Stereo);
    reg(9, kPlay);
    out(0x15, 0x03); // unmask: the codec's start books event 19
    EXPECT_TRUE(event_is_queued(EVENT_CS4231));

    AudioChannel left;
    for (uint32_t frame = 0; frame < 60; ++frame) {
        pccore_exec_frame(1);
        const int32_t *pcm = sound_lock_pcm();
        ASSERT_NE(pcm, nullptr);
        for (uint32_t i = 0; i < sound_stream.block_frames; ++i) left.push_back(pcm[2 * i]);
        sound_unlock_pcm(const_cast<int32_t *>(pcm));
    }
    const AudioChannel tone = audio_slice(left, left.size() / 4, left.size() / 2);
    EXPECT_NEAR(crossing_frequency(tone, 48000), 1000.0, 5.0);
    EXPECT_NEAR(dft_peak(tone, 48000, 200, 4000).frequency, 1000.0, 5.0);
    EXPECT_NEAR(audio_peak(tone), 12000.0 * kVolPcm * 1024 / 131072, 400.0);

    // Playback off: the channel stops, and with it the event.
    reg(9, 0);
    EXPECT_FALSE(event_is_queued(EVENT_CS4231));
}

TEST_F(Cs4231Test, SampleCountInterruptAfterTheCountedBytes) {
    for (uint32_t n = 0; n < 0x100; ++n) main_memory[0x30000 + n] = uint8_t(n);
    program_channel3(0x30000, 0xFF);
    out(0x15, 0x03); // unmasked (a masked channel moves nothing); playback stays off
    reg(kModeChange | 8, kRate44100 | kLe16Stereo);
    reg(15, 9); // 10 frames of 4 bytes
    reg(14, 0);
    reg(10, 0x02);
    uint8_t ring[kCs4231RingSize];
    EXPECT_EQ(cs4231_dma_fetch(3, ring, 0, 39), 39u);
    EXPECT_FALSE(irq_requested(12));
    EXPECT_EQ(in(kStatus) & 0x01, 0x00);
    EXPECT_EQ(cs4231_dma_fetch(3, ring, 39, 1), 1u);
    EXPECT_TRUE(irq_requested(12));
    EXPECT_EQ(in(kStatus) & 0x01, 0x01);
    EXPECT_EQ(reg_read(24) & 0x10, 0x10);
    EXPECT_EQ(ring[39], 39);
    // The status write acknowledges it.
    out(kStatus, 0);
    EXPECT_FALSE(irq_requested(12));
    EXPECT_EQ(in(kStatus) & 0x01, 0x00);
    EXPECT_EQ(reg_read(24) & 0x70, 0x00);

    // Without the enable bit the count runs on silently.
    reg(10, 0);
    EXPECT_EQ(cs4231_dma_fetch(3, ring, 0, 80), 80u);
    EXPECT_FALSE(irq_requested(12));
    EXPECT_EQ(cs4231.dma_counter, 0u);
}

TEST_F(Cs4231Test, ChannelRestartsAtItsTerminalCount) {
    for (uint32_t n = 0; n < 16; ++n) main_memory[0x30000 + n] = uint8_t(0xA0 + n);
    program_channel3(0x30000, 15);
    out(0x15, 0x03);
    reg(15, 0xFF);
    reg(14, 0xFF);
    uint8_t ring[kCs4231RingSize] = {};
    EXPECT_EQ(cs4231_dma_fetch(3, ring, 2046, 20), 20u);
    EXPECT_EQ(ring[2046], 0xA0); // from the ring's end ...
    EXPECT_EQ(ring[1], 0xA3);    // ... around to its start
    EXPECT_EQ(ring[13], 0xAF);
    EXPECT_EQ(ring[14], 0xA0); // the channel started over
    EXPECT_EQ(dmac.ch[3].count, 15 - 4);
    EXPECT_EQ(dmac.status & 0x08, 0x08);
}

TEST_F(Cs4231Test, ConfigurationByteChoosesLineAndChannel) {
    out(kConfig, 0xDA); // bit 6 reads back clear; line by bits 3-5: 3 -> 10; channel by bits 0-2: 2 -> 1
    EXPECT_EQ(in(kConfig), 0x9A);
    EXPECT_EQ(cs4231.irq, 10);
    EXPECT_EQ(cs4231.dma_channel, 1);
    EXPECT_EQ(dmac.ch[1].ext, cs4231_dma_proc);
    EXPECT_NE(dmac.ch[3].ext, cs4231_dma_proc);
    out(kConfig, 0x00);
    EXPECT_EQ(cs4231.irq, kCs4231None);
    EXPECT_EQ(cs4231.dma_channel, kCs4231None);
    EXPECT_NE(dmac.ch[1].ext, cs4231_dma_proc);
}

TEST_F(Cs4231Test, PortTableExtraRegistersAndIdentification) {
    out(0xC24, 0x04);
    EXPECT_EQ(in(0xC24), 0xE4);
    EXPECT_EQ(in(0xC2B), 0x88);
    EXPECT_EQ(in(0xC2D), 0x01);
    out(0xC2B, 0x00); // needs index bits 5-6
    EXPECT_EQ(cs4231.port[4], 0x188);
    out(0xC24, 0x64);
    out(0xC2B, 0x88);
    out(0xC2D, 0x02);
    EXPECT_EQ(cs4231.port[4], 0x288);

    struct Extra {
        uint8_t index;
        bool writable;
        uint8_t unwritten;
    };
    for (const Extra e : {Extra{0x01, false, 0x00}, Extra{0x02, true, 0}, Extra{0x30, true, 0},
                          Extra{0x36, true, 0}, Extra{0x37, false, 0xFF}, Extra{0xFC, false, 0xFF}}) {
        out(0xF4A, e.index);
        EXPECT_EQ(in(0xF4A), e.index);
        out(0xF4B, 0x5A);
        EXPECT_EQ(in(0xF4B), e.writable ? 0x5A : e.unwritten) << int(e.index);
    }
    for (uint32_t index = 0; index < 256; ++index) {
        out(0x480, uint8_t(index));
        EXPECT_EQ(in(0x481), (index == 7 || index == 8) ? 0x07 : 0x00);
    }
    EXPECT_EQ(in(0x480), 0xFF);
    EXPECT_EQ(in(0xAC6D), 0x54);
    EXPECT_EQ(in(0xAC6E), 0x00);
}

TEST_F(Cs4231Test, PlaybackStopLetsTheRingOut) {
    restart(48000, SOUND_BOARD_118);
    std::vector<uint8_t> bytes(200, 0);
    for (size_t i = 0; i < bytes.size(); i += 2) bytes[i + 1] = 0x10;
    play_pio(kRate48000 | kLe16Mono, bytes);
    render(10);
    reg(9, kPioMode); // stopped with 90 frames left
    EXPECT_EQ(cs4231.position, 0u);
    const std::vector<int32_t> pcm = render(100);
    EXPECT_EQ(pcm[0], 0x1000);
    EXPECT_EQ(pcm[2 * 89], 0x1000);
    EXPECT_EQ(pcm[2 * 90], 0);
    EXPECT_EQ(cs4231.buffered, 0u);
    // Nothing left: later renders add nothing.
    for (int32_t v : render(8)) EXPECT_EQ(v, 0);
}

} // namespace
