#pragma once
// The PC-9861K two-channel serial board (C-bus).
//
// Two further asynchronous lines, each a uPD8251 behind a host comm end point
// (comm ids 1 and 2), polled for received bytes by its own event slot at the
// line's character rate, with its speed and interrupt line set by jumpers.
//
//   port   channel 1                  port   channel 2
//   B0h    control (in/out)           B2h    control (in/out)
//   B1h    data (in/out)              B9h    data (in/out)
//   B3h    command / status           BBh    command / status
//
// The board is fitted only when bit 0 of machine_config.pc9861k_enable is set.
#include <cstddef>
#include <cstdint>

#include "bus/event.h"

struct MachineConfig;
struct HostCommDevice;

// Channel status (8251 status subset)
inline constexpr uint8_t kPc9861kTxReady = 0x01;
inline constexpr uint8_t kPc9861kRxReady = 0x02;
inline constexpr uint8_t kPc9861kTxEmpty = 0x04;
// Control byte written at the channel's control port
inline constexpr uint8_t kPc9861kRxIntEnable = 0x01;
inline constexpr uint8_t kPc9861kTxIntEnable = 0x04;

// Initialisation phase of a channel's 8251
enum Pc9861kPhase : uint32_t {
    PC9861K_PHASE_RESET = 0,   // after an internal reset
    PC9861K_PHASE_MODE = 1,    // next command-port byte is the mode byte
    PC9861K_PHASE_COMMAND = 2, // next one is the first command
    PC9861K_PHASE_RUNNING = 3,
};

// One channel (24 bytes in the saved image).
struct Pc9861kChannel {
    uint8_t status;      // kPc9861kTx*/Rx* bits
    uint8_t data;        // last received byte
    uint8_t control;     // kPc9861k*IntEnable bits
    uint8_t tx_pending;  // a transmit interrupt is owed
    uint32_t zero_count; // consecutive 00h/02h command bytes (the reset sequence)
    uint32_t phase;      // Pc9861kPhase
    uint32_t speed;      // line speed in baud
    uint32_t period;     // receive poll period in CPU clocks (one character time)
    uint8_t jumper;      // the channel's jumper byte
    uint8_t line_bits;   // line-state bits ORed into the control-port read
    uint8_t irq;         // interrupt request line
    uint8_t reserved;    //
};
static_assert(sizeof(Pc9861kChannel) == 24);

// The board, saved raw as chunk "PC9861K".
struct Pc9861kState {
    Pc9861kChannel ch[2];
    uint8_t enabled;     // board fitted
    uint8_t reserved[3]; //
};
static_assert(sizeof(Pc9861kState) == 52);
static_assert(offsetof(Pc9861kState, enabled) == 48);

// The end points of the two channels; null until a channel is opened by its
// first port access. Never saved.
struct Pc9861kComm {
    HostCommDevice *device[2];
};

extern Pc9861kState pc9861k;
extern Pc9861kComm pc9861k_comm;

// Machine init and term: no end points / both released.
void pc9861k_init();
void pc9861k_term();
// Power-on: both channels to their reset values, board fitted per bit 0 of
// pc9861k_enable.
void pc9861k_reset(const MachineConfig &config);
// Releases the end points (the next port access opens them again) and, with
// the board fitted, attaches its six ports.
void pc9861k_bind();
// Before a state load: the reset message to each open end point.
void pc9861k_comm_reset();
// After a state image was read into pc9861k: brings its interrupt lines,
// phases and periods back into range.
void pc9861k_after_load();

// Receive poll of each channel (event slots 23 and 24).
void pc9861k_ch1_event(EventItem *item);
void pc9861k_ch2_event(EventItem *item);
