#pragma once
// The one harness of the instruction tests, on the CPU test bus: a small
// machine in real mode with code at 1000:0000, a stack at 3000:1000,
// DS = 5000h, ES = 6000h, EDX = 0 (not the reset signature), and every
// interrupt vector pointing at a handler address of its own
// (2000:vector x 10h), so a delivered fault shows where it went. The integer
// ALU tests (arith, logic, decimal, shift, bit) add their table cases below:
// one instruction at a time, with the registers, the flags byte and `ovflag`
// set and read back directly.
//
// Protected-mode and virtual-8086 states are built directly in the CPU
// record (descriptor caches filled by hand), since the tests exercise the
// instructions, not descriptor loading. Faults there are delivered through
// the protected-mode path, but the IDT still holds the real-mode vector
// table, which has no valid gate: the fault ends in a triple-fault panic
// after two delivery attempts (kFailedDeliveryClocks), so such tests look at
// the fault that opened the chain (cpu_first_fault) and at the state it left.
// delivery_fixture.h adds a real IDT, so the fault is delivered instead.
#include <gtest/gtest.h>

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
    cpu_state.regs[REG_EDX] = 0;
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

// ---- The integer ALU tests ---------------------------------------------------------


inline uint8_t flags_byte() {
    return uint8_t(cpu_state.eflags);
}
inline void set_flags(uint8_t flags, uint32_t ovflag = 0) {
    cpu_state.eflags = (cpu_state.eflags & ~0xFFu) | flags;
    cpu_state.ovflag = ovflag;
}

// What one instruction did.
struct Outcome {
    int jump;       // 0, or CPU_JUMP_EXCEPTION after a delivered fault
    int32_t clocks; // charged to remain_clock
    bool faulted;   // control went to a fault handler
};

// Runs `bytes` at the start of the code segment as one instruction.
inline Outcome exec(const std::vector<uint8_t> &bytes) {
    testbus::poke(kCode, bytes);
    testbus::set_segment(SEG_CS, kCodeSeg);
    cpu_state.eip = 0;
    cpu_state.remain_clock = 1000;
    Outcome out{};
    out.jump = testbus::step();
    out.clocks = 1000 - cpu_state.remain_clock;
    out.faulted = cpu_state.sreg[SEG_CS] == kHandlerSeg;
    return out;
}

// ---- Table cases ------------------------------------------------------------------

// One instruction on registers: EAX is the operand, EBX a source, ECX a
// count; the flags byte and `ovflag` are set before and compared after, with
// EAX. EBX and ECX must come out unchanged, and EIP just past the instruction.
struct RegisterCase {
    const char *name;
    std::vector<uint8_t> code;
    uint32_t eax, ebx, ecx;
    uint8_t flags_in;
    uint32_t ovflag_in;
    uint32_t eax_out;
    uint8_t flags_out;
    uint32_t ovflag_out;
};

inline void expect_case(const RegisterCase &c) {
    SCOPED_TRACE(c.name);
    setup();
    cpu_state.regs[REG_EAX] = c.eax;
    cpu_state.regs[REG_EBX] = c.ebx;
    cpu_state.regs[REG_ECX] = c.ecx;
    set_flags(c.flags_in, c.ovflag_in);
    EXPECT_EQ(exec(c.code).jump, 0);
    EXPECT_EQ(cpu_state.regs[REG_EAX], c.eax_out);
    EXPECT_EQ(cpu_state.regs[REG_EBX], c.ebx);
    EXPECT_EQ(cpu_state.regs[REG_ECX], c.ecx);
    EXPECT_EQ(flags_byte(), c.flags_out);
    EXPECT_EQ(cpu_state.ovflag, c.ovflag_out);
    EXPECT_EQ(cpu_state.eip, c.code.size());
}

// One instruction on the dword at DS:10h (BX = 10h) and EAX.
struct MemoryCase {
    const char *name;
    std::vector<uint8_t> code;
    uint32_t mem, eax;
    uint8_t flags_in;
    uint32_t mem_out, eax_out;
    uint8_t flags_out;
};

inline void expect_case(const MemoryCase &c) {
    SCOPED_TRACE(c.name);
    setup();
    cpu_state.regs[REG_EBX] = 0x10;
    cpu_state.regs[REG_EAX] = c.eax;
    memory_write32(kData + 0x10, c.mem);
    set_flags(c.flags_in);
    EXPECT_EQ(exec(c.code).jump, 0);
    EXPECT_EQ(memory_read32(kData + 0x10), c.mem_out);
    EXPECT_EQ(cpu_state.regs[REG_EAX], c.eax_out);
    EXPECT_EQ(flags_byte(), c.flags_out);
    EXPECT_EQ(cpu_state.eip, c.code.size());
}

// The clocks one instruction charges. BX = 10h points at a dword holding 1
// (a harmless divisor), EAX and EDX are 0, CL is `cl`.
struct ClockCase {
    const char *name;
    std::vector<uint8_t> code;
    int32_t clocks;
    uint32_t cl = 0;
};

inline void expect_case(const ClockCase &c) {
    SCOPED_TRACE(c.name);
    setup();
    cpu_state.regs[REG_EAX] = 0;
    cpu_state.regs[REG_EBX] = 0x10;
    cpu_state.regs[REG_ECX] = c.cl;
    memory_write32(kData + 0x10, 1);
    const Outcome out = exec(c.code);
    EXPECT_FALSE(out.faulted);
    EXPECT_EQ(out.clocks, c.clocks);
}

// Protected mode (paging off) with CS over the code area and DS a read-only
// data segment over the data area: runs `bytes` once and returns the vector
// of the first fault it raised (with no descriptor tables the delivery itself
// ends in a panic, which is fine for a test that only asks whether and how
// the instruction faulted), or -1 when none.
inline int64_t first_fault_with_readonly_ds(const std::vector<uint8_t> &bytes) {
    testbus::poke(kCode, bytes);
    enter_protected(0);
    cpu_state.sreg_cache[SEG_DS] = data_segment(kData, 0xFFFF, 0, false);
    cpu_state.eip = 0;
    cpu_state.remain_clock = 1000;
    cpu_first_fault = {0xFFFFFFFF, 0};
    testbus::step();
    return cpu_first_fault.vector == 0xFFFFFFFF ? -1 : int64_t(cpu_first_fault.vector);
}

// `code` on the dword at DS:10h (BX = 10h, holding 12345679h) with DS
// read-only: expects the first fault `fault` (-1 for none) and the dword
// unchanged.
inline void expect_on_readonly_ds(const std::vector<uint8_t> &code, int64_t fault, uint32_t ecx = 0) {
    SCOPED_TRACE(testing::Message() << "opcode " << std::hex << int(code[0]) << " " << int(code[1]));
    setup();
    cpu_state.regs[REG_EAX] = 1;
    cpu_state.regs[REG_EBX] = 0x10;
    cpu_state.regs[REG_ECX] = ecx;
    memory_write32(kData + 0x10, 0x12345679);
    EXPECT_EQ(first_fault_with_readonly_ds(code), fault);
    EXPECT_EQ(memory_read32(kData + 0x10), 0x12345679u);
}

} // namespace insn
