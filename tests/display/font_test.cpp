// The CG font buffer: every loader on generated files whose glyphs carry
// their own code, the load sequence with its fallbacks, the block graphics,
// the built-in font with its fix-ups and the user-defined cells.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "display/font.h"
#include "display/builtin_font.h"
#include "util/file.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---- Stamped glyphs: each line tells code, line and the file set it came from ----

uint8_t kanji_line(uint32_t first, uint32_t second, uint32_t line, bool right, uint8_t seed) {
    // The result is cut to eight bits, so a stamp is a check and not a unique code: 3030h and
    // 3329h both start from 480 and look alike. Adding 55h makes swapped halves show up.
    const uint32_t v = first * 7 + second * 3 + line * 13 + (right ? 0x55 : 0) + seed;
    return static_cast<uint8_t>(v | 1); // never blank
}
uint8_t ank16_line(uint32_t code, uint32_t line, uint8_t seed) {
    // Bit 1 is always set, so a stamped line can never pass for an empty one.
    return static_cast<uint8_t>((code * 5 + line * 11 + seed + 0x21) | 2);
}
uint8_t ank8_line(uint32_t code, uint32_t line, uint8_t seed) {
    // Bit 2 is always set for the same reason. The factors differ from those of the 16-line stamp,
    // so one size loaded in place of the other is noticed.
    return static_cast<uint8_t>((code * 9 + line * 17 + seed + 0x47) | 4);
}

// Interleaved 32-byte glyph.
void put_glyph(Bytes &file, size_t at, uint32_t first, uint32_t second, uint8_t seed) {
    // Left and right bytes alternate, line by line. at() throws when an offset falls outside the
    // file, so a wrong layout formula stops the test at once.
    for (uint32_t i = 0; i < 16; ++i) {
        file.at(at + 2 * i) = kanji_line(first, second, i, false, seed);
        file.at(at + 2 * i + 1) = kanji_line(first, second, i, true, seed);
    }
}
// at is the position of code 0, not of first, so a partial range still lands in its usual place.
void put_ank16(Bytes &file, size_t at, uint32_t first, uint32_t last, uint8_t seed) {
    for (uint32_t c = first; c <= last; ++c)
        for (uint32_t i = 0; i < 16; ++i)
            file.at(at + c * 16 + i) = ank16_line(c, i, seed);
}
void put_ank8(Bytes &file, size_t at, uint8_t seed) {
    for (uint32_t c = 0; c < 256; ++c)
        for (uint32_t i = 0; i < 8; ++i)
            file.at(at + c * 8 + i) = ank8_line(c, i, seed);
}
// Rows count from 1, and the first code byte is 20h plus the row. The at function turns the row
// and the second byte, 21h-7Eh, into a file offset, which is all that differs between the
// interleaved formats.
template <typename At> void put_rows(Bytes &file, uint32_t r0, uint32_t r1, uint8_t seed, At at) {
    for (uint32_t r = r0; r <= r1; ++r)
        for (uint32_t s = 0x21; s <= 0x7E; ++s)
            put_glyph(file, at(r, s), 0x20 + r, s, seed);
}

void write_file(const fs::path &path, const Bytes &data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());
}

// ---- Generated font files ----------------------------------------------------------

struct BmpShape {
    // The defaults describe an image the loader accepts, 2048 x 2048 at one bit, or 80000h bytes.
    // Each refusal test changes a single field.
    int32_t height = 2048;
    uint16_t bits = 1;
    uint32_t image_size = 0x80000;
};

