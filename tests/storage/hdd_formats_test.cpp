// Hard-disk image formats through the SxSI slots: every format's geometry on
// both kinds of unit, sector transfers that never reach outside the data
// area, and headers that are refused without touching the file or the slot.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "storage/sxsi.h"
#include "tests/storage/file_size_limit.h"
#include "tests/storage/hdd_images.h"
#include "tests/storage/kill_at_change.h"

namespace {

constexpr uint32_t kIde = 0x00;
constexpr uint32_t kScsi = 0x20;

// The FAT16 volumes every format wraps, made once per test.
struct Payloads {
    Bytes fat512;  // 5440 sectors: 80 cylinders x 4 heads x 17 sectors
    Bytes fat2048; // 5120 sectors of 2048 bytes
    Bytes qemu;    // fat512 as qemu-img's fixed VHD
};

using Builder = Bytes (*)(const Payloads &);

struct ImageCase {
    const char *name; // the extension picks the format
    Builder build;
    bool ide = false, scsi = false; // accepted on that kind of unit
    uint16_t cylinders = 0;
    uint8_t heads = 0, sectors = 0;
    uint16_t sector_size = 0;
    uint32_t header_size = 0;
    int64_t total = 0;
    uint8_t sasi = 0;
    bool fat = false; // FAT16 payload, else marker sectors
};

// The qemu-img disk without its last data sector: one cylinder short.
Bytes qemu_short(const Payloads &p, const char (&creator)[5]) {
    Bytes footer(p.qemu.end() - 512, p.qemu.end());
    Bytes data(p.qemu.begin(), p.qemu.end() - 1024);
    std::memcpy(&footer[0x1C], creator, 4);
    vhd_fix_checksum(footer, 512);
    return concat(data, footer);
}

const std::vector<ImageCase> &image_cases() {
    static const std::vector<ImageCase> cases = {
        {"disk310.thd", [](const Payloads &) { return concat(thd_header(310), marker_payload(81840, 256)); },
         true, false, 310, 8, 33, 256, 256, 81840, 3, false},
        {"zero.thd", [](const Payloads &) { return concat(thd_header(0), marker_payload(264, 256)); },
         false, false},
        {"SMALL.THD", [](const Payloads &) { return concat(thd_header(20), marker_payload(5280, 256)); },
         true, false, 20, 8, 33, 256, 256, 5280, 15, false},
        {"sasi0.nhd", [](const Payloads &) { return concat(nhd_header(512, 153, 4, 33, 256), marker_payload(20196, 256)); },
         true, true, 153, 4, 33, 256, 512, 20196, 0, false},
        {"disk.nhd", [](const Payloads &p) { return concat(nhd_header(512, 80, 4, 17, 512), p.fat512); },
         true, true, 80, 4, 17, 512, 512, 5440, 15, true},
        {"cd2048.nhd", [](const Payloads &p) { return concat(nhd_header(1024, 40, 8, 16, 2048), p.fat2048); },
         true, false, 40, 8, 16, 2048, 1024, 5120, 15, true},
        {"disk.hdi", [](const Payloads &p) { return concat(hdi_header(4096, 2785280, 512, 17, 4, 80), p.fat512); },
         true, true, 80, 4, 17, 512, 4096, 5440, 15, true},
        {"disk.slh", [](const Payloads &p) { return concat(slh_header(512, 80, 4, 17), p.fat512); },
         true, false, 80, 4, 17, 512, 512, 5440, 15, true},
        {"disk.vhd", [](const Payloads &p) { return concat(p.fat512, vhd_footer(80, 4, 17, "tst ", p.fat512.size())); },
         true, true, 80, 4, 17, 512, 0, 5440, 15, true},
        {"short.vhd",
         [](const Payloads &p) {
             Bytes footer = vhd_footer(80, 4, 17, "tst ", p.fat512.size());
             footer.pop_back();
             vhd_fix_checksum(footer, 511);
             return concat(p.fat512, footer);
         },
         true, true, 80, 4, 17, 512, 0, 5440, 15, true},
        {"qemu.vhd", [](const Payloads &p) { return p.qemu; }, true, true, 80, 4, 17, 512, 0, 5440, 15, true},
        {"qemushort.vhd", [](const Payloads &p) { return qemu_short(p, "qemu"); },
         true, true, 79, 4, 17, 512, 0, 5372, 15, true},
        {"othershort.vhd", [](const Payloads &p) { return qemu_short(p, "vpc "); }, false, false},
        {"disk.hdd", [](const Payloads &p) { return concat(virtual98_header(512, 17, 4, 80, 5440), p.fat512); },
         false, true, 80, 4, 17, 512, 220, 5440, 15, true},
        {"disk.hdn", [](const Payloads &p) { return p.fat512; }, false, true, 27, 8, 25, 512, 0, 5440, 15, true},
        {"disk.hds", [](const Payloads &p) { return p.fat512; }, false, true, 21, 8, 32, 512, 0, 5440, 15, true},
        {"plainnhd", [](const Payloads &p) { return concat(nhd_header(1024, 80, 4, 17, 512), p.fat512); },
         true, true, 80, 4, 17, 512, 1024, 5440, 15, true},
        {"plainhdi", [](const Payloads &p) { return concat(hdi_header(4096, 2785280, 512, 17, 4, 80), p.fat512); },
         true, true, 80, 4, 17, 512, 4096, 5440, 15, true},
        {"badsize", [](const Payloads &p) { return concat(hdi_header(4096, 2785280 - 512, 512, 17, 4, 80), p.fat512); },
         false, false},
    };
    return cases;
}

class HddFormatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sxsi_initialize();
        payloads_.fat512 = fat16_volume(dir_, 5440, 512);
        payloads_.fat2048 = fat16_volume(dir_, 5120, 2048);
        payloads_.qemu = qemu_vhd(dir_, payloads_.fat512);
        ASSERT_FALSE(payloads_.fat512.empty()) << "mkfs.fat/mcopy failed";
        ASSERT_FALSE(payloads_.fat2048.empty()) << "mkfs.fat/mcopy failed";
        ASSERT_EQ(payloads_.qemu.size(), payloads_.fat512.size() + 512) << "qemu-img failed or chose another size";
    }
    void TearDown() override { sxsi_trash_all(); }

    std::string make(const ImageCase &c) {
        const std::string path = dir_.path(c.name);
        write_file(path, c.build(payloads_));
        return path;
    }
    // The images a unit takes, of 64K sectors at most.
    static std::vector<ImageCase> attachable_small_cases() {
        std::vector<ImageCase> cases;
        for (const ImageCase &c : image_cases())
            if ((c.ide || c.scsi) && c.total <= 65536) cases.push_back(c);
        return cases;
    }
    // The case's image written and in a unit that takes it as a hard disk.
    struct Attached {
        std::string path;
        Bytes original;
        uint32_t drive;
    };
    Attached attach(const ImageCase &c) {
        Attached a{make(c), {}, c.ide ? kIde : kScsi};
        a.original = read_file(a.path);
        EXPECT_EQ(sxsi_set_device_type(a.drive, SXSI_DEVICE_HDD), 0);
        EXPECT_EQ(sxsi_open(a.drive, a.path.c_str()), 0);
        return a;
    }
    static Bytes read(uint32_t drive, int64_t sector, uint32_t bytes) {
        Bytes out(bytes, 0xCC);
        EXPECT_EQ(sxsi_read(drive, sector, out.data(), bytes), kSxsiOk) << "sector " << sector;
        return out;
    }
    // Every byte of the file outside [begin, end).
    static Bytes outside(const Bytes &file, uint64_t begin, uint64_t end) {
        Bytes out(file.begin(), file.begin() + std::min<uint64_t>(begin, file.size()));
        if (end < file.size()) out.insert(out.end(), file.begin() + end, file.end());
        return out;
    }

    ScratchDir dir_;
    Payloads payloads_;
};

