// The save/load sweep over the machine: each row a guest keeping a device
// busy, run straight for N frames and again stopped at each K, saved, and
// loaded into a fresh pc98host for the rest (tests/machine/state_sweep.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/machine/state_sweep.h"
#include "tests/sound/guest_floppy.h"

extern const uint8_t sweep_draw_program[];
extern const size_t sweep_draw_program_size;
extern const uint8_t sweep_opna_program[];
extern const size_t sweep_opna_program_size;

namespace {

// Writes `program` as the boot sector of boot.hdm in the row's folder.
std::function<void(const std::string &)> boot_floppy(const uint8_t *program, size_t size) {
    return [program, size](const std::string &dir) {
        const FloppyGeometry geometry = floppy_media_geometry(FloppyMedia::k2HD);
        std::vector<uint8_t> flat(size_t{geometry.tracks} * geometry.sectors * geometry.sector_size);
        std::memcpy(flat.data(), program, std::min(size, size_t{geometry.sector_size}));
        write_file(dir + "/boot.hdm", floppy_headerless(floppy_split(flat, geometry)));
    };
}

const std::string kBootMedia = R"({"fdd0":"@DIR@/boot.hdm"})";

std::vector<StateSweepRow> machine_rows() {
    std::vector<StateSweepRow> rows;
    StateSweepRow &idle = rows.emplace_back();
    idle.name = "IdleStartScreen";
    idle.frames = 120;
    idle.stops = {1, 60, 119};

    StateSweepRow &draw = rows.emplace_back();
    draw.name = "TextAndGrcgDrawing";
    draw.prepare = boot_floppy(sweep_draw_program, sweep_draw_program_size);
    draw.arguments = {"--media", kBootMedia};
    draw.frames = 160;
    draw.stops = {90, 125};
    draw.png_every = 5;

    StateSweepRow &opna = rows.emplace_back();
    opna.name = "OpnaFmThenSsg86";
    opna.prepare = boot_floppy(sweep_opna_program, sweep_opna_program_size);
    opna.arguments = {"--media", kBootMedia, "--options", R"({"sound_board":"PC9801-86"})"};
    opna.frames = 200;
    opna.stops = {80, 130};
    return rows;
}

class MachineSweep : public ::testing::TestWithParam<StateSweepRow> {};

TEST_P(MachineSweep, StoppedRunGoesOnAsTheStraightOne) {
    expect_state_sweep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, MachineSweep, ::testing::ValuesIn(machine_rows()), state_sweep_row_name);

} // namespace
