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

#include <cctype>
#include <algorithm>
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
#include "output_file.h"
#include "util/replace_file.h"
#include "wav_writer.h"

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
    SLOT_SESSION_INPUT = 14,
    SLOT_SESSION_INSERT_MEDIA = 16,
    SLOT_SESSION_EJECT_MEDIA = 17,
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

struct InputEvent {
    uint32_t kind; // 2: a PC-98 key by its key code
    uint32_t reserved;
    int32_t code;
    int32_t pressed;
    float x, y, value;
};
static_assert(sizeof(InputEvent) == 28);
using InputFn = void (*)(Session *session, const InputEvent *event);
using InsertMediaFn = int32_t (*)(Session *session, const char *bay, const char *path, int32_t read_only);
using EjectMediaFn = int32_t (*)(Session *session, const char *bay);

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
        for (uint64_t c = 0; row.type == 2 && row.choices && c < row.choice_count; ++c)
            std::printf("%s\"%s\"", c ? ", " : " choices ", text(row.choices[c].value));
        std::printf("%s\n", row.requires_reset ? " (reset)" : "");
    }
    return 0;
}

// ---- run: a session driven frame by frame ----------------------------------

constexpr double FRAME_SECONDS = 1.0 / 56.4;

struct RunArguments {
    std::string system_dir, data_dir, cache_dir; // empty: a temporary folder
    std::string options_json, media_json; // the objects of --options and --media merged
    std::vector<std::string> options_given, media_given; // each object as given
    std::string png_path, wav_path; // empty: not written
    std::string save_path, load_path; // empty: no state saved after the last frame / loaded before the first
    std::string soundfont_path;       // empty: no synthesiser for the MIDI interfaces
    long frames = -1;
    long speed_percent = 100; // the "emu_speed" option the session runs at
    int32_t sample_rate = 44100;
    bool rate_given = false;  // --rate: a rate the engine may not take is reported
    bool direct_core = false; // --core: the core descriptor instead of the plug-in table
    // --keys FRAME:TEXT: key strokes (a PC-98 key code, SHIFTED for a shifted
    // one) typed from a machine frame on.
    struct Keys {
        long frame;
        std::vector<uint32_t> strokes;
    };
    std::vector<Keys> keys;
    // --media-at FRAME:JSON: media inserted or ejected at a machine frame.
    struct MediaAt {
        long frame;
        std::string json;
    };
    std::vector<MediaAt> media_at;
    long png_every = 0; // --png-every N PATTERN: a snapshot every N frames
    std::string png_pattern;
};

// A stroke of --keys: a PC-98 key code, with SHIFTED when SHIFT is held
// around it. The keys go to the machine by their PC-98 codes, so that what
// is typed does not depend on the host keyboard layout the options choose.
constexpr uint32_t SHIFTED = 0x100;
constexpr uint32_t PC98_SHIFT = 0x70;

// The keys that TEXT names between braces, by their PC-98 key codes: the
// keys a host keyboard's keys of those names reach.
constexpr struct {
    const char *name;
    uint8_t code;
} named_keys[] = {
    {"Return", 0x1C}, {"Enter", 0x1C},  {"Escape", 0x00}, {"Backspace", 0x0E}, {"Tab", 0x0F},
    {"Space", 0x34},  {"F1", 0x62},     {"F2", 0x63},     {"F3", 0x64},        {"F4", 0x65},
    {"F5", 0x66},     {"F6", 0x67},     {"F7", 0x68},     {"F8", 0x69},        {"F9", 0x6A},
    {"F10", 0x6B},    {"F11", 0x52},    {"F12", 0x53},    {"Insert", 0x38},    {"Home", 0x3E},
    {"Delete", 0x39}, {"End", 0x3F},    {"Right", 0x3C},  {"Left", 0x3B},      {"Down", 0x3D},
    {"Up", 0x3A},
};

// The names of named_keys, for the help and for a name that is not there.
std::string named_key_list() {
    std::string list;
    for (const auto &key : named_keys)
        list.append(list.empty() ? "{" : ", {").append(key.name).append("}");
    return list;
}

// The stroke that types a printable ASCII character on the PC-98 (JIS)
// keyboard, as its keyboard BIOS reads the key: the key and whether SHIFT
// is down. 0 for any other byte.
uint32_t character_stroke(char c) {
    static constexpr uint8_t letter_code[26] = {0x1D, 0x2D, 0x2B, 0x1F, 0x12, 0x20, 0x21, 0x22, 0x17,
                                                0x23, 0x24, 0x25, 0x2F, 0x2E, 0x18, 0x19, 0x10, 0x13,
                                                0x1E, 0x14, 0x16, 0x2C, 0x11, 0x2A, 0x15, 0x29};
    if (c >= 'a' && c <= 'z') return letter_code[c - 'a'];
    if (c >= 'A' && c <= 'Z') return character_stroke(static_cast<char>(c - 'A' + 'a')) | SHIFTED;
    if (c >= '1' && c <= '9') return 0x01 + uint32_t(c - '1');
    // The other keys, unshifted then shifted: "0", "-", "^", "\" (the yen
    // key), "@", "[", ";", ":", "]", ",", ".", "/", the space bar; SHIFT
    // with "1"-"9", "-", "^", yen, "@", "[", ";", ":", "]", ",", ".", "/" and
    // the "_" key beside it.
    static constexpr std::string_view plain = "0-^\\@[;:],./ ", shifted = "!\"#$%&'()=`|~{+*}<>?_";
    static constexpr uint8_t plain_code[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x1A, 0x1B, 0x26,
                                             0x27, 0x28, 0x30, 0x31, 0x32, 0x34};
    static constexpr uint8_t shifted_code[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0C,
                                               0x0D, 0x1A, 0x1B, 0x26, 0x27, 0x28, 0x30, 0x31, 0x32, 0x33};
    static_assert(plain.size() == std::size(plain_code) && shifted.size() == std::size(shifted_code));
    if (c == '\0') return 0;
    if (const size_t at = plain.find(c); at != std::string_view::npos) return plain_code[at];
    if (const size_t at = shifted.find(c); at != std::string_view::npos) return shifted_code[at] | SHIFTED;
    return 0;
}

// The character at `at` of TEXT for a message: a whole UTF-8 sequence as it
// is, a control byte or a stray byte by its code.
std::string character_at(const std::string &text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    bool whole = lead >= 0xC0 && lead < 0xF8 && at + length <= text.size();
    for (size_t i = 1; whole && i < length; ++i)
        whole = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
    if (whole) return "'" + text.substr(at, length) + "'";
    char code[16];
    std::snprintf(code, sizeof code, lead < 0x20 || lead == 0x7F ? "control byte %02Xh" : "byte %02Xh", lead);
    return code;
}

