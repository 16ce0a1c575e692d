// Floppy images with sector tables (D88, VFDD, NFD r0 and r1) through the
// image layer, as the controller and the floppy BIOS use it: FAT12 disks
// read and written by C/H/R/N, each format's own rules, FORMAT, and
// corrupt images that must go in refused or unharmed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "fdd_test_support.h"
#include "floppy_images.h"
#include "floppy_tables.h"
#include "storage/fdd_formats.h"

namespace {

using F = FloppyTableFormat;

const std::vector<uint8_t> &fat12_payload(FloppyMedia media) {
    static std::map<FloppyMedia, std::vector<uint8_t>> made;
    auto it = made.find(media);
    if (it == made.end()) {
        std::vector<uint8_t> text(3000);
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = uint8_t('A' + i % 26);
        it = made.emplace(media, floppy_fat12(media, {{"HELLO.TXT", text}})).first;
    }
    return it->second;
}

std::vector<uint8_t> marked(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (uint32_t i = 0; i < size; ++i)
        v[i] = uint8_t(seed + i * 13);
    return v;
}

TableSector sector(uint8_t c, uint8_t h, uint8_t r, uint8_t n, uint8_t seed) {
    TableSector s;
    s.c = c, s.h = h, s.r = r, s.n = n;
    s.data = marked(128u << n, seed);
    return s;
}

// A small disk: `tracks` tracks of `count` 512-byte sectors, data seeded by
// track and sector.
TableDisk small_disk(uint32_t tracks, uint8_t count, uint8_t n = 2) {
    TableDisk disk;
    for (uint32_t t = 0; t < tracks; ++t) {
        TableTrack track;
        for (uint8_t r = 1; r <= count; ++r)
            track.sectors.push_back(sector(uint8_t(t / 2), uint8_t(t & 1), r, n, uint8_t(t * 16 + r)));
        disk.tracks.push_back(track);
    }
    return disk;
}

std::vector<uint8_t> slice(const std::vector<uint8_t> &v, size_t at, size_t n) {
    return {v.begin() + ptrdiff_t(at), v.begin() + ptrdiff_t(at + n)};
}

uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class FddTablesTest : public FddTest {
  protected:
    // Reads every sector of the tracks (all when none are named) by C/H/R/N
    // and compares it with the flat image.
    void expect_disk(const std::vector<uint8_t> &flat, const FloppyGeometry &g,
                     std::vector<uint32_t> tracks = {}) {
        const uint8_t n = uint8_t(g.sector_size == 1024 ? 3 : 2);
        if (tracks.empty())
            for (uint32_t t = 0; t < g.tracks; ++t)
                tracks.push_back(t);
        for (uint32_t t : tracks) {
            for (uint8_t r = 1; r <= g.sectors; ++r) {
                const SectorResult got = read_sector(t, r, n);
                ASSERT_EQ(got.result, 0) << "track " << t << " R " << int(r);
                const size_t at = (size_t(t) * g.sectors + r - 1) * g.sector_size;
                ASSERT_EQ(got.bytes, slice(flat, at, g.sector_size)) << "track " << t << " R " << int(r);
            }
        }
    }
};

// The FAT12 payloads of every medium in every format: each sector reads back
// by its ID; writes land and survive taking the disk out and back in.
TEST_F(FddTablesTest, Fat12PayloadsRoundTripByTheirIds) {
    struct Case {
        F format;
        FloppyMedia media;
        uint8_t density, mode144;
    };
    const Case cases[] = {
        {F::kD88, FloppyMedia::k2HD, 2, 0},  {F::kD88, FloppyMedia::k2DD, 1, 0},
        {F::kD88, FloppyMedia::k144, 2, 1},  {F::kVfdd, FloppyMedia::k2HD, 2, 0},
        {F::kVfdd, FloppyMedia::k2DD, 1, 0}, {F::kVfdd, FloppyMedia::k144, 2, 1},
        {F::kNfd0, FloppyMedia::k2HD, 2, 0}, {F::kNfd0, FloppyMedia::k2DD, 1, 0},
        {F::kNfd0, FloppyMedia::k144, 2, 1}, {F::kNfd1, FloppyMedia::k2HD, 2, 0},
        {F::kNfd1, FloppyMedia::k2DD, 1, 0}, {F::kNfd1, FloppyMedia::k144, 2, 1},
    };
    for (const Case &c : cases) {
        const std::string name = std::string("disk.") + floppy_table_extension(c.format);
        SCOPED_TRACE(name + " medium " + std::to_string(int(c.media)));
        std::vector<uint8_t> flat = fat12_payload(c.media);
        ASSERT_FALSE(flat.empty());
        const FloppyGeometry g = floppy_media_geometry(c.media);
        fdd_eject(0);
        ASSERT_TRUE(insert(name, floppy_table_image(c.format, c.media, flat)));
        EXPECT_EQ(fdd_drives[0].density, c.density);
        EXPECT_EQ(fdd_drives[0].mode144, c.mode144);
        expect_disk(flat, g);

        const uint8_t n = uint8_t(g.sector_size == 1024 ? 3 : 2);
        const uint32_t last = g.tracks - 1;
        for (const auto &[track, r] : {std::pair{0u, 1u}, {last, g.sectors}, {77u, 3u}}) {
            const std::vector<uint8_t> data = marked(g.sector_size, uint8_t(track + r));
            ASSERT_EQ(write_sector(track, uint8_t(r), n, data).result, 0);
            std::copy(data.begin(), data.end(),
                      flat.begin() + ptrdiff_t((track * g.sectors + r - 1) * g.sector_size));
        }
        fdd_set_image(0, path(name).c_str(), 0, 0);
        ASSERT_TRUE(fdd_is_ready(0));
        expect_disk(flat, g, {0, 1, 76, 77, 78, last - 1, last});
    }
}

// Sector lookups that depend on the ID, the density byte and the drive mode.
TEST_F(FddTablesTest, D88FindsSectorsByIdDensityAndMode) {
    TableDisk disk = small_disk(4, 3);
    disk.tracks[0].sectors[1].density = 0x40; // R 2 is FM
    disk.tracks[0].sectors[2].status = 0xB0;  // R 3 reads with status B0h
    disk.tracks[1].sectors[0].c = 9;          // R 1 of track 1 carries another cylinder
    ASSERT_TRUE(insert("a.d88", floppy_d88(disk, 0x10)));
    struct Case {
        const char *what;
        uint32_t track;
        uint8_t c, r, n, mf;
        int result;
        uint8_t status;
    };
    const Case cases[] = {
        {"MFM sector with MF 40h", 0, 0, 1, 2, 0x40, 0, 0x00},
        {"FM sector with MF 40h", 0, 0, 2, 2, 0x40, 1, 0xC0},
        {"FM sector with MF 00h", 0, 0, 2, 2, 0x00, 0, 0x00},
        {"MFM sector with MF 00h", 0, 0, 1, 2, 0x00, 1, 0xC0},
        {"FM sector with MF FFh", 0, 0, 2, 2, 0xFF, 0, 0x00},
        {"status B0h", 0, 0, 3, 2, 0x40, 0, 0xB0},
        {"wrong N", 0, 0, 1, 3, 0x40, 1, 0xC0},
        {"N 9", 0, 0, 1, 9, 0x40, 1, 0xC0},
        {"C from the ID, not the head", 1, 9, 1, 2, 0x40, 0, 0x00},
        {"C of the head", 1, 0, 1, 2, 0x40, 1, 0xC0},
        {"absent track", 6, 3, 1, 2, 0x40, 1, 0xE0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        aim(c.track, c.r, c.n);
        fdc.c = c.c;
        fdc.mf = c.mf;
        EXPECT_EQ(fdd_read_data(), c.result);
        EXPECT_EQ(fdd_image_status.last_status, c.status);
        if (c.result == 0) {
            const TableSector &s = disk.tracks[c.track].sectors[c.r - 1];
            EXPECT_EQ(std::vector<uint8_t>(fdc.buffer, fdc.buffer + fdc.buf_left), s.data);
        }
    }
    // The 2DD disk does not answer on the 1 MB interface.
    aim(0, 1, 2);
    fdc.density = 2;
    EXPECT_EQ(fdd_read_data(), 1);
    EXPECT_EQ(fdd_image_status.last_status, FDD_STATUS_NO_TRACK);
    EXPECT_EQ(fdd_drives[0].protect, 0);
}

// 2HD disks whose sectors record the drive mode they belong to: each answers
// only in its mode; without the marker nibble, only outside 1.44 MB mode.
TEST_F(FddTablesTest, D88ModeMarkersOf2hdDisks) {
    TableDisk disk = small_disk(2, 2);
    disk.tracks[0].sectors[0].mode = 1;
    ASSERT_TRUE(insert("m.d88", floppy_d88(disk, 0x21)));
    for (const auto &[r, mode, result] : {std::tuple{1, 1, 0}, {1, 0, 1}, {2, 0, 0}, {2, 1, 1}}) {
        aim(0, uint8_t(r), 2);
        fdc.drive144[0] = uint8_t(mode);
        EXPECT_EQ(fdd_read_data(), result) << r << " " << mode;
    }
    ASSERT_TRUE(insert("p.d88", floppy_d88(disk, 0x20)));
    aim(0, 2, 2);
    fdc.drive144[0] = 1;
    EXPECT_EQ(fdd_read_data(), 1);
    fdc.drive144[0] = 0;
    EXPECT_EQ(fdd_read_data(), 0);
}

// A 2D disk read with double steps: odd cylinders of the drive do not exist,
// cylinder 4 is the image's cylinder 2.
TEST_F(FddTablesTest, D88TwoDDoubleSteps) {
    TableDisk disk = small_disk(8, 2);
    ASSERT_TRUE(insert("2d.d88", floppy_d88(disk, 0x00)));
    const SectorResult odd = read_sector(6, 1, 2);
    EXPECT_EQ(odd.result, 1);
    EXPECT_EQ(odd.status, FDD_STATUS_NO_TRACK);
    for (uint32_t head = 0; head < 2; ++head) {
        aim(8 + head, 1, 2);
        fdc.c = 2;
        ASSERT_EQ(fdd_read_data(), 0);
        EXPECT_EQ(std::vector<uint8_t>(fdc.buffer, fdc.buffer + 512), disk.tracks[4 + head].sectors[0].data);
    }
}

// FORMAT of one track through the layer: ID after ID, as the controller hands them.
int format_track(uint32_t track, uint8_t n, const std::vector<std::array<uint8_t, 4>> &ids, uint8_t fill) {
    fdc.us = 0;
    fdc.pcn[0] = uint8_t(track / 2);
    fdc.hd = uint8_t(track & 1);
    fdc.n = n;
    fdc.sc = uint8_t(ids.size());
    fdc.fill = fill;
    if (fdd_format_start()) return 1;
    int result = 0;
    for (const auto &id : ids)
        result |= fdd_format_track(id.data());
    return result | fdd_is_formatting();
}

std::vector<std::array<uint8_t, 4>> ids_of(uint32_t track, uint8_t count, uint8_t n) {
    std::vector<std::array<uint8_t, 4>> ids;
    for (uint8_t r = 1; r <= count; ++r)
        ids.push_back({uint8_t(track / 2), uint8_t(track & 1), r, n});
    return ids;
}

// The header's protect bit protects a writable file; the layer writes nothing.
TEST_F(FddTablesTest, HeaderWriteProtectHoldsOnWritableFiles) {
    const TableDisk disk = small_disk(4, 2);
    const std::pair<const char *, std::vector<uint8_t>> cases[] = {
        {"p.d88", floppy_d88(disk, 0x10, true)},
        {"p.fdd", floppy_vfdd(disk, false, false, true)},
        {"p.nfd", floppy_nfd0(disk, 0x10, true)},
        {"q.nfd", floppy_nfd1(disk, 0x10, true)},
    };
    for (const auto &[name, image] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(insert(name, image));
        EXPECT_TRUE(fdd_is_write_protected(0));
        EXPECT_EQ(write_sector(0, 1, 2, marked(512, 1)).result, 1);
        // FORMAT is refused, or (D88) takes its IDs and writes nothing.
        aim(0, 1, 2);
        format_track(0, 2, ids_of(0, 2, 2), 0x00);
        fdd_set_write_protect(0, 0);
        EXPECT_TRUE(fdd_is_write_protected(0)) << "the tab cannot lift the image's own protection";
        fdd_eject(0);
        EXPECT_EQ(read_file(path(name)), image);
    }
}

// Track `t` of a D88 file by its header.
std::vector<uint8_t> d88_track(const std::vector<uint8_t> &file, uint32_t t) {
    const uint32_t at = le32(file, 0x20 + 4 * t);
    uint32_t end = le32(file, 0x1C);
    for (uint32_t u = 0; u < 164; ++u) {
        const uint32_t o = le32(file, 0x20 + 4 * u);
        if (o > at && o < end) end = o;
    }
    return slice(file, at, end - at);
}

// A FORMAT that changes a track's length moves every later track; the
// others stay byte-identical, the file is the new disk size, and the
// formatted track reads its fill byte.
TEST_F(FddTablesTest, D88FormatRebuildsTheTrackAndMovesTheRest) {
    struct Case {
        const char *what;
        uint32_t track;
        uint8_t count, n;
        bool absent; // the track is not in the file before
    };
    const Case cases[] = {
        {"longer layout", 2, 5, 2, false},       {"shorter layout", 2, 1, 2, false},
        {"same length", 2, 4, 2, false},         {"absent track", 3, 2, 3, true},
        {"last track, shorter", 5, 1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TableDisk disk = small_disk(6, 4);
        if (c.absent) disk.tracks[c.track].present = false;
        const std::vector<uint8_t> before = floppy_d88(disk, 0x10);
        fdd_eject(0);
        ASSERT_TRUE(insert("f.d88", before));
        aim(c.track, 1, c.n);
        ASSERT_EQ(format_track(c.track, c.n, ids_of(c.track, c.count, c.n), 0x6D), 0);
        fdd_eject(0);
        const std::vector<uint8_t> after = read_file(path("f.d88"));
        const uint32_t length = c.count * (16 + (128u << c.n));
        const uint32_t old_length = c.absent ? 0 : 4 * (16 + 512);
        EXPECT_EQ(le32(after, 0x1C), before.size() + length - old_length);
        EXPECT_EQ(after.size(), le32(after, 0x1C));
        EXPECT_EQ(slice(after, 0, 0x1C), slice(before, 0, 0x1C)) << "the bytes the layer does not read";
        for (uint32_t t = 0; t < 6; ++t)
            if (t != c.track && disk.tracks[t].present) {
                EXPECT_EQ(d88_track(after, t), d88_track(before, t)) << t;
            }
        ASSERT_TRUE(insert("f.d88", after));
        for (uint8_t r = 1; r <= c.count; ++r) {
            const SectorResult got = read_sector(c.track, r, c.n);
            ASSERT_EQ(got.result, 0) << int(r);
            EXPECT_EQ(got.bytes, std::vector<uint8_t>(128u << c.n, 0x6D));
        }
        EXPECT_EQ(read_sector(c.track, uint8_t(c.count + 1), c.n).result, 1);
    }
}

// A track that would pass 10,599 bytes keeps the sectors that fit; cylinders
// past 81 are not formatted.
TEST_F(FddTablesTest, D88FormatLimits) {
    ASSERT_TRUE(insert("l.d88", floppy_d88(small_disk(4, 2), 0x10)));
    aim(1, 1, 3);
    ASSERT_EQ(format_track(1, 3, ids_of(1, 12, 3), 0x11), 0);
    fdd_eject(0);
    const std::vector<uint8_t> after = read_file(path("l.d88"));
    const std::vector<uint8_t> track = d88_track(after, 1);
    EXPECT_EQ(track.size(), 10u * (16 + 1024));
    EXPECT_EQ(track[4], 10) << "each header counts the sectors stored";
    ASSERT_TRUE(insert("l.d88", after));
    fdc.pcn[0] = 82;
    fdc.sc = 1;
    EXPECT_EQ(fdd_format_start(), 1);
    EXPECT_EQ(read_file(path("l.d88")), after);
}

// READ ID walks the stored sectors of the track in turn, skipping those of
// the other density, and starts again after the last.
TEST_F(FddTablesTest, ReadIdWalksTheStoredIds) {
    TableDisk disk = small_disk(2, 3);
    disk.tracks[0].sectors[1].density = 0x40;
    disk.tracks[0].sectors[2].r = 7;
    disk.tracks[0].sectors[2].n = 1;
    disk.tracks[0].sectors[2].data.resize(256);
    ASSERT_TRUE(insert("id.d88", floppy_d88(disk, 0x10)));
    aim(0, 1, 2);
    fdc.id_counter = 0;
    std::vector<std::pair<int, int>> seen;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(fdd_read_id(), 0);
        seen.push_back({fdc.r, fdc.n});
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 2}, {7, 1}, {1, 2}}));

    // VFDD: sector numbers 1.. of the track, no wrap.
    ASSERT_TRUE(insert("id.fdd", floppy_vfdd(small_disk(2, 2), false, false)));
    aim(1, 1, 0);
    fdc.id_counter = 0;
    EXPECT_EQ(fdd_read_id(), 0);
    EXPECT_EQ(fdc.r, 1);
    EXPECT_EQ(fdc.n, 2);
    EXPECT_EQ(fdc.h, 1);
    EXPECT_EQ(fdd_read_id(), 0);
    EXPECT_EQ(fdd_read_id(), 1);
    EXPECT_EQ(fdd_image_status.last_status, FDD_STATUS_NO_TRACK);

    // NFD: the fixed rotation, N from the table.
    for (const auto &[name, image] : {std::pair{"id0.nfd", floppy_nfd0(small_disk(4, 2, 1), 0x10)},
                                      std::pair{"id1.nfd", floppy_nfd1(small_disk(4, 2, 1), 0x10)}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(insert(name, image));
        aim(0, 1, 0);
        fdc.id_counter = 0;
        fdc.mt = 1;
        std::vector<std::array<int, 4>> ids;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(fdd_read_id(), 0);
            ids.push_back({fdc.c, fdc.h, fdc.r, fdc.n});
        }
        EXPECT_EQ(ids, (std::vector<std::array<int, 4>>{{0, 0, 1, 1}, {0, 0, 2, 1}, {0, 1, 1, 1}}));
    }
}

