// run: a session driven frame by frame, through the plug-in table or the
// core descriptor.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "arguments.h"
#include "commands.h"
#include "keys.h"
#include "outputs.h"
#include "wav_writer.h"

namespace pc98host {

namespace {

// A frame of the 24 kHz display timing, until the engine names its frame rate.
constexpr double FRAME_SECONDS = 348448.0 / 19660800.0;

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

// The "error" text of an "emu_state_result" event, its escapes undone (the
// texts quote chunk names).
std::string state_result_error(const char *json) {
    const std::string_view event(json);
    const size_t at = event.find("\"error\":\"");
    if (at == std::string_view::npos) return {};
    std::string out;
    for (size_t i = at + 9; i < event.size() && event[i] != '"'; ++i) {
        if (event[i] != '\\' || i + 1 == event.size()) {
            out += event[i];
            continue;
        }
        const char c = event[++i];
        if (c == 'u') out += '\\'; // \uXXXX stays as written
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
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

// Temporary folders for the ones not given, removed again at the end. The
// root's name tells its process ("pc98host-PROCESS-XXXXXX") and the run
// holds a lock on it, so that a run killed outright (kill -9, the OOM
// killer) leaves it only until the next run makes its own.
class ScratchFolders {
  public:
    ~ScratchFolders() {
        if (root_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        if (lock_ >= 0) ::close(lock_);
    }
    // The given folder, or a fresh sub-folder of the scratch root.
    bool provide(std::string &folder, const char *name) {
        if (!folder.empty()) return true;
        if (root_.empty()) {
            std::error_code ec;
            const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
            if (!ec) remove_stale(temporary);
            std::string pattern = (temporary / ("pc98host-" + std::to_string(::getpid()) + "-XXXXXX")).string();
            if (ec || !mkdtemp(pattern.data())) {
                fail("run: cannot create a temporary folder");
                return false;
            }
            root_ = pattern;
            lock_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (lock_ >= 0) ::flock(lock_, LOCK_EX);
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
    // The roots in `temporary` of this user's runs that ended without
    // removing them: their process is gone and no run holds their lock
    // (a live run seen from another process namespace still does).
    static void remove_stale(const std::filesystem::path &temporary) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(temporary, ec)) {
            const std::string name = entry.path().filename().string();
            const char *p = name.c_str();
            if (!name.starts_with("pc98host-")) continue;
            long pid = 0;
            for (p += 9; *p >= '0' && *p <= '9' && pid < 1000000000; ++p)
                pid = pid * 10 + (*p - '0');
            if (pid <= 0 || *p != '-' || std::strlen(p + 1) != 6) continue;
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
                ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
                continue;
            const int lock = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (lock < 0) continue;
            if (::flock(lock, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove_all(entry.path(), ec);
            ::close(lock);
        }
    }

    std::string root_;
    int lock_ = -1;
};

void print_log(void *, int32_t level, const char *tag, const char *message) {
    if (level == 2) reported_error_line = text(message);
    std::fprintf(text_out, "log %s %s: %s\n",
                level == 2   ? "error"
                : level == 1 ? "info"
                             : "other",
                text(tag), text(message));
    note_stdout_error();
}

void print_event(void *, const char *name, const char *json) {
    std::fprintf(text_out, "event %s %s\n", text(name), text(json));
    note_stdout_error();
    if (name && json && std::strcmp(name, "emu_media_state") == 0) reported_media_state = json;
    if (name && json && std::strcmp(name, "emu_state_result") == 0)
        reported_state_error = state_result_error(json);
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
        if (run.load_path.empty()) return true;
        reported_state_error.clear();
        if (set_value_(session_, "emu.state.load", run.load_path.c_str()) != 0) {
            fail("run: cannot load the state %s: %s", run.load_path.c_str(),
                 state_refusal(reported_state_error, run.load_path).c_str());
            return false;
        }
        // The result event of a load that went through names its warnings.
        if (!reported_state_error.empty())
            fail("run: warning: the state %s: %s", run.load_path.c_str(), reported_state_error.c_str());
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
        if (run.load_path.empty()) return true;
        // A load that went through with warnings leaves a new last error.
        const char *before = last_error_(session_);
        if (load_state(session_, run.load_path.c_str()) != 0) {
            fail("run: cannot load the state %s: %s", run.load_path.c_str(),
                 state_refusal(text(last_error_(session_)), run.load_path).c_str());
            return false;
        }
        if (const char *after = last_error_(session_); after != before)
            fail("run: warning: the state %s: %s", run.load_path.c_str(), text(after));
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
    // A FIFO's open waits for its reader: a signal before it, or during it, stops the run.
    if (stop_signal) return stopped_status("run");
    if (!run.wav_path.empty() && !wav.open(run.wav_path, rate, "run")) return stop_signal ? stopped_status("run") : 1;

    // Each call advances the host clock by the time one machine frame takes
    // at the emulation speed, so that a call runs one frame at any speed
    // (a hair more, so that rounding never leaves a call a frame short);
    // whatever the frames made is pulled at once, so nothing is padded or
    // dropped. The sound goes to the file as it comes: nothing of it is kept.
    // The frame's length follows the display timing: the engine names its
    // frame rate now in the video description (millionths of a frame a
    // second; 0 from a library that does not), rounded, hence the hair.
    double frame_seconds = FRAME_SECONDS;
    const auto call_seconds = [&] {
        return frame_seconds * 100.0 / static_cast<double>(run.speed_percent) * (1.0 + 1e-7);
    };
    const std::vector<TimedAction> actions = timeline(run, media_at);
    size_t next_action = 0;
    std::vector<int16_t> block;
    uint64_t audio_frames = 0;
    // The audio frames the engine made so far, as its video description
    // counts them: a frame's sound is as long as its machine time, which no
    // fixed count per frame follows.
    uint64_t made = 0;
    VideoFrameInfo shown{};
    const auto note_frame_rate = [&](const VideoFrameInfo &video) {
        if (video.reserved[1] > 0) frame_seconds = 1e6 / static_cast<double>(video.reserved[1]);
    };
    if (session.video(shown)) {
        made = shown.reserved[0];
        note_frame_rate(shown);
    }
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
        const long ran = session.advance(call_seconds());
        if (ran < 0) break;
        if (ran == 0) continue;
        const long before = frames;
        frames += ran;
        VideoFrameInfo shot{};
        if (run.png_every && frames / run.png_every != before / run.png_every &&
            (!session.video(shot) || !write_snapshot(snapshot_path(run.png_pattern, frames), shot)))
            return 1;
        uint32_t count = static_cast<uint32_t>(ran) * per_frame;
        // A library that does not count its audio frames leaves the count
        // at 0: its frames make the format's samples per frame.
        if (session.video(shown) && shown.reserved[0] > 0) {
            count = shown.reserved[0] > made ? static_cast<uint32_t>(shown.reserved[0] - made) : 0;
            made = shown.reserved[0];
            note_frame_rate(shown);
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
    if (stop_signal) {
        // A write the signal broke off leaves no whole file to complete.
        if (wav.failed())
            wav.discard();
        else if (wav.is_open())
            wav.finish();
        return stopped_status("run");
    }
    if (wav.failed()) {
        wav.discard(); // says why; what the path named stays as it was
        return 1;
    }
    if (!standard_output_ok("run")) return 1;
    bool ok = frames >= run.frames;
    if (!ok) fail("run: the session ran %ld of %ld frames", frames, run.frames);
    VideoFrameInfo video{};
    if (ok && run.frames > 0 &&
        (!session.video(video) || !video.pixels || video.width <= 0 || video.height <= 0 ||
         video.pitch < video.width * 4)) {
        fail("run: the session offers no video frame");
        ok = false;
    }
    if (ok && run.frames == 0) {
        std::fprintf(text_out, "ran no frames: the loaded state is saved again\n");
    } else if (ok) {
        // The engine counts a picture each time the screen is redrawn.
        std::fprintf(text_out, "ran %ld frames: video %dx%d, the screen redrawn %llu times; audio %llu frames at %u Hz\n",
                    frames, video.width, video.height, static_cast<unsigned long long>(video.frame_counter),
                    static_cast<unsigned long long>(audio_frames), rate);
    }
    // The outputs take their places only once the whole run has succeeded,
    // each on its own: one that cannot be written keeps no other from its place.
    if (!ok) return 1;
    if (wav.is_open() && !wav.finish()) ok = false;
    OutputFile png;
    if (!run.png_path.empty() && !(write_png(png, run.png_path, video) && png.commit())) ok = false;
    std::string why;
    if (!run.save_path.empty() && !stop_signal && !session.save(run.save_path, why)) {
        fail("run: cannot save the state to %s: %s", run.save_path.c_str(), why.c_str());
        ok = false;
    }
    if (stop_signal) return stopped_status("run"); // while a FIFO waited for its reader
    return ok ? 0 : 1;
}

} // namespace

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
    // The state is refused where the others are: a missing folder is never made.
    if (!run.save_path.empty() && !check_state_output(run.save_path)) return 1;
    run_files = {{run.png_path, "--png", true},        {run.wav_path, "--wav", true},
                 {run.save_path, "--save", true},      {run.load_path, "--load", false},
                 {run.soundfont_path, "--soundfont", false}};
    for (const JsonMember &bay : media)
        run_files.push_back({bay.value, "--media " + bay.key, false});
    for (size_t i = 0; i < media_at.size(); ++i)
        for (const JsonMember &bay : media_at[i])
            run_files.push_back({bay.value, "--media-at " + std::to_string(run.media_at[i].frame) + ":" + bay.key, false});
    if (!run.system_dir.empty()) add_firmware_files(*engine.core, run.system_dir, run_files);
    if (!check_distinct(run_files, "run")) return 1;
    for (const std::string *output : {&run.png_path, &run.wav_path, &run.save_path})
        keep_text_off(*output);
    warn_past_the_end(run);
    if (run.png_every && !check_output(snapshot_path(run.png_pattern, 0), "run")) return 1;
    // Every snapshot the run is to take, before the first frame.
    for (long frame = run.png_every; run.png_every && frame <= run.frames; frame += run.png_every)
        if (!snapshot_distinct(snapshot_path(run.png_pattern, frame))) return 1;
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

} // namespace pc98host
