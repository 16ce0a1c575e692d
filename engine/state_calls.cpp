// State save and load callbacks, information JSON and the last error.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "display/display.h"
#include "engine/core_descriptor.h"
#include "core/host_platform.h"
#include "engine/json.h"
#include "engine/session.h"
#include "core/machine_config.h"
#include "core/pccore.h"
#include "machine/statsave.h"
#include "storage/storage.h"

namespace {
constexpr char kSaveFailed[] = "Tovrik statsave_save_d failed";
constexpr char kLoadMissing[] = "State file not found";
constexpr char kLoadFailed[] = "Tovrik statsave_load_d failed";
// Followed by what the load left out; each part is in the log already.
constexpr char kLoadWarned[] = "State loaded with warnings: ";
} // namespace

int32_t session_save_state(Pc98Session *session, const char *path) {
    if (!session_owns_machine(session) || !path || !*path) return -1;
    const SessionLock lock(session, "session_save_state");
    if (!lock || !session->machine_active) return -1;
    const char *why = nullptr;
    if (statsave_save(path, &why) < 0) {
        session_fail(session, kSaveFailed, std::string(why ? why : "write error") + ": " + path);
        return -1;
    }
    return 0;
}

int32_t session_load_state(Pc98Session *session, const char *path) {
    if (!session_owns_machine(session) || !path || !*path) return -1;
    const SessionLock lock(session, "session_load_state");
    if (!lock || !session->machine_active) return -1;
    struct stat st {};
    const bool found = ::stat(path, &st) == 0;
    if (!found || !S_ISREG(st.st_mode)) {
        // The short text is the same for all; the log line says what is there.
        const std::string what = !found ? (errno == ENOENT ? "" : std::string(std::strerror(errno)) + ": ")
                                 : S_ISDIR(st.st_mode) ? "it is a folder: "
                                                       : "it is not a regular file: ";
        session_fail(session, kLoadMissing, what + path);
        return -1;
    }
    bool powered_on = false;
    const char *why = nullptr;
    const char *warned = nullptr;
    const int result = statsave_load(path, &powered_on, &why, &warned);
    // A floppy the load took out of its drive could not keep what the guest wrote.
    const char *lost = fdd_take_lost_changes();
    if (lost) session_fail(session, lost, "");
    if (result < 0) {
        // A refused file leaves the session running as it was; a machine
        // that had to be powered on afresh gets the steps of any power-on.
        if (powered_on) session_finish_power_on(session);
        session_fail(session, kLoadFailed, std::string(why ? why : "the file was refused") + ": " + path);
        return -1;
    }
    // A device the file left out runs from power-on: the host is told which
    // through the same text a refusal gives (the call itself succeeded). A
    // clean load empties the text, so that no earlier call's is taken for its.
    if (warned)
        session_set_last_error(session, kLoadWarned + std::string(warned));
    else if (!lost)
        session_set_last_error(session, "");
    screen_force_redraw();
    // Sound made before the load belongs to another timeline.
    audio_ring_clear(session->audio_ring);
    session_snapshot_info(session);
    return 0;
}

uint32_t session_info_json(Pc98Session *session, char *buffer, uint32_t size) {
    if (!session) return CORE_FAILED;
    int32_t width = 0, height = 0;
    uint64_t video_gen = 0;
    host_screen_get_frame(&width, &height, &video_gen);
    Pc98Session::InfoSnapshot info;
    {
        std::lock_guard lock(session->records_mutex);
        info = session->info;
    }
    bool midi_active = false;
    {
        std::lock_guard lock(session->synth_mutex);
        midi_active = session->synth != nullptr;
    }
    std::string out = "{\"core\":\"pc98\",\"version\":";
    json_append_string(out, core_version_text);
    out += ",\"model\":";
    json_append_string(out, info.model);
    out += ",\"cpu_mhz\":";
    json_append_double(out, info.cpu_mhz, 6);
    out += ",\"ram_mb\":";
    json_append_uint(out, info.ram_mb);
    out += ",\"width\":";
    json_append_int(out, width);
    out += ",\"height\":";
    json_append_int(out, height);
    out += ",\"frame_count\":";
    json_append_uint(out, session->frame_counter.load());
    out += ",\"video_gen\":";
    json_append_uint(out, video_gen);
    out += ",\"sample_rate\":";
    json_append_uint(out, session->sample_rate);
    out += ",\"fps\":";
    json_append_double(out, session->frame_rate.load(std::memory_order_relaxed), 6);
    out += ",\"audio_held\":"; // frames made and not yet pulled: the host's latency
    json_append_uint(out, audio_ring_fill(session->audio_ring));
    out += ",\"midi_active\":";
    json_append_bool(out, midi_active);
    out += ",\"external_bios\":";
    json_append_bool(out, info.external_bios);
    out += '}';
    return text_result_copy(out, buffer, size);
}

const char *session_last_error(Pc98Session *session) {
    return session ? session->last_error.load() : "";
}