// TEXT of --keys as strokes: characters, key names in braces and "{{" for
// a "{" of its own.
bool parse_keys(const std::string &text, std::vector<uint32_t> &strokes, std::string &why) {
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '{' && text.compare(at, 2, "{{") != 0) {
            const size_t end = text.find('}', at);
            const std::string name = text.substr(at + 1, end == std::string::npos ? end : end - at - 1);
            uint32_t code = 0x100;
            for (const auto &key : named_keys)
                if (name == key.name) code = key.code;
            if (end == std::string::npos) {
                why = "the \"{\" of {" + name + " has no \"}\" to close it (\"{{\" types a \"{\")";
                return false;
            }
            if (code == 0x100) {
                why = "no key is called {" + name + "} (the named keys are " + named_key_list() +
                      "; \"{{\" types a \"{\")";
                return false;
            }
            strokes.push_back(code);
            at = end;
            continue;
        }
        if (text[at] == '{') ++at; // "{{"
        const uint32_t stroke = character_stroke(text[at]);
        if (stroke == 0) {
            why = "no PC-98 key types " + character_at(text, at) +
                  " (printable ASCII characters and named keys only)";
            return false;
        }
        strokes.push_back(stroke);
    }
    if (strokes.empty()) why = "no keys given";
    return !strokes.empty();
}

// A PATTERN of --png-every: one %d, with an optional zero-padded width.
bool png_pattern_ok(const std::string &pattern) {
    int conversions = 0;
    for (size_t at = pattern.find('%'); at != std::string::npos; at = pattern.find('%', at + 1)) {
        size_t end = at + 1;
        while (end < pattern.size() && end - at < 4 && pattern[end] >= '0' && pattern[end] <= '9')
            ++end;
        if (end >= pattern.size() || pattern[end] != 'd') return false;
        ++conversions;
        at = end;
    }
    return conversions == 1;
}

bool parse_count(const std::string &text, long low, long high, long &out) {
    long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

// An option that takes one value is refused the second time: which of the
// two was meant cannot be told.
bool given_once(std::vector<std::string> &given, const std::string &option, const char *command) {
    if (std::find(given.begin(), given.end(), option) != given.end()) {
        fail("%s: %s is given twice; give it once", command, option.c_str());
        return false;
    }
    given.push_back(option);
    return true;
}

bool parse_run_arguments(const std::vector<std::string> &args, RunArguments &run) {
    std::vector<std::string> given;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        std::string *text = nullptr;
        const bool repeatable = arg == "--keys" || arg == "--media-at" || arg == "--options" || arg == "--media" ||
                                !arg.starts_with("--");
        if (!repeatable && !given_once(given, arg, "run")) return false;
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
        else if (arg == "--options" || arg == "--media") {
            if (i + 1 >= args.size()) {
                fail("run: %s needs a value", arg.c_str());
                return false;
            }
            (arg == "--options" ? run.options_given : run.media_given).push_back(args[++i]);
            continue;
        } else if (arg == "--png")
            text = &run.png_path;
        else if (arg == "--wav")
            text = &run.wav_path;
        else if (arg == "--save")
            text = &run.save_path;
        else if (arg == "--load")
            text = &run.load_path;
        else if (arg == "--soundfont")
            text = &run.soundfont_path;
        else if (arg == "--png-every") {
            long every = 0;
            if (i + 2 >= args.size() || !parse_count(args[i + 1], 1, 1000000, every) || !png_pattern_ok(args[i + 2])) {
                fail("run: --png-every takes a count of frames and a file pattern with one %%d, "
                     "e.g. --png-every 60 shot-%%04d.png");
                return false;
            }
            run.png_every = every;
            run.png_pattern = args[i + 2];
            i += 2;
            continue;
        } else if (arg == "--keys" || arg == "--media-at") {
            const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
            const size_t colon = value.find(':');
            long frame = 0;
            if (colon == std::string::npos || !parse_count(value.substr(0, colon), 0, 1000000, frame)) {
                fail("run: %s takes FRAME:%s, the machine frame from 0 to 1000000 first, not %s", arg.c_str(),
                     arg == "--keys" ? "TEXT" : "JSON", value.c_str());
                return false;
            }
            ++i;
            if (arg == "--media-at") {
                run.media_at.push_back({frame, value.substr(colon + 1)});
                continue;
            }
            RunArguments::Keys keys{frame, {}};
            std::string why;
            if (!parse_keys(value.substr(colon + 1), keys.strokes, why)) {
                fail("run: --keys %s: %s", value.c_str(), why.c_str());
                return false;
            }
            run.keys.push_back(std::move(keys));
            continue;
        } else if (arg != "--frames" && arg != "--rate") {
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
            run.rate_given = true;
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

// The number of blank-separated bytes of one or two hex digits in `text`,
// or -1 when it is anything else.
long hex_byte_count(std::string_view text) {
    long count = 0;
    size_t at = 0;
    for (;;) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        if (at == text.size()) return count;
        size_t digits = 0;
        while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 2 || (at < text.size() && text[at] != ' ')) return -1;
        ++count;
    }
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
        const bool stepped = row.step > 1;
        if (parse_count(value, row.min, row.max, number) && (!stepped || (number - row.min) % row.step == 0))
            return {};
        return "takes a whole number from " + std::to_string(row.min) + " to " + std::to_string(row.max) +
               (stepped ? " in steps of " + std::to_string(row.step) : std::string()) + ", not \"" + value + "\"";
    }
    default: {
        // A text whose default is blank-separated hex bytes takes as many.
        const long bytes = hex_byte_count(text(row.default_value));
        if (bytes <= 0 || hex_byte_count(value) == bytes) return {};
        return "takes " + std::to_string(bytes) + " hex bytes separated by blanks, like \"" +
               text(row.default_value) + "\", not \"" + value + "\"";
    }
    }
}

