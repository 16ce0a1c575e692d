// The beeper's state chunk "BEEP": a raw 2,108-byte record that a state file
// carries as it was, and that a crafted file cannot turn into reads outside
// the log or the event list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/statsave.h"
#include "sound/sound.h"
#include "tests/machine/machine_test_support.h"

namespace {

namespace fs = std::filesystem;

// Offset of the "BEEP" record in a state file, 0 when there is none.
size_t beep_record_at(const std::vector<uint8_t> &file, uint32_t &size) {
    for (size_t at = kStatsaveFileHeaderSize; at + kStatsaveChunkHeaderSize <= file.size();) {
        StatsaveChunkHeader header;
        std::memcpy(&header, file.data() + at, sizeof header);
        if (std::strncmp(header.name, "BEEP", sizeof header.name) == 0) {
            size = header.size;
            return at + kStatsaveChunkHeaderSize;
        }
        at += kStatsaveChunkHeaderSize + ((size_t{header.size} + 15) & ~size_t{15});
    }
    return 0;
}

class BeepStateTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        beep_set_volume(3);
        file = fs::temp_directory_path() / ("beep_state_" + std::to_string(getpid()) + ".sav");
    }
    void TearDown() override {
        fs::remove(file);
        MachineTest::TearDown();
    }
    std::vector<uint8_t> saved() const {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void write(const std::vector<uint8_t> &bytes) const {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Frames of the machine, each with the host's pull of its block.
    static void run_frames(int frames) {
        for (int i = 0; i < frames; ++i) {
            pccore_exec_frame(0);
            int32_t *pcm = sound_lock_pcm();
            ASSERT_NE(pcm, nullptr);
            sound_unlock_pcm(pcm);
        }
    }

    fs::path file;
};

TEST_F(BeepStateTest, ChunkRoundTripsAsSaved) {
    run_frames(5);
    BeepState &b = beep_state;
    b.tone_phase = 0x1234;
    b.tone_step = 742;
    b.sysport_enable = 1;
    b.pit_output = 1;
    b.level = 1;
    b.start_level = 1;
    b.pcm_read = 0x12345;
    b.pcm_write = 0xFEDCB;
    b.pcm_clock = 0xCAFE;
    b.event_count = 200;
    for (uint32_t i = 0; i < kBeepEventSlots; ++i) b.events[i] = {i * 1000 + 7, i & 1};
    const BeepState before = b;
    ASSERT_EQ(statsave_save(file.c_str()), 0);

    std::vector<uint8_t> bytes = saved();
    uint32_t size = 0;
    const size_t at = beep_record_at(bytes, size);
    ASSERT_NE(at, 0u);
    EXPECT_EQ(size, 2108u);
    EXPECT_EQ(std::memcmp(bytes.data() + at, &before, sizeof before), 0);

    std::memset(&beep_state, 0x5A, sizeof beep_state);
    ASSERT_EQ(statsave_load(file.c_str()), 0);
    EXPECT_EQ(std::memcmp(&beep_state, &before, sizeof before), 0);
    run_frames(3);
}

// Indexes of FFFFFFFFh, 5000 events and mode 7Fh: the indexes wrap into the
// log, the list holds its 256, the mode is a silent one; every mode then
// renders from that record without reading outside it.
TEST_F(BeepStateTest, CraftedChunkIsBroughtIntoRange) {
    ASSERT_EQ(statsave_save(file.c_str()), 0);
    std::vector<uint8_t> bytes = saved();
    uint32_t size = 0;
    const size_t at = beep_record_at(bytes, size);
    ASSERT_NE(at, 0u);
    BeepState crafted;
    std::memset(&crafted, 0xFF, sizeof crafted);
    crafted.event_count = 5000;
    crafted.mode = 0x7F;
    std::memcpy(bytes.data() + at, &crafted, sizeof crafted);
    write(bytes);

    ASSERT_EQ(statsave_load(file.c_str()), 0);
    EXPECT_EQ(beep_state.pcm_read, kBeepPcmLogMask);
    EXPECT_EQ(beep_state.pcm_write, kBeepPcmLogMask);
    EXPECT_EQ(beep_state.event_count, kBeepEventSlots);
    EXPECT_EQ(beep_state.mode, 3);
    run_frames(2);

    for (const uint8_t mode : {BEEP_PIT_DAC, BEEP_TONE}) {
        SCOPED_TRACE(int(mode));
        ASSERT_EQ(statsave_load(file.c_str()), 0);
        beep_state.mode = mode;
        int32_t *pcm = sound_lock_pcm();
        ASSERT_NE(pcm, nullptr);
        sound_unlock_pcm(pcm);
        EXPECT_EQ(beep_state.event_count, 0u);
        run_frames(2);
    }
}

} // namespace
