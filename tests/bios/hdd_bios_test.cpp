// INT 1Bh on hard disks: SASI/IDE and SCSI images opened through the SxSI
// slots, called through the disk BIOS trap as the stub runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "bios/bios.h"
#include "bios/bios_services.h"
#include "cpu/cpu.h"
#include "board/keystat.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "storage/sxsi.h"
#include "tests/storage/file_size_limit.h"
#include "tests/storage/hdd_images.h"

namespace {

constexpr uint16_t kStackSegment = 0x0030;
constexpr uint16_t kStackPointer = 0x0100;
constexpr uint32_t kFrameFlags = (kStackSegment << 4) + kStackPointer + 4;
constexpr uint16_t kBufferSegment = 0x2000;
constexpr uint32_t kBuffer = kBufferSegment << 4;

// The byte at offset i of sector s of the patterned images.
uint8_t pattern(uint32_t s, uint32_t i) {
    return uint8_t(s * 7 + i + (i >> 8));
}

Bytes patterned(uint32_t sectors, uint32_t sector_size) {
    Bytes out(size_t{sectors} * sector_size);
    for (uint32_t s = 0; s < sectors; s++)
        for (uint32_t i = 0; i < sector_size; i++)
            out[size_t{s} * sector_size + i] = pattern(s, i);
    return out;
}

struct Regs {
    uint16_t ax, bx, cx, dx;
};

class HddBiosTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_config = MachineConfig{};
        pccore.model = kPcModelVX;
        pccore.disk_if = kDiskIfIde | kDiskIfScsi;
        bios_initialize();
        sxsi_initialize();
        keystat_init();
        for (int n = 0; n < 4; n++)
            bios_ide_unit_map[n] = n;
        bios_boot_countdown = 0;
        cpu_state.protected_mode = 0;
        cpu_state.vm86 = 0;
        cpu_state.eflags = 0;
        cpu_state.a20_mask = 0xFFFFF;
        for (uint32_t a = 0x04B0; a < 0x04C0; a++)
            main_memory[a] = 0;
        biosioemu.count = 0;
    }
    void TearDown() override { sxsi_trash_all(); }

    // An image file in the scratch folder mounted in `drive`.
    void mount(uint32_t drive, const std::string &name, const Bytes &bytes, uint64_t size = 0) {
        const std::string path = dir_.path(name);
        write_file(path, bytes);
        if (size) std::filesystem::resize_file(path, size);
        ASSERT_EQ(sxsi_set_device_type(drive, SXSI_DEVICE_HDD), 0);
        ASSERT_EQ(sxsi_open(drive, path.c_str()), 0) << name;
    }
    // The image alone in `drive` (what it held before closed), the SCSI
    // table filled for a SCSI drive; the image's path.
    std::string mount_alone(uint32_t drive, const std::string &name, const Bytes &bytes) {
        sxsi_close(drive);
        mount(drive, name, bytes);
        if (drive & 0x20) {
            EXPECT_EQ(call({uint16_t(0x0300 | drive), 0, 0, 0}), 0x00);
        }
        return dir_.path(name);
    }
    // 10 cylinders, 4 heads, 17 sectors of 512 bytes, patterned.
    void mount_small_nhd(uint32_t drive) {
        mount(drive, "small" + std::to_string(drive) + ".nhd",
              concat(nhd_header(512, 10, 4, 17, 512), patterned(680, 512)));
    }
    // INT 1Bh as the stub runs it; returns AH and checks the carry of the
    // caller's saved FLAGS against it.
    uint8_t call(Regs r) {
        enter(r);
        return status_of(r);
    }
    // The trap of INT 1Bh runs once with the registers of `r`.
    void enter(Regs r) {
        cpu_state.sreg[SEG_SS] = kStackSegment;
        cpu_reg16(REG_ESP) = kStackPointer;
        cpu_state.sreg[SEG_ES] = kBufferSegment;
        cpu_reg16(REG_EBP) = 0;
        memory_store16(&main_memory[kFrameFlags], 0x0202);
        cpu_reg16(REG_EAX) = r.ax;
        cpu_reg16(REG_EBX) = r.bx;
        cpu_reg16(REG_ECX) = r.cx;
        cpu_reg16(REG_EDX) = r.dx;
        cpu_state.sreg[SEG_CS] = 0xF000;
        cpu_state.eip = 0xD8A9;
        cpu_state.remain_clock = 1000000;
        bios_trap(0xFD8A8);
    }
    // Runs the trap NOP again, as the CPU does when a step of a long call
    // has put IP back on it.
    void rerun() {
        cpu_state.eip = 0xD8A9;
        cpu_state.remain_clock = 1000000;
        bios_trap(0xFD8A8);
    }
    bool wants_rerun() const { return cpu_state.eip == 0xD8A8; }
    uint8_t status_of(Regs r) {
        const uint8_t status = cpu_reg8(REG_EAX + 4);
        const uint16_t flags = memory_load16(&main_memory[kFrameFlags]);
        EXPECT_EQ((flags & FLAG_CF) != 0, status >= 0x20) << std::hex << r.ax;
        EXPECT_EQ(flags & ~FLAG_CF, 0x0202) << std::hex << r.ax;
        return status;
    }
    void fill_buffer(uint8_t value, uint32_t length = 0x10000) {
        std::memset(&main_memory[kBuffer], value, length);
    }
    // The guest buffer holds sectors first..first+count-1 of the pattern.
    bool buffer_holds(uint32_t first, uint32_t count, uint32_t sector_size) {
        for (uint32_t s = 0; s < count; s++)
            for (uint32_t i = 0; i < sector_size; i++)
                if (main_memory[kBuffer + s * sector_size + i] != pattern(first + s, i)) return false;
        return true;
    }

    ScratchDir dir_;
};

