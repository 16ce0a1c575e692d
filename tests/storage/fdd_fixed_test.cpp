// Fixed-geometry floppy images through the image layer, as the controller
// and the floppy BIOS use it: the size table, the 77-cylinder layout, FDI,
// DCP/DCU, sector reads and writes, READ ID and FORMAT.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "fdd_test_support.h"
#include "floppy_images.h"

namespace {

namespace fs = std::filesystem;

// Sector numbers count from 1, so sector r starts at (r - 1) * size. The caller passes the size
// because track 0 can have smaller sectors than the rest: with 128-byte sectors, R = 26 is bytes
// 3200 to 3327. Nothing checks r, so it must lie inside the track.
std::vector<uint8_t> sector_of(const FloppyDisk &disk, uint32_t track, uint8_t r, uint32_t size) {
    const auto &t = disk.tracks[track];
    return {t.begin() + (r - 1) * size, t.begin() + r * size};
}

// The sector length is taken from data.size(), so data must be exactly one sector of that track:
// 512 bytes at R = 2 land at offset 512. A shorter buffer would also shift the place it is copied
// to.
void put_sector(FloppyDisk &disk, uint32_t track, uint8_t r, const std::vector<uint8_t> &data) {
    std::copy(data.begin(), data.end(), disk.tracks[track].begin() + (r - 1) * data.size());
}

// The step 13 is odd, so 256 consecutive bytes all differ before the pattern repeats: seed 0x11
// gives 0x11, 0x1E, 0x2B and so on. Shifted or swapped data therefore shows up, and two seeds give
// different sectors.
std::vector<uint8_t> marked(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (uint32_t i = 0; i < size; ++i)
        v[i] = uint8_t(seed + i * 13);
    return v;
}

// Finds the smallest N with 128 << N not below the size: 128 gives 0, 256 gives 1, 512 gives 2,
// 1024 gives 3. A size between two steps is rounded up.
uint8_t size_code(uint32_t bytes) {
    uint8_t n = 0;
    while ((128u << n) < bytes)
        ++n;
    return n;
}

using NamedImage = std::pair<const char *, std::vector<uint8_t>>;

class FddFixedTest : public FddTest {
  protected:
    // Each image fails to go in under that name and stays byte-identical.
    void expect_refused(const char *name, const std::vector<NamedImage> &cases) {
        for (const auto &[what, image] : cases) {
            SCOPED_TRACE(what);
            // A failed insert leaves the former disk in the drive (see FormatChoiceAndProtection),
            // so the drive is emptied first; otherwise a disk from an earlier insert could pass
            // for the refused one.
            fdd_eject(0);
            EXPECT_FALSE(insert(name, image));
            EXPECT_EQ(read_file(path(name)), image);
        }
    }
};

// Every size of the table, the 77-cylinder layout, and the sizes refused.
TEST_F(FddFixedTest, SizeTableOpensWithItsGeometry) {
    // The geometry lists tracks over both heads (154 is 77 cylinders), sectors per track, sector
    // size and track 0's own sector size, where 0 means the same as the rest. With opens false,
    // the density and mode columns go unused.
    struct Case {
        const char *name;
        FloppyGeometry geometry;
        uint32_t header;
        bool opens;
        uint8_t density, mode144;
    };
    // a.img and b.ddb have the same size, 160 * 8 * 512 = 160 * 16 * 256 = 655360 bytes, so the
    // extension has to decide between them. The other way round, the 8 x 1024 layout that opens as
    // g.hdm and h.img is refused as .ddb, in capitals too. One byte more than a known size fits
    // nothing.
    const Case cases[] = {
        {"a.img", {160, 8, 512, 0}, 0, true, 1, 0},    {"b.ddb", {160, 16, 256, 0}, 0, true, 1, 0},
        {"c.img", {160, 9, 512, 0}, 0, true, 1, 0},    {"d.img", {154, 26, 256, 0}, 0, true, 2, 0},
        {"e.img", {154, 26, 256, 0}, 256, true, 2, 0}, {"f.img", {160, 15, 512, 0}, 0, true, 2, 0},
        {"g.hdm", {154, 8, 1024, 0}, 0, true, 2, 0},   {"h.img", {154, 8, 1024, 0}, 256, true, 2, 0},
        {"i.img", {154, 9, 1024, 0}, 0, true, 2, 0},   {"j.img", {160, 18, 512, 0}, 0, true, 2, 1},
        {"k.img", {160, 21, 512, 0}, 0, true, 2, 1},   {"l.img", {154, 26, 256, 128}, 0, true, 2, 0},
        {"m.ddb", {154, 8, 1024, 0}, 0, false, 0, 0},  {"n.DDB", {154, 8, 1024, 0}, 256, false, 0, 0},
        {"o.img", {160, 8, 512, 0}, 1, false, 0, 0},   {"p.img", {154, 26, 256, 128}, 1, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FloppyGeometry &g = c.geometry;
        const FloppyDisk disk = floppy_pattern_disk(g);
        const std::vector<uint8_t> image = floppy_headerless(disk, c.header);
        fdd_eject(0);
        ASSERT_EQ(insert(c.name, image), c.opens);
        // A refused image leaves no geometry to compare, and the reads below need a disk in the
        // drive.
        if (!c.opens) continue;
        const FddDrive &d = fdd_drives[0];
        EXPECT_EQ(d.tracks, g.tracks);
        EXPECT_EQ(d.sectors, g.sectors);
        EXPECT_EQ(128u << d.sector_n, g.sector_size);
        EXPECT_EQ(d.density, c.density);
        EXPECT_EQ(d.mode144, c.mode144);
        EXPECT_FALSE(fdd_is_write_protected(0));

        const uint8_t n = size_code(g.sector_size);
        // Only the expected length changes on track 0: for l.img its sectors hold 128 bytes, yet
        // the read still asks with the N of the other tracks, which is 1.
        const uint32_t first = g.track0_sector_size ? g.track0_sector_size : g.sector_size;
        EXPECT_EQ(read_sector(0, 1, n).bytes, sector_of(disk, 0, 1, first));
        const uint8_t last = uint8_t(g.sectors);
        EXPECT_EQ(read_sector(g.tracks - 1, last, n).bytes,
                  sector_of(disk, g.tracks - 1, last, g.sector_size));

        // The edges of the disk: one sector too far, one cylinder too far,
        // another size code, the other interface density.
        SectorResult r = read_sector(2, uint8_t(last + 1), n);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.status, FDD_STATUS_NOT_FOUND);
        // Tracks count from 0, so g.tracks is the first number past the end. A missing cylinder
        // answers NO_TRACK, while a wrong R or N on an existing track answers NOT_FOUND.
        r = read_sector(g.tracks, 1, n);
        EXPECT_EQ(r.status, FDD_STATUS_NO_TRACK);
        r = read_sector(2, 1, uint8_t(n + 1));
        EXPECT_EQ(r.status, FDD_STATUS_NOT_FOUND);
        aim(2, 1, n);
        // The densities of the images that open here are 1 and 2, so 3 - density picks the other
        // one. The position stays valid, which leaves the density as the reason for the failure;
        // it is still set when fdd_check_media is asked.
        fdc.density = uint8_t(3 - d.density);
        EXPECT_EQ(fdd_read_data(), 1);
        EXPECT_EQ(fdd_image_status.last_status, FDD_STATUS_NO_TRACK);
        EXPECT_EQ(fdd_check_media(fdd_drives[0]), 1);
    }
}

// The builder is kept as a function rather than a finished image, since a test needs it twice:
// once for the file to insert and once for the file expected after the disk has changed.
struct FormatCase {
    const char *name;
    FloppyGeometry geometry;
    uint32_t type_code;
    std::function<std::vector<uint8_t>(const FloppyDisk &)> build;
};

// A type code stands where the name would not lead to the right format: a headerless image called
// .d88 is refused without FDD_TYPE_BETA, and typed.img and typed.bin carry an FDI and a DCP image.
// The others pass 0 and depend on the extension or the size.
std::vector<FormatCase> format_cases() {
    return {
        {"plain.hdm", {154, 8, 1024, 0}, 0, [](const FloppyDisk &d) { return floppy_headerless(d); }},
        {"beta.d88",
         {160, 18, 512, 0},
         FDD_TYPE_BETA,
         [](const FloppyDisk &d) { return floppy_headerless(d); }},
        {"hd.fdi", {154, 8, 1024, 0}, 0, [](const FloppyDisk &d) { return floppy_fdi(d, 0x90, 1024, 8); }},
        {"hd144.FDI",
         {160, 18, 512, 0},
         0,
         [](const FloppyDisk &d) { return floppy_fdi(d, 0x30, 512, 18, 256); }},
        {"typed.img",
         {160, 9, 512, 0},
         FDD_TYPE_FDI,
         [](const FloppyDisk &d) { return floppy_fdi(d, 0x70, 512, 9); }},
        {"all.dcp", {154, 8, 1024, 0}, 0, [](const FloppyDisk &d) { return floppy_dcp(d, 0x01, {}, true); }},
        {"flags.dcu",
         {160, 9, 512, 0},
         0,
         [](const FloppyDisk &d) { return floppy_dcp(d, 0x05, std::vector<bool>(160, true), false); }},
        {"typed.bin",
         {160, 16, 256, 0},
         FDD_TYPE_DCP,
         [](const FloppyDisk &d) { return floppy_dcp(d, 0x19, {}, true); }},
        {"layout77.img", {154, 26, 256, 128}, 0, [](const FloppyDisk &d) { return floppy_headerless(d); }},
    };
}

// R = 1 on cylinder 0 and R = last on the last cylinder, written and read
// back: the file equals the same image built from the changed disk.
TEST_F(FddFixedTest, WritesChangeOnlyTheirSector) {
    for (const FormatCase &c : format_cases()) {
        SCOPED_TRACE(c.name);
        const FloppyGeometry &g = c.geometry;
        // This copy is the model of the disk. It must stay unchanged until the image has been
        // built and inserted, and then takes the same two sectors as the drive.
        FloppyDisk disk = floppy_pattern_disk(g);
        ASSERT_TRUE(insert(c.name, c.build(disk), c.type_code));
        const uint8_t n = size_code(g.sector_size);
        const uint32_t first = g.track0_sector_size ? g.track0_sector_size : g.sector_size;
        const uint8_t last = uint8_t(g.sectors);
        // The first buffer has track 0's sector length, 128 bytes for layout77.img, and the second
        // the normal one. The seeds differ so that a write landing on the wrong track cannot look
        // right.
        const std::vector<uint8_t> a = marked(first, 0x11), b = marked(g.sector_size, 0x77);

        SectorResult w = write_sector(0, 1, n, a);
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(w.status, FDD_STATUS_OK);
        w = write_sector(g.tracks - 1, last, n, b);
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(read_sector(0, 1, n).bytes, a);
        EXPECT_EQ(read_sector(g.tracks - 1, last, n).bytes, b);

        put_sector(disk, 0, 1, a);
        put_sector(disk, g.tracks - 1, last, b);
        // Comparing whole files also covers headers and track flags. There is no fdd_write_back
        // here: a sector on a track the file already stores must be in the file at once, unlike
        // the moved tracks in DcpAbsentTrackIsInsertedOnWrite.
        EXPECT_TRUE(read_file(path(c.name)) == c.build(disk)) << "bytes outside the two sectors changed";
    }
}

// Header fields outside the rules refuse the file as FDI; none of these
// sizes is a headerless image either, so the insert fails and the file is
// untouched.
TEST_F(FddFixedTest, FdiHeadersOutsideTheRulesAreRefused) {
    // Eight tracks of 8 * 1024 bytes are 65536 bytes of data, far from a headerless size, so a
    // refused header cannot be rescued by the fallback that FdiExtensionFallsBackToHeaderless
    // checks. The eight tracks seen after the insert prove that the header was used.
    const FloppyDisk disk = floppy_pattern_disk({8, 8, 1024, 0});
    const std::vector<uint8_t> good = floppy_fdi(disk, 0x90, 1024, 8);
    ASSERT_TRUE(insert("good.fdi", good));
    EXPECT_EQ(fdd_drives[0].tracks, 8);

    // Copies the good image and stores the value as four little-endian bytes at the given offset:
    // 96 becomes 60 00 00 00. Working on a copy keeps the changes of one case out of the next.
    auto with = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(value >> (8 * i));
        return b;
    };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    // Header size + data size wrap to the file size in 32-bit arithmetic.
    std::vector<uint8_t> wrapping = good;
    {
        // The data size is 2 * 16384 * 255 * 127 = 1061191680, far more than the file, so the
        // unsigned subtraction wraps and header + data gives good.size() again modulo 2^32. The
        // three geometry values stay just inside the limits the cases below test (32768, 256 and
        // 128), so the sum has to be made in more than 32 bits to refuse the file.
        const uint32_t data = 2u * 16384u * 255u * 127u, header = uint32_t(good.size()) - data;
        const std::pair<size_t, uint32_t> fields[] = {
            {0x08, header}, {0x10, 16384}, {0x14, 255}, {0x1C, 127}};
        for (const auto &[at, value] : fields)
            for (int i = 0; i < 4; ++i)
                wrapping[at + i] = uint8_t(value >> (8 * i));
    }
    std::vector<uint8_t> small_header = with(0x08, 16);
    small_header.erase(small_header.begin() + 16, small_header.begin() + 4096);
    // Several values sit right at a limit: 128 cylinders and 256 sectors are one too many, 0 is
    // too few. The last field used here starts at 0x1C and ends at byte 32, so a file of 20 bytes
    // cannot hold the header.
    const std::vector<NamedImage> cases = {
        {"heads 1", with(0x18, 1)},
        {"cylinders 128", with(0x1C, 128)},
        {"cylinders 0", with(0x1C, 0)},
        {"sector size 96", with(0x10, 96)},
        {"sector size 32768", with(0x10, 32768)},
        {"sectors 0", with(0x14, 0)},
        {"sectors 256", with(0x14, 256)},
        {"type nibble even", with(0x04, 0x20)},
        {"sizes do not add up", longer},
        {"header below 32", small_header},
        {"sizes that add up only in 32 bits", wrapping},
        {"too short for a header", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
    };
    expect_refused("bad.fdi", cases);

    // Density and 1.44 MB mode follow the disk type's high nibble.
    const uint8_t expected[8][2] = {{1, 0}, {2, 1}, {0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 0}, {1, 0}};
    // The step of 0x20 visits the odd high nibbles: i = 1 gives 0x30 (density 2, 1.44 MB mode), i
    // = 4 gives 0x90 (density 2, normal mode). Types 0x50 and 0xD0 get density 0 but still have to
    // go in.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(insert("type.fdi", with(0x04, uint32_t(0x10 + 0x20 * i))));
        EXPECT_EQ(fdd_drives[0].density, expected[i][0]) << i;
        EXPECT_EQ(fdd_drives[0].mode144, expected[i][1]) << i;
    }
}

