#pragma once
// Builders of the floppy image formats that store a table of sector IDs
// (D88, VFDD, NFD revisions 0 and 1), written from the formats' layouts:
// any disk described sector by sector, and the FAT12 payloads of
// floppy_images.h wrapped in each format for the storage and boot tests.
// A boot test needs only:
//   const auto flat = floppy_fat12(FloppyMedia::k2HD, files);
//   write_file("disk.d88", floppy_table_image(FloppyTableFormat::kD88, FloppyMedia::k2HD, flat));
// and inserts "disk.d88" (the extension picks the format).
#include <cstdint>
#include <string>
#include <vector>

#include "tests/storage/floppy_images.h"

struct TableSector {
    uint8_t c = 0, h = 0, r = 1, n = 2;
    std::vector<uint8_t> data;         // D88: exactly what is stored; NFD r1: every copy, one after another
    uint8_t density = 0x00;            // D88: 00h MFM, 40h FM
    uint8_t status = 0x00;             // D88 and NFD: the status byte read back
    uint8_t st0 = 0, st1 = 0, st2 = 0; // NFD
    uint8_t mode = 0;                  // D88: 1.44 MB mode marker
    uint8_t retry = 0;                 // NFD r1: copies stored = 1 + retry
    uint8_t fill = 0xE5;               // VFDD: what a sector without data reads as
    bool stored = true;                // VFDD: false writes offset FFFFFFFFh and stores no data
};
struct TableExtra { // NFD r1 extra-data block
    uint8_t n = 0;
    uint8_t retry = 0;
    std::vector<uint8_t> data; // every copy
};
struct TableTrack {
    bool present = true;
    std::vector<TableSector> sectors;
    std::vector<TableExtra> extras; // NFD r1
};
struct TableDisk {
    std::vector<TableTrack> tracks; // by track index (cylinder x 2 + head)
};

// Sector R of track t of a FloppyDisk as C = t / 2, H = t & 1, R = 1.., with
// N from the geometry's sector size.
TableDisk floppy_table_disk(const FloppyDisk &disk, const FloppyGeometry &geometry);

// media: the byte at 1Bh (00h 2D, 10h 2DD, 20h 2HD, 21h 2HD with mode markers).
std::vector<uint8_t> floppy_d88(const TableDisk &disk, uint8_t media, bool write_protect = false);
std::vector<uint8_t> floppy_vfdd(const TableDisk &disk, bool hd, bool mode144, bool write_protect = false);
// pda: the disk-type code written in every sector entry (10h, 90h, 30h).
std::vector<uint8_t> floppy_nfd0(const TableDisk &disk, uint8_t pda, bool write_protect = false);
std::vector<uint8_t> floppy_nfd1(const TableDisk &disk, uint8_t pda, bool write_protect = false);

enum class FloppyTableFormat { kD88, kVfdd, kNfd0, kNfd1 };

// A flat image of the medium (floppy_fat12) in the format, with the media
// codes the medium needs. (Inline: the fuzz seed maker links the builders
// above without floppy_images.cpp.)
inline std::vector<uint8_t> floppy_table_image(FloppyTableFormat format, FloppyMedia media,
                                               const std::vector<uint8_t> &flat) {
    const FloppyGeometry g = floppy_media_geometry(media);
    TableDisk disk = floppy_table_disk(floppy_split(flat, g), g);
    const bool hd = media != FloppyMedia::k2DD, m144 = media == FloppyMedia::k144;
    const uint8_t pda = m144 ? 0x30 : hd ? 0x90 : 0x10;
    switch (format) {
    case FloppyTableFormat::kD88:
        // A 1.44 MB disk's sectors carry the mode marker.
        if (m144)
            for (TableTrack &t : disk.tracks)
                for (TableSector &s : t.sectors)
                    s.mode = 1;
        return floppy_d88(disk, m144 ? 0x21 : hd ? 0x20 : 0x10);
    case FloppyTableFormat::kVfdd: return floppy_vfdd(disk, hd, m144);
    case FloppyTableFormat::kNfd0: return floppy_nfd0(disk, pda);
    default: return floppy_nfd1(disk, pda);
    }
}

// The extension that opens an image of the format.
inline const char *floppy_table_extension(FloppyTableFormat format) {
    switch (format) {
    case FloppyTableFormat::kD88: return "d88";
    case FloppyTableFormat::kVfdd: return "fdd";
    default: return "nfd";
    }
}