TEST_F(HddBiosTest, ByteCountZeroMovesSixtyFourKilobytesBothWays) {
    mount_small_nhd(0);
    fill_buffer(0);
    EXPECT_EQ(call({0x0600, 0, 3, 0}), 0x00); // read sectors 3-130
    EXPECT_TRUE(buffer_holds(3, 128, 512));
    // Written back one sector further on: sector 4 onwards now holds 3 onwards.
    EXPECT_EQ(call({0x0500, 0, 4, 0}), 0x00);
    fill_buffer(0);
    EXPECT_EQ(call({0x0600, 0x200, 4, 0}), 0x00);
    EXPECT_TRUE(buffer_holds(3, 1, 512));
    EXPECT_EQ(call({0x0600, 0x200, 131, 0}), 0x00);
    EXPECT_TRUE(buffer_holds(130, 1, 512));
    EXPECT_EQ(call({0x0600, 0x200, 132, 0}), 0x00);
    EXPECT_TRUE(buffer_holds(132, 1, 512));
}

TEST_F(HddBiosTest, EveryImageFormatReadsThroughInt1Bh) {
    const Bytes data = patterned(5440, 512); // 80 cylinders x 4 heads x 17 sectors
    const Bytes vhd = qemu_vhd(dir_, data);
    ASSERT_EQ(vhd.size(), data.size() + 512) << "qemu-img failed or chose another size";
    struct Case {
        const char *name;
        uint32_t drive;
        Bytes image;
        uint32_t sector_size;
    } cases[] = {
        {"disk.thd", 0x00, concat(thd_header(20), patterned(5280, 256)), 256},
        {"disk.nhd", 0x00, concat(nhd_header(512, 80, 4, 17, 512), data), 512},
        {"disk.hdi", 0x00, concat(hdi_header(4096, 2785280, 512, 17, 4, 80), data), 512},
        {"disk.slh", 0x00, concat(slh_header(512, 80, 4, 17), data), 512},
        {"disk.vhd", 0x00, vhd, 512},
        {"plainhdi", 0x00, concat(hdi_header(4096, 2785280, 512, 17, 4, 80), data), 512},
        {"disk.hdd", 0x20, concat(virtual98_header(512, 17, 4, 80, 5440), data), 512},
        {"disk.hdn", 0x20, data, 512},
        {"disk.hds", 0x20, data, 512},
        {"scsi.nhd", 0x20, concat(nhd_header(512, 80, 4, 17, 512), data), 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sxsi_close(c.drive);
        mount(c.drive, c.name, c.image);
        const uint8_t al = uint8_t(c.drive);
        if (c.drive & 0x20) { // fill the SCSI table
            EXPECT_EQ(call({uint16_t(0x0300 | al), 0, 0, 0}), 0x00);
        }
        const uint8_t sense = call({uint16_t(0x8400 | al), 0, 0, 0});
        EXPECT_LT(sense, 0x20);
        const uint32_t cylinders = cpu_reg16(REG_ECX), heads = cpu_reg8(REG_EDX + 4),
                       sectors = cpu_reg8(REG_EDX);
        EXPECT_EQ(cpu_reg16(REG_EBX), c.sector_size);
        fill_buffer(0, 0x800);
        EXPECT_EQ(call({uint16_t(0x0600 | al), uint16_t(2 * c.sector_size), 5, 0}), 0x00);
        EXPECT_TRUE(buffer_holds(5, 2, c.sector_size));
        // The last sector of the reported geometry, by cylinder, head and sector.
        const uint32_t last = ((cylinders - 1) * heads + heads - 1) * sectors + sectors - 1;
        EXPECT_EQ(call({uint16_t(0x0680 | al), uint16_t(c.sector_size), uint16_t(cylinders - 1),
                        uint16_t((heads - 1) << 8 | (sectors - 1))}),
                  0x00);
        EXPECT_TRUE(buffer_holds(last, 1, c.sector_size)) << last;
    }
}

// A host disk without room (the process's file-size limit stands in for
// one, with SIGXFSZ at its default action as in most hosts): INT 1Bh WRITE
// of the last sector and FORMAT of the last track answer an error in every
// format, on a SASI drive type and other disks through the SASI/IDE BIOS
// and on SCSI; the file keeps every byte and the process goes on. With the
// limit lifted the write lands.
TEST_F(HddBiosTest, WritesPastTheFileSizeLimitAnswerAnErrorOnEveryInterface) {
    const Bytes data = patterned(5440, 512); // 80 cylinders x 4 heads x 17 sectors
    const Bytes vhd = qemu_vhd(dir_, data);
    ASSERT_EQ(vhd.size(), data.size() + 512) << "qemu-img failed or chose another size";
    const Bytes thd = concat(thd_header(20), patterned(5280, 256));
    const Bytes nhd = concat(nhd_header(512, 80, 4, 17, 512), data);
    const Bytes hdi = concat(hdi_header(4096, 2785280, 512, 17, 4, 80), data);
    // SASI drive type 0: 153 cylinders, 4 heads, 33 sectors of 256 bytes.
    const Bytes sasi = concat(nhd_header(512, 153, 4, 33, 256), patterned(153 * 4 * 33, 256));
    struct Case {
        const char *name;
        uint32_t drive;
        Bytes image;
        uint32_t trailer, sector_size; // bytes behind the sectors
    } cases[] = {
        {"sasi.nhd", 0x00, sasi, 0, 256},
        {"ide.thd", 0x00, thd, 0, 256},
        {"ide.nhd", 0x00, nhd, 0, 512},
        {"ide.hdi", 0x00, hdi, 0, 512},
        {"ide.slh", 0x00, concat(slh_header(512, 80, 4, 17), data), 0, 512},
        {"ide.vhd", 0x00, vhd, 512, 512},
        {"ideplain", 0x00, hdi, 0, 512},
        {"scsi.hdd", 0x20, concat(virtual98_header(512, 17, 4, 80, 5440), data), 0, 512},
        {"scsi.hdn", 0x20, data, 0, 512},
        {"scsi.nhd", 0x20, nhd, 0, 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = mount_alone(c.drive, c.name, c.image);
        const uint8_t al = uint8_t(c.drive);
        const uint8_t sense = call({uint16_t(0x8400 | al), 0, 0, 0});
        EXPECT_LT(sense, 0x20);
        if (c.image == sasi) {
            EXPECT_EQ(sense, 0x00) << "SASI drive type 0";
        }
        const uint16_t cylinders = cpu_reg16(REG_ECX);
        const uint8_t heads = cpu_reg8(REG_EDX + 4), sectors = cpu_reg8(REG_EDX);
        const uint32_t last = (uint32_t(cylinders) * heads * sectors) - 1;
        fill_buffer(0x6D, c.sector_size);
        const Regs write{uint16_t(0x0500 | al), uint16_t(c.sector_size), uint16_t(last), uint16_t(last >> 16)};
        // The last track (the SCSI side formats only whole units).
        const Regs format{uint16_t(0x0D80 | al), 0, uint16_t(cylinders - 1), uint16_t((heads - 1) << 8)};
        const bool formats = !(c.drive & 0x20);
        {
            FileSizeLimit limit(c.image.size() / 2);
            EXPECT_GE(call(write), 0x20);
            if (formats) {
                EXPECT_GE(call(format), 0x20);
            }
            sxsi_release_handles();
        }
        EXPECT_EQ(read_file(path), c.image);
        if (formats) {
            EXPECT_EQ(call(format), 0x00) << "with room";
        }
        EXPECT_EQ(call(write), 0x00) << "with room";
        const Bytes after = read_file(path);
        const size_t data_bytes = c.image == sasi ? sasi.size() - 512 : c.sector_size == 256 ? thd.size() - 256 : data.size();
        const size_t at = c.image.size() - c.trailer - data_bytes + size_t{last} * c.sector_size;
        ASSERT_GE(after.size(), at + c.sector_size);
        EXPECT_EQ(Bytes(after.begin() + ptrdiff_t(at), after.begin() + ptrdiff_t(at + c.sector_size)),
                  Bytes(c.sector_size, 0x6D));
        sxsi_close(c.drive);
    }
}

// A hard-disk write the guest was told of is in the image file when the
// call returns: a process killed right after it (kill -9, no exit code
// runs) leaves the sector new in the file, on the SASI/IDE and the SCSI side.
TEST_F(HddBiosTest, AcknowledgedWritesSurviveAKilledProcess) {
    const Bytes data = patterned(5440, 512); // 80 cylinders x 4 heads x 17 sectors
    const struct Case {
        const char *name;
        uint32_t drive;
        Bytes image;
        uint32_t sector_size, header;
    } cases[] = {
        {"ide.nhd", 0x00, concat(nhd_header(512, 80, 4, 17, 512), data), 512, 512},
        {"ide.thd", 0x00, concat(thd_header(20), patterned(5280, 256)), 256, 256},
        {"scsi.hdn", 0x20, data, 512, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = mount_alone(c.drive, c.name, c.image);
        const uint8_t al = uint8_t(c.drive);
        constexpr uint32_t kSector = 100;
        int ack[2];
        ASSERT_EQ(pipe(ack), 0);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ack[0]);
            fill_buffer(0x5A, c.sector_size);
            const uint8_t status = call({uint16_t(0x0500 | al), uint16_t(c.sector_size), kSector, 0});
            if (write(ack[1], &status, 1) != 1) _exit(3);
            for (;;)
                pause();
        }
        close(ack[1]);
        uint8_t status = 0xFF;
        const bool answered = read(ack[0], &status, 1) == 1;
        close(ack[0]);
        kill(child, SIGKILL);
        int wait_status = 0;
        ASSERT_EQ(waitpid(child, &wait_status, 0), child);
        ASSERT_TRUE(answered);
        ASSERT_EQ(status, 0x00) << "the write was acknowledged";
        const Bytes after = read_file(path);
        const size_t at = c.header + size_t{kSector} * c.sector_size;
        ASSERT_EQ(after.size(), c.image.size());
        EXPECT_EQ(Bytes(after.begin() + ptrdiff_t(at), after.begin() + ptrdiff_t(at + c.sector_size)),
                  Bytes(c.sector_size, 0x5A));
        sxsi_close(c.drive);
    }
}

TEST_F(HddBiosTest, AddressesOutsideTheDeviceAnswerD0hWithoutATransfer) {
    mount_small_nhd(0);
    struct Case {
        Regs r;
        uint8_t status;
        uint32_t first; // sector expected in the buffer
    } cases[] = {
        {{0x0680, 0x200, 2, 0x0310}, 0x00, (3 + 4 * 2) * 17 + 0x10}, // CHS: cylinder 2, head 3, sector 16
        {{0x0680, 0x200, 2, 0x0311}, 0xD0, 0},                       // DL = sectors per track
        {{0x0680, 0x200, 2, 0x0400}, 0xD0, 0},                       // DH = heads
        {{0x0680, 0x200, 10, 0x0000}, 0xD0, 0},                      // CX = cylinders
        {{0x0600, 0x200, 679, 0}, 0x00, 679},                        // the last sector by number
        {{0x0600, 0x200, 680, 0}, 0xD0, 0},                          // one past it
        {{0x0600, 0x200, 0, 1}, 0xD0, 0},                            // DL: sector 10000h
        {{0x0600, 0x400, 679, 0}, 0x40, 679},                        // the second sector is beyond
    };
    for (const Case &c : cases) {
        fill_buffer(0xAA, 0x400);
        EXPECT_EQ(call(c.r), c.status) << std::hex << c.r.cx << " " << c.r.dx;
        if (c.status == 0xD0) {
            EXPECT_EQ(main_memory[kBuffer], 0xAA);
        } else {
            EXPECT_TRUE(buffer_holds(c.first, 1, 512)) << std::hex << c.r.cx;
        }
    }
}

TEST_F(HddBiosTest, NoDeviceNoDiscNoInterfaceAnswer60h) {
    mount_small_nhd(0);
    ASSERT_EQ(sxsi_set_device_type(1, SXSI_DEVICE_CDROM), 0); // a CD-ROM drive without a disc
    EXPECT_EQ(call({0x0601, 0x200, 0, 0}), 0x60);
    EXPECT_EQ(call({0x0402, 0, 0, 0}), 0x60); // unit 2: nothing there
    EXPECT_EQ(call({0x0420, 0, 0, 0}), 0x60); // SCSI id 0: nothing there
    pccore.disk_if = 0;
    EXPECT_EQ(call({0x0400, 0, 0, 0}), 0x60);
    mount_small_nhd(0x21);
    EXPECT_EQ(call({0x0421, 0, 0, 0}), 0x60);
}

TEST_F(HddBiosTest, LargeDevicesTakeTheFixedGeometry) {
    // 18750 cylinders x 64 heads x 250 sectors = 300,000,000 sectors, sparse.
    const uint64_t sectors = 300000000;
    mount(0, "large.nhd", nhd_header(512, 18750, 64, 250, 512), 512 + sectors * 512);
    Regs r{0x8400, 0, 0, 0};
    EXPECT_EQ(call(r), 0x0F);
    EXPECT_EQ(cpu_reg16(REG_ECX), 4613);
    EXPECT_EQ(cpu_reg16(REG_EDX), 0xFFFF);
    EXPECT_EQ(cpu_reg16(REG_EBX), 512);
    // CHS: cylinder x 65025 + head x 255 + sector; the last whole cylinder is 4612.
    fill_buffer(0x55, 0x200);
    EXPECT_EQ(call({0x0680, 0x200, 4612, 0xFEFE}), 0x00);
    EXPECT_EQ(main_memory[kBuffer], 0x00); // the sparse file reads zeros
    EXPECT_EQ(call({0x0680, 0x200, 4613, 0}), 0xD0);
    // Sector numbers above FFFFFFh take all of DX.
    EXPECT_EQ(call({0x0600, 0x200, 0xA2FF, 0x11E1}), 0x00); // 299,999,999
    EXPECT_EQ(call({0x0600, 0x200, 0xA300, 0x11E1}), 0xD0); // 300,000,000
}

TEST_F(HddBiosTest, SectorsAbove4096BytesAnswerD0h) {
    mount(0, "big.nhd", concat(nhd_header(512, 2, 1, 2, 8192), Bytes(4 * 8192, 1)));
    EXPECT_EQ(call({0x0600, 0x200, 0, 0}), 0xD0);
    EXPECT_EQ(call({0x0500, 0x200, 0, 0}), 0xD0);
    EXPECT_EQ(call({0x0D00, 0, 0, 0}), 0xD0);
}

TEST_F(HddBiosTest, SasiDriveTypeFollowsTheCapacityThresholds) {
    struct Case {
        uint16_t cylinders;
        uint8_t type;
    } cases[] = {{153, 0x00}, {154, 0x00}, {155, 0x01}, {232, 0x01}, {233, 0x02},
                 {299, 0x02}, {300, 0x03}, {614, 0x03}, {615, 0x04}, {616, 0x0F}};
    for (const Case &c : cases) {
        sxsi_close(0);
        mount(0, "t" + std::to_string(c.cylinders) + ".thd", thd_header(c.cylinders),
              256 + uint64_t{c.cylinders} * 8 * 33 * 256);
        EXPECT_EQ(call({0x0400, 0, 0, 0}), c.type) << c.cylinders;
    }
    // Anything but 33 sectors of at most 8 heads: 0Fh.
    sxsi_close(0);
    mount_small_nhd(0);
    EXPECT_EQ(call({0x8400, 0, 0, 0}), 0x0F);
    EXPECT_EQ(cpu_reg16(REG_ECX), 10);
    EXPECT_EQ(cpu_reg16(REG_EDX), 0x0411);
}

TEST_F(HddBiosTest, FormatChecksDlAndFillsTracks) {
    mount_small_nhd(0);
    mount_small_nhd(0x20);
    EXPECT_EQ(call({0x0D80, 0, 0, 0x0001}), 0x30); // DL not 0
    EXPECT_EQ(call({0x0D80, 0, 10, 0}), 0xD0);     // cylinder 10 does not exist
    EXPECT_EQ(call({0x8D00, 0, 0, 0}), 0xD0);      // no whole-unit format on the SASI side
    EXPECT_EQ(call({0x0D80, 0, 1, 0x0200}), 0x00); // cylinder 1, head 2
    fill_buffer(0);
    EXPECT_EQ(call({0x0600, 0x200, (2 + 4) * 17, 0}), 0x00);
    EXPECT_EQ(main_memory[kBuffer], 0xE5);
    EXPECT_EQ(call({0x0600, 0x200, (2 + 4) * 17 - 1, 0}), 0x00);
    EXPECT_TRUE(buffer_holds((2 + 4) * 17 - 1, 1, 512));
    // The SCSI side formats the whole unit.
    EXPECT_EQ(call({0x8D20, 0, 0, 0}), 0x00);
    fill_buffer(0);
    EXPECT_EQ(call({0x0620, 0x200, 679, 0}), 0x00);
    EXPECT_EQ(main_memory[kBuffer + 511], 0xE5);
}

// A whole-unit format of a unit of tens of megabytes takes one bounded step
// per call: between steps the slice ends, the trap NOP runs again and the
// caller's registers and flags are as it left them. At the end AH is 0 and
// every byte of the unit in the image file holds E5h.
TEST_F(HddBiosTest, WholeUnitFormatRunsInStepsOverTheWholeImage) {
    // 80 cylinders of 8 heads and 128 sectors of 512 bytes: 40 MiB, 64 KiB a track.
    const Bytes header = nhd_header(512, 80, 8, 128, 512);
    const uint64_t data = uint64_t{80} * 8 * 128 * 512;
    mount(0x20, "big.nhd", header, header.size() + data);
    mount_small_nhd(0x21);
    struct Case {
        const char *name;
        bool interleave; // a whole-unit format of another unit between the first two steps
        int calls;       // 4 MiB of tracks a step; the other request starts this one over
    } cases[] = {{"alone", false, 10}, {"interleaved", true, 11}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh image each round, mounted anew: a file rewritten under a
        // mounted unit is another disk to it.
        sxsi_close(0x20);
        mount(0x20, "big.nhd", header, header.size() + data);
        const Regs request{0x8D20, 0x1234, 0x5678, 0x9ABC};
        enter(request);
        int calls = 1;
        while (wants_rerun() && calls < 100) {
            EXPECT_LE(cpu_state.remain_clock, 0);
            EXPECT_EQ(cpu_reg16(REG_EAX), request.ax);
            EXPECT_EQ(cpu_reg16(REG_EBX), request.bx);
            EXPECT_EQ(cpu_reg16(REG_ECX), request.cx);
            EXPECT_EQ(cpu_reg16(REG_EDX), request.dx);
            EXPECT_EQ(memory_load16(&main_memory[kFrameFlags]), 0x0202);
            if (c.interleave && calls == 1) {
                EXPECT_EQ(call({0x8D21, 0, 0, 0}), 0x00);
                enter(request);
            } else {
                rerun();
            }
            calls++;
        }
        EXPECT_EQ(status_of(request), 0x00);
        EXPECT_EQ(calls, c.calls);
        const Bytes image = read_file(dir_.path("big.nhd"));
        ASSERT_EQ(image.size(), header.size() + data);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), image.begin()));
        EXPECT_EQ(size_t(std::count(image.begin() + header.size(), image.end(), 0xE5)), data);
    }
}

