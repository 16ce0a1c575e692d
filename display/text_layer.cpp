// The text layer maker: text VRAM through the master GDC's row walk and the
// CRTC's raster lines into `screen_text_layer`.
#include "display/text_layer.h"

#include <algorithm>
#include <cstring>

#include "display/cgrom.h"
#include "display/crtc.h"
#include "display/font.h"
#include "display/gdc.h"
#include "display/geometry.h"
#include "display/memory_handlers.h"
#include "display/screen_draw.h"
#include "display/text_row_walk.h"
#include "bus/memory.h"

TextRenderState text_render_state;
uint8_t text_pattern_table[kTextPatternEntries][4];
uint8_t text_pattern_table_doubled[kTextPatternEntries][8];

namespace {

constexpr uint32_t kTextCodes = 0xA0000;      // code words, two bytes per cell
constexpr uint32_t kTextAttributes = 0xA2000; // attributes in the even bytes
constexpr uint32_t kTextCellCount = 0x1000;
constexpr int kRowCells = 128; // cells a row fetch looks at (80 columns and up to 128)

// Attribute bits.
constexpr uint8_t kAttrVisible = 0x01;
constexpr uint8_t kAttrBlink = 0x02;
constexpr uint8_t kAttrReverse = 0x04;
constexpr uint8_t kAttrUnderline = 0x08;
constexpr uint8_t kAttrVerticalLine = 0x10; // block graphics in the simple-graphics mode
constexpr uint8_t kAttrFlags = 0x1F;

// Cell flags beyond the attribute bits 0-4.
constexpr uint8_t kCellDoubled = 0x20;  // each glyph line shown twice (8-line glyphs on 16-line rows)
constexpr uint8_t kCellLeftHalf = 0x80; // the next cell is this character's right half

// Mode flip-flop 1 bits the maker reads.
constexpr uint8_t kMode1SimpleGraphics = 0x01; // attribute bit 4 selects block graphics
constexpr uint8_t kMode1Font16 = 0x08;         // 8x16 ANK glyphs (clear: 8x8)

// Master GDC CSRFORM bits.
constexpr uint8_t kCsrformCursorOn = 0x80;     // byte 09h: cursor displayed
constexpr uint8_t kCsrformBlinkDisable = 0x20; // byte 0Ah: steady cursor
constexpr uint8_t kCsrformCursorTop = 0x1F;    // byte 0Ah: first cursor line

// ANK and block-graphics glyph bases (one byte codes x 16).
constexpr uint32_t kFontBlock16 = 0x81000;
constexpr uint32_t kFontBlock8 = 0x82008; // the lower 8 bytes of the 8x8 area

// Code-word font address mask: first byte into bits 4-10, second into 12-18.
constexpr uint32_t kFontTwoByteMask = 0x7F7F0;
constexpr uint32_t kUserCharFirst = 0x56;   // 56h and 57h: user-defined characters
constexpr uint32_t kGlyphStartMask = ~0xFu; // a glyph's start, without the block-graphics line offset

struct TextCell {
    uint32_t font; // glyph start in font_rom; 0 shows nothing
    uint16_t cls;  // pattern class: colour x 16, reverse, cursor
    uint8_t flags; // attribute bits 0-4, kCellDoubled, kCellLeftHalf
};

// One fetched row.
struct TextRow {
    TextCell cell[kRowCells];
    uint8_t summary; // the attribute bits of all cells ORed
    int cursor_x;    // cell under the cursor, -1 when none
};

TextRow text_row;

uint16_t para16(const uint8_t *para, int index) {
    return static_cast<uint16_t>(para[index] | para[index + 1] << 8);
}

// A row is drawn again when any of the 128 cells a fetch may look at changed.
bool row_marked(uint32_t address) {
    uint8_t any = 0;
    for (uint32_t x = 0; x < kRowCells; ++x)
        any |= tram_dirty_map[(address + x) & kTextCellMask];
    return any != 0;
}

// Reads the row's cells from text VRAM and picks each one's glyph, class and
// flags. Two-byte characters span two cells: the second shows the right
// half of the first, whatever it holds itself; codes 09h-0Bh (the
// half-width rows) fit in one cell. User-defined characters (56h/57h) carry
// no right-half marker, so two equal ones side by side make one character.
template <bool k40> void fetch_row(TextRow &row, uint32_t address) {
    constexpr int kCells = k40 ? kRowCells / 2 : kRowCells;
    constexpr uint32_t kStep = k40 ? 2 : 1;
    TextRenderState &t = text_render_state;
    const uint8_t mode1 = gdc.mode1;
    const bool simple = mode1 & kMode1SimpleGraphics;
    const bool font16 = mode1 & kMode1Font16;
    // 8-line glyphs on the 16-line rows of the 400-line monitor.
    const uint8_t doubled = (!font16 && !(gdc.display_flags & kGdcDisplayGlyphSelect)) ? kCellDoubled : 0;
    const uint8_t code_access = gdc.code_access_mask;

    bool right_pending = false;
    uint32_t user_half = 0; // 0 or kFontRightHalf: which half the next user character shows
    uint32_t previous_font = 0;
    uint8_t previous_flags = 0;
    uint8_t summary = 0;
    for (int x = 0; x < kCells; ++x) {
        const uint32_t n = (address + static_cast<uint32_t>(x) * kStep) & kTextCellMask;
        const uint8_t c1 = main_memory[kTextCodes + 2 * n];
        const uint8_t c2 = main_memory[kTextCodes + 2 * n + 1];
        const uint8_t attr = main_memory[kTextAttributes + 2 * n];
        const bool block = simple && (attr & kAttrVerticalLine);
        uint32_t font;
        uint8_t flags;
        if (right_pending) {
            font = previous_font + kFontRightHalf;
            row.cell[x - 1].flags |= kCellLeftHalf;
            flags = static_cast<uint8_t>((previous_flags & kCellDoubled) | (attr & kAttrFlags));
            right_pending = false;
            user_half = 0;
        } else if (c2 & code_access) {
            font = ((uint32_t{c1} << 4) | (uint32_t{c2} << 12)) & kFontTwoByteMask;
            if ((c1 & 0x7E) == kUserCharFirst) {
                t.user_chars_shown = 1;
                if (user_half && font == (previous_font & kGlyphStartMask))
                    row.cell[x - 1].flags |= kCellLeftHalf;
                font += user_half;
                user_half ^= kFontRightHalf;
            } else {
                user_half = 0;
                const uint8_t row_code = c1 & 0x7F;
                right_pending = row_code < 0x09 || row_code > 0x0B;
            }
            if (block) {
                flags = static_cast<uint8_t>((attr & kAttrFlags) | kCellDoubled);
                font += 8;
            } else {
                flags = static_cast<uint8_t>((attr & kAttrFlags) | doubled);
            }
        } else {
            user_half = 0;
            if (font16) {
                font = (block ? kFontBlock16 : kFontAnk16) + uint32_t{c1} * kFontSlotSize;
                flags = attr & kAttrFlags;
            } else {
                font = (block ? kFontBlock8 : kFontAnk8) + uint32_t{c1} * kFontSlotSize;
                flags = static_cast<uint8_t>((attr & kAttrFlags) | doubled);
            }
        }
        previous_font = font;
        previous_flags = flags;

        uint16_t cls = static_cast<uint16_t>((attr >> 5) << 4);
        if (attr & kAttrReverse) cls |= kTextClassReverse;
        if (!(flags & kAttrVisible)) font = 0;
        if (flags & kAttrBlink) {
            t.blink_attr_present = 1;
            if (!t.blink_attr_on) font = 0;
        }
        row.cell[x] = {font, cls, flags};
        summary |= flags;
    }
    row.summary = summary;
}

// The cell under the cursor in a row fetched at `address`, or -1.
template <bool k40> int cursor_cell(uint32_t address, uint32_t cursor) {
    if (!text_render_state.cursor_visible || cursor >= kTextCellCount) return -1;
    const uint32_t distance = (cursor - address) & kTextCellMask;
    if (k40) return (distance & 1) || distance / 2 >= kRowCells / 2 ? -1 : static_cast<int>(distance / 2);
    return distance >= kRowCells ? -1 : static_cast<int>(distance);
}

template <bool k40> const auto &pattern_table() {
    if constexpr (k40) {
        return text_pattern_table_doubled;
    } else {
        return text_pattern_table;
    }
}

// One raster line of a fetched row into one layer line. `line` is the
// CRTC's line within the row (negative above the glyph for a first line
// of 16 or more).
template <bool k40>
void draw_line(uint8_t *dst, TextRow &row, int line, int glyph_lines, bool last_line, bool feed,
               const uint8_t cursor_lines[2]) {
    constexpr int kCells = k40 ? kRowCells / 2 : kRowCells;
    constexpr int kDots = k40 ? 16 : 8;
    constexpr int kHalf = kDots / 2;
    const auto &table = pattern_table<k40>();

    if (row.cursor_x >= 0) {
        const bool on = cursor_lines[0] <= line && line <= cursor_lines[1];
        const int x = row.cursor_x;
        const int last = (row.cell[x].flags & kCellLeftHalf) && x + 1 < kCells ? x + 1 : x;
        for (int c = x; c <= last; ++c) {
            TextCell &cell = row.cell[c];
            cell.cls = static_cast<uint16_t>(on ? cell.cls | kTextClassCursor : cell.cls & ~kTextClassCursor);
        }
    }

    if (line >= 0 && line < glyph_lines) {
        for (int x = 0; x < kCells; ++x) {
            const TextCell &cell = row.cell[x];
            const int g = (cell.flags & kCellDoubled) ? line >> 1 : line;
            if (feed) {
                texthook_feed(cell.font);
                cg_glyph_pending.pending = 0;
            }
            const uint8_t b = font_rom[cell.font + (static_cast<uint32_t>(g) & 0x0F)];
            std::memcpy(dst + x * kDots, table[cell.cls + (b >> 4)], kHalf);
            std::memcpy(dst + x * kDots + kHalf, table[cell.cls + (b & 0x0F)], kHalf);
        }
    } else {
        // Between the glyph lines and the row's end: the background, or the
        // colour where reversed.
        for (int x = 0; x < kCells; ++x) {
            const uint8_t *bg = table[row.cell[x].cls];
            std::memcpy(dst + x * kDots, bg, kHalf);
            std::memcpy(dst + x * kDots + kHalf, bg, kHalf);
        }
    }

    if ((row.summary & kAttrUnderline) && last_line) {
        for (int x = 0; x < kCells; ++x) {
            const TextCell &cell = row.cell[x];
            if (!(cell.flags & kAttrUnderline)) continue;
            const uint8_t *lit = table[(cell.cls & 0x70) + 0x0F];
            std::memcpy(dst + x * kDots, lit, kHalf);
            std::memcpy(dst + x * kDots + kHalf, lit, kHalf);
        }
    }
    if ((row.summary & kAttrVerticalLine) && !(gdc.mode1 & kMode1SimpleGraphics)) {
        for (int x = 0; x < kCells; ++x) {
            const TextCell &cell = row.cell[x];
            if (!(cell.flags & kAttrVerticalLine)) continue;
            const uint8_t ink = static_cast<uint8_t>((cell.cls & 0x70) + 0x10);
            // The line sits on the fifth dot; a 40-column cell shows it on
            // both halves rather than as one doubled dot.
            dst[x * kDots + 4] |= ink;
            if (k40) dst[x * kDots + 12] |= ink;
        }
    }
}

// One GDC scroll partition: start address and length in raster lines.
// The rows are walked with the GDC and CRTC counters of TextRowWalk.
template <bool k40> void draw_layer(int all) {
    TextRenderState &t = text_render_state;
    if (all) t.user_chars_shown = 0;

    const int glyph_lines = std::min(crtc_regs.reg[kCrtcCl] & kCrtcRegisterMask, 16);
    TextRowWalk walk;
    const uint8_t *para = walk.para;
    const uint32_t cursor = para16(para, kGdcParaCsrw);
    const uint8_t cursor_lines[2] = {static_cast<uint8_t>(para[kGdcParaCsrform + 1] & kCsrformCursorTop),
                                     static_cast<uint8_t>(para[kGdcParaCsrform + 2] >> 3)};

    bool draw_row = false;
    TextRow &row = text_row;
    row.cursor_x = -1;
    row.summary = 0;

    const DisplayGeometry &geo = display_geometry;
    int pos = std::clamp(geo.text_top, 0, kLayerLines);
    const int end = std::clamp(geo.text_end, 0, kLayerLines);
    uint8_t *dst = screen_text_layer + static_cast<ptrdiff_t>(pos) * kLayerPitch;

    while (pos < end) {
        if (walk.next_row()) {
            const uint32_t address = walk.row_address;
            draw_row = all || row_marked(address);
            if (draw_row) {
                fetch_row<k40>(row, address);
                row.cursor_x = cursor_cell<k40>(address, cursor);
            } else {
                row.cursor_x = -1;
                row.summary = 0;
            }
        }
        if (walk.line_shown()) {
            const int line = walk.line;
            if (draw_row) {
                screen_renewal_map[pos] |= kRenewText;
                draw_line<k40>(dst, row, line, glyph_lines, line + 1 == walk.row_end, line == 0, cursor_lines);
            }
            ++pos;
            dst += kLayerPitch;
            walk.advance_shown();
        }
        walk.end_line();
    }
    std::memset(tram_dirty_map, 0, sizeof(tram_dirty_map));
}

void mark_cell(uint32_t cell) {
    tram_dirty_map[cell & kTextCellMask] |= kTramDirtyCell;
}

} // namespace

