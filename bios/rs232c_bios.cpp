// INT 19h, the RS-232C BIOS, and its receive interrupt (INT 0Ch): received
// bytes go with their line status into a ring of words in a control block
// the guest supplies, with X-ON/X-OFF flow control at the water marks.
#include <initializer_list>

#include "bios/bios_services.h"

#include "cpu/cpu.h"
#include "bus/iocore.h"
#include "bus/memory.h"

namespace {

// Work area.
constexpr uint32_t kBlockPointer = 0x0556;    // offset, segment at 0558h
constexpr uint32_t kReceiveMode = 0x055B;     // bit 7 shift-in/shift-out on, bit 4 shifted
constexpr uint32_t kDelAsNull = 0x05C1;       // bit 0, with memory switch 3 bit 7
constexpr uint32_t kTimerClockFlags = 0x0501; // bit 7: the 1.9968 MHz timer clock
constexpr uint32_t kMemorySwitch3 = 0xA3FEA;

// Control block (20 bytes, ring after it).
constexpr uint16_t kStatus = 0x00;  // bit 7: a byte arrived
constexpr uint16_t kFlags = 0x02;   // see below
constexpr uint16_t kCommand = 0x03; // 8251 command; bit 5 set for a dropped byte
constexpr uint16_t kLowWater = 0x06;
constexpr uint16_t kHighWater = 0x08;
constexpr uint16_t kRingStart = 0x0A;
constexpr uint16_t kRingEnd = 0x0C;
constexpr uint16_t kCount = 0x0E;
constexpr uint16_t kWrite = 0x10;
constexpr uint16_t kRead = 0x12;
constexpr uint16_t kBlockSize = 20;

// Control block flags:
//   bit 7  block in service
//   bit 6  ring full
//   bit 5  reported (and cleared) by the status functions
//   bit 4  X-ON/X-OFF flow control
//   bit 3  an X-OFF is outstanding
constexpr uint8_t kInService = 0x80;
constexpr uint8_t kFull = 0x40;
constexpr uint8_t kReport = 0x20;
constexpr uint8_t kFlowControl = 0x10;
constexpr uint8_t kXoffSent = 0x08;
constexpr uint8_t kDropped = 0x20; // in the command byte

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kShiftOut = 0x0E;
constexpr uint8_t kShiftIn = 0x0F;

// Interval timer channel 2 divisors by baud code, 75 to 9600 baud.
constexpr uint16_t kDivisor5MHz[8] = {0x0800, 0x0400, 0x0200, 0x0100, 0x0080, 0x0040, 0x0020, 0x0010};
constexpr uint16_t kDivisor8MHz[8] = {0x0680, 0x0340, 0x01A0, 0x00D0, 0x0068, 0x0034, 0x001A, 0x000D};

// The guest's control block, addressed by segment and 16-bit offset.
struct Block {
    uint16_t segment;
    uint16_t offset;
    uint32_t at(uint16_t field) const { return (uint32_t(segment) << 4) + uint16_t(offset + field); }
    uint8_t byte(uint16_t field) const { return memory_read8(at(field)); }
    uint16_t word(uint16_t field) const { return memory_read16(at(field)); }
    void set_byte(uint16_t field, uint8_t v) const { memory_write8(at(field), v); }
    void set_word(uint16_t field, uint16_t v) const { memory_write16(at(field), v); }
    // A ring position: an offset in the block's segment.
    uint32_t ring(uint16_t pointer) const { return (uint32_t(segment) << 4) + pointer; }
};

bool current_block(Block &b) {
    b.offset = memory_read16(kBlockPointer);
    b.segment = memory_read16(kBlockPointer + 2);
    return b.offset != 0 || b.segment != 0;
}

void set_ah(uint8_t v) {
    cpu_reg8(REG_EAX + 4) = v;
}

// The 8251 receive-ready interrupt (system port C bit 0) and IRQ 4.
void receive_interrupt(bool on) {
    iocore_out8(0x37, on ? 0x01 : 0x00);
    const uint8_t mask = iocore_inp8(0x02);
    iocore_out8(0x02, on ? uint8_t(mask & ~0x10) : uint8_t(mask | 0x10));
}

void initialise() {
    const uint8_t ah = cpu_reg8(REG_EAX + 4);
    const uint8_t baud = cpu_reg8(REG_EAX) > 7 ? 4 : cpu_reg8(REG_EAX);
    const uint16_t divisor =
        (memory_read8(kTimerClockFlags) & 0x80) ? kDivisor8MHz[baud] : kDivisor5MHz[baud];
    iocore_out8(0x77, 0xB6); // channel 2, both bytes, mode 3
    iocore_out8(0x75, uint8_t(divisor));
    iocore_out8(0x75, uint8_t(divisor >> 8));

    const uint8_t cl = cpu_reg8(REG_ECX);
    const uint16_t dx = cpu_reg16(REG_EDX);
    const uint16_t di = cpu_reg16(REG_EDI);
    const uint16_t start = uint16_t(di + kBlockSize);
    const Block b{cpu_state.sreg[SEG_ES], di};
    for (uint16_t i = 0; i < kBlockSize; i++)
        b.set_byte(i, 0);
    b.set_byte(kFlags, uint8_t(ah << 4 | ((cl & 0x40) ? 0 : kInService)));
    b.set_byte(kCommand, cl);
    b.set_byte(0x04, cpu_reg8(REG_EBX + 4) ? cpu_reg8(REG_EBX + 4) : 4);
    b.set_byte(0x05, cpu_reg8(REG_EBX) ? cpu_reg8(REG_EBX) : 64);
    b.set_word(kLowWater, uint16_t(dx / 8));
    b.set_word(kHighWater, uint16_t(dx / 8 + dx / 4));
    b.set_word(kRingStart, start);
    b.set_word(kRingEnd, uint16_t(start + dx));
    b.set_word(kWrite, start);
    b.set_word(kRead, start);

    for (uint8_t reset : {0x00, 0x02, 0x04})
        iocore_out8(0x37, reset); // all three RS-232C interrupts off
    if (!(cl & 0x40) && (cl & 0x04)) receive_interrupt(true);
    memory_write16(kBlockPointer, di);
    memory_write16(kBlockPointer + 2, cpu_state.sreg[SEG_ES]);
    set_ah(0);
}

// Function 04h with a word waiting: hands it over in CX.
void take_word(const Block &b) {
    const uint16_t read = b.word(kRead);
    cpu_reg16(REG_ECX) = memory_read16(b.ring(read));
    uint16_t next = uint16_t(read + 2);
    if (next == b.word(kRingEnd)) next = b.word(kRingStart);
    b.set_word(kRead, next);
    const uint16_t count = uint16_t(b.word(kCount) - 1);
    b.set_word(kCount, count);
    uint8_t flags = b.byte(kFlags);
    if ((flags & kXoffSent) && count < b.word(kLowWater)) {
        iocore_out8(0x30, kXon);
        flags &= uint8_t(~kXoffSent);
    }
    // Taking a word makes room: a full ring takes bytes again.
    b.set_byte(kFlags, uint8_t(flags & ~(kReport | kFull)));
    set_ah(0);
}

} // namespace

