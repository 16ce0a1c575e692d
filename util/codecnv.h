#pragma once
// Character-code converters from the PC-98's Japanese codes to Unicode.
//
// Shift-JIS (code page 932 with the NEC and IBM extensions) goes to UTF-8 for
// the host-drive sharing; the JIS codes of text VRAM, framed by ISO-2022-JP
// escapes, go to UCS-2 and on to UTF-8 for the text hook.
//
// Common conventions: a missing source gives 0. A destination capacity of 0
// (or no destination) counts the output without writing it. With a source
// length of -1 the source is NUL-terminated, one unit of the capacity is kept
// for the terminator, a terminator is written and the result counts it; with
// any other length exactly that many source bytes/units are converted and no
// terminator is written. A character that does not fit in the room left ends
// the conversion.
#include <cstdint>

// Shift-JIS to UTF-8; returns the bytes produced. Unassigned double-byte
// codes give U+30FB; a lead byte with no trail byte behind it is dropped.
int codecnv_sjis_to_utf8(char *dest, int capacity, const char *src, int src_length);

// UTF-8 (sequences of up to 6 bytes) to Shift-JIS by code page 932, with
// U+00A5 -> 5Ch, U+00A2 -> 8191h and U+00AC -> 81CAh; returns the bytes
// produced. ASCII passes unchanged; a code point without a mapping (or above
// FFFFh, or a broken sequence) becomes "?".
int codecnv_utf8_to_sjis(char *dest, int capacity, const char *src, int src_length);

// The two above made exact inverses for names, so that a name stored on the
// host comes back byte for byte: a Shift-JIS character whose Unicode mapping
// leads back to another code (the NEC row-13 duplicates, the NEC-selected IBM
// extension), an unassigned double-byte code and the single bytes without a
// character of their own (80h, A0h, FDh-FFh) become the private-use code
// point F0000h plus their code, and that code point turns back into them.
// A code point of that plane that does not stand for such a code becomes
// "?", as does everything the plain conversion cannot map.
int codecnv_sjis_to_utf8_reversible(char *dest, int capacity, const char *src, int src_length);
int codecnv_utf8_to_sjis_reversible(char *dest, int capacity, const char *src, int src_length);

// JIS conversion state kept by the caller between calls.
enum CodecnvJisMode : int {
    CODECNV_JIS_ASCII = 0,    // ESC ( B
    CODECNV_JIS_KATAKANA = 1, // ESC ( I, JIS X 0201 half-width katakana
    CODECNV_JIS_KANJI = 2,    // ESC $ B, JIS X 0208 two-byte codes
};

// PC-98 JIS text to UCS-2, starting in `mode_in`; returns the units produced
// and stores the state reached in `*mode_out` (when given). Control bytes,
// bytes outside the current set and unmapped codes end the conversion.
int codecnv_jis_to_ucs2(int *mode_out, std::uint16_t *dest, int capacity, const char *src, int src_length,
                        int mode_in);

// UCS-2 to UTF-8; returns the bytes produced. Surrogates are not combined: a
// surrogate followed by a further non-zero unit ends the conversion, a lone
// one at the end is written as a three-byte sequence of its own value.
int codecnv_ucs2_to_utf8(char *dest, int capacity, const std::uint16_t *src, int src_length);