void text_layer_init() {
    // A new machine starts its blink clock and cursor afresh.
    text_render_state = TextRenderState{};
    for (int i = 0; i < kTextPatternEntries; ++i) {
        // The cursor classes are the plain ones with normal and reverse swapped.
        const int base = (i & kTextClassCursor) ? (i ^ kTextClassCursor ^ kTextClassReverse) : i;
        const uint8_t colour = static_cast<uint8_t>(((base >> 4) & 7) + 1) << 4;
        const bool reverse = base & kTextClassReverse;
        for (int dot = 0; dot < 4; ++dot) {
            const bool lit = ((base >> (3 - dot)) & 1) != reverse;
            const uint8_t value = lit ? colour : 0;
            text_pattern_table[i][dot] = value;
            text_pattern_table_doubled[i][2 * dot] = value;
            text_pattern_table_doubled[i][2 * dot + 1] = value;
        }
    }
}

bool text_layer_update_blink() {
    TextRenderState &t = text_render_state;
    const uint8_t *para = gdc.unit[kGdcMaster].para;
    bool marked = false;
    if (t.blink_update & 1) {
        uint8_t visible = 0;
        if (para[kGdcParaCsrform] & kCsrformCursorOn)
            visible = (para[kGdcParaCsrform + 1] & kCsrformBlinkDisable) ? 1 : (t.blink_phase & 1);
        t.cursor_visible = visible;
        const uint16_t address = para16(para, kGdcParaCsrw);
        if (visible != t.cursor_drawn || address != t.cursor_address) {
            if (t.cursor_drawn && t.cursor_address < kTextCellCount) mark_cell(t.cursor_address);
            if (visible && address < kTextCellCount) mark_cell(address);
            t.cursor_drawn = visible;
            t.cursor_address = address;
            marked = true;
        }
    }
    if (t.blink_update & 2) {
        t.blink_attr_on = (t.blink_phase & 3) != 0;
        if (t.blink_attr_present) {
            bool found = false;
            for (uint32_t n = 0; n < kTextCellCount; ++n) {
                if (main_memory[kTextAttributes + 2 * n] & kAttrBlink) {
                    mark_cell(n);
                    found = true;
                }
            }
            t.blink_attr_present = found;
            marked |= found;
        }
    }
    t.blink_update = 0;
    return marked;
}

void text_layer_draw80(int all) {
    draw_layer<false>(all);
}

void text_layer_draw40(int all) {
    draw_layer<true>(all);
}
