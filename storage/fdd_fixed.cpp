// Floppy images that store every sector of a track at one size, in track
// order, without IDs: headerless images known by their size, the 77-cylinder
// layout with its short track 0, FDI with a 32-byte header, and DCP/DCU with
// a format code and a map of the tracks present in the file.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/file.h"
#include "util/text.h"
#include "storage/fdc.h"
#include "storage/fdd_formats.h"

namespace {

// Images whose geometry follows from their exact size. With the "ddb"
// extension a 640 KB image holds 256-byte sectors and the 1024-byte-sector
// sizes are not images at all.
enum DdbRule : uint8_t { ANY_EXTENSION, ONLY_DDB, NOT_DDB };
struct SizeRow {
    uint32_t size;
    uint32_t header;
    uint8_t tracks, sectors, n, density, mode144;
    DdbRule ddb;
};
constexpr SizeRow kSizeTable[] = {
    {0x0A0000, 0, 160, 16, 1, 1, 0, ONLY_DDB},        {0x0A0000, 0, 160, 8, 2, 1, 0, ANY_EXTENSION},
    {0x0B4000, 0, 160, 9, 2, 1, 0, ANY_EXTENSION},    {0x0FA400, 0, 154, 26, 1, 2, 0, ANY_EXTENSION},
    {0x0FA500, 256, 154, 26, 1, 2, 0, ANY_EXTENSION}, {0x12C000, 0, 160, 15, 2, 2, 0, ANY_EXTENSION},
    {0x134000, 0, 154, 8, 3, 2, 0, NOT_DDB},          {0x134100, 256, 154, 8, 3, 2, 0, NOT_DDB},
    {0x15A800, 0, 154, 9, 3, 2, 0, ANY_EXTENSION},    {0x168000, 0, 160, 18, 2, 2, 1, ANY_EXTENSION},
    {0x1A4000, 0, 160, 21, 2, 2, 1, ANY_EXTENSION},
};

// 77 cylinders of 26 sectors: track 0 in 128-byte sectors, the rest in
// 256-byte sectors.
constexpr uint32_t kLayout77Size = 0x0F9700;
constexpr uint32_t kLayout77Track0 = 0x0D00;
constexpr uint32_t kLayout77Track = 0x1A00;

constexpr uint32_t kFdiHeaderSize = 32;

// Density and 1.44 MB mode by the high nibble of an FDI disk type (odd
// nibbles only). Density 0 matches no interface: such disks go in but
// cannot be read.
struct FdiType {
    uint8_t density, mode144;
};
constexpr FdiType kFdiTypes[8] = {{1, 0}, {2, 1}, {0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 0}, {1, 0}};

struct DcpCode {
    uint8_t code, tracks, sectors, n, density, mode144;
};
constexpr DcpCode kDcpCodes[] = {
    {0x01, 154, 8, 3, 2, 0},  {0x02, 160, 15, 2, 2, 0}, {0x03, 160, 18, 2, 2, 1},
    {0x04, 160, 8, 2, 1, 0},  {0x05, 160, 9, 2, 1, 0},  {0x08, 154, 9, 3, 2, 0},
    {0x11, 154, 26, 1, 2, 0}, {0x19, 160, 16, 1, 1, 0}, {0x21, 154, 26, 1, 2, 0},
};
constexpr uint8_t kDcpCodeHalfTrack0 = 0x11;
constexpr uint32_t kDcpAllTracks = FDD_DCP_HEADER_SIZE - 1;
constexpr uint8_t kUnformatted = 0xE5;

// Largest track a FORMAT may write: the controller's buffer.
constexpr uint32_t kMaxFormatTrack = kFdcBufferSize;

void set_geometry(FddDrive &d, uint8_t tracks, uint8_t sectors, uint8_t n, uint8_t density, uint8_t mode144) {
    d.tracks = tracks;
    d.sectors = sectors;
    d.sector_n = n;
    d.density = density;
    d.mode144 = mode144;
}

// ---- Fixed read, write and format ---------------------------------------------------

uint64_t fixed_offset(const FddDrive &d) {
    const uint64_t sector = uint64_t(fdd_track_index()) * d.sectors + fdc.r - 1;
    return (sector << (d.sector_n + 7)) + d.header_size;
}

int fixed_read(FddDrive &d) {
    if (fdd_check_sector(d)) return 1;
    if (fdc.n != d.sector_n) return fdd_fail(FDD_STATUS_NOT_FOUND);
    const uint32_t size = 128u << d.sector_n;
    if (!fdd_file_read(d, fixed_offset(d), fdc.buffer, size)) return fdd_fail(FDD_STATUS_NO_TRACK);
    fdc.buf_left = size;
    return fdd_succeed();
}

int fixed_write(FddDrive &d) {
    if (fdd_check_sector(d)) return fdd_fail(FDD_STATUS_NO_TRACK);
    if (d.protect) return fdd_fail(FDD_STATUS_WRITE_PROTECTED);
    if (fdc.n != d.sector_n) return fdd_fail(FDD_STATUS_NOT_FOUND);
    if (!fdd_file_write(d, fixed_offset(d), fdc.buffer, 128u << d.sector_n))
        return fdd_fail(FDD_STATUS_NOT_FOUND);
    return fdd_succeed();
}

// The geometry a format of track 0 with this N and SC declares.
struct DerivedGeometry {
    uint8_t density, cylinders;
};
DerivedGeometry derive_geometry(uint8_t n, uint8_t sc) {
    if (n == 1) return {2, 77};
    if (n == 2) return {uint8_t(sc <= 9 ? 1 : 2), 80};
    return {2, 77};
}

// The FDI header's sizes after a format of track 0; the geometry is the
// image's own, so only a stale data size can change.
bool rewrite_fdi_header(const FddDrive &d, uint32_t track_length) {
    uint8_t header[kFdiHeaderSize];
    if (!fdd_file_read(d, 0, header, sizeof header)) return false;
    if (fdd_le32(header + 0x08) != d.header_size) return true;
    const uint32_t cylinders = d.tracks / 2u;
    fdd_put_le32(header + 0x0C, cylinders * 2 * track_length);
    fdd_put_le32(header + 0x10, 128u << d.sector_n);
    fdd_put_le32(header + 0x14, d.sectors);
    fdd_put_le32(header + 0x18, 2);
    fdd_put_le32(header + 0x1C, cylinders);
    return fdd_file_write(d, 0, header, sizeof header);
}

// FORMAT writes the whole track with the fill byte at once. Only the image's
// own geometry can be formatted: a file of fixed layout cannot take other
// track sizes without moving every later track.
int fixed_format(FddDrive &d) {
    if (d.protect) return fdd_fail(FDD_STATUS_WRITE_PROTECTED);
    if (fdc.n > 7) return fdd_fail(FDD_STATUS_NOT_FOUND);
    const uint32_t track_length = uint32_t(fdc.sc) << (fdc.n + 7);
    if (track_length > kMaxFormatTrack) return fdd_fail(FDD_STATUS_NOT_FOUND);
    if (fdc.n != d.sector_n || fdc.sc != d.sectors) return fdd_fail(FDD_STATUS_NOT_FOUND);
    const unsigned track = fdd_track_index();
    if (track >= d.tracks) return fdd_fail(FDD_STATUS_NO_TRACK);
    if (track == 0) {
        const DerivedGeometry g = derive_geometry(fdc.n, fdc.sc);
        if (g.density != d.density || g.cylinders * 2u != d.tracks || fdc.drive144[fdc.us & 3] != d.mode144)
            return fdd_fail(FDD_STATUS_NOT_FOUND);
    }
    std::memset(fdc.buffer, fdc.fill, track_length);
    const uint64_t offset = uint64_t(track) * track_length + d.header_size;
    if (!fdd_file_write(d, offset, fdc.buffer, track_length)) return fdd_fail(FDD_STATUS_NOT_FOUND);
    if (track == 0 && d.fdi_header && !rewrite_fdi_header(d, track_length))
        return fdd_fail(FDD_STATUS_NOT_FOUND);
    return fdd_succeed();
}

int refuse_format(FddDrive &) {
    return fdd_fail(FDD_STATUS_NOT_FOUND);
}

const FddOps kFixedOps = {
    fdd_eject_nothing, fdd_check_media,     fdd_check_seek,       fdd_check_sector,
    fixed_read,        fixed_write,         fdd_next_sector_id,   fdd_no_write_id,
    fixed_format,      fdd_no_format_track, fdd_never_formatting, fdd_uniform_last_sector, 0,
};

// ---- DCP read and write (also the 77-cylinder layout) -----------------------------

bool dcp_stored(const FddDrive &d, unsigned track) {
    return d.dcp.header[kDcpAllTracks] == 1 || d.dcp.header[1 + track] == 1;
}

uint32_t dcp_sector_length(const FddDrive &d, unsigned track) {
    const uint32_t length = 128u << d.sector_n;
    return d.dcp.half_track0 && track == 0 ? length / 2 : length;
}

uint32_t dcp_track_length(const FddDrive &d, unsigned track) {
    return dcp_sector_length(d, track) * d.sectors;
}

int dcp_read(FddDrive &d) {
    if (fdd_check_sector(d)) return 1;
    if (fdc.n != d.sector_n) return fdd_fail(FDD_STATUS_NOT_FOUND);
    const unsigned track = fdd_track_index();
    const uint32_t length = dcp_sector_length(d, track);
    if (dcp_stored(d, track)) {
        const uint64_t offset = uint64_t(d.dcp.track_offset[track]) + uint64_t(fdc.r - 1) * length;
        if (!fdd_file_read(d, offset, fdc.buffer, length)) return fdd_fail(FDD_STATUS_NO_TRACK);
    } else {
        std::memset(fdc.buffer, kUnformatted, length);
    }
    fdc.buf_left = length;
    return fdd_succeed();
}

// Where an absent track goes: in front of the next stored track, or behind
// the last stored one (which is the end of a well-formed file; bytes a file
// carries behind its tracks move up, so that the track lies where the
// opener will look for it next time).
uint64_t dcp_insert_offset(const FddDrive &d, unsigned track) {
    for (unsigned t = track + 1; t < d.tracks; ++t)
        if (dcp_stored(d, t)) return d.dcp.track_offset[t];
    for (unsigned t = track; t-- > 0;)
        if (dcp_stored(d, t)) return uint64_t{d.dcp.track_offset[t]} + dcp_track_length(d, t);
    return FDD_DCP_HEADER_SIZE;
}

// Makes room for an absent track, unformatted, and records it in the
// header. The tracks behind it move: a change of the image's layout.
// Nothing of the record changes unless it succeeded.
bool dcp_insert_track(FddDrive &d, unsigned track) {
    if (track >= FDD_DCP_TRACKS) return false;
    const uint32_t length = dcp_track_length(d, track);
    if (!fdd_writable_file_of(d)) return false;
    const uint64_t size = fdd_image_size(d);
    const uint64_t at = dcp_insert_offset(d, track);
    uint8_t header[FDD_DCP_HEADER_SIZE];
    std::memcpy(header, d.dcp.header, sizeof header);
    header[1 + track] = 1;
    if (at < FDD_DCP_HEADER_SIZE || at > size || size + length > UINT32_MAX ||
        !fdd_relayout(d, {header, sizeof header, at, at, size, nullptr, length, kUnformatted}))
        return false;
    for (unsigned t = track + 1; t < d.tracks; ++t)
        if (dcp_stored(d, t)) d.dcp.track_offset[t] += length;
    d.dcp.track_offset[track] = uint32_t(at);
    std::memcpy(d.dcp.header, header, sizeof header);
    return true;
}

int dcp_write(FddDrive &d) {
    if (fdd_check_sector(d)) return fdd_fail(FDD_STATUS_NO_TRACK);
    if (d.protect) return fdd_fail(FDD_STATUS_WRITE_PROTECTED);
    if (fdc.n != d.sector_n) return fdd_fail(FDD_STATUS_NOT_FOUND);
    const unsigned track = fdd_track_index();
    if (!dcp_stored(d, track) && !dcp_insert_track(d, track)) return fdd_fail(FDD_STATUS_NOT_FOUND);
    const uint32_t length = dcp_sector_length(d, track);
    const uint64_t offset = uint64_t(d.dcp.track_offset[track]) + uint64_t(fdc.r - 1) * length;
    if (!fdd_file_write(d, offset, fdc.buffer, length)) return fdd_fail(FDD_STATUS_NOT_FOUND);
    if (d.dcp.write_header && d.dcp.header[1 + track] != 1) {
        // An all-tracks image: the track's own flag follows the data.
        uint8_t header[FDD_DCP_HEADER_SIZE];
        std::memcpy(header, d.dcp.header, sizeof header);
        header[1 + track] = 1;
        if (!fdd_file_write(d, 0, header, sizeof header)) return fdd_fail(FDD_STATUS_NOT_FOUND);
        d.dcp.header[1 + track] = 1;
    }
    return fdd_succeed();
}

const FddOps kDcpOps = {
    fdd_eject_nothing, fdd_check_media,     fdd_check_seek,       fdd_check_sector,
    dcp_read,          dcp_write,           fdd_next_sector_id,   fdd_no_write_id,
    refuse_format,     fdd_no_format_track, fdd_never_formatting, fdd_uniform_last_sector, 0,
};

bool open_layout77(FddDrive &d, FddOps &ops) {
    d.format_kind = FDD_KIND_FIXED;
    set_geometry(d, 154, 26, 1, 2, 0);
    d.dcp.header[kDcpAllTracks] = 1;
    d.dcp.half_track0 = 1;
    d.dcp.track_offset[0] = 0;
    for (unsigned t = 1; t < d.tracks; ++t)
        d.dcp.track_offset[t] = kLayout77Track0 + (t - 1) * kLayout77Track;
    ops = kDcpOps;
    return true;
}

bool read_exact(FileHandle *file, void *buffer, size_t length) {
    return file_seek(file, 0, FILE_SEEK_SET) == 0 && file_read(file, buffer, length) == length;
}

} // namespace