// A broken FDI header on a file of a headerless size: opened as headerless.
TEST_F(FddFixedTest, FdiExtensionFallsBackToHeaderless) {
    const FloppyDisk disk = floppy_pattern_disk({154, 8, 1024, 0});
    std::vector<uint8_t> image = floppy_headerless(disk);
    // 154 * 8 * 1024 = 1261568. The assertion guards the premise of the test: with another size
    // the file would be refused and not fall back.
    ASSERT_EQ(image.size(), 1261568u);
    ASSERT_TRUE(insert("broken.fdi", image));
    // With no header, sector data must start at byte 0 of the file. The read of R = 1 below
    // confirms it, because a skipped header would shift the pattern.
    EXPECT_EQ(fdd_drives[0].header_size, 0u);
    EXPECT_EQ(fdd_drives[0].tracks, 154);
    EXPECT_EQ(fdd_drives[0].sectors, 8);
    EXPECT_EQ(fdd_drives[0].density, 2);
    EXPECT_EQ(read_sector(0, 1, 3).bytes, sector_of(disk, 0, 1, 1024));
}

// DCP headers: unknown codes, an all-tracks file of the wrong size and
// track data reaching past the file are refused untouched.
TEST_F(FddFixedTest, DcpHeadersOutsideTheRulesAreRefused) {
    const FloppyDisk disk = floppy_pattern_disk({160, 9, 512, 0});
    std::vector<bool> present(160, false);
    // The tracks are stored in the order of their numbers without gaps, so track 7 is the third
    // and last one in the file, and cutting the final byte of the file damages it.
    present[0] = present[1] = present[7] = true;
    const std::vector<uint8_t> good = floppy_dcp(disk, 0x05, present, false);
    ASSERT_TRUE(insert("good.dcp", good));

    std::vector<uint8_t> unknown = good, all_short = floppy_dcp(disk, 0x05, {}, true), cut = good,
                         claims = good;
    // Byte 0 is the format code and byte 1 + t the flag of track t. Setting the flag of track 50
    // without adding data makes the header promise one track more than the file holds. The header
    // is 162 bytes long, so the case of 100 bytes ends among the flags.
    unknown[0] = 0x06;
    all_short.pop_back();
    cut.pop_back();
    claims[1 + 50] = 1;
    const std::vector<NamedImage> cases = {
        {"unknown code", unknown},
        {"all tracks, one byte short", all_short},
        {"last track cut", cut},
        {"a flag without its data", claims},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
    };
    expect_refused("bad.dcu", cases);
}

