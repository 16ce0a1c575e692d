// The character generator buffer: power-on clear, block graphics, the font
// loading sequence with its fallbacks, the built-in patches and the
// user-defined cells that travel in the state file.
#include "display/font.h"

#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "display/display.h"
#include "display/builtin_font.h"
#include "util/file.h"

namespace {

// User-defined characters live in slots 56h-57h (JIS first byte 76h-77h) of
// every block, in both halves.
constexpr uint32_t kUserSlotOffset = 0x56 * kFontSlotSize;
constexpr uint32_t kUserSlotBytes = 2 * kFontSlotSize;
constexpr uint32_t kBlockSize = 0x1000;
constexpr uint32_t kBlockCount = 128;

// The NEC CG ROM draws code F2h without its top lines; EPSON's keeps them.
constexpr uint8_t kChargraphClipped = 0xF2;

uint8_t chargraph_pattern(uint32_t code, uint32_t row) {
    uint8_t pattern = 0;
    if (code & (1u << row)) pattern |= 0xF0;
    if (code & (0x10u << row)) pattern |= 0x0F;
    return pattern;
}

struct ClassName {
    const char *name;
    uint8_t font_class;
};

// Classification by file name once the extension is not "bmp".
constexpr ClassName kClassNames[] = {
    {"FONT.ROM", FONT_CLASS_ROM},      {"PC88.FNT", FONT_CLASS_PC88},   {"KANJI1.ROM", FONT_CLASS_PC88},
    {"KANJI2.ROM", FONT_CLASS_PC88},   {"SUBSYS_C.ROM", FONT_CLASS_FM7}, {"KANJI.ROM", FONT_CLASS_FM7},
    {"FNT0808.X1", FONT_CLASS_X1},     {"FNT0816.X1", FONT_CLASS_X1},   {"FNT1616.X1", FONT_CLASS_X1},
    {"CGROM.DAT", FONT_CLASS_CGROM_DAT},
};

uint8_t classify(const char *path) {
    if (strcasecmp(file_get_extension(path), "bmp") == 0) return FONT_CLASS_BMP;
    const char *name = file_get_name(path);
    for (const ClassName &c : kClassNames)
        if (strcasecmp(name, c.name) == 0) return c.font_class;
    return FONT_CLASS_NONE;
}

using FontLoader = uint8_t (*)(const char *path, uint8_t mask);
constexpr FontLoader kClassLoaders[] = {
    nullptr, font_load_bmp, font_load_rom, font_load_pc88, font_load_fm7, font_load_x1, font_load_cgrom_dat,
};

// Tried in this order in the current file folder after the named file.
struct Fallback {
    FontLoader loader;
    const char *name;
};
constexpr Fallback kFallbacks[] = {
    {font_load_bmp, "FONT.BMP"}, {font_load_bmp, "font.bmp"}, {font_load_rom, "FONT.ROM"},
    {font_load_rom, "font.rom"}, {font_load_pc88, "PC88.FNT"},
};

constexpr uint8_t kGlyphParts = FONT_PART_ANK16_LOW | FONT_PART_ANK16_HIGH | FONT_PART_ROWS_01_47 |
                                FONT_PART_ROWS_48_85 | FONT_PART_ROWS_88_95;

// Clears the 16x16 area except the user-defined slots of both halves.
void clear_kanji_area() {
    for (uint32_t block = 0; block < kBlockCount; ++block) {
        uint8_t *b = font_rom + block * kBlockSize;
        std::memset(b, 0, kUserSlotOffset);
        std::memset(b + kUserSlotOffset + kUserSlotBytes, 0, kFontRightHalf - kUserSlotBytes);
        std::memset(b + kFontRightHalf + kUserSlotOffset + kUserSlotBytes, 0,
                    kFontRightHalf - kUserSlotOffset - kUserSlotBytes);
    }
}

// Built-in 8x8 ANK, and each 8x16 ANK glyph as its 8x8 glyph line-doubled.
void preset_ank() {
    font_store_ank8(&font_builtin_ank8[0][0], 0, 256);
    for (uint32_t c = 0; c < 256; ++c)
        for (uint32_t i = 0; i < 8; ++i) {
            font_rom[kFontAnk16 + c * kFontSlotSize + 2 * i] = font_builtin_ank8[c][i];
            font_rom[kFontAnk16 + c * kFontSlotSize + 2 * i + 1] = font_builtin_ank8[c][i];
        }
}

// The built-in BMP font from the library's compressed copy.
uint8_t load_builtin(uint8_t mask) {
    std::vector<uint8_t> image;
    if (!builtin_font_inflate(image)) return mask;
    return font_load_bmp_image(image.data(), image.size(), mask);
}

bool path_missing(const char *path) {
    struct stat st;
    return stat(path, &st) != 0;
}

} // namespace

