// A floppy image whose layout a guest's FORMAT changed, held in memory
// until the changes settle, seen through a session of the engine: a paused
// session writes it out, and an image that cannot be written when it leaves
// the drive (eject, session end) is reported to the host, never dropped in
// silence; a process that ends without ending its session still writes it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core_descriptor.h"
#include "engine/plugin.h"
#include "tests/engine/session_support.h"
#include "tests/storage/fdc_test_support.h"
#include "tests/storage/floppy_tables.h"

namespace {

constexpr uint32_t kProgram = 0x8000;
constexpr uint32_t kStatus = 0x600, kDone = 0x601, kWriteStatus = 0x602;
constexpr uint8_t kWritten = 0x3C; // the sector the guest writes after its FORMAT

// INT 1Bh FORMAT of cylinder 76, head 1 on drive 0 (1 MB interface), eight
// sectors of 1024 bytes from the IDs at 1000:0000h, AH to 0000:0600h; then
// a WRITE DATA of its sector 2 from 2000:0000h, AH to 0000:0602h; then 1 to
// 0000:0601h.
constexpr uint8_t kFormatProgram[] = {
    0xB8, 0x00, 0x10,             // mov ax, 1000h
    0x8E, 0xC0,                   // mov es, ax
    0x31, 0xC0,                   // xor ax, ax
    0x8E, 0xD8,                   // mov ds, ax
    0xB8, 0x90, 0x5D,             // mov ax, 5D90h
    0xBB, 0x20, 0x00,             // mov bx, 32
    0xB9, 0x4C, 0x03,             // mov cx, 034Ch
    0xBA, 0xE5, 0x01,             // mov dx, 01E5h
    0x31, 0xED,                   // xor bp, bp
    0xFB,                         // sti
    0xCD, 0x1B,                   // int 1Bh
    0x88, 0x26, 0x00, 0x06,       // mov [0600h], ah
    0xB8, 0x00, 0x20,             // mov ax, 2000h
    0x8E, 0xC0,                   // mov es, ax
    0xB8, 0x90, 0x55,             // mov ax, 5590h: WRITE DATA
    0xBB, 0x00, 0x04,             // mov bx, 1024
    0xB9, 0x4C, 0x03,             // mov cx, 034Ch
    0xBA, 0x02, 0x01,             // mov dx, 0102h: head 1, sector 2
    0x31, 0xED,                   // xor bp, bp
    0xCD, 0x1B,                   // int 1Bh
    0x88, 0x26, 0x02, 0x06,       // mov [0602h], ah
    0xC6, 0x06, 0x01, 0x06, 0x01, // mov byte [0601h], 1
    0xFA,                         // cli
    0xEB, 0xFE,                   // jmp $
};

std::vector<std::string> host_log;

void log_line(void *, int32_t, const char *, const char *text) {
    host_log.emplace_back(text);
}

// A host that pauses or stops from inside its own callback: the first
// callback named `when` (an event name, or "log") makes the call.
struct CallingBack {
    Pc98Session *session = nullptr;
    const char *when = nullptr; // the event name, or "log"
    bool stop = false;
    bool called = false;
} calling_back;

void pause_from_callback() {
    if (calling_back.called || !calling_back.session) return;
    calling_back.called = true;
    const CoreDescriptor &core = *core_descriptor();
    if (calling_back.stop)
        core.session_stop(calling_back.session);
    else
        core.session_set_paused(calling_back.session, 1);
}

void pause_from_event(void *, const char *name, const char *) {
    if (calling_back.when && std::string(name) == calling_back.when) pause_from_callback();
}

void pause_from_log(void *user, int32_t level, const char *tag, const char *text) {
    log_line(user, level, tag, text);
    if (calling_back.when && std::string(calling_back.when) == "log") pause_from_callback();
}

class FloppySessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_log.clear();
        calling_back = {};
        path = dir.path("disk.d88");
        write_file(path, original);
    }
    void TearDown() override {
        if (session) session_destroy(session);
    }

    // A session with the image in fdd0 and the guest's FORMAT done: the
    // new layout is held, not yet in the file. The machine is saved to
    // `state` (when given) just before the FORMAT. An image written in place
    // has the room for its new layout secured at once: it may grow, its
    // bytes stay.
    void format_in_session(const std::string &state = "", bool in_place = false) {
        session = create_plain_session(&callbacks);
        ASSERT_NE(session, nullptr);
        // The firmware at its message with no disk to boot; the disk lands
        // 20 frames after the insert.
        for (int frame = 0; frame < 300 && cpu_state.sreg[SEG_CS] != 0xE800; ++frame)
            session_step_frame(session);
        ASSERT_EQ(cpu_state.sreg[SEG_CS], 0xE800);
        ASSERT_EQ(session_insert_media(session, "fdd0", path.c_str(), 0), 0);
        for (int frame = 0; frame < 21; ++frame)
            session_step_frame(session);
        for (uint8_t r = 0; r < 8; ++r) {
            const uint8_t id[4] = {76, 1, uint8_t(r + 1), 3};
            std::memcpy(&main_memory[0x10000 + 4 * r], id, 4);
        }
        std::memset(&main_memory[0x20000], kWritten, 1024);
        main_memory[kDone] = 0;
        if (!state.empty()) {
            ASSERT_EQ(session_save_state(session, state.c_str()), 0);
        }
        start_session_program(kFormatProgram, sizeof kFormatProgram, kProgram);
        for (int frame = 0; frame < 30 && !main_memory[kDone]; ++frame)
            session_step_frame(session);
        ASSERT_EQ(main_memory[kDone], 1) << "the FORMAT returned";
        // A DCP image takes no FORMAT of a track it does not store (C0h):
        // the write after it inserts the track.
        ASSERT_EQ(main_memory[kStatus], dcp ? 0xC0 : 0x00) << "the FORMAT's answer";
        ASSERT_EQ(main_memory[kWriteStatus], 0x00) << "the write succeeded";
        const Bytes held = read_file(path);
        if (in_place) {
            ASSERT_GE(held.size(), original.size());
            ASSERT_TRUE(std::equal(original.begin(), original.end(), held.begin())) << "the new layout is held";
        } else {
            ASSERT_EQ(held, original) << "the new layout is held";
        }
    }

    // The image of the shape the test runs on: its layout changes when the
    // guest adds its absent last track (a D88 by the FORMAT, a DCP or DCU
    // image by the write).
    void use_image(const std::string &extension) {
        dcp = extension == "dcp" || extension == "dcu";
        original = dcp ? dcp_without_last_track() : d88_without_last_track();
        path = dir.path("disk." + extension);
        write_file(path, original);
    }

    // The new layout with the guest's sector in it: the last track behind
    // the others, E5h in its sector 1, the guest's bytes in sector 2.
    void expect_new_layout() {
        const Bytes file = read_file(path);
        size_t second = 0; // where sector 2's data lie
        if (dcp) {
            ASSERT_EQ(file.size(), original.size() + 8 * 1024);
            EXPECT_EQ(file[1 + 153], 1) << "the track's flag";
            EXPECT_EQ(file[original.size()], 0xE5);
            second = original.size() + 1024;
        } else {
            expect_last_track_formatted(path, original);
            second = original.size() + (16 + 1024) + 16;
        }
        ASSERT_GE(file.size(), second + 1024);
        EXPECT_EQ(Bytes(file.begin() + ptrdiff_t(second), file.begin() + ptrdiff_t(second + 1024)),
                  Bytes(1024, kWritten))
            << "the sector written after the FORMAT";
    }

    // The host's calls when its app may be about to end: a pause, a stop,
    // or the plug-in's lifecycle call for a trip to the background.
    // Or a pause from inside the event of a media change (the session was
    // made with pause_from_event).
    enum class Call { pause, stop, background, from_callback };
    static const char *name_of(Call call) {
        return call == Call::pause ? ", pause" : call == Call::stop ? ", stop" : call == Call::background ? ", background" : ", from a callback";
    }
    void lifecycle_call(Call call) {
        const CoreDescriptor &core = *core_descriptor();
        if (call == Call::from_callback) {
            std::string other = path;
            other.insert(other.rfind('.'), "-other");
            write_file(other, original);
            calling_back = {session, "emu_media_state", false, false};
            EXPECT_EQ(core.session_insert_media(session, "fdd1", other.c_str(), 0), 0);
            EXPECT_TRUE(calling_back.called);
        }
        if (call == Call::pause) core.session_set_paused(session, 1);
        if (call == Call::stop) core.session_stop(session);
        if (call == Call::background) {
            PluginSession plugin;
            plugin.core = &core;
            plugin.core_session = session;
            plugin_lifecycle_event(&plugin, 2);
        }
    }

    static Bytes dcp_without_last_track() {
        std::vector<bool> present(154, true);
        present[153] = false;
        return floppy_dcp(floppy_pattern_disk({154, 8, 1024, 0}), 0x01, present, false);
    }

    ScratchDir dir;
    Bytes original = d88_without_last_track();
    bool dcp = false;
    std::string path;
    CoreHostCallbacks callbacks{nullptr, log_line, nullptr};
    Pc98Session *session = nullptr;
};

