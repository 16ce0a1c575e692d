#pragma once
// The keyboard interface: the main board's 8251 at ports 41h (data) and 43h
// (command and status), IRQ 1. It carries the key codes of the key state
// (board/keystat.h) and its command replies to the guest, one byte per
// byte time of the keyboard's 19,200-baud line; a byte is delivered only
// after the guest read the previous one, and IRQ 1 repeats every byte time
// while bytes wait.
//
// The RS-232C, the board's other 8251, lives in board/rs232c.h.
#include <cstdint>

#include "board/rs232c.h"

struct MachineConfig;
struct EventItem;

// KeyboardState.status (read at 43h with 85h ORed in: transmitter ready,
// transmitter empty and DSR are always set)
inline constexpr uint8_t kKeyboardRxReady = 0x02; // a byte waits at 41h
inline constexpr uint8_t kKeyboardOverrun = 0x10; // the key ring overflowed

inline constexpr uint32_t kKeyboardReplyRing = 8;
inline constexpr uint32_t kKeyboardKeyRing = 128;

// Saved whole as state chunk "KEYBOARD": bytes typed ahead of the guest and
// a command's replies still on their way survive a load. A state without
// the chunk loads with the keyboard as the reset made it.
struct KeyboardState {
    uint32_t byte_time;   // CPU clocks per byte: real clock / 1920
    uint8_t data;         // the last byte delivered (port 41h)
    uint8_t command;      // the last 8251 command (port 43h)
    uint8_t mode;         // the last byte written to 41h while not transmitting
    uint8_t status;       // kKeyboardRxReady | kKeyboardOverrun
    uint32_t reply_count; // command replies waiting
    uint32_t reply_pos;   // next reply to deliver
    uint32_t key_count;   // key codes waiting
    uint32_t key_pos;     // next key code to deliver
    uint8_t reply_ring[kKeyboardReplyRing];
    uint8_t key_ring[kKeyboardKeyRing];
};
static_assert(sizeof(KeyboardState) == 160);

extern KeyboardState keyboard;

void keyboard_reset(const MachineConfig &config);
// Restores the lock keys, takes the byte time from the clock, attaches 41h
// and 43h (and their copies up to 4Fh).
void keyboard_bind();
// After a clock change.
void keyboard_update_clock();
// A loaded record: ring positions and counts brought within their rings,
// the status to its two bits (the byte time comes from the clock at bind).
void keyboard_sanitize_loaded();

// A command reply (FAh acknowledge and FCh refuse drop the replies not yet
// delivered) and a key code, queued for delivery.
void keyboard_send_reply(uint8_t value);
void keyboard_send_key(uint8_t value);

// Event slot 14 ("ekey"): one byte time passed.
void keyboard_event(EventItem *item);

// The port handlers.
void keyboard_write_data(uint16_t port, uint8_t value);
void keyboard_write_command(uint16_t port, uint8_t value);
uint8_t keyboard_read_data(uint16_t port);
uint8_t keyboard_read_status(uint16_t port);
