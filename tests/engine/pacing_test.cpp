// Frame pacing, the frame step and the session's reset, on the in-process
// engine (the machine behind it is still empty).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core_descriptor.h"
#include "core/host_platform.h"
#include "engine/session.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "core/pccore.h"
#include "sound/stream.h"
#include "tests/engine/session_support.h"
#include "tests/board/keystat_test_support.h"

namespace {

// A frame's length for the pacing arithmetic (the machine's own frames are
// the display timing's; the session tests below run those).
constexpr double P = 1.0 / 56.4;

TEST(Pacing, OneCall) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        float speed;
        double dt;
        int frames;
        double left; // accumulator afterwards
    } cases[] = {
        {1.0f, 0.1, 2, 2 * P}, // 0.0645 s would remain: capped at what one call may run
        {8.0f, 0.1, 8, 8 * P}, // seven frames undrawn and silent, the backlog capped
        {4.0f, 0.1, 5, 5 * P}, // ceil(speed) + 1
        {1.0f, 5.0, 2, 2 * P}, // at most 0.1 s of host time per call
        {1.0f, 0.01, 0, 0.01}, // less than a frame stays for the next call
        {0.25f, 0.01, 0, 0.0025}, {1.0f, -0.5, 0, 0.0}, // time never runs backwards
        {1.0f, nan, 0, 0.0},                            // nor does a broken clock poison the pacing
        {1.0f, inf, 0, 0.0},
    };
    for (const auto &c : cases) {
        double accumulator = 0.0;
        EXPECT_EQ(session_pacing_take(accumulator, c.speed, c.dt, P), c.frames) << c.speed << " " << c.dt;
        EXPECT_NEAR(accumulator, c.left, 1e-12) << c.speed << " " << c.dt;
    }
}

TEST(Pacing, QuarterSpeedRunsAFrameEverySeventhOrEighthCall) {
    double accumulator = 0.0;
    int last = -1;
    int frames = 0;
    for (int call = 0; call < 200; ++call) {
        const int ran = session_pacing_take(accumulator, 0.25f, 0.01, P);
        ASSERT_LE(ran, 1);
        if (!ran) continue;
        ++frames;
        if (last >= 0) {
            EXPECT_TRUE(call - last == 7 || call - last == 8) << call - last;
        }
        last = call;
    }
    EXPECT_EQ(frames, 28); // 200 x 0.0025 s = 0.5 s = 28.2 frames
}

TEST(Pacing, SixtyHertzHostAtNormalSpeed) {
    double accumulator = 0.0;
    int frames = 0;
    int idle_calls = 0;
    for (int call = 0; call < 60; ++call) {
        const int ran = session_pacing_take(accumulator, 1.0f, 1.0 / 60, P);
        ASSERT_LE(ran, 1);
        frames += ran;
        idle_calls += ran == 0;
    }
    EXPECT_EQ(frames, 56); // one second: 56.4 frames
    EXPECT_EQ(idle_calls, 4);
}

TEST(Pacing, AHostThatFellBehindCatchesUpOnlyOneCallsWorth) {
    double accumulator = 0.0;
    for (int call = 0; call < 100; ++call)
        EXPECT_EQ(session_pacing_take(accumulator, 8.0f, 0.1, P), 8);
    int backlog = 0;
    for (int call = 0; call < 100; ++call)
        backlog += session_pacing_take(accumulator, 8.0f, 0.0, P);
    EXPECT_EQ(backlog, 8);
}

TEST(Pacing, OnlyTheLastFrameIsDrawnAndFastFramesAreSilent) {
    const struct {
        float speed;
        int frames;
        std::vector<bool> drawn, audible;
    } cases[] = {
        {8.0f, 8, {0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 1}},
        {1.0f, 2, {0, 1}, {1, 1}},
        {1.05f, 2, {0, 1}, {1, 1}},
        {1.06f, 3, {0, 0, 1}, {0, 0, 1}},
    };
    for (const auto &c : cases)
        for (int i = 0; i < c.frames; ++i) {
            EXPECT_EQ(session_frame_drawn(i, c.frames), c.drawn[i]) << c.speed << " frame " << i;
            EXPECT_EQ(session_frame_audible(i, c.frames, c.speed), c.audible[i]) << c.speed << " frame " << i;
        }
}

