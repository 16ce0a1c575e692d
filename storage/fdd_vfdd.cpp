// VFDD floppy images: a 50,172-byte header with 26 sector entries for each
// of 160 tracks, every entry an ID, a fill byte and the file offset of its
// data. A sector never written has no data in the file and reads as its fill
// byte; its first write appends the data to the file.
#include <cstring>

#include "storage/fdc.h"
#include "storage/fdd_formats.h"

namespace {

constexpr char kSignature0[8] = "VFD1.00";
constexpr char kSignature1[8] = "VFD1.01";
constexpr uint32_t kProtectAt = 0x88;
constexpr uint32_t kEntriesAt = 0xDC;
constexpr uint32_t kEntrySize = 12;
// Bytes 6 and 7 of track 0's 18th entry: both 1 on a disk for the 1.44 MB mode.
constexpr uint32_t kMode144At = kEntriesAt + 17 * kEntrySize + 6;

// Entry fields.
constexpr uint32_t kFillAt = 4;
constexpr uint32_t kDensityAt = 7; // first entry only
constexpr uint32_t kOffsetAt = 8;
constexpr uint8_t kEmpty = 0xFF;
constexpr uint32_t kNoData = 0xFFFFFFFF;

uint8_t *entry(FddDrive &d, unsigned track, unsigned slot) {
    return d.table.header + kEntriesAt + (track * FDD_TABLE_SLOTS + slot) * kEntrySize;
}

bool has_data(const uint8_t *e) {
    const uint32_t offset = fdd_le32(e + kOffsetAt);
    return offset != 0 && offset != kNoData;
}

// An entry with a place on the disk: a cylinder and head of the drive, a
// sector number of the table and a size the data buffer holds.
bool entry_usable(const uint8_t *e) {
    return e[0] != kEmpty && e[0] <= 79 && e[1] <= 1 && e[2] >= 1 && e[2] <= FDD_TABLE_SLOTS && e[3] <= 8;
}

// The entry of the track under the head whose R is the controller's;
// null with last_status C0h when there is none or it has no place.
uint8_t *find_entry(FddDrive &d) {
    const unsigned track = fdd_track_index();
    if (track < FDD_VFDD_TRACKS) {
        for (unsigned s = 0; s < FDD_TABLE_SLOTS; ++s) {
            uint8_t *e = entry(d, track, s);
            if (e[0] == kEmpty || e[2] != fdc.r) continue;
            if (!entry_usable(e) || e[3] != fdc.n) break;
            return e;
        }
    }
    fdd_fail(FDD_STATUS_NOT_FOUND);
    return nullptr;
}

int vfdd_read(FddDrive &d) {
    if (fdd_check_sector(d)) return 1;
    const uint8_t *e = find_entry(d);
    if (!e) return 1;
    const uint32_t size = 128u << e[3];
    if (!has_data(e))
        std::memset(fdc.buffer, e[kFillAt], size);
    else if (!fdd_file_read(d, fdd_le32(e + kOffsetAt), fdc.buffer, size))
        return fdd_fail(FDD_STATUS_NO_TRACK);
    fdc.buf_left = size;
    return fdd_succeed();
}

int vfdd_write(FddDrive &d) {
    if (d.protect) return fdd_fail(FDD_STATUS_WRITE_PROTECTED);
    if (fdd_check_sector(d)) return 1;
    uint8_t *e = find_entry(d);
    if (!e) return 1;
    const uint32_t size = 128u << e[3];
    if (has_data(e)) {
        if (!fdd_file_write(d, fdd_le32(e + kOffsetAt), fdc.buffer, size))
            return fdd_fail(FDD_STATUS_NOT_FOUND);
        return fdd_succeed();
    }
    // The data go to the end of the file first, then the header names them:
    // a failure in between leaves bytes nobody points at, never an entry
    // pointing past the file.
    FileHandle *file = fdd_writable_file_of(d);
    if (!file) return fdd_fail(FDD_STATUS_NOT_FOUND);
    const uint64_t end = file_get_size(file);
    if (end + size >= kNoData) return fdd_fail(FDD_STATUS_NOT_FOUND);
    if (!fdd_file_append(d, end, fdc.buffer, size)) return fdd_fail(FDD_STATUS_NOT_FOUND);
    uint8_t saved[4];
    std::memcpy(saved, e + kOffsetAt, 4);
    fdd_put_le32(e + kOffsetAt, uint32_t(end));
    if (!fdd_file_write(d, 0, d.table.header, FDD_VFDD_HEADER_SIZE)) {
        std::memcpy(e + kOffsetAt, saved, 4);
        return fdd_fail(FDD_STATUS_NOT_FOUND);
    }
    return fdd_succeed();
}

// The IDs come in sector-number order and do not wrap to the next track.
int vfdd_read_id(FddDrive &d) {
    if (fdc.mf == 0 || fdc.drive144[fdc.us & 3] != d.mode144 || fdc.density != d.density ||
        fdc.id_counter >= FDD_TABLE_SLOTS)
        return fdd_fail(FDD_STATUS_NO_TRACK);
    const uint8_t r = ++fdc.id_counter;
    const unsigned track = fdd_track_index();
    for (unsigned s = 0; track < FDD_VFDD_TRACKS && s < FDD_TABLE_SLOTS; ++s) {
        const uint8_t *e = entry(d, track, s);
        if (e[0] == kEmpty || e[2] != r) continue;
        fdc.c = fdc.pcn[fdc.us & 3];
        fdc.h = fdc.hd & 1;
        fdc.r = r;
        fdc.n = e[3];
        return fdd_succeed();
    }
    return fdd_fail(FDD_STATUS_NO_TRACK);
}

int vfdd_last_sector(FddDrive &d) {
    const unsigned track = fdd_track_index();
    int last = 0;
    for (unsigned s = 0; track < FDD_VFDD_TRACKS && s < FDD_TABLE_SLOTS; ++s) {
        const uint8_t *e = entry(d, track, s);
        if (e[0] != kEmpty && e[2] > last) last = e[2];
    }
    return last;
}

int vfdd_format(FddDrive &) {
    return fdd_fail(FDD_STATUS_NOT_FOUND);
}

const FddOps kVfddOps = {
    fdd_eject_nothing, fdd_check_media,     fdd_check_seek,       fdd_check_sector,
    vfdd_read,         vfdd_write,          vfdd_read_id,         fdd_no_write_id,
    vfdd_format,       fdd_no_format_track, fdd_never_formatting, vfdd_last_sector, 0,
};

} // namespace