TEST_F(HddFormatTest, GeometryOfEveryFormatOnBothKindsOfUnit) {
    for (const ImageCase &c : image_cases()) {
        const std::string path = make(c);
        const Bytes before = read_file(path);
        for (const uint32_t drive : {kIde, kScsi}) {
            SCOPED_TRACE(std::string(c.name) + (drive == kScsi ? " on SCSI" : " on IDE"));
            const bool accepted = drive == kScsi ? c.scsi : c.ide;
            ASSERT_EQ(sxsi_set_device_type(drive, SXSI_DEVICE_HDD), 0);
            ASSERT_EQ(sxsi_open(drive, path.c_str()), accepted ? 0 : 1);
            const SxsiDevice &slot = *sxsi_get_device(drive);
            if (!accepted) {
                EXPECT_EQ(slot.flags, 0);
                EXPECT_EQ(sxsi_get_image_path(drive), nullptr);
                EXPECT_EQ(read_file(path), before);
                continue;
            }
            EXPECT_EQ(slot.flags, kSxsiAttached | kSxsiOpen);
            EXPECT_STREQ(sxsi_get_image_path(drive), path.c_str());
            EXPECT_EQ(slot.cylinders, c.cylinders);
            EXPECT_EQ(slot.heads, c.heads);
            EXPECT_EQ(slot.sectors, c.sectors);
            EXPECT_EQ(slot.sector_size, c.sector_size);
            EXPECT_EQ(slot.header_size, c.header_size);
            EXPECT_EQ(slot.total_sectors, c.total);
            EXPECT_EQ(slot.media_type, c.sasi);
            EXPECT_EQ(sxsi_hdd_sasi_type(&slot), c.sasi);
            // The payload is where the geometry says.
            const Bytes first = read(drive, 0, c.sector_size);
            if (c.fat) {
                EXPECT_TRUE(is_fat16_boot(first));
                EXPECT_TRUE(names_marker(read(drive, fat16_root_sector(first), c.sector_size)));
            } else {
                const Bytes last = read(drive, c.total - 1, c.sector_size);
                EXPECT_EQ(std::memcmp(first.data(), kMarkerText, sizeof kMarkerText), 0);
                EXPECT_EQ(std::memcmp(last.data(), kMarkerText, sizeof kMarkerText), 0);
            }
            sxsi_close(drive);
        }
    }
}

