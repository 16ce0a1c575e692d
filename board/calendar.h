#pragma once
// The PC-98's time sources.
//
// - The calendar keeps the guest's date and time. It runs on emulated time
//   from a stored offset to host local time (`calendar_offset`), or, with
//   "calendar_realtime", answers every read with host local time.
// - The uPD4990 calendar chip shows the calendar to the guest as a serial
//   shift register: commands and clock on port 20h, the data bit on the system
//   port 33h bit 0.
// - The timer port 128h raises IRQ 15 at 64, 32 or 16 Hz and advances the
//   BIOS's 32 Hz tick count at 0000:04F1h.
// - The ARTIC is a free-running 307.2 kHz counter at ports 5Ch-5Fh, computed
//   from the CPU clock; guests use it for short delays and timing.
#include <cstddef>
#include <cstdint>

struct MachineConfig;
struct EventItem;

// A date and time in 16-bit fields; also the layout of the host platform's
// local time record.
struct CalendarTime {
    uint16_t year;        // full, e.g. 1999
    uint16_t month;       // 1-12 (a guest may write anything 0-15)
    uint16_t weekday;     // 0-6, 0 Sunday
    uint16_t day;         // 1-31
    uint16_t hour;        // 0-23
    uint16_t minute;      // 0-59
    uint16_t second;      // 0-59
    uint16_t millisecond; // host times only; 0 in the guest's calendar
};
static_assert(sizeof(CalendarTime) == 16);

// Saved raw as chunk "CALENDAR": the layout below is the file format.
struct CalendarState {
    CalendarTime now;      // the guest's calendar, running on emulated time
    CalendarTime snapshot; // host local time for the reads of real-time mode
    uint32_t subsecond;    // in 1/564 s of machine time
    uint32_t stale;        // bit 0: snapshot older than this frame, refresh before use;
                           // bits 16-31: machine time past `subsecond`, in 1/65536 of it
};
static_assert(sizeof(CalendarState) == 40);
static_assert(offsetof(CalendarState, subsecond) == 32);

// uPD4990 port 20h bits
inline constexpr uint8_t kUpd4990Command = 0x07; // C0-C2
inline constexpr uint8_t kUpd4990Strobe = 0x08;  // STB: a rising edge runs the command
inline constexpr uint8_t kUpd4990Clock = 0x10;   // CLK: a rising edge shifts
inline constexpr uint8_t kUpd4990DataIn = 0x20;  // DATA IN

// Saved raw as chunk "uPD4990".
struct Upd4990State {
    uint8_t last;         // last value written to port 20h
    uint8_t reserved0;    // 0
    uint8_t extended;     // extended command shift register (command 7)
    uint8_t command;      // 0-7
    uint8_t data[8];      // shift register; after a time read bytes 2-7 hold the BCD time
    uint32_t position;    // bit position 63 down to 0
    uint8_t data_out;     // DATA OUT, read at port 33h bit 0
    uint8_t shift;        // shift mode enabled
    uint8_t reserved1[2]; // 0
};
static_assert(sizeof(Upd4990State) == 20);
static_assert(offsetof(Upd4990State, data) == 4);
static_assert(offsetof(Upd4990State, position) == 12);
static_assert(offsetof(Upd4990State, data_out) == 16);

// Timer port 128h, saved raw as chunk "uPD4990HRT".
struct Upd4990HrtState {
    uint32_t rate;        // interrupts per second: 64, 32, 16, or 0 = off
    uint32_t running;     // non-zero while the event re-arms itself
    uint32_t tick_enable; // base_clock >> 5 at reset, never 0
    // The two dividers of the 64 Hz event, cleared at reset. They travel in
    // the record so that a loaded machine raises IRQ 15 and steps the BIOS
    // tick count on the same events as the one that was saved (a state of a
    // build that kept them outside holds 0 here: both restart).
    uint32_t irq_divider;  // events since the last IRQ 15 (0 right after one was raised)
    uint32_t tick_divider; // events since the last tick: the count runs at half the event rate
};
static_assert(sizeof(Upd4990HrtState) == 20);

// Saved raw as chunk "ARTIC".
struct ArticState {
    int32_t stamp;    // CPU time, in half clocks, up to which `counter` is current
    uint32_t counter; // 307.2 kHz ticks; the guest sees bits 0-23
};
static_assert(sizeof(ArticState) == 8);

extern CalendarState calendar_state;
extern Upd4990State upd4990_state;
extern Upd4990HrtState upd4990_hrt;
extern ArticState artic_state;

// Calendar. Power-on (after the binds): host local time moved by
// `calendar_offset`. Once per frame: the frame's machine time, `clocks` CPU
// clocks of pccore.real_clock a second.
void calendar_reset();
void calendar_tick(uint32_t clocks);
// Six bytes: BCD year 00-99, month x 16 + weekday, BCD day, hour, minute,
// second. Set: years below 80 are 20xx; unless in real-time mode the new
// offset to host time is kept in `calendar_offset`. Get: in real-time mode
// host local time.
void calendar_set_bcd(const uint8_t bcd[6]);
void calendar_get_bcd(uint8_t bcd[6]);
void calendar_get_datetime(CalendarTime *out);
// Seconds since 1 January of year 0 (proleptic Gregorian). A month outside
// 1-12 counts as the nearest valid month.
int64_t calendar_to_seconds(const CalendarTime &time);

// uPD4990 and timer port 128h. The reset sets the timer to 32 Hz; the bind
// attaches ports 20h (and its even mirrors up to 2Eh), 22h and 128h and books
// the timer event when the timer runs, so a loaded state keeps its rate.
void upd4990_reset(const MachineConfig &config);
void upd4990_bind();
// Event slot 34: 64 times per emulated second while the timer runs.
void upd4990_hrt_event(EventItem *item);

// ARTIC: ports 5Ch-5Fh.
void artic_reset(const MachineConfig &config);
void artic_bind();
// The counter read as one word at 5Ch-5Fh: bits 0-15 at 5Ch/5Dh, 8-23 at 5Eh/5Fh.
uint16_t artic_read16(uint16_t port);
// Once per frame: folds the elapsed ticks into the counter, so the stamp never
// falls far enough behind for the 32-bit clock difference to wrap.
void artic_frame_step();

// Where the calendar reads host local time; returns 0, or non-zero when no
// time could be had (the calendar then takes 1 January 2000). The default
// asks the C library; the session points it at the host platform's clock,
// and tests at a fixed time.
using CalendarHostClock = int (*)(CalendarTime *out);
extern CalendarHostClock calendar_host_localtime;
