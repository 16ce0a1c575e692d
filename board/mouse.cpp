#include "board/mouse.h"

#include <algorithm>

#include "bus/cpu_link.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "core/pccore.h"
#include "bus/pic.h"

MouseState mouse_state;

namespace {

constexpr uint32_t kMouseIrq = 13;
// The 8255 sits on the odd ports of page 7Fh; the rate register is alone at BFDBh.
constexpr uint16_t kPortA = 0x7FD9;
constexpr uint16_t kPortB = 0x7FDB;
constexpr uint16_t kPortC = 0x7FDD;
constexpr uint16_t kPortControl = 0x7FDF;
constexpr uint16_t kPortRate = 0xBFDB;

// Motion is spread in whole steps of 1000 clocks, and not at all when less
// than two steps have passed, so that a tight polling loop does not pay for
// the division on every read.
constexpr int32_t kSpreadMinClocks = 2000;
constexpr int32_t kSpreadStep = 1000;

// After a latch the first reads (two values, a nibble each) are clamped;
// later reads see the raw counter.
constexpr uint8_t kClampedReads = 4;

uint8_t no_host_pointer(int16_t *x, int16_t *y, int) {
    if (x) *x = 0;
    if (y) *y = 0;
    return 0xA0;
}

// Reads left with the clamp applied (not saved: a load starts with none).
uint8_t clamped_reads;

uint32_t cpu_now() {
    return static_cast<uint32_t>(cpu_state.slice_clock) + cpu_state.clock_total -
           static_cast<uint32_t>(cpu_state.remain_clock);
}

int16_t clamp16(int32_t v, int32_t low, int32_t high) {
    return static_cast<int16_t>(std::clamp(v, low, high));
}

// The interrupt period << rate; a loaded record with no period still moves time on.
void book_interrupt(EventMode mode) {
    const uint32_t period = std::max<uint32_t>(mouse_state.int_period, 1) << (mouse_state.rate & 3);
    event_set(EVENT_MOUSE, static_cast<int32_t>(std::min<uint32_t>(period, 0x7FFFFFFF)), mouse_event, mode);
}

// Counts the part of the frame's motion that belongs to the time run since the
// last spread: a frame of motion d over 1000 steps of the motion unit.
void spread_motion() {
    MouseState &m = mouse_state;
    const int32_t elapsed = static_cast<int32_t>(cpu_now() - m.stamp);
    if (elapsed < kSpreadMinClocks) return;
    m.rapid ^= 0xA0;
    const int64_t steps = elapsed / kSpreadStep;
    const int64_t unit = std::max<uint32_t>(m.motion_unit, 1);
    for (int axis = 0; axis < 2; ++axis) {
        const int64_t d = m.frame[axis];
        int64_t step = 0;
        if (d > 0) {
            step = std::min<int64_t>(d * steps / unit, m.pending[axis]);
        } else if (d < 0) {
            step = std::max<int64_t>(-((-d * steps) / unit), m.pending[axis]);
        }
        m.counted[axis] = static_cast<int16_t>(m.counted[axis] + step);
        m.pending[axis] = static_cast<int16_t>(m.pending[axis] - step);
    }
    m.stamp += static_cast<uint32_t>(steps * kSpreadStep);
}

void write_port_c(uint8_t value) {
    MouseState &m = mouse_state;
    const uint8_t old = m.port_c;
    if ((value & kMouseLatch) && !(old & kMouseLatch)) {
        spread_motion();
        for (int axis = 0; axis < 2; ++axis) {
            m.latched[axis] = clamp16(m.counted[axis], -128, 127);
            m.counted[axis] = 0;
        }
        clamped_reads = kClampedReads;
    }
    if (!(value & kMouseIntDisable) && (old & kMouseIntDisable) && !event_is_queued(EVENT_MOUSE)) {
        book_interrupt(EVENT_FROM_NOW);
    }
    m.port_c = value;
}

void out_port_a(uint16_t, uint8_t value) {
    mouse_state.port_a = value;
}
void out_port_b(uint16_t, uint8_t value) {
    mouse_state.port_b = value;
}
void out_port_c(uint16_t, uint8_t value) {
    write_port_c(value);
}

// Control word: bit 7 set is a mode word (which also clears port C); bit 7
// clear sets or resets port C bit (value >> 1) AND 7 to value bit 0.
void out_control(uint16_t, uint8_t value) {
    if (value & 0x80) {
        mouse_state.mode = value;
        write_port_c(0);
        return;
    }
    const uint8_t bit = static_cast<uint8_t>(1u << ((value >> 1) & 7));
    write_port_c((value & 1) ? (mouse_state.port_c | bit) : (mouse_state.port_c & ~bit));
}

void out_rate(uint16_t, uint8_t value) {
    mouse_state.rate = value & 3;
}

// Port A: the buttons in bits 7 and 5, bit 6 always set, and one nibble of
// the selected counter in bits 0-3.
uint8_t in_port_a(uint16_t) {
    MouseState &m = mouse_state;
    if (!(m.mode & kMouseModePortAIn)) return m.port_a;
    spread_motion();
    const int axis = (m.port_c & kMouseSelectY) ? 1 : 0;
    int32_t count = (m.port_c & kMouseLatch) ? m.latched[axis] : m.counted[axis];
    if (clamped_reads > 0) {
        // The slow mode gives the 4-bit counts of the early mice.
        count = machine_config.slow_mouse ? std::clamp(count, -16, 15) : std::clamp(count, -128, 127);
        --clamped_reads;
    }
    uint8_t buttons = m.buttons;
    if (machine_config.mouse_rapid) buttons |= m.rapid;
    const uint8_t nibble = (m.port_c & kMouseHighNibble) ? (count >> 4) & 0x0F : count & 0x0F;
    return static_cast<uint8_t>((buttons & 0xB0) | 0x40 | nibble);
}

uint8_t in_port_b(uint16_t) {
    return (mouse_state.mode & kMouseModePortBIn) ? 0x40 : mouse_state.port_b;
}

// Port C read back; as inputs its low half carries DIP switch bits:
// bit 2 from SW3 bit 7, bits 0-1 from SW1 bits 4-5 (then bits 0, 1, 3 inverted).
uint8_t in_port_c(uint16_t) {
    uint8_t p = mouse_state.port_c;
    if (mouse_state.mode & kMouseModePortCHiIn) p &= 0x1F;
    if (!(mouse_state.mode & kMouseModePortCLoIn)) return p;
    const uint8_t sw =
        static_cast<uint8_t>(((pccore.dip_sw[2] >> 5) & 0x04) | ((pccore.dip_sw[0] >> 4) & 0x03));
    return static_cast<uint8_t>(((p & 0xF0) | sw) ^ 0x0B);
}

} // namespace

