#pragma once
// The CG window at A4000h-A4FFFh: a 4 KB view of the glyph that the CG ROM
// ports (A1h, A3h, A5h) selected. Even addresses show glyph line
// (address >> 1) AND 0Fh at `font_rom` offset `low`, odd addresses at `high`;
// odd addresses write into a user-defined glyph while `flags` bit 0 is set.
// The text VRAM handlers (display/memory_handlers.h) serve the window.
#include <cstddef>
#include <cstdint>

// CgWindowState.flags
inline constexpr uint8_t kCgWindowUserGlyph = 0x01; // odd addresses write into the glyph at `high`
inline constexpr uint8_t kCgWindowWritten = 0x80;   // a user-defined glyph changed since the last frame

// Saved raw as chunk "CGWINDOW" (12 bytes).
struct CgWindowState {
    uint32_t low;        // 0 font_rom offset shown at even addresses
    uint32_t high;       // 4 font_rom offset shown at odd addresses
    uint8_t flags;       // 8 kCgWindow*
    uint8_t reserved[3]; // 9
};
static_assert(sizeof(CgWindowState) == 12);
static_assert(offsetof(CgWindowState, low) == 0);
static_assert(offsetof(CgWindowState, high) == 4);
static_assert(offsetof(CgWindowState, flags) == 8);

// CgGlyphPending.pending
inline constexpr uint32_t kCgPendingSecondByte = 0x01; // port A1h written
inline constexpr uint32_t kCgPendingFirstByte = 0x02;  // port A3h written

// The text-hook latch shared by the CG ports, the CG window reads and the
// text maker. Not saved.
struct CgGlyphPending {
    uint32_t pending; // non-zero: the selected character has not reached the text hook yet
    uint32_t feeds;   // characters fed through port A9h since the last A1h or A3h write
};

extern CgWindowState cg_window;
extern CgGlyphPending cg_glyph_pending;

// After a raw read of "CGWINDOW": an offset that would show bytes beyond
// `font_rom` becomes the blank slot; only flags bits 0 and 7 stay, bit 0 only
// while `high` is a user-defined glyph.
void cgwindow_sanitize_loaded();

// The host text hook: the character whose glyph starts at this `font_rom`
// offset was read by the guest.
void texthook_feed(uint32_t font_offset);

// CG ROM port selection. Saved raw as chunk "CGROM" (12 bytes).
struct CgRomState {
    uint32_t code; // 0 bits 0-7 port A3h (JIS first byte - 20h, or ANK code), bits 8-15 port A1h (JIS second byte)
    uint32_t half; // 4 0 left half, 800h right half (port A5h bit 5 clear)
    uint32_t line; // 8 glyph line 0-31 (port A5h bits 0-4)
};
static_assert(sizeof(CgRomState) == 12);

extern CgRomState cgrom_state;

// After a raw read of "CGROM": a half other than 0 or 800h becomes 0, the
// line keeps bits 0-4 and the code bits 0-15.
void cgrom_sanitize_loaded();
