/*
 * Checks the bitmap header helpers: image dimensions go into an info header, and that header then
 * yields the file header and total file size, or is checked and turned back into dimensions.
 * Expected values are literal bytes and sums worked out by hand, so a layout or padding change
 * shows up at once. The later tests patch single header fields to reach states the builder itself
 * does not produce. Refusals are tested by return value and, in places, by sentinel contents that
 * must survive.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "util/bmp.h"

namespace {

// The top byte is cast before shifting because a promoted int could not hold a set bit 31.
std::uint32_t le32(const std::uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Writes byte by byte, lowest first, so neither the host's byte order nor the field's alignment
// matters.
void put32(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The builder's result is dropped, so pass only dimensions it accepts: a refused image leaves the
// returned header uninitialized.
BmpInfoHeader make(std::int32_t width, std::int32_t height, std::uint16_t bits) {
    BmpInfoHeader info;
    BmpImage image{width, height, bits};
    bmp_make_info_header(&info, &image);
    return info;
}

} // namespace

// The kanji font bitmap: 2048 x 2048 pixels at one bit per pixel.
TEST(Bmp, FontBitmapHeaders) {
    BmpInfoHeader info;
    // The filler makes any byte the builder fails to write show up in the comparison below.
    std::memset(&info, 0xAA, sizeof(info));
    BmpImage image{2048, 2048, 1};
    // 2048 pixels at one bit are 256 bytes a row, times 2048 rows.
    EXPECT_EQ(bmp_make_info_header(&info, &image), 524288u);
    const std::uint8_t expected_info[40] = {40, 0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0,
                                            0,  0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&info, expected_info, 40), 0);

    BmpFileHeader file;
    std::memset(&file, 0xAA, sizeof(file));
    // 14 + 40 header bytes, 8 for two palette entries and 524288 of pixels; the pixels start at
    // 62.
    EXPECT_EQ(bmp_make_file_header(&file, &info), 524350u);
    const std::uint8_t expected_file[14] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&file, expected_file, 14), 0);
    EXPECT_EQ(bmp_make_file_header(nullptr, &info), 524350u);

    BmpImage seen{};
    EXPECT_EQ(bmp_check_info_header(&info, &seen), 0);
    EXPECT_EQ(seen.width, 2048);
    EXPECT_EQ(seen.height, 2048);
    EXPECT_EQ(seen.bit_count, 1);
}

TEST(Bmp, RowSizeAndPalette) {
    // Rows are padded to four bytes: 33 pixels at one bit need 5 bytes, stored as 8, so two rows
    // take 16.
    struct Case {
        std::int32_t width, height;
        std::uint16_t bits;
        std::uint32_t image_size, file_size;
    } cases[] = {
        {1, 1, 1, 4, 54 + 8 + 4},
        {33, 2, 1, 16, 54 + 8 + 16},
        {5, 1, 4, 4, 54 + 64 + 4},
        {3, 3, 24, 36, 54 + 36},               // 9 bytes a row, padded to 12; no palette
        {640, -400, 8, 256000, 1078 + 256000}, // top-down: |height| rows; 256 colours
        {7, 1, 32, 28, 54 + 28},
    };
    for (const auto &c : cases) {
        BmpInfoHeader info;
        BmpImage image{c.width, c.height, c.bits};
        EXPECT_EQ(bmp_make_info_header(&info, &image), c.image_size) << c.width << "x" << c.height;
        EXPECT_EQ(bmp_make_file_header(nullptr, &info), c.file_size) << c.width << "x" << c.height;
    }
    EXPECT_EQ(bmp_row_size(0, 8), 0u);
    EXPECT_EQ(bmp_row_size(-5, 8), 0u);
}

TEST(Bmp, PaletteFollowsColoursUsed) {
    BmpInfoHeader info = make(16, 16, 8);
    put32(info.colours_used, 16);
    // 16 entries of four bytes make 64, and 16 x 16 pixels at one byte each make 256.
    EXPECT_EQ(bmp_make_file_header(nullptr, &info), 54u + 64 + 256);
    put32(info.colours_used, 0); // 0 means the full 256
    EXPECT_EQ(bmp_make_file_header(nullptr, &info), 54u + 1024 + 256);
    put32(info.colours_used, 100000); // never more than the bit count allows
    EXPECT_EQ(bmp_make_file_header(nullptr, &info), 54u + 1024 + 256);
}

TEST(Bmp, CheckRefusesWhatIsNotAPlainBitmap) {
    struct Case {
        const char *what;
        int offset; // byte to patch
        std::uint32_t value;
    } cases[] = {
        {"run-length compression", 16, 1},
        {"height 0", 8, 0},
        {"header size 12", 0, 12},
        {"header size 108", 0, 108},
        {"two planes", 12, 2},
        {"width 0", 4, 0},
        {"negative width", 4, 0xFFFFFFFF},
        {"height -2^31", 8, 0x80000000},
    };
    for (const auto &c : cases) {
        BmpInfoHeader info = make(2048, 2048, 1);
        auto *bytes = reinterpret_cast<std::uint8_t *>(&info);
        // The plane count is only 16 bits wide; a 32-bit write would also clear the bit count
        // behind it and blur which field caused the refusal.
        if (c.offset == 12) {
            bytes[12] = static_cast<std::uint8_t>(c.value);
        } else {
            put32(bytes + c.offset, c.value);
        }
        // Width 1 must survive, showing that a refused header does not reach the output.
        BmpImage seen{1, 2, 3};
        EXPECT_EQ(bmp_check_info_header(&info, &seen), 1) << c.what;
        EXPECT_EQ(seen.width, 1) << c.what;
    }
    BmpInfoHeader top_down = make(8, -8, 1);
    BmpImage seen{};
    EXPECT_EQ(bmp_check_info_header(&top_down, &seen), 0);
    EXPECT_EQ(seen.height, -8);
    EXPECT_EQ(bmp_check_info_header(nullptr, &seen), 1);
    EXPECT_EQ(bmp_check_info_header(&top_down, nullptr), 1);
}

TEST(Bmp, BuildersRefuseImpossibleImages) {
    struct Case {
        std::int32_t width, height;
        std::uint16_t bits;
    } cases[] = {{0, 8, 1}, {-8, 8, 1}, {8, 0, 1}, {8, 8, 0}, {8, 8, 33}, {0x7FFFFFFF, 0x7FFFFFFF, 32}};
    // The last case overflows: one row alone would need more bytes than 32 bits can count.
    for (const auto &c : cases) {
        BmpInfoHeader info;
        std::memset(&info, 0x5A, sizeof(info));
        BmpImage image{c.width, c.height, c.bits};
        EXPECT_EQ(bmp_make_info_header(&info, &image), 0u) << c.width << "x" << c.height << "x" << c.bits;
        EXPECT_EQ(info.header_size[0], 0x5A); // untouched
        // The refused build left only filler, so the bad dimensions are put in by hand to make the
        // file header builder reject them itself.
        put32(info.header_size, 40);
        put32(info.width, static_cast<std::uint32_t>(c.width));
        put32(info.height, static_cast<std::uint32_t>(c.height));
        info.bit_count[0] = static_cast<std::uint8_t>(c.bits);
        info.bit_count[1] = 0;
        EXPECT_EQ(bmp_make_file_header(nullptr, &info), 0u);
    }
    BmpImage image{8, 8, 1};
    EXPECT_EQ(bmp_make_info_header(nullptr, &image), 0u);
    BmpInfoHeader info;
    EXPECT_EQ(bmp_make_info_header(&info, nullptr), 0u);
    EXPECT_EQ(bmp_make_file_header(nullptr, nullptr), 0u);
    // One byte a row, padded to 4, times 8 rows.
    EXPECT_EQ(le32(make(8, 8, 1).image_size), 32u);
}
