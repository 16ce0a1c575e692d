// The generic plug-in table and the session adapter behind it.
#include "engine/plugin.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/json.h"

namespace {

// Adapts the engine's core interface to the numbered slot table a host calls. Creating a session
// picks a core by id, turns the host's arguments and config JSON into core parameters, and keeps
// the core's session inside a PluginSession. Later slots check plugin_ready and forward through
// the core's descriptor, while logs and events travel back through forward_log and forward_event.
// Mute changes are made under mute_mutex and display changes are compared under display_mutex, so
// a display event goes out only on a change, a first frame or a forced send.
constexpr double ASPECT_TOLERANCE = 0.001;

// A host core is trusted only when it is the layout this adapter speaks and
// every slot the adapter calls is filled.
bool core_usable(const CoreDescriptor *core) {
    // The version is tested before any slot is read, because another version may lay its slots out
    // differently.
    if (!core || core->version != 1) return false;
    // One empty slot rejects the whole core, so a newly used core call needs its entry here too.
    // The fallback core_descriptor() in plugin_find_core does not pass through this list, so the
    // null checks at the call sites still matter.
    const void *slots[] = {
        reinterpret_cast<const void *>(core->options_schema_json),
        reinterpret_cast<const void *>(core->media_inspect_game),
        reinterpret_cast<const void *>(core->session_create),
        reinterpret_cast<const void *>(core->session_start),
        reinterpret_cast<const void *>(core->session_stop),
        reinterpret_cast<const void *>(core->session_destroy),
        reinterpret_cast<const void *>(core->session_reset),
        reinterpret_cast<const void *>(core->session_set_paused),
        reinterpret_cast<const void *>(core->session_set_speed),
        reinterpret_cast<const void *>(core->session_step_frame),
        reinterpret_cast<const void *>(core->session_advance),
        reinterpret_cast<const void *>(core->session_get_video),
        reinterpret_cast<const void *>(core->session_read_audio),
        reinterpret_cast<const void *>(core->session_input),
        reinterpret_cast<const void *>(core->session_release_input),
        reinterpret_cast<const void *>(core->session_insert_media),
        reinterpret_cast<const void *>(core->session_eject_media),
        reinterpret_cast<const void *>(core->session_set_write_protect),
        reinterpret_cast<const void *>(core->session_media_state_json),
        reinterpret_cast<const void *>(core->session_set_value),
        reinterpret_cast<const void *>(core->session_set_volume),
        reinterpret_cast<const void *>(core->session_set_mute),
        reinterpret_cast<const void *>(core->session_save_state),
        reinterpret_cast<const void *>(core->session_load_state),
        reinterpret_cast<const void *>(core->session_copy_video),
        reinterpret_cast<const void *>(core->session_info_json),
        reinterpret_cast<const void *>(core->session_get_text_hook),
        reinterpret_cast<const void *>(core->session_last_error),
    };
    for (const void *slot : slots)
        if (!slot) return false;
    return true;
}

// The host callbacks this thread is inside of: a session destroyed from
// inside one would be used again by the call that made it.
thread_local int host_callbacks_entered = 0;

// Counts the thread into a host callback and out again on scope exit, however the scope is left.
// Copying is deleted because a copy would decrement twice for one increment. The counter is per
// thread, so a callback on one thread does not stop a destroy on another.
struct InHostCallback {
    InHostCallback() { ++host_callbacks_entered; }
    ~InHostCallback() { --host_callbacks_entered; }
    InHostCallback(const InHostCallback &) = delete;
    InHostCallback &operator=(const InHostCallback &) = delete;
};

// The user pointer the core hands back is the PluginSession set in core_host. The host receives
// its own user pointer instead, so neither side sees the other's.
void forward_log(void *user, int32_t level, const char *tag, const char *text) {
    const auto *s = static_cast<const PluginSession *>(user);
    if (!s || !s->host.log) return;
    const InHostCallback entered;
    s->host.log(s->host.user, level, tag, text);
}

void host_event(const PluginSession *s, const char *name, const char *json) {
    if (!s || !s->host.event) return;
    // Must stay in scope until the callback returns, since plugin_session_destroy reads the count
    // to refuse a destroy made from inside it.
    const InHostCallback entered;
    s->host.event(s->host.user, name, json);
}

void forward_event(void *user, const char *name, const char *json) {
    host_event(static_cast<const PluginSession *>(user), name, json);
}

// The result points into the string, so the string must outlive its use. In plugin_session_create
// the locals last until that function returns.
const char *or_null(const std::string &text) {
    return text.empty() ? nullptr : text.c_str();
}

// Ratios come from floating-point division, so tiny differences do not count: 1.3333 against
// 1.3338 is the same display, 1.333 against 1.6 is a change.
bool aspect_differs(double a, double b) {
    return std::fabs(a - b) > ASPECT_TOLERANCE;
}

// ---- Slots ------------------------------------------------------------------

int32_t plugin_inspect(const char *path, const char *request, char *buffer, uint32_t size) {
    // Inspection needs no session, so the core is chosen from the request itself. An empty id
    // makes plugin_find_core settle on a default.
    const std::string id = json_find_string(request, "core_id");
    const CoreDescriptor *core = plugin_find_core(id.c_str());
    if (!core || !core->media_inspect_game) return -1;
    return static_cast<int32_t>(core->media_inspect_game(path, request, buffer, size));
}

int32_t plugin_empty_json(void *, void *, void *, char *buffer, uint32_t size) {
    if (buffer && size) {
        // One byte is kept for the terminator: size 3 or more holds both braces, size 2 gets only
        // the first, size 1 an empty string. The return value is the full length 2 in each case,
        // so a caller can detect the cut.
        const uint32_t n = size - 1 < 2 ? size - 1 : 2;
        std::memcpy(buffer, "{}", n);
        buffer[n] = '\0';
    }
    return 2;
}

PluginSession *plugin_session_create(const PluginCreateInfo *info, const HostCallbacks *callbacks) {
    if (!info) return nullptr;
    std::string core_id, system_dir, aspect_mode, options, media;
    const char *config = info->config_json;
    // The config is optional. Without it the strings stay empty, and or_null then passes null for
    // the system directory, options and media.
    if (config && *config) {
        core_id = json_find_string(config, "core_id");
        system_dir = json_find_string(config, "system_dir");
        aspect_mode = json_find_string(config, "aspect_mode");
        options = json_find_object(config, "options");
        media = json_find_object(config, "media");
    }
    // An id in the config wins over the caller's fallback.
    if (core_id.empty() && info->fallback_core) core_id = info->fallback_core;
    const CoreDescriptor *core = plugin_find_core(core_id.c_str());
    if (!core || !core->session_create) return nullptr;

    auto *s = new (std::nothrow) PluginSession;
    if (!s) return nullptr;
    s->core = core;
    if (callbacks) s->host = *callbacks;
    // The core gets the adapter's callbacks, not the host's. This is filled before session_create
    // so that logs and events raised during creation already have a target. The core is given the
    // address of core_host, so the PluginSession must stay in place until the core session is
    // destroyed.
    s->core_host = {s, forward_log, forward_event};
    // Gives display events a ratio to report before the first video frame has been read.
    if (core->aspect > 0) s->last_aspect = core->aspect;
    s->user_mute = info->start_muted ? 1 : 0;

    SessionCreateParams params{};
    params.size = sizeof params;
    params.content_path = info->content_path;
    params.data_dir = info->data_dir;
    params.cache_dir = info->cache_dir;
    params.system_dir = or_null(system_dir);
    params.spare_text = info->spare_text;
    params.soundfont_path = info->soundfont_path;
    params.options_json = or_null(options);
    params.media_json = or_null(media);
    params.sample_rate = static_cast<int32_t>(info->sample_rate);
    params.start_muted = static_cast<int32_t>(info->start_muted);
    s->core_session = core->session_create(&params, &s->core_host);
    if (!s->core_session) {
        delete s;
        return nullptr;
    }
    // Applied after creation because the call needs a live core session. Its result is not
    // checked, so a refused mode does not fail the create.
    if (!aspect_mode.empty() && core->session_set_value)
        core->session_set_value(s->core_session, "aspect_mode", aspect_mode.c_str());
    return s;
}

int32_t plugin_session_start(PluginSession *s) {
    if (!plugin_ready(s) || !s->core->session_start) return -1;
    const int32_t result = s->core->session_start(s->core_session);
    if (result == 0) {
        // The flags are set before the forced display event, so a host that asks for the status
        // inside that callback already sees a running, unpaused session.
        s->running.exchange(1);
        s->paused.exchange(0);
        plugin_refresh_display_info(s, true);
    }
    return result;
}

// Returns 0 for success, not the number of frames. If the core ran 2 frames, frame_counter grows
// by 2 and the host still gets 0.
int32_t plugin_session_run(PluginSession *s, double seconds) {
    if (!plugin_ready(s) || !s->core->session_advance) return -1;
    const int32_t frames = s->core->session_advance(s->core_session, seconds);
    // A session that lost the machine is reported to the host as such.
    if (frames < 0) return -1;
    if (frames > 0) s->frame_counter.fetch_add(static_cast<uint64_t>(frames));
    // Runs even when no frame was due, so pending releases are looked at on each successful call.
    plugin_send_due_releases(s);
    return 0;
}

// Fills the int-returning positions that have no action here and answers 0 without touching the
// session.
int32_t plugin_reserved_int(PluginSession *) {
    return 0;
}

void plugin_reserved_void(PluginSession *) {}

void plugin_session_stop(PluginSession *s) {
    if (!plugin_ready(s)) return;
    // Cleared before the core stops, so a status read during the stop no longer reports a running
    // session.
    s->running.exchange(0);
    if (s->core->session_stop) s->core->session_stop(s->core_session);
}

void plugin_session_destroy(PluginSession *s) {
    // From inside a host callback on this thread the call does nothing: the session stays alive
    // and has to be destroyed again later.
    if (!s || host_callbacks_entered > 0) return;
    // The core session goes first, because it was given a pointer to core_host inside the object
    // deleted next.
    if (s->core && s->core_session && s->core->session_destroy) s->core->session_destroy(s->core_session);
    delete s;
}

int32_t plugin_video_frame(PluginSession *s, HostVideoFrame *out) {
    if (!plugin_ready(s) || !out || !s->core->session_get_video) return -1;
    VideoFrameInfo info{};
    if (s->core->session_get_video(s->core_session, &info) != 0) return -1;
    // May call the host's event callback before the frame is handed over, so the host learns of a
    // new size ahead of the pixels that use it.
    plugin_note_display(s, &info, false, true);
    out->pixels = info.pixels;
    out->width = info.width;
    out->height = info.height;
    out->pitch = info.pitch;
    // Any format other than 2 is reported as 1, so the host has two values to handle.
    out->pixel_format = info.pixel_format == 2 ? 2 : 1;
    out->frame_counter = info.frame_counter;
    out->reserved[0] = info.reserved[0];
    out->reserved[1] = info.reserved[1];
    return 0;
}

int32_t plugin_audio_read(PluginSession *s, int16_t *buffer, void *, int32_t frames) {
    // A session that cannot play gives -1, while a request for no frames or without a buffer gives
    // 0.
    if (!plugin_ready(s) || !s->core->session_read_audio) return -1;
    if (frames <= 0 || !buffer) return 0;
    return static_cast<int32_t>(s->core->session_read_audio(s->core_session, buffer, static_cast<uint32_t>(frames)));
}

uint32_t plugin_text_hook_get(PluginSession *s, uint64_t *sequence, char *p2, void *p3, char *buffer,
                              uint32_t size) {
    if (p2 && p3) *p2 = '\0';
    if (!plugin_ready(s) || !s->core->session_get_text_hook) return 0;
    return s->core->session_get_text_hook(s->core_session, sequence, buffer, size);
}

// Answers from the adapter's own fields without calling the core, so it does not need
// plugin_ready.
void plugin_status(PluginSession *s, PluginStatus *status) {
    if (!s || !status) return;
    std::memset(status, 0, sizeof *status);
    status->size = sizeof *status;
    status->running = s->running.load();
    status->paused = s->paused.load();
    // A paused session still reports 8, since pausing leaves running set. The paused field tells
    // the two apart.
    status->state = status->running ? 8 : 2;
    status->width = s->last_width;
    status->height = s->last_height;
    status->frame_counter = s->frame_counter.load();
}

int32_t plugin_info_json(PluginSession *s, char *buffer, uint32_t size) {
    if (!plugin_ready(s) || !s->core->session_info_json) return -1;
    return static_cast<int32_t>(s->core->session_info_json(s->core_session, buffer, size));
}

int32_t plugin_video_copy(PluginSession *s, uint8_t *buffer, uint32_t size, int32_t *width, int32_t *height) {
    if (!plugin_ready(s) || !s->core->session_copy_video) return -1;
    return static_cast<int32_t>(s->core->session_copy_video(s->core_session, buffer, size, width, height));
}

const char *plugin_last_error(PluginSession *s) {
    if (!plugin_ready(s) || !s->core->session_last_error) return "";
    const char *text = s->core->session_last_error(s->core_session);
    // A null from the core becomes an empty string, so the caller needs no null check.
    return text ? text : "";
}

int32_t plugin_set_volume(PluginSession *s, float volume) {
    if (!plugin_ready(s) || !s->core->session_set_volume) return -1;
    s->core->session_set_volume(s->core_session, volume);
    return 0;
}

// Static storage is zeroed first, so slots that plugin_table_init skips, such as 20 to 22, are not
// left indeterminate.
EnginePluginTable table;
std::once_flag table_once;

// Erases the function's type. The host must cast back to the exact signature for that index, so a
// changed parameter list compiles here yet breaks the caller.
template <typename Fn> void *slot(Fn fn) {
    return reinterpret_cast<void *>(fn);
}

void plugin_table_init() {
    const CoreDescriptor *own = core_descriptor();
    table.abi_version = 2;
    table.name = own && own->core_id ? own->core_id : "emu";
    table.version = own && own->version_text ? own->version_text : "1.0";
    table.flags_a = 1;
    table.flags_b = 1;
    // The index is the contract with the host: handlers may not be moved or renumbered.
    void **s = table.slots;
    s[0] = slot(plugin_inspect);
    s[1] = slot(plugin_empty_json);
    s[2] = slot(plugin_session_create);
    s[3] = slot(plugin_session_start);
    s[4] = slot(plugin_session_run);
    s[5] = slot(plugin_lifecycle_event);
    s[6] = slot(plugin_reserved_int);
    s[7] = slot(plugin_session_stop);
    s[8] = slot(plugin_session_destroy);
    s[9] = slot(plugin_video_frame);
    s[10] = slot(plugin_reserved_int);
    s[11] = slot(plugin_reserved_void);
    s[12] = slot(plugin_reserved_void);
    s[13] = slot(plugin_audio_read);
    s[14] = slot(plugin_input_event);
    s[15] = slot(plugin_reserved_void);
    s[16] = slot(plugin_input_release_all);
    s[17] = slot(plugin_command);
    s[18] = slot(plugin_reserved_int);
    s[19] = slot(plugin_reserved_int);
    s[23] = slot(plugin_text_hook_get);
    s[24] = slot(plugin_status);
    s[25] = slot(plugin_info_json);
    s[26] = slot(plugin_video_copy);
    s[27] = slot(plugin_last_error);
    s[28] = slot(plugin_set_value);
    s[29] = slot(plugin_set_volume);
}

} // namespace

