// The OPL3 chip wrapper: its timers as a polling guest sees them, the
// conversion from the native rate to the output rate, and its state image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>

#include "cpu/cpu_state.h"
#include "machine/pccore.h"
#include "sound/stream.h"
#include "tests/sound/opl3_rig.h"

namespace {

constexpr uint32_t kRealClock = 19'660'800;

class Opl3ChipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pccore.real_clock = kRealClock;
        set_clock(0);
    }
    void TearDown() override {
        sound_destroy();
        pccore = PcCoreState{};
        set_clock(0);
    }
    // The CPU clock count the chip reads.
    static void set_clock(uint32_t clock) {
        cpu_state.clock_total = clock;
        cpu_state.slice_clock = 0;
        cpu_state.remain_clock = 0;
    }
    // CPU clocks of `steps` timer steps of 80.8 us (timer 1) or 323.1 us.
    static uint32_t step_clocks(uint32_t steps, uint64_t tenths_of_ns_per_ms) {
        return uint32_t(steps * uint64_t(pccore.real_clock / 1000) * tenths_of_ns_per_ms / 10000);
    }
};

// ---------------------------------------------------------------------------
// Timers

TEST_F(Opl3ChipTest, TimersExpireAfterTheirStepsFromTheCpuClock) {
    struct Case {
        const char *name;
        uint32_t real_clock;
        uint8_t timer1, timer2, control;
        uint32_t steps;      // steps of the timer that should show first
        uint64_t step;       // 808 (timer 1) or 3231 (timer 2)
        uint8_t before, status; // one clock before the expiry, and at it
    } cases[] = {
        {"timer 1, one step", kRealClock, 0xFF, 0x00, 0x01, 1, 808, 0x00, 0xC0},
        {"timer 1 masked", kRealClock, 0xFF, 0x00, 0x41, 1, 808, 0x00, 0x00},
        {"timer 2 on its own register", kRealClock, 0x00, 0xFF, 0x02, 1, 3231, 0x00, 0xA0},
        {"timer 2 masked", kRealClock, 0x00, 0xFF, 0x22, 1, 3231, 0x00, 0x00},
        {"both: timer 1 first", kRealClock, 0xFF, 0xFF, 0x03, 1, 3231, 0xC0, 0xE0},
        {"timer 1, 16 steps", kRealClock, 0xF0, 0x00, 0x01, 16, 808, 0x00, 0xC0},
        // 256 x 245,760 x 3,231 does not fit 32 bits.
        {"timer 2, 256 steps at 245.76 MHz", 245'760'000, 0x00, 0x00, 0x02, 256, 3231, 0x00, 0xA0},
    };
    for (const Case &c : cases) {
        pccore.real_clock = c.real_clock;
        set_clock(1000);
        Opl3Rig rig(44100);
        rig.reg(0x02, c.timer1);
        rig.reg(0x03, c.timer2);
        rig.reg(0x04, c.control);
        const uint32_t expiry = 1000 + step_clocks(c.steps, c.step);
        set_clock(expiry - 1);
        EXPECT_EQ(opl3_read(rig.chip, 0), c.before) << c.name;
        set_clock(expiry);
        EXPECT_EQ(opl3_read(rig.chip, 0), c.status) << c.name;
        set_clock(expiry + 100000);
        EXPECT_EQ(opl3_read(rig.chip, 0), c.status) << c.name << " (stays)";
    }
}

TEST_F(Opl3ChipTest, ResetAndStopClearTheTimerFlags) {
    Opl3Rig rig(44100);
    const uint32_t step = step_clocks(1, 808);
    rig.reg(0x02, 0xFF);
    rig.reg(0x04, 0x01);
    set_clock(step);
    ASSERT_EQ(opl3_read(rig.chip, 0), 0xC0);
    rig.reg(0x04, 0x80); // IRQ reset: both flags go, nothing shows until a new start
    EXPECT_EQ(opl3_read(rig.chip, 0), 0);
    set_clock(10 * step);
    EXPECT_EQ(opl3_read(rig.chip, 0), 0);
    rig.reg(0x04, 0x01); // a new start counts from now
    set_clock(11 * step - 1);
    EXPECT_EQ(opl3_read(rig.chip, 0), 0);
    set_clock(11 * step);
    EXPECT_EQ(opl3_read(rig.chip, 0), 0xC0);
    rig.reg(0x04, 0x00); // stopped
    EXPECT_EQ(opl3_read(rig.chip, 0), 0);
}

