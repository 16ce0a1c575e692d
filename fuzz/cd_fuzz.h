#pragma once
// The input layout of the CD image target, shared with its seed maker.
//   byte 0      the descriptor's name (kFuzzCdNames, taken modulo the count):
//               the extension picks the format
//   bytes 1-2   the descriptor's length n (little-endian)
//   n bytes     the descriptor (a plain image is the descriptor itself)
//   rest        the data file, written as "data.bin" and as the descriptor's
//               ".img" and ".mdf" siblings
#include <cstddef>
#include <filesystem>

inline constexpr const char *kFuzzCdNames[] = {"disc.cue", "disc.ccd", "disc.mds", "disc.nrg", "disc.iso"};
inline constexpr size_t kFuzzCdNameCount = sizeof(kFuzzCdNames) / sizeof(kFuzzCdNames[0]);
inline constexpr size_t kFuzzCdHeader = 3;

// Writes one seed per format into `dir`.
void make_cd_seeds(const std::filesystem::path &dir);
