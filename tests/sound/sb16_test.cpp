// The Sound Blaster 16 of a powered-on machine through its ports (base D2h,
// IRQ 5, DMA channel 3): the DSP's answers, rates and reset protocol, DMA
// playback and recording paced by event 29 with their interrupts, the
// renderers, the mixer, the OPL detection sequence, the AT aliases, the
// game port, the MIDI ports and the record in "FMBOARD".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "core/host_platform.h"
#include "bus/dmac.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "bus/pic.h"
#include "util/file.h"
#include "machine/statsave.h"
#include "midi/mpu98ii.h"
#include "midi/smpu98.h"
#include "sound/cs4231.h"
#include "sound/fmboard.h"
#include "sound/opl.h"
#include "sound/opl3_chip.h"
#include "sound/sb16.h"
#include "sound/stream.h"
#include "tests/machine/machine_test_support.h"
#include "tests/sound/audio_measure.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kReset = 0x26D2, kReadData = 0x2AD2, kWrite = 0x2CD2, kReadStatus = 0x2ED2, kAck16 = 0x2FD2;
constexpr uint16_t kMixIndex = 0x24D2, kMixData = 0x25D2;
constexpr uint16_t kOplAddress = 0x20D2, kOplData = 0x21D2;
constexpr uint16_t kGame = 0x04D2, kMidiData = 0x80D2, kMidiStatus = 0x81D2;
constexpr uint32_t kIrq = 5;
constexpr uint32_t kBuffer = 0x30000;
constexpr uint32_t kRate = 44100;

// vol_pcm 32 with vol_master 100 and the mixer at full volume.
constexpr uint8_t kVolPcm = 32;

// What an 8-bit sample adds to the stream: vol_pcm / 128 of it, less a
// 255th for the mixer's full volume.
int32_t rendered8(uint8_t s) {
    return int32_t(((int64_t{256} * s - 32768) * kVolPcm * 255) >> 15);
}

class Sb16Test : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    void TearDown() override {
        pccore_term();
        host_pad_reset();
    }

    using Tweak = void (*)(MachineConfig &);
    static void start(Tweak tweak = nullptr) {
        configure_plain_machine(machine_config);
        machine_config.sample_rate = kRate;
        machine_config.vol_pcm = kVolPcm;
        machine_config.vol_fm = 64;
        machine_config.sound_board = SOUND_BOARD_SB16;
        if (tweak) tweak(machine_config);
        pccore_init();
        pccore_reset();
        use_test_halt();
        main_memory[0xFFFF0] = 0xF4;
    }
    static void restart(Tweak tweak) {
        pccore_term();
        start(tweak);
    }

    static void out(uint16_t port, uint8_t value) { iocore_out8(port, value); }
    static uint8_t in(uint16_t port) { return iocore_inp8(port); }
    static void dsp(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) out(kWrite, b);
    }
    static std::vector<uint8_t> answers() {
        std::vector<uint8_t> got;
        while (in(kReadStatus) & 0x80) got.push_back(in(kReadData));
        return got;
    }
    static void mixer(uint8_t index, uint8_t value) {
        out(kMixIndex, index);
        out(kMixData, value);
    }
    static uint8_t mixer_read(uint8_t index) {
        out(kMixIndex, index);
        return in(kMixData);
    }
    // Channel 3 through the controller's ports, memory to device, `count`
    // from `kBuffer`, then unmasked.
    static void program_channel3(uint16_t count, bool auto_init) {
        out(0x15, 0x07);
        out(0x17, auto_init ? 0x5B : 0x4B);
        out(0x19, 0);
        out(0x0D, uint8_t(kBuffer));
        out(0x0D, uint8_t(kBuffer >> 8));
        out(0x25, uint8_t(kBuffer >> 16));
        out(0x0F, uint8_t(count));
        out(0x0F, uint8_t(count >> 8));
        out(0x15, 0x03);
    }
    // A 1 kHz sine of `bytes` unsigned 8-bit samples at 22,050 Hz, played by
    // DMA channel 3 as one single-cycle block (speaker on, 14h).
    static void play_sine_block(uint32_t bytes) {
        for (uint32_t n = 0; n < bytes; ++n)
            main_memory[kBuffer + n] =
                uint8_t(std::lround(128 + 100 * std::sin(2 * std::numbers::pi * 1000.0 * n / 22050)));
        program_channel3(uint16_t(bytes - 1), false);
        dsp({0xD1, 0x14, uint8_t(bytes - 1), uint8_t((bytes - 1) >> 8)});
    }
    static bool irq_requested() { return pic.unit[0].irr & (1u << kIrq); }

    // Runs `frames` machine frames, each pulled as the host does; the left
    // channel, and the first frame after which the interrupt was requested
    // (-1 for none).
    struct Run {
        AudioChannel left;
        int irq_frame = -1;
    };
    static Run run(uint32_t frames) {
        Run r;
        for (uint32_t f = 0; f < frames; ++f) {
            pccore_exec_frame(1);
            const int32_t *pcm = sound_lock_pcm();
            EXPECT_NE(pcm, nullptr);
            if (!pcm) return r;
            for (uint32_t i = 0; i < sound_stream.block_frames; ++i) r.left.push_back(pcm[2 * i]);
            sound_unlock_pcm(const_cast<int32_t *>(pcm));
            if (r.irq_frame < 0 && irq_requested()) r.irq_frame = int(f);
        }
        return r;
    }
    // Samples of the frame in which `seconds` have passed.
    static double frames_for(double seconds) { return seconds * kRate / sound_stream.block_frames; }
};