// The host pauses the session (and keeps calling it, as hosts do): no frame
// ends the run of changes, so the pause itself writes them out.
TEST_F(FloppySessionTest, APausedSessionWritesTheHeldImage) {
    format_in_session();
    ASSERT_EQ(session_start(session), 0);
    session_set_paused(session, 1);
    EXPECT_EQ(session_advance(session, 0.05), 0);
    expect_new_layout();
    // Resumed, the disk goes on as before.
    session_set_paused(session, 0);
    EXPECT_GT(session_advance(session, 0.05), 0);
    expect_new_layout();
}

// An image the host names by a descriptor (/proc/self/fd/N, as a document
// picker hands it over; here through a link whose name tells the format)
// takes its new layout through that descriptor, in place: the host reads it
// back there, whether the file has a name, none (unlinked) or is a memfd.
// Nothing is made beside a named one.
TEST_F(FloppySessionTest, ANewLayoutGoesThroughTheDescriptorTheImageIsNamedBy) {
    const std::string named = path;
    enum Kind { NAMED, UNLINKED, MEMFD };
    for (const Kind kind : {NAMED, UNLINKED, MEMFD}) {
        SCOPED_TRACE(kind);
        write_file(named, original);
        const int fd = kind == MEMFD ? memfd_create("pc98-floppy", 0) : open(named.c_str(), O_RDWR);
        ASSERT_GE(fd, 0); // a memfd's bytes are the image's, the named file beside it unused
        if (kind == UNLINKED) unlink(named.c_str());
        if (kind == MEMFD) {
            ASSERT_EQ(write(fd, original.data(), original.size()), ssize_t(original.size()));
        }
        path = dir.path("via.d88");
        std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd), path);
        format_in_session("", true);
        ASSERT_EQ(session_start(session), 0);
        session_set_paused(session, 1);
        EXPECT_EQ(session_advance(session, 0.05), 0);
        expect_new_layout();
        session_destroy(session);
        session = nullptr;
        close(fd);
        std::filesystem::remove(path);
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(named).parent_path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, kind == UNLINKED ? std::vector<std::string>{} : std::vector<std::string>{"disk.d88"});
        for (const std::string &line : host_log)
            EXPECT_EQ(line.find("no longer has a name"), std::string::npos) << line;
    }
}

