// The decoded-instruction cache changes speed, never a result. Each guest
// program (decoded_cache.asm) runs twice, with the cache off (the
// interpreter alone) and on, in short odd slices so that slices end inside
// the loops; the state after every slice (registers, EIP, EFLAGS, clocks
// left) and the memory must be the same, and each program must reach the
// result its case is about.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "bus/iocore.h"
#include "bus/memory.h"
#include "cpu/decoded.h"
#include "cpu/paging.h"
#include "tests/cpu/segment_tables.h"
#include "tests/cpu/slice_snapshot.h"

extern const uint8_t decoded_cache_program[];
extern const size_t decoded_cache_program_size;

namespace {

constexpr uint32_t kBase = 0x10000; // where the blob lies
constexpr uint32_t kHandlers = kBase + 0x900;
constexpr uint16_t kNarrowCode = 0x70; // 16-bit code at kBase (mode-switch case)
constexpr uint16_t kEdgeCode = 0x78;   // 32-bit code at 0 that ends inside the blob
constexpr uint16_t kSmallStack = 0x80; // a 4 KB 32-bit stack at 60000h (RET faults case)
constexpr uint16_t kExpandDown = 0x88; // 16-bit data at 50000h, expand-down above 0FFFh
constexpr uint32_t kHaltOnFault = kBase + 0x37F0; // a HLT: #GP and #SS of the limit cases

enum class Setting { RealMode, Vm86, Flat, Paged };

struct Case {
    const char *name;
    Setting setting;
    uint32_t slot;        // the program's offset in the blob
    int32_t slice;        // clocks per slice
    bool interrupt;       // external interrupts (vector 20h) between slices
    std::function<void()> expect; // what the program computed, checked after the cached run
    bool open_bus_text = false;   // A0000h-A7FFFh reads all ones and ignores writes
    bool halt_on_fault = false;   // #GP and #SS halt (protected mode: at kHaltOnFault)
};

struct Trace {
    std::vector<SliceSnapshot> slices;
    std::vector<uint8_t> memory;
};

// The segments of the real-mode programs, with IOPL 3 in virtual-8086 mode,
// where HLT faults to a ring-0 HLT.
void real_mode_segments(const Case &c) {
    testbus::real_mode_at(0x1000, uint16_t(c.slot));
    testbus::set_segment(SEG_DS, 0x2000);
    testbus::set_segment(SEG_ES, 0x2000);
    testbus::set_segment(SEG_SS, 0x3000);
    cpu_state.regs[REG_ESP] = 0x1000;
    testbus::set_ivt(0x61, 0x1000, 0x13B0); // the far-transfer program's handlers
    testbus::set_ivt(0x62, 0x1010, 0x13B0);
}

void prepare(const Case &c) {
    if (c.setting == Setting::RealMode) {
        testbus::reset();
        real_mode_segments(c);
    } else if (c.setting == Setting::Vm86) {
        pm::setup();
        testbus::poke(pm::handler(EXC_GP), {0xF4});
        testbus::poke(pm::handler(EXC_SS), {0xF4});
        cpu_set_eflags(FLAG_VM | FLAG_IOPL, FLAG_VM | FLAG_IOPL);
        real_mode_segments(c);
    } else {
        pm::setup();
        pm::set_gdt(kNarrowCode, pm::descriptor(kBase, 0xFFFF, 0x9A, 0));
        pm::set_idt(EXC_PF, pm::gate(pm::kCode0, kHandlers + 0x00, 14, 0));
        pm::set_idt(EXC_DB, pm::gate(pm::kCode0, kHandlers + 0x10, 14, 0));
        pm::set_idt(EXC_BP, pm::gate(pm::kCode0, kHandlers + 0x20, 14, 0));
        pm::set_idt(0x20, pm::gate(pm::kCode0, kHandlers + 0x30, 14, 0));
        pm::set_idt(EXC_GP, pm::gate(pm::kCode0, kHandlers + 0x40, 14, 0));
        pm::set_idt(EXC_DE, pm::gate(pm::kCode0, kHandlers + 0x70, 14, 0));
        pm::set_idt(EXC_SS, pm::gate(pm::kCode0, kHandlers + 0x80, 14, 0));
        // 78h: the flat code segment's base, ending at the far-transfer
        // program's .edge.
        pm::set_gdt(kEdgeCode, pm::descriptor(0, kBase + 0x19F0, 0x9A, 0x4));
        pm::set_gdt(kSmallStack, pm::descriptor(0x60000, 0xFFF, 0x92, 0x4));
        pm::set_gdt(kExpandDown, pm::descriptor(0x50000, 0xFFF, 0x96, 0));
        cpu_state.gdtr_limit = kExpandDown + 7;
        if (c.halt_on_fault) {
            pm::set_idt(EXC_GP, pm::gate(pm::kCode0, kHaltOnFault, 14, 0));
            pm::set_idt(EXC_SS, pm::gate(pm::kCode0, kHaltOnFault, 14, 0));
        }
        if (c.setting == Setting::Paged) {
            pm::enable_paging();
            // 401000h: two copies of MOV EAX,imm / RET, flipped by the program.
            testbus::poke(0x530000, {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3});
            testbus::poke(0x538000, {0xB8, 0x02, 0x00, 0x00, 0x00, 0xC3});
            pm::map(1, 0x530000, 3);
            // 402000h: writable but not present until the fault handler says so.
            pm::map(2, 0x510000, 2);
            // 403000h: the blob's page again, present, writable, dirty.
            pm::map(3, kBase, 0x63);
            // 404000h: a page of data, flipped by the program.
            pm::map(4, 0x530000, 0x63);
            // 405000h: the page of the blob at 12000h again.
            pm::map(5, kBase + 0x2000, 0x63);
            // 406000h: 180000h, flipped to 181000h and back by the program.
            pm::map(6, 0x180000, 0x63);
            // 407000h: 186000h, clean, flipped to 187000h and back; 408000h
            // and 409000h: 188000h and 189000h.
            pm::map(7, 0x186000, 0x23);
            pm::map(8, 0x188000, 0x03);
            pm::map(9, 0x189000, 0x03);
            testbus::poke(0x180004, {0x01, 0, 0, 0});
            testbus::poke(0x181004, {0x00, 0x01, 0, 0});
        }
        cpu_state.eip = kBase + c.slot;
    }
    testbus::poke(kBase, std::vector<uint8_t>(decoded_cache_program, decoded_cache_program + decoded_cache_program_size));
    if (c.open_bus_text) memory_set_slot(kSlotText, memory_open_bus_handlers);
}

Trace run(const Case &c, bool cached) {
    cpu_decode_cache = cached;
    prepare(c);
    Trace t;
    for (int i = 0; i < 4000 && !cpu_state.halted; i++) {
        testbus::execute(c.slice);
        t.slices.push_back(SliceSnapshot::take());
        // Every third slice, and only with IF set, as the controller would.
        if (c.interrupt && i % 3 == 0 && (cpu_state.eflags & FLAG_IF)) cpu_interrupt(0x20, 0);
    }
    t.memory.assign(main_memory, main_memory + kMainMemorySize);
    t.memory.insert(t.memory.end(), extended_memory.buffer, extended_memory.buffer + extended_memory.size);
    cpu_decode_cache = true;
    if (c.open_bus_text) memory_set_slot(kSlotText, memory_plain_ram_handlers);
    return t;
}

uint32_t reg(uint32_t n) {
    return cpu_state.regs[n];
}

// The record the cache holds for the instruction at `linear` (with a flat
// or identity-mapped code segment, or real mode), or null.
const DecodedInsn *record_at(uint32_t physical) {
    const uint8_t *host = main_memory + physical;
    for (const DecodedWay &w : cpu_decoded_detail::ways) {
        if (!w.host || w.block->host != w.host) continue;
        const DecodedBlock &b = *w.block;
        const uint8_t *at = b.host;
        for (uint32_t i = 0; i < b.count; at += b.insn[i++].len)
            if (at == host) return &b.insn[i];
    }
    return nullptr;
}

// Runs the case cache off and on: it halts with its result, and every
// slice and all memory agree.
void expect_same(const Case &c) {
    SCOPED_TRACE(c.name);
    const Trace off = run(c, false);
    const Trace on = run(c, true);
    ASSERT_TRUE(cpu_state.halted) << cpu_register_dump();
    c.expect();
    ASSERT_EQ(off.slices.size(), on.slices.size());
    for (size_t i = 0; i < off.slices.size(); i++)
        ASSERT_TRUE(off.slices[i] == on.slices[i]) << "after slice " << i;
    EXPECT_TRUE(off.memory == on.memory);
}

TEST(DecodedCacheTest, SameResultWithTheCacheOnAndOff) {
    const Case cases[] = {
        {"a store into the next instruction", Setting::RealMode, 0x000, 37, false,
         [] { EXPECT_EQ(reg(REG_EBX) & 0xFF, 136u); }}, // 1 + 2 + ... + 16
        {"a store into other code on the same page", Setting::RealMode, 0x100, 37, false,
         [] { EXPECT_EQ(reg(REG_EBX) & 0xFF, 136u); }},
        {"decoded forms, 16-bit addressing", Setting::RealMode, 0x200, 101, false, [] {}},
        {"decoded forms, 32-bit addressing", Setting::Flat, 0x300, 101, false, [] {}},
        {"one routine under 32- and 16-bit code segments", Setting::Flat, 0x400, 13, false,
         [] {
             EXPECT_EQ(reg(REG_EBX), 0x12345678u);
             EXPECT_EQ(reg(REG_EAX), 0x1234566Au); // MOV AX,5678h / XOR AL,12h
         }},
        {"a page remapped under running code", Setting::Paged, 0x500, 29, false,
         [] { EXPECT_EQ(reg(REG_EBX), 4u * 1 + 4u * 2); }},
        {"a fault mid-loop, the instruction restarted", Setting::Paged, 0x600, 23, false,
         [] {
             EXPECT_EQ(reg(REG_EBX), 10u);
             EXPECT_EQ(reg(REG_EDX), 1u); // one page fault
             EXPECT_EQ(memory_read32(0x510000), 9u);
         }},
        {"breakpoints and single-stepping", Setting::Flat, 0x700, 31, false,
         [] {
             EXPECT_EQ(reg(REG_ESI), 4u);      // one INT3 per pass
             EXPECT_EQ(reg(REG_EDX), 4u * 4);  // INC INC PUSHFD AND trapped, per pass
         }},
        {"single-stepping with IF clear and through CLI", Setting::Flat, 0xE00, 31, false,
         [] {
             // INC INC MOV-BX MOV-SS(+INC) PUSHFD AND, then INC CLI INC INC PUSHFD AND.
             EXPECT_EQ(reg(REG_ESI), 4u * 6);
             EXPECT_EQ(reg(REG_EDX), 4u * 6);
         }},
        {"interrupts between instructions", Setting::Flat, 0x800, 61, true,
         [] { EXPECT_GT(reg(REG_EDX), 50u); }},
        {"decoded stores into the running block", Setting::RealMode, 0xA00, 41, false,
         [] {
             EXPECT_EQ(reg(REG_EBX) & 0xFF, 136u);     // 1 + 2 + ... + 16
             EXPECT_EQ((reg(REG_EBX) >> 8) & 0xFF, 48u); // the sums of those, mod 256
         }},
        {"a store into the running block through an alias", Setting::Paged, 0xB00, 43, false,
         [] { EXPECT_EQ(reg(REG_EBX) & 0xFF, 136u); }},
        {"a data page remapped under a decoded load", Setting::Paged, 0xC00, 47, false,
         [] { EXPECT_EQ(reg(REG_EBX), 4u * 0x1B8 + 4u * 0x2B8); }},
        // Per pass the first load sees the page the walk found, the second
        // the same page (kept by the TLB): 180000h, 181000h, 180000h, ...
        {"a data TLB entry replaced after its page table entry changed", Setting::Paged, 0x3400, 31, false,
         [] {
             EXPECT_EQ(reg(REG_EBX), 2u * (3 * 0x001 + 3 * 0x100));
             EXPECT_EQ(memory_read32(0x180008), 2u); // the last pass on each page
             EXPECT_EQ(memory_read32(0x181008), 1u);
             EXPECT_EQ(memory_read32(0x18000C), 6u + 4 + 2);
             EXPECT_EQ(memory_read32(0x18100C), 5u + 3 + 1);
         }},
        {"a data TLB entry replaced after its page table entry changed, one slice", Setting::Paged, 0x3400,
         100000, false, [] { EXPECT_EQ(reg(REG_EBX), 2u * (3 * 0x001 + 3 * 0x100)); }},
        // Each walks one byte a pass towards a segment's limit from decoded
        // records until an access would cross it: the fault, its vector and
        // error code (0) as without the cache. (The stacked error code is
        // at ESP, the faulting EIP after it.)
        {"virtual-8086 mode: DS accesses up to the 64 KB limit", Setting::Vm86, 0x3500, 23, false,
         [] {
             EXPECT_EQ(reg(REG_EBX) & 0xFFFF, 0xFFF7u); // INC WORD [BX+8] at FFFFh
             EXPECT_EQ(memory_read32(reg(REG_ESP)), 0u);
             EXPECT_EQ(cpu_state.eip & ~1u, pm::handler(EXC_GP)); // at or after its HLT
         }},
        {"virtual-8086 mode: SS accesses up to the 64 KB limit", Setting::Vm86, 0x3600, 23, false,
         [] {
             EXPECT_EQ(reg(REG_EBP) & 0xFFFF, 3u); // PUSH BP at SP = 1
             EXPECT_EQ(memory_read32(reg(REG_ESP)), 0u);
             EXPECT_EQ(cpu_state.eip & ~1u, pm::handler(EXC_SS));
         }},
        {"32-bit code, a 16-bit data segment up to its limit", Setting::Flat, 0x3700, 29, false,
         [] {
             EXPECT_EQ(reg(REG_EBX), 0xFFF9u); // ADD DWORD [EBX+4] ends at 10000h
             EXPECT_EQ(memory_read32(reg(REG_ESP)), 0u);
         }, false, true},
        {"32-bit code, an expand-down segment down to its limit", Setting::Flat, 0x3800, 29, false,
         [] {
             EXPECT_EQ(reg(REG_EDI), 0x0FFFu); // CMP DWORD [ES:EDI],100 at the limit
             EXPECT_EQ(memory_read32(reg(REG_ESP)), 0u);
         }, false, true},
        {"read-modify-writes under paging, a page flipped under them", Setting::Paged, 0x3900, 27, false,
         [] {
             EXPECT_EQ(memory_read32(0x186000), 6u + 4 + 2);
             EXPECT_EQ(memory_read32(0x187000), 5u + 3 + 1);
             EXPECT_EQ(memory_read32(0x186004), 3u);
             EXPECT_EQ(pm::pte(7), 0x186023u); // each pass's write made it dirty, the flip clean
         }},
        {"read-modify-writes under paging, one slice", Setting::Paged, 0x3900, 100000, false,
         [] { EXPECT_EQ(memory_read32(0x187000), 5u + 3 + 1); }},
        // Ten passes: the patched immediate is 3 and 0 by turns.
        {"group 1 on memory with immediates, 16-bit", Setting::RealMode, 0x3A00, 37, false,
         [] { EXPECT_EQ(reg(REG_EBP) & 0xFFFF, 15u); }},
        {"group 1 on memory with immediates, virtual-8086 mode", Setting::Vm86, 0x3A00, 41, false,
         [] { EXPECT_EQ(reg(REG_EBP) & 0xFFFF, 15u); }},
        {"group 1 on memory with immediates, 32-bit", Setting::Flat, 0x3E00, 37, false,
         [] { EXPECT_EQ(reg(REG_EBP), 15u); }},
        {"group 1 on memory with immediates, 32-bit, paged", Setting::Paged, 0x3E00, 43, false,
         [] { EXPECT_EQ(reg(REG_EBP), 15u); }},
        {"group 1 on memory with immediates, 32-bit, paged, one slice", Setting::Paged, 0x3E00, 100000, false,
         [] { EXPECT_EQ(reg(REG_EBP), 15u); }},
        // 30 passes over 200 blocks (1 + 4 + ... + 598 each), plus the
        // blocks raised before them: block 6k for k = 0 .. 29, raised once
        // by pass k and counted from then on (30 - k times).
        {"many short blocks, one patched before each pass", Setting::RealMode, 0x4200, 53, true,
         [] { EXPECT_EQ(reg(REG_EAX) & 0xFFFF, (30u * 59900 + 465) & 0xFFFF); }},
        {"many short blocks, one slice", Setting::RealMode, 0x4200, 100000, false,
         [] { EXPECT_EQ(reg(REG_EAX) & 0xFFFF, (30u * 59900 + 465) & 0xFFFF); }},
        {"WAIT and LOCK after straight-line records", Setting::RealMode, 0xD00, 37, false,
         [] {
             EXPECT_EQ(reg(REG_EAX) & 0xFFFF, 8u);
             EXPECT_EQ(reg(REG_EBX) & 0xFFFF, 16u);
             EXPECT_EQ(memory_read16(0x20100), 36u); // 1 + 2 + ... + 8
         }},
    };
    for (const Case &c : cases)
        expect_same(c);
}

// The forms decoded or run inside a block besides the straight-line ones,
// and data and stores next to and inside running blocks.
TEST(DecodedCacheTest, SameResultForCallsLoopsAndStoresNearCode) {
    const auto patched_calls = [] {
        EXPECT_EQ(reg(REG_EBP), 22143u);
        EXPECT_EQ(reg(REG_EDX), 0x3EF1D732u);
    };
    const Case cases[] = {
        {"calls, loops, direct offsets and the forms run inline, 16-bit", Setting::RealMode, 0xF00, 53, false,
         [] { EXPECT_EQ(reg(REG_ECX) & 0xFFFF, 0u); }}, // every pass ran
        {"calls, loops, direct offsets and the forms run inline, 32-bit", Setting::Flat, 0x1100, 47, false,
         [] { EXPECT_EQ(reg(REG_ECX), 0u); }},
        {"data next to code, stores into the running block", Setting::RealMode, 0x1200, 41, false,
         [] { EXPECT_EQ(reg(REG_EDX) & 0xFF, 210u); }}, // 20 + 19 + ... + 1
        // Constants, addresses and jump offsets the code patches in itself
        // (the sums follow each patched value through every pass).
        {"patched immediates, displacements and jump offsets, 16-bit", Setting::RealMode, 0x2100, 43, false,
         [] {
             EXPECT_EQ(reg(REG_EDX) & 0xFFFF, 0x6D2Cu);
             EXPECT_EQ(reg(REG_EBP) & 0xFFFF, 4210u);
         }},
        {"patched immediates, displacements and jump offsets, 32-bit", Setting::Flat, 0x2200, 37, false,
         [] {
             EXPECT_EQ(reg(REG_EDX), 0x7D7D7CAAu);
             EXPECT_EQ(reg(REG_EBP), 382u);
         }},
        // Routines patched before each call: the field reloaded, not
        // the routine decoded again, and nothing else taken for it.
        {"routines patched before each call", Setting::Flat, 0x2C00, 29, false, patched_calls},
        {"routines patched before each call, one slice", Setting::Flat, 0x2C00, 100000, false, patched_calls},
        {"routines patched through an alias before each call", Setting::Paged, 0x2C00, 31, false,
         patched_calls},
        {"indirect jumps and calls through registers and memory, 16-bit", Setting::RealMode, 0x2300, 29, false,
         [] {
             EXPECT_EQ(reg(REG_EDX) & 0xFFFF, 36u);
             EXPECT_EQ(reg(REG_EBP) & 0xFFFF, 288u);
         }},
        {"indirect jumps and calls through registers and memory, 32-bit", Setting::Flat, 0x2400, 31, false,
         [] {
             EXPECT_EQ(reg(REG_EDX), 36u);
             EXPECT_EQ(reg(REG_EBP), 288u);
         }},
        {"MUL, IMUL, DIV and IDIV at every width, with divide errors", Setting::Flat, 0x2500, 23, false,
         [] { EXPECT_GE(reg(REG_EDI), 3u); }}, // at least the three zero divisors
        {"RETs that fault on the stack limit leave ESP as it was", Setting::Flat, 0x2600, 19, false,
         [] { EXPECT_EQ(reg(REG_EDI), 4u * (0xFFEu + 0xFFFu + 3)); }},
        {"a RET beyond the code segment's limit leaves ESP as it was", Setting::Flat, 0x2700, 17, false,
         [] { EXPECT_EQ(reg(REG_EDI), 3u * (0x7000u - 4 + 5)); }}, // the test's stack top is 7000h
        {"calls across pages, through an alias, under remaps and CR3 loads", Setting::Paged, 0x2900, 29, false,
         [] {
             EXPECT_EQ(reg(REG_EBX), 2 * (6u * 1 + 6u * 2));
             EXPECT_EQ(reg(REG_EDX), 66u); // 0 + 1 + ... + 11, patched through the other mapping
         }},
        {"calls across pages, one slice", Setting::Paged, 0x2900, 100000, false,
         [] { EXPECT_EQ(reg(REG_EDX), 66u); }},
        {"string instructions without REP, one storing into its block", Setting::RealMode, 0x2800, 23, false,
         [] { EXPECT_EQ((reg(REG_EDX) >> 8) & 0xFF, 210u); }}, // 20 + 19 + ... + 1
        {"string instructions without REP, one slice", Setting::RealMode, 0x2800, 100000, false,
         [] { EXPECT_EQ((reg(REG_EDX) >> 8) & 0xFF, 210u); }},
        // Three passes of two LEAVEs raising #SS: the handler adds the ESP
        // of the fault (EFCh both times), and EBP stays 0FFFh.
        {"frames: PUSH imm, CWD, IMUL, LEAVE and its #SS, group 1 on registers", Setting::Flat, 0x2A00, 19,
         false, [] { EXPECT_EQ(reg(REG_EDI), 3u * (2 * 0xEFCu + 0xFFFu)); }},
        {"frames: PUSH imm, CWD, IMUL, LEAVE and its #SS, group 1 on registers, one slice", Setting::Flat, 0x2A00,
         100000, false, [] { EXPECT_EQ(reg(REG_EDI), 3u * (2 * 0xEFCu + 0xFFFu)); }},
        // Memory operands and stack frames where the handlers' own paths end:
        // the end of conventional memory, with open bus above it (the words
        // there straddle into it), a page edge in extended memory (the bytes
        // above 10FFFFh are not the image's), remembered pages dropped.
        {"memory operands and frames at the end of conventional memory, 16-bit", Setting::RealMode, 0x3200, 29,
         false, [] { EXPECT_EQ(reg(REG_ECX) & 0xFFFF, 0u); }, true},
        {"memory operands and frames at the end of conventional memory, 16-bit, one slice", Setting::RealMode,
         0x3200, 100000, false, [] { EXPECT_EQ(reg(REG_ECX) & 0xFFFF, 0u); }, true},
        {"memory operands and frames there and at a page edge above 1 MB, 32-bit", Setting::Flat, 0x3300, 29,
         false, [] { EXPECT_EQ(reg(REG_ECX), 0u); }, true},
        {"memory operands and frames there and at a page edge above 1 MB, 32-bit, one slice", Setting::Flat,
         0x3300, 100000, false, [] { EXPECT_EQ(reg(REG_ECX), 0u); }, true},
    };
    for (const Case &c : cases)
        expect_same(c);
}

// Far CALL, JMP, RETF, IRET and INT within the code segment and to another
// one whose offsets hold other code, in real, virtual-8086 and protected mode.
TEST(DecodedCacheTest, SameResultForFarTransfers) {
    const auto sums = [](uint32_t dx) {
        return [dx] {
            EXPECT_EQ(reg(REG_ESI) & 0xFFFF, 12u * 0x1111); // calls and JMPs
            EXPECT_EQ(reg(REG_EBX) & 0xFFFF, 12u * 0x1111); // RETFs and IRETs
            EXPECT_EQ(reg(REG_EDX) & 0xFFFF, dx);           // INTs
        };
    };
    const auto same = [](uint32_t dx) {
        return [dx] {
            EXPECT_EQ(reg(REG_ESI) & 0xFFFF, 50u);
            EXPECT_EQ(reg(REG_EDX) & 0xFFFF, dx);
        };
    };
    // The INT/IRET program: eight passes of three INTs through the vector
    // table, one through the moved table, seven #GPs (a vector beyond the
    // moved table's limit, six far targets beyond FFFFh), six far calls and
    // jumps through memory; the external interrupts come only after IRETs
    // and STI, where IF is set.
    const auto flags = [](bool interrupts) {
        return [interrupts] {
            EXPECT_EQ(testbus::peek16(0x20F0E), 0u); // no check failed
            EXPECT_EQ(testbus::peek16(0x20F06), 8u * 3);
            EXPECT_EQ(testbus::peek16(0x20F08), 8u);
            EXPECT_EQ(testbus::peek16(0x20F04), 8u * 7);
            EXPECT_EQ(testbus::peek16(0x20F00), 8u * 6); // the INT and the POPF that clears TF trap not
            EXPECT_EQ(reg(REG_ESI) & 0xFFFF, 8u * 6);
            EXPECT_EQ(reg(REG_EBX) & 0xFFFF, 8u * 4);
            if (interrupts) EXPECT_GT(testbus::peek16(0x20F02), 0u);
            else EXPECT_EQ(testbus::peek16(0x20F02), 0u);
        };
    };
    const Case cases[] = {
        {"real mode, this segment and another", Setting::RealMode, 0x1300, 43, false, sums(12u * 0x101)},
        {"real mode, INT and IRET with the flags, a moved vector table, through memory, beyond FFFFh",
         Setting::RealMode, 0x1D00, 41, false, flags(false)},
        {"the same with interrupts between slices", Setting::RealMode, 0x1D00, 37, true, flags(true)},
        {"the same in one slice", Setting::RealMode, 0x1D00, 100000, false, flags(false)},
        {"real mode, far JMP, RETF imm16 and INT operands patched every pass, a far pointer at FFFEh",
         Setting::RealMode, 0x1F00, 31, false,
         [] {
             EXPECT_EQ(reg(REG_EDI) & 0xFFFF, 0u);            // RETF released what it said
             EXPECT_EQ(reg(REG_ESI) & 0xFFFF, 12u * 0x1100 + 0x66); // six to each JMP offset
             EXPECT_EQ(reg(REG_EDX) & 0xFFFF, 0x6657u);        // 6 + 6 selectors, 7 + 5 vectors
         }},
        {"virtual-8086 mode, this segment and another", Setting::Vm86, 0x1300, 43, false, sums(0)},
        {"real mode, within the segment", Setting::RealMode, 0x1500, 29, false, same(50)},
        {"virtual-8086 mode, within the segment", Setting::Vm86, 0x1500, 29, false, same(0)},
        {"real mode, frames at the stack's edges read back", Setting::RealMode, 0x1B00, 53, false,
         [] {
             EXPECT_EQ(reg(REG_EDI) & 0xFFFF, 0u); // every frame held what was pushed
             EXPECT_EQ(reg(REG_ESI) & 0xFFFF, 9u * 0x111);
             EXPECT_EQ(reg(REG_EDX) & 0xFFFF, 9u);
         }},
        {"protected mode, within the segment", Setting::Flat, 0x1A00, 31, false,
         [] { EXPECT_EQ(reg(REG_ESI), 50u); }},
        {"protected mode, a gate, a 16-bit segment and one with a lower limit", Setting::Flat, 0x1900, 47, false,
         [] {
             EXPECT_EQ(reg(REG_EDX), 10u);              // INT through a gate to 08h
             EXPECT_EQ(reg(REG_EBX), 10u * 0x101);      // 70h, and 78h up to its limit
             EXPECT_EQ(reg(REG_EDI), 10u);              // the fetch past 78h's limit faulted
         }},
    };
    for (const Case &c : cases)
        expect_same(c);
}

// PUSHA/POPA and their 32-bit forms with the stack pointer at the segment's
// ends (wrapping, ending exactly at 0, odd), across pages, on a stack segment
// whose checks are pending, and with a page fault between the slots.
TEST(DecodedCacheTest, SameResultForPushAllAndPopAll) {
    const Case cases[] = {
        {"16-bit stack near its ends, real mode", Setting::RealMode, 0x1600, 37, false,
         [] {
             constexpr uint32_t kPasses = 9;
             EXPECT_EQ(testbus::peek16(0x22000), uint16_t(kPasses * 0x7F7F)); // the last slot is DI
             EXPECT_EQ(testbus::peek16(0x22002), uint16_t(kPasses * 0x1A1A + 72));
             EXPECT_EQ(testbus::peek16(0x22006), uint16_t(kPasses * 0x2C2C));
             EXPECT_EQ(testbus::peek16(0x2200E), uint16_t(kPasses * 0x7F7F));
             EXPECT_EQ(testbus::peek16(0x22010), 0x21u); // SP as the last pass began
             EXPECT_EQ(memory_read32(0x22020), uint32_t(kPasses * 0x11223344u));
             EXPECT_EQ(memory_read32(0x22028), uint32_t(kPasses * 0x99AABBCCu));
         }},
        {"a page fault between the slots, a 16-bit stack segment", Setting::Paged, 0x1700, 31, false,
         [] {
             EXPECT_EQ(reg(REG_EDX), 1u); // one page fault, PUSHAD restarted
             EXPECT_EQ(memory_read32(0x510100), uint32_t(3 * 0xA0A0A0A0u));
             EXPECT_EQ(memory_read32(0x510104), 3u + 2 + 1);
             EXPECT_EQ(memory_read32(0x510108), uint32_t(3 * 0xB0B0B0B0u));
             EXPECT_EQ(memory_read32(0x51010C), uint32_t(3 * 0xFFFF0008u));
         }},
        {"PUSHA over the head of its own loop", Setting::RealMode, 0x1800, 41, false,
         [] { EXPECT_EQ(reg(REG_EDX) & 0xFFFF, 5u * 4); }}, // four INC DX a pass after the first
        {"PUSHA over the head of its own loop, one slice", Setting::RealMode, 0x1800, 100000, false,
         [] { EXPECT_EQ(reg(REG_EDX) & 0xFFFF, 5u * 4); }},
    };
    for (const Case &c : cases)
        expect_same(c);
}

// A far transfer that reloads the code segment it runs in keeps the code
// window (no drop, no fetch through the slow path): a slice of fifty passes
// of them drops it about once, not hundreds of times, in real, virtual-8086
// and protected mode.
TEST(DecodedCacheTest, FarTransfersWithinTheSegmentKeepTheCodeWindow) {
    const struct {
        Setting setting;
        uint32_t slot;
    } programs[] = {{Setting::RealMode, 0x1500}, {Setting::Vm86, 0x1500}, {Setting::Flat, 0x1A00}};
    for (const auto &p : programs) {
        for (bool cached : {false, true}) {
            SCOPED_TRACE(cached ? "cache on" : "cache off");
            cpu_decode_cache = cached;
            prepare({"", p.setting, p.slot, 0, false, [] {}});
            const uint64_t before = cpu_host_epoch;
            testbus::execute(100000);
            ASSERT_TRUE(cpu_state.halted);
            EXPECT_EQ(reg(REG_ESI) & 0xFFFF, 50u);
            EXPECT_LT(cpu_host_epoch - before, 8u);
        }
    }
    cpu_decode_cache = true;
}

// The loops of the forms programs ran from complete decodings, not from the
// interpreter: their first instructions hold records of their own forms.
TEST(DecodedCacheTest, LoopsRunFromDecodedRecords) {
    const struct {
        const char *name;
        Setting setting;
        uint32_t slot, loop; // the loop's first instruction, from the program's start
    } cases[] = {
        {"16-bit", Setting::RealMode, 0x200, 0x18},
        {"32-bit", Setting::Flat, 0x300, 0x23},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cpu_decode_cache_flush();
        run({c.name, c.setting, c.slot, 1000, false, [] {}}, true);
        const DecodedInsn *d = record_at(kBase + c.slot + c.loop);
        ASSERT_NE(d, nullptr);
        EXPECT_NE(d->run, cpu_decoded_generic);
        EXPECT_NE(d->run, cpu_decoded_interpret);
        EXPECT_GT(d->len, 1u);
    }
}

// The frame program's PUSH imm, CWD/CDQ, CBW/CWDE, IMUL r,r/m(,imm) and LEAVE
// (every operand size) hold records of their own forms, which run without
// the ordinary handler.
TEST(DecodedCacheTest, FrameFormsRunFromDecodedRecords) {
    constexpr uint32_t kSlot = 0x2A00;
    cpu_decode_cache_flush();
    run({"", Setting::Flat, kSlot, 100000, false, [] {}}, true);
    // Offsets in the program: PUSH imm32, imm8, O16 imm8; IMUL imm32; O16 CWD,
    // CDQ, CWDE; IMUL r,m and r,r (32, then 16 bits), r,m,imm32, r,r,imm8,
    // O16 r,m and r,r,imm8, r,m,imm16; LEAVE and O16 LEAVE.
    for (uint32_t at : {0x0E, 0x13, 0x1B, 0x23, 0x41, 0x45, 0x4F, 0x57, 0x60, 0x66, 0x70, 0x79, 0x82, 0x8A, 0x94,
                        0xAA, 0xB6}) {
        SCOPED_TRACE(at);
        const DecodedInsn *d = record_at(kBase + kSlot + at);
        ASSERT_NE(d, nullptr);
        EXPECT_NE(d->run, cpu_decoded_generic);
        EXPECT_NE(d->run, cpu_decoded_interpret);
    }
}

// The far transfers of the INT/IRET program in real mode ran from records of
// their own forms, not through the ordinary handler: CALL and JMP ptr16:16
// and through memory, RETF and RETF imm16, INT and IRET (each ends a block).
TEST(DecodedCacheTest, FarTransfersRunFromDecodedRecords) {
    constexpr uint32_t kSlot = 0x1D00, kSize = 0x200;
    cpu_decode_cache_flush();
    run({"", Setting::RealMode, kSlot, 100000, false, [] {}}, true);
    const uint8_t *const first = main_memory + kBase + kSlot;
    const struct {
        const char *name;
        uint32_t op; // the opcode after the prefixes, or FF00h + the ModR/M column
    } forms[] = {{"CALL ptr", 0x9A},  {"JMP ptr", 0xEA}, {"RETF", 0xCB},         {"RETF imm16", 0xCA},
                 {"INT imm8", 0xCD},  {"IRET", 0xCF},    {"CALL m16:16", 0xFF03}, {"JMP m16:16", 0xFF05}};
    for (const auto &f : forms) {
        SCOPED_TRACE(f.name);
        uint32_t found = 0;
        for (const DecodedWay &w : cpu_decoded_detail::ways) {
            if (!w.host || w.block->host != w.host || w.host < first || w.host >= first + kSize) continue;
            const DecodedBlock &b = *w.block;
            const DecodedInsn &last = b.insn[b.count - 1];
            if (!last.len) continue; // a block cut at its size
            const uint8_t *at = b.host;
            for (uint32_t i = 0; i + 1 < b.count; i++)
                at += b.insn[i].len;
            while (*at == 0x66 || *at == 0x2E) // the program's prefixes
                at++;
            const uint32_t op = at[0] == 0xFF ? 0xFF00 | ((at[1] >> 3) & 7) : at[0];
            if (op != f.op) continue;
            found++;
            EXPECT_NE(last.run, cpu_decoded_generic);
            EXPECT_NE(last.run, cpu_decoded_interpret);
        }
        EXPECT_GT(found, 0u);
    }
}

// The clocks a slice charges are the interpreter's, instruction by
// instruction: one-instruction slices of the forms program end with the same
// clocks left and the same EIP.
TEST(DecodedCacheTest, ClocksPerInstructionMatchTheInterpreter) {
    const Case c{"", Setting::RealMode, 0x200, 1, false, [] {}};
    const Trace off = run(c, false);
    const Trace on = run(c, true);
    ASSERT_EQ(off.slices.size(), on.slices.size());
    ASSERT_GT(on.slices.size(), 40u * 40);
    for (size_t i = 0; i < off.slices.size(); i++)
        ASSERT_TRUE(off.slices[i] == on.slices[i]) << "after instruction " << i;
}

// Without paging, code in conventional memory keeps one code window over
// its whole segment: a loop that jumps between two pages 8 KB apart does
// not drop and rebuild it at every jump, cache on or off, in real mode and
// in unpaged protected mode.
TEST(DecodedCacheTest, JumpsBetweenPagesKeepTheCodeWindow) {
    constexpr uint32_t kCode = 0x50000;
    // 0000h: inc si / jmp near 2000h; 2000h: inc di / dec cx / jnz near 0000h / hlt
    const auto rel = [](int32_t d, bool wide) {
        std::vector<uint8_t> v = {uint8_t(d), uint8_t(d >> 8)};
        if (wide) v.insert(v.end(), {uint8_t(d >> 16), uint8_t(d >> 24)});
        return v;
    };
    for (bool flat : {false, true}) {
        for (bool cached : {false, true}) {
            SCOPED_TRACE(flat ? "protected mode" : "real mode");
            SCOPED_TRACE(cached ? "cache on" : "cache off");
            cpu_decode_cache = cached;
            if (flat) {
                pm::setup();
                cpu_state.eip = kCode;
            } else {
                testbus::reset();
                testbus::real_mode_at(0x5000, 0);
            }
            const int32_t n = flat ? 4 : 2; // bytes of a near displacement
            std::vector<uint8_t> first = {0x46, 0xE9}, second = {0x47, 0x49, 0x0F, 0x85};
            const std::vector<uint8_t> there = rel(0x2000 - (2 + n), flat), back = rel(-(0x2000 + 4 + n), flat);
            first.insert(first.end(), there.begin(), there.end());
            second.insert(second.end(), back.begin(), back.end());
            second.push_back(0xF4);
            testbus::poke(kCode, first);
            testbus::poke(kCode + 0x2000, second);
            cpu_state.regs[REG_ECX] = 50;
            const uint64_t before = cpu_host_epoch;
            testbus::execute(100000);
            ASSERT_TRUE(cpu_state.halted) << cpu_register_dump();
            EXPECT_EQ(reg(REG_ESI) & 0xFFFF, 50u);
            EXPECT_EQ(reg(REG_EDI) & 0xFFFF, 50u);
            EXPECT_LT(cpu_host_epoch - before, 8u);
        }
    }
    cpu_decode_cache = true;
}

// 16-bit code that runs straight on past offset FFFFh. In protected mode
// EIP goes on to 10000h: the fetch there raises #GP when the code segment's
// limit is FFFFh, and runs on when the limit is larger; an instruction that
// straddles FFFFh faults at its first byte. Real mode wraps IP to 0000h.
// Cache on and off, in whole and in odd slices; the #GP handler keeps the
// EIP it was given in EBX.
TEST(DecodedCacheTest, SixteenBitCodeRunningPastFfffh) {
    constexpr uint32_t kCode = 0x40000;
    constexpr uint16_t kNarrow = 0x78;
    // FFF0h: sixteen INC SI (or fourteen, then MOV AX,imm16 across FFFFh);
    // 10000h: INC DI / HLT; 0000h: INC BP / HLT.
    std::vector<uint8_t> straight(16, 0x46), straddling(14, 0x46);
    straddling.push_back(0xB8);
    straddling.push_back(0x34);
    const struct {
        const char *name;
        bool real;
        uint32_t limit;
        const std::vector<uint8_t> &code;
        uint32_t si, di, bp, faulted_at; // faulted_at 0: no fault
    } cases[] = {
        {"limit FFFFh: #GP at 10000h", false, 0xFFFF, straight, 16, 0, 0, 0x10000},
        {"limit 1FFFFh: runs on at 10000h", false, 0x1FFFF, straight, 16, 1, 0, 0},
        {"limit FFFFh, an instruction across FFFFh: #GP at its start", false, 0xFFFF, straddling, 14, 0, 0,
         0xFFFE},
        {"limit 1FFFFh, an instruction across FFFFh", false, 0x1FFFF, straddling, 14, 0, 0, 0}, // MOV AX,4734h
        {"real mode wraps to 0000h", true, 0xFFFF, straight, 16, 0, 1, 0},
    };
    for (const auto &c : cases) {
        for (int32_t slice : {100000, 3}) {
            for (bool cached : {false, true}) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(slice);
                SCOPED_TRACE(cached ? "cache on" : "cache off");
                cpu_decode_cache = cached;
                if (c.real) {
                    testbus::reset();
                    testbus::real_mode_at(kCode >> 4, 0xFFF0);
                } else {
                    pm::setup();
                    pm::set_gdt(kNarrow, pm::descriptor(kCode, c.limit, 0x9A, 0));
                    cpu_state.gdtr_limit = kNarrow + 7;
                    const SegmentDescriptor cs = pm::parsed(kNarrow);
                    cpu_load_cs(kNarrow, &cs, 0);
                    cpu_state.eip = 0xFFF0;
                    testbus::poke(pm::handler(EXC_GP), {0x58, 0x5B, 0xF4}); // pop eax / pop ebx / hlt
                }
                testbus::poke(kCode + 0xFFF0, c.code);
                testbus::poke(kCode + 0x10000, {0x47, 0xF4});
                testbus::poke(kCode, {0x45, 0xF4});
                for (int i = 0; i < 100 && !cpu_state.halted; i++)
                    testbus::execute(slice);
                ASSERT_TRUE(cpu_state.halted) << cpu_register_dump();
                EXPECT_EQ(reg(REG_ESI) & 0xFFFF, c.si);
                EXPECT_EQ(reg(REG_EDI) & 0xFFFF, c.di);
                EXPECT_EQ(reg(REG_EBP) & 0xFFFF, c.bp);
                if (c.faulted_at) {
                    EXPECT_EQ(reg(REG_EBX), c.faulted_at);
                    EXPECT_EQ(reg(REG_EAX), 0u); // error code
                    EXPECT_EQ(cpu_state.sreg[SEG_CS], pm::kCode0);
                } else if (!c.real) {
                    EXPECT_EQ(cpu_state.eip, 0x10001u); // at the HLT
                    if (&c.code == &straddling) {
                        EXPECT_EQ(reg(REG_EAX) & 0xFFFF, 0x4734u);
                    }
                }
            }
        }
    }
    cpu_decode_cache = true;
}

