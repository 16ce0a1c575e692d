#pragma once
// The PC-98 bus mouse interface.
//
// An 8255 at the odd ports 7FD9h-7FDFh: the guest latches the motion counters
// through port C, reads them a nibble at a time with the buttons through port
// A, and enables a periodic interrupt on IRQ 13 whose rate (120, 60, 30 or 15
// per second) is set at BFDBh. The host reports pointer motion once per frame;
// the interface spreads each frame's motion evenly over the frame's emulated
// time, so a guest that polls often sees smooth movement rather than one jump
// per frame.
#include <cstddef>
#include <cstdint>

struct MachineConfig;
struct EventItem;

// MouseState.port_c (the outputs the guest drives)
inline constexpr uint8_t kMouseLatch = 0x80;      // HC: a rising edge latches the counters
inline constexpr uint8_t kMouseSelectY = 0x40;    // SXY: read Y instead of X
inline constexpr uint8_t kMouseHighNibble = 0x20; // SHL: read bits 4-7 instead of 0-3
inline constexpr uint8_t kMouseIntDisable = 0x10; // INT: set masks the periodic interrupt

// MouseState.mode (the last 8255 mode word)
inline constexpr uint8_t kMouseModePortAIn = 0x10;   // port A input
inline constexpr uint8_t kMouseModePortCHiIn = 0x08; // port C upper half input
inline constexpr uint8_t kMouseModePortBIn = 0x02;   // port B input
inline constexpr uint8_t kMouseModePortCLoIn = 0x01; // port C lower half input

// Saved raw as chunk "MOUSE": the layout below is the file format.
struct MouseState {
    uint8_t port_a;       // last value written to port A
    uint8_t port_b;       // last value written to port B
    uint8_t port_c;       // kMouseLatch | kMouseSelectY | kMouseHighNibble | kMouseIntDisable
    uint8_t mode;         // kMouseMode* bits of the last mode word
    uint32_t stamp;       // CPU time up to which the frame's motion has been spread
    uint32_t int_period;  // real_clock / 120: clocks between interrupts at rate 0
    uint32_t motion_unit; // real_clock / 56400: clocks of 1/56,400 s
    int16_t counted[2];   // X, Y motion counted since the last latch
    int16_t pending[2];   // X, Y of this frame's host motion not yet spread
    int16_t frame[2];     // X, Y host motion of this frame
    int16_t latched[2];   // X, Y frozen by the last latch
    uint8_t rate;         // interrupt rate 0-3: period << rate
    uint8_t rapid;        // A0h toggled at each spread step (rapid-fire buttons)
    uint8_t buttons;      // host buttons: bit 7 left, bit 5 right, 0 = pressed
    uint8_t reserved;     // 0
};
static_assert(sizeof(MouseState) == 36);
static_assert(offsetof(MouseState, stamp) == 4);
static_assert(offsetof(MouseState, counted) == 16);
static_assert(offsetof(MouseState, latched) == 28);
static_assert(offsetof(MouseState, rate) == 32);

extern MouseState mouse_state;

// Power-on: port C F0h (interrupt masked), mode 93h, periods from the current
// real clock, latched counters -1.
void mouse_reset(const MachineConfig &config);
// Ports 7FD9h-7FDFh and BFDBh. Also recomputes the periods from pccore, so a
// loaded state always runs on the current clock.
void mouse_bind();
// Recomputes the interrupt period and motion unit after a clock change.
void mouse_update_clock();
// Once per frame, at the start of the frame: takes in the host pointer.
void mouse_sync_host();
// Event slot 13 ("emus"): the periodic interrupt.
void mouse_event(EventItem *item);

// Where the interface reads the host pointer: motion since the last read (either
// pointer may be null; a non-zero `clear` resets the host's accumulation) and
// the button byte (bit 7 left, bit 5 right, set = released). The default
// reports no motion and both buttons released; the session points it at the
// host platform's pointer, and tests at a fixture.
using MouseHostRead = uint8_t (*)(int16_t *x, int16_t *y, int clear);
extern MouseHostRead mouse_host_read;
