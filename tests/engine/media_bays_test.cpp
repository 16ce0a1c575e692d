// Media bays: mounting, ejecting and write protection with their effect on
// the configuration and the storage layer, the bay list and the media-state
// JSON and its event.
#include "engine/media_bays.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core_descriptor.h"
#include "engine/session.h"
#include "core/machine_config.h"
#include "seam_recorder.h"

namespace {

// Replaces the storage layer's function table with one that only records its calls, then mounts
// and ejects media through the session functions. An operation can be checked in four places: the
// session's bay record, the global machine_config, the recorded calls and the event sent to the
// host. The recorded calls are compared as one string, so their order is part of each expectation,
// and seam_take empties the record for the next step. The two variables below decide how the fake
// storage answers. The table, the configuration and the active session are global, so the fixture
// sets them up and puts them back around each test.
int running_unit2_type = 2; // what the storage layer reports for IDE unit 2
// 0 means accepted and any other value a refusal. SetUp restores 0, so a test that simulates a
// refusal affects only itself.
int storage_result = 0;     // what sxsi_open and mount_set_sxsi_image answer

// The lambdas capture nothing and take their answers from the globals above. The probe and refusal
// entries return null, meaning no objection, and record nothing, so even a file with arbitrary
// contents can be mounted here.
const MediaStorageOps recording_storage = {
    .fdc_equip_drive = [](int drive) { seam_record("equip", drive); },
    .mount_change_floppy = [](int drive, const char *path, int flags,
                              int read_only) { seam_record("change_floppy", drive, path, flags, read_only); },
    .fdd_set_write_protect = [](int drive, int read_only) { seam_record("write_protect", drive, read_only); },
    .mount_set_sxsi_image =
        [](uint32_t unit, const char *path) {
            // Recorded before the answer is given, so a refused call appears in the record as
            // well.
            seam_record("set_sxsi_image", unit, path);
            return storage_result;
        },
    .sxsi_open =
        [](uint32_t slot, const char *path) {
            seam_record("sxsi_open", slot, path);
            return storage_result;
        },
    .sxsi_close = [](uint32_t slot) { seam_record("sxsi_close", slot); },
    .sxsi_get_device_type = [](uint32_t slot) { return slot == 2 ? running_unit2_type : 0; },
    .fdd_probe_image = [](const char *, uint32_t, int, int, bool *) -> const char * { return nullptr; },
    .fdd_insert_refusal = [](int) -> const char * { return nullptr; },
    .sxsi_hdd_probe = [](uint32_t, const char *) -> const char * { return nullptr; },
    .sxsi_cd_probe = [](const char *) -> const char * { return nullptr; },
};

// Owns copies of both strings, so they can be compared after the host callback has returned.
struct Event {
    std::string name;
    std::string json;
};

class MediaMount : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to be saved before the next line replaces it; TearDown restores this copy.
        saved_ops_ = media_storage_ops;
        media_storage_ops = recording_storage;
        running_unit2_type = 2;
        storage_result = 0;
        machine_config = MachineConfig{};
        seam_calls().clear();
        session_ = std::make_unique<Pc98Session>();
        // The first member is the user pointer that the callback gets back. It points to events_,
        // so each event is added to the fixture's own list.
        session_->host = {&events_, nullptr, [](void *user, const char *name, const char *json) {
                              static_cast<std::vector<Event> *>(user)->push_back({name, json});
                          }};
        active_session = session_.get();
        session_->machine_active = 1;
        // The quotes in the name make each path check on this image also a check of the JSON
        // escaping.
        image_ = folder_.file("disk \"one\".d88", 1232 * 1024);
        other_ = folder_.file("game.hdi", 4096);
    }
    void TearDown() override {
        media_storage_ops = saved_ops_;
        // Cleared here because the session is destroyed with the fixture after TearDown, and the
        // global would otherwise point to a dead object.
        active_session = nullptr;
        machine_config = MachineConfig{};
    }

    const MediaBayRecord &bay(int record) const { return session_->bays[record]; }
    std::string state() const { return media_state_json(session_.get()); }
    // Returns the number of events since the last call and forgets them.
    size_t take_events() {
        const size_t n = events_.size();
        events_.clear();
        return n;
    }

    TempFolder folder_;
    std::string image_, other_;
    std::unique_ptr<Pc98Session> session_;
    std::vector<Event> events_;

  private:
    MediaStorageOps saved_ops_{};
};

