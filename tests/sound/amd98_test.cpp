// The AMD-98 board on a powered-on machine, driven through its ports: SSGs
// A and B, the strobe that reaches SSG C and the drums, the drums as heard,
// the joysticks, the channel pans and the board's part of "FMBOARD" (its
// counter: board_counter_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/host_platform.h"
#include "bus/event.h"
#include "machine/statsave.h"
#include "sound/amd98.h"
#include "sound/fmboard.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/sound_board_rig.h"

namespace {

constexpr uint8_t kAmd98 = 0x80;

class Amd98Test : public SoundBoardTest {
  protected:
    void SetUp() override {
        SoundBoardTest::SetUp();
        power_on(kAmd98);
    }
    void TearDown() override {
        host_pad_reset();
        SoundBoardTest::TearDown();
    }
    static void write_a(uint8_t reg, uint8_t value) {
        iocore_out8(0xD8, reg);
        iocore_out8(0xDA, value);
    }
    static void write_b(uint8_t reg, uint8_t value) {
        iocore_out8(0xD9, reg);
        iocore_out8(0xDB, value);
    }
    static uint8_t read_a(uint8_t reg) {
        iocore_out8(0xD8, reg);
        return iocore_inp8(0xDA);
    }
    static uint8_t read_b(uint8_t reg) {
        iocore_out8(0xD9, reg);
        return iocore_inp8(0xDB);
    }
    // The driver's strobe: the byte on A's port B, then B's port B pulsed
    // with bits 7-6 = 01 and bit 1 set for an address, clear for data.
    static void strobe(uint8_t byte, bool address) {
        write_a(15, byte);
        const uint8_t line = address ? 0x42 : 0x40;
        write_b(15, uint8_t(line | 1));
        write_b(15, line);
    }
    static void write_c(uint8_t reg, uint8_t value) {
        strobe(reg, true);
        strobe(value, false);
    }
};

TEST_F(Amd98Test, SsgRegistersOfAAndB) {
    write_a(0, 0x1C);
    write_a(8, 0x0F);
    write_b(1, 0x05);
    EXPECT_EQ(amd98.psg[0].reg[0], 0x1C);
    EXPECT_EQ(amd98.psg[1].reg[1], 0x05);
    EXPECT_EQ(read_a(0), 0x1C);
    EXPECT_EQ(read_a(8), 0x0F);
    EXPECT_EQ(read_b(1), 0x05);
    EXPECT_EQ(read_a(7), 0xBF); // the reset value

    // Register numbers past 15 do nothing and read FFh.
    const ClassicSsg before = amd98.psg[0];
    write_a(16, 0x55);
    EXPECT_EQ(std::memcmp(amd98.psg[0].reg, before.reg, sizeof before.reg), 0);
    EXPECT_EQ(read_a(16), 0xFF);
    EXPECT_EQ(read_b(0x80), 0xFF);
    // A's port B holds what it was given; B's port A takes nothing.
    write_a(15, 0x3C);
    EXPECT_EQ(read_a(15), 0x3C);
    write_b(14, 0x00);
    EXPECT_EQ(amd98.psg[1].reg[14], 0xFF);
    // The ports are single: the page above answers nothing.
    EXPECT_EQ(iocore_inp8(0x10DA), 0xFF);
}

TEST_F(Amd98Test, StrobeSelectsAndWritesSsgC) {
    write_c(8, 0x0C);
    EXPECT_EQ(amd98.latch[2], 8);
    EXPECT_EQ(amd98.psg[2].reg[8], 0x0C);

    // Only a falling bit 0 acts: the strobe held low, or rising, does nothing.
    write_a(15, 0x05);
    write_b(15, 0x40);
    write_b(15, 0x40);
    write_b(15, 0x41);
    EXPECT_EQ(amd98.psg[2].reg[8], 0x0C);
    EXPECT_EQ(amd98.latch[2], 8);

    // Bits 7-6 other than 01 select nothing.
    for (uint8_t line : {0x02, 0xC2, 0x82, 0x00, 0xC0}) {
        write_a(15, 0x03);
        write_b(15, uint8_t(line | 1));
        write_b(15, line);
        EXPECT_EQ(amd98.latch[2], 8) << int(line);
        EXPECT_EQ(amd98.psg[2].reg[8], 0x0C) << int(line);
    }
    EXPECT_EQ(read_b(15), 0xC0); // B's port B reads back the strobe lines

    // SSG C's port A is not reachable.
    write_c(14, 0x00);
    EXPECT_EQ(amd98.psg[2].reg[14], 0xFF);
}

// Channel A of each SSG plays right, B both sides, C left.
TEST_F(Amd98Test, ChannelPans) {
    const struct {
        uint32_t channel;
        bool left, right;
    } cases[] = {{0, false, true}, {1, true, true}, {2, true, false}};
    for (uint32_t psg = 0; psg < 3; ++psg) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "SSG " << psg << " channel " << c.channel);
            power_on(kAmd98);
            auto write = [psg](uint8_t reg, uint8_t value) {
                if (psg == 0) write_a(reg, value);
                if (psg == 1) write_b(reg, value);
                if (psg == 2) write_c(reg, value);
            };
            write(uint8_t(2 * c.channel), 0x1C); // period 284
            write(uint8_t(2 * c.channel + 1), 0x01);
            write(7, uint8_t(0x3F & ~(1u << c.channel)));
            write(uint8_t(8 + c.channel), 0x0F);
            const std::vector<int32_t> pcm = render(8);
            EXPECT_EQ(audio_rms(audio_channel(pcm, 0)) > 100.0, c.left);
            EXPECT_EQ(audio_rms(audio_channel(pcm, 1)) > 100.0, c.right);
        }
    }
}

