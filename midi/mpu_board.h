#pragma once
// The MPU-401 machinery shared by the MPU-PC98II and the S-MPU98: each
// interface describes itself in an MpuBoard (its fields, its interrupt, its
// MIDI out, its command table and events) and the engine works on that.
#include <array>
#include <cstdint>

#include "bus/event.h"
#include "bus/iocore.h"
#include "midi/mpu98ii.h"

struct MpuBoard;

// A command handler: returns the result flags below; an answer byte is left
// in MpuBoard::answer.
using MpuCommand = uint8_t (*)(MpuBoard &board, uint8_t code);
using MpuCommandTable = std::array<MpuCommand, 256>;

// Command results, which also become the parser flags of the data that follows.
inline constexpr uint8_t kMpuAnswer = 0x04;        // an answer byte follows FEh
inline constexpr uint8_t kMpuParameter = 0x08;     // a parameter byte follows
inline constexpr uint8_t kMpuShortMessage = 0x90;  // one MIDI message follows
inline constexpr uint8_t kMpuSystemMessage = 0xA0; // one system message follows

inline constexpr uint8_t kMpuAcknowledge = 0xFE;
inline constexpr uint8_t kMpuNotReady = 0x40; // status bit 6
// An interface whose line the system port set to none raises nothing.
inline constexpr uint8_t kMpuNoIrq = 0xFF;

struct MpuBoard {
    MpuCore &mpu;
    const uint8_t &irq;
    uint8_t &data_latch;
    void (*send)(uint8_t byte); // MIDI out
    const MpuCommandTable &commands;
    EventCallback ack_event;   // slot 15
    EventCallback timer_event; // slot 16
    int32_t busy = 0;          // write-busy count, outside the saved record
    uint8_t answer = 0;        // answer byte of the last command handler
};

// The MPU-401 command table; the S-MPU98 replaces a few rows of a copy.
MpuCommandTable mpu_command_table();
// Sends Bnh 7Bh 00h on the 16 channels through the board's MIDI out.
void mpu_all_notes_off(MpuBoard &board);
// Power-on values (the record must be zeroed first); also the reset
// command's, which keeps the receive queue.
void mpu_reset_core(MpuCore &mpu);
// Tempo, tick period and acknowledge period from the real clock.
void mpu_update_timing(MpuCore &mpu);

void mpu_queue(MpuBoard &board, uint8_t byte);
void mpu_raise(const MpuBoard &board);
// An intelligent-mode command: the handler, FEh with the interrupt, the answer.
void mpu_command(MpuBoard &board, uint8_t code);
// An intelligent-mode data byte.
void mpu_data(MpuBoard &board, uint8_t byte);
// Write-busy accounting after an accepted port write.
void mpu_count_write(MpuBoard &board, bool command);
// The data port of a connected interface.
uint8_t mpu_read_data(MpuBoard &board);
// The status byte of a connected interface.
uint8_t mpu_status(const MpuBoard &board);
// Bytes from the device into the receive queue, while there is room.
void mpu_poll_input(MpuBoard &board, HostCommDevice *device);
// Slot callbacks' bodies.
void mpu_ack_step(MpuBoard &board, EventItem *item);
void mpu_tick(MpuBoard &board, EventItem *item);
// A loaded record brought back into range.
void mpu_sanitize(MpuCore &mpu);
// The jumpered base port and interrupt of an option byte, and whether a
// loaded pair is one the machine can give: the jumpers' lines, IRQ 10 of
// the PC-9801-118 take-over, or none.
uint16_t mpu_base_of(uint8_t option);
uint8_t mpu_irq_of(uint8_t option);
bool mpu_valid_base_irq(uint16_t base, uint8_t irq);

// An interface's four byte handlers.
struct MpuPorts {
    IoOutHandler write_data;
    IoInHandler read_data;
    IoOutHandler write_command;
    IoInHandler read_status;
};
void mpu_attach(uint32_t data_port, uint32_t command_port, const MpuPorts &ports);
// The sound board's MIDI data port (its command/status port follows it), or
// 0 when the current board has no MIDI pair.
uint16_t mpu_board_midi_port();
