// The plug-in's control surface: text commands, numbered commands, host
// input with the pending-key queue, and the small JSON helpers they use.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/input.h"
#include "engine/json.h"
#include "engine/plugin.h"

namespace {

// A key pressed and released between two host frames is still held for this
// many emulated frames, so the guest's keyboard scan sees it.
constexpr uint64_t KEY_HOLD_FRAMES = 2;

// Only for parsed members that outlive the returned pointer.
const std::string *find_member(JsonPairs &&pairs, std::string_view name) = delete;
// Searches to the end rather than stopping at the first match, and returns null when no key
// matches. The result points into the caller's pairs, which is why the overload for temporaries is
// deleted.
const std::string *find_member(const JsonPairs &pairs, std::string_view name) {
    const std::string *found = nullptr;
    for (const auto &[key, value] : pairs)
        if (key == name) found = &value; // a later duplicate wins
    return found;
}

double read_number(const char *text) {
    return std::strtod(text, nullptr); // no number: 0
}

// The one way input reaches the core from this file. Without an input slot the event is dropped
// silently, so callers need no check of their own, but they must have made sure that the session,
// core and core session exist.
void send_input(PluginSession *s, uint32_t kind, int32_t code, bool pressed, float x = 0, float y = 0,
                float value = 0) {
    if (!s->core->session_input) return;
    InputEvent event{kind, 0, code, pressed ? 1 : 0, x, y, value};
    s->core->session_input(s->core_session, &event);
}

float clamp_unit(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// The session's own flag changes even when the core has no pause slot, so the session counts as
// paused either way.
void set_paused(PluginSession *s, bool paused) {
    s->paused.exchange(paused ? 1 : 0);
    if (s->core->session_set_paused) s->core->session_set_paused(s->core_session, paused ? 1 : 0);
}

int32_t set_option(PluginSession *s, const char *key, const char *value) {
    if (!s->core->session_set_value) return -1;
    return s->core->session_set_value(s->core_session, key, value);
}

// Any other text, the empty one included, selects mode 0. The modes match the numbered commands,
// where 1001 plus the mode gives the code.
int32_t reset_mode(const char *value) {
    if (!std::strcmp(value, "hard")) return 1;
    if (!std::strcmp(value, "nmi")) return 2;
    if (!std::strcmp(value, "ctrl_alt_del")) return 3;
    return 0;
}

int32_t reset(PluginSession *s, int32_t mode) {
    // No NMI source is wired on this path: refusing beats powering the
    // machine off as a side effect.
    if (mode == 2) return -1;
    if (!s->core->session_reset) return -1;
    return s->core->session_reset(s->core_session, mode);
}

// A mount request that cannot be read whole fails loudly: read as far as it
// goes, it would name no path and empty the bay.
int32_t refuse_mount(PluginSession *s, const std::string &bay, const std::string &error) {
    // Both texts are escaped because they come from the request or quote its parts. The bay may be
    // empty here if the request never named one.
    std::string json = "{\"op\":\"mount\",\"bay\":\"" + json_escape(bay) + "\",\"ok\":false,\"error\":\"";
    json += json_escape(error) + "\"}";
    plugin_send_event(s, "emu_media_result", json);
    return -1;
}

// Takes a JSON object or the short forms "bay|path" and "bay|ro|path". Refused JSON is answered
// with an event, while a missing bay or insert slot only returns -1.
int32_t mount(PluginSession *s, const char *value) {
    std::string bay, path;
    int32_t read_only = 0;
    if (value[0] == '{') {
        // Receives the byte offset at which parsing gave up; the sentinel value means that the
        // whole text was read.
        size_t stopped = JSON_READ_WHOLE;
        const JsonPairs members = options_parse_json(value, &stopped);
        // Read before the checks below so that a refusal can still name the bay.
        bay = json_find_string(value, "bay");
        if (stopped != JSON_READ_WHOLE)
            return refuse_mount(s, bay, "malformed request at byte " + std::to_string(stopped));
        // Tests that the member is there, not that it has text: a request with an empty "path"
        // passes and reaches the core as an empty path, while one that leaves it out is refused.
        if (!find_member(members, "path")) return refuse_mount(s, bay, "no \"path\" in the request");
        path = json_find_string(value, "path");
        json_find_bool(value, read_only);
    } else {
        const std::string_view text(value);
        const size_t bar = text.find('|');
        if (bar != std::string_view::npos) {
            bay = text.substr(0, bar);
            const std::string_view rest = text.substr(bar + 1);
            const size_t second = rest.find('|');
            // The middle field counts as a flag only when it is exactly "ro" or "1". "a|ro|/x.img"
            // gives the path /x.img, read-only, while "a|/x|y.img" keeps the bar and gives the
            // path /x|y.img, writable.
            if (second != std::string_view::npos && (rest.substr(0, second) == "ro" || rest.substr(0, second) == "1")) {
                read_only = 1;
                path = rest.substr(second + 1);
            } else {
                path = rest;
            }
        }
    }
    // Short text without a bar leaves the bay empty and ends here.
    if (bay.empty() || !s->core->session_insert_media) return -1;
    return s->core->session_insert_media(s->core_session, bay.c_str(), path.c_str(), read_only);
}

// In the plain form the whole text is the bay's name, with no separator looked for.
int32_t eject(PluginSession *s, const char *value) {
    const std::string bay = value[0] == '{' ? json_find_string(value, "bay") : std::string(value);
    if (bay.empty() || !s->core->session_eject_media) return -1;
    return s->core->session_eject_media(s->core_session, bay.c_str());
}

// Takes a JSON object with "bay" and "read_only", or "bay|flag". The flag starts at 0, so JSON
// without a true or false "read_only" sends 0 to the core.
int32_t write_protect(PluginSession *s, const char *value) {
    std::string bay;
    int32_t flag = 0;
    if (value[0] == '{') {
        bay = json_find_string(value, "bay");
        json_find_bool(value, flag);
    } else {
        const char *bar = std::strchr(value, '|');
        // Without a bar there is no flag to read, and none is assumed.
        if (!bar) return -1;
        bay.assign(value, bar);
        flag = text_is_true(bar + 1) ? 1 : 0;
    }
    if (bay.empty() || !s->core->session_set_write_protect) return -1;
    return s->core->session_set_write_protect(s->core_session, bay.c_str(), flag);
}

// Shared by save and load: runs the core's slot, then reports the outcome as an event as well as
// through the return value. A core without the slot gives -1 and still produces the event.
int32_t state_call(PluginSession *s, const char *op, int32_t (*call)(Pc98Session *, const char *),
                   const char *path) {
    const auto last_error = [s] {
        return s->core->session_last_error ? s->core->session_last_error(s->core_session) : nullptr;
    };
    // A call that went through may still have set a text: its warnings.
    const char *before = last_error();
    const int32_t result = call ? call(s->core_session, path) : -1;
    std::string error;
    // After a failure the core's current text is reported even if it was already there before the
    // call. After a success it is reported only when the pointer differs from the one taken
    // before, so an old message is not passed off as a new warning.
    if (const char *text = last_error(); result != 0 || text != before) error = text ? text : "";
    plugin_send_state_result(s, op, path, result == 0, error.c_str());
    return result;
}

// Deletes a saved state. Only a regular file goes: a folder, or a link that
// leads to one, is refused so a stray path cannot take a tree with it.
int32_t delete_state(PluginSession *s, const char *path) {
    // Stays 0 for success, otherwise holds the errno value that becomes the event's error text.
    int error = 0;
    // lstat looks at the link itself, which is what lets the branches below tell a link from the
    // file it leads to.
    struct stat link_info {};
    if (lstat(path, &link_info) != 0) {
        // A state that does not exist counts as deleted.
        if (errno != ENOENT) error = errno;
    } else if (S_ISLNK(link_info.st_mode)) {
        // stat follows the link to judge its target, but unlink removes only the link, so the
        // target file stays. A dangling link makes stat fail and is removed too.
        struct stat target {};
        if (stat(path, &target) == 0 && !S_ISREG(target.st_mode))
            error = EISDIR;
        else if (unlink(path) != 0)
            error = errno;
    } else if (!S_ISREG(link_info.st_mode)) {
        // Whatever is neither file, link nor folder, such as a pipe or a device, is refused with
        // EPERM.
        error = S_ISDIR(link_info.st_mode) ? EISDIR : EPERM;
    } else if (unlink(path) != 0 && errno != ENOENT) {
        // The file may vanish between lstat and unlink; that too counts as deleted.
        error = errno;
    }
    plugin_send_state_result(s, "delete", path, error == 0, error ? std::strerror(error) : "");
    return error ? -1 : 0;
}

// Reads "code:action". "tap" presses and releases by itself, "1", "down" and "true" press, and any
// other action releases. The result is 0 even when plugin_queue_key ignores the code.
int32_t scancode(PluginSession *s, const char *value) {
    const char *colon = std::strchr(value, ':');
    if (!colon) return -1;
    const std::string code_text(value, colon);
    // Base 0 accepts prefixes: "0x1c" gives 28, "28" gives 28, and a leading zero means octal, so
    // "010" gives 8.
    const auto code = static_cast<int32_t>(std::strtol(code_text.c_str(), nullptr, 0));
    const std::string_view action(colon + 1);
    if (action == "tap")
        plugin_queue_key(s, INPUT_PC98_KEY, code, true, true);
    else
        plugin_queue_key(s, INPUT_PC98_KEY, code, action == "1" || action == "down" || action == "true", false);
    return 0;
}

// The answer goes to the host as an event, so without an event callback the core is not asked at
// all.
void query_media_state(PluginSession *s) {
    if (!s->host.event || !s->core->session_media_state_json) return;
    // Sized from the text; a mount between the two calls can lengthen it, so
    // the read is repeated until the whole text fitted.
    std::string buffer;
    for (uint32_t length = s->core->session_media_state_json(s->core_session, nullptr, 0);;) {
        if (length == CORE_FAILED) return;
        buffer.assign(size_t{length} + 1, '\0');
        // Returns the length the text needs now, without its terminator. If 100 was announced and
        // 120 comes back, the text did not fit in 101 bytes and the loop tries again with 121.
        const uint32_t again = s->core->session_media_state_json(s->core_session, buffer.data(), length + 1);
        if (again <= length) break;
        length = again;
    }
    // Passing c_str() ends the text at its first zero byte, so the terminator's place and any
    // slack left by a shorter second text stay out of the event.
    plugin_send_event(s, "emu_media_state", buffer.c_str());
}

// The schema slot takes no session, so unlike the media state it is sized once and read once. An
// empty schema sends no event.
void query_options_schema(PluginSession *s) {
    if (!s->host.event || !s->core->options_schema_json) return;
    const uint32_t length = s->core->options_schema_json(nullptr, 0);
    if (length == 0 || length == CORE_FAILED) return;
    std::string buffer(size_t{length} + 1, '\0');
    s->core->options_schema_json(buffer.data(), length + 1);
    plugin_send_event(s, "emu_options_schema", buffer.c_str());
}

// Pauses first and leaves the session paused, whether or not the step succeeds.
int32_t step_frame(PluginSession *s) {
    set_paused(s, true);
    const int32_t result = s->core->session_step_frame ? s->core->session_step_frame(s->core_session) : -1;
    if (result == 0) {
        // This counter is also the clock of the pending-key queue, so a stepped frame counts
        // towards a key's hold time.
        s->frame_counter.fetch_add(1);
        plugin_refresh_display_info(s, false);
    }
    return result;
}

// Options that change the picture's geometry: once one of them is set, plugin_set_value sends the
// display information again, even if it looks unchanged.
bool display_key(std::string_view key) {
    return key == "aspect_mode" || key == "orientation" || key == "overscan";
}

} // namespace

// The match is exact: "True", "yes" or "1 " with a trailing space are all false, and so is null.
bool text_is_true(const char *text) {
    if (!text) return false;
    return !std::strcmp(text, "1") || !std::strcmp(text, "true") || !std::strcmp(text, "TRUE") ||
           !std::strcmp(text, "on");
}

// The parsed members must outlive the pointer find_member returns into them.
std::string json_find_string(const char *json, const char *name) {
    const auto members = options_parse_json(json);
    const std::string *value = find_member(members, name);
    return value && !value->starts_with('{') && !value->starts_with('[') ? *value : std::string();
}

// Gives the nested object as text, brace included, which can be parsed in turn. A missing member
// or one of another kind gives an empty string.
std::string json_find_object(const char *json, const char *name) {
    const auto members = options_parse_json(json);
    const std::string *value = find_member(members, name);
    return value && value->starts_with('{') ? *value : std::string();
}

void json_find_bool(const char *json, int32_t &flag) {
    const auto members = options_parse_json(json);
    const std::string *value = find_member(members, "read_only");
    if (!value) return;
    if (*value == "true") flag = 1;
    if (*value == "false") flag = 0;
}

std::string json_escape(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, because a plain char may be negative: UTF-8 bytes from 0x80 up would then
        // compare below 0x20 and be escaped as control characters.
        const auto b = static_cast<uint8_t>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (b < 0x20) {
                out += "\\u00";
                // The two hex digits of the byte: for 0x1f, the shift gives 1 and the mask gives
                // 15, which is "f".
                out += hex[b >> 4];
                out += hex[b & 15];
            } else {
                out += c;
            }
        }
    }
    return out;
}

