// Seeds of the sector-table floppy target: small D88 (2D, 2DD, 2HD with
// mode markers), VFDD (a sector without data), NFD r0 and NFD r1 (retry
// copies, extra data, recorded status) images made by the test builders,
// each with requests that read, write, rotate, format and insert again.
#include <string>
#include <vector>

#include "fuzz/fdd_fuzz.h"
#include "fuzz/fuzz_support.h"
#include "tests/storage/floppy_tables.h"

namespace {

TableDisk seed_disk(uint8_t n) {
    TableDisk disk;
    for (uint8_t t = 0; t < 4; ++t) {
        TableTrack track;
        for (uint8_t r = 1; r <= 3; ++r) {
            TableSector s;
            s.c = t / 2, s.h = t & 1, s.r = r, s.n = n;
            s.data.assign(128u << n, uint8_t(t * 16 + r));
            track.sectors.push_back(s);
        }
        disk.tracks.push_back(track);
    }
    return disk;
}

} // namespace

void make_fdd_table_seeds(const std::filesystem::path &dir) {
    TableDisk plain = seed_disk(1);
    TableDisk marked = plain;
    marked.tracks[0].sectors[1].density = 0x40;
    marked.tracks[0].sectors[2].status = 0xB0;
    marked.tracks[1].sectors[0].mode = 1;
    TableDisk sparse = plain;
    sparse.tracks[2].present = false;
    sparse.tracks[1].sectors[1].stored = false;
    TableDisk nfd = plain;
    nfd.tracks[0].sectors[1].st0 = 0x40;
    nfd.tracks[0].sectors[1].st1 = 0x20;
    nfd.tracks[0].sectors[1].status = 0xA0;
    TableSector &weak = nfd.tracks[1].sectors[0];
    weak.retry = 2;
    weak.data.resize(3 * weak.data.size(), 0x5A);
    nfd.tracks[1].extras.push_back({2, 1, std::vector<uint8_t>(2 * 300, 0x6B)});

    struct Seed {
        uint8_t name;
        std::vector<uint8_t> image;
    };
    const Seed seeds[] = {
        {kFuzzFddTableD88, floppy_d88(marked, 0x10)}, {kFuzzFddTableD88, floppy_d88(sparse, 0x00)},
        {kFuzzFddTableD88, floppy_d88(marked, 0x21)}, {kFuzzFddTableVfdd, floppy_vfdd(sparse, false, false)},
        {kFuzzFddTableNfd, floppy_nfd0(nfd, 0x10)},   {kFuzzFddTableNfd, floppy_nfd1(nfd, 0x10)},
    };
    // Read, write, READ ID, FORMAT with its IDs, seek, and a second insert.
    const FuzzFddOp ops[] = {
        {FUZZ_FDD_READ, 0x08, 0, 2, 1, 0, 0, 0},         {FUZZ_FDD_WRITE, 0x0A, 0, 1, 1, 1, 0, 0x33},
        {FUZZ_FDD_READ_ID, 0x0C, 0, 0, 0, 0, 0, 0},      {FUZZ_FDD_FORMAT, 0x0A, 0, 1, 1, 0, 2, 0xE5},
        {FUZZ_FDD_FORMAT_TRACK, 0x0A, 0, 1, 1, 1, 2, 0}, {FUZZ_FDD_FORMAT_TRACK, 0x0A, 0, 1, 2, 1, 2, 0},
        {FUZZ_FDD_SEEK, 0x08, 1, 0, 0, 0, 0, 0},         {FUZZ_FDD_READ, 0x08, 1, 1, 1, 1, 0, 0},
        {FUZZ_FDD_REINSERT, 0, 0, 0, 0, 0, 0, 0},
    };
    int n = 0;
    for (const Seed &s : seeds) {
        std::vector<uint8_t> file = {s.name, 0, uint8_t(std::size(ops))};
        const auto *op_bytes = reinterpret_cast<const uint8_t *>(ops);
        file.insert(file.end(), op_bytes, op_bytes + sizeof ops);
        file.insert(file.end(), s.image.begin(), s.image.end());
        fuzz_write_file((dir / ("seed" + std::to_string(n++) + ".bin")).string(), file.data(), file.size());
    }
}
