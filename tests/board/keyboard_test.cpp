// The keyboard 8251 through its ports: status, byte timing on the event
// scheduler, command replies and the keyboard reset.
#include "keystat_test_support.h"
#include "tests/bus/pic_test_support.h"

namespace {

class KeyboardTest : public ChipsetTest {
  protected:
    static constexpr int32_t kByteTime = kRealClock / 1920;
    FirmwareFolder folder;

    void SetUp() override {
        ChipsetTest::SetUp();
        keystat_init();
        keyboard_reset(machine_config);
        keyboard_bind();
    }

    // Lets `clocks` of emulated time pass, firing events on their exact clock.
    static void advance(int64_t clocks) {
        while (clocks > 0) {
            if (cpu_state.remain_clock <= 0) {
                event_progress();
                continue;
            }
            const int32_t step = int32_t(std::min<int64_t>(clocks, cpu_state.remain_clock));
            cpu_state.remain_clock -= step;
            clocks -= step;
            if (cpu_state.remain_clock == 0) event_progress();
        }
    }
    static bool irq1() { return pic.unit[kPicMaster].irr & 0x02; }
    static uint8_t status() { return iocore_inp8(0x43); }
    static uint8_t data() { return iocore_inp8(0x41); }
};

TEST_F(KeyboardTest, ByteArrivesOneByteTimeAfterTheKey) {
    EXPECT_EQ(kByteTime, 5120);
    EXPECT_EQ(status(), 0x85);
    keystat_key_down(0x1D);
    advance(kByteTime - 1);
    EXPECT_FALSE(irq1());
    EXPECT_EQ(status(), 0x85);
    advance(1);
    EXPECT_TRUE(irq1());
    EXPECT_EQ(status(), 0x87);
    EXPECT_EQ(data(), 0x1D);
    EXPECT_EQ(status(), 0x85);
    EXPECT_FALSE(irq1());
    // The mirrored ports answer too.
    EXPECT_EQ(iocore_inp8(0x4F), 0x85);
}

// The second byte waits for the first to be read, then one more byte time;
// IRQ 1 repeats every byte time while a byte waits unread.
TEST_F(KeyboardTest, SecondByteFollowsTheRead) {
    keystat_key_down(0x1D);
    keystat_key_down(0x2D);
    advance(kByteTime);
    pic_clear_irq(1);
    advance(kByteTime);
    EXPECT_TRUE(irq1()) << "raised again for the unread byte";
    EXPECT_EQ(data(), 0x1D);
    advance(kByteTime - 1);
    EXPECT_EQ(status(), 0x85);
    advance(1);
    EXPECT_EQ(status(), 0x87);
    EXPECT_EQ(data(), 0x2D);
    advance(4 * kByteTime);
    EXPECT_FALSE(irq1());
    EXPECT_FALSE(event_is_queued(EVENT_KEYBOARD)) << "idle once both rings are empty";
}

// Command bytes go to the keyboard while the transmitter is enabled; the
// replies come one per byte time, and an acknowledge of a newer command
// drops the replies still waiting.
TEST_F(KeyboardTest, CommandRepliesComeOnePerByteTime) {
    iocore_out8(0x41, 0x4E); // transmitter off: an 8251 mode byte
    EXPECT_EQ(keyboard.mode, 0x4E);
    iocore_out8(0x43, 0x01); // transmit enable
    iocore_out8(0x41, 0x9F);
    advance(kByteTime);
    EXPECT_EQ(data(), 0xFA);
    advance(kByteTime);
    EXPECT_EQ(data(), 0xA0);
    iocore_out8(0x41, 0x96); // before 80h went out
    advance(kByteTime);
    EXPECT_EQ(data(), 0xFA);
    advance(kByteTime);
    EXPECT_EQ(data(), 0xA0);
    advance(kByteTime);
    EXPECT_EQ(data(), 0x83);
    advance(kByteTime);
    EXPECT_EQ(status(), 0x85);
}

// Replies go before waiting key codes.
TEST_F(KeyboardTest, RepliesOvertakeKeys) {
    iocore_out8(0x43, 0x01);
    keystat_key_down(0x1D);
    iocore_out8(0x41, 0x12); // refused: FCh
    advance(kByteTime);
    EXPECT_EQ(data(), 0xFC);
    advance(kByteTime);
    EXPECT_EQ(data(), 0x1D);
}

// Command bit 3 set then cleared resets the keyboard: waiting bytes are
// dropped and every held key sends its make code again.
TEST_F(KeyboardTest, ResetEdgeResendsHeldKeys) {
    keystat_key_down(0x1D);
    keystat_key_down(0x1E);
    iocore_out8(0x43, 0x08);
    iocore_out8(0x43, 0x00);
    EXPECT_EQ(keyboard.command, 0x00);
    advance(kByteTime);
    EXPECT_EQ(data(), 0x1D);
    advance(kByteTime);
    EXPECT_EQ(data(), 0x1E);
    advance(kByteTime);
    EXPECT_EQ(status(), 0x85);
}

TEST_F(KeyboardTest, OverrunAndErrorReset) {
    for (int i = 0; i < 129; i++)
        keyboard_send_key(uint8_t(i));
    EXPECT_EQ(keyboard.key_count, 128u);
    EXPECT_EQ(status(), 0x95);
    iocore_out8(0x43, 0x10); // error reset
    EXPECT_EQ(status(), 0x85);
}

} // namespace
