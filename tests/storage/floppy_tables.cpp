/*
 * Turns a disk described sector by sector into the bytes of a D88, VFDD or NFD image.
 * floppy_table_disk cuts plain tracks into sectors with IDs, and each format builder takes that
 * result or a hand-made TableDisk. A builder starts from a zeroed header of fixed size, grows one
 * vector and takes offsets from its current length, so the order of appends is the file layout.
 * Tracks or sectors beyond a format's fixed tables are dropped silently.
 */
#include "floppy_tables.h"

#include <algorithm>
#include <cstring>

namespace {

// Little-endian; the bytes must already exist, since nothing here grows the vector.
void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}
void append(std::vector<uint8_t> &out, const std::vector<uint8_t> &bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Smallest N with 128 << N >= bytes: 512 gives 2, 1024 gives 3, and anything up to 128 gives 0. A
// size between powers rounds up.
uint8_t size_code(uint32_t bytes) {
    uint8_t n = 0;
    while ((128u << n) < bytes)
        ++n;
    return n;
}

// NFD revisions share the first 120h bytes.
void nfd_start(std::vector<uint8_t> &out, const char *signature, bool write_protect) {
    // Fifteen bytes are the 14 characters of the signature and its terminating zero.
    std::memcpy(out.data(), signature, 15);
    out[0x114] = write_protect ? 1 : 0;
}

} // namespace

TableDisk floppy_table_disk(const FloppyDisk &disk, const FloppyGeometry &g) {
    TableDisk out;
    for (uint32_t t = 0; t < disk.tracks.size(); ++t) {
        TableTrack track;
        const std::vector<uint8_t> &bytes = disk.tracks[t];
        // Taken from the track's own length rather than the geometry, so a track 0 with another
        // sector size gets its own N. g.sectors must not be zero.
        const uint32_t size = uint32_t(bytes.size() / g.sectors);
        for (uint32_t r = 1; r <= g.sectors; ++r) {
            TableSector s;
            s.c = uint8_t(t / 2);
            s.h = uint8_t(t & 1);
            s.r = uint8_t(r);
            s.n = size_code(size);
            s.data.assign(bytes.begin() + (r - 1) * size, bytes.begin() + r * size);
            track.sectors.push_back(std::move(s));
        }
        out.tracks.push_back(std::move(track));
    }
    return out;
}

std::vector<uint8_t> floppy_d88(const TableDisk &disk, uint8_t media, bool write_protect) {
    // 688 = 20h + 164 x 4, the header up to the end of the track offset table.
    std::vector<uint8_t> out(688);
    std::memcpy(out.data(), "TESTDISK", 8);
    out[0x1A] = write_protect ? 0x10 : 0;
    out[0x1B] = media;
    for (size_t t = 0; t < disk.tracks.size() && t < 164; ++t) {
        const TableTrack &track = disk.tracks[t];
        if (!track.present) continue;
        // Recorded before any sector is appended, so it points at the track's first sector header.
        // An absent track keeps offset 0.
        put32(out, 0x20 + 4 * t, uint32_t(out.size()));
        for (const TableSector &s : track.sectors) {
            const size_t at = out.size();
            out.resize(at + 16);
            out[at] = s.c, out[at + 1] = s.h, out[at + 2] = s.r, out[at + 3] = s.n;
            put16(out, at + 4, uint32_t(track.sectors.size()));
            out[at + 6] = s.density;
            out[at + 8] = s.status;
            out[at + 13] = s.mode;
            put16(out, at + 14, uint32_t(s.data.size()));
            append(out, s.data);
        }
    }
    // The total size is known only after the last track.
    put32(out, 0x1C, uint32_t(out.size()));
    return out;
}

