#pragma once
// Windows bitmap (BMP) headers: the 14-byte file header and the 40-byte
// BITMAPINFOHEADER, kept as the little-endian bytes they are on disk so a
// header can be read from or written to a file as it stands.
#include <cstdint>

struct BmpFileHeader {
    std::uint8_t type[2];      // "BM"
    std::uint8_t file_size[4]; // left 0 by bmp_make_file_header
    std::uint8_t reserved1[2];
    std::uint8_t reserved2[2];
    std::uint8_t pixel_offset[4]; // from the start of the file
};
static_assert(sizeof(BmpFileHeader) == 14);

struct BmpInfoHeader {
    std::uint8_t header_size[4]; // 40
    std::uint8_t width[4];       // signed
    std::uint8_t height[4];      // signed; negative for a top-down image
    std::uint8_t planes[2];      // 1
    std::uint8_t bit_count[2];
    std::uint8_t compression[4]; // 0 uncompressed, 1 RLE8, 2 RLE4, 3 bit fields
    std::uint8_t image_size[4];
    std::uint8_t x_pixels_per_metre[4];
    std::uint8_t y_pixels_per_metre[4];
    std::uint8_t colours_used[4];
    std::uint8_t colours_important[4];
};
static_assert(sizeof(BmpInfoHeader) == 40);

// Image description given to the builder and returned by the check.
struct BmpImage {
    std::int32_t width;
    std::int32_t height;     // negative for a top-down image
    std::uint16_t bit_count; // bits per pixel
};

// Bytes in one pixel row: (bits x width + 7) / 8 rounded up to a multiple of
// 4; 0 for a width that is not positive.
std::uint32_t bmp_row_size(std::int32_t width, std::uint16_t bit_count);

// Fills a zeroed info header for the image (planes 1; for up to 8 bits per
// pixel, colours used and important = 2^bits) and returns the image size
// (row size x |height|). 0, with the header untouched, when a pointer is
// missing or the image is not a valid uncompressed bitmap (width not positive,
// height 0, bit count 0 or above 32, more than 4 GB of pixels).
std::uint32_t bmp_make_info_header(BmpInfoHeader *info, const BmpImage *image);

// Returns the file size (pixel offset + image size) of a bitmap with this
// info header, the pixel offset being 54 plus 4 bytes per palette entry (for
// up to 8 bits per pixel: colours used, at most 2^bits, where 0 means 2^bits).
// With a file header given it is zeroed and gets "BM" and the pixel offset.
// 0 when the info header is missing or its sizes are not representable.
std::uint32_t bmp_make_file_header(BmpFileHeader *file, const BmpInfoHeader *info);

// 0 and the image's width, height and bit count when the info header
// describes an uncompressed bitmap (header size 40, 1 plane, compression 0,
// width above 0, height not 0); 1 (refused) otherwise or for a missing pointer.
int bmp_check_info_header(const BmpInfoHeader *info, BmpImage *result);
