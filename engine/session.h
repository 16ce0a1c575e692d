#pragma once
// A host session of the PC-98 core. The emulated machine is a set of
// process-wide modules, so only one session owns it at a time (the one in
// active_session); older sessions keep their texts and flags but their
// machine callbacks answer -1.
//
// Locks, always taken in this order: session_mutex (library-wide, held by
// every callback that touches the machine and by every frame), then at most
// one of a session's records_mutex, audio_ring_mutex, synth_mutex and
// text_hook_mutex. None of the per-session locks is ever held across a call
// to the host. Values the host sets from any thread (flags, speed, volume,
// counters) are atomics and need no lock.
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/audio_ring.h"
#include "engine/core_abi.h"

inline constexpr int MEDIA_BAY_COUNT = 13;
inline constexpr size_t SESSION_PATH_LIMIT = 4096; // paths this long or longer are refused

struct Pc98Session;

// A frame of the machine lasts as long as the display timing makes it:
// 1/56.42 s on the 24 kHz timing, about 1/61 s at 15 kHz and 1/66 s at
// 31 kHz. Pacing, the reported frame rate and the audio per frame follow the
// frame's own length, so machine time keeps real time in every mode.

// A mutex with constant initialisation and a trivial destructor, so it is
// usable from the first call into the library and is torn down only by the
// clean-up that library load registers for process exit. It is the type of
// session_mutex alone: it knows whether the calling thread holds it, and
// its holder does the held-media write-out asked for while it held it
// (session_write_held_media) before it lets go.
class HostMutex {
  public:
    constexpr HostMutex() = default;
    HostMutex(const HostMutex &) = delete;
    HostMutex &operator=(const HostMutex &) = delete;
    void lock();
    bool try_lock();
    void unlock();
    void destroy() { pthread_mutex_destroy(&mutex_); }
    bool held_here() const; // by the calling thread

  private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER; // not recursive
};

// The one library-wide lock: every callback that touches the machine holds
// it, and so does the engine while it calls the host from such a slot.
extern HostMutex session_mutex;

// session_mutex for one call of a slot that touches the machine. A host
// callback made under the lock that calls such a slot on the same thread
// would wait for itself for good: then the lock is not taken, the guard
// reads false, the slot answers failure and the session's last error says
// why (see the rule in core_abi.h).
class SessionLock {
  public:
    SessionLock(Pc98Session *session, const char *call);
    ~SessionLock() {
        if (locked_) session_mutex.unlock();
    }
    SessionLock(const SessionLock &) = delete;
    SessionLock &operator=(const SessionLock &) = delete;
    explicit operator bool() const { return locked_; }

  private:
    bool locked_ = false;
};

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

// Values of option "aspect_mode".
enum SessionAspect : uint8_t { SESSION_ASPECT_4_3 = 0, SESSION_ASPECT_1_1 = 1, SESSION_ASPECT_STRETCH = 2 };

struct SoundFontFile;
struct SoundFontSynth;

struct Pc98Session {
    // The host's texts (null became empty).
    std::string content_path;
    std::string data_dir;
    std::string cache_dir;
    std::string system_dir;
    std::string spare_text;
    std::string soundfont_path;
    std::string firmware_dir; // ends with "/"; empty when there is no folder to take firmware from
    CoreHostCallbacks host{};

    // The last failure's text, handed to the host from any thread: a new
    // failure makes a new buffer (under error_mutex) and publishes it, and
    // the texts before it stay alive for the next several failures, so a
    // reader's pointer never sees its text change or go while it reads it
    // (a clean load sets an empty text too, so failures and loads in quick
    // turn must not free what another thread has just been handed).
    std::mutex error_mutex;
    std::array<std::unique_ptr<std::string>, 8> error_texts;
    size_t error_newest = 0; // index of the published text in error_texts
    std::atomic<const char *> last_error{""};

    // Guards `options`, `bays` and the two mode texts below: the host may read
    // them from any thread while a set-value or mount call changes them.
    std::mutex records_mutex;
    std::unordered_map<std::string, std::string> options; // option key -> value text
    MediaBayRecord bays[MEDIA_BAY_COUNT];

    std::atomic<uint8_t> machine_active{0}; // this session owns the machine
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> paused{0};
    std::atomic<uint8_t> muted{0};
    std::atomic<float> volume{1.0f};        // host output volume 0..1
    std::atomic<float> speed{1.0f};         // pacing multiplier 0.25..8
    double accumulator = 0.0;               // host seconds not yet run; under session_mutex
    std::atomic<uint64_t> frame_counter{0}; // frames run
    std::atomic<uint64_t> audio_frames_made{0}; // audio frames pushed to the ring
    std::atomic<double> frame_rate{56.4};   // machine frames a second of the display timing now
    uint32_t sample_rate = 44100;           // the rate the sound pipeline runs at
    uint32_t samples_per_frame = 782;
    std::atomic<uint8_t> aspect_mode{SESSION_ASPECT_4_3}; // option "aspect_mode"

    // What the information JSON reports of the machine, taken when a frame,
    // a reset or a load ends (under records_mutex), so that a reader on
    // another thread never reads the machine mid-frame.
    struct InfoSnapshot {
        std::string model;
        double cpu_mhz = 0.0;
        uint32_t ram_mb = 0;
        bool external_bios = false;
    } info;
    uint8_t crt_31khz = 0;           // option "dip_crt_31khz"
    uint8_t us_layout = 0;           // option "keyboard_layout"
    uint8_t swap_roll_keys = 1;      // option "swap_roll_keys"
    std::string pad_mode = "atari";  // option "joypad_mode"; under session_mutex

