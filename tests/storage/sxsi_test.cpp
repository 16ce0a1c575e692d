// The SxSI slots on a running machine: drive numbers, slots without image,
// the CD change cycle, released host files, the "SXSI" state chunk and the
// mount manager's hard-disk paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bus/event.h"
#include "machine/statsave.h"
#include "storage/sxsi.h"
#include "engine/core_descriptor.h"
#include "engine/media_bays.h"
#include "engine/session.h"
#include "tests/machine/machine_test_support.h"
#include "tests/storage/hdd_images.h"

namespace {

uint32_t fake_ms = 0;
uint32_t fake_clock() { return fake_ms; }

constexpr uint32_t kCdUnit = 2;

class SxsiMachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        configure_plain_machine(machine_config);
        fake_ms = 100000;
        sxsi_set_clock(fake_clock);
        hdd_ = dir_.path("disk.nhd");
        write_file(hdd_, concat(nhd_header(512, 20, 4, 17, 512), marker_payload(1360, 512)));
        for (const char *name : {"one.iso", "two.iso", "three.iso"}) {
            Bytes iso(2048 * 16, 0);
            std::memcpy(iso.data(), name, std::strlen(name));
            write_file(dir_.path(name), iso);
        }
    }
    void TearDown() override {
        pccore_term();
        sxsi_set_clock(nullptr);
    }
    // Powers the machine on with the configuration as the test left it.
    void power_on() {
        pccore_init();
        pccore_reset();
        use_test_halt();
        main_memory[0xFFFF0] = 0xF4;
    }
    void run_frames(int frames) {
        for (int i = 0; i < frames; ++i) pccore_exec_frame(0);
    }
    std::string iso(const char *name) const { return dir_.path(name); }
    // The image in a slot: its path, or "" when none is attached.
    static std::string attached(uint32_t drive) {
        const char *path = sxsi_get_image_path(drive);
        return path ? path : "";
    }

    ScratchDir dir_;
    std::string hdd_;
};

TEST_F(SxsiMachineTest, DriveNumbersNameTheirSlots) {
    power_on();
    struct Case {
        uint32_t drive;
        int slot_drive; // -1: no slot
    } cases[] = {{0x28, -1}, {0x04, -1}, {0x2F, -1}, {0x0C, -1}, {0x00, 0x00}, {0x93, 0x03}, {0x27, 0x27}, {0xF5, 0x25}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drive);
        SxsiDevice *slot = sxsi_get_device(c.drive);
        uint8_t buffer[512];
        if (c.slot_drive < 0) {
            EXPECT_EQ(slot, nullptr);
            EXPECT_EQ(sxsi_read(c.drive, 0, buffer, sizeof buffer), kSxsiNotReady);
            EXPECT_EQ(sxsi_write(c.drive, 0, buffer, sizeof buffer), kSxsiNotReady);
            EXPECT_EQ(sxsi_format(c.drive, 0), kSxsiNotReady);
            EXPECT_EQ(sxsi_open(c.drive, hdd_.c_str()), 1);
            EXPECT_EQ(sxsi_get_device_type(c.drive), 0);
            EXPECT_EQ(sxsi_set_device_type(c.drive, SXSI_DEVICE_HDD), 1);
            continue;
        }
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->drive_number, c.slot_drive);
        // A hard-disk slot without image answers 60h to everything.
        sxsi_close(c.drive);
        ASSERT_EQ(sxsi_set_device_type(c.drive, SXSI_DEVICE_HDD), 0);
        EXPECT_EQ(sxsi_read(c.drive, 0, buffer, sizeof buffer), kSxsiNotReady);
        EXPECT_EQ(sxsi_write(c.drive, 0, buffer, sizeof buffer), kSxsiNotReady);
        EXPECT_EQ(sxsi_format(c.drive, 0), kSxsiNotReady);
        EXPECT_EQ(sxsi_open(c.drive, ""), 1);
    }
}