// Stores the low n bytes of v, lowest first. The index is not checked, so the caller has to
// provide the room.
void le(Bytes &b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes make_bmp(uint8_t seed, BmpShape shape = {}) {
    // 62 bytes of header: 14 for the file, 40 for the image, 8 for two palette entries. The pixels
    // start as FFh, which is blank here because ink is stored as 0.
    Bytes b(62 + 0x80000, 0xFF);
    std::memset(b.data(), 0, 62);
    b[0] = 'B';
    b[1] = 'M';
    le(b, 2, static_cast<uint32_t>(b.size()), 4);
    le(b, 10, 62, 4);
    le(b, 14, 40, 4);
    le(b, 18, 2048, 4);
    le(b, 22, static_cast<uint32_t>(shape.height), 4);
    le(b, 26, 1, 2);
    le(b, 28, shape.bits, 2);
    le(b, 34, shape.image_size, 4);
    const auto pixel = [&](uint32_t x_byte, uint32_t y) -> uint8_t & { return b[62 + (2047 - y) * 256 + x_byte]; };
    // The half-width glyphs fill the top 16 lines, one byte column per code. They are inverted on
    // storing, like the kanji below.
    for (uint32_t c = 0; c < 256; ++c)
        for (uint32_t i = 0; i < 16; ++i)
            pixel(c, i) = static_cast<uint8_t>(~ank16_line(c, i, seed));
    for (uint32_t f = 0x21; f <= 0x7F; ++f)
        for (uint32_t s = 0x01; s <= 0x7F; ++s)
            for (uint32_t i = 0; i < 16; ++i) {
                pixel(2 * (f - 0x20), 16 * s + i) = static_cast<uint8_t>(~kanji_line(f, s, i, false, seed));
                pixel(2 * (f - 0x20) + 1, 16 * s + i) = static_cast<uint8_t>(~kanji_line(f, s, i, true, seed));
            }
    return b;
}

Bytes make_font_rom(uint8_t seed) {
    // 1800h bytes of half-width glyphs followed by 92 rows of C00h bytes each.
    Bytes b(0x46800);
    put_ank8(b, 0, seed);
    put_ank16(b, 0x800, 0, 255, seed);
    for (uint32_t r = 1; r <= 92; ++r)
        for (uint32_t s = 0x20; s <= 0x7F; ++s) {
            // A row holds 96 cells, from 20h to 7Fh. 3021h is row 16, at 1800h + 15 * C00h + 20h =
            // CC20h.
            const size_t at = 0x1800 + (r - 1) * 0xC00 + (s - 0x20) * 32;
            for (uint32_t i = 0; i < 16; ++i) {
                // Unlike the interleaved formats, all 16 left bytes come first and then the 16
                // right ones.
                b[at + i] = kanji_line(0x20 + r, s, i, false, seed);
                b[at + 16 + i] = kanji_line(0x20 + r, s, i, true, seed);
            }
        }
    return b;
}

// Without kanji only PC88.FNT is written, which lets a test see what the loader does when the two
// kanji ROMs are absent.
void write_pc88(const fs::path &dir, uint8_t seed, bool kanji) {
    if (kanji) {
        Bytes k1(0x20000);
        put_ank16(k1, 0, 0, 255, seed);
        put_ank8(k1, 0x1000, seed);
        const auto k1_at = [](uint32_t r, uint32_t s) -> size_t {
            // The low rows share the first 32 KB with the half-width glyphs but start above them:
            // row 1, code 21h is at 2420h.
            if (r <= 7) return (s & 0x60) * 0x100 + r * 0x400 + (s & 0x1F) * 0x20;
            // Rows 16-47 go in groups of eight, and the groups are not stored in order. Row 16
            // uses the second quarter of its 32 KB bank, so code 21h is at 8000h + 4000h + 20h =
            // C020h.
            const uint32_t bank[4] = {0x4000, 0x6000, 0, 0x2000};
            return (s & 0x60) * 0x400 + bank[(r - 16) / 8] + (r & 7) * 0x400 + (s & 0x1F) * 0x20;
        };
        put_rows(k1, 1, 7, seed, k1_at);
        put_rows(k1, 16, 47, seed, k1_at);
        write_file(dir / "KANJI1.ROM", k1);
        Bytes k2(0x20000);
        const auto k2_at = [](uint32_t r, uint32_t s) -> size_t {
            // Rows 49-79 lie above 8000h, and here the groups of eight follow in order: row 49,
            // code 21h is at 8420h.
            if (r <= 79) return (s & 0x60) * 0x400 + (r / 8 - 6) * 0x2000 + (r & 7) * 0x400 + (s & 0x1F) * 0x20;
            // Rows 80-83 fall into the low 32 KB, which the rows before leave free: row 80, code
            // 21h is at 2020h.
            return (s & 0x60) * 0x100 + (r & 3) * 0x400 + (s & 0x1F) * 0x20;
        };
        put_rows(k2, 49, 83, seed, k2_at);
        write_file(dir / "KANJI2.ROM", k2);
    }
    Bytes fnt(0x1800);
    put_ank8(fnt, 0, seed);
    put_ank16(fnt, 0x800, 0, 255, seed);
    write_file(dir / "PC88.FNT", fnt);
}

void write_fm7(const fs::path &dir, uint8_t seed) {
    Bytes sub(0x800);
    put_ank8(sub, 0, seed);
    write_file(dir / "SUBSYS_C.ROM", sub);
    Bytes k(0x20000);
    // In the low rows the codes 40h-5Fh sit above 60h-7Fh, hence 4000h before 2000h. From row 16
    // on, every 32 codes take 4000h, and rows from 32 up move another 8000h: row 16, code 21h is
    // at 8020h, row 32 at 14020h.
    const auto at = [](uint32_t r, uint32_t s) -> size_t {
        const size_t base = r * 0x400 + (s & 0x1F) * 0x20;
        if (r <= 7) return base + (s < 0x40 ? 0 : s < 0x60 ? 0x4000 : 0x2000);
        return base + ((s >> 5) & 3) * 0x4000 + (r >= 32 ? 0x8000 : 0);
    };
    put_rows(k, 1, 7, seed, at);
    put_rows(k, 16, 47, seed, at);
    // Half-width glyphs take the left bytes of 32-byte cells, and the right bytes stay zero. Codes
    // 20h-7Eh land at 6000h-6BDFh, a gap that neither group of kanji rows reaches.
    for (uint32_t c = 0; c < 256; ++c)
        for (uint32_t i = 0; i < 16; ++i)
            if (c >= 0x20 && c <= 0x7E) k[0x5C00 + c * 0x20 + 2 * i] = ank16_line(c, i, seed);
    write_file(dir / "KANJI.ROM", k);
}

void write_x1(const fs::path &dir, uint8_t seed) {
    Bytes a8(0x800), a16(0x1000), k(0x4AC00);
    put_ank8(a8, 0, seed);
    put_ank16(a16, 0, 0, 255, seed);
    for (uint32_t r = 1; r <= 94; ++r)
        for (uint32_t s = 0x21; s <= 0x7E; ++s) {
            const uint32_t q = text_jis_to_sjis(static_cast<uint16_t>(((0x20 + r) << 8) | s));
            // The file follows Shift-JIS order with the unused stretches closed up: the second
            // range begins at 380h glyphs, the third at 1AF0h. 3021h is 889Fh, so its index is 0Fh
            // + 380h = 38Fh and its offset 71E0h. Codes outside the three ranges keep -1 and are
            // not stored.
            int64_t index = -1;
            if (q >= 0x8140 && q <= 0x84BF) index = q - 0x8140;
            if (q >= 0x8890 && q <= 0x9FFF) index = q - 0x8890 + 0x380;
            if (q >= 0xE040 && q <= 0xEAAF) index = q - 0xE040 + 0x1AF0;
            if (index >= 0) put_glyph(k, static_cast<size_t>(index) * 32, 0x20 + r, s, seed);
        }
    write_file(dir / "FNT0808.X1", a8);
    write_file(dir / "FNT0816.X1", a16);
    write_file(dir / "FNT1616.X1", k);
}

Bytes make_cgrom_dat(uint8_t seed) {
    Bytes b(0x3B800);
    // Rows 9-15 take no space, so row 16 follows row 8 directly: 3021h is at 8 * 94 * 32 = 5E00h.
    const auto at = [](uint32_t r, uint32_t s) -> size_t { return ((r <= 8 ? r - 1 : r - 8) * 94 + (s - 0x21)) * 32; };
    put_rows(b, 1, 8, seed, at);
    put_rows(b, 16, 84, seed, at);
    put_ank8(b, 0x3A000, seed);
    put_ank16(b, 0x3A800, 0, 255, seed);
    return b;
}

// ---- Looking at font_rom -------------------------------------------------------------

bool kanji_stamped(uint32_t first, uint32_t second, uint8_t seed) {
    // In font_rom a glyph is split: 16 left lines together and the right ones kFontRightHalf
    // further on. Comparing both halves shows that the loader took its file format apart
    // correctly.
    const uint8_t *g = font_rom + font_kanji_offset(first, second);
    for (uint32_t i = 0; i < 16; ++i)
        if (g[i] != kanji_line(first, second, i, false, seed) ||
            g[kFontRightHalf + i] != kanji_line(first, second, i, true, seed))
            return false;
    return true;
}
bool kanji_blank(uint32_t first, uint32_t second) {
    const uint8_t *g = font_rom + font_kanji_offset(first, second);
    for (uint32_t i = 0; i < 16; ++i)
        if (g[i] || g[kFontRightHalf + i]) return false;
    return true;
}
bool ank16_stamped(uint32_t c, uint8_t seed) {
    for (uint32_t i = 0; i < 16; ++i)
        if (font_rom[kFontAnk16 + c * 16 + i] != ank16_line(c, i, seed)) return false;
    return true;
}
bool ank8_stamped(uint32_t c, uint8_t seed) {
    // The 8-line glyphs lie 16 bytes apart. The other eight bytes of each cell belong to the block
    // graphics.
    for (uint32_t i = 0; i < 8; ++i)
        if (font_rom[kFontAnk8 + c * 16 + i] != ank8_line(c, i, seed)) return false;
    return true;
}
bool ank8_builtin(uint32_t c) {
    return std::memcmp(font_rom + kFontAnk8 + c * 16, font_builtin_ank8[c], 8) == 0;
}

// Both ends are included.
struct Range {
    uint32_t first, last;
};

// A folder that lives as long as the object. The process id keeps parallel test runs apart, and
// the counter keeps folders within one run apart.
class TempFolder {
  public:
    TempFolder() {
        path_ = fs::temp_directory_path() /
                ("pc98_font_test_" + std::to_string(getpid()) + "_" + std::to_string(counter_++));
        // Clears away what an earlier process with the same id may have left behind.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // With an error code remove_all() reports failure without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
    // Returns a temporary string, so c_str() on it is good only within the same full expression,
    // as in the calls below.
    std::string operator/(const char *name) const { return (path_ / name).string(); }

  private:
    static inline int counter_ = 0;
    fs::path path_;
};

class FontTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fallbacks look in an empty folder unless a test puts files there.
        file_set_current_dir((fallbacks_.path().string() + "/").c_str());
        // Gives each test a freshly initialised font, whatever the test before loaded.
        font_init();
    }
    // The current folder is global state and has to be put back before fallbacks_ is destroyed,
    // which happens after TearDown().
    void TearDown() override { file_set_current_dir("./"); }
    // fallbacks_ is where font_load() looks for parts that are still missing. files_ holds what a
    // test names itself, so a named file is not also found as a fallback.
    TempFolder fallbacks_;
    TempFolder files_;
};

