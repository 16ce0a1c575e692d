// More rows of the save/load sweep (tests/machine/state_sweep.h): disks mid-
// write and mid-read, floppy writes and formats in each writable format, the
// CPU in paged protected mode and virtual-8086 mode with live x87 and SSE
// registers, EGC, PEGC and accelerator drawing, and keyboard, mouse and
// serial input in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/machine/state_sweep.h"
#include "tests/storage/cd_images.h"
#include "tests/storage/floppy_images.h"
#include "tests/storage/floppy_tables.h"
#include "tests/storage/hdd_images.h"

extern const uint8_t sweep_loader_program[];
extern const size_t sweep_loader_program_size;
extern const uint8_t more_cpu_program[];
extern const size_t more_cpu_program_size;
extern const uint8_t more_egc_program[];
extern const size_t more_egc_program_size;
extern const uint8_t more_pegc_program[];
extern const size_t more_pegc_program_size;
extern const uint8_t sweep_wab_program[];
extern const size_t sweep_wab_program_size;
extern const uint8_t sweep_wab_read_program[];
extern const size_t sweep_wab_read_program_size;
extern const uint8_t sweep_input_program[];
extern const size_t sweep_input_program_size;
extern const uint8_t sweep_inflight_program[];
extern const size_t sweep_inflight_program_size;
extern const uint8_t sweep_floppy_program[];
extern const size_t sweep_floppy_program_size;
extern const uint8_t sweep_hdd_bios_program[];
extern const size_t sweep_hdd_bios_program_size;
extern const uint8_t sweep_ide_program[];
extern const size_t sweep_ide_program_size;
extern const uint8_t sweep_atapi_program[];
extern const size_t sweep_atapi_program_size;

namespace {

const std::string kBootMedia = R"("fdd0":"@DIR@/boot.hdm")";

// The disk guests' parameter block (tests/machine/sweep_transfer.asm, offset 3).
struct DiskParameters {
    uint8_t daua = 0x91, n = 3, sectors = 8, format = 0, tracks = 8;
    uint16_t sector_size = 256;
};

// `program` with its parameters as the boot sector of boot.hdm (2HD,
// headerless) in the row's folder; or, with `parameters` null, the loader
// (tests/machine/sweep_loader.asm) as its boot sector and `program` in the
// seven sectors after it.
void write_boot(const std::string &dir, const uint8_t *program, size_t size, const DiskParameters *parameters) {
    const size_t sector = floppy_media_geometry(FloppyMedia::k2HD).sector_size;
    std::vector<uint8_t> start;
    if (parameters) {
        ASSERT_LE(size, sector);
        start.assign(program, program + size);
        const DiskParameters &p = *parameters;
        const uint8_t block[] = {p.daua, p.n, p.sectors, p.format, p.tracks, uint8_t(p.sector_size),
                                 uint8_t(p.sector_size >> 8)};
        start.resize(std::max(start.size(), 3 + sizeof block));
        std::memcpy(start.data() + 3, block, sizeof block);
    } else {
        ASSERT_LE(size, 7 * sector);
        start.assign(sweep_loader_program, sweep_loader_program + sweep_loader_program_size);
        start.resize(sector);
        start.insert(start.end(), program, program + size);
    }
    state_sweep_boot_floppy(dir, start);
}

// A 2HD disk of the pattern in a writable floppy format.
struct FloppyFormat {
    const char *name, *extension;
    std::function<std::vector<uint8_t>(const FloppyDisk &, const FloppyGeometry &)> make;
};

std::vector<FloppyFormat> writable_floppy_formats() {
    const auto table = [](FloppyTableFormat format) {
        return [format](const FloppyDisk &disk, const FloppyGeometry &g) {
            TableDisk t = floppy_table_disk(disk, g);
            switch (format) {
            case FloppyTableFormat::kD88: return floppy_d88(t, 0x20);
            case FloppyTableFormat::kVfdd: return floppy_vfdd(t, true, false);
            case FloppyTableFormat::kNfd0: return floppy_nfd0(t, 0x90);
            default: return floppy_nfd1(t, 0x90);
            }
        };
    };
    return {
        {"Headerless", "hdm", [](const FloppyDisk &d, const FloppyGeometry &) { return floppy_headerless(d); }},
        {"Fdi", "fdi", [](const FloppyDisk &d, const FloppyGeometry &) { return floppy_fdi(d, 0x90, 1024, 8); }},
        {"D88", "d88", table(FloppyTableFormat::kD88)},
        {"Dcp", "dcp",
         [](const FloppyDisk &d, const FloppyGeometry &) {
             return floppy_dcp(d, 0x01, std::vector<bool>(d.tracks.size(), true), true);
         }},
        {"Vfdd", "fdd", table(FloppyTableFormat::kVfdd)},
        {"Nfd0", "nfd", table(FloppyTableFormat::kNfd0)},
        {"Nfd1", "nfd", table(FloppyTableFormat::kNfd1)},
    };
}

// A row of a disk guest booted from fdd0 working `media` (a JSON member list).
StateSweepRow disk_row(const std::string &name, const uint8_t *program, size_t size, DiskParameters parameters,
                       std::function<void(const std::string &)> make_disk, const std::string &media,
                       const std::string &file) {
    StateSweepRow row;
    row.name = name;
    row.prepare = [=](const std::string &dir) {
        write_boot(dir, program, size, &parameters);
        make_disk(dir);
    };
    row.arguments = {"--media", "{" + kBootMedia + "," + media + "}"};
    row.frames = 100;
    row.stops = {33, 58, 84};
    if (!file.empty()) row.files = {file};
    return row;
}

// A blank NHD of 512-byte sectors (40 cylinders, 8 heads, 17 sectors).
void blank_nhd(const std::string &dir) {
    write_file(dir + "/disk.nhd", concat(nhd_header(512, 40, 8, 17, 512), Bytes(size_t{40} * 8 * 17 * 512, 0)));
}

std::vector<StateSweepRow> disk_rows() {
    std::vector<StateSweepRow> rows;
    // Floppy formats and writes on drive 2 in each format the engine writes
    // back: FORMAT keeping the layout (8 sectors of 1024 bytes), and FORMAT
    // into another (15 sectors of 512 bytes; a format that cannot take it
    // refuses, and the refusal must go on the same way).
    struct Layout {
        const char *name;
        uint8_t n, sectors;
    };
    for (const Layout &layout : {Layout{"FloppyWriteFormat", 3, 8}, Layout{"FloppyNewLayout", 2, 15}})
        for (const FloppyFormat &f : writable_floppy_formats()) {
            const std::string file = std::string("disk.") + f.extension;
            DiskParameters p;
            p.format = 1;
            p.n = layout.n;
            p.sectors = layout.sectors;
            rows.push_back(disk_row(
                layout.name + std::string(f.name), sweep_floppy_program, sweep_floppy_program_size, p,
                [f, file](const std::string &dir) {
                    const FloppyGeometry g = floppy_media_geometry(FloppyMedia::k2HD);
                    write_file(dir + "/" + file, f.make(floppy_pattern_disk(g), g));
                },
                R"("fdd1":"@DIR@/)" + file + "\"", file));
        }

