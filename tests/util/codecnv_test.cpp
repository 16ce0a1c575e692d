#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/codecnv.h"
#include "util/text.h"
#include "tests/util/codecnv_reference.h"

namespace {

std::uint64_t fnv1a(std::uint64_t h, const void *data, std::size_t n) {
    auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}
constexpr std::uint64_t kFnvStart = 0xCBF29CE484222325ull;

std::string sjis(const std::string &src) {
    char out[64];
    int n = codecnv_sjis_to_utf8(out, sizeof(out), src.data(), static_cast<int>(src.size()));
    return std::string(out, n);
}

// Decodes a UTF-8 text of exactly one character of up to three bytes.
std::uint32_t single_code_point(const std::string &u) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(u[i])); };
    if (u.size() == 1) return b(0);
    if (u.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    if (u.size() == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    return 0xFFFFFFFF;
}

// The PC-98 code of one JIS X 0208 row and cell, 0 when unmapped.
std::uint16_t jis_cell(int row, int cell) {
    const char src[] = {static_cast<char>(row), static_cast<char>(cell)};
    std::uint16_t out[2] = {};
    int n = codecnv_jis_to_ucs2(nullptr, out, 2, src, 2, CODECNV_JIS_KANJI);
    return n == 1 ? out[0] : 0;
}

std::vector<std::uint16_t> jis(const std::string &src, int mode_in, int *mode_out, int capacity = 32) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(capacity > 0 ? capacity : 1));
    int n = codecnv_jis_to_ucs2(mode_out, out.data(), capacity, src.data(), static_cast<int>(src.size()),
                                mode_in);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

using Units = std::vector<std::uint16_t>;

} // namespace

