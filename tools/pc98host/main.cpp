// pc98host: a headless front-end for libpc98. It loads the engine the way a
// real host does (dlopen, then the exported entry points by name) and knows
// the engine only through the records declared below, never through the
// engine's own headers.
#include <dlfcn.h>

#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifndef PC98_DEFAULT_LIBRARY
#define PC98_DEFAULT_LIBRARY "libpc98.so"
#endif

namespace {

// ---- The host side of the engine interface --------------------------------

struct OptionChoice {
    const char *value;
    const char *label;
};

struct OptionDef {
    const char *key;
    const char *label;
    const char *description;
    const char *category;
    uint32_t type; // 1 bool, 2 enum, 3 int, 4 string
    uint32_t reserved;
    const char *default_value;
    int32_t min, max, step;
    uint32_t requires_reset;
    const OptionChoice *choices;
    uint64_t choice_count;
};

struct MediaBayDef {
    const char *id;
    const char *label;
    uint32_t kind; // 1 floppy, 2 hdd, 3 cdrom, 4 scsi_hdd
    uint32_t removable;
    uint32_t write_protect;
    const char *extensions;
};

struct FirmwareDef {
    const char *file_name;
    const char *label;
    const char *description;
    const char *category;
    uint64_t reserved;
};

constexpr int CORE_SLOT_COUNT = 31;

struct CoreDescriptor {
    uint32_t version;
    const char *core_id;
    const char *display_name;
    const char *version_text;
    double fps;
    double aspect;
    const MediaBayDef *media_bays;
    uint64_t media_bay_count;
    const FirmwareDef *firmware;
    uint64_t firmware_count;
    const OptionDef *options;
    uint64_t option_count;
    void *slots[CORE_SLOT_COUNT]; // typed per slot as sub-commands need them
};

static_assert(sizeof(OptionChoice) == 16);
static_assert(sizeof(OptionDef) == 80);
static_assert(sizeof(MediaBayDef) == 40);
static_assert(sizeof(FirmwareDef) == 40);
static_assert(sizeof(CoreDescriptor) == 344);

using CoreFn = const CoreDescriptor *(*)();
using VersionFn = const char *(*)();
using SchemaFn = uint32_t (*)(char *buffer, uint32_t size);
using InspectFn = uint32_t (*)(const char *path, const char *ignored, char *buffer, uint32_t size);
using PluginFn = const void *(*)();

// Sanity bounds: a descriptor beyond them is not one this host can trust.
constexpr uint64_t MAX_TABLE_ROWS = 4096;

// ---- Loading ----------------------------------------------------------------

struct Engine {
    void *handle = nullptr;
    CoreFn emulator_core = nullptr;
    VersionFn runtime_version = nullptr;
    SchemaFn options_schema_json = nullptr;
    InspectFn inspect_game = nullptr;
    PluginFn plugin_v1 = nullptr;
    const CoreDescriptor *core = nullptr;
};

[[gnu::format(printf, 1, 2)]] void fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("pc98host: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

template <typename Fn> bool resolve(void *handle, const char *name, Fn &out) {
    dlerror();
    void *symbol = dlsym(handle, name);
    if (!symbol) {
        const char *why = dlerror();
        fail("the library does not export %s (%s)", name, why ? why : "null symbol");
        return false;
    }
    out = reinterpret_cast<Fn>(symbol);
    return true;
}

bool load_engine(const char *path, Engine &engine) {
    engine.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!engine.handle) {
        const char *why = dlerror();
        fail("cannot load %s: %s", path, why ? why : "unknown error");
        return false;
    }
    if (!resolve(engine.handle, "qm_pc98_emulator_core", engine.emulator_core) ||
        !resolve(engine.handle, "qm_pc98_runtime_version", engine.runtime_version) ||
        !resolve(engine.handle, "qm_pc98_options_schema_json", engine.options_schema_json) ||
        !resolve(engine.handle, "qm_pc98_inspect_game", engine.inspect_game) ||
        !resolve(engine.handle, "qm_android_engine_plugin_v1", engine.plugin_v1))
        return false;
    engine.core = engine.emulator_core();
    if (!engine.core) {
        fail("qm_pc98_emulator_core returned no descriptor");
        return false;
    }
    const CoreDescriptor &core = *engine.core;
    if (core.version != 1) {
        fail("descriptor version %u is not supported (expected 1)", core.version);
        return false;
    }
    if (!core.core_id || !core.display_name || !core.version_text) {
        fail("the descriptor lacks its identity texts");
        return false;
    }
    if ((core.media_bay_count && !core.media_bays) || (core.firmware_count && !core.firmware) ||
        (core.option_count && !core.options) || core.media_bay_count > MAX_TABLE_ROWS ||
        core.firmware_count > MAX_TABLE_ROWS || core.option_count > MAX_TABLE_ROWS) {
        fail("the descriptor's tables are malformed");
        return false;
    }
    return true;
}

// ---- Output helpers ---------------------------------------------------------

const char *text(const char *s) {
    return s ? s : "";
}

std::string format_double(double value, int digits = 6) {
    char buffer[48];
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
    const uint32_t length = engine.options_schema_json(nullptr, 0);
    if (length == 0xFFFFFFFFu) {
        fail("the engine reports no options schema");
        return false;
    }
    std::vector<char> buffer(size_t{length} + 1);
    const uint32_t again = engine.options_schema_json(buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (again != length || buffer[length] != '\0') {
        fail("the options schema changed between two reads");
        return false;
    }
    schema.assign(buffer.data(), length);
    return true;
}

// ---- Sub-commands -----------------------------------------------------------

int command_info(const Engine &engine, const char *library) {
    const CoreDescriptor &core = *engine.core;
    const char *runtime = engine.runtime_version();
    std::printf("library      %s\n", library);
    std::printf("core id      %s\n", core.core_id);
    std::printf("name         %s\n", core.display_name);
    std::printf("version      %s\n", core.version_text);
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

    uint64_t per_type[5] = {};
    uint64_t choices = 0;
    std::vector<std::string> categories;
    for (uint64_t i = 0; i < core.option_count; ++i) {
        const OptionDef &row = core.options[i];
        ++per_type[row.type >= 1 && row.type <= 4 ? row.type : 4];
        if (row.type == 2 && row.choices) choices += row.choice_count;
        const std::string category = text(row.category);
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
    for (size_t at = schema.find("{\"key\":"); at != std::string::npos; at = schema.find("{\"key\":", at + 1))
        ++objects;
    std::printf("schema       %zu bytes of JSON, %zu option objects ('pc98host schema' prints it)\n",
                schema.size(), objects);
    return 0;
}

int command_schema(const Engine &engine, const char *) {
    std::string schema;
    if (!fetch_schema(engine, schema)) return 1;
    std::printf("%s\n", schema.c_str());
    return 0;
}

int command_options(const Engine &engine, const char *) {
    const CoreDescriptor &core = *engine.core;
    for (uint64_t i = 0; i < core.option_count; ++i) {
        const OptionDef &row = core.options[i];
        std::printf("%-20s %-8s %-6s default %-26s", text(row.key), text(row.category), type_word(row.type),
                    ("\"" + std::string(text(row.default_value)) + "\"").c_str());
        if (row.type == 3) std::printf(" %d..%d step %d", row.min, row.max, row.step);
        if (row.type == 2 && row.choices)
            std::printf(" %llu choices", static_cast<unsigned long long>(row.choice_count));
        std::printf("%s\n", row.requires_reset ? " (reset)" : "");
    }
    return 0;
}

struct Command {
    const char *name;
    const char *summary;
    int (*run)(const Engine &engine, const char *library);
};

// Later sub-commands (create a session, run frames, write the screen as PNG
// and the sound as WAV) join this table.
constexpr Command commands[] = {
    {"info", "identity, frame rate, media bays, firmware files and an options summary", command_info},
    {"options", "one line per option: key, category, type, default, range", command_options},
    {"schema", "the options schema JSON as the engine writes it", command_schema},
};

void usage(std::FILE *out) {
    std::fprintf(out,
                 "usage: pc98host [--lib PATH] COMMAND\n"
                 "\n"
                 "A headless host for the PC-98 engine library.\n"
                 "\n"
                 "options:\n"
                 "  --lib PATH   engine library to load (default: %s)\n"
                 "  -h, --help   show this help\n"
                 "\n"
                 "commands:\n",
                 PC98_DEFAULT_LIBRARY);
    for (const Command &c : commands)
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
}

} // namespace

int main(int argc, char **argv) {
    const char *library = PC98_DEFAULT_LIBRARY;
    const Command *command = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        }
        if (arg == "--lib") {
            if (i + 1 >= argc) {
                fail("--lib needs a path");
                return 2;
            }
            library = argv[++i];
            continue;
        }
        if (arg.starts_with("--lib=")) {
            library = argv[i] + 6;
            continue;
        }
        if (arg.starts_with("-")) {
            fail("unknown option %s (try --help)", argv[i]);
            return 2;
        }
        if (command) {
            fail("unexpected argument %s (one command at a time)", argv[i]);
            return 2;
        }
        for (const Command &c : commands)
            if (arg == c.name) command = &c;
        if (!command) {
            fail("unknown command %s (try --help)", argv[i]);
            return 2;
        }
    }
    if (!command) {
        usage(stderr);
        return 2;
    }
    Engine engine;
    if (!load_engine(library, engine)) return 1;
    const int status = command->run(engine, library);
    if (std::fflush(stdout) != 0) {
        fail("cannot write the output");
        return 1;
    }
    return status;
}