// Every DCP format code, with only track 0 and the last track stored.
TEST_F(FddFixedTest, EveryDcpCodeOpensWithItsGeometry) {
    struct Case {
        uint8_t code;
        FloppyGeometry geometry;
        uint8_t density, mode144;
    };
    const Case cases[] = {
        {0x01, {154, 8, 1024, 0}, 2, 0},   {0x02, {160, 15, 512, 0}, 2, 0}, {0x03, {160, 18, 512, 0}, 2, 1},
        {0x04, {160, 8, 512, 0}, 1, 0},    {0x05, {160, 9, 512, 0}, 1, 0},  {0x08, {154, 9, 1024, 0}, 2, 0},
        {0x11, {154, 26, 256, 128}, 2, 0}, {0x19, {160, 16, 256, 0}, 1, 0}, {0x21, {154, 26, 256, 0}, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.code));
        const FloppyGeometry &g = c.geometry;
        const FloppyDisk disk = floppy_pattern_disk(g);
        // The flag table has 160 entries even for disks of 154 tracks. With just two tracks
        // stored, the last one lies directly behind track 0: for code 01h at 162 + 8192 = 8354.
        // Its place must come from counting flags, not from multiplying the track number.
        std::vector<bool> present(160, false);
        present[0] = present[g.tracks - 1] = true;
        fdd_eject(0);
        ASSERT_TRUE(insert("code.dcp", floppy_dcp(disk, c.code, present, false)));
        const FddDrive &d = fdd_drives[0];
        EXPECT_EQ(d.tracks, g.tracks);
        EXPECT_EQ(d.sectors, g.sectors);
        EXPECT_EQ(128u << d.sector_n, g.sector_size);
        EXPECT_EQ(d.density, c.density);
        EXPECT_EQ(d.mode144, c.mode144);
        const uint8_t n = size_code(g.sector_size), last = uint8_t(g.sectors);
        const uint32_t first = g.track0_sector_size ? g.track0_sector_size : g.sector_size;
        EXPECT_EQ(read_sector(0, last, n).bytes, sector_of(disk, 0, last, first));
        EXPECT_EQ(read_sector(g.tracks - 1, last, n).bytes,
                  sector_of(disk, g.tracks - 1, last, g.sector_size));
    }
}