// Handles each code in two passes, first the pause, then the mute. Code 3 and code 4 change only
// the pause, 6 and 7 only the mute, and 1 and 2 both. Unknown codes change nothing.
void plugin_lifecycle_event(PluginSession *s, int32_t code) {
    if (!plugin_ready(s)) return;
    const CoreDescriptor &core = *s->core;
    auto set_paused = [&](uint8_t paused) {
        s->paused.exchange(paused);
        if (core.session_set_paused) core.session_set_paused(s->core_session, paused);
    };
    // Caller holds mute_mutex.
    auto set_mute = [&](int32_t muted) {
        if (core.session_set_mute) core.session_set_mute(s->core_session, muted);
    };
    // The pause goes first, outside mute_mutex: it may write held images
    // and log.
    switch (code) {
    case 1: // foreground
        set_paused(0);
        break;
    case 2: // background
    case 3: // pause
        set_paused(1);
        break;
    case 4: set_paused(0); break; // resume
    default: break;
    }
    std::lock_guard lock(s->mute_mutex);
    switch (code) {
    case 1: // foreground
        s->in_background = 0;
        // Restores the user's own choice instead of simply unmuting, so a session muted by the
        // user stays silent on return.
        set_mute(s->user_mute);
        break;
    case 2: // background
        // Recorded even when the background does not mute, because a later mute release depends on
        // it.
        s->in_background = 1;
        if (s->mute_in_background) set_mute(1);
        break;
    case 6: set_mute(1); break; // mute request
    case 7:                     // mute release
        // The user's mute wins, then the background rule. With user_mute 0 and mute_in_background
        // 1, a release in the background keeps the sound off, and the same release in the
        // foreground turns it on.
        set_mute(s->user_mute ? 1 : s->in_background ? s->mute_in_background : 0);
        break;
    default: break;
    }
}

