// The 8259A pair: request, mask and in-service registers, priority
// rotation, cascade to the slave, and the PC-98's masked-timer and retrace
// habits.
#include "bus/pic.h"

#include "bus/cpu_link.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "bus/wiring.h"
#include "core/pccore.h"

PicState pic;

namespace {

constexpr uint8_t kTimerBit = 0x01;   // IRQ 0
constexpr uint8_t kRetraceBit = 0x04; // IRQ 2

// Command bytes at the even port.
constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr uint8_t kOcw3 = 0x08;
constexpr uint8_t kOcw3ReadCommand = 0x02;
constexpr uint8_t kOcw3ReadIsr = 0x01;
constexpr uint8_t kOcw3SetMaskMode = 0x40; // ESMM: SMM takes effect
constexpr uint8_t kOcw3SpecialMask = 0x20;
constexpr uint8_t kOcw2Rotate = 0x80;
constexpr uint8_t kOcw2Specific = 0x40;
constexpr uint8_t kOcw2Eoi = 0x20;

PicUnit &unit_of(uint16_t port) {
    return pic.unit[(port >> 3) & 1];
}

// First level of `bits`, scanning upward from `from` modulo 8; -1 when none.
int first_level(uint8_t bits, uint8_t from) {
    for (int i = 0; i < 8; i++) {
        const int level = (from + i) & 7;
        if (bits & (1 << level)) return level;
    }
    return -1;
}

// Requests that compete for the next delivery: in special mask mode the
// in-service levels no longer block lower ones.
uint8_t candidates(const PicUnit &u, uint8_t requests) {
    return requests | ((u.ocw3 & kOcw3SpecialMask) ? 0 : u.isr);
}

// A timer request while IRQ 0 is masked lives for about a quarter of the
// timer period (with a floor for very short counts).
void book_masked_timer(uint32_t count) {
    const uint32_t m = pccore.multiplier;
    const uint32_t clocks = count < 9 ? m << 14 : (count * m) >> 2;
    event_set(EVENT_PIC_TIMER_MASK, int32_t(clocks), pic_event, EVENT_FROM_NOW);
}

} // namespace

void pic_reset(const MachineConfig &) {
    pic = PicState{};
    PicUnit &master = pic.unit[kPicMaster];
    PicUnit &slave = pic.unit[kPicSlave];
    master.icw[0] = 0x11;
    master.icw[1] = 0x08;
    master.icw[2] = 0x80; // the slave on input 7
    master.icw[3] = 0x1D;
    master.imr = 0x7D;
    slave.icw[0] = 0x11;
    slave.icw[1] = 0x10;
    slave.icw[2] = 0x07; // slave identity 7
    slave.icw[3] = 0x09;
    slave.imr = 0x71;
}

void pic_bind() {
    // Master at 00h/02h, slave at 08h/0Ah; 04h-06h and 0Ch-0Eh stay open.
    const IoOutHandler out[8] = {pic_write_even, pic_write_odd, nullptr, nullptr,
                                 pic_write_even, pic_write_odd, nullptr, nullptr};
    const IoInHandler in[8] = {pic_read_even, pic_read_odd, nullptr, nullptr,
                               pic_read_even, pic_read_odd, nullptr, nullptr};
    iocore_attach_out_masked(0x00, 0xCF1, out, 8);
    iocore_attach_in_masked(0x00, 0xCF1, in, 8);
}

void pic_raise_irq(uint32_t irq) {
    const uint8_t bit = uint8_t(1u << (irq & 7));
    if (irq & 8) {
        pic.unit[kPicSlave].irr |= bit;
        return;
    }
    PicUnit &master = pic.unit[kPicMaster];
    master.irr |= bit;
    uint32_t count = 0;
    if (bit == kTimerBit && (master.imr & kTimerBit) && pic_wiring_timer_periodic(count))
        book_masked_timer(count); // periodic modes 2 and 3 only
    if (bit == kRetraceBit && (master.isr & kRetraceBit)) {
        master.irr &= uint8_t(~kRetraceBit);
        pic_wiring_retrace_latched();
    }
}

void pic_clear_irq(uint32_t irq) {
    pic.unit[(irq >> 3) & 1].irr &= uint8_t(~(1u << (irq & 7)));
}

