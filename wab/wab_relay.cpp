// The video relay between the PC-98 display and the accelerator picture, and
// the hand-over of the accelerator's frames to the host output.
#include <cstring>
#include <memory>

#include "display/geometry.h"
#include "core/host_platform.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "wab/wab.h"

WabState wab;
WabConfig wab_config;
int32_t wab_screen_width = 640;
int32_t wab_screen_height = 480;

namespace {

constexpr int kRelayClickEffect = 2;
constexpr int32_t kFrameSide = 1600;

struct RelayWork {
    bool multi_window = false;
    bool defer_resize = false;
    bool armed = false;
    bool resize_pending = false;
    bool size_differs = false;
    int32_t last_width = 0;
    int32_t last_height = 0;
    bool click_playing = false;
    uint32_t click_end = 0;
    uint32_t clicks = 0;
    WabDisplayUpdate update = nullptr;
};
RelayWork work;
std::unique_ptr<uint32_t[]> frame_buffer;
// The board converts into this and then copies the finished frame over: one
// buffer for the session rather than one allocation per converted frame.
std::unique_ptr<uint32_t[]> work_buffer;

// A frame too small to be a real mode (the chip not yet programmed) shows
// as 640 x 480 rather than as a sliver of stale pixels.
void tell_host_size(int32_t width, int32_t height) {
    if (width < HOST_SCREEN_MIN_SIZE || height < HOST_SCREEN_MIN_SIZE) {
        width = 640;
        height = 480;
    }
    host_screen_set_width(0, width);
    host_screen_set_height(0, height);
    host_screen_size_notify();
}

// The relay's mechanical click. Its end needs no action, so no machine
// event is taken (an event slot would displace another device's event).
void play_relay_click() {
    if (machine_config.wab_relay_sound) return;
    if (work.click_playing) host_audio_effect_stop(kRelayClickEffect);
    host_audio_effect_play(kRelayClickEffect, 0);
    work.click_playing = true;
    ++work.clicks;
    work.click_end = host_clock_ms() + 30;
}

void apply_output_size(int32_t width, int32_t height) {
    wab_screen_width = width;
    wab_screen_height = height;
    wab.output_width = width;
    wab.output_height = height;
    if (wab.relay) tell_host_size(width, height);
}

} // namespace

bool wab_multi_window() {
    return work.multi_window;
}
uint8_t wab_relay_bits() {
    return wab.relay & 3;
}
bool wab_relay_active() {
    return wab.relay != 0;
}

void wab_set_display_update(WabDisplayUpdate update) {
    work.update = update;
}
uint32_t *wab_frame_buffer() {
    return frame_buffer.get();
}
uint32_t *wab_work_buffer() {
    return frame_buffer ? work_buffer.get() : nullptr;
}
uint32_t wab_relay_click_count() {
    return work.clicks;
}

const uint32_t *wab_output_frame(int32_t *width, int32_t *height) {
    if (width) *width = wab.output_width;
    if (height) *height = wab.output_height;
    return frame_buffer.get();
}

// A new session starts from a fresh relay: nothing of an earlier session's
// machine (its relay bits, a loaded configuration) carries over.
void wab_alloc_frame_buffer() {
    wab = WabState{};
    wab_config = WabConfig{};
    wab_screen_width = 640;
    wab_screen_height = 480;
    if (!frame_buffer) frame_buffer.reset(new (std::nothrow) uint32_t[size_t(kFrameSide) * kFrameSide]());
    if (!work_buffer) work_buffer.reset(new (std::nothrow) uint32_t[size_t(kFrameSide) * kFrameSide]);
    // Without both there is no accelerator picture at all.
    if (!frame_buffer || !work_buffer) wab_free_frame_buffer();
}
void wab_free_frame_buffer() {
    frame_buffer.reset();
    work_buffer.reset();
}

