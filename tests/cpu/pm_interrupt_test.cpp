// Interrupt delivery in protected and virtual-8086 mode through the IDT of
// segment_tables.h: gate checks and their error codes, the stack switch to
// ring 0 with its exact frame, trap against interrupt gates, and the frame
// that leaves virtual-8086 mode.
#include <gtest/gtest.h>

#include "cpu/access.h"
#include "cpu/task.h"
#include "tests/cpu/segment_tables.h"

namespace {

constexpr uint32_t kCode = 0x500;

uint32_t g_vector;
int g_kind;

void deliver() {
    interrupt(g_vector, g_kind, 0, 0);
}

// INT n at kCode, one step.
int run_int(uint8_t vector) {
    testbus::poke(kCode, {0xCD, vector});
    cpu_state.eip = kCode;
    return testbus::step();
}

TEST(PmInterrupt, SoftwareIntThroughMorePrivilegedGateFaults) {
    pm::setup();
    pm::enter_ring(3);
    ASSERT_EQ(run_int(0x80), CPU_JUMP_EXCEPTION);
    EXPECT_EQ(cpu_state.eip, pm::handler(EXC_GP));
    EXPECT_EQ(cpu_state.regs[REG_ESP], pm::kRing0Stack - 24);
    const uint32_t frame[] = {0x0402, kCode, pm::kCode3};
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(pm::stack_dword(4 * i), frame[i]) << i;
    EXPECT_EQ(pm::stack_dword(16), pm::kRing3Stack);
    EXPECT_EQ(pm::stack_dword(20), pm::kData3);
}

TEST(PmInterrupt, DeliveryFaultTable) {
    struct Row {
        uint32_t vector;
        int kind;
        uint64_t gate;
        uint32_t fault;
        uint32_t code;
    } rows[] = {
        {0x30, INTR_SOFTWARE, pm::gate(pm::kCode0, 0x100, 14, 3) & ~(uint64_t(0x80) << 40), EXC_NP, 0x182},
        {0x30, INTR_EXTERNAL, pm::gate(pm::kCode0, 0x100, 14, 0) & ~(uint64_t(0x80) << 40), EXC_NP, 0x183},
        {0x31, INTR_EXTERNAL, pm::gate(pm::kCode0, 0x100, 12, 0), EXC_GP, 0x18B},   // call gate in the IDT
        {0x32, INTR_SOFTWARE, pm::gate(0, 0x100, 14, 3), EXC_GP, 0},                 // null target
        {0x33, INTR_EXTERNAL, pm::gate(pm::kData0, 0x100, 14, 0), EXC_GP, 0x11},     // data target, EXT
        {0x34, INTR_EXTERNAL, pm::gate(pm::kNotPresent, 0x100, 14, 0), EXC_GP, 0x39}, //
        {0x35, INTR_EXTERNAL, pm::gate(pm::kExecOnly, 0x10000, 14, 0), EXC_GP, 0},   // offset past the limit
        {0x36, INTR_EXTERNAL, pm::gate(pm::kData0, 0, 5, 0), EXC_TS, 0x10},          // task gate to a non-TSS
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "vector " << r.vector);
        pm::setup();
        pm::set_idt(r.vector, r.gate);
        g_vector = r.vector;
        g_kind = r.kind;
        ASSERT_EQ(pm::guarded(deliver), CPU_JUMP_EXCEPTION);
        EXPECT_EQ(cpu_first_fault.vector, r.fault);
        EXPECT_EQ(cpu_first_fault.error_code, r.code);
        EXPECT_EQ(cpu_state.eip, pm::handler(r.fault));
        EXPECT_EQ(pm::stack_dword(0), r.code);
    }
    // An external interrupt beyond the IDT limit: #GP(vector x 8 + 2 + EXT).
    pm::setup();
    cpu_state.idtr_limit = 0x3FF;
    g_vector = 0x80;
    g_kind = INTR_EXTERNAL;
    ASSERT_EQ(pm::guarded(deliver), CPU_JUMP_EXCEPTION);
    EXPECT_EQ(cpu_first_fault.error_code, 0x403u);
}