MouseHostRead mouse_host_read = no_host_pointer;

void mouse_reset(const MachineConfig &) {
    mouse_state = MouseState{};
    mouse_state.port_c = 0xF0;
    mouse_state.mode = 0x93;
    mouse_state.latched[0] = -1;
    mouse_state.latched[1] = -1;
    mouse_update_clock();
    clamped_reads = 0;
}

void mouse_bind() {
    mouse_update_clock();
    iocore_attach_out(kPortA, out_port_a);
    iocore_attach_out(kPortB, out_port_b);
    iocore_attach_out(kPortC, out_port_c);
    iocore_attach_out(kPortControl, out_control);
    iocore_attach_out(kPortRate, out_rate);
    iocore_attach_in(kPortA, in_port_a);
    iocore_attach_in(kPortB, in_port_b);
    iocore_attach_in(kPortC, in_port_c);
}

void mouse_update_clock() {
    mouse_state.int_period = pccore.real_clock / 120;
    mouse_state.motion_unit = pccore.real_clock / 56400;
}

void mouse_sync_host() {
    MouseState &m = mouse_state;
    // Whatever the last frame did not spread is counted at once.
    for (int axis = 0; axis < 2; ++axis)
        m.counted[axis] = static_cast<int16_t>(m.counted[axis] + m.pending[axis]);
    int16_t x = 0;
    int16_t y = 0;
    m.buttons = mouse_host_read(&x, &y, 1);
    m.frame[0] = m.pending[0] = x;
    m.frame[1] = m.pending[1] = y;
    m.stamp = cpu_now();
    if (!(m.port_c & kMouseIntDisable) && !event_is_queued(EVENT_MOUSE)) book_interrupt(EVENT_FROM_NOW);
}

void mouse_event(EventItem *item) {
    if (!(item->flags & kEventFired)) return;
    if (mouse_state.port_c & kMouseIntDisable) return; // masked: the interrupt stops until re-enabled
    pic_raise_irq(kMouseIrq);
    book_interrupt(EVENT_FROM_LAST);
}