// A VFDD sector without data reads its fill byte and is appended at its
// first write; an R the track does not hold is not found.
TEST_F(FddTablesTest, VfddFillBytesAndAppendOnWrite) {
    TableDisk disk = small_disk(2, 3);
    disk.tracks[1].sectors[1].stored = false;
    disk.tracks[1].sectors[1].fill = 0x3C;
    const std::vector<uint8_t> image = floppy_vfdd(disk, false, false);
    ASSERT_TRUE(insert("v.fdd", image));
    const SectorResult fill = read_sector(1, 2, 2);
    ASSERT_EQ(fill.result, 0);
    EXPECT_EQ(fill.bytes, std::vector<uint8_t>(512, 0x3C));
    const SectorResult missing = read_sector(1, 5, 2);
    EXPECT_EQ(missing.result, 1);
    EXPECT_EQ(missing.status, FDD_STATUS_NOT_FOUND);
    EXPECT_EQ(read_sector(1, 1, 3).status, FDD_STATUS_NOT_FOUND) << "N must be the entry's";

    const std::vector<uint8_t> data = marked(512, 0x77);
    ASSERT_EQ(write_sector(1, 2, 2, data).result, 0);
    const std::vector<uint8_t> after = read_file(path("v.fdd"));
    ASSERT_EQ(after.size(), image.size() + 512);
    EXPECT_EQ(slice(after, image.size(), 512), data);
    EXPECT_EQ(le32(after, 0xDC + (26 + 1) * 12 + 8), image.size());
    EXPECT_EQ(slice(after, 50172, image.size() - 50172), slice(image, 50172, image.size() - 50172));
    fdd_set_image(0, path("v.fdd").c_str(), 0, 0);
    EXPECT_EQ(read_sector(1, 2, 2).bytes, data);
    EXPECT_EQ(write_sector(1, 2, 2, marked(512, 1)).result, 0);
    EXPECT_EQ(read_file(path("v.fdd")).size(), after.size()) << "a second write goes in place";
}

