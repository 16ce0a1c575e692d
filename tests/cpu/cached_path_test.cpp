// The CPU's cached paths (host addresses in the TLB) change speed, never a
// result. One program runs twice in each setting, once with the cached paths
// off and once with them on; the state after every slice (registers, EIP,
// EFLAGS, clocks left), the final memory and any fault must be the same.
//
// The program mixes register arithmetic with reads, writes and
// read-modify-writes that straddle page boundaries, pushes and pops, a REP
// MOVSB across pages, code that patches the instruction it runs next, and
// ends with a byte write that faults where the page is read-only.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/paging.h"
#include "tests/cpu/segment_tables.h"

namespace {

// nasm -f bin, bits 16, org 0. Data at DS:0 (page boundaries at 1000h,
// 2000h...), the patched byte is the immediate of `mov al, 0` at 36h.
//   mov cx,300 / xor si,si / mov eax,12345678h / mov ebx,09ABCDEFh
//   top: add eax,ebx / xor edx,eax / rol edx,3 / mov [si+0FFEh],edx /
//        add [si+0FF0h],dx / mov ebx,[si+0FFDh] / push ebx / pop edi /
//        sub ebx,esi / inc si / inc byte [cs:patch+1] /
//   patch: mov al,0 / add [si+1800h],al / loop top
//   mov si,0F00h / mov di,2F80h / mov cx,180h / cld / rep movsb /
//   mov ebp,0C0DEh / mov byte [5000h],1 / hlt
// clang-format off
const std::vector<uint8_t> kProgram16 = {
    0xb9, 0x2c, 0x01, 0x31, 0xf6, 0x66, 0xb8, 0x78, 0x56, 0x34, 0x12, 0x66,
    0xbb, 0xef, 0xcd, 0xab, 0x09, 0x66, 0x01, 0xd8, 0x66, 0x31, 0xc2, 0x66,
    0xc1, 0xc2, 0x03, 0x66, 0x89, 0x94, 0xfe, 0x0f, 0x01, 0x94, 0xf0, 0x0f,
    0x66, 0x8b, 0x9c, 0xfd, 0x0f, 0x66, 0x53, 0x66, 0x5f, 0x66, 0x29, 0xf3,
    0x46, 0x2e, 0xfe, 0x06, 0x37, 0x00, 0xb0, 0x00, 0x00, 0x84, 0x00, 0x18,
    0xe2, 0xd3, 0xbe, 0x00, 0x0f, 0xbf, 0x80, 0x2f, 0xb9, 0x80, 0x01, 0xfc,
    0xf3, 0xa4, 0x66, 0xbd, 0xde, 0xc0, 0x00, 0x00, 0xc6, 0x06, 0x00, 0x50,
    0x01, 0xf4,
};
// The same in 32-bit code, org 400000h, data at D = 402000h addressed as
// [esi+D+...], the patch through [patch+1].
const std::vector<uint8_t> kProgram32 = {
    0xb9, 0x2c, 0x01, 0x00, 0x00, 0x31, 0xf6, 0xb8, 0x78, 0x56, 0x34, 0x12,
    0xbb, 0xef, 0xcd, 0xab, 0x09, 0x01, 0xd8, 0x31, 0xc2, 0xc1, 0xc2, 0x03,
    0x89, 0x96, 0xfe, 0x2f, 0x40, 0x00, 0x66, 0x01, 0x96, 0xf0, 0x2f, 0x40,
    0x00, 0x8b, 0x9e, 0xfd, 0x2f, 0x40, 0x00, 0x53, 0x5f, 0x29, 0xf3, 0x46,
    0xfe, 0x05, 0x37, 0x00, 0x40, 0x00, 0xb0, 0x00, 0x00, 0x86, 0x00, 0x38,
    0x40, 0x00, 0xe2, 0xd1, 0xbe, 0x00, 0x2f, 0x40, 0x00, 0xbf, 0x80, 0x4f,
    0x40, 0x00, 0xb9, 0x80, 0x01, 0x00, 0x00, 0xfc, 0xf3, 0xa4, 0xbd, 0xde,
    0xc0, 0x00, 0x00, 0xc6, 0x05, 0x00, 0x70, 0x40, 0x00, 0x01, 0xf4,
};
// clang-format on
constexpr uint32_t kLinear32 = 0x400000;
constexpr int32_t kSlice = 1009; // odd, so slices end inside the REP and the loop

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
    std::vector<uint8_t> memory; // main memory, then extended memory
};

