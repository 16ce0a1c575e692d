#pragma once
// Protected-mode delivery for the instruction-family tests: on top of the
// small machine of insn_fixture.h (after insn::enter_protected or
// insn::enter_vm86), a GDT, a 32-bit TSS with a ring-0 stack and an IDT of
// 32-bit interrupt gates with real handlers, so a fault raised by the
// instruction under test is delivered the way a guest kernel would see it:
// CS:EIP at the vector's handler and the frame (error code, EIP, CS,
// EFLAGS, and ESP/SS when the level changes) on the handler's stack.
//
// Physical layout, above the fixture's own segments:
//   80000h GDT   81000h IDT   82000h TSS (limit 2067h: room for an I/O map)
//   83000h handler of vector v at 83000h + v x 10h   86000h ring-0 stack top
#include <cstdint>

#include "cpu/segments.h"
#include "tests/cpu/insn_fixture.h"

namespace delivery {

inline constexpr uint32_t kGdt = 0x80000;
inline constexpr uint32_t kIdt = 0x81000;
inline constexpr uint32_t kTss = 0x82000;
inline constexpr uint32_t kTssLimit = 0x2067;
inline constexpr uint32_t kHandlers = 0x83000;
inline constexpr uint32_t kRing0Top = 0x86000;

enum : uint16_t {
    kCode0 = 0x08,  // 32-bit code, DPL 0, flat
    kData0 = 0x10,  // 32-bit data, DPL 0, flat (the ring-0 stack)
    kTssSel = 0x18, // busy 32-bit TSS
    kGdtLimit = 0x1F,
};

inline uint32_t handler(uint32_t vector) {
    return kHandlers + vector * 0x10;
}

inline void put_descriptor(uint32_t at, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
    memory_write32(at, (limit & 0xFFFF) | (base << 16));
    memory_write32(at + 4, ((base >> 16) & 0xFF) | (uint32_t(access) << 8) | (limit & 0xF0000) |
                               (uint32_t(flags & 0xF) << 20) | (base & 0xFF000000u));
}

// The tables, TR and IDTR; the segment registers the test set up stay.
// The TSS's I/O map base is left past its limit (no bitmap). A 32-bit TSS
// the test set already (insn::set_tss) stays the task's and gets the ring-0
// stack; the fixture's own is used otherwise.
inline void install() {
    const SegmentDescriptor &task = cpu_state.tr_cache;
    const bool keep_task = task.valid && (task.type & ~2u) == 9;
    const uint32_t tss = keep_task ? task.base : kTss;
    put_descriptor(kGdt + kCode0, 0, 0xFFFFF, 0x9A, 0xC);
    put_descriptor(kGdt + kData0, 0, 0xFFFFF, 0x92, 0xC);
    put_descriptor(kGdt + kTssSel, kTss, kTssLimit, 0x8B, 0);
    for (uint32_t v = 0; v < 32; v++) {
        const uint32_t offset = handler(v);
        memory_write32(kIdt + v * 8, (offset & 0xFFFF) | (uint32_t(kCode0) << 16));
        memory_write32(kIdt + v * 8 + 4, (offset & 0xFFFF0000u) | 0x8E00); // present 32-bit interrupt gate
    }
    memory_write32(tss + 4, kRing0Top);
    memory_write16(tss + 8, kData0);
    cpu_state.gdtr_base = kGdt;
    cpu_state.gdtr_limit = kGdtLimit;
    cpu_state.idtr_base = kIdt;
    cpu_state.idtr_limit = 32 * 8 - 1;
    if (keep_task) return;
    memory_write16(kTss + 0x66, uint16_t(kTssLimit + 1));
    cpu_state.tr = kTssSel;
    cpu_parse_descriptor(&cpu_state.tr_cache, kGdt + kTssSel);
}

// Whether `vector` was delivered to its handler (and nothing reset).
inline bool delivered(uint32_t vector) {
    return cpu_state.sreg[SEG_CS] == kCode0 && cpu_state.eip == handler(vector) &&
           testbus::bus.machine_resets == 0 && cpu_state.exception_nesting == 0;
}

// The frame a 32-bit gate pushed, read at the handler's SS:ESP.
struct Frame {
    uint32_t error_code; // when the vector has one
    uint32_t eip, cs, eflags;
    uint32_t esp, ss; // when the level changed
};
inline Frame frame(bool has_error_code) {
    const uint32_t mask = cpu_state.stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
    uint32_t at = cpu_state.regs[REG_ESP] & mask;
    auto next = [&] {
        const uint32_t v = memory_read32(cpu_state.sreg_cache[SEG_SS].base + at);
        at = (at + 4) & mask;
        return v;
    };
    Frame f{};
    if (has_error_code) f.error_code = next();
    f.eip = next();
    f.cs = next() & 0xFFFF;
    f.eflags = next();
    f.esp = next();
    f.ss = next() & 0xFFFF;
    return f;
}

// The stack pointer the interrupted code had: just above the frame when
// the handler runs at its level (16-bit stacks move SP only), else the one
// the frame saved.
inline uint32_t interrupted_esp(bool has_error_code) {
    if (cpu_state.sreg[SEG_SS] == kData0) return frame(has_error_code).esp;
    const uint32_t size = has_error_code ? 16 : 12;
    const uint32_t esp = cpu_state.regs[REG_ESP];
    if (cpu_state.stack_32) return esp + size;
    return (esp & 0xFFFF0000u) | ((esp + size) & 0xFFFF);
}

} // namespace delivery