// NFD sectors answer with the status bytes they recorded; revision 1 hands
// out its retry copies in turn and reads extra data for another size.
TEST_F(FddTablesTest, NfdStatusRetriesAndExtraData) {
    TableDisk disk = small_disk(2, 2);
    TableSector &bad = disk.tracks[0].sectors[1];
    bad.status = 0xA0, bad.st0 = 0x40, bad.st1 = 0x20, bad.st2 = 0x20;
    for (const auto &[name, image] :
         {std::pair{"s0.nfd", floppy_nfd0(disk, 0x10)}, std::pair{"s1.nfd", floppy_nfd1(disk, 0x10)}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(insert(name, image));
        EXPECT_EQ(fdd_has_result(), 1);
        const SectorResult got = read_sector(0, 2, 2);
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.status, 0xA0);
        EXPECT_EQ(got.bytes, bad.data);
        EXPECT_EQ(fdc.status[0], 0x202040u);
    }

    TableDisk retry = small_disk(2, 2);
    TableSector &weak = retry.tracks[1].sectors[0];
    weak.retry = 3;
    weak.data.clear();
    for (uint8_t copy = 0; copy < 4; ++copy) {
        const std::vector<uint8_t> d = marked(512, uint8_t(0x10 * copy));
        weak.data.insert(weak.data.end(), d.begin(), d.end());
    }
    retry.tracks[1].extras.push_back({1, 0, marked(256, 0x99)});
    ASSERT_TRUE(insert("r.nfd", floppy_nfd1(retry, 0x10)));
    fdd_image_status.read_count = 0;
    for (uint8_t copy : {0, 1, 2, 0}) {
        const SectorResult got = read_sector(1, 1, 2);
        ASSERT_EQ(got.result, 0);
        EXPECT_EQ(got.bytes, marked(512, uint8_t(0x10 * copy))) << int(copy);
    }
    EXPECT_EQ(read_sector(1, 2, 2).bytes, retry.tracks[1].sectors[1].data) << "counted, no retries";
    EXPECT_EQ(read_sector(1, 2, 1).bytes, marked(256, 0x99)) << "another N reads the extra data";
    EXPECT_EQ(read_sector(1, 2, 3).status, FDD_STATUS_NOT_FOUND) << "no extra data of that size";
    const std::vector<uint8_t> data = marked(512, 0x42);
    ASSERT_EQ(write_sector(1, 1, 2, data).result, 0);
    fdd_image_status.read_count = 0;
    EXPECT_EQ(read_sector(1, 1, 2).bytes, data) << "a write goes to the first copy";
    EXPECT_EQ(read_sector(1, 1, 2).bytes, marked(512, 0x10));
}

