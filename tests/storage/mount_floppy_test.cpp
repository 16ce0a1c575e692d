// Floppy changes from the host as the guest sees them through the
// controller: not ready at once, the new disk 20 frames later.
#include <gtest/gtest.h>

#include "core/host_platform.h"
#include "bus/event.h"
#include "storage/storage.h"
#include "tests/storage/fdc_test_support.h"

namespace {

class MountFloppyTest : public FdcMachineTest {
  protected:
    // SENSE INTERRUPT STATUS until nothing is pending: each drive's ST0.
    static Bytes pending_st0s() {
        Bytes st0s;
        for (int i = 0; i < 5; ++i) {
            send({0x08});
            const Bytes r = result();
            if (r.size() != 2) break;
            st0s.push_back(r[0]);
        }
        return st0s;
    }
};

TEST_F(MountFloppyTest, ChangeEjectsAtOnceAndInsertsTwentyFramesLater) {
    const std::string first = insert_2hd(1);
    const std::string second = dir.path("second.hdm");
    write_file(second, pattern_2hd_image());

    mount_change_floppy(1, second.c_str(), 0, 0);
    EXPECT_FALSE(fdd_is_ready(1));
    EXPECT_EQ(std::string(machine_config.fdd_path[1]), second);
    EXPECT_EQ(pending_st0s(), Bytes{0xC8 | 1});
    for (int frame = 0; frame < 19; ++frame) pccore_exec_frame(0);
    EXPECT_FALSE(fdd_is_ready(1));
    EXPECT_EQ(pending_st0s(), Bytes{});
    pccore_exec_frame(0);
    EXPECT_TRUE(fdd_is_ready(1));
    EXPECT_EQ(std::string(fdd_get_image_info(1).path), second);
    EXPECT_EQ(pending_st0s(), Bytes{0xC0 | 1});
    EXPECT_TRUE(host_status_bits() & 0x80);

    // Without a path the drive and its configured path stay empty.
    mount_change_floppy(1, nullptr, 0, 0);
    EXPECT_EQ(pending_st0s(), Bytes{0xC8 | 1});
    for (int frame = 0; frame < 25; ++frame) pccore_exec_frame(0);
    EXPECT_FALSE(fdd_is_ready(1));
    EXPECT_EQ(machine_config.fdd_path[1][0], 0);
    EXPECT_EQ(pending_st0s(), Bytes{});

    // Drives that are not installed are left alone.
    mount_change_floppy(3, second.c_str(), 0, 0);
    for (int frame = 0; frame < 25; ++frame) pccore_exec_frame(0);
    EXPECT_FALSE(fdd_is_ready(3));
    EXPECT_EQ(pending_st0s(), Bytes{});
    fdc_equip_drive(3);
    mount_change_floppy(3, second.c_str(), 0, 1);
    for (int frame = 0; frame < 20; ++frame) pccore_exec_frame(0);
    EXPECT_TRUE(fdd_is_ready(3));
    EXPECT_TRUE(fdd_is_write_protected(3));
}

TEST_F(MountFloppyTest, InsertAtSessionStartPostsReady) {
    const std::string path = dir.path("boot.hdm");
    write_file(path, pattern_2hd_image());
    mount_insert_floppy(0, "", 0, 0);
    EXPECT_FALSE(fdd_is_ready(0));
    EXPECT_FALSE(event_is_queued(EVENT_FDC));
    mount_insert_floppy(0, path.c_str(), 0, 0);
    EXPECT_TRUE(fdd_is_ready(0));
    EXPECT_TRUE(host_status_bits() & 0x80);
    EXPECT_EQ(fdc.us, 0);
    irq_lines_clear();
    pccore_exec_frame(0);
    EXPECT_TRUE(irq_seen(11));
    EXPECT_EQ(pending_st0s(), Bytes{0xC0});
}

} // namespace
