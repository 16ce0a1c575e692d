// BMP header builders and the check the font loader uses on "font.bmp".
#include "util/bmp.h"

#include <cstring>

namespace {

// The top byte is widened to unsigned before the shift: as a promoted int, a value of 80h or more
// would be shifted into the sign bit.
std::uint32_t le32(const std::uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void put32(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// 54 bytes, which is also the pixel offset of an image without a palette.
constexpr std::uint32_t HEADERS_SIZE = 14 + 40;

// Pixel bytes of the whole image, or -1 when it does not describe a bitmap
// whose sizes fit the 32-bit fields of the format.
std::int64_t image_bytes(std::int32_t width, std::int32_t height, std::uint16_t bit_count) {
    if (width <= 0 || height == 0 || bit_count == 0 || bit_count > 32) return -1;
    // Widened before the negation, since -INT32_MIN does not fit 32 bits.
    std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    std::int64_t bytes = static_cast<std::int64_t>(bmp_row_size(width, bit_count)) * rows;
    // The 1024 bytes are the largest palette, 256 entries of 4 bytes. They are held back at every
    // bit count, so that headers, palette and pixels still add up within 32 bits.
    return bytes > 0xFFFFFFFFll - HEADERS_SIZE - 1024 ? -1 : bytes;
}

} // namespace

std::uint32_t bmp_row_size(std::int32_t width, std::uint16_t bit_count) {
    if (width <= 0) return 0;
    // At 24 bits a width of 3 gives (72 + 7) / 8 = 9 bytes, padded to 12; at 1 bit a width of 9
    // gives 2, padded to 4.
    std::uint64_t bytes = (static_cast<std::uint64_t>(bit_count) * static_cast<std::uint64_t>(width) + 7) / 8;
    return static_cast<std::uint32_t>((bytes + 3) & ~std::uint64_t{3});
}

std::uint32_t bmp_make_info_header(BmpInfoHeader *info, const BmpImage *image) {
    if (info == nullptr || image == nullptr) return 0;
    // Measured before the memset, so that a refused image leaves the caller's header as it was.
    std::int64_t bytes = image_bytes(image->width, image->height, image->bit_count);
    if (bytes < 0) return 0;
    std::memset(info, 0, sizeof(*info));
    put32(info->header_size, sizeof(BmpInfoHeader));
    put32(info->width, static_cast<std::uint32_t>(image->width));
    // A negative height is stored as its two's complement bits, which the cast after le32 turns
    // back into the same number.
    put32(info->height, static_cast<std::uint32_t>(image->height));
    put16(info->planes, 1);
    put16(info->bit_count, image->bit_count);
    put32(info->image_size, static_cast<std::uint32_t>(bytes));
    if (image->bit_count <= 8) {
        put32(info->colours_used, 1u << image->bit_count);
        put32(info->colours_important, 1u << image->bit_count);
    }
    return static_cast<std::uint32_t>(bytes);
}

std::uint32_t bmp_make_file_header(BmpFileHeader *file, const BmpInfoHeader *info) {
    if (info == nullptr) return 0;
    auto width = static_cast<std::int32_t>(le32(info->width));
    auto height = static_cast<std::int32_t>(le32(info->height));
    std::uint16_t bits = le16(info->bit_count);
    // The size is worked out again from the dimensions; the header's own image_size is not
    // consulted.
    std::int64_t bytes = image_bytes(width, height, bits);
    if (bytes < 0) return 0;
    std::uint32_t offset = HEADERS_SIZE;
    if (bits <= 8) {
        // A colour count of 0 means the full palette the bit count allows.
        std::uint32_t full = 1u << bits;
        std::uint32_t used = le32(info->colours_used);
        // With 8 bits, 16 colours used give 54 + 64 = 118, while 0 or 300 count as 256 and give
        // 1078.
        offset += 4 * (used == 0 || used > full ? full : used);
    }
    // Without a file header the call only computes the size.
    if (file) {
        std::memset(file, 0, sizeof(*file));
        file->type[0] = 'B';
        file->type[1] = 'M';
        put32(file->pixel_offset, offset);
    }
    // Cannot wrap: image_bytes left room for the largest offset.
    return offset + static_cast<std::uint32_t>(bytes);
}

int bmp_check_info_header(const BmpInfoHeader *info, BmpImage *result) {
    if (info == nullptr || result == nullptr) return 1;
    auto width = static_cast<std::int32_t>(le32(info->width));
    auto height = static_cast<std::int32_t>(le32(info->height));
    // INT32_MIN is refused because a top-down height is negated to get the row count, and this one
    // has no positive 32-bit counterpart.
    if (le32(info->header_size) != sizeof(BmpInfoHeader) || le16(info->planes) != 1 ||
        le32(info->compression) != 0 || width <= 0 || height == 0 || height == INT32_MIN)
        return 1;
    // Reached only once every check has passed, so a refusal leaves the result unwritten.
    result->width = width;
    result->height = height;
    result->bit_count = le16(info->bit_count);
    return 0;
}
