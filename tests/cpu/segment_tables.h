#pragma once
// A protected-mode machine built in the test bus memory the way a guest
// kernel would build it: a GDT, an LDT, a 32-bit TSS, an IDT of 32-bit
// interrupt gates and (optionally) two-level page tables, then CR0.PE set and
// the segment registers loaded through the real descriptor loads.
//
// Physical layout:
//   01000h GDT (selectors below)     02000h IDT (256 gates)
//   03000h TSS (SS0:ESP0 = 10h:7000h) 04000h LDT (two entries)
//   07000h ring-0 stack top           08000h ring-3 stack top
//   09000h handler of vector v at 09000h + v x 10h (code selector 08h)
//   20000h page directory, 21000h-22000h page tables (paging only)
#include <cstdint>

#include "cpu/paging.h"
#include "cpu/segments.h"
#include "tests/cpu/test_bus.h"

namespace pm {

inline constexpr uint32_t kGdt = 0x1000;
inline constexpr uint32_t kIdt = 0x2000;
inline constexpr uint32_t kTss = 0x3000;
inline constexpr uint32_t kLdt = 0x4000;
inline constexpr uint32_t kRing0Stack = 0x7000;
inline constexpr uint32_t kRing3Stack = 0x8000;
inline constexpr uint32_t kHandlers = 0x9000;
inline constexpr uint32_t kPageDir = 0x20000;
inline constexpr uint32_t kPageTable0 = 0x21000; // identity map of 0-3FFFFFh
inline constexpr uint32_t kPageTable1 = 0x22000; // 400000h-7FFFFFh, set by the test

// GDT selectors.
enum : uint16_t {
    kCode0 = 0x08,       // 32-bit code, DPL 0, flat
    kData0 = 0x10,       // 32-bit data, DPL 0, flat
    kCode3 = 0x1B,       // 32-bit code, DPL 3, flat (RPL 3)
    kData3 = 0x23,       // 32-bit data, DPL 3, flat (RPL 3)
    kTssSel = 0x28,      // busy 32-bit TSS
    kLdtSel = 0x30,      // LDT
    kNotPresent = 0x38,  // writable data, not present
    kExecOnly = 0x40,    // execute-only code, DPL 0
    kConforming = 0x48,  // readable conforming code, DPL 0
    kReadOnly = 0x50,    // read-only data, DPL 0
    kData16 = 0x58,      // 16-bit data, limit FFFFh
    kDownG = 0x60,       // expand-down, G = 1, raw limit 1
    kUpG = 0x68,         // expand-up, G = 1, raw limit 1
    kBadGate = 0x70,     // call gate with reserved bits set
    kGdtLimit = 0x77,
};

// Access byte / flags nibble encoding of an 8-byte descriptor.
inline uint64_t descriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
    const uint32_t lo = (limit & 0xFFFF) | (base << 16);
    const uint32_t hi = ((base >> 16) & 0xFF) | (uint32_t(access) << 8) | (limit & 0xF0000) |
                        (uint32_t(flags & 0xF) << 20) | (base & 0xFF000000u);
    return uint64_t(hi) << 32 | lo;
}
// Gate of `type` (4, 5, 6, 7, 12, 14, 15), present.
inline uint64_t gate(uint16_t selector, uint32_t offset, uint8_t type, uint8_t dpl) {
    const uint32_t lo = (offset & 0xFFFF) | (uint32_t(selector) << 16);
    const uint32_t hi = (offset & 0xFFFF0000u) | (uint32_t(0x80 | (dpl << 5) | type) << 8);
    return uint64_t(hi) << 32 | lo;
}
inline void put64(uint32_t physical, uint64_t value) {
    memory_write32(physical, uint32_t(value));
    memory_write32(physical + 4, uint32_t(value >> 32));
}
inline void set_gdt(uint16_t selector, uint64_t value) {
    put64(kGdt + (selector & 0xFFF8), value);
}
inline void set_idt(uint32_t vector, uint64_t value) {
    put64(kIdt + vector * 8, value);
}
inline uint32_t handler(uint32_t vector) {
    return kHandlers + vector * 0x10;
}

inline SegmentDescriptor parsed(uint16_t selector) {
    SegmentDescriptor d;
    cpu_parse_descriptor(&d, kGdt + (selector & 0xFFF8));
    return d;
}