// An absent track reads as unformatted E5h bytes; a sector written there
// brings the whole track into the file, in its place among the others.
TEST_F(FddFixedTest, DcpAbsentTrackIsInsertedOnWrite) {
    const FloppyGeometry g{154, 8, 1024, 0};
    FloppyDisk disk = floppy_pattern_disk(g);
    std::vector<bool> present(160, false);
    // The gap at 3 and 4 has stored tracks on both sides, so filling it has to move tracks 5 and 6
    // towards the end of the file.
    for (uint32_t t : {0u, 1u, 2u, 5u, 6u})
        present[t] = true;
    ASSERT_TRUE(insert("sparse.dcp", floppy_dcp(disk, 0x01, present, false)));

    struct Step {
        uint32_t track;
        uint8_t r;
    };
    // The order covers three situations: track 4 goes in before 5 and 6, track 100 goes behind all
    // stored tracks, and track 3 goes in before the track 4 added earlier.
    for (const Step s : {Step{4, 3}, Step{100, 8}, Step{3, 1}}) {
        SCOPED_TRACE(s.track);
        const SectorResult before = read_sector(s.track, s.r, 3);
        EXPECT_EQ(before.result, 0);
        EXPECT_EQ(before.bytes, std::vector<uint8_t>(1024, 0xE5));

        const std::vector<uint8_t> data = marked(1024, uint8_t(s.track));
        EXPECT_EQ(write_sector(s.track, s.r, 3, data).result, 0);
        // The model gets a full track of E5h first and the written sector on top, since the seven
        // sectors the guest did not write must still read as unformatted.
        disk.tracks[s.track].assign(8 * 1024, 0xE5);
        put_sector(disk, s.track, s.r, data);
        present[s.track] = true;
        // This has to come before the file is read: the moved tracks may still be held back until
        // then, and the comparison would see the old layout.
        fdd_write_back(); // the end of the frame: the moved tracks reach the file
        EXPECT_TRUE(read_file(path("sparse.dcp")) == floppy_dcp(disk, 0x01, present, false));
        EXPECT_EQ(read_sector(s.track, s.r, 3).bytes, data);
        // Track 6 is moved by the first and the third step, so reading it after each one checks
        // that the drive follows the new offsets.
        EXPECT_EQ(read_sector(6, 2, 3).bytes, sector_of(disk, 6, 2, 1024));
    }
    // The new layout survives a fresh insert.
    fdd_set_image(0, path("sparse.dcp").c_str(), 0, 0);
    EXPECT_EQ(read_sector(100, 8, 3).bytes, marked(1024, 100));
    EXPECT_EQ(read_sector(5, 8, 3).bytes, sector_of(disk, 5, 8, 1024));

    // Bytes a file carries behind its last track stay behind it: the new
    // track goes where the next insert will look for it.
    std::vector<uint8_t> tail = floppy_dcp(disk, 0x01, present, false);
    const std::vector<uint8_t> extra = {1, 2, 3, 4, 5};
    // Track 120 comes after track 100, the last one stored, so its data belong before these five
    // bytes. Appended at the very end, they would be looked for five bytes too early by an insert
    // that counts the flags.
    tail.insert(tail.end(), extra.begin(), extra.end());
    ASSERT_TRUE(insert("tail.dcp", tail));
    const std::vector<uint8_t> data = marked(1024, 9);
    EXPECT_EQ(write_sector(120, 2, 3, data).result, 0);
    disk.tracks[120].assign(8 * 1024, 0xE5);
    put_sector(disk, 120, 2, data);
    present[120] = true;
    std::vector<uint8_t> expected = floppy_dcp(disk, 0x01, present, false);
    expected.insert(expected.end(), extra.begin(), extra.end());
    fdd_write_back();
    EXPECT_TRUE(read_file(path("tail.dcp")) == expected);
    fdd_set_image(0, path("tail.dcp").c_str(), 0, 0);
    EXPECT_EQ(read_sector(120, 2, 3).bytes, data);

    // A file cut behind the drive's back: the track that should move is no
    // longer there, so nothing is inserted and the header stays as it was.
    std::vector<uint8_t> cut = read_file(path("tail.dcp"));
    // Keeps the 162-byte header and the data of tracks 0, 1 and 2, 24738 bytes in all. Track 110
    // belongs before track 120, whose data would have to move but are gone. The comparison of the
    // whole file below also shows that the flag of track 110 was not set.
    cut.resize(162 + 3 * 8 * 1024);
    write_file(path("tail.dcp"), cut);
    const SectorResult w = write_sector(110, 1, 3, data);
    EXPECT_EQ(w.result, 1);
    EXPECT_EQ(w.status, FDD_STATUS_NOT_FOUND);
    EXPECT_EQ(read_file(path("tail.dcp")), cut);
}

