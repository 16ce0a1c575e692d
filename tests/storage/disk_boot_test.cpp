// The bootstrap's hard-disk branches: sector 0 of an attached image goes to
// 1FC0:0000 and the boot device names its unit. The sector here is a closed
// loop (JMP $) over the marker text; booting a whole system from a hard disk
// needs the hard-disk BIOS behind INT 1Bh.
#include <gtest/gtest.h>

#include <string>

#include "tests/storage/boot_disk.h"
#include "tests/storage/hdd_images.h"

namespace {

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
        const std::string options =
            std::string("{\"mem_switches\":\"48 05 04 00 ") + c.switch5 + " 00 00 6e\"}";
        const BootScreen screen =
            boot_session(options, std::string("{\"") + c.bay + "\":\"" + path + "\"}", 700);
        EXPECT_EQ(screen.boot_device, c.device);
        EXPECT_EQ(screen.boot_buffer, Bytes(payload.begin(), payload.begin() + 1024));
    }
}

} // namespace