void font_init() {
    std::memset(font_rom, 0, kFontRomSize);
    font_build_chargraph(0);
}

void font_build_chargraph(int epson) {
    for (uint32_t c = 0; c < 256; ++c) {
        uint8_t *line16 = font_rom + kFontChargraph16 + c * kFontSlotSize;
        uint8_t *line8 = font_rom + kFontAnk8 + c * kFontSlotSize + 8;
        for (uint32_t row = 0; row < 4; ++row) {
            const uint8_t pattern = chargraph_pattern(c, row);
            std::memset(line16 + 4 * row, pattern, 4);
            std::memset(line8 + 2 * row, pattern, 2);
        }
    }
    if (!epson) {
        std::memset(font_rom + kFontChargraph16 + kChargraphClipped * kFontSlotSize, 0, 2);
        font_rom[kFontAnk8 + kChargraphClipped * kFontSlotSize + 8] = 0;
    }
}

void font_store_ank8(const uint8_t *glyphs, uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count && first + i < 256; ++i)
        std::memcpy(font_rom + kFontAnk8 + (first + i) * kFontSlotSize, glyphs + 8 * i, 8);
}

void font_patch_ank_low() {
    std::memcpy(font_rom + kFontAnk16, font_builtin_ank_low, sizeof font_builtin_ank_low);
}

void font_patch_ank_high() {
    std::memcpy(font_rom + kFontAnk16 + 0x80 * kFontSlotSize, font_builtin_ank_high[0], sizeof font_builtin_ank_high[0]);
    std::memcpy(font_rom + kFontAnk16 + 0xE0 * kFontSlotSize, font_builtin_ank_high[1], sizeof font_builtin_ank_high[1]);
}

void font_patch_kanji_specials() {
    for (uint32_t row = 0; row < 3; ++row)
        for (uint32_t cell = 0; cell < 94; ++cell)
            std::memcpy(font_rom + font_kanji_offset(0x29 + row, 0x21 + cell), font_builtin_rows[row][cell],
                        kFontSlotSize);
    for (uint32_t cell = 0; cell < 76; ++cell) {
        uint8_t *left = font_rom + font_kanji_offset(0x2C, 0x24 + cell);
        for (uint32_t i = 0; i < 16; ++i) {
            left[i] = font_builtin_box[cell][2 * i];
            left[kFontRightHalf + i] = font_builtin_box[cell][2 * i + 1];
        }
    }
}

uint8_t font_load(const char *path, int force, const char *face) {
    char name[FILE_PATH_CAPACITY];
    name[0] = '\0';
    if (path) {
        std::strncpy(name, path, sizeof name - 1);
        name[sizeof name - 1] = '\0';
    }
    const uint8_t font_class = classify(name);
    if (font_class == FONT_CLASS_NONE && !force) return 0;

    clear_kanji_area();
    preset_ank();

    uint8_t mask = 0xFF;
    if (font_class != FONT_CLASS_NONE)
        mask = kClassLoaders[font_class](name, mask);
    else if (name[0] == '\0')
        // No file named: the session uses the built-in font straight from
        // the library (it had no folder to extract it to).
        mask = load_builtin(mask);

    for (const Fallback &f : kFallbacks)
        mask = f.loader(file_current_path(f.name), mask);
    if (!(mask & kGlyphParts)) return font_class;

    char temp[FILE_PATH_CAPACITY];
    std::strncpy(temp, file_current_path("font.tmp"), sizeof temp - 1);
    temp[sizeof temp - 1] = '\0';
    if (path_missing(temp)) font_generate(temp, face ? face : "");
    font_load_bmp(temp, mask);
    return font_class;
}

void font_generate(const char *, const char *) {
    // The host font renderer offers no font, so there is nothing to draw.
}

void font_gaiji_save(uint8_t *out) {
    for (uint32_t half = 0; half < 2; ++half)
        for (uint32_t block = 0; block < kBlockCount; ++block) {
            std::memcpy(out, font_rom + block * kBlockSize + half * kFontRightHalf + kUserSlotOffset, kUserSlotBytes);
            out += kUserSlotBytes;
        }
}

void font_gaiji_load(const uint8_t *in) {
    for (uint32_t half = 0; half < 2; ++half)
        for (uint32_t block = 0; block < kBlockCount; ++block) {
            std::memcpy(font_rom + block * kBlockSize + half * kFontRightHalf + kUserSlotOffset, in, kUserSlotBytes);
            in += kUserSlotBytes;
        }
}