// Code 11h: track 0 in 128-byte sectors, the rest in 256-byte sectors,
// both asked for with N = 1.
TEST_F(FddFixedTest, DcpCode11HasAHalfSizeTrackZero) {
    const FloppyGeometry g{154, 26, 256, 128};
    const FloppyDisk disk = floppy_pattern_disk(g);
    std::vector<bool> present(160, false);
    present[0] = present[1] = present[3] = true;
    ASSERT_TRUE(insert("eight.dcp", floppy_dcp(disk, 0x11, present, false)));
    // The first and last sector show the spacing as well as the length: R = 26 starts at 3200 on
    // track 0 and at 6400 on track 1. The absent track 2 answers with 256 bytes, the size of a
    // normal track.
    for (uint8_t r : {1, 26}) {
        EXPECT_EQ(read_sector(0, r, 1).bytes, sector_of(disk, 0, r, 128));
        EXPECT_EQ(read_sector(1, r, 1).bytes, sector_of(disk, 1, r, 256));
        EXPECT_EQ(read_sector(3, r, 1).bytes, sector_of(disk, 3, r, 256));
        EXPECT_EQ(read_sector(2, r, 1).bytes, std::vector<uint8_t>(256, 0xE5));
    }
}

// The format choice by type code and extension, the drive range, and
// write protection from the host file.
TEST_F(FddFixedTest, FormatChoiceAndProtection) {
    const FloppyDisk disk = floppy_pattern_disk({160, 9, 512, 0});
    const std::vector<uint8_t> image = floppy_headerless(disk);
    EXPECT_FALSE(insert("x.d88", image)) << "not a D88 image";
    EXPECT_TRUE(insert("x.d88", image, FDD_TYPE_BETA));
    EXPECT_EQ(fdd_get_image_info(0).type_code, FDD_TYPE_BETA);
    EXPECT_EQ(std::string(fdd_get_image_info(0).path), path("x.d88"));

    // A failed insert leaves the drive as it was.
    fdd_set_image(0, path("missing.img").c_str(), 0, 0);
    // The missing file and the directory go straight to fdd_set_image, because the insert helper
    // would first write an image under the name. The old path must remain after both.
    EXPECT_EQ(std::string(fdd_get_image_info(0).path), path("x.d88"));
    fdd_set_image(0, dir.string().c_str(), 0, 0);
    EXPECT_EQ(std::string(fdd_get_image_info(0).path), path("x.d88"));

    write_file(path("four.img"), image);
    // Drive numbers outside the range must be ignored on insert, and the queries answer with plain
    // values instead of reading past the drives: not ready, eject 1, an empty path.
    fdd_set_image(4, path("four.img").c_str(), 0, 0);
    fdd_set_image(-1, path("four.img").c_str(), 0, 0);
    EXPECT_FALSE(fdd_is_ready(4));
    EXPECT_EQ(fdd_eject(4), 1);
    EXPECT_STREQ(fdd_get_image_info(4).path, "");

    // Read-only by request, and by the host file.
    EXPECT_TRUE(insert("asked.img", image, 0, 1));
    EXPECT_TRUE(fdd_is_write_protected(0));
    EXPECT_EQ(fdd_get_image_info(0).read_only, 1u);
    // Replaces the permission bits, so it must come after the file has been written. It protects
    // the image without a request, which is why read_only stays 0 below while the drive reports
    // write protection.
    fs::permissions(path("four.img"), fs::perms::owner_read | fs::perms::group_read);
    fdd_set_image(0, path("four.img").c_str(), 0, 0);
    ASSERT_TRUE(fdd_is_ready(0));
    EXPECT_TRUE(fdd_is_write_protected(0));
    EXPECT_EQ(fdd_get_image_info(0).read_only, 0u);
    fdd_set_write_protect(0, 0);
    EXPECT_TRUE(fdd_is_write_protected(0)) << "the host file stays read-only";
    const SectorResult w = write_sector(0, 1, 2, marked(512, 1));
    EXPECT_EQ(w.result, 1);
    EXPECT_EQ(w.status, FDD_STATUS_WRITE_PROTECTED);
    // FORMAT takes its own path to the file, so it is tried as well as the sector write. The
    // comparison after it shows that neither of them changed a byte.
    aim(0, 1, 2);
    fdc.sc = 9;
    EXPECT_EQ(fdd_format_start(), 1);
    EXPECT_EQ(read_file(path("four.img")), image);

    EXPECT_EQ(fdd_eject(0), 0);
    EXPECT_FALSE(fdd_is_ready(0));
    EXPECT_EQ(read_sector(0, 1, 2).result, 1);
}

