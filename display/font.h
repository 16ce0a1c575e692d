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
#include <cstdint>

#include "machine/memory.h"

inline constexpr uint32_t kFontRomSize = 0x84000;
static_assert(kFontRomOffset + kFontRomSize <= kMainMemorySize);

// A right-half slot that nothing ever writes: reads as a blank glyph.
inline constexpr uint32_t CG_BLANK_SLOT = 0x7FFF0;
// Bytes in one glyph slot.
inline constexpr uint32_t kFontSlotSize = 16;

inline constexpr uint8_t *font_rom = main_memory + kFontRomOffset;