void pic_event(EventItem *item) {
    if (!(item->flags & kEventFired)) return;
    PicUnit &master = pic.unit[kPicMaster];
    master.irr &= uint8_t(~master.imr | ~kTimerBit); // gone if IRQ 0 is still masked
}

void pic_deliver_irq() {
    if (!(cpu_state.eflags & FLAG_IF)) return;
    PicUnit &master = pic.unit[kPicMaster];
    PicUnit &slave = pic.unit[kPicSlave];
    const uint8_t s = slave.irr & ~slave.imr;
    const uint8_t cascade = uint8_t(1u << (slave.icw[2] & 7));
    const uint8_t m = (master.irr | (s ? cascade : 0)) & ~master.imr;
    if (!m) return;

    const int level = first_level(candidates(master, m), master.pri);
    const uint8_t bit = uint8_t(1u << level);
    uint32_t vector;
    if (master.icw[2] & bit) {
        // A cascade input: the slave decides.
        if (!s) return;
        const int slave_level = first_level(candidates(slave, s), slave.pri);
        const uint8_t slave_bit = uint8_t(1u << slave_level);
        if (slave.isr & slave_bit) return; // equal or higher level in service
        master.isr |= cascade;
        master.irr &= uint8_t(~cascade);
        slave.isr |= slave_bit;
        slave.irr &= uint8_t(~slave_bit);
        vector = (slave.icw[1] & 0xF8) | uint32_t(slave_level);
    } else {
        if (master.isr & bit) return;
        master.isr |= bit;
        master.irr &= uint8_t(~bit);
        if (level == 0) event_cancel(EVENT_PIC_TIMER_MASK);
        vector = (master.icw[1] & 0xF8) | uint32_t(level);
    }
    cpu_interrupt(vector, 0);
}

// Even port: ICW1, OCW2 (end of interrupt, rotation) or OCW3.
//   bit 4 = 1        ICW1: restart the ICW sequence
//   bits 4-3 = 01    OCW3: bit 6 ESMM, bit 5 SMM, bit 1 RR, bit 0 RIS
//   bits 4-3 = 00    OCW2: bit 7 R, bit 6 SL, bit 5 EOI, bits 0-2 level
void pic_write_even(uint16_t port, uint8_t v) {
    PicUnit &u = unit_of(port);
    u.icw_step = 0;
    if (v & kIcw1) {
        u.icw[0] = v;
        u.imr = 0;
        u.irr = 0;
        u.ocw3 = 0;
        u.pri = 0;
        u.icw_step = 1;
        return;
    }
    if (v & kOcw3) {
        const uint8_t w = (v & kOcw3ReadCommand) ? v : uint8_t((u.ocw3 | v) & kOcw3ReadIsr);
        u.ocw3 = (w & kOcw3SetMaskMode) ? w : uint8_t((w & 0x9F) | (u.ocw3 & kOcw3SpecialMask));
        return;
    }
    int level;
    if (v & kOcw2Specific) {
        level = v & 7;
    } else {
        if (!u.isr) return;
        level = first_level(u.isr, u.pri);
    }
    if (v & kOcw2Rotate) u.pri = uint8_t((level + 1) & 7);
    if (v & kOcw2Eoi) u.isr &= uint8_t(~(1u << level));
    event_force_exit(); // a request held back by the old level may go now
}

// Odd port: the rest of an ICW sequence, else OCW1 (the mask).
void pic_write_odd(uint16_t port, uint8_t v) {
    PicUnit &u = unit_of(port);
    if (u.icw_step) {
        u.icw[u.icw_step] = v;
        u.icw_step++;
        if (u.icw_step >= ((u.icw[0] & kIcw1NeedsIcw4) ? 4 : 3)) u.icw_step = 0;
        event_force_exit();
        return;
    }
    const uint8_t unmasked = u.imr & ~v;
    u.imr = v;
    if ((cpu_state.eflags & FLAG_IF) && (u.irr & unmasked)) event_force_exit();
}

uint8_t pic_read_even(uint16_t port) {
    const PicUnit &u = unit_of(port);
    return (u.ocw3 & kOcw3ReadIsr) ? u.isr : u.irr;
}

uint8_t pic_read_odd(uint16_t port) {
    return unit_of(port).imr;
}
