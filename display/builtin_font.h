#pragma once
// The built-in character generator font: a 2048x2048 one-bit BMP in the
// layout the display's BMP font loader reads, drawn for this project from
// public-domain bitmap fonts (tools/fontgen) and kept zlib-compressed inside
// the library. Session creation writes it into the cache folder when the
// user's system folder has no font of its own.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Size of the inflated BMP: 62 header bytes (file header, info header, two
// palette entries) and 2048 rows of 256 bytes.
inline constexpr std::size_t BUILTIN_FONT_BMP_SIZE = 524350;
inline constexpr const char *BUILTIN_FONT_FILE_NAME = "qm_pc98_default_font.bmp";

// The zlib stream as it is stored in the library.
std::span<const std::uint8_t> builtin_font_compressed();

// Inflates the font into `out`, which must hold at least
// BUILTIN_FONT_BMP_SIZE bytes. True only when the stream inflated cleanly to
// exactly BUILTIN_FONT_BMP_SIZE bytes.
bool builtin_font_inflate(std::span<std::uint8_t> out);
// The same into a vector, resized to BUILTIN_FONT_BMP_SIZE (emptied on failure).
bool builtin_font_inflate(std::vector<std::uint8_t> &out);

// Makes `path` hold the font. A regular file of exactly BUILTIN_FONT_BMP_SIZE
// bytes is taken as already extracted and left alone; anything else is
// replaced by a fresh copy, written beside it and renamed into place so that
// no reader ever sees half a font. False when the font cannot be inflated or
// the file cannot be written; nothing is left behind then.
bool builtin_font_extract(const char *path);