TEST_F(HddFormatTest, TransfersStayInsideTheDataArea) {
    // The 21 MB THD has its geometry checked above; SMALL.THD carries the
    // format through the transfers.
    for (const ImageCase &c : attachable_small_cases()) {
        SCOPED_TRACE(c.name);
        const auto [path, original, drive] = attach(c);
        const uint32_t ss = c.sector_size;
        const int64_t total = c.total;
        const uint64_t data_begin = c.header_size, data_end = c.header_size + uint64_t(total) * ss;

        // First, middle and last sector, each with its own pattern; one clock per byte.
        for (const int64_t sector : {int64_t{0}, total / 2, total - 1}) {
            Bytes pattern(ss);
            for (uint32_t i = 0; i < ss; ++i) pattern[i] = uint8_t(sector * 7 + i);
            cpu_state.remain_clock = 100000;
            ASSERT_EQ(sxsi_write(drive, sector, pattern.data(), ss), kSxsiOk);
            EXPECT_EQ(cpu_state.remain_clock, int32_t(100000 - ss));
            // An acknowledged write is in the file at once (a process killed
            // now keeps it), not only after the next seek or close.
            const Bytes now = read_file(path);
            const uint64_t at = data_begin + uint64_t(sector) * ss;
            ASSERT_GE(now.size(), at + ss);
            EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), now.begin() + int64_t(at)));
            EXPECT_EQ(read(drive, sector, ss), pattern);
        }

        // At total_sectors and across the end: 40h and not one byte changed.
        sxsi_release_handles();
        const Bytes written = read_file(path);
        Bytes two(size_t{ss} * 2, 0x5A);
        EXPECT_EQ(sxsi_read(drive, total, two.data(), ss), kSxsiOutOfRange);
        EXPECT_EQ(sxsi_write(drive, total, two.data(), ss), kSxsiOutOfRange);
        EXPECT_EQ(sxsi_write(drive, -1, two.data(), ss), kSxsiOutOfRange);
        EXPECT_EQ(sxsi_write(drive, total - 1, two.data(), ss * 2), kSxsiOutOfRange);
        EXPECT_EQ(sxsi_format(drive, total), kSxsiOutOfRange);
        EXPECT_EQ(sxsi_format(drive, total - c.sectors + 1), kSxsiOutOfRange);
        sxsi_release_handles();
        EXPECT_EQ(read_file(path), written);

        // A multi-sector write and a format that end on the last sector
        // change the data area only.
        EXPECT_EQ(sxsi_write(drive, total - 2, two.data(), ss * 2), kSxsiOk);
        EXPECT_EQ(sxsi_format(drive, total - c.sectors), kSxsiOk);
        sxsi_release_handles();
        const Bytes after = read_file(path);
        ASSERT_EQ(after.size(), original.size());
        EXPECT_EQ(outside(after, data_begin, data_end), outside(original, data_begin, data_end));
        EXPECT_EQ(after[data_end - 1], 0xE5);

        // A format writes one track of E5h and leaves the next one as it was.
        const uint64_t track = uint64_t{c.sectors} * ss;
        EXPECT_EQ(sxsi_format(drive, 0), kSxsiOk);
        sxsi_release_handles();
        const Bytes formatted = read_file(path);
        EXPECT_EQ(Bytes(formatted.begin() + data_begin, formatted.begin() + data_begin + track), Bytes(track, 0xE5));
        EXPECT_EQ(Bytes(formatted.begin() + data_begin + track, formatted.begin() + data_begin + 2 * track),
                  Bytes(after.begin() + data_begin + track, after.begin() + data_begin + 2 * track));
        sxsi_close(drive);
    }
}

