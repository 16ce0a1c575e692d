// The option table and its schema JSON, checked with a strict parser.
#include "engine/option_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/core_descriptor.h"
#include "engine/json.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// Fetches the whole schema with the two-call pattern: a null buffer of size 0 yields the length
// without the terminator, then a buffer of length + 1 takes the text. The 0xAA fill makes the
// terminator check meaningful, since a zero there can only come from the call. The final resize
// drops that terminator, so callers compare schema text alone.
std::string schema_from_slot() {
    const uint32_t length = options_schema_json(nullptr, 0);
    std::string text(length + 1, '\xAA');
    EXPECT_EQ(options_schema_json(text.data(), length + 1), length);
    EXPECT_EQ(text[length], '\0');
    text.resize(length);
    return text;
}

// The schema's length as the table dictates it, summed member by member.
size_t expected_schema_length() {
    // A null text counts as an empty string, so it still contributes its two quotes.
    auto quoted = [](const char *text) { return json_escape_string(text ? text : "").size() + 2; };
    auto number = [](int32_t value) { return std::to_string(value).size(); };
    // The trailing 2 counts the closing "]}" of the whole document.
    size_t length =
        std::strlen(R"json({"core_id":"pc98","display_name":"NEC PC-98 (Tovrik)","options":[)json") + 2;
    for (const OptionDef &row : option_rows()) {
        length += 2; // braces
        length +=
            std::strlen(R"("key":,"label":,"description":,"category":,"type":,"default":,"requires_reset":)");
        length += quoted(row.key) + quoted(row.label) + quoted(row.description) + quoted(row.category) +
                  quoted(option_type_word(row.type)) + quoted(row.default_value);
        // The JSON literals are unquoted: "true" takes 4 characters, "false" 5.
        length += row.requires_reset ? 4 : 5;
        // A choice row without choices is expected to have no "choices" member at all. For n
        // choices there are n - 1 commas, so three choices add 13 + 2 characters plus the three
        // objects.
        if (row.type == OPTION_CHOICE && row.choice_count) {
            length += std::strlen(R"(,"choices":[])") + row.choice_count - 1;
            for (uint64_t i = 0; i < row.choice_count; ++i)
                length += std::strlen(R"({"value":,"label":})") + quoted(row.choices[i].value) +
                          quoted(row.choices[i].label);
        }
        // The minus sign counts too: a minimum of -5 adds 2 characters.
        if (row.type == OPTION_INT)
            length += std::strlen(R"(,"min":,"max":,"step":)") + number(row.min) + number(row.max) +
                      number(row.step);
    }
    return length + OPTION_COUNT - 1; // commas between rows
}

