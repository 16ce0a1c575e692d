#pragma once
// The host platform layer: the plain functions through which the emulated
// machine reaches the outside world. The display draws into the host screen,
// the sound stream hands its samples to the host sound layer, the bus mouse
// and the joystick ports read the pointer and the pad, serial, printer and
// MIDI ports talk to communication end points, drives light their activity
// lamps, and the calendar and the key repeat read the clocks.
//
// Everything here is process-wide and belongs to whichever session owns the
// machine. It runs on the thread that runs the machine, under session_mutex,
// except where a comment says otherwise.
#include <cstdint>

struct Pc98Session;

// ---------------------------------------------------------------------------
// Log

inline constexpr int32_t kHostLogInfo = 1;
inline constexpr int32_t kHostLogError = 2;

// The machine's one line to the host's log: `text` at `level` to the session
// that owns the machine (none: dropped). With `once`, a text goes out once a
// session: for conditions a guest can cause at every step.
void host_log(int32_t level, const char *text, bool once = false);

// ---------------------------------------------------------------------------
// Text hook (the session's capture of the text the guest shows; the display
// feeds it glyph by glyph)

// Ends the current block, handing it to the sink.
void texthook_flush();
// Nothing to release on this platform; forgets the gather state.
void texthook_close();

// ---------------------------------------------------------------------------
// Clocks

// The monotonic clock in milliseconds, wrapping at 32 bits.
uint32_t host_clock_ms();