bool fdd_open_vfdd(FddDrive &d, FddOps &ops, const FddOpenRequest &request) {
    uint8_t *header = d.table.header;
    if (!fdd_read_at(request.file, 0, header, FDD_VFDD_HEADER_SIZE)) return false;
    if (std::memcmp(header, kSignature0, 8) != 0 && std::memcmp(header, kSignature1, 8) != 0) return false;
    // Stored data must lie behind the header and inside the file.
    for (unsigned t = 0; t < FDD_VFDD_TRACKS; ++t) {
        for (unsigned s = 0; s < FDD_TABLE_SLOTS; ++s) {
            const uint8_t *e = entry(d, t, s);
            if (!entry_usable(e) || !has_data(e)) continue;
            const uint64_t offset = fdd_le32(e + kOffsetAt);
            if (offset < FDD_VFDD_HEADER_SIZE || offset + (128u << e[3]) > request.size) return false;
        }
    }
    d.format_kind = FDD_KIND_VFDD;
    d.image_protect = fdd_le16(header + kProtectAt) != 0 ? 1 : 0;
    d.table.header_length = FDD_VFDD_HEADER_SIZE;
    d.tracks = FDD_VFDD_TRACKS;
    d.sectors = FDD_TABLE_SLOTS;
    const bool hd = header[kEntriesAt + kDensityAt] != 0;
    d.density = hd ? 2 : 1;
    d.mode144 = hd && header[kMode144At] == 1 && header[kMode144At + 1] == 1 ? 1 : 0;
    ops = kVfddOps;
    return true;
}