const EnginePluginTable *plugin_table() {
    // Concurrent first callers wait until the table is filled. Later calls return the same address
    // without filling it again.
    std::call_once(table_once, plugin_table_init);
    return &table;
}

const CoreDescriptor *plugin_find_core(const char *id) {
    // The host's lookup is optional. Without it, the id is ignored and the engine's own core is
    // returned.
    if (qm_emu_android_find_core) {
        const CoreDescriptor *found = nullptr;
        if (id && *id) found = qm_emu_android_find_core(id);
        // A missing or unusable named core leads to a second lookup with null, the host's default,
        // before the engine's own core is used.
        if (!core_usable(found)) found = qm_emu_android_find_core(nullptr);
        if (core_usable(found)) return found;
    }
    return core_descriptor();
}

void plugin_send_event(const PluginSession *s, const char *name, const std::string &json) {
    host_event(s, name, json.c_str());
}

namespace {

// The display-information event for the recorded display; caller holds
// display_mutex.
std::string display_info_json(PluginSession *s) {
    // JSON has no NaN or infinity, so a ratio that is not finite, or is negative, is written as 0.
    const double aspect = std::isfinite(s->last_aspect) && s->last_aspect >= 0 ? s->last_aspect : 0.0;
    std::string json = "{\"width\":";
    json_append_int(json, s->last_width);
    json += ",\"height\":";
    json_append_int(json, s->last_height);
    json += ",\"aspect\":";
    json_append_double(json, aspect);
    json += ",\"fps\":";
    // Prefers the reported rate, then the core's nominal one, and 60 only when there is no core.
    json_append_double(json, s->last_fps > 0.0 ? s->last_fps : s->core ? s->core->fps : 60.0);
    json += '}';
    // Set under the lock while the text is built, so a later first_frame call no longer counts as
    // a change by itself.
    s->display_info_sent = 1;
    return json;
}

} // namespace