    // SASI: a 256-byte-sector THD (8 heads, 33 sectors) through the disk BIOS.
    DiskParameters sasi;
    sasi.daua = 0x80;
    sasi.sectors = 33;
    sasi.tracks = 20;
    sasi.sector_size = 256;
    rows.push_back(disk_row(
        "SasiBiosWrite", sweep_hdd_bios_program, sweep_hdd_bios_program_size, sasi,
        [](const std::string &dir) {
            write_file(dir + "/disk.thd", concat(thd_header(153), Bytes(size_t{153} * 8 * 33 * 256, 0)));
        },
        R"("hdd0":"@DIR@/disk.thd")", "disk.thd"));

    // IDE: a 512-byte-sector NHD written through the task file.
    rows.push_back(disk_row(
        "IdeTaskFileWrite", sweep_ide_program, sweep_ide_program_size, {},
        blank_nhd,
        R"("hdd0":"@DIR@/disk.nhd")", "disk.nhd"));

    // SCSI: a 512-byte-sector NHD on target 0 through the disk BIOS.
    DiskParameters scsi;
    scsi.daua = 0xA0;
    scsi.sectors = 17;
    scsi.tracks = 20;
    scsi.sector_size = 512;
    rows.push_back(disk_row(
        "ScsiBiosWrite", sweep_hdd_bios_program, sweep_hdd_bios_program_size, scsi,
        blank_nhd,
        R"("scsi0":"@DIR@/disk.nhd")", "disk.nhd"));

    // CD: READ(10) through ATAPI, a sector a frame.
    auto iso = std::make_shared<Bytes>();
    rows.push_back(disk_row(
        "AtapiCdRead", sweep_atapi_program, sweep_atapi_program_size, {},
        [iso](const std::string &dir) {
            if (iso->empty()) {
                ScratchDir scratch;
                Bytes data(64 * 1024);
                for (size_t i = 0; i < data.size(); ++i)
                    data[i] = uint8_t(i * 7 + i / 2048);
                *iso = iso_volume(scratch, {}, {{"DATA.BIN", data}});
                ASSERT_FALSE(iso->empty());
            }
            write_file(dir + "/disc.iso", *iso);
        },
        R"("cd0":"@DIR@/disc.iso")", ""));
    return rows;
}

