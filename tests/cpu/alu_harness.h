#pragma once
// Shared set-up of the integer ALU tests (arith, logic, decimal, shift, bit):
// one instruction at a time on the instruction-test machine of
// tests/cpu/insn_fixture.h, in real mode, with the registers, the flags byte
// and `ovflag` set and read back directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/cpu/insn_fixture.h"

namespace alu_harness {

using insn::kCode;
using insn::kData;

inline void setup(testbus::Model model = testbus::Model::IntelP6) {
    insn::setup(model);
    cpu_state.regs[REG_EDX] = 0; // not the reset signature
}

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
    testbus::set_segment(SEG_CS, insn::kCodeSeg);
    cpu_state.eip = 0;
    cpu_state.remain_clock = 1000;
    Outcome out{};
    out.jump = testbus::step();
    out.clocks = 1000 - cpu_state.remain_clock;
    out.faulted = cpu_state.sreg[SEG_CS] == insn::kHandlerSeg;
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
    insn::enter_protected(0);
    cpu_state.sreg_cache[SEG_DS] = insn::data_segment(kData, 0xFFFF, 0, false);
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

} // namespace alu_harness