struct HostDateTime {
    uint16_t year;    // full year, e.g. 2024
    uint16_t month;   // 1-12
    uint16_t weekday; // 0-6, 0 Sunday
    uint16_t day;     // 1-31
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

// The host's local wall-clock time: 0, or 1 for a null record.
int host_localtime(HostDateTime *out);

// ---------------------------------------------------------------------------
// Pointer (read by the bus mouse and the emulator system port)

// Button byte: a bit set means released.
inline constexpr uint8_t HOST_MOUSE_LEFT = 0x80;
inline constexpr uint8_t HOST_MOUSE_RIGHT = 0x20;
inline constexpr int32_t HOST_MOUSE_MOTION_LIMIT = 32000;

// Button codes of host_mouse_button.
enum HostMouseButton : int {
    HOST_MOUSE_LEFT_DOWN = 0,
    HOST_MOUSE_LEFT_UP = 1,
    HOST_MOUSE_RIGHT_DOWN = 2,
    HOST_MOUSE_RIGHT_UP = 3,
};

void host_mouse_reset();                      // no motion, both buttons released
void host_mouse_move(int32_t dx, int32_t dy); // accumulated, each axis clamped to +-32000
int host_mouse_button(int code);              // 1, or 0 for an unknown code
// Copies the motion gathered since the last clearing read into the non-null
// pointers; a non-zero `clear` starts a new gathering. Returns the button byte.
uint8_t host_mouse_read(int16_t *x, int16_t *y, int clear);

// ---------------------------------------------------------------------------
// Pad (read by the sound boards' joystick ports); active low, FFh = idle

void host_pad_init();
void host_pad_reset();
void host_pad_set(uint8_t bits);
uint8_t host_pad_read();
int host_pad_available(); // always 1

// ---------------------------------------------------------------------------
// Communication end points for the serial, printer and MIDI ports

// Messages of HostCommDevice::message.
enum HostCommMessage : uint32_t {
    HOST_COMM_RESET = 0,
    HOST_COMM_SET_STATE = 1,
    HOST_COMM_GET_STATE = 2,
    HOST_COMM_SET_DTR_RTS = 3,
    HOST_COMM_SET_SPEED = 4,
    HOST_COMM_COMMAND_CHANGED = 6,
    HOST_COMM_RECEIVE_ENABLED = 7,
    HOST_COMM_READ_LINE_ERRORS = 8,
    HOST_COMM_INTERFACE_RESET = 9,
};

enum HostCommConnection : uint32_t {
    HOST_COMM_NONE = 0,
    HOST_COMM_MIDI = 2,
};

// Port ids of host_comm_create.
enum HostCommPort : uint32_t {
    HOST_COMM_RS232C = 0,
    HOST_COMM_PC9861K_CH1 = 1,
    HOST_COMM_PC9861K_CH2 = 2,
    HOST_COMM_PRINTER = 3,
    HOST_COMM_MPU98II = 4,
    HOST_COMM_SMPU98_A = 5,
    HOST_COMM_SMPU98_B = 6,
};

// An end point: what it is connected to, then its operations, each taking
// the device first.
struct HostCommDevice {
    uint32_t connection;                                     // HostCommConnection
    uint32_t (*read)(HostCommDevice *device, uint8_t *byte); // bytes read
    uint32_t (*write)(HostCommDevice *device, uint8_t byte); // bytes taken
    uint8_t (*write_retry)(HostCommDevice *device);          // 1: the last write may be retried
    void (*begin_block)(HostCommDevice *device);             // no-op on this platform
    void (*end_block)(HostCommDevice *device);               // no-op on this platform
    uint32_t (*ready)(HostCommDevice *device);               // 1
    uint8_t (*status)(HostCommDevice *device);               // line status byte
    intptr_t (*message)(HostCommDevice *device, uint32_t message, intptr_t parameter);
    void (*release)(HostCommDevice *device);
};

// The MIDI byte sink: the session that owns the machine takes every byte the
// MIDI ports send.
using HostMidiSink = void (*)(Pc98Session *session, uint8_t byte);
void host_midi_set_sink(HostMidiSink sink, Pc98Session *session);

void host_comm_init();
// Ports 4-6 (the MIDI interfaces) get a MIDI device of their own; every other
// port, and a MIDI port when no memory is left, the one shared inert device.
HostCommDevice *host_comm_create(uint32_t port, uint32_t parameter);
void host_comm_release(HostCommDevice *device);

// ---------------------------------------------------------------------------
// Status flags and drive-activity lamps

// Drive-activity bits: floppy drives 0-3, IDE/SASI units 0-3 (unit 2 is also
// the CD-ROM drive), SCSI units 20h-23h.
inline constexpr uint32_t HOST_LED_FDD0 = 1u << 0;
inline constexpr uint32_t HOST_LED_IDE0 = 1u << 4;
inline constexpr uint32_t HOST_LED_SCSI0 = 1u << 8;

void host_status_reset();            // status and drive-activity bits cleared
void host_led_clear();               // drive-activity bits cleared
void host_status_set(uint32_t bits); // change flags recorded by the devices
void host_led_fdd(uint32_t drive);   // floppy drive 0-3 (low byte)
void host_led_sxsi(uint32_t unit);   // IDE/SASI 0-3, SCSI 20h-23h (low byte)
uint32_t host_led_take();            // the bits gathered since the last take
uint32_t host_status_bits();         // the change flags (nothing reads them here)
void host_machine_reset_notify();
void host_cdrom_notify(int drive);
// A floppy image that the drive refused when it was to go in (drive 0-3):
// the host's bay for it is emptied and the refusal reported.
void host_floppy_insert_failed(int drive);
// An image in use was replaced on the host (floppy drive 0-3, or a hard-disk
// drive number 00h-03h, 20h-27h) and has left its drive: the host's bay for
// it is emptied and the host told.
void host_media_replaced(bool floppy, uint32_t drive);
void host_sysport_flag_set();
void host_sysport_flag_clear();
// The guest asked the system port to switch the machine off. The session
// takes the request at the end of the frame and stops running (as
// session_stop does); the machine itself is never torn down mid-frame.
void host_poweroff_request();
// True once after a request; clears it.
bool host_poweroff_take();

int host_platform_init(); // 0

// No host fonts on this platform: the font generator gets nothing to draw with.
struct HostFont;
HostFont *host_font_create(const char *name, int size);
const uint8_t *host_font_get_glyph(HostFont *font, uint32_t code);
void host_font_destroy(HostFont *font);
// The host program's own folder: always the empty text.
void host_empty_text(char *buffer, uint32_t size);

// ---------------------------------------------------------------------------
// Host screen: two process-wide buffers of the largest size. The display
// renders 0x00RRGGBB words into the draw buffer; the end of a drawn frame
// converts it into the output buffer of R, G, B, FFh bytes the host reads.

inline constexpr int32_t HOST_SCREEN_MAX_WIDTH = 1640;
inline constexpr int32_t HOST_SCREEN_MAX_HEIGHT = 1200;
inline constexpr int32_t HOST_SCREEN_MIN_SIZE = 64;
inline constexpr int32_t HOST_SCREEN_DEFAULT_WIDTH = 640;
inline constexpr int32_t HOST_SCREEN_DEFAULT_HEIGHT = 400;
inline constexpr int32_t WAB_FRAME_PITCH = 1600; // pixels between accelerator frame rows

// The work surface lent to the display. Lines are packed: line y starts y x
// width x 4 bytes in.
struct ScreenSurface {
    uint32_t *pixels;        // the draw buffer
    int32_t bytes_per_pixel; // 4
    int32_t bytes_per_line;  // width x 4
    int32_t width;
    int32_t height;
    int32_t bits_per_pixel; // 32
    int32_t extension;      // 0
};

void host_screen_init();
int host_screen_open(int ignored); // 0
// Leaves the buffers allocated: a frame the host still holds stays valid
// until the library is unloaded.
void host_screen_close();
void host_screen_resize(int32_t width, int32_t height);
void host_screen_get_size(int32_t *width, int32_t *height);
void host_screen_set_width(int ignored, int32_t width);
void host_screen_set_height(int ignored, int32_t height);
ScreenSurface *host_screen_lock();
void host_screen_unlock(ScreenSurface *surface);
void host_screen_refresh();
void host_screen_copy_wab();
void host_screen_size_notify();
void host_screen_wab_notify();
// The output buffer (R, G, B, FFh bytes) with its size and frame counter;
// each out pointer may be null. Safe from any thread; the contents may be
// replaced while the host reads them.
const uint8_t *host_screen_get_frame(int32_t *width, int32_t *height, uint64_t *counter);
// Copies the finished frame (RGBA, width x 4 bytes a line) into buffer when
// it holds the whole frame, never while a frame is being written; returns
// the frame's size in bytes. Safe from any thread.
uint32_t host_screen_copy_frame(uint8_t *buffer, uint32_t size, int32_t *width, int32_t *height);
// The accelerator's finished frame (B, G, R, x pixels, rows WAB_FRAME_PITCH
// apart) into the output buffer at the accelerator's output size; a size
// below 64 or above the limits gives 640 x 480. Used by host_screen_copy_wab.
void host_screen_show_accelerator(const uint32_t *frame, int32_t width, int32_t height);
// One draw-buffer word 0x00RRGGBB as the output word of bytes R, G, B, FFh.
inline constexpr uint32_t host_screen_rgba(uint32_t word) {
    return ((word >> 16) & 0xFF) | (word & 0xFF00) | ((word & 0xFF) << 16) | 0xFF000000u;
}

// ---------------------------------------------------------------------------
// Host sound layer: the sound stream's output side.

inline constexpr uint32_t HOST_AUDIO_BLOCK_MIN = 128;
inline constexpr uint32_t HOST_AUDIO_BLOCK_MAX = 4096;

// Frames per machine frame at `rate`: rate / 56.4 rounded, within 128..4096.
uint32_t host_audio_block_for_rate(uint32_t rate);

void host_audio_set_block(uint32_t frames); // taken when 64..4096
int host_audio_init();                      // 0
// Called by the sound stream when it is created; the buffer length is not
// used. Returns the block size, the sound stream's buffer length in frames.
uint32_t host_audio_open(uint32_t rate, uint32_t buffer_ms);
void host_audio_close();
void host_audio_shutdown();
// The frame's samples from the sound stream as interleaved 16-bit stereo,
// scaled by the master volume and `volume`, zeros when muted. At most one
// block; returns the frames written (0 while the output is closed).
uint32_t host_audio_fetch(int16_t *dest, uint32_t frames, bool muted, float volume);
// 32-bit mixed samples to 16-bit with a gain: a saturating copy at unity,
// zeros when `silent`. `count` is the number of samples (2 per frame).
void host_audio_convert(int16_t *dest, const int32_t *src, uint32_t count, bool silent, float gain);
void host_audio_reset();
void host_audio_play();
void host_audio_stop();
void host_audio_sync();
void host_audio_board_notify();
// No effect sounds (seek noise, relay clicks) on this platform.
int host_audio_effect_play(int effect, int parameter);
void host_audio_effect_stop(int effect);