// A host disk without room (the process's file-size limit stands in for
// one): a write or a format of the disk's last sectors answers a write
// fault in every format and leaves the file as it was.
TEST_F(HddFormatTest, WritesPastTheFileSizeLimitAnswerAWriteFault) {
    for (const ImageCase &c : attachable_small_cases()) {
        SCOPED_TRACE(c.name);
        const auto [path, original, drive] = attach(c);
        const Bytes sector(c.sector_size, 0x6D);
        {
            FileSizeLimit limit(c.header_size + uint64_t(c.total / 2) * c.sector_size);
            EXPECT_EQ(sxsi_write(drive, c.total - 1, sector.data(), c.sector_size), kSxsiWriteFault);
            EXPECT_EQ(sxsi_format(drive, c.total - c.sectors), kSxsiWriteFault);
            sxsi_release_handles();
        }
        EXPECT_EQ(read_file(path), original);
        EXPECT_EQ(sxsi_write(drive, c.total - 1, sector.data(), c.sector_size), kSxsiOk) << "with room";
        sxsi_close(drive);
    }
}

// Headers that lie: each is refused on both kinds of unit, the file keeps
// every byte and the slot keeps what it had.
TEST_F(HddFormatTest, DamagedHeadersAreRefusedWithoutTouchingAnything) {
    const Bytes data = marker_payload(5440, 512);
    auto with = [](Bytes b, size_t at, uint32_t v) {
        put_le32(b, at, v);
        return b;
    };
    const Bytes nhd = nhd_header(512, 80, 4, 17, 512);
    const Bytes hdi = hdi_header(4096, 2785280, 512, 17, 4, 80);
    Bytes bad_sum = vhd_footer(80, 4, 17, "tst ", data.size());
    bad_sum[0x50] ^= 1;
    Bytes dynamic = vhd_footer(80, 4, 17, "tst ", data.size());
    put_be32(dynamic, 0x3C, 3);
    vhd_fix_checksum(dynamic, 512);
    Bytes version = vhd_footer(80, 4, 17, "tst ", data.size());
    put_be32(version, 0x0C, 0x00020000);
    vhd_fix_checksum(version, 512);
    Bytes no_geometry = vhd_footer(0, 4, 17, "tst ", data.size());
    struct Case {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"truncated.thd", Bytes(100, 0)},
        {"toolong.thd", concat(thd_header(30), marker_payload(5280, 256))}, // 30 cylinders, data for 20
        {"signature.nhd", concat(with(nhd, 0, 0x20383954), data)},
        {"cuthead.nhd", Bytes(nhd.begin(), nhd.begin() + 300)},
        {"smallhead.nhd", concat(with(nhd, 0x110, 256), data)}, // sector 0 would lie in the header
        {"manyheads.nhd", concat(with(nhd, 0x118, 256), data)},
        {"zeroheads.nhd", concat(with(nhd, 0x118, 0), data)},
        {"size3.nhd", concat(with(nhd, 0x11C, 0x300), data)},
        {"hugecyl.nhd", concat(with(nhd, 0x114, 0x10000), data)},
        {"overrun.nhd", concat(with(nhd, 0x114, 81), data)},
        {"headsize.hdi", concat(with(hdi, 0x08, 16), data)},
        {"hugehead.hdi", concat(with(hdi, 0x08, 0xFFFFFE00), data)},
        {"cut.hdi", Bytes(20, 0)},
        {"magic.slh", concat(with(slh_header(512, 80, 4, 17), 0, 0x4D494449), data)},
        {"checksum.vhd", concat(data, bad_sum)},
        {"dynamic.vhd", concat(data, dynamic)},
        {"version.vhd", concat(data, version)},
        {"nogeometry.vhd", concat(data, no_geometry)},
        {"tiny.vhd", Bytes(511, 0)},
        {"zerototal.hdd", concat(virtual98_header(512, 17, 4, 80, 0), data)},
        {"negative.hdd", concat(virtual98_header(512, 17, 4, 80, -5), data)},
        {"bigtotal.hdd", concat(virtual98_header(512, 17, 4, 80, 5441), data)},
        {"sector2048.hdd", concat(virtual98_header(2048, 17, 4, 80, 1360), data)},
        {"empty.hdn", Bytes{}},
        {"small.hds", Bytes(131071, 0)},
        {"image.img", concat(nhd, data)},
        {"image.sln", concat(nhd, data)},
        {"noheader", data},
    };
    for (const Case &c : cases) {
        const std::string path = dir_.path(c.name);
        write_file(path, c.bytes);
        for (const uint32_t drive : {kIde, kScsi}) {
            SCOPED_TRACE(std::string(c.name) + (drive == kScsi ? " on SCSI" : " on IDE"));
            sxsi_close(drive);
            ASSERT_EQ(sxsi_set_device_type(drive, SXSI_DEVICE_HDD), 0);
            SxsiDevice *slot = sxsi_get_device(drive);
            slot->total_sectors = 1234;
            slot->cylinders = 77;
            EXPECT_EQ(sxsi_hdd_open(slot, path.c_str()), 1);
            EXPECT_EQ(sxsi_open(drive, path.c_str()), 1);
            EXPECT_EQ(slot->flags, 0);
            EXPECT_EQ(slot->image, nullptr);
            EXPECT_EQ(slot->total_sectors, 1234);
            EXPECT_EQ(slot->cylinders, 77);
            uint8_t sector[512];
            EXPECT_EQ(sxsi_read(drive, 0, sector, sizeof sector), kSxsiNotReady);
            EXPECT_EQ(read_file(path), c.bytes);
        }
    }
}

