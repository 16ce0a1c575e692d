#pragma once
// Reads text back out of an RGBA frame, the way a person reads the screen:
// each 8x16 cell (and each pair of cells, for a full-width character) is
// matched against the `font_rom` glyphs drawn in one ink colour. Boot and
// screen tests use it to check what the machine shows.
//
// The glyphs come from `font_rom` as it stands when the reader is built, so
// load the font the frame was drawn with first.
#include <cstdint>
#include <string>
#include <unordered_map>

// A frame of R, G, B, A bytes, `stride` bytes a line.
struct RgbaFrame {
    const uint8_t *pixels;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
};

class ScreenTextReader {
  public:
    // Takes the glyphs of the printable ANK codes (20h-7Eh, A1h-DFh) and of
    // every full-width JIS code (first byte 21h-7Eh, bar the half-width rows
    // 29h-2Bh) from `font_rom`.
    ScreenTextReader();

    // The text of character row `row` (16 lines a row from the top, 8 dots a
    // column from the left) in UTF-8. A dot is ink when its R, G, B equal
    // `ink` (0xRRGGBB); every other dot is paper. An empty cell reads as a
    // space, a full-width character as one character over two cells, a cell
    // that matches no glyph as '?'. Trailing spaces are cut.
    std::string row(const RgbaFrame &frame, int row, uint32_t ink) const;

    // The JIS code (first byte high) or ANK code (below 100h) of the glyph
    // with these 16 lines of 8 dots (`wide` = false) or 16 lines of 16 dots
    // as left byte, right byte (`wide` = true); -1 when none matches.
    int lookup(const uint8_t *lines, bool wide) const;

  private:
    std::unordered_map<std::string, uint16_t> narrow_; // 16 bytes -> ANK code
    std::unordered_map<std::string, uint16_t> wide_;   // 32 bytes -> JIS code
};

// UTF-8 of an ANK code (ASCII or half-width katakana) or a JIS code.
std::string screen_text_utf8(uint16_t code);
