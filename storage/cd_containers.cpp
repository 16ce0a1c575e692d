// The binary descriptors of CD images: Alcohol MDS (data in the ".mdf"
// beside it) and Nero NRG (descriptor chunks behind the data). Every offset,
// count and size read from them is outside input and is checked against
// the file before use.
#include <cstring>
#include <vector>

#include "util/file.h"
#include "storage/cd_image_internal.h"

namespace {

// Descriptors larger than this are not descriptors.
constexpr uint64_t kMaxDescriptor = 1 << 20;

uint16_t le16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t *p) {
    return le32(p) | uint64_t(le32(p + 4)) << 32;
}
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint64_t be64(const uint8_t *p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}
uint16_t be16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// `length` bytes at `offset` of the file, or false.
bool read_span(FileHandle *file, uint64_t offset, uint64_t length, std::vector<uint8_t> &out) {
    if (length > kMaxDescriptor) return false;
    out.resize(size_t(length));
    return file_seek(file, int64_t(offset), FILE_SEEK_SET) == int64_t(offset) &&
           file_read(file, out.data(), out.size()) == out.size();
}

// Whether [offset, offset + length) lies inside a buffer of `size` bytes.
bool inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

} // namespace

int cd_parse_mds(const char *path, CdLayout &layout, int64_t &total) {
    FileHandle *file = file_open_read_capped(path, kMaxDescriptor);
    if (!file) return 1;
    std::vector<uint8_t> d;
    const bool read = read_span(file, 0, file_get_size(file), d);
    file_close(file);
    constexpr char kMagic[] = "MEDIA DESCRIPTOR";
    if (!read || d.size() < 88 || std::memcmp(d.data(), kMagic, sizeof kMagic - 1) != 0) return 1;
    const uint64_t session = le32(&d[0x50]);
    if (!inside(session, 24, d.size())) return 1;
    const uint32_t entries = d[size_t(session) + 0x0A];
    if (!inside(session + 24, uint64_t(entries) * 80, d.size())) return 1;
    uint32_t pregaps = 0;
    for (uint32_t i = 0; i < entries && layout.tracks.size() < size_t(kCdMaxTracks); ++i) {
        const uint8_t *e = &d[size_t(session + 24 + i * 80)];
        if (e[0] != 0xA9 && e[0] != 0xAA) continue;
        CdImageTrack t{};
        t.adr_control = e[2];
        t.number = e[4];
        t.index1 = (uint32_t(e[9]) * 60 + e[10]) * 75 + e[11];
        t.sector_size = le16(e + 16);
        t.start_offset = le32(e + 36);
        t.data_offset = le64(e + 40);
        if (t.sector_size == 0) return 1;
        const uint64_t block = le32(e + 12);
        if (block) {
            if (!inside(block, 8, d.size())) return 1;
            t.pregap = le32(&d[size_t(block)]);
            t.length = le32(&d[size_t(block) + 4]);
            // The disc's addresses count every pregap; the file stores none.
            if (t.pregap > 0xFFFFFFFFu - pregaps) return 1;
            pregaps += t.pregap;
            if (pregaps > t.index1) return 1;
            t.index1 -= pregaps;
        }
        layout.tracks.push_back(t);
    }
    layout.data_path = cd_sibling(path, ".mdf");
    const int64_t size = cd_file_size(layout.data_path);
    if (layout.tracks.empty() || size <= 0) return 1;
    return cd_compute_layout(layout.tracks, uint64_t(size), total) ? 0 : 1;
}