// Walks schema and table in step by index, so a reordered row fails as surely as a wrong value. It
// needs ordered_json, because the plain json type sorts members by name and would break both the
// round trip and the member order check.
TEST(OptionSchema, ParsesStrictlyWithEveryRowInTableOrder) {
    const std::string text = schema_from_slot();
    EXPECT_EQ(text.size(), expected_schema_length());

    const ordered_json schema = ordered_json::parse(text); // throws on any syntax error
    // Compact, in member order and escaped the same way: re-serialising gives the text back.
    EXPECT_EQ(schema.dump(), text);
    EXPECT_EQ(schema["core_id"], "pc98");
    EXPECT_EQ(schema["display_name"], "NEC PC-98 (Tovrik)");

    const ordered_json &options = schema["options"];
    // Must stop the test on a mismatch, because the loop uses the schema's index to read
    // option_table.
    ASSERT_EQ(options.size(), OPTION_COUNT);
    size_t with_choices = 0, choices = 0, integers = 0, booleans = 0, strings = 0;
    std::set<std::string> keys;
    for (size_t i = 0; i < options.size(); ++i) {
        const ordered_json &o = options[i];
        const OptionDef &row = option_table[i];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(o["key"], row.key);
        // insert() reports false in second when the key was already in the set.
        EXPECT_TRUE(keys.insert(o["key"]).second) << "duplicate key";
        EXPECT_EQ(o["label"], row.label);
        // A null description or default must show up as an empty string, not as JSON null or a
        // missing member.
        EXPECT_EQ(o["description"], row.description ? row.description : "");
        EXPECT_EQ(o["category"], row.category);
        EXPECT_EQ(o["default"], row.default_value ? row.default_value : "");
        EXPECT_EQ(o["requires_reset"], row.requires_reset != 0);
        // Collects the member names in document order. The branches below extend the expected list
        // by type, and the comparison after them catches missing, extra and misplaced members
        // alike.
        std::vector<std::string> members;
        for (const auto &[name, value] : o.items())
            members.push_back(name);
        std::vector<std::string> expected = {"key",  "label",   "description",   "category",
                                             "type", "default", "requires_reset"};
        const std::string type = o["type"];
        if (type == "enum") {
            ++with_choices;
            expected.push_back("choices");
            // Fatal, since the loop below indexes the JSON array by the row's own count.
            ASSERT_EQ(o["choices"].size(), row.choice_count);
            for (size_t c = 0; c < row.choice_count; ++c) {
                EXPECT_EQ(o["choices"][c]["value"], row.choices[c].value);
                EXPECT_EQ(o["choices"][c]["label"], row.choices[c].label);
                EXPECT_EQ(o["choices"][c].size(), 2u);
            }
            choices += o["choices"].size();
            // The default is one of the choices the host can show.
            bool found = false;
            for (const auto &c : o["choices"])
                found = found || c["value"] == o["default"];
            EXPECT_TRUE(found) << "default is not a choice";
        } else if (type == "int") {
            ++integers;
            expected.insert(expected.end(), {"min", "max", "step"});
            EXPECT_EQ(o["min"], row.min);
            EXPECT_EQ(o["max"], row.max);
            EXPECT_EQ(o["step"], row.step);
            // Defaults are strings in the schema even for integers, so "8" has to be converted
            // before the range check. Text that doesn't start with a number makes stoi throw,
            // which fails the test.
            const int value = std::stoi(o["default"].get<std::string>());
            EXPECT_LE(row.min, value);
            EXPECT_LE(value, row.max);
            EXPECT_GT(row.step, 0);
        } else if (type == "bool") {
            ++booleans;
            // Compared as text: the default is the string "true" or "false", not a JSON boolean.
            EXPECT_TRUE(o["default"] == "true" || o["default"] == "false");
            // The schema leaves these three out for booleans, so they are checked on the table row
            // alone.
            EXPECT_EQ(row.min, 0);
            EXPECT_EQ(row.max, 1);
            EXPECT_EQ(row.step, 1);
        } else {
            ASSERT_EQ(type, "string");
            ++strings;
        }
        EXPECT_EQ(members, expected);
    }
    // Fixed totals that must be updated whenever an option or choice is added or removed. The four
    // type counts add up to 83 rows; the 122 choices are summed over all enum rows.
    EXPECT_EQ(with_choices, 19u);
    EXPECT_EQ(choices, 122u);
    EXPECT_EQ(integers, 17u);
    EXPECT_EQ(booleans, 40u);
    EXPECT_EQ(strings, 7u);
}

