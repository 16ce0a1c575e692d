// Font file loaders: a 2048x2048 one-bit BMP, the flat FONT.ROM image, the
// kanji ROM sets of the PC-8801, FM-7 and X1, and CGROM.DAT. Every file is
// outside input: it is read whole, at exactly its format's size, into a
// buffer of its own, and only whole glyphs at fixed offsets inside that
// buffer are copied into `font_rom`. A missing or short file fills nothing.
#include <cstring>
#include <memory>
#include <new>

#include "display/font.h"
#include "util/bmp.h"
#include "util/file.h"
#include "util/text.h"

namespace {

using Buffer = std::unique_ptr<uint8_t[]>;

// A failed allocation comes back as a null Buffer instead of an exception, so callers must test
// the pointer. The bytes start uninitialised and may be used only after a read has filled them
// completely.
Buffer allocate(size_t size) {
    return Buffer(new (std::nothrow) uint8_t[size]);
}

// Reads the first `size` bytes of the file into `buffer`; false when the file
// is missing or shorter.
bool read_exact(const char *path, uint8_t *buffer, size_t size) {
    // A longer file is accepted and its tail ignored. After a false result the buffer may hold
    // part of a file, so its contents must not be used.
    FileHandle *file = file_open_read(path);
    if (!file) return false;
    const bool whole = file_read(file, buffer, size) == size;
    file_close(file);
    return whole;
}

// Failure to allocate, a missing file and a short file all end in the same null Buffer, so one
// null test in the caller covers them.
Buffer read_file(const char *path, size_t size) {
    Buffer buffer = allocate(size);
    if (buffer && !read_exact(path, buffer.get(), size)) buffer.reset();
    return buffer;
}

// `name` in the folder of `path`.
struct SiblingPath {
    // The path is stored inside the object. Callers pass the text of a temporary, which lives
    // until the end of that full expression: long enough for the read call, but the pointer must
    // not be kept.
    char text[FILE_PATH_CAPACITY];
    SiblingPath(const char *path, const char *name) {
        std::strncpy(text, path, sizeof text - 1);
        // strncpy writes no terminator when the path fills the array, and the two path helpers
        // below need a terminated string.
        text[sizeof text - 1] = '\0';
        file_cut_name(text);
        file_append_name(text, name, static_cast<int>(sizeof text));
    }
};

// ---- Placing glyphs -----------------------------------------------------------------

uint8_t *kanji(uint32_t first, uint32_t second) {
    // Gives the left half; the right half of the same glyph lies kFontRightHalf further on. For
    // JIS 3021h the left half is at 21100h and the right half at 21900h.
    return font_rom + font_kanji_offset(first, second);
}

// 32 bytes, line i = bytes 2i (left) and 2i+1 (right).
void put_interleaved(uint32_t first, uint32_t second, const uint8_t *glyph) {
    uint8_t *left = kanji(first, second);
    for (uint32_t i = 0; i < 16; ++i) {
        left[i] = glyph[2 * i];
        left[kFontRightHalf + i] = glyph[2 * i + 1];
    }
}

// `glyphs` points at code 0 of a full table, not at `first`, and `last` is inclusive. For A0h-DFh
// this copies 40h x 16 = 400h bytes from offset A00h of the table.
void put_ank16(const uint8_t *glyphs, uint32_t first, uint32_t last) {
    std::memcpy(font_rom + kFontAnk16 + first * kFontSlotSize, glyphs + first * kFontSlotSize,
                (last - first + 1) * kFontSlotSize);
}

// The one-byte codes the foreign sets define: 20h-7Fh and A0h-DFh.
void put_ank8_printable(const uint8_t *glyphs) {
    // font_store_ank8 expects a pointer to the first glyph it stores, so the source is advanced by
    // 8 bytes a code: A0h starts at 500h. Codes outside the two ranges keep the glyphs they
    // already had.
    font_store_ank8(glyphs + 0x20 * 8, 0x20, 0x60);
    font_store_ank8(glyphs + 0xA0 * 8, 0xA0, 0x40);
}

// Interleaved glyphs of rows `first_row`-`last_row` (JIS first byte 20h + row),
// cells 21h-7Eh, at the offsets `at` gives inside `data`.
template <typename At> void put_rows(const uint8_t *data, uint32_t first_row, uint32_t last_row, At at) {
    // Nothing here checks the offsets, so the caller must pass only rows that `at` maps inside the
    // buffer.
    for (uint32_t row = first_row; row <= last_row; ++row)
        for (uint32_t second = 0x21; second <= 0x7E; ++second)
            put_interleaved(0x20 + row, second, data + at(row, second));
}

bool any(uint8_t mask, uint8_t bits) {
    return (mask & bits) != 0;
}

// ---- BMP ----------------------------------------------------------------------------

constexpr int32_t kBmpSide = 2048;
// 2048 pixels at one bit each make 256 bytes a line, already a multiple of four, so the BMP lines
// carry no padding. The whole picture is 256 x 2048 = 80000h bytes.
constexpr uint32_t kBmpStride = kBmpSide / 8;
constexpr uint32_t kBmpImageSize = kBmpStride * kBmpSide;
constexpr size_t kBmpHeadersSize = sizeof(BmpFileHeader) + sizeof(BmpInfoHeader);

uint32_t le32(const uint8_t *p) {
    // The top byte is widened to unsigned before the shift, because a value of 80h or more shifted
    // by 24 would not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The pixel offset of a valid font BMP, or -1.
int64_t bmp_pixel_offset(const uint8_t *headers) {
    // The structures are copied out of the byte buffer, which need not be aligned for them.
    BmpFileHeader file;
    BmpInfoHeader info;
    std::memcpy(&file, headers, sizeof file);
    std::memcpy(&info, headers + sizeof file, sizeof info);
    if (file.type[0] != 'B' || file.type[1] != 'M') return -1;
    BmpImage image;
    if (bmp_check_info_header(&info, &image) != 0) return -1;
    // The glyph positions are fixed for this one geometry, and bmp_byte does no range check of its
    // own, so any other size or depth is rejected here.
    if (image.width != kBmpSide || image.height != kBmpSide || image.bit_count != 1) return -1;
    if (le32(info.image_size) != kBmpImageSize) return -1;
    // The 64-bit result keeps every 32-bit offset distinct from the -1 that marks a rejected
    // header.
    return le32(file.pixel_offset);
}

// One byte of the picture, top-down line `y`, byte column `x`, ink as 1.
uint8_t bmp_byte(const uint8_t *pixels, uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(~pixels[(kBmpSide - 1 - y) * kBmpStride + x]);
}

void bmp_put_rows(const uint8_t *pixels, uint32_t first, uint32_t last) {
    for (uint32_t f = first; f <= last; ++f)
        for (uint32_t s = 0x01; s <= 0x7F; ++s) {
            uint8_t *left = kanji(f, s);
            const uint32_t x = 2 * (f - 0x20);
            for (uint32_t i = 0; i < 16; ++i) {
                left[i] = bmp_byte(pixels, x, 16 * s + i);
                left[kFontRightHalf + i] = bmp_byte(pixels, x + 1, 16 * s + i);
            }
        }
}

// Each part is copied only while its bit is set, then the bit is cleared so that later loaders
// leave it alone. The picture gives no 8x8 ANK, so that bit passes through unchanged.
uint8_t bmp_place(const uint8_t *pixels, uint8_t mask) {
    // Code c is byte column c of the top 16 lines; the 256 codes take up the full 256-byte line.
    const auto ank = [&](uint32_t first, uint32_t last) {
        for (uint32_t c = first; c <= last; ++c)
            for (uint32_t i = 0; i < 16; ++i)
                font_rom[kFontAnk16 + c * kFontSlotSize + i] = bmp_byte(pixels, c, i);
    };
    if (mask & FONT_PART_ANK16_LOW) {
        ank(0x00, 0x7F);
        mask &= ~FONT_PART_ANK16_LOW;
    }
    if (mask & FONT_PART_ANK16_HIGH) {
        ank(0x80, 0xFF);
        mask &= ~FONT_PART_ANK16_HIGH;
    }
    // Rows 86-87 are the guest's user-defined characters and never loaded.
    if (mask & FONT_PART_ROWS_01_47) {
        bmp_put_rows(pixels, 0x21, 0x4F);
        mask &= ~FONT_PART_ROWS_01_47;
    }
    if (mask & FONT_PART_ROWS_48_85) {
        bmp_put_rows(pixels, 0x50, 0x75);
        mask &= ~FONT_PART_ROWS_48_85;
    }
    if (mask & FONT_PART_ROWS_88_95) {
        bmp_put_rows(pixels, 0x78, 0x7F);
        mask &= ~FONT_PART_ROWS_88_95;
    }
    return mask;
}

// The parts a BMP can supply. When none of them is missing, both BMP loaders return before looking
// at the image.
constexpr uint8_t kBmpParts = FONT_PART_ANK16_LOW | FONT_PART_ANK16_HIGH | FONT_PART_ROWS_01_47 |
                              FONT_PART_ROWS_48_85 | FONT_PART_ROWS_88_95;

// ---- FONT.ROM -----------------------------------------------------------------------

constexpr size_t kFontRomFileSize = 0x46800;
// The areas follow one another: 256 x 8 = 800h bytes of 8x8 ANK, 256 x 16 = 1000h of 8x16 ANK,
// then the rows at 96 x 32 = C00h each. The 45000h bytes left over are exactly 92 rows.
constexpr uint32_t kRomAnk8 = 0x0000;
constexpr uint32_t kRomAnk16 = 0x0800;
constexpr uint32_t kRomRows = 0x1800;
constexpr uint32_t kRomRowSize = 0xC00;

// 96 cells (20h-7Fh) a row; each glyph is its left half, then its right half.
void rom_put_rows(const uint8_t *data, uint32_t first_row, uint32_t last_row) {
    for (uint32_t row = first_row; row <= last_row; ++row)
        for (uint32_t s = 0x20; s <= 0x7F; ++s) {
            // Rows count from 1, so row 0 must not be passed. Row 16, cell 21h is at 1800h + 15 x
            // C00h + 20h = CC20h.
            const uint8_t *glyph = data + kRomRows + (row - 1) * kRomRowSize + (s - 0x20) * 32;
            uint8_t *left = kanji(0x20 + row, s);
            std::memcpy(left, glyph, 16);
            std::memcpy(left + kFontRightHalf, glyph + 16, 16);
        }
}

// ---- PC-8801 ------------------------------------------------------------------------

constexpr size_t kPc88KanjiSize = 0x20000;
constexpr size_t kPc88FntSize = 0x1800;

uint32_t kanji1_offset(uint32_t row, uint32_t s) {
    // Rows 1-7, in runs of 32 cells (400h bytes) a row. JIS 2121h is at 2000h + 400h + 20h =
    // 2420h. With s at 21h or above the result is never below 2000h, clear of the ANK glyphs at
    // the start of the file.
    if (row <= 7) return (s & 0x60) * 0x100 + row * 0x400 + (s & 0x1F) * 0x20;
    static constexpr uint32_t kBank[4] = {0x4000, 0x6000, 0x0000, 0x2000}; // rows 16-23, 24-31, 32-39, 40-47
    // Rows 16-47 only: for rows 8-15 the unsigned row - 16 would wrap and index far outside kBank.
    // Row 16, cell 21h is at 8000h + 4000h + 20h = C020h.
    return (s & 0x60) * 0x400 + kBank[(row - 16) / 8] + (row & 7) * 0x400 + (s & 0x1F) * 0x20;
}

uint32_t kanji2_offset(uint32_t row, uint32_t s) {
    // Rows 48-79 in four groups of eight. Row 49, cell 21h is at 8000h + 0 + 400h + 20h = 8420h.
    if (row <= 79) return (s & 0x60) * 0x400 + (row / 8 - 6) * 0x2000 + (row & 7) * 0x400 + (s & 0x1F) * 0x20;
    // Only two bits of the row are used, enough for rows 80-83; row 84 would land on the glyphs of
    // row 80. Row 80, cell 21h is at 2020h.
    return (s & 0x60) * 0x100 + (row & 3) * 0x400 + (s & 0x1F) * 0x20;
}

// ---- FM-7 ---------------------------------------------------------------------------

constexpr size_t kFm7SubsysSize = 0x800;
constexpr size_t kFm7KanjiSize = 0x20000;
constexpr uint32_t kFm7Ank16 = 0x5C00;

uint32_t fm7_offset(uint32_t row, uint32_t s) {
    const uint32_t base = row * 0x400 + (s & 0x1F) * 0x20;
    if (row <= 7) {
        static constexpr uint32_t kBank[4] = {0, 0, 0x4000, 0x2000}; // by S / 20h
        return base + kBank[(s >> 5) & 3];
    }
    // Each group of 32 cells adds 4000h. Rows 16-31 thus fill 8000h-13FFFh, and the extra 8000h
    // moves rows 32-47 behind them to 14000h-1FFFFh. Row 32, cell 21h is at 8000h + 20h + 4000h +
    // 8000h = 14020h.
    return base + ((s >> 5) & 3) * 0x4000 + (row >= 32 ? 0x8000 : 0);
}

// ---- X1 -----------------------------------------------------------------------------

constexpr size_t kX1Ank8Size = 0x800;
constexpr size_t kX1Ank16Size = 0x1000;
constexpr size_t kX1KanjiSize = 0x4AC00;

// Glyph index of a JIS code in FNT1616.X1, or -1 when the file has no cell for it.
int32_t x1_index(uint32_t jis) {
    // The file follows Shift JIS order in three runs stored back to back: 380h, 1770h and A70h
    // cells, 2560h in all, which at 32 bytes each is exactly kX1KanjiSize. Code 889Fh has index Fh
    // + 380h = 38Fh and lies at 71E0h.
    const uint32_t q = text_jis_to_sjis(static_cast<uint16_t>(jis));
    if (q >= 0x8140 && q <= 0x84BF) return static_cast<int32_t>(q - 0x8140);
    if (q >= 0x8890 && q <= 0x9FFF) return static_cast<int32_t>(q - 0x8890 + 0x380);
    if (q >= 0xE040 && q <= 0xEAAF) return static_cast<int32_t>(q - 0xE040 + 0x1AF0);
    return -1;
}

void x1_put_rows(const uint8_t *data, uint32_t first_row, uint32_t last_row) {
    for (uint32_t row = first_row; row <= last_row; ++row)
        for (uint32_t s = 0x21; s <= 0x7E; ++s) {
            const int32_t index = x1_index(((0x20 + row) << 8) | s);
            // Codes in the gaps between the runs, such as rows 9-15, are skipped and keep what
            // font_rom already holds.
            if (index >= 0) put_interleaved(0x20 + row, s, data + static_cast<uint32_t>(index) * 32);
        }
}

// ---- CGROM.DAT ----------------------------------------------------------------------

constexpr size_t kCgromDatSize = 0x3B800;
// The ANK tables end the file: 800h bytes of 8x8 from 3A000h, then 1000h of 8x16 up to 3B800h.
constexpr uint32_t kCgromDatAnk8 = 0x3A000;
constexpr uint32_t kCgromDatAnk16 = 0x3A800;

// Rows 9-15 are not in the file.
uint32_t cgrom_dat_offset(uint32_t row, uint32_t s) {
    // Row 16 follows row 8 directly: its index is 8, so its cell 21h is at 8 x 94 x 32 = 5E00h.
    return ((row <= 8 ? row - 1 : row - 8) * 94 + (s - 0x21)) * 32;
}

} // namespace

uint8_t font_load_bmp_image(const uint8_t *data, size_t size, uint8_t mask) {
    if (!any(mask, kBmpParts) || !data || size < kBmpHeadersSize) return mask;
    const int64_t offset = bmp_pixel_offset(data);
    // The offset is compared with the size first, so that the subtraction cannot wrap below zero
    // and let a truncated image through.
    if (offset < 0 || static_cast<uint64_t>(offset) > size || size - offset < kBmpImageSize) return mask;
    return bmp_place(data + offset, mask);
}

uint8_t font_load_bmp(const char *path, uint8_t mask) {
    if (!any(mask, kBmpParts)) return mask;
    FileHandle *file = file_open_read(path);
    if (!file) return mask;
    uint8_t headers[kBmpHeadersSize];
    Buffer pixels;
    // Only the headers and the pixel block are read, with a seek between them. Any failure leaves
    // `pixels` null and still reaches file_close.
    if (file_read(file, headers, sizeof headers) == sizeof headers) {
        const int64_t offset = bmp_pixel_offset(headers);
        if (offset >= 0 && file_seek(file, offset, FILE_SEEK_SET) == offset) {
            pixels = allocate(kBmpImageSize);
            if (pixels && file_read(file, pixels.get(), kBmpImageSize) != kBmpImageSize) pixels.reset();
        }
    }
    file_close(file);
    return pixels ? bmp_place(pixels.get(), mask) : mask;
}

uint8_t font_load_rom(const char *path, uint8_t mask) {
    // The mask is tested against the six real parts, since bits 6 and 7 stay set from font_load's
    // FFh and the mask as a whole never becomes zero.
    if (!any(mask, FONT_PARTS_ALL)) return mask;
    const Buffer data = read_file(path, kFontRomFileSize);
    if (!data) return mask;
    const uint8_t *d = data.get();
    if (mask & FONT_PART_ANK8) {
        font_store_ank8(d + kRomAnk8, 0, 256);
        mask &= ~FONT_PART_ANK8;
    }
    if (mask & FONT_PART_ANK16_LOW) {
        put_ank16(d + kRomAnk16, 0x00, 0x7F);
        mask &= ~FONT_PART_ANK16_LOW;
    }
    if (mask & FONT_PART_ANK16_HIGH) {
        put_ank16(d + kRomAnk16, 0x80, 0xFF);
        mask &= ~FONT_PART_ANK16_HIGH;
    }
    if (mask & FONT_PART_ROWS_01_47) {
        rom_put_rows(d, 1, 47);
        mask &= ~FONT_PART_ROWS_01_47;
    }
    if (mask & FONT_PART_ROWS_48_85) {
        rom_put_rows(d, 48, 85);
        mask &= ~FONT_PART_ROWS_48_85;
    }
    if (mask & FONT_PART_ROWS_88_95) {
        rom_put_rows(d, 88, 92); // the image ends after row 92
        mask &= ~FONT_PART_ROWS_88_95;
    }
    return mask;
}

uint8_t font_load_pc88(const char *path, uint8_t mask) {
    constexpr uint8_t kKanji1Parts = FONT_PART_ANK8 | FONT_PART_ANK16_LOW | FONT_PART_ANK16_HIGH | FONT_PART_ROWS_01_47;
    constexpr uint8_t kAnkParts = FONT_PART_ANK8 | FONT_PART_ANK16_LOW | FONT_PART_ANK16_HIGH;
    // The files are tried in order, and each is opened only if a part it holds is still missing.
    // PC88.FNT comes last and supplies just the ANK parts that KANJI1.ROM did not.
    if (any(mask, kKanji1Parts)) {
        if (const Buffer d = read_file(SiblingPath(path, "KANJI1.ROM").text, kPc88KanjiSize)) {
            if (mask & FONT_PART_ANK8) {
                font_store_ank8(d.get() + 0x1000, 0, 256);
                mask &= ~FONT_PART_ANK8;
            }
            if (mask & FONT_PART_ANK16_LOW) {
                put_ank16(d.get(), 0x00, 0x7F);
                mask &= ~FONT_PART_ANK16_LOW;
            }
            if (mask & FONT_PART_ANK16_HIGH) {
                put_ank16(d.get(), 0x80, 0xFF);
                mask &= ~FONT_PART_ANK16_HIGH;
            }
            if (mask & FONT_PART_ROWS_01_47) {
                put_rows(d.get(), 1, 7, kanji1_offset);
                put_rows(d.get(), 16, 47, kanji1_offset);
                // The built-in glyphs fill rows 9-11 and cells 24h-6Fh of row 12, which lie
                // between the two runs of rows copied above.
                font_patch_kanji_specials();
                mask &= ~FONT_PART_ROWS_01_47;
            }
        }
    }
    if (mask & FONT_PART_ROWS_48_85) {
        if (const Buffer d = read_file(SiblingPath(path, "KANJI2.ROM").text, kPc88KanjiSize)) {
            // Stops at row 83, the last one kanji2_offset can tell apart.
            put_rows(d.get(), 49, 83, kanji2_offset);
            mask &= ~FONT_PART_ROWS_48_85;
        }
    }
    if (any(mask, kAnkParts)) {
        if (const Buffer d = read_file(SiblingPath(path, "PC88.FNT").text, kPc88FntSize)) {
            if (mask & FONT_PART_ANK8) {
                font_store_ank8(d.get(), 0, 256);
                mask &= ~FONT_PART_ANK8;
            }
            if (mask & FONT_PART_ANK16_LOW) {
                // The 8x16 table follows the 800h bytes of 8x8 glyphs and runs to the end of the
                // file.
                put_ank16(d.get() + 0x800, 0x00, 0x7F);
                mask &= ~FONT_PART_ANK16_LOW;
            }
            if (mask & FONT_PART_ANK16_HIGH) {
                put_ank16(d.get() + 0x800, 0x80, 0xFF);
                mask &= ~FONT_PART_ANK16_HIGH;
            }
        }
    }
    return mask;
}

uint8_t font_load_fm7(const char *path, uint8_t mask) {
    // These files are not used for 8x16 codes 80h-FFh or for rows 48 and up, so those bits stay
    // set for the fallback loaders.
    if (mask & FONT_PART_ANK8) {
        if (const Buffer d = read_file(SiblingPath(path, "SUBSYS_C.ROM").text, kFm7SubsysSize)) {
            put_ank8_printable(d.get());
            mask &= ~FONT_PART_ANK8;
        }
    }
    if (any(mask, FONT_PART_ANK16_LOW | FONT_PART_ROWS_01_47)) {
        if (const Buffer d = read_file(SiblingPath(path, "KANJI.ROM").text, kFm7KanjiSize)) {
            if (mask & FONT_PART_ANK16_LOW) {
                // The left byte of each line of the cells from 5C00h on.
                for (uint32_t c = 0x20; c <= 0x7E; ++c)
                    for (uint32_t i = 0; i < 16; ++i)
                        font_rom[kFontAnk16 + c * kFontSlotSize + i] = d[kFm7Ank16 + c * 0x20 + 2 * i];
                // The loop above starts at 20h; this supplies codes 00h-1Fh from the built-in
                // table.
                font_patch_ank_low();
                mask &= ~FONT_PART_ANK16_LOW;
            }
            if (mask & FONT_PART_ROWS_01_47) {
                put_rows(d.get(), 1, 7, fm7_offset);
                put_rows(d.get(), 16, 47, fm7_offset);
                font_patch_kanji_specials();
                mask &= ~FONT_PART_ROWS_01_47;
            }
        }
    }
    return mask;
}

uint8_t font_load_x1(const char *path, uint8_t mask) {
    // One buffer, sized for the largest of the three files, is reused for each. A block runs only
    // after its own read succeeded, so leftovers of an earlier or partial read are never copied.
    const Buffer buffer = allocate(kX1KanjiSize);
    if (!buffer) return mask;
    uint8_t *d = buffer.get();
    if ((mask & FONT_PART_ANK8) && read_exact(SiblingPath(path, "FNT0808.X1").text, d, kX1Ank8Size)) {
        put_ank8_printable(d);
        mask &= ~FONT_PART_ANK8;
    }
    if (any(mask, FONT_PART_ANK16_LOW | FONT_PART_ANK16_HIGH) &&
        read_exact(SiblingPath(path, "FNT0816.X1").text, d, kX1Ank16Size)) {
        if (mask & FONT_PART_ANK16_LOW) {
            put_ank16(d, 0x20, 0x7F);
            font_patch_ank_low();
            mask &= ~FONT_PART_ANK16_LOW;
        }
        if (mask & FONT_PART_ANK16_HIGH) {
            put_ank16(d, 0xA0, 0xDF);
            // The file range A0h-DFh and the built-in 80h-9Fh and E0h-FFh together cover the whole
            // high half before its bit is cleared.
            font_patch_ank_high();
            mask &= ~FONT_PART_ANK16_HIGH;
        }
    }
    if (any(mask, FONT_PART_ROWS_01_47 | FONT_PART_ROWS_48_85) &&
        read_exact(SiblingPath(path, "FNT1616.X1").text, d, kX1KanjiSize)) {
        if (mask & FONT_PART_ROWS_01_47) {
            x1_put_rows(d, 1, 47);
            font_patch_kanji_specials();
            mask &= ~FONT_PART_ROWS_01_47;
        }
        if (mask & FONT_PART_ROWS_48_85) {
            x1_put_rows(d, 49, 79);
            mask &= ~FONT_PART_ROWS_48_85;
        }
    }
    return mask;
}

uint8_t font_load_cgrom_dat(const char *path, uint8_t mask) {
    const Buffer data = read_file(path, kCgromDatSize);
    if (!data) return mask;
    const uint8_t *d = data.get();
    if (mask & FONT_PART_ANK8) {
        put_ank8_printable(d + kCgromDatAnk8);
        mask &= ~FONT_PART_ANK8;
    }
    if (mask & FONT_PART_ANK16_LOW) {
        put_ank16(d + kCgromDatAnk16, 0x20, 0x7F);
        font_patch_ank_low();
        mask &= ~FONT_PART_ANK16_LOW;
    }
    if (mask & FONT_PART_ANK16_HIGH) {
        put_ank16(d + kCgromDatAnk16, 0xA0, 0xDF);
        font_patch_ank_high();
        mask &= ~FONT_PART_ANK16_HIGH;
    }
    if (mask & FONT_PART_ROWS_01_47) {
        put_rows(d, 1, 7, cgrom_dat_offset);
        put_rows(d, 16, 47, cgrom_dat_offset);
        font_patch_kanji_specials();
        mask &= ~FONT_PART_ROWS_01_47;
    }
    if (mask & FONT_PART_ROWS_48_85) {
        put_rows(d, 48, 83, cgrom_dat_offset);
        // Only the first four cells of row 84 are taken, at index 76 x 94 onwards, well before the
        // ANK tables.
        for (uint32_t s = 0x21; s <= 0x24; ++s)
            put_interleaved(0x20 + 84, s, d + cgrom_dat_offset(84, s));
        mask &= ~FONT_PART_ROWS_48_85;
    }
    return mask;
}