// ---- DSP answers --------------------------------------------------------------------------------

struct AnswerCase {
    const char *what;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> answer;
};

TEST_F(Sb16Test, CommandsAnswerThroughTheQueue) {
    const AnswerCase cases[] = {
        {"version 4.12", {0xE1}, {0x04, 0x0C}},
        {"inverse", {0xE0, 0x5A}, {0xA5}},
        {"status 04h", {0x04, 0x00}, {0xFF}},
        {"0Fh", {0x0F, 0x00}, {0x00}},
        {"test register", {0xE4, 0x3C, 0xE8}, {0x3C}},
        {"speaker off", {0xD3, 0xD8}, {0x00}},
        {"speaker on", {0xD1, 0xD8}, {0xFF}},
        {"a later answer replaces the waiting one", {0xE1, 0xE0, 0x01}, {0xFE}},
        {"no answer", {0x48, 0x10, 0x00}, {}},
    };
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint8_t b : c.bytes) out(kWrite, b);
        EXPECT_EQ(answers(), c.answer);
    }
    // An empty queue repeats the last byte read.
    dsp({0xE0, 0x00});
    EXPECT_EQ(in(kReadData), 0xFF);
    EXPECT_EQ(in(kReadStatus), 0x00);
    EXPECT_EQ(in(kReadData), 0xFF);
}

TEST_F(Sb16Test, CopyrightCommandAnswersANeutralLine) {
    dsp({0xE3});
    const std::vector<uint8_t> got = answers();
    ASSERT_EQ(got.size(), 49u);
    EXPECT_EQ(got[48], 0x00);
    const std::string text(got.begin(), got.begin() + 48);
    for (char ch : text) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F);
    EXPECT_NE(text.find("CT1741"), std::string::npos);
    EXPECT_EQ(text.find("Creative"), std::string::npos);
    EXPECT_EQ(text.find("COPYRIGHT"), std::string::npos);
}

TEST_F(Sb16Test, RatesFromTheTimeConstantAndTheRateCommands) {
    EXPECT_EQ(ct1741.rate, 22050u);
    dsp({0x40, 0xA5});
    EXPECT_EQ(ct1741.rate, 10989u); // 1,000,000 / 91
    dsp({0x41, 0x56, 0x22});        // high byte first
    EXPECT_EQ(ct1741.rate, 22050u);
    dsp({0x42, 0xAC, 0x44});
    EXPECT_EQ(ct1741.rate, 44100u);
}

