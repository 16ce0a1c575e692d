// A front-end of our own around the library's callbacks, with the threads
// Android and Qt front-ends have: a frame thread whose event callback hands
// the event to a UI thread and waits for it (a blocking dispatch, e.g. to
// light a drive LED), and hosts that call back from inside a callback.
// Driven through the two tables of the dlopen'ed library only.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core_descriptor.h"
#include "engine/plugin.h"
#include "engine/session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A 2HD D88 image whose only track (cylinder 0, head 0) holds eight
// 1024-byte sectors of zeros: the firmware's boot reads it, which lights
// the drive, and finds nothing to start.
std::string one_track_d88() {
    constexpr size_t header = 688, sector = 16 + 1024, sectors = 8;
    std::string image(header + sectors * sector, '\0');
    const auto put32 = [&image](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            image[at + size_t(i)] = char(value >> (8 * i));
    };
    image[0x1B] = 0x20;
    put32(0x1C, uint32_t(image.size()));
    put32(0x20, uint32_t(header));
    for (size_t r = 0; r < sectors; ++r) {
        const size_t at = header + r * sector;
        image[at + 2] = char(r + 1); // C 0, H 0, R, N 3
        image[at + 3] = 3;
        image[at + 4] = char(sectors);
        image[at + 0x0E] = char(1024 & 0xFF);
        image[at + 0x0F] = char(1024 >> 8);
    }
    return image;
}

