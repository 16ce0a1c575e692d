#pragma once
// The input layout of the hard-disk image target, shared with its seed maker.
//   byte 0   the file name (kFuzzHddNames, taken modulo the count): the
//            extension picks the format
//   byte 1   bit 0: a SCSI unit instead of an IDE unit; bit 1: the HDN
//            geometry flag of the configuration
//   rest     the image file
#include <cstddef>
#include <filesystem>

inline constexpr const char *kFuzzHddNames[] = {"disk.thd", "disk.nhd", "disk.hdi", "disk.slh", "disk.vhd",
                                                "disk.hdd", "disk.hdn", "disk.hds", "disk",     "DISK.VHD"};
inline constexpr size_t kFuzzHddNameCount = sizeof(kFuzzHddNames) / sizeof(kFuzzHddNames[0]);
inline constexpr size_t kFuzzHddHeader = 2;

// Writes one seed per format into `dir`.
void make_hdd_seeds(const std::filesystem::path &dir);