// ---- Loaders ---------------------------------------------------------------------------

constexpr uint8_t kSeed = 0x30;

struct LoaderCase {
    const char *what;
    std::function<std::string(const fs::path &)> write; // writes the set, returns the path to load
    // Takes the mask of parts still wanted and returns it without the bits of the parts it filled,
    // so loaders can be chained.
    uint8_t (*loader)(const char *, uint8_t);
    // What remains of FFh. From the table: bit 0 is the 8x8 set, bits 1 and 2 the lower and upper
    // 8x16 codes, bits 3-5 groups of kanji rows. BMP leaves C1h because it has no 8x8 glyphs, and
    // the FM-7 set leaves F4h because it also lacks the upper codes and the later rows.
    uint8_t mask_after;
    // Code and row ranges that must carry the stamp, and rows that must still be empty afterwards.
    std::vector<Range> ank8, ank16, rows, blank_rows;
};

TEST_F(FontTest, LoadersPlaceEveryGlyphAndClearTheirBits) {
    const auto save = [](const fs::path &p, const Bytes &b) {
        write_file(p, b);
        return p.string();
    };
    // clang-format off
    const std::vector<LoaderCase> cases = {
        {"BMP", [&](const fs::path &d) { return save(d / "f.bmp", make_bmp(kSeed)); }, font_load_bmp, 0xC1,
         {}, {{0x00, 0xFF}}, {{1, 85}, {88, 95}}, {}},
        {"FONT.ROM", [&](const fs::path &d) { return save(d / "FONT.ROM", make_font_rom(kSeed)); }, font_load_rom, 0xC0,
         {{0x00, 0xFF}}, {{0x00, 0xFF}}, {{1, 85}, {88, 92}}, {{93, 95}}},
        {"PC-88 set", [](const fs::path &d) { write_pc88(d, kSeed, true); return (d / "PC88.FNT").string(); },
         font_load_pc88, 0xE0, {{0x00, 0xFF}}, {{0x00, 0xFF}}, {{1, 7}, {16, 47}, {49, 83}}, {{48, 48}, {84, 85}}},
        {"PC88.FNT alone", [](const fs::path &d) { write_pc88(d, kSeed, false); return (d / "PC88.FNT").string(); },
         font_load_pc88, 0xF8, {{0x00, 0xFF}}, {{0x00, 0xFF}}, {}, {{1, 85}}},
        {"FM-7 set", [](const fs::path &d) { write_fm7(d, kSeed); return (d / "KANJI.ROM").string(); },
         font_load_fm7, 0xF4, {{0x20, 0x7F}, {0xA0, 0xDF}}, {{0x20, 0x7E}}, {{1, 7}, {16, 47}}, {{48, 85}}},
        {"X1 set", [](const fs::path &d) { write_x1(d, kSeed); return (d / "FNT1616.X1").string(); },
         font_load_x1, 0xE0, {{0x20, 0x7F}, {0xA0, 0xDF}}, {{0x20, 0x7F}, {0xA0, 0xDF}}, {{1, 7}, {16, 47}, {49, 79}},
         {{48, 48}, {80, 85}}},
        {"CGROM.DAT", [&](const fs::path &d) { return save(d / "CGROM.DAT", make_cgrom_dat(kSeed)); },
         font_load_cgrom_dat, 0xE0, {{0x20, 0x7F}, {0xA0, 0xDF}}, {{0x20, 0x7F}, {0xA0, 0xDF}}, {{1, 7}, {16, 83}},
         {{85, 85}}},
    };
    // clang-format on
    for (const LoaderCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case. Some loaders read companion files beside the named one, so
        // sets must not mix.
        TempFolder dir;
        const std::string path = c.write(dir.path());
        // Every case uses the same seed, so glyphs left from the previous loader would otherwise
        // pass for this one's.
        font_init();
        // Starts with every part wanted, so the returned mask shows exactly what this format
        // supplies.
        EXPECT_EQ(c.loader(path.c_str(), 0xFF), c.mask_after);
        for (const Range &r : c.ank8)
            for (uint32_t code = r.first; code <= r.last; ++code)
                EXPECT_TRUE(ank8_stamped(code, kSeed)) << code;
        for (const Range &r : c.ank16)
            for (uint32_t code = r.first; code <= r.last; ++code)
                EXPECT_TRUE(ank16_stamped(code, kSeed)) << code;
        for (const Range &r : c.rows)
            for (uint32_t row = r.first; row <= r.last; ++row) {
                if (row >= 9 && row <= 12 && c.loader != font_load_bmp && c.loader != font_load_rom) continue;
                for (uint32_t s = 0x21; s <= 0x7E; ++s)
                    ASSERT_TRUE(kanji_stamped(0x20 + row, s, kSeed)) << row << " " << s;
            }
        for (const Range &r : c.blank_rows)
            for (uint32_t row = r.first; row <= r.last; ++row)
                for (uint32_t s = 0x21; s <= 0x7E; ++s)
                    ASSERT_TRUE(kanji_blank(0x20 + row, s)) << row << " " << s;
        // A loader given nothing to do fills nothing (CGROM.DAT still reads its file).
        font_init();
        // C0h has none of the six part bits set. The mask must come back unchanged and the glyph
        // must stay blank, although the file is valid.
        EXPECT_EQ(c.loader(path.c_str(), 0xC0), 0xC0);
        EXPECT_TRUE(kanji_blank(0x30, 0x21));
    }
}

