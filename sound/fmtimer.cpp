// OPN timers A and B on the event scheduler, and their interrupt line.
#include "sound/fmtimer.h"

#include "core/pccore.h"
#include "bus/pic.h"
#include "sound/opna.h"
#include "sound/pcm86.h"

namespace {

// Each timer is one scheduler slot that books itself again at expiry until a write cancels it.
// Register 27h writes start or cancel the slots, clear status flags and lower the interrupt line;
// expiries set the flags and raise it. They read enables and mode from reg[0x27], which the caller
// has to store. Board set-up comes first, because the callbacks find their chip only through the
// slot's user pointer.
constexpr uint8_t kCtrlRunA = 0x01, kCtrlRunB = 0x02;
constexpr uint8_t kCtrlIrqA = 0x04, kCtrlIrqB = 0x08;
constexpr uint8_t kCtrlResetA = 0x10, kCtrlResetB = 0x20;
constexpr uint8_t kCtrlModeMask = 0xC0, kCtrlModeCsm = 0x80;
constexpr uint8_t kFlagA = 0x01, kFlagB = 0x02;

// Jumper bits 6-7 to the interrupt line.
constexpr uint8_t kJumperIrq[4] = {3, 13, 10, 12};

// Timer constants per clock family, in base clocks per 625 counts.
constexpr uint32_t kKa8MHz = 22464, kKb8MHz = 359424;
constexpr uint32_t kKa5MHz = 27648, kKb5MHz = 442368;

bool eight_mhz_family() {
    return pccore.base_clock == kBaseClock8MHzLine;
}

// Chip 0 books slots 5/6, chip 1 slots 7/8; other chips have no timers.
bool timer_slots(const OpnaChip *chip, EventId &a, EventId &b) {
    const ptrdiff_t index = chip - opna_chips;
    if (index < 0 || index > 1) return false;
    a = EventId(EVENT_FM1_TIMER_A + 2 * index);
    b = EventId(EVENT_FM1_TIMER_B + 2 * index);
    return true;
}

// The PCM86 on the same line keeps a request the timers did not raise.
bool pcm86_holds_line(uint8_t irq) {
    return pcm86_irq_line() == irq && pcm86_irq_requested();
}

// A write that repeats the run bit leaves the countdown alone, so a changed period counts from the
// next expiry, when the callback computes it anew.
void start_or_stop(EventId slot, bool run, uint32_t period, EventCallback callback) {
    if (!run) {
        event_cancel(slot);
    } else if (!event_is_queued(slot)) {
        event_set(slot, int32_t(period), callback, EVENT_FROM_NOW); // a running timer goes on
    }
}

// One expiry of timer A (flag kFlagA, enable kCtrlIrqA) or B.
void timer_expired(EventItem *item, uint8_t flag, uint8_t enable, uint32_t period, EventCallback callback) {
    OpnaChip *chip = static_cast<OpnaChip *>(item->user);
    bool raise = false;
    // On a shared line the PCM86 FIFO is checked at each expiry; failing that, its pending request
    // raises the line only while this timer's flag is clear.
    if (pcm86_irq_line() == chip->s.irq)
        raise = pcm86_check_fifo() || (pcm86_irq_requested() && !(chip->s.timer_status & flag));
    // A flag still set from an earlier expiry raises nothing new; it takes a reset through 27h
    // first. With the enable bit off the flag is not set at all.
    if ((chip->s.reg[0x27] & enable) && !(chip->s.timer_status & flag)) {
        chip->s.timer_status |= flag;
        raise = true;
    }
    if (raise && chip->s.irq != kOpnaNoIrq) pic_raise_irq(chip->s.irq);
    event_set(EventId(item - event_queue.items), int32_t(period), callback, EVENT_FROM_LAST);
}

} // namespace

uint32_t fmtimer_period_a(const OpnaChip *chip) {
    const uint32_t ta = uint32_t(chip->s.reg[0x24]) * 4 + (chip->s.reg[0x25] & 3);
    const uint32_t k = eight_mhz_family() ? kKa8MHz : kKa5MHz;
    // TA is at most 1023, so the count is never zero. The division truncates before the
    // multiplier: TA = 1023 on the 8 MHz family gives 22464 / 625 = 35 clocks times the
    // multiplier.
    return k * (1024 - ta) / 625 * pccore.multiplier;
}

uint32_t fmtimer_period_b(const OpnaChip *chip) {
    const uint32_t tb = chip->s.reg[0x26];
    const uint32_t k = eight_mhz_family() ? kKb8MHz : kKb5MHz;
    return k * (256 - tb) / 625 * pccore.multiplier;
}

void fmtimer_set_irq(OpnaChip *chip, uint8_t jumper, EventId event_a, EventId event_b) {
    chip->s.timer_jumper = jumper & kFmTimerJumperLine;
    if (jumper & kFmTimerJumperConnect) chip->s.irq = kJumperIrq[jumper >> 6];
    event_queue.items[event_a].user = chip;
    event_queue.items[event_b].user = chip;
}

void fmtimer_move_line(OpnaChip *chip, uint8_t line) {
    chip->s.irq = line;
    for (uint8_t pick = 0; pick < 4; pick++)
        if (kJumperIrq[pick] == line) chip->s.timer_jumper = uint8_t(pick << 6);
}

void fmtimer_set_control(OpnaChip *chip, uint8_t value) {
    if (value & kCtrlResetA) {
        chip->s.reg[0x27] &= uint8_t(~kCtrlResetA);
        chip->s.timer_status &= uint8_t(~kFlagA);
    }
    if (value & kCtrlResetB) {
        chip->s.reg[0x27] &= uint8_t(~kCtrlResetB);
        chip->s.timer_status &= uint8_t(~kFlagB);
    }
    EventId a, b;
    if (timer_slots(chip, a, b)) {
        start_or_stop(a, value & kCtrlRunA, fmtimer_period_a(chip), fmtimer_timer_a_event);
        start_or_stop(b, value & kCtrlRunB, fmtimer_period_b(chip), fmtimer_timer_b_event);
    }
    // The line is lowered on a reset or when both run bits are off: 15h (run, enable and reset A)
    // goes on to lower it, 05h returns here.
    if ((value & (kCtrlRunA | kCtrlRunB)) && !(value & (kCtrlResetA | kCtrlResetB))) return;
    const uint8_t irq = chip->s.irq;
    if (irq != kOpnaNoIrq && !pcm86_holds_line(irq)) pic_clear_irq(irq);
}

void fmtimer_timer_a_event(EventItem *item) {
    if (!(item->flags & kEventFired) || !item->user) return;
    OpnaChip *chip = static_cast<OpnaChip *>(item->user);
    timer_expired(item, kFlagA, kCtrlIrqA, fmtimer_period_a(chip), fmtimer_timer_a_event);
    // CSM keys on at each expiry of A, whether or not its flag or interrupt is enabled.
    if ((chip->s.reg[0x27] & kCtrlModeMask) == kCtrlModeCsm) classic_fm_csm(&chip->fm);
}

void fmtimer_timer_b_event(EventItem *item) {
    if (!(item->flags & kEventFired) || !item->user) return;
    OpnaChip *chip = static_cast<OpnaChip *>(item->user);
    timer_expired(item, kFlagB, kCtrlIrqB, fmtimer_period_b(chip), fmtimer_timer_b_event);
}

void sound_frame_noop() {}