TEST(PmInterrupt, StackSwitchFromRing3ThroughA32BitGate) {
    for (uint8_t type : {14, 15}) {
        SCOPED_TRACE(int(type));
        pm::setup();
        pm::set_idt(0x81, pm::gate(pm::kCode0, 0x12345, type, 3));
        pm::enter_ring(3);
        cpu_set_eflags(FLAG_IF | FLAG_TF | FLAG_CF, FLAG_IF | FLAG_TF | FLAG_CF);
        const uint32_t flags = cpu_get_eflags();
        ASSERT_EQ(run_int(0x81), 0);
        EXPECT_EQ(cpu_state.eip, 0x12345u);
        EXPECT_EQ(cpu_state.sreg[SEG_CS], pm::kCode0);
        EXPECT_EQ(cpu_cpl(), 0);
        EXPECT_EQ(cpu_state.sreg[SEG_SS], pm::kData0);
        ASSERT_EQ(cpu_state.regs[REG_ESP], pm::kRing0Stack - 20);
        const uint32_t frame[] = {kCode + 2, pm::kCode3, flags, pm::kRing3Stack, pm::kData3};
        for (uint32_t i = 0; i < 5; i++)
            EXPECT_EQ(pm::stack_dword(4 * i), frame[i]) << i;
        EXPECT_FALSE(cpu_get_eflags() & FLAG_TF);
        EXPECT_EQ(bool(cpu_get_eflags() & FLAG_IF), type == 15); // a trap gate keeps IF
        EXPECT_TRUE(cpu_get_eflags() & FLAG_CF);
    }
}

TEST(PmInterrupt, SameLevelPushesOnTheCurrentStack) {
    pm::setup();
    pm::set_idt(0x84, pm::gate(pm::kCode0, 0x2000, 6, 0)); // 16-bit interrupt gate
    cpu_state.regs[REG_ESP] = 0x6000;
    const uint16_t flags = uint16_t(cpu_get_eflags());
    ASSERT_EQ(run_int(0x84), 0);
    EXPECT_EQ(cpu_state.eip, 0x2000u);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0x6000u - 6);
    EXPECT_EQ(memory_read16(0x6000 - 2), flags);
    EXPECT_EQ(memory_read16(0x6000 - 4), pm::kCode0);
    EXPECT_EQ(memory_read16(0x6000 - 6), kCode + 2);
}

// A 286 interrupt or trap gate has a 16-bit offset: whatever its bytes 6-7
// hold, the handler is at the low word (here inside a 16-bit code segment
// whose limit the high word would overrun).
TEST(PmInterrupt, SixteenBitGatesIgnoreTheHighOffsetWord) {
    constexpr uint16_t kCode16 = 0x78;
    for (uint8_t type : {6, 7}) {
        SCOPED_TRACE(int(type));
        pm::setup();
        pm::set_gdt(kCode16, pm::descriptor(0, 0xFFFF, 0x9A, 0));
        cpu_state.gdtr_limit = 0x7F;
        pm::set_idt(0x84, pm::gate(kCode16, 0xDEAD2000, type, 0));
        cpu_state.regs[REG_ESP] = 0x6000;
        ASSERT_EQ(run_int(0x84), 0);
        EXPECT_EQ(cpu_state.sreg[SEG_CS], kCode16);
        EXPECT_EQ(cpu_state.eip, 0x2000u);
        EXPECT_EQ(cpu_state.regs[REG_ESP], 0x6000u - 6);
        EXPECT_EQ(memory_read16(0x6000 - 6), kCode + 2);
    }
}

// Virtual-8086 mode with DS, ES, FS, GS and SS:SP set to real-mode values.
void enter_vm86() {
    pm::setup();
    cpu_set_eflags(FLAG_VM | FLAG_IF, FLAG_VM | FLAG_IF);
    ASSERT_TRUE(cpu_state.vm86);
    const uint16_t values[] = {0x2345, 0x1000, 0x0800, 0x1234, 0x3456, 0x4567}; // ES CS SS DS FS GS
    for (uint32_t i = 0; i < 6; i++)
        load_segreg(i, values[i], EXC_GP);
    cpu_state.regs[REG_ESP] = 0x0100;
    cpu_state.eip = 0x0042;
}

