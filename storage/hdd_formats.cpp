// Hard-disk image files: the openers of every supported format and the
// sector transfers of an attached image.
//
// Every format is flat: sector n lies at header_size + n x sector_size of the
// file. Headers are outside input; an opener checks that the geometry is
// sane, that the header ends before sector 0 and that every addressable
// sector lies inside the file, so no transfer below total_sectors can reach
// the header, a VHD footer or past the end. Nothing of a header is written.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "util/file.h"
#include "core/host_platform.h"
#include "core/machine_config.h"
#include "util/text.h"
#include "storage/sxsi.h"

namespace {

struct Geometry {
    int64_t total;        // 0: cylinders x heads x sectors
    uint32_t cylinders;
    uint32_t heads;
    uint32_t sectors;
    uint32_t sector_size;
    uint32_t header_size;
    uint32_t trailer_size = 0; // after the last sector: a VHD footer
};

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }

bool read_at(FileHandle *file, int64_t offset, void *buffer, size_t length) {
    return file_seek(file, offset, FILE_SEEK_SET) == offset && file_read(file, buffer, length) == length;
}

// ---- Headers ----------------------------------------------------------------------

constexpr char kNhdSignature[15] = "T98HDDIMAGE.R0"; // with its terminating zero
constexpr uint32_t kNhdHeaderBytes = 512;
constexpr uint32_t kHdiHeaderBytes = 32;
constexpr uint32_t kHeaderlessHdiHeader = 4096;

// THD: a cylinder count; 8 heads of 33 sectors of 256 bytes behind 256 bytes.
bool read_thd(FileHandle *file, Geometry &g) {
    uint8_t head[256];
    if (!read_at(file, 0, head, sizeof head)) return false;
    g = {0, le16(head), 8, 33, 256, 256};
    return true;
}

bool nhd_from(const uint8_t (&head)[kNhdHeaderBytes], Geometry &g) {
    if (std::memcmp(head, kNhdSignature, sizeof kNhdSignature) != 0) return false;
    g = {0, le32(head + 0x114), le16(head + 0x118), le16(head + 0x11A), le16(head + 0x11C), le32(head + 0x110)};
    return g.header_size >= kNhdHeaderBytes;
}

bool read_nhd(FileHandle *file, Geometry &g) {
    uint8_t head[kNhdHeaderBytes];
    return read_at(file, 0, head, sizeof head) && nhd_from(head, g);
}

bool read_hdi(FileHandle *file, Geometry &g) {
    uint8_t head[kHdiHeaderBytes];
    if (!read_at(file, 0, head, sizeof head)) return false;
    g = {0, le32(head + 0x1C), le32(head + 0x18), le32(head + 0x14), le32(head + 0x10), le32(head + 0x08)};
    return g.header_size >= kHdiHeaderBytes;
}

bool read_slh(FileHandle *file, Geometry &g) {
    uint8_t head[96];
    if (!read_at(file, 0, head, sizeof head) || std::memcmp(head, "HDIM", 4) != 0) return false;
    g = {0, le32(head + 0x10), le32(head + 0x14), le32(head + 0x18), le32(head + 0x0C), 512};
    return true;
}

// Virtual98: the total is stored, not derived from the geometry.
bool read_virtual98(FileHandle *file, Geometry &g) {
    uint8_t head[220];
    if (!read_at(file, 0, head, sizeof head) || std::memcmp(head, "VHD1.", 5) != 0) return false;
    int32_t total;
    std::memcpy(&total, head + 0x94, 4);
    g = {total, le16(head + 0x92), head[0x91], head[0x90], le16(head + 0x8E), 220};
    return total > 0;
}

// HDN and HDS: no header; the geometry follows from the file size.
bool by_size(FileHandle *file, uint32_t sectors, Geometry &g) {
    const uint64_t size = file_get_size(file);
    const uint64_t cylinder_bytes = uint64_t{8} * sectors * 512;
    g = {int64_t(size / 512), uint32_t(std::min<uint64_t>(size / cylinder_bytes, UINT32_MAX)), 8, sectors, 512, 0};
    return true;
}

// No extension: an NHD header, else the 4096-byte HDI header whose data
// size accounts for the rest of the file exactly.
bool read_headerless(FileHandle *file, Geometry &g) {
    uint8_t head[kNhdHeaderBytes];
    if (read_at(file, 0, head, sizeof head) && std::memcmp(head, kNhdSignature, sizeof kNhdSignature) == 0)
        return nhd_from(head, g);
    uint8_t hdi[kHdiHeaderBytes];
    if (!read_at(file, 0, hdi, sizeof hdi)) return false;
    const uint32_t data_size = le32(hdi + 0x0C);
    const uint32_t sector_size = le32(hdi + 0x10);
    if (le32(hdi + 0x08) != kHeaderlessHdiHeader || data_size == 0 ||
        file_get_size(file) != uint64_t{data_size} + kHeaderlessHdiHeader)
        return false;
    if (sector_size != 256 && sector_size != 512 && sector_size != 1024) return false;
    g = {0, le32(hdi + 0x1C), le32(hdi + 0x18), le32(hdi + 0x14), sector_size, kHeaderlessHdiHeader};
    return true;
}

