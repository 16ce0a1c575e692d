// S-MPU98 through its ports: the native word registers and their decoder,
// the input encoder, the mode commands, and output to ports A and B.
#include <vector>

#include "midi/midi_seams.h"
#include "midi/smpu98.h"
#include "tests/midi/midi_board_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

class Smpu98Test : public MidiBoardTest {
  protected:
    void SetUp() override {
        MidiBoardTest::SetUp();
        machine_config.mpu_enable = 0;
        power_on_interfaces();
    }
    static void native(uint16_t offset, Words words) {
        for (uint16_t w : words)
            iocore_out16(kSmpuBase + offset, w);
    }
    static uint16_t native_read(uint16_t offset) { return iocore_inp16(kSmpuBase + offset); }
    static void command(uint8_t code) { iocore_out8(kSmpuCommand, code); }
    static void data(std::initializer_list<uint8_t> bytes) { out(kSmpuBase, bytes); }
    static constexpr uint16_t kOutA = 4, kOutB = 6, kCommand = 8, kControl = 10;
    static constexpr uint8_t kIrq = 5;
};

TEST_F(Smpu98Test, PowerOnInNativeMode) {
    EXPECT_EQ(smpu98.base, kSmpuBase);
    EXPECT_EQ(smpu98.irq, kIrq);
    EXPECT_EQ(smpu98.mpu.uart_mode, 2);
    EXPECT_EQ(native_read(kControl), 0x3E07);
    data({0x90, 0x3C, 0x64});
    EXPECT_TRUE(port_a.sent.empty());
    EXPECT_FALSE(event_is_queued(EVENT_MIDI_ACK)); // no busy accounting either
    native(kControl, {0x0005});
    EXPECT_EQ(native_read(kControl), 0x0A07);
    // Empty input queues.
    for (uint16_t offset : {kOutA, kOutB, kCommand})
        EXPECT_EQ(native_read(offset), 0xFFFF) << offset;
}

TEST_F(Smpu98Test, NativeWordsDecodeToMidi) {
    const struct {
        const char *what;
        Words words;
        Bytes a, b;
    } cases[] = {
        {"note on port B, channel 2", {0x9012, 0x3C64}, {}, {0x92, 0x3C, 0x64}},
        {"exclusive on port A", {0xEF00, 0x4110, 0x4212, 0xF700}, {0x41, 0x10, 0x42, 0x12, 0xF7}, {}},
        {"status with a channel nibble", {0x9100, 0x3C64}, {}, {}},
        {"program change, one data byte", {0xC003, 0x0500}, {0xC3, 0x05}, {}},
        {"system byte, then data", {0xF800, 0x1234}, {0xF8, 0x12, 0x34}, {}},
        {"exclusive ended by a data word",
         {0xB001, 0x0708, 0xEF10, 0x7FF7, 0x0102},
         {0xB1, 0x07, 0x08},
         {0x7F, 0xF7, 0x01, 0x02}},
    };
    for (const auto &c : cases) {
        power_on_interfaces();
        native(kOutA, c.words);
        EXPECT_TRUE(port_a.sent.empty() && port_b.sent.empty()) << c.what; // nothing before the flush
        native(kCommand, {1});
        EXPECT_EQ(port_a.take(), c.a) << c.what;
        EXPECT_EQ(port_b.take(), c.b) << c.what;
        EXPECT_EQ(smpu98.out_a.count, 0u);
    }
}

TEST_F(Smpu98Test, NativeQueuesRefuseAndDrop) {
    for (int i = 0; i < 40; ++i)
        native(kOutA, {uint16_t(0xF800)});
    EXPECT_EQ(smpu98.out_a.count, 32u);
    native(kCommand, {1});
    EXPECT_EQ(port_a.take(), Bytes(32, 0xF8));
    native(kOutB, {0x9000, 0x3C64});
    EXPECT_EQ(smpu98.out_b.count, 2u);
    native(kCommand, {2}); // port B's words are dropped unsent
    EXPECT_EQ(smpu98.out_b.count, 0u);
    EXPECT_TRUE(port_b.sent.empty());
    smpu98.status_flags |= 0x0008; // queue A refuses words
    native(kOutA, {0xF800});
    EXPECT_EQ(smpu98.out_a.count, 0u);
    // Without port B's device the native registers are inert.
    RecordingPort none(HOST_COMM_NONE);
    smpu98_comm_b = &none.device;
    EXPECT_EQ(native_read(kControl), 0xFFFF);
    native(kControl, {0});
    smpu98_comm_b = &port_b.device;
    EXPECT_EQ(native_read(kControl), 0x3E0F);
}