bool fdd_open_headerless(FddDrive &d, FddOps &ops, const FddOpenRequest &request) {
    const bool ddb = text_compare_nocase(request.extension, "ddb") == 0;
    for (const SizeRow &row : kSizeTable) {
        if (row.size != request.size || (row.ddb == ONLY_DDB && !ddb)) continue;
        if (row.ddb == NOT_DDB && ddb) return false;
        d.format_kind = FDD_KIND_FIXED;
        d.header_size = row.header;
        set_geometry(d, row.tracks, row.sectors, row.n, row.density, row.mode144);
        ops = kFixedOps;
        return true;
    }
    if (request.size == kLayout77Size) return open_layout77(d, ops);
    return false;
}

bool fdd_open_fdi(FddDrive &d, FddOps &ops, const FddOpenRequest &request) {
    uint8_t header[kFdiHeaderSize];
    if (request.size < sizeof header || !read_exact(request.file, header, sizeof header)) return false;
    const uint8_t type = header[0x04];
    const uint32_t header_size = fdd_le32(header + 0x08);
    const uint32_t sector_size = fdd_le32(header + 0x10);
    const uint32_t sectors = fdd_le32(header + 0x14);
    const uint32_t heads = fdd_le32(header + 0x18);
    const uint32_t cylinders = fdd_le32(header + 0x1C);
    if (!(type & 0x10) || header_size < kFdiHeaderSize || heads != 2 || sectors < 1 || sectors > 255 ||
        cylinders < 1 || cylinders > 127)
        return false;
    uint8_t n = 0;
    while (n <= 7 && (128u << n) != sector_size)
        ++n;
    if (n > 7) return false;
    if (uint64_t{header_size} + 2ull * sector_size * sectors * cylinders != request.size) return false;
    const FdiType &kind = kFdiTypes[type >> 5];
    d.format_kind = FDD_KIND_FIXED;
    d.header_size = header_size;
    d.fdi_header = 1;
    set_geometry(d, uint8_t(cylinders * 2), uint8_t(sectors), n, kind.density, kind.mode144);
    ops = kFixedOps;
    return true;
}

