#pragma once
// The host side of the engine interface: the records of the exported core
// descriptor and its session calls as this host declares them for itself
// (no header of the engine's interface is included; the plug-in table's
// records are run's own, in command_run.cpp), the entry points by name,
// and the library loaded with dlopen.
#include <cstdint>

namespace pc98host {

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
    uint64_t reserved[2]; // [0]: the audio frames the session has made so far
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

struct Engine {
    void *handle = nullptr;
    CoreFn emulator_core = nullptr;
    VersionFn runtime_version = nullptr;
    SchemaFn options_schema_json = nullptr;
    InspectFn inspect_game = nullptr;
    PluginFn plugin_v1 = nullptr;
    const CoreDescriptor *core = nullptr;
};

// A message on the standard error, "pc98host: " first.
[[gnu::format(printf, 1, 2)]] void fail(const char *format, ...);

// Loads the library at `path` and resolves its entry points; false, with a
// message, when it is not an engine this host can drive.
bool load_engine(const char *path, Engine &engine);

// A text the engine gave, or "" for none.
const char *text(const char *s);

template <typename Fn> Fn slot(const Engine &engine, Slot index) {
    return reinterpret_cast<Fn>(engine.core->slots[index]);
}

} // namespace pc98host
