// PC-9861K serial board through the port table: presence, jumpers, the 8251
// set-up sequence and the receive poll over a scripted comm end point.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "cpu/cpu_state.h"
#include "core/host_platform.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "board/pc9861k.h"
#include "machine/pccore.h"

namespace {

constexpr uint32_t kRealClock = 19968000; // 1.9968 MHz x 10

// An end point with bytes waiting to be received and a log of bytes sent.
struct ScriptedLine {
    HostCommDevice device;
    std::deque<uint8_t> incoming;
    std::vector<uint8_t> sent;
    uint8_t status = 0xD0; // bit 5 clear: DSR on
};

ScriptedLine *line_of(HostCommDevice *d) {
    return reinterpret_cast<ScriptedLine *>(d);
}

uint32_t line_read(HostCommDevice *d, uint8_t *data) {
    ScriptedLine *line = line_of(d);
    if (line->incoming.empty()) return 0;
    *data = line->incoming.front();
    line->incoming.pop_front();
    return 1;
}
uint32_t line_write(HostCommDevice *d, uint8_t data) {
    line_of(d)->sent.push_back(data);
    return 1;
}
uint8_t line_one(HostCommDevice *) {
    return 1;
}
uint32_t line_ready(HostCommDevice *) {
    return 1;
}
void line_nothing(HostCommDevice *) {}
uint8_t line_status(HostCommDevice *d) {
    return line_of(d)->status;
}
intptr_t line_message(HostCommDevice *, uint32_t, intptr_t) {
    return 0;
}

class Pc9861kTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_config = MachineConfig{};
        pccore.real_clock = kRealClock;
        cpu_state.remain_clock = 0;
        cpu_state.slice_clock = 0;
        event_reset_all();
        iocore_create();
        iocore.wait = 0;
        pc9861k_init();
    }
    void TearDown() override {
        pc9861k_init(); // the scripted line is the test's, not the board's to release
        iocore_destroy();
        machine_config = MachineConfig{};
    }

    void power_on() {
        ASSERT_EQ(iocore_build(), 0);
        pc9861k_reset(*config_);
        pc9861k_bind();
    }
    void fit_board() {
        config_->pc9861k_enable = 1;
        power_on();
    }
    // Opens channel 1 by a status read, then puts the scripted line behind it.
    void attach_line() {
        iocore_inp8(0xB3);
        line_.device = {0,        line_read,   line_write,   line_one,    line_nothing, line_nothing,
                        line_ready, line_status, line_message, line_nothing};
        pc9861k_comm.device[0] = &line_.device;
    }

    // The board reads its jumpers from the machine's configuration when a
    // channel opens, so the tests set them there.
    MachineConfig *config_ = &machine_config;
    ScriptedLine line_;
};

TEST_F(Pc9861kTest, AbsentBoardLeavesPortsAlone) {
    power_on();
    EXPECT_EQ(pc9861k.enabled, 0);
    for (uint16_t port : {0xB0, 0xB1, 0xB2, 0xB3, 0xB9, 0xBB})
        EXPECT_EQ(iocore_inp8(port), 0xFF) << port;
    EXPECT_EQ(pc9861k_comm.device[0], nullptr);
    EXPECT_FALSE(event_is_queued(EVENT_PC9861K_CH1));
}

TEST_F(Pc9861kTest, ChannelJumperSetsTheSpeed) {
    const struct {
        uint8_t jumper;
        uint32_t speed;
    } cases[] = {
        {0x17, 9600},  // bit 1 set, k = 5
        {0x0E, 38400}, // bit 1 set, k = 3
        {0x02, 76800}, // bit 1 set, k = 0: index 12 capped
        {0x36, 75},    // bit 1 set, k = 13: beyond the range
        {0x00, 76800}, // bit 1 clear, k = 0: index 16 capped
        {0x3C, 150},   // bit 1 clear, k = 15
    };
    for (const auto &c : cases) {
        config_->pc9861k_jumpers[2] = c.jumper;
        fit_board();
        iocore_inp8(0xB2); // first access opens channel 2
        EXPECT_EQ(pc9861k.ch[1].jumper, c.jumper);
        EXPECT_EQ(pc9861k.ch[1].speed, c.speed) << std::hex << int{c.jumper};
        EXPECT_EQ(pc9861k.ch[1].period, kRealClock * 20 / (c.speed * 2));
        EXPECT_EQ(event_remaining(EVENT_PC9861K_CH2), static_cast<int32_t>(pc9861k.ch[1].period));
    }
}

