#pragma once
// Services of the window accelerator (relay board and Cirrus Logic chip) that
// the machine core calls.
#include <cstddef>
#include <cstdint>

struct MachineConfig;

// The relay between the PC-98 display and the accelerator picture (chunk
// "WAB"). While `relay` is non-zero the accelerator owns the host screen.
struct WabState {
    uint8_t relay;  // bits 0-1; 0 shows the PC-98 display
    uint8_t redraw; // the accelerator picture must be converted again
    uint8_t reserved0[2];
    int32_t request_width; // size of the last converted accelerator frame
    int32_t request_height;
    int32_t output_width; // size currently given to the host output
    int32_t output_height;
    int32_t refresh_rate; // 60 after reset, not read
    uint32_t reserved_a;
    uint32_t reserved_b;
    uint32_t board_relay;   // bit 0 port 40E1h, bit 1 board register 3
    uint32_t port_relay;    // bits 0-1 written to port FACh
    int32_t display_offset; // byte offset into video memory of the shown frame
};
static_assert(sizeof(WabState) == 44);
static_assert(offsetof(WabState, board_relay) == 32);
extern WabState wab;

// Carried configuration of the relay (chunk "WABCFG"); only a state load
// writes it, so a fresh machine runs single-window with no deferred resize.
struct WabConfig {
    uint32_t word0;
    uint32_t word1;
    uint32_t multi_window; // the accelerator has a host window of its own
    uint32_t defer_resize; // the first size change freezes the output size
    uint32_t word4;
    uint32_t word5;
    uint32_t word6;
};
static_assert(sizeof(WabConfig) == 28);
extern WabConfig wab_config;

// Accelerator output size; survives while the PC-98 display is shown.
extern int32_t wab_screen_width;
extern int32_t wab_screen_height;

// The accelerator has its own window (the PC-98 screen is still drawn).
bool wab_multi_window();
// The relay bits that give the host screen to the accelerator (0: the PC-98 display).
uint8_t wab_relay_bits();
// Per-frame step while the relay shows the accelerator: converts a new
// frame through the board's display-update callback and hands it to the host.
void wab_update_frame();
// Applies a changed requested size (wab.request_width/height).
void wab_check_resize();
// Takes a new accelerator output size.
void wab_set_screen_size(int32_t width, int32_t height);

// The board's frame conversion: writes a frame into the frame buffer and its
// size into wab.request_width/height, and answers non-zero; 0 means no new frame.
using WabDisplayUpdate = int (*)();
void wab_set_display_update(WabDisplayUpdate update);
// The frame buffer (WAB_FRAME_PITCH-pixel rows of B, G, R, x); null while
// the session holds none.
uint32_t *wab_frame_buffer();
// The board's working frame, as large as the frame buffer and allocated with
// it; null while there is no frame buffer.
uint32_t *wab_work_buffer();
// The chip's video memory buffer, whatever the model uses of it; the
// relay's display offset lies inside it.
inline constexpr uint32_t kWabVideoMemorySize = 8u << 20;

// Relay clicks played since the session started (a click per relay change
// unless the click is switched off).
uint32_t wab_relay_click_count();

// Port FACh.
void wab_out_relay(uint16_t port, uint8_t value);
uint8_t wab_in_relay(uint16_t port);

// State file: the relay bits of a loaded "WAB" are brought into range before
// the machine is rebuilt; after the rebuild the relay and the output size are
// applied again without a click.
void wab_sanitize_loaded();
void wab_after_load();

// Members of the C-bus lists.
void clvga_reset(const MachineConfig &config);
void clvga_bind();
void wab_reset(const MachineConfig &config);
void wab_bind();

// Session life cycle: chip state and video memory, accelerator frame buffer.
void clvga_create();
void clvga_destroy();
void wab_alloc_frame_buffer();
void wab_free_frame_buffer();

// The host screen's view of the relay: true while either relay bit (the
// internal relay or the board relay) hands the screen to the accelerator.
bool wab_relay_active();
// The accelerator's finished frame (B, G, R, x pixels, rows 1600 pixels
// apart) and its output size; null while no frame buffer is allocated.
const uint32_t *wab_output_frame(int32_t *width, int32_t *height);

// Power-on and CPU-reset paths.
void wab_relay_sound_init();
void wab_set_relay(uint32_t bits);
void clvga_update_windows();
void clvga_reset_vram();

// The board record `ClvgaBoardState` (`clvga_board`) is declared with the
// memory map's window seams in bus/memory_seams.h.

// The chip state; null until clvga_create made it.
struct ClvgaState;
extern ClvgaState *clvga;

// Word and dword port access of the external boards (models 100h-103h,
// 200h-203h), and the C44h window register of the built-in ones.
bool clvga_is_board_port(uint16_t port);
void clvga_board_out_w(uint16_t port, uint16_t value);
uint16_t clvga_board_in_w(uint16_t port);
void clvga_board_out_d(uint16_t port, uint32_t value);
uint32_t clvga_board_in_d(uint16_t port);
void clvga_set_linear_window(uint32_t address);
// The system port's accelerator command: re-configures for `model` (0: the
// board's default) and answers `model` as given.
uint16_t sysport_change_accelerator(uint16_t model);
