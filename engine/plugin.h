#pragma once
// The generic engine plug-in: a table of 31 callbacks a front-end can drive
// without knowing this core. Behind it sits a thin adapter that chooses a
// core (the host's, by id, or this library's own), forwards each call to the
// matching core slot and adds what the front-end expects of every engine:
// life-cycle handling, the display-geometry event, text commands and a
// pending-key queue that keeps short taps visible to the guest.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core_descriptor.h"

inline constexpr int PLUGIN_SLOT_COUNT = 31;

struct EnginePluginTable {
    uint32_t abi_version; // 2
    uint32_t reserved;    // 0
    const char *name;     // the own core's id
    const char *version;  // the own core's version text
    uint32_t flags_a;     // 1
    uint32_t flags_b;     // 1
    void *slots[PLUGIN_SLOT_COUNT];
};
static_assert(sizeof(EnginePluginTable) == 280);
static_assert(offsetof(EnginePluginTable, slots) == 32);

// What the host passes to create a session; only the named fields are read.
struct PluginCreateInfo {
    uint64_t unused0;
    const char *content_path;  // 8
    const char *data_dir;      // 16
    const char *cache_dir;     // 24
    uint64_t unused32;
    const char *spare_text;     // 40
    const char *soundfont_path; // 48
    const char *fallback_core;  // 56: used when the configuration names no core
    const char *config_json;    // 64
    uint32_t sample_rate;       // 72
    uint32_t unused76[4];
    uint32_t start_muted; // 92
};
static_assert(offsetof(PluginCreateInfo, config_json) == 64);
static_assert(offsetof(PluginCreateInfo, sample_rate) == 72);
static_assert(offsetof(PluginCreateInfo, start_muted) == 92);

// The host's callbacks are called as the core's are (core_abi.h: "Calling
// back"). From inside one, on its own thread, the slots that take no lock
// work: status, video, video copy, audio, information, last error, text
// hook, volume, stop, the life-cycle codes, the numbered pause and resume
// commands and the text commands "emu.paused", "emu.speed", "mute_audio",
// "mute_in_background" and "master_volume"; so do they from a thread the
// callback waits for. Every other call (input, key codes, options, media,
// state save and load, reset, step, run, create) fails there at once
// without effect, the last error saying why (the state commands also report
// it in their result event), and destroy leaves the session as it is: make
// them after the callback returns. On a thread the callback waits for,
// those calls wait for it: hand them over without waiting.
struct HostCallbacks {
    void *user;
    CoreLogCallback log;
    CoreEventCallback event;
    uint8_t spare[24]; // copied, never read
};
static_assert(sizeof(HostCallbacks) == 48);

// Filled by the video slot. `pixels` is the core's live output buffer (see
// VideoFrameInfo in core_abi.h): read it on the thread that runs the
// session, between its run calls; any other thread takes the frame with the
// video copy slot (26).
struct HostVideoFrame {
    const uint8_t *pixels;
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t pixel_format; // 2 when the core reports 2, else 1
    uint64_t frame_counter;
    uint64_t reserved[2];
};
static_assert(sizeof(HostVideoFrame) == 48);

struct PluginStatus {
    uint32_t size;    // 72
    uint32_t running; // 0/1
    uint32_t paused;  // 0/1
    uint32_t state;   // 8 running, else 2
    int32_t width;
    int32_t height;
    uint64_t reserved24;
    uint64_t frame_counter; // 32
    uint8_t reserved40[32];
};
static_assert(sizeof(PluginStatus) == 72);
static_assert(offsetof(PluginStatus, frame_counter) == 32);

struct HostInputEvent {
    uint32_t type;  // 0..10
    int32_t code;   // key, button or axis
    int32_t action; // 0 up, 1 down, 2 move, 3 cancel
    float x;
    float y;
    float value;
};
static_assert(sizeof(HostInputEvent) == 24);

// The keys of the PC-98 keyboard and the pad's buttons: as many as can be
// down at once.
inline constexpr size_t PLUGIN_PENDING_KEYS_MAX = 128 + 32;

struct PendingKey {
    int32_t kind;
    int32_t code;
    uint64_t stamp;          // session frame counter at the press
    uint8_t release_pending; // release once two frames have passed
};

struct PluginSession {
    const CoreDescriptor *core = nullptr;
    Pc98Session *core_session = nullptr;
    HostCallbacks host{};
    CoreHostCallbacks core_host{};
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> paused{0};
    std::atomic<uint64_t> frame_counter{0};
    std::atomic<int32_t> last_width{640}; // read by status queries from any thread
    std::atomic<int32_t> last_height{400};
    // The display last reported to the host; the video slot may run on any
    // thread, so the check-and-update of these is under display_mutex.
    std::mutex display_mutex;
    double last_aspect = 4.0 / 3.0;
    double last_fps = 0.0; // the core's frame rate now; 0: its descriptor's
    uint8_t display_info_sent = 0;
    // The life-cycle codes and the mute commands come from different host
    // threads: these flags, and the core's mute they decide, change together
    // under mute_mutex, so a mute decided from old flags never lands after
    // (and undoes) the user's newer one. No host callback is made under it.
    std::mutex mute_mutex;
    uint8_t mute_in_background = 1;
    uint8_t in_background = 0;
    uint8_t user_mute = 0;
    std::mutex pending_mutex;
    std::vector<PendingKey> pending;
};

// The one table; filled on the first call, the same address every time.
const EnginePluginTable *plugin_table();

// The weak import a host may export to offer its own cores.
extern "C" const CoreDescriptor *qm_emu_android_find_core(const char *id) __attribute__((weak));
// The core for an id: the host's (when usable) or this library's own.
const CoreDescriptor *plugin_find_core(const char *id);

// Whether session, core and core session are all present.
inline bool plugin_ready(const PluginSession *s) {
    return s && s->core && s->core_session;
}

// Slot 5: the host's life-cycle codes (foreground, background, pause, mute).
void plugin_lifecycle_event(PluginSession *s, int32_t code);

void plugin_send_event(const PluginSession *s, const char *name, const std::string &json);
void plugin_send_display_info(PluginSession *s);
// Records the display a frame shows and tells the host when it changed
// (always when forced; with first_frame also when nothing was told yet).
void plugin_note_display(PluginSession *s, const VideoFrameInfo *info, bool forced, bool first_frame);
void plugin_refresh_display_info(PluginSession *s, bool forced);

// Slots of the control surface (plugin_commands.cpp).
int32_t plugin_set_value(PluginSession *s, const char *name, const char *value);
int32_t plugin_command(PluginSession *s, int32_t code, int32_t argument);
void plugin_input_event(PluginSession *s, const HostInputEvent *event);
void plugin_input_release_all(PluginSession *s);
void plugin_queue_key(PluginSession *s, int32_t kind, int32_t code, bool pressed, bool auto_release);
// After every run: sends the releases that have waited long enough.
void plugin_send_due_releases(PluginSession *s);
int32_t plugin_pad_button_index(int32_t host_code);
void plugin_send_state_result(PluginSession *s, const char *op, const char *path, bool ok, const char *error);

// Small readers and the escaper of the plug-in side. The readers look at
// the top-level members of one flat object only.
bool text_is_true(const char *text);
std::string json_find_string(const char *json, const char *name);
std::string json_find_object(const char *json, const char *name);
// "read_only": true or false sets flag; anything else leaves it alone.
void json_find_bool(const char *json, int32_t &flag);
std::string json_escape(std::string_view text);
