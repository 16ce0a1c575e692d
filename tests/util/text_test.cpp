/*
 * Checks small helpers for UTF-8 text, word splitting, number parsing, BCD, JIS codes and sample
 * packing against worked inputs. Most tests keep a local table of cases and loop over it, so a new
 * edge case is one more row. Where a helper edits text in place, the test first copies the literal
 * into a local array. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/text.h"

TEST(Text, Utf8CharLength) {
    struct Case {
        const char *text;
        int length;
    } cases[] = {
        {"", 0},
        {"A", 1},
        {"\x7F", 1},
        {"\xC3\xA9", 2},
        {"\xE3\x81\x82", 3},
        {"\xE3\x41", 0}, // a cut three-byte character stops a scanner
        {"\xC3", 0},
        {"\x80\x80", 0},
        {"\xF0\x9F\x98\x80", 0},
        {"\xFF", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_utf8_char_length(c.text), c.length) << c.text;
}

// The capacity counts the terminator. With capacity 4, "a" and two of the three bytes of the next
// character fit, so the incomplete character is dropped and "a" remains.
TEST(Text, CopyDropsCutCharacter) {
    struct Case {
        const char *src;
        std::size_t capacity;
        const char *expected;
    } cases[] = {
        {"a\xE3\x81\x82", 4, "a"},             // the cut three-byte character goes
        {"a\xE3\x81\x82", 5, "a\xE3\x81\x82"}, // it fits
        {"a\xE3\x81\x82", 3, "a"},             // only the lead byte was copied
        {"abc", 1, ""},
        {"abc", 3, "ab"},
        {"\xC3\xA9\xA9", 8, "\xC3\xA9"}, // a stray continuation byte at the end
        {"ab\xFF", 8, "ab"},             // an invalid last byte
        {"x\xC3\xA9", 3, "x"},
    };
    for (const auto &c : cases) {
        char buf[16];
        // The filler makes a missing terminator visible: the text would run on into '#' and no
        // longer equal the expected string.
        std::memset(buf, '#', sizeof(buf));
        text_copy(buf, c.src, c.capacity);
        EXPECT_STREQ(buf, c.expected) << c.src << " into " << c.capacity;
    }
    // Capacity 0 leaves no room even for a terminator, so the buffer must keep its old text.
    char untouched[4] = "zz";
    text_copy(untouched, "abc", 0);
    EXPECT_STREQ(untouched, "zz");
}

// The capacity is that of the whole buffer, existing text included. "ab" with capacity 6 has room
// for three more bytes, which would split the three-byte character, so only "c" is added.
TEST(Text, Concat) {
    struct Case {
        const char *dest;
        const char *src;
        std::size_t capacity;
        const char *expected;
    } cases[] = {
        {"ab", "cd", 8, "abcd"},           // plain
        {"ab", "c\xE3\x81\x82", 6, "abc"}, // the appended character would be cut
        {"abcdef", "x", 4, "abc"},         // an existing text that fills the buffer is cut there
        {"", "xyz", 3, "xy"},              // cut to the capacity
        {"ab", "", 8, "ab"},               // nothing to add
    };
    for (const auto &c : cases) {
        char buf[16];
        std::strcpy(buf, c.dest);
        text_concat(buf, c.src, c.capacity);
        EXPECT_STREQ(buf, c.expected) << c.dest << " + " << c.src;
    }
}

TEST(Text, CompareNocase) {
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {
        {"font.bmp", "FONT.BMP", 0},
        {"abd", "ABC", 1},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"[", "a", 1},       // 'a' folds to 41h, below 5Bh
        {"\xE9", "\xC9", 1}, // only a-z fold
        {"", "", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_compare_nocase(c.a, c.b), c.result) << c.a << " / " << c.b;
}

TEST(Text, FindCharAndSkipBlanks) {
    const char *text = "key=value";
    EXPECT_EQ(text_find_char(text, '='), text + 3);
    // Searching for 0 finds the terminator, here at offset 9, instead of giving null.
    EXPECT_EQ(text_find_char(text, 0), text + 9);
    EXPECT_EQ(text_find_char(text, '#'), nullptr);
    EXPECT_EQ(text_find_char(static_cast<const char *>(nullptr), 'a'), nullptr);
    // The control code 01h counts as a blank too. The skip stops at 'x', so the later space is not
    // reached.
    const char *blanks = " \t\r\x01x y";
    EXPECT_EQ(text_skip_blanks(blanks), blanks + 4);
    EXPECT_EQ(text_skip_blanks(static_cast<const char *>(nullptr)), nullptr);
}

TEST(Text, SplitWords) {
    struct Case {
        const char *line;
        int count;
        std::vector<std::string> words;
    } cases[] = {
        {"one \"two three\"  four", 8, {"one", "two three", "four"}},
        {"  a\tb  ", 8, {"a", "b"}},
        {"a b c d", 2, {"a", "b"}},
        {"x\"y z\"w", 8, {"xy zw"}},
        {"\"\" end", 8, {"", "end"}},
        {"", 8, {}},
        {"   ", 8, {}},
    };
    // The slot array has eight entries, so no case may ask for a count above 8.
    for (const auto &c : cases) {
        char line[64];
        std::strcpy(line, c.line);
        char *slots[8] = {};
        int found = text_split_words(line, slots, c.count);
        // This has to be an ASSERT: with a larger count the loop below would index past the end of
        // the expected words.
        ASSERT_EQ(found, static_cast<int>(c.words.size())) << c.line;
        for (int i = 0; i < found; i++)
            EXPECT_EQ(slots[i], c.words[i]) << c.line;
    }
}

// Parsing stops at the first character that is no digit. Values outside the 64-bit range stick at
// the nearest limit, and leading zeros do not count as overflow.
TEST(Text, ParseIntSaturates) {
    struct Case {
        const char *text;
        std::int64_t value;
    } cases[] = {
        {"-12x", -12},
        {"x12", 0},
        {"+7", 7},
        {" 5", 0}, // nothing is skipped
        {"-", 0},
        {"", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"123456789012345678901234567890", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", INT64_MIN},
        {"-00000000000000000000000042", -42},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_parse_int(c.text), c.value) << c.text;
    EXPECT_EQ(text_parse_int(nullptr), 0);
}

TEST(Text, Bcd) {
    EXPECT_EQ(bcd_encode(47), 0x47u);
    EXPECT_EQ(bcd_encode(0), 0x00u);
    EXPECT_EQ(bcd_encode(99), 0x99u);
    // The low byte is 59 (3Bh) and becomes 59h, while 123h above it stays. Decoding differs: it
    // drops the higher bits, so 12399h gives 99.
    EXPECT_EQ(bcd_encode(0x12300 | 59), 0x12359u); // higher bits are kept
    EXPECT_EQ(bcd_decode(0x47), 47u);
    EXPECT_EQ(bcd_decode(0x12399), 99u);
    for (std::uint32_t v = 0; v < 100; v++)
        EXPECT_EQ(bcd_decode(bcd_encode(v)), v);
}

// Two JIS rows share one lead byte. In 2422h the even row 24h gives lead 82h and trail 22h + 7Eh =
// A0h; from row 5Fh the leads go on at E0h.
TEST(Text, JisToSjis) {
    struct Case {
        std::uint16_t jis, sjis;
    } cases[] = {
        {0x2422, 0x82A0}, {0x2121, 0x8140}, {0x5F21, 0xE040}, {0x215F, 0x817E}, {0x2D21, 0x8740},
        {0x7C7C, 0xEEFA}, {0x7E7E, 0xEFFC}, {0x2160, 0x8180}, // the odd row skips trail byte 7Fh
        {0xA4A2, 0x82A0},                                     // bit 7 of both bytes is ignored
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_jis_to_sjis(c.jis), c.sjis) << std::hex << c.jis;
}

TEST(Text, SoundPackClamps) {
    const std::int32_t src[] = {0, 40000, -40000, 32767, -32768, 1234};
    // The 9s are markers: the size argument counts output bytes, so the sixth entry must stay 9
    // although a sixth source sample exists.
    std::int16_t dest[6] = {9, 9, 9, 9, 9, 9};
    sound_pack_s16(dest, src, 10); // 10 bytes: five samples
    const std::int16_t expected[] = {0, 32767, -32768, 32767, -32768, 9};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(dest[i], expected[i]) << i;
}
