// The RS-232C 8251 and its FIFO extension through their ports, against a
// comm device that records what the interface does to it.
#include <deque>

#include "core/host_platform.h"
#include "board/rs232c.h"
#include "board/sysports.h"
#include "tests/bus/pic_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Messages = std::vector<std::pair<uint32_t, intptr_t>>; // message, value

// A line whose far end the test plays: bytes to deliver, bytes taken, and a
// switch to refuse writes (the refused byte is held until a retry succeeds).
struct TestLine {
    HostCommDevice dev;
    std::deque<uint8_t> incoming;
    Bytes written;
    bool accept = true;
    bool holding = false;
    uint8_t held = 0;
    int block_begins = 0;
    int block_ends = 0;
    Messages messages;
};

TestLine line;

uint32_t line_read(HostCommDevice *, uint8_t *byte) {
    if (line.incoming.empty()) return 0;
    *byte = line.incoming.front();
    line.incoming.pop_front();
    return 1;
}
uint32_t line_write(HostCommDevice *, uint8_t byte) {
    if (line.accept) {
        line.written.push_back(byte);
        return 1;
    }
    line.holding = true;
    line.held = byte;
    return 0;
}
uint8_t line_retry(HostCommDevice *) {
    if (line.accept && line.holding) {
        line.written.push_back(line.held);
        line.holding = false;
    }
    return 1;
}
uint32_t line_done(HostCommDevice *) {
    return !line.holding;
}
void line_block_begin(HostCommDevice *) {
    line.block_begins++;
}
void line_block_end(HostCommDevice *) {
    line.block_ends++;
}
uint8_t line_status(HostCommDevice *) {
    return 0xF0;
}
intptr_t line_message(HostCommDevice *, uint32_t msg, intptr_t param) {
    intptr_t value = param;
    if (msg == HOST_COMM_SET_SPEED) value = *reinterpret_cast<const uint32_t *>(param);
    if (msg == HOST_COMM_COMMAND_CHANGED || msg == HOST_COMM_RECEIVE_ENABLED)
        value = *reinterpret_cast<const uint8_t *>(param);
    line.messages.emplace_back(msg, value);
    return 0;
}
void line_release(HostCommDevice *) {}

class Rs232cTest : public ChipsetTest {
  protected:
    void SetUp() override {
        ChipsetTest::SetUp();
        rs232c_reset(machine_config);
        rs232c_bind();
        host_comm_release(rs232c_port.device);
        line = TestLine{};
        line.dev = {HOST_COMM_NONE, line_read, line_write,  line_retry,   line_block_begin,
                    line_block_end,          line_done, line_status, line_message, line_release};
        rs232c_port.device = &line.dev;
        // The system 8255's port C as the BIOS leaves it: receive, transmit
        // empty and transmit interrupts enabled.
        systemport_state.port_c = 0xF9;
    }
    void TearDown() override {
        rs232c_port.device = nullptr;
        ChipsetTest::TearDown();
    }

    // Software reset, mode byte, command byte.
    static void program(uint8_t mode, uint8_t command) {
        for (uint8_t b : {0x00, 0x00, 0x00, 0x40, int(mode), int(command)})
            iocore_out8(0x32, uint8_t(b));
    }
    static bool irq4() { return pic.unit[kPicMaster].irr & 0x10; }
    static uint8_t take_irq_id() {
        const uint8_t id = rs232c_fifo.irq_id;
        iocore_inp8(0x136);
        return id;
    }
    static Messages take_messages() {
        Messages m;
        m.swap(line.messages);
        return m;
    }
};

TEST_F(Rs232cTest, CharacterTimeFromTheModeByte) {
    struct Case {
        uint8_t mode;
        uint32_t periods;
    };
    const Case cases[] = {
        {0x4E, 144}, // 8 data bits, no parity, 1 stop bit, x16
        {0x4D, 9},   // the same at x1
        {0x4F, 576}, // x64
        {0x7E, 160}, // even parity
        {0xFE, 176}, // even parity, 2 stop bits
        {0x8A, 136}, // 7 data bits, 1.5 stop bits
        {0x4C, 160}, // synchronous: A0h
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.mode));
        program(c.mode, 0x00);
        EXPECT_EQ(rs232c.mode, c.mode);
        EXPECT_EQ(rs232c.char_clocks, c.periods);
        EXPECT_EQ(rs232c.phase, 2);
    }
}