// The in-flight guest's stops: the frames at which it holds a timer latch
// half read, a DMA transfer half done, its retrace handler before the EOI,
// its floppy handler (on the slave) before the EOIs, and everything it
// moved after its SEEK, before it draws with it.
constexpr uint32_t kInflightLatched = 38, kInflightMidDma = 48, kInflightInHandler = 55, kInflightInSlaveHandler = 64,
                   kInflightHeld = 75;

// A row of a guest the loader starts from the boot floppy.
StateSweepRow loaded_row(const std::string &name, const uint8_t *program, size_t size, const std::string &options) {
    StateSweepRow row;
    row.name = name;
    row.prepare = [=](const std::string &dir) { write_boot(dir, program, size, nullptr); };
    row.arguments = {"--media", "{" + kBootMedia + "}", "--options", options};
    return row;
}

std::vector<StateSweepRow> machine_rows() {
    std::vector<StateSweepRow> rows;
    // Paged protected mode, a virtual-8086 task, x87 and SSE registers live.
    StateSweepRow &cpu = rows.emplace_back(
        loaded_row("CpuPagedVm86X87Sse", more_cpu_program, more_cpu_program_size,
                   R"({"cpu_feature":"Intel Pentium III"})"));
    cpu.frames = 120;
    cpu.stops = {57, 58, 91};

    // Drawing with a transfer split across each frame's end, stopped in the
    // middle of one: the screen compared every fifth frame after the stop.
    const auto split_drawing = [&rows](const char *name, const uint8_t *program, size_t size, const char *options) {
        StateSweepRow &row = rows.emplace_back(loaded_row(name, program, size, options));
        row.frames = 120;
        row.stops = {60, 95};
        row.png_every = 5;
    };
    // EGC and 256-colour drawing.
    split_drawing("EgcShiftedCopy", more_egc_program, more_egc_program_size, "{}");
    split_drawing("Pegc256PackedAndPlane", more_pegc_program, more_pegc_program_size, "{}");
    // The window accelerator: fills, a copy and a text expansion from system
    // memory fed half before and half after each frame's end.
    split_drawing("WabBitBltFromSystemMemory", sweep_wab_program, sweep_wab_program_size,
                  R"({"wab_enable":true,"wab_type":"WSN-A4F"})");
    // The same with the transfer the other way: video memory read back to
    // system memory half before and half after each frame's end; the relay
    // goes off between the stops, so one load finds the PC-98 screen hidden
    // and shows it later, the other finds it shown.
    split_drawing("WabBitBltToSystemMemory", sweep_wab_read_program, sweep_wab_read_program_size,
                  R"({"wab_enable":true,"wab_type":"WSN-A4F"})");

    // Keys typed while the mouse's timer interrupt and an interrupt-driven
    // RS-232C transmission run; stopped as a key's codes travel (a stroke
    // every four frames, held for two) and between strokes.
    StateSweepRow &input = rows.emplace_back(
        loaded_row("KeyboardMouseSerialInFlight", sweep_input_program, sweep_input_program_size, "{}"));
    input.frames = 110;
    input.keys = {{50, "ABCDEFGHIJ"}};
    input.stops = {53, 62, 77};

    // Registers moved from their power-on values and held, and state caught
    // in flight (tests/machine/sweep_inflight.asm): stopped between a timer
    // latch and the read of its high byte, with a floppy read by DMA half
    // done, inside the retrace interrupt's handler before its EOI, inside
    // the floppy interrupt's handler (the slave's in-service bit) before its
    // EOIs, and with everything held after a SEEK, before the guest draws
    // with the EGC's colour and write mask and the graphics GDC's zoom.
    StateSweepRow &inflight = rows.emplace_back(
        loaded_row("RegistersMovedAndInFlight", sweep_inflight_program, sweep_inflight_program_size, "{}"));
    inflight.frames = 90;
    inflight.stops = {kInflightLatched, kInflightMidDma, kInflightInHandler, kInflightInSlaveHandler, kInflightHeld};
    return rows;
}

class MachineMoreSweep : public ::testing::TestWithParam<StateSweepRow> {};

TEST_P(MachineMoreSweep, StoppedRunGoesOnAsTheStraightOne) {
    expect_state_sweep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, MachineMoreSweep, ::testing::ValuesIn(state_sweep_table(machine_rows())), state_sweep_row_name);

class DiskSweep : public ::testing::TestWithParam<StateSweepRow> {};

TEST_P(DiskSweep, StoppedRunGoesOnAsTheStraightOne) {
    expect_state_sweep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, DiskSweep, ::testing::ValuesIn(state_sweep_table(disk_rows())), state_sweep_row_name);

} // namespace

std::vector<StateSweepRow> state_sweep_more_rows() {
    std::vector<StateSweepRow> rows = machine_rows();
    for (StateSweepRow &row : disk_rows())
        rows.push_back(std::move(row));
    return rows;
}