// NFD r0 FORMAT: track 0 starts a whole-disk format and the tracks follow
// it; a track keeping its layout is formatted in place; anything else is
// refused and leaves the file as it was.
TEST_F(FddTablesTest, NfdRevision0Format) {
    const std::vector<uint8_t> image = floppy_nfd0(small_disk(6, 4), 0x10);
    ASSERT_TRUE(insert("f.nfd", image));
    // In place: same N and sector count.
    aim(3, 1, 2);
    ASSERT_EQ(format_track(3, 2, {}, 0x00), 1) << "SC 0";
    fdc.sc = 4, fdc.n = 2, fdc.fill = 0x4E;
    ASSERT_EQ(fdd_format_start(), 0);
    EXPECT_EQ(read_sector(3, 2, 2).bytes, std::vector<uint8_t>(512, 0x4E));
    EXPECT_EQ(read_sector(4, 2, 2).bytes, small_disk(6, 4).tracks[4].sectors[1].data);
    const std::vector<uint8_t> in_place = read_file(path("f.nfd"));
    EXPECT_EQ(in_place.size(), image.size());
    // Another layout on a track in the middle: refused, nothing written.
    for (const auto &[n, sc] : {std::pair{2, 5}, {3, 4}, {1, 4}}) {
        aim(2, 1, uint8_t(n));
        fdc.sc = uint8_t(sc);
        EXPECT_EQ(fdd_format_start(), 1);
        EXPECT_EQ(fdd_image_status.last_status, FDD_STATUS_NOT_FOUND);
        EXPECT_EQ(read_file(path("f.nfd")), in_place);
    }
    // A whole-disk pass with a longer layout: 9 x 1024 per track.
    for (uint32_t t = 0; t < 4; ++t) {
        aim(t, 1, 3);
        fdc.sc = 9, fdc.fill = uint8_t(0xF0 + t);
        ASSERT_EQ(fdd_format_start(), 0) << t;
    }
    aim(6, 1, 3);
    fdc.sc = 9;
    EXPECT_EQ(fdd_format_start(), 1) << "a track skipped breaks the pass";
    fdd_set_image(0, path("f.nfd").c_str(), 0, 0);
    ASSERT_TRUE(fdd_is_ready(0));
    EXPECT_EQ(fdd_drives[0].density, 2) << "PDA 90h";
    EXPECT_EQ(fdd_drives[0].tracks, 4);
    for (uint32_t t = 0; t < 4; ++t)
        EXPECT_EQ(read_sector(t, 9, 3).bytes, std::vector<uint8_t>(1024, uint8_t(0xF0 + t))) << t;
    EXPECT_EQ(read_sector(4, 1, 2).result, 1) << "the rest of the table is empty";
}