// The exact JSON of an unmounted bay. It serves both to build the full list and as a text to
// search for after an eject.
std::string empty_bay(const char *id, const char *kind) {
    return std::string("{\"bay\":\"") + id + "\",\"kind\":\"" + kind +
           "\",\"mounted\":false,\"read_only\":false,\"led\":false,\"path\":\"\"}";
}

TEST_F(MediaMount, StateJsonOfAnEmptySession) {
    std::string expected = "{\"bays\":[";
    const char *rows[][2] = {{"fdd0", "floppy"},    {"fdd1", "floppy"},    {"fdd2", "floppy"},
                             {"fdd3", "floppy"},    {"hdd0", "hdd"},       {"hdd1", "hdd"},
                             {"hdd2", "hdd"},       {"hdd3", "hdd"},       {"cd0", "cdrom"},
                             {"scsi0", "scsi_hdd"}, {"scsi1", "scsi_hdd"}, {"scsi2", "scsi_hdd"},
                             {"scsi3", "scsi_hdd"}};
    // A comma goes before each row except the first, which is recognised by the opening bracket at
    // the end of the text so far.
    for (const auto &row : rows)
        expected.append(expected.back() == '[' ? "" : ",").append(empty_bay(row[0], row[1]));
    expected += "]}";
    EXPECT_EQ(state(), expected);

    // The slot: full length, cut copies, no session.
    const uint32_t length = session_media_state_json(session_.get(), nullptr, 0);
    EXPECT_EQ(length, expected.size());
    // Ten bytes hold nine characters and the terminator, while the returned length stays that of
    // the full text.
    char small[10];
    EXPECT_EQ(session_media_state_json(session_.get(), small, sizeof small), length);
    EXPECT_STREQ(small, expected.substr(0, 9).c_str());
    EXPECT_EQ(session_media_state_json(nullptr, small, sizeof small), CORE_FAILED);
}

TEST_F(MediaMount, BayIdsMatchExactly) {
    // Wrong case, numbers out of range, a leading zero, an empty id and a trailing space: an id
    // has to match to the last character.
    for (const char *id : {"FDD0", "fdd4", "fdd01", "fdd", "", "cd1", "CD0", "scsi4", "hdd-1", "fdd0 "}) {
        EXPECT_EQ(session_insert_media(session_.get(), id, image_.c_str(), 0), -1) << id;
        EXPECT_EQ(session_eject_media(session_.get(), id), -1) << id;
        EXPECT_EQ(session_set_write_protect(session_.get(), id, 1), -1) << id;
        EXPECT_EQ(media_mount(session_.get(), id, image_.c_str(), 0, false), -1) << id;
    }
    EXPECT_EQ(session_insert_media(session_.get(), nullptr, image_.c_str(), 0), -1);
    // A rejected id must leave no trace, whether as an event, a storage call or a change to the
    // configuration.
    EXPECT_EQ(take_events(), 0u);
    EXPECT_EQ(seam_take(), "");
    EXPECT_EQ(machine_config.fdd_path[0][0], '\0');
}