// Pins the buffer contract: the return value is the full length whatever the size, and a non-zero
// size yields at most size - 1 characters plus a terminator. The 'x' fill shows which bytes were
// left alone.
TEST(OptionSchema, BufferRules) {
    const std::string full = schema_from_slot();
    const auto length = static_cast<uint32_t>(full.size());
    // Keeps the 100-byte case below a real truncation.
    ASSERT_GT(length, 100u);

    EXPECT_EQ(options_schema_json(nullptr, 0), length);
    // A null buffer is only measured, even when the size claims room.
    EXPECT_EQ(options_schema_json(nullptr, 100), length);

    char buffer[128];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(options_schema_json(buffer, 0), length);
    EXPECT_EQ(buffer[0], 'x') << "size 0 writes nothing";

    // Room for the terminator alone, so no schema text is written.
    EXPECT_EQ(options_schema_json(buffer, 1), length);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');

    // Characters 0 to 98 are text, 99 is the terminator, and 100 lies outside the given size and
    // must stay untouched.
    EXPECT_EQ(options_schema_json(buffer, 100), length);
    EXPECT_EQ(std::string(buffer, 99), full.substr(0, 99));
    EXPECT_EQ(buffer[99], '\0');
    EXPECT_EQ(buffer[100], 'x');

    std::string exact(length + 1, 'x');
    EXPECT_EQ(options_schema_json(exact.data(), length), length); // one byte short: loses the last brace
    EXPECT_EQ(exact.substr(0, length - 1), full.substr(0, length - 1));
    EXPECT_EQ(exact[length - 1], '\0');
}

// Checks rules on the table rows that the schema text doesn't reveal, such as the zeroed reserved
// field and the fields a type leaves unused. A new category must also be added to the set here.
TEST(OptionTable, RowsKeepTheirContract) {
    const std::set<std::string> categories = {"machine", "memory",  "graphics", "wab",   "audio", "mixer",
                                              "midi",    "storage", "switches", "input", "system"};
    for (const OptionDef &row : option_rows()) {
        SCOPED_TRACE(row.key);
        EXPECT_TRUE(categories.count(row.category));
        EXPECT_EQ(row.reserved, 0u);
        EXPECT_LE(row.requires_reset, 1u);
        for (const char *c = row.key; *c; ++c)
            EXPECT_TRUE((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_');
        if (row.type == OPTION_CHOICE) {
            EXPECT_NE(row.choices, nullptr);
            EXPECT_GT(row.choice_count, 0u);
        } else {
            EXPECT_EQ(row.choices, nullptr);
            EXPECT_EQ(row.choice_count, 0u);
        }
        // Integer and boolean rows do use these fields; the schema test checks their values.
        if (row.type == OPTION_CHOICE || row.type == OPTION_TEXT) {
            EXPECT_EQ(row.min, 0);
            EXPECT_EQ(row.max, 0);
            EXPECT_EQ(row.step, 0);
        }
        if (row.type == OPTION_TEXT) { // blank-separated lower-case hex bytes
            const std::string value = row.default_value;
            // n bytes take 3n - 1 characters, which leaves remainder 2: "0a 1b 2c" has 8. An empty
            // default has remainder 0 and fails, so at least one byte is required.
            EXPECT_EQ(value.size() % 3, 2u);
            // Every third character, at index 2, 5 and so on, is the blank; the rest are hex
            // digits.
            for (size_t i = 0; i < value.size(); ++i)
                EXPECT_TRUE(i % 3 == 2 ? value[i] == ' '
                                       : std::strchr("0123456789abcdef", value[i]) != nullptr);
        }
    }
}

TEST(OptionTable, FindsRowsByExactKey) {
    // Fatal, because the next line dereferences the result.
    ASSERT_NE(option_find("cpu_multiplier"), nullptr);
    EXPECT_STREQ(option_find("cpu_multiplier")->default_value, "8");
    // Comparing addresses shows that the lookup returns the table's own row, and the last and
    // first rows cover both ends of the search.
    EXPECT_EQ(option_find("text_hook"), &option_table[OPTION_COUNT - 1]);
    EXPECT_EQ(option_find("pc_model"), &option_table[0]);
    // No case folding and no trimming: a different case or a trailing blank is a miss, reported as
    // null.
    EXPECT_EQ(option_find("PC_MODEL"), nullptr);
    EXPECT_EQ(option_find("cpu_multiplier "), nullptr);
    EXPECT_EQ(option_find(""), nullptr);
    EXPECT_EQ(option_find("system_dir"), nullptr); // a session variable, not an option
}

} // namespace