// READ ID walks the sectors of head 0, then head 1 (MT set), then the next
// cylinder.
TEST_F(FddFixedTest, ReadIdRotatesThroughHeadsAndCylinders) {
    ASSERT_TRUE(insert("rot.img", floppy_headerless(floppy_pattern_disk({160, 9, 512, 0}))));
    // Track 6 is cylinder 3, head 0. The N given here is 0, while the IDs come back with N = 2:
    // they describe the disk, not the request.
    aim(2 * 3, 1, 0);
    fdc.mt = 1;
    fdc.id_counter = 0;
    std::vector<std::array<uint8_t, 4>> ids;
    // Nine IDs on head 0, nine on head 1 and one more to see the step to cylinder 4. That step
    // must also move the drive's own cylinder number, pcn.
    for (int i = 0; i < 19; ++i) {
        ASSERT_EQ(fdd_read_id(), 0);
        ids.push_back({fdc.c, fdc.h, fdc.r, fdc.n});
    }
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(ids[i], (std::array<uint8_t, 4>{3, 0, uint8_t(i + 1), 2})) << i;
        EXPECT_EQ(ids[9 + i], (std::array<uint8_t, 4>{3, 1, uint8_t(i + 1), 2})) << i;
    }
    EXPECT_EQ(ids[18], (std::array<uint8_t, 4>{4, 0, 1, 2}));
    EXPECT_EQ(fdc.pcn[0], 4);

    // Without MT the cylinder moves after each turn; FM finds no ID.
    fdc.mt = 0;
    // A counter of 9 stands for a finished turn of the nine sectors, so the next READ ID moves on
    // at once, from cylinder 4 to 5, and stays on head 0.
    fdc.id_counter = 9;
    ASSERT_EQ(fdd_read_id(), 0);
    EXPECT_EQ(fdc.c, 5);
    EXPECT_EQ(fdc.h, 0);
    fdc.mf = 0;
    EXPECT_EQ(fdd_read_id(), 1);
    EXPECT_EQ(fdd_image_status.last_status, FDD_STATUS_NO_TRACK);
}

