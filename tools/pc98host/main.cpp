// pc98host: a headless front-end for libpc98. It loads the engine the way a
// real host does (dlopen, then the exported entry points by name) and knows
// the engine only through the records declared below, never through the
// engine's own headers. The one exception is the midi command: it plays a
// MIDI file through the SoundFont synthesiser alone, with no machine, so it
// links that module (midi/) directly.
#include <dlfcn.h>
#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_file.h"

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

struct SessionCreateParams {
    uint32_t size; // 80
    const char *content_path;
    const char *data_dir;
    const char *cache_dir;
    const char *system_dir;
    const char *spare_text;
    const char *soundfont_path;
    const char *options_json;
    const char *media_json;
    int32_t sample_rate;
    int32_t start_muted;
};

struct CoreHostCallbacks {
    void *user;
    void (*log)(void *user, int32_t level, const char *tag, const char *text);
    void (*event)(void *user, const char *name, const char *json);
};

struct VideoFrameInfo {
    const uint8_t *pixels; // R, G, B, A bytes
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t pixel_format; // 1 = R, G, B, A
    double aspect;
    uint64_t frame_counter;
    uint64_t reserved[2];
};

struct AudioFormat {
    uint32_t sample_rate;
    uint32_t channels;
    uint32_t sample_format; // 1 = interleaved signed 16-bit little-endian
    uint32_t samples_per_frame;
};

static_assert(sizeof(SessionCreateParams) == 80);
static_assert(sizeof(CoreHostCallbacks) == 24);
static_assert(sizeof(VideoFrameInfo) == 56);
static_assert(sizeof(AudioFormat) == 16);

// The slots `run` calls, by their place in the descriptor.
struct Session;
enum Slot : int {
    SLOT_SESSION_CREATE = 2,
    SLOT_SESSION_START = 3,
    SLOT_SESSION_DESTROY = 5,
    SLOT_SESSION_ADVANCE = 10,
    SLOT_SESSION_GET_VIDEO = 11,
    SLOT_SESSION_GET_AUDIO_FORMAT = 12,
    SLOT_SESSION_READ_AUDIO = 13,
    SLOT_SESSION_SAVE_STATE = 25,
    SLOT_SESSION_LOAD_STATE = 26,
    SLOT_SESSION_LAST_ERROR = 30,
};
using CreateFn = Session *(*)(const SessionCreateParams *params, const CoreHostCallbacks *callbacks);
using StartFn = int32_t (*)(Session *session);
using DestroyFn = void (*)(Session *session);
using AdvanceFn = int32_t (*)(Session *session, double seconds);
using GetVideoFn = int32_t (*)(Session *session, VideoFrameInfo *info);
using AudioFormatFn = int32_t (*)(Session *session, AudioFormat *format);
using ReadAudioFn = uint32_t (*)(Session *session, int16_t *frames, uint32_t count);
using StateFn = int32_t (*)(Session *session, const char *path);
using LastErrorFn = const char *(*)(Session *session);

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

int command_info(const Engine &engine, const char *library, const std::vector<std::string> &) {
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
        quoted.append(text(row.default_value)).append("\"");
        std::printf("%-20s %-8s %-6s default %-26s", text(row.key), text(row.category), type_word(row.type),
                    quoted.c_str());
        if (row.type == 3) std::printf(" %d..%d step %d", row.min, row.max, row.step);
        if (row.type == 2 && row.choices)
            std::printf(" %llu choices", static_cast<unsigned long long>(row.choice_count));
        std::printf("%s\n", row.requires_reset ? " (reset)" : "");
    }
    return 0;
}

// ---- run: a session driven frame by frame ----------------------------------

constexpr double FRAME_SECONDS = 1.0 / 56.4;

struct RunArguments {
    std::string system_dir, data_dir, cache_dir; // empty: a temporary folder
    std::string options_json, media_json;
    std::string png_path, wav_path; // empty: not written
    std::string save_path, load_path; // empty: no state saved after the last frame / loaded before the first
    std::string soundfont_path;       // empty: no synthesiser for the MIDI interfaces
    long frames = -1;
    int32_t sample_rate = 44100;
    bool direct_core = false; // --core: the core descriptor instead of the plug-in table
};

