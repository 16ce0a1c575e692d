// Guest programs drive the floppy controller and the DMA controller through
// their ports, job after job: what the 8237 does at the terminal count of a
// floppy transfer (masks the channel, or reloads it in auto-initialise
// mode), and how a FORMAT whose new track layout cannot be written ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/segments.h"
#include "tests/storage/fdc_test_support.h"
#include "tests/storage/floppy_tables.h"
#include "util/file.h"

extern const uint8_t fdc_dma_jobs_program[];
extern const size_t fdc_dma_jobs_program_size;

namespace {

constexpr uint32_t kJobs = 0x700, kOutcomes = 0x900, kBuffer = 0x10000;
constexpr uint8_t kArm = 1, kCommand = 2, kAwait = 4;
constexpr uint8_t kChannel = 2; // the 1 MB interface's channel

struct Job {
    uint8_t flags;
    uint8_t mode; // DMA mode byte without the channel bits
    uint16_t address, count;
    Bytes command;
};

struct Outcome {
    bool took;
    uint8_t dma_status;
    uint16_t address, count;
    Bytes results;
};

std::vector<std::string> log_lines;

class FdcDmaJobsTest : public FdcMachineTest {
  protected:
    // Runs the jobs on the 1 MB interface (IRQ 11, DMA channel 2, the
    // buffer at 1000:0000h) and gives what the guest recorded of each.
    std::vector<Outcome> run(const std::vector<Job> &jobs) {
        std::memset(&main_memory[0x600], 0, 0x500);
        main_memory[0x600] = 0x90;
        const uint8_t params[] = {0x09, 0x0B, 0x23, kChannel, 0x13, 0xF7, uint8_t(jobs.size())};
        std::memcpy(&main_memory[0x602], params, sizeof params);
        for (size_t i = 0; i < jobs.size(); ++i) {
            uint8_t *j = &main_memory[kJobs + 32 * i];
            const Job &job = jobs[i];
            const uint8_t head[8] = {job.flags,
                                     job.mode,
                                     uint8_t(job.address),
                                     uint8_t(job.address >> 8),
                                     uint8_t(job.count),
                                     uint8_t(job.count >> 8),
                                     uint8_t(kBuffer >> 16),
                                     uint8_t(job.command.size())};
            std::memcpy(j, head, sizeof head);
            if (!job.command.empty()) std::memcpy(j + 8, job.command.data(), job.command.size());
        }
        std::memcpy(&main_memory[0x8000], fdc_dma_jobs_program, fdc_dma_jobs_program_size);
        cpu_init_segment_real(SEG_CS, 0x0800, &cpu_state.sreg_cache[SEG_CS]);
        cpu_state.eip = 0;
        cpu_state.halted = 0;
        for (int frame = 0; frame < 120 && !main_memory[0x631]; ++frame) pccore_exec_frame(0);
        EXPECT_EQ(main_memory[0x631], 1) << "the guest finished its jobs";
        std::vector<Outcome> outcomes;
        for (size_t i = 0; i < jobs.size(); ++i) {
            const uint8_t *o = &main_memory[kOutcomes + 16 * i];
            outcomes.push_back({o[0] != 0, o[1], uint16_t(o[2] | o[3] << 8), uint16_t(o[4] | o[5] << 8),
                                Bytes(o + 7, o + 7 + std::min<uint8_t>(o[6], 7))});
        }
        return outcomes;
    }

    // FORMAT of track 0 (MFM, head 0, SC sectors of size code N, fill E5h,
    // memory to device) then READ ID, under the file-size limit when one is
    // given (0: none), and the frames after which a held image goes out.
    std::vector<Outcome> format_track0(uint8_t n, uint8_t sectors, uint64_t limit_bytes) {
        std::optional<FileSizeLimit> limit;
        if (limit_bytes) limit.emplace(limit_bytes);
        std::vector<Outcome> o = run(format_jobs(n, sectors));
        run_settle_frames();
        return o;
    }
    // Those two jobs, the IDs in the buffer.
    static std::vector<Job> format_jobs(uint8_t n, uint8_t sectors) {
        for (uint8_t r = 0; r < sectors; ++r) {
            const uint8_t id[4] = {0, 0, uint8_t(r + 1), n};
            std::memcpy(&main_memory[kBuffer + 4 * r], id, 4);
        }
        return {
            {kArm | kCommand | kAwait, 0x48, 0, uint16_t(4 * sectors - 1), {0x4D, 0x00, n, sectors, 0x54, 0xE5}},
            {kCommand | kAwait, 0, 0, 0, {0x4A, 0x00}},
        };
    }