// ---- VHD -----------------------------------------------------------------------------

constexpr uint32_t kVhdFooter = 512;

// A fixed disk with its footer at the end: 512 bytes, or 511 from writers
// that drop the last reserved byte.
bool read_vhd(FileHandle *file, Geometry &g) {
    const uint64_t size = file_get_size(file);
    if (size < kVhdFooter) return false;
    uint8_t footer[kVhdFooter] = {};
    uint32_t length = kVhdFooter;
    int64_t start = int64_t(size - kVhdFooter);
    if (!read_at(file, start, footer, 8)) return false;
    if (std::memcmp(footer, "conectix", 8) != 0) {
        start += 1;
        length = kVhdFooter - 1;
        if (!read_at(file, start, footer, 8)) return false;
    }
    if (std::memcmp(footer, "conectix", 8) != 0 || file_read(file, footer + 8, length - 8) != length - 8)
        return false;
    const uint32_t stored = be32(footer + 0x40);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += (i >= 0x40 && i < 0x44) ? 0 : footer[i];
    if ((sum ^ stored) != 0xFFFFFFFFu) return false;
    if (be32(footer + 0x0C) != 0x00010000u || be32(footer + 0x3C) != 2) return false;

    g = {0, be16(footer + 0x38), footer[0x3A], footer[0x3B], 512, 0};
    int64_t total = int64_t{g.cylinders} * g.heads * g.sectors;
    if (total == 0) return false;
    // qemu rounds the geometry up past the data it writes: one cylinder less.
    if (std::memcmp(footer + 0x1C, "qemu", 4) == 0 && size < uint64_t(total) * 512 + length) {
        g.cylinders -= 1;
        total = int64_t{g.cylinders} * g.heads * g.sectors;
    }
    // The footer follows the sectors: a file too short for both is refused
    // by the geometry check.
    g.total = total;
    g.trailer_size = length;
    return true;
}

// ---- Opening ---------------------------------------------------------------------------

enum class Format { thd, nhd, hdi, slh, vhd, virtual98, hdn, hds, headerless, none };

Format format_of(const char *path, bool scsi) {
    const char *ext = file_get_extension(path);
    struct Row {
        const char *ext;
        Format format;
        bool ide, scsi;
    };
    static constexpr Row kRows[] = {
        {"thd", Format::thd, true, false},  {"nhd", Format::nhd, true, true},         {"hdi", Format::hdi, true, true},
        {"slh", Format::slh, true, false},  {"vhd", Format::vhd, true, true},         {"hdd", Format::virtual98, false, true},
        {"hdn", Format::hdn, false, true},  {"hds", Format::hds, false, true},        {"", Format::headerless, true, true},
    };
    for (const Row &row : kRows)
        if (text_compare_nocase(ext, row.ext) == 0) return (scsi ? row.scsi : row.ide) ? row.format : Format::none;
    return Format::none;
}

bool read_geometry(Format format, FileHandle *file, Geometry &g) {
    switch (format) {
    case Format::thd: return read_thd(file, g);
    case Format::nhd: return read_nhd(file, g);
    case Format::hdi: return read_hdi(file, g);
    case Format::slh: return read_slh(file, g);
    case Format::vhd: return read_vhd(file, g);
    case Format::virtual98: return read_virtual98(file, g);
    case Format::hdn: return by_size(file, (machine_config.hdd_option & 1) ? 32 : 25, g);
    case Format::hds: return by_size(file, 32, g);
    case Format::headerless: return read_headerless(file, g);
    case Format::none: break;
    }
    return false;
}

bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

constexpr char kBadGeometry[] = "geometry not usable";

// Null when the geometry is one a slot can hold and the file holds all of
// it; else why not.
const char *sane(Geometry &g, bool scsi, uint64_t file_size) {
    if (g.heads < 1 || g.heads > 255 || g.cylinders < 1 || g.cylinders > 65535 || g.sectors < 1 || g.sectors > 255)
        return kBadGeometry;
    // The slot keeps the sector size in 16 bits.
    if (!power_of_two(g.sector_size) || g.sector_size > 0x8000) return kBadGeometry;
    if (scsi && g.sector_size != 256 && g.sector_size != 512 && g.sector_size != 1024) return kBadGeometry;
    if (g.total == 0) g.total = int64_t{g.cylinders} * g.heads * g.sectors;
    if (g.total <= 0) return kBadGeometry;
    const uint64_t end = uint64_t{g.header_size} + uint64_t(g.total) * g.sector_size + g.trailer_size;
    return end <= file_size ? nullptr : "geometry larger than the file";
}

