#pragma once
// The character generator ROM image, `font_rom`: 84000h bytes right after
// the guest memory image (main_memory + kFontRomOffset). Every glyph line is
// one byte, bit 7 leftmost, 1 = ink.
//   00000h-7FFFFh  16x16 glyphs: 128 blocks of 4 KB by JIS second byte, each
//                  128 left-half slots then 128 right-half slots of 16 bytes
//                  (slot = JIS first byte - 20h)
//   80000h-80FFFh  8x16 ANK glyphs, code c at 80000h + c x 16
//   81000h-81FFFh  16-line block graphics
//   82000h-82FFFh  8x8 ANK (bytes 0-7) and 8-line block graphics (8-15) by code
//   83000h-83FFFh  reserved, zero
#include <cstddef>
#include <cstdint>

#include "bus/memory.h"

inline constexpr uint32_t kFontRomSize = 0x84000;
static_assert(kFontRomOffset + kFontRomSize <= kMainMemorySize);

// A right-half slot that nothing ever writes: reads as a blank glyph.
inline constexpr uint32_t CG_BLANK_SLOT = 0x7FFF0;
// Bytes in one glyph slot.
inline constexpr uint32_t kFontSlotSize = 16;

inline constexpr uint8_t *font_rom = main_memory + kFontRomOffset;

// ---- Missing-part mask ------------------------------------------------------------
// Passed from loader to loader; a set bit means no file has supplied that part
// yet. font_load starts it at FFh; bits 6 and 7 mean nothing.
inline constexpr uint8_t FONT_PART_ANK8 = 0x01;       // 8x8 ANK, all 256 codes
inline constexpr uint8_t FONT_PART_ANK16_LOW = 0x02;  // 8x16 ANK codes 00h-7Fh
inline constexpr uint8_t FONT_PART_ANK16_HIGH = 0x04; // 8x16 ANK codes 80h-FFh
inline constexpr uint8_t FONT_PART_ROWS_01_47 = 0x08; // 16x16 first byte 21h-4Fh
inline constexpr uint8_t FONT_PART_ROWS_48_85 = 0x10; // 16x16 first byte 50h-75h
inline constexpr uint8_t FONT_PART_ROWS_88_95 = 0x20; // 16x16 first byte 78h-7Fh
inline constexpr uint8_t FONT_PARTS_ALL = 0x3F;

// Offsets inside `font_rom`.
inline constexpr uint32_t kFontAnk16 = 0x80000;      // 8x16 ANK, 16 bytes a code
inline constexpr uint32_t kFontChargraph16 = 0x81000; // 16-line block graphics
inline constexpr uint32_t kFontAnk8 = 0x82000;       // 8x8 ANK (bytes 0-7 of each 16-byte cell)
inline constexpr uint32_t kFontRightHalf = 0x800;    // right half of a 16x16 glyph, past the left

// Left half of the 16x16 glyph with JIS first byte `first` (20h-7Fh) and second byte `second`.
constexpr uint32_t font_kanji_offset(uint32_t first, uint32_t second) {
    return ((second & 0x7F) << 12) + (((first - 0x20) & 0x7F) << 4);
}

// Class that font_load reports for the named file.
enum FontClass : uint8_t {
    FONT_CLASS_NONE = 0,
    FONT_CLASS_BMP = 1,
    FONT_CLASS_ROM = 2,
    FONT_CLASS_PC88 = 3,
    FONT_CLASS_FM7 = 4,
    FONT_CLASS_X1 = 5,
    FONT_CLASS_CGROM_DAT = 6,
};

// Clears all of `font_rom` and builds the NEC block graphics.
void font_init();
// Rebuilds both block-graphics sets; EPSON machines keep the top of code F2h.
void font_build_chargraph(int epson);
// Fills `font_rom` from the named file, the fallback files of the current file
// folder and, as the last resort, "font.tmp". An empty or absent path stands
// for the built-in font, which is then read from the library's own copy.
// Returns the FontClass of the named file, or 0 (and changes nothing when the
// name is unknown and `force` is 0).
uint8_t font_load(const char *path, int force, const char *face);

// Writes `count` 8x8 glyphs (8 bytes each) from code `first` on into the 8x8
// ANK cells, leaving the 8-line block graphics alone.
void font_store_ank8(const uint8_t *glyphs, uint32_t first, uint32_t count);
void font_patch_ank_low();
void font_patch_ank_high();
void font_patch_kanji_specials();

// The loaders: each fills the parts still marked in `mask` that its files
// hold and returns the mask with those bits cleared. Set loaders read their
// fixed file names from the folder of `path`.
uint8_t font_load_bmp(const char *path, uint8_t mask);
uint8_t font_load_rom(const char *path, uint8_t mask);
uint8_t font_load_pc88(const char *path, uint8_t mask);
uint8_t font_load_fm7(const char *path, uint8_t mask);
uint8_t font_load_x1(const char *path, uint8_t mask);
uint8_t font_load_cgrom_dat(const char *path, uint8_t mask);
// The BMP loader on an image already in memory (the built-in font).
uint8_t font_load_bmp_image(const uint8_t *data, size_t size, uint8_t mask);

// Renders a font through the host font renderer into a BMP at `path`. The
// host has no renderer, so nothing is ever written.
void font_generate(const char *path, const char *face);

// ---- User-defined characters (chunk "GAIJI") ----------------------------------
// The left halves of slots 56h-57h of all 128 blocks, then the right halves.
inline constexpr size_t kGaijiChunkSize = 8192;
void font_gaiji_save(uint8_t *out);      // kGaijiChunkSize bytes
void font_gaiji_load(const uint8_t *in); // kGaijiChunkSize bytes

// ---- Built-in glyph tables (display/font_tables.cpp, made by tools/fontgen) ----
extern const uint8_t font_builtin_ank8[256][8];
extern const uint8_t font_builtin_ank_low[32][16];     // 8x16 codes 00h-1Fh
extern const uint8_t font_builtin_ank_high[2][32][16]; // 8x16 codes 80h-9Fh, E0h-FFh
extern const uint8_t font_builtin_rows[3][94][16];     // left halves of JIS rows 29h-2Bh, cells 21h-7Eh
extern const uint8_t font_builtin_box[76][32];         // JIS 2C24h-2C6Fh, line i = bytes 2i (left), 2i+1