TEST_F(Smpu98Test, NativeInputEncoder) {
    for (uint8_t b : {0x90, 0x3C, 0x64, 0x40, 0x00, 0xC2, 0x05, 0xF8, 0xF0, 0x41})
        port_a.incoming.push_back(b);
    smpu98_poll_midi_in();
    EXPECT_EQ(smpu98.status_flags & 0x0041, 0x0040); // not empty, new data
    Words got;
    for (uint16_t w = native_read(kOutA); w != 0xFFFF; w = native_read(kOutA))
        got.push_back(w);
    EXPECT_EQ(got, (Words{0x9000, 0x3C64, 0x4000, 0xC002, 0x0500, 0xF800, 0xF000}));
    EXPECT_EQ(smpu98.status_flags & 0x0041, 0x0001);
    // A flood keeps the first 16 words.
    for (int i = 0; i < 100; ++i)
        port_b.incoming.push_back(0xF8);
    smpu98_poll_midi_in();
    EXPECT_EQ(smpu98.in1.count, 16u);
}

TEST_F(Smpu98Test, ModeCommands) {
    command(0xFF); // intelligent
    EXPECT_EQ(smpu98.mpu.uart_mode, 0);
    EXPECT_EQ(port_a.take(), all_notes_off_bytes()); // in native mode: both ports
    EXPECT_EQ(port_b.take(), all_notes_off_bytes());
    EXPECT_EQ(drain(kSmpuBase), Bytes{0xFE});
    command(0xAC);
    EXPECT_EQ(drain(kSmpuBase), (Bytes{0xFE, 0x20}));
    command(0x3F); // UART: output goes to A only; B ends in the same synthesiser
    drain(kSmpuBase);
    port_a.take();
    port_b.take();
    data({0x90, 0x3C, 0x64});
    EXPECT_EQ(port_a.take(), (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_TRUE(port_b.take().empty());
    command(0xFF);
    EXPECT_EQ(smpu98.mpu.uart_mode, 0);
    EXPECT_TRUE(port_a.take().empty()); // leaving UART mode sends nothing
    command(0xFE);                      // native again
    EXPECT_EQ(smpu98.mpu.uart_mode, 2);
    EXPECT_EQ(port_a.take(), all_notes_off_bytes());
    EXPECT_EQ(port_b.take(), all_notes_off_bytes());
}

TEST_F(Smpu98Test, NoDuplicationKeepsPortBQuiet) {
    machine_config.smpu_no_duplication = 1;
    power_on_interfaces();
    command(0xFF);
    port_a.take();
    port_b.take();
    command(0xD0);
    data({0x90, 0x3C, 0x64});
    EXPECT_EQ(port_a.take(), (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_TRUE(port_b.take().empty());
}

TEST_F(Smpu98Test, UnconnectedPortsAnswerAbsent) {
    RecordingPort none(HOST_COMM_NONE);
    smpu98_comm_a = &none.device;
    EXPECT_EQ(iocore_inp8(kSmpuBase), 0xFF);
    EXPECT_EQ(iocore_inp8(kSmpuCommand), 0xFF);
    sound_board_id = 0x45; // its own MIDI pair answers as connected
    EXPECT_EQ(iocore_inp8(kSmpuCommand), 0x80);
    sound_board_id = 0;
    smpu98_comm_a = &port_a.device;
}

TEST_F(Smpu98Test, LoadResetReachesBothPorts) {
    smpu98_midi_reset();
    EXPECT_EQ(port_a.resets, 1);
    EXPECT_EQ(port_b.resets, 1);
}

// With both interfaces enabled they share slots 15 and 16: the one that
// books last owns the slot.
TEST_F(Smpu98Test, BothInterfacesShareTheEventSlots) {
    machine_config.mpu_enable = 1;
    power_on_interfaces();
    iocore_out8(kMpuCommand, 0xAC);
    EXPECT_EQ(event_queue.items[EVENT_MIDI_ACK].callback, &mpu98ii_ack_event);
    event_cancel(EVENT_MIDI_ACK);
    command(0xAC);
    EXPECT_EQ(event_queue.items[EVENT_MIDI_ACK].callback, &smpu98_ack_event);
}

// A clock multiplier change retimes both interfaces: the same tempo in twice
// the clocks.
TEST_F(Smpu98Test, ClockChangeRetimesBothInterfaces) {
    machine_config.mpu_enable = 1;
    power_on_interfaces();
    const uint32_t mpu_tick = mpu98ii.mpu.tick_period, smpu_tick = smpu98.mpu.tick_period;
    const uint32_t ack = mpu98ii.mpu.ack_period;
    ASSERT_EQ(mpu_tick, pccore.real_clock / 200); // 100 beats per minute, 120 ticks a beat
    pccore_change_multiplier(pccore.multiplier * 2);
    EXPECT_EQ(mpu98ii.mpu.tick_period, 2 * mpu_tick);
    EXPECT_EQ(smpu98.mpu.tick_period, 2 * smpu_tick);
    EXPECT_NEAR(mpu98ii.mpu.ack_period, 2.0 * ack, 1.0);
}

} // namespace
