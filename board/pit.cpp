// The 8253 interval timer on the event scheduler: system timer (IRQ 0),
// beeper and RS-232C baud clock.
#include "board/pit.h"

#include <algorithm>
#include <limits>

#include "bus/event.h"
#include "bus/iocore.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "board/rs232c.h"
#include "sound/beep.h"

PitState pit;

namespace {

constexpr uint8_t kCtrlBits = 0x3F;
constexpr uint8_t kModeOneShot = 0x02;  // (ctrl AND 6) = 2: modes 1 and 5
constexpr uint8_t kModePeriodic = 0x04; // (ctrl AND 0Ch) = 4: modes 2 and 3

uint32_t rw_of(const PitChannel &ch) {
    return (ch.ctrl >> 4) & 3;
}
bool one_shot_armed(const PitChannel &ch) {
    return (ch.ctrl & 6) == kModeOneShot && (ch.flags & kPitArmed);
}
bool periodic(const PitChannel &ch) {
    return (ch.ctrl & 0x0C) == kModePeriodic;
}

// An event delay: at least one clock, so a re-armed slot always moves time.
int32_t clamp_clocks(uint64_t clocks) {
    return int32_t(std::clamp<uint64_t>(clocks, 1, uint64_t(std::numeric_limits<int32_t>::max())));
}

// Clocks of one period. Counts below a channel's minimum behave as 0, i.e.
// 65536 counts.
uint64_t period(const PitChannel &ch) {
    static constexpr uint16_t kMinimum[] = {9, 3, 2, 0, 0};
    const uint64_t m = pccore.multiplier;
    return ch.count < kMinimum[ch.kind] ? m << 16 : m * ch.count;
}

// The count a slot's remaining clocks stand for; 0 when it is not booked.
uint32_t slot_count(EventId id) {
    const int32_t left = event_remaining(id);
    const uint32_t m = pccore.multiplier ? pccore.multiplier : 1;
    return left > 0 ? uint32_t(left) / m : 0;
}

uint32_t rs232c_factor() {
    return rs232c_char_clocks();
}

// Baud rates of the FIFO board's own speed register, by its low nibble.
uint32_t fifo_rate(uint8_t speed) {
    switch (speed & 0x0F) {
    case 1: return 115200;
    case 2: return 57600;
    case 3: return 38400;
    case 4: return 28800;
    case 6: return 19200;
    case 8: return 14400;
    default: return 9600; // 12 and everything the board does not define
    }
}

void channel0_write(uint16_t, uint8_t v) {
    PitChannel &ch = pit.ch[PIT_SYSTEM];
    if (pit_write_count(ch, v)) return;
    pic_clear_irq(0);
    ch.flags |= kPitArmed;
    event_set(EVENT_PIT_SYSTEM, clamp_clocks(period(ch)), pit_system_timer_event, EVENT_FROM_NOW);
}

void channel1_write(uint16_t, uint8_t v) {
    PitChannel &ch = pit.ch[PIT_BEEP];
    const int busy = pit_write_count(ch, v);
    // The beeper logs every count for PIT-DAC playback: the low byte of a
    // two-byte count begins an entry that the high byte completes.
    if (rw_of(ch) == 3)
        beep_pcm_log_write(v, (ch.flags & kPitWriteHigh) ? 0 : 1);
    else
        beep_pcm_log_write(ch.count, 0);
    if (busy) return;
    event_set(EVENT_PIT_BEEP, clamp_clocks(period(ch)), pit_beep_event, EVENT_FROM_NOW);
    beep_pit_output(1);
    if (ch.ctrl & 0x0C) beep_set_frequency(ch.count); // modes 2-7
}

void channel2_write(uint16_t, uint8_t v) {
    PitChannel &ch = pit.ch[PIT_RS232C];
    const uint16_t old = ch.count;
    const int busy = pit_write_count(ch, v);
    if (ch.count != old) pit_rs232c_speed(ch.count);
    if (busy) return;
    ch.flags |= kPitArmed;
    rs232c_open_port();
    event_set(EVENT_PIT_RS232C, clamp_clocks(period(ch) * rs232c_factor()), pit_rs232c_event, EVENT_FROM_NOW);
}

// Read-back command (channel field 3): bits 1-3 select channels 0-2; bit 5
// clear latches the count, bit 4 clear the status.
void read_back(uint8_t v) {
    for (uint32_t n = 0; n < 3; n++) {
        if (!(v & (2u << n))) continue;
        PitChannel &ch = pit.ch[n];
        const bool latch_count = !(v & 0x20);
        const bool latch_status = !(v & 0x10);
        if (latch_status) {
            ch.status = ch.ctrl;
            ch.flags |= kPitStatusLatched;
        }
        if (latch_count) {
            ch.latch = pit_get_count(ch);
            ch.flags = uint8_t((ch.flags & ~(kPitLatchSecond | kPitCountLatched)) | kPitCountLatched);
        }
    }
}

// Control word: bits 6-7 channel (3 = read-back), bits 4-5 RW, bits 1-3
// mode, bit 0 BCD.
void control_write(uint16_t, uint8_t v) {
    const uint32_t n = v >> 6;
    if (n == 3) {
        read_back(v);
        return;
    }
    PitChannel &ch = pit.ch[n];
    if (n == PIT_BEEP) beep_pcm_log_restart();
    pit_set_control(ch, v);
    if (n == PIT_SYSTEM) {
        pic_clear_irq(0);
        if (v > 0x0F) ch.flags |= kPitArmed;
    } else if (n == PIT_BEEP) {
        beep_set_mode(ch.ctrl);
    }
}

uint8_t channel_read(uint16_t port) {
    // 71h, 73h, 75h and 3FD9h, 3FDBh, 3FDDh: channel by port bits 1-2.
    return pit_read_count(pit.ch[(port >> 1) & 3]);
}

} // namespace

