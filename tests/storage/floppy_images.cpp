/*
 * Builds floppy images in memory for the storage tests. A FloppyDisk holds one byte vector per
 * track, filled with a computed pattern or cut from a flat image, and the format writers put their
 * header in front of those tracks joined in order. The FAT12 builder works on the host instead: it
 * runs mkfs.fat and mcopy on a temporary file and returns the flat bytes, which floppy_split can
 * cut with the same medium's geometry.
 */
#include "floppy_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Little-endian, so 1024 becomes 00 04 00 00. The buffer must already reach at + 4.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// A zero track0_sector_size means track 0 is like the rest.
uint32_t sector_size_of(const FloppyGeometry &g, uint32_t track) {
    return track == 0 && g.track0_sector_size ? g.track0_sector_size : g.sector_size;
}

void append(std::vector<uint8_t> &out, const FloppyDisk &disk) {
    for (const std::vector<uint8_t> &t : disk.tracks)
        out.insert(out.end(), t.begin(), t.end());
}

bool run(const std::string &command) {
    return std::system(command.c_str()) == 0;
}

} // namespace

// Track, sector and offset all enter the value, so misplaced data shows. Since index * 3 repeats
// every 256 bytes, index >> 8 sets the later 256-byte blocks of a sector apart. E5h is never
// returned: track 0, sector 1, index 66 gives 31 + 198 = E5h, hence 5Eh.
uint8_t floppy_pattern_byte(uint32_t track, uint32_t r, uint32_t index) {
    const uint8_t v = uint8_t(track * 7 + r * 31 + index * 3 + (index >> 8));
    return v == 0xE5 ? 0x5E : v;
}

FloppyDisk floppy_pattern_disk(const FloppyGeometry &g) {
    FloppyDisk disk;
    for (uint32_t t = 0; t < g.tracks; ++t) {
        const uint32_t size = sector_size_of(g, t);
        std::vector<uint8_t> track(size_t{size} * g.sectors);
        for (uint32_t r = 1; r <= g.sectors; ++r)
            for (uint32_t i = 0; i < size; ++i)
                track[(r - 1) * size + i] = floppy_pattern_byte(t, r, i);
        disk.tracks.push_back(std::move(track));
    }
    return disk;
}

// Short input ends in a short track with no empty ones after it: at 8192 bytes a track, 20000
// bytes give 8192, 8192 and 3616. Bytes past the geometry's last track are dropped.
FloppyDisk floppy_split(const std::vector<uint8_t> &flat, const FloppyGeometry &g) {
    FloppyDisk disk;
    size_t at = 0;
    for (uint32_t t = 0; t < g.tracks && at < flat.size(); ++t) {
        const size_t length = size_t{sector_size_of(g, t)} * g.sectors;
        disk.tracks.emplace_back(flat.begin() + at, flat.begin() + std::min(flat.size(), at + length));
        at += length;
    }
    return disk;
}

std::vector<uint8_t> floppy_headerless(const FloppyDisk &disk, uint32_t header) {
    std::vector<uint8_t> out(header);
    append(out, disk);
    return out;
}

std::vector<uint8_t> floppy_fdi(const FloppyDisk &disk, uint8_t disk_type, uint32_t sector_size,
                                uint32_t sectors, uint32_t header_size) {
    // At least 32 bytes, so that the last field, at 1Ch, fits even when a smaller header_size is
    // recorded.
    std::vector<uint8_t> out(std::max<uint32_t>(header_size, 32));
    size_t data = 0;
    for (const std::vector<uint8_t> &t : disk.tracks)
        data += t.size();
    put32(out, 0x04, disk_type);
    put32(out, 0x08, header_size);
    put32(out, 0x0C, uint32_t(data));
    put32(out, 0x10, sector_size);
    put32(out, 0x14, sectors);
    put32(out, 0x18, 2);
    // Cylinders, at two tracks each: 154 tracks give 77.
    put32(out, 0x1C, uint32_t(disk.tracks.size() / 2));
    append(out, disk);
    return out;
}

std::vector<uint8_t> floppy_dcp(const FloppyDisk &disk, uint8_t code, const std::vector<bool> &present,
                                bool all_tracks) {
    std::vector<uint8_t> out(162);
    out[0] = code;
    out[161] = all_tracks ? 1 : 0;
    for (size_t t = 0; t < disk.tracks.size() && t < 160; ++t) {
        // A track beyond the end of `present` counts as absent. It keeps a zero map byte and adds
        // no data, so the next present track follows directly.
        if (!all_tracks && !(t < present.size() && present[t])) continue;
        out[1 + t] = 1;
        out.insert(out.end(), disk.tracks[t].begin(), disk.tracks[t].end());
    }
    return out;
}

FloppyGeometry floppy_media_geometry(FloppyMedia media) {
    switch (media) {
    case FloppyMedia::k2HD: return {154, 8, 1024, 0};
    case FloppyMedia::k2DD: return {160, 8, 512, 0};
    default: return {160, 18, 512, 0};
    }
}

std::vector<uint8_t> floppy_fat12(FloppyMedia media, const std::vector<FloppyFile> &files) {
    // Sector size, sectors per cluster, root entries, media byte, sectors per track.
    const char *options = media == FloppyMedia::k2HD   ? "-S 1024 -s 1 -r 192 -M 0xFE -g 2/8"
                          : media == FloppyMedia::k2DD ? "-S 512 -s 2 -r 112 -M 0xFB -g 2/8"
                                                       : "-S 512 -s 1 -r 224 -M 0xF0 -g 2/18";
    const FloppyGeometry g = floppy_media_geometry(media);
    const uint64_t bytes = uint64_t{g.tracks} * g.sectors * g.sector_size;
    const fs::path dir = fs::temp_directory_path() / ("floppy_fat12_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path image = dir / "disk.img";
    // mkfs.fat -C refuses to overwrite an existing file.
    fs::remove(image);
    std::vector<uint8_t> out;
    // The size argument is in KiB: 1232 for 2HD.
    bool ok = run("mkfs.fat -C -F 12 -R 1 -f 2 -i 12345678 -n PC98TEST " + std::string(options) + " '" +
                  image.string() + "' " + std::to_string(bytes / 1024) + " >/dev/null");
    for (const FloppyFile &f : files) {
        if (!ok) break;
        const fs::path source = dir / "content.bin";
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before mcopy reads it.
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char *>(f.content.data()), std::streamsize(f.content.size()));
        ok = run("MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + image.string() + "' '" + source.string() +
                 "' ::" + f.name);
    }
    if (ok) {
        std::ifstream in(image, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(in), {});
        ok = out.size() == bytes;
    }
    fs::remove_all(dir);
    EXPECT_TRUE(ok) << "mkfs.fat or mcopy failed";
    // A failure yields an empty vector, never a partial image; EXPECT_TRUE doesn't stop the test,
    // so callers must check.
    if (!ok) out.clear();
    return out;
}
