#pragma once
// The input layout of the floppy image target, shared with its seed maker.
//   byte 0   the file name and type code the image goes in with (row of
//            kFuzzFddNames, or of kFuzzFddTableNames for the sector-table
//            target, taken modulo the count)
//   byte 1   bit 7 set: the file is made kFuzzFddSizes[low 4 bits] bytes
//            long (the content below at its start, zeros behind), so the
//            headerless sizes need no megabyte inputs; clear: the content
//            is the whole file (always, for the sector-table target)
//   byte 2   the number of operations (low 4 bits)
//   then     8 bytes per operation (FuzzFddOp)
//   rest     the content of the image file
#include <cstdint>
#include <filesystem>

#include "storage/fdd.h"

struct FuzzFddName {
    const char *name;
    uint32_t type_code;
};
inline constexpr FuzzFddName kFuzzFddNames[] = {
    {"disk.img", 0},
    {"disk.fdi", 0},
    {"disk.dcp", 0},
    {"disk.dcu", 0},
    {"disk.ddb", 0},
    {"disk.d88", FDD_TYPE_BETA},
    {"disk.bin", FDD_TYPE_FDI},
    {"disk.bin", FDD_TYPE_DCP},
};
// The sector-table target: D88, VFDD and NFD by every extension and type code.
inline constexpr FuzzFddName kFuzzFddTableNames[] = {
    {"disk.d88", 0}, {"disk.88d", 0}, {"disk.d98", 0}, {"disk.98d", 0}, {"disk.fdd", 0},
    {"disk.nfd", 0}, {"disk.bin", FDD_TYPE_D88}, {"disk.bin", FDD_TYPE_VFDD}, {"disk.bin", FDD_TYPE_NFD},
};
inline constexpr uint8_t kFuzzFddTableD88 = 0, kFuzzFddTableVfdd = 4, kFuzzFddTableNfd = 5;
inline constexpr uint32_t kFuzzFddSizes[16] = {
    0x0A0000, 0x0B4000, 0x0FA400, 0x0FA500, 0x12C000, 0x134000, 0x134100, 0x15A800,
    0x168000, 0x1A4000, 0x0F9700, 0x134000, 0x0A0000, 0x0F9700, 0x168000, 0x0B4000,
};
inline constexpr unsigned kFuzzFddHeader = 3;
inline constexpr uint8_t kFuzzFddSized = 0x80;

// One operation: what, then the controller registers it runs with.
struct FuzzFddOp {
    uint8_t kind;     // FuzzFddOpKind, modulo the count
    uint8_t flags;    // bit 0 drive 1 (always empty), bit 1 head, bit 2 MT, bits 3-4 MF (0, 40h, FFh, 40h),
                      // bit 5 other density, bit 6 other 1.44 MB mode, bit 7 write-protect tab
    uint8_t cylinder; // present cylinder, and the SEEK target
    uint8_t r;
    uint8_t n;
    uint8_t eot;
    uint8_t sc;
    uint8_t fill;
};
static_assert(sizeof(FuzzFddOp) == 8);

enum FuzzFddOpKind : uint8_t {
    FUZZ_FDD_READ,
    FUZZ_FDD_WRITE,
    FUZZ_FDD_READ_ID,
    FUZZ_FDD_FORMAT,
    FUZZ_FDD_SEEK,
    FUZZ_FDD_SEEK_SECTOR,
    FUZZ_FDD_FORMAT_TRACK,
    FUZZ_FDD_REINSERT,
    FUZZ_FDD_OP_KINDS,
};

// Writes the seeds of the sector-table target into `dir`.
void make_fdd_table_seeds(const std::filesystem::path &dir);
