#pragma once
// A 2HD boot floppy whose first sector is a guest program, for the sound
// tests that boot the headless host on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/storage/floppy_images.h"
#include "tests/storage/hdd_images.h"

// Writes the floppy to `dir`/`name` and returns its path.
inline std::string write_boot_floppy(const ScratchDir &dir, const std::string &name, const uint8_t *program,
                                     size_t size) {
    const FloppyGeometry geometry = floppy_media_geometry(FloppyMedia::k2HD);
    std::vector<uint8_t> flat(size_t{geometry.tracks} * geometry.sectors * geometry.sector_size);
    EXPECT_LE(size, size_t{geometry.sector_size});
    std::memcpy(flat.data(), program, std::min(size, flat.size()));
    const std::string path = dir.path(name);
    write_file(path, floppy_headerless(floppy_split(flat, geometry)));
    return path;
}