TEST_F(FontTest, MalformedFilesAreRefused) {
    // Each of these shapes differs from the accepted default in one field, so a refusal can only
    // come from that field.
    BmpShape eight_bits;
    eight_bits.bits = 8;
    BmpShape top_down;
    top_down.height = -2048;
    BmpShape no_size;
    no_size.image_size = 0;
    Bytes rom = make_font_rom(kSeed);
    // One byte less than the full size is refused, while one byte more is accepted: the loader
    // needs enough data, not an exact length.
    Bytes short_rom(rom.begin(), rom.end() - 1);
    Bytes long_rom = rom;
    long_rom.push_back(0xAA);
    Bytes truncated_bmp = make_bmp(kSeed);
    // The header still describes a complete image, so only the data actually read can reveal the
    // missing byte.
    truncated_bmp.resize(truncated_bmp.size() - 1);
    struct Case {
        const char *what;
        Bytes file;
        uint8_t (*loader)(const char *, uint8_t);
        uint8_t mask_after;
    };
    const std::vector<Case> cases = {
        {"8-bpp BMP", make_bmp(kSeed, eight_bits), font_load_bmp, 0xFF},
        {"top-down BMP", make_bmp(kSeed, top_down), font_load_bmp, 0xFF},
        {"BMP with image size 0", make_bmp(kSeed, no_size), font_load_bmp, 0xFF},
        {"BMP one byte short", truncated_bmp, font_load_bmp, 0xFF},
        {"empty file", {}, font_load_bmp, 0xFF},
        {"FONT.ROM one byte short", short_rom, font_load_rom, 0xFF},
        {"FONT.ROM one byte longer", long_rom, font_load_rom, 0xC0},
        {"CGROM.DAT of 10 bytes", Bytes(10, 0xFF), font_load_cgrom_dat, 0xFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        font_init();
        write_file(files_.path() / "font.file", c.file);
        EXPECT_EQ(c.loader((files_ / "font.file").c_str(), 0xFF), c.mask_after);
        // Compares two truth values: the glyph has to be present exactly when the mask changed. A
        // refused file must therefore not leave its glyphs behind.
        EXPECT_EQ(kanji_stamped(0x30, 0x21, kSeed), c.mask_after != 0xFF);
    }
    EXPECT_EQ(font_load_rom((files_ / "missing").c_str(), 0xFF), 0xFF);
    EXPECT_EQ(font_load_x1((files_ / "missing").c_str(), 0xFF), 0xFF);
}

// ---- font_load ---------------------------------------------------------------------------

TEST_F(FontTest, ClassifiesByExtensionAndNameInAnyCase) {
    // The names differ in case on purpose, since both the extension and the fixed names have to
    // match in any case.
    write_file(files_.path() / "Font.Rom", make_font_rom(kSeed));
    write_file(files_.path() / "font.BMP", make_bmp(kSeed));
    write_file(files_.path() / "cgrom.dat", make_cgrom_dat(kSeed));
    write_pc88(files_.path(), kSeed, true);
    struct Case {
        const char *name;
        uint8_t font_class;
    };
    for (const Case &c : {Case{"Font.Rom", FONT_CLASS_ROM}, Case{"font.BMP", FONT_CLASS_BMP},
                          Case{"cgrom.dat", FONT_CLASS_CGROM_DAT}, Case{"KANJI1.ROM", FONT_CLASS_PC88}}) {
        SCOPED_TRACE(c.name);
        font_init();
        // With force 0 the class comes from the name alone. The return value tells which loader
        // was chosen, and the stamps show that it really ran.
        EXPECT_EQ(font_load((files_ / c.name).c_str(), 0, ""), c.font_class);
        EXPECT_TRUE(kanji_stamped(0x30, 0x21, kSeed));
        EXPECT_TRUE(ank16_stamped('A', kSeed));
    }
    // The PC-88 set named by one of its files brings the second kanji ROM too.
    EXPECT_TRUE(kanji_stamped(0x60, 0x40, kSeed));
}

TEST_F(FontTest, UnknownNameWithoutForceChangesNothing) {
    // A pattern over the whole font makes any write visible, including one that only clears.
    for (uint32_t i = 0; i < kFontRomSize; ++i)
        font_rom[i] = static_cast<uint8_t>(i * 7);
    const Bytes before(font_rom, font_rom + kFontRomSize);
    // The file is never created; the name alone decides that nothing happens.
    EXPECT_EQ(font_load((files_ / "readme.txt").c_str(), 0, ""), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), font_rom));
}