TEST(PmInterrupt, Vm86ThroughA32BitGatePushesNineDwords) {
    enter_vm86();
    const uint32_t flags = cpu_get_eflags();
    g_vector = 0x82;
    g_kind = INTR_EXTERNAL;
    ASSERT_EQ(pm::guarded(deliver), 0);
    EXPECT_FALSE(cpu_state.vm86);
    EXPECT_FALSE(cpu_get_eflags() & (FLAG_VM | FLAG_IF));
    EXPECT_EQ(cpu_state.eip, pm::handler(0x82));
    EXPECT_EQ(cpu_state.sreg[SEG_CS], pm::kCode0);
    ASSERT_EQ(cpu_state.regs[REG_ESP], pm::kRing0Stack - 36);
    const uint32_t frame[] = {0x0042, 0x1000, flags, 0x0100, 0x0800, 0x2345, 0x1234, 0x3456, 0x4567};
    for (uint32_t i = 0; i < 9; i++)
        EXPECT_EQ(pm::stack_dword(4 * i), frame[i]) << i;
    for (uint32_t seg : {SEG_ES, SEG_DS, SEG_FS, SEG_GS}) {
        EXPECT_EQ(cpu_state.sreg[seg], 0);
        EXPECT_FALSE(cpu_state.sreg_cache[seg].valid);
    }
}

TEST(PmInterrupt, Vm86ThroughA16BitGatePushesNineWords) {
    enter_vm86();
    pm::set_idt(0x83, pm::gate(pm::kCode0, 0x3000, 6, 0));
    g_vector = 0x83;
    g_kind = INTR_EXTERNAL;
    ASSERT_EQ(pm::guarded(deliver), 0);
    EXPECT_EQ(cpu_state.eip, 0x3000u);
    ASSERT_EQ(cpu_state.regs[REG_ESP], pm::kRing0Stack - 18);
    const uint16_t frame[] = {0x0042, 0x1000, 0, 0x0100, 0x0800, 0x2345, 0x1234, 0x3456, 0x4567};
    for (uint32_t i = 0; i < 9; i++)
        if (i != 2) {
            EXPECT_EQ(memory_read16(pm::kRing0Stack - 18 + 2 * i), frame[i]) << i;
        }
    EXPECT_EQ(cpu_state.sreg[SEG_DS], 0);
    EXPECT_FALSE(cpu_state.vm86);
}

TEST(PmInterrupt, Vm86SoftwareIntToARing0CodeAtSameLevelFaults) {
    enter_vm86();
    pm::set_idt(0x85, pm::gate(pm::kConforming, 0x10, 14, 3));
    g_vector = 0x85;
    g_kind = INTR_SOFTWARE;
    ASSERT_EQ(pm::guarded(deliver), CPU_JUMP_EXCEPTION);
    EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_GP));
    EXPECT_EQ(cpu_first_fault.error_code, uint32_t(pm::kConforming));
}

TEST(PmInterrupt, ExternalInterruptEndsHlt) {
    pm::setup();
    cpu_state.eip = 0x700;
    cpu_state.halted = 1;
    g_vector = 0x40;
    g_kind = INTR_EXTERNAL;
    ASSERT_EQ(pm::guarded(deliver), 0);
    EXPECT_EQ(pm::stack_dword(0), 0x701u);
    EXPECT_FALSE(cpu_state.halted);
}

// More GDT entries for the stack-fault cases: a ring-1 level whose stack
// stays good, so the #PF or #SS handler can run there and read the frame.
enum : uint16_t {
    kCode1 = 0x78,       // 32-bit code, DPL 1, flat
    kData1 = 0x80,       // 32-bit data, DPL 1, flat
    kStackTiny0 = 0x88,  // writable data, DPL 0, limit 7
    kGdtLimit = 0x8F,
};
constexpr uint32_t kRing1Stack = 0x5000;