// The first key that a JSON object gives twice, or null.
const std::string *repeated_key(const std::vector<JsonMember> &members) {
    for (size_t i = 0; i < members.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (members[i].key == members[j].key) return &members[i].key;
    return nullptr;
}

// The members of the objects an option was given, one or repeated, as one
// list: `what` says what the object holds, `key_word` what a key names; a
// key given twice, in one object or across them, is refused.
bool read_objects(const std::vector<std::string> &texts, const char *option, const char *what,
                  const char *key_word, std::vector<JsonMember> &members) {
    for (const std::string &json : texts) {
        std::string error;
        if (!FlatJsonReader(json).read(members, error)) {
            fail("run: %s is not a JSON object of %s: %s", option, what, error.c_str());
            return false;
        }
    }
    if (const std::string *key = repeated_key(members)) {
        fail("run: %s: %s\"%s\" is given twice", option, key_word, key->c_str());
        return false;
    }
    return true;
}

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

// Members as one JSON object, the form the engine takes them in.
std::string json_object(const std::vector<JsonMember> &members) {
    std::string json = "{";
    for (const JsonMember &member : members) {
        if (json.size() > 1) json += ',';
        json += json_quoted(member.key) + ':';
        json += member.kind == JsonMember::STRING ? json_quoted(member.value) : member.value;
    }
    return json + "}";
}

// The option keys and values of every --options against the engine's
// option table; `merged` receives them as one object.
bool check_options(const CoreDescriptor &core, const std::vector<std::string> &texts, std::string &merged) {
    std::vector<JsonMember> members;
    if (!read_objects(texts, "--options", "option values", "", members)) return false;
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
    merged = json_object(members);
    return true;
}

// The bays of every object given against the engine's bay table, each
// image an existing file.
bool check_media(const CoreDescriptor &core, const std::vector<std::string> &texts, std::vector<JsonMember> &media,
                 const char *option = "--media") {
    if (!read_objects(texts, option, "image paths by bay", "bay ", media)) return false;
    for (const JsonMember &member : media) {
        bool known = false;
        for (uint64_t i = 0; i < core.media_bay_count && !known; ++i)
            known = member.key == text(core.media_bays[i].id);
        if (!known) {
            fail("run: %s: unknown bay \"%s\" ('pc98host info' lists them)", option, member.key.c_str());
            return false;
        }
        if (member.kind != JsonMember::STRING) {
            fail("run: %s: the image of %s is not a quoted path", option, member.key.c_str());
            return false;
        }
        struct stat st {};
        if (member.value.empty()) continue; // an empty bay
        if (::stat(member.value.c_str(), &st) != 0) {
            fail("run: %s: %s: %s: %s", option, member.key.c_str(), member.value.c_str(), std::strerror(errno));
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            fail("run: %s: %s: %s is not a file", option, member.key.c_str(), member.value.c_str());
            return false;
        }
    }
    return true;
}

// A file the command reads, opened; null when it does not open, with the
// system's reason given with the file's role.
std::FILE *open_readable(const std::string &path, const char *role, const char *command) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) fail("%s: cannot open %s, the %s: %s", command, path.c_str(), role, std::strerror(errno));
    return file;
}

// A file the command reads: it opens, or the system's reason is given with
// the file's role.
bool check_readable(const std::string &path, const char *role, const char *command) {
    std::FILE *file = open_readable(path, role, command);
    if (!file) return false;
    std::fclose(file);
    return true;
}

// A SoundFont (SF2 or SF3) is a RIFF file of the form "sfbk".
bool check_soundfont(const std::string &path, const char *command) {
    std::FILE *file = open_readable(path, "SoundFont", command);
    if (!file) return false;
    char head[12] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (got != sizeof head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0) {
        fail("%s: %s is not a SoundFont (an SF2 or SF3 file begins with RIFF and sfbk)", command, path.c_str());
        return false;
    }
    return true;
}

// A folder given by the user must be there: the engine would otherwise run
// without its firmware or write nowhere.
bool check_folder(const std::string &path, const char *option) {
    if (path.empty()) return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        fail("run: %s %s: %s", option, path.c_str(), std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        fail("run: %s %s is not a folder", option, path.c_str());
        return false;
    }
    return true;
}

// The media state the engine last reported ("emu_media_state"), and the
// reason the last state call through the plug-in table gave for failing.
std::string reported_media_state;
std::string reported_state_error;
// The engine's last error line: it gives the detail behind a short error text.
std::string reported_error_line;

// Why the engine refused to load or save the state at `path`: its error text is
// short and fixed, and the line it logged with it says what is wrong with
// the file ("TEXT: REASON: PATH"); the text alone when the line adds nothing.
std::string state_refusal(const std::string &error_text, const std::string &path) {
    const std::string head = error_text + ": ", tail = ": " + path;
    const std::string &line = reported_error_line;
    if (!error_text.empty() && line.size() > head.size() + tail.size() && line.starts_with(head) &&
        line.ends_with(tail))
        return line.substr(head.size(), line.size() - head.size() - tail.size());
    return error_text.empty() ? "the engine refused it" : error_text;
}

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

// A file a command reads or writes, named in messages by the option that
// gave it.
struct NamedFile {
    std::string path;
    std::string option; // e.g. "--wav", "--media fdd0"
    bool output = false;
};

// The first of `files` that `path` leads to (through links or another
// spelling), other than `self`; null when none. A state saved over the one
// loaded is no clash: the load reads it whole before the first frame, and a
// session resumed and saved back is how a run is continued.
const NamedFile *same_file_as(const std::vector<NamedFile> &files, const std::string &path, const NamedFile *self,
                              bool saving) {
    for (const NamedFile &other : files)
        if (&other != self && !(saving && other.option == "--load") && !other.path.empty() &&
            replace_same_file(path, other.path))
            return &other;
    return nullptr;
}

// An output that names an input would destroy it, and one that names another
// output would lose one of the two: refused, with both named.
bool check_distinct(const std::vector<NamedFile> &files, const char *command) {
    for (const NamedFile &file : files) {
        if (!file.output || file.path.empty()) continue;
        const NamedFile *other = same_file_as(files, file.path, &file, file.option == "--save");
        if (!other || (other->output && other < &file)) continue; // a pair of outputs is told once
        fail("%s: %s %s is the same file as %s %s; an output may not replace %s", command, file.option.c_str(),
             file.path.c_str(), other->option.c_str(), other->path.c_str(),
             other->output ? "another output" : "an input");
        return false;
    }
    return true;
}

// The files a run reads and writes, for check_distinct and the snapshots.
std::vector<NamedFile> run_files;

// SIGINT, SIGTERM and SIGHUP stop a command between two frames or blocks
// of audio, so that its WAV file is completed, the session destroyed and the
// temporary files and folders removed before the program ends.
volatile sig_atomic_t stop_signal = 0;

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = [](int signal) { stop_signal = signal; };
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// A file-size limit (SIGXFSZ) and a reader that closed its end of a pipe or
// FIFO (SIGPIPE) would end the process on the spot, its temporary files and
// folders left behind. Ignored, they make the write fail (EFBIG, EPIPE), and
// the command reports that as it reports any failed write.
void ignore_write_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGPIPE, SIGXFSZ})
        sigaction(signal, &action, nullptr);
}