// Ports 2 and 3 reach bank 1 (or bank 0's registers in OPL2 mode) but never
// the timers: not 04h (104h is the four-operator pairing), not 02h.
TEST_F(Opl3ChipTest, BankOnePortsNeverTouchTheTimers) {
    for (const bool opl3 : {false, true}) {
        set_clock(0);
        Opl3Rig rig(44100);
        rig.opl3_mode(opl3);
        const uint32_t step = step_clocks(1, 808);
        rig.reg(0x02, 0xFF);
        rig.reg(0x04, 0x01);
        const uint8_t writes[][2] = {{0x04, 0x80}, {0x02, 0x00}, {0x04, 0x00}, {0x04, 0x60}};
        for (const auto &w : writes) {
            opl3_write(rig.chip, 2, w[0]);
            opl3_write(rig.chip, 3, w[1]);
        }
        set_clock(step);
        EXPECT_EQ(opl3_read(rig.chip, 0), 0xC0) << opl3;
    }
}

TEST_F(Opl3ChipTest, StatusPortsAddTheEngineLowBits) {
    Opl3Rig rig(44100);
    EXPECT_EQ(opl3_read(rig.chip, 0), 0x00);
    for (uint32_t port : {1u, 2u, 3u}) EXPECT_EQ(opl3_read(rig.chip, port), 0x1F) << port;
    rig.reg(0x02, 0xFF);
    rig.reg(0x04, 0x01);
    set_clock(step_clocks(1, 808));
    EXPECT_EQ(opl3_read(rig.chip, 0), 0xC0);
    EXPECT_EQ(opl3_read(rig.chip, 2), 0xDF);
    EXPECT_EQ(opl3_write(rig.chip, 0, 0x20), 0); // the engine's own IRQ never rises
}

// ---------------------------------------------------------------------------
// Generation

// 44,100 output frames take 50,000 native frames, whatever the pieces: the
// fraction is carried from call to call. The first call after a reset also
// renders the frames the chip's filter holds ahead of its output (the one
// under the first output frame and the six after it).
TEST_F(Opl3ChipTest, GenerationConsumesNativeFramesAtTheRateRatio) {
    constexpr double kAhead = kOpl3Taps / 2 + 1;
    for (uint32_t piece : {1u, 7u, 441u, 1000u, 4096u}) {
        Opl3Rig rig(44100);
        rig.tone(0, 0, 577, 4);
        const uint32_t before = rig.env_counter();
        rig.render(22050, piece);
        EXPECT_NEAR((rig.env_counter() - before) / 4.0, kAhead + 25000, 1) << piece;
        rig.render(22050, piece);
        EXPECT_NEAR((rig.env_counter() - before) / 4.0, kAhead + 50000, 1) << piece;
    }
}

// A pure 3.52 kHz sine (one operator, no feedback, the modulator silent)
// keeps its spectrum clean at every output rate: the conversion filters
// the native frames and carries its position across calls of uneven
// length, so nothing but the tone and its harmonics stands above -40 dB
// (picking the frame under each output frame left spurs at -22 dB).
TEST_F(Opl3ChipTest, PureToneCarriesNoSpursAtAnyOutputRate) {
    const double tone = 577 * std::ldexp(1.0, 7 - 20) * kOpl3Native;
    for (uint32_t rate : kSoundRates) {
        Opl3Rig rig(rate);
        rig.tone(0, 0, 577, 7);
        rig.render(rate / 20, 333);
        const Opl3Lines out = rig.render(8192, 333);
        ASSERT_GT(out.peak(0), 1000) << rate;
        for (int k : {0, 1}) EXPECT_LE(largest_spur_db(out.channel(k), rate, tone), -40.0) << rate << " line " << k;
    }
}

// Below one native frame a call renders nothing: its output frame comes
// from the native frames the chip holds, which stay as they were, and at
// 96,000 Hz the next call's lies further along. Frame by frame, the calls
// give what one call of them all gives.
TEST_F(Opl3ChipTest, CallsShorterThanANativeFrameConvertTheHeldFrames) {
    Opl3Rig rig(96000), whole(96000);
    for (const Opl3Rig *r : {&rig, &whole}) {
        r->tone(0, 0, 577, 4);
        r->render(1000);
    }
    int within = 0;
    std::vector<int16_t> one_by_one;
    for (int call = 0; call < 960; ++call) {
        const uint32_t counter = rig.env_counter();
        const Opl3ChipState held = rig.wrapper_block();
        one_by_one.push_back(rig.render(1).line[0][0]);
        if (rig.env_counter() != counter) continue;
        ++within;
        const Opl3ChipState after = rig.wrapper_block();
        EXPECT_EQ(std::memcmp(after.history, held.history, sizeof held.history), 0) << call;
        const double before_call = held.fraction, after_call = after.fraction;
        EXPECT_GT(after_call, before_call) << call;
    }
    EXPECT_NEAR(within, 960 - 500, 2);
    EXPECT_EQ(one_by_one, whole.render(960).line[0]);
}

