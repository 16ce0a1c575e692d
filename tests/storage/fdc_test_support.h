#pragma once
// A powered-on machine with a generated 2HD image at hand, and the host's
// side of the floppy controller: its ports, and a DMA side that calls the
// channel's attached procedures the way the DMA controller does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bus/dmac.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "bus/pic.h"
#include "machine/statsave.h"
#include "storage/fdc.h"
#include "storage/fdd.h"
#include "tests/machine/machine_test_support.h"
#include "tests/storage/floppy_images.h"
#include "tests/storage/floppy_tables.h"
#include "tests/storage/file_size_limit.h"
#include "tests/storage/hdd_images.h"

// 77 cylinders, two heads, eight 1024-byte sectors of the pattern.
inline const Bytes &pattern_2hd_image() {
    static const Bytes image = floppy_headerless(floppy_pattern_disk({154, 8, 1024, 0}));
    return image;
}

// Frames without a layout change after which a held floppy image goes
// out to its file (a quarter second).
constexpr int kFloppySettleFrames = 14;
inline void run_settle_frames() {
    for (int frame = 0; frame < kFloppySettleFrames; ++frame)
        pccore_exec_frame(0);
}

// The 2HD pattern disk as a D88 whose last track (cylinder 76, head 1) is
// absent: formatting it makes the image longer, a change of its layout.
inline Bytes d88_without_last_track() {
    const FloppyGeometry g{154, 8, 1024, 0};
    TableDisk disk = floppy_table_disk(floppy_pattern_disk(g), g);
    disk.tracks[153] = TableTrack{false, {}, {}};
    return floppy_d88(disk, 0x20);
}

// The same disk as a DCP image without its last track: a write into that
// track inserts it behind the others, a change of the layout.
inline Bytes dcp_without_last_track() {
    std::vector<bool> present(154, true);
    present[153] = false;
    return floppy_dcp(floppy_pattern_disk({154, 8, 1024, 0}), 0x01, present, false);
}

// The image file holds that D88 with its last track formatted (8 sectors of
// 1024 bytes filled with E5h) behind the others.
inline void expect_last_track_formatted(const std::string &path, const Bytes &original) {
    const Bytes file = read_file(path);
    ASSERT_EQ(file.size(), original.size() + 8 * (16 + 1024));
    const uint32_t at = uint32_t(file[0x20 + 4 * 153]) | uint32_t(file[0x21 + 4 * 153]) << 8 |
                        uint32_t(file[0x22 + 4 * 153]) << 16;
    ASSERT_EQ(at, original.size());
    EXPECT_EQ(file[at], 76);
    EXPECT_EQ(file[at + 1], 1);
    EXPECT_EQ(file[at + 16], 0xE5);
}

class FdcMachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        configure_plain_machine(machine_config);
        pccore_init();
        pccore_reset();
        use_test_halt();
        main_memory[0xFFFF0] = 0xF4;
    }
    void TearDown() override {
        eject_all();
        pccore_term();
    }

    // Writes a fresh copy of the image and puts it in the drive (and the
    // host's bay for that drive); the image's path.
    std::string insert_2hd(int drive, bool read_only = false) {
        const std::string p = dir.path("disk" + std::to_string(drive) + ".hdm");
        write_file(p, pattern_2hd_image());
        std::snprintf(machine_config.fdd_path[drive], kConfigPathSize, "%s", p.c_str());
        fdd_set_image(drive, p.c_str(), 0, read_only ? 1 : 0);
        EXPECT_TRUE(fdd_is_ready(drive));
        return p;
    }
    void eject_all() {
        for (int d = 0; d < FDD_DRIVES; ++d) {
            fdd_eject(d);
            machine_config.fdd_path[d][0] = 0;
        }
    }

    static void out(uint16_t port, uint8_t value) { iocore_out8(port, value); }
    static uint8_t in(uint16_t port) { return iocore_inp8(port); }

    // Command and parameter bytes to the data port of the interface whose
    // status port is `base`; each waits for RQM with DIO clear.
    static void send(const Bytes &bytes, uint16_t base = 0x90) {
        for (uint8_t b : bytes) {
            ASSERT_EQ(in(base) & 0xC0, 0x80) << "byte " << int(b);
            out(uint16_t(base + 2), b);
        }
    }
    // Result bytes while the controller offers them.
    static Bytes result(uint16_t base = 0x90) {
        Bytes bytes;
        while ((in(base) & 0xC0) == 0xC0 && bytes.size() < 16) bytes.push_back(in(uint16_t(base + 2)));
        return bytes;
    }
    // Device to memory: n bytes from the channel's "in" procedure, the
    // terminal count notice before the last one when asked.
    static Bytes dma_read(uint32_t channel, uint32_t n, bool tc) {
        DmacChannel &ch = dmac.ch[channel];
        Bytes bytes;
        for (uint32_t i = 0; i < n && ch.ready; ++i) {
            if (tc && i + 1 == n) ch.ext(kDmacTerminalCount);
            bytes.push_back(ch.in());
        }
        EXPECT_EQ(bytes.size(), n);
        return bytes;
    }
    static void dma_write(uint32_t channel, const Bytes &bytes) {
        DmacChannel &ch = dmac.ch[channel];
        for (size_t i = 0; i < bytes.size(); ++i) {
            ASSERT_TRUE(ch.ready) << i;
            if (i + 1 == bytes.size()) ch.ext(kDmacTerminalCount);
            ch.out(bytes[i]);
        }
    }
    static void irq_lines_clear() {
        pic.unit[kPicSlave].irr = 0;
        pic.unit[kPicMaster].irr = 0;
    }
    static bool irq_seen(uint32_t irq) { return pic.unit[kPicSlave].irr & (1u << (irq - 8)); }

    ScratchDir dir;
};