TEST_F(FontTest, UnknownNameWithForceClearsPresetsAndRunsTheFallbacks) {
    // Different seeds show which of the two fallback files a glyph came from.
    constexpr uint8_t kBmpSeed = 0x11, kRomSeed = 0x22;
    // Nothing to fall back to: cleared, ANK from the built-in 8x8 glyphs.
    font_rom[font_kanji_offset(0x30, 0x21)] = 0xAA;
    EXPECT_EQ(font_load((files_ / "readme.txt").c_str(), 1, ""), 0);
    EXPECT_TRUE(kanji_blank(0x30, 0x21));
    for (uint32_t c : {0x00u, 0x41u, 0xFFu}) {
        EXPECT_TRUE(ank8_builtin(c));
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(font_rom[kFontAnk16 + c * 16 + i], font_builtin_ank8[c][i / 2]);
    }
    // FONT.BMP comes before font.rom, which then only adds the 8x8 glyphs.
    write_file(fallbacks_.path() / "FONT.BMP", make_bmp(kBmpSeed));
    write_file(fallbacks_.path() / "font.rom", make_font_rom(kRomSeed));
    // The return value is the class of the named file, so it stays 0 even when the fallbacks fill
    // the font.
    EXPECT_EQ(font_load((files_ / "readme.txt").c_str(), 1, ""), 0);
    EXPECT_TRUE(ank16_stamped('A', kBmpSeed));
    EXPECT_TRUE(kanji_stamped(0x30, 0x21, kBmpSeed));
    EXPECT_TRUE(ank8_stamped('A', kRomSeed));
}