TEST_F(HddBiosTest, ScsiTableRoundTripsThroughSetAndSense) {
    mount_small_nhd(0x20);
    mount(0x21, "two.hds", Bytes(2 * 8 * 32 * 512, 0)); // 2 cylinders of 8 heads, 32 sectors
    EXPECT_EQ(call({0x0320, 0, 0, 0}), 0x00);
    EXPECT_EQ(main_memory[0x0482], 0x03);
    EXPECT_EQ(call({0x4420, 0, 0, 0}), 0x00);
    EXPECT_EQ(cpu_reg16(REG_EBX), 2); // filled by initialise
    EXPECT_EQ(call({0x8420, 0, 0, 0}), 0x00);
    EXPECT_EQ(cpu_reg16(REG_ECX), 10);
    EXPECT_EQ(cpu_reg16(REG_EDX), 0x0411);
    EXPECT_EQ(cpu_reg16(REG_EBX), 512);
    struct Case {
        Regs set;
        uint16_t cx, dx, bx;
    } cases[] = {
        {{0x2420, 512, 1000, 0x0820}, 1000, 0x0820, 512},
        {{0x2420, 1024, 4095, 0x0F3F}, 4095, 0x0F3F, 1024},
        {{0x2420, 256, 4096, 0x0811}, 4096, 0x0811, 256},
        {{0x2420, 512, 0xABCD, 0x0420}, 0xABCD, 0x0420, 512},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(call(c.set), 0x00);
        EXPECT_EQ(call({0x8420, 0, 0, 0}), 0x00);
        EXPECT_EQ(cpu_reg16(REG_ECX), c.cx) << c.cx;
        EXPECT_EQ(cpu_reg16(REG_EDX), c.dx) << c.cx;
        EXPECT_EQ(cpu_reg16(REG_EBX), c.bx) << c.cx;
        EXPECT_EQ(call({0x4420, 0, 0, 0}), 0x00);
        EXPECT_EQ(cpu_reg16(REG_EBX), 1) << c.cx; // set by AH = 24h, not by initialise
    }
    // Sector length check and function 0Ch.
    EXPECT_EQ(call({0x0A20, 0x0200, 0, 0}), 0x00); // 128 << 2 = 512
    EXPECT_EQ(call({0x0A20, 0x0100, 0, 0}), 0x40);
    cpu_reg16(REG_ECX) = 0x1234;
    EXPECT_EQ(call({0x0C20, 0, 0x1234, 0}), 0x00);
    EXPECT_EQ(cpu_reg16(REG_ECX), 0);
    EXPECT_EQ(call({0x0021, 0, 0, 0}), 0x40);
}