// The operation's name is inserted unescaped, so callers must pass a plain word, as "save", "load"
// and "delete" are. Null path and error texts become empty strings.
void plugin_send_state_result(PluginSession *s, const char *op, const char *path, bool ok, const char *error) {
    if (!s || !s->host.event) return;
    std::string json = "{\"op\":\"";
    json += op;
    json += "\",\"path\":\"" + json_escape(path ? path : "") + "\",\"ok\":";
    json += ok ? "true" : "false";
    json += ",\"error\":\"" + json_escape(error ? error : "") + "\"}";
    plugin_send_event(s, "emu_state_result", json);
}

// Finds the handler by name. A result of -1 means no usable session, no name, or a handler that
// refused or failed; some commands return 0 even when the core lacks the slot.
int32_t plugin_set_value(PluginSession *s, const char *name, const char *value) {
    if (!plugin_ready(s) || !name) return -1;
    // The handlers below read value[0] or compare the text without a null check, so they depend on
    // this line.
    if (!value) value = "";
    const CoreDescriptor &core = *s->core;
    const std::string_view n(name);
    if (n == "master_volume") {
        if (core.session_set_volume) core.session_set_volume(s->core_session, static_cast<float>(read_number(value)));
        return 0;
    }
    if (n == "mute_audio") {
        std::lock_guard lock(s->mute_mutex);
        s->user_mute = text_is_true(value) ? 1 : 0;
        if (core.session_set_mute) core.session_set_mute(s->core_session, s->user_mute);
        return 0;
    }
    if (n == "mute_in_background") {
        std::lock_guard lock(s->mute_mutex);
        // Only stored here; this command leaves the core's current mute as it is.
        s->mute_in_background = text_is_true(value) ? 1 : 0;
        return 0;
    }
    if (n.starts_with("emu.option.")) {
        // Points into the name itself, so the key stays zero-terminated: "emu.option.overscan"
        // gives "overscan".
        const char *key = name + std::strlen("emu.option.");
        const int32_t result = set_option(s, key, value);
        if (result == 0 && display_key(key)) plugin_refresh_display_info(s, true);
        return result;
    }
    if (n == "emu.media.mount") return mount(s, value);
    if (n == "emu.media.eject") return eject(s, value);
    if (n == "emu.media.write_protect") return write_protect(s, value);
    if (n == "emu.state.save") return state_call(s, "save", core.session_save_state, value);
    if (n == "emu.state.load") return state_call(s, "load", core.session_load_state, value);
    if (n == "emu.state.delete") return delete_state(s, value);
    if (n == "emu.speed") {
        // The text is the factor itself, such as "1.5", while numbered command 1007 takes per
        // cent.
        if (core.session_set_speed) core.session_set_speed(s->core_session, static_cast<float>(read_number(value)));
        return 0;
    }
    if (n == "emu.reset") return reset(s, reset_mode(value));
    // Same effect as setting "emu.option.aspect_mode", including the forced display event.
    if (n == "emu.display.aspect") {
        const int32_t result = set_option(s, "aspect_mode", value);
        if (result == 0) plugin_refresh_display_info(s, true);
        return result;
    }
    if (n == "emu.paused") {
        set_paused(s, text_is_true(value));
        return 0;
    }
    if (n == "emu.step_frame") return plugin_command(s, 1013, 0);
    if (n == "emu.system_dir") return set_option(s, "system_dir", value);
    if (n == "emu.soundfont_path") return set_option(s, "soundfont_path", value);
    if (n == "emu.key.scancode") return scancode(s, value);
    // The return value says nothing about the query; the answer is the event.
    if (n == "emu.query.media_state") {
        plugin_command(s, 1011, 0);
        return 0;
    }
    if (n == "emu.query.options_schema") {
        plugin_command(s, 1012, 0);
        return 0;
    }
    // An unknown name is accepted and ignored, not reported as an error.
    return 0;
}

