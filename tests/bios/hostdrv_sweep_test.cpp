// The save/load sweep over the host drive: a guest redirector works a shared
// folder through the system port (tests/bios/hostdrv_sweep.asm), run
// straight and again stopped at frames where it holds searches in progress
// (the root and subfolders, with and without the directory bit, up to four
// at once) and handles open for reading and writing, renamed and deleted
// while open; each stopped run is saved and loaded into a fresh pc98host and
// must end as the straight one: guest memory (the guest's log of every
// answer) and every device record, the picture, the shared folder's files
// (tests/machine/state_sweep.h).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/machine/state_sweep.h"
#include "tests/storage/floppy_images.h"
#include "tests/storage/hdd_images.h"

extern const uint8_t hostdrv_sweep_program[];
extern const size_t hostdrv_sweep_program_size;

namespace {

namespace fs = std::filesystem;

void prepare_row(const std::string &dir) {
    state_sweep_boot_floppy(dir, {hostdrv_sweep_program, hostdrv_sweep_program + hostdrv_sweep_program_size});
    const fs::path share = fs::path(dir) / "data" / "hostdrv";
    fs::create_directories(share / "SUB" / "DEEP");
    fs::create_directories(share / "X" / "W");
    for (const char *name : {"X/W/A.TXT", "X/W/B.TXT", "C.DAT", "document_final.txt", "document_draft.txt",
                             "document_old.txt", "SUB/D.TXT", "SUB/E.TXT", "SUB/F.DAT", "SUB/DEEP/G.TXT",
                             "SUB/DEEP/H.TXT", "SUB/DEEP/I.TXT"})
        std::ofstream(share / name, std::ios::binary) << "contents of " << name;
    // One modification time for every file and folder (folders after what
    // they hold): the times a search reports are the same in every run.
    std::vector<fs::path> paths;
    for (const auto &entry : fs::recursive_directory_iterator(share))
        paths.push_back(entry.path());
    paths.push_back(share);
    std::sort(paths.begin(), paths.end(), [](const fs::path &a, const fs::path &b) { return a.string() > b.string(); });
    const timespec times[2] = {{1577836800, 0}, {1577836800, 0}}; // 2020-01-01 00:00 UTC
    for (const fs::path &p : paths)
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::vector<StateSweepRow> hostdrv_rows() {
    std::vector<StateSweepRow> rows;
    StateSweepRow &row = rows.emplace_back();
    row.name = "HostDriveSearchesAndHandles";
    row.prepare = prepare_row;
    row.arguments = {"--media", R"({"fdd0":"@DIR@/boot.hdm"})", "--data", "@DIR@/data", "--options",
                     R"({"hostdrv_enable":true,"hostdrv_write":true})"};
    // The guest's 37 requests come one every two frames, the first done by
    // frame 33, the 34th by frame 99. The stops fall before the drive is
    // attached, with files open, with one to four searches in progress,
    // after the rename of an open file, and after the end. None falls
    // between the delete of an open file (frame 101) and its close (105):
    // the straight run reads on from the deleted host file, which a load
    // cannot reopen (the loaded handle answers 30, as
    // HostDriveTest.LoadedHandlesReopenTheFileTheyHeld checks).
    row.frames = 130;
    row.stops = {20, 33, 41, 52, 63, 74, 87, 100, 120};
    row.files = {"data/hostdrv"};
    return rows;
}

// The host drive in use (files open, searches going: frame 41), saved: a
// state that lost its chunk warns of it by name, as it does of every other
// chunk it lost. The machine as loaded has no drive attached, so only the
// file's own list of chunks can tell.
TEST(HostDriveLeftOut, TheHostDriveChunkLeftOutIsNamed) {
    const StateSweepRow row = hostdrv_rows().front();
    StateSweepRunner runner(row, "_left_out");
    const std::string state = runner.first_half(41);
    ASSERT_FALSE(state.empty()) << runner.problems();
    const std::vector<uint8_t> file = state_sweep_detail::read_bytes(state);
    ASSERT_NE(state_chunk_data_offset(file, "HOSTDRV"), 0u) << "the drive is not in use at frame 41";
    const std::vector<uint8_t> without = state_file_keeping(file, [](const std::string &name) { return name != "HOSTDRV"; });
    std::ofstream(state + ".no_hostdrv", std::ios::binary)
        .write(reinterpret_cast<const char *>(without.data()), long(without.size()));
    const std::string log = runner.load_only(state + ".no_hostdrv", "no_hostdrv");
    EXPECT_NE(log.find(R"(: State loaded with warnings: "HOSTDRV" missing: started from power-on)" "\n"), std::string::npos)
        << runner.problems() << log;
    EXPECT_EQ(state_sweep_left_out_named(runner, state, "left_out"), "");
}

class HostDriveSweep : public ::testing::TestWithParam<StateSweepRow> {};

TEST_P(HostDriveSweep, StoppedRunGoesOnAsTheStraightOne) {
    expect_state_sweep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, HostDriveSweep, ::testing::ValuesIn(hostdrv_rows()), state_sweep_row_name);

} // namespace