TEST_F(Sb16Test, ResetProtocol) {
    out(kReset, 0x01);
    EXPECT_EQ(in(kWrite), 0xFF); // in reset
    EXPECT_EQ(in(kReset), 0xFF);
    out(kReset, 0x00);
    EXPECT_EQ(in(kWrite), 0x00);
    EXPECT_EQ(answers(), std::vector<uint8_t>{0xAA});
    // The silent reset leaves nothing waiting.
    dsp({0x41, 0x12, 0x34});
    out(kReset, 0xC6);
    EXPECT_EQ(in(kReadStatus), 0x00);
    EXPECT_EQ(in(kWrite), 0x00);
    EXPECT_EQ(ct1741.rate, 22050u);

    // A reset leaves an idle channel as the guest set it and stops a running one.
    program_channel3(0xFFF, true);
    out(kReset, 0x01);
    EXPECT_EQ(dmac.mask & 0x08, 0);
    dsp({0x1C});
    EXPECT_TRUE(event_is_queued(EVENT_SB16));
    out(kReset, 0x01);
    EXPECT_NE(dmac.mask & 0x08, 0);
    EXPECT_FALSE(event_is_queued(EVENT_SB16));
}

// ---- DMA playback and recording ------------------------------------------------------------------

TEST_F(Sb16Test, SingleCycleBlockEndsWithOneInterrupt) {
    std::memset(main_memory + kBuffer, 0x80, 0x1000);
    program_channel3(0x0FFF, false);
    dsp({0x14, 0xFF, 0x0F});
    EXPECT_TRUE(event_is_queued(EVENT_SB16));
    EXPECT_EQ(mixer_read(0x82), 0x40);

    const Run r = run(20);
    // 4096 bytes at 22,050 Hz: 186 ms; the interrupt comes with the last
    // fetch, at most a ring (1 KB) ahead of the sound.
    ASSERT_GE(r.irq_frame, 0);
    EXPECT_GE(r.irq_frame, int(frames_for((4096.0 - kCt1741RingSize) / 22050)) - 1);
    EXPECT_LE(r.irq_frame, int(frames_for(4096.0 / 22050)));
    EXPECT_FALSE(event_is_queued(EVENT_SB16));
    EXPECT_EQ(mixer_read(0x82), 0x01);
    EXPECT_EQ(in(kWrite), 0x00); // not busy
    EXPECT_NE(dmac.mask & 0x08, 0);

    // The read-status port acknowledges it; nothing more follows.
    in(kReadStatus);
    EXPECT_FALSE(irq_requested());
    EXPECT_EQ(mixer_read(0x82), 0x00 | 0x40);
    EXPECT_EQ(run(5).irq_frame, -1);
}

TEST_F(Sb16Test, RecordingInterruptsAfterTheBlockTimeWithoutWritingMemory) {
    std::memset(main_memory + kBuffer, 0x5A, 0x2000);
    out(0x15, 0x07);
    out(0x17, 0x47); // channel 3, device to memory
    out(0x19, 0);
    out(0x0D, 0x00);
    out(0x0D, 0x00);
    out(0x25, 0x03);
    out(0x0F, 0xFF);
    out(0x0F, 0x1F);
    out(0x15, 0x03);
    dsp({0x24, 0xFF, 0x1F}); // 8192 bytes: 371.5 ms at 22,050 Hz
    const Run r = run(30);
    ASSERT_GE(r.irq_frame, 0);
    EXPECT_NEAR(r.irq_frame, frames_for(8192.0 / 22050), 1.0);
    for (uint32_t i = 0; i < 0x2000; ++i) ASSERT_EQ(main_memory[kBuffer + i], 0x5A) << i;
    EXPECT_EQ(mixer_read(0x82), 0x01);
}