// A changed CD is absent for 6000 ms of machine time; a second change in
// between is refused; an open request more than 5000 ms of wall clock after
// the change puts the waiting disc in at once.
TEST_F(SxsiMachineTest, CdChangeCycle) {
    std::snprintf(machine_config.cd_path[kCdUnit], kConfigPathSize, "%s", iso("one.iso").c_str());
    power_on();
    ASSERT_EQ(sxsi_get_device_type(kCdUnit), SXSI_DEVICE_CDROM);
    EXPECT_EQ(attached(kCdUnit), iso("one.iso"));

    EXPECT_EQ(sxsi_open(kCdUnit, iso("two.iso").c_str()), 1);
    EXPECT_EQ(attached(kCdUnit), "");
    EXPECT_STREQ(machine_config.cd_path[kCdUnit], "");
    uint8_t sector[2048];
    EXPECT_EQ(sxsi_read(kCdUnit, 0, sector, sizeof sector), kSxsiNotReady);
    const int64_t six_seconds = int64_t{pccore.real_clock} / 1000 * 6000;
    EXPECT_EQ(event_remaining(EVENT_CD_CHANGE), six_seconds);

    fake_ms += 4000;
    EXPECT_EQ(sxsi_open(kCdUnit, iso("three.iso").c_str()), 1);
    EXPECT_EQ(attached(kCdUnit), "");

    // Machine time: still absent just before the event, present after it.
    while (event_remaining(EVENT_CD_CHANGE) > int64_t{pccore.real_clock} / 50) {
        run_frames(1);
        ASSERT_EQ(attached(kCdUnit), "");
    }
    run_frames(3);
    EXPECT_FALSE(event_is_queued(EVENT_CD_CHANGE));
    EXPECT_EQ(attached(kCdUnit), iso("two.iso"));
    EXPECT_STREQ(machine_config.cd_path[kCdUnit], iso("two.iso").c_str());
    ASSERT_EQ(sxsi_read(kCdUnit, 0, sector, sizeof sector), kSxsiOk);
    EXPECT_EQ(std::memcmp(sector, "two.iso", 7), 0);

    // Wall clock: after 5000 ms the next request inserts the waiting disc and
    // is itself dropped; the event then finds nothing to do.
    EXPECT_EQ(sxsi_open(kCdUnit, iso("one.iso").c_str()), 1);
    fake_ms += 5000;
    EXPECT_EQ(sxsi_open(kCdUnit, iso("three.iso").c_str()), 1);
    EXPECT_EQ(attached(kCdUnit), "");
    fake_ms += 1;
    EXPECT_EQ(sxsi_open(kCdUnit, iso("three.iso").c_str()), 1);
    EXPECT_EQ(attached(kCdUnit), iso("one.iso"));
    while (event_is_queued(EVENT_CD_CHANGE)) run_frames(10);
    EXPECT_EQ(attached(kCdUnit), iso("one.iso"));

    // Ejecting succeeds, and so does ejecting the empty drive.
    EXPECT_EQ(sxsi_open(kCdUnit, nullptr), 0);
    EXPECT_EQ(attached(kCdUnit), "");
    std::snprintf(machine_config.cd_path[kCdUnit], kConfigPathSize, "%s", iso("one.iso").c_str());
    EXPECT_EQ(sxsi_open(kCdUnit, ""), 0);
    EXPECT_STREQ(machine_config.cd_path[kCdUnit], "");

    // A file that is no CD image leaves the empty drive empty.
    EXPECT_EQ(sxsi_open(kCdUnit, hdd_.c_str()), 1);
    EXPECT_EQ(attached(kCdUnit), "");
    EXPECT_STREQ(machine_config.cd_path[kCdUnit], "");
}

TEST_F(SxsiMachineTest, ReleasedFilesAreReopenedByTheNextTransfer) {
    std::snprintf(machine_config.ide_path[0], kConfigPathSize, "%s", hdd_.c_str());
    power_on();
    ASSERT_EQ(attached(0), hdd_);
    const SxsiDevice &slot = *sxsi_get_device(0);
    uint8_t pattern[512], back[512];
    std::memset(pattern, 0x3C, sizeof pattern);
    ASSERT_EQ(sxsi_write(0, 7, pattern, sizeof pattern), kSxsiOk);

    sxsi_release_handles();
    EXPECT_EQ(slot.flags, kSxsiAttached);
    ASSERT_EQ(sxsi_read(0, 7, back, sizeof back), kSxsiOk);
    EXPECT_EQ(std::memcmp(back, pattern, sizeof back), 0);
    EXPECT_EQ(slot.flags, kSxsiAttached | kSxsiOpen);

    // The file went away meanwhile: 60h, the slot stays attached, and the
    // next transfer after it is back succeeds.
    sxsi_release_handles();
    const std::string away = hdd_ + ".away";
    ASSERT_EQ(std::rename(hdd_.c_str(), away.c_str()), 0);
    EXPECT_EQ(sxsi_read(0, 7, back, sizeof back), kSxsiNotReady);
    EXPECT_EQ(slot.flags, kSxsiAttached);
    EXPECT_EQ(attached(0), hdd_);
    ASSERT_EQ(std::rename(away.c_str(), hdd_.c_str()), 0);
    EXPECT_EQ(sxsi_read(0, 7, back, sizeof back), kSxsiOk);
}