// The errno of the first write to the standard output that failed.
int stdout_error = 0;

void note_stdout_error() {
    if (!stdout_error && std::ferror(stdout)) stdout_error = errno ? errno : EIO;
}

// The standard output flushed: false, with the reason (told once), when a
// write to it failed.
bool standard_output_ok(const char *command) {
    static bool told = false;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) note_stdout_error();
    if (!stdout_error || told) return !stdout_error;
    told = true;
    fail("%s: cannot write the standard output: %s", command, std::strerror(stdout_error));
    return false;
}

// The exit status of a command the signal stopped, as a shell reports it.
int stopped_status(const char *command) {
    fail("%s: stopped by %s", command,
         stop_signal == SIGINT ? "SIGINT" : stop_signal == SIGHUP ? "SIGHUP" : "SIGTERM");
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
    if (level == 2) reported_error_line = text(message);
    std::printf("log %s %s: %s\n",
                level == 2   ? "error"
                : level == 1 ? "info"
                             : "other",
                text(tag), text(message));
    note_stdout_error();
}

void print_event(void *, const char *name, const char *json) {
    std::printf("event %s %s\n", text(name), text(json));
    note_stdout_error();
    if (name && json && std::strcmp(name, "emu_media_state") == 0) reported_media_state = json;
    if (name && json && std::strcmp(name, "emu_state_result") == 0)
        reported_state_error = state_result_error(json);
}

// The frame as an 8-bit RGB PNG into `out`, opened for `path` and left to be
// committed; the engine's alpha byte is always opaque. False with a message.
bool write_png(OutputFile &out, const std::string &path, const VideoFrameInfo &frame) {
    if (!out.open(path, "run")) return false;
    std::FILE *file = out.stream();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(size_t(frame.width) * 3);
    bool ok = png && info;
    int error = ENOMEM;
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
        error = errno ? errno : EIO; // the write that failed
        ok = false;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (!ok) out.commit(error); // refused: says why and removes the temporary file
    return ok;
}