bool parse_count(const std::string &text, long low, long high, long &out) {
    long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool parse_run_arguments(const std::vector<std::string> &args, RunArguments &run) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        std::string *text = nullptr;
        if (arg == "--core") {
            run.direct_core = true;
            continue;
        }
        if (arg == "--system")
            text = &run.system_dir;
        else if (arg == "--data")
            text = &run.data_dir;
        else if (arg == "--cache")
            text = &run.cache_dir;
        else if (arg == "--options")
            text = &run.options_json;
        else if (arg == "--media")
            text = &run.media_json;
        else if (arg == "--png")
            text = &run.png_path;
        else if (arg == "--wav")
            text = &run.wav_path;
        else if (arg == "--save")
            text = &run.save_path;
        else if (arg == "--load")
            text = &run.load_path;
        else if (arg == "--soundfont")
            text = &run.soundfont_path;
        else if (arg != "--frames" && arg != "--rate") {
            fail(arg.starts_with("-") ? "run: unknown option %s (try --help)" : "run: unexpected argument %s",
                 arg.c_str());
            return false;
        }
        if (i + 1 >= args.size()) {
            fail("run: %s needs a value", arg.c_str());
            return false;
        }
        const std::string &value = args[++i];
        if (text) {
            *text = value;
            continue;
        }
        long number = 0;
        if (arg == "--frames") {
            if (!parse_count(value, 1, 1000000, number)) {
                fail("run: --frames takes a count from 1 to 1000000, not %s", value.c_str());
                return false;
            }
            run.frames = number;
        } else {
            if (!parse_count(value, 1, 1000000, number)) {
                fail("run: --rate takes a sample rate in Hz, not %s", value.c_str());
                return false;
            }
            run.sample_rate = static_cast<int32_t>(number);
        }
    }
    if (run.frames < 0) {
        fail("run: --frames N is required");
        return false;
    }
    return true;
}

// ---- Checking what run is given ------------------------------------------------

// One member of a flat JSON object: the value as text (a string's contents or
// the literal) and what kind of value it was.
struct JsonMember {
    enum Kind { STRING, NUMBER, BOOLEAN, NULL_VALUE };
    std::string key;
    std::string value;
    Kind kind = STRING;
};

// A strict reader of one JSON object whose values are strings, numbers, true,
// false or null; anything else is an error with its byte offset.
class FlatJsonReader {
  public:
    explicit FlatJsonReader(std::string_view text) : text_(text) {}

    bool read(std::vector<JsonMember> &members, std::string &error) {
        skip_space();
        if (!take('{')) return fail_at("an object starting with '{'", error);
        skip_space();
        if (take('}')) return finish(error);
        for (;;) {
            JsonMember member;
            skip_space();
            if (!read_string(member.key)) return fail_at("a quoted key", error);
            skip_space();
            if (!take(':')) return fail_at("':' after the key", error);
            skip_space();
            if (!read_value(member)) return fail_at("a string, number, true, false or null", error);
            members.push_back(std::move(member));
            skip_space();
            if (take('}')) return finish(error);
            if (!take(',')) return fail_at("',' or '}'", error);
        }
    }