// FORMAT writes the whole track with the fill byte; anything that would
// need another layout of the file is refused before a byte is written.
TEST_F(FddFixedTest, FormatWritesTheTrackOrRefuses) {
    const FloppyGeometry g{160, 18, 512, 0};
    FloppyDisk disk = floppy_pattern_disk(g);
    const std::vector<uint8_t> image = floppy_fdi(disk, 0x30, 512, 18);
    ASSERT_TRUE(insert("f.fdi", image));

    struct Refusal {
        const char *what;
        uint32_t track;
        uint8_t n, sc, mode144;
        uint8_t status;
    };
    // N = 7 means 128 << 7 = 16384 bytes, so three sectors make 49152 and pass the 32768 limit. On
    // track 5, eight sectors of 1024 are 8192 bytes where the file has room for 18 * 512 = 9216.
    // The remaining rows ask for a new disk type on track 0 or a track that is not there.
    const Refusal refusals[] = {
        {"N above 7", 2, 8, 1, 1, FDD_STATUS_NOT_FOUND},
        {"track beyond 32 KB", 2, 7, 3, 1, FDD_STATUS_NOT_FOUND},
        {"track 0 as 2DD", 0, 2, 9, 1, FDD_STATUS_NOT_FOUND},
        {"track 0 in the 1 MB mode", 0, 2, 18, 0, FDD_STATUS_NOT_FOUND},
        {"another size on track 5", 5, 3, 8, 1, FDD_STATUS_NOT_FOUND},
        {"beyond the last cylinder", 160, 2, 18, 1, FDD_STATUS_NO_TRACK},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        aim(r.track, 1, r.n);
        fdc.sc = r.sc;
        fdc.fill = 0xF6;
        fdc.drive144[0] = r.mode144;
        EXPECT_EQ(fdd_format_start(), 1);
        EXPECT_EQ(fdd_image_status.last_status, r.status);
        EXPECT_EQ(read_file(path("f.fdi")), image);
        // A refused FORMAT must leave the drive's geometry alone too: a changed sector count or
        // density would make later reads miss although the file is intact.
        EXPECT_EQ(fdd_drives[0].sectors, 18);
        EXPECT_EQ(fdd_drives[0].density, 2);
        EXPECT_EQ(fdd_drives[0].mode144, 1);
    }

    // The disk's own geometry: track 0 and the last track are formatted.
    for (uint32_t track : {0u, 159u}) {
        // The 1.44 MB mode is not set here: drive144[0] keeps the 1 from the last refusal above. A
        // last row with 0 there would make the FORMAT of track 0 fail.
        aim(track, 1, 2);
        fdc.sc = 18;
        fdc.fill = 0xF6;
        EXPECT_EQ(fdd_format_start(), 0);
        EXPECT_EQ(fdd_image_status.last_status, FDD_STATUS_OK);
        EXPECT_EQ(fdd_is_formatting(), 0);
        disk.tracks[track].assign(18 * 512, 0xF6);
    }
    EXPECT_TRUE(read_file(path("f.fdi")) == floppy_fdi(disk, 0x30, 512, 18));
    // A fresh insert makes the drive take its geometry and data from the formatted file instead of
    // from what it still holds.
    fdd_set_image(0, path("f.fdi").c_str(), 0, 0);
    EXPECT_EQ(fdd_drives[0].tracks, 160);
    EXPECT_EQ(read_sector(0, 18, 2).bytes, std::vector<uint8_t>(512, 0xF6));

    // Layouts that cannot take a format at all.
    for (const char *name : {"l.img", "m.dcp"}) {
        const FloppyGeometry g77{154, 26, 256, 128};
        const FloppyDisk d77 = floppy_pattern_disk(g77);
        const std::vector<uint8_t> img = name[0] == 'l'
                                             ? floppy_headerless(d77)
                                             : floppy_dcp(d77, 0x11, std::vector<bool>(160, true), false);
        ASSERT_TRUE(insert(name, img));
        // The request matches the layout, N = 1 with 26 sectors on a normal track, and is refused
        // all the same. The DCP image stores all of its tracks, so an absent track is not the
        // cause.
        aim(2, 1, 1);
        fdc.sc = 26;
        EXPECT_EQ(fdd_format_start(), 1);
        EXPECT_EQ(read_file(path(name)), img);
    }
}