void pit_reset(const MachineConfig &) {
    pit = PitState{};
    for (uint8_t n = 0; n < 5; n++) {
        pit.ch[n].kind = n;
        pit.ch[n].ctrl = 0x36; // mode 3, low then high byte
    }
    PitChannel &timer = pit.ch[PIT_SYSTEM];
    timer.ctrl = 0x16; // mode 3, low byte only
    timer.flags = kPitArmed;
    PitChannel &beep = pit.ch[PIT_BEEP];
    beep.ctrl = 0;
    beep.count = (pccore.cpu_mode & kCpuMode8MHzLine) ? 998 : 1229; // about 2 kHz
    event_set(EVENT_PIT_SYSTEM, clamp_clocks(uint64_t(pccore.multiplier) << 16), pit_system_timer_event,
              EVENT_FROM_NOW);
    beep_pit_output(1);
    beep_set_frequency(beep.count);
}

void pit_bind() {
    const IoOutHandler out[4] = {channel0_write, channel1_write, channel2_write, control_write};
    const IoInHandler in[4] = {channel_read, channel_read, channel_read, nullptr};
    iocore_attach_out_masked(0x71, 0xCF1, out, 4);
    iocore_attach_in_masked(0x71, 0xCF1, in, 4);
    for (uint32_t n = 0; n < 3; n++) {
        iocore_attach_out(0x3FD9 + 2 * n, out[n]);
        iocore_attach_in(0x3FD9 + 2 * n, in[n]);
    }
    iocore_attach_out(0x3FDF, control_write);
}

void pit_set_control(PitChannel &ch, uint8_t value) {
    if (value & 0x30) {
        ch.ctrl = uint8_t((value & kCtrlBits) | kPitCtrlNoCount);
        ch.flags &= 0xE0;
        return;
    }
    // Counter latch command.
    ch.latch = pit_get_count(ch);
    ch.flags = uint8_t((ch.flags & ~(kPitLatchSecond | kPitCountLatched)) | kPitCountLatched);
}

int pit_write_count(PitChannel &ch, uint8_t value) {
    switch (rw_of(ch)) {
    case 1: ch.count = value; break;
    case 2: ch.count = uint16_t(value << 8); break;
    case 3:
        ch.flags ^= kPitWriteHigh;
        if (ch.flags & kPitWriteHigh) {
            ch.count = uint16_t((ch.count & 0xFF00) | value);
            return 1;
        }
        ch.count = uint16_t((ch.count & 0x00FF) | value << 8);
        break;
    default: break; // no control word yet: the count stays
    }
    ch.ctrl &= uint8_t(~kPitCtrlNoCount);
    return one_shot_armed(ch) ? 1 : 0;
}