TEST_F(HddBiosTest, SasiInitialiseMarksTheAttachedHardDisks) {
    mount_small_nhd(1);
    ASSERT_EQ(sxsi_set_device_type(2, SXSI_DEVICE_CDROM), 0);
    memory_store16(&main_memory[0x055C], 0xF0F7);
    EXPECT_EQ(call({0x0301, 0, 0, 0}), 0x00);
    EXPECT_EQ(memory_load16(&main_memory[0x055C]), 0xF2F7);
}

TEST_F(HddBiosTest, BootCountdownGivesUpTheSliceWhileReturnIsHeld) {
    mount_small_nhd(0);
    bios_boot_countdown = 3;
    EXPECT_EQ(call({0x0600, 0x200, 0, 0}), 0x00);
    EXPECT_GT(cpu_state.remain_clock, 0);
    EXPECT_EQ(bios_boot_countdown, 2);
    keystat_key_down(0x1C);
    EXPECT_EQ(call({0x0600, 0x200, 0, 0}), 0x00);
    EXPECT_LT(cpu_state.remain_clock, 0); // the slice ends (the transfer's clocks come on top)
    EXPECT_EQ(bios_boot_countdown, 1);
    EXPECT_NE(keystat_key_state(0x1C), kKeyUp);
    call({0x0400, 0, 0, 0}); // a sense takes the key as answered
    EXPECT_EQ(keystat_key_state(0x1C), kKeyUp);
    EXPECT_EQ(bios_boot_countdown, 0);
}