  private:
    bool finish(std::string &error) {
        skip_space();
        return at_ == text_.size() || fail_at("nothing after the object", error);
    }
    bool fail_at(const char *expected, std::string &error) const {
        error = "expected " + std::string(expected) + " at byte " + std::to_string(at_);
        return false;
    }
    void skip_space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool take(char c) {
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool read_hex4(uint32_t &out) {
        if (text_.size() - at_ < 4) return false;
        out = 0;
        const auto result = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, out, 16);
        if (result.ec != std::errc() || result.ptr != text_.data() + at_ + 4) return false;
        at_ += 4;
        return true;
    }
    static void append_utf8(std::string &out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool read_string(std::string &out) {
        if (!take('"')) return false;
        out.clear();
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t code = 0;
                if (!read_hex4(code)) return false;
                if (code >= 0xD800 && code < 0xDC00) { // a surrogate pair
                    uint32_t low = 0;
                    if (!take('\\') || !take('u') || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    return false;
                }
                append_utf8(out, code);
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    bool read_value(JsonMember &member) {
        if (at_ < text_.size() && text_[at_] == '"') {
            member.kind = JsonMember::STRING;
            return read_string(member.value);
        }
        for (const char *literal : {"true", "false", "null"}) {
            if (text_.substr(at_).starts_with(literal)) {
                member.value = literal;
                member.kind = literal[0] == 'n' ? JsonMember::NULL_VALUE : JsonMember::BOOLEAN;
                at_ += std::strlen(literal);
                return true;
            }
        }
        // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
        const size_t start = at_;
        const auto digits = [&] {
            const size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ > from;
        };
        take('-');
        if (take('0')) {
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        member.value.assign(text_.substr(start, at_ - start));
        member.kind = JsonMember::NUMBER;
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
};

std::string lower_ascii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Why a value does not suit an option, or empty when it does.
std::string option_value_problem(const OptionDef &row, const JsonMember &member) {
    if (member.kind == JsonMember::NULL_VALUE) return "takes a value, not null";
    const std::string &value = member.value;
    switch (row.type) {
    case 1: {
        static constexpr const char *words[] = {"true", "false", "1", "0", "on", "off", "yes", "no"};
        for (const char *word : words)
            if (lower_ascii(value) == word) return {};
        return "takes true or false, not \"" + value + "\"";
    }
    case 2: {
        std::string list;
        for (uint64_t i = 0; row.choices && i < row.choice_count; ++i) {
            const char *choice = text(row.choices[i].value);
            if (value == choice) return {};
            list += (i ? ", " : "") + std::string(choice);
        }
        return "takes one of " + list + ", not \"" + value + "\"";
    }
    case 3: {
        long number = 0;
        if (parse_count(value, row.min, row.max, number)) return {};
        return "takes a whole number from " + std::to_string(row.min) + " to " + std::to_string(row.max) +
               ", not \"" + value + "\"";
    }
    default: return {};
    }
}

// The option keys and values against the engine's option table.
bool check_options(const CoreDescriptor &core, const std::string &json) {
    std::vector<JsonMember> members;
    std::string error;
    if (!FlatJsonReader(json).read(members, error)) {
        fail("run: --options is not a JSON object of option values: %s", error.c_str());
        return false;
    }
    for (const JsonMember &member : members) {
        const OptionDef *row = nullptr;
        for (uint64_t i = 0; i < core.option_count && !row; ++i)
            if (member.key == text(core.options[i].key)) row = &core.options[i];
        if (!row) {
            fail("run: --options: unknown option \"%s\" ('pc98host options' lists them)", member.key.c_str());
            return false;
        }
        const std::string problem = option_value_problem(*row, member);
        if (!problem.empty()) {
            fail("run: --options: \"%s\" %s", member.key.c_str(), problem.c_str());
            return false;
        }
    }
    return true;
}

// The bays against the engine's bay table, each image an existing file.
bool check_media(const CoreDescriptor &core, const std::string &json, std::vector<JsonMember> &media) {
    std::string error;
    if (!FlatJsonReader(json).read(media, error)) {
        fail("run: --media is not a JSON object of image paths by bay: %s", error.c_str());
        return false;
    }
    for (const JsonMember &member : media) {
        bool known = false;
        for (uint64_t i = 0; i < core.media_bay_count && !known; ++i)
            known = member.key == text(core.media_bays[i].id);
        if (!known) {
            fail("run: --media: unknown bay \"%s\" ('pc98host info' lists them)", member.key.c_str());
            return false;
        }
        if (member.kind != JsonMember::STRING) {
            fail("run: --media: the image of %s is not a quoted path", member.key.c_str());
            return false;
        }
        struct stat st {};
        if (member.value.empty()) continue; // an empty bay
        if (::stat(member.value.c_str(), &st) != 0) {
            fail("run: --media: %s: %s: %s", member.key.c_str(), member.value.c_str(), std::strerror(errno));
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            fail("run: --media: %s: %s is not a file", member.key.c_str(), member.value.c_str());
            return false;
        }
    }
    return true;
}

// The media state the engine last reported ("emu_media_state"), and the
// reason the last state call through the plug-in table gave for failing.
std::string reported_media_state;
std::string reported_state_error;

// The "error" text of an "emu_state_result" event.
std::string state_result_error(const char *json) {
    const std::string_view event(json);
    const size_t at = event.find("\"error\":\"");
    if (at == std::string_view::npos) return {};
    const size_t start = at + 9;
    return std::string(event.substr(start, event.find('"', start) - start));
}

// Every bay given an image must be reported mounted once the session started;
// `reason` is the engine's last error, printed with a refusal.
bool check_mounted(const std::vector<JsonMember> &media, const char *reason = "") {
    for (const JsonMember &member : media) {
        if (member.value.empty()) continue;
        const size_t bay = reported_media_state.find("{\"bay\":\"" + member.key + "\"");
        const size_t flag = bay == std::string::npos ? bay : reported_media_state.find("\"mounted\":", bay);
        if (flag == std::string::npos || reported_media_state.compare(flag + 10, 4, "true") != 0) {
            fail("run: --media: %s: the engine did not mount %s%s%s", member.key.c_str(), member.value.c_str(),
                 *reason ? ": " : "", reason);
            return false;
        }
    }
    return true;
}

// SIGINT and SIGTERM stop the run between two frames, so that the session is
// destroyed and the temporary folders removed before the program ends.
volatile sig_atomic_t stop_signal = 0;

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = [](int signal) { stop_signal = signal; };
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The exit status of a run the signal stopped, as a shell reports it.
int stopped_status() {
    fail("run: stopped by %s", stop_signal == SIGINT ? "SIGINT" : "SIGTERM");
    return 128 + stop_signal;
}

// Temporary folders for the ones not given, removed again at the end.
class ScratchFolders {
  public:
    ~ScratchFolders() {
        if (root_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // The given folder, or a fresh sub-folder of the scratch root.
    bool provide(std::string &folder, const char *name) {
        if (!folder.empty()) return true;
        if (root_.empty()) {
            std::error_code ec;
            std::string pattern = (std::filesystem::temp_directory_path(ec) / "pc98host-XXXXXX").string();
            if (ec || !mkdtemp(pattern.data())) {
                fail("run: cannot create a temporary folder");
                return false;
            }
            root_ = pattern;
        }
        folder = root_ + "/" + name;
        std::error_code ec;
        if (!std::filesystem::create_directory(folder, ec)) {
            fail("run: cannot create %s", folder.c_str());
            return false;
        }
        return true;
    }

  private:
    std::string root_;
};

void print_log(void *, int32_t level, const char *tag, const char *message) {
    std::printf("log %s %s: %s\n",
                level == 2   ? "error"
                : level == 1 ? "info"
                             : "other",
                text(tag), text(message));
}

void print_event(void *, const char *name, const char *json) {
    std::printf("event %s %s\n", text(name), text(json));
    if (name && json && std::strcmp(name, "emu_media_state") == 0) reported_media_state = json;
    if (name && json && std::strcmp(name, "emu_state_result") == 0)
        reported_state_error = state_result_error(json);
}

// The frame as an 8-bit RGB PNG; the engine's alpha byte is always opaque.
bool write_png(const std::string &path, const VideoFrameInfo &frame) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        fail("run: cannot write %s", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(size_t(frame.width) * 3);
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height),
                     8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < frame.height; ++y) {
            const uint8_t *src = frame.pixels + size_t(y) * size_t(frame.pitch);
            for (int32_t x = 0; x < frame.width; ++x)
                std::memcpy(&row[size_t(x) * 3], src + size_t(x) * 4, 3);
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        std::remove(path.c_str());
        fail("run: cannot write %s", path.c_str());
    }
    return ok;
}

void put_le(std::vector<uint8_t> &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// 16-bit stereo PCM in a canonical 44-byte RIFF header.
bool write_wav(const std::string &path, const std::vector<int16_t> &samples, uint32_t rate,
               const char *command = "run") {
    const uint64_t data_bytes = uint64_t{samples.size()} * 2;
    if (data_bytes > 0xFFFFFFFFull - 36) {
        fail("%s: %s would exceed the 4 GB a WAV file can hold", command, path.c_str());
        return false;
    }
    std::vector<uint8_t> out;
    out.reserve(44 + data_bytes);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put_le(out, static_cast<uint32_t>(36 + data_bytes), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(out, 16, 4);       // format chunk size
    put_le(out, 1, 2);        // PCM
    put_le(out, 2, 2);        // channels
    put_le(out, rate, 4);     // frames per second
    put_le(out, rate * 4, 4); // bytes per second
    put_le(out, 4, 2);        // bytes per frame
    put_le(out, 16, 2);       // bits per sample
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put_le(out, static_cast<uint32_t>(data_bytes), 4);
    for (const int16_t sample : samples)
        put_le(out, static_cast<uint16_t>(sample), 2);

    std::FILE *file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(out.data(), 1, out.size(), file) == out.size();
    if (file) ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        if (file) std::remove(path.c_str());
        fail("%s: cannot write %s", command, path.c_str());
    }
    return ok;
}

template <typename Fn> Fn slot(const Engine &engine, Slot index) {
    return reinterpret_cast<Fn>(engine.core->slots[index]);
}

// ---- The generic plug-in table, the way the front-end drives an engine ----

struct EnginePluginTable {
    uint32_t abi_version; // 2
    uint32_t reserved;
    const char *name;
    const char *version;
    uint32_t flags_a, flags_b;
    void *slots[31];
};
static_assert(sizeof(EnginePluginTable) == 280);

struct PluginCreateInfo {
    uint64_t unused0;
    const char *content_path, *data_dir, *cache_dir;
    uint64_t unused32;
    const char *spare_text, *soundfont_path, *fallback_core, *config_json;
    uint32_t sample_rate;
    uint32_t unused76[4];
    uint32_t start_muted;
};
static_assert(sizeof(PluginCreateInfo) == 96);

struct HostCallbacks {
    void *user;
    void (*log)(void *user, int32_t level, const char *tag, const char *text);
    void (*event)(void *user, const char *name, const char *json);
    uint8_t spare[24];
};

struct HostVideoFrame {
    const uint8_t *pixels;
    int32_t width, height, pitch, pixel_format;
    uint64_t frame_counter;
    uint64_t reserved[2];
};

struct PluginStatus {
    uint32_t size, running, paused, state;
    int32_t width, height;
    uint64_t reserved24, frame_counter;
    uint8_t reserved40[32];
};
static_assert(sizeof(PluginStatus) == 72);

struct PluginSession;
using PluginCreateFn = PluginSession *(*)(const PluginCreateInfo *, const HostCallbacks *);
using PluginStartFn = int32_t (*)(PluginSession *);
using PluginRunFn = int32_t (*)(PluginSession *, double);
using PluginDestroyFn = void (*)(PluginSession *);
using PluginVideoFn = int32_t (*)(PluginSession *, HostVideoFrame *);
using PluginAudioFn = int32_t (*)(PluginSession *, int16_t *, void *, int32_t);
using PluginStatusFn = void (*)(PluginSession *, PluginStatus *);
using PluginSetValueFn = int32_t (*)(PluginSession *, const char *, const char *);

std::string json_quoted(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The configuration JSON the front-end hands the plug-in.
std::string plugin_config(const RunArguments &run) {
    std::string config = "{\"core_id\":\"pc98\",\"system_dir\":" + json_quoted(run.system_dir);
    if (!run.options_json.empty()) config += ",\"options\":" + run.options_json;
    if (!run.media_json.empty()) config += ",\"media\":" + run.media_json;
    return config + "}";
}

// Runs the session through the plug-in table; video and audio as with --core.
bool run_plugin(const Engine &engine, const RunArguments &run, const std::vector<JsonMember> &media,
                std::vector<int16_t> &samples, size_t &audio_frames, long &frames, HostVideoFrame &video,
                PluginSession *&session) {
    const auto *table = static_cast<const EnginePluginTable *>(engine.plugin_v1());
    if (!table || table->abi_version != 2) {
        fail("run: the library offers no plug-in table of version 2 (try --core)");
        return false;
    }
    const auto create = reinterpret_cast<PluginCreateFn>(table->slots[2]);
    const auto start = reinterpret_cast<PluginStartFn>(table->slots[3]);
    const auto advance = reinterpret_cast<PluginRunFn>(table->slots[4]);
    const auto get_video = reinterpret_cast<PluginVideoFn>(table->slots[9]);
    const auto read_audio = reinterpret_cast<PluginAudioFn>(table->slots[13]);
    const auto status = reinterpret_cast<PluginStatusFn>(table->slots[24]);
    const auto set_value = reinterpret_cast<PluginSetValueFn>(table->slots[28]);
    if (!create || !start || !advance || !get_video || !read_audio || !status || !set_value ||
        !table->slots[8]) {
        fail("run: the plug-in table lacks a session slot");
        return false;
    }
    const std::string config = plugin_config(run);
    PluginCreateInfo info{};
    info.data_dir = run.data_dir.c_str();
    info.cache_dir = run.cache_dir.c_str();
    info.config_json = config.c_str();
    info.soundfont_path = run.soundfont_path.empty() ? nullptr : run.soundfont_path.c_str();
    info.sample_rate = static_cast<uint32_t>(run.sample_rate);
    HostCallbacks callbacks{};
    callbacks.log = print_log;
    callbacks.event = print_event;
    session = create(&info, &callbacks);
    if (!session) {
        fail("run: the engine created no session");
        return false;
    }
    if (start(session) != 0) {
        fail("run: the session did not start");
        return false;
    }
    if (!check_mounted(media)) return false;
    // The result event carries the engine's reason, printed as it arrives.
    if (!run.load_path.empty() && set_value(session, "emu.state.load", run.load_path.c_str()) != 0) {
        fail("run: cannot load the state %s: %s", run.load_path.c_str(), reported_state_error.c_str());
        return false;
    }
    // The table has no audio-format slot: a machine frame makes the rate
    // divided by 56.4 sample frames, and a pull always returns what it asked
    // for (padded with silence), so exactly the frames just run are pulled.
    const auto per_frame = static_cast<int32_t>(std::lround(run.sample_rate * FRAME_SECONDS));
    std::vector<int16_t> block;
    PluginStatus state{};
    const bool keep_audio = !run.wav_path.empty();
    for (long calls = 0; frames < run.frames && calls < 2 * run.frames + 16 && !stop_signal; ++calls) {
        if (advance(session, FRAME_SECONDS) != 0) break;
        status(session, &state);
        const long ran = static_cast<long>(state.frame_counter) - frames;
        frames = static_cast<long>(state.frame_counter);
        if (ran <= 0) continue;
        block.assign(size_t(ran) * size_t(per_frame) * 2, 0);
        const int32_t got = read_audio(session, block.data(), nullptr, static_cast<int32_t>(ran) * per_frame);
        if (got <= 0) continue;
        audio_frames += size_t(got);
        if (keep_audio) samples.insert(samples.end(), block.begin(), block.begin() + 2 * got);
    }
    return get_video(session, &video) == 0;
}

int command_run_plugin(const Engine &engine, RunArguments &run, const std::vector<JsonMember> &media) {
    ScratchFolders scratch;
    if (!scratch.provide(run.system_dir, "system") || !scratch.provide(run.data_dir, "data") ||
        !scratch.provide(run.cache_dir, "cache"))
        return 1;
    std::vector<int16_t> samples;
    size_t audio_frames = 0;
    long frames = 0;
    HostVideoFrame frame{};
    PluginSession *session = nullptr;
    bool ok = run_plugin(engine, run, media, samples, audio_frames, frames, frame, session);
    const auto *table = static_cast<const EnginePluginTable *>(engine.plugin_v1());
    if (stop_signal) {
        if (session) reinterpret_cast<PluginDestroyFn>(table->slots[8])(session);
        return stopped_status();
    }
    if (ok && frames < run.frames) {
        fail("run: the session ran %ld of %ld frames", frames, run.frames);
        ok = false;
    }
    if (ok && (!frame.pixels || frame.width <= 0 || frame.height <= 0 || frame.pitch < frame.width * 4)) {
        fail("run: the session offers no video frame");
        ok = false;
    }
    if (ok) {
        VideoFrameInfo video{frame.pixels, frame.width, frame.height, frame.pitch, 1, 0.0, frame.frame_counter, {}};
        std::printf("ran %ld frames: video %dx%d (frame %llu), audio %zu frames at %d Hz\n", frames,
                    frame.width, frame.height, static_cast<unsigned long long>(frame.frame_counter),
                    audio_frames, run.sample_rate);
        if (!run.png_path.empty()) ok = write_png(run.png_path, video) && ok;
        if (!run.wav_path.empty())
            ok = write_wav(run.wav_path, samples, static_cast<uint32_t>(run.sample_rate)) && ok;
        const auto set_value = reinterpret_cast<PluginSetValueFn>(table->slots[28]);
        if (!run.save_path.empty() && set_value(session, "emu.state.save", run.save_path.c_str()) != 0) {
            fail("run: cannot save the state to %s: %s", run.save_path.c_str(), reported_state_error.c_str());
            ok = false;
        }
    }
    if (session) reinterpret_cast<PluginDestroyFn>(table->slots[8])(session);
    return ok ? 0 : 1;
}

int command_run(const Engine &engine, const char *, const std::vector<std::string> &args) {
    RunArguments run;
    if (!parse_run_arguments(args, run)) return 2;
    std::vector<JsonMember> media;
    if (!run.options_json.empty() && !check_options(*engine.core, run.options_json)) return 2;
    if (!run.media_json.empty() && !check_media(*engine.core, run.media_json, media)) return 2;
    catch_stop_signals();
    if (!run.direct_core) return command_run_plugin(engine, run, media);
    const auto create = slot<CreateFn>(engine, SLOT_SESSION_CREATE);
    const auto start = slot<StartFn>(engine, SLOT_SESSION_START);
    const auto destroy = slot<DestroyFn>(engine, SLOT_SESSION_DESTROY);
    const auto advance = slot<AdvanceFn>(engine, SLOT_SESSION_ADVANCE);
    const auto get_video = slot<GetVideoFn>(engine, SLOT_SESSION_GET_VIDEO);
    const auto audio_format = slot<AudioFormatFn>(engine, SLOT_SESSION_GET_AUDIO_FORMAT);
    const auto read_audio = slot<ReadAudioFn>(engine, SLOT_SESSION_READ_AUDIO);
    const auto save_state = slot<StateFn>(engine, SLOT_SESSION_SAVE_STATE);
    const auto load_state = slot<StateFn>(engine, SLOT_SESSION_LOAD_STATE);
    const auto last_error = slot<LastErrorFn>(engine, SLOT_SESSION_LAST_ERROR);
    if (!create || !start || !destroy || !advance || !get_video || !audio_format || !read_audio ||
        !save_state || !load_state || !last_error) {
        fail("run: the descriptor lacks a session slot");
        return 1;
    }

    ScratchFolders scratch;
    if (!scratch.provide(run.system_dir, "system") || !scratch.provide(run.data_dir, "data") ||
        !scratch.provide(run.cache_dir, "cache"))
        return 1;

    const SessionCreateParams params = {
        .size = sizeof(SessionCreateParams),
        .content_path = nullptr,
        .data_dir = run.data_dir.c_str(),
        .cache_dir = run.cache_dir.c_str(),
        .system_dir = run.system_dir.c_str(),
        .spare_text = nullptr,
        .soundfont_path = run.soundfont_path.empty() ? nullptr : run.soundfont_path.c_str(),
        .options_json = run.options_json.empty() ? nullptr : run.options_json.c_str(),
        .media_json = run.media_json.empty() ? nullptr : run.media_json.c_str(),
        .sample_rate = run.sample_rate,
        .start_muted = 0,
    };
    const CoreHostCallbacks callbacks = {nullptr, print_log, print_event};
    Session *session = create(&params, &callbacks);
    if (!session) {
        fail("run: the engine created no session");
        return 1;
    }
    AudioFormat format{};
    if (start(session) != 0 || audio_format(session, &format) != 0 || format.channels != 2 ||
        format.sample_format != 1 || format.samples_per_frame == 0) {
        destroy(session);
        fail("run: the session did not start");
        return 1;
    }
    if (!check_mounted(media, text(last_error(session)))) {
        destroy(session);
        return 1;
    }
    if (!run.load_path.empty() && load_state(session, run.load_path.c_str()) != 0) {
        fail("run: cannot load the state %s: %s", run.load_path.c_str(), text(last_error(session)));
        destroy(session);
        return 1;
    }

    // The host clock advances one machine frame per call; whatever the
    // frames made is pulled at once, so nothing is padded or dropped.
    std::vector<int16_t> samples;
    std::vector<int16_t> block;
    const bool keep_audio = !run.wav_path.empty();
    size_t audio_frames = 0;
    long frames = 0;
    for (long calls = 0; frames < run.frames && calls < 2 * run.frames + 16 && !stop_signal; ++calls) {
        const int32_t ran = advance(session, FRAME_SECONDS);
        if (ran < 0) break;
        frames += ran;
        block.resize(size_t(ran) * format.samples_per_frame * 2);
        if (ran > 0) read_audio(session, block.data(), static_cast<uint32_t>(ran) * format.samples_per_frame);
        audio_frames += block.size() / 2;
        if (keep_audio) samples.insert(samples.end(), block.begin(), block.end());
    }
    if (stop_signal) {
        destroy(session);
        return stopped_status();
    }
    VideoFrameInfo video{};
    const bool have_video = get_video(session, &video) == 0 && video.pixels && video.width > 0 &&
                            video.height > 0 && video.pitch >= video.width * 4;
    bool ok = frames >= run.frames;
    if (!ok) fail("run: the session ran %ld of %ld frames", frames, run.frames);
    if (ok && !have_video) {
        fail("run: the session offers no video frame");
        ok = false;
    }
    if (ok) {
        std::printf("ran %ld frames: video %dx%d (frame %llu), audio %zu frames at %u Hz\n", frames,
                    video.width, video.height, static_cast<unsigned long long>(video.frame_counter),
                    audio_frames, format.sample_rate);
        if (!run.png_path.empty()) ok = write_png(run.png_path, video) && ok;
        if (!run.wav_path.empty()) ok = write_wav(run.wav_path, samples, format.sample_rate) && ok;
        if (!run.save_path.empty() && save_state(session, run.save_path.c_str()) != 0) {
            fail("run: cannot save the state to %s: %s", run.save_path.c_str(), text(last_error(session)));
            ok = false;
        }
    }
    destroy(session);
    return ok ? 0 : 1;
}

// ---- midi: a MIDI file through the SoundFont synthesiser -----------------------

int command_midi(const Engine &, const char *, const std::vector<std::string> &args) {
    std::string midi_path, soundfont_path, wav_path;
    long rate = 44100;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        const bool option = arg == "--soundfont" || arg == "--wav" || arg == "--rate";
        if (!option) {
            if (arg.starts_with("-") || !midi_path.empty()) {
                fail(arg.starts_with("-") ? "midi: unknown option %s (try --help)" : "midi: unexpected argument %s",
                     arg.c_str());
                return 2;
            }
            midi_path = arg;
            continue;
        }
        if (i + 1 >= args.size()) {
            fail("midi: %s needs a value", arg.c_str());
            return 2;
        }
        const std::string &value = args[++i];
        if (arg == "--soundfont") {
            soundfont_path = value;
        } else if (arg == "--wav") {
            wav_path = value;
        } else if (!parse_count(value, 8000, 192000, rate)) {
            fail("midi: --rate takes a sample rate from 8000 to 192000 Hz, not %s", value.c_str());
            return 2;
        }
    }
    if (midi_path.empty() || soundfont_path.empty() || wav_path.empty()) {
        fail("midi: FILE.mid, --soundfont SF and --wav OUT are required");
        return 2;
    }
    std::vector<int16_t> samples;
    std::string error;
    const auto keep = [](void *user, const int16_t *frames, uint32_t count) {
        auto *out = static_cast<std::vector<int16_t> *>(user);
        out->insert(out->end(), frames, frames + 2 * size_t{count});
    };
    if (!midi_file_render(midi_path.c_str(), soundfont_path.c_str(), static_cast<uint32_t>(rate), keep, &samples,
                          error)) {
        fail("midi: %s", error.c_str());
        return 1;
    }
    if (!write_wav(wav_path, samples, static_cast<uint32_t>(rate), "midi")) return 1;
    std::printf("rendered %zu frames at %ld Hz\n", samples.size() / 2, rate);
    return 0;
}

// ---- Command table ------------------------------------------------------------

struct Command {
    const char *name;
    const char *summary;
    int (*run)(const Engine &engine, const char *library, const std::vector<std::string> &args);
    bool takes_arguments;
};

constexpr Command commands[] = {
    {"info", "identity, frame rate, media bays, firmware files and an options summary", command_info, false},
    {"options", "one line per option: key, category, type, default, range", command_options, false},
    {"schema", "the options schema JSON as the engine writes it", command_schema, false},
    {"run", "run a session: N frames, the last one as PNG, all audio as WAV", command_run, true},
    {"midi", "render a MIDI file through the SoundFont synthesiser alone into a WAV file", command_midi, true},
};

void usage(std::FILE *out) {
    std::fprintf(out,
                 "usage: pc98host [--lib PATH] COMMAND [ARGUMENTS]\n"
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
    std::fprintf(out, "\n"
                      "run arguments:\n"
                      "  --frames N       machine frames to run (required), one host call of 1/56.4 s each\n"
                      "  --png FILE       the last frame as an RGB PNG\n"
                      "  --wav FILE       all audio as 16-bit stereo WAV (kept in memory only then)\n"
                      "  --load FILE      restore a saved state before the first frame\n"
                      "  --save FILE      save the state after the last frame\n"
                      "  --soundfont SF   SoundFont (SF2 or SF3) that plays what the MIDI interfaces send\n"
                      "  --system DIR     firmware folder (default: a temporary empty folder)\n"
                      "  --data DIR       data folder (default: a temporary folder)\n"
                      "  --cache DIR      cache folder (default: a temporary folder)\n"
                      "  --options JSON   option values, e.g. '{\"cpu_multiplier\":\"8\"}'\n"
                      "  --media JSON     images by bay, e.g. '{\"fdd0\":\"disk.d88\"}'\n"
                      "  --rate HZ        the host's output rate (default 44100)\n"
                      "  --core           drive the core descriptor directly instead of the plug-in table\n"
                      "The engine's log lines and events are printed as they arrive. Options and media\n"
                      "are checked against the engine's tables before the session is made; SIGINT and\n"
                      "SIGTERM stop the run between frames and remove the temporary folders.\n"
                      "\n"
                      "midi arguments: FILE.mid --soundfont SF --wav OUT [--rate HZ]\n"
                      "  plays a standard MIDI file with the SoundFont (SF2 or SF3) and no machine, then\n"
                      "  lets the last notes ring out for at most 10 s; the rate defaults to 44100 Hz.\n");
}

} // namespace

int main(int argc, char **argv) {
    const char *library = PC98_DEFAULT_LIBRARY;
    const Command *command = nullptr;
    std::vector<std::string> command_args;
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
        if (command && command->takes_arguments) {
            command_args.emplace_back(arg);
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
    const int status = command->run(engine, library, command_args);
    if (std::fflush(stdout) != 0) {
        fail("cannot write the output");
        return 1;
    }
    return status;
}