TEST_F(Pc9861kTest, SharedJumperPicksInterruptsAndLineBits) {
    const struct {
        uint8_t shared;
        uint8_t irq1, bits1, irq2, bits2;
    } cases[] = {
        {0x04, 3, 0x00, 6, 0x02}, // factory setting
        {0x00, 3, 0x00, 3, 0x00}, {0x01, 6, 0x02, 3, 0x00},
        {0x02, 5, 0x01, 3, 0x00}, {0x0F, 9, 0x03, 9, 0x03},
    };
    for (const auto &c : cases) {
        config_->pc9861k_jumpers[1] = c.shared;
        fit_board();
        // The inert end point reports F0h; the line-state bits come on top.
        EXPECT_EQ(iocore_inp8(0xB0), 0xF0 | c.bits1);
        EXPECT_EQ(iocore_inp8(0xB2), 0xF0 | c.bits2);
        EXPECT_EQ(pc9861k.ch[0].irq, c.irq1) << int{c.shared};
        EXPECT_EQ(pc9861k.ch[1].irq, c.irq2) << int{c.shared};
    }
}

// The usual 8251 reset (three 00h, then 40h), a mode byte that sets the
// character time, then a command.
TEST_F(Pc9861kTest, ModeByteSetsTheCharacterTime) {
    const struct {
        uint8_t mode;
        uint32_t half_bits;
    } cases[] = {
        {0x4E, 18}, // x16, 8 bits, no parity, 1 stop
        {0xBE, 21}, // 8 bits, parity, 1.5 stop
        {0xFE, 22}, // 8 bits, parity, 2 stop
        {0x42, 12}, // 5 bits, no parity, 1 stop
        {0x0C, 20}, // synchronous
    };
    for (const auto &c : cases) {
        fit_board();
        for (uint8_t b : {0x00, 0x00, 0x00, 0x40})
            iocore_out8(0xB3, b);
        EXPECT_EQ(pc9861k.ch[0].phase, PC9861K_PHASE_MODE);
        iocore_out8(0xB3, c.mode);
        EXPECT_EQ(pc9861k.ch[0].phase, PC9861K_PHASE_COMMAND);
        EXPECT_EQ(pc9861k.ch[0].period, c.half_bits * kRealClock / (9600 * 2)) << int{c.mode};
        iocore_out8(0xB3, 0x37);
        EXPECT_EQ(pc9861k.ch[0].phase, PC9861K_PHASE_RUNNING);
        iocore_out8(0xB3, 0x40); // an internal reset needs the dummy bytes first
        EXPECT_EQ(pc9861k.ch[0].phase, PC9861K_PHASE_RUNNING);
    }
}

TEST_F(Pc9861kTest, PollReceivesBytesAndRearmsOnThePeriod) {
    fit_board();
    attach_line();
    EXPECT_EQ(iocore_inp8(0xB3) & 0x80, 0x80); // DSR from the line
    line_.incoming = {0x41};

    EventItem &item = event_queue.items[EVENT_PC9861K_CH1];
    item.clocks = 0;
    item.flags = kEventFired;
    item.callback(&item);
    EXPECT_EQ(event_remaining(EVENT_PC9861K_CH1), static_cast<int32_t>(pc9861k.ch[0].period));
    EXPECT_EQ(iocore_inp8(0xB3) & kPc9861kRxReady, kPc9861kRxReady);
    EXPECT_EQ(iocore_inp8(0xB1), 0x41);

    event_fire_now(EVENT_PC9861K_CH1); // nothing more on the line
    EXPECT_EQ(iocore_inp8(0xB3) & kPc9861kRxReady, 0);
    EXPECT_EQ(iocore_inp8(0xB1), 0x41);

    iocore_out8(0xB1, 0x5A);
    ASSERT_EQ(line_.sent.size(), 1u);
    EXPECT_EQ(line_.sent[0], 0x5A);
    // Transmit interrupts on (reset control 07h): nothing stays owed.
    EXPECT_EQ(pc9861k.ch[0].tx_pending, 0);
    iocore_out8(0xB0, 0x01);
    iocore_out8(0xB1, 0x5B);
    EXPECT_EQ(pc9861k.ch[0].tx_pending, 1);

    line_.status = 0xF0; // DSR off
    EXPECT_EQ(iocore_inp8(0xB3) & 0x80, 0);
}

TEST_F(Pc9861kTest, LoadedStateIsBroughtIntoRange) {
    fit_board();
    pc9861k.ch[0].period = 0;
    pc9861k.ch[0].speed = 0;
    pc9861k.ch[0].irq = 0xFF;
    pc9861k.ch[1].phase = 0xFFFFFFFF;
    pc9861k.ch[1].period = 0xFFFFFFFF;
    pc9861k_after_load();
    EXPECT_GT(pc9861k.ch[0].period, 0u);
    EXPECT_LE(pc9861k.ch[1].period, 0x7FFFFFFFu);
    EXPECT_GE(pc9861k.ch[0].speed, 75u);
    EXPECT_LT(pc9861k.ch[0].irq, 16);
    EXPECT_EQ(pc9861k.ch[1].phase, PC9861K_PHASE_RUNNING);
}

} // namespace
