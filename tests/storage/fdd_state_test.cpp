// The "FDD" state chunk: drive paths, type codes and read-only flags travel
// through a state file; a path is opened again only while it is the image
// the host has in that bay, and a read-only flag set there stays set.
#include <gtest/gtest.h>

#include "fdd_test_support.h"
#include "floppy_images.h"
#include "core/machine_config.h"
#include "machine/statsave.h"
#include "tests/machine/machine_test_support.h"

namespace {

class FddStateTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        dir = std::filesystem::temp_directory_path() / ("fdd_state_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        image = floppy_headerless(floppy_pattern_disk({160, 9, 512, 0}));
        for (const char *name : {"a.d88", "b.img", "c.img"})
            write_file(dir / name, image);
    }
    void TearDown() override {
        MachineTest::TearDown();
        std::filesystem::remove_all(dir);
    }
    std::string path(const char *name) const { return (dir / name).string(); }
    // The host's bays: what the machine has been told is mounted.
    void mount(int drive, const char *name, uint32_t type, int read_only) {
        std::strcpy(machine_config.fdd_path[drive], path(name).c_str());
        fdd_set_image(drive, path(name).c_str(), type, read_only);
        ASSERT_TRUE(fdd_is_ready(drive));
    }

    std::filesystem::path dir;
    std::vector<uint8_t> image;
};

TEST_F(FddStateTest, DrivesRoundTripThroughTheStateFile) {
    mount(0, "a.d88", FDD_TYPE_BETA, 0);
    mount(2, "b.img", 0, 1);
    const std::string state = path("s.sav");
    ASSERT_EQ(statsave_save(state.c_str()), 0);

    // The records: path, type code and read-only flag of each drive in order.
    const std::vector<uint8_t> file = read_file(state);
    size_t at = kStatsaveFileHeaderSize;
    size_t record = 0;
    while (at + 16 <= file.size()) {
        uint32_t size;
        std::memcpy(&size, &file[at + 12], 4);
        if (std::strncmp(reinterpret_cast<const char *>(&file[at]), "FDD", 10) == 0) {
            // Then each drive's NFD r0 format pass: next track and where it goes.
            EXPECT_EQ(size, 4 * kStatsaveDiskPathSize + 4 * 2 * sizeof(uint32_t));
            record = at + 16;
        }
        at += 16 + ((size + 15) & ~15u);
    }
    ASSERT_NE(record, 0u);
    auto field = [&](int drive, size_t offset) {
        int32_t v;
        std::memcpy(&v, &file[record + drive * kStatsaveDiskPathSize + offset], 4);
        return v;
    };
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[record])), path("a.d88"));
    EXPECT_EQ(uint32_t(field(0, 4096)), FDD_TYPE_BETA);
    EXPECT_EQ(field(2, 4100), 1);
    EXPECT_EQ(file[record + kStatsaveDiskPathSize], 0) << "drive 1 is empty";
    EXPECT_NE(field(0, 4104), 0) << "the image's date";

    for (int d = 0; d < 4; ++d)
        fdd_eject(d);
    ASSERT_EQ(statsave_load(state.c_str()), 0);
    EXPECT_EQ(std::string(fdd_get_image_info(0).path), path("a.d88"));
    EXPECT_EQ(fdd_get_image_info(0).type_code, FDD_TYPE_BETA);
    EXPECT_FALSE(fdd_is_write_protected(0));
    EXPECT_FALSE(fdd_is_ready(1));
    EXPECT_EQ(std::string(fdd_get_image_info(2).path), path("b.img"));
    EXPECT_TRUE(fdd_is_write_protected(2));

    // Saving again gives the same file.
    ASSERT_EQ(statsave_save(path("t.sav").c_str()), 0);
    EXPECT_TRUE(read_file(path("t.sav")) == file);
}

TEST_F(FddStateTest, OnlyTheImageMountedNowIsReopened) {
    mount(0, "a.d88", FDD_TYPE_BETA, 0);
    mount(1, "b.img", 0, 0);
    const std::string state = path("s.sav");
    ASSERT_EQ(statsave_save(state.c_str()), 0);

    // The host has since put another disk into drive 0, emptied drive 1
    // and set the write-protect tab of drive 0.
    mount(0, "c.img", 0, 0);
    fdd_set_write_protect(0, 1);
    fdd_eject(1);
    machine_config.fdd_path[1][0] = '\0';
    ASSERT_EQ(statsave_load(state.c_str()), 0);
    EXPECT_EQ(std::string(fdd_get_image_info(0).path), path("c.img"));
    EXPECT_TRUE(fdd_is_write_protected(0));
    EXPECT_FALSE(fdd_is_ready(1));

    // The same disk in the bay, write-protected by the user: it stays so.
    mount(0, "a.d88", FDD_TYPE_BETA, 0);
    fdd_set_write_protect(0, 1);
    ASSERT_EQ(statsave_load(state.c_str()), 0);
    EXPECT_EQ(fdd_get_image_info(0).type_code, FDD_TYPE_BETA);
    EXPECT_TRUE(fdd_is_write_protected(0));
}

} // namespace
