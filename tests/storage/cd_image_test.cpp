// CD-ROM images through the SxSI slot of a running machine: the same ISO
// volume in every container gives the same tracks and the same user data;
// sheets and containers that are damaged or point elsewhere are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/machine_config.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "storage/cd_image.h"
#include "storage/sxsi.h"
#include "tests/machine/machine_test_support.h"
#include "tests/storage/cd_images.h"

namespace {

// Serves both as the index into the configured CD paths and as the SxSI drive number.
constexpr uint32_t kCd = 2;
constexpr uint32_t kAudioSectors = 40;

// What one track should look like. The track number is not listed because it follows from the
// position in the vector, starting at 1.
struct TrackWant {
    uint8_t adr_control;
    uint32_t index1;
    uint32_t sectors;
};

// Every test starts with a running machine that already holds a good ISO volume, then swaps in its
// own image through attach(). The volume stays in `iso_` as the reference for sector counts and
// data.
class CdImageTest : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override {
        configure_plain_machine(machine_config);
        iso_ = iso_volume(dir_);
        ASSERT_FALSE(iso_.empty()) << "xorriso failed";
        ASSERT_EQ(iso_.size() % 2048, 0u);
        write_file(dir_.path("volume.iso"), iso_);
        // The path has to be in the configuration before the machine is initialised and reset,
        // since the device type is checked straight afterwards without an explicit open.
        std::snprintf(machine_config.cd_path[kCd], kConfigPathSize, "%s", dir_.path("volume.iso").c_str());
        pccore_init();
        pccore_reset();
        ASSERT_EQ(sxsi_get_device_type(kCd), SXSI_DEVICE_CDROM);
    }
    void TearDown() override { pccore_term(); }

    // What the user does: the drive emptied, then the image put in.
    int attach(const std::string &path) {
        // Emptying first also means that a refused image leaves no earlier one in the slot, which
        // the refusal tests check through the null image path.
        sxsi_trash_all();
        return sxsi_open(kCd, path.c_str());
    }
    uint32_t iso_sectors() const { return uint32_t(iso_.size() / 2048); }
    void expect_tracks(const std::vector<TrackWant> &want) {
        int count = 0;
        const CdImageTrack *tracks = sxsi_cd_get_tracks(sxsi_get_device(kCd), &count);
        // Guards the indexing below. The assertion leaves only this helper, so the calling test
        // carries on.
        ASSERT_EQ(count, int(want.size()));
        int64_t total = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(tracks[i].number, i + 1);
            EXPECT_EQ(tracks[i].adr_control, want[i].adr_control);
            EXPECT_EQ(tracks[i].index1, want[i].index1);
            EXPECT_EQ(tracks[i].sectors, want[i].sectors);
            total += want[i].sectors;
        }
        // The tracks must fill the disc without gaps, so the sum of their lengths is both the
        // device size and the lead-out address: 750 data and 20 audio sectors put the lead-out at
        // 770.
        EXPECT_EQ(sxsi_get_device(kCd)->total_sectors, total);
        const CdImageTrack *lead_out = sxsi_cd_lead_out(sxsi_get_device(kCd));
        ASSERT_NE(lead_out, nullptr);
        EXPECT_EQ(lead_out->number, kCdLeadOut);
        EXPECT_EQ(lead_out->index1, uint32_t(total));
    }
    void expect_iso_data() {
        Bytes data(iso_.size());
        // One read from sector 0 covers the whole volume, whatever sector size the container
        // stores.
        ASSERT_EQ(sxsi_read(kCd, 0, data.data(), uint32_t(data.size())), kSxsiOk);
        EXPECT_TRUE(data == iso_);
    }

    ScratchDir dir_;
    Bytes iso_;
};

