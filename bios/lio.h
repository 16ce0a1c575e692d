#pragma once
// The LIO graphics BIOS (INT A0h-AFh, CEh): its block in the built-in ROM
// and the work record it keeps in the guest. `lio_call` and
// `bios_install_lio` are declared with the other services in
// bios/bios_services.h.
#include <cstdint>

// The block at F990:0000: entry table, the trap stubs, the wait trap, the
// glyph table of the graphic characters and the jump of INT ADh.
inline constexpr uint32_t kLioBlockAddress = 0xF9900;
inline constexpr uint32_t kLioBlockSize = 1219;
inline constexpr uint16_t kLioSegment = 0xF990;
inline constexpr uint32_t kLioEntries = 17;
inline constexpr uint32_t kLioStubs = 0xF9950; // stub n at + 4n
inline constexpr uint32_t kLioWaitTrap = 0xF9994;
inline constexpr uint32_t kLioGlyphs = 0xF99A0; // 66 glyphs of 16 bytes
inline constexpr uint32_t kLioGlyphCount = 66;
inline constexpr uint32_t kLioAdJump = 0xF9DC0;

// The guest's work record: 24 bytes at DS:0620h, palette mode at DS:0A08h.
inline constexpr uint16_t kLioWorkOffset = 0x0620;
inline constexpr uint16_t kLioPaletteModeOffset = 0x0A08;
inline constexpr uint16_t kLioPatternOffset = 0x104C; // GPUT2's size word, then its dots

struct LioWork {
    uint8_t b[24];        // mode, selection, planes, colours, palette copy, view, pages
    uint8_t palette_mode; // 0 digital 8 colours, 2 analog 16 colours
};