TEST_F(Sb16Test, StartWithoutARateWaitsForOne) {
    std::memset(main_memory + kBuffer, 0x80, 0x100);
    program_channel3(0xFF, false);
    dsp({0x41, 0x00, 0x00, 0x14, 0xFF, 0x00});
    EXPECT_FALSE(event_is_queued(EVENT_SB16));
    EXPECT_EQ(run(5).irq_frame, -1);
    // The rate arrives: the waiting block plays and ends.
    dsp({0x41, 0x56, 0x22});
    EXPECT_TRUE(event_is_queued(EVENT_SB16));
    EXPECT_GE(run(5).irq_frame, 0);
}

// The first 128 bytes after a start stay silent: with a 64-byte block only
// the second fetch lets the ring be heard.
TEST_F(Sb16Test, SilentUntil128BytesAfterTheStart) {
    std::memset(main_memory + kBuffer, 0xFF, 0x100);
    program_channel3(0xFF, true);
    dsp({0x48, 0x3F, 0x00, 0x1C});
    const Run r = run(2);
    const AudioSpan span = audible_span(r.left, 0);
    ASSERT_LT(span.begin, span.end);
    // First fetch after 15 byte times, the second 47 later: 62 x 2 output frames.
    EXPECT_NEAR(double(span.begin), 62.0 * kRate / 22050, 16.0);
    EXPECT_EQ(r.left[span.begin + 16], rendered8(0xFF));
}

TEST_F(Sb16Test, EightBitSineRendersItsPitchWithTheInterruptAfterTheBlock) {
    constexpr uint32_t kBytes = 0x4000;
    play_sine_block(kBytes);
    const Run r = run(50);
    ASSERT_GE(r.irq_frame, 0);
    EXPECT_GE(r.irq_frame, int(frames_for(double(kBytes - kCt1741RingSize) / 22050)) - 1);
    EXPECT_LE(r.irq_frame, int(frames_for(double(kBytes) / 22050)));
    const AudioChannel tone = audio_slice(r.left, kRate / 20, kRate / 2);
    EXPECT_NEAR(crossing_frequency(tone, kRate), 1000.0, 10.0);
    EXPECT_NEAR(dft_peak(tone, kRate, 200, 4000).frequency, 1000.0, 10.0);
    EXPECT_NEAR(audio_peak(tone), rendered8(228), 300.0);
}

TEST_F(Sb16Test, SixteenBitStereoAutoInitPlaysAcrossBlocks) {
    constexpr uint32_t kFrames = 4410; // 100 periods at 44,100 Hz; two blocks
    for (uint32_t n = 0; n < kFrames; ++n) {
        const auto s = int16_t(std::lround(8000 * std::sin(2 * std::numbers::pi * 1000.0 * n / 44100)));
        for (uint32_t side = 0; side < 2; ++side) {
            main_memory[kBuffer + 4 * n + 2 * side] = uint8_t(s);
            main_memory[kBuffer + 4 * n + 2 * side + 1] = uint8_t(uint16_t(s) >> 8);
        }
    }
    program_channel3(kFrames * 4 - 1, true);
    constexpr uint32_t kBlock = kFrames / 2 * 2 - 1; // words of half the buffer, less one
    dsp({0x41, 0xAC, 0x44, 0xB6, 0x30, uint8_t(kBlock), uint8_t(kBlock >> 8)});
    AudioChannel left;
    uint32_t interrupts = 0;
    for (uint32_t f = 0; f < 60; ++f) {
        const Run r = run(1);
        left.insert(left.end(), r.left.begin(), r.left.end());
        if (irq_requested()) {
            ++interrupts;
            EXPECT_EQ(mixer_read(0x82) & 0x02, 0x02); // bit 0 too: set by the start on an 8-bit channel
            EXPECT_EQ(in(kAck16), 0xFF);
            EXPECT_FALSE(irq_requested());
        }
    }
    // A block (50 ms) ends about every third frame.
    EXPECT_NEAR(double(interrupts), 60 * sound_stream.block_frames / (kFrames / 2.0), 3.0);
    const AudioChannel tone = audio_slice(left, kRate / 10, left.size() - kRate / 10);
    // No gap anywhere: every 5 ms holds the tone (at least half its level).
    constexpr double kLevel = 8000.0 * kVolPcm * 255 / 32768;
    for (size_t at = 0; at + 220 <= tone.size(); at += 220)
        ASSERT_GT(audio_peak(audio_slice(tone, at, 220)), kLevel / 2) << at;
    EXPECT_NEAR(crossing_frequency(tone, kRate), 1000.0, 10.0);
    EXPECT_TRUE(event_is_queued(EVENT_SB16));
}