void bios_rs232c_call() {
    const uint8_t ah = cpu_reg8(REG_EAX + 4);
    if (ah <= 0x01) {
        initialise();
        return;
    }
    if (ah > 0x06) {
        set_ah(0);
        return;
    }
    Block b;
    if (!current_block(b) || !(b.byte(kFlags) & kInService)) {
        set_ah(1);
        return;
    }
    switch (ah) {
    case 0x02: cpu_reg16(REG_ECX) = b.word(kCount); break;
    case 0x03: iocore_out8(0x30, cpu_reg8(REG_EAX)); break;
    case 0x04:
        if (b.word(kCount) != 0) {
            take_word(b);
            return;
        }
        break;
    case 0x05: {
        const uint8_t al = cpu_reg8(REG_EAX);
        iocore_out8(0x32, al);
        b.set_byte(kCommand, al);
        if (al & 0x40) { // internal reset: the block goes out of service
            b.set_byte(kFlags, uint8_t(b.byte(kFlags) & ~kInService));
            receive_interrupt(false);
        } else {
            receive_interrupt(al & 0x04);
        }
        break;
    }
    case 0x06:
        cpu_reg8(REG_ECX + 4) = iocore_inp8(0x32);
        cpu_reg8(REG_ECX) = iocore_inp8(0x33);
        break;
    default: break;
    }
    const uint8_t flags = b.byte(kFlags);
    set_ah((flags & kReport) ? 2 : 0);
    b.set_byte(kFlags, uint8_t(flags & ~kReport));
}

void bios_rs232c_interrupt() {
    Block b;
    const bool have_block = current_block(b);
    uint8_t flags = have_block ? b.byte(kFlags) : 0;
    uint8_t data = iocore_inp8(0x30);
    const uint8_t status = iocore_inp8(0x32);
    const uint8_t lines = iocore_inp8(0x33);
    if (!have_block) { // nowhere to put it: the byte is only taken off the line
        iocore_out8(0x00, 0x20);
        return;
    }
    if (flags & kFull) {
        b.set_byte(kCommand, uint8_t(b.byte(kCommand) | kDropped));
    } else {
        const uint8_t mode = memory_read8(kReceiveMode);
        if (mode & 0x80) {
            if (data == kShiftIn || data == kShiftOut) {
                memory_write8(kReceiveMode, data == kShiftOut ? uint8_t(mode | 0x10) : uint8_t(mode & ~0x10));
                iocore_out8(0x00, 0x20);
                return;
            }
            if (data >= 0x20) data = (mode & 0x10) ? uint8_t(data | 0x80) : uint8_t(data & 0x7F);
        }
        if ((main_memory[kMemorySwitch3] & 0x80) && (memory_read8(kDelAsNull) & 0x01) &&
            (data & 0x7F) == 0x7F)
            data = 0;
        const uint16_t write = b.word(kWrite);
        memory_write16(b.ring(write), uint16_t(data << 8 | (status & 0xFC) | (lines & 0x03)));
        uint16_t next = uint16_t(write + 2);
        if (next == b.word(kRingEnd)) next = b.word(kRingStart);
        b.set_word(kWrite, next);
        const uint16_t count = uint16_t(b.word(kCount) + 1);
        b.set_word(kCount, count);
        if (next == b.word(kRead)) flags |= kFull;
        if ((flags & (kFlowControl | kXoffSent)) == kFlowControl && count >= b.word(kHighWater)) {
            iocore_out8(0x30, kXoff);
            flags |= kXoffSent;
        }
    }
    b.set_byte(kStatus, uint8_t(b.byte(kStatus) | 0x80));
    b.set_byte(kFlags, flags);
    iocore_out8(0x00, 0x20);
}