// The numbered twin of plugin_set_value. Only the resets and the single step can return something
// other than 0 once the session is ready; unknown codes are ignored.
int32_t plugin_command(PluginSession *s, int32_t code, int32_t argument) {
    if (!plugin_ready(s)) return -1;
    switch (code) {
    case 1001:
    case 1002:
    case 1003:
    // The codes map to reset modes 0 to 3, so 1003 becomes mode 2, which reset() refuses.
    case 1004: return reset(s, code - 1001);
    case 1005: set_paused(s, true); return 0;
    case 1006: set_paused(s, false); return 0;
    case 1007:
        // The argument is per cent: 150 becomes 1.5, and zero or a negative number becomes 0.
        if (s->core->session_set_speed)
            s->core->session_set_speed(s->core_session, argument > 0 ? static_cast<float>(argument) / 100.0f : 0.0f);
        return 0;
    case 1008: plugin_queue_key(s, INPUT_PC98_KEY, argument, true, false); return 0;
    case 1009: plugin_queue_key(s, INPUT_PC98_KEY, argument, false, false); return 0;
    case 1010: plugin_queue_key(s, INPUT_PC98_KEY, argument, true, true); return 0;
    case 1011: query_media_state(s); return 0;
    case 1012: query_options_schema(s); return 0;
    case 1013: return step_frame(s);
    default: return 0;
    }
}