TEST_F(FontTest, FontTmpOnlyWhenPartsAreMissing) {
    // A seed of its own, so that a glyph taken from font.tmp cannot be mistaken for one of the
    // named file.
    constexpr uint8_t kTmpSeed = 0x77;
    write_file(fallbacks_.path() / "font.tmp", make_bmp(kTmpSeed));
    // FONT.ROM fills every part: font.tmp is neither made nor read.
    write_file(files_.path() / "FONT.ROM", make_font_rom(kSeed));
    EXPECT_EQ(font_load((files_ / "FONT.ROM").c_str(), 1, ""), FONT_CLASS_ROM);
    // Code 80h and row 40h are parts that font.tmp could supply too, so kSeed here shows that it
    // was left alone.
    EXPECT_TRUE(ank16_stamped(0x80, kSeed));
    EXPECT_TRUE(kanji_stamped(0x60, 0x21, kSeed));
    // The FM-7 set lacks the high ANK half and rows 48-95: font.tmp supplies them.
    write_fm7(files_.path(), kSeed);
    // Naming one file of the set is enough; the kanji come from KANJI.ROM beside it.
    EXPECT_EQ(font_load((files_ / "SUBSYS_C.ROM").c_str(), 1, ""), FONT_CLASS_FM7);
    // Parts the set does supply keep its own stamp: font.tmp fills the gaps and does not replace
    // what is there.
    EXPECT_TRUE(ank16_stamped('A', kSeed));
    EXPECT_TRUE(ank16_stamped(0x80, kTmpSeed));
    EXPECT_TRUE(kanji_stamped(0x30, 0x21, kSeed));
    EXPECT_TRUE(kanji_stamped(0x60, 0x21, kTmpSeed));
    // Without font.tmp the generator makes nothing and the rows stay blank.
    fs::remove(fallbacks_.path() / "font.tmp");
    EXPECT_EQ(font_load((files_ / "SUBSYS_C.ROM").c_str(), 1, ""), FONT_CLASS_FM7);
    EXPECT_FALSE(fs::exists(fallbacks_.path() / "font.tmp"));
    EXPECT_TRUE(kanji_blank(0x60, 0x21));
}

TEST_F(FontTest, UserCharactersSurviveAReloadAndTravelAsGaiji) {
    for (uint32_t block = 0; block < 128; ++block)
        for (uint32_t i = 0; i < 32; ++i) {
            // Slots 56h and 57h of a block start at 56h * 16 = 560h, and their right halves lie
            // 800h further on. The two formulas differ in the top bit at least for block 0, so
            // exchanged halves are noticed.
            font_rom[block * 0x1000 + 0x560 + i] = static_cast<uint8_t>(block + i);
            font_rom[block * 0x1000 + 0xD60 + i] = static_cast<uint8_t>(block ^ i ^ 0x80);
        }
    write_file(files_.path() / "f.bmp", make_bmp(kSeed));
    // A forced load of a full BMP, which must leave these cells as they were.
    font_load((files_ / "f.bmp").c_str(), 1, "");
    Bytes gaiji(kGaijiChunkSize);
    font_gaiji_save(gaiji.data());
    // Left halves of slots 56h-57h of every block, then the right halves.
    for (uint32_t block = 0; block < 128; ++block)
        for (uint32_t i = 0; i < 32; ++i) {
            ASSERT_EQ(gaiji[block * 32 + i], static_cast<uint8_t>(block + i));
            ASSERT_EQ(gaiji[4096 + block * 32 + i], static_cast<uint8_t>(block ^ i ^ 0x80));
        }
    // Wipes the font first, so the second save can only match if font_gaiji_load() really put the
    // cells back.
    font_init();
    font_gaiji_load(gaiji.data());
    Bytes again(kGaijiChunkSize);
    font_gaiji_save(again.data());
    EXPECT_EQ(again, gaiji);
}

