// The MIDI interfaces in the state file: both records round-trip byte for
// byte with their events named, a tick saved while playing runs on after the
// load, and crafted records load clamped into ranges the ports can use.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "bus/event.h"
#include "bus/iocore.h"
#include "machine/statsave.h"
#include "midi/midi.h"
#include "tests/machine/machine_test_support.h"

namespace {

namespace fs = std::filesystem;

// The data port doubles as the base address the tests expect after a load.
constexpr uint16_t kMpuData = 0xE0D0, kMpuCommand = 0xE0D2;
constexpr uint16_t kSmpuData = 0xE4D0, kSmpuCommand = 0xE4D2;

// A file that cannot be opened gives an empty vector. record_at then returns 0 for it and the
// callers' assertions fail.
std::vector<uint8_t> read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path &p, const std::vector<uint8_t> &bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Where the record of chunk `name` starts in a well-formed file; 0 when absent.
size_t record_at(const std::vector<uint8_t> &b, const char *name) {
    // Each chunk is a 16-byte header, with the name first and the payload size at offset 12,
    // followed by the payload padded to a multiple of 16. A size of 20 is padded to 32, so the
    // next header lies 48 bytes on. The result is at least 16 for a chunk that is found, which
    // leaves 0 free to mean absent.
    for (size_t at = kStatsaveFileHeaderSize; at + 16 <= b.size();) {
        uint32_t size;
        std::memcpy(&size, b.data() + at + 12, 4);
        if (std::strncmp(reinterpret_cast<const char *>(b.data() + at), name, 10) == 0) return at + 16;
        at += 16 + ((size_t(size) + 15) & ~size_t(15));
    }
    return 0;
}

// Runs each test on a machine with both interfaces enabled and a scratch directory that is deleted
// afterwards.
class MidiStateTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        // The options have to be in place before pccore_reset. The clamping test relies on them:
        // 0x82 stands for port E0D0h with interrupt 6, 0x91 for port E4D0h with interrupt 5.
        machine_config.mpu_enable = 1;
        machine_config.mpu_opt = 0x82;
        machine_config.smpu_enable = 1;
        machine_config.smpu_opt = 0x91;
        pccore_reset();
        // The process id keeps test processes running side by side out of each other's files.
        dir = fs::temp_directory_path() / ("midi_state_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        MachineTest::TearDown();
    }
    std::string path(const char *name) const { return (dir / name).string(); }
    static void out(uint16_t port, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            iocore_out8(port, b);
    }
    // Both interfaces mid-way: the MPU-PC98II with answers queued and a
    // message half parsed, the S-MPU98 playing track 0 with clock to host.
    static void busy_interfaces() {
        // The version request's acknowledge and answer are never read here, so they stay in the
        // receive queue.
        out(kMpuCommand, {0xAC, 0xE0});
        out(kMpuData, {0x78});
        out(kMpuCommand, {0xD0});
        // A note on without its velocity byte: the parser is still waiting for the third byte when
        // the state is saved.
        out(kMpuData, {0x90, 0x3C});
        out(kSmpuCommand, {0xFF, 0xEC});
        // One bit per track: 0x01 makes track 0 the only active one.
        out(kSmpuData, {0x01});
        out(kSmpuCommand, {0xE7});
        out(kSmpuData, {0x04}); // an FDh every tick
        out(kSmpuCommand, {0x95, 0x0A});
        iocore_out16(kSmpuData + 4, 0x9000);
        // A frame of machine time passes so the timer has run before the caller saves.
        pccore_exec_frame(0);
    }

    fs::path dir;
};

TEST_F(MidiStateTest, RecordsRoundTripAndTheTickRunsOn) {
    busy_interfaces();
    ASSERT_EQ(event_queue.items[EVENT_MIDI_TIMER].callback, &smpu98_timer_event);
    ASSERT_TRUE(event_is_queued(EVENT_MIDI_TIMER));
    // Copies are taken before the save, and the machine is reset before the load, so a match
    // afterwards has to come from the file.
    const Mpu98iiState mpu = mpu98ii;
    const Smpu98State smpu = smpu98;
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> file = read_all(path("a.sav"));
    // An absent chunk gives 0, which would pass as the smaller side of the last two order checks,
    // so presence is required first.
    ASSERT_NE(record_at(file, "MPU98II"), 0u);
    ASSERT_NE(record_at(file, "SMPU98"), 0u);
    EXPECT_LT(record_at(file, "PALEVENT"), record_at(file, "MPU98II"));
    EXPECT_LT(record_at(file, "MPU98II"), record_at(file, "SMPU98"));
    EXPECT_LT(record_at(file, "SMPU98"), record_at(file, "FDD"));

    pccore_reset();
    ASSERT_EQ(statsave_load(path("a.sav").c_str()), 0);
    // Comparing whole structures covers a field added to the state later without a change here.
    EXPECT_EQ(std::memcmp(&mpu98ii, &mpu, sizeof mpu), 0);
    EXPECT_EQ(std::memcmp(&smpu98, &smpu, sizeof smpu), 0);
    EXPECT_EQ(event_queue.items[EVENT_MIDI_TIMER].callback, &smpu98_timer_event);
    EXPECT_TRUE(event_is_queued(EVENT_MIDI_TIMER));
    // Nothing reads the S-MPU98's data port during the next frame, so the count can grow only by
    // bytes the running tick queues.
    const uint32_t before = smpu98.mpu.receive_count;
    pccore_exec_frame(0);
    EXPECT_GT(smpu98.mpu.receive_count, before); // clock-to-host bytes arrived
    EXPECT_EQ(smpu98.mpu.pending_request, 0xF0); // track 0 asked for data

    // The MPU-PC98II's own events travel by name too.
    event_cancel(EVENT_MIDI_TIMER); // the slot goes to whichever books it next
    // Clock to host on: this books the free timer slot for the MPU-PC98II, so the second file
    // holds the other callback.
    out(kMpuCommand, {0x95});
    ASSERT_EQ(event_queue.items[EVENT_MIDI_TIMER].callback, &mpu98ii_timer_event);
    ASSERT_EQ(statsave_save(path("b.sav").c_str()), 0);
    pccore_reset();
    ASSERT_EQ(statsave_load(path("b.sav").c_str()), 0);
    EXPECT_EQ(event_queue.items[EVENT_MIDI_TIMER].callback, &mpu98ii_timer_event);
    EXPECT_EQ(event_queue.items[EVENT_MIDI_ACK].callback, &mpu98ii_ack_event);
}

