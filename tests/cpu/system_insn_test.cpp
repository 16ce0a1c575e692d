// System instructions: the CR0/CR4 write masks, LMSW/SMSW, the table-register
// loads and stores in both operand sizes, the selector probes over the GDT of
// segment_tables.h, INVLPG against a stale TLB entry, the debug-register
// rules, the privilege table, and HLT waiting for an external interrupt.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/paging.h"
#include "tests/cpu/insn_fixture.h"
#include "tests/cpu/segment_tables.h"

namespace {

constexpr uint32_t kCode = 0x500; // protected-mode code (flat 32-bit)

// One instruction at kCode in the protected-mode machine.
int run(const std::vector<uint8_t> &code) {
    testbus::poke(kCode, code);
    cpu_state.eip = kCode;
    return testbus::step();
}
bool pm_faulted(uint32_t vector, uint32_t error_code = 0) {
    return cpu_first_fault.vector == vector && cpu_first_fault.error_code == error_code &&
           cpu_state.eip == pm::handler(vector);
}
bool zf() {
    return cpu_state.eflags & FLAG_ZF;
}

TEST(SystemInsn, ControlRegisterMaskTable) {
    struct Row {
        bool fpu;
        uint8_t cr; // 0 or 4
        uint32_t value;
        uint32_t stored; // read back with MOV EAX, CRn
        bool faults;     // #GP(0), register unchanged
    } rows[] = {
        {true, 0, 0x00000000, 0x00000010, false},  // ET forced
        {true, 0, 0x6005002E, 0x6005003E, false},  // CD NW WP AM NE TS EM MP kept
        {true, 0, 0x1FFAFFC0, 0x00000010, false},  // reserved bits dropped
        {false, 0, 0x6000000A, 0x6000002C, false}, // no x87: MP dropped, EM and NE forced
        {false, 0, 0x60000001, 0x60000025, false}, // enters protected mode
        {true, 0, 0x80000000, 0, true},            // PG without PE
        {true, 0, 0x20000001, 0, true},            // NW without CD
        {true, 4, 0x00000703, 0x00000703, false},  // VME PVI PCE OSFXSR OSXMMEXCPT
        {true, 4, 0x00000010, 0x00000010, false},  // PSE: not announced, stored
        {true, 4, 0x00000088, 0x00000088, false},  // PGE, DE: stored as well
        {true, 4, 0x00000800, 0, true},            // reserved range
        {true, 4, 0x80000001, 0, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "CR" << int(r.cr) << " <- " << std::hex << r.value);
        insn::setup();
        if (!r.fpu) cpuid_info.features &= ~CPUID_EDX_FPU;
        const uint32_t before = r.cr ? cpu_state.cr4 : cpu_state.cr0;
        cpu_state.regs[REG_EAX] = r.value;
        const uint8_t modrm = uint8_t(0xC0 | r.cr << 3); // EAX
        if (r.faults) {
            EXPECT_EQ(insn::step({0x0F, 0x22, modrm}), CPU_JUMP_EXCEPTION);
            EXPECT_TRUE(insn::delivered(EXC_GP));
            EXPECT_EQ(r.cr ? cpu_state.cr4 : cpu_state.cr0, before);
            continue;
        }
        ASSERT_EQ(insn::step({0x0F, 0x22, modrm, 0x0F, 0x20, uint8_t(0xC1 | r.cr << 3)}), 0);
        ASSERT_EQ(testbus::step(), 0); // MOV ECX, CRn
        EXPECT_EQ(cpu_state.regs[REG_ECX], r.stored);
        EXPECT_EQ(cpu_state.protected_mode, (r.cr == 0 && (r.value & 1)) ? 1 : 0);
    }
}

TEST(SystemInsn, ControlRegisterWritesFlushTheTlbOnlyWhenTranslationChanges) {
    pm::setup();
    pm::enable_paging();
    const uint32_t linear = pm::linear_page(0);
    memory_write8(0x100000, 0xAA);
    memory_write8(0x101000, 0xBB);
    pm::map(0, 0x100000, 3);
    EXPECT_EQ(cpu_linear_memory_read_b(linear, 4), 0xAA); // now in the TLB
    pm::map(0, 0x101000, 3);
    const struct {
        uint32_t cr0_xor, cr4_xor;
        uint8_t expected;
    } steps[] = {
        {CR0_TS, 0, 0xAA},     // TS only: the entry stays
        {0, CR4_PCE, 0xAA},    // PCE only: stays
        {0, CR4_OSFXSR, 0xBB}, // a TLB-relevant CR4 bit: flushed
    };
    for (const auto &s : steps) {
        cpu_state.regs[REG_EAX] = cpu_state.cr0 ^ s.cr0_xor;
        cpu_state.regs[REG_ECX] = cpu_state.cr4 ^ s.cr4_xor;
        ASSERT_EQ(run({0x0F, 0x22, 0xC0, 0x0F, 0x22, 0xE1}), 0); // MOV CR0, EAX
        ASSERT_EQ(testbus::step(), 0);                           // MOV CR4, ECX
        EXPECT_EQ(cpu_linear_memory_read_b(linear, 4), s.expected);
    }
    // Clearing PG turns translation off and flushes.
    cpu_state.regs[REG_EAX] = cpu_state.cr0 & ~CR0_PG;
    ASSERT_EQ(run({0x0F, 0x22, 0xC0}), 0);
    EXPECT_EQ(cpu_state.paging, 0);
    EXPECT_EQ(cpu_state.protected_mode, 1);
}

TEST(SystemInsn, LmswSetsButNeverClearsPe) {
    pm::setup();
    cpu_state.cr0 |= CR0_MP | CR0_EM | CR0_TS;
    cpu_state.regs[REG_EAX] = 0;
    ASSERT_EQ(run({0x0F, 0x01, 0xF0}), 0); // LMSW AX
    EXPECT_EQ(cpu_state.cr0 & 0xF, CR0_PE);
    EXPECT_EQ(cpu_state.protected_mode, 1);

    insn::setup();
    cpu_state.regs[REG_EAX] = 0xFFF0 | CR0_PE | CR0_TS;
    ASSERT_EQ(insn::step({0x0F, 0x01, 0xF0}), 0);
    EXPECT_EQ(cpu_state.cr0, 0x60000010u | CR0_PE | CR0_TS); // only the low four bits move
    EXPECT_EQ(cpu_state.protected_mode, 1);
}

TEST(SystemInsn, SmswForms) {
    insn::setup();
    cpu_state.cr0 = 0x8001003B;
    cpu_state.regs[REG_EAX] = 0xAAAA5555;
    ASSERT_EQ(insn::step({0x0F, 0x01, 0xE0}), 0); // SMSW AX
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0xAAAA003Bu);
    cpu_state.eip = 0;
    ASSERT_EQ(insn::step({0x66, 0x0F, 0x01, 0xE0}), 0); // SMSW EAX
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0x0000003Bu);
    testbus::poke(insn::kData + 0x10, {0xEE, 0xEE, 0xEE, 0xEE});
    cpu_state.eip = 0;
    ASSERT_EQ(insn::step({0x66, 0x0F, 0x01, 0x26, 0x10, 0x00}), 0); // SMSW [10h]: a word
    EXPECT_EQ(memory_read32(insn::kData + 0x10), 0xEEEE003Bu);
}