uint8_t hdd_write(SxsiDevice *slot, int64_t sector, const uint8_t *buffer, uint32_t bytes);
uint8_t hdd_format(SxsiDevice *slot, int64_t sector);

FileHandle *file_of(SxsiDevice *slot) { return static_cast<FileHandle *>(slot->image); }

// Why the slot's file is not the image it wrote (null: it is): no name left
// (deleted, or another file moved into its place), another file under the
// name, or a size or modification time the slot did not give it.
const char *replaced(const SxsiDevice *slot, const FileIdentity &now) {
    const FileIdentity &known = slot->identity;
    if (now.links == 0) return "the image file was deleted or another file was moved into its place";
    if (now.device != known.device || now.inode != known.inode) return "another file has taken the image's name";
    if (now.size != known.size || now.modified_ns != known.modified_ns) return "another program wrote into the image file";
    return nullptr;
}

// The disk leaves its slot as a removed one would, the host told; the
// user's file is never written.
void leave_replaced(SxsiDevice *slot, const char *why) {
    const uint32_t drive = slot->drive_number;
    file_log(("Hard-disk image " + std::string(slot->path) + " was replaced on the host (" + why +
              "): the disk is out of its unit and nothing more is written to the file")
                 .c_str());
    sxsi_close(drive);
    host_media_replaced(false, drive);
}

// True (and the disk out of its slot) when the slot's open file is no longer
// the image it wrote.
bool notice_replacement(SxsiDevice *slot) {
    FileIdentity now{};
    if (!slot->identity.inode || file_identity_of(file_of(slot), &now) != 0) return false;
    const char *why = replaced(slot, now);
    if (why) leave_replaced(slot, why);
    return why != nullptr;
}

// Reopened by its name only while the name leads to the very image; a name
// that leads nowhere for now answers "not ready" and is tried again.
int hdd_reopen(SxsiDevice *slot) {
    FileHandle *file = file_open(slot->path);
    if (!file) return 1;
    FileIdentity now{};
    if (const char *why = file_identity_of(file, &now) == 0 ? replaced(slot, now) : nullptr) {
        file_close(file);
        leave_replaced(slot, why);
        return 1;
    }
    slot->image = file;
    return 0;
}

// Status of the shared first steps: the file open, the position in range,
// the seek to its sector done. `count` sectors from `sector` must all exist.
uint8_t position(SxsiDevice *slot, int64_t sector, int64_t count) {
    if (sxsi_ensure_open(slot) != 0 || notice_replacement(slot)) return kSxsiNotReady;
    if (sector < 0 || sector >= slot->total_sectors || count > slot->total_sectors - sector) return kSxsiOutOfRange;
    const int64_t offset = int64_t{slot->header_size} + sector * slot->sector_size;
    return file_seek(file_of(slot), offset, FILE_SEEK_SET) == offset ? kSxsiOk : kSxsiDataError;
}

// Sectors a transfer of `bytes` touches (at least the first).
int64_t sectors_of(const SxsiDevice *slot, uint32_t bytes) {
    return bytes ? (int64_t{bytes} + slot->sector_size - 1) / slot->sector_size : 1;
}

// Moves the bytes sector by sector, each piece charged to the CPU; `failure`
// for a short piece.
template <typename Buffer, typename Move>
uint8_t in_sectors(SxsiDevice *slot, Buffer *buffer, uint32_t bytes, uint8_t failure, Move move) {
    while (bytes) {
        const uint32_t chunk = std::min<uint32_t>(bytes, slot->sector_size);
        sxsi_charge_clocks(chunk);
        if (move(file_of(slot), buffer, chunk) != chunk) return failure;
        buffer += chunk;
        bytes -= chunk;
    }
    return kSxsiOk;
}

uint8_t hdd_write(SxsiDevice *slot, int64_t sector, const uint8_t *buffer, uint32_t bytes) {
    // A write must end inside the disk: past it lie a VHD footer or the end
    // of the file, which a guest must never change.
    const uint8_t status = position(slot, sector, sectors_of(slot, bytes));
    if (status != kSxsiOk) return status;
    const uint8_t moved = in_sectors(slot, buffer, bytes, kSxsiWriteFault, file_write);
    // Hand the bytes to the file before the guest is told they are written,
    // so that a host crash keeps every acknowledged sector.
    const bool flushed = file_flush(file_of(slot)) == 0;
    file_identity_of(file_of(slot), &slot->identity);
    return flushed ? moved : kSxsiWriteFault;
}

