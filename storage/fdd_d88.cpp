// D88 floppy images: a 688-byte header with the media type, the disk size
// and the file offset of each of 164 tracks; each track a run of sectors,
// every one with its own ID, density, status byte and data size. One track
// is held in a cache and written back when the head leaves it; FORMAT builds
// a track there and changes the image's layout when its length changes.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "util/file.h"
#include "storage/fdc.h"
#include "storage/fdd_formats.h"

namespace {

// Header fields.
constexpr uint32_t kProtectAt = 0x1A;
constexpr uint8_t kProtectBit = 0x10;
constexpr uint32_t kMediaAt = 0x1B;
constexpr uint32_t kDiskSizeAt = 0x1C;
constexpr uint32_t kTrackTableAt = 0x20;

// Sector header fields.
constexpr uint32_t kSectorHeader = 16;
constexpr uint32_t kCountAt = 4;
constexpr uint32_t kDensityAt = 6;
constexpr uint32_t kStatusAt = 8;
constexpr uint32_t kModeAt = 13;
constexpr uint32_t kSizeAt = 14;
constexpr uint8_t kFm = 0x40;

// A track walk stops at 40 sectors, and a sector header must start in the
// cache's first 24,560 bytes.
constexpr uint32_t kMaxSectors = 40;
constexpr uint32_t kLastHeaderAt = FDD_D88_TRACK_CACHE - kSectorHeader;
// A formatted track must fit in this many bytes; the rest of its sectors
// are counted but not stored.
constexpr uint32_t kMaxFormatTrack = 10599;
// Cylinders FORMAT may write.
constexpr uint8_t kMaxFormatCylinder = 81;

FddTrackCache &cache() {
    return fdd_image_status.cache;
}
FddFormatBuild &build() {
    return fdd_image_status.build;
}

int current() {
    return fdc.us & 3;
}

// The media rule: whether the disk answers at this interface density and
// drive mode.
bool media_fits(const FddDrive &d) {
    const bool mode144 = fdc.drive144[current()] != 0;
    switch (d.table.media_kind) {
    case 0:
    case 1: return fdc.density == 1 && !mode144;
    case 2: return fdc.density == 2 && (d.table.mode_nibble != 0 || !mode144);
    default: return false;
    }
}

// A track index of the drive as one of the image; a 2D disk is read with
// double steps, so its tracks lie at even cylinders only. -1: none.
int image_track(const FddDrive &d, unsigned index) {
    if (index >= FDD_D88_TRACKS) return -1;
    if (d.table.media_kind != 0) return int(index);
    if (index & 2) return -1;
    return int((index & 1) | (index >> 1));
}

// A track offset the opener can trust: behind the header and before the end
// of the disk. Others count as absent.
bool offset_valid(const FddDrive &d, uint32_t offset) {
    return offset >= FDD_D88_HEADER_SIZE && offset < d.table.disk_size;
}

// Where the track at `offset` ends: the next track behind it, or the end of
// the disk.
uint32_t track_end(const FddDrive &d, uint32_t offset) {
    uint32_t end = d.table.disk_size;
    for (uint32_t o : d.table.track_offset)
        if (offset_valid(d, o) && o > offset && o < end) end = o;
    return end;
}

bool track_present(const FddDrive &d, unsigned track) {
    return offset_valid(d, d.table.track_offset[track]);
}

void drop_cache() {
    cache().drive = nullptr;
    cache().dirty = 0;
}

// Also ends a FORMAT that was building its track in the cache.
void flush_cache() {
    fdd_d88_write_back();
    drop_cache();
    build() = {};
}

// The track under the head in the cache; false when it is absent or the
// disk does not answer here.
bool load_track(const FddDrive &d, unsigned index) {
    FddTrackCache &c = cache();
    const int track = image_track(d, index);
    if (c.drive == &d && track >= 0 && c.track == unsigned(track) && c.density == fdc.density) return true;
    flush_cache();
    if (track < 0 || !media_fits(d) || !track_present(d, unsigned(track))) return false;
    const uint32_t offset = d.table.track_offset[track];
    const uint32_t length = std::min(track_end(d, offset) - offset, FDD_D88_TRACK_CACHE);
    if (!fdd_file_read(d, offset, c.data, length)) return false;
    c.drive = &d;
    c.track = unsigned(track);
    c.density = fdc.density;
    c.offset = offset;
    c.length = length;
    return true;
}

// One sector of the cached track.
struct Sector {
    uint32_t at;        // its header in the cache
    uint32_t data_size; // bytes of data the cache holds for it
    const uint8_t *header() const { return cache().data + at; }
};

// Walks the cached track's sectors: calls `visit` for each until it answers
// true; the sector it stopped at, or at = UINT32_MAX.
template <typename Visit> Sector walk(Visit visit) {
    const FddTrackCache &c = cache();
    uint32_t at = 0;
    for (uint32_t i = 0; i < kMaxSectors && at <= kLastHeaderAt && at + kSectorHeader <= c.length; ++i) {
        const uint32_t size = fdd_le16(c.data + at + kSizeAt);
        const uint32_t held = std::min(size, c.length - at - kSectorHeader);
        const Sector s{at, held};
        if (kSectorHeader + size < FDD_D88_TRACK_CACHE && visit(s)) return s;
        at += kSectorHeader + size;
    }
    return {UINT32_MAX, 0};
}

// The sector's mode marker fits a 2HD disk that records it.
bool mode_fits(const FddDrive &d, const uint8_t *h) {
    return d.table.media_kind != 2 || d.table.mode_nibble == 0 || h[kModeAt] == fdc.drive144[current()];
}

// MF 40h (MFM) finds sectors of density 00h, MF 00h (FM) those of 40h; FFh either.
bool density_fits(const uint8_t *h) {
    return fdc.mf == 0xFF || h[kDensityAt] == (fdc.mf ^ kFm);
}

Sector find_sector(const FddDrive &d, bool reading) {
    return walk([&](const Sector &s) {
        const uint8_t *h = s.header();
        return h[0] == fdc.c && h[1] == fdc.h && h[2] == fdc.r && h[3] == fdc.n && mode_fits(d, h) &&
               (!reading || density_fits(h));
    });
}

// Track and sector for a transfer: 0, or 1 with last_status set.
int locate(const FddDrive &d, bool reading, Sector &sector) {
    if (!load_track(d, fdd_track_index())) return fdd_fail(FDD_STATUS_NO_TRACK);
    if (fdc.n > 8) return fdd_fail(FDD_STATUS_NOT_FOUND); // past the data buffer
    sector = find_sector(d, reading);
    if (sector.at == UINT32_MAX) return fdd_fail(FDD_STATUS_NOT_FOUND);
    return 0;
}

// ---- Operations --------------------------------------------------------------------

int d88_eject(FddDrive &d) {
    if (cache().drive == &d || build().drive == &d) flush_cache();
    return 0;
}

int d88_check_media(FddDrive &d) {
    return media_fits(d) ? 0 : 1;
}

int d88_seek(FddDrive &d) {
    return load_track(d, unsigned(fdc.ncn) * 2 + (fdc.hd & 1)) ? 0 : 1;
}

int d88_seek_sector(FddDrive &d) {
    Sector s;
    if (locate(d, true, s)) return 1;
    return fdd_succeed();
}

int d88_read(FddDrive &d) {
    Sector s;
    if (locate(d, true, s)) return 1;
    const uint32_t size = fdc.n >= 8 ? kFdcBufferSize : 128u << fdc.n;
    std::memset(fdc.buffer, 0, size);
    std::memcpy(fdc.buffer, s.header() + kSectorHeader, std::min(s.data_size, size));
    fdc.buf_left = size;
    fdd_image_status.last_status = s.header()[kStatusAt];
    return 0;
}

int d88_write(FddDrive &d) {
    if (d.protect) return 1;
    Sector s;
    if (locate(d, false, s)) return 1;
    // The track goes to the file at the end of the frame: a track the
    // process may not write there (its file-size limit) refuses the write
    // now, not later in silence.
    if (!file_size_allowed(uint64_t{cache().offset} + cache().length)) return fdd_fail(FDD_STATUS_NOT_FOUND);
    const uint32_t size = fdc.n >= 8 ? kFdcBufferSize : 128u << fdc.n;
    std::memcpy(cache().data + s.at + kSectorHeader, fdc.buffer, std::min(s.data_size, size));
    cache().dirty = 1;
    return fdd_succeed();
}

// The next ID under the head: the sectors of the track pass in turn, those
// this density or drive mode cannot see skipped.
int d88_read_id(FddDrive &d) {
    if (!load_track(d, fdd_track_index())) {
        fdc.id_counter = 0;
        return fdd_fail(FDD_STATUS_NO_TRACK);
    }
    uint32_t index = 0, found = UINT32_MAX, first = UINT32_MAX, count = 0;
    Sector pick{UINT32_MAX, 0}, wrap{UINT32_MAX, 0};
    walk([&](const Sector &s) {
        const uint8_t *h = s.header();
        if (density_fits(h) && mode_fits(d, h)) {
            if (first == UINT32_MAX) {
                first = index;
                wrap = s;
            }
            if (found == UINT32_MAX && index >= fdc.id_counter) {
                found = index;
                pick = s;
            }
        }
        ++index;
        ++count;
        return false;
    });
    if (found == UINT32_MAX) {
        found = first;
        pick = wrap;
    }
    if (found == UINT32_MAX) {
        fdc.id_counter = 0;
        return fdd_fail(FDD_STATUS_NO_TRACK);
    }
    fdc.id_counter = uint8_t(found + 1 < count ? found + 1 : 0);
    fdc.c = fdc.pcn[current()];
    fdc.h = fdc.hd & 1;
    fdc.r = pick.header()[2];
    fdc.n = pick.header()[3];
    return fdd_succeed();
}

int d88_format_start(FddDrive &d) {
    if (fdc.pcn[current()] > kMaxFormatCylinder) return fdd_fail(FDD_STATUS_NOT_FOUND);
    const int track = image_track(d, fdd_track_index());
    if (track < 0 || !media_fits(d)) return fdd_fail(FDD_STATUS_NO_TRACK);
    if (fdc.sc == 0) return fdd_fail(FDD_STATUS_NOT_FOUND);
    flush_cache(); // the cache now holds the track being built
    build() = {&d, unsigned(track), 0, 0, 0};
    return fdd_succeed();
}

// Where a track that is not in the file goes: right behind the nearest lower
// track that is, or behind the header.
uint32_t insert_offset(const FddDrive &d, unsigned track) {
    for (unsigned t = track; t-- > 0;)
        if (track_present(d, t)) return track_end(d, d.table.track_offset[t]);
    return FDD_D88_HEADER_SIZE;
}

// Writes the built track into the image. A track of the length it had is
// written in place, header last; one of another length moves the tracks
// behind it, a change of layout (bytes the disk carries behind its last
// track are dropped). The record changes only when every step succeeded.
bool place_track(FddDrive &d, unsigned track, uint32_t length) {
    const bool present = track_present(d, track);
    const uint32_t offset = present ? d.table.track_offset[track] : insert_offset(d, track);
    const uint32_t old_end = present ? track_end(d, offset) : offset;
    const int64_t delta = int64_t(length) - int64_t(old_end - offset);
    const int64_t new_size = int64_t(d.table.disk_size) + delta;
    if (new_size < FDD_D88_HEADER_SIZE || new_size > int64_t(UINT32_MAX)) return false;

    uint8_t header[FDD_D88_HEADER_SIZE];
    std::memcpy(header, d.table.header, sizeof header);
    uint32_t offsets[FDD_D88_TRACKS];
    for (unsigned t = 0; t < FDD_D88_TRACKS; ++t) {
        uint32_t o = d.table.track_offset[t];
        // An offset the opener did not trust is written as absent, so that
        // the move cannot make it point at another track's bytes.
        if (t == track)
            o = offset;
        else if (!offset_valid(d, o))
            o = 0;
        else if (o >= old_end)
            o = uint32_t(int64_t(o) + delta);
        offsets[t] = o;
        fdd_put_le32(header + kTrackTableAt + 4 * t, o);
    }
    fdd_put_le32(header + kDiskSizeAt, uint32_t(new_size));

    if (!fdd_writable_file_of(d) || d.table.disk_size > fdd_image_size(d)) return false;
    bool ok;
    if (delta != 0) {
        ok = fdd_relayout(d, {header, sizeof header, offset, old_end, d.table.disk_size, cache().data, length, 0});
    } else {
        ok = fdd_file_write(d, offset, cache().data, length) && fdd_file_write(d, 0, header, sizeof header);
    }
    if (!ok) return false;
    std::memcpy(d.table.header, header, sizeof header);
    std::memcpy(d.table.track_offset, offsets, sizeof offsets);
    d.table.disk_size = uint32_t(new_size);
    return true;
}

// One ID of the FORMAT: a sector header and its data of fill bytes, while
// the track has room; after SC IDs the track goes into the file.
int d88_format_track(FddDrive &d, const uint8_t id[4]) {
    FddFormatBuild &b = build();
    if (b.drive != &d) return fdd_fail(FDD_STATUS_NOT_FOUND);
    uint8_t *data = cache().data;
    const uint64_t size = fdc.n <= 8 ? 128u << fdc.n : UINT64_MAX / 2;
    if (b.bytes + kSectorHeader + size <= kMaxFormatTrack) {
        uint8_t *h = data + b.bytes;
        std::memset(h, 0, kSectorHeader);
        std::memcpy(h, id, 4);
        h[kDensityAt] = fdc.mf == 0 ? kFm : 0;
        if (d.table.media_kind == 2 && d.table.mode_nibble) h[kModeAt] = fdc.drive144[current()];
        fdd_put_le16(h + kSizeAt, uint32_t(size));
        std::memset(h + kSectorHeader, fdc.fill, size_t(size));
        b.bytes += uint32_t(kSectorHeader + size);
        ++b.sectors;
    }
    if (++b.ids < fdc.sc) return fdd_succeed();
    const FddFormatBuild done = b;
    b = {};
    if (d.protect) return fdd_succeed();
    for (uint32_t at = 0; at < done.bytes; at += kSectorHeader + fdd_le16(data + at + kSizeAt))
        fdd_put_le16(data + at + kCountAt, done.sectors);
    if (!place_track(d, done.track, done.bytes)) return fdd_fail(FDD_STATUS_WRITE_PROTECTED); // write fault
    return fdd_succeed();
}

int d88_last_sector(FddDrive &d) {
    if (!load_track(d, fdd_track_index())) return 0;
    int last = 0;
    walk([&](const Sector &s) {
        const uint8_t *h = s.header();
        if (mode_fits(d, h) && density_fits(h)) last = std::max(last, int(h[2]));
        return false;
    });
    return last;
}

int d88_is_formatting(FddDrive &d) {
    return build().drive == &d ? 1 : 0;
}

const FddOps kD88Ops = {
    d88_eject,   d88_check_media, d88_seek,         d88_seek_sector,  d88_read,          d88_write,
    d88_read_id, fdd_no_write_id, d88_format_start, d88_format_track, d88_is_formatting, d88_last_sector, 0,
};

} // namespace

