#pragma once
// A small machine for the instruction-family tests, on the CPU test bus:
// real mode with code at 1000:0000, a stack at 3000:1000, DS = 5000h,
// ES = 6000h, and every interrupt vector pointing at a handler address of
// its own (2000:vector x 10h), so a delivered fault shows where it went.
//
// Protected-mode and virtual-8086 states are built directly in the CPU
// record (descriptor caches filled by hand), since the tests exercise the
// instructions, not descriptor loading. Faults there are delivered through
// the protected-mode path, but the IDT still holds the real-mode vector
// table, which has no valid gate: the fault ends in a triple-fault panic
// after two delivery attempts (kFailedDeliveryClocks), so such tests look at
// the fault that opened the chain (cpu_first_fault) and at the state it left.
// delivery_fixture.h adds a real IDT, so the fault is delivered instead.
#include <cstdint>
#include <vector>

#include "cpu/exception.h"
#include "cpu/flagctl.h"
#include "tests/cpu/test_bus.h"

namespace insn {

inline constexpr uint16_t kCodeSeg = 0x1000;
inline constexpr uint32_t kCode = 0x10000;
inline constexpr uint16_t kHandlerSeg = 0x2000;
inline constexpr uint16_t kStackSeg = 0x3000;
inline constexpr uint32_t kStack = 0x30000;
inline constexpr uint16_t kDataSeg = 0x5000;
inline constexpr uint32_t kData = 0x50000;
inline constexpr uint16_t kExtraSeg = 0x6000;
inline constexpr uint32_t kExtra = 0x60000;
inline constexpr uint32_t kStackTop = 0x1000;

// What the two failed protected-mode deliveries of a triple fault charge.
inline constexpr int32_t kFailedDeliveryClocks = 2 * 200;

// A big slice: single steps never run out of clocks.
inline constexpr int32_t kClocks = 1000000;

inline void setup(testbus::Model model = testbus::Model::IntelP6) {
    testbus::reset(model);
    testbus::real_mode_at(kCodeSeg, 0);
    testbus::set_segment(SEG_SS, kStackSeg);
    testbus::set_segment(SEG_DS, kDataSeg);
    testbus::set_segment(SEG_ES, kExtraSeg);
    cpu_state.regs[REG_ESP] = kStackTop;
    for (uint32_t v = 0; v < 256; v++)
        testbus::set_ivt(v, kHandlerSeg, uint16_t(v * 0x10));
    cpu_state.remain_clock = kClocks;
    cpu_state.slice_clock = kClocks;
}

// The code at CS:0, then one instruction (the generic REP loop).
inline int step(const std::vector<uint8_t> &code) {
    testbus::poke(kCode, code);
    return testbus::step();
}
// Clocks charged since setup; an instruction that ends the slice (POPF,
// IRET) takes the rest away from slice_clock, so the difference still holds.
inline int32_t clocks_used() {
    return cpu_state.slice_clock - cpu_state.remain_clock;
}

// Whether a real-mode fault or interrupt of `vector` was delivered.
inline bool delivered(uint32_t vector) {
    return cpu_state.sreg[SEG_CS] == kHandlerSeg && cpu_state.eip == vector * 0x10;
}

// A flat data segment descriptor cache (base, limit), writable, DPL `dpl`.
inline SegmentDescriptor data_segment(uint32_t base, uint32_t limit, uint8_t dpl = 0, bool writable = true) {
    SegmentDescriptor d{};
    d.base = base;
    d.limit = limit;
    d.rw = writable;
    d.valid = 1;
    d.present = 1;
    d.type = writable ? 3 : 1;
    d.dpl = dpl;
    d.rpl = dpl;
    d.segment = 1;
    d.big = 0;
    return d;
}

// Protected mode at CPL `cpl` with the real-mode layout kept: every segment
// cache gets the same base as before, CS a code segment of limit FFFFh,
// the data segments limit FFFFh (expand-up, writable).
inline void enter_protected(uint8_t cpl = 0) {
    cpu_state.cr0 |= CR0_PE;
    cpu_state.protected_mode = 1;
    for (uint32_t i = 0; i < 6; i++) {
        SegmentDescriptor &c = cpu_state.sreg_cache[i];
        c = data_segment(c.base, 0xFFFF, cpl);
        cpu_state.sreg[i] = uint16_t((cpu_state.sreg[i] & ~3u) | cpl);
    }
    SegmentDescriptor &cs = cpu_state.sreg_cache[SEG_CS];
    cs.code = 1;
    cs.rw = 1;
    cs.type = 0xB;
    cpu_set_cpl(cpl);
}

// A 32-bit TSS at linear `base` whose I/O map starts at `io_map` (offset in
// the TSS) and whose limit is `limit`; the interrupt-redirection bitmap
// occupies the 32 bytes below the I/O map.
inline void set_tss(uint32_t base, uint16_t io_map, uint32_t limit) {
    SegmentDescriptor &t = cpu_state.tr_cache;
    t = {};
    t.base = base;
    t.limit = limit;
    t.valid = 1;
    t.present = 1;
    t.type = 11; // busy 32-bit TSS
    t.big = 1;
    testbus::poke16(base + 0x66, io_map);
}

// Virtual-8086 mode at IOPL `iopl`, CR4.VME as given; the segment registers
// keep their selectors in the real-mode form at privilege 3.
inline void enter_vm86(uint32_t iopl, bool vme) {
    enter_protected(0);
    cpu_state.cr4 = vme ? CR4_VME : 0;
    cpu_set_eflags((cpu_get_eflags() & ~FLAG_IOPL) | FLAG_VM | (iopl << 12), FLAG_VM | FLAG_IOPL);
}

// A fault taken in protected or virtual-8086 mode (see above): the chain it
// opened, with EIP and ESP put back to the start of the instruction.
inline bool faulted(uint32_t vector, uint32_t error_code = 0) {
    return cpu_first_fault.vector == vector && cpu_first_fault.error_code == error_code;
}

} // namespace insn