std::vector<uint8_t> floppy_vfdd(const TableDisk &disk, bool hd, bool mode144, bool write_protect) {
    std::vector<uint8_t> out(50172);
    std::memcpy(out.data(), "VFD1.01", 8);
    put16(out, 0x88, write_protect ? 1 : 0);
    // Marks every slot unused with C = FFh first; the loop below overwrites the slots that have a
    // sector.
    for (size_t t = 0; t < 160; ++t)
        for (size_t s = 0; s < 26; ++s)
            out[0xDC + (t * 26 + s) * 12] = 0xFF;
    for (size_t t = 0; t < disk.tracks.size() && t < 160; ++t) {
        const TableTrack &track = disk.tracks[t];
        if (!track.present) continue;
        for (size_t i = 0; i < track.sectors.size() && i < 26; ++i) {
            const TableSector &s = track.sectors[i];
            const size_t e = 0xDC + (t * 26 + i) * 12;
            out[e] = s.c, out[e + 1] = s.h, out[e + 2] = s.r, out[e + 3] = s.n, out[e + 4] = s.fill;
            if (s.stored) {
                put32(out, e + 8, uint32_t(out.size()));
                append(out, s.data);
            } else {
                put32(out, e + 8, 0xFFFFFFFF);
            }
        }
    }
    // These flags sit in spare bytes of track 0's entries: byte 7 of entry 0, and bytes 6 and 7 of
    // entry 17 (DCh + 17 x 12 = 1A8h). The loop above writes only bytes 0-4 and 8-11, so neither
    // overwrites the other.
    out[0xDC + 7] = hd ? 1 : 0;
    if (mode144) out[0x1AE] = out[0x1AF] = 1;
    return out;
}

std::vector<uint8_t> floppy_nfd0(const TableDisk &disk, uint8_t pda, bool write_protect) {
    std::vector<uint8_t> out(68112);
    nfd_start(out, "T98FDDIMAGE.R0", write_protect);
    put32(out, 0x110, 68112);
    for (size_t t = 0; t < 163; ++t) {
        for (size_t i = 0; i < 26; ++i) {
            const size_t e = 0x120 + (t * 26 + i) * 16;
            // The checks run left to right, so a track is indexed only once t is known to be in
            // range.
            const bool present =
                t < disk.tracks.size() && disk.tracks[t].present && i < disk.tracks[t].sectors.size();
            if (!present) {
                std::fill_n(out.begin() + std::ptrdiff_t(e), 4, 0xFF);
                // The very first entry carries the disk type even when its sector is absent.
                out[e + 10] = t == 0 && i == 0 ? pda : 0;
                continue;
            }
            const TableSector &s = disk.tracks[t].sectors[i];
            const uint8_t entry[11] = {s.c, s.h, s.r, s.n, 1, 0, s.status, s.st0, s.st1, s.st2, pda};
            std::memcpy(out.data() + e, entry, sizeof entry);
            // Entries hold no data offset here, so sector data must follow in exactly the table's
            // order.
            append(out, s.data);
        }
    }
    return out;
}

std::vector<uint8_t> floppy_nfd1(const TableDisk &disk, uint8_t pda, bool write_protect) {
    std::vector<uint8_t> out(960);
    nfd_start(out, "T98FDDIMAGE.R1", write_protect);
    // Every track's table behind the header, then the data.
    for (size_t t = 0; t < disk.tracks.size() && t < 164; ++t) {
        const TableTrack &track = disk.tracks[t];
        if (!track.present) continue;
        const size_t at = out.size();
        put32(out, 0x120 + 4 * t, uint32_t(at));
        // One 16-byte row for the counts, then one per sector and per extra block: 8 sectors and 1
        // extra take 160 bytes.
        out.resize(at + 16 * (1 + track.sectors.size() + track.extras.size()));
        put16(out, at, uint32_t(track.sectors.size()));
        put16(out, at + 2, uint32_t(track.extras.size()));
        size_t e = at + 16;
        for (const TableSector &s : track.sectors) {
            const uint8_t entry[12] = {s.c, s.h, s.r, s.n, 1, 0, s.status, s.st0, s.st1, s.st2, s.retry, pda};
            std::memcpy(out.data() + e, entry, sizeof entry);
            e += 16;
        }
        for (const TableExtra &x : track.extras) {
            out[e + 4] = x.n;
            out[e + 9] = x.retry;
            // Length of a single copy: 3000 bytes with retry = 2 are three copies of 1000.
            put32(out, e + 10, uint32_t(x.data.size() / (1u + x.retry)));
            e += 16;
        }
    }
    // Must come between the two loops: here the length covers the header and all track tables but
    // no data yet.
    put32(out, 0x110, uint32_t(out.size()));
    // Same track limit and skips as the first loop, so data follows the order of the tables;
    // within a track, sectors precede extras.
    for (size_t t = 0; t < disk.tracks.size() && t < 164; ++t) {
        if (!disk.tracks[t].present) continue;
        for (const TableSector &s : disk.tracks[t].sectors)
            append(out, s.data);
        for (const TableExtra &x : disk.tracks[t].extras)
            append(out, x.data);
    }
    return out;
}
