#pragma once
// The text hook: glyphs the guest shows are turned back into text and
// handed to a sink, the session that owns the machine. Every glyph read out
// of the character generator (by the text maker or by the guest through the
// CG window) arrives as its font ROM address; the hook maps it back to a
// JIS or ANK code, gathers an ISO-2022-JP run and cuts it into blocks at
// non-text glyphs, repeated blanks and a nearly full buffer.
#include <cstdint>

#include "core/host_platform.h"

using TextHookSink = void (*)(const char *text);

inline constexpr uint32_t TEXTHOOK_BUFFER = 0x10000;     // gather buffer, bytes
inline constexpr uint32_t TEXTHOOK_FLUSH_AT = 0xF000;    // a block ends once this much is gathered
inline constexpr uint32_t TEXTHOOK_ANK_BASE = 0x80000;   // 8x16 ANK glyphs from here
inline constexpr uint32_t TEXTHOOK_KATAKANA_SLOT = 0x7FFF; // address >> 4 of the half-width katakana glyph

// The character code the CG ROM ports selected last (`cgrom_state`).
uint16_t texthook_cgrom_code();

struct TextHookState {
    TextHookSink sink; // receives each finished block of UTF-8 text, or none
    int32_t mode;      // 1: on; anything else: off
    uint32_t cursor;   // bytes gathered
    int32_t shift;     // 0 ASCII, 1 JIS X 0201 katakana, 2 JIS X 0208
    int32_t block_shift; // the shift state the current block started in
    uint8_t blank;     // the last glyph was a blank or not text
    // The character code the CG ROM ports selected, for the katakana glyph
    // whose address does not name it; null reads as no code.
    uint16_t (*cgrom_code)() = texthook_cgrom_code;
    char gather[TEXTHOOK_BUFFER];
};
extern TextHookState texthook_state;

// Installs the sink (null: none) and forgets any half-gathered block.
void texthook_set_callback(TextHookSink sink);
// Sets the mode and forgets any half-gathered block.
void texthook_set_mode(int32_t mode);
// texthook_flush and texthook_close, which the machine's term calls, are in
// the host seam.

// The sink of the session that owns the machine.
void session_text_hook_sink(const char *text);
