#include "cpu/io.h"

#include "cpu/cpu.h"
#include "cpu/exception.h"
#include "cpu/paging.h"
#include "bus/iocore.h"
#include "bus/memory.h"

namespace {

constexpr uint32_t kIoMapField = 0x66;
constexpr uint32_t kTss32MinLimit = 0x67;

// A supervisor read of the TSS, through paging when it is on.
inline uint32_t read_tss16(uint32_t linear) {
    return cpu_state.paging ? cpu_linear_memory_read_w(linear, 4) : memory_read16(linear);
}

// Only protected mode restricts ports: always in virtual-8086 mode, and
// outside it when the CPL is above IOPL.
inline void check(uint32_t port, uint32_t n) {
    if (!cpu_state.protected_mode) return;
    const uint32_t iopl = (cpu_state.eflags & FLAG_IOPL) >> 12;
    if (cpu_state.vm86 || cpu_cpl() > iopl) cpu_io_permission_check(port, n);
}

} // namespace

// The map base (TSS offset 66h) and the TSS limit are read at every check,
// as the processor does: a guest that moves its map base after LTR is held
// to the new one at once. Only a 32-bit TSS has a map; any other task
// register denies every checked port. The word holding the port's bits
// must lie inside the TSS limit.
void cpu_io_permission_check(uint32_t port, uint32_t n) {
    const SegmentDescriptor &tss = cpu_state.tr_cache;
    if (!tss.valid || (tss.type & ~2u) != 9 || tss.limit < kTss32MinLimit) exception(EXC_GP, 0);
    const uint32_t map = read_tss16(tss.base + kIoMapField);
    if (map >= tss.limit || ((port + n) >> 3) >= tss.limit - map) exception(EXC_GP, 0);
    const uint32_t bits = read_tss16(tss.base + map + (port >> 3));
    const uint32_t mask = ((1u << n) - 1) << (port & 7);
    if (bits & mask) exception(EXC_GP, 0);
}

uint8_t cpu_io_in8(uint32_t port) {
    check(port, 1);
    return iocore_inp8(port);
}
uint16_t cpu_io_in16(uint32_t port) {
    check(port, 2);
    return iocore_inp16(port);
}
uint32_t cpu_io_in32(uint32_t port) {
    check(port, 4);
    return iocore_inp32(port);
}
void cpu_io_out8(uint32_t port, uint8_t value) {
    check(port, 1);
    iocore_out8(port, value);
}
void cpu_io_out16(uint32_t port, uint16_t value) {
    check(port, 2);
    iocore_out16(port, value);
}
void cpu_io_out32(uint32_t port, uint32_t value) {
    check(port, 4);
    iocore_out32(port, value);
}