// A block in which the engine says nothing at all clears the outputs and
// keeps the last native frame of the block before it.
TEST_F(Opl3ChipTest, SilentBlockClearsTheOutputsAndKeepsTheLastFrame) {
    Opl3Rig rig(44100);
    rig.tone(0, 0, 577, 4);
    rig.render(1000);
    const Opl3ChipState sounding = rig.wrapper_block();
    ASSERT_TRUE(sounding.last_frame[0] != 0 || sounding.last_frame[1] != 0);
    opl3_reset(rig.chip, 44100);
    std::vector<int16_t> lines[4];
    for (auto &l : lines) l.assign(500, 0x5555);
    int16_t *const outputs[4] = {lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data()};
    opl3_generate(rig.chip, outputs, 500);
    for (const auto &l : lines) EXPECT_EQ(l, std::vector<int16_t>(500, 0));
    const Opl3ChipState after = rig.wrapper_block();
    EXPECT_EQ(std::memcmp(after.last_frame, sounding.last_frame, sizeof after.last_frame), 0);
}

TEST_F(Opl3ChipTest, NullChipsAndOutputsAreIgnored) {
    int16_t line[4] = {};
    int16_t *const outputs[4] = {line, line, line, line};
    opl3_generate(nullptr, outputs, 4);
    opl3_destroy(nullptr);
    opl3_reset(nullptr, 44100);
    EXPECT_EQ(opl3_write(nullptr, 0, 0), 0);
    EXPECT_EQ(opl3_read(nullptr, 0), 0);
    EXPECT_EQ(opl3_save_state(nullptr, nullptr), 0u);
    uint8_t byte = 0;
    EXPECT_EQ(opl3_load_state(nullptr, &byte, 1), 0u);
    Opl3Rig rig(44100);
    EXPECT_EQ(opl3_load_state(rig.chip, nullptr, 1174), 0u);
    opl3_generate(rig.chip, nullptr, 4);
}

// Without an output stream (output rate 0) the chip renders silence.
TEST_F(Opl3ChipTest, NoOutputRateGivesSilence) {
    Opl3Rig rig(0);
    rig.tone(0, 0, 577, 4);
    EXPECT_EQ(rig.render(1000).peak(0), 0);
}

// ---------------------------------------------------------------------------
// State

// A chip with a bit of everything going: OPL3 mode, a four-operator pair
// with feedback, the LFOs, rhythm, a note in its decay, a running timer.
void busy_scene(const Opl3Rig &rig) {
    rig.opl3_mode(true);
    rig.reg(0xBD, 0xE0 | 0x1F);
    rig.reg(0x104, 0x01);
    for (uint16_t o : {0x00, 0x03, 0x08, 0x0B}) rig.op(o, 0xE1, 0x04, 0xF4, 0x35, uint8_t(o & 7));
    rig.reg(0xC0, 0x3B);
    rig.reg(0xC3, 0x31);
    rig.key(0, 0, 0x1C5, 4, true);
    for (uint16_t o : {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}) rig.op(o, 0x21, 0x08, 0xF2, 0x44, 0);
    for (uint32_t c = 6; c <= 8; ++c) {
        rig.reg(uint16_t(0xC0 + c), 0xF0);
        rig.key(0, c, uint16_t(0x200 + 40 * c), 3, false);
    }
    rig.tone(1, 4, 0x2F0, 5, 3, 0x51, 5);
    rig.reg(0x02, 0x80);
    rig.reg(0x04, 0x01);
}

TEST_F(Opl3ChipTest, SavedStateRendersSampleIdenticallyAfterLoad) {
    ASSERT_EQ(sound_create(44100, 0), 0);
    Opl3Rig a(44100);
    busy_scene(a);
    a.render(3001, 999);
    const std::vector<uint8_t> image = a.save();
    ASSERT_EQ(image.size(), 1002u + 172u);
    EXPECT_EQ(opl3_save_state(a.chip, nullptr), 1174u);

    Opl3Rig b(48000);
    EXPECT_EQ(opl3_load_state(b.chip, image.data(), uint32_t(image.size())), 1174u);
    EXPECT_EQ(b.save(), image);
    const Opl3Lines from_a = a.render(30000, 735), from_b = b.render(30000, 735);
    EXPECT_GT(from_a.peak(0), 1000);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(from_a.line[k], from_b.line[k]) << k;
    EXPECT_EQ(opl3_read(a.chip, 0), opl3_read(b.chip, 0));
}