// The formats that cannot rebuild a track refuse FORMAT untouched.
TEST_F(FddTablesTest, VfddAndNfdRevision1RefuseFormat) {
    for (const auto &[name, image] : {std::pair{"f.fdd", floppy_vfdd(small_disk(2, 2), false, false)},
                                      std::pair{"f.nfd", floppy_nfd1(small_disk(2, 2), 0x10)}}) {
        ASSERT_TRUE(insert(name, image));
        aim(0, 1, 2);
        fdc.sc = 2;
        EXPECT_EQ(fdd_format_start(), 1) << name;
        EXPECT_EQ(fdd_image_status.last_status, FDD_STATUS_NOT_FOUND);
        EXPECT_EQ(read_file(path(name)), image);
    }
}

// ---- Corrupt images -------------------------------------------------------------------

std::vector<uint8_t> with(std::vector<uint8_t> b, size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + ptrdiff_t(at));
    return b;
}
std::vector<uint8_t> with32(std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
    return b;
}
std::vector<uint8_t> cut(std::vector<uint8_t> b, size_t size) {
    b.resize(size);
    return b;
}

// Each image is refused, or goes in and answers every request of the table
// without writing: the file stays byte-identical.
TEST_F(FddTablesTest, CorruptImagesNeverWrite) {
    const TableDisk disk = small_disk(4, 2);
    const std::vector<uint8_t> d88 = floppy_d88(disk, 0x10);
    const std::vector<uint8_t> vfdd = floppy_vfdd(disk, false, false);
    const std::vector<uint8_t> nfd0 = floppy_nfd0(disk, 0x10);
    const std::vector<uint8_t> nfd1 = floppy_nfd1(disk, 0x10);
    const size_t vfdd_entry1 = 0xDC + 12; // track 0, slot 1
    const size_t nfd0_entry1 = 0x120 + 16;
    const uint32_t nfd1_table0 = le32(nfd1, 0x120);
    struct Case {
        const char *what, *name;
        std::vector<uint8_t> image;
        bool opens;
    };
    const Case cases[] = {
        {"d88 shorter than its header", "a.d88", cut(d88, 600), false},
        {"d88 disk size past the file", "a.d88", with32(d88, 0x1C, uint32_t(d88.size() + 1)), false},
        {"d88 disk size below the header", "a.d88", with32(d88, 0x1C, 100), false},
        {"d88 disk size below a track offset", "a.d88", with32(d88, 0x1C, le32(d88, 0x2C) + 10), true},
        {"d88 track offset past the end", "a.d88", with32(d88, 0x24, 0x7FFFFFF0), true},
        {"d88 track offset inside the header", "a.d88", with32(d88, 0x24, 0x10), true},
        {"d88 sector size past the track", "a.d88", with(d88, 688 + 14, {0xFF, 0x7F}), true},
        {"d88 N 9", "a.d88", with(d88, 688 + 3, {9}), true},
        {"d88 media kind 3", "a.d88", with(d88, 0x1B, {0x30}), true},
        {"vfdd bad signature", "a.fdd", with(vfdd, 0, {'X'}), false},
        {"vfdd short header", "a.fdd", cut(vfdd, 50000), false},
        {"vfdd data offset past the end", "a.fdd", with32(vfdd, vfdd_entry1 + 8, uint32_t(vfdd.size() - 100)),
         false},
        {"vfdd data offset in the header", "a.fdd", with32(vfdd, vfdd_entry1 + 8, 0x100), false},
        {"vfdd N 9", "a.fdd", with(vfdd, vfdd_entry1 + 3, {9}), true},
        {"vfdd R 27", "a.fdd", with(vfdd, vfdd_entry1 + 2, {27}), true},
        {"vfdd C 80", "a.fdd", with(vfdd, vfdd_entry1, {80}), true},
        {"nfd0 PDA 50h", "a.nfd", with(nfd0, 0x120 + 10, {0x50}), false},
        {"nfd0 header size too small", "a.nfd", with32(nfd0, 0x110, 68000), false},
        {"nfd0 header size past the file", "a.nfd", with32(nfd0, 0x110, uint32_t(nfd0.size() + 1)), false},
        {"nfd0 data past the end", "a.nfd", cut(nfd0, nfd0.size() - 1), false},
        {"nfd0 N 9", "a.nfd", with(nfd0, nfd0_entry1 + 3, {9}), true},
        {"nfd1 table offset past the end", "a.nfd", with32(nfd1, 0x124, 0x7FFFFFF0), false},
        {"nfd1 table offset in the header", "a.nfd", with32(nfd1, 0x124, 0x100), false},
        {"nfd1 huge sector count", "a.nfd", with(nfd1, nfd1_table0, {0xFF, 0xFF}), false},
        {"nfd1 huge extra count", "a.nfd", with(nfd1, nfd1_table0 + 2, {0x00, 0x01}), false},
        {"nfd1 retries past the end", "a.nfd", with(nfd1, nfd1_table0 + 16 + 10, {200}), false},
        {"nfd1 PDA 50h", "a.nfd", with(nfd1, nfd1_table0 + 16 + 11, {0x50}), false},
        {"nfd1 R 0", "a.nfd", with(nfd1, nfd1_table0 + 32 + 2, {0}), true},
        {"nfd1 N 9", "a.nfd", with(nfd1, nfd1_table0 + 32 + 3, {9}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fdd_eject(0);
        ASSERT_EQ(insert(c.name, c.image), c.opens);
        if (c.opens) {
            // Every ID the image names, and the corrupt ones, read and written
            // with the write-protect tab on.
            fdd_set_write_protect(0, 1);
            for (uint32_t t = 0; t < 4; ++t)
                for (uint8_t r : {0, 1, 2, 27})
                    for (uint8_t n : {2, 9}) {
                        read_sector(t, r, n);
                        write_sector(t, r, n, marked(512, 3));
                        fdd_read_id();
                        fdd_seek_sector();
                    }
            EXPECT_EQ(fdc.buf_left <= kFdcBufferSize, true);
            fdd_eject(0);
        }
        EXPECT_EQ(read_file(path(c.name)), c.image);
    }
}

// With the tab off, the corrupt sectors of images that go in are refused
// with C0h and nothing is written.
TEST_F(FddTablesTest, SectorsWithoutAPlaceAreRefused) {
    const TableDisk disk = small_disk(4, 2);
    struct Case {
        const char *what, *name;
        std::vector<uint8_t> image;
        uint8_t r, n;
    };
    const Case cases[] = {
        {"d88 N 9", "a.d88", with(floppy_d88(disk, 0x10), 688 + 3, {9}), 1, 9},
        {"vfdd N 9", "a.fdd", with(floppy_vfdd(disk, false, false), 0xDC + 3, {9}), 1, 9},
        {"vfdd R 27", "a.fdd", with(floppy_vfdd(disk, false, false), 0xDC + 2, {27}), 27, 2},
        {"nfd0 N 9", "a.nfd", with(floppy_nfd0(disk, 0x10), 0x120 + 3, {9}), 1, 9},
        {"nfd1 R 0", "a.nfd",
         with(floppy_nfd1(disk, 0x10), le32(floppy_nfd1(disk, 0x10), 0x120) + 16 + 2, {0}), 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fdd_eject(0);
        ASSERT_TRUE(insert(c.name, c.image));
        const SectorResult read = read_sector(0, c.r, c.n);
        EXPECT_EQ(read.result, 1);
        EXPECT_NE(read.status, FDD_STATUS_OK);
        const SectorResult written = write_sector(0, c.r, c.n, marked(512, 9));
        EXPECT_EQ(written.result, 1);
        fdd_eject(0);
        EXPECT_EQ(read_file(path(c.name)), c.image);
    }
}

} // namespace