// INT 80h from CPL 3 with paging on: either through an interrupt gate to
// ring 0 on the TSS stack (`ss0`:`esp0`), or to a conforming ring-0 segment
// that stays at CPL 3 on a ring-3 stack at `esp3`. A push that cannot go
// on the chosen stack raises #PF or #SS; its handler runs in ring 1 and
// must see the INT instruction with the ring-3 CS, SS, ESP and EFLAGS,
// not a half-made switch.
TEST(PmInterrupt, StackFaultWhilePushingTheFrameKeepsTheInterruptedState) {
    struct Row {
        const char *name;
        uint16_t target;
        uint16_t ss0;
        uint32_t esp0;
        uint32_t esp3;
        uint32_t fault;
        uint32_t code;
        uint32_t cr2;
    } rows[] = {
        {"inner stack page missing", pm::kCode0, pm::kData0, pm::linear_page(1), pm::kRing3Stack, EXC_PF, 2,
         pm::linear_page(1) - 20},
        {"inner stack too small", pm::kCode0, kStackTiny0, 8, pm::kRing3Stack, EXC_SS, kStackTiny0, 0},
        {"same-level stack page missing", pm::kConforming, pm::kData0, pm::kRing0Stack, pm::linear_page(1), EXC_PF,
         6, pm::linear_page(1) - 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        pm::setup();
        pm::set_gdt(kCode1, pm::descriptor(0, 0xFFFFF, 0xBA, 0xC));
        pm::set_gdt(kData1, pm::descriptor(0, 0xFFFFF, 0xB2, 0xC));
        pm::set_gdt(kStackTiny0, pm::descriptor(0, 7, 0x92, 0x4));
        cpu_state.gdtr_limit = kGdtLimit;
        memory_write32(pm::kTss + 4, r.esp0);
        memory_write16(pm::kTss + 8, r.ss0);
        memory_write32(pm::kTss + 12, kRing1Stack);
        memory_write16(pm::kTss + 16, kData1 | 1);
        pm::set_idt(0x80, pm::gate(r.target, 0x100, 14, 3));
        for (uint32_t v : {EXC_SS, EXC_PF})
            pm::set_idt(v, pm::gate(kCode1, pm::handler(v), 14, 0));

        pm::enter_ring(3);
        cpu_state.regs[REG_ESP] = r.esp3;
        pm::enable_paging();
        pm::map(0, 0, 0); // 400000h-400FFFh not present
        // The ring-3 code page and stack page are user pages.
        memory_write32(pm::kPageTable0, 7);
        memory_write32(pm::kPageTable0 + 7 * 4, 0x7000 | 7);
        cpu_tlb_flush_all();
        cpu_state.cr2 = 0;
        cpu_set_eflags(FLAG_CF, FLAG_CF);
        const uint32_t flags = cpu_get_eflags();

        ASSERT_EQ(run_int(0x80), CPU_JUMP_EXCEPTION);
        EXPECT_EQ(cpu_first_fault.vector, r.fault);
        EXPECT_EQ(cpu_first_fault.error_code, r.code);
        EXPECT_EQ(cpu_state.cr2, r.cr2);
        EXPECT_EQ(cpu_state.eip, pm::handler(r.fault));
        EXPECT_EQ(cpu_cpl(), 1);
        EXPECT_EQ(cpu_state.sreg[SEG_SS], kData1 | 1);
        ASSERT_EQ(cpu_state.regs[REG_ESP], kRing1Stack - 24);
        const uint32_t frame[] = {r.code, kCode, pm::kCode3, flags, r.esp3, pm::kData3};
        for (uint32_t i = 0; i < 6; i++)
            EXPECT_EQ(pm::stack_dword(4 * i), frame[i]) << i;
    }
}

TEST(PmInterrupt, InnerStackFromTss) {
    pm::setup();
    memory_write32(pm::kTss + 4 + 8, 0x4444);
    memory_write16(pm::kTss + 8 + 8, 0x1234);
    const TssStackPointer level1 = get_stack_pointer_from_tss(1);
    EXPECT_EQ(level1.esp, 0x4444u);
    EXPECT_EQ(level1.ss, 0x1234);
    memory_write16(pm::kTss, 0x0028);
    EXPECT_EQ(get_backlink_selector_from_tss(), 0x0028);
    // A TSS too short for level 2: #TS(TR).
    cpu_state.tr_cache.limit = 0x1A;
    ASSERT_EQ(pm::guarded([] { get_stack_pointer_from_tss(2); }), CPU_JUMP_EXCEPTION);
    EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_TS));
    EXPECT_EQ(cpu_first_fault.error_code, uint32_t(pm::kTssSel));
}

} // namespace
