// The flat-object reader, the string token reader and the writers.
#include "engine/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Two tables drive the readers and plain tests cover the writers. Parse cases go through
// options_parse_json, which returns the members in text order and keeps what it read before a
// fault instead of reporting an error. String cases go through json_read_string, which also
// reports whether the string was closed and moves a cursor. The writers append to a string they
// are given, and one test sends their output back through the string reader.
struct ParseCase {
    const char *name;
    const char *text;
    // Strings are stored without quotes and with their escapes resolved; other values stay raw
    // text, so 42 becomes "42" and a nested object keeps its braces.
    JsonPairs pairs;
};

// A broken member ends the reading, but the pairs before it stay: in the case without a colon, "a"
// is returned while "b" and "c" are not. Brackets inside strings do not count towards nesting, so
// the value [{"x":"]"},"]"] ends at its last bracket.
const ParseCase parse_cases[] = {
    {"members_of_every_kind",
     R"({"s":"text","n":42,"o":{"a":[1,{"b":"}"}]},"t":true})",
     {{"s", "text"}, {"n", "42"}, {"o", R"({"a":[1,{"b":"}"}]})"}, {"t", "true"}}},
    {"text_before_the_first_brace_and_a_second_object", R"(log: {"a":"1"} {"b":"2"})", {{"a", "1"}}},
    {"members_without_commas", R"({"a":"1" "b":"2"})", {{"a", "1"}, {"b", "2"}}},
    {"key_without_colon_ends_reading", R"({"a":"1","b" "2","c":"3"})", {{"a", "1"}}},
    {"unterminated_string_value_is_dropped", R"({"a":"1","b":"2)", {{"a", "1"}}},
    {"unterminated_key_ends_reading", R"({"a":"1","b)", {{"a", "1"}}},
    {"bare_key_ends_reading", R"({a:1})", {}},
    {"empty_text", "", {}},
    {"no_brace", R"("a":"1")", {}},
    {"empty_object", "{}", {}},
    {"value_at_end_of_text_is_empty", R"({"a":)", {{"a", ""}}},
    {"nested_value_runs_to_end_when_unclosed", R"({"a":[1,[2])", {{"a", "[1,[2]"}}},
    {"nested_counts_only_its_own_bracket_kind",
     R"({"a":[{"x":"]"},"]"],"b":0})",
     {{"a", R"([{"x":"]"},"]"])"}, {"b", "0"}}},
    {"escaped_quote_inside_nested_string",
     R"({"a":{"x":"\"}"},"b":1})",
     {{"a", R"({"x":"\"}"})"}, {"b", "1"}}},
    {"bare_tokens_end_at_space_comma_brace",
     "{\"a\":12 ,\"b\":null\t,\"c\":-1.5e3}",
     {{"a", "12"}, {"b", "null"}, {"c", "-1.5e3"}}},
    {"all_white_space_kinds", "{\t\"a\"\v:\f\"x\"\r\n,\n\"b\" : false }", {{"a", "x"}, {"b", "false"}}},
    {"duplicate_keys_keep_text_order", R"({"k":"1","k":"2"})", {{"k", "1"}, {"k", "2"}}},
    {"escapes_in_keys_and_values",
     R"({"a\tb":"line\nfeed \"q\" \\ \/"})",
     {{"a\tb", "line\nfeed \"q\" \\ /"}}},
    {"escaped_nul_becomes_replacement_character",
     R"({"k\u0000":"v\u0000x"})",
     {{"k\xEF\xBF\xBD", "v\xEF\xBF\xBDx"}}},
};

// GoogleTest finds this overload by argument type and shows the case name in its messages instead
// of the bytes of the structure.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ReadsThePairs) {
    EXPECT_EQ(options_parse_json(GetParam().text), GetParam().pairs);
}

// The name of each row becomes part of the test name, so it has to be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Json, ParseTable, ::testing::ValuesIn(parse_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Json, NullTextGivesNoPairs) {
    EXPECT_TRUE(options_parse_json(nullptr).empty());
}

struct StringCase {
    const char *name;
    std::string text;
    // The expected return value. When it is false, value still holds the text read up to the end.
    bool terminated;
    std::string value;
    size_t end; // cursor afterwards
};

