// The uPD4990 calendar chip at port 20h and the timer port 128h.
#include <algorithm>
#include <cstring>

#include "board/calendar.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "core/pccore.h"
#include "bus/pic.h"

Upd4990State upd4990_state;
Upd4990HrtState upd4990_hrt;

namespace {

// uPD4990 commands (the low nibble of the extended register under command 7).
enum Upd4990Command : uint8_t {
    UPD4990_HOLD = 0,      // register hold
    UPD4990_SHIFT = 1,     // register shift: DATA OUT walks the register
    UPD4990_TIME_SET = 2,  // time set: the calendar is not changed
    UPD4990_TIME_READ = 3, // time read: the calendar into the register
    UPD4990_EXTENDED = 7,  // the command comes from the extended register
};

constexpr uint32_t kTimerIrq = 15;
// The BIOS's 32 Hz tick count in its work area (0000:04F1h), a 22-bit count
// with a two-bit day-rollover field above it and byte 04F4h beside it.
constexpr uint32_t kBiosTickCount = 0x4F1;
constexpr uint32_t kTicksPerDay = 0x2A3000; // 2,764,800 ticks of 1/32 s

// Not saved: port 22h's latch.
uint8_t port22_latch;

// Timer events come 64 times per emulated second, whatever the interrupt rate.
int32_t hrt_interval() {
    return static_cast<int32_t>(
        std::max<uint64_t>((uint64_t{pccore.base_clock} * pccore.multiplier) >> 6, 1));
}

void book_hrt(EventMode mode) {
    event_set(EVENT_TIMER_PORT, hrt_interval(), upd4990_hrt_event, mode);
}

// Bit `position` of the register, counted from bit 0 of byte 7 upwards (so the
// seconds come out least significant bit first).
uint8_t register_bit(uint32_t position) {
    position &= 63; // a loaded record may hold anything
    return (upd4990_state.data[position >> 3] >> (7 - (position & 7))) & 1;
}

void set_register_bit(uint32_t position, bool value) {
    position &= 63;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (position & 7));
    uint8_t &byte = upd4990_state.data[position >> 3];
    byte = value ? (byte | mask) : (byte & ~mask);
}

void run_command() {
    Upd4990State &u = upd4990_state;
    const uint8_t command = (u.command == UPD4990_EXTENDED) ? (u.extended & 0x0F) : u.command;
    switch (command) {
    case UPD4990_HOLD:
    case UPD4990_TIME_SET: u.shift = 0; break;
    case UPD4990_SHIFT:
        u.shift = 1;
        u.position = 63;
        u.data_out = u.data[7] & 1;
        break;
    case UPD4990_TIME_READ:
        u.shift = 0;
        std::memset(u.data, 0, sizeof(u.data));
        calendar_get_bcd(&u.data[2]);
        u.data_out = u.data[7] & 1;
        u.data[1] = 1;
        break;
    default: break;
    }
}

// Port 20h: bits 0-2 command, bit 3 strobe, bit 4 clock, bit 5 data in.
void out_upd4990(uint16_t, uint8_t value) {
    Upd4990State &u = upd4990_state;
    const uint8_t old = u.last;
    u.last = value;
    if (value & kUpd4990Strobe) {
        if (!(old & kUpd4990Strobe)) run_command();
    } else if (value & kUpd4990Clock) {
        if (!(old & kUpd4990Clock)) {
            if (u.command == UPD4990_EXTENDED) u.extended >>= 1;
            if (u.shift && (u.position & 63) > 0) u.position = (u.position & 63) - 1;
            u.data_out = register_bit(u.position);
        }
    } else {
        u.command = value & kUpd4990Command;
        const bool data_in = value & kUpd4990DataIn;
        if (u.command == UPD4990_EXTENDED)
            u.extended = static_cast<uint8_t>((u.extended & ~0x10) | (data_in << 4));
        // DATA IN enters the bit just shifted out, and only in shift mode: a
        // held register (after a time read) keeps the time for the next shift.
        if (u.shift) set_register_bit(u.position, data_in);
    }
}

void out_port22(uint16_t, uint8_t value) {
    port22_latch = value;
}
uint8_t in_port22(uint16_t) {
    return port22_latch;
}

// Port 128h: bits 0-1 select 64 Hz, 32 Hz, off, 16 Hz.
void out_timer(uint16_t, uint8_t value) {
    Upd4990HrtState &h = upd4990_hrt;
    // Interrupts per second and the running value's shift of the base clock.
    static constexpr struct {
        uint32_t rate;
        uint32_t shift;
    } kSettings[4] = {{64, 6}, {32, 5}, {0, 0}, {16, 4}};
    const auto &setting = kSettings[value & 3];
    h.rate = setting.rate;
    h.running = setting.rate ? pccore.base_clock >> setting.shift : 0;
    // A stopped timer restarts here; nothing else would book its event again.
    if (h.running && !event_is_queued(EVENT_TIMER_PORT)) book_hrt(EVENT_FROM_NOW);
}

uint8_t in_timer(uint16_t) {
    pic_clear_irq(kTimerIrq);
    switch (upd4990_hrt.rate) {
    case 64: return 0x80;
    case 32: return 0x81;
    case 16: return 0x83;
    default: return 0x82; // off
    }
}

void advance_tick_count() {
    uint8_t *p = main_memory + kBiosTickCount;
    const uint32_t old = memory_load32(p);
    uint32_t v = old + 1;
    if ((v & 0x3FF000) >= kTicksPerDay) {
        // Midnight: clear the count and byte 04F4h, step the rollover field (bits 22-23).
        v = ((old & 0xFFFFFF) + 0x400001) & 0xC00000;
    }
    memory_store32(p, v);
}

} // namespace

void upd4990_reset(const MachineConfig &) {
    upd4990_state = Upd4990State{};
    Upd4990HrtState &h = upd4990_hrt;
    h.irq_divider = h.tick_divider = 0;
    h.tick_enable = pccore.base_clock >> 5;
    // The timer powers on at 32 Hz. Set here rather than in the bind, so that
    // a state load (reset, records read, then bind) keeps the saved rate.
    h.rate = 32;
    h.running = pccore.base_clock >> 5;
    port22_latch = 0;
}

void upd4990_bind() {
    // The chip decodes only A1-A3 of its block: 20h and every even port to 2Eh.
    static constexpr IoOutHandler kPort20[] = {out_upd4990};
    iocore_attach_out_masked(0x20, 0xCF1, kPort20, 1);
    iocore_attach_out(0x22, out_port22);
    iocore_attach_in(0x22, in_port22);
    iocore_attach_out(0x128, out_timer);
    iocore_attach_in(0x128, in_timer);
    // A state load restores the booking itself; only a timer left unbooked
    // is started here.
    if (upd4990_hrt.running && !event_is_queued(EVENT_TIMER_PORT)) book_hrt(EVENT_FROM_NOW);
}

void upd4990_hrt_event(EventItem *) {
    Upd4990HrtState &h = upd4990_hrt;
    ++h.irq_divider;
    if (h.rate != 0 && h.irq_divider >= 64 / h.rate) {
        pic_raise_irq(kTimerIrq);
        h.irq_divider = 0;
    }
    if (++h.tick_divider >= 2) {
        h.tick_divider = 0;
        advance_tick_count();
    }
    if (h.running) book_hrt(EVENT_FROM_LAST);
}