TEST_F(Sb16Test, DirectDacPlaysWrittenBytes) {
    for (int i = 0; i < 64; ++i) dsp({0x10, 0xC0});
    EXPECT_EQ(ct1741.mode, uint32_t{CT1741_MODE_DIRECT});
    std::vector<int32_t> pcm(2 * 32, 0);
    ct1741_render(&ct1741, pcm.data(), 32);
    EXPECT_EQ(pcm[0], rendered8(0xC0));
    EXPECT_EQ(pcm[1], pcm[0]);
}

// ---- Mixer ------------------------------------------------------------------------------------------

TEST_F(Sb16Test, MixerResetValues) {
    const struct {
        uint8_t index, value;
    } resets[] = {{0x30, 0xFF}, {0x31, 0xFF}, {0x32, 0xFF}, {0x33, 0xFF}, {0x34, 0xFF}, {0x35, 0xFF},
                  {0x36, 0x00}, {0x3C, 0x1F}, {0x3D, 0x15}, {0x3E, 0x0B}, {0x44, 0x08}, {0x47, 0x08},
                  {0x80, 0xF8}, {0x81, 0x16}, {0x82, 0x40}, {0x83, 0x00}};
    for (int round = 0; round < 2; ++round) {
        for (const auto &r : resets) EXPECT_EQ(mixer_read(r.index), r.value) << std::hex << int(r.index);
        EXPECT_EQ(ct1741.volume[0x30], 255u);
        EXPECT_EQ(ct1741.volume[0x3C], 31u);
        mixer(0x30, 0x10);
        mixer(0x00, 0x00); // index 00h resets
    }
    mixer(0x30, 0xC8); // level 25: (25/32)^2 x 255
    EXPECT_EQ(ct1741.volume[0x30], 155u);
}

TEST_F(Sb16Test, ProVolumesSetTheirPairOnly) {
    const Ct1741State before = ct1741;
    mixer(0x2E, 0xA5);
    EXPECT_EQ(ct1741.mixer_reg[0x38], 0x50);
    EXPECT_EQ(ct1741.mixer_reg[0x39], 0xA0);
    for (uint32_t r = 0; r < 256; ++r)
        if (r != 0x38 && r != 0x39) {
            EXPECT_EQ(ct1741.mixer_reg[r], before.mixer_reg[r]) << r;
        }
    EXPECT_EQ(ct1741.irq, before.irq);
    EXPECT_EQ(mixer_read(0x2E), 0xA5); // reads back as written
    mixer(0x04, 0x37);
    EXPECT_EQ(ct1741.volume[0x32], 0x70u);
    EXPECT_EQ(ct1741.volume[0x33], 0x30u);
}

TEST_F(Sb16Test, InterruptAndChannelSelection) {
    const struct {
        uint8_t code, irq;
    } lines[] = {{0x01, 3}, {0x02, 10}, {0x04, 12}, {0x08, 5}, {0x03, 5}, {0x00, 5}};
    for (const auto &l : lines) {
        mixer(0x80, 0x08);
        mixer(0x80, l.code);
        EXPECT_EQ(ct1741.irq, l.irq) << int(l.code);
    }
    mixer(0x80, 0x02);
    EXPECT_EQ(mixer_read(0x80), 0xF2);

    mixer(0x81, 0x21);
    EXPECT_EQ(ct1741.dma_channel, 0);
    EXPECT_EQ(dmac.ch[0].ext, ct1741_dma_proc);
    mixer(0x81, 0x63); // both: channel 3 wins
    EXPECT_EQ(ct1741.dma_channel, 3);
    EXPECT_EQ(dmac.ch[3].ext, ct1741_dma_proc);
    EXPECT_NE(dmac.ch[0].ext, ct1741_dma_proc);
    EXPECT_EQ(mixer_read(0x81), 0x63 | 0x14);
}

