// INT 1Ch: the calendar clock, the 10 ms interval timer behind the user's
// INT 07h routine, and the 32 Hz tick count of the work area.
#include "bios/bios.h"
#include "bios/bios_internal.h"
#include "bios/bios_services.h"

#include "cpu/cpu.h"
#include "board/calendar.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "core/pccore.h"

namespace {

constexpr uint32_t kInt07Vector = 0x001C;    // offset, segment at 001Eh
constexpr uint32_t kTimerCount = 0x058A;     // 10 ms periods left before INT 07h
constexpr uint32_t kTicks = 0x04F1;          // 22-bit 32 Hz count; 04F3h bits 6-7 the day flags
constexpr uint32_t kMemorySwitch8 = 0xA3FFE; // the calendar's year, for the ITF

uint32_t es_bx() {
    return (uint32_t(cpu_state.sreg[SEG_ES]) << 4) + cpu_reg16(REG_EBX);
}

// The port writes of the timer set-up go straight out, or for a
// virtual-8086 guest into the replay queue in the order given.
void timer_out(uint16_t port, uint8_t value) {
    if (biosioemu_active())
        biosioemu_queue_out_first(port, value);
    else
        iocore_out8(port, value);
}

// Counter 0 to a 10 ms period in mode 3 (written by the caller), IRQ 0 on.
void start_interval_timer() {
    const bool slow_clock = pccore.base_clock == kBaseClock8MHzLine;
    timer_out(0x71, 0x00);
    timer_out(0x71, slow_clock ? 0x4E : 0x60); // 4E00h at 1.9968 MHz, 6000h at 2.4576 MHz
    timer_out(0x02, uint8_t(iocore_inp8(0x02) & ~0x01));
}

} // namespace

void bios_timer_call() {
    uint8_t bcd[6];
    switch (cpu_reg8(REG_EAX + 4)) {
    case 0x00:
        calendar_get_bcd(bcd);
        memory_write_block(es_bx(), bcd, sizeof bcd);
        break;
    case 0x01:
        memory_read_block(es_bx(), bcd, sizeof bcd);
        calendar_set_bcd(bcd);
        main_memory[kMemorySwitch8] = bcd[0];
        break;
    case 0x02:
        memory_write16(kInt07Vector, cpu_reg16(REG_EBX));
        memory_write16(kInt07Vector + 2, cpu_state.sreg[SEG_ES]);
        memory_write16(kTimerCount, cpu_reg16(REG_ECX));
        timer_out(0x77, 0x36); // counter 0, both bytes, mode 3
        start_interval_timer();
        break;
    case 0x03: start_interval_timer(); break;
    case 0x80: {
        const uint8_t top = memory_read8(kTicks + 2);
        cpu_reg16(REG_ECX) = top & 0x3F;
        cpu_reg16(REG_EDX) = memory_read16(kTicks);
        cpu_reg8(REG_EAX) = uint8_t(((top >> 6) - 1) & 3);
        break;
    }
    case 0x81:
        memory_write8(kTicks + 2, uint8_t((cpu_reg8(REG_ECX) & 0x3F) | (cpu_reg8(REG_EAX) << 6)));
        memory_write16(kTicks, cpu_reg16(REG_EDX));
        break;
    default: break;
    }
}
