// Frame pacing and the frame step: reset, pause, speed, single step and
// advance, and one machine frame with its audio.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/core_descriptor.h"
#include "core/host_platform.h"
#include "engine/session.h"
#include "engine/inspect.h"
#include "engine/input.h"
#include "engine/media_bays.h"
#include "engine/midi_sink.h"
#include "engine/option_apply.h"
#include "engine/text_hook.h"
#include "board/keystat.h"
#include "machine/pccore.h"
#include "bus/event.h"
#include "core/machine_config.h"
#include "midi/soundfont.h"
#include "storage/storage.h"

namespace {

constexpr float SPEED_MIN = 0.25f;
constexpr double FRAME_SECONDS_24KHZ = 348448.0 / 19660800.0;
constexpr float SPEED_MAX = 8.0f;

// Pad "mouse" mode: the direction buttons move the pointer this far per frame.
constexpr int32_t PAD_POINTER_STEP = 6;
constexpr float STICK_DEAD_ZONE = 0.15f;
constexpr float STICK_POINTER_SCALE = 8.0f;
enum PadButton : uint16_t { PAD_UP = 1u << 0, PAD_DOWN = 1u << 1, PAD_LEFT = 1u << 2, PAD_RIGHT = 1u << 3 };

// Reads the state the input records wrote (engine/input.cpp).
void pad_pointer_motion(const Pc98Session *session) {
    const SessionInputState &input = session_input_state();
    int32_t dx = 0;
    int32_t dy = 0;
    if (session->pad_mode == "mouse") {
        const uint16_t held = input.pad_buttons;
        if ((held & PAD_LEFT) && !(held & PAD_RIGHT)) dx = -PAD_POINTER_STEP;
        if ((held & PAD_RIGHT) && !(held & PAD_LEFT)) dx = PAD_POINTER_STEP;
        if ((held & PAD_UP) && !(held & PAD_DOWN)) dy = -PAD_POINTER_STEP;
        if ((held & PAD_DOWN) && !(held & PAD_UP)) dy = PAD_POINTER_STEP;
    }
    if (std::fabs(input.stick_x) > STICK_DEAD_ZONE)
        dx += static_cast<int32_t>(input.stick_x * STICK_POINTER_SCALE);
    if (std::fabs(input.stick_y) > STICK_DEAD_ZONE)
        dy += static_cast<int32_t>(input.stick_y * STICK_POINTER_SCALE);
    if (dx || dy) host_mouse_move(dx, dy);
}

int16_t saturate16(int32_t value) {
    return static_cast<int16_t>(std::clamp(value, -32768, 32767));
}

// The SoundFont synthesiser's voices over the frame's machine audio.
void mix_synthesiser(Pc98Session *session, uint32_t frames, float volume) {
    const int32_t midi_volume = session->midi_volume;
    if (session->muted || volume <= 0.0001f || midi_volume <= 0) return;
    std::lock_guard lock(session->synth_mutex);
    if (!session->synth || soundfont_synth_active_voices(session->synth) == 0) return;
    int16_t *synth = session->mix_synth.data();
    int16_t *machine = session->mix_machine.data();
    std::fill_n(synth, 2 * size_t{frames}, int16_t{0});
    soundfont_synth_render(session->synth, synth, frames, 0);
    const float gain = (static_cast<float>(midi_volume) / 100.0f) *
                       ((static_cast<float>(machine_config.vol_master) / 100.0f) * volume);
    for (size_t i = 0; i < 2 * size_t{frames}; ++i)
        machine[i] = saturate16(machine[i] + static_cast<int32_t>(static_cast<float>(synth[i]) * gain));
}

std::string drive_activity_json(uint32_t bits) {
    static constexpr const char *names[] = {"fdd0", "fdd1", "fdd2", "fdd3", "hdd0", "hdd1", "cd0"};
    std::string json = "{";
    for (uint32_t bit = 0; bit < 7; ++bit) {
        if (bit) json += ',';
        json += '"';
        json += names[bit];
        json += "\":";
        json += (bits >> bit) & 1 ? "true" : "false";
    }
    return json + "}";
}

} // namespace

int session_pacing_take(double &accumulator, float speed, double dt, double frame_seconds) {
    if (!std::isfinite(dt)) dt = 0.0;
    dt = std::clamp(dt, 0.0, SESSION_MAX_SECONDS_PER_CALL);
    accumulator += static_cast<double>(speed) * dt;
    const int limit = std::min(SESSION_MAX_FRAMES_PER_CALL, static_cast<int>(std::ceil(speed)) + 1);
    int frames = 0;
    while (frames < limit && accumulator >= frame_seconds) {
        accumulator -= frame_seconds;
        ++frames;
    }
    if (frames > 0) accumulator = std::min(accumulator, limit * frame_seconds);
    return frames;
}