TEST_F(MediaMount, FloppyMountEjectAndWriteProtect) {
    ASSERT_EQ(session_insert_media(session_.get(), "fdd1", image_.c_str(), 1), 0);
    // The image goes in first and the tab is set afterwards. fdd1 needs no equip call, unlike fdd3
    // at the end of this test.
    EXPECT_EQ(seam_take(), "change_floppy(1," + image_ + ",0,1) write_protect(1,1)");
    EXPECT_EQ(std::string(machine_config.fdd_path[1]), image_);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].name, "emu_media_state");
    // The JSON in the event equals the state read afterwards, so the event has to be sent after
    // the bay record is updated.
    EXPECT_EQ(events_[0].json, state());
    // The quotes of the path are escaped.
    EXPECT_NE(
        state().find(R"({"bay":"fdd1","kind":"floppy","mounted":true,"read_only":true,"led":false,"path":")" +
                     folder_.path() + R"(/disk \"one\".d88"})"),
        std::string::npos)
        << state();
    take_events();

    EXPECT_EQ(session_set_write_protect(session_.get(), "fdd1", 0), 0);
    EXPECT_EQ(seam_take(), "write_protect(1,0)");
    EXPECT_EQ(bay(SESSION_BAY_FDD0 + 1).read_only, 0);
    EXPECT_EQ(take_events(), 1u);

    EXPECT_EQ(session_eject_media(session_.get(), "fdd1"), 0);
    // An eject reaches the storage layer as a change to a null path.
    EXPECT_EQ(seam_take(), "change_floppy(1,null,0,0)");
    EXPECT_EQ(machine_config.fdd_path[1][0], '\0');
    EXPECT_NE(state().find(empty_bay("fdd1", "floppy")), std::string::npos);
    EXPECT_EQ(take_events(), 1u);

    // An empty drive keeps the tab for its next disk; the drive is not touched.
    EXPECT_EQ(session_set_write_protect(session_.get(), "fdd0", 5), 0);
    EXPECT_EQ(seam_take(), "");
    EXPECT_EQ(bay(SESSION_BAY_FDD0).read_only, 1);
    EXPECT_EQ(take_events(), 1u);
    // Only floppy bays have a tab that can be changed; a refused request sends no event.
    EXPECT_EQ(session_set_write_protect(session_.get(), "cd0", 1), -1);
    EXPECT_EQ(session_set_write_protect(session_.get(), "hdd0", 1), -1);
    EXPECT_EQ(take_events(), 0u);

    // The external drives are installed with their first disk.
    EXPECT_EQ(session_insert_media(session_.get(), "fdd3", image_.c_str(), 0), 0);
    // The equip call has to come before the disk is put into the drive.
    EXPECT_EQ(seam_take(), "equip(3) change_floppy(3," + image_ + ",0,0) write_protect(3,0)");
}

TEST_F(MediaMount, OnlyReadableRegularFilesMount) {
    // A FIFO exists and has a disk extension but is not a regular file.
    const std::string fifo = folder_.path() + "/pipe.d88";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // One slash and kConfigPathSize letters make a path longer than that size.
    const std::string long_path = "/" + std::string(kConfigPathSize, 'a');
    // Fills the drive first, so the loop can show that a failed insert does not remove the disk
    // already there.
    ASSERT_EQ(session_insert_media(session_.get(), "fdd0", image_.c_str(), 0), 0);
    seam_calls().clear();
    take_events();
    for (const std::string &path : {folder_.path() + "/missing.d88", folder_.path(), fifo, long_path}) {
        for (const char *id : {"fdd0", "hdd0", "cd0", "scsi0"}) {
            EXPECT_EQ(session_insert_media(session_.get(), id, path.c_str(), 0), -1)
                << id << " " << path.size();
            EXPECT_EQ(media_mount(session_.get(), id, path.c_str(), 0, false), -1);
        }
    }
    EXPECT_EQ(take_events(), 0u);
    EXPECT_EQ(seam_take(), "");
    EXPECT_EQ(bay(SESSION_BAY_FDD0).path, image_) << "the disk in the drive stays";
    EXPECT_EQ(std::string(machine_config.fdd_path[0]), image_);
}