    AudioRing audio_ring;
    std::vector<int16_t> mix_machine; // 4 x samples_per_frame: the frame's machine audio, up to two blocks
    std::vector<int16_t> mix_synth;   // 2 x samples_per_frame: the synthesiser's audio

    // SoundFont synthesiser and the MIDI byte parser; all under synth_mutex.
    std::mutex synth_mutex;
    SoundFontFile *font = nullptr;
    SoundFontSynth *synth = nullptr;
    uint8_t midi_running_status = 0; // last channel status byte, 0 when none
    uint8_t midi_message[3] = {};
    int32_t midi_count = 0;    // bytes gathered
    int32_t midi_expected = 0; // length of the channel message, 0 when none
    uint8_t midi_in_sysex = 0;
    std::vector<uint8_t> sysex;
    std::atomic<int32_t> midi_volume{100}; // option "vol_midi", 0..128 percent

    // Text hook; under text_hook_mutex.
    std::mutex text_hook_mutex;
    uint64_t text_hook_sequence = 0;
    std::string text_hook_text;

    std::atomic<uint32_t> drive_bits{0}; // drive-activity bits last reported

    // The texts the machine logged with host_log's `once` (a guest can
    // repeat such a condition at every step).
    std::vector<std::string> logged_once;
};

// Written only under session_mutex; read without it only by the text-hook sink.
extern std::atomic<Pc98Session *> active_session;

// The check of every slot that drives the machine. Callbacks check it again
// once they hold session_mutex, since a newer session may take the machine
// in between.
inline bool session_owns_machine(const Pc98Session *session) {
    return session && session->machine_active;
}

// ---- Session services (the core slots are declared in core_descriptor.h) ----

// Reports to the host; each does nothing without its callback.
void session_log(const Pc98Session *session, int32_t level, const std::string &text);
void session_send_event(const Pc98Session *session, const char *name, const std::string &json);
// Makes text the session's last error and logs it, with the detail behind
// it when there is one, as an error line.
void session_fail(Pc98Session *session, const std::string &text, const std::string &detail = {});
// Makes text the session's last error text without logging it (a call that
// went through with warnings its callee already logged).
void session_set_last_error(Pc98Session *session, const std::string &text);
// Takes the information snapshot from the machine. Caller holds session_mutex.
void session_snapshot_info(Pc98Session *session);

// Detaches the machine from its owner: ejects everything, tears the machine
// down and closes the host glue. Caller holds session_mutex.
void session_machine_teardown();

// The firmware folder of a session (system folder, or a "bios_mirror" folder
// of lower-case links to it in the cache folder, else the cache folder),
// ending with "/"; empty when the session has neither folder.
std::string session_firmware_dir(const Pc98Session *session);
// (Re)creates the session's SoundFont synthesiser from its SoundFont path.
void session_open_soundfont(Pc98Session *session);

// b alone when it is absolute; else a, a "/" when a is non-empty and does not
// end with one, and b.
std::string file_path_join(const std::string &a, const std::string &b);

// Memory switch 4 names option ROM windows; a window that reads FF FF holds
// nothing, so its bit is cleared (in memory and in the configuration). Run
// after every power-on reset.
void session_prune_device_flags();

// After a power-on reset: the 31 kHz display state, then the floppies and the
// CD-ROM of the bay records inserted again. Caller holds session_mutex.
void session_after_power_on(Pc98Session *session);

// The session's own steps after every power-on reset of the machine: the
// option ROM windows pruned, the 31 kHz display state and the removable
// media again (session_after_power_on), the audio ring emptied, the
// information snapshot taken. Caller holds session_mutex.
void session_finish_power_on(Pc98Session *session);

// What the floppy layer holds back (sector writes, layout changes) goes to
// the image files: at once when session_mutex is free, else by the thread
// that holds it before it lets go (and so before that thread's call into
// the engine returns); never waits for the lock, so a host may pause or
// stop from any thread, also from inside its own callback or from a thread
// such a callback waits for. A write-out that failed before is tried again
// at once when `retry_now` (a host's own pause or stop: the process may end
// right after it), else only once its wait is over (the paused advances,
// many a second). Nothing for a session that does not own the machine.
void session_write_held_media(Pc98Session *session, bool retry_now);

// One machine frame with its audio and drive-activity report. Caller holds
// session_mutex and the session owns the machine.
void session_run_frame(Pc98Session *session, bool draw, bool audio);

// Pacing: the frames of `frame_seconds` one call takes from the accumulator
// after adding speed x dt (dt clamped to 0..0.1 s, non-finite dt adds
// nothing). A frame that ran longer or shorter than planned (the guest
// changed the display timing) settles the difference with the accumulator. Only
// the last frame of a call is drawn; every frame makes audio up to speed
// 1.05, above that only the last. What is left in the accumulator is capped
// at the frames one call may run, so a host that fell behind does not make
// the machine run fast for long afterwards.
inline constexpr int SESSION_MAX_FRAMES_PER_CALL = 8;
inline constexpr double SESSION_MAX_SECONDS_PER_CALL = 0.1;
int session_pacing_take(double &accumulator, float speed, double dt, double frame_seconds);
// The machine time of the frame the machine runs next, and of the one it ran
// last (that one's when known, else `planned`). Caller holds session_mutex.
double session_next_frame_seconds();
double session_last_frame_seconds(double planned);
inline bool session_frame_drawn(int index, int frames) {
    return index == frames - 1;
}
inline bool session_frame_audible(int index, int frames, float speed) {
    return index == frames - 1 || speed <= 1.05f;
}