// Code in the EMS window that calls into another frame and jumps between
// the pages of its own, while it remaps the other frame itself (an OUT whose
// port maps frame 1 onto one of two routines): cache off and on agree slice
// by slice, and every call sees the mapping of its moment.
void ems_remap_port(uint16_t, uint8_t value) {
    cpu_map_ems_page(1, value & 1 ? 0x48000 : 0x44000);
}
TEST(DecodedCacheTest, CodeAcrossPagesOfTheEmsWindowUnderRemaps) {
    Trace traces[2][2];
    const int32_t slices[] = {37, 100000};
    for (int s = 0; s < 2; s++) {
        for (bool cached : {false, true}) {
            SCOPED_TRACE(cached ? "cache on" : "cache off");
            cpu_decode_cache = cached;
            testbus::reset();
            iocore_attach_out(0x99, ems_remap_port);
            memory_set_slot(kSlotEmsFirst, memory_ems_handlers);
            memory_set_slot(kSlotEmsFirst + 1, memory_ems_handlers);
            // C000:0000: call 5000h / add bx,ax / jmp 1000h
            testbus::poke(0x40000, {0xE8, 0xFD, 0x4F, 0x01, 0xC3, 0xE9, 0xF8, 0x0F});
            // C000:1000: inc si / mov al,cl / and al,1 / out 99h,al / dec cx / jnz 0000h / hlt
            testbus::poke(0x41000, {0x46, 0x88, 0xC8, 0x24, 0x01, 0xE6, 0x99, 0x49, 0x0F, 0x85, 0xF4, 0xEF, 0xF4});
            testbus::poke(0x45000, {0xB8, 0x01, 0x00, 0xC3}); // mov ax,1 / ret
            testbus::poke(0x49000, {0xB8, 0x02, 0x00, 0xC3}); // mov ax,2 / ret
            cpu_map_ems_page(0, 0x40000);
            cpu_map_ems_page(1, 0x44000);
            testbus::real_mode_at(0xC000, 0);
            testbus::set_segment(SEG_SS, 0x3000);
            cpu_state.regs[REG_ESP] = 0x1000;
            cpu_state.regs[REG_ECX] = 40;
            Trace &t = traces[s][cached];
            for (int i = 0; i < 10000 && !cpu_state.halted; i++) {
                testbus::execute(slices[s]);
                t.slices.push_back(SliceSnapshot::take());
            }
            ASSERT_TRUE(cpu_state.halted) << cpu_register_dump();
            EXPECT_EQ(reg(REG_ESI) & 0xFFFF, 40u);
            EXPECT_EQ(reg(REG_EBX) & 0xFFFF, 1u + 1 + 19 * 2 + 19 * 1); // the mapping changes after each pass
            t.memory.assign(main_memory, main_memory + kMainMemorySize);
        }
        ASSERT_EQ(traces[s][0].slices.size(), traces[s][1].slices.size());
        for (size_t i = 0; i < traces[s][0].slices.size(); i++)
            ASSERT_TRUE(traces[s][0].slices[i] == traces[s][1].slices[i]) << "after slice " << i;
        EXPECT_TRUE(traces[s][0].memory == traces[s][1].memory);
    }
    cpu_decode_cache = true;
}