TEST_F(MediaMount, HardDisksAndScsiUnits) {
    // The read-only argument is 1 on purpose: the insert succeeds, but the bay record stays at 0.
    ASSERT_EQ(session_insert_media(session_.get(), "hdd1", other_.c_str(), 1), 0);
    EXPECT_EQ(seam_take(), "set_sxsi_image(1," + other_ + ")");
    EXPECT_EQ(std::string(machine_config.ide_path[1]), other_);
    // Type 1 stands for a hard disk in the unit; after the eject below the type is back to 0.
    EXPECT_EQ(machine_config.ide_type[1], 1);
    EXPECT_EQ(bay(SESSION_BAY_HDD0 + 1).read_only, 0) << "hard disks have no write-protect tab";
    ASSERT_EQ(session_eject_media(session_.get(), "hdd1"), 0);
    EXPECT_EQ(seam_take(), "set_sxsi_image(1,null)");
    EXPECT_EQ(machine_config.ide_type[1], 0);

    ASSERT_EQ(session_insert_media(session_.get(), "scsi3", other_.c_str(), 0), 0);
    // SCSI units come after an offset of 32 in the storage layer's numbering, so scsi3 is 32 + 3 =
    // 35.
    EXPECT_EQ(seam_take(), "set_sxsi_image(35," + other_ + ")");
    EXPECT_EQ(std::string(machine_config.scsi_path[3]), other_);
    // Two inserts and one eject, with one event for each.
    EXPECT_EQ(take_events(), 3u);

    // A name that is not UTF-8 reaches the configuration byte for byte.
    const std::string latin1 = folder_.file("disk\xE9", 1024);
    ASSERT_EQ(session_insert_media(session_.get(), "fdd0", latin1.c_str(), 0), 0);
    EXPECT_EQ(std::string(machine_config.fdd_path[0]), latin1);
    seam_calls().clear();
    take_events();

    // Stored at creation (now false): configuration only, no drive touched.
    ASSERT_EQ(media_mount(session_.get(), "hdd0", other_.c_str(), 0, false), 0);
    EXPECT_EQ(seam_take(), "");
    EXPECT_EQ(std::string(machine_config.ide_path[0]), other_);
    EXPECT_EQ(take_events(), 0u);
}

// After a power-on reset the CD goes back into unit 2 only when the reset made
// unit 2 the CD-ROM drive.
TEST_F(MediaMount, CdReinsertedAfterPowerOnOnlyIntoACdromUnit) {
    const std::string iso = folder_.file("game.iso", 2048 * 16);
    // Stores the CD without touching a drive, so the calls recorded in the loop come only from
    // session_after_power_on.
    ASSERT_EQ(media_mount(session_.get(), "cd0", iso.c_str(), 0, false), 0);
    const struct {
        int unit2_type;
        std::string calls;
    } cases[] = {{2, "sxsi_open(2," + iso + ")"}, {1, ""}, {0, ""}};
    for (const auto &c : cases) {
        // The type is changed before each simulated reset. Only type 2 leads to sxsi_open; a hard
        // disk (1) or an empty unit (0) gets no call.
        running_unit2_type = c.unit2_type;
        seam_calls().clear();
        session_after_power_on(session_.get());
        EXPECT_EQ(seam_take(), c.calls) << c.unit2_type;
    }
}