// A host that pauses (directly, through the plug-in's lifecycle call when
// its app leaves the screen, or from inside a callback the engine made
// under its lock) or stops the session may be killed right after it,
// without another call: the FORMAT and the write after it are in the file
// by the time the call returns (from a callback: the call that made it).
TEST_F(FloppySessionTest, PauseStopAndBackgroundWriteTheHeldImageAtOnce) {
    for (const char *extension : {"d88", "dcp", "dcu"})
    for (const Call call : {Call::pause, Call::stop, Call::background, Call::from_callback}) {
        SCOPED_TRACE(std::string(extension) + name_of(call));
        use_image(extension);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            alarm(60); // a call that waits for itself ends the process here
            if (call == Call::from_callback) callbacks.event = pause_from_event;
            format_in_session();
            if (::testing::Test::HasFailure()) _exit(2);
            core_descriptor()->session_start(session);
            lifecycle_call(call);
            if (::testing::Test::HasFailure()) _exit(4);
            if (write(ready[1], "k", 1) != 1) _exit(3);
            for (;;)
                pause();
        }
        close(ready[1]);
        char signal_byte = 0;
        const bool called = read(ready[0], &signal_byte, 1) == 1;
        close(ready[0]);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(called) << "the host process got through its call (status " << status << ")";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        expect_new_layout();
    }
}