TEST_F(FontTest, BlankAreasStayBlank) {
    write_file(files_.path() / "f.bmp", make_bmp(kSeed));
    // Together the two files offer every part, the fullest load there is here. What is still zero
    // afterwards is an area that loading does not touch.
    write_file(fallbacks_.path() / "FONT.ROM", make_font_rom(kSeed));
    font_load((files_ / "f.bmp").c_str(), 1, "");
    for (uint32_t i = 0x83000; i < kFontRomSize; ++i)
        ASSERT_EQ(font_rom[i], 0) << i;
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(font_rom[CG_BLANK_SLOT + i], 0);
    // Stops at 560h, where the user-defined cells of the block begin.
    for (uint32_t i = 0; i < 0x560; ++i)
        ASSERT_EQ(font_rom[i], 0) << i; // block 00h
}

TEST_F(FontTest, BlockGraphicF2hByMaker) {
    struct Case {
        // Selects the maker's variant of the glyph; any difference between the two is in the first
        // lines.
        int epson;
        uint8_t line16[4]; // lines 0, 1, 2, 4 of the 16-line glyph
        uint8_t line8[2];  // lines 0, 1 of the 8-line glyph
    };
    // F2h: bit 1 (left block of row 1) and bits 4-7 (all right blocks).
    for (const Case &c : {Case{0, {0x00, 0x00, 0x0F, 0xFF}, {0x00, 0x0F}}, Case{1, {0x0F, 0x0F, 0x0F, 0xFF}, {0x0F, 0x0F}}}) {
        // Rebuilds the graphics in place, so each pass replaces the variant of the one before.
        font_build_chargraph(c.epson);
        const uint8_t *g16 = font_rom + kFontChargraph16 + 0xF2 * 16;
        const uint8_t *g8 = font_rom + kFontAnk8 + 0xF2 * 16 + 8;
        EXPECT_EQ(g16[0], c.line16[0]);
        EXPECT_EQ(g16[1], c.line16[1]);
        EXPECT_EQ(g16[2], c.line16[2]);
        EXPECT_EQ(g16[4], c.line16[3]);
        EXPECT_EQ(g8[0], c.line8[0]);
        EXPECT_EQ(g8[1], c.line8[1]);
    }
    // Another code is the same for both makers: 21h = left block of row 0, right of row 1.
    EXPECT_EQ(font_rom[kFontChargraph16 + 0x21 * 16 + 3], 0xF0);
    EXPECT_EQ(font_rom[kFontChargraph16 + 0x21 * 16 + 5], 0x0F);
}

// ---- The built-in font --------------------------------------------------------------------

// The session's fix-ups after loading the built-in font.
void fix_up_builtin() {
    // Rows 29h-2Bh hold half-width characters in full-width cells, so their right halves are
    // emptied.
    for (uint32_t f = 0x29; f <= 0x2B; ++f)
        for (uint32_t s = 0x21; s <= 0x7E; ++s)
            std::memset(font_rom + font_kanji_offset(f, s) + kFontRightHalf, 0, 16);
    font_patch_ank_low();
    font_patch_ank_high();
    font_patch_kanji_specials();
    // Copies the one-byte glyphs after the patch calls, so the cells hold them as patched: 2921h
    // is code 21h.
    for (uint32_t c = 0x21; c <= 0x7E; ++c)
        std::memcpy(font_rom + font_kanji_offset(0x29, c), font_rom + kFontAnk16 + c * 16, 16);
    // 63 characters: 2A21h takes code A1h and the last one, 2A5Fh, takes DFh.
    for (uint32_t i = 0; i <= 62; ++i)
        std::memcpy(font_rom + font_kanji_offset(0x2A, 0x21 + i), font_rom + kFontAnk16 + (0xA1 + i) * 16, 16);
}

