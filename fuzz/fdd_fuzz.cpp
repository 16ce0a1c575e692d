// libFuzzer target: floppy image files of any content inserted under each
// name and type code, then worked by a sequence of controller requests.
// Besides never crashing: an image that is refused or write-protected stays
// byte-identical, a fixed-layout image never changes size, and an image
// that went in still goes in afterwards with the same geometry. Built a
// second time with FUZZ_FDD_TABLES for the sector-table formats (D88, VFDD,
// NFD), whose files FORMAT and writes may lengthen (and a D88 FORMAT shorten).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fdd_fuzz.h"
#include "fuzz/fuzz_support.h"
#include "storage/fdc.h"
#include "storage/fdd.h"

namespace {

#ifdef FUZZ_FDD_TABLES
constexpr const auto &kNames = kFuzzFddTableNames;
constexpr bool kSizedFiles = false;
#else
constexpr const auto &kNames = kFuzzFddNames;
constexpr bool kSizedFiles = true;
#endif

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) fuzz_fail("cannot read the image back");
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size()) fuzz_fail("cannot read the image back");
    return bytes;
}

struct Geometry {
    uint8_t kind, tracks, sectors, n, density, mode144;
    uint32_t header;
    bool operator==(const Geometry &) const = default;
};

// What a reinsert must find again. An NFD disk's sector count is that of
// its first track, which a FORMAT of that track may legitimately change.
Geometry geometry_of(const FddDrive &d) {
    const uint8_t sectors = d.format_kind == FDD_KIND_NFD ? 0 : d.sectors;
    return {d.format_kind, d.tracks, sectors, d.sector_n, d.density, d.mode144, d.header_size};
}

void set_registers(const FuzzFddOp &op, const FddDrive &d) {
    static constexpr uint8_t kMf[4] = {0, 0x40, 0xFF, 0x40};
    fdc.us = op.flags & 1;
    fdc.hd = (op.flags >> 1) & 1;
    fdc.mt = (op.flags >> 2) & 1;
    fdc.mf = kMf[(op.flags >> 3) & 3];
    fdc.density = (op.flags & 0x20) ? uint8_t(3 - d.density) : d.density;
    fdc.drive144[fdc.us] = (op.flags & 0x40) ? uint8_t(d.mode144 ^ 1) : d.mode144;
    fdc.pcn[fdc.us] = op.cylinder;
    fdc.ncn = op.cylinder;
    fdc.c = op.cylinder;
    fdc.h = fdc.hd;
    fdc.r = op.r;
    fdc.n = op.n;
    fdc.eot = op.eot;
    fdc.sc = op.sc;
    fdc.fill = op.fill;
}

void run(const FuzzFddOp &op, const FuzzFddName &name, const std::string &path, int read_only) {
    set_registers(op, fdd_drives[0]);
    switch (op.kind % FUZZ_FDD_OP_KINDS) {
    case FUZZ_FDD_READ: fdd_read_data(); break;
    case FUZZ_FDD_WRITE:
        for (uint32_t i = 0; i < kFdcBufferSize; ++i)
            fdc.buffer[i] = uint8_t(i * 7 + op.fill);
        fdd_write_data();
        break;
    case FUZZ_FDD_READ_ID: fdd_read_id(); break;
    case FUZZ_FDD_FORMAT: fdd_format_start(); break;
    case FUZZ_FDD_SEEK: fdd_seek(); break;
    case FUZZ_FDD_SEEK_SECTOR: fdd_seek_sector(); break;
    case FUZZ_FDD_FORMAT_TRACK: {
        const uint8_t id[4] = {op.cylinder, op.r, op.n, op.eot};
        fdd_format_track(id);
        fdd_is_formatting();
        break;
    }
    case FUZZ_FDD_REINSERT: {
        const bool was_ready = fdd_is_ready(0);
        const Geometry before = geometry_of(fdd_drives[0]);
        fdd_set_image(0, path.c_str(), name.type_code, read_only);
        if (was_ready && (!fdd_is_ready(0) || !(geometry_of(fdd_drives[0]) == before)))
            fuzz_fail("an image the layer wrote no longer goes in as before");
        break;
    }
    default: break;
    }
    if (fdc.buf_left > kFdcBufferSize) fuzz_fail("a read reported more than the data buffer");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fdd_initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kFuzzFddHeader) return 0;
    const FuzzFddName &name = kNames[data[0] % std::size(kNames)];
    const uint8_t sizing = data[1];
    const size_t op_count = std::min<size_t>(data[2] & 15, (size - kFuzzFddHeader) / sizeof(FuzzFddOp));
    const uint8_t *content = data + kFuzzFddHeader + op_count * sizeof(FuzzFddOp);
    size_t length = size - kFuzzFddHeader - op_count * sizeof(FuzzFddOp);
    const int read_only = (sizing & 0x40) ? 1 : 0;

    const std::string path = fuzz_scratch_dir() + "/" + name.name;
    if (kSizedFiles && (sizing & kFuzzFddSized)) {
        const uint32_t target = kFuzzFddSizes[sizing & 15];
        length = std::min<size_t>(length, target);
        fuzz_write_file(path, content, length);
        std::filesystem::resize_file(path, target);
    } else {
        fuzz_write_file(path, content, length);
    }
    const uint64_t original_size = std::filesystem::file_size(path);

    for (int d = 0; d < FDD_DRIVES; ++d)
        fdd_eject(d);
    fdc = FdcState{};
    fdd_set_image(0, path.c_str(), name.type_code, read_only);
    const bool opened = fdd_is_ready(0);
    const bool is_protected = fdd_is_write_protected(0);
    // Only a file that must not change is read back whole.
    std::vector<uint8_t> original;
    if (!opened || is_protected) original = file_bytes(path);
    const Geometry geometry = geometry_of(fdd_drives[0]);

    bool formatted = false;
    for (size_t i = 0; i < op_count; ++i) {
        FuzzFddOp op;
        std::memcpy(&op, data + kFuzzFddHeader + i * sizeof op, sizeof op);
        run(op, name, path, read_only);
        const uint8_t kind = op.kind % FUZZ_FDD_OP_KINDS;
        formatted = formatted || kind == FUZZ_FDD_FORMAT || kind == FUZZ_FDD_FORMAT_TRACK;
    }

    if (!opened || is_protected) {
        if (file_bytes(path) != original) fuzz_fail("a refused or protected image was changed");
    } else {
        const uint64_t after = std::filesystem::file_size(path);
        if (geometry.kind == FDD_KIND_FIXED && after != original_size)
            fuzz_fail("a fixed-layout image changed its size");
        if (after < original_size && geometry.kind != FDD_KIND_D88) fuzz_fail("an image lost bytes");
    }
    if (opened) {
        // A FORMAT of an NFD disk's track 0 begins a whole-disk format: the
        // disk then holds the tracks formatted since, at their density, and
        // must go in again as the layer now has it (as at a REINSERT).
        const Geometry expected = geometry.kind == FDD_KIND_NFD && formatted ? geometry_of(fdd_drives[0]) : geometry;
        fdd_set_image(0, path.c_str(), name.type_code, read_only);
        if (!fdd_is_ready(0) || !(geometry_of(fdd_drives[0]) == expected))
            fuzz_fail("an image the layer wrote no longer goes in as before");
    }
    return 0;
}