double session_next_frame_seconds() {
    const uint32_t clocks = pccore_next_frame_clocks();
    // No timing yet (a machine that never reset): the 24 kHz frame.
    if (clocks == 0 || pccore.real_clock == 0) return FRAME_SECONDS_24KHZ;
    return static_cast<double>(clocks) / pccore.real_clock;
}

double session_last_frame_seconds(double planned) {
    const uint32_t clocks = pccore_last_frame_clocks();
    if (clocks == 0 || pccore.real_clock == 0) return planned;
    const double ran = static_cast<double>(clocks) / pccore.real_clock;
    // A count that no frame makes (a clock restarted mid-frame) is not time.
    return ran > 4.0 * planned ? planned : ran;
}

void session_run_frame(Pc98Session *session, bool draw, bool audio) {
    pad_pointer_motion(session);
    pccore_exec_frame(draw);
    session->frame_counter.fetch_add(1, std::memory_order_relaxed);
    // The guest switched the machine off: stopped, ready to be reset or destroyed.
    if (host_poweroff_take()) session->running = 0;

    const float volume = session->volume;
    const uint32_t n = host_audio_fetch(session->mix_machine.data(),
                                        static_cast<uint32_t>(session->mix_machine.size() / 2), session->muted, volume);
    if (audio && n > 0) {
        mix_synthesiser(session, n, volume);
        audio_ring_push(session->audio_ring, session->mix_machine.data(), n);
        session->audio_frames_made.fetch_add(n, std::memory_order_relaxed);
    }

    const uint32_t bits = host_led_take();
    if (bits != session->drive_bits) {
        session->drive_bits = bits;
        session_send_event(session, "emu_drive_activity", drive_activity_json(bits));
    }
    session_snapshot_info(session);
}

int32_t session_reset(Pc98Session *session, int32_t mode) {
    if (!session_owns_machine(session)) return -1;
    const SessionLock lock(session, "session_reset");
    if (!lock || !session->machine_active) return -1;
    if (mode == 3) {
        // GRPH + CTRL + DEL, the machine's soft reset: pressed, then released.
        for (const uint8_t code : {0x73, 0x74, 0x39, 0xB9, 0xF4, 0xF3})
            keystat_host_key(code);
        return 0;
    }
    session_keys_release();
    // A CD change still waiting would otherwise be lost by the reset.
    if (event_is_queued(EVENT_CD_CHANGE)) event_fire_now(EVENT_CD_CHANGE);
    pccore_reset();
    session_finish_power_on(session);
    return 0;
}

void session_set_paused(Pc98Session *session, int32_t paused) {
    if (!session) return;
    session->paused = paused != 0;
    // A host pauses when its app leaves the screen, and the system may then
    // end the process without another call: what the guest wrote goes to
    // its image files now, not at the next advance.
    if (paused) session_write_held_media(session, true);
}

void session_set_speed(Pc98Session *session, float speed) {
    // A speed that is not a finite number would poison the pacing for good.
    if (!session || !std::isfinite(speed)) return;
    session->speed = speed <= 0.0f ? SPEED_MAX : std::clamp(speed, SPEED_MIN, SPEED_MAX);
}

int32_t session_step_frame(Pc98Session *session) {
    if (!session_owns_machine(session)) return -1;
    const SessionLock lock(session, "session_step_frame");
    if (!lock || !session->machine_active) return -1;
    session_run_frame(session, true, true);
    return 0;
}

int32_t session_advance(Pc98Session *session, double seconds) {
    if (!session_owns_machine(session)) return -1;
    if (!session->running || session->paused) {
        // No frame will end a run of floppy layout changes: they go to
        // their image files now (a failed write-out is tried again), not
        // when the session runs again.
        session_write_held_media(session, false);
        return 0;
    }
    const float speed = session->speed;
    const SessionLock lock(session, "session_advance");
    if (!lock || !session->machine_active) return -1;
    const double planned = session_next_frame_seconds();
    const int frames = session_pacing_take(session->accumulator, speed, seconds, planned);
    int run = 0;
    while (run < frames && session->running) {
        session_run_frame(session, session_frame_drawn(run, frames),
                          session_frame_audible(run, frames, speed));
        // Machine time is what the frame ran, not what was planned: a frame
        // that changed the display timing settles the difference.
        session->accumulator += planned - session_last_frame_seconds(planned);
        ++run;
    }
    return run;
}