// FAT12 disks made by mkfs.fat and mcopy, laid out in each wrapper, read
// through the layer: the boot sector's geometry and a file's first cluster.
TEST_F(FddFixedTest, Fat12FloppiesReadBack) {
    struct Case {
        FloppyMedia media;
        const char *name;
        uint8_t media_byte;
        std::function<std::vector<uint8_t>(const FloppyDisk &)> wrap;
    };
    const Case cases[] = {
        {FloppyMedia::k2HD, "dos.fdi", 0xFE,
         [](const FloppyDisk &d) { return floppy_fdi(d, 0x90, 1024, 8); }},
        {FloppyMedia::k2DD, "dos.dcp", 0xFB,
         [](const FloppyDisk &d) { return floppy_dcp(d, 0x04, {}, true); }},
        {FloppyMedia::k144, "dos.img", 0xF0, [](const FloppyDisk &d) { return floppy_headerless(d); }},
    };
    std::vector<uint8_t> content(3000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = uint8_t(i * 5 + 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FloppyGeometry g = floppy_media_geometry(c.media);
        const std::vector<uint8_t> flat = floppy_fat12(c.media, {{"HELLO.TXT", content}});
        ASSERT_EQ(flat.size(), size_t{g.tracks} * g.sectors * g.sector_size);
        fdd_eject(0);
        ASSERT_TRUE(insert(c.name, c.wrap(floppy_split(flat, g))));

        const uint8_t n = size_code(g.sector_size);
        // Turns a sector number counted from 0 over the disk into track and R: with 8 sectors per
        // track, sector 11 is track 1, R = 4. Tracks alternate between the heads, which is the
        // order FAT numbers its sectors in.
        auto logical = [&](uint32_t sector) {
            return read_sector(sector / g.sectors, uint8_t(sector % g.sectors + 1), n).bytes;
        };
        const std::vector<uint8_t> boot = logical(0);
        ASSERT_EQ(boot.size(), g.sector_size);
        EXPECT_EQ(uint32_t(boot[11] | boot[12] << 8), g.sector_size);
        EXPECT_EQ(boot[21], c.media_byte);
        EXPECT_EQ(boot[24] | boot[25] << 8, int(g.sectors));
        const uint32_t reserved = boot[14] | boot[15] << 8, fats = boot[16],
                       per_fat = boot[22] | boot[23] << 8;
        const uint32_t root = reserved + fats * per_fat;
        // Root entries take 32 bytes each and the sum is rounded up to whole sectors: 224 entries
        // in 512-byte sectors need 14. The data area starts right behind them.
        const uint32_t root_sectors = ((boot[17] | boot[18] << 8) * 32 + g.sector_size - 1) / g.sector_size;
        const std::vector<uint8_t> dir_sector = logical(root);
        uint32_t cluster = 0;
        // Directory names are stored as 8 + 3 characters, padded with spaces and without the dot,
        // and the first cluster sits at offset 26 of the entry. The first root sector is enough
        // here, as the disk is made with a single file.
        for (size_t e = 0; e + 32 <= dir_sector.size(); e += 32)
            if (std::memcmp(&dir_sector[e], "HELLO   TXT", 11) == 0)
                cluster = dir_sector[e + 26] | dir_sector[e + 27] << 8;
        // Data clusters are numbered from 2. If the entry was not found, cluster is still 0, and
        // the unsigned cluster - 2 below would wrap to a huge sector number.
        ASSERT_GE(cluster, 2u);
        const uint32_t first = root + root_sectors + (cluster - 2) * boot[13];
        const std::vector<uint8_t> data = logical(first);
        // One sector of the cluster is read, at most 1024 bytes, so the comparison stays inside
        // the 3000 bytes of content.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), content.begin()));
    }
}

} // namespace