// CS := code at CPL `cpl` with its data and stack segments.
inline void enter_ring(uint8_t cpl) {
    const uint16_t code = cpl ? kCode3 : kCode0;
    const uint16_t data = cpl ? kData3 : kData0;
    const SegmentDescriptor cs = parsed(code);
    cpu_load_cs(code, &cs, cpl);
    for (uint32_t i : {SEG_ES, SEG_SS, SEG_DS, SEG_FS, SEG_GS})
        load_segreg(i, data, EXC_GP);
    cpu_state.regs[REG_ESP] = cpl ? kRing3Stack : kRing0Stack;
}

// The tables, CR0.PE, ring 0.
inline void setup() {
    testbus::reset();
    set_gdt(kCode0, descriptor(0, 0xFFFFF, 0x9A, 0xC));
    set_gdt(kData0, descriptor(0, 0xFFFFF, 0x92, 0xC));
    set_gdt(kCode3, descriptor(0, 0xFFFFF, 0xFA, 0xC));
    set_gdt(kData3, descriptor(0, 0xFFFFF, 0xF2, 0xC));
    set_gdt(kTssSel, descriptor(kTss, 0x67, 0x8B, 0));
    set_gdt(kLdtSel, descriptor(kLdt, 0x0F, 0x82, 0));
    set_gdt(kNotPresent, descriptor(0, 0xFFFF, 0x12, 0));
    set_gdt(kExecOnly, descriptor(0, 0xFFFF, 0x98, 0));
    set_gdt(kConforming, descriptor(0, 0xFFFF, 0x9E, 0));
    set_gdt(kReadOnly, descriptor(0, 0xFFFF, 0x90, 0));
    set_gdt(kData16, descriptor(0x50000, 0xFFFF, 0x92, 0));
    set_gdt(kDownG, descriptor(0, 0x00001, 0x96, 0x8));
    set_gdt(kUpG, descriptor(0, 0x00001, 0x92, 0x8));
    set_gdt(kBadGate, gate(kCode0, 0x1234, 12, 0) | (uint64_t(0x20) << 32));
    put64(kLdt, descriptor(0x60000, 0xFFFF, 0x92, 0));
    put64(kLdt + 8, descriptor(0, 0xFFFF, 0xB2, 0)); // DPL 1 data
    for (uint32_t v = 0; v < 256; v++)
        set_idt(v, gate(kCode0, handler(v), 14, 0));
    memory_write32(kTss + 4, kRing0Stack);
    memory_write16(kTss + 8, kData0);

    cpu_state.gdtr_base = kGdt;
    cpu_state.gdtr_limit = kGdtLimit;
    cpu_state.idtr_base = kIdt;
    cpu_state.idtr_limit = 256 * 8 - 1;
    cpu_state.cr0 |= CR0_PE;
    cpu_set_protected_mode(1);
    cpu_state.tr = kTssSel;
    cpu_state.tr_cache = parsed(kTssSel);
    enter_ring(0);
    cpu_state.remain_clock = 1000000;
    cpu_state.slice_clock = 1000000;
}

// Identity-maps 0-3FFFFFh (supervisor, writable) and points the second
// directory entry at an empty table the test fills with map(); CR0.PG on.
inline void enable_paging(bool write_protect = false) {
    memory_write32(kPageDir, kPageTable0 | 7);
    memory_write32(kPageDir + 4, kPageTable1 | 7);
    for (uint32_t page = 0; page < 1024; page++)
        memory_write32(kPageTable0 + page * 4, page << 12 | 3);
    cpu_set_cr3(kPageDir);
    cpu_state.cr0 |= CR0_PG | (write_protect ? CR0_WP : 0);
    cpu_state.page_wp = write_protect ? 0x10 : 0;
    cpu_set_paging(1);
    cpu_tlb_flush_all();
}
// Linear page 400000h + n x 1000h -> `physical` with the low entry bits `flags`.
inline void map(uint32_t n, uint32_t physical, uint32_t flags) {
    memory_write32(kPageTable1 + n * 4, physical | flags);
}
inline uint32_t pte(uint32_t n) {
    return memory_read32(kPageTable1 + n * 4);
}
inline uint32_t linear_page(uint32_t n) {
    return 0x400000 + n * 0x1000;
}

// The dword at SS:ESP + n (flat stacks).
inline uint32_t stack_dword(uint32_t n) {
    return memory_read32(cpu_state.sreg_cache[SEG_SS].base + cpu_state.regs[REG_ESP] + n);
}

// Runs fn in a jump scope; returns 0, CPU_JUMP_EXCEPTION or CPU_JUMP_PANIC.
inline int guarded(void (*fn)()) {
    return cpu_run_guarded(fn);
}

} // namespace pm