// ---- A session of the in-process engine -------------------------------------

struct Reports {
    std::vector<std::pair<std::string, std::string>> events;
};

void record_event(void *user, const char *name, const char *json) {
    static_cast<Reports *>(user)->events.emplace_back(name, json);
}

class PacingSession : public ::testing::Test {
  protected:
    void SetUp() override {
        const CoreHostCallbacks callbacks{&reports, nullptr, record_event};
        session = create_plain_session(&callbacks);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session_start(session), 0);
        reports.events.clear();
    }
    void TearDown() override { session_destroy(session); }

    uint64_t frames() const { return session->frame_counter; }

    Reports reports;
    Pc98Session *session = nullptr;
};

TEST_F(PacingSession, AdvanceRunsFramesOnlyWhileRunningAndNotPaused) {
    EXPECT_EQ(session_advance(session, 0.1), 2);
    EXPECT_EQ(frames(), 2u);
    session_set_speed(session, 8.0f);
    EXPECT_EQ(session_advance(session, 0.1), 8);
    EXPECT_EQ(frames(), 10u);

    session_set_paused(session, 1);
    EXPECT_EQ(session_advance(session, 0.1), 0);
    EXPECT_EQ(frames(), 10u);
    EXPECT_EQ(session_step_frame(session), 0) << "a single step ignores the pause";
    EXPECT_EQ(frames(), 11u);

    session_set_paused(session, 0);
    session_stop(session);
    EXPECT_EQ(session_advance(session, 0.1), 0);
    EXPECT_EQ(session_step_frame(session), 0);
    EXPECT_EQ(frames(), 12u);
}

TEST_F(PacingSession, GuestPowerOffStopsTheSessionAtTheEndOfTheFrame) {
    session_set_speed(session, 8.0f);
    // The guest types "poweroff" into the system port; the next frame is its last.
    for (const char c : std::string("poweroff"))
        iocore_out8(0x07EF, uint8_t(c));
    EXPECT_EQ(session_advance(session, 0.1), 1);
    EXPECT_EQ(session->running, 0);
    EXPECT_EQ(frames(), 1u);
    EXPECT_EQ(session_start(session), 0) << "the host may start it again";
    EXPECT_EQ(session_advance(session, 0.1), 8);
}

TEST_F(PacingSession, DriveActivityIsReportedWhenItChanges) {
    const std::string fdd0 =
        R"({"fdd0":true,"fdd1":false,"fdd2":false,"fdd3":false,"hdd0":false,"hdd1":false,"cd0":false})";
    const std::string cd =
        R"({"fdd0":false,"fdd1":false,"fdd2":false,"fdd3":false,"hdd0":false,"hdd1":false,"cd0":true})";
    const std::string idle =
        R"({"fdd0":false,"fdd1":false,"fdd2":false,"fdd3":false,"hdd0":false,"hdd1":false,"cd0":false})";
    host_led_fdd(0);
    session_step_frame(session);
    host_led_fdd(0);
    session_step_frame(session); // the same lamps: nothing new to say
    host_led_sxsi(2);            // IDE unit 2 is the CD-ROM drive
    host_led_sxsi(0x22);         // SCSI lamps are not reported
    session_step_frame(session);
    session_step_frame(session);
    session_step_frame(session);
    ASSERT_EQ(reports.events.size(), 3u);
    for (const auto &event : reports.events)
        EXPECT_EQ(event.first, "emu_drive_activity");
    EXPECT_EQ(reports.events[0].second, fdd0);
    EXPECT_EQ(reports.events[1].second, cd);
    EXPECT_EQ(reports.events[2].second, idle);
}

// The motion the guest reads from the bus mouse: latched, then both nibbles
// of X and of Y through port A.
struct GuestMotion {
    int dx, dy;
    bool operator==(const GuestMotion &) const = default;
};
std::ostream &operator<<(std::ostream &out, const GuestMotion &m) {
    return out << "(" << m.dx << ", " << m.dy << ")";
}
GuestMotion guest_mouse_motion() {
    constexpr uint16_t kPortA = 0x7FD9, kPortC = 0x7FDD;
    const auto axis = [&](uint8_t select) {
        iocore_out8(kPortC, uint8_t(0x90 | select)); // interrupt masked, latched
        const uint8_t low = iocore_inp8(kPortA) & 0x0F;
        iocore_out8(kPortC, uint8_t(0xB0 | select));
        const uint8_t high = iocore_inp8(kPortA) & 0x0F;
        return int(int8_t(uint8_t(high << 4 | low)));
    };
    iocore_out8(kPortC, 0x10); // latch low, so the next write latches
    const int dx = axis(0x00);
    const int dy = axis(0x40);
    return {dx, dy};
}

