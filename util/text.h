#pragma once
// Small text helpers and numeric helpers shared by the whole engine.
//
// Texts are NUL-terminated byte strings, normally UTF-8 with "/" as the path
// separator. A size passed with a text buffer is its capacity in bytes,
// terminator included. The UTF-8 rule here knows one-, two- and three-byte
// characters only (everything the PC-98 character sets map to lives in the
// Basic Multilingual Plane); anything else counts as invalid.
#include <cstddef>
#include <cstdint>

// Length of the UTF-8 character at `text`: 0 at the terminator, 1 for 01h-7Fh,
// 2 for C0h-DFh plus one continuation byte, 3 for E0h-EFh plus two, and 0 for
// anything else (stray continuation byte, F0h-FFh, cut sequence). Scanners
// treat 0 as the end of the text.
int text_utf8_char_length(const char *text);

// Case-insensitive compare with only a-z folded to A-Z: 0 when equal through
// the terminator, 1 when a's first differing byte is the greater, else -1.
// A missing text compares like the empty text.
int text_compare_nocase(const char *a, const char *b);

// Copies at most capacity - 1 bytes and terminates; a last character that was
// cut (or is not valid UTF-8) is removed so no half character is left behind.
// Capacity 0 writes nothing, capacity 1 the empty text.
void text_copy(char *dest, const char *src, std::size_t capacity);

// Appends `src` within the capacity, with the same terminator and last-
// character rule as text_copy. A destination that already fills capacity - 1
// bytes (or is not terminated within the capacity) is cut there.
void text_concat(char *dest, const char *src, std::size_t capacity);

// First occurrence of `byte` (the terminator itself when byte is 0); null for
// no text or no match.
const char *text_find_char(const char *text, int byte);
inline char *text_find_char(char *text, int byte) {
    return const_cast<char *>(text_find_char(static_cast<const char *>(text), byte));
}

// Skips the blank bytes 01h-20h; null for no text.
const char *text_skip_blanks(const char *text);
inline char *text_skip_blanks(char *text) {
    return const_cast<char *>(text_skip_blanks(static_cast<const char *>(text)));
}

// Splits `line` in place into at most `count` words separated by bytes
// 01h-20h. A double quote toggles quoting (blanks inside belong to the word)
// and is removed. Each word is terminated in place and its start stored in
// `slots`; returns the number of words found.
int text_split_words(char *line, char **slots, int count);

// An optional "+" or "-", then decimal digits up to the first other byte.
// Nothing is skipped (" 5" is 0). Values beyond the signed 64-bit range
// saturate at INT64_MIN / INT64_MAX.
std::int64_t text_parse_int(const char *text);

// --- numeric helpers -------------------------------------------------------

// Replaces the low byte by the packed BCD of its value 0-99 (tens in the high
// nibble); the higher bits are kept. Low bytes above 99 keep only the low 8
// bits of the packed form.
std::uint32_t bcd_encode(std::uint32_t value);

// (low byte / 16) x 10 + (low byte AND 0Fh).
std::uint32_t bcd_decode(std::uint32_t value);

// JIS X 0208 code (row byte in bits 8-15, cell byte in bits 0-7, bit 7 of each
// ignored) to its Shift-JIS code by the standard row-pair arithmetic.
std::uint16_t text_jis_to_sjis(std::uint16_t code);

// Packs count / 2 mixed samples into 16-bit samples, clamped to
// -32768..32767. `count` is the size of the destination in bytes.
void sound_pack_s16(std::int16_t *dest, const std::int32_t *src, std::size_t count);