TEST_F(HddFormatTest, ReadOnlyImageCannotBeAttached) {
    const std::string path = dir_.path("locked.nhd");
    write_file(path, concat(nhd_header(512, 80, 4, 17, 512), payloads_.fat512));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(sxsi_set_device_type(kIde, SXSI_DEVICE_HDD), 0);
    EXPECT_EQ(sxsi_open(kIde, path.c_str()), 1);
    EXPECT_EQ(sxsi_get_image_path(kIde), nullptr);
    EXPECT_EQ(sxsi_open(kIde, dir_.path("missing.nhd").c_str()), 1);
}

// A backup the user puts over a hard-disk image in use (copied over it,
// moved into its place, or moved there while the files are released for a
// state save): the next transfer finds it and answers what a unit without a
// disk answers (60h) instead of writing where nobody will look; the user's
// file keeps every byte and the unit holds no image.
TEST_F(HddFormatTest, AnImageReplacedOnTheHostIsNeverWritten) {
    enum class Replace { copy, move, move_released };
    struct Case {
        const char *name;
        Replace replace;
    };
    const Case replaces[] = {{"copied over", Replace::copy},
                             {"moved over", Replace::move},
                             {"moved over while released", Replace::move_released}};
    for (const char *image : {"disk.hdi", "disk.nhd"})
    for (const Case &r : replaces) {
        SCOPED_TRACE(std::string(image) + ", " + r.name);
        const ImageCase *found = nullptr;
        for (const ImageCase &c : image_cases())
            if (std::string(c.name) == image) found = &c;
        ASSERT_NE(found, nullptr);
        ImageCase c = *found;
        const bool scsi = std::string(image) == "disk.nhd";
        c.ide = !scsi;
        c.scsi = scsi;
        const auto [path, original, drive] = attach(c);
        Bytes sector(c.sector_size, 0x5A);
        ASSERT_EQ(sxsi_write(drive, 3, sector.data(), c.sector_size), kSxsiOk) << "a write before";
        Bytes backup = read_file(path);
        backup[c.header_size + 7 * c.sector_size] ^= 0xFF;
        if (r.replace == Replace::move_released) sxsi_release_handles();
        if (r.replace == Replace::copy) {
            write_file(path, backup);
        } else {
            const std::string made = dir_.path("backup.tmp");
            write_file(made, backup);
            ASSERT_EQ(std::rename(made.c_str(), path.c_str()), 0);
        }
        EXPECT_EQ(sxsi_write(drive, 4, sector.data(), c.sector_size), kSxsiNotReady) << "the write after";
        EXPECT_EQ(sxsi_write(drive, 5, sector.data(), c.sector_size), kSxsiNotReady) << "and the next";
        EXPECT_EQ(sxsi_get_image_path(drive), nullptr);
        EXPECT_EQ(read_file(path), backup) << "the user's file";
        sxsi_close(drive);
    }
}

