// The keyboard half of the CRT/keyboard BIOS: the INT 09h body that turns
// key codes into buffered character words, and the key-buffer functions of
// INT 18h (AH = 00h-05h).
#include "bios/crt_bios.h"

#include "bios/bios.h"
#include "bios/bios_services.h"
#include "bios/rom_image.h"
#include "cpu/cpu.h"
#include "bus/iocore.h"
#include "bus/memory.h"

namespace {

// Keyboard work area (segment 0).
constexpr uint32_t kKeyBuffer = 0x0502;      // 16 words {character, key code}
constexpr uint32_t kKeyBufferLast = 0x0520;  // last word slot
constexpr uint32_t kKeyTable = 0x0522;       // offset in FD80h of the current code table
constexpr uint32_t kKeyHead = 0x0524;        // next word to read
constexpr uint32_t kKeyTail = 0x0526;        // next word to write
constexpr uint32_t kKeyCount = 0x0528;       // words buffered, 0-16
constexpr uint32_t kKeyBitmap = 0x052A;      // 16 bytes, a bit per key code held down
constexpr uint32_t kShiftState = 0x053A;     // bit 0 SHIFT, 1 CAPS, 2 KANA, 3 GRPH, 4 CTRL
constexpr uint32_t kKeyTablePointer = 0x05C6; // far pointer FD80:0E00
constexpr uint32_t kMemorySwitch6 = 0xA3FF6; // bits 5-7 mirror SHIFT, CAPS, KANA
constexpr uint16_t kKeyTableBase = 0x0E00;   // FE600h in segment FD80h
constexpr uint32_t kKeyBufferSize = 16;

constexpr uint8_t kShiftBit = 0x01;
constexpr uint8_t kGrphBit = 0x08;
constexpr uint8_t kCtrlBit = 0x10;

uint8_t *work(uint32_t address) {
    return &main_memory[address];
}

uint16_t work16(uint32_t address) {
    return memory_load16(work(address));
}

void set_work16(uint32_t address, uint16_t value) {
    memory_store16(work(address), value);
}

uint16_t next_slot(uint16_t slot) {
    return slot >= kKeyBufferLast ? uint16_t(kKeyBuffer) : uint16_t(slot + 2);
}

// A full buffer drops the word, as the real BIOS does.
void buffer_put(uint16_t word) {
    if (*work(kKeyCount) >= kKeyBufferSize) return;
    (*work(kKeyCount))++;
    const uint16_t tail = work16(kKeyTail);
    set_work16(tail, word);
    set_work16(kKeyTail, next_slot(tail));
}

uint16_t buffer_take() {
    const uint16_t head = work16(kKeyHead);
    const uint16_t word = work16(head);
    set_work16(kKeyHead, next_slot(head));
    (*work(kKeyCount))--;
    return word;
}

uint8_t table_byte(uint32_t index) {
    return main_memory[(kBiosStubSegment << 4) + work16(kKeyTable) + index];
}

void set_key_bit(uint8_t code, bool down) {
    uint8_t &byte = *work(kKeyBitmap + ((code & 0x7F) >> 3));
    const uint8_t bit = uint8_t(1u << (code & 7));
    byte = down ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
}

void set_shift_bit(uint8_t bit, bool on) {
    uint8_t &state = *work(kShiftState);
    state = on ? uint8_t(state | bit) : uint8_t(state & ~bit);
    bios_keyboard_select_table();
}

// The character word of a make code, or -1 when the key gives none.
int make_word(uint8_t code) {
    if (code <= 0x51) {
        const uint8_t t = table_byte(code);
        if (t == 0xFF) return -1;
        // XFER, HOME CLR and NFER: the table byte is the whole word's high
        // byte and there is no character.
        if (code == 0x35 || code == 0x3E || code == 0x51) return t << 8;
        return (code << 8) | t;
    }
    if (code <= 0x5F) return code == 0x5E ? 0xAE00 : -1;
    // f-keys f1-f10 (62h-6Bh): their table bytes sit at 56h-5Fh. 6Ch-6Fh
    // have no byte in the 96-byte tables and give nothing.
    if (code >= 0x62 && code <= 0x6B) {
        const uint8_t t = table_byte(code - 12u);
        return t == 0xFF ? -1 : t << 8;
    }
    return -1;
}

} // namespace