// Transfers charge their bytes to the CPU's slice; a slice already deep in
// debt (a format of a whole large unit charges gigabytes in one call) stays
// in debt instead of wrapping round to a full slice.
TEST_F(SxsiMachineTest, ChargedClocksNeverWrap) {
    std::snprintf(machine_config.ide_path[0], kConfigPathSize, "%s", hdd_.c_str());
    power_on();
    ASSERT_EQ(attached(0), hdd_);
    uint8_t sector[512] = {};
    for (const int32_t start : {INT32_MIN + 100, INT32_MIN / 2 + 100, -1000, 100000}) {
        cpu_state.remain_clock = start;
        ASSERT_EQ(sxsi_format(0, 17), kSxsiOk);
        ASSERT_EQ(sxsi_read(0, 3, sector, sizeof sector), kSxsiOk);
        EXPECT_LT(cpu_state.remain_clock, start > -100000 ? start : 0) << start;
        EXPECT_LE(cpu_state.remain_clock, start) << start;
    }
    cpu_state.remain_clock = 0;
}

// Save, load, save: the same bytes, with the images attached again. A
// file that names another image than the one mounted now does not get it
// opened.
TEST_F(SxsiMachineTest, StateChunkRoundTripsAndReopensOnlyMountedImages) {
    std::snprintf(machine_config.ide_path[0], kConfigPathSize, "%s", hdd_.c_str());
    std::snprintf(machine_config.cd_path[kCdUnit], kConfigPathSize, "%s", iso("one.iso").c_str());
    power_on();
    run_frames(5);
    const std::string a = dir_.path("a.sav"), b = dir_.path("b.sav");
    ASSERT_EQ(statsave_save(a.c_str()), 0);
    EXPECT_EQ(sxsi_get_device(0)->flags, kSxsiAttached); // released for the save
    ASSERT_EQ(statsave_load(a.c_str()), 0);
    EXPECT_EQ(attached(0), hdd_);
    EXPECT_EQ(attached(kCdUnit), iso("one.iso"));
    ASSERT_EQ(statsave_save(b.c_str()), 0);
    EXPECT_EQ(read_file(a), read_file(b));
    uint8_t sector[512];
    EXPECT_EQ(sxsi_read(0, 0, sector, sizeof sector), kSxsiOk);

    // The user has since mounted another disk in that bay: the saved path is
    // not opened, and the load says something was left out.
    const std::string other = dir_.path("other.nhd");
    write_file(other, read_file(hdd_));
    std::snprintf(machine_config.ide_path[0], kConfigPathSize, "%s", other.c_str());
    EXPECT_EQ(statsave_load(a.c_str()), kStatsaveWarning);
    EXPECT_EQ(attached(0), "");
    EXPECT_EQ(attached(kCdUnit), iso("one.iso"));
}

// A chunk too short for the records its slot types announce is refused
// before anything changes: the running machine keeps its disks and clock.
TEST_F(SxsiMachineTest, ShortStateChunkLeavesTheRunningMachineAsItWas) {
    std::snprintf(machine_config.ide_path[0], kConfigPathSize, "%s", hdd_.c_str());
    power_on();
    run_frames(5);
    const std::string a = dir_.path("a.sav"), cut = dir_.path("cut.sav");
    ASSERT_EQ(statsave_save(a.c_str()), 0);
    Bytes bytes = read_file(a);
    const std::string name("SXSI\0\0\0\0\0\0", 10);
    const auto it = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(it, bytes.end());
    const size_t data = size_t(it - bytes.begin()) + kStatsaveChunkHeaderSize;
    const uint32_t size = kSxsiSlots + 100; // one slot type, but not its record
    std::memcpy(bytes.data() + data - 4, &size, 4);
    write_file(cut, bytes);

    run_frames(2);
    const auto clock = cpu_state.clock_total;
    bool powered_on = true;
    EXPECT_EQ(statsave_load(cut.c_str(), &powered_on), -1);
    EXPECT_FALSE(powered_on);
    EXPECT_EQ(attached(0), hdd_);
    EXPECT_EQ(cpu_state.clock_total, clock);
}

