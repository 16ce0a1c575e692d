// The CPU's cached paths (host addresses in the TLB, the code window) change
// speed, never a result. One program runs twice in each setting, once with
// the cached paths off and once with them on; the state after every slice
// (registers, EIP, EFLAGS, CR2, clocks left), the final memory and any fault
// must be the same.
//
// The program (cached_path.asm) mixes register arithmetic with reads, writes
// and read-modify-writes that straddle page boundaries, pushes and pops, a
// REP MOVSB across pages, code that patches the instruction it runs next on
// its own code page and instructions on the next code page, an immediate
// split across the two code pages, and ends with a byte write that faults
// where the page is read-only.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/paging.h"
#include "bus/iocore.h"
#include "board/sysports.h"
#include "tests/cpu/segment_tables.h"

extern const uint8_t cached_path_program16[];
extern const size_t cached_path_program16_size;
extern const uint8_t cached_path_program32[];
extern const size_t cached_path_program32_size;

namespace {

constexpr uint32_t kLinear32 = 0x400000;
constexpr uint32_t kHaltOffset = 0x300; // the program's HLT
constexpr int32_t kSlice = 1009;        // odd, so slices end inside the REP and the loop

// The program's first code page goes to physical `first`, the rest (its
// second code page) to `second`.
void poke_program(const uint8_t *program, size_t size, uint32_t first, uint32_t second) {
    for (uint32_t i = 0; i < size; i++)
        testbus::poke(i < 0x1000 ? first + i : second + i - 0x1000, {program[i]});
}

enum class Setting { RealMode, Flat, Paged, Vm86 };

struct Snapshot {
    uint32_t regs[8];
    uint32_t eip, eflags, cr2;
    int32_t remain_clock;
    uint16_t sreg[6];
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot() {
    Snapshot s{};
    std::memcpy(s.regs, cpu_state.regs, sizeof s.regs);
    s.eip = cpu_state.eip;
    s.eflags = cpu_state.eflags;
    s.cr2 = cpu_state.cr2;
    s.remain_clock = cpu_state.remain_clock;
    std::memcpy(s.sreg, cpu_state.sreg, sizeof s.sreg);
    return s;
}

struct Trace {
    std::vector<Snapshot> slices;
    std::vector<uint8_t> memory;  // main memory, then extended memory
    std::vector<uint8_t> patched; // DATA+1A01h..1AFFh, what the patched next-page code added
};

// Every interrupt handler is a HLT, so a fault ends the run at its handler.
void halt_handlers() {
    for (uint32_t v = 0; v < 32; v++)
        testbus::poke(pm::handler(v), {0xF4});
}

// Real-mode style code at 1000:0000 (its second page at `second`), data at
// 2000:0000, stack at 3000:1000.
void load_program16(uint32_t second) {
    poke_program(cached_path_program16, cached_path_program16_size, 0x10000, second);
    testbus::set_segment(SEG_CS, 0x1000);
    testbus::set_segment(SEG_DS, 0x2000);
    testbus::set_segment(SEG_ES, 0x2000);
    testbus::set_segment(SEG_SS, 0x3000);
    cpu_state.eip = 0;
    cpu_state.regs[REG_ESP] = 0x1000;
}

void prepare(Setting setting) {
    switch (setting) {
    case Setting::RealMode:
        testbus::reset();
        load_program16(0x11000);
        break;
    case Setting::Flat:
        pm::setup();
        halt_handlers();
        poke_program(cached_path_program32, cached_path_program32_size, kLinear32, kLinear32 + 0x1000);
        cpu_state.eip = kLinear32;
        break;
    case Setting::Paged:
        pm::setup();
        halt_handlers();
        pm::enable_paging(true);
        // Code in two pages apart, data in six pages scattered over
        // extended memory in falling order; the last data page is read-only.
        pm::map(0, 0x500000, 3);
        pm::map(1, 0x520000, 3);
        for (uint32_t n = 2; n < 8; n++)
            pm::map(n, 0x540000 - n * 0x3000, n == 7 ? 1 : 3);
        poke_program(cached_path_program32, cached_path_program32_size, 0x500000, 0x520000);
        cpu_state.eip = kLinear32;
        break;
    case Setting::Vm86:
        pm::setup();
        halt_handlers();
        pm::enable_paging();
        // The first 1.1 MB for user access, but for a read-only page at
        // 25000h; the second code page 11000h and the data pages 21000h and
        // 22000h come from extended memory.
        for (uint32_t page = 0; page < 0x110; page++)
            memory_write32(pm::kPageTable0 + page * 4, page << 12 | 7);
        memory_write32(pm::kPageTable0 + 0x11 * 4, 0x610000 | 7);
        memory_write32(pm::kPageTable0 + 0x21 * 4, 0x600000 | 7);
        memory_write32(pm::kPageTable0 + 0x22 * 4, 0x608000 | 7);
        memory_write32(pm::kPageTable0 + 0x25 * 4, 0x25000 | 5);
        cpu_tlb_flush_all();
        cpu_set_eflags(FLAG_VM, FLAG_VM);
        load_program16(0x610000);
        break;
    }
}

// `patched`: the physical address of the program's DATA+1A00h.
Trace run_program(Setting setting, bool cached, uint32_t patched) {
    cpu_tlb_host_pages = cached;
    prepare(setting);
    Trace r;
    for (int i = 0; i < 400 && !cpu_state.halted; i++) {
        testbus::execute(kSlice);
        r.slices.push_back(snapshot());
    }
    r.memory.assign(main_memory, main_memory + kMainMemorySize);
    r.memory.insert(r.memory.end(), extended_memory.buffer, extended_memory.buffer + extended_memory.size);
    for (uint32_t k = 1; k < 0x100; k++)
        r.patched.push_back(memory_read8(patched + k));
    cpu_tlb_host_pages = true;
    return r;
}

struct Case {
    const char *name;
    Setting setting;
    uint32_t end_eip; // where the run halts: the program's HLT or the #PF handler
    uint32_t cr2;     // the faulting write's address, or 0
    uint32_t patched; // physical address of the program's DATA+1A00h
};

TEST(CachedPathTest, SameResultWithCachedPathsOnAndOff) {
    const Case cases[] = {
        {"real mode", Setting::RealMode, kHaltOffset, 0, 0x21A00},
        {"flat protected mode", Setting::Flat, kLinear32 + kHaltOffset, 0, 0x403A00},
        {"paged protected mode", Setting::Paged, pm::handler(EXC_PF), 0x407000, 0x537A00},
        {"virtual-8086 mode", Setting::Vm86, pm::handler(EXC_PF), 0x25000, 0x600A00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Trace off = run_program(c.setting, false, c.patched);
        const Trace on = run_program(c.setting, true, c.patched);
        ASSERT_FALSE(off.slices.empty());
        // The program ran to its end: the marker is set, the run halted
        // where expected (the HLT or the handler of the faulting write).
        EXPECT_EQ(off.slices.back().regs[REG_EBP], 0xC0DEu);
        EXPECT_EQ(off.slices.back().eip, c.end_eip);
        EXPECT_EQ(off.slices.back().cr2, c.cr2);
        // The code the loop patched ran in its new form each time: pass k
        // added k from the next page's `mov ah`, and the immediate split
        // across the pages ended 300 x 3 above its first middle byte EFh.
        for (uint32_t k = 1; k < 0x100; k++)
            ASSERT_EQ(on.patched[k - 1], k) << "pass " << k;
        EXPECT_EQ(on.slices.back().regs[REG_EBX], 0xABCD0001u | ((0xEFu + 900) & 0xFF) << 8);
        ASSERT_EQ(off.slices.size(), on.slices.size());
        for (size_t i = 0; i < off.slices.size(); i++)
            ASSERT_TRUE(off.slices[i] == on.slices[i]) << "after slice " << i;
        EXPECT_TRUE(off.memory == on.memory);
    }
}

// Code that remaps its own page and invalidates the old translation (INVLPG,
// or a CR3 reload) runs its next instruction from the new page: the two
// copies differ only in that instruction's immediate.
TEST(CachedPathTest, RemappingTheRunningCodePageTakesEffectAtOnce) {
    constexpr uint32_t kOld = 0x530000, kNew = 0x538000;
    constexpr uint32_t kPte1 = pm::kPageTable1 + 4; // linear 401000h
    const struct {
        const char *name;
        std::vector<uint8_t> invalidate;
    } cases[] = {
        {"INVLPG", {0x0F, 0x01, 0x3D, 0x00, 0x10, 0x40, 0x00}}, // invlpg [401000h]
        {"CR3 reload", {0x0F, 0x20, 0xD8, 0x0F, 0x22, 0xD8}},   // mov eax,cr3 / mov cr3,eax
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pm::setup();
        pm::enable_paging();
        pm::map(1, kOld, 3);
        // mov dword [PTE of 401000h], kNew|3 / (invalidate) / mov ebx,imm32 / hlt
        std::vector<uint8_t> code = {0xC7, 0x05};
        for (uint32_t v : {kPte1, kNew | 3})
            for (int i = 0; i < 4; i++)
                code.push_back(uint8_t(v >> (8 * i)));
        code.insert(code.end(), c.invalidate.begin(), c.invalidate.end());
        const size_t imm = code.size() + 1;
        code.insert(code.end(), {0xBB, 0x11, 0x11, 0x00, 0x00, 0xF4});
        testbus::poke(kOld, code);
        code[imm] = code[imm + 1] = 0x22;
        testbus::poke(kNew, code);
        cpu_state.eip = 0x401000;
        testbus::execute(1000);
        EXPECT_TRUE(cpu_state.halted);
        EXPECT_EQ(cpu_state.regs[REG_EBX], 0x2222u);
    }
}

// A page the TLB holds as plain RAM stops being plain when its slot gets
// another handler row: the next read goes to the new row, though the
// translation stays cached.
uint32_t slot_reads;
uint32_t counting_read32(uint32_t) {
    slot_reads++;
    return 0x11223344;
}

TEST(CachedPathTest, ARowChangeReachesPagesTheTlbHolds) {
    pm::setup();
    testbus::set_a20(true);
    pm::enable_paging();
    pm::map(0, 0x500000, 3);
    pm::map(1, 0x108000, 3);                                       // slot 33, plain RAM on the test bus
    testbus::poke(0x500000, {0xA1, 0x00, 0x10, 0x40, 0x00, 0xF4}); // mov eax,[401000h] / hlt
    memory_store32(&main_memory[0x108000], 0xCAFEF00D);
    slot_reads = 0;
    const auto run = [] {
        cpu_state.eip = kLinear32;
        cpu_state.halted = 0;
        testbus::execute(100);
        return cpu_state.regs[REG_EAX];
    };
    EXPECT_EQ(run(), 0xCAFEF00Du);
    MemoryHandlerSet row = memory_plain_ram_handlers;
    row.read32 = counting_read32;
    memory_set_slot(33, row);
    EXPECT_EQ(run(), 0x11223344u);
    EXPECT_EQ(slot_reads, 1u);
    memory_set_slot(33, memory_plain_ram_handlers);
    EXPECT_EQ(run(), 0xCAFEF00Du);
    EXPECT_EQ(slot_reads, 1u);
}

// Real-mode code in the 64 KB above 1 MB closes the A20 gate through port
// F6h: the instruction after the OUT comes from the low megabyte at once
// (the same offset folded down), where another immediate waits.
TEST(CachedPathTest, ClosingTheA20GateFoldsTheRunningCodePageAtOnce) {
    constexpr uint32_t kHigh = 0x101000; // FFFF:1010
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached paths on" : "cached paths off");
        cpu_tlb_host_pages = cached;
        testbus::reset();
        cpuio_bind();
        testbus::set_a20(true);
        // mov al,3 / out 0F6h,al / mov bx,imm16 / hlt, above 1 MB and below.
        testbus::poke(kHigh, {0xB0, 0x03, 0xE6, 0xF6, 0xBB, 0x11, 0x11, 0xF4});
        testbus::poke(kHigh & 0xFFFFF, {0xB0, 0x03, 0xE6, 0xF6, 0xBB, 0x22, 0x22, 0xF4});
        testbus::set_segment(SEG_CS, 0xFFFF);
        cpu_state.eip = 0x1010;
        testbus::execute(1000);
        cpu_tlb_host_pages = true;
        // The test bus's own stubs back on the CPU control ports.
        for (uint32_t port = 0xF0; port < 0x100; port++) {
            iocore_attach_out(port, testbus::port_out);
            iocore_attach_in(port, testbus::port_in);
        }
        EXPECT_EQ(cpu_state.a20_mask, 0x000FFFFFu);
        EXPECT_TRUE(cpu_state.halted);
        EXPECT_EQ(cpu_state.regs[REG_EBX] & 0xFFFF, 0x2222u);
    }
}

} // namespace
