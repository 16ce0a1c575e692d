// State save and load callbacks, information JSON and the last error.
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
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

// A save writes its file after it has let the machine go, so that frames
// run on meanwhile. The writes go one at a time, in the order the saves
// froze the machine: of two saves to one file, the later state stays. A
// load first waits for the writes begun before it.
struct SaveWrites {
    std::mutex mutex; // taken under session_mutex, never the other way round
    std::condition_variable turn;
    uint64_t issued = 0; // tickets handed out
    uint64_t done = 0;   // writes finished: the ticket whose turn it is
};

SaveWrites &save_writes() {
    // Never torn down (a save may run at exit), and in the library's own
    // storage, not the heap: a host that unloads the library leaks nothing.
    alignas(SaveWrites) static unsigned char storage[sizeof(SaveWrites)];
    static SaveWrites *writes = new (storage) SaveWrites;
    return *writes;
}

uint64_t save_ticket() {
    SaveWrites &w = save_writes();
    const std::lock_guard lock(w.mutex);
    return w.issued++;
}

void wait_for_writes(uint64_t before) {
    SaveWrites &w = save_writes();
    std::unique_lock lock(w.mutex);
    w.turn.wait(lock, [&] { return w.done >= before; });
}

void finish_write(uint64_t ticket) {
    SaveWrites &w = save_writes();
    {
        const std::lock_guard lock(w.mutex);
        w.done = ticket + 1;
    }
    w.turn.notify_all();
}

uint64_t writes_issued() {
    SaveWrites &w = save_writes();
    const std::lock_guard lock(w.mutex);
    return w.issued;
}
} // namespace

int32_t session_save_state(Pc98Session *session, const char *path) {
    if (!session_owns_machine(session) || !path || !*path) return -1;
    StatsaveImage image;
    const char *why = nullptr;
    uint64_t ticket = 0;
    int result = 0;
    {
        const SessionLock lock(session, "session_save_state");
        if (!lock || !session->machine_active) return -1;
        result = statsave_capture(path, image, &why);
        if (result == 0) ticket = save_ticket();
        if (result == 0 && !image.in_memory) {
            // Not copied: written from the machine, after the saves before it.
            wait_for_writes(ticket);
            result = statsave_write_image(image, &why);
            finish_write(ticket);
        }
    }
    if (result == 0 && image.in_memory) {
        // The write-out runs without the machine; the call still returns
        // only once the file is complete.
        wait_for_writes(ticket);
        result = statsave_write_image(image, &why);
        finish_write(ticket);
    }
    if (result < 0) {
        session_fail(session, kSaveFailed, std::string(why ? why : "write error") + ": " + path);
        return -1;
    }
    return 0;
}

int32_t session_load_state(Pc98Session *session, const char *path) {
    if (!session_owns_machine(session) || !path || !*path) return -1;
    // A save that let the machine go may still be writing this file. (From
    // inside a callback the lock below refuses the call anyway.)
    if (!session_mutex.held_here()) wait_for_writes(writes_issued());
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
