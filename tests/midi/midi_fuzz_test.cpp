// Random port traffic on both MIDI interfaces at once (fixed seeds), with
// time and input in between: every counter and index stays inside the
// record after every step (and the sanitizer build watches every access).
#include <cstring>
#include <random>

#include "midi/mpu98ii.h"
#include "midi/smpu98.h"
#include "tests/midi/midi_board_fixture.h"

namespace {

void expect_in_range(const MpuCore &m, const char *who, int step) {
    SCOPED_TRACE(testing::Message() << who << " step " << step);
    ASSERT_LE(m.receive_count, 128u);
    ASSERT_LT(m.receive_position, 128u);
    ASSERT_LE(m.scan_position, 9);
    for (const MpuMessageParser *p : {&m.command, &m.conductor})
        ASSERT_LE(p->count, 512u);
    for (const MpuTrack &t : m.tracks)
        ASSERT_LE(t.count, 4);
}

class MidiFuzzTest : public MidiBoardTest {
  protected:
    void SetUp() override {
        MidiBoardTest::SetUp();
        power_on_interfaces();
    }
};

TEST_F(MidiFuzzTest, RandomPortWritesStayInBounds) {
    static constexpr uint16_t kPorts8[] = {kMpuData, kMpuCommand, kSmpuBase, kSmpuCommand};
    for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        power_on_interfaces();
        std::mt19937 rng(seed);
        for (int step = 0; step < 60000; ++step) {
            const uint32_t r = rng();
            const uint16_t port = kPorts8[r & 3];
            switch ((r >> 2) % 10) {
            case 0:
            case 1:
            case 2:
            case 3: // mostly data, so that messages and tracks fill
                iocore_out8(kPorts8[r & 2], uint8_t(r >> 8));
                break;
            case 4: iocore_out8(port | 2, uint8_t(r >> 8)); break;
            case 5: (void)iocore_inp8(port); break;
            case 6: iocore_out16(kSmpuBase + ((r >> 8) & 15), uint16_t(r >> 16)); break;
            case 7: (void)iocore_inp16(kSmpuBase + ((r >> 8) & 15)); break;
            case 8: run_clocks((r >> 8) & 0xFFFFF); break;
            default: {
                RecordingPort &input = (r >> 8) & 1 ? port_a : mpu_port;
                for (int n = int((r >> 9) & 31); n > 0; --n)
                    input.incoming.push_back(uint8_t(rng()));
                mpu98ii_poll_midi_in();
                smpu98_poll_midi_in();
                break;
            }
            }
            expect_in_range(mpu98ii.mpu, "MPU-PC98II", step);
            expect_in_range(smpu98.mpu, "S-MPU98", step);
            ASSERT_LE(smpu98.out_a.count, 32u);
            ASSERT_LE(smpu98.out_b.count, 32u);
            ASSERT_LE(smpu98.in1.count, 16u);
            if (HasFatalFailure()) return;
            // Keep the recordings from growing without end.
            if ((step & 1023) == 0) {
                mpu_port.take();
                port_a.take();
                port_b.take();
            }
        }
    }
}

// Track bytes are taken only while the scan is at a track: with the data
// state left set at scan positions 0 and 1 a byte never lands before track 0.
TEST_F(MidiFuzzTest, TrackBytesOutsideATrackPositionTouchNoTrack) {
    for (const uint8_t position : {0, 1}) {
        for (const uint8_t state : {1, 2, 4}) {
            power_on_interfaces();
            mpu98ii.mpu.scan_position = position;
            mpu98ii.mpu.track_data_state = state;
            const Mpu98iiState before = mpu98ii;
            iocore_out8(kMpuData, 0x90);
            iocore_out8(kMpuData, 0x12);
            EXPECT_EQ(std::memcmp(&mpu98ii.mpu.command, &before.mpu.command, sizeof before.mpu.command), 0);
            EXPECT_EQ(std::memcmp(mpu98ii.mpu.tracks, before.mpu.tracks, sizeof before.mpu.tracks), 0);
        }
    }
    // A timing byte of F0h or more ends the track's data.
    power_on_interfaces();
    iocore_out8(kMpuCommand, 0xEC);
    iocore_out8(kMpuData, 0x01);
    iocore_out8(kMpuCommand, 0x0A);
    run_clocks(mpu98ii.mpu.tick_period);
    ASSERT_EQ(mpu98ii.mpu.track_data_state, 1);
    iocore_out8(kMpuData, 0xF5);
    EXPECT_EQ(mpu98ii.mpu.track_data_state, 0);
}

} // namespace