// A program of more distinct blocks than the cache holds at once: the cache
// empties itself in the middle of a pass, while blocks link to blocks that
// are gone, and the program runs as it does without the cache.
TEST(DecodedCacheTest, MoreCodeThanTheCacheHolds) {
    constexpr uint32_t kCode = 0x100000, kBlocks = 30000;
    std::vector<uint8_t> code;
    for (uint32_t i = 0; i < kBlocks; i++) // add eax,imm32 / xor edx,eax / jmp short $+2
        code.insert(code.end(), {0x05, uint8_t(i), uint8_t(i >> 8), 0x5A, 0xA5, 0x31, 0xC2, 0xEB, 0x00});
    const int32_t back = -int32_t(code.size() + 7);
    code.insert(code.end(), {0x49, 0x0F, 0x85, uint8_t(back), uint8_t(back >> 8), uint8_t(back >> 16),
                             uint8_t(back >> 24), 0xF4}); // dec ecx / jnz top / hlt
    Trace traces[2];
    uint32_t emptied = 0;
    for (bool cached : {false, true}) {
        cpu_decode_cache = cached;
        pm::setup();
        testbus::poke(kCode, code);
        cpu_state.eip = kCode;
        cpu_state.regs[REG_ECX] = 3;
        const uint32_t before = cpu_decoded_detail::generation;
        Trace &t = traces[cached];
        for (int i = 0; i < 100000 && !cpu_state.halted; i++) {
            testbus::execute(4099);
            t.slices.push_back(SliceSnapshot::take());
        }
        ASSERT_TRUE(cpu_state.halted) << cpu_register_dump();
        EXPECT_EQ(reg(REG_ECX), 0u);
        emptied = cpu_decoded_detail::generation - before;
    }
    cpu_decode_cache = true;
    EXPECT_GE(emptied, 3u); // at least once a pass
    ASSERT_EQ(traces[0].slices.size(), traces[1].slices.size());
    for (size_t i = 0; i < traces[0].slices.size(); i++)
        ASSERT_TRUE(traces[0].slices[i] == traces[1].slices[i]) << "after slice " << i;
}

} // namespace