TEST(CodecnvSjis, Characters) {
    struct Case {
        std::string src, utf8;
    } cases[] = {
        {"\x81\x60", "\xEF\xBD\x9E"}, // wave dash as code page 932 has it: U+FF5E
        {"\x85\x40", "\xE3\x83\xBB"}, // unassigned: U+30FB
        {"\x81\x20", "\xE3\x83\xBB"}, // a lead byte takes any next byte as trail
        {"A\x82", "A"},               // a lone lead byte at the end is dropped
        {"\x82\xA0", "\xE3\x81\x82"},
        {"\x5C\x7E", "\\~"}, // single bytes are ASCII
        {"\x80", "\xC2\x80"},
        {"\xA0", "\xEF\xA3\xB0"},
        {"\xA1\xDF", "\xEF\xBD\xA1\xEF\xBE\x9F"},
        {"\xFD\xFF", "\xEF\xA3\xB1\xEF\xA3\xB3"},
        {"\x87\x40", "\xE2\x91\xA0"}, // NEC special character: circled 1
        {"\xED\x40", "\xE7\xBA\x8A"}, // NEC-selected IBM extension
        {"\xFA\x40", "\xE2\x85\xB0"}, // IBM extension: small roman numeral 1
        {"\xF0\x40", "\xEE\x80\x80"}, // user-defined area starts at U+E000
        {"\xF9\xFC", "\xEE\x9D\x97"}, // and ends at U+E757
        {std::string("\0a", 2), std::string("\0a", 2)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sjis(c.src), c.utf8);
}

TEST(CodecnvSjis, TerminatorAndCapacity) {
    const char *a_i = "\x82\xA0\x82\xA2"; // two hiragana, three UTF-8 bytes each
    char out[16];
    EXPECT_EQ(codecnv_sjis_to_utf8(out, 16, a_i, -1), 7);
    EXPECT_STREQ(out, "\xE3\x81\x82\xE3\x81\x84");
    EXPECT_EQ(codecnv_sjis_to_utf8(out, 6, a_i, -1), 4); // the second one no longer fits
    EXPECT_STREQ(out, "\xE3\x81\x82");
    EXPECT_EQ(codecnv_sjis_to_utf8(out, 1, a_i, -1), 1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(codecnv_sjis_to_utf8(out, 5, a_i, 4), 3); // counted source: no terminator
    EXPECT_EQ(codecnv_sjis_to_utf8(nullptr, 0, a_i, -1), 7);
    EXPECT_EQ(codecnv_sjis_to_utf8(nullptr, 0, a_i, 4), 6);
    EXPECT_EQ(codecnv_sjis_to_utf8(out, 16, "A\x82", -1), 2); // lead byte before the NUL
    EXPECT_STREQ(out, "A");
    EXPECT_EQ(codecnv_sjis_to_utf8(out, 16, nullptr, -1), 0);
}

// Every two-byte source, converted on its own, against the code page 932
// mapping taken from glibc iconv when the tables were generated.
TEST(CodecnvSjis, AllPairsMatchReference) {
    std::uint64_t hash = kFnvStart;
    std::uint64_t bytes = 0;
    char out[8];
    for (int a = 0; a < 256; a++) {
        for (int b = 0; b < 256; b++) {
            const char src[] = {static_cast<char>(a), static_cast<char>(b)};
            int n = codecnv_sjis_to_utf8(out, sizeof(out), src, 2);
            hash = fnv1a(hash, out, static_cast<std::size_t>(n));
            bytes += static_cast<std::uint64_t>(n);
        }
    }
    EXPECT_EQ(bytes, kSjisPairsUtf8Bytes);
    EXPECT_EQ(hash, kSjisPairsUtf8Fnv);
}

TEST(CodecnvJis, EscapesAndStates) {
    struct Case {
        std::string src;
        int mode_in;
        Units units;
        int mode_out;
    } cases[] = {
        {"\x1B$B\x24\x22\x1B(BA", CODECNV_JIS_ASCII, {0x3042, 0x0041}, CODECNV_JIS_ASCII},
        {"AB\rC", CODECNV_JIS_ASCII, {0x41, 0x42}, CODECNV_JIS_ASCII}, // CR ends the text
        {"A\x80", CODECNV_JIS_ASCII, {0x41}, CODECNV_JIS_ASCII},
        {"\x1B(I\x31\x5F", CODECNV_JIS_ASCII, {0xFF71, 0xFF9F}, CODECNV_JIS_KATAKANA},
        {"\x60", CODECNV_JIS_KATAKANA, {}, CODECNV_JIS_KATAKANA},
        {"\x30\x21", CODECNV_JIS_KANJI, {0x4E9C}, CODECNV_JIS_KANJI},   // state kept from an earlier call
        {"\x30", CODECNV_JIS_KANJI, {}, CODECNV_JIS_KANJI},             // half a pair
        {"\x22\x2F\x24\x22", CODECNV_JIS_KANJI, {}, CODECNV_JIS_KANJI}, // unmapped pair ends it
        // An escape whose next byte cannot be converted still switches.
        {"\x1B$B\x1B(BA", CODECNV_JIS_ASCII, {0x41}, CODECNV_JIS_ASCII},
        {"\x1B$B", CODECNV_JIS_ASCII, {}, CODECNV_JIS_KANJI},
        {"\x1B$@", CODECNV_JIS_ASCII, {}, CODECNV_JIS_ASCII}, // other escapes are plain bytes
        {"\x1B$", CODECNV_JIS_ASCII, {}, CODECNV_JIS_ASCII},  // cut escape
        {"A", 7, {0x41}, CODECNV_JIS_ASCII},                  // a bad state counts as ASCII
    };
    for (const auto &c : cases) {
        int mode = -1;
        EXPECT_EQ(jis(c.src, c.mode_in, &mode), c.units) << testing::PrintToString(c.src);
        EXPECT_EQ(mode, c.mode_out) << testing::PrintToString(c.src);
    }
}

TEST(CodecnvJis, TerminatorAndCapacity) {
    const char *text = "\x1B$B\x24\x22\x24\x24\x1B(BA";
    std::uint16_t out[8];
    int mode = -1;
    EXPECT_EQ(codecnv_jis_to_ucs2(&mode, out, 8, text, -1, CODECNV_JIS_ASCII), 4);
    EXPECT_EQ(out[0], 0x3042);
    EXPECT_EQ(out[1], 0x3044);
    EXPECT_EQ(out[2], 0x41);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(mode, CODECNV_JIS_ASCII);
    EXPECT_EQ(codecnv_jis_to_ucs2(&mode, out, 2, text, -1, CODECNV_JIS_ASCII), 2);
    EXPECT_EQ(out[0], 0x3042);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(mode, CODECNV_JIS_KANJI);
    EXPECT_EQ(codecnv_jis_to_ucs2(&mode, nullptr, 0, text, -1, CODECNV_JIS_ASCII), 4);
    EXPECT_EQ(codecnv_jis_to_ucs2(&mode, out, 8, text, 7, CODECNV_JIS_ASCII), 2);
    EXPECT_EQ(codecnv_jis_to_ucs2(&mode, out, 8, nullptr, -1, CODECNV_JIS_KATAKANA), 0);
    EXPECT_EQ(mode, CODECNV_JIS_KATAKANA);
}

// Outside the rows and cells where the PC-98 differs, every JIS X 0208 code
// converts as ISO-2022-JP does in glibc iconv.
TEST(CodecnvJis, MatchesIso2022JpOutsideDeviations) {
    auto deviating_row = [](int row) {
        return row == 0x28 || row == 0x2B || row == 0x2C || row == 0x2D || (row >= 0x79 && row <= 0x7C);
    };
    std::uint64_t hash = kFnvStart;
    std::uint64_t cells = 0;
    for (int row = 0x21; row <= 0x7E; row++) {
        if (deviating_row(row)) continue;
        for (int cell = 0x21; cell <= 0x7E; cell++) {
            int code = row << 8 | cell;
            if (code == 0x2131 || code == 0x213D || code == 0x216F) continue;
            std::uint16_t unit = jis_cell(row, cell);
            const unsigned char le[] = {static_cast<unsigned char>(unit),
                                        static_cast<unsigned char>(unit >> 8)};
            hash = fnv1a(hash, le, 2);
            cells++;
        }
    }
    EXPECT_EQ(cells, kJisIso2022Cells);
    EXPECT_EQ(hash, kJisIso2022Fnv);
}

TEST(CodecnvJis, Pc98Deviations) {
    struct Case {
        int code;
        std::uint16_t unit;
    } cases[] = {
        {0x2131, 0x203E}, {0x213D, 0x2014}, {0x216F, 0x00A5}, // overline, em dash, yen sign
        {0x2B22, 0x301D}, {0x2B23, 0x301F},                   // PC-98 quotation marks
        {0x2C22, 0},      {0x2C23, 0},      {0x2B21, 0},
        {0x7C7C, 0x00A6}, // broken bar, where code page 932 has the full-width one
    };
    for (const auto &c : cases)
        EXPECT_EQ(jis_cell(c.code >> 8, c.code & 0xFF), c.unit) << std::hex << c.code;

    for (int cell = 0x21; cell <= 0x7E; cell++)
        EXPECT_EQ(jis_cell(0x28, cell), 0) << "row 8 cell " << cell;
}

TEST(CodecnvJis, LinePieceRows) {
    // Cells 24h-6Fh of rows 11 and 12: runs of (last cell, code); the four
    // straight pieces repeat three times first.
    struct Run {
        int last;
        std::uint16_t code;
    } runs[] = {
        {0x32, 0x250C}, {0x33, 0x250F}, {0x36, 0x2510}, {0x37, 0x2513}, {0x3A, 0x2514}, {0x3B, 0x2517},
        {0x3E, 0x2518}, {0x3F, 0x251B}, {0x43, 0x251C}, {0x44, 0x2520}, {0x46, 0x251C}, {0x47, 0x2523},
        {0x4B, 0x2524}, {0x4C, 0x2528}, {0x4E, 0x2524}, {0x4F, 0x252B}, {0x53, 0x252C}, {0x54, 0x252F},
        {0x56, 0x252C}, {0x57, 0x2533}, {0x5B, 0x2534}, {0x5C, 0x2537}, {0x5E, 0x2534}, {0x5F, 0x253B},
        {0x6E, 0x253C}, {0x6F, 0x254B},
    };
    for (int row : {0x2B, 0x2C}) {
        std::uint16_t expected[0x7F] = {};
        for (int cell = 0x24; cell <= 0x2F; cell++)
            expected[cell] = static_cast<std::uint16_t>(0x2500 + (cell - 0x24) % 4);
        int cell = 0x30;
        for (const auto &r : runs)
            for (; cell <= r.last; cell++)
                expected[cell] = r.code;
        if (row == 0x2B) {
            expected[0x22] = 0x301D;
            expected[0x23] = 0x301F;
        }
        for (cell = 0x21; cell <= 0x7E; cell++)
            EXPECT_EQ(jis_cell(row, cell), expected[cell]) << std::hex << row << cell;
    }
}

// Row 13 (NEC special characters) and rows 89-92 (NEC-selected IBM
// extensions) are what code page 932 has at the same Shift-JIS codes.
TEST(CodecnvJis, NecRowsFollowCodePage932) {
    for (int row : {0x2D, 0x79, 0x7A, 0x7B, 0x7C}) {
        for (int cell = 0x21; cell <= 0x7E; cell++) {
            if (row == 0x7C && cell == 0x7C) continue; // the broken bar, tested above
            std::uint16_t sj = text_jis_to_sjis(static_cast<std::uint16_t>(row << 8 | cell));
            std::uint32_t cp =
                single_code_point(sjis(std::string{static_cast<char>(sj >> 8), static_cast<char>(sj)}));
            EXPECT_EQ(jis_cell(row, cell), cp == 0x30FB ? 0 : cp) << std::hex << row << cell;
        }
    }
    EXPECT_EQ(jis_cell(0x2D, 0x21), 0x2460); // circled digit one
}

TEST(CodecnvUcs2, ToUtf8) {
    struct Case {
        Units src;
        std::string utf8;
    } cases[] = {
        {{0x3042}, "\xE3\x81\x82"},
        {{0x41, 0xE9, 0x7FF, 0x800, 0xFFFF}, "A\xC3\xA9\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {{0x41, 0xD83D, 0xDE00}, "A"},                   // a pair is not combined: the surrogate ends it
        {{0x41, 0xD800}, "A\xED\xA0\x80"},               // a lone surrogate at the end is written as is
        {{0xDC00, 0}, std::string("\xED\xB0\x80\0", 4)}, // also before a zero unit, which is kept
    };
    for (const auto &c : cases) {
        char out[32];
        int n = codecnv_ucs2_to_utf8(out, sizeof(out), c.src.data(), static_cast<int>(c.src.size()));
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.utf8);
    }
    const std::uint16_t text[] = {0x41, 0x3042, 0};
    char out[8];
    EXPECT_EQ(codecnv_ucs2_to_utf8(out, 8, text, -1), 5);
    EXPECT_STREQ(out, "A\xE3\x81\x82");
    EXPECT_EQ(codecnv_ucs2_to_utf8(out, 4, text, -1), 2); // the hiragana no longer fits
    EXPECT_STREQ(out, "A");
    EXPECT_EQ(codecnv_ucs2_to_utf8(nullptr, 0, text, -1), 5);
    const std::uint16_t lone[] = {0xD800, 0};
    EXPECT_EQ(codecnv_ucs2_to_utf8(out, 8, lone, -1), 4);
    EXPECT_EQ(codecnv_ucs2_to_utf8(out, 8, nullptr, -1), 0);
}

TEST(CodecnvUtf8, ToSjis) {
    struct Case {
        const char *utf8;
        std::string sjis;
    } cases[] = {
        {"ABC.txt", "ABC.txt"},
        {"\xE3\x81\x82", "\x82\xA0"},                // hiragana A
        {"\xE6\xBC\xA2\xE5\xAD\x97", "\x8A\xBF\x8E\x9A"}, // kanji
        {"\xEF\xBD\xB1", "\xB1"},                    // half-width katakana A
        {"\xC2\xA5", "\x5C"},                        // yen sign
        {"\xC2\xA2", "\x81\x91"},                    // cent sign
        {"\xC2\xAC", "\x81\xCA"},                    // not sign
        {"\xC4\x80", "?"},                           // A with macron: no CP932 code
        {"\xF0\x9F\x98\x80x", "?x"},                 // beyond the BMP
        {"\xE3\x81", "?"},                           // cut sequence
        {"\x80y", "?y"},                             // stray continuation byte
    };
    for (const Case &c : cases) {
        char out[32];
        int n = codecnv_utf8_to_sjis(out, sizeof out, c.utf8, -1);
        EXPECT_EQ(std::string(out, n - 1), c.sjis) << c.utf8;
    }
    // A double-byte code needs two bytes of room besides the terminator.
    char out[4];
    EXPECT_EQ(codecnv_utf8_to_sjis(out, 4, "\xE3\x81\x82\xE3\x81\x82", -1), 3); // room for one pair
    EXPECT_EQ(std::string(out, 2), "\x82\xA0");
}

namespace {

// Every whole Shift-JIS code (single bytes other than lead bytes, and every
// lead byte with every trail byte) goes to UTF-8 and back unchanged, so two
// codes never share a name; a code that comes back through its Unicode
// character keeps the plain conversion's bytes, the others the escape plane.
TEST(CodecnvSjis, ReversibleNamesComeBackByteForByte) {
    std::vector<std::string> codes;
    for (int a = 1; a < 256; a++)
        if (!((a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xFC))) codes.push_back(std::string(1, char(a)));
    for (int a = 0; a < 256; a++)
        if ((a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xFC))
            for (int b = 0x40; b <= 0xFC; b++)
                if (b != 0x7F) codes.push_back({char(a), char(b)});
    int escaped = 0;
    for (const std::string &code : codes) {
        char utf8[8] = {}, plain[8] = {}, back[8] = {}, plain_back[8] = {};
        const int n = codecnv_sjis_to_utf8_reversible(utf8, sizeof utf8, code.c_str(), -1);
        codecnv_sjis_to_utf8(plain, sizeof plain, code.c_str(), -1);
        codecnv_utf8_to_sjis_reversible(back, sizeof back, utf8, -1);
        ASSERT_EQ(std::string(back), code) << std::hex << int(uint8_t(code[0])) << " " << n;
        codecnv_utf8_to_sjis(plain_back, sizeof plain_back, plain, -1);
        if (std::string(plain_back) == code) {
            EXPECT_EQ(std::string(utf8), std::string(plain));
        } else {
            escaped++;
            EXPECT_EQ(n, 5); // four bytes of U+Fxxxx and the terminator
            EXPECT_EQ(uint8_t(utf8[0]), 0xF3);
        }
    }
    EXPECT_GT(escaped, 0);
    // Known cases: an NEC row-13 duplicate, the NEC-selected IBM extension,
    // an unassigned code and three single bytes take the escape plane; their
    // twins in the ordinary rows do not.
    for (const char *code : {"\x87\x90", "\xED\x40", "\x85\x40", "\x80", "\xA0", "\xFD"}) {
        char utf8[8] = {};
        codecnv_sjis_to_utf8_reversible(utf8, sizeof utf8, code, -1);
        EXPECT_EQ(uint8_t(utf8[0]), 0xF3) << std::hex << int(uint8_t(code[0]));
    }
    for (const char *code : {"\x81\xE0", "\xFA\x5C", "\x88\x9F", "A", "\xB1"}) {
        char utf8[8] = {};
        codecnv_sjis_to_utf8_reversible(utf8, sizeof utf8, code, -1);
        EXPECT_NE(uint8_t(utf8[0]), 0xF3) << std::hex << int(uint8_t(code[0]));
    }
    // A code point of the plane that stands for an ordinary character, and
    // one beyond the two-byte codes, are no name of theirs.
    char out[8] = {};
    EXPECT_EQ(codecnv_utf8_to_sjis_reversible(out, sizeof out, "\xF3\xB0\x81\x81", -1), 2); // U+F0041
    EXPECT_STREQ(out, "?");
    EXPECT_EQ(codecnv_utf8_to_sjis(out, sizeof out, "\xF3\xB8\x95\x80", -1), 2); // plain: always "?"
    EXPECT_STREQ(out, "?");
}

} // namespace