// The E5h fill of a FORMAT, written a track at a time in pieces of this size.
constexpr uint32_t kFillPiece = 0x10000;

uint8_t hdd_format(SxsiDevice *slot, int64_t sector) {
    const uint8_t status = position(slot, sector, slot->sectors);
    if (status != kSxsiOk) return status;
    static const std::vector<uint8_t> fill(kFillPiece, 0xE5);
    uint64_t bytes = uint64_t{slot->sectors} * slot->sector_size;
    while (bytes) {
        const uint32_t piece = uint32_t(std::min<uint64_t>(bytes, kFillPiece));
        sxsi_charge_clocks(piece);
        if (file_write(file_of(slot), fill.data(), piece) != piece) return kSxsiWriteFault;
        bytes -= piece;
    }
    // The track is in the file when the call reports it formatted.
    const bool flushed = file_flush(file_of(slot)) == 0;
    file_identity_of(file_of(slot), &slot->identity);
    return flushed ? kSxsiOk : kSxsiWriteFault;
}

uint8_t sasi_type(uint32_t sector_size, uint32_t sectors, uint32_t heads, uint32_t cylinders) {
    struct Row {
        uint8_t heads;
        uint16_t cylinders;
    };
    static constexpr Row kTypes[] = {{4, 153}, {4, 310}, {6, 310}, {8, 310}, {4, 615}, {6, 615}, {8, 615}};
    if (sector_size != 256 || sectors != 33) return 15;
    for (uint8_t code = 0; code < std::size(kTypes); ++code)
        if (kTypes[code].heads == heads && kTypes[code].cylinders == cylinders) return code;
    return 15;
}

} // namespace

uint8_t sxsi_hdd_read(SxsiDevice *slot, int64_t sector, uint8_t *buffer, uint32_t bytes) {
    // Only the first sector is checked: a read has nothing to protect, and
    // one that runs past the end of the file ends in D0h.
    const uint8_t status = position(slot, sector, 1);
    if (status != kSxsiOk) return status;
    return in_sectors(slot, buffer, bytes, kSxsiDataError, file_read);
}

void sxsi_hdd_close(SxsiDevice *slot) {
    file_close(file_of(slot));
    slot->image = nullptr;
}

uint8_t sxsi_hdd_sasi_type(const SxsiDevice *slot) {
    return sasi_type(slot->sector_size, slot->sectors, slot->heads, slot->cylinders);
}

namespace {

// sxsi_hdd_open with the reason of a refusal in `why`.
int open_image(SxsiDevice *slot, const char *path, const char *&why) {
    why = "no image";
    if (!slot || !path || !*path) return 1;
    const bool scsi = slot->drive_number & 0x20;
    const Format format = format_of(path, scsi);
    why = "format not recognised by its extension";
    if (format == Format::none) return 1;
    // Read-write or not at all: a read-only image cannot be attached, even by
    // a user whom the host would let write it anyway.
    const uint32_t attribute = file_get_attribute(path);
    why = "not a regular file";
    if (attribute & FILE_ATTRIBUTE_DIRECTORY) return 1;
    why = "read-only file";
    if (attribute & FILE_ATTRIBUTE_READ_ONLY) return 1;
    FileHandle *file = file_open(path);
    why = "cannot be opened for writing";
    if (!file) return 1;
    Geometry g{};
    why = "format not recognised";
    if (read_geometry(format, file, g)) why = sane(g, scsi, file_get_size(file));
    if (why || file_seek(file, 0, FILE_SEEK_SET) != 0) {
        if (!why) why = "cannot be read";
        file_close(file);
        return 1;
    }
    slot->reopen = hdd_reopen;
    slot->read = sxsi_hdd_read;
    slot->write = hdd_write;
    slot->format = hdd_format;
    slot->close = sxsi_hdd_close;
    slot->image = file;
    file_identity_of(file, &slot->identity);
    slot->total_sectors = g.total;
    slot->cylinders = uint16_t(g.cylinders);
    slot->sector_size = uint16_t(g.sector_size);
    slot->sectors = uint8_t(g.sectors);
    slot->heads = uint8_t(g.heads);
    slot->header_size = g.header_size;
    slot->media_type = sasi_type(g.sector_size, g.sectors, g.heads, g.cylinders);
    return 0;
}

} // namespace

int sxsi_hdd_open(SxsiDevice *slot, const char *path) {
    const char *why = nullptr;
    return open_image(slot, path, why);
}

const char *sxsi_hdd_probe(uint32_t drive, const char *path) {
    static SxsiDevice scratch;
    scratch = SxsiDevice{};
    scratch.drive_number = uint8_t(drive);
    const char *why = nullptr;
    if (open_image(&scratch, path, why) != 0) return why;
    sxsi_hdd_close(&scratch);
    return nullptr;
}
