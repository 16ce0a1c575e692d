// NFD floppy images, which also record the controller status each sector
// answers with. Revision 0: a 68,112-byte header with 26 sector entries for
// each of 163 tracks, the data of the present sectors following in table
// order. Revision 1: a table of its own for each track, sectors that hold
// several copies of their data (retries) and extra-data blocks read in place
// of a sector when the controller asks for another size.
#include <algorithm>
#include <cstring>

#include "storage/fdc.h"
#include "storage/fdd_formats.h"

namespace {

constexpr char kSignature0[15] = "T98FDDIMAGE.R0";
constexpr char kSignature1[15] = "T98FDDIMAGE.R1";
constexpr uint32_t kHeaderSizeAt = 0x110;
constexpr uint32_t kProtectAt = 0x114;
constexpr uint32_t kTablesAt = 0x120;
constexpr uint32_t kEntrySize = 16;
constexpr uint8_t kEmpty = 0xFF;

// Sector entry fields (both revisions).
enum : uint32_t { kC, kH, kR, kN, kMfm, kDdam, kStatus, kSt0, kSt1, kSt2 };
constexpr uint32_t kPda0 = 10;   // revision 0
constexpr uint32_t kRetry1 = 10; // revision 1
constexpr uint32_t kPda1 = 11;
// Extra-data record fields (revision 1).
constexpr uint32_t kExtraN = 4;
constexpr uint32_t kExtraRetry = 9;
constexpr uint32_t kExtraLength = 10;
// Revision 1 track table: counts, then 12 bytes, then the records.
constexpr uint32_t kTrackTableHead = 16;
// More sector headers or extra-data blocks than this on one track is no disk.
constexpr uint32_t kMaxTrackRecords = 255;

// Disk types.
constexpr uint8_t kPda640 = 0x10;
constexpr uint8_t kPda1M = 0x90;
constexpr uint8_t kPda144 = 0x30;

// Bytes of a sector's data; a size code past the data buffer has no place
// and no data.
uint32_t data_size(uint8_t n) {
    return n <= 8 ? 128u << n : 0;
}

// Sets the drive's media from a disk-type code; false for an unknown code.
bool set_media(FddDrive &d, uint8_t pda, bool zero_is_1m) {
    switch (pda) {
    case kPda640: d.density = 1, d.mode144 = 0; return true;
    case kPda1M: d.density = 2, d.mode144 = 0; return true;
    case kPda144: d.density = 2, d.mode144 = 1; return true;
    case 0x00:
        if (!zero_is_1m) return false;
        d.density = 2, d.mode144 = 0;
        return true;
    default: return false;
    }
}

int current() {
    return fdc.us & 3;
}

// The status the sector recorded: the controller's ST0-ST2 for this drive and
// last_status.
void answer_with(const uint8_t *e) {
    fdc.status[current()] = uint32_t(e[kSt0]) | uint32_t(e[kSt1]) << 8 | uint32_t(e[kSt2]) << 16;
    fdd_image_status.last_status = e[kStatus];
}

// Media and cylinder of the request against the disk: 0, or E0h.
int check_track(const FddDrive &d, unsigned tracks) {
    if (fdc.density != d.density || fdc.drive144[current()] != d.mode144 ||
        fdc.pcn[current()] >= (d.tracks + 1) / 2 || fdd_track_index() >= tracks)
        return fdd_fail(FDD_STATUS_NO_TRACK);
    return 0;
}

// R and MF against the track's highest sector number: 0, or C0h.
int check_r(uint8_t highest) {
    if (fdc.r == 0 || fdc.r > highest || (fdc.mf != 0x40 && fdc.mf != 0xFF))
        return fdd_fail(FDD_STATUS_NOT_FOUND);
    return 0;
}

int nfd_seek(FddDrive &d) {
    if (fdc.density != d.density || fdc.drive144[current()] != d.mode144) return 1;
    return fdc.ncn >= (d.tracks + 1) / 2 ? 1 : 0;
}

int nfd_refuse_format(FddDrive &) {
    return fdd_fail(FDD_STATUS_NOT_FOUND);
}

// ---- Revision 0 ----------------------------------------------------------------------

uint8_t *entry0(FddDrive &d, unsigned track, unsigned slot) {
    return d.table.header + kTablesAt + (track * FDD_TABLE_SLOTS + slot) * kEntrySize;
}

uint8_t highest_r0(FddDrive &d, unsigned track) {
    uint8_t highest = 0;
    for (unsigned s = 0; s < FDD_TABLE_SLOTS; ++s) {
        const uint8_t *e = entry0(d, track, s);
        if (e[kC] != kEmpty) highest = std::max(highest, e[kR]);
    }
    return highest;
}

int check_sector0(FddDrive &d) {
    if (check_track(d, FDD_NFD0_TRACKS)) return 1;
    return check_r(highest_r0(d, fdd_track_index()));
}

// The slot of the track under the head whose R is the controller's (the
// last or the first such) and whose N is too; -1 with C0h otherwise.
int find_slot0(FddDrive &d, bool last) {
    const unsigned track = fdd_track_index();
    int found = -1;
    for (unsigned s = 0; s < FDD_TABLE_SLOTS; ++s) {
        const uint8_t *e = entry0(d, track, s);
        if (e[kC] == kEmpty || e[kR] != fdc.r) continue;
        found = int(s);
        if (!last) break;
    }
    if (found < 0) return fdd_fail(FDD_STATUS_NOT_FOUND), -1;
    const uint8_t *e = entry0(d, track, unsigned(found));
    if (e[kN] != fdc.n || !data_size(e[kN])) return fdd_fail(FDD_STATUS_NOT_FOUND), -1;
    return found;
}

int read0(FddDrive &d) {
    if (check_sector0(d)) return 1;
    const unsigned track = fdd_track_index();
    const int slot = find_slot0(d, true);
    if (slot < 0) return 1;
    const uint8_t *e = entry0(d, track, unsigned(slot));
    const uint32_t size = data_size(e[kN]);
    if (!fdd_file_read(d, d.table.data_offset[track * FDD_TABLE_SLOTS + unsigned(slot)], fdc.buffer, size))
        return fdd_fail(FDD_STATUS_NO_TRACK);
    fdc.buf_left = size;
    answer_with(e);
    return 0;
}

int write0(FddDrive &d) {
    if (d.protect) return fdd_fail(FDD_STATUS_WRITE_PROTECTED);
    if (check_sector0(d)) return 1;
    const unsigned track = fdd_track_index();
    const int slot = find_slot0(d, false);
    if (slot < 0) return 1;
    const uint32_t size = data_size(entry0(d, track, unsigned(slot))[kN]);
    if (!fdd_file_write(d, d.table.data_offset[track * FDD_TABLE_SLOTS + unsigned(slot)], fdc.buffer, size))
        return fdd_fail(FDD_STATUS_NOT_FOUND);
    return fdd_succeed();
}

// N of the slot of the track under the head with R = fdc.r; false for none.
template <typename Entry> bool id_n(unsigned count, Entry entry) {
    for (unsigned s = 0; s < count; ++s) {
        const uint8_t *e = entry(s);
        if (e[kC] == kEmpty || e[kR] != fdc.r) continue;
        fdc.n = e[kN];
        return true;
    }
    return false;
}

int read_id0(FddDrive &d) {
    if (fdd_next_sector_id(d)) return 1;
    const unsigned track = fdd_track_index();
    if (track >= FDD_NFD0_TRACKS || !id_n(FDD_TABLE_SLOTS, [&](unsigned s) { return entry0(d, track, s); }))
        return fdd_fail(FDD_STATUS_NO_TRACK);
    return fdd_succeed();
}

// Data offsets of every slot from the table; false when a sector's data
// would reach past `file_size`. Sets `tracks` and `sectors` from the slots used.
bool lay_out0(FddDrive &d, uint64_t file_size) {
    uint64_t at = fdd_le32(d.table.header + kHeaderSizeAt);
    d.tracks = 0;
    d.sectors = 0;
    for (unsigned t = 0; t < FDD_NFD0_TRACKS; ++t) {
        for (unsigned s = 0; s < FDD_TABLE_SLOTS; ++s) {
            const uint8_t *e = entry0(d, t, s);
            d.table.data_offset[t * FDD_TABLE_SLOTS + s] = uint32_t(std::min<uint64_t>(at, UINT32_MAX));
            if (e[kC] == kEmpty) continue;
            at += data_size(e[kN]);
            d.tracks = uint8_t(t + 1);
            d.sectors = std::max(d.sectors, uint8_t(s + 1));
        }
    }
    return at <= file_size;
}

// PDA a FORMAT of this layout records.
uint8_t format_pda(uint8_t n, uint8_t sc) {
    if (n != 2) return kPda1M;
    return sc < 10 ? kPda640 : sc < 17 ? kPda1M : kPda144;
}

// The track's slots as a FORMAT leaves them.
void format_slots(uint8_t *table, unsigned track, uint8_t pda) {
    const uint8_t head = fdc.hd & 1;
    for (unsigned s = 0; s < fdc.sc; ++s) {
        uint8_t *e = table + kTablesAt + (track * FDD_TABLE_SLOTS + s) * kEntrySize;
        const uint8_t id[11] = {
            fdc.pcn[current()], head, uint8_t(s + 1), fdc.n, 1, 0, 0, uint8_t(head * 4), 0, 0, pda};
        std::memcpy(e, id, sizeof id);
    }
}

// An empty slot as a whole-disk format leaves it.
void clear_slot(uint8_t *e) {
    const uint8_t blank[11] = {
        kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, FDD_STATUS_NO_TRACK, uint8_t(0x40 | (fdc.hd & 1) * 4),
        0x01,   0,      0};
    std::memcpy(e, blank, sizeof blank);
}

// FORMAT writes the whole track at once. A file laid out in table order can
// only take it where no other track's data lie: in place when the track
// keeps its layout, or as the next track of a whole-disk format that began
// at track 0. Anything else is refused and changes nothing.
int format0(FddDrive &d) {
    if (d.protect) return fdd_fail(FDD_STATUS_WRITE_PROTECTED);
    const unsigned track = fdd_track_index();
    if (track >= FDD_NFD0_TRACKS || fdc.n > 7 || fdc.sc == 0 || fdc.sc > FDD_TABLE_SLOTS)
        return fdd_fail(FDD_STATUS_NOT_FOUND);
    const uint32_t length = uint32_t(fdc.sc) << (fdc.n + 7);
    if (length > kFdcBufferSize) return fdd_fail(FDD_STATUS_NOT_FOUND);

    // Layout now: slots 1..SC present with this N, the rest empty.
    bool same = true;
    for (unsigned s = 0; s < FDD_TABLE_SLOTS; ++s) {
        const uint8_t *e = entry0(d, track, s);
        same = same && (s < fdc.sc ? e[kC] != kEmpty && e[kN] == fdc.n : e[kC] == kEmpty);
    }
    const bool starts_pass = track == 0;
    const bool continues_pass = d.table.format_next != 0 && track == d.table.format_next;
    uint32_t at;
    if (starts_pass) {
        at = fdd_le32(d.table.header + kHeaderSizeAt);
    } else if (continues_pass) {
        at = d.table.format_end;
    } else if (same) {
        at = d.table.data_offset[track * FDD_TABLE_SLOTS];
    } else {
        return fdd_fail(FDD_STATUS_NOT_FOUND);
    }
    if (uint64_t{at} + length > UINT32_MAX) return fdd_fail(FDD_STATUS_NOT_FOUND);

    static uint8_t header[FDD_NFD0_HEADER_SIZE];
    std::memcpy(header, d.table.header, sizeof header);
    const uint8_t pda = format_pda(fdc.n, fdc.sc);
    if (starts_pass)
        for (unsigned s = 0; s < FDD_NFD0_TRACKS * FDD_TABLE_SLOTS; ++s)
            clear_slot(header + kTablesAt + s * kEntrySize);
    format_slots(header, track, pda);

    std::memset(fdc.buffer, fdc.fill, length);
    if (!fdd_file_append(d, at, fdc.buffer, length) || !fdd_file_write(d, 0, header, sizeof header))
        return fdd_fail(FDD_STATUS_NOT_FOUND);
    std::memcpy(d.table.header, header, sizeof header);
    if (starts_pass) set_media(d, pda, false);
    if (starts_pass || continues_pass) {
        d.table.format_next = uint8_t(track + 1 < FDD_NFD0_TRACKS ? track + 1 : 0);
        d.table.format_end = at + length;
    }
    lay_out0(d, UINT64_MAX);
    return fdd_succeed();
}

int last_sector0(FddDrive &d) {
    const unsigned track = fdd_track_index();
    return track < FDD_NFD0_TRACKS ? highest_r0(d, track) : 0;
}

const FddOps kNfd0Ops = {
    fdd_eject_nothing,
    fdd_check_media,
    nfd_seek,
    check_sector0,
    read0,
    write0,
    read_id0,
    fdd_no_write_id,
    format0,
    fdd_no_format_track,
    fdd_never_formatting,
    last_sector0,
    1,
};

bool open0(FddDrive &d, const FddOpenRequest &request) {
    uint8_t *header = d.table.header;
    if (!fdd_read_at(request.file, 0, header, FDD_NFD0_HEADER_SIZE)) return false;
    const uint32_t header_size = fdd_le32(header + kHeaderSizeAt);
    if (header_size < FDD_NFD0_HEADER_SIZE || header_size > request.size) return false;
    if (!set_media(d, header[kTablesAt + kPda0], false)) return false;
    if (!lay_out0(d, request.size)) return false;
    d.table.header_length = FDD_NFD0_HEADER_SIZE;
    d.table.nfd_revision = 0;
    return true;
}

// ---- Revision 1 ----------------------------------------------------------------------

// One track's records as the file holds them now.
struct Track1 {
    unsigned sectors, extras;
    uint8_t records[2 * kMaxTrackRecords * kEntrySize];
    const uint8_t *sector(unsigned i) const { return records + i * kEntrySize; }
    const uint8_t *extra(unsigned i) const { return records + (sectors + i) * kEntrySize; }
};

uint64_t sector_bytes1(const uint8_t *e) {
    return uint64_t{data_size(e[kN])} * (1u + e[kRetry1]);
}
uint64_t extra_bytes1(const uint8_t *x) {
    return uint64_t{fdd_le32(x + kExtraLength)} * (1u + x[kExtraRetry]);
}

// Reads the track's table again; false (with E0h) when the track is absent
// or its table no longer matches what the image was opened with.
bool load_track1(FddDrive &d, unsigned track, Track1 &t) {
    if (track >= FDD_NFD1_TRACKS || d.table.track_offset[track] == 0)
        return fdd_fail(FDD_STATUS_NO_TRACK), false;
    t.sectors = d.table.nfd1_sectors[track];
    t.extras = d.table.nfd1_extras[track];
    if (!fdd_file_read(d, uint64_t{d.table.track_offset[track]} + kTrackTableHead, t.records,
                       (t.sectors + t.extras) * kEntrySize))
        return fdd_fail(FDD_STATUS_NO_TRACK), false;
    uint64_t total = 0;
    for (unsigned i = 0; i < t.sectors; ++i)
        total += sector_bytes1(t.sector(i));
    for (unsigned i = 0; i < t.extras; ++i)
        total += extra_bytes1(t.extra(i));
    if (total != d.table.nfd1_data_length[track]) return fdd_fail(FDD_STATUS_NO_TRACK), false;
    return true;
}

int check_sector1(FddDrive &d, Track1 &t) {
    if (check_track(d, FDD_NFD1_TRACKS) || !load_track1(d, fdd_track_index(), t)) return 1;
    if (t.sectors == 0) return fdd_fail(FDD_STATUS_NOT_FOUND);
    uint8_t highest = 0;
    for (unsigned i = 0; i < t.sectors; ++i)
        highest = std::max(highest, t.sector(i)[kR]);
    return check_r(highest);
}

int seek_sector1(FddDrive &d) {
    static Track1 t;
    return check_sector1(d, t);
}

// The matching sector header (the last or the first with this R; R = 0 has
// no place) and where its data begin; -1 with C0h for none.
int find_sector1(const FddDrive &d, const Track1 &t, bool last, uint64_t &at) {
    int found = -1;
    uint64_t pos = d.table.nfd1_data[fdd_track_index()], found_at = 0;
    for (unsigned i = 0; i < t.sectors; ++i) {
        const uint8_t *e = t.sector(i);
        if (e[kR] != 0 && e[kR] == fdc.r && (found < 0 || last)) {
            found = int(i);
            found_at = pos;
        }
        pos += sector_bytes1(e);
    }
    if (found < 0) return fdd_fail(FDD_STATUS_NOT_FOUND), -1;
    at = found_at;
    return found;
}

// A copy of `count` stored ones, picked by the layer's read counter; a count
// of 0 or 1 always gives the first.
uint64_t copy_offset(uint32_t size, uint8_t retry) {
    return retry ? uint64_t{size} * (fdd_image_status.read_count % retry) : 0;
}

int read1(FddDrive &d) {
    static Track1 t;
    if (check_sector1(d, t)) return 1;
    uint64_t at;
    const int found = find_sector1(d, t, true, at);
    if (found < 0) return 1;
    const uint8_t *e = t.sector(unsigned(found));
    const uint32_t want = data_size(fdc.n);
    if (!want) return fdd_fail(FDD_STATUS_NOT_FOUND);
    uint32_t size = want;
    if (e[kN] == fdc.n) {
        at += copy_offset(size, e[kRetry1]);
    } else {
        // Another size than the ID's: the extra-data block recorded for it.
        at = uint64_t{d.table.nfd1_data[fdd_track_index()]};
        for (unsigned i = 0; i < t.sectors; ++i)
            at += sector_bytes1(t.sector(i));
        unsigned x = 0;
        for (; x < t.extras && t.extra(x)[kExtraN] != fdc.n; ++x)
            at += extra_bytes1(t.extra(x));
        if (x == t.extras) return fdd_fail(FDD_STATUS_NOT_FOUND);
        const uint32_t length = fdd_le32(t.extra(x) + kExtraLength);
        at += copy_offset(length, t.extra(x)[kExtraRetry]);
        size = std::min(length, want);
        std::memset(fdc.buffer, 0, want);
    }
    if (!fdd_file_read(d, at, fdc.buffer, size)) return fdd_fail(FDD_STATUS_NO_TRACK);
    fdc.buf_left = want;
    answer_with(e);
    return 0;
}

int write1(FddDrive &d) {
    if (d.protect) return fdd_fail(FDD_STATUS_WRITE_PROTECTED);
    static Track1 t;
    if (check_sector1(d, t)) return 1;
    uint64_t at;
    const int found = find_sector1(d, t, false, at);
    if (found < 0) return 1;
    const uint8_t *e = t.sector(unsigned(found));
    if (e[kN] != fdc.n || !data_size(e[kN])) return fdd_fail(FDD_STATUS_NOT_FOUND);
    if (!fdd_file_write(d, at, fdc.buffer, data_size(e[kN]))) return fdd_fail(FDD_STATUS_NOT_FOUND);
    return fdd_succeed();
}

int read_id1(FddDrive &d) {
    if (fdd_next_sector_id(d)) return 1;
    static Track1 t;
    if (!load_track1(d, fdd_track_index(), t)) return 1;
    if (!id_n(t.sectors, [&](unsigned s) { return t.sector(s); })) return fdd_fail(FDD_STATUS_NO_TRACK);
    return fdd_succeed();
}

int last_sector1(FddDrive &d) {
    static Track1 t;
    if (!load_track1(d, fdd_track_index(), t)) return 0;
    int last = 0;
    for (unsigned i = 0; i < t.sectors; ++i)
        last = std::max(last, int(t.sector(i)[kR]));
    return last;
}

const FddOps kNfd1Ops = {
    fdd_eject_nothing,
    fdd_check_media,
    nfd_seek,
    seek_sector1,
    read1,
    write1,
    read_id1,
    fdd_no_write_id,
    nfd_refuse_format,
    fdd_no_format_track,
    fdd_never_formatting,
    last_sector1,
    1,
};

bool open1(FddDrive &d, const FddOpenRequest &request) {
    uint8_t *header = d.table.header;
    if (!fdd_read_at(request.file, 0, header, FDD_NFD1_HEADER_SIZE)) return false;
    uint64_t at = fdd_le32(header + kHeaderSizeAt);
    if (at < FDD_NFD1_HEADER_SIZE || at > request.size) return false;
    static uint8_t records[2 * kMaxTrackRecords * kEntrySize];
    d.tracks = 0;
    for (unsigned t = 0; t < FDD_NFD1_TRACKS; ++t) {
        const uint32_t offset = fdd_le32(header + kTablesAt + 4 * t);
        d.table.track_offset[t] = offset;
        if (offset == 0) continue;
        uint8_t head[kTrackTableHead];
        if (offset < FDD_NFD1_HEADER_SIZE || !fdd_read_at(request.file, offset, head, sizeof head))
            return false;
        const uint32_t sectors = fdd_le16(head), extras = fdd_le16(head + 2);
        if (sectors > kMaxTrackRecords || extras > kMaxTrackRecords) return false;
        if (!fdd_read_at(request.file, uint64_t{offset} + kTrackTableHead, records,
                         (sectors + extras) * kEntrySize))
            return false;
        if (d.tracks == 0) {
            // The first present track gives the sectors per track; track 0's
            // first sector the media.
            if (t != 0 || sectors == 0 || !set_media(d, records[kPda1], true)) return false;
            d.sectors = uint8_t(std::min(sectors, 255u));
        }
        uint64_t length = 0;
        for (unsigned i = 0; i < sectors; ++i)
            length += sector_bytes1(records + i * kEntrySize);
        for (unsigned i = 0; i < extras; ++i)
            length += extra_bytes1(records + (sectors + i) * kEntrySize);
        if (at + length > request.size) return false;
        d.table.nfd1_sectors[t] = uint16_t(sectors);
        d.table.nfd1_extras[t] = uint16_t(extras);
        d.table.nfd1_data[t] = uint32_t(at);
        d.table.nfd1_data_length[t] = uint32_t(length);
        at += length;
        ++d.tracks;
    }
    if (d.tracks == 0) return false;
    d.table.header_length = FDD_NFD1_HEADER_SIZE;
    d.table.nfd_revision = 1;
    return true;
}

} // namespace

bool fdd_open_nfd(FddDrive &d, FddOps &ops, const FddOpenRequest &request) {
    char signature[15];
    if (!fdd_read_at(request.file, 0, signature, sizeof signature)) return false;
    d.format_kind = FDD_KIND_NFD;
    if (std::memcmp(signature, kSignature0, sizeof signature) == 0 && open0(d, request)) {
        ops = kNfd0Ops;
    } else if (std::memcmp(signature, kSignature1, sizeof signature) == 0 && open1(d, request)) {
        ops = kNfd1Ops;
    } else {
        return false;
    }
    d.image_protect = d.table.header[kProtectAt] ? 1 : 0;
    return true;
}
