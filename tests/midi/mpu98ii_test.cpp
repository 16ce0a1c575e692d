// MPU-PC98II through its ports: acknowledge and answers, UART mode, the
// parameters, the message parsers, the play sequencer and conductor, the
// write-busy bit and the clock-to-host timing.
#include <algorithm>
#include <vector>

#include "midi/mpu98ii.h"
#include "tests/midi/midi_board_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Mpu98iiTest : public MidiBoardTest {
  protected:
    void SetUp() override {
        MidiBoardTest::SetUp();
        machine_config.smpu_enable = 0;
        power_on_interfaces();
    }
    static void command(uint8_t code) { iocore_out8(kMpuCommand, code); }
    static void data(std::initializer_list<uint8_t> bytes) { out(kMpuData, bytes); }
    static uint8_t status() { return iocore_inp8(kMpuCommand); }
    static uint8_t read() { return iocore_inp8(kMpuData); }
    // A command whose acknowledge (and answer) are read away.
    static Bytes command_answer(uint8_t code) {
        command(code);
        return drain(kMpuData);
    }
    static constexpr uint8_t kIrq = 6;
};

TEST_F(Mpu98iiTest, AfterResetReadyWithNothingToRead) {
    EXPECT_EQ(mpu98ii.base, kMpuData);
    EXPECT_EQ(mpu98ii.irq, kIrq);
    EXPECT_EQ(status(), 0x80);
    EXPECT_EQ(read(), 0xFE);
    EXPECT_FALSE(irq_raised(kIrq));
}

TEST_F(Mpu98iiTest, VersionAnswerHoldsTheInterruptUntilItIsRead) {
    command(0xAC);
    EXPECT_TRUE(irq_raised(kIrq));
    EXPECT_EQ(status() & 0x80, 0);
    EXPECT_EQ(read(), 0xFE);
    EXPECT_TRUE(irq_raised(kIrq));
    EXPECT_EQ(read(), 0x01);
    EXPECT_FALSE(irq_raised(kIrq));
    EXPECT_EQ(status() & 0x80, 0x80);
    EXPECT_EQ(read(), 0x01); // the latch repeats
}

TEST_F(Mpu98iiTest, UartModeInAndOut) {
    EXPECT_EQ(command_answer(0x3F), Bytes{0xFE});
    EXPECT_EQ(mpu_port.take(), all_notes_off_bytes());
    data({0x90, 0x3C, 0x64, 0xF8});
    EXPECT_EQ(mpu_port.take(), (Bytes{0x90, 0x3C, 0x64, 0xF8}));
    command(0x3F); // ignored in UART mode: no acknowledge
    command(0xAC);
    EXPECT_EQ(status() & 0x80, 0x80);
    pic = PicState{};
    command(0xFF); // leaves UART mode: FEh without an interrupt
    EXPECT_EQ(mpu98ii.mpu.uart_mode, 0);
    EXPECT_FALSE(irq_raised(kIrq));
    EXPECT_EQ(drain(kMpuData), Bytes{0xFE});
    data({0x90});
    EXPECT_TRUE(mpu_port.take().empty());
}

TEST_F(Mpu98iiTest, TempoParametersAndAnswers) {
    const struct {
        uint8_t tempo, relative; // relative 0: not sent
        uint8_t answer;
    } cases[] = {{120, 0, 120}, {4, 0, 5}, {100, 0x20, 50}, {255, 0xFF, 250}, {100, 0, 100}};
    for (const auto &c : cases) {
        command(0xE0);
        data({c.tempo});
        if (c.relative) {
            command(0xE1);
            data({c.relative});
        }
        drain(kMpuData);
        EXPECT_EQ(command_answer(0xAF), (Bytes{0xFE, c.answer})) << int{c.tempo};
    }
    EXPECT_EQ(command_answer(0xAB), (Bytes{0xFE, 0x00}));
    EXPECT_EQ(command_answer(0xAD), (Bytes{0xFE, 0x00}));
    EXPECT_EQ(command_answer(0xE2), (Bytes{0xFE}));
    data({0x33}); // its parameter is taken and not used
    EXPECT_TRUE(mpu_port.take().empty());
}

