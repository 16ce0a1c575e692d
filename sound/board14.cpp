// The PC-9801-14 music board: its ports, key interface and counter.
#include "sound/board14.h"

#include <algorithm>
#include <limits>

#include "bus/cbus.h"
#include "bus/event.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "board/pit.h"
#include "sound/fmboard.h"
#include "sound/stream.h"

Tms3631State board14;
Tms3631 board14_tone;

namespace {

constexpr uint32_t kKeyPorts = 0x088;
constexpr uint32_t kControlPorts = 0x188;
constexpr uint32_t kRomAddress = 0xCC000;
constexpr uint32_t kIrq = 12;

// Port C bits of the key interface.
constexpr uint8_t kKeyStrobe = 0x80; // held high through a key sequence
constexpr uint8_t kKeyNext = 0x40;   // dropped (with bit 7 high) to step to the next channel

constexpr uint8_t kIdentity = 0x08;     // 08Eh
constexpr uint8_t kCounterStatus = 0x80; // 18Eh

PitChannel &counter() {
    return pit.ch[PIT_BOARD14];
}

// The counter runs at 249.6 kHz on both clock families: 8 base clocks of
// the 8 MHz family, 8 x 16/13 of the 5 MHz family's. Counts 0-4 count 65536.
int32_t counter_period() {
    const uint32_t count = counter().count;
    const uint64_t x = uint64_t(count < 5 ? 0x10000 : count) * pccore.multiplier;
    const uint64_t clocks = (pccore.cpu_mode & kCpuMode8MHzLine) ? x * 8 : x * 16 / 13 * 8;
    return int32_t(std::clamp<uint64_t>(clocks, 1, std::numeric_limits<int32_t>::max()));
}

void out_port_a(uint16_t, uint8_t v) {
    board14.port_a = v;
}
void out_port_b(uint16_t, uint8_t v) {
    board14.port_b = v;
}

// Port C (08Ch): the key interface.
void out_port_c(uint16_t, uint8_t v) {
    Tms3631State &b = board14;
    const uint8_t old = b.port_c;
    b.port_c = v;
    if (!(v & kKeyStrobe)) return;
    if (!(old & kKeyStrobe)) { // strobe raised: a new sequence from channel 0
        b.key_armed = 1;
        b.key_index = 0;
    } else if (b.key_armed) { // the key byte of the current channel
        b.key_armed = 0;
        sound_sync();
        b.key[b.key_index & 7] = v;
        tms3631_set_key(&board14_tone, b.key_index, v);
    } else if ((old & kKeyNext) && !(v & kKeyNext)) { // on to the next channel
        b.key_armed = 1;
        b.key_index = (b.key_index + 1) & 7;
    }
}

void out_enable(uint16_t, uint8_t v) {
    sound_sync();
    board14.enable = v;
    tms3631_set_enable(&board14_tone, v);
}

void out_counter(uint16_t, uint8_t v) {
    if (pit_write_count(counter(), v)) return;
    event_set(EVENT_BOARD_TIMER, counter_period(), board14_timer_event, EVENT_FROM_NOW);
}

void out_counter_control(uint16_t, uint8_t v) {
    pit_set_control(counter(), v);
}

uint8_t in_port_a(uint16_t) {
    return board14.port_a;
}
uint8_t in_port_b(uint16_t) {
    return board14.port_b;
}
uint8_t in_port_c(uint16_t) {
    return board14.port_c;
}
uint8_t in_identity(uint16_t) {
    return kIdentity;
}
uint8_t in_enable(uint16_t) {
    return board14.enable;
}
uint8_t in_counter(uint16_t) {
    return pit_read_count(counter());
}
uint8_t in_counter_status(uint16_t) {
    return kCounterStatus;
}

constexpr IoOutHandler kKeyOut[4] = {out_port_a, out_port_b, out_port_c, nullptr};
constexpr IoInHandler kKeyIn[4] = {in_port_a, in_port_b, in_port_c, in_identity};
constexpr IoOutHandler kControlOut[4] = {out_enable, out_enable, out_counter, out_counter_control};
constexpr IoInHandler kControlIn[4] = {in_enable, in_enable, in_counter, in_counter_status};

} // namespace

void board14_reset(const MachineConfig &, bool load_rom) {
    board14 = Tms3631State{};
    tms3631_reset(&board14_tone);
    if (load_rom) soundrom_load_named(kRomAddress, "14");
}

void board14_bind() {
    sound_register_stream(&board14_tone, tms3631_render);
    cbus_attach_sound_ports(kKeyPorts, kKeyOut, kKeyIn);
    cbus_attach_sound_ports(kControlPorts, kControlOut, kControlIn);
}

void board14_unbind() {
    cbus_detach_sound_ports(kKeyPorts);
    cbus_detach_sound_ports(kControlPorts);
}

void board14_restore_keys() {
    for (uint32_t n = 0; n < kTms3631Channels; ++n) tms3631_set_key(&board14_tone, n, board14.key[n]);
    // The mask is part of the record too: without it every tone would stay
    // silent after a load until the guest wrote 188h again.
    tms3631_set_enable(&board14_tone, board14.enable);
}

void board14_timer_event(EventItem *item) {
    // Modes 2 and 3 run on from the previous expiry, without drift.
    if ((item->flags & kEventFired) && (counter().ctrl & 0x0C) == 0x04)
        event_set(EVENT_BOARD_TIMER, counter_period(), board14_timer_event, EVENT_FROM_LAST);
    pic_raise_irq(kIrq);
}
