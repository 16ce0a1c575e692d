// Text read back from an RGBA frame against the glyphs of `font_rom`.
#include "tests/bios/screen_text.h"

#include "display/font.h"
#include "util/codecnv.h"

namespace {

// Turns pixels back into characters by using the bit pattern of a cell as a lookup key. The
// constructor fills two maps from `font_rom`, one for single cells and one for pairs of cells.
// `row` samples the frame with `cell_lines`, tries the pair first and then the single cell, and
// passes the code it finds to `screen_text_utf8`. Both sides must build their keys in the same
// byte order, or nothing matches.
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;

// Alpha is ignored. The offset is computed in `size_t`, so a large frame cannot overflow 32 bits.
bool is_ink(const RgbaFrame &frame, uint32_t x, uint32_t y, uint32_t ink) {
    const uint8_t *p = frame.pixels + size_t(y) * frame.stride + size_t(x) * 4;
    return p[0] == ((ink >> 16) & 0xFF) && p[1] == ((ink >> 8) & 0xFF) && p[2] == (ink & 0xFF);
}

// The 16 lines of 8 dots of cell (column, row), bit 7 leftmost; dots outside
// the frame are paper.
void cell_lines(const RgbaFrame &frame, int column, int row, uint32_t ink, uint8_t lines[kCellHeight]) {
    for (int line = 0; line < kCellHeight; line++) {
        uint8_t bits = 0;
        // A negative row or column wraps to a huge unsigned value, fails the bounds test and reads
        // as paper.
        const uint32_t y = uint32_t(row * kCellHeight + line);
        for (int dot = 0; dot < kCellWidth; dot++) {
            const uint32_t x = uint32_t(column * kCellWidth + dot);
            if (x < frame.width && y < frame.height && is_ink(frame, x, y, ink)) bits |= uint8_t(0x80 >> dot);
        }
        lines[line] = bits;
    }
}

bool blank(const uint8_t *bytes, size_t length) {
    for (size_t i = 0; i < length; i++)
        if (bytes[i]) return false;
    return true;
}

// The explicit length keeps zero bytes, which are common in glyph lines and would otherwise cut
// the key short.
std::string key(const uint8_t *bytes, size_t length) {
    return std::string(reinterpret_cast<const char *>(bytes), length);
}

} // namespace

std::string screen_text_utf8(uint16_t code) {
    if (code < 0x80) return std::string(1, char(code));
    uint16_t unit[2] = {};
    if (code < 0x100) {
        // Code B1h gives FF61h + 10h = FF71h. The reader stores no code from 7Fh to A0h, so the
        // subtraction cannot go negative for text it has read.
        unit[0] = uint16_t(0xFF61 + (code - 0xA1)); // JIS X 0201 katakana
    } else {
        const char jis[2] = {char(code >> 8), char(code & 0xFF)};
        if (codecnv_jis_to_ucs2(nullptr, unit, 2, jis, 2, CODECNV_JIS_KANJI) != 1) return "?";
    }
    char out[8];
    const int length = codecnv_ucs2_to_utf8(out, sizeof out, unit, 1);
    return std::string(out, size_t(length));
}

ScreenTextReader::ScreenTextReader() {
    for (uint32_t code = 0x20; code < 0xE0; code++) {
        if (code >= 0x7F && code < 0xA1) continue;
        const uint8_t *glyph = font_rom + kFontAnk16 + code * kFontSlotSize;
        // Blank glyphs are left out, since `row` handles empty cells itself. `emplace` keeps the
        // first entry, so of two codes with the same glyph the lower one wins.
        if (!blank(glyph, kCellHeight)) narrow_.emplace(key(glyph, kCellHeight), uint16_t(code));
    }
    for (uint32_t first = 0x21; first <= 0x7E; first++) {
        if (first >= 0x29 && first <= 0x2B) continue; // half-width rows
        for (uint32_t second = 0x21; second <= 0x7E; second++) {
            const uint8_t *left = font_rom + font_kanji_offset(first, second);
            uint8_t glyph[2 * kCellHeight];
            // The font keeps the two halves apart; the key interleaves them line by line, just as
            // `row` builds its pair.
            for (int line = 0; line < kCellHeight; line++) {
                glyph[2 * line] = left[line];
                glyph[2 * line + 1] = left[kFontRightHalf + line];
            }
            if (!blank(glyph, sizeof glyph)) wide_.emplace(key(glyph, sizeof glyph), uint16_t(first << 8 | second));
        }
    }
}

int ScreenTextReader::lookup(const uint8_t *lines, bool wide) const {
    const auto &map = wide ? wide_ : narrow_;
    const auto it = map.find(key(lines, wide ? 2 * kCellHeight : kCellHeight));
    return it == map.end() ? -1 : it->second;
}

std::string ScreenTextReader::row(const RgbaFrame &frame, int row, uint32_t ink) const {
    const int columns = int(frame.width) / kCellWidth;
    std::string text;
    for (int column = 0; column < columns;) {
        uint8_t left[kCellHeight];
        cell_lines(frame, column, row, ink, left);
        // Pairs come first, because the left half of a full-width character could otherwise be
        // taken for a narrow one. The last column has no neighbour and is only tried as a single
        // cell.
        if (column + 1 < columns) {
            uint8_t right[kCellHeight], pair[2 * kCellHeight];
            cell_lines(frame, column + 1, row, ink, right);
            for (int line = 0; line < kCellHeight; line++) {
                pair[2 * line] = left[line];
                pair[2 * line + 1] = right[line];
            }
            const int code = blank(pair, sizeof pair) ? -1 : lookup(pair, true);
            if (code >= 0) {
                text += screen_text_utf8(uint16_t(code));
                column += 2;
                continue;
            }
        }
        if (blank(left, sizeof left)) {
            text += ' ';
        } else {
            const int code = lookup(left, false);
            text += code >= 0 ? screen_text_utf8(uint16_t(code)) : std::string("?");
        }
        column++;
    }
    // For a row of spaces only, `find_last_not_of` returns npos, and npos + 1 wraps to 0, which
    // erases the whole string.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}