TEST_F(Mpu98iiTest, ClockToHostRates) {
    const struct {
        uint8_t rate;
        uint8_t intervals[4];
    } cases[] = {{5, {2, 1, 1, 1}},
                 {2, {65, 64, 65, 64}},
                 {0, {64, 64, 64, 64}},
                 {0xFF, {64, 64, 64, 63}},
                 {7, {2, 2, 2, 1}}};
    for (const auto &c : cases) {
        command(0xE7);
        data({c.rate});
        EXPECT_TRUE(std::equal(std::begin(c.intervals), std::end(c.intervals), mpu98ii.mpu.c2h_intervals))
            << int{c.rate};
        EXPECT_EQ(mpu98ii.mpu.c2h_countdown, 0);
    }
}

TEST_F(Mpu98iiTest, WantToSendKeepsRunningStatus) {
    command(0xD0);
    data({0x90, 0x3C, 0x64});
    EXPECT_EQ(mpu_port.take(), (Bytes{0x90, 0x3C, 0x64}));
    command(0xD0);
    data({0x3E, 0x64});
    EXPECT_EQ(mpu_port.take(), (Bytes{0x90, 0x3E, 0x64}));
    command(0xD3);
    data({0xC1, 0x05});
    EXPECT_EQ(mpu_port.take(), (Bytes{0xC1, 0x05}));
    // After a reset there is no running status: a data byte makes an empty message.
    command(0xFF);
    mpu_port.take();
    command(0xD0);
    data({0x00});
    EXPECT_TRUE(mpu_port.take().empty());
    EXPECT_EQ(mpu98ii.mpu.command.flags, 0);
}

TEST_F(Mpu98iiTest, SystemMessages) {
    command(0xDF);
    const Bytes exclusive = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    for (uint8_t b : exclusive)
        data({b});
    EXPECT_EQ(mpu_port.take(), exclusive);
    command(0xDF);
    data({0xF2, 0x10, 0x20});
    EXPECT_TRUE(mpu_port.take().empty());
    EXPECT_EQ(mpu98ii.mpu.command.flags, 0);
    // An exclusive longer than the buffer keeps its first 512 bytes.
    command(0xDF);
    data({0xF0});
    for (int i = 0; i < 600; ++i)
        data({0x11});
    data({0xF7});
    const Bytes sent = mpu_port.take();
    EXPECT_EQ(sent.size(), 512u);
    EXPECT_EQ(sent.back(), 0x11);
}

// Track 0 plays: every tick the scan asks for the track's next message.
class Mpu98iiPlayTest : public Mpu98iiTest {
  protected:
    void start_track0() {
        command(0xEC);
        data({0x01});
        command(0x0A); // start play
        drain(kMpuData);
        pic = PicState{};
    }
    void tick() { run_clocks(mpu98ii.mpu.tick_period); }
};