TEST_F(PacingSession, PadMovesThePointerTheGuestReads) {
    const CoreDescriptor *core = core_descriptor();
    const struct {
        const char *mode;
        std::vector<int> buttons;
        float stick_x, stick_y;
        GuestMotion motion;
    } cases[] = {
        {"mouse", {2}, 0.0f, 0.0f, {-6, 0}},    // left
        {"mouse", {2, 3}, 0.0f, 0.0f, {0, 0}},  // left and right cancel
        {"mouse", {0, 3}, 0.0f, 0.0f, {6, -6}}, // up and right
        {"atari", {2}, 0.0f, 0.0f, {0, 0}},     // buttons move nothing in other modes
        {"atari", {}, 0.5f, -0.5f, {4, -4}},    // the stick moves in every mode
        {"arrows", {}, 0.15f, -0.15f, {0, 0}},  // dead zone
        {"mouse", {1}, 0.0f, 1.0f, {0, 14}},    // down plus the stick
    };
    park_session_cpu(0x7000);
    for (const auto &c : cases) {
        ASSERT_EQ(core->session_set_value(session, "joypad_mode", c.mode), 0);
        const auto send = [&](uint32_t kind, int32_t code, int32_t pressed, float value) {
            const InputEvent event{kind, 0, code, pressed, 0.0f, 0.0f, value};
            core->session_input(session, &event);
        };
        for (const int button : c.buttons)
            send(INPUT_PAD_BUTTON, button, 1, 0.0f);
        send(INPUT_PAD_AXIS, 0, 0, c.stick_x);
        send(INPUT_PAD_AXIS, 1, 0, c.stick_y);
        guest_mouse_motion(); // forget what came before
        ASSERT_EQ(core->session_step_frame(session), 0);
        core->session_release_input(session);
        ASSERT_EQ(core->session_step_frame(session), 0); // what the frame left unspread is counted
        EXPECT_EQ(guest_mouse_motion(), c.motion) << c.mode << " " << c.stick_x << " " << c.stick_y;
    }
}

// A held key reaches the keyboard interface once; a power-on reset and a new
// session both start with every key up, so the next press is a make again.
TEST_F(PacingSession, ResetAndNewSessionForgetHeldKeys) {
    const CoreDescriptor *core = core_descriptor();
    const auto press_a = [&](Pc98Session *s) {
        const InputEvent event{INPUT_HOST_KEY, 0, 0x04, 1, 0.0f, 0.0f, 0.0f};
        core->session_input(s, &event);
    };
    take_keys();
    press_a(session);
    press_a(session);
    EXPECT_EQ(take_keys(), (Bytes{0x1D}));

    // A new session starts with every key up, wherever the allocator puts it.
    core->session_destroy(session);
    const Pc98Session *before = session;
    session = create_plain_session();
    ASSERT_NE(session, nullptr);
    take_keys();
    press_a(session);
    EXPECT_EQ(take_keys(), (Bytes{0x1D}))
        << "a new session" << (session == before ? " at the same address" : "");

    ASSERT_EQ(core->session_reset(session, 0), 0);
    take_keys();
    press_a(session);
    EXPECT_EQ(take_keys(), (Bytes{0x1D})) << "after a power-on reset";
}

TEST_F(PacingSession, PowerOnResetEmptiesTheAudioRing) {
    const int16_t block[4] = {1, 2, 3, 4};
    audio_ring_push(session->audio_ring, block, 2);
    EXPECT_EQ(session_reset(session, 3), 0) << "the soft-reset keys leave the machine running";
    EXPECT_EQ(audio_ring_fill(session->audio_ring), 2u);
    EXPECT_EQ(session_reset(session, 0), 0);
    EXPECT_EQ(audio_ring_fill(session->audio_ring), 0u);
}