// Cursor values count bytes of the source text: two spaces and the five bytes of "abc" with its
// quotes give 7. The pair d83d de00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 and takes
// four UTF-8 bytes, while a lone surrogate is written as three bytes. If there is no opening
// quote, the cursor stops at the first character that is not white space.
const StringCase string_cases[] = {
    {"plain", R"(  "abc" tail)", true, "abc", 7},
    {"two_byte_utf8", R"("\u00e9")", true, "\xC3\xA9", 8},
    {"upper_case_hex", R"("\u00C9")", true, "\xC3\x89", 8},
    {"three_byte_utf8", R"("\u65e5")", true, "\xE6\x97\xA5", 8},
    {"surrogate_pair", R"("\ud83d\ude00")", true, "\xF0\x9F\x98\x80", 14},
    {"lone_high_surrogate", R"("\ud83dx")", true, "\xED\xA0\xBDx", 9},
    {"high_surrogate_before_non_low_escape", R"("\ud83d\u0041")", true,
     "\xED\xA0\xBD"
     "A",
     14},
    {"lone_low_surrogate", R"("\ude00")", true, "\xED\xB8\x80", 8},
    {"non_hex_digits_copy_the_u", R"("\uZZ12")", true, "uZZ12", 8},
    {"short_escape_at_end", R"("\u12)", false, "u12", 5},
    {"other_escaped_characters", R"("\"\\\/\q")", true, "\"\\/q", 10},
    {"control_escapes", R"("\b\f\n\r\t")", true, "\b\f\n\r\t", 12},
    {"backslash_at_end", "\"ab\\", false, "ab\\", 4},
    {"unterminated", R"("abc)", false, "abc", 4},
    {"escaped_nul", R"("a\u0000b")", true,
     "a\xEF\xBF\xBD"
     "b",
     10},
    {"no_string_here", "  x\"a\"", false, "", 2},
};

void PrintTo(const StringCase &c, std::ostream *os) { *os << c.name; }

class StringTable : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringTable, ReadsOneToken) {
    const StringCase &c = GetParam();
    size_t pos = 0;
    // Old contents must be cleared even when no string is found.
    std::string out = "stale";
    EXPECT_EQ(json_read_string(c.text, pos, out), c.terminated);
    EXPECT_EQ(out, c.value);
    EXPECT_EQ(pos, c.end);
    // An escaped NUL is replaced by U+FFFD, so a value can be handled as a C string without being
    // cut.
    EXPECT_EQ(out.find('\0'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Json, StringTable, ::testing::ValuesIn(string_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Json, EscapeRule) {
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"", ""},
        {"\t\x1f", "\\t\\u001f"},
        {"\"\\\b\f\n\r", "\\\"\\\\\\b\\f\\n\\r"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\x01\x0b\x1b", "\\u0001\\u000b\\u001b"},
        {"/ \x7f \xE6\x97\xA5 \xFF", "/ \x7f \xE6\x97\xA5 \xFF"}, // slash, DEL, UTF-8 and stray bytes pass
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_escape_string(c.text), c.escaped) << c.escaped;
}

TEST(Json, EscapedTextReadsBack) {
    std::string text;
    // Starts at 1 because NUL reads back as the replacement character and would not survive the
    // round trip.
    for (int b = 1; b < 256; ++b)
        text += static_cast<char>(b);
    std::string quoted;
    json_append_string(quoted, text);
    size_t pos = 0;
    std::string back;
    ASSERT_TRUE(json_read_string(quoted, pos, back));
    EXPECT_EQ(back, text);
    // The cursor must stand right behind the closing quote, which also shows that nothing was
    // written after it.
    EXPECT_EQ(pos, quoted.size());
}

TEST(Json, Numbers) {
    std::string out;
    // The limits of the 64-bit types, so a conversion through a narrower type would change the
    // text.
    json_append_uint(out, std::numeric_limits<uint64_t>::max());
    out += ' ';
    json_append_int(out, std::numeric_limits<int64_t>::min());
    out += ' ';
    json_append_bool(out, true);
    out += ' ';
    json_append_bool(out, false);
    EXPECT_EQ(out, "18446744073709551615 -9223372036854775808 true false");

    // The default is six significant digits, so 4/3 gives 1.33333. NaN and infinity have no JSON
    // form and are written as 0.
    const struct {
        double value;
        const char *text;
    } doubles[] = {
        {4.0 / 3.0, "1.33333"},
        {56.4, "56.4"},
        {60.0, "60"},
        {0.0, "0"},
        {-2.5, "-2.5"},
        {1e21, "1e+21"},
        {0.0001, "0.0001"},
        {std::nan(""), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
    };
    for (const auto &d : doubles) {
        std::string text;
        json_append_double(text, d.value);
        EXPECT_EQ(text, d.text);
    }
    std::string precise;
    json_append_double(precise, 4.0 / 3.0, 17);
    EXPECT_EQ(precise, "1.3333333333333333");
}

TEST(Json, TextFormatIsBounded) {
    char buffer[8];
    // The fill shows that a capacity of 0 writes nothing, not even a terminator.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(text_format(buffer, 0, "%d", 12345), 5);
    EXPECT_EQ(buffer[0], 'x');
    // Four bytes hold "123" and the terminator, but the result is the uncut length of 5, as with
    // snprintf.
    EXPECT_EQ(text_format(buffer, 4, "%d", 12345), 5);
    EXPECT_STREQ(buffer, "123");
    EXPECT_EQ(text_format(buffer, sizeof buffer, "%s-%u", "ab", 7u), 4);
    EXPECT_STREQ(buffer, "ab-7");
    EXPECT_EQ(text_format(nullptr, 0, "%s", "four"), 4);
}

} // namespace
