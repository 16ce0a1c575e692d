// The ARTIC: a 24-bit counter at ports 5Ch-5Fh that runs at 307.2 kHz, derived
// from the CPU clock (the base oscillators are 6.5 and 8 times that rate).
#include "bus/cpu_link.h"
#include "board/calendar.h"
#include "bus/iocore.h"
#include "core/pccore.h"

ArticState artic_state;

namespace {

// OUT 5Fh is the guest's I/O delay port: it costs about 0.6 us.
constexpr int32_t kDelayPortClocks = 20;

// CPU time in half clocks: 1.9968 MHz is 6.5 x 307.2 kHz, so halves keep the
// divisor whole.
uint32_t half_clocks_now() {
    return 2 * (static_cast<uint32_t>(cpu_state.slice_clock) + cpu_state.clock_total -
                static_cast<uint32_t>(cpu_state.remain_clock));
}

// Half clocks per tick: 13 x multiplier on 1.9968 MHz, 16 x multiplier on 2.4576 MHz.
uint32_t half_clocks_per_tick() {
    const uint32_t multiplier = pccore.multiplier ? pccore.multiplier : 1;
    return multiplier * ((pccore.cpu_mode & kCpuMode8MHzLine) ? 13 : 16);
}

// Ticks since the stamp; 0 while the stamp is not behind.
uint32_t elapsed_ticks() {
    const int32_t elapsed =
        static_cast<int32_t>(half_clocks_now() - static_cast<uint32_t>(artic_state.stamp));
    return elapsed > 0 ? static_cast<uint32_t>(elapsed) / half_clocks_per_tick() : 0;
}

uint32_t artic_value() {
    return artic_state.counter + elapsed_ticks();
}

uint8_t in_low(uint16_t) {
    return static_cast<uint8_t>(artic_value());
}
uint8_t in_middle(uint16_t) {
    return static_cast<uint8_t>(artic_value() >> 8);
} // 5Dh and 5Eh
uint8_t in_high(uint16_t) {
    return static_cast<uint8_t>(artic_value() >> 16);
}

void out_delay(uint16_t, uint8_t) {
    cpu_state.remain_clock -= kDelayPortClocks;
}

} // namespace

void artic_reset(const MachineConfig &) {
    artic_state = ArticState{};
}

void artic_bind() {
    iocore_attach_out(0x5F, out_delay);
    iocore_attach_in(0x5C, in_low);
    iocore_attach_in(0x5D, in_middle);
    iocore_attach_in(0x5E, in_middle);
    iocore_attach_in(0x5F, in_high);
}

uint16_t artic_read16(uint16_t port) {
    const uint32_t value = artic_value();
    return static_cast<uint16_t>((port & 2) ? value >> 8 : value);
}

void artic_frame_step() {
    const uint32_t ticks = elapsed_ticks();
    artic_state.counter += ticks;
    artic_state.stamp =
        static_cast<int32_t>(static_cast<uint32_t>(artic_state.stamp) + ticks * half_clocks_per_tick());
}