// Images of older builds: one holds no frames in the block's tail (zeros
// there), the previous one the two frames around the next output frame
// (flag 1) and zeros after them. The load spreads what it finds over the
// filter's frames, so the sound carries on from where it was, and once the
// filter has passed them (twelve output frames) it is the saved chip's.
TEST_F(Opl3ChipTest, OlderImagesCarryOn) {
    ASSERT_EQ(sound_create(44100, 0), 0);
    for (const uint8_t flag : {0, 1}) {
        SCOPED_TRACE(int(flag));
        Opl3Rig a(44100);
        a.tone(0, 0, 577, 4);
        a.render(3001, 999);
        std::vector<uint8_t> image = a.save();
        const Opl3ChipState saved = a.wrapper_block();
        const size_t block = kOpl3EngineStateSize;
        std::fill(image.begin() + block + offsetof(Opl3ChipState, held), image.end(), uint8_t(0));
        // Their last frame was the one above the next output frame.
        std::memcpy(&image[block + offsetof(Opl3ChipState, last_frame)], saved.history[kOpl3Taps / 2], 8);
        if (flag) {
            image[block + offsetof(Opl3ChipState, held)] = flag;
            std::memcpy(&image[block + offsetof(Opl3ChipState, history)], saved.history[kOpl3Taps / 2 - 1], 8);
            std::memcpy(&image[block + offsetof(Opl3ChipState, history) + 8], saved.history[kOpl3Taps / 2], 8);
        }

        Opl3Rig b(44100);
        ASSERT_EQ(opl3_load_state(b.chip, image.data(), uint32_t(image.size())), 1174u);
        const Opl3ChipState loaded = b.wrapper_block();
        EXPECT_EQ(loaded.held, 2);
        for (uint32_t j = 0; j < kOpl3Taps; ++j) {
            const int16_t *expected = !flag ? loaded.last_frame
                                      : j < kOpl3Taps / 2 ? saved.history[kOpl3Taps / 2 - 1]
                                                          : saved.history[kOpl3Taps / 2];
            for (int k = 0; k < 4; ++k) EXPECT_EQ(int(loaded.history[j][k]), int(expected[k])) << j << " " << k;
        }
        const Opl3Lines from_a = a.render(4410, 735), from_b = b.render(4410, 735);
        EXPECT_GT(from_a.peak(0), 1000);
        for (int k : {0, 1}) {
            for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(from_b.line[k][i], from_a.line[k][i], 600) << k << " " << i;
            EXPECT_TRUE(std::equal(from_a.line[k].begin() + kOpl3Taps, from_a.line[k].end(),
                                   from_b.line[k].begin() + kOpl3Taps))
                << k;
        }
    }
}

// Another size (the two older layouts included) resets the engine and
// leaves the wrapper's block alone but for the frames it held of the old
// sound, which the next call takes from the reset engine; the load still
// succeeds.
TEST_F(Opl3ChipTest, ImageOfAnotherSizeResetsTheEngine) {
    for (uint32_t size : {1u, 1002u, 1173u, 1175u, 14032u, 14344u}) {
        Opl3Rig rig(44100);
        rig.tone(0, 0, 577, 4);
        rig.render(1000);
        const std::vector<uint8_t> before = rig.save();
        const std::vector<uint8_t> data(size, 0x5A);
        EXPECT_NE(opl3_load_state(rig.chip, data.data(), size), 0u) << size;
        const std::vector<uint8_t> after = rig.save();
        const size_t held = 1002 + offsetof(Opl3ChipState, held), rest = 1002 + offsetof(Opl3ChipState, reserved);
        EXPECT_TRUE(std::equal(after.begin() + 1002, after.begin() + held, before.begin() + 1002)) << size;
        EXPECT_TRUE(std::equal(after.begin() + rest, after.end(), before.begin() + rest)) << size;
        EXPECT_EQ(rig.wrapper_block().held, 0) << size;
        EXPECT_EQ(rig.saved_register(0xB0), 0) << size;
        EXPECT_EQ(rig.render(2000).peak(0), 0) << size;
    }
}

// A hostile image of the right size: every value is brought into range, the
// chip keeps its own clock, and rendering stays sound.
TEST_F(Opl3ChipTest, HostileImageIsBroughtIntoRange) {
    ASSERT_EQ(sound_create(44100, 0), 0);
    std::mt19937 random(7);
    for (int round = 0; round < 6; ++round) {
        std::vector<uint8_t> image(1174);
        if (round == 0) std::fill(image.begin(), image.end(), 0xFF);
        else
            for (auto &byte : image) byte = uint8_t(random());
        Opl3Rig rig(44100);
        ASSERT_EQ(opl3_load_state(rig.chip, image.data(), 1174), 1174u);
        const Opl3ChipState s = rig.wrapper_block();
        EXPECT_EQ(s.clock, kOpl3BoardClock);
        EXPECT_EQ(s.native_rate, kOpl3Native);
        EXPECT_EQ(s.host_rate, 44100u);
        EXPECT_TRUE(s.fraction >= 0.0 && s.fraction < 1.0);
        const uint32_t before = rig.env_counter();
        rig.render(4096);
        EXPECT_NEAR((rig.env_counter() - before) / 4.0, 4096 * 50000.0 / 44100, 1.5) << round;
        opl3_read(rig.chip, 0);
    }
}

} // namespace