// Records the display and sends the event if something changed or forced is set. A null info keeps
// the recorded values and only serves to send them again.
void plugin_note_display(PluginSession *s, const VideoFrameInfo *info, bool forced, bool first_frame) {
    std::string json;
    {
        std::lock_guard lock(s->display_mutex);
        bool changed = first_frame && !s->display_info_sent;
        if (info) {
            // A core that reports its frame rate (millionths of a frame a
            // second) changes it with the display timing.
            const double fps = static_cast<double>(info->reserved[1]) / 1e6;
            // The rate can be compared exactly, because the same reported value always converts to
            // the same double: 60000000 gives 60.0 each time.
            changed = changed || info->width != s->last_width || info->height != s->last_height ||
                      aspect_differs(info->aspect, s->last_aspect) || fps != s->last_fps;
            // Stored even if no event follows, so plugin_status has the current size for a host
            // without an event callback.
            s->last_width = info->width;
            s->last_height = info->height;
            s->last_aspect = info->aspect;
            s->last_fps = fps;
        }
        if (!changed && !forced) return;
        if (!s->host.event) return;
        json = display_info_json(s);
    }
    // No lock is held across the host's callback.
    plugin_send_event(s, "emu_display_info", json);
}

void plugin_send_display_info(PluginSession *s) {
    if (s) plugin_note_display(s, nullptr, true, false);
}

void plugin_refresh_display_info(PluginSession *s, bool forced) {
    if (!s) return;
    VideoFrameInfo info{};
    // A frame counts only if the core delivers it with a width and height of at least 1. An empty
    // picture must not overwrite the recorded size.
    const bool got = plugin_ready(s) && s->core->session_get_video &&
                     s->core->session_get_video(s->core_session, &info) == 0 && info.width >= 1 &&
                     info.height >= 1;
    if (!got) {
        // With no usable frame, a forced refresh still sends the last recorded values, and an
        // unforced one sends nothing.
        if (forced) plugin_send_display_info(s);
        return;
    }
    plugin_note_display(s, &info, forced, false);
}