// Each drum lasts until its first rising zero crossing once its envelope has
// fallen below 128; the samples are the truncated products.
TEST_F(Amd98Test, DrumsAreSynthesisedAtBind) {
    const struct {
        uint32_t length;
        int16_t sample1, sample100;
    } drums[kAmd98Drums] = {{24005, 169, 15241}, {6999, 315, 3685}, {7925, 581, 715}, {7408, 294, 7109}};
    EXPECT_EQ(amd98.drums.end_bit, 15u);
    for (uint32_t i = 0; i < kAmd98Drums; ++i) {
        SCOPED_TRACE(i);
        const PcmSample &d = amd98.drum[i];
        ASSERT_NE(d.data, nullptr);
        EXPECT_EQ(d.length, drums[i].length);
        EXPECT_EQ(d.data[1], drums[i].sample1);
        EXPECT_EQ(d.data[100], drums[i].sample100);
        EXPECT_LT(std::abs(d.data[d.length - 1]), 128);
    }
    // Synthesised once: another power-on keeps them.
    const int16_t *first = amd98.drum[0].data;
    power_on(kAmd98);
    EXPECT_EQ(amd98.drum[0].data, first);
}

// The drums start on bits 0-3 of the byte strobed to SSG C's register 15.
TEST_F(Amd98Test, DrumTriggerBits) {
    const struct {
        uint8_t mask;
        uint32_t playing;
    } cases[] = {{0x01, 0x1}, {0x02, 0x2}, {0x0C, 0xC}, {0x0F, 0xF}, {0x10, 0}, {0xF0, 0}, {0x84, 0x4}};
    for (const auto &c : cases) {
        power_on(kAmd98);
        amd98.drums.playing = 0;
        strobe(15, true);
        strobe(c.mask, false);
        EXPECT_EQ(amd98.drums.playing, c.playing) << std::hex << int(c.mask);
    }
}

