// The bootstrap's hard-disk and CD branches. Sector 0 of an attached image
// goes to 1FC0:0000 and the boot device names its unit; a volume made by
// mkfs.fat (hard disks) or xorriso (CDs) with the test IPL as its boot
// record then boots through INT 1Bh, and the IPL shows its first file's text
// and the boot device on text row 0, read back off the frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/storage/boot_disk.h"
#include "tests/storage/hdd_images.h"

namespace {

std::string switch5(const char *value) {
    return std::string("{\"mem_switches\":\"48 05 04 00 ") + value + " 00 00 6e\"}";
}

std::string bay(const char *name, const std::string &path) {
    return std::string("\"") + name + "\":\"" + path + "\"";
}

TEST(DiskBoot, SectorZeroOfAHardDiskIsLoadedInEveryOrderThatReachesIt) {
    ScratchDir dir;
    Bytes payload = marker_payload(17 * 4 * 80, 512);
    payload[0] = 0xEB; // JMP $
    payload[1] = 0xFE;
    const std::string path = dir.path("boot.hdi");
    write_file(path, concat(hdi_header(4096, uint32_t(payload.size()), 512, 17, 4, 80), payload));
    struct Case {
        const char *bay;
        const char *switch5;
        uint8_t device;
    } cases[] = {
        {"hdd0", "a0", 0x80}, // first SASI/IDE disk
        {"hdd0", "01", 0x80}, // automatic: after the floppies
        {"hdd0", "c0", 0x80}, // SCSI first, none there: automatic
        {"hdd0", "b0", 0x80}, // second disk absent: automatic
        {"scsi0", "c0", 0xA0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.bay) + " with memory switch 5 = " + c.switch5);
        const BootScreen screen = boot_session(switch5(c.switch5), "{" + bay(c.bay, path) + "}", 700);
        EXPECT_EQ(screen.boot_device, c.device);
        EXPECT_EQ(screen.boot_buffer, Bytes(payload.begin(), payload.begin() + 1024));
    }
}

// The FAT16 volumes the hard-disk images wrap, each with the hard-disk IPL.
struct Volumes {
    Bytes fat512; // 5440 sectors: 80 cylinders x 4 heads x 17 sectors of 512 bytes
    Bytes thd;    // 42 cylinders x 8 heads x 33 sectors of 256 bytes, as 512-byte FAT sectors
    Bytes qemu;   // fat512 as qemu-img's fixed VHD
};

constexpr uint32_t kThdCylinders = 42;

// A 5440-sector volume in an NHD image of 80 cylinders, 4 heads, 17 sectors.
Bytes nhd_image(const Bytes &volume) {
    return concat(nhd_header(512, 80, 4, 17, 512), volume);
}

TEST(DiskBoot, EveryHardDiskFormatBootsTheIplThroughTheDiskBios) {
    ScratchDir dir;
    Volumes v;
    v.fat512 = boot_hdd_volume(dir, 5440, 512);
    v.thd = boot_hdd_volume(dir, kThdCylinders * 8 * 33 / 2, 512);
    ASSERT_FALSE(v.fat512.empty()) << "mkfs.fat/mcopy failed";
    ASSERT_FALSE(v.thd.empty()) << "mkfs.fat/mcopy failed";
    v.qemu = qemu_vhd(dir, v.fat512);
    ASSERT_FALSE(v.qemu.empty()) << "qemu-img failed";

    const auto thd = [](const Volumes &x) { return concat(thd_header(kThdCylinders), x.thd); };
    const auto nhd = [](const Volumes &x) { return nhd_image(x.fat512); };
    const auto hdi = [](const Volumes &x) {
        return concat(hdi_header(4096, 2785280, 512, 17, 4, 80), x.fat512);
    };
    const auto plain = [](const Volumes &x) { return x.fat512; };
    struct Case {
        const char *bay;
        const char *name; // the extension picks the format
        std::function<Bytes(const Volumes &)> build;
        const char *switch5; // a0 first SASI/IDE disk, c0 SCSI, 01 automatic
        uint8_t device;
    } cases[] = {
        {"hdd0", "boot.thd", thd, "a0", 0x80},
        {"hdd0", "boot.thd", thd, "01", 0x80},
        {"hdd0", "boot.nhd", nhd, "a0", 0x80},
        {"hdd0", "boot.nhd", nhd, "01", 0x80},
        {"hdd0", "boot.hdi", hdi, "a0", 0x80},
        {"hdd0", "boot.hdi", hdi, "01", 0x80},
        {"hdd0", "boot.slh", [](const Volumes &x) { return concat(slh_header(512, 80, 4, 17), x.fat512); },
         "a0", 0x80},
        {"hdd0", "boot.vhd", [](const Volumes &x) { return x.qemu; }, "a0", 0x80},
        {"hdd0", "bootdisk", hdi, "a0", 0x80}, // headerless: no extension
        {"hdd0", "bootdisk", hdi, "01", 0x80},
        {"scsi0", "boot.hdd",
         [](const Volumes &x) { return concat(virtual98_header(512, 17, 4, 80, 5440), x.fat512); }, "c0",
         0xA0},
        {"scsi0", "boot.hdn", plain, "c0", 0xA0},
        {"scsi0", "boot.hds", plain, "c0", 0xA0},
        {"scsi0", "boot.nhd", nhd, "c0", 0xA0},
        {"scsi0", "boot.nhd", nhd, "01", 0xA0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.bay) + " " + c.name + " with memory switch 5 = " + c.switch5);
        const std::string path = dir.path(c.name);
        const Bytes image = c.build(v);
        write_file(path, image);
        const BootScreen screen = boot_session(switch5(c.switch5), "{" + bay(c.bay, path) + "}");
        EXPECT_EQ(screen.boot_device, c.device);
        ASSERT_FALSE(screen.rows.empty());
        EXPECT_EQ(screen.rows[0], boot_row(kMarkerText, c.device));
        EXPECT_EQ(read_file(path), image) << "booting writes nothing";
    }
}