// At speed 1 machine time keeps real time on both display timings, across
// a power-on reset into the other one: a host on a 60 Hz clock runs as many
// frames as fit the seconds it passed, each as long as the display makes it,
// and the session reports the frame rate it runs at.
TEST(PacingMachineTime, FollowsRealTimeOnEveryDisplayTiming) {
    static constexpr struct {
        const char *name;
        bool first_31khz;
        bool then_31khz; // after a power-on reset half-way
        double fps_low, fps_high; // the frame rate reported at the end
    } kCases[] = {
        {"24 kHz", false, false, 56.42, 56.43},
        {"31 kHz", true, true, 60.0, 75.0},
        {"24 kHz, reset into 31 kHz", false, true, 60.0, 75.0},
        {"31 kHz, reset into 24 kHz", true, false, 56.42, 56.43},
    };
    constexpr int kCalls = 60 * 60; // a minute of a 60 Hz host
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        Pc98Session *session = create_plain_session(nullptr, c.first_31khz ? "{\"dip_crt_31khz\":\"true\"}" : nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session_start(session), 0);
        double machine = 0.0;
        uint32_t clock = sound_cpu_clock();
        for (int call = 0; call < kCalls; ++call) {
            if (call == kCalls / 2 && c.then_31khz != c.first_31khz) {
                ASSERT_EQ(session_set_value(session, "dip_crt_31khz", c.then_31khz ? "true" : "false"), 0);
                ASSERT_EQ(session_reset(session, 0), 0);
                clock = sound_cpu_clock();
            }
            ASSERT_GE(session_advance(session, 1.0 / 60), 0);
            const uint32_t now = sound_cpu_clock();
            machine += static_cast<double>(now - clock) / pccore.real_clock;
            clock = now;
        }
        const double real = kCalls / 60.0;
        std::printf("[ %s ] %.3f s of machine time in %.3f s, %.4f frames a second reported\n", c.name, machine,
                    real, session->frame_rate.load());
        EXPECT_NEAR(machine, real, real * 0.001);
        EXPECT_GE(session->frame_rate.load(), c.fps_low);
        EXPECT_LE(session->frame_rate.load(), c.fps_high);
        // What the host reads of it: the information JSON, the video
        // description and the audio format.
        char info[1024];
        session_info_json(session, info, sizeof info);
        const std::string json(info);
        const size_t at = json.find("\"fps\":");
        ASSERT_NE(at, std::string::npos) << json;
        EXPECT_NEAR(std::atof(json.c_str() + at + 6), session->frame_rate.load(), 1e-4);
        VideoFrameInfo video{};
        ASSERT_EQ(session_get_video(session, &video), 0);
        EXPECT_NEAR(static_cast<double>(video.reserved[1]) / 1e6, session->frame_rate.load(), 1e-6);
        AudioFormat format{};
        ASSERT_EQ(session_get_audio_format(session, &format), 0);
        EXPECT_EQ(format.samples_per_frame, static_cast<uint32_t>(44100 / session->frame_rate.load() + 0.5));
        session_destroy(session);
    }
}

TEST(MemorySwitches, EmptyOptionRomWindowsArePruned) {
    memory_install_plain_ram();
    const uint32_t a20_mask = cpu_state.a20_mask;
    cpu_state.a20_mask = 0xFFFFF; // as after a CPU reset
    const struct {
        uint8_t before;
        uint8_t after;
    } cases[] = {
        {0x01, 0x00}, // C0000h reads FF FF: nothing there
        {0x02, 0x02}, // C4000h holds a ROM signature
        {0x43, 0x02}, // C0000h and CA000h go, C4000h stays
        {0x00, 0x00},
    };
    main_memory[0xC0000] = main_memory[0xC0001] = 0xFF;
    main_memory[0xC4000] = 0x55;
    main_memory[0xC4001] = 0xAA;
    main_memory[0xCA000] = main_memory[0xCA001] = 0xFF;
    for (const auto &c : cases) {
        main_memory[0xA3FEE] = c.before;
        machine_config.mem_sw[3] = c.before;
        session_prune_device_flags();
        EXPECT_EQ(main_memory[0xA3FEE], c.after) << int(c.before);
        EXPECT_EQ(machine_config.mem_sw[3], c.after) << int(c.before);
    }
    memory_reset_handlers();
    cpu_state.a20_mask = a20_mask;
}

} // namespace