void fdd_d88_write_back() {
    FddTrackCache &c = cache();
    static bool reported = false; // the failure is logged once, not every frame
    if (!c.drive || !c.dirty || c.drive->protect) return;
    if (fdd_file_write(*c.drive, c.offset, c.data, c.length)) {
        c.dirty = 0;
        reported = false;
        return;
    }
    if (reported) return;
    reported = true;
    // Never in silence: the log says which image has sectors not written.
    const std::string text = "Floppy image " + std::string(c.drive->path) + ": sector writes of track " +
                             std::to_string(c.track) + " not written: " + std::strerror(errno);
    file_log(text.c_str());
}

bool fdd_open_d88(FddDrive &d, FddOps &ops, const FddOpenRequest &request) {
    uint8_t *header = d.table.header;
    if (!fdd_read_at(request.file, 0, header, FDD_D88_HEADER_SIZE)) return false;
    const uint32_t disk_size = fdd_le32(header + kDiskSizeAt);
    // The disk must lie within the file; tracks outside the disk are absent.
    if (disk_size < FDD_D88_HEADER_SIZE || disk_size > request.size) return false;
    d.format_kind = FDD_KIND_D88;
    d.image_protect = (header[kProtectAt] & kProtectBit) ? 1 : 0;
    d.table.header_length = FDD_D88_HEADER_SIZE;
    d.table.media_kind = header[kMediaAt] >> 4;
    d.table.mode_nibble = header[kMediaAt] & 0x0F;
    d.table.disk_size = disk_size;
    for (unsigned t = 0; t < FDD_D88_TRACKS; ++t)
        d.table.track_offset[t] = fdd_le32(header + kTrackTableAt + 4 * t);
    d.density = d.table.media_kind == 2 ? 2 : d.table.media_kind < 2 ? 1 : 0;
    d.mode144 = d.table.media_kind == 2 && d.table.mode_nibble ? 1 : 0;
    d.tracks = FDD_D88_TRACKS;
    ops = kD88Ops;
    return true;
}