// A snapshot of --png-every, in place at once; refused when it names a file
// the run reads or writes.
bool write_snapshot(const std::string &path, const VideoFrameInfo &frame) {
    if (const NamedFile *other = same_file_as(run_files, path, nullptr, false)) {
        fail("run: --png-every %s is the same file as %s %s; an output may not replace %s", path.c_str(),
             other->option.c_str(), other->path.c_str(), other->output ? "another output" : "an input");
        return false;
    }
    OutputFile out;
    return write_png(out, path, frame) && out.commit();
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

// Commands 1008 and 1009 press and release a PC-98 key by its code.
using PluginCommandFn = int32_t (*)(PluginSession *, int32_t command, int32_t argument);


// The configuration JSON the front-end hands the plug-in.
std::string plugin_config(const RunArguments &run) {
    std::string config = "{\"core_id\":\"pc98\",\"system_dir\":" + json_quoted(run.system_dir);
    if (!run.options_json.empty()) config += ",\"options\":" + run.options_json;
    if (!run.media_json.empty()) config += ",\"media\":" + run.media_json;
    return config + "}";
}

using PluginInfoFn = uint32_t (*)(PluginSession *, char *, uint32_t);

// Samples per machine frame at `rate`, as the engine sizes its block: the
// rate over the frame rate rounded, kept within 128..4096.
uint32_t samples_per_frame(uint32_t rate) {
    const auto count = static_cast<uint32_t>(rate / 56.4 + 0.5);
    return count <= 128 ? 128 : count > 4096 ? 4096 : count;
}

// The "sample_rate" member of the engine's information JSON: 0 when it is
// missing or not a rate.
uint32_t info_sample_rate(const std::string &info) {
    static constexpr std::string_view key = "\"sample_rate\":";
    const size_t at = info.find(key);
    if (at == std::string::npos) return 0;
    const char *first = info.data() + at + key.size();
    uint32_t rate = 0;
    const auto result = std::from_chars(first, info.data() + info.size(), rate);
    return result.ec == std::errc() && rate > 0 ? rate : 0;
}

// One session as `run` drives it, through the plug-in table or the core
// descriptor. Each call is made between frames.
class RunSession {
  public:
    virtual ~RunSession() = default;
    // Creates and starts the session, checks the media it mounted and loads
    // the state asked for; false with a message.
    virtual bool begin(const RunArguments &run, const std::vector<JsonMember> &media) = 0;
    // The rate the engine renders at now and its samples per machine frame;
    // false with a message when the engine does not tell.
    virtual bool audio_format(uint32_t &rate, uint32_t &per_frame) = 0;
    // One host call of `seconds`: the machine frames it ran, or -1 when the
    // session failed.
    virtual long advance(double seconds) = 0;
    // Exactly `count` frames of audio into `frames` (what the engine lacks
    // is silence).
    virtual void read_audio(int16_t *frames, uint32_t count) = 0;
    // The last frame the screen showed; false when there is none.
    virtual bool video(VideoFrameInfo &frame) = 0;
    // Saves the state; false with the engine's reason.
    virtual bool save(const std::string &path, std::string &why) = 0;
    // A PC-98 key pressed or released.
    virtual void key(uint32_t code, bool pressed) = 0;
    // The image of one bay (an empty path ejects it); false when the engine
    // refuses.
    virtual bool change_media(const JsonMember &bay) = 0;

  protected:
    // A session was created, `start` started it and it mounted every image
    // it was given; false with a message (and the engine's reason, where
    // `reason` can tell it).
    template <typename Start, typename Reason>
    static bool started(bool created, Start start, const std::vector<JsonMember> &media, Reason reason) {
        if (!created) {
            fail("run: the engine created no session");
            return false;
        }
        if (start() != 0) {
            fail("run: the session did not start");
            return false;
        }
        return check_mounted(media, reason());
    }
};

class PluginRunSession final : public RunSession {
  public:
    explicit PluginRunSession(const Engine &engine) : table_(static_cast<const EnginePluginTable *>(engine.plugin_v1())) {}
    ~PluginRunSession() override {
        if (session_) reinterpret_cast<PluginDestroyFn>(table_->slots[8])(session_);
    }

    bool begin(const RunArguments &run, const std::vector<JsonMember> &media) override {
        if (!table_ || table_->abi_version != 2) {
            fail("run: the library offers no plug-in table of version 2 (try --core)");
            return false;
        }
        const auto create = reinterpret_cast<PluginCreateFn>(table_->slots[2]);
        const auto start = reinterpret_cast<PluginStartFn>(table_->slots[3]);
        advance_ = reinterpret_cast<PluginRunFn>(table_->slots[4]);
        get_video_ = reinterpret_cast<PluginVideoFn>(table_->slots[9]);
        read_audio_ = reinterpret_cast<PluginAudioFn>(table_->slots[13]);
        status_ = reinterpret_cast<PluginStatusFn>(table_->slots[24]);
        info_ = reinterpret_cast<PluginInfoFn>(table_->slots[25]);
        set_value_ = reinterpret_cast<PluginSetValueFn>(table_->slots[28]);
        if (!create || !start || !advance_ || !get_video_ || !read_audio_ || !status_ || !info_ || !set_value_ ||
            !table_->slots[8] || !table_->slots[17]) {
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
        session_ = create(&info, &callbacks);
        if (!started(session_ != nullptr, [&] { return start(session_); }, media, [] { return ""; })) return false;
        // The result event carries the engine's reason, printed as it arrives.
        if (!run.load_path.empty() && set_value_(session_, "emu.state.load", run.load_path.c_str()) != 0) {
            fail("run: cannot load the state %s: %s", run.load_path.c_str(),
                 state_refusal(reported_state_error, run.load_path).c_str());
            return false;
        }
        return true;
    }

    // The table has no audio-format slot: the session's information JSON
    // names the rate, and a machine frame makes that rate over 56.4 frames.
    bool audio_format(uint32_t &rate, uint32_t &per_frame) override {
        std::string info(4096, '\0');
        const uint32_t length = info_(session_, info.data(), static_cast<uint32_t>(info.size()));
        info.resize(length < info.size() ? length : 0);
        rate = info_sample_rate(info);
        if (rate == 0) {
            fail("run: the engine's information names no sample rate");
            return false;
        }
        per_frame = samples_per_frame(rate);
        return true;
    }

    long advance(double seconds) override {
        if (advance_(session_, seconds) != 0) return -1;
        PluginStatus state{};
        status_(session_, &state);
        const long ran = static_cast<long>(state.frame_counter - frames_);
        frames_ = state.frame_counter;
        return ran;
    }

    void read_audio(int16_t *frames, uint32_t count) override {
        if (read_audio_(session_, frames, nullptr, static_cast<int32_t>(count)) != static_cast<int32_t>(count))
            std::memset(frames, 0, size_t{count} * 4);
    }

    bool video(VideoFrameInfo &out) override {
        HostVideoFrame frame{};
        if (get_video_(session_, &frame) != 0) return false;
        out = VideoFrameInfo{frame.pixels, frame.width, frame.height, frame.pitch, 1, 0.0, frame.frame_counter,
                             {frame.reserved[0], frame.reserved[1]}};
        return true;
    }

    bool save(const std::string &path, std::string &why) override {
        if (set_value_(session_, "emu.state.save", path.c_str()) == 0) return true;
        why = state_refusal(reported_state_error, path);
        return false;
    }

    void key(uint32_t code, bool pressed) override {
        reinterpret_cast<PluginCommandFn>(table_->slots[17])(session_, pressed ? 1008 : 1009,
                                                              static_cast<int32_t>(code));
    }

    bool change_media(const JsonMember &bay) override {
        if (bay.value.empty()) return set_value_(session_, "emu.media.eject", bay.key.c_str()) == 0;
        const std::string value = "{\"bay\":" + json_quoted(bay.key) + ",\"path\":" + json_quoted(bay.value) + "}";
        return set_value_(session_, "emu.media.mount", value.c_str()) == 0;
    }

  private:
    const EnginePluginTable *table_;
    PluginSession *session_ = nullptr;
    PluginRunFn advance_ = nullptr;
    PluginVideoFn get_video_ = nullptr;
    PluginAudioFn read_audio_ = nullptr;
    PluginStatusFn status_ = nullptr;
    PluginInfoFn info_ = nullptr;
    PluginSetValueFn set_value_ = nullptr;
    uint64_t frames_ = 0;
};

class CoreRunSession final : public RunSession {
  public:
    explicit CoreRunSession(const Engine &engine) : engine_(engine) {}
    ~CoreRunSession() override {
        if (session_) destroy_(session_);
    }

    bool begin(const RunArguments &run, const std::vector<JsonMember> &media) override {
        const auto create = slot<CreateFn>(engine_, SLOT_SESSION_CREATE);
        const auto start = slot<StartFn>(engine_, SLOT_SESSION_START);
        const auto load_state = slot<StateFn>(engine_, SLOT_SESSION_LOAD_STATE);
        destroy_ = slot<DestroyFn>(engine_, SLOT_SESSION_DESTROY);
        advance_ = slot<AdvanceFn>(engine_, SLOT_SESSION_ADVANCE);
        get_video_ = slot<GetVideoFn>(engine_, SLOT_SESSION_GET_VIDEO);
        audio_format_ = slot<AudioFormatFn>(engine_, SLOT_SESSION_GET_AUDIO_FORMAT);
        read_audio_ = slot<ReadAudioFn>(engine_, SLOT_SESSION_READ_AUDIO);
        save_state_ = slot<StateFn>(engine_, SLOT_SESSION_SAVE_STATE);
        last_error_ = slot<LastErrorFn>(engine_, SLOT_SESSION_LAST_ERROR);
        if (!create || !start || !destroy_ || !advance_ || !get_video_ || !audio_format_ || !read_audio_ ||
            !save_state_ || !load_state || !last_error_ || !engine_.core->slots[SLOT_SESSION_INPUT] ||
            !engine_.core->slots[SLOT_SESSION_INSERT_MEDIA] || !engine_.core->slots[SLOT_SESSION_EJECT_MEDIA]) {
            fail("run: the descriptor lacks a session slot");
            return false;
        }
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
        session_ = create(&params, &callbacks);
        if (!started(session_ != nullptr, [&] { return start(session_); }, media,
                     [&] { return text(last_error_(session_)); }))
            return false;
        if (!run.load_path.empty() && load_state(session_, run.load_path.c_str()) != 0) {
            fail("run: cannot load the state %s: %s", run.load_path.c_str(),
                 state_refusal(text(last_error_(session_)), run.load_path).c_str());
            return false;
        }
        return true;
    }

    bool audio_format(uint32_t &rate, uint32_t &per_frame) override {
        AudioFormat format{};
        if (audio_format_(session_, &format) != 0 || format.channels != 2 || format.sample_format != 1 ||
            format.sample_rate == 0 || format.samples_per_frame == 0) {
            fail("run: the session reports no audio format this host can write");
            return false;
        }
        rate = format.sample_rate;
        per_frame = format.samples_per_frame;
        return true;
    }

    long advance(double seconds) override { return advance_(session_, seconds); }

    void read_audio(int16_t *frames, uint32_t count) override {
        if (read_audio_(session_, frames, count) != count) std::memset(frames, 0, size_t{count} * 4);
    }

    bool video(VideoFrameInfo &frame) override { return get_video_(session_, &frame) == 0; }

    bool save(const std::string &path, std::string &why) override {
        if (save_state_(session_, path.c_str()) == 0) return true;
        why = state_refusal(text(last_error_(session_)), path);
        return false;
    }

    void key(uint32_t code, bool pressed) override {
        const InputEvent event{2, 0, static_cast<int32_t>(code), pressed ? 1 : 0, 0, 0, 0};
        slot<InputFn>(engine_, SLOT_SESSION_INPUT)(session_, &event);
    }

    bool change_media(const JsonMember &bay) override {
        if (bay.value.empty()) return slot<EjectMediaFn>(engine_, SLOT_SESSION_EJECT_MEDIA)(session_, bay.key.c_str()) == 0;
        return slot<InsertMediaFn>(engine_, SLOT_SESSION_INSERT_MEDIA)(session_, bay.key.c_str(), bay.value.c_str(),
                                                                        0) == 0;
    }

  private:
    const Engine &engine_;
    Session *session_ = nullptr;
    DestroyFn destroy_ = nullptr;
    AdvanceFn advance_ = nullptr;
    GetVideoFn get_video_ = nullptr;
    AudioFormatFn audio_format_ = nullptr;
    ReadAudioFn read_audio_ = nullptr;
    StateFn save_state_ = nullptr;
    LastErrorFn last_error_ = nullptr;
};

// What --keys and --media-at do, in the order of the machine frames they
// happen before.
struct TimedAction {
    long frame;
    uint32_t code = 0; // a PC-98 key, when no bay is given
    bool pressed = false;
    const JsonMember *bay = nullptr;
};

// Each stroke holds its key down for two frames and lets it up for two, so
// that the guest sees every make and break.
std::vector<TimedAction> timeline(const RunArguments &run, const std::vector<std::vector<JsonMember>> &media_at) {
    std::vector<TimedAction> actions;
    for (const RunArguments::Keys &keys : run.keys) {
        long frame = keys.frame;
        for (const uint32_t stroke : keys.strokes) {
            const uint32_t code = stroke & ~SHIFTED;
            if (stroke & SHIFTED) actions.push_back({frame, PC98_SHIFT, true});
            actions.push_back({frame, code, true});
            actions.push_back({frame + 2, code, false});
            if (stroke & SHIFTED) actions.push_back({frame + 2, PC98_SHIFT, false});
            frame += 4;
        }
    }
    for (size_t i = 0; i < run.media_at.size(); ++i)
        for (const JsonMember &bay : media_at[i])
            actions.push_back({run.media_at[i].frame, 0, false, &bay});
    std::stable_sort(actions.begin(), actions.end(),
                     [](const TimedAction &a, const TimedAction &b) { return a.frame < b.frame; });
    return actions;
}

// The snapshot file of --png-every for a machine frame.
std::string snapshot_path(const std::string &pattern, long frame) {
    char path[4096];
    // The pattern holds exactly one %d conversion (checked when parsed).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::snprintf(path, sizeof path, pattern.c_str(), static_cast<int>(frame));
#pragma GCC diagnostic pop
    return length > 0 && size_t(length) < sizeof path ? std::string(path) : std::string();
}

int run_session(RunSession &session, const RunArguments &run, const std::vector<JsonMember> &media,
                const std::vector<std::vector<JsonMember>> &media_at) {
    // The rate the engine renders at, learnt once the session has started;
    // a rate other than the one asked for with --rate is reported.
    uint32_t rate = 0, per_frame = 0;
    if (!session.begin(run, media) || !session.audio_format(rate, per_frame)) return 1;
    if (run.rate_given && rate != static_cast<uint32_t>(run.sample_rate))
        fail("run: the engine renders at %u Hz, not the %d Hz asked for; the audio is %u Hz", rate, run.sample_rate,
             rate);
    WavWriter wav;
    if (!run.wav_path.empty() && !wav.open(run.wav_path, rate, "run")) return 1;

    // Each call advances the host clock by the time one machine frame takes
    // at the emulation speed, so that a call runs one frame at any speed
    // (a hair more, so that rounding never leaves a call a frame short);
    // whatever the frames made is pulled at once, so nothing is padded or
    // dropped. The sound goes to the file as it comes: nothing of it is kept.
    const double call_seconds = FRAME_SECONDS * 100.0 / static_cast<double>(run.speed_percent) * (1.0 + 1e-9);
    const std::vector<TimedAction> actions = timeline(run, media_at);
    size_t next_action = 0;
    std::vector<int16_t> block;
    uint64_t audio_frames = 0;
    // The audio frames the engine made so far, as its video description
    // counts them: a frame's sound is as long as its machine time, which no
    // fixed count per frame follows.
    uint64_t made = 0;
    VideoFrameInfo shown{};
    if (session.video(shown)) made = shown.reserved[0];
    long frames = 0;
    for (long calls = 0; frames < run.frames && calls < 2 * run.frames + 16 && !stop_signal; ++calls) {
        for (; next_action < actions.size() && actions[next_action].frame <= frames; ++next_action) {
            const TimedAction &action = actions[next_action];
            if (!action.bay) {
                session.key(action.code, action.pressed);
            } else if (!session.change_media(*action.bay)) {
                fail("run: --media-at %ld: the engine refused to %s %s", action.frame,
                     action.bay->value.empty() ? "eject" : "mount", action.bay->value.empty() ? action.bay->key.c_str()
                                                                                        : action.bay->value.c_str());
                return 1;
            }
        }
        const long ran = session.advance(call_seconds);
        if (ran < 0) break;
        if (ran == 0) continue;
        const long before = frames;
        frames += ran;
        VideoFrameInfo shot{};
        if (run.png_every && frames / run.png_every != before / run.png_every &&
            (!session.video(shot) || !write_snapshot(snapshot_path(run.png_pattern, frames), shot)))
            return 1;
        uint32_t count = static_cast<uint32_t>(ran) * per_frame;
        if (session.video(shown)) {
            count = shown.reserved[0] > made ? static_cast<uint32_t>(shown.reserved[0] - made) : 0;
            made = shown.reserved[0];
        } else {
            made += count; // an estimate the next description corrects
        }
        block.resize(size_t{count} * 2);
        session.read_audio(block.data(), count);
        audio_frames += count;
        // A failed write ends the run: the rest would be lost anyway.
        if (wav.is_open() && !wav.append(block.data(), count) && wav.failed()) break;
        if (std::ferror(stdout)) break;
    }
    if (wav.failed()) {
        wav.discard(); // says why; what the path named stays as it was
        return 1;
    }
    if (!standard_output_ok("run")) return 1;
    if (stop_signal) {
        if (wav.is_open()) wav.finish();
        return stopped_status("run");
    }
    bool ok = frames >= run.frames;
    if (!ok) fail("run: the session ran %ld of %ld frames", frames, run.frames);
    VideoFrameInfo video{};
    if (ok && (!session.video(video) || !video.pixels || video.width <= 0 || video.height <= 0 ||
               video.pitch < video.width * 4)) {
        fail("run: the session offers no video frame");
        ok = false;
    }
    if (ok) {
        // The engine counts a picture each time the screen is redrawn.
        std::printf("ran %ld frames: video %dx%d, the screen redrawn %llu times; audio %llu frames at %u Hz\n",
                    frames, video.width, video.height, static_cast<unsigned long long>(video.frame_counter),
                    static_cast<unsigned long long>(audio_frames), rate);
    }
    // The outputs take their places only once the whole run has succeeded.
    OutputFile png;
    if (ok && !run.png_path.empty()) ok = write_png(png, run.png_path, video);
    std::string why;
    if (ok && !run.save_path.empty() && !session.save(run.save_path, why)) {
        fail("run: cannot save the state to %s: %s", run.save_path.c_str(), why.c_str());
        ok = false;
    }
    if (ok && wav.is_open()) ok = wav.finish();
    if (ok && png.stream()) ok = png.commit();
    return ok ? 0 : 1;
}

// The emulation speed in percent that `options_json` (checked) sets, or the
// option table's default for it.
long emulation_speed(const CoreDescriptor &core, const std::string &options_json) {
    std::string value;
    for (uint64_t i = 0; i < core.option_count; ++i)
        if (std::strcmp(text(core.options[i].key), "emu_speed") == 0) value = text(core.options[i].default_value);
    std::vector<JsonMember> members;
    std::string error;
    if (!options_json.empty() && FlatJsonReader(options_json).read(members, error))
        for (const JsonMember &member : members)
            if (member.key == "emu_speed") value = member.value;
    long speed = 100;
    return parse_count(value, 1, 100000, speed) ? speed : 100;
}

// An output path must be able to take the file before the command runs.
bool check_output(const std::string &path, const char *command) {
    const std::string why = OutputFile::problem(path);
    if (why.empty()) return true;
    fail("%s: cannot write %s: %s", command, path.c_str(), why.c_str());
    return false;
}

// --keys and --media-at act before the machine frame they name; what falls
// on or after the last frame never happens, and is told.
void warn_past_the_end(const RunArguments &run) {
    for (const RunArguments::Keys &keys : run.keys) {
        // The last key is let go two frames after it went down.
        const long last = keys.frame + 4 * static_cast<long>(keys.strokes.size() - 1) + 2;
        if (last >= run.frames)
            fail("run: warning: --keys from frame %ld types its keys up to frame %ld, past the last (--frames %ld): "
                 "what falls from frame %ld on is not typed",
                 keys.frame, last, run.frames, run.frames);
    }
    for (const RunArguments::MediaAt &media : run.media_at)
        if (media.frame >= run.frames)
            fail("run: warning: --media-at %ld:%s comes after the last frame (--frames %ld) and is not done",
                 media.frame, media.json.c_str(), run.frames);
}

int command_run(const Engine &engine, const char *, const std::vector<std::string> &args) {
    RunArguments run;
    if (!parse_run_arguments(args, run)) return 2;
    std::vector<JsonMember> media;
    if (!run.options_given.empty() && !check_options(*engine.core, run.options_given, run.options_json)) return 2;
    if (!run.media_given.empty()) {
        if (!check_media(*engine.core, run.media_given, media)) return 2;
        run.media_json = json_object(media);
    }
    std::vector<std::vector<JsonMember>> media_at(run.media_at.size());
    for (size_t i = 0; i < run.media_at.size(); ++i)
        if (!check_media(*engine.core, {run.media_at[i].json}, media_at[i], "--media-at")) return 2;
    run.speed_percent = emulation_speed(*engine.core, run.options_json);
    for (const std::string *output : {&run.png_path, &run.wav_path})
        if (!output->empty() && !check_output(*output, "run")) return 1;
    run_files = {{run.png_path, "--png", true},        {run.wav_path, "--wav", true},
                 {run.save_path, "--save", true},      {run.load_path, "--load", false},
                 {run.soundfont_path, "--soundfont", false}};
    for (const JsonMember &bay : media)
        run_files.push_back({bay.value, "--media " + bay.key, false});
    for (size_t i = 0; i < media_at.size(); ++i)
        for (const JsonMember &bay : media_at[i])
            run_files.push_back({bay.value, "--media-at " + std::to_string(run.media_at[i].frame) + ":" + bay.key, false});
    if (!check_distinct(run_files, "run")) return 1;
    warn_past_the_end(run);
    if (run.png_every && !check_output(snapshot_path(run.png_pattern, 0), "run")) return 1;
    if (!check_folder(run.system_dir, "--system") || !check_folder(run.data_dir, "--data") ||
        !check_folder(run.cache_dir, "--cache") ||
        (!run.soundfont_path.empty() && !check_soundfont(run.soundfont_path, "run")))
        return 2;
    catch_stop_signals();
    ScratchFolders scratch;
    if (!scratch.provide(run.system_dir, "system") || !scratch.provide(run.data_dir, "data") ||
        !scratch.provide(run.cache_dir, "cache"))
        return 1;
    if (run.direct_core) {
        CoreRunSession session(engine);
        return run_session(session, run, media, media_at);
    }
    PluginRunSession session(engine);
    return run_session(session, run, media, media_at);
}

// ---- midi: a MIDI file through the SoundFont synthesiser -----------------------

int command_midi(const Engine &, const char *, const std::vector<std::string> &args) {
    std::string midi_path, soundfont_path, wav_path;
    std::vector<std::string> given;
    long rate = 44100;
    long max_seconds = static_cast<long>(kMidiRenderDefaultSeconds);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        const bool option = arg == "--soundfont" || arg == "--wav" || arg == "--rate" || arg == "--max-seconds";
        if (option && !given_once(given, arg, "midi")) return 2;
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
        } else if (arg == "--max-seconds") {
            if (!parse_count(value, 1, 86400, max_seconds)) {
                fail("midi: --max-seconds takes a length from 1 to 86400 s, not %s", value.c_str());
                return 2;
            }
        } else if (!parse_count(value, 8000, 192000, rate)) {
            fail("midi: --rate takes a sample rate from 8000 to 192000 Hz, not %s", value.c_str());
            return 2;
        }
    }
    if (midi_path.empty() || soundfont_path.empty() || wav_path.empty()) {
        fail("midi: FILE.mid, --soundfont SF and --wav OUT are required");
        return 2;
    }
    if (!check_readable(midi_path, "MIDI file", "midi") || !check_soundfont(soundfont_path, "midi")) return 1;
    std::vector<NamedFile> files(3);
    files[0] = {midi_path, "the MIDI file", false};
    files[1] = {soundfont_path, "--soundfont", false};
    files[2] = {wav_path, "--wav", true};
    if (!check_distinct(files, "midi")) return 1;
    catch_stop_signals();
    WavWriter wav;
    if (!wav.open(wav_path, static_cast<uint32_t>(rate), "midi")) return 1;
    std::string error;
    const auto keep = [](void *user, const int16_t *frames, uint32_t count) {
        return !stop_signal && static_cast<WavWriter *>(user)->append(frames, count);
    };
    if (!midi_file_render(midi_path.c_str(), soundfont_path.c_str(), static_cast<uint32_t>(rate),
                          static_cast<double>(max_seconds), keep, &wav, error)) {
        if (stop_signal) {
            wav.finish();
            return stopped_status("midi");
        }
        // A write that failed stopped the render: that is the reason given.
        if (wav.discard()) fail("midi: %s", error.c_str());
        return 1;
    }
    if (!wav.finish()) return 1;
    std::printf("rendered %llu frames at %ld Hz\n", static_cast<unsigned long long>(wav.frames()), rate);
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
                      "  --frames N       machine (video) frames to run (required) at any emu_speed: each\n"
                      "                   host call advances the clock by one frame's time at that speed\n"
                      "  --png FILE       the last frame as an RGB PNG\n"
                      "  --wav FILE       all audio as 16-bit stereo WAV, written as it comes, at the\n"
                      "                   rate the engine renders at\n"
                      "  --load FILE      restore a saved state before the first frame\n"
                      "  --save FILE      save the state after the last frame\n"
                      "  --soundfont SF   SoundFont (SF2 or SF3) that plays what the MIDI interfaces send\n"
                      "  --system DIR     firmware folder (default: a temporary empty folder)\n"
                      "  --data DIR       data folder (default: a temporary folder)\n"
                      "  --cache DIR      cache folder (default: a temporary folder)\n"
                      "  --options JSON   option values, e.g. '{\"cpu_multiplier\":\"8\"}'\n"
                      "  --media JSON     images by bay, e.g. '{\"fdd0\":\"disk.d88\"}'\n"
                      "  --rate HZ        the output rate asked of the engine (default 44100); one it\n"
                      "                   does not take, or a \"sample_rate\" option, decides otherwise\n"
                      "  --core           drive the core descriptor directly instead of the plug-in table\n"
                      "  --keys FRAME:TEXT  types TEXT from that machine frame on, a key every 4 frames\n"
                      "                   (repeatable). Each printable ASCII character is typed with the\n"
                      "                   key and SHIFT state that give it on the PC-98 (JIS) keyboard,\n"
                      "                   whatever keyboard_layout says: \"@\" with the @ key, \"=\" with\n"
                      "                   SHIFT and -, \"\\\" with the yen key, \"_\" with SHIFT and the\n"
                      "                   key left of right SHIFT; \"{{\" types \"{\". The named keys:\n");
    std::string line = "                  ";
    for (const auto &key : named_keys) {
        const std::string name = std::string(" {") + key.name + "}";
        if (line.size() + name.size() > 78) {
            std::fprintf(out, "%s\n", line.c_str());
            line = "                  ";
        }
        line += name;
    }
    std::fprintf(out, "%s\n", line.c_str());
    std::fprintf(out, "  --media-at FRAME:JSON  images by bay before that machine frame, \"\" ejects\n"
                      "                   (repeatable), e.g. '60:{\"fdd0\":\"disk2.d88\"}'\n"
                      "  --png-every N PATTERN  the frame as PNG every N machine frames, the file named\n"
                      "                   by PATTERN with its %%d as the frame, e.g. shot-%%04d.png\n"
                      "The engine's log lines and events are printed as they arrive. Options and media\n"
                      "are checked against the engine's tables before the session is made; --options\n"
                      "and --media may be repeated (their members are merged, a key given twice is\n"
                      "refused), any other option that takes a value is given once.\n"
                      "\n"
                      "Outputs (--png, --wav, --save, --png-every, midi --wav) never destroy what their\n"
                      "path names: a file is written beside it and renamed over it only on success,\n"
                      "keeping its owner, group and mode; a link is followed and stays; a device node or\n"
                      "FIFO is written directly (a WAV header then gives the largest sizes); a folder is\n"
                      "refused, and so is an output that is an input or another output (--save may name\n"
                      "the --load state). A full disk, a file-size limit or a closed pipe ends the\n"
                      "command with the reason. SIGINT, SIGTERM and SIGHUP stop run and midi between\n"
                      "frames or blocks of audio: the WAV file so far is completed and replaces what its\n"
                      "path named, --png and --save are not written, the temporary files and folders\n"
                      "are removed, and the status is 128 plus the signal.\n"
                      "\n"
                      "midi arguments: FILE.mid --soundfont SF --wav OUT [--rate HZ] [--max-seconds S]\n"
                      "  plays a standard MIDI file with the SoundFont (SF2 or SF3) and no machine, then\n"
                      "  lets the last notes ring out for at most 10 s; the rate defaults to 44100 Hz.\n"
                      "  A song longer than S seconds (default 7200) is refused.\n");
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
    ignore_write_signals();
    Engine engine;
    if (!load_engine(library, engine)) return 1;
    const int status = command->run(engine, library, command_args);
    if (!standard_output_ok(command->name)) return 1;
    return status;
}
