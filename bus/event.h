#pragma once
// Clock-driven event scheduler.
//
// Devices that must act at a future moment of emulated time book one of the
// numbered slots with a clock count and a callback. The CPU runs in slices
// that end at the earliest booked event, so every event fires on its exact
// clock. Times are CPU clocks (pccore.real_clock per second). The scheduler
// shares `slice_clock` (length granted to the running slice) and
// `remain_clock` (clocks still to run in it) with the CPU record.
#include <cstdint>

enum EventId : uint32_t {
    EVENT_SCREEN = 0,           // display period and vertical retrace
    EVENT_PIT_SYSTEM = 1,       // interval timer channel 0, system timer
    EVENT_PIT_BEEP = 2,         // interval timer channel 1, beeper
    EVENT_PIT_RS232C = 3,       // interval timer channel 2, RS-232C clock
    EVENT_BOARD_TIMER = 4,      // PC-9801-14 board timer, AMD-98 timer
    EVENT_FM1_TIMER_A = 5,      // timers of the first FM chip
    EVENT_FM1_TIMER_B = 6,
    EVENT_FM2_TIMER_A = 7,      // timers of the second FM chip
    EVENT_FM2_TIMER_B = 8,
    EVENT_MOUSE = 13,           // bus mouse
    EVENT_KEYBOARD = 14,        // keyboard interface
    EVENT_MIDI_ACK = 15,        // MPU-PC98II and S-MPU98 acknowledge
    EVENT_MIDI_TIMER = 16,      // MPU-PC98II and S-MPU98 timer
    EVENT_PIC_TIMER_MASK = 17,  // short life of a masked timer request
    EVENT_S98 = 18,             // S98 sound log (only ever cancelled)
    EVENT_CS4231 = 19,          // CS4231 DMA
    EVENT_GDC_DRAW = 20,        // GDC drawing busy
    EVENT_FDD_SEEK = 21,        // floppy seek and accelerator relay sound
    EVENT_FDC = 22,             // floppy controller
    EVENT_PC9861K_CH1 = 23,     // PC-9861K channels
    EVENT_PC9861K_CH2 = 24,
    EVENT_PCM86 = 25,           // PCM86
    EVENT_IDE = 26,             // IDE
    EVENT_SCSI = 27,            // SCSI
    EVENT_CD_CHANGE = 28,       // CD media change
    EVENT_SB16 = 29,            // Sound Blaster 16 DMA
    EVENT_TIMER_PORT = 34,      // timer port 128h
    EVENT_SLOTS = 35,
};

// EventItem.flags
inline constexpr uint32_t kEventFired = 0x02; // callback runs after a real expiry
inline constexpr uint32_t kEventKeep = 0x04;  // left set by a callback: call again after the next slice

// How event_set counts its clocks.
enum EventMode : int {
    EVENT_FROM_LAST = 0, // after the item's previous expiry (periodic re-arm, no drift)
    EVENT_FROM_NOW = 1,  // from the current clock
};

// The longest slice the scheduler grants when nothing is booked earlier.
inline constexpr int32_t kEventMaxSlice = 0x400000;

struct EventItem;
using EventCallback = void (*)(EventItem *item);

struct EventItem {
    int32_t clocks;         // left until expiry, from the start of the slice; <= 0 once expired
    uint32_t flags;         // kEventFired, kEventKeep
    EventCallback callback; // or null
    void *user;             // free for the owner (the FM timers keep their chip here)
};

struct EventQueue {
    uint32_t queued;               // entries in `queue`
    uint32_t fired;                // entries in `fired`
    EventId queue[EVENT_SLOTS];    // booked slots by ascending clocks, booking order on ties
    EventId fired_list[EVENT_SLOTS]; // slots whose callbacks are due
    EventItem items[EVENT_SLOTS];  // indexed by slot
};

extern EventQueue event_queue;

// Clears the whole queue: counts, lists and items.
void event_reset_all();
// Books slot `id` (moving it when already queued). The earliest booking cuts
// the running slice so that the CPU stops exactly there.
void event_set(EventId id, int32_t clocks, EventCallback callback, EventMode mode);
// event_set in milliseconds of emulated time (pccore.real_clock / 1000 clocks
// each); the delay is capped at 7FFFFFFFh - real_clock clocks, and a negative
// count takes that cap too.
void event_set_ms(EventId id, int32_t ms, EventCallback callback, EventMode mode);
// Removes the slot from the queue; the item is left as it is.
void event_cancel(EventId id);
bool event_is_queued(EventId id);
// Calls the slot's callback now, without the fired flag, queue untouched.
void event_fire_now(EventId id);
// Clocks from now until the slot expires, or -1 when it is not queued.
int32_t event_remaining(EventId id);
// Ends the running slice after the current instruction, counting only the
// clocks actually run; for changes the CPU must see at once.
void event_force_exit();
// Charges the finished slice to the queue, grants the next slice and calls the
// callbacks of expired slots. Ends the frame when slot 0 is not booked.
void event_progress();
// Rescales every pending delay and the running slice after the clock
// multiplier changed from `old_multiplier` to `new_multiplier`.
void event_rescale(uint32_t old_multiplier, uint32_t new_multiplier);
// The CPU clock count (slice start + the part of the slice run) that
// event_rescale with the same multipliers will leave: the part already run
// is rescaled with the slice, so devices that stamp CPU clocks can re-base
// their stamps on it.
uint32_t event_rescaled_clock(uint32_t old_multiplier, uint32_t new_multiplier);
