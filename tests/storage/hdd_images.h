#pragma once
// Hard-disk image builders for the storage tests: FAT16 volumes made by
// mkfs.fat and mcopy (a MARKER.TXT in the root folder), raw marker sectors
// for formats of 256-byte sectors, the header or footer of every image
// format, and a fixed VHD converted by qemu-img.
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A private folder, removed with everything in it at destruction.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &bytes);
Bytes concat(const Bytes &a, const Bytes &b);

// The text every marker sector and MARKER.TXT begin with.
inline constexpr char kMarkerText[] = "PC98 HDD MARKER";

// A FAT16 volume of `sectors` sectors of `sector_size` bytes holding
// MARKER.TXT; made in `dir`. Empty when the tools fail.
Bytes fat16_volume(const ScratchDir &dir, uint32_t sectors, uint32_t sector_size);
// True when `boot` (sector 0 of a disk) is a FAT16 boot sector and the root
// folder sector `root` names MARKER.TXT.
bool is_fat16_boot(const Bytes &boot);
// Sector of the root folder, by the boot sector's fields.
uint32_t fat16_root_sector(const Bytes &boot);
bool names_marker(const Bytes &root);
// `sectors` sectors of `sector_size` bytes, zero but for the marker text and
// the sector number at the start of the first and the last sector.
Bytes marker_payload(uint32_t sectors, uint32_t sector_size);

Bytes thd_header(uint16_t cylinders);
Bytes nhd_header(uint32_t header_size, uint32_t cylinders, uint16_t heads, uint16_t sectors, uint16_t sector_size);
// 32 fields of a classic HDI header padded to `header_size` (at least 32).
Bytes hdi_header(uint32_t header_size, uint32_t data_size, uint32_t sector_size, uint32_t sectors, uint32_t heads,
                 uint32_t cylinders);
Bytes slh_header(uint32_t sector_size, uint32_t cylinders, uint32_t heads, uint32_t sectors); // 512 bytes
Bytes virtual98_header(uint16_t sector_size, uint8_t sectors, uint8_t heads, uint16_t cylinders, int32_t total);
// A fixed-disk footer of 512 bytes with a valid checksum.
Bytes vhd_footer(uint16_t cylinders, uint8_t heads, uint8_t sectors, const char (&creator)[5], uint64_t data_size);
// Recomputes the checksum of a footer whose first `length` bytes count.
void vhd_fix_checksum(Bytes &footer, size_t length);
// `raw` converted to a fixed VHD by qemu-img; empty when qemu-img fails.
Bytes qemu_vhd(const ScratchDir &dir, const Bytes &raw);

void put_le16(Bytes &b, size_t at, uint16_t v);
void put_le32(Bytes &b, size_t at, uint32_t v);
void put_be32(Bytes &b, size_t at, uint32_t v);