void wab_set_relay(uint32_t bits) {
    bits &= 3;
    if (bits == wab.relay) return;
    wab.relay = static_cast<uint8_t>(bits);
    play_relay_click();
    if (bits) {
        if (!work.multi_window) {
            wab.output_width = wab_screen_width;
            wab.output_height = wab_screen_height;
            tell_host_size(wab_screen_width, wab_screen_height);
            wab.redraw = 1;
        }
        return;
    }
    wab.reserved_a = 0;
    wab.reserved_b = 0;
    if (!work.multi_window) {
        host_screen_set_width(0, display_geometry.text_width);
        host_screen_set_height(0, display_geometry.screen_height);
        host_screen_size_notify();
    }
}

void wab_set_screen_size(int32_t width, int32_t height) {
    if (!work.multi_window) apply_output_size(width, height);
    wab.redraw = 1;
}

void wab_check_resize() {
    const int32_t w = wab.request_width;
    const int32_t h = wab.request_height;
    if (w != work.last_width || h != work.last_height) {
        if (!work.resize_pending) {
            wab.redraw = 1;
            if (work.defer_resize) {
                work.resize_pending = true;
                work.armed = false;
                return;
            }
            if (!work.multi_window) apply_output_size(w, h);
            wab.redraw = 1;
            work.last_width = w;
            work.last_height = h;
        }
        if (!work.armed) return;
    }
    if (!work.multi_window) {
        host_screen_wab_notify();
        return;
    }
    const bool differs = w != wab.output_width || h != wab.output_height;
    if (differs != work.size_differs) {
        work.size_differs = differs;
        wab.redraw = 1;
    }
}

void wab_update_frame() {
    // Without a board (disabled accelerator, destroyed chip) there is no
    // picture to convert; the host keeps what it shows.
    if (!work.update || !frame_buffer || !work_buffer || !work.update()) return;
    wab_check_resize();
    if (!work.multi_window) host_screen_copy_wab();
}

void wab_out_relay(uint16_t, uint8_t value) {
    const uint32_t v = value & 3u;
    if (v == wab.port_relay) return;
    wab.port_relay = v;
    wab_set_relay(v | wab.board_relay);
}

uint8_t wab_in_relay(uint16_t) {
    return static_cast<uint8_t>(wab.port_relay | 0xFC);
}

void wab_reset(const MachineConfig &) {
    work.armed = false;
    work.size_differs = false;
    work.last_width = work.last_height = 0;
    wab.reserved_a = wab.reserved_b = 0;
    wab.request_width = wab.request_height = 0;
    wab.board_relay = 0;
    wab_set_relay(wab.port_relay);
    wab.output_width = 640;
    wab.output_height = 480;
    wab.refresh_rate = 60;
    wab_screen_width = 640;
    wab_screen_height = 480;
    work.resize_pending = false;
    wab.redraw = 1;
}

void wab_bind() {
    iocore_attach_out(0xFAC, wab_out_relay);
    iocore_attach_in(0xFAC, wab_in_relay);
    work.multi_window = wab_config.multi_window != 0;
    work.defer_resize = wab_config.defer_resize != 0;
    wab.redraw = 1;
    work.armed = true;
}

void wab_relay_sound_init() {
    host_audio_effect_stop(kRelayClickEffect);
    work.click_end = 0;
    work.click_playing = false;
}

void wab_sanitize_loaded() {
    wab.relay &= 3;
    wab.board_relay &= 3;
    wab.port_relay &= 3;
    // The offset into the chip's 8 MiB video memory, whatever the file says.
    wab.display_offset = int32_t(uint32_t(wab.display_offset) & (kWabVideoMemorySize - 1));
}

void wab_after_load() {
    const uint8_t click_off = machine_config.wab_relay_sound;
    machine_config.wab_relay_sound = 1;
    // Turning the relay on gives the output the reset size; the saved one
    // is what the host must show again.
    const int32_t width = wab.output_width;
    const int32_t height = wab.output_height;
    wab.relay = 0;
    wab_set_relay(wab.board_relay | wab.port_relay);
    // The saved requested size stays as it is (a load followed by a save
    // gives the same file); the size check starts from the restored size.
    work.last_width = width;
    work.last_height = height;
    wab.reserved_a = wab.reserved_b = 0;
    wab_set_screen_size(width, height);
    machine_config.wab_relay_sound = click_off;
}
