#pragma once
// The 8253 interval timer of the PC-98: channel 0 is the system timer
// (IRQ 0), channel 1 the beeper, channel 2 the RS-232C baud clock. It counts
// the base clock (1.9968 or 2.4576 MHz), so one count lasts
// pccore.multiplier CPU clocks. Counting is not simulated tick by tick: a
// running channel books an event slot for the moment its count runs out,
// and a live count is worked out from the slot's remaining clocks. Two more
// channel records serve the 8253-style timers of sound boards.
#include <cstddef>
#include <cstdint>

struct MachineConfig;
struct EventItem;

// PitChannel.ctrl: the channel's control word bits 0-5
//   bit 0     BCD (kept, not honoured)
//   bits 1-3  mode M0-M2
//   bits 4-5  RW: 1 low byte, 2 high byte, 3 low then high, 0 counter latch
//   bit 6     a control word was written and no count yet
inline constexpr uint8_t kPitCtrlNoCount = 0x40;

// PitChannel.flags
inline constexpr uint8_t kPitReadHigh = 0x01;    // next read returns the high byte
inline constexpr uint8_t kPitWriteHigh = 0x02;   // next write is the high byte
inline constexpr uint8_t kPitLatchSecond = 0x04; // latched count still valid for the second byte
inline constexpr uint8_t kPitStatusLatched = 0x08;
inline constexpr uint8_t kPitCountLatched = 0x10;
inline constexpr uint8_t kPitArmed = 0x20; // an expiry raises the output

// PitChannel.kind
enum PitKind : uint8_t {
    PIT_SYSTEM = 0,
    PIT_BEEP = 1,
    PIT_RS232C = 2,
    PIT_BOARD14 = 3, // PC-9801-14 board timer
    PIT_AMD98 = 4,   // AMD-98 timer
};

struct PitChannel {
    uint8_t ctrl;   // control word, see above
    uint8_t kind;   // PitKind
    uint8_t flags;  // kPit* flags
    uint8_t status; // latched status (the ctrl byte)
    uint16_t count; // the count last written
    uint16_t latch; // latched count
};
static_assert(sizeof(PitChannel) == 8);

// Saved raw (chunk "PIT").
struct PitState {
    PitChannel ch[5]; // PitKind order
};
static_assert(sizeof(PitState) == 40);

extern PitState pit;

// Power-on: channel 0 in mode 3 running from now, channel 1 at the beeper's
// default pitch, the others in mode 3.
void pit_reset(const MachineConfig &config);
// Ports 71h-77h (and their copies at 79h-7Fh) and 3FD9h-3FDFh.
void pit_bind();

// The channel operations the sound boards' timers share.
void pit_set_control(PitChannel &ch, uint8_t value);
// Returns 0 when the count is complete and counting (re)starts, 1 when the
// channel must not be restarted (first byte of a pair, or a one-shot mode 1
// or 5 already armed).
int pit_write_count(PitChannel &ch, uint8_t value);
uint8_t pit_read_count(PitChannel &ch);
// The live count, from the channel's event slot.
uint16_t pit_get_count(const PitChannel &ch);

// Tells the host serial port the baud rate of channel 2 at this count.
void pit_rs232c_speed(uint16_t count);

// Event callbacks: slot 1 "epit", slot 2 "ebep", slot 3 "ers1".
void pit_system_timer_event(EventItem *item);
void pit_beep_event(EventItem *item);
void pit_rs232c_event(EventItem *item);
