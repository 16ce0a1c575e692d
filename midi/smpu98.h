#pragma once
// S-MPU98: a second MIDI interface with two outputs, port A (host MIDI port
// 5) and port B (port 6), and three modes: MPU-401 intelligent, UART, and a
// native mode of 16-bit registers at base + 4 to base + 10 with word queues.
// Its MPU-401 modes follow the MPU-PC98II (midi/mpu98ii.h) rule for rule on
// this record; output is copied to port B unless that is switched off.
#include <cstddef>
#include <cstdint>

#include "midi/mpu98ii.h"

struct EventItem;
struct HostCommDevice;

// A queue of 16-bit words read from `index` up to `count`.
template <int N> struct Smpu98Queue {
    uint16_t word[N];
    uint32_t index;
    uint32_t count;
};

// Native status flags: bits 0-2 input queue 1-3 empty, bit 3 output queue A
// refuses words, bit 4 the same for B, bits 6-8 input queue 1-3 new data.
inline constexpr uint16_t kSmpu98QueuesEmpty = 0x0007;
inline constexpr uint16_t kSmpu98DefaultControl = 0x001F;

// Chunk "SMPU98", saved raw.
struct Smpu98State {
    uint8_t enabled;          // option "smpu_enable"
    uint8_t port_b_connected; // port B's device reported a connection at reset
    uint8_t no_duplication;   // output is not copied to port B
    uint8_t spare0;
    uint16_t base;         // C0D0h + (option >> 4) x 400h
    uint8_t irq;           // 3, 5, 6 or 12
    uint8_t data_latch;    // last byte read from the data port
    MpuCore mpu;           // uart_mode is the mode: 0 intelligent, 1 UART, 2 native
    uint16_t status_flags; // native status, 0007h after reset
    uint16_t control;      // native control, 001Fh after reset
    Smpu98Queue<32> out_a; // words for port A, sent by native command 1
    Smpu98Queue<16> in1;   // input words of the MIDI input
    Smpu98Queue<32> out_b; // words for port B, never sent
    Smpu98Queue<32> in2;
    Smpu98Queue<16> in3;
    uint8_t current_status; // native decoder
    uint8_t saved_status;   // running status restored after F7h
    uint8_t last_low;
    uint8_t selected_port; // 0 A, 1 B
    uint8_t spare1[1024];
    uint8_t encoder_status; // input encoder: last status byte
    uint8_t spare2;
    uint16_t encoder_word; // word being built
    uint8_t spare3[2];
    uint16_t encoder_second; // a second data byte is expected
    uint8_t spare4[4];
};
static_assert(sizeof(Smpu98State) == 2656);
static_assert(offsetof(Smpu98State, status_flags) == 1316);
static_assert(offsetof(Smpu98State, current_status) == 1616);
static_assert(offsetof(Smpu98State, encoder_status) == 2644);
extern Smpu98State smpu98;
// Host MIDI ports 5 and 6 (chunks "CMSMPUA" and "CMSMPUB"), or null.
extern HostCommDevice *smpu98_comm_a;
extern HostCommDevice *smpu98_comm_b;

// Byte port handlers; also the Sound Blaster 16's MIDI ports forward here.
void smpu98_write_data(uint16_t port, uint8_t value);
uint8_t smpu98_read_data(uint16_t port);
void smpu98_write_command(uint16_t port, uint8_t value);
uint8_t smpu98_read_status(uint16_t port);

// Slot 15 ("smd0") and slot 16 ("smd1"), the MPU-PC98II's slots.
void smpu98_ack_event(EventItem *item);
void smpu98_timer_event(EventItem *item);