TEST(SystemInsn, TableRegisterForms) {
    struct Row {
        std::vector<uint8_t> code; // operand at [EBX]
        uint16_t limit;            // stored, or loaded into the register
        uint32_t base;
    } stores[] = {
        {{0x0F, 0x01, 0x03}, 0x0177, 0xAB123456},       // SGDT, 32-bit
        {{0x66, 0x0F, 0x01, 0x03}, 0x0177, 0xAB123456}, // SGDT, 16-bit: still all 32 bits
        {{0x0F, 0x01, 0x0B}, 0x07FF, 0xCD654321},       // SIDT, 32-bit
        {{0x66, 0x0F, 0x01, 0x0B}, 0x07FF, 0x00654321}, // SIDT, 16-bit: upper byte 0
    };
    for (const Row &r : stores) {
        pm::setup();
        cpu_state.gdtr_limit = 0x0177, cpu_state.gdtr_base = 0xAB123456;
        cpu_state.idtr_limit = 0x07FF, cpu_state.idtr_base = 0xCD654321;
        cpu_state.regs[REG_EBX] = 0x6000;
        testbus::poke(0x6000, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
        ASSERT_EQ(run(r.code), 0);
        EXPECT_EQ(memory_read16(0x6000), r.limit);
        EXPECT_EQ(memory_read32(0x6002), r.base);
    }
    const Row loads[] = {
        {{0x0F, 0x01, 0x13}, 0x1234, 0xFEDCBA98},       // LGDT, 32-bit
        {{0x66, 0x0F, 0x01, 0x13}, 0x1234, 0x00DCBA98}, // LGDT, 16-bit: 24 bits of base
        {{0x0F, 0x01, 0x1B}, 0x1234, 0xFEDCBA98},       // LIDT
        {{0x66, 0x0F, 0x01, 0x1B}, 0x1234, 0x00DCBA98},
    };
    for (const Row &r : loads) {
        pm::setup();
        cpu_state.regs[REG_EBX] = 0x6000;
        memory_write16(0x6000, 0x1234);
        memory_write32(0x6002, 0xFEDCBA98);
        ASSERT_EQ(run(r.code), 0);
        const bool gdt = r.code[r.code.size() - 1] == 0x13;
        EXPECT_EQ(gdt ? cpu_state.gdtr_limit : cpu_state.idtr_limit, r.limit);
        EXPECT_EQ(gdt ? cpu_state.gdtr_base : cpu_state.idtr_base, r.base);
    }
    // Register forms do not exist; the loads are ring-0 only, the stores not.
    pm::setup();
    EXPECT_EQ(run({0x0F, 0x01, 0xC0}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(pm_faulted(EXC_UD));
    pm::enter_ring(3);
    cpu_state.regs[REG_EBX] = 0x6000;
    EXPECT_EQ(run({0x0F, 0x01, 0x03}), 0);
    EXPECT_EQ(memory_read32(0x6002), uint32_t(pm::kGdt));
    EXPECT_EQ(run({0x0F, 0x01, 0x13}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(pm_faulted(EXC_GP));
    EXPECT_EQ(cpu_state.gdtr_base, uint32_t(pm::kGdt));
}

TEST(SystemInsn, SelectorProbeTable) {
    constexpr uint16_t kCallGate3 = 0x78, kIntGate = 0x80, kBeyond = 0x88;
    constexpr uint32_t kNone = 0xDEADBEEF; // destination left alone
    struct Row {
        uint16_t selector;
        uint8_t cpl;
        uint32_t lar; // 32-bit form; kNone: ZF clear
        uint32_t lsl;
        bool verr, verw;
    } rows[] = {
        {0x0000, 0, kNone, kNone, false, false},                   // null
        {pm::kCode0, 0, 0x00CF9A00, 0xFFFFFFFF, true, false},      // readable code
        {pm::kData0, 0, 0x00CF9300, 0xFFFFFFFF, true, true},       // data, accessed by the load
        {pm::kData3, 0, 0x00CFF200, 0xFFFFFFFF, true, true},       // DPL 3 from ring 0
        {pm::kData0 | 3, 0, kNone, kNone, false, false},           // RPL above DPL
        {pm::kData0, 3, kNone, kNone, false, false},               // CPL above DPL
        {pm::kTssSel, 0, 0x00008B00, 0x67, false, false},          // busy TSS
        {pm::kTssSel, 3, kNone, kNone, false, false},              // system descriptors obey DPL too
        {pm::kLdtSel, 0, 0x00008200, 0x0F, false, false},          // LDT
        {pm::kNotPresent, 0, 0x00001200, 0xFFFF, true, true},      // presence is not probed
        {pm::kExecOnly, 0, 0x00009800, 0xFFFF, false, false},      // execute-only
        {pm::kConforming | 3, 3, 0x00009E00, 0xFFFF, true, false}, // conforming: any level
        {pm::kReadOnly, 0, 0x00009000, 0xFFFF, true, false},       // read-only data
        {pm::kUpG, 0, 0x00809200, 0x1FFF, true, true},             // page-granular limit
        {kCallGate3, 3, 0x0000EC00, kNone, false, false},          // LAR sees a call gate, LSL not
        {kIntGate, 0, kNone, kNone, false, false},                 // interrupt gates: neither
        {pm::kBadGate, 0, kNone, kNone, false, false},             // invalid descriptor
        {kBeyond, 0, kNone, kNone, false, false},                  // past the GDT limit
        {0x000C, 0, kNone, kNone, false, false},                   // LDT selector, no LDT loaded
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "selector " << r.selector << " cpl " << int(r.cpl));
        pm::setup();
        pm::set_gdt(kCallGate3, pm::gate(pm::kCode0, 0x1234, 12, 3));
        pm::set_gdt(kIntGate, pm::gate(pm::kCode0, 0x1234, 14, 0));
        cpu_state.gdtr_limit = kBeyond - 1;
        pm::enter_ring(r.cpl);
        const auto probe = [&](std::vector<uint8_t> code, uint32_t *dest) {
            cpu_state.regs[REG_EBX] = r.selector;
            if (dest) *dest = kNone;
            EXPECT_EQ(run(code), 0);
            return zf();
        };
        uint32_t &eax = cpu_state.regs[REG_EAX];
        uint32_t &ecx = cpu_state.regs[REG_ECX];
        EXPECT_EQ(probe({0x0F, 0x02, 0xC3}, &eax), r.lar != kNone); // LAR EAX, EBX
        EXPECT_EQ(eax, r.lar);
        EXPECT_EQ(probe({0x0F, 0x03, 0xCB}, &ecx), r.lsl != kNone); // LSL ECX, EBX
        EXPECT_EQ(ecx, r.lsl);
        EXPECT_EQ(probe({0x0F, 0x00, 0xE3}, nullptr), r.verr); // VERR BX
        EXPECT_EQ(probe({0x0F, 0x00, 0xEB}, nullptr), r.verw); // VERW BX
        // The 16-bit forms keep the upper half and take the low word only.
        if (r.lar != kNone) {
            EXPECT_EQ(probe({0x66, 0x0F, 0x02, 0xC3}, &eax), true);
            EXPECT_EQ(eax, 0xDEAD0000u | (r.lar & 0xFF00));
            EXPECT_EQ(probe({0x66, 0x0F, 0x03, 0xCB}, &ecx), r.lsl != kNone);
            EXPECT_EQ(ecx, r.lsl == kNone ? kNone : 0xDEAD0000u | (r.lsl & 0xFFFF));
        }
    }
    // A memory operand of the 32-bit form: a doubleword whose low word counts.
    pm::setup();
    memory_write32(0x6000, 0xFFFF0000u | pm::kData0);
    cpu_state.regs[REG_EBX] = 0x6000;
    ASSERT_EQ(run({0x0F, 0x03, 0x03}), 0); // LSL EAX, [EBX]
    EXPECT_TRUE(zf());
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0xFFFFFFFFu);
}

TEST(SystemInsn, Arpl) {
    struct Row {
        uint16_t dest, src, result;
        bool zf;
    } rows[] = {
        {0x0010, 0x0003, 0x0013, true},
        {0x0012, 0x0001, 0x0012, false},
        {0x0013, 0x0003, 0x0013, false},
        {0xFFF8, 0x1232, 0xFFFA, true},
    };
    for (const Row &r : rows) {
        pm::setup();
        cpu_state.regs[REG_EAX] = 0xAAAA0000u | r.dest;
        cpu_state.regs[REG_ECX] = r.src;
        ASSERT_EQ(run({0x63, 0xC8}), 0); // ARPL AX, CX
        EXPECT_EQ(cpu_state.regs[REG_EAX], 0xAAAA0000u | r.result);
        EXPECT_EQ(zf(), r.zf);
        memory_write16(0x6000, r.dest);
        cpu_state.regs[REG_EBX] = 0x6000;
        ASSERT_EQ(run({0x63, 0x0B}), 0); // ARPL [EBX], CX
        EXPECT_EQ(memory_read16(0x6000), r.result);
        EXPECT_EQ(zf(), r.zf);
    }
}

// Which instructions need protected mode, and which need ring 0.
TEST(SystemInsn, PrivilegeTable) {
    struct Row {
        std::vector<uint8_t> code;
        uint32_t real;  // fault in real mode (~0: none)
        uint32_t ring3; // fault at CPL 3 (~0: none)
    } rows[] = {
        {{0x0F, 0x00, 0xC0}, EXC_UD, ~0u},    // SLDT AX
        {{0x0F, 0x00, 0xC8}, EXC_UD, ~0u},    // STR AX
        {{0x0F, 0x00, 0xD3}, EXC_UD, EXC_GP}, // LLDT BX
        {{0x0F, 0x00, 0xDB}, EXC_UD, EXC_GP}, // LTR BX
        {{0x0F, 0x00, 0xE3}, EXC_UD, ~0u},    // VERR BX
        {{0x0F, 0x02, 0xC3}, EXC_UD, ~0u},    // LAR
        {{0x63, 0xC8}, EXC_UD, ~0u},          // ARPL
        {{0x0F, 0x01, 0xE0}, ~0u, ~0u},       // SMSW AX
        {{0x0F, 0x01, 0xF0}, ~0u, EXC_GP},    // LMSW AX
        {{0x0F, 0x01, 0x3B}, ~0u, EXC_GP},    // INVLPG [EBX]
        {{0x0F, 0x06}, ~0u, EXC_GP},          // CLTS
        {{0x0F, 0x08}, ~0u, EXC_GP},          // INVD
        {{0x0F, 0x09}, ~0u, EXC_GP},          // WBINVD
        {{0x0F, 0x20, 0xC0}, ~0u, EXC_GP},    // MOV EAX, CR0
        {{0x0F, 0x21, 0xF8}, ~0u, EXC_GP},    // MOV EAX, DR7
        {{0x0F, 0x20, 0x00}, EXC_UD, EXC_UD}, // memory form of MOV CRn
        {{0x0F, 0x20, 0xC8}, EXC_UD, EXC_GP}, // CR1
        {{0x0F, 0x22, 0xE8}, EXC_UD, EXC_GP}, // CR5
        {{0x0F, 0x20, 0xF8}, EXC_UD, EXC_GP}, // CR7
        {{0x0F, 0x24, 0xF0}, EXC_UD, EXC_UD}, // MOV EAX, TR6: not on this model
        {{0x0F, 0x07}, EXC_UD, EXC_UD},       // the 386 LOADALL
        {{0x0F, 0xAA}, EXC_UD, EXC_UD},       // RSM outside system-management mode
        {{0xF4}, ~0u, EXC_GP},                // HLT
    };
    for (const Row &r : rows) {
        testing::Message opcode;
        for (uint8_t b : r.code)
            opcode << std::hex << int(b) << " ";
        SCOPED_TRACE(opcode);
        insn::setup();
        cpu_state.regs[REG_EBX] = 0x10;
        if (r.real == ~0u) {
            EXPECT_EQ(insn::step(r.code), 0);
            EXPECT_FALSE(insn::delivered(EXC_UD));
        } else {
            EXPECT_EQ(insn::step(r.code), CPU_JUMP_EXCEPTION);
            EXPECT_TRUE(insn::delivered(r.real));
        }
        pm::setup();
        pm::enter_ring(3);
        cpu_state.regs[REG_EBX] = 0x6000;
        if (r.ring3 == ~0u) {
            EXPECT_EQ(run(r.code), 0);
            EXPECT_EQ(cpu_first_fault.vector, 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(run(r.code), CPU_JUMP_EXCEPTION);
            EXPECT_TRUE(pm_faulted(r.ring3));
        }
        EXPECT_EQ(testbus::bus.machine_resets, 0);
    }
}

TEST(SystemInsn, InvlpgDropsOnePageAndChecksTheSegment) {
    pm::setup();
    pm::enable_paging();
    memory_write8(0x100000, 0xAA);
    memory_write8(0x101000, 0xBB);
    pm::map(0, 0x100000, 3);
    pm::map(1, 0x100000, 3);
    EXPECT_EQ(cpu_linear_memory_read_b(pm::linear_page(0), 4), 0xAA);
    EXPECT_EQ(cpu_linear_memory_read_b(pm::linear_page(1), 4), 0xAA);
    pm::map(0, 0x101000, 3);
    pm::map(1, 0x101000, 3);
    cpu_state.regs[REG_EBX] = pm::linear_page(1) + 0x123;
    ASSERT_EQ(run({0x0F, 0x01, 0x3B}), 0);                            // INVLPG [EBX]
    EXPECT_EQ(cpu_linear_memory_read_b(pm::linear_page(0), 4), 0xAA); // still the stale entry
    EXPECT_EQ(cpu_linear_memory_read_b(pm::linear_page(1), 4), 0xBB);

    // The offset must be inside the segment: #GP(0), or #SS(0) through SS.
    const SegmentDescriptor small = pm::parsed(pm::kData16);
    cpu_state.sreg_cache[SEG_DS] = small;
    cpu_state.sreg_cache[SEG_SS] = small;
    cpu_state.regs[REG_EBX] = 0x10000;
    EXPECT_EQ(run({0x0F, 0x01, 0x3B}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(pm_faulted(EXC_GP));
    pm::setup();
    cpu_state.sreg_cache[SEG_SS] = small;
    cpu_state.regs[REG_EBX] = 0x10000;
    EXPECT_EQ(run({0x36, 0x0F, 0x01, 0x3B}), CPU_JUMP_EXCEPTION);
    EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_SS));
    EXPECT_EQ(cpu_first_fault.error_code, 0u);
    pm::setup();
    EXPECT_EQ(run({0x0F, 0x01, 0xF8}), CPU_JUMP_EXCEPTION); // register form
    EXPECT_TRUE(pm_faulted(EXC_UD));
}

TEST(SystemInsn, DebugRegisters) {
    pm::setup();
    // With CR4.DE clear, DR4 and DR5 are DR6 and DR7 under other names.
    cpu_state.regs[REG_EAX] = 0x0000000F;
    ASSERT_EQ(run({0x0F, 0x23, 0xE0}), 0); // MOV DR4, EAX
    EXPECT_EQ(cpu_state.dr[6], 0x0000000Fu);
    ASSERT_EQ(run({0x0F, 0x21, 0xE1}), 0); // MOV ECX, DR4
    EXPECT_EQ(cpu_state.regs[REG_ECX], 0xFFFF0FFFu);
    cpu_state.regs[REG_EAX] = 0x00000401;
    ASSERT_EQ(run({0x0F, 0x23, 0xE8}), 0); // MOV DR5, EAX
    EXPECT_EQ(cpu_state.dr[7], 0x00000401u);
    ASSERT_EQ(run({0x0F, 0x21, 0xC2}), 0); // MOV EDX, DR0
    cpu_state.regs[REG_EAX] = 0x12345678;
    ASSERT_EQ(run({0x0F, 0x23, 0xC8}), 0); // MOV DR1, EAX
    EXPECT_EQ(cpu_state.dr[1], 0x12345678u);
    // With CR4.DE set they do not exist.
    cpu_state.cr4 = CR4_DE;
    EXPECT_EQ(run({0x0F, 0x21, 0xE8}), CPU_JUMP_EXCEPTION); // MOV EAX, DR5
    EXPECT_TRUE(pm_faulted(EXC_UD));
    pm::setup();
    cpu_state.cr4 = CR4_DE;
    EXPECT_EQ(run({0x0F, 0x23, 0xE0}), CPU_JUMP_EXCEPTION); // MOV DR4, EAX
    EXPECT_TRUE(pm_faulted(EXC_UD));
    EXPECT_EQ(testbus::bus.machine_resets, 0);

    // DR7.GD: the next move of either direction traps first, with DR6.BD
    // set and GD cleared, and does not happen.
    pm::setup();
    cpu_state.regs[REG_EAX] = 0x2000;
    ASSERT_EQ(run({0x0F, 0x23, 0xF8}), 0); // MOV DR7, EAX
    cpu_state.regs[REG_EAX] = 0x55555555;
    EXPECT_EQ(run({0x0F, 0x23, 0xC0}), CPU_JUMP_EXCEPTION); // MOV DR0, EAX
    EXPECT_TRUE(pm_faulted(EXC_DB));
    EXPECT_EQ(cpu_state.dr[0], 0u);
    EXPECT_EQ(cpu_state.dr[6], 0xFFFF3FF0u);
    EXPECT_EQ(cpu_state.dr[7], 0u);
    EXPECT_EQ(pm::stack_dword(0), kCode); // a fault: it returns to the move
    cpu_state.regs[REG_ESP] = pm::kRing0Stack;
    ASSERT_EQ(run({0x0F, 0x23, 0xC0}), 0); // disarmed now
    EXPECT_EQ(cpu_state.dr[0], 0x55555555u);
}

// The 386 and 486 have test registers TR3-TR7: MOV to and from them keeps
// the value and does nothing else; TR0-TR2 and every later model are #UD,
// a CPL above 0 is #GP(0). No form stops the machine.
TEST(SystemInsn, TestRegisters) {
    struct {
        const char *name;
        testbus::Model model;
        uint8_t index;
        uint32_t fault; // ~0: none
    } cases[] = {
        {"386 TR3", testbus::Model::Intel386, 3, ~0u},
        {"386 TR6", testbus::Model::Intel386, 6, ~0u},
        {"386 TR7", testbus::Model::Intel386, 7, ~0u},
        {"386 TR2", testbus::Model::Intel386, 2, EXC_UD},
        {"Pentium III TR6", testbus::Model::IntelP6, 6, EXC_UD},
        {"K6 TR4", testbus::Model::AmdK6, 4, EXC_UD},
    };
    for (const auto &c : cases) {
        const uint8_t reg = uint8_t(0xC0 | c.index << 3);
        insn::setup(c.model);
        cpu_state.regs[REG_EAX] = 0x12345678;
        const int to = insn::step({0x0F, 0x26, reg}); // MOV TRn, EAX
        if (c.fault != ~0u) {
            EXPECT_EQ(to, CPU_JUMP_EXCEPTION) << c.name;
            EXPECT_TRUE(insn::delivered(c.fault)) << c.name;
            insn::setup(c.model);
            EXPECT_EQ(insn::step({0x0F, 0x24, uint8_t(reg | 3)}), CPU_JUMP_EXCEPTION) << c.name;
            EXPECT_TRUE(insn::delivered(c.fault)) << c.name;
            EXPECT_EQ(testbus::bus.machine_resets, 0) << c.name;
            continue;
        }
        ASSERT_EQ(to, 0) << c.name;
        testbus::poke(insn::kCode + 3, {0x0F, 0x24, uint8_t(reg | 3)}); // MOV EBX, TRn
        ASSERT_EQ(testbus::step(), 0) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_EBX], 0x12345678u) << c.name;
        EXPECT_EQ(cpu_state.eip, 6u) << c.name;
        // At CPL 3: #GP(0).
        pm::setup();
        testbus::set_identity(c.model);
        pm::enter_ring(3);
        EXPECT_EQ(run({0x0F, 0x24, uint8_t(reg | 3)}), CPU_JUMP_EXCEPTION) << c.name;
        EXPECT_TRUE(pm_faulted(EXC_GP)) << c.name;
    }
}

TEST(SystemInsn, HltWaitsForAnExternalInterrupt) {
    insn::setup();
    testbus::poke(insn::kCode, {0xF4, 0x90});
    testbus::poke(insn::kHandlerSeg * 16 + 0x08 * 0x10, {0xF4}); // the IRQ handler halts too
    for (int slice = 0; slice < 3; slice++) {
        testbus::execute(1000);
        EXPECT_EQ(cpu_state.eip, 0u); // still on the HLT, slice ended at once
        EXPECT_EQ(cpu_state.halted, 1);
        EXPECT_EQ(cpu_state.remain_clock, -1);
    }
    cpu_interrupt(0x08, 0); // queued for the next slice
    testbus::execute(1000);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], insn::kHandlerSeg);
    EXPECT_EQ(cpu_state.eip, 0x80u);
    EXPECT_EQ(testbus::stack_word(0), 1u); // returns past the HLT
    EXPECT_EQ(testbus::stack_word(2), insn::kCodeSeg);
    EXPECT_EQ(cpu_state.halted, 1); // in the handler's own HLT now
}

} // namespace