// Runs body; a call that waits for itself never returns, so the process
// ends with a message when body has not returned in time.
void within_time(const char *what, const std::function<void()> &body) {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (cv.wait_for(lock, 60s, [&] { return finished; })) return;
        std::fprintf(stderr, "%s: a call never returned (the front-end hangs)\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    });
    body();
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    cv.notify_all();
    watchdog.join();
}

// The front-end's UI thread: runs the jobs other threads post, one at a
// time; the poster waits until its job has run.
class UiThread {
  public:
    UiThread() : thread_([this] { loop(); }) {}
    ~UiThread() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void run_and_wait(std::function<void()> job) {
        bool done = false;
        std::unique_lock lock(mutex_);
        jobs_.push_back([&, job = std::move(job)] {
            job();
            std::lock_guard inner(mutex_);
            done = true;
            cv_.notify_all();
        });
        cv_.notify_all();
        cv_.wait(lock, [&] { return done; });
    }

  private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    std::thread thread_;
};

using TableFn = const EnginePluginTable *(*)();
using CoreFn = const CoreDescriptor *(*)();
using CreateFn = PluginSession *(*)(const PluginCreateInfo *, const HostCallbacks *);
using StartFn = int32_t (*)(PluginSession *);
using RunFn = int32_t (*)(PluginSession *, double);
using VoidFn = void (*)(PluginSession *);
using LifecycleFn = void (*)(PluginSession *, int32_t);
using SetValueFn = int32_t (*)(PluginSession *, const char *, const char *);
using CommandFn = int32_t (*)(PluginSession *, int32_t, int32_t);
using InputFn = void (*)(PluginSession *, const HostInputEvent *);
using StatusFn = void (*)(PluginSession *, PluginStatus *);
using ErrorFn = const char *(*)(PluginSession *);

// What the host's callbacks do; set by each test before the session runs.
struct Host {
    std::function<void(const char *name, const char *json)> on_event;
    std::function<void(const char *text)> on_log;
};

void host_event(void *user, const char *name, const char *json) {
    auto *host = static_cast<Host *>(user);
    if (host->on_event) host->on_event(name, json);
}

void host_log(void *user, int32_t, const char *, const char *text) {
    auto *host = static_cast<Host *>(user);
    if (host->on_log) host->on_log(text);
}

class CallbackThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        handle = dlopen(PC98_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        table = reinterpret_cast<TableFn>(dlsym(handle, "qm_android_engine_plugin_v1"))();
        core = reinterpret_cast<CoreFn>(dlsym(handle, "qm_pc98_emulator_core"))();
        ASSERT_NE(table, nullptr);
        ASSERT_NE(core, nullptr);
        std::string pattern = (fs::temp_directory_path() / "pc98-callbacks-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        floppy = (dir / "boot.d88").string();
        second = (dir / "second.d88").string();
        for (const std::string &path : {floppy, second})
            std::ofstream(path, std::ios::binary) << one_track_d88();
        data = dir.string();
    }
    void TearDown() override {
        fs::remove_all(dir);
        if (handle) dlclose(handle);
    }
    template <typename Fn> Fn slot(int n) const { return reinterpret_cast<Fn>(table->slots[n]); }

    std::string media_json() const { return "{\"fdd0\":\"" + floppy + "\",\"fdd1\":\"" + second + "\"}"; }

    PluginSession *create_plugin() {
        config = "{\"media\":" + media_json() + "}";
        PluginCreateInfo info{};
        info.data_dir = data.c_str();
        info.cache_dir = data.c_str();
        info.config_json = config.c_str();
        info.sample_rate = 44100;
        HostCallbacks callbacks{};
        callbacks.user = &host;
        callbacks.log = host_log;
        callbacks.event = host_event;
        PluginSession *s = slot<CreateFn>(2)(&info, &callbacks);
        if (s) slot<StartFn>(3)(s);
        return s;
    }

    Pc98Session *create_core() {
        media = media_json();
        SessionCreateParams params{};
        params.size = sizeof params;
        params.data_dir = data.c_str();
        params.cache_dir = data.c_str();
        params.media_json = media.c_str();
        params.sample_rate = 44100;
        const CoreHostCallbacks callbacks{&host, host_log, host_event};
        Pc98Session *session = core->session_create(&params, &callbacks);
        if (session) core->session_start(session);
        return session;
    }

    void *handle = nullptr;
    const EnginePluginTable *table = nullptr;
    const CoreDescriptor *core = nullptr;
    fs::path dir;
    std::string floppy, second, data, config, media;
    Host host;
};

bool is_drive_activity(const char *name) {
    return std::strcmp(name, "emu_drive_activity") == 0;
}

// The frame thread runs frames until its drive-activity callback has handed
// the event to the UI thread, which pauses or stops the session while the
// callback waits for it (the frame thread holds the engine's lock all that
// while). Every call returns; the session then runs no more frames.
TEST_F(CallbackThreads, PauseAndStopFromTheThreadACallbackWaitsFor) {
    enum class Table { core, plugin };
    struct Case {
        const char *name;
        Table table;
        std::function<void(void *)> call;
    };
    const Case cases[] = {
        {"core pause", Table::core,
         [this](void *s) { core->session_set_paused(static_cast<Pc98Session *>(s), 1); }},
        {"core stop", Table::core,
         [this](void *s) { core->session_stop(static_cast<Pc98Session *>(s)); }},
        {"plug-in background", Table::plugin,
         [this](void *s) { slot<LifecycleFn>(5)(static_cast<PluginSession *>(s), 2); }},
        {"plug-in pause code", Table::plugin,
         [this](void *s) { slot<LifecycleFn>(5)(static_cast<PluginSession *>(s), 3); }},
        {"plug-in pause command", Table::plugin,
         [this](void *s) { slot<CommandFn>(17)(static_cast<PluginSession *>(s), 1005, 0); }},
        {"plug-in paused text", Table::plugin,
         [this](void *s) { slot<SetValueFn>(28)(static_cast<PluginSession *>(s), "emu.paused", "1"); }},
        {"plug-in stop", Table::plugin,
         [this](void *s) { slot<VoidFn>(7)(static_cast<PluginSession *>(s)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UiThread ui;
        void *session = c.table == Table::core ? static_cast<void *>(create_core())
                                               : static_cast<void *>(create_plugin());
        ASSERT_NE(session, nullptr);
        std::atomic<bool> handed{false};
        host.on_event = [&](const char *name, const char *) {
            if (!is_drive_activity(name) || handed) return;
            ui.run_and_wait([&] { c.call(session); });
            handed = true;
        };
        within_time(c.name, [&] {
            std::thread frames([&] {
                for (int i = 0; i < 600 && !handed; ++i) {
                    if (c.table == Table::core)
                        core->session_advance(static_cast<Pc98Session *>(session), 0.05);
                    else
                        slot<RunFn>(4)(static_cast<PluginSession *>(session), 0.05);
                }
            });
            frames.join();
        });
        host.on_event = nullptr;
        EXPECT_TRUE(handed) << "the boot lit the drive and the UI thread's call returned";
        if (c.table == Table::core) {
            auto *s = static_cast<Pc98Session *>(session);
            EXPECT_EQ(core->session_advance(s, 0.05), 0) << "paused or stopped";
            core->session_destroy(s);
        } else {
            auto *s = static_cast<PluginSession *>(session);
            PluginStatus status{};
            slot<StatusFn>(24)(s, &status);
            EXPECT_TRUE(status.paused || !status.running);
            slot<VoidFn>(8)(s);
        }
    }
}

// From inside the drive-activity callback (frame thread, engine lock held)
// the host calls back into every kind of call that runs or changes the
// machine, through either table: each returns at once, without effect, and
// fails with a last error that says why; once the callback has returned
// the session is whole and the same calls work.
struct Reentry {
    const char *name;
    std::function<int32_t()> run; // the call's result; 0 for calls without one
    bool has_result;
};

// Runs frames until the first drive-activity callback, which makes the
// calls; returns what each answered with the last error after it.
std::vector<std::string> call_from_inside(Host &host, const std::vector<Reentry> &calls,
                                          const std::function<const char *()> &last_error,
                                          const std::function<void()> &frame) {
    std::vector<std::string> answers;
    bool inside = false;
    host.on_event = [&](const char *name, const char *) {
        if (!is_drive_activity(name) || inside) return;
        inside = true;
        for (const Reentry &call : calls) {
            const int32_t result = call.run();
            answers.push_back(std::string(call.name) + " " + std::to_string(result) + " " + last_error());
        }
    };
    within_time("calls from inside a callback", [&] {
        for (int i = 0; i < 600 && !inside; ++i)
            frame();
    });
    host.on_event = nullptr;
    EXPECT_TRUE(inside) << "the boot lit the drive";
    EXPECT_EQ(answers.size(), calls.size());
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(answers[i]);
        if (calls[i].has_result) {
            EXPECT_NE(answers[i].find(" -1 "), std::string::npos) << "failed at once";
        }
        EXPECT_NE(answers[i].find("inside a host callback"), std::string::npos) << "the last error says why";
    }
    return answers;
}

TEST_F(CallbackThreads, PlugInCallsFromInsideTheDriveActivityCallbackReturn) {
    const std::string state = (dir / "inside.state").string();
    PluginSession *s = create_plugin();
    ASSERT_NE(s, nullptr);
    const HostInputEvent key{4, 0x04, 1, 0, 0, 0}; // host key "A" down
    const std::string mount = "{\"bay\":\"fdd1\",\"path\":\"" + second + "\"}";
    const std::vector<Reentry> calls = {
        {"run", [&] { return slot<RunFn>(4)(s, 0.05); }, true}, // before the step, which pauses
        {"input", [&] { slot<InputFn>(14)(s, &key); return 0; }, false},
        {"scancode tap", [&] { return slot<SetValueFn>(28)(s, "emu.key.scancode", "0x1c:tap"); }, false},
        {"option set", [&] { return slot<SetValueFn>(28)(s, "emu.option.vol_fm", "40"); }, true},
        {"eject", [&] { return slot<SetValueFn>(28)(s, "emu.media.eject", "fdd1"); }, true},
        {"state save", [&] { return slot<SetValueFn>(28)(s, "emu.state.save", state.c_str()); }, true},
        {"step", [&] { return slot<SetValueFn>(28)(s, "emu.step_frame", "1"); }, true},
        {"reset", [&] { return slot<SetValueFn>(28)(s, "emu.reset", "soft"); }, true},
        {"state load", [&] { return slot<SetValueFn>(28)(s, "emu.state.load", state.c_str()); }, true},
        {"mount", [&] { return slot<SetValueFn>(28)(s, "emu.media.mount", mount.c_str()); }, true},
        {"write protect", [&] { return slot<SetValueFn>(28)(s, "emu.media.write_protect", "fdd1|1"); }, true},
        {"release input", [&] { slot<VoidFn>(16)(s); return 0; }, false},
        {"destroy", [&] { slot<VoidFn>(8)(s); return 0; }, false},
    };
    call_from_inside(host, calls, [&] { return slot<ErrorFn>(27)(s); }, [&] { slot<RunFn>(4)(s, 0.05); });
    EXPECT_FALSE(fs::exists(state)) << "the refused save wrote nothing";

    EXPECT_EQ(slot<SetValueFn>(28)(s, "emu.state.save", state.c_str()), 0);
    EXPECT_TRUE(fs::exists(state));
    EXPECT_EQ(slot<SetValueFn>(28)(s, "emu.step_frame", "1"), 0);
    EXPECT_EQ(slot<SetValueFn>(28)(s, "emu.media.eject", "fdd1"), 0);
    EXPECT_EQ(slot<RunFn>(4)(s, 0.05), 0);
    slot<VoidFn>(8)(s);
}

TEST_F(CallbackThreads, CoreCallsFromInsideTheDriveActivityCallbackReturn) {
    const std::string state = (dir / "inside.state").string();
    Pc98Session *s = create_core();
    ASSERT_NE(s, nullptr);
    const InputEvent key{INPUT_PC98_KEY, 0, 0x1C, 1, 0, 0, 0};
    SessionCreateParams params{};
    params.sample_rate = 44100;
    Pc98Session *created = nullptr;
    const std::vector<Reentry> calls = {
        {"input", [&] { core->session_input(s, &key); return 0; }, false},
        {"option set", [&] { return core->session_set_value(s, "vol_fm", "40"); }, true},
        {"eject", [&] { return core->session_eject_media(s, "fdd1"); }, true},
        {"state save", [&] { return core->session_save_state(s, state.c_str()); }, true},
        {"step", [&] { return core->session_step_frame(s); }, true},
        {"reset", [&] { return core->session_reset(s, 0); }, true},
        {"state load", [&] { return core->session_load_state(s, state.c_str()); }, true},
        {"insert", [&] { return core->session_insert_media(s, "fdd1", second.c_str(), 0); }, true},
        {"write protect", [&] { return core->session_set_write_protect(s, "fdd1", 1); }, true},
        {"release input", [&] { core->session_release_input(s); return 0; }, false},
        {"advance", [&] { return core->session_advance(s, 0.05); }, true},
        {"destroy", [&] { core->session_destroy(s); return 0; }, false},
        {"create", [&] {
             created = core->session_create(&params, nullptr);
             return created ? 0 : -1;
         }, false},
    };
    const auto answers =
        call_from_inside(host, calls, [&] { return core->session_last_error(s); },
                         [&] { core->session_advance(s, 0.05); });
    EXPECT_EQ(created, nullptr) << "no session is made from inside a callback";
    if (!answers.empty()) {
        EXPECT_NE(answers.back().find(" -1 "), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(state)) << "the refused save wrote nothing";

    EXPECT_GT(core->session_advance(s, 0.05), 0) << "the session still owns the machine";
    EXPECT_EQ(core->session_save_state(s, state.c_str()), 0);
    EXPECT_EQ(core->session_step_frame(s), 0);
    EXPECT_EQ(core->session_eject_media(s, "fdd1"), 0);
    core->session_destroy(s);
}

// The user's mute from a settings thread and the app's life-cycle codes
// from its own thread, at once (the in-process library's plug-in table):
// no data race on the plug-in's mute flags, and the user's mute holds
// whichever thread came last: the app's return to the foreground mutes
// with the user's mute, never with the flag it read before the user set it.
TEST(PluginMute, TheUsersMuteAndTheLifeCycleFromTwoThreads) {
    const EnginePluginTable *table = plugin_table();
    const auto set_value = reinterpret_cast<SetValueFn>(table->slots[28]);
    const auto lifecycle = reinterpret_cast<LifecycleFn>(table->slots[5]);
    PluginCreateInfo info{};
    info.sample_rate = 44100;
    PluginSession *s = reinterpret_cast<CreateFn>(table->slots[2])(&info, nullptr);
    ASSERT_NE(s, nullptr);
    int unmuted = 0;
    for (int round = 0; round < 200; ++round) {
        set_value(s, "mute_audio", "0");
        std::atomic<int> go{0};
        std::thread user([&] {
            ++go;
            while (go < 2) {}
            set_value(s, "mute_in_background", round % 2 ? "1" : "0");
            set_value(s, "mute_audio", "1");
        });
        std::thread app([&] {
            ++go;
            while (go < 2) {}
            lifecycle(s, 2); // background
            lifecycle(s, 7); // mute release
            lifecycle(s, 1); // foreground
        });
        user.join();
        app.join();
        unmuted += s->core_session->muted == 0;
    }
    EXPECT_EQ(unmuted, 0) << "rounds whose user mute was undone";
    reinterpret_cast<VoidFn>(table->slots[8])(s);
}

} // namespace

// A state save from the UI thread while the frame thread runs on: the save
// writes its file after it let the machine go, so frames (and the audio a
// device callback pulls) go on while the file is written. The write is held
// still for as long as the test likes: the host hands the file as its
// descriptor's name, and a lease on that descriptor keeps the save's open
// waiting until the test gives the lease up.
TEST_F(CallbackThreads, FramesRunOnWhileAStateSaveWritesItsFile) {
    Pc98Session *s = create_core();
    ASSERT_NE(s, nullptr);
    ASSERT_GT(core->session_advance(s, 0.2), 0);
    const std::string file = (dir / "held.state").string();
    std::ofstream(file).put('\0');
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string named = "/proc/self/fd/" + std::to_string(fd);
    ::signal(SIGIO, SIG_IGN); // the lease's break notice: the test polls instead
    ASSERT_EQ(::fcntl(fd, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);

    std::atomic<int32_t> saved{1};
    std::thread ui([&] { saved = core->session_save_state(s, named.c_str()); });
    // The save is inside its write once it waits for the lease.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (::fcntl(fd, F_GETLEASE) == F_WRLCK && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_NE(::fcntl(fd, F_GETLEASE), F_WRLCK) << "the save never opened its file";

    // Meanwhile: 0.3 s of frames and their audio.
    std::mutex mutex;
    std::condition_variable cv;
    bool ran = false;
    uint64_t made_before = 0, made_after = 0;
    std::thread frames([&] {
        VideoFrameInfo info{};
        core->session_get_video(s, &info);
        made_before = info.reserved[0];
        for (int i = 0; i < 6; ++i) core->session_advance(s, 0.05);
        core->session_get_video(s, &info);
        made_after = info.reserved[0];
        std::lock_guard lock(mutex);
        ran = true;
        cv.notify_all();
    });
    bool in_time = false;
    {
        std::unique_lock lock(mutex);
        in_time = cv.wait_for(lock, 10s, [&] { return ran; });
    }
    EXPECT_TRUE(in_time) << "the frames waited for the save's file write";
    frames.join();

    // A second save to the same file, of the machine as it is now, while the
    // first still writes: it waits for the first, and its state stays.
    std::atomic<int32_t> again{1};
    std::thread second([&] { again = core->session_save_state(s, named.c_str()); });
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(::fcntl(fd, F_SETLEASE, F_UNLCK), 0);
    ui.join();
    second.join();
    EXPECT_EQ(saved.load(), 0) << core->session_last_error(s);
    EXPECT_EQ(again.load(), 0) << core->session_last_error(s);
    EXPECT_GE(made_after - made_before, uint64_t{44100 / 5}) << "audio made during the write";
    ::close(fd);
    const std::string now = (dir / "now.state").string();
    ASSERT_EQ(core->session_save_state(s, now.c_str()), 0);
    const auto bytes = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };
    EXPECT_GT(fs::file_size(file), 1u << 20);
    EXPECT_TRUE(bytes(file) == bytes(now)) << "the later save's state is in the file";
    EXPECT_EQ(core->session_load_state(s, file.c_str()), 0) << core->session_last_error(s);
    core->session_destroy(s);
}