// Beside a PC-9801-118 both the codec and the DSP are jumpered to DMA
// channel 3: the DSP (reset first) keeps it, the codec takes channel 0 and
// logs the move, and the DSP plays through channel 3 as its mixer's 81h
// reports.
std::vector<std::string> *sb16_log = nullptr;

TEST_F(Sb16Test, BesideA118TheCodecMovesToAFreeChannelAndTheDspPlays) {
    std::vector<std::string> lines;
    sb16_log = &lines;
    file_set_log_sink([](const char *text) { sb16_log->push_back(text); });
    restart([](MachineConfig &c) { c.sound_board = SOUND_BOARD_118_SB16; });
    file_set_log_sink(nullptr);
    EXPECT_EQ(ct1741.dma_channel, 3);
    EXPECT_EQ(cs4231.dma_channel, 0);
    EXPECT_EQ(dmac.ch[0].ext, cs4231_dma_proc);
    EXPECT_EQ(dmac.ch[3].ext, ct1741_dma_proc);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("DMA channel 3"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("using 0"), std::string::npos) << lines[0];

    ASSERT_EQ(mixer_read(0x81) & 0x0B, 0x02); // channel 3
    constexpr uint32_t kBytes = 0x4000;
    play_sine_block(kBytes);
    const Run r = run(30);
    const AudioChannel tone = audio_slice(r.left, kRate / 20, kRate / 4);
    EXPECT_NEAR(dft_peak(tone, kRate, 200, 4000).frequency, 1000.0, 10.0);
    EXPECT_NEAR(audio_peak(tone), rendered8(228), 300.0);
}

// ---- Board ------------------------------------------------------------------------------------------

TEST_F(Sb16Test, OplDetectionSequence) {
    const uint8_t status = in(kOplAddress);
    EXPECT_NE(status, 0xC0);
    const struct {
        uint8_t reg, value, state;
    } steps[] = {{0x04, 0x60, 1}, {0x04, 0x80, 2}, {0x02, 0xFF, 3}, {0x04, 0x21, 4}};
    for (const auto &s : steps) {
        out(kOplAddress, s.reg);
        out(kOplData, s.value);
    }
    EXPECT_EQ(in(kOplAddress), 0xC0);
    EXPECT_EQ(in(0x28D2), opl3_read(opl3_chips[kSb16Opl3Slot], 0)); // the plain status port
    // A further 60h starts over at the first step.
    out(kOplAddress, 0x04);
    out(kOplData, 0x60);
    EXPECT_NE(in(kOplAddress), 0xC0);
    // Writes reach the OPL3 and the classic chip's image.
    out(kOplAddress, 0xA0);
    out(kOplData, 0x41);
    EXPECT_EQ(opl_chips[kSb16OplChip].s.reg[0xA0], 0x41);
    out(0x22D2, 0x05);
    out(0x23D2, 0x01);
    EXPECT_EQ(opl_chips[kSb16OplChip].s.reg[0x105], 0x01);
}

// Only the OPL3 sounds on this set: a key-on with a block before any rate
// was written (which moves the rate offset of a classic generator) lands in
// the classic chip's image alone, and the stream renders on.
TEST_F(Sb16Test, OplVoiceWithABlockFillsTheClassicImageOnly) {
    const uint8_t voice[][2] = {{0xA1, 0x98}, {0xB1, 0x31}, {0x61, 0xF2}, {0x64, 0xF2}, {0xB1, 0x11}};
    for (const auto &[reg, value] : voice) {
        out(kOplAddress, reg);
        out(kOplData, value);
    }
    const uint8_t *image = opl_chips[kSb16OplChip].s.reg;
    EXPECT_EQ(image[0xA1], 0x98);
    EXPECT_EQ(image[0xB1], 0x11); // the last write, key released
    EXPECT_EQ(image[0x61], 0xF2);
    pccore_exec_frame(1);
    int32_t *pcm = sound_lock_pcm();
    ASSERT_NE(pcm, nullptr);
    sound_unlock_pcm(pcm);
}

