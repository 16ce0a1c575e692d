#pragma once
// A host session of the PC-98 core. The emulated machine is a set of
// process-wide modules, so only one session owns it at a time (the one in
// active_session); older sessions keep their texts and flags but their
// machine callbacks answer -1.
#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/core_abi.h"

inline constexpr int MEDIA_BAY_COUNT = 13;

// A mutex with constant initialisation and a trivial destructor, so it is
// usable from the first call into the library and is torn down only by the
// clean-up that library load registers for process exit.
class HostMutex {
  public:
    constexpr HostMutex() = default;
    HostMutex(const HostMutex &) = delete;
    HostMutex &operator=(const HostMutex &) = delete;
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }
    void destroy() { pthread_mutex_destroy(&mutex_); }

  private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER; // not recursive
};

// The one library-wide lock: every callback that touches the machine holds
// it. A host callback made under it must not call back into such a slot.
extern HostMutex session_mutex;

struct MediaBayRecord {
    std::string path;      // empty when nothing is mounted
    uint8_t mounted = 0;   // path non-empty when last set
    uint8_t read_only = 0; // write protection
};

// Bay record order inside the session (not the order of the bay list).
enum SessionBay : int {
    SESSION_BAY_FDD0 = 0,  // fdd0..fdd3
    SESSION_BAY_HDD0 = 4,  // hdd0..hdd3
    SESSION_BAY_SCSI0 = 8, // scsi0..scsi3
    SESSION_BAY_CD0 = 12,
};

struct Pc98Session {
    std::string content_path;
    std::string data_dir;
    std::string cache_dir;
    std::string system_dir;
    std::string spare_text;
    std::string soundfont_path;
    std::string firmware_dir; // always ends with "/"
    std::string last_error;   // empty until a state save or load fails
    CoreHostCallbacks host{};
    std::unordered_map<std::string, std::string> options; // option key -> value text
    MediaBayRecord bays[MEDIA_BAY_COUNT];
    uint8_t machine_active = 0; // this session owns the machine
    uint8_t running = 0;
    uint8_t paused = 0;
    uint8_t muted = 0;
    float volume = 1.0f;      // host output volume 0..1
    float speed = 1.0f;       // pacing multiplier 0.25..8
    double accumulator = 0.0; // host seconds not yet turned into frames
    uint64_t frame_counter = 0;
    uint32_t sample_rate = 44100;
    uint32_t samples_per_frame = 782;
    std::string aspect_mode = "4:3";
    uint8_t crt_31khz = 0;
    uint8_t us_layout = 0;
    uint8_t swap_roll_keys = 1;
    std::string pad_mode = "atari";

    // Option and media state.
    int32_t midi_volume = 100;   // option "vol_midi": synthesiser gain in percent, 0..128
    uint32_t drive_activity = 0; // drive-activity bits last reported by the frame step (bay LEDs)
    // Guards the option map and the bay records, which host threads read
    // without session_mutex. Taken inside session_mutex, never the other way
    // round, and never held across a host callback.
    std::mutex state_mutex;
};

// Written only under session_mutex.
extern Pc98Session *active_session;

// The check of every slot that drives the machine.
inline bool session_owns_machine(const Pc98Session *session) {
    return session && session->machine_active;
}

// The firmware folder of a session: its system folder, or a folder of
// lower-case links to it in the cache folder; always ends with "/".
std::string session_firmware_dir(const Pc98Session *session);
// (Re)creates the session's SoundFont synthesiser from its SoundFont path.
void session_open_soundfont(Pc98Session *session);