TEST_F(FontTest, BuiltinFontFromMemoryMatchesTheGenerator) {
    Bytes bmp;
    ASSERT_TRUE(builtin_font_inflate(bmp));
    // The same mask as for a BMP read from disk, with the 8x8 part still wanted.
    EXPECT_EQ(font_load_bmp_image(bmp.data(), bmp.size(), 0xFF), 0xC1);
    // The session with no folder passes no path: the same image from memory.
    font_init();
    EXPECT_EQ(font_load("", 1, ""), 0);
    fix_up_builtin();
    // Reads the inflated image by the same rules make_bmp() writes: bottom-up rows after a 62-byte
    // header, with ink stored as 0.
    const auto image = [&](uint32_t x_byte, uint32_t y) {
        return static_cast<uint8_t>(~bmp[62 + (2047 - y) * 256 + x_byte]);
    };
    const auto non_blank = [](const uint8_t *g) {
        for (uint32_t i = 0; i < 16; ++i)
            if (g[i]) return true;
        return false;
    };
    // 'A' at 8x16 and 8x8.
    EXPECT_TRUE(non_blank(font_rom + kFontAnk16 + 'A' * 16));
    // Also shows that the patches leave 'A' as the image has it.
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(font_rom[kFontAnk16 + 'A' * 16 + i], image('A', i));
    EXPECT_EQ(std::memcmp(font_rom + kFontAnk8 + 'A' * 16, font_builtin_ank8[uint8_t('A')], 8), 0);
    // Matching the table proves little if the table is empty, so one line through the middle of
    // 'A' must have ink.
    EXPECT_NE(font_builtin_ank8[uint8_t('A')][3], 0);
    // Every printable 8x8 letter, sign and katakana has ink, and none touches
    // the last column, which keeps neighbouring characters apart.
    for (uint32_t c = 0x21; c <= 0xDF; ++c) {
        // 7Fh-A0h are not printable characters and may be blank.
        if (c > 0x7E && c < 0xA1) continue;
        uint8_t ink = 0;
        // ORs the eight lines together: zero means an empty glyph, and bit 0 set means ink in the
        // last column.
        for (uint32_t i = 0; i < 8; ++i) ink |= font_builtin_ank8[c][i];
        EXPECT_NE(ink, 0) << std::hex << c;
        EXPECT_EQ(ink & 0x01, 0) << std::hex << c;
    }
    // Full-width glyphs as the image holds them.
    for (uint32_t jis : {0x2422u, 0x3021u, 0x2C24u}) {
        const uint32_t f = jis >> 8, s = jis & 0xFF;
        const uint8_t *g = font_rom + font_kanji_offset(f, s);
        EXPECT_TRUE(non_blank(g)) << std::hex << jis;
        for (uint32_t i = 0; i < 16; ++i) {
            EXPECT_EQ(g[i], image(2 * (f - 0x20), 16 * s + i)) << std::hex << jis;
            EXPECT_EQ(g[kFontRightHalf + i], image(2 * (f - 0x20) + 1, 16 * s + i)) << std::hex << jis;
        }
    }
    // Half-width 2921h: the one-byte '!' in the left half, nothing on the right.
    const uint8_t *half = font_rom + font_kanji_offset(0x29, 0x21);
    EXPECT_TRUE(non_blank(half));
    EXPECT_FALSE(non_blank(half + kFontRightHalf));
    // The cell has to equal the half-width glyph in font_rom, which shows the copy in
    // fix_up_builtin() and not just the image.
    EXPECT_EQ(std::memcmp(half, font_rom + kFontAnk16 + '!' * 16, 16), 0);
    // The tables are the generator's own cells.
    for (uint32_t i = 0; i < 16; ++i) {
        // The tables are indexed from 21h: entry 20h of the first row is the left half of 2941h.
        // The box table is interleaved, so its even bytes are the left half of 2C24h.
        EXPECT_EQ(font_builtin_rows[0][0x41 - 0x21][i], image(2 * 9, 16 * 0x41 + i));
        EXPECT_EQ(font_builtin_box[0][2 * i], image(2 * 0x0C, 16 * 0x24 + i));
    }
}

// display/font_tables.cpp is what tools/fontgen writes, the same every run.
// Needs python3 and the xfonts-shinonome package.
TEST_F(FontTest, GeneratedTablesAreReproducibleAndCheckedIn) {
    const fs::path fonts = "/usr/share/fonts/X11/misc";
    // Skips where the source fonts are not installed, since nothing could be generated to compare.
    if (!fs::exists(fonts / "shnmk16.pcf.gz") || !fs::exists(fonts / "shnm8x16r.pcf.gz"))
        GTEST_SKIP() << "xfonts-shinonome is not installed";
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    // PC98_SOURCE_DIR is a macro holding the source folder as a string; the build has to define
    // it.
    const std::string script = std::string(PC98_SOURCE_DIR) + "/tools/fontgen/fontgen.py";
    const auto read = [](const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string runs[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path out = files_.path() / ("tables" + std::to_string(i) + ".cpp");
        // The single quotes let paths contain spaces; a path with a quote of its own would break
        // the command.
        const std::string cmd = "python3 '" + script + "' --fonts '" + fonts.string() + "' --tables '" +
                                out.string() + "' >/dev/null";
        // Ends the test if the generator fails, so that no old or missing output is compared.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        runs[i] = read(out);
    }
    // read() gives an empty string for a file it cannot open, so two failed runs would otherwise
    // count as equal.
    EXPECT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0], runs[1]);
    // Compares byte for byte with the table in the source tree, so a change to the generator needs
    // the regenerated file along with it.
    EXPECT_EQ(runs[0], read(fs::path(PC98_SOURCE_DIR) / "display" / "font_tables.cpp"))
        << "display/font_tables.cpp is stale: run tools/fontgen/fontgen.py --tables display/font_tables.cpp";
}

} // namespace