TEST_F(HddBiosTest, VirtualModeReadQueuesTheIdeRegisterTraffic) {
    mount_small_nhd(0);
    cpu_state.protected_mode = 1;
    main_memory[0x05BA] = 0x01;
    main_memory[0x05BB] = 0x03;
    cpu_state.eflags = FLAG_VM;
    // Two sectors from cylinder 2, head 3, sector 15: the last is sector 16.
    EXPECT_EQ(call({0x0680, 0x400, 2, 0x030F}), 0x00);
    EXPECT_TRUE(buffer_holds((3 + 4 * 2) * 17 + 15, 2, 512));
    EXPECT_EQ(main_memory[0x05BA], 0x03);
    EXPECT_EQ(main_memory[0x05BB], 0x00);
    // The stub now holds the first replayed access, IN AL,DX from 430h; the
    // rest wait in the queue, the first pushed at the bottom.
    EXPECT_EQ(main_memory[0xFD8A9], 0xEC);
    EXPECT_EQ(cpu_reg16(REG_EDX), 0x430);
    ASSERT_EQ(biosioemu.count, 8);
    const struct {
        uint16_t port;
        uint8_t kind, data;
    } expected[8] = {{0x644, 0, 2}, {0x646, 0, 17},   {0x64A, 0, 0}, {0x648, 0, 2},
                     {0x64E, 2, 0}, {0x64C, 0, 0xA3}, {0x432, 2, 0}, {0x432, 0, 0}};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(biosioemu.entries[i].port, expected[i].port) << i;
        EXPECT_EQ(biosioemu.entries[i].kind, expected[i].kind) << i;
        EXPECT_EQ(biosioemu.entries[i].data, expected[i].data) << i;
    }
}

} // namespace
