#pragma once
// The input layout of the font loader target, shared with its seed maker.
//   byte 0   the loader (FuzzFontKind, taken modulo the count)
//   byte 1   the missing-part mask; for font_load bits 0-2 pick the file
//            name and bit 3 sets `force`
//   rest     the content of every file the loader reads
#include <cstdint>

enum FuzzFontKind : uint8_t {
    FUZZ_FONT_BMP_FILE,
    FUZZ_FONT_BMP_IMAGE, // the built-in font's path: the image in memory
    FUZZ_FONT_ROM,
    FUZZ_FONT_PC88,
    FUZZ_FONT_FM7,
    FUZZ_FONT_X1,
    FUZZ_FONT_CGROM_DAT,
    FUZZ_FONT_LOAD, // font_load with a name, its fallbacks and "font.tmp"
    FUZZ_FONT_KINDS,
};
inline constexpr unsigned kFuzzFontHeader = 2;
