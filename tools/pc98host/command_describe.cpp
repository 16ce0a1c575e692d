// info, options and schema: what the engine describes of itself.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace pc98host {

namespace {

// Prints what the engine says of itself: a summary of its descriptor, its options schema as raw
// JSON, or its option table with one option to a line. The three commands read the descriptor's
// arrays in place and ignore their arguments. The schema is the one part that has to be fetched,
// in two calls that must agree, and info and schema both return 1 when that fails. In info the
// fetch comes last, so a failure there still leaves the tables above it printed.
std::string format_double(double value, int digits = 6) {
    char buffer[48];
    // to_chars writes no terminating zero, so the string is built from the range up to result.ptr.
    // With 6 significant digits 1.3333333 becomes "1.33333" and 56.4 stays "56.4"; a larger digits
    // must still fit the 48 characters.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    return std::string(buffer, result.ptr);
}

const char *kind_word(uint32_t kind) {
    switch (kind) {
    case 1: return "floppy";
    case 2: return "hdd";
    case 3: return "cdrom";
    case 4: return "scsi_hdd";
    default: return "?";
    }
}

const char *type_word(uint32_t type) {
    switch (type) {
    case 1: return "bool";
    case 2: return "enum";
    case 3: return "int";
    default: return "string";
    }
}

bool fetch_schema(const Engine &engine, std::string &schema) {
    // A null buffer of size 0 asks for the length alone. The all-ones failure value has to be
    // ruled out before the length is used as a size.
    const uint32_t length = engine.options_schema_json(nullptr, 0);
    if (length == 0xFFFFFFFFu) {
        fail("the engine reports no options schema");
        return false;
    }
    // One more character than the length, for the closing zero. Widening to size_t first keeps the
    // addition from wrapping in 32 bits.
    std::vector<char> buffer(size_t{length} + 1);
    const uint32_t again = engine.options_schema_json(buffer.data(), static_cast<uint32_t>(buffer.size()));
    // For a length of 10 the buffer holds 11 characters, and the zero must sit at index 10. The
    // caller's string is assigned only after both tests pass.
    if (again != length || buffer[length] != '\0') {
        fail("the options schema changed between two reads");
        return false;
    }
    schema.assign(buffer.data(), length);
    return true;
}

} // namespace

int command_info(const Engine &engine, const char *library, const std::vector<std::string> &) {
    const CoreDescriptor &core = *engine.core;
    const char *runtime = engine.runtime_version();
    std::printf("library      %s\n", library);
    std::printf("core id      %s\n", core.core_id);
    std::printf("name         %s\n", core.display_name);
    std::printf("version      %s\n", core.version_text);
    // The null test must come first, since strcmp cannot take a null pointer. The line appears
    // only when the two versions disagree.
    if (!runtime || std::strcmp(runtime, core.version_text) != 0)
        std::printf("runtime      %s (differs from the descriptor)\n", text(runtime));
    std::printf("fps          %s\n", format_double(core.fps).c_str());
    std::printf("aspect       %s\n", format_double(core.aspect).c_str());
    std::printf("plug-in      %s\n",
                engine.plugin_v1() ? "generic plug-in table offered" : "core interface only");

    std::printf("\nmedia bays (%llu)\n", static_cast<unsigned long long>(core.media_bay_count));
    for (uint64_t i = 0; i < core.media_bay_count; ++i) {
        const MediaBayDef &bay = core.media_bays[i];
        std::printf("  %-6s %-8s %-9s %-13s %-22s %s\n", text(bay.id), kind_word(bay.kind),
                    bay.removable ? "removable" : "fixed", bay.write_protect ? "write-protect" : "-",
                    text(bay.label), text(bay.extensions));
    }

    std::printf("\nfirmware files (%llu)\n", static_cast<unsigned long long>(core.firmware_count));
    for (uint64_t i = 0; i < core.firmware_count; ++i) {
        const FirmwareDef &fw = core.firmware[i];
        std::printf("  %-13s %-6s %-26s %s\n", text(fw.file_name), text(fw.category), text(fw.label),
                    text(fw.description));
    }

    // Indexed by the type number itself, 1 to 4, so element 0 stays unused.
    uint64_t per_type[5] = {};
    uint64_t choices = 0;
    std::vector<std::string> categories;
    for (uint64_t i = 0; i < core.option_count; ++i) {
        const OptionDef &row = core.options[i];
        // A type outside 1 to 4, say 0 or 9, is counted as a string, the word type_word gives it
        // too. The four counts therefore add up to option_count.
        ++per_type[row.type >= 1 && row.type <= 4 ? row.type : 4];
        if (row.type == 2 && row.choices) choices += row.choice_count;
        const std::string category = text(row.category);
        // A linear search keeps the categories in the order the table first names them.
        bool seen = false;
        for (const std::string &c : categories)
            seen = seen || c == category;
        if (!seen) categories.push_back(category);
    }
    std::printf("\noptions (%llu): %llu bool, %llu enum (%llu choices), %llu int, %llu string\n",
                static_cast<unsigned long long>(core.option_count),
                static_cast<unsigned long long>(per_type[1]), static_cast<unsigned long long>(per_type[2]),
                static_cast<unsigned long long>(choices), static_cast<unsigned long long>(per_type[3]),
                static_cast<unsigned long long>(per_type[4]));
    std::printf("categories  ");
    for (const std::string &c : categories)
        std::printf(" %s", c.c_str());
    std::printf("\n");

    std::string schema;
    if (!fetch_schema(engine, schema)) return 1;
    size_t objects = 0;
    // Counts exact matches of the text, so an object is found only when "key" is its first member
    // and no space precedes the colon.
    for (size_t at = schema.find("{\"key\":"); at != std::string::npos; at = schema.find("{\"key\":", at + 1))
        ++objects;
    std::printf("schema       %zu bytes of JSON, %zu option objects ('pc98host schema' prints it)\n",
                schema.size(), objects);
    return 0;
}

int command_schema(const Engine &engine, const char *, const std::vector<std::string> &) {
    std::string schema;
    if (!fetch_schema(engine, schema)) return 1;
    std::printf("%s\n", schema.c_str());
    return 0;
}

int command_options(const Engine &engine, const char *, const std::vector<std::string> &) {
    const CoreDescriptor &core = *engine.core;
    for (uint64_t i = 0; i < core.option_count; ++i) {
        const OptionDef &row = core.options[i];
        // Built by appends: GCC 12 at -O3 misreads `"..." + std::string` as an overlapping copy.
        std::string quoted = "\"";
        // The quotes belong to the padded text: they count towards the column of 26, and an empty
        // default still shows as a pair of quotes.
        quoted.append(text(row.default_value)).append("\"");
        std::printf("%-20s %-8s %-6s default %-26s", text(row.key), text(row.category), type_word(row.type),
                    quoted.c_str());
        if (row.type == 3) std::printf(" %d..%d step %d", row.min, row.max, row.step);
        // The type and null tests sit in the loop condition, so a row that is no enum prints
        // nothing here. The first choice is led by the word "choices", later ones by a comma.
        for (uint64_t c = 0; row.type == 2 && row.choices && c < row.choice_count; ++c)
            std::printf("%s\"%s\"", c ? ", " : " choices ", text(row.choices[c].value));
        std::printf("%s\n", row.requires_reset ? " (reset)" : "");
    }
    return 0;
}

} // namespace pc98host