// hdd2 and cd0 are the two faces of IDE unit 2.
TEST_F(MediaMount, Hdd2AndCd0ShareIdeUnit2) {
    const std::string iso = folder_.file("game.iso", 2048 * 16);
    ASSERT_EQ(session_insert_media(session_.get(), "cd0", iso.c_str(), 0), 0);
    // A CD goes through sxsi_open, while hard disks go through set_sxsi_image.
    EXPECT_EQ(seam_take(), "sxsi_open(2," + iso + ")");
    EXPECT_EQ(machine_config.ide_type[2], 2);
    EXPECT_EQ(std::string(machine_config.cd_path[2]), iso);
    // A CD bay is read-only although the insert passed 0.
    EXPECT_EQ(bay(SESSION_BAY_CD0).read_only, 1);

    // The running CD-ROM drive never receives the hard disk: that waits for the reset.
    ASSERT_EQ(session_insert_media(session_.get(), "hdd2", other_.c_str(), 0), 0);
    EXPECT_EQ(seam_take(), "");
    EXPECT_EQ(machine_config.ide_type[2], 1);
    EXPECT_EQ(std::string(machine_config.ide_path[2]), other_);
    EXPECT_EQ(machine_config.cd_path[2][0], '\0');
    EXPECT_EQ(bay(SESSION_BAY_CD0).mounted, 0);
    EXPECT_EQ(bay(SESSION_BAY_CD0).path, "");

    // The running drive is still a CD-ROM drive, so the disc is opened immediately, and hdd2 loses
    // its place in turn.
    ASSERT_EQ(session_insert_media(session_.get(), "cd0", iso.c_str(), 0), 0);
    EXPECT_EQ(seam_take(), "sxsi_open(2," + iso + ")");
    EXPECT_EQ(machine_config.ide_type[2], 2);
    EXPECT_EQ(machine_config.ide_path[2][0], '\0');
    EXPECT_EQ(bay(SESSION_BAY_HDD0 + 2).mounted, 0);

    // An empty hdd2 leaves the CD-ROM its unit.
    ASSERT_EQ(session_eject_media(session_.get(), "hdd2"), 0);
    EXPECT_EQ(seam_take(), "");
    EXPECT_EQ(machine_config.ide_type[2], 2);
    EXPECT_EQ(bay(SESSION_BAY_CD0).path, iso);

    // With a hard disk running in unit 2, the CD waits for the reset instead.
    running_unit2_type = 1;
    ASSERT_EQ(session_insert_media(session_.get(), "hdd2", other_.c_str(), 0), 0);
    EXPECT_EQ(seam_take(), "set_sxsi_image(2," + other_ + ")");
    ASSERT_EQ(session_eject_media(session_.get(), "cd0"), 0);
    EXPECT_EQ(seam_take(), "");
    EXPECT_EQ(machine_config.ide_type[2], 1) << "an empty CD-ROM bay leaves hdd2 its unit";
    EXPECT_EQ(bay(SESSION_BAY_HDD0 + 2).path, other_);
    // The mirror image of the earlier hdd2 insert: the configuration switches to type 2, but the
    // running hard-disk unit gets no call.
    ASSERT_EQ(session_insert_media(session_.get(), "cd0", iso.c_str(), 0), 0);
    EXPECT_EQ(seam_take(), "");
    EXPECT_EQ(machine_config.ide_type[2], 2);

    running_unit2_type = 2;
    ASSERT_EQ(session_eject_media(session_.get(), "cd0"), 0);
    EXPECT_EQ(seam_take(), "sxsi_close(2)");
    // Ejecting the CD keeps type 2, so an empty CD-ROM drive remains, whereas ejecting hdd1 in the
    // test above sets its type to 0.
    EXPECT_EQ(machine_config.ide_type[2], 2);
}

// The file itself is acceptable and the refusal comes from the storage call, so the bay has
// already been changed and has to be emptied again in both the record and the configuration.
TEST_F(MediaMount, StorageRefusalEmptiesTheBay) {
    const std::string iso = folder_.file("game.iso", 2048 * 16);
    storage_result = 1;
    EXPECT_EQ(session_insert_media(session_.get(), "cd0", iso.c_str(), 0), -1);
    EXPECT_EQ(seam_take(), "sxsi_open(2," + iso + ")");
    EXPECT_EQ(bay(SESSION_BAY_CD0).mounted, 0);
    EXPECT_EQ(machine_config.cd_path[2][0], '\0');
    EXPECT_EQ(take_events(), 1u) << "the drive changed, so the host hears of it";

    // The same rule along the other path, where the refusal comes from set_sxsi_image.
    EXPECT_EQ(session_insert_media(session_.get(), "scsi0", other_.c_str(), 0), -1);
    EXPECT_EQ(machine_config.scsi_path[0][0], '\0');
    EXPECT_EQ(bay(SESSION_BAY_SCSI0).path, "");
}

TEST_F(MediaMount, FailedDeferredFloppyInsertEmptiesTheBay) {
    ASSERT_EQ(session_insert_media(session_.get(), "fdd2", image_.c_str(), 0), 0);
    take_events();
    // Reports a failure after the insert has already returned 0. The record and the configuration
    // are emptied then, and the host gets a new event.
    media_floppy_insert_failed(2);
    EXPECT_EQ(bay(SESSION_BAY_FDD0 + 2).mounted, 0);
    EXPECT_EQ(machine_config.fdd_path[2][0], '\0');
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_NE(events_[0].json.find(empty_bay("fdd2", "floppy")), std::string::npos);
    media_floppy_insert_failed(4);
    // The event for drive 2 has not been taken yet, so a count of 1 means that drive 4, which does
    // not exist, added none.
    EXPECT_EQ(take_events(), 1u);
}