// Code in the EMS window (C0000h) runs from the host address of the RAM its
// frame maps, cache on and off, and follows the mapping when it changes.
TEST(DecodedCacheTest, CodeInTheEmsFrameRunsFromItsRam) {
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cache on" : "cache off");
        cpu_decode_cache = cached;
        testbus::reset();
        memory_set_slot(kSlotEmsFirst, memory_ems_handlers);
        memory_set_slot(kSlotEmsFirst + 1, memory_ems_handlers);
        // inc byte [0100h] / inc ax / jmp $-5, and inc bx / jmp $-1
        testbus::poke(0x40000, {0xFE, 0x06, 0x00, 0x01, 0x40, 0xEB, 0xF9});
        testbus::poke(0x44000, {0x43, 0xEB, 0xFD});
        cpu_map_ems_page(0, 0x40000);
        testbus::real_mode_at(0xC000, 0);
        testbus::set_segment(SEG_DS, 0xC000);
        testbus::execute(3000);
        const uint32_t ax = reg(REG_EAX) & 0xFFFF;
        EXPECT_GT(ax, 100u);
        const uint8_t counted = testbus::peek8(0x40100); // written through the frame
        EXPECT_LE(uint8_t(counted - uint8_t(ax)), 1u);   // the slice may end between the two
        ASSERT_GT(cpu_code_window.size, 0u);             // a host window on the frame's RAM
        EXPECT_EQ(cpu_code_window.host + (cpu_state.eip - cpu_code_window.start), main_memory + 0x40000 + cpu_state.eip);
        cpu_map_ems_page(0, 0x44000);
        cpu_state.eip = 0;
        testbus::execute(3000);
        EXPECT_EQ(reg(REG_EAX) & 0xFFFF, ax);
        EXPECT_GT(reg(REG_EBX) & 0xFFFF, 100u);
        EXPECT_EQ(testbus::peek8(0x40100), counted);
    }
    cpu_decode_cache = true;
}