bool attached(uint32_t port) {
    return iocore.page[(port >> 8) & 0xFF]->out[port & 0xFF] != iocore_default_out ||
           iocore.page[(port >> 8) & 0xFF]->in[port & 0xFF] != iocore_default_in;
}

TEST_F(Sb16Test, AtAliasesOnlyWhenConfigured) {
    for (uint32_t port = 0x220; port <= 0x22F; ++port) EXPECT_FALSE(attached(port)) << std::hex << port;
    for (uint32_t port = 0x388; port <= 0x38B; ++port) EXPECT_FALSE(attached(port)) << std::hex << port;
    EXPECT_TRUE(attached(kWrite));

    restart([](MachineConfig &c) { c.sb16_flag = 1; });
    for (uint32_t port : {0x224u, 0x225u, 0x226u, 0x22Au, 0x22Cu, 0x22Du, 0x22Eu, 0x22Fu, 0x388u, 0x389u, 0x38Au, 0x38Bu})
        EXPECT_TRUE(attached(port)) << std::hex << port;
    out(0x22C, 0xE1);
    EXPECT_EQ(in(0x22A), 0x04);
    EXPECT_EQ(in(0x22D), 0xFF);
    // AT numbering at 225h: interrupt code 02h is line 5, channel bit 08h is channel 3.
    out(0x224, 0x80);
    out(0x225, 0x01);
    EXPECT_EQ(ct1741.irq, 3);
    out(0x225, 0x02);
    EXPECT_EQ(ct1741.irq, 5);
    EXPECT_EQ(in(0x225) & 0x0F, 0x02);
    out(0x224, 0x81);
    out(0x225, 0x01);
    EXPECT_EQ(ct1741.dma_channel, 0);
    out(0x225, 0x08);
    EXPECT_EQ(ct1741.dma_channel, 3);
    EXPECT_EQ(in(0x225) & 0x0B, 0x08);
}