// The same NHD boot as a user runs it: the headless host with the disk in
// the first IDE bay, its picture read back.
TEST(DiskBoot, HeadlessHostBootsTheNhdDisk) {
    ScratchDir dir;
    const Bytes volume = boot_hdd_volume(dir, 5440, 512);
    ASSERT_FALSE(volume.empty());
    const std::string disk = dir.path("boot.nhd");
    write_file(disk, nhd_image(volume));
    EXPECT_EQ(host_boot_row("{" + bay("hdd0", disk) + "}", dir.path("boot.png")),
              boot_row(kMarkerText, 0x80));
}

// A CD whose system area ends its first 1024 bytes with 55h AAh boots ahead
// of the hard disks. Its boot device is the BIOS's unit number, which counts
// the hard disks first: 80h alone, 82h behind two hard disks. Without the
// mark the disc is passed over and the hard disk boots.
TEST(DiskBoot, AMarkedCdBootsAndAnUnmarkedOneIsPassedOver) {
    ScratchDir dir;
    const std::string marked = dir.path("marked.iso"), unmarked = dir.path("unmarked.iso"),
                      disk0 = dir.path("boot0.nhd"), disk1 = dir.path("boot1.nhd");
    const Bytes marked_iso = boot_cd_iso(dir, "CD BOOT");
    ASSERT_FALSE(marked_iso.empty()) << "xorriso failed";
    write_file(marked, marked_iso);
    Bytes unmarked_iso = marked_iso;
    unmarked_iso[1022] = unmarked_iso[1023] = 0;
    write_file(unmarked, unmarked_iso);
    const Bytes volume = boot_hdd_volume(dir, 5440, 512);
    ASSERT_FALSE(volume.empty());
    for (const std::string &disk : {disk0, disk1})
        write_file(disk, nhd_image(volume));

    struct Case {
        std::string media;
        bool cd; // the disc booted, else the hard disk
        uint8_t device;
    } cases[] = {
        {"{" + bay("cd0", marked) + "}", true, 0x80},
        {"{" + bay("hdd0", disk0) + "," + bay("hdd1", disk1) + "," + bay("cd0", marked) + "}", true, 0x82},
        {"{" + bay("hdd0", disk0) + "," + bay("cd0", unmarked) + "}", false, 0x80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.media);
        const BootScreen screen = boot_session("", c.media);
        EXPECT_EQ(screen.boot_device, c.device);
        ASSERT_FALSE(screen.rows.empty());
        EXPECT_EQ(screen.rows[0], boot_row(c.cd ? "CD BOOT" : kMarkerText, c.device));
        if (c.cd) {
            EXPECT_TRUE(screen.equipment & (0x100 << (c.device - 0x80))) << "the booting CD unit is equipped";
            EXPECT_EQ(screen.boot_buffer, Bytes(marked_iso.begin(), marked_iso.begin() + 1024));
        }
    }
}

} // namespace