TEST_F(MidiStateTest, CraftedRecordsLoadClamped) {
    busy_interfaces();
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    std::vector<uint8_t> file = read_all(path("a.sav"));
    const size_t mpu_at = record_at(file, "MPU98II"), smpu_at = record_at(file, "SMPU98");
    // An offset of 0 would send the fill below over the file's own header.
    ASSERT_TRUE(mpu_at && smpu_at);
    // Only the payload is overwritten. The chunk headers keep their names and sizes, so the load
    // still finds both records and has to deal with the values in them.
    std::memset(file.data() + mpu_at, 0xFF, sizeof(Mpu98iiState));
    std::memset(file.data() + smpu_at, 0xFF, sizeof(Smpu98State));
    write_all(path("crafted.sav"), file);
    ASSERT_EQ(statsave_load(path("crafted.sav").c_str()), 0);

    for (const MpuCore *m : {&mpu98ii.mpu, &smpu98.mpu}) {
        // A position is an index into the 128-byte receive queue and stops at 127, while a count
        // may equal the capacity and stops at 128.
        EXPECT_EQ(m->scan_position, 0);
        EXPECT_EQ(m->receive_position, 0x7Fu);
        EXPECT_EQ(m->receive_count, 128u);
        for (const MpuMessageParser *p : {&m->command, &m->conductor}) {
            EXPECT_EQ(p->count, 512u);
            EXPECT_EQ(p->length, 512u);
        }
        for (const MpuTrack &t : m->tracks) {
            EXPECT_EQ(t.count, 4);
            EXPECT_EQ(t.remaining, 0);
        }
        EXPECT_EQ(m->timebase_factor, 8);
    }
    EXPECT_EQ(smpu98.mpu.uart_mode, 2);
    for (uint32_t count : {smpu98.out_a.count, smpu98.out_b.count, smpu98.in2.count})
        EXPECT_EQ(count, 32u);
    for (uint32_t count : {smpu98.in1.count, smpu98.in3.count})
        EXPECT_EQ(count, 16u);
    EXPECT_EQ(smpu98.in1.index, 16u);
    // The port and interrupt come from the configuration.
    EXPECT_EQ(mpu98ii.base, kMpuData);
    // The fill covered base and irq as well, so these values cannot have come from the file.
    EXPECT_EQ(mpu98ii.irq, 6);
    EXPECT_EQ(smpu98.base, kSmpuData);
    EXPECT_EQ(smpu98.irq, 5);

    // Every port and register of both, and time, on the clamped records.
    for (int round = 0; round < 3; ++round) {
        // The low byte of v runs through all 256 values twice a round. Since 7 is odd, v * 7 does
        // the same in another order, so the two data ports see different sequences.
        for (uint16_t v = 0; v < 0x200; ++v) {
            iocore_out8(kMpuData, uint8_t(v));
            iocore_out8(kSmpuData, uint8_t(v * 7));
            (void)iocore_inp8(kMpuData);
            (void)iocore_inp8(kSmpuCommand);
            // The multiplier spreads v over all 16 bits, and the port steps through E4D4h, E4D6h,
            // E4D8h and E4DAh. The read that follows uses the same port, as v % 4 equals v & 3.
            iocore_out16(uint16_t(kSmpuData + 4 + 2 * (v & 3)), uint16_t(v * 0x9E37));
            (void)iocore_inp16(uint16_t(kSmpuData + 4 + 2 * (v % 4)));
        }
        // A frame per round lets timer events act on whatever the writes left behind.
        pccore_exec_frame(0);
    }
    EXPECT_LE(mpu98ii.mpu.receive_count, 128u);
    EXPECT_LE(smpu98.mpu.receive_count, 128u);
}

} // namespace