TEST_F(Sb16Test, GamePortAxesRunOutAtTheirTimes) {
    const uint64_t full = uint64_t{pccore.base_clock} * pccore.max_multiplier / 1430;
    cpu_state.remain_clock = 0;
    const struct {
        const char *what;
        uint8_t pad;
        uint64_t time1, time0; // bit 1 (up/down), bit 0 (left/right)
    } cases[] = {
        {"centred", 0xFF, full / 2, full / 2},
        {"up and right", 0xF6, full / 100, full - full / 100},
        {"down and left", 0xF9, full - full / 100, full / 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host_pad_set(c.pad);
        out(kGame, 0);
        EXPECT_EQ(in(kGame) & 0x0F, 0x0F);
        const uint64_t start = cpu_state.tsc_clock;
        // The axis bits still running once `t` clocks have passed.
        const auto running_at = [&](uint64_t t) {
            cpu_state.tsc_clock = start + t;
            in(kGame);
            return in(kGame) & 3;
        };
        const uint64_t first = std::min(c.time0, c.time1);
        EXPECT_EQ(running_at(first - 1), 3);
        EXPECT_EQ(running_at(first), (c.time0 > first ? 1 : 0) | (c.time1 > first ? 2 : 0));
        EXPECT_EQ(running_at(std::max(c.time0, c.time1)), 0);
    }
    // Buttons: pad bits 4-5 read as bits 6-7, bits 6-7 as bits 4-5.
    host_pad_set(0x6F);
    EXPECT_EQ(in(kGame) & 0xF0, 0x90);
}

TEST_F(Sb16Test, MidiPortsReachTheEnabledInterface) {
    // Neither interface: nothing answers.
    EXPECT_EQ(in(kMidiData), 0x00);
    EXPECT_EQ(in(kMidiStatus), 0x00);

    // Both: the MPU-PC98II, switched to UART mode.
    restart([](MachineConfig &c) { c.mpu_enable = c.smpu_enable = 1; });
    EXPECT_EQ(mpu98ii.mpu.uart_mode, 0);
    out(kMidiData, 0xF8);
    EXPECT_NE(mpu98ii.mpu.uart_mode, 0);
    EXPECT_EQ(smpu98.mpu.uart_mode, 2); // untouched: still native
    EXPECT_EQ(in(kMidiStatus) & 0x3F, 0x3F);

    // The S-MPU98 alone: UART mode, and its status never shows busy.
    restart([](MachineConfig &c) { c.smpu_enable = 1; });
    EXPECT_EQ(smpu98.mpu.uart_mode, 2);
    smpu98.mpu.status = 0x40; // as after a write it has not sent yet
    EXPECT_EQ(in(kMidiStatus) & 0x40, 0x00);
    EXPECT_EQ(smpu98.mpu.uart_mode, 1);
}

// ---- State ------------------------------------------------------------------------------------------

TEST_F(Sb16Test, RecordRoundTripsAndReattachesItsChannel) {
    const fs::path dir = fs::temp_directory_path() / ("sb16_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "a.sav").string();

    dsp({0x41, 0x2B, 0x11, 0xE4, 0x77});
    mixer(0x30, 0xA8);
    ASSERT_EQ(statsave_save(file.c_str()), 0);
    const Ct1741State saved = ct1741;
    dsp({0x41, 0x56, 0x22});
    dmac_detach(DMAC_DEVICE_SB16);
    ASSERT_EQ(statsave_load(file.c_str()), 0);
    EXPECT_EQ(std::memcmp(&ct1741, &saved, sizeof saved), 0);
    EXPECT_EQ(dmac.ch[3].ext, ct1741_dma_proc);

    // A crafted record: queue and ring positions of FFFFh load as a reset
    // DSP, and everything renders and answers.
    ct1741.answer_read = ct1741.answer_count = 0xFFFF;
    ct1741.ring_read = ct1741.ring_count = 0xFFFF;
    ct1741.received = 0xFFFF;
    ct1741.mode = CT1741_MODE_OUTPUT;
    ct1741.format = CT1741_FORMAT_PCM16;
    ct1741.stereo = 1;
    ASSERT_EQ(statsave_save(file.c_str()), 0);
    ASSERT_EQ(statsave_load(file.c_str()), 0);
    EXPECT_LT(ct1741.answer_read, 64u);
    EXPECT_LE(ct1741.ring_count, 1024u);
    std::vector<int32_t> pcm(2 * 512, 0);
    ct1741_render(&ct1741, pcm.data(), 512);
    in(kReadData);
    dsp({0xE1});
    EXPECT_EQ(answers(), (std::vector<uint8_t>{0x04, 0x0C}));
    run(2);
    fs::remove_all(dir);
}

// A single-cycle block at a DSP rate the output rate does not divide
// (32 kHz into 44.1 kHz) goes on after a load sample for sample as the
// machine that saved goes on: the player's position between two output
// samples is part of the record (it used to restart at 0, shifting the
// rest of the block by up to a sample).
TEST_F(Sb16Test, SingleCycleGoesOnAfterALoadSampleForSample) {
    const fs::path dir = fs::temp_directory_path() / ("sb16_fraction_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "a.sav").string();
    dsp({0x41, 0x7D, 0x00}); // 32,000 Hz
    play_sine_block(0x8000);
    run(3);
    ASSERT_EQ(statsave_save(file.c_str()), 0);
    const AudioChannel straight = run(6).left;
    ASSERT_GT(audio_peak(straight), 1000.0);
    ASSERT_EQ(statsave_load(file.c_str()), 0);
    const AudioChannel loaded = run(6).left;
    size_t first = 0;
    while (first < straight.size() && straight[first] == loaded[first]) ++first;
    EXPECT_EQ(first, straight.size()) << "the first difference at frame " << first;
    fs::remove_all(dir);
}

} // namespace