bool fdd_open_dcp(FddDrive &d, FddOps &ops, const FddOpenRequest &request) {
    uint8_t header[FDD_DCP_HEADER_SIZE];
    if (request.size < sizeof header || !read_exact(request.file, header, sizeof header)) return false;
    const DcpCode *code = nullptr;
    for (const DcpCode &c : kDcpCodes)
        if (c.code == header[0]) code = &c;
    if (!code) return false;
    d.format_kind = FDD_KIND_DCP;
    set_geometry(d, code->tracks, code->sectors, code->n, code->density, code->mode144);
    std::memcpy(d.dcp.header, header, sizeof header);
    d.dcp.half_track0 = code->code == kDcpCodeHalfTrack0;
    d.dcp.write_header = 1;
    const uint64_t full = uint64_t{code->tracks} * code->sectors * (128u << code->n);
    if (header[kDcpAllTracks] == 1 && request.size != FDD_DCP_HEADER_SIZE + full) return false;
    // Stored tracks follow one another; none may reach past the file.
    uint64_t at = FDD_DCP_HEADER_SIZE;
    for (unsigned t = 0; t < d.tracks; ++t) {
        if (!dcp_stored(d, t)) continue;
        const uint32_t length = dcp_track_length(d, t);
        if (at + length > request.size) return false;
        d.dcp.track_offset[t] = uint32_t(at);
        at += length;
    }
    ops = kDcpOps;
    return true;
}