int cd_parse_nrg(const char *path, CdLayout &layout, int64_t &total) {
    FileHandle *file = file_open_read(path);
    if (!file) return 1;
    const uint64_t size = file_get_size(file);
    std::vector<uint8_t> footer;
    uint64_t table = 0;
    bool v5 = false;
    if (size >= 12 && read_span(file, size - 12, 12, footer)) {
        if (std::memcmp(footer.data(), "NER5", 4) == 0) {
            v5 = true;
            table = be64(&footer[4]);
        } else if (std::memcmp(&footer[4], "NERO", 4) == 0) {
            table = be32(&footer[8]);
        } else {
            table = size; // no footer
        }
    } else {
        table = size;
    }
    const uint64_t footer_size = v5 ? 12 : 8;
    std::vector<uint8_t> t;
    const bool read = table + footer_size <= size && read_span(file, table, size - footer_size - table, t);
    file_close(file);
    if (!read || t.size() < 8) return 1;

    // The cue chunk: one 8-byte entry per index.
    if (std::memcmp(&t[0], "CUEX", 4) != 0 && std::memcmp(&t[0], "CUES", 4) != 0) return 1;
    const uint64_t cue_size = be32(&t[4]);
    if (!inside(8, cue_size, t.size())) return 1;
    uint32_t next_index0 = 0;
    for (uint64_t at = 8; at + 8 <= 8 + cue_size && layout.tracks.size() < size_t(kCdMaxTracks); at += 8) {
        const uint8_t *e = &t[size_t(at)];
        const uint8_t track = e[1], index = e[2];
        const int32_t position = int32_t(be32(e + 4));
        if (index == 0 && track > 1 && track != kCdLeadOut) {
            if (position < 0) return 1;
            next_index0 = uint32_t(position);
        } else if (index == 1 && track != kCdLeadOut) {
            if (position < 0) return 1;
            CdImageTrack tr{};
            tr.adr_control = uint8_t((e[0] << 4) | (e[0] >> 4));
            tr.number = uint8_t(layout.tracks.size() + 1);
            tr.index1 = uint32_t(position);
            tr.index0 = next_index0;
            next_index0 = 0;
            layout.tracks.push_back(tr);
        }
    }
    if (layout.tracks.empty()) return 1;

    // The disc-at-once chunk: per track its sector size and file offsets.
    const uint64_t dao = 8 + cue_size;
    if (!inside(dao, 8, t.size())) return 1;
    if (std::memcmp(&t[size_t(dao)], "DAOX", 4) != 0 && std::memcmp(&t[size_t(dao)], "DAOI", 4) != 0) return 1;
    const uint64_t dao_size = be32(&t[size_t(dao) + 4]);
    if (!inside(dao + 8, dao_size, t.size()) || dao_size < 22) return 1;
    const uint64_t entry_size = v5 ? 42 : 30;
    const uint64_t width = v5 ? 8 : 4;
    for (size_t i = 0; i < layout.tracks.size(); ++i) {
        const uint64_t at = 22 + i * entry_size;
        if (at + entry_size > dao_size) return 1;
        const uint8_t *e = &t[size_t(dao + 8 + at)];
        CdImageTrack &tr = layout.tracks[i];
        tr.sector_size = be16(e + 12);
        const uint8_t *offsets = e + 18;
        const uint64_t pregap = v5 ? be64(offsets) : be32(offsets);
        tr.start_offset = v5 ? be64(offsets + width) : be32(offsets + width);
        tr.end_offset = v5 ? be64(offsets + 2 * width) : be32(offsets + 2 * width);
        if (pregap > tr.start_offset || tr.start_offset > tr.end_offset || tr.end_offset > table) return 1;
        tr.data_offset = tr.start_offset;
    }
    layout.data_path = path;
    // The first track's 150-sector pregap is stored in the file but lies
    // before the disc's sector 0 (the first track's data starts at its
    // INDEX 01 offset): the layout counts it with the last track.
    constexpr uint32_t kLeadInPregap = 150;
    int64_t stored = 0;
    if (!cd_compute_layout(layout.tracks, table, stored)) return 1;
    CdImageTrack &last = layout.tracks.back();
    if (last.sectors <= kLeadInPregap) return 1;
    last.sectors -= kLeadInPregap;
    last.last -= kLeadInPregap;
    total = stored - kLeadInPregap;
    return 0;
}