// A code the core turns into no key would only take a place in the pending
// list: PC-98 key codes are 0-127, and a host key counts when either
// keyboard layout maps it.
bool key_code_mapped(int32_t kind, int32_t code) {
    // Must come before the casts below, which would turn -1 into a huge unsigned code.
    if (code < 0) return false;
    if (kind == INPUT_PC98_KEY) return code < 0x80;
    return session_hid_key_code(uint32_t(code), false, false) != SESSION_NO_KEY ||
           session_hid_key_code(uint32_t(code), true, false) != SESSION_NO_KEY;
}

// Presses go to the core at once and are remembered with the frame they came in. A release that
// comes too early is only marked, and plugin_send_due_releases sends it later; one for a key not
// in the list is sent straight away.
void plugin_queue_key(PluginSession *s, int32_t kind, int32_t code, bool pressed, bool auto_release) {
    if (!plugin_ready(s) || !key_code_mapped(kind, code)) return;
    const uint64_t now = s->frame_counter.load();
    {
        // Guards only the list. The block ends before send_input, so the core is not called with
        // this lock held.
        std::lock_guard lock(s->pending_mutex);
        // Kind and code must both match, since the same number can name a PC-98 key and a host
        // key.
        auto entry = s->pending.begin();
        while (entry != s->pending.end() && !(entry->kind == kind && entry->code == code))
            ++entry;
        if (pressed) {
            // No more keys can be down at once than the core has keys and
            // buttons; a press beyond that is sent but not held back.
            if (entry != s->pending.end()) {
                // A repeated press restarts the hold and replaces the release mark. Press at frame
                // 10, release at 11 and press again at 11: the waiting release is cancelled and
                // the key stays down until a new release.
                entry->stamp = now;
                entry->release_pending = auto_release;
            } else if (s->pending.size() < PLUGIN_PENDING_KEYS_MAX) {
                s->pending.push_back({kind, code, now, static_cast<uint8_t>(auto_release)});
            }
        } else if (entry != s->pending.end()) {
            // With a press at frame 100, a release at 101 is before 102 and is held back, while
            // one at 102 or later goes out directly.
            if (now < entry->stamp + KEY_HOLD_FRAMES) {
                entry->release_pending = 1;
                // Leaves without sending; the entry stays in the list with its mark.
                return;
            }
            s->pending.erase(entry);
        }
    }
    send_input(s, static_cast<uint32_t>(kind), code, pressed);
}