TEST_F(SxsiMachineTest, HardDiskPathsTakeEffectAtTheNextReset) {
    power_on();
    EXPECT_EQ(mount_set_sxsi_image(1, hdd_.c_str()), 0);
    EXPECT_STREQ(machine_config.ide_path[1], hdd_.c_str());
    EXPECT_EQ(attached(1), "");
    // A CD-ROM unit changes at once.
    EXPECT_EQ(mount_set_sxsi_image(kCdUnit, iso("one.iso").c_str()), 0);
    EXPECT_EQ(attached(kCdUnit), iso("one.iso"));
    // A SCSI image that cannot be opened leaves its slot without type, and
    // the SCSI board off.
    EXPECT_EQ(mount_set_sxsi_image(0x21, dir_.path("missing.hdd").c_str()), 0);
    EXPECT_EQ(mount_set_sxsi_image(0x28, hdd_.c_str()), 1);

    pccore_reset();
    EXPECT_EQ(attached(1), hdd_);
    EXPECT_EQ(sxsi_get_device_type(1), SXSI_DEVICE_HDD);
    EXPECT_EQ(sxsi_get_device_type(0x21), SXSI_DEVICE_NONE);
    EXPECT_FALSE(pccore.disk_if & kDiskIfScsi);

    // A SCSI image that opens turns the board on.
    const std::string scsi = dir_.path("scsi.hds");
    write_file(scsi, Bytes(131072 * 2, 0));
    EXPECT_EQ(mount_set_sxsi_image(0x21, scsi.c_str()), 0);
    pccore_reset();
    EXPECT_EQ(attached(0x21), scsi);
    EXPECT_TRUE(sxsi_scsi_attached());
    EXPECT_TRUE(pccore.disk_if & kDiskIfScsi);
}

} // namespace

// The host's path: images put into the bays before the session starts are
// in their drives after the power-on, the CD without a media change.
TEST(SxsiSession, BaysReachTheirDrivesAtPowerOn) {
    ScratchDir dir;
    const std::string hdd = dir.path("boot.hdi"), cd = dir.path("game.iso");
    write_file(hdd, concat(hdi_header(4096, 1360 * 512, 512, 17, 4, 20), marker_payload(1360, 512)));
    write_file(cd, Bytes(2048 * 16, 0));
    const std::string media = R"({"hdd0":")" + hdd + R"(","cd0":")" + cd + R"("})";
    SessionCreateParams params{};
    params.size = sizeof params;
    params.sample_rate = 44100;
    params.media_json = media.c_str();
    Pc98Session *session = session_create(&params, nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session_start(session), 0);
    EXPECT_STREQ(sxsi_get_image_path(0), hdd.c_str());
    EXPECT_STREQ(sxsi_get_image_path(kCdUnit), cd.c_str());
    EXPECT_FALSE(event_is_queued(EVENT_CD_CHANGE));

    // A disc changed while the machine runs: the bay takes it at once, the
    // drive a few seconds of machine time later.
    const std::string other = dir.path("other.iso");
    write_file(other, Bytes(2048 * 16, 0));
    ASSERT_EQ(session_insert_media(session, "cd0", other.c_str(), 0), 0);
    EXPECT_EQ(sxsi_get_image_path(kCdUnit), nullptr);
    EXPECT_NE(media_state_json(session).find(other), std::string::npos);
    for (int frame = 0; frame < 1000 && event_is_queued(EVENT_CD_CHANGE); ++frame) pccore_exec_frame(0);
    EXPECT_STREQ(sxsi_get_image_path(kCdUnit), other.c_str());
    session_destroy(session);
}