TEST_F(CdImageTest, EveryContainerGivesTheSameTracksAndData) {
    const uint32_t n = iso_sectors();
    const Bytes raw = mode1_raw(iso_);
    const Bytes audio = audio_sectors(kAudioSectors, 1000.0);
    write_file(dir_.path("plain.bin"), raw);
    // Sectors of 2352 + 96 = 2448 bytes, against 2352 in plain.bin.
    write_file(dir_.path("plain.raw"), with_subchannel(raw));
    write_file(dir_.path("disc.bin"), concat(raw, audio));
    // Minutes, seconds and frames at 75 frames a second, counted from the start of the file, so
    // the 150 sectors that mode1_raw adds to its headers are left out. The fields are not padded:
    // n = 180 gives 0:2:30.
    const std::string index2 = std::to_string(n / 75 / 60) + ":" + std::to_string(n / 75 % 60) + ":" +
                               std::to_string(n % 75);
    const std::string cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    INDEX 01 " + index2 + "\n";
    write_file(dir_.path("disc.cue"), Bytes(cue.begin(), cue.end()));
    const std::string ccd = ccd_sheet({{false, 2352, n}, {true, 2352, kAudioSectors}});
    write_file(dir_.path("clone.ccd"), Bytes(ccd.begin(), ccd.end()));
    write_file(dir_.path("clone.img"), concat(raw, audio));
    // The sector size changes between the tracks here, so the audio begins at byte n * 2048 of the
    // data file and not at a multiple of 2352.
    write_file(dir_.path("alcohol.mds"), mds_descriptor({{false, 2048, n}, {true, 2352, kAudioSectors}}));
    write_file(dir_.path("alcohol.mdf"), concat(iso_, audio));
    write_file(dir_.path("nero.nrg"), nrg_image(iso_));

    const std::vector<TrackWant> data_only = {{kCdTrackData, 0, n}};
    const std::vector<TrackWant> with_audio = {{kCdTrackData, 0, n}, {kCdTrackAudio, n, kAudioSectors}};
    // The table refers to the two track lists above without copying them, so they have to outlive
    // it.
    const struct {
        const char *file;
        const std::vector<TrackWant> &tracks;
        uint8_t media_type;
    } cases[] = {
        {"volume.iso", data_only, 0x10}, {"plain.bin", data_only, 0x10},   {"plain.raw", data_only, 0x10},
        {"disc.cue", with_audio, 0x30},  {"clone.ccd", with_audio, 0x30}, {"alcohol.mds", with_audio, 0x30},
        {"nero.nrg", data_only, 0x10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(attach(dir_.path(c.file)), 0);
        expect_tracks(c.tracks);
        expect_iso_data();
        EXPECT_EQ(sxsi_get_device(kCd)->media_type, c.media_type);
        // Checked after the full read, so it also shows that no sector of the volume marked the
        // medium as damaged.
        EXPECT_EQ(sxsi_get_device(kCd)->media_status, 0);
    }
}

TEST_F(CdImageTest, RawReaderServesAudioAndRefusesCookedOrOutsideSectors) {
    const uint32_t n = iso_sectors();
    const Bytes audio = audio_sectors(kAudioSectors, 1000.0);
    write_file(dir_.path("alcohol.mds"), mds_descriptor({{false, 2048, n}, {true, 2352, kAudioSectors}}));
    write_file(dir_.path("alcohol.mdf"), concat(iso_, audio));
    ASSERT_EQ(attach(dir_.path("alcohol.mds")), 0);
    SxsiDevice *slot = sxsi_get_device(kCd);
    uint8_t sector[kCdRawSector];
    // The fourth audio sector: disc address n + 3 matches index 3 in the audio buffer, as the
    // audio track starts at n.
    ASSERT_EQ(sxsi_cd_read_raw(slot, n + 3, sector), 0);
    EXPECT_EQ(std::memcmp(sector, &audio[3 * kCdRawSector], kCdRawSector), 0);
    EXPECT_EQ(sxsi_cd_read_raw(slot, 0, sector), 1);                     // stored without raw data
    EXPECT_EQ(sxsi_cd_read_raw(slot, n + kAudioSectors, sector), 1);     // the lead-out
    EXPECT_EQ(sxsi_cd_read_raw(slot, -1, sector), 1);
    EXPECT_EQ(sxsi_read(kCd, n + kAudioSectors, sector, 2048), kSxsiOutOfRange);
    // 4096 bytes are two sectors. The first is the last one on the disc, the second would be the
    // lead-out, and the whole request is refused.
    EXPECT_EQ(sxsi_read(kCd, n + kAudioSectors - 1, sector, 4096), kSxsiOutOfRange); // runs past the end
}

TEST_F(CdImageTest, DamagedEdcStillReadsButMarksTheMedium) {
    Bytes raw = mode1_raw(iso_);
    // Byte 100 of raw sector 16 is user byte 84, behind the 16 bytes of sync and header. Flipping
    // one bit after mode1_raw has stored the checksum makes the two disagree.
    raw[2352 * 16 + 100] ^= 0x01; // the volume descriptor's sector
    write_file(dir_.path("damaged.bin"), raw);
    ASSERT_EQ(attach(dir_.path("damaged.bin")), 0);
    uint8_t sector[2048];
    // The intact neighbour is read first to show that attaching the image does not set the status;
    // only reading the bad sector does.
    ASSERT_EQ(sxsi_read(kCd, 15, sector, sizeof sector), kSxsiOk);
    EXPECT_EQ(sxsi_get_device(kCd)->media_status, 0);
    ASSERT_EQ(sxsi_read(kCd, 16, sector, sizeof sector), kSxsiOk);
    // The changed byte is delivered as stored, neither corrected nor withheld.
    EXPECT_EQ(sector[100 - 16], uint8_t(iso_[2048 * 16 + 100 - 16] ^ 0x01));
    EXPECT_EQ(sxsi_get_device(kCd)->media_status, 2);
}

TEST_F(CdImageTest, CueSheetRules) {
    // 750 sectors of track 1 at 2352 bytes, then 20 audio sectors.
    write_file(dir_.path("a.bin"), Bytes(size_t(770) * 2352, 0));
    // Only 3 sectors long, so a second track starting at sector 750 lies beyond its end.
    write_file(dir_.path("b.bin"), Bytes(size_t(3) * 2352, 0));
    // 00:10:00 is 10 * 75 = 750 sectors, which leaves 770 - 750 = 20 of a.bin for the audio track.
    const std::string two_tracks = "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:10:00\n";
    // `result` is what attach() returns: 0 for an accepted sheet, 1 for a refused one. `tracks` is
    // compared only for accepted sheets, so refused ones leave it empty.
    const struct {
        const char *what;
        std::string sheet;
        int result;
        std::vector<TrackWant> tracks;
    } cases[] = {
        {"two tracks", "FILE \"a.bin\" BINARY\n" + two_tracks, 0,
         {{kCdTrackData, 0, 750}, {kCdTrackAudio, 750, 20}}},
        {"a second FILE line is ignored", "FILE \"a.bin\" BINARY\n" + two_tracks + "FILE \"b.bin\" BINARY\n", 0,
         {{kCdTrackData, 0, 750}, {kCdTrackAudio, 750, 20}}},
        {"CR LF lines and a UTF-8 mark", "\xEF\xBB\xBF" "FILE a.bin BINARY\r\nTRACK 1 MODE1/2352\r\nINDEX 01 00:00:00\r\n",
         0, {{kCdTrackData, 0, 770}}},
        {"a malformed time counts as 0", "FILE a.bin BINARY\nTRACK 1 MODE1/2352\nINDEX 01 00:10\n", 0,
         {{kCdTrackData, 0, 770}}},
        {"a name leaving the folder", "FILE \"../a.bin\" BINARY\n" + two_tracks, 1, {}},
        {"an absolute name", "FILE \"" + dir_.path("a.bin") + "\" BINARY\n" + two_tracks, 1, {}},
        {"a name in a subfolder", "FILE \"x/a.bin\" BINARY\n" + two_tracks, 1, {}},
        {"no track", "FILE a.bin BINARY\n", 1, {}},
        {"no file", two_tracks, 1, {}},
        {"a missing file", "FILE none.bin BINARY\n" + two_tracks, 1, {}},
        {"tracks out of order", "FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:10:00\n"
                                "TRACK 02 AUDIO\nINDEX 01 00:00:00\n", 1, {}},
        {"an unknown sector size", "FILE a.bin BINARY\nTRACK 01 MODE1/1000\nINDEX 01 00:00:00\n", 1, {}},
        {"a track beyond the file", "FILE b.bin BINARY\n" + two_tracks, 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir_.path("sheet.cue"), Bytes(c.sheet.begin(), c.sheet.end()));
        ASSERT_EQ(attach(dir_.path("sheet.cue")), c.result);
        if (c.result == 0) expect_tracks(c.tracks);
        else EXPECT_EQ(sxsi_get_image_path(kCd), nullptr);
    }
}

TEST_F(CdImageTest, CloneCdPregapAndRefusedContainers) {
    write_file(dir_.path("clone.img"), Bytes(size_t(100) * 2352, 0));
    // The second track has a pregap of 10, which the image file does contain: 50 + 10 + 40 makes
    // the 100 sectors written above. The sheet therefore says INDEX 0=50 and INDEX 1=60.
    const std::string ccd = ccd_sheet({{false, 2352, 50}, {true, 2352, 40, 10}});
    write_file(dir_.path("clone.ccd"), Bytes(ccd.begin(), ccd.end()));
    ASSERT_EQ(attach(dir_.path("clone.ccd")), 0);
    int count = 0;
    const CdImageTrack *t = sxsi_cd_get_tracks(sxsi_get_device(kCd), &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(t[1].index0, 50u);
    EXPECT_EQ(t[1].index1, 60u);
    // The track begins at its pregap, not at index 1, so its length is 10 + 40 = 50.
    EXPECT_EQ(t[1].first, 50u);
    EXPECT_EQ(t[0].sectors, 50u);
    EXPECT_EQ(t[1].sectors, 50u);

    const uint32_t n = iso_sectors();
    Bytes nrg = nrg_image(iso_);
    Bytes no_footer = nrg;
    // The footer is the last 12 bytes, a four-byte tag and a 64-bit table offset; this spoils the
    // tag only.
    std::memcpy(&no_footer[no_footer.size() - 12], "XXXX", 4);
    Bytes short_nrg = nrg_image(Bytes(2048 * 1, 0));
    // Cutting off the 150 pregap sectors leaves the footer pointing at 151 * 2048 = 309248, far
    // beyond what remains of the file.
    short_nrg.erase(short_nrg.begin(), short_nrg.begin() + 2048 * 150); // offsets now past the data
    Bytes table_past_end = nrg;
    // The table offset is big-endian in the last 8 bytes, so the fifth byte from the end counts
    // units of 4 GiB, and 0x7F moves the table some 508 GiB out.
    table_past_end[table_past_end.size() - 5] = 0x7F;
    Bytes mds = mds_descriptor({{false, 2048, n}});
    Bytes mds_size0 = mds, mds_session = mds, mds_block = mds, mds_magic = mds;
    // The 16-bit sector size of the first track entry, which starts at 88 + 24.
    mds_size0[88 + 24 + 16] = mds_size0[88 + 24 + 17] = 0;
    // Moves the session offset from 88 to 240, past the 200 bytes of a one-track descriptor.
    mds_session[0x50] = 0xF0;
    // Changes the offset of the track's pregap and length block from 0xC0 to 0x40C0, again past
    // the end.
    mds_block[88 + 24 + 12 + 1] = 0x40;
    mds_magic[0] = 'X';
    // Binding `bytes` to a temporary in this braced list keeps the temporary alive as long as the
    // table.
    const struct {
        const char *name;
        const Bytes &bytes;
    } refused[] = {
        {"nofooter.nrg", no_footer}, {"short.nrg", short_nrg},      {"table.nrg", table_past_end},
        {"size0.mds", mds_size0},    {"session.mds", mds_session}, {"block.mds", mds_block},
        {"magic.mds", mds_magic},    {"empty.iso", Bytes()},       {"odd.iso", Bytes(1000, 0)},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        write_file(dir_.path(c.name), c.bytes);
        const std::string base = std::string(c.name).substr(0, std::strlen(c.name) - 4);
        // Each name gets a valid data file beside it, so a refused .mds fails on its descriptor
        // and not on a missing .mdf. The four characters cut off are the extension: size0.mds goes
        // with size0.mdf.
        write_file(dir_.path(base + ".mdf"), iso_);
        EXPECT_EQ(attach(dir_.path(c.name)), 1);
        EXPECT_EQ(sxsi_get_image_path(kCd), nullptr);
    }
}

} // namespace