// Does no readiness check, so the caller must pass a session whose core is set. Keys that are
// still held, without a release mark, stay in the list however old they are.
void plugin_send_due_releases(PluginSession *s) {
    const uint64_t now = s->frame_counter.load();
    std::vector<PendingKey> due;
    {
        std::lock_guard lock(s->pending_mutex);
        std::erase_if(s->pending, [&](const PendingKey &key) {
            // The counterpart of the test in plugin_queue_key: a key pressed at frame 100 is
            // released once the counter reaches 102.
            if (!key.release_pending || key.stamp + KEY_HOLD_FRAMES > now) return false;
            // Collected under the lock and sent after it, so the core's input slot runs without
            // pending_mutex.
            due.push_back(key);
            return true;
        });
    }
    for (const PendingKey &key : due)
        send_input(s, static_cast<uint32_t>(key.kind), key.code, false);
}

// Empties the list before the core lets go of its input, so no release from an earlier press is
// sent afterwards.
void plugin_input_release_all(PluginSession *s) {
    if (!plugin_ready(s)) return;
    {
        std::lock_guard lock(s->pending_mutex);
        s->pending.clear();
    }
    if (s->core->session_release_input) s->core->session_release_input(s->core_session);
}

// Translates a host button code to the core's button index, or -1 when there is none. Codes 1 to
// 18 pass unchanged; in the table several codes can share an index, as 98 and 203 both give 19.
int32_t plugin_pad_button_index(int32_t code) {
    if (code >= 1 && code <= 18) return code;
    switch (code) {
    case 0:
    case 19: return 0;
    case 20: return 1;
    case 21: return 2;
    case 22: return 3;
    case 23:
    case 96: return 4;
    case 97: return 5;
    case 99: return 6;
    case 100: return 7;
    case 108: return 8;
    case 109: return 9;
    case 102: return 10;
    case 103: return 11;
    case 104: return 12;
    case 105: return 13;
    case 106: return 14;
    case 107: return 15;
    case 200: return 16;
    case 201: return 17;
    case 202: return 18;
    case 98:
    case 203: return 19;
    case 101:
    case 204: return 20;
    case 110:
    case 205: return 21;
    default: return -1;
    }
}