// A host killed at any write of a guest's long write: the file keeps its
// length and header, the sector of the write acknowledged before it, and
// every sector of the interrupted one is either the old or the new.
TEST_F(HddFormatTest, AKillAtAnyWriteOfATransferLeavesEverySectorWhole) {
    for (const char *image : {"disk.hdi", "disk.nhd"}) {
        SCOPED_TRACE(image);
        const ImageCase *c = nullptr;
        for (const ImageCase &row : image_cases())
            if (std::string(row.name) == image) c = &row;
        ASSERT_NE(c, nullptr);
        const std::string path = make(*c);
        const Bytes original = read_file(path);
        const uint32_t ss = c->sector_size, count = 64;
        const Bytes first(ss, 0x11), run(size_t{ss} * count, 0x77);
        const uint32_t drive = kIde;
        const auto prepare = [&] {
            EXPECT_EQ(sxsi_set_device_type(drive, SXSI_DEVICE_HDD), 0);
            EXPECT_EQ(sxsi_open(drive, path.c_str()), 0);
            EXPECT_EQ(sxsi_write(drive, 0, first.data(), ss), kSxsiOk);
        };
        const auto write = [&] { EXPECT_EQ(sxsi_write(drive, 10, run.data(), uint32_t(run.size())), kSxsiOk); };
        const int kills = kill_at_each_change([&] { write_file(path, original); }, prepare, write, [&] {
            const Bytes now = read_file(path);
            ASSERT_EQ(now.size(), original.size());
            EXPECT_TRUE(std::equal(now.begin(), now.begin() + c->header_size, original.begin())) << "the header";
            const auto sector = [&](const Bytes &bytes, int64_t s) {
                const auto at = bytes.begin() + ptrdiff_t(c->header_size + uint64_t(s) * ss);
                return Bytes(at, at + ss);
            };
            EXPECT_EQ(sector(now, 0), first) << "the acknowledged write";
            for (int64_t s = 10; s < 10 + count; ++s)
                EXPECT_TRUE(sector(now, s) == sector(original, s) || sector(now, s) == Bytes(ss, 0x77)) << "sector " << s;
        });
        EXPECT_GE(kills, 2);
    }
}

} // namespace
