#pragma once
// Roland MPU-PC98II: the C-bus MIDI interface with the MPU-401 command set.
// A data port and a command/status port at the jumpered base, one interrupt
// line; UART mode passes data bytes straight to MIDI out, intelligent mode
// answers commands with an acknowledge byte, sends clock-to-host bytes and
// runs the play sequencer of eight tracks and a conductor. MIDI out is host
// MIDI port 4. The S-MPU98 (midi/smpu98.h) carries the same MPU-401 fields.
#include <cstddef>
#include <cstdint>

struct EventItem;
struct HostCommDevice;

// A parser for bytes that follow a command: a short MIDI message, a system
// message, or (for the conductor) timing and command bytes.
// flags: bit 7 first byte expected, bit 5 system message, bit 4 short
// message, bit 3 parameter expected; conductor only: bit 0 timing byte
// expected, bit 1 command expected.
struct MpuMessageParser {
    uint8_t flags;
    uint8_t countdown; // conductor only: ticks until its next command
    uint8_t command;   // the command whose data follows
    uint8_t running_status;
    uint32_t count;  // bytes held, at most 512
    uint32_t length; // bytes the message needs
    uint8_t buffer[512];
};
static_assert(sizeof(MpuMessageParser) == 524);

// One play track: the next message and when it is due.
struct MpuTrack {
    uint8_t countdown; // ticks until the stored message is due
    uint8_t count;     // message bytes held, at most 4
    uint8_t remaining; // message bytes still to come
    uint8_t running_status;
    uint8_t spare[3];
    uint8_t message[4];
};
static_assert(sizeof(MpuTrack) == 11);

// The MPU-401 part of both interfaces, from the acknowledge period to the
// conductor; saved raw inside their records.
struct MpuCore {
    uint32_t ack_period;      // clocks between acknowledge steps
    uint32_t tick_period;     // clocks per sequencer tick
    uint8_t scan_position;    // 0 idle, 1 conductor, 2-9 tracks 0-7
    uint8_t pending_request;  // F0h + track or F9h waiting to be read; 0 none
    uint8_t c2h_countdown;    // ticks to the next clock-to-host byte
    uint8_t c2h_index;        // next interval, used modulo 4
    uint8_t c2h_intervals[4]; // ticks between FDh bytes, in rotation
    uint8_t active_tracks;    // bit t: track t plays
    uint8_t status;           // bit 6: not ready for data
    uint8_t uart_mode;        // MPU-PC98II: non-zero in UART mode; S-MPU98: 0 intelligent, 1 UART, 2 native
    uint8_t switches1;        // bit 0 playing, bit 7 conductor on
    uint8_t switches2;        // bit 1 tick ignores the timebase factor, bit 2 clock to host
    uint8_t tempo;            // beats per minute
    uint8_t relative_tempo;   // 40h = 1.0
    uint8_t tempo_answer;     // answer of AFh
    uint8_t timebase_factor;  // 2-8: ticks per beat / 24
    uint8_t track_data_state; // bit 0 timing byte, bit 1 first message byte, bit 2 collecting
    uint8_t pending_ticks;    // ticks that arrived while a scan waited
    uint8_t clock_source;     // 0-2
    uint8_t metronome;        // 0-2
    uint8_t clocks_per_beat;
    uint8_t beats_per_measure;
    uint8_t counter_mask;       // parameter EDh
    uint32_t acceptance_mask;   // parameters EEh (low byte) and EFh (second byte)
    uint32_t receive_count;     // bytes in the receive queue, at most 128
    uint32_t receive_position;  // read position, 0-127
    uint8_t receive_queue[128]; // ring of bytes for the data port
    MpuMessageParser command;   // data that follows commands at the command port
    MpuTrack tracks[8];
    MpuMessageParser conductor; // its countdown is the conductor's
};
static_assert(sizeof(MpuCore) == 1308);
static_assert(offsetof(MpuCore, acceptance_mask) == 32);
static_assert(offsetof(MpuCore, command) == 172);
static_assert(offsetof(MpuCore, tracks) == 696);
static_assert(offsetof(MpuCore, conductor) == 784);

// Chunk "MPU98II", saved raw.
struct Mpu98iiState {
    uint8_t enabled; // option "mpu_enable"
    uint8_t spare0;
    uint16_t base;      // C0D0h + (option >> 4) x 400h
    uint8_t irq;        // 3, 5, 6 or 12
    uint8_t data_latch; // last byte read from the data port
    uint8_t spare1[2];
    MpuCore mpu;
};
static_assert(sizeof(Mpu98iiState) == 1316);
extern Mpu98iiState mpu98ii;
// Host MIDI port 4 (chunk "CMMPU98"), or null.
extern HostCommDevice *mpu98ii_comm;

// Port handlers; also the Sound Blaster 16's MIDI ports forward here.
void mpu98ii_write_data(uint16_t port, uint8_t value);
uint8_t mpu98ii_read_data(uint16_t port);
void mpu98ii_write_command(uint16_t port, uint8_t value);
uint8_t mpu98ii_read_status(uint16_t port);

// Slot 15 ("emd0") and slot 16 ("emd1").
void mpu98ii_ack_event(EventItem *item);
void mpu98ii_timer_event(EventItem *item);