TEST_F(MediaMount, SessionWithoutTheMachine) {
    // machine_active is never set for this session, although the fixture's own session has it.
    Pc98Session stale;
    EXPECT_EQ(session_insert_media(&stale, "fdd0", image_.c_str(), 0), -1);
    EXPECT_EQ(session_set_write_protect(&stale, "fdd0", 1), -1);
    // Its records may still be stored, but the machine's configuration is not its own.
    EXPECT_EQ(media_mount(&stale, "fdd0", image_.c_str(), 0, true), 0);
    EXPECT_EQ(stale.bays[SESSION_BAY_FDD0].path, image_);
    EXPECT_EQ(machine_config.fdd_path[0][0], '\0');
    EXPECT_EQ(seam_take(), "");
}

TEST_F(MediaMount, BayList) {
    ASSERT_EQ(session_insert_media(session_.get(), "cd0", image_.c_str(), 0), 0);
    ASSERT_EQ(session_insert_media(session_.get(), "scsi1", other_.c_str(), 0), 0);
    session_->drive_bits = 1u << 6 | 1u << 9; // IDE unit 2 and SCSI unit 1 busy

    MediaBayInfo rows[14];
    // The pattern shows two things: rows that are filled get cleared first, and the row behind the
    // capacity is left alone.
    std::memset(rows, 0x5A, sizeof rows);
    EXPECT_EQ(session_list_bays(session_.get(), rows, 9), 9u);
    const char *ids[] = {"fdd0", "fdd1", "fdd2", "fdd3", "hdd0", "hdd1", "hdd2", "hdd3", "cd0"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_STREQ(rows[i].id, ids[i]);
        // The kinds are 1 for floppy, 2 for hard disk and 3 for CD-ROM; SCSI disks, checked
        // further down, are 4.
        EXPECT_EQ(rows[i].kind, i < 4 ? 1 : i < 8 ? 2 : 3);
    }
    EXPECT_STREQ(rows[8].path, image_.c_str());
    EXPECT_EQ(rows[8].mounted, 1);
    EXPECT_EQ(rows[8].read_only, 1);
    EXPECT_EQ(rows[8].led, 1);
    // Bit 6 belongs to the unit and not to a bay, so it lights both hdd2 and cd0, even though hdd2
    // is empty.
    EXPECT_EQ(rows[6].led, 1) << "hdd2 shares the unit's light";
    EXPECT_EQ(rows[0].path[0], '\0');
    EXPECT_EQ(rows[0].path[1], '\0') << "rows are zeroed first";
    EXPECT_EQ(uint8_t(rows[9].id[0]), 0x5A) << "nothing past the capacity";

    // The result is the number of rows written, so it stops at the 13 bays although the capacity
    // given is larger.
    EXPECT_EQ(session_list_bays(session_.get(), rows, 20), 13u);
    EXPECT_STREQ(rows[10].id, "scsi1");
    EXPECT_EQ(rows[10].kind, 4);
    EXPECT_EQ(rows[10].led, 1);
    EXPECT_EQ(rows[10].mounted, 1);
    EXPECT_NE(state().find(R"("bay":"cd0","kind":"cdrom","mounted":true,"read_only":true,"led":true)"),
              std::string::npos);

    EXPECT_EQ(session_list_bays(session_.get(), rows, 0), 0u);
    // A capacity with the top bit set is treated as no room at all and not as a very large array.
    EXPECT_EQ(session_list_bays(session_.get(), rows, 0x80000000u), 0u);
    EXPECT_EQ(session_list_bays(session_.get(), nullptr, 13), 0u);
    EXPECT_EQ(session_list_bays(nullptr, rows, 13), 0u);
}

} // namespace
