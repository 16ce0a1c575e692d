// The keyboard 8251: command replies and key codes queued for the guest, one
// byte per byte time, through IRQ 1.
#include "board/keyboard.h"

#include <algorithm>

#include "bus/event.h"
#include "bus/iocore.h"
#include "board/keystat.h"
#include "core/pccore.h"
#include "bus/pic.h"

KeyboardState keyboard;

namespace {

constexpr uint32_t kKeyboardIrq = 1;
constexpr uint32_t kBytesPerSecond = 1920; // 19,200 baud at ten bits a byte
constexpr uint8_t kStatusAlwaysSet = 0x85; // TxRDY, TxEMPTY, DSR
constexpr uint8_t kStatusErrors = 0x38;    // parity, overrun, framing
constexpr uint8_t kCmdTxEnable = 0x01;
constexpr uint8_t kCmdKeyboardReset = 0x08; // a 1-to-0 edge resets the keyboard
constexpr uint8_t kCmdErrorReset = 0x10;
constexpr uint8_t kReplyAck = 0xFA;
constexpr uint8_t kReplyRefuse = 0xFC;

void arm() {
    if (!event_is_queued(EVENT_KEYBOARD))
        event_set(EVENT_KEYBOARD, int32_t(keyboard.byte_time), keyboard_event, EVENT_FROM_NOW);
}

} // namespace

void keyboard_reset(const MachineConfig &) {
    keyboard = KeyboardState{};
    keyboard.data = 0xFF;
    keyboard.mode = 0x5E;
}

void keyboard_bind() {
    keystat_restore_locks();
    keyboard_update_clock();
    const IoOutHandler out[2] = {keyboard_write_data, keyboard_write_command};
    const IoInHandler in[2] = {keyboard_read_data, keyboard_read_status};
    iocore_attach_out_masked(0x41, 0xCF1, out, 2);
    iocore_attach_in_masked(0x41, 0xCF1, in, 2);
}

void keyboard_update_clock() {
    keyboard.byte_time = pccore.real_clock / kBytesPerSecond;
}

void keyboard_sanitize_loaded() {
    keyboard.status &= kKeyboardRxReady | kKeyboardOverrun;
    keyboard.reply_pos %= kKeyboardReplyRing;
    keyboard.reply_count = std::min(keyboard.reply_count, kKeyboardReplyRing);
    keyboard.key_pos %= kKeyboardKeyRing;
    keyboard.key_count = std::min(keyboard.key_count, kKeyboardKeyRing);
}

void keyboard_send_reply(uint8_t value) {
    if (value == kReplyAck || value == kReplyRefuse) {
        // A new command's first reply: whatever an older one still had to say is moot.
        keyboard.reply_ring[keyboard.reply_pos] = value;
        keyboard.reply_count = 1;
    } else if (keyboard.reply_count < kKeyboardReplyRing) {
        keyboard.reply_ring[(keyboard.reply_pos + keyboard.reply_count) % kKeyboardReplyRing] = value;
        keyboard.reply_count++;
    }
    arm();
}

void keyboard_send_key(uint8_t value) {
    if (keyboard.key_count >= kKeyboardKeyRing) {
        keyboard.status |= kKeyboardOverrun;
    } else {
        keyboard.key_ring[(keyboard.key_pos + keyboard.key_count) % kKeyboardKeyRing] = value;
        keyboard.key_count++;
    }
    arm();
}

void keyboard_event(EventItem *item) {
    if (!(item->flags & kEventFired)) return;
    if (keyboard.reply_count == 0 && keyboard.key_count == 0) return;
    if (!(keyboard.status & kKeyboardRxReady)) { // the guest took the last byte: hand over the next
        keyboard.status |= kKeyboardRxReady;
        if (keyboard.reply_count) {
            keyboard.data = keyboard.reply_ring[keyboard.reply_pos];
            keyboard.reply_pos = (keyboard.reply_pos + 1) % kKeyboardReplyRing;
            keyboard.reply_count--;
        } else {
            keyboard.data = keyboard.key_ring[keyboard.key_pos];
            keyboard.key_pos = (keyboard.key_pos + 1) % kKeyboardKeyRing;
            keyboard.key_count--;
        }
    }
    pic_raise_irq(kKeyboardIrq);
    event_set(EVENT_KEYBOARD, int32_t(keyboard.byte_time), keyboard_event, EVENT_FROM_LAST);
}

// 41h write: a keyboard command while the transmitter is on, else the 8251 mode.
void keyboard_write_data(uint16_t, uint8_t value) {
    if (keyboard.command & kCmdTxEnable)
        keystat_keyboard_command(value);
    else
        keyboard.mode = value;
}

// 43h write: 8251 command. Bit 3 held high and let go resets the keyboard,
// which sends the make codes of every key still held.
void keyboard_write_command(uint16_t, uint8_t value) {
    if ((keyboard.command & kCmdKeyboardReset) && !(value & kCmdKeyboardReset)) {
        event_cancel(EVENT_KEYBOARD);
        keyboard.command = 0;
        keyboard.status = 0;
        keyboard.reply_count = 0;
        keyboard.key_count = 0;
        keystat_restore_locks();
        keystat_resend_held();
    }
    if (value & kCmdErrorReset) keyboard.status &= uint8_t(~kStatusErrors);
    keyboard.command = value;
}

uint8_t keyboard_read_data(uint16_t) {
    keyboard.status &= uint8_t(~kKeyboardRxReady);
    pic_clear_irq(kKeyboardIrq);
    return keyboard.data;
}

uint8_t keyboard_read_status(uint16_t) {
    return keyboard.status | kStatusAlwaysSet;
}