// Every interrupt handler is a HLT, so a fault ends the run at its handler.
void halt_handlers() {
    for (uint32_t v = 0; v < 32; v++)
        testbus::poke(pm::handler(v), {0xF4});
}

// Real-mode style code at 1000:0000, data at 2000:0000, stack at 3000:1000.
void load_program16() {
    testbus::poke(0x10000, kProgram16);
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
        load_program16();
        break;
    case Setting::Flat:
        pm::setup();
        halt_handlers();
        testbus::poke(kLinear32, kProgram32);
        cpu_state.eip = kLinear32;
        break;
    case Setting::Paged:
        pm::setup();
        halt_handlers();
        pm::enable_paging(true);
        // Code in one page, data in six pages scattered over extended
        // memory in falling order; the last data page is read-only.
        pm::map(0, 0x500000, 3);
        for (uint32_t n = 2; n < 8; n++)
            pm::map(n, 0x540000 - n * 0x3000, n == 7 ? 1 : 3);
        for (uint32_t i = 0; i < kProgram32.size(); i++)
            testbus::poke(0x500000 + i, {kProgram32[i]});
        cpu_state.eip = kLinear32;
        break;
    case Setting::Vm86:
        pm::setup();
        halt_handlers();
        pm::enable_paging();
        // The first 1.1 MB for user access, but for a read-only page at
        // 25000h; the data pages 21000h and 22000h come from extended memory.
        for (uint32_t page = 0; page < 0x110; page++)
            memory_write32(pm::kPageTable0 + page * 4, page << 12 | 7);
        memory_write32(pm::kPageTable0 + 0x21 * 4, 0x600000 | 7);
        memory_write32(pm::kPageTable0 + 0x22 * 4, 0x608000 | 7);
        memory_write32(pm::kPageTable0 + 0x25 * 4, 0x25000 | 5);
        cpu_tlb_flush_all();
        cpu_set_eflags(FLAG_VM, FLAG_VM);
        load_program16();
        break;
    }
}

Trace run_program(Setting setting, bool cached) {
    cpu_tlb_host_pages = cached;
    prepare(setting);
    Trace r;
    for (int i = 0; i < 400 && !cpu_state.halted; i++) {
        testbus::execute(kSlice);
        r.slices.push_back(snapshot());
    }
    r.memory.assign(main_memory, main_memory + kMainMemorySize);
    r.memory.insert(r.memory.end(), extended_memory.buffer, extended_memory.buffer + extended_memory.size);
    cpu_tlb_host_pages = true;
    return r;
}

struct Case {
    const char *name;
    Setting setting;
    uint32_t end_eip;   // where the run halts: the program's HLT or the #PF handler
    uint32_t cr2;       // the faulting write's address, or 0
};

TEST(CachedPathTest, SameResultWithCachedPathsOnAndOff) {
    const Case cases[] = {
        {"real mode", Setting::RealMode, uint32_t(kProgram16.size() - 1), 0},
        {"flat protected mode", Setting::Flat, uint32_t(kLinear32 + kProgram32.size() - 1), 0},
        {"paged protected mode", Setting::Paged, pm::handler(EXC_PF), 0x407000},
        {"virtual-8086 mode", Setting::Vm86, pm::handler(EXC_PF), 0x25000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Trace off = run_program(c.setting, false);
        const Trace on = run_program(c.setting, true);
        ASSERT_FALSE(off.slices.empty());
        // The program ran to its end: the marker is set, the run halted
        // where expected (the HLT or the handler of the faulting write).
        EXPECT_EQ(off.slices.back().regs[REG_EBP], 0xC0DEu);
        EXPECT_EQ(off.slices.back().eip, c.end_eip);
        EXPECT_EQ(off.slices.back().cr2, c.cr2);
        ASSERT_EQ(off.slices.size(), on.slices.size());
        for (size_t i = 0; i < off.slices.size(); i++)
            ASSERT_TRUE(off.slices[i] == on.slices[i]) << "after slice " << i;
        EXPECT_TRUE(off.memory == on.memory);
    }
}

} // namespace