// The example of the 8251's usual initialisation: 00h 00h 00h 40h reset it,
// 4Eh is the mode, 37h the command; the interval timer then ticks the line
// once per character.
TEST_F(Rs232cTest, ResetModeCommandAndTheTimer) {
    for (uint8_t b : {0x00, 0x00, 0x00})
        iocore_out8(0x32, b);
    take_messages();
    iocore_out8(0x32, 0x40);
    EXPECT_EQ(rs232c.phase, 1);
    EXPECT_EQ(take_messages(), (Messages{{HOST_COMM_INTERFACE_RESET, 0}}));
    iocore_out8(0x32, 0x4E);
    EXPECT_EQ(rs232c.phase, 2);
    iocore_out8(0x32, 0x37); // transmit, receive, DTR, RTS, error reset
    EXPECT_EQ(take_messages(), (Messages{{HOST_COMM_INTERFACE_RESET, 0},
                                         {HOST_COMM_RECEIVE_ENABLED, 0x00}, // sent with the old command
                                         {HOST_COMM_COMMAND_CHANGED, 0x37}}));

    iocore_out8(0x77, 0xB6); // channel 2: low then high byte, mode 3
    iocore_out8(0x75, 0x10);
    iocore_out8(0x75, 0x00);
    EXPECT_EQ(event_remaining(EVENT_PIT_RS232C), int32_t(16 * kMultiplier * 144));
    // 2,457,600 Hz / 16 (x16) / 16 = 9600 baud.
    EXPECT_EQ(take_messages(), (Messages{{HOST_COMM_SET_SPEED, 9600}}));
}

TEST_F(Rs232cTest, ReceiveOneByteAtATime) {
    program(0x4E, 0x37);
    line.incoming = {0x41, 0x42};
    rs232c_tick();
    EXPECT_TRUE(irq4()); // port C bit 0 enables the receive interrupt
    EXPECT_EQ(iocore_inp8(0x32) & 0x02, 0x02);
    EXPECT_EQ(iocore_inp8(0x30), 0x41);
    EXPECT_EQ(iocore_inp8(0x32) & 0x02, 0x00);
    rs232c_tick();
    EXPECT_EQ(iocore_inp8(0x30), 0x42);
    // Receive disabled: the line is not read.
    line.incoming = {0x43};
    iocore_out8(0x32, 0x33);
    rs232c_tick();
    EXPECT_EQ(line.incoming.size(), 1u);
}

// A device that refuses a byte holds the transmitter busy until a tick's
// retry gets it out.
TEST_F(Rs232cTest, RefusedByteBlocksTheTransmitter) {
    program(0x4E, 0x37);
    line.accept = false;
    iocore_out8(0x30, 0x55);
    EXPECT_EQ(iocore_inp8(0x32) & 0x05, 0x00);
    line.accept = true;
    rs232c_tick();
    EXPECT_EQ(line.written, (Bytes{0x55}));
    EXPECT_EQ(rs232c.status & 0x05, 0x05);
    EXPECT_EQ(rs232c.send, 1) << "transmit interrupts are masked at port C";
    // Transmitter disabled: nothing goes out.
    iocore_out8(0x32, 0x36);
    iocore_out8(0x30, 0x56);
    EXPECT_EQ(line.written, (Bytes{0x55}));
}

TEST_F(Rs232cTest, FifoReceiveThresholds) {
    program(0x4E, 0x37);
    EXPECT_EQ(iocore_inp8(0x130), 0xFF) << "outside FIFO mode";
    iocore_out8(0x138, 0x01);
    for (int i = 0; i < 80; i++)
        line.incoming.push_back(uint8_t(i));
    // One byte a character time, and only after the guest took the interrupt.
    rs232c_tick();
    EXPECT_TRUE(irq4());
    rs232c_tick();
    EXPECT_EQ(line.incoming.size(), 79u);
    EXPECT_EQ(take_irq_id(), kRs232cIrqReceive);
    EXPECT_FALSE(irq4());
    for (int i = 0; i < 70; i++) {
        rs232c_tick();
        take_irq_id();
    }
    EXPECT_EQ(line.incoming.size(), 80u - 63u) << "the ring holds 63 bytes";
    for (int i = 0; i < 63; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(iocore_inp8(0x130), i);
        const int left = 62 - i;
        const uint8_t expected = left == 0    ? kRs232cIrqRxEmptied
                                 : left >= 49 ? kRs232cIrqReceive
                                              : kRs232cIrqNone;
        EXPECT_EQ(take_irq_id(), expected);
    }
    EXPECT_EQ(rs232c.status & kRs232cRxReady, 0);
}