void bios_keyboard_select_table() {
    const uint8_t state = *work(kShiftState);
    const uint32_t s = state & 7;
    uint16_t offset = uint16_t(kKeyTableBase + 96 * (s < 6 ? s : s - 2));
    if (state & kGrphBit) offset = 0x1040;
    if (state & kCtrlBit) offset = 0x10A0;
    set_work16(kKeyTable, offset);
    uint8_t &memsw = main_memory[kMemorySwitch6];
    memsw = uint8_t((memsw & 0x1F) | ((state & 7) << 5));
}

void bios_keyboard_reset_work_area() {
    for (uint32_t a = kKeyBuffer; a < kKeyBuffer + 2 * kKeyBufferSize; a++) *work(a) = 0;
    *work(kKeyCount) = 0;
    for (uint32_t a = kKeyBitmap; a < kKeyBitmap + 16; a++) *work(a) = 0;
    for (uint32_t a = 0x0537; a <= kShiftState; a++) *work(a) = 0;
    set_work16(kKeyTable, kKeyTableBase);
    set_work16(kKeyHead, kKeyBuffer);
    set_work16(kKeyTail, kKeyBuffer);
    set_work16(kKeyTablePointer, kKeyTableBase);
    set_work16(kKeyTablePointer + 2, uint16_t(kBiosStubSegment));
}

void bios_keyboard_initialize() {
    // 8251 mode (async, x16, 8 bits, odd parity, 1 stop), then the command
    // twice: error reset with receive on, then receive on.
    iocore_out8(0x43, 0x3A);
    iocore_out8(0x43, 0x32);
    iocore_out8(0x43, 0x16);
    bios_keyboard_reset_work_area();
}

void bios_int09() {
    const uint8_t code = cpu_reg8(REG_EAX);
    if (!(code & 0x80)) {
        set_key_bit(code, true);
        if (code == 0x70 || code == 0x7D) { // either SHIFT
            set_shift_bit(kShiftBit, true);
        } else if (code >= 0x71 && code <= 0x74) { // CAPS, KANA, GRPH, CTRL
            set_shift_bit(uint8_t(1u << (code & 7)), true);
        } else {
            const int word = make_word(code);
            if (word >= 0) buffer_put(uint16_t(word));
        }
        return;
    }
    set_key_bit(code, false);
    if (code == 0xF0 || code == 0xFD)
        set_shift_bit(kShiftBit, false);
    else if (code >= 0xF1 && code <= 0xF4)
        set_shift_bit(uint8_t(1u << (code & 7)), false);
}

// INT 18h AH = 00h-05h. Returns false for AH values it does not serve.
bool bios_int18_keyboard(uint8_t function) {
    switch (function) {
    case 0x00: // read key, waiting
        if (*work(kKeyCount) == 0) {
            // Back onto the trap NOP: the call runs again until a key
            // arrives; ending the slice lets the keyboard interrupt in.
            cpu_state.eip = (cpu_state.eip - 1) & 0xFFFF;
            cpu_end_slice();
            return true;
        }
        cpu_reg16(REG_EAX) = buffer_take();
        return true;
    case 0x01: // sense buffer
    case 0x05: // read key, no wait
        if (*work(kKeyCount) == 0) {
            cpu_reg8(REG_EBX | 4) = 0;
            return true;
        }
        cpu_reg16(REG_EAX) = function == 0x05 ? buffer_take() : work16(work16(kKeyHead));
        cpu_reg8(REG_EBX | 4) = 1;
        return true;
    case 0x02: cpu_reg8(REG_EAX) = *work(kShiftState); return true;
    case 0x03:
        if (biosioemu_active()) {
            biosioemu_queue_out_first(0x43, 0x3A);
            biosioemu_queue_out_first(0x43, 0x32);
            biosioemu_queue_out_first(0x43, 0x16);
            bios_keyboard_reset_work_area();
        } else {
            bios_keyboard_initialize();
        }
        return true;
    case 0x04: cpu_reg8(REG_EAX | 4) = *work(kKeyBitmap + (cpu_reg8(REG_EAX) & 0x0F)); return true;
    default: return false;
    }
}