// A drum plays its sample once, on both sides at unity volume.
TEST_F(Amd98Test, DrumPlaysItsSampleOnce) {
    const PcmSample &drum = amd98.drum[3];
    amd98.drums.playing = 0;
    strobe(15, true);
    strobe(0x08, false);
    const std::vector<int32_t> pcm = render(12);
    ASSERT_GT(pcm.size() / 2, drum.length + 100);
    uint32_t mismatches = 0;
    for (uint32_t n = 0; n < pcm.size() / 2; ++n) {
        const int32_t expected = n < drum.length ? drum.data[n] : 0;
        mismatches += pcm[2 * n] != expected || pcm[2 * n + 1] != expected;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(amd98.drums.playing, 0u);
}

// The first joystick reads the host pad, the second only keyboard keys
// (joystick mode 2); the upper buttons double buttons 1 and 2, and the swap
// exchanges those; bits 6-7 stay the pad's own.
TEST_F(Amd98Test, Joysticks) {
    const struct {
        uint8_t pad, mode, swap;
        uint8_t first, second;
    } cases[] = {
        {0xFF, 0, 0, 0xFF, 0xFF}, {0xFE, 0, 0, 0xFE, 0xFF}, {0xEF, 0, 0, 0xEF, 0xFF},
        {0x7F, 0, 0, 0x5F, 0xFF}, {0xBF, 0, 0, 0xAF, 0xFF}, {0xEF, 0, 1, 0xDF, 0xFF},
        {0x7F, 0, 1, 0x6F, 0xFF}, {0xFE, 1, 0, 0xFE, 0xFF}, {0x00, 2, 0, 0x00, 0xFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.pad) << " mode " << int(c.mode) << " swap " << int(c.swap));
        host_pad_set(c.pad);
        machine_config.joy_mode = c.mode;
        machine_config.joy_swap = c.swap;
        EXPECT_EQ(read_a(14), c.first);
        EXPECT_EQ(read_b(14), c.second);
    }
    // Rapid fire releases the buttons on every other read.
    machine_config.joy_mode = 0;
    machine_config.joy_swap = 0;
    machine_config.joy_rapid = 1;
    host_pad_set(0x00);
    const uint8_t a = read_a(14), b = read_a(14);
    EXPECT_EQ(a ^ b, 0xF0);
    EXPECT_EQ(a & 0x0F, 0);
}

// Latches and the three register files ride in "FMBOARD"; the bind after
// the load plays the registers again, and the running counter goes on.
TEST_F(Amd98Test, StateRoundTrip) {
    write_a(0, 0x1C);
    write_a(1, 0x01);
    write_b(8, 0x0A);
    write_c(2, 0x33);
    iocore_out8(0xD8, 0x07);
    iocore_out8(0xDE, 0x34);
    iocore_out8(0xDC, 0x00);
    iocore_out8(0xDC, 0x10);
    const Amd98State before = amd98;
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);

    power_on(kAmd98);
    EXPECT_EQ(amd98.psg[0].tone[0].step, 0u);
    ASSERT_EQ(statsave_load(path("a.sav").c_str()), 0);
    EXPECT_EQ(std::memcmp(amd98.latch, before.latch, sizeof before.latch), 0);
    for (uint32_t n = 0; n < 3; ++n) {
        EXPECT_EQ(std::memcmp(amd98.psg[n].reg, before.psg[n].reg, 16), 0) << n;
        EXPECT_EQ(amd98.psg[n].tone[0].step, before.psg[n].tone[0].step) << n;
        EXPECT_EQ(amd98.psg[n].tone[1].step, before.psg[n].tone[1].step) << n;
    }
    EXPECT_NE(amd98.psg[0].tone[0].step, 0u);
    EXPECT_EQ(read_b(8), 0x0A);
    EXPECT_EQ(event_queue.items[EVENT_BOARD_TIMER].callback, amd98_timer_event);
    run_clocks(uint32_t(event_remaining(EVENT_BOARD_TIMER)));
    EXPECT_TRUE(irq_requested(13));
}

// A board change on the running machine takes the ports away.
TEST_F(Amd98Test, BoardChangeDetachesThePorts) {
    write_a(0, 0x1C);
    EXPECT_EQ(read_a(0), 0x1C);
    change_board(0x02);
    ASSERT_EQ(sound_board_id, 0x02u);
    EXPECT_EQ(read_a(0), 0xFF);
    EXPECT_EQ(read_b(0), 0xFF);
    change_board(kAmd98);
    EXPECT_EQ(read_a(0), 0x00); // reset by the change
}

} // namespace