// A host that pauses or stops the session from inside its own log or event
// callback, which the engine may call while it holds its lock (a media
// change reports the bays so, a refused image is logged, a frame reports
// the drive lights) or not (the plug-in's display and state-result events),
// is not blocked, and the held image is in its file by the time the
// engine's call that made the callback returns (a kill right after that
// call: PauseStopAndBackgroundWriteTheHeldImageAtOnce).
TEST_F(FloppySessionTest, APauseFromInsideACallbackWritesBeforeTheCallReturns) {
    callbacks = {nullptr, pause_from_log, pause_from_event};
    const std::string other = dir.path("other.d88");
    write_file(other, original);
    const std::string missing = dir.path("missing.d88");
    struct Case {
        const char *when;
        bool stop;
    };
    for (const Case c : {Case{"emu_media_state", false}, Case{"emu_media_state", true}, Case{"log", false},
                         Case{"emu_drive_activity", false}, Case{"emu_drive_activity", true},
                         Case{"emu_display_info", false}, Case{"emu_state_result", true}}) {
        SCOPED_TRACE(std::string(c.when) + (c.stop ? ", stop" : ", pause"));
        write_file(path, original);
        calling_back = {};
        format_in_session();
        ASSERT_EQ(session_start(session), 0);
        calling_back = {session, c.when, c.stop, false};
        if (c.when == std::string("emu_media_state")) {
            EXPECT_EQ(session_insert_media(session, "fdd1", other.c_str(), 0), 0);
        } else if (c.when == std::string("log")) {
            EXPECT_EQ(session_insert_media(session, "fdd1", missing.c_str(), 0), -1);
        } else if (c.when == std::string("emu_display_info") || c.when == std::string("emu_state_result")) {
            // The plug-in around the session, with the same host callbacks.
            PluginSession plugin;
            plugin.core = core_descriptor();
            plugin.core_session = session;
            plugin.host = {nullptr, pause_from_log, pause_from_event, {}};
            if (c.when == std::string("emu_display_info"))
                EXPECT_EQ(plugin_set_value(&plugin, "emu.display.aspect", "1:1"), 0);
            else
                plugin_set_value(&plugin, "emu.state.delete", missing.c_str());
        } else {
            // The drive's light goes out once the guest leaves it alone.
            for (int frame = 0; frame < 200 && !calling_back.called; ++frame)
                session_step_frame(session);
        }
        ASSERT_TRUE(calling_back.called);
        expect_new_layout();
        EXPECT_EQ(session_advance(session, 0.05), 0) << "paused or stopped";
        calling_back = {};
        session_destroy(session);
        session = nullptr;
    }
}

// Stopped from inside a callback and destroyed without another advance,
// then a second session in turn; then two sessions at once, the newer
// taking the machine from the one with the held image: the image is whole
// after each step, and the older session's pause and stop still return.
TEST_F(FloppySessionTest, StopFromACallbackThenDestroyThenTwoSessions) {
    callbacks.event = pause_from_event;
    const std::string other = dir.path("other.d88");
    write_file(other, original);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "second session" : "first session");
        write_file(path, original);
        calling_back = {};
        format_in_session();
        calling_back = {session, "emu_media_state", true, false};
        EXPECT_EQ(session_insert_media(session, "fdd1", other.c_str(), 0), 0);
        expect_new_layout();
        session_destroy(session);
        session = nullptr;
        expect_new_layout();
    }
    write_file(path, original);
    calling_back = {};
    format_in_session();
    Pc98Session *older = session;
    session = create_plain_session(&callbacks);
    ASSERT_NE(session, nullptr);
    expect_new_layout();
    session_set_paused(older, 1);
    session_stop(older);
    EXPECT_EQ(session_advance(older, 0.05), -1);
    session_destroy(older);
    EXPECT_EQ(session_step_frame(session), 0) << "the newer session runs on";
}

// The held image cannot be written (the process's file-size limit stands
// in for a full disk) when it leaves the drive: the eject and the swap
// answer failure and name the image that lost its changes, and the
// session's end logs it.
TEST_F(FloppySessionTest, AnImageThatCannotBeWrittenIsReportedWhenItLeaves) {
    enum class Leave { eject, swap, end };
    for (const char *extension : {"d88", "dcp"})
    for (const Leave leave : {Leave::eject, Leave::swap, Leave::end}) {
        SCOPED_TRACE(std::string(extension) + (leave == Leave::eject ? ", eject" : leave == Leave::swap ? ", swap" : ", session end"));
        use_image(extension);
        const std::string other = dir.path(std::string("other.") + extension);
        write_file(other, original);
        host_log.clear();
        format_in_session();
        {
            FileSizeLimit limit(original.size() / 2);
            if (leave == Leave::eject) {
                EXPECT_EQ(session_eject_media(session, "fdd0"), -1);
            }
            if (leave == Leave::swap) {
                EXPECT_EQ(session_insert_media(session, "fdd0", other.c_str(), 0), -1);
            }
            if (leave != Leave::end) {
                const std::string error = session_last_error(session);
                EXPECT_NE(error.find(path), std::string::npos) << error;
                EXPECT_NE(error.find("lost"), std::string::npos) << error;
            }
            session_destroy(session);
            session = nullptr;
        }
        bool reported = false;
        for (const std::string &line : host_log)
            reported = reported || (line.find(path) != std::string::npos && line.find("lost") != std::string::npos);
        EXPECT_TRUE(reported) << "a log line names the image";
        EXPECT_EQ(read_file(path), original);
        EXPECT_EQ(read_file(other), original);
    }
}

