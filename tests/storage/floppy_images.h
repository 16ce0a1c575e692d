#pragma once
// Floppy image builders for the storage and boot tests: disks of any
// geometry filled with a known pattern or a FAT12 file system made by
// mkfs.fat (files copied in with mcopy), then laid out as a headerless,
// FDI or DCP/DCU image. No image comes from anywhere but these builders.
#include <cstdint>
#include <string>
#include <vector>

// A disk as its tracks in track-index order (cylinder x 2 + head).
struct FloppyDisk {
    std::vector<std::vector<uint8_t>> tracks;
};

struct FloppyGeometry {
    uint32_t tracks;             // cylinders x 2
    uint32_t sectors;            // per track
    uint32_t sector_size;        // bytes
    uint32_t track0_sector_size; // 0: the same as the others
};

// The byte at `index` of sector R of a track of the pattern disks: distinct
// from sector to sector and track to track, never E5h.
uint8_t floppy_pattern_byte(uint32_t track, uint32_t r, uint32_t index);
FloppyDisk floppy_pattern_disk(const FloppyGeometry &geometry);
// A flat image (track after track) cut into tracks of the geometry.
FloppyDisk floppy_split(const std::vector<uint8_t> &flat, const FloppyGeometry &geometry);

// Headerless: `header` zero bytes, then every track.
std::vector<uint8_t> floppy_headerless(const FloppyDisk &disk, uint32_t header = 0);
// FDI: the 32-byte header (disk type in the low byte of its second field),
// padded with zeros to header_size, then every track.
std::vector<uint8_t> floppy_fdi(const FloppyDisk &disk, uint8_t disk_type, uint32_t sector_size,
                                uint32_t sectors, uint32_t header_size = 4096);
// DCP/DCU: the 162-byte header with the format code, a flag per track that
// is kept (present[t]), the all-tracks flag, then the kept tracks.
std::vector<uint8_t> floppy_dcp(const FloppyDisk &disk, uint8_t code, const std::vector<bool> &present,
                                bool all_tracks);

// FAT12 media as PC-98 DOS formats them.
enum class FloppyMedia {
    k2HD, // 77 cylinders, 8 x 1024-byte sectors
    k2DD, // 80 cylinders, 8 x 512-byte sectors
    k144, // 80 cylinders, 18 x 512-byte sectors
};
FloppyGeometry floppy_media_geometry(FloppyMedia media);
struct FloppyFile {
    std::string name; // 8.3, upper case
    std::vector<uint8_t> content;
};
// A flat FAT12 image of the medium with the files in its root directory;
// empty (and a gtest failure) when mkfs.fat or mcopy fails.
std::vector<uint8_t> floppy_fat12(FloppyMedia media, const std::vector<FloppyFile> &files);
