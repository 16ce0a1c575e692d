// The PC-9801-14 music board on a powered-on machine, driven through its
// ports: the key interface, the TMS3631's pitch and levels as heard, the
// ROM and the board's part of "FMBOARD" (its counter: board_counter_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bus/event.h"
#include "bus/memory.h"
#include "machine/statsave.h"
#include "sound/board14.h"
#include "sound/fmboard.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/sound_board_rig.h"

namespace {

constexpr uint8_t kBoard14 = 0x01;
constexpr uint32_t kIrq = 12;

class Board14Test : public SoundBoardTest {
  protected:
    void SetUp() override {
        SoundBoardTest::SetUp();
        power_on(kBoard14);
    }
    // The driver's key sequence: strobe raised, then for each channel its
    // key byte (bit 7 held, bit 6 set) and a drop of bit 6 to step on.
    static void set_keys(const std::vector<uint8_t> &keys) {
        iocore_out8(0x08C, 0x00);
        iocore_out8(0x08C, 0x80);
        for (uint8_t key : keys) {
            iocore_out8(0x08C, uint8_t(key | 0xC0));
            iocore_out8(0x08C, 0x80);
        }
    }
};

TEST_F(Board14Test, PortsReadBack) {
    iocore_out8(0x088, 0x12);
    iocore_out8(0x08A, 0x34);
    iocore_out8(0x08C, 0x56);
    iocore_out8(0x18A, 0x0F);
    // The groups repeat every 1000h.
    for (uint32_t mirror : {0x0000u, 0x1000u, 0xF000u}) {
        EXPECT_EQ(iocore_inp8(mirror + 0x088), 0x12);
        EXPECT_EQ(iocore_inp8(mirror + 0x08A), 0x34);
        EXPECT_EQ(iocore_inp8(mirror + 0x08C), 0x56);
        EXPECT_EQ(iocore_inp8(mirror + 0x08E), 0x08);
        EXPECT_EQ(iocore_inp8(mirror + 0x188), 0x0F);
        EXPECT_EQ(iocore_inp8(mirror + 0x18A), 0x0F);
        EXPECT_EQ(iocore_inp8(mirror + 0x18E), 0x80);
    }
    EXPECT_EQ(board14_tone.enable, 0x0Fu);
}

// Notes 1-12 of octaves 0-3; A of octave 3 is 440 Hz: 440 x 524288 / 44100.
TEST_F(Board14Test, KeyBytesPickNoteSteps) {
    const struct {
        uint8_t key;
        uint32_t step;
    } cases[] = {
        {0x3A, 5231}, {0x0A, 654}, {0x2A, 2615}, {0x31, 3110}, {0x3C, 5872}, {0x01, 389},
        {0xFA, 5231}, // bits 6-7 do not count
        {0x30, 0},    {0x3D, 0},   {0x3E, 0},    {0x3F, 0},    {0x00, 0}, // silent notes
    };
    for (const auto &c : cases) {
        iocore_out8(0x08C, 0x00);
        iocore_out8(0x08C, 0x80);
        iocore_out8(0x08C, c.key | 0x80);
        EXPECT_EQ(board14.key[0], c.key | 0x80) << std::hex << int(c.key);
        EXPECT_EQ(board14_tone.ch[0].step, c.step) << std::hex << int(c.key);
    }
}

TEST_F(Board14Test, KeyInterfaceSequence) {
    set_keys({0x31, 0x32, 0x33});
    EXPECT_EQ(board14.key[0], 0xF1);
    EXPECT_EQ(board14.key[1], 0xF2);
    EXPECT_EQ(board14.key[2], 0xF3);
    EXPECT_EQ(board14.key_index, 3u);

    // Raising bit 7 again restarts at key 0.
    set_keys({0x3A});
    EXPECT_EQ(board14.key[0], 0xFA);
    EXPECT_EQ(board14.key[1], 0xF2);

    // A byte with bit 7 clear is no key byte; raising bit 7 again only re-arms.
    iocore_out8(0x08C, 0x00);
    iocore_out8(0x08C, 0x80);
    iocore_out8(0x08C, 0x35);
    iocore_out8(0x08C, 0xB5);
    EXPECT_EQ(board14.key[0], 0xFA);
    iocore_out8(0x08C, 0xB5);
    EXPECT_EQ(board14.key[0], 0xB5);
    EXPECT_EQ(board14.key_armed, 0u);

    // Without a drop of bit 6 the next byte goes nowhere.
    iocore_out8(0x08C, 0xB6);
    EXPECT_EQ(board14.key[0], 0xB5);
    EXPECT_EQ(board14.key[1], 0xF2);
    // Bit 6 falling with bit 7 held steps to key 1.
    iocore_out8(0x08C, 0xC0);
    iocore_out8(0x08C, 0x80);
    EXPECT_EQ(board14.key_index, 1u);
    iocore_out8(0x08C, 0xB7);
    EXPECT_EQ(board14.key[1], 0xB7);
    EXPECT_EQ(board14.port_c, 0xB7);

    // The index wraps after key 7.
    set_keys({1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(board14.key[0], 0xC9);
    EXPECT_EQ(board14.key[7], 0xC8);
}

TEST_F(Board14Test, DefaultLevelTable) {
    // Levels 12, 12, 8, 6, 3, 12, times 32; entry 2 + k adds L2-L5 for the
    // set bits of k and takes them away for the clear ones.
    const int32_t *level = tms3631_tables.level;
    EXPECT_EQ(level[0], 384);
    EXPECT_EQ(level[1], 384);
    EXPECT_EQ(level[2 + 0x0], -(8 + 6 + 3 + 12) * 32);
    EXPECT_EQ(level[2 + 0x1], (8 - 6 - 3 - 12) * 32);
    EXPECT_EQ(level[2 + 0x8], (-8 - 6 - 3 + 12) * 32);
    EXPECT_EQ(level[2 + 0x6], (-8 + 6 + 3 - 12) * 32);
    EXPECT_EQ(level[2 + 0xF], (8 + 6 + 3 + 12) * 32);
}

// A of octave 3 sounds at 440 Hz: channels 0-1 as a square on both sides,
// channels 2-4 (left) and 5-7 (right) with it as their lowest component.
TEST_F(Board14Test, NoteTenOfOctaveThreeSoundsAt440Hz) {
    const struct {
        uint32_t channel;
        bool left, right;
    } cases[] = {{0, true, true}, {1, true, true}, {2, true, false}, {4, true, false}, {5, false, true}, {7, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channel);
        power_on(kBoard14);
        std::vector<uint8_t> keys(c.channel + 1, 0x30);
        keys.back() = 0x3A;
        set_keys(keys);
        iocore_out8(0x188, uint8_t(1u << c.channel));
        const std::vector<int32_t> pcm = render(40); // 0.7 s
        for (int side = 0; side < 2; ++side) {
            const AudioChannel x = audio_channel(pcm, side);
            if (!(side ? c.right : c.left)) {
                EXPECT_LT(audio_rms(x), 1.0) << side;
                continue;
            }
            ASSERT_GT(audio_rms(x), 100.0) << side;
            const SpectralPeak peak = dft_peak(x, kRate, 50, 600);
            EXPECT_NEAR(peak.frequency, 440.0, 2.2) << side;
            if (c.channel < 2) {
                EXPECT_NEAR(crossing_frequency(x, kRate), 440.0, 2.2) << side;
                EXPECT_EQ(audio_peak(x), 4 * 384.0); // four sub-steps at level 12 x 32
            } else {
                // The octaves above are there too.
                EXPECT_GT(dft_amplitude(x, kRate, 880.0), 0.1 * peak.amplitude) << side;
            }
        }
    }
}

TEST_F(Board14Test, SilentNotesAndDisabledChannels) {
    set_keys({0x30, 0x3D, 0x3E, 0x3F, 0x00, 0x3A, 0x3A, 0x3A});
    iocore_out8(0x188, 0x1F); // the five silent notes
    std::vector<int32_t> pcm = render(4);
    EXPECT_LT(audio_rms(audio_channel(pcm, 0)), 1.0);
    EXPECT_LT(audio_rms(audio_channel(pcm, 1)), 1.0);
    iocore_out8(0x188, 0x00); // the A's, but disabled
    pcm = render(4);
    EXPECT_LT(audio_rms(audio_channel(pcm, 0)), 1.0);
    iocore_out8(0x188, 0xE0); // channels 5-7: the right side only
    pcm = render(4);
    EXPECT_LT(audio_rms(audio_channel(pcm, 0)), 1.0);
    EXPECT_GT(audio_rms(audio_channel(pcm, 1)), 100.0);
}

TEST_F(Board14Test, RomLoadsForTheBoardOnly) {
    {
        std::ofstream rom(path("sound14.rom"), std::ios::binary);
        rom << std::string(kSoundRomSize, '\x14');
    }
    power_on(kBoard14);
    EXPECT_EQ(main_memory[0xCC000], 0x14);
    EXPECT_EQ(main_memory[0xCFFFF], 0x14);
    power_on(0x80);
    EXPECT_NE(main_memory[0xCC000], 0x14);
}

// The record rides in "FMBOARD"; a load gives the stored keys and the
// enable mask to the tone generator again, and the running counter keeps
// interrupting.
TEST_F(Board14Test, StateRoundTrip) {
    power_on(kBoard14, kBaseClock8MHzLine, 8);
    set_keys({0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x3A});
    iocore_out8(0x188, 0xA5);
    iocore_out8(0x088, 0x11);
    iocore_out8(0x18E, 0x34); // counter: mode 2, count 1000
    iocore_out8(0x18C, 0xE8);
    iocore_out8(0x18C, 0x03);
    run_clocks(1000);
    const Tms3631State record = board14;
    const Tms3631 tone = board14_tone;
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);

    power_on(kBoard14, kBaseClock8MHzLine, 8);
    EXPECT_EQ(board14_tone.enable, 0u);
    ASSERT_EQ(statsave_load(path("a.sav").c_str()), 0);
    EXPECT_EQ(std::memcmp(&board14, &record, sizeof record), 0);
    for (uint32_t n = 0; n < kTms3631Channels; ++n) EXPECT_EQ(board14_tone.ch[n].step, tone.ch[n].step) << n;
    EXPECT_EQ(board14_tone.enable, 0xA5u);
    EXPECT_EQ(iocore_inp8(0x088), 0x11);
    EXPECT_EQ(event_queue.items[EVENT_BOARD_TIMER].callback, board14_timer_event);
    run_clocks(uint32_t(event_remaining(EVENT_BOARD_TIMER)));
    EXPECT_TRUE(irq_requested(kIrq));
    EXPECT_GT(audio_rms(audio_channel(render(2), 0)), 100.0);
}

} // namespace
