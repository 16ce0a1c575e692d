// Bus mouse, driven through its ports and the scheduler's clock, with the host
// pointer replaced by a fixture.
#include <gtest/gtest.h>

#include "board/mouse.h"
#include "sysports_test_rig.h"

namespace {

constexpr uint16_t kPortA = 0x7FD9;
constexpr uint16_t kPortB = 0x7FDB;
constexpr uint16_t kPortC = 0x7FDD;
constexpr uint16_t kControl = 0x7FDF;
constexpr uint16_t kRate = 0xBFDB;

// The host pointer: motion waiting for the next frame, and the buttons.
// The interface's own default, put back after each test.
const MouseHostRead kDefaultHostRead = mouse_host_read;

int16_t host_x;
int16_t host_y;
uint8_t host_buttons = 0xA0;

uint8_t fake_host_read(int16_t *x, int16_t *y, int clear) {
    if (x) *x = host_x;
    if (y) *y = host_y;
    if (clear) host_x = host_y = 0;
    return host_buttons;
}

// IRQ 13 goes out together with the interrupt's re-arm, so a fire that
// leaves the slot booked again raised the line.
int irq13_count;
void counting_mouse_event(EventItem *item) {
    mouse_event(item);
    if (event_is_queued(EVENT_MOUSE)) {
        ++irq13_count;
        item->callback = counting_mouse_event;
    }
}

class MouseTest : public BoardTest {
  protected:
    void SetUp() override {
        set_clock(2457600, 16);
        power_on();
        mouse_reset(machine_config);
        mouse_bind();
        mouse_host_read = fake_host_read;
        host_x = host_y = 0;
        host_buttons = 0xA0;
        irq13_count = 0;
    }
    void TearDown() override {
        mouse_host_read = kDefaultHostRead;
        BoardTest::TearDown();
    }

    // Port C with the interrupt kept masked: latch bit, axis select, nibble select.
    static void select(bool latch, int axis, bool high) {
        iocore_out8(kPortC, static_cast<uint8_t>(kMouseIntDisable | (latch ? kMouseLatch : 0) |
                                                 (axis ? kMouseSelectY : 0) | (high ? kMouseHighNibble : 0)));
    }

    // One counter value as a guest reads it: low nibble, then high nibble.
    static int8_t read_count(bool latch, int axis) {
        select(latch, axis, false);
        const uint8_t low = iocore_inp8(kPortA) & 0x0F;
        select(latch, axis, true);
        const uint8_t high = iocore_inp8(kPortA) & 0x0F;
        return static_cast<int8_t>(high << 4 | low);
    }

    // A latch is a rising edge of port C bit 7.
    static void latch() {
        select(false, 0, false);
        select(true, 0, false);
    }

    static void run_frame() {
        mouse_sync_host();
        run_clocks(frame_clocks());
    }
};

TEST_F(MouseTest, RateGivesInterruptsPerEmulatedSecond) {
    static constexpr struct {
        uint8_t rate;
        int per_second;
    } kCases[] = {{0, 120}, {1, 60}, {2, 30}, {3, 15}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << "rate " << int{c.rate});
        SetUp();
        iocore_out8(kRate, c.rate);
        iocore_out8(kControl, 0x93); // a mode word clears port C: interrupts on
        ASSERT_EQ(mouse_state.port_c, 0);
        ASSERT_TRUE(event_is_queued(EVENT_MOUSE));
        event_queue.items[EVENT_MOUSE].callback = counting_mouse_event;
        run_clocks(pccore.real_clock);
        EXPECT_EQ(irq13_count, c.per_second);

        // Masking the interrupt (bit set through the control port) stops it.
        iocore_out8(kControl, 0x09);
        run_clocks(pccore.real_clock);
        EXPECT_EQ(irq13_count, c.per_second);
        EXPECT_FALSE(event_is_queued(EVENT_MOUSE));
    }
}

TEST_F(MouseTest, FrameMotionIsSpreadOverTheFrameAndFullyCounted) {
    host_x = 100;
    host_y = -60;
    mouse_sync_host();
    run_clocks(frame_clocks() / 2);
    latch();
    const int8_t half_x = read_count(true, 0);
    const int8_t half_y = read_count(true, 1);
    EXPECT_NEAR(half_x, 50, 2);
    EXPECT_NEAR(half_y, -30, 2);

    // The guest does not read again this frame; the next frame counts the rest.
    run_clocks(frame_clocks() - frame_clocks() / 2);
    run_frame();
    latch();
    EXPECT_EQ(half_x + read_count(true, 0), 100);
    EXPECT_EQ(half_y + read_count(true, 1), -60);

    // Nothing more arrives: the counters stay at zero.
    run_frame();
    latch();
    EXPECT_EQ(read_count(true, 0), 0);
    EXPECT_EQ(read_count(true, 1), 0);
}

TEST_F(MouseTest, LatchClampsAndSlowModeClampsTheFirstReads) {
    static constexpr struct {
        uint8_t slow;
        int8_t first; // reads 1-4: two values
        int8_t second;
        int8_t later; // from the fifth read on
    } kCases[] = {{0, 127, 127, 127}, {1, 15, 15, 127}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << "slow_mouse " << int{c.slow});
        SetUp();
        machine_config.slow_mouse = c.slow;
        host_x = 300;
        run_frame();
        run_frame();
        latch();
        EXPECT_EQ(mouse_state.latched[0], 127);
        EXPECT_EQ(read_count(true, 0), c.first);
        EXPECT_EQ(read_count(true, 0), c.second);
        EXPECT_EQ(read_count(true, 0), c.later);
    }
}

TEST_F(MouseTest, ButtonsAndTheOtherPortsFollowTheModeWord) {
    host_buttons = 0x20; // left pressed, right released
    run_frame();
    select(false, 0, false);
    EXPECT_EQ(iocore_inp8(kPortA) & 0xF0, 0x60); // bit 6 always set

    pccore.dip_sw[0] = 0x30; // SW1 bits 4-5
    pccore.dip_sw[2] = 0x80; // SW3 bit 7
    EXPECT_EQ(iocore_inp8(kPortB), 0x40);
    // Port C: upper half output (bits 5-7 read back), lower half the switches, bits 0, 1, 3 inverted.
    EXPECT_EQ(iocore_inp8(kPortC), ((kMouseIntDisable | 0x07) ^ 0x0B));

    iocore_out8(kControl, 0x80); // everything output
    iocore_out8(kPortA, 0x5A);
    iocore_out8(kPortB, 0xA5);
    iocore_out8(kPortC, 0xE0);
    EXPECT_EQ(iocore_inp8(kPortA), 0x5A);
    EXPECT_EQ(iocore_inp8(kPortB), 0xA5);
    EXPECT_EQ(iocore_inp8(kPortC), 0xE0);
}

TEST_F(MouseTest, RapidFireTogglesTheButtonsAtEachSpreadStep) {
    machine_config.mouse_rapid = 1;
    host_buttons = 0x00; // both pressed
    run_frame();
    select(false, 0, false);
    uint8_t seen = 0;
    for (int i = 0; i < 4; ++i) {
        run_clocks(5000);
        seen |= iocore_inp8(kPortA);
    }
    EXPECT_EQ(seen & 0xA0, 0xA0); // the buttons read released on some steps
    machine_config.mouse_rapid = 0;
    run_clocks(5000);
    EXPECT_EQ(iocore_inp8(kPortA) & 0xA0, 0x00);
}

} // namespace