uint8_t pit_read_count(PitChannel &ch) {
    if (ch.flags & kPitStatusLatched) {
        ch.flags &= uint8_t(~kPitStatusLatched);
        return ch.status;
    }
    uint16_t value;
    if (ch.flags & (kPitCountLatched | kPitLatchSecond)) {
        value = ch.latch;
        ch.flags &= uint8_t(~(kPitStatusLatched | kPitCountLatched));
        if (rw_of(ch) == 3) ch.flags ^= kPitLatchSecond; // the latch serves both bytes
    } else {
        value = pit_get_count(ch);
    }
    switch (rw_of(ch)) {
    case 1: return uint8_t(value);
    case 2: return uint8_t(value >> 8);
    default:
        ch.flags ^= kPitReadHigh;
        return (ch.flags & kPitReadHigh) ? uint8_t(value) : uint8_t(value >> 8);
    }
}

uint16_t pit_get_count(const PitChannel &ch) {
    switch (ch.kind) {
    case PIT_SYSTEM: return uint16_t(slot_count(EVENT_PIT_SYSTEM));
    case PIT_RS232C: return uint16_t(slot_count(EVENT_PIT_RS232C));
    case PIT_BEEP: {
        if ((ch.ctrl & 6) == 6) return ch.count & 0xFFFE; // modes 3 and 7 count by two
        if ((ch.ctrl & 6) == 4) return ch.count;          // modes 2 and 6
        uint32_t left = slot_count(EVENT_PIT_BEEP);
        if (ch.count >= 3) left %= ch.count;
        return uint16_t(left);
    }
    case PIT_BOARD14: {
        uint32_t left = slot_count(EVENT_BOARD_TIMER) / 8;
        if (!(pccore.cpu_mode & kCpuMode8MHzLine)) left = left * 13 / 16;
        return uint16_t(left);
    }
    default: return 0;
    }
}

void pit_rs232c_speed(uint16_t count) {
    static constexpr uint32_t kModeFactor[4] = {1, 1, 16, 64}; // 8251 mode bits 0-1
    const uint8_t mode = rs232c_mode_byte();
    uint32_t rate = 0;
    const bool own_rate = rs232c_fifo_speed() & 0x80;
    const bool pit_clocked = (pccore.dip_sw[0] & 0x30) == 0x30; // DIP switch 1-5 and 1-6
    if (count && !own_rate && pit_clocked) {
        const uint32_t base = (pccore.cpu_mode & kCpuMode8MHzLine) ? kBaseClock8MHzLine : kBaseClock5MHzLine;
        const uint32_t r = base / kModeFactor[mode & 3] / count;
        if (r <= 38400) rate = r;
    }
    rs232c_host_speed(rate, mode);
}

void pit_system_timer_event(EventItem *item) {
    if (!(item->flags & kEventFired)) return;
    PitChannel &ch = pit.ch[PIT_SYSTEM];
    if (ch.flags & kPitArmed) {
        ch.flags &= uint8_t(~kPitArmed);
        pic_raise_irq(0);
    }
    if (periodic(ch)) {
        ch.flags |= kPitArmed;
        event_set(EVENT_PIT_SYSTEM, clamp_clocks(period(ch)), pit_system_timer_event, EVENT_FROM_LAST);
    } else {
        // One expiry per count written; keep the slot alive for live reads.
        event_set(EVENT_PIT_SYSTEM, clamp_clocks(uint64_t(pccore.multiplier) << 16), pit_system_timer_event,
                  EVENT_FROM_LAST);
    }
}

void pit_beep_event(EventItem *item) {
    if (!(item->flags & kEventFired)) return;
    const PitChannel &ch = pit.ch[PIT_BEEP];
    if (!(ch.ctrl & 0x0C)) beep_pit_output(0); // modes 0 and 1 end their pulse
    if ((ch.ctrl & 6) != kModeOneShot) return;
    uint64_t clocks = period(ch);
    while (clocks < 0x100000)
        clocks <<= 1;
    event_set(EVENT_PIT_BEEP, clamp_clocks(clocks), pit_beep_event, EVENT_FROM_LAST);
}

void pit_rs232c_event(EventItem *item) {
    if (!(item->flags & kEventFired)) return;
    const PitChannel &ch = pit.ch[PIT_RS232C];
    if (ch.flags & kPitArmed) rs232c_tick();
    const uint8_t speed = rs232c_fifo_speed();
    uint64_t clocks;
    if (speed & 0x80)
        clocks = uint64_t(pccore.real_clock) * 8 / fifo_rate(speed);
    else if (periodic(ch))
        clocks = period(ch) * rs232c_factor();
    else
        clocks = (uint64_t(pccore.multiplier) << 16) * rs232c_factor();
    event_set(EVENT_PIT_RS232C, clamp_clocks(clocks), pit_rs232c_event, EVENT_FROM_LAST);
}
