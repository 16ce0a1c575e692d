#pragma once
// Colour tables and the raster palette log.
//
// The scanline renderers turn layer bytes into pixels with one lookup in
// `palette_tables.colour_table`. Text layer bytes are (colour + 1) << 4 and
// graphics bytes 0-15, so a text byte plus the graphics byte below it lands on
// an entry that already holds the right colour for text over graphics. The
// tables are rebuilt from the GDC palette registers (display/gdc.h) by
// palette_update; nothing of them is saved.
//
// The raster palette log records analog palette changes made during the
// display period of a frame, with their position in it, so that the screen
// draw can replay them band by band. Saved raw as chunk "PALEVENT" (8268 bytes).
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Colour tables

// Entry map of colour_table.
inline constexpr int kColourOddBackground = 0; // odd lines of 200-line graphics
inline constexpr int kColourTextOdd = 1;       // 1-8: text colour 0-7 on odd lines (index = text byte >> 4)
inline constexpr int kColourGraphDim = 10;     // 10-25: graphics colour 0-15 on skip lines
inline constexpr int kColourMain = 26;         // 26-41: graphics colour 0-15; + text byte: text over graphics
inline constexpr int kColourTextOver = 42;     // 42-169: 16 entries per text colour 0-7
inline constexpr int kColour256Text = 180;     // 180 no text dot (black), 181-188 text colour 0-7
inline constexpr int kColour256Graph = 200;    // 200-455: 256-colour palette
inline constexpr int kColourTableEntries = 456;
// The table is padded with black so that any text byte plus any graphics byte
// (26 + 255 + 255) stays inside it even if a layer holds bytes of another mode.
inline constexpr int kColourTableSize = 544;

inline constexpr int kLcdTones = 15;

struct PaletteTables {
    uint32_t colour_table[kColourTableSize]; // 0x00RRGGBB, entry map above
    uint32_t base_colours[8];                // the eight digital colours at full level, by 3-bit value
    uint32_t dim_colours[8];                 // the same at the skip-line level
    uint8_t level_expand[16];                // 4-bit component to 8 bits (x 17)
    uint8_t dim_levels[16];                  // 4-bit component to its skip-line level
    uint32_t lcd_tones[kLcdTones];           // LCD ramp, tone 0 the dark end unless reversed
    uint8_t palette_lcd_tone_table[4096];    // 12-bit colour (G:R:B nibbles) to LCD tone 0-14
    uint8_t mono_masks[16];                  // per graphics colour: non-zero = lit in monochrome graphics
};

extern PaletteTables palette_tables;

// Machine start-up, in this order. The skip-line levels follow the ratio
// configured when the machine was built.
void palette_build_lcd_tone_table();
void palette_setup_lcd(); // again when the LCD option changes
void palette_build_skipline_levels();

// Rebuilds colour_table for the current colour mode; all = 1 also rebuilds
// the fixed text entries. Marks every screen line.
void palette_update(int all);

// Analog entries {blue, green, red, spare} whose bit is set in mask become
// graphics entries (and skip-line entries when skip lines are on); the LCD
// form maps them to LCD tones. The raster bands call them with a local copy.
void palette_make_analog16(const uint8_t entries[16][4], uint16_t mask);
void palette_make_analog16_lcd(const uint8_t entries[16][4], uint16_t mask);
// Four digital palette bytes into graphics entries.
void palette_make_digital8(const uint8_t bytes[4]);
// mono_masks from the green bit of each palette colour.
void palette_make_mono();

// ---------------------------------------------------------------------------
// Raster palette log

inline constexpr int kPaletteEventMax = 1024;

struct PaletteEvent {
    int32_t clock;  // clocks left until the retrace began when the write happened
    uint16_t index; // analog entry x 4 + component (0 blue, 1 green, 2 red)
    uint8_t value;  // the byte written
    uint8_t pad;
};
static_assert(sizeof(PaletteEvent) == 8);
static_assert(offsetof(PaletteEvent, clock) == 0);
static_assert(offsetof(PaletteEvent, index) == 4);
static_assert(offsetof(PaletteEvent, value) == 6);

struct PaletteEventLog {
    uint16_t start;                        // 0 0 at every frame start
    uint8_t pad[2];                        // 2
    uint8_t snapshot[16][4];               // 4 analog palette {blue, green, red, spare} at frame start
    int32_t vblank_write;                  // 68 1: a component changed during the retrace
    int32_t count;                         // 72 events this frame; -1 logging off
    PaletteEvent events[kPaletteEventMax]; // 76
};
static_assert(sizeof(PaletteEventLog) == 8268);
static_assert(offsetof(PaletteEventLog, start) == 0);
static_assert(offsetof(PaletteEventLog, pad) == 2);
static_assert(offsetof(PaletteEventLog, snapshot) == 4);
static_assert(offsetof(PaletteEventLog, vblank_write) == 68);
static_assert(offsetof(PaletteEventLog, count) == 72);
static_assert(offsetof(PaletteEventLog, events) == 76);

extern PaletteEventLog palette_event_log;

// Frame start: logging on for a drawn frame while raster palettes are on
// (the analog palette copied as the frame's starting point), else off.
void palette_event_frame_start();

// After a raw read of "PALEVENT": a count outside -1..1024 or a logged event
// whose index lies outside the 64-byte palette turns logging off for the
// frame, so the replay never writes outside its palette copy.
void palette_sanitize_loaded();