// While the held image cannot be written, a machine reset, a state save and
// the load of a state saved before the FORMAT keep it: it is still the disk
// in the drive. Nothing is reported lost, and once there is room the eject
// writes the FORMAT and the write after it.
TEST_F(FloppySessionTest, AResetOrStateCallWhileTheWriteOutFailsKeepsTheHeldImage) {
    enum class During { reset, save, load };
    const std::string state = dir.path("before.sav");
    for (const char *extension : {"d88", "dcp"})
    for (const During during : {During::reset, During::save, During::load}) {
        SCOPED_TRACE(std::string(extension) + (during == During::reset ? ", reset" : during == During::save ? ", state save" : ", state load"));
        use_image(extension);
        host_log.clear();
        format_in_session(during == During::load ? state : "");
        ASSERT_EQ(session_start(session), 0);
        {
            FileSizeLimit limit(original.size() / 2);
            session_set_paused(session, 1); // the write-out fails
            EXPECT_EQ(read_file(path), original);
            if (during == During::reset) {
                EXPECT_EQ(session_reset(session, 0), 0);
            }
            if (during == During::save) {
                EXPECT_NE(session_save_state(session, dir.path("now.sav").c_str()), 0);
            }
            if (during == During::load) session_load_state(session, state.c_str());
            EXPECT_EQ(session_advance(session, 0.05), 0);
            const std::string error = session_last_error(session);
            EXPECT_EQ(error.find("lost"), std::string::npos) << error;
        }
        EXPECT_EQ(session_eject_media(session, "fdd0"), 0) << session_last_error(session);
        expect_new_layout();
        for (const std::string &line : host_log)
            EXPECT_EQ(line.find("lost"), std::string::npos) << line;
        session_destroy(session);
        session = nullptr;
    }
}

// The write-out fails when the host pauses (no room yet); the user makes
// room, and the host's next pause, stop or trip to the background comes at
// once, well inside the wait between the paused advances' tries: that call
// writes the image, since the process may be killed right after it.
TEST_F(FloppySessionTest, ALifecycleCallAfterAFailedWriteOutTriesAgainAtOnce) {
    for (const char *extension : {"d88", "dcp", "dcu"})
    for (const Call call : {Call::pause, Call::stop, Call::background}) {
        SCOPED_TRACE(std::string(extension) + name_of(call));
        use_image(extension);
        format_in_session();
        ASSERT_EQ(session_start(session), 0);
        {
            FileSizeLimit limit(original.size() / 2);
            session_set_paused(session, 1); // the write-out fails
        }
        ASSERT_EQ(read_file(path), original);
        if (call == Call::pause) session_set_paused(session, 0); // paused again below
        lifecycle_call(call);
        expect_new_layout();
        session_destroy(session);
        session = nullptr;
    }
}

// A host that exits without destroying its session: the process's end
// writes the held image out.
TEST_F(FloppySessionTest, AProcessThatEndsWithoutEndingItsSessionWritesTheHeldImage) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        format_in_session();
        if (::testing::Test::HasFailure()) _exit(2);
        session = nullptr; // left running
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    expect_new_layout();
}

// A backup the user copies over (or moves into the place of) the floppy in
// fdd0 while the session holds a new layout for it: the host hears of it, a
// log line and an "emu_media_state" that shows fdd0 empty, and the file
// stays as the user put it.
std::vector<std::string> media_events;

void record_media_event(void *, const char *name, const char *json) {
    if (std::string(name) == "emu_media_state") media_events.emplace_back(json);
}

TEST_F(FloppySessionTest, AnImageReplacedOnTheHostIsReportedAndLeftAsTheUserPutIt) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "moved over" : "copied over");
        if (session) session_destroy(session);
        session = nullptr;
        write_file(path, original);
        callbacks.event = record_media_event;
        format_in_session();
        media_events.clear();
        host_log.clear();
        Bytes backup = original;
        backup[backup.size() - 1] ^= 0xFF;
        if (move) {
            const std::string made = dir.path("backup.tmp");
            write_file(made, backup);
            ASSERT_EQ(std::rename(made.c_str(), path.c_str()), 0);
        } else {
            write_file(path, backup);
        }
        for (int frame = 0; frame < 30; ++frame)
            session_step_frame(session);
        EXPECT_EQ(read_file(path), backup) << "the user's file";
        const std::string logged = ::testing::PrintToString(host_log);
        EXPECT_NE(logged.find("was replaced on the host"), std::string::npos) << logged;
        ASSERT_FALSE(media_events.empty());
        EXPECT_NE(media_events.back().find(R"({"bay":"fdd0","kind":"floppy","mounted":false)"), std::string::npos)
            << media_events.back();
    }
}

} // namespace