// A 130h read with nothing received polls the line; the byte it gets is
// handed over by that read and not again.
TEST_F(Rs232cTest, FifoPolledByteDeliveredOnce) {
    program(0x4E, 0x37);
    iocore_out8(0x138, 0x01);
    line.incoming = {0x99};
    EXPECT_EQ(iocore_inp8(0x130), 0x99);
    EXPECT_EQ(take_irq_id(), kRs232cIrqRxEmptied);
    rs232c_tick();
    EXPECT_EQ(rs232c.status & kRs232cRxReady, 0);
}

TEST_F(Rs232cTest, FifoTransmitThresholds) {
    program(0x4E, 0x37);
    iocore_out8(0x138, 0x01);
    line.accept = false;
    for (int i = 0; i < 300; i++) {
        iocore_out8(0x130, uint8_t(i));
        // TxRDY while fewer than 193 bytes wait.
        const uint32_t waiting = uint8_t(rs232c_port.tx_write - rs232c_port.tx_read);
        EXPECT_EQ(waiting, std::min(i + 1, 255));
        EXPECT_EQ(rs232c.status & kRs232cTxReady, waiting < 193 ? kRs232cTxReady : 0) << i;
        EXPECT_EQ(rs232c.status & kRs232cTxEmpty, 0);
    }
    EXPECT_EQ(uint8_t(rs232c_port.tx_write - rs232c_port.tx_read), 255) << "oldest bytes dropped";
    EXPECT_EQ(line.block_begins, 300 - 128) << "once more than 128 wait, every refusal says so";

    // The far end takes bytes again: one tick empties the ring.
    line.accept = true;
    rs232c_tick();
    EXPECT_EQ(rs232c.status & 0x05, 0x05);
    EXPECT_EQ(line.block_ends, 1);
    EXPECT_EQ(rs232c_port.tx_read, rs232c_port.tx_write);
    ASSERT_FALSE(line.written.empty());
    EXPECT_EQ(line.written.back(), uint8_t(299));
}

TEST_F(Rs232cTest, FifoDrainKeepsOrder) {
    program(0x4E, 0x37);
    iocore_out8(0x138, 0x01);
    line.accept = false;
    for (uint8_t b : {0x10, 0x11, 0x12})
        iocore_out8(0x130, b);
    EXPECT_TRUE(line.written.empty());
    line.accept = true;
    rs232c_tick();
    EXPECT_EQ(line.written, (Bytes{0x10, 0x11, 0x12}));
}

TEST_F(Rs232cTest, InterruptIdentificationAndSpeed) {
    const uint8_t first = iocore_inp8(0x136);
    const uint8_t second = iocore_inp8(0x136);
    EXPECT_EQ(first ^ second, 0x40);
    EXPECT_EQ(first & 0x01, 0x01);

    struct Case {
        uint8_t speed;
        Messages sent;
    };
    const Case cases[] = {
        {0x81, {{HOST_COMM_SET_SPEED, 115200}}},
        {0x8C, {{HOST_COMM_SET_SPEED, 9600}}},
        {0x06, {}}, // bit 7 cleared: the interval timer's rate (none set up here)
        {0x05, {}}, // bit 7 stays clear: nothing
        {0x83, {{HOST_COMM_SET_SPEED, 38400}}},
    };
    take_messages();
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.speed));
        iocore_out8(0x13A, c.speed);
        EXPECT_EQ(iocore_inp8(0x13A), c.speed);
        EXPECT_EQ(take_messages(), c.sent);
    }
}

TEST_F(Rs232cTest, StatusPorts) {
    program(0x4E, 0x37);
    EXPECT_EQ(iocore_inp8(0x32), 0x85);  // TxRDY, TxEMPTY, DSR
    EXPECT_EQ(iocore_inp8(0x132), 0x83); // transmitter empty and ready, device open
    EXPECT_EQ(iocore_inp8(0x134), 0xF0);
    EXPECT_EQ(iocore_inp8(0x134), 0xFF) << "low nibble: the previous read";
    EXPECT_EQ(rs232c_modem_lines(), 0);
}

TEST_F(Rs232cTest, DefaultCommandForAnOldState) {
    rs232c.command_known = 0;
    rs232c_bind();
    EXPECT_EQ(rs232c.command, 0x27);
    EXPECT_EQ(rs232c.command_known, 1);
}

} // namespace