TEST_F(Mpu98iiPlayTest, TrackRequestsAndPlays) {
    start_track0();
    tick();
    EXPECT_TRUE(irq_raised(kIrq));
    EXPECT_EQ(read(), 0xF0);
    EXPECT_FALSE(irq_raised(kIrq));
    data({0x00, 0x90, 0x3C, 0x64}); // due at once
    EXPECT_EQ(mpu_port.take(), (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_TRUE(irq_raised(kIrq));
    EXPECT_EQ(read(), 0xF0);
    data({0x02, 0x3E, 0x64}); // two ticks later, running status
    EXPECT_TRUE(mpu_port.take().empty());
    tick();
    EXPECT_TRUE(mpu_port.take().empty());
    tick();
    EXPECT_EQ(mpu_port.take(), (Bytes{0x90, 0x3E, 0x64}));
    EXPECT_EQ(read(), 0xF0);
    data({0xF8}); // no message: the track waits
    tick();
    EXPECT_EQ(mpu98ii.mpu.tracks[0].countdown, 0xEF);
    EXPECT_EQ(mpu98ii.mpu.track_data_state, 0);
}

TEST_F(Mpu98iiPlayTest, EndOfTrackReachesTheGuest) {
    start_track0();
    tick();
    EXPECT_EQ(read(), 0xF0);
    data({0x00, 0xFC});
    EXPECT_EQ(mpu_port.take(), Bytes{0xFC});
    EXPECT_EQ(read(), 0xFC);
}

TEST_F(Mpu98iiPlayTest, ConductorTimingOverflowGoesOnToTheTracks) {
    command(0x8F); // conductor on
    start_track0();
    tick();
    EXPECT_EQ(read(), 0xF9);
    data({0xF8});
    EXPECT_EQ(read(), 0xF0);
    data({0xF8}); // track 0 waits
    tick();
    EXPECT_EQ(mpu98ii.mpu.conductor.countdown, 0xEF);
}

TEST_F(Mpu98iiPlayTest, ConductorCommandsTakeParameters) {
    command(0x8F);
    start_track0();
    tick();
    EXPECT_EQ(read(), 0xF9);
    data({0x00, 0xE0, 0x78}); // tempo 120 now
    EXPECT_EQ(mpu98ii.mpu.tempo, 120);
    EXPECT_EQ(read(), 0xF9); // the conductor is due again at once
    data({0x00, 0xFC});      // the end mark goes out and to the guest; the conductor is asked again
    EXPECT_EQ(mpu_port.take(), Bytes{0xFC});
    EXPECT_EQ(drain(kMpuData), (Bytes{0xFC, 0xF9}));
}

TEST_F(Mpu98iiPlayTest, StopClearsTheScan) {
    start_track0();
    tick();
    command(0x05); // stop
    EXPECT_EQ(mpu98ii.mpu.scan_position, 0);
    EXPECT_EQ(mpu98ii.mpu.pending_request, 0);
    EXPECT_EQ(mpu98ii.mpu.switches1 & 1, 0);
    EXPECT_FALSE(event_is_queued(EVENT_MIDI_TIMER));
}

TEST_F(Mpu98iiTest, BusyAfterMoreThan2048DataWrites) {
    command(0x3F);
    drain(kMpuData);
    run_clocks(mpu98ii.mpu.ack_period * 3); // the command's busy count has drained
    ASSERT_EQ(status() & 0x40, 0);
    for (int i = 0; i < 2048; ++i)
        data({0xF8});
    EXPECT_EQ(status() & 0x40, 0);
    data({0xF8});
    EXPECT_EQ(status() & 0x40, 0x40);
    run_clocks(mpu98ii.mpu.ack_period); // 2049 -> 2048: still busy
    EXPECT_EQ(status() & 0x40, 0x40);
    run_clocks(mpu98ii.mpu.ack_period);
    EXPECT_EQ(status() & 0x40, 0);
    run_clocks(mpu98ii.mpu.ack_period * 2050);
    EXPECT_FALSE(event_is_queued(EVENT_MIDI_ACK));
    // A refused UART byte is not counted.
    mpu_port.accept = 0;
    for (int i = 0; i < 2100; ++i)
        data({0xF8});
    EXPECT_EQ(status() & 0x40, 0);
}

TEST_F(Mpu98iiTest, CommandsAreBusyUntilTheAcknowledgeStep) {
    command(0xAC);
    EXPECT_EQ(status() & 0x40, 0x40);
    run_clocks(mpu98ii.mpu.ack_period);
    EXPECT_EQ(status() & 0x40, 0);
}

TEST_F(Mpu98iiTest, UnconnectedPortAnswersAsAbsent) {
    RecordingPort none(HOST_COMM_NONE);
    mpu98ii_comm = &none.device;
    command(0xAC);
    EXPECT_EQ(mpu98ii.mpu.receive_count, 0u);
    EXPECT_EQ(read(), 0xFF);
    EXPECT_EQ(status(), 0xFF);
    // The Sound Blaster 16's pages answer: the latch, and a connected status.
    EXPECT_EQ(mpu98ii_read_data(0x80D2), 0xFE);
    EXPECT_EQ(mpu98ii_read_status(0x81D2), 0xBF);
    mpu98ii_comm = &mpu_port.device;
}

TEST_F(Mpu98iiTest, ReceiveQueueHolds128Bytes) {
    command(0x3F);
    drain(kMpuData);
    for (int i = 0; i < 200; ++i)
        mpu_port.incoming.push_back(uint8_t(i));
    mpu98ii_poll_midi_in();
    EXPECT_EQ(mpu98ii.mpu.receive_count, 128u);
    EXPECT_TRUE(irq_raised(kIrq));
    const Bytes got = drain(kMpuData);
    ASSERT_EQ(got.size(), 128u);
    EXPECT_EQ(got.front(), 0);
    EXPECT_EQ(got.back(), 127);
    EXPECT_FALSE(irq_raised(kIrq));
}

TEST_F(Mpu98iiTest, LoadResetSendsTheResetMessage) {
    mpu98ii_midi_reset();
    EXPECT_EQ(mpu_port.resets, 1);
}

// Clock to host: the FDh bytes come (interval) ticks apart, a tick being
// real clock x 5 / (e x f) clocks, within one clock per tick.
std::vector<uint32_t> fd_times;
void timing_timer_event(EventItem *item) {
    const uint32_t at = cpu_state.clock_total + uint32_t(item->clocks);
    const uint32_t before = mpu98ii.mpu.receive_count;
    mpu98ii_timer_event(item);
    item->callback = timing_timer_event;
    if (mpu98ii.mpu.receive_count > before) fd_times.push_back(at);
}

TEST_F(Mpu98iiTest, ClockToHostTiming) {
    const struct {
        uint8_t tempo, relative, timebase; // timebase 0: the tick ignores the factor
        uint8_t rate;
    } cases[] = {
        {100, 0x40, 5, 0}, // defaults: every 64 ticks... at 200 ticks per second
        {100, 0x40, 5, 5}, // 2, 1, 1, 1
        {255, 0xFF, 8, 7}, // the fastest tick
        {1, 0x40, 2, 6},   // e clamped to 10
        {60, 0x40, 0, 2},  // factor ignored
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.tempo} << " " << int{c.relative} << " " << int{c.timebase});
        power_on_interfaces();
        // The switch takes effect when the tempo is next set.
        command(c.timebase ? uint8_t(0xC0 | c.timebase) : 0x93);
        command(0xE0);
        data({c.tempo});
        command(0xE1);
        data({c.relative});
        command(0xE7);
        data({c.rate});
        drain(kMpuData);
        fd_times.clear();
        command(0x95); // clock to host on: the tick starts
        drain(kMpuData);
        ASSERT_TRUE(event_is_queued(EVENT_MIDI_TIMER));
        event_queue.items[EVENT_MIDI_TIMER].callback = timing_timer_event;
        const uint32_t e = std::max((uint32_t{c.tempo} * c.relative) >> 5, 10u);
        const uint32_t f = c.timebase ? c.timebase : 1;
        const double tick = double(pccore.real_clock) * 5 / (e * f);
        const uint8_t *intervals = mpu98ii.mpu.c2h_intervals;
        uint32_t total_ticks = 0;
        for (int i = 0; i < 8; ++i)
            total_ticks += intervals[i & 3];
        const uint32_t start = now();
        for (int guard = 0; guard < 100 && fd_times.size() < 9; ++guard) {
            run_clocks(uint32_t(tick * 70));
            drain(kMpuData);
        }
        ASSERT_GE(fd_times.size(), 9u);
        EXPECT_NEAR(double(fd_times[0] - start), intervals[0] * tick, intervals[0]);
        for (size_t i = 1; i < 9; ++i)
            EXPECT_NEAR(double(fd_times[i] - fd_times[i - 1]), intervals[i & 3] * tick, intervals[i & 3])
                << i;
        EXPECT_NEAR(double(fd_times[8] - fd_times[0]), total_ticks * tick, total_ticks);
    }
}

} // namespace
