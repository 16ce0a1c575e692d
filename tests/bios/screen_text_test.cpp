// The screen text reader on frames drawn here from the built-in font.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/font.h"
#include "tests/bios/screen_text.h"

namespace {

// Draws text into a blank 640x400 RGBA frame from the same font ROM the reader is checked against,
// then compares what the reader returns with the expected UTF-8. The text and kanji helpers find
// glyph bytes in the ROM and pass them through draw to dot, which writes the pixels. The font must
// be loaded before any glyph is drawn. One reader serves the whole suite, while each test gets its
// own pixels.
constexpr uint32_t kWidth = 640, kHeight = 400;
constexpr uint32_t kWhite = 0xFFFFFF, kRed = 0xFF0000;

class ScreenTextTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        font_init();
        font_load("", 1, "");
        reader_ = new ScreenTextReader();
    }
    static void TearDownTestSuite() {
        delete reader_;
        reader_ = nullptr;
    }
    void SetUp() override {
        pixels_.assign(size_t(kWidth) * kHeight * 4, 0);
        // Alpha is set here once, since dot writes only red, green and blue.
        for (size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 0xFF;
    }
    RgbaFrame frame() const { return RgbaFrame{pixels_.data(), kWidth, kHeight, kWidth * 4}; }
    void dot(uint32_t x, uint32_t y, uint32_t colour) {
        uint8_t *p = &pixels_[(size_t(y) * kWidth + x) * 4];
        p[0] = uint8_t(colour >> 16), p[1] = uint8_t(colour >> 8), p[2] = uint8_t(colour);
    }
    // Glyph lines into the cell at (column, row), `width` 8 or 16 dots.
    void draw(int column, int row, const uint8_t *left, const uint8_t *right, uint32_t colour) {
        for (uint32_t line = 0; line < 16; line++)
            for (uint32_t x = 0; x < 16; x++) {
                const uint8_t *half = x < 8 ? left : right;
                // Bit 7 is the leftmost dot. A null half leaves its eight dots untouched, so
                // half-width glyphs do not disturb the next cell. Column 5, row 3 starts at dot
                // (40, 48).
                if (half && (half[line] & (0x80 >> (x & 7)))) dot(column * 8 + x, row * 16 + line, colour);
            }
    }
    void text(int column, int row, const char *ank, uint32_t colour) {
        // The cast keeps bytes above 7Fh from becoming negative offsets where char is signed.
        for (; *ank; ank++, column++) draw(column, row, font_rom + kFontAnk16 + uint8_t(*ank) * 16, nullptr, colour);
    }
    void kanji(int column, int row, std::initializer_list<uint16_t> codes, uint32_t colour) {
        for (uint16_t code : codes) {
            const uint8_t *left = font_rom + font_kanji_offset(code >> 8, code & 0xFF);
            draw(column, row, left, left + kFontRightHalf, colour);
            column += 2;
        }
    }
    static ScreenTextReader *reader_;
    std::vector<uint8_t> pixels_;
};
ScreenTextReader *ScreenTextTest::reader_ = nullptr;

TEST_F(ScreenTextTest, ReadsHalfAndFullWidthTextAtItsColumns) {
    text(5, 3, "Hello, PC-98!", kWhite);
    // Five kanji take two columns each, 22 to 31, so the "OK" below starts at 32.
    kanji(22, 12, {0x2537, 0x2539, 0x2546, 0x2560, 0x2472}, kWhite);
    text(32, 12, "OK", kWhite);
    draw(0, 20, font_rom + kFontAnk16 + 0xB1 * 16, nullptr, kWhite); // half-width katakana A
    EXPECT_EQ(reader_->row(frame(), 3, kWhite), "     Hello, PC-98!");
    EXPECT_EQ(reader_->row(frame(), 12, kWhite), std::string(22, ' ') + "システムをOK");
    EXPECT_EQ(reader_->row(frame(), 20, kWhite), "ｱ");
    EXPECT_EQ(reader_->row(frame(), 0, kWhite), "");
}

TEST_F(ScreenTextTest, OnlyTheInkColourCountsAndUnknownCellsReadAsQuestionMarks) {
    text(0, 1, "red", kRed);
    // Ink of another colour counts as background, so the row reads as blank.
    EXPECT_EQ(reader_->row(frame(), 1, kWhite), "");
    EXPECT_EQ(reader_->row(frame(), 1, kRed), "red");
    // A hollow box, expected to match no glyph in the font.
    const uint8_t blot[16] = {0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81,
                              0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF};
    draw(3, 2, blot, nullptr, kWhite);
    text(4, 2, "x", kWhite);
    EXPECT_EQ(reader_->row(frame(), 2, kWhite), "   ?x");
}

TEST_F(ScreenTextTest, LookupAndUtf8OfSingleGlyphs) {
    EXPECT_EQ(reader_->lookup(font_rom + kFontAnk16 + 'A' * 16, false), 'A');
    const uint8_t empty[32] = {};
    // A blank pattern has no code, although row turns blank cells before text into spaces.
    EXPECT_EQ(reader_->lookup(empty, true), -1);
    EXPECT_EQ(screen_text_utf8(0x3021), "亜");
    EXPECT_EQ(screen_text_utf8('~'), "~");
}

} // namespace