    static Bytes buffer(uint32_t length) { return Bytes(&main_memory[kBuffer], &main_memory[kBuffer + length]); }
};

// Sector R of track 1 (C 0, H 1) of the 2HD pattern disk.
Bytes pattern_sector(uint32_t r) {
    Bytes bytes(1024);
    for (uint32_t i = 0; i < 1024; ++i)
        bytes[i] = floppy_pattern_byte(1, r, i);
    return bytes;
}

// READ DATA, MFM, head 1: C 0, H 1, sector r, N 3, EOT 8.
Bytes read_command(uint8_t r) {
    return {0x46, 0x04, 0, 1, r, 3, 8, 0x1B, 0xFF};
}

// A floppy read ends at the channel's terminal count. In single mode the
// 8237 then masks the channel: the next READ DATA, sent without arming it
// again, moves nothing until the guest arms it, and then goes on. In
// auto-initialise mode the channel takes its programmed address and count
// again and the next READ DATA lands in the same buffer with no re-arming.
TEST_F(FdcDmaJobsTest, TerminalCountMasksASingleModeChannelAndReloadsAnAutoInitOne) {
    struct ModeCase {
        const char *name;
        uint8_t mode;
        bool auto_init;
    };
    for (const ModeCase c : {ModeCase{"single mode", 0x44, false}, ModeCase{"auto-initialise", 0x54, true}}) {
        SCOPED_TRACE(c.name);
        pccore_reset();
        insert_2hd(0);
        std::memset(&main_memory[kBuffer], 0, 1024);
        const std::vector<Outcome> o = run({
            {kArm | kCommand | kAwait, c.mode, 0, 0x3FF, read_command(5)},
            {kCommand | kAwait, 0, 0, 0, read_command(6)},
            // Arms the channel again for a read still waiting for it.
            {kArm | kAwait, c.mode, 0, 0x3FF, {}},
        });
        ASSERT_EQ(o.size(), 3u);
        EXPECT_TRUE(o[0].took);
        EXPECT_EQ(o[0].dma_status & (1u << kChannel), 1u << kChannel) << "terminal count";
        EXPECT_EQ(o[0].address, c.auto_init ? 0x0000 : 0x0400);
        EXPECT_EQ(o[0].count, c.auto_init ? 0x03FF : 0xFFFF);
        ASSERT_FALSE(o[0].results.empty());
        EXPECT_EQ(o[0].results[0], 0x04) << "normal end, head 1";
        if (c.auto_init) {
            EXPECT_TRUE(o[1].took);
            EXPECT_EQ(o[1].dma_status & (1u << kChannel), 1u << kChannel);
            EXPECT_EQ(o[1].address, 0x0000);
            EXPECT_EQ(o[1].count, 0x03FF);
            EXPECT_EQ(buffer(1024), pattern_sector(6)) << "the second read in the same buffer";
            EXPECT_FALSE(o[2].took) << "no read left to finish";
            EXPECT_EQ(dmac.mask & (1u << kChannel), 0);
        } else {
            EXPECT_FALSE(o[1].took) << "a masked channel moves nothing";
            EXPECT_EQ(o[1].dma_status & (1u << kChannel), 0);
            EXPECT_EQ(o[1].count, 0xFFFF);
            EXPECT_TRUE(o[2].took) << "the read goes on once the channel is armed";
            EXPECT_EQ(o[2].dma_status & (1u << kChannel), 1u << kChannel);
            ASSERT_FALSE(o[2].results.empty());
            EXPECT_EQ(o[2].results[0], 0x04);
            EXPECT_EQ(buffer(1024), pattern_sector(6));
            EXPECT_EQ(dmac.mask & (1u << kChannel), 1u << kChannel) << "masked again at its terminal count";
        }
        EXPECT_EQ(Bytes(&main_memory[kBuffer + 1024], &main_memory[kBuffer + 2048]), Bytes(1024, 0))
            << "nothing past the programmed buffer";
    }
}

// FORMAT of track 0 through the controller's ports, then READ ID. A D88
// track of another length is a change of the image's layout; with a folder
// in the way of the new image it cannot be written, and the controller ends
// the FORMAT abnormally with "not writable" (as for a protected disk), the
// log says why, and the track and the file keep their old layout. The same
// FORMAT with nothing in the way, and one that keeps the track's length
// with the folder there, end normally and reach the file.
TEST_F(FdcDmaJobsTest, FormatWhoseNewLayoutCannotBeWrittenEndsAbnormally) {
    struct Case {
        const char *name;
        bool block;
        uint64_t limit; // the process's file-size limit over the FORMAT (0: none)
        uint8_t n, sectors;
        uint8_t st0, st1; // of the FORMAT
        uint8_t n_after;  // N that READ ID finds
    };
    const FloppyGeometry g{154, 8, 1024, 0};
    const Bytes original = floppy_d88(floppy_table_disk(floppy_pattern_disk(g), g), 0x20);
    const Case cases[] = {
        {"new layout written", false, 0, 2, 15, 0x00, 0x00, 2},
        {"new layout blocked", true, 0, 2, 15, 0x40, 0x02, 3},
        {"same layout, folder in the way", true, 0, 3, 8, 0x00, 0x00, 3},
        // Nine sectors of 1024 bytes: the image grows past the limit.
        {"no room for the new layout", false, original.size() + 512, 3, 9, 0x40, 0x02, 3},
        {"room for the new layout", false, original.size() + 1040, 3, 9, 0x00, 0x00, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pccore_reset();
        const std::string path = dir.path(std::string("format-") + std::to_string(&c - cases) + ".d88");
        write_file(path, original);
        std::snprintf(machine_config.fdd_path[0], kConfigPathSize, "%s", path.c_str());
        fdd_set_image(0, path.c_str(), 0, 0);
        ASSERT_TRUE(fdd_is_ready(0));
        const std::string blocker = path + ".pc98-new";
        if (c.block) {
            ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
        }
        log_lines.clear();
        file_set_log_sink([](const char *text) { log_lines.emplace_back(text); });
        const std::vector<Outcome> o = format_track0(c.n, c.sectors, c.limit);
        file_set_log_sink(nullptr);
        ASSERT_EQ(o.size(), 2u);
        ASSERT_TRUE(o[0].took);
        ASSERT_GE(o[0].results.size(), 3u);
        EXPECT_EQ(o[0].results[0], c.st0) << "ST0";
        EXPECT_EQ(o[0].results[1], c.st1) << "ST1";
        EXPECT_EQ(o[0].results[2], 0x00) << "ST2";
        ASSERT_TRUE(o[1].took);
        ASSERT_EQ(o[1].results.size(), 7u);
        EXPECT_EQ(o[1].results[0], 0x00) << "READ ID ends normally";
        EXPECT_EQ(o[1].results[6], c.n_after) << "READ ID";
        const Bytes file = read_file(path);
        if (c.st0 & 0x40) {
            EXPECT_EQ(file, original);
            ASSERT_EQ(log_lines.size(), 1u);
            const std::string why = c.block ? blocker + " is in the way" : "no room for it";
            EXPECT_NE(log_lines[0].find(why), std::string::npos) << log_lines[0];
        } else {
            EXPECT_TRUE(log_lines.empty());
            ASSERT_GT(file.size(), 0x24u);
            const uint32_t track0 = uint32_t(file[0x20]) | uint32_t(file[0x21]) << 8;
            ASSERT_LT(track0 + 16u, file.size());
            EXPECT_EQ(file[track0 + 3], c.n) << "track 0's first sector in the file";
            EXPECT_EQ(file[track0 + 4], c.sectors);
            EXPECT_EQ(file[track0 + 2], 1);
            EXPECT_EQ(file.size(), original.size() + c.sectors * (16u + (128u << c.n)) - 8 * (16 + 1024));
        }
        fdd_eject(0);
        if (c.block) {
            EXPECT_EQ(rmdir(blocker.c_str()), 0);
        }
    }
}

// A new layout that got its room but whose write-out then fails (the
// file-size limit lowered after the FORMAT): the guest's next WRITE DATA
// ends "not writable" (ST0 40h, ST1 02h) and the file keeps its old bytes;
// with the room back the held layout and later writes reach the file.
TEST_F(FdcDmaJobsTest, WritesAfterAFailedWriteOutEndNotWritable) {
    const Bytes original = d88_without_last_track();
    const std::string path = dir.path("held.d88");
    write_file(path, original);
    std::snprintf(machine_config.fdd_path[0], kConfigPathSize, "%s", path.c_str());
    fdd_set_image(0, path.c_str(), 0, 0);
    ASSERT_TRUE(fdd_is_ready(0));
    const std::vector<Outcome> format = format_track0(3, 9, 0); // nine sectors: a longer track
    ASSERT_EQ(format.size(), 2u);
    ASSERT_GE(format[0].results.size(), 3u);
    EXPECT_EQ(format[0].results[0], 0x00);
    ASSERT_EQ(read_file(path).size(), original.size() + 1040) << "the new layout went out";
    const Bytes written = read_file(path);
    // A second change, held; then no room for its write-out.
    const std::vector<Outcome> again = run(format_jobs(3, 8));
    ASSERT_GE(again[0].results.size(), 3u);
    EXPECT_EQ(again[0].results[0], 0x00) << "the FORMAT had its room";
    std::memset(&main_memory[kBuffer], 0x3C, 1024);
    // WRITE DATA, MFM: head 0, C 0, H 0, R 1, N 3, EOT 8; memory to device.
    const Job write{kArm | kCommand | kAwait, 0x48, 0, 1023, {0x45, 0x00, 0, 0, 1, 3, 8, 0x1B, 0xFF}};
    std::vector<Outcome> o;
    {
        FileSizeLimit limit(original.size() / 2);
        // The write-out fails: at the latest a second (56 frames) after
        // the change, the last write-out being that recent.
        for (int frame = 0; frame < 56; ++frame)
            pccore_exec_frame(0);
        o = run({write});
    }
    ASSERT_EQ(o.size(), 1u);
    ASSERT_GE(o[0].results.size(), 3u);
    EXPECT_EQ(o[0].results[0], 0x40) << "ST0";
    EXPECT_EQ(o[0].results[1], 0x02) << "ST1";
    EXPECT_EQ(read_file(path), written);
    // The room is back; a failed write-out is tried again a second later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    pccore_exec_frame(0);
    const Bytes retried = read_file(path);
    ASSERT_EQ(retried.size(), original.size()) << "track 0 in eight sectors again";
    o = run({write});
    ASSERT_GE(o[0].results.size(), 3u);
    EXPECT_EQ(o[0].results[0], 0x00) << "writes work again";
    const Bytes sector(1024, 0x3C);
    const Bytes file = read_file(path);
    EXPECT_NE(std::search(file.begin(), file.end(), sector.begin(), sector.end()), file.end());
    EXPECT_EQ(fdd_eject(0), 0);
}

// A FORMAT of a track the image cannot take ends abnormally (ST0 40h,
// ST1 04h "no data", as a read of a sector the image lacks), not as a track
// formatted: 26 sectors of 256 bytes on a disk of 8 x 1024 in the formats
// that cannot move tracks, and a track the host will not let the file take
// (the process's file-size limit). READ ID still finds the old sectors and
// the file is unchanged.
TEST_F(FdcDmaJobsTest, FormatTheImageCannotTakeEndsAbnormally) {
    const FloppyGeometry g{154, 8, 1024, 0};
    const FloppyDisk disk = floppy_pattern_disk(g);
    const TableDisk table = floppy_table_disk(disk, g);
    struct Case {
        const char *name, *extension;
        Bytes image;
        uint8_t n, sectors;
        uint64_t limit; // 0: none
    };
    const Case cases[] = {
        {"raw, 26 x 256", "hdm", floppy_headerless(disk), 1, 26, 0},
        {"FDI, 26 x 256", "fdi", floppy_fdi(disk, 0x90, 1024, 8), 1, 26, 0},
        {"NFD r1, 26 x 256", "nfd", floppy_nfd1(table, 0x90), 1, 26, 0},
        {"VFDD, 26 x 256", "fdd", floppy_vfdd(table, true, false), 1, 26, 0},
        {"DCP, 26 x 256", "dcp", floppy_dcp(disk, 0x01, {}, true), 1, 26, 0},
        {"FDI, past the file-size limit", "fdi", floppy_fdi(disk, 0x90, 1024, 8), 3, 8, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pccore_reset();
        const std::string path = dir.path(std::string("refused-") + std::to_string(&c - cases) + "." + c.extension);
        write_file(path, c.image);
        std::snprintf(machine_config.fdd_path[0], kConfigPathSize, "%s", path.c_str());
        fdd_set_image(0, path.c_str(), 0, 0);
        ASSERT_TRUE(fdd_is_ready(0));
        const std::vector<Outcome> o = format_track0(c.n, c.sectors, c.limit);
        ASSERT_EQ(o.size(), 2u);
        ASSERT_TRUE(o[0].took);
        ASSERT_GE(o[0].results.size(), 3u);
        EXPECT_EQ(o[0].results[0], 0x40) << "ST0";
        EXPECT_EQ(o[0].results[1], 0x04) << "ST1";
        ASSERT_TRUE(o[1].took);
        ASSERT_EQ(o[1].results.size(), 7u);
        EXPECT_EQ(o[1].results[6], 3) << "READ ID";
        EXPECT_EQ(read_file(path), c.image);
        fdd_eject(0);
    }
}

} // namespace