// Turns one host event into core input. Host keys pass through the pending queue, while pointer,
// mouse and pad events are sent at once. Types without a case, such as 7, are ignored.
void plugin_input_event(PluginSession *s, const HostInputEvent *e) {
    if (!plugin_ready(s) || !e) return;
    const float x = clamp_unit(e->x), y = clamp_unit(e->y);
    const bool down = e->action != 0;
    switch (e->type) {
    case 0:
    case 1:
        // The position goes first, so that a button change in the same event happens where the
        // pointer now is.
        send_input(s, INPUT_POINTER_ABS, 0, false, x, y);
        // A move sends only the position. A cancel counts as a release, because only action 1
        // presses, so a touch that is broken off leaves no button down.
        if (e->action == 0 || e->action == 1 || e->action == 3)
            send_input(s, INPUT_MOUSE_BUTTON, e->code == 1 ? 1 : e->code == 2 ? 2 : 0, e->action == 1);
        break;
    case 2: send_input(s, INPUT_MOUSE_BUTTON, e->code, down); break;
    case 3: send_input(s, INPUT_UNUSED, e->code, false, 0, 0, e->value); break;
    case 4: plugin_queue_key(s, INPUT_HOST_KEY, e->code, down, false); break;
    case 5: {
        const int32_t button = plugin_pad_button_index(e->code);
        // Codes without a button are dropped here.
        if (button >= 0) send_input(s, INPUT_PAD_BUTTON, button, down);
        break;
    }
    case 6: send_input(s, INPUT_PAD_AXIS, e->code, false, 0, 0, e->value); break;
    case 8: send_input(s, INPUT_POINTER_ABS, 0, false, x, y); break;
    // Relative movement uses the raw values: clamping to 0..1 would lose every step to the left or
    // up and cut larger ones short.
    case 9: send_input(s, INPUT_POINTER_MOVE, 0, false, e->x, e->y); break;
    case 10:
        if (down) send_input(s, INPUT_POINTER_ABS, 0, false, x, y);
        break;
    default: break;
    }
}
