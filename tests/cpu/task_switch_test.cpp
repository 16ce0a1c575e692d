// The task register and the hardware task switch on the tables of
// segment_tables.h: JMP, CALL, IRET and task-gate switches with their busy
// bits, back link, NT, CR3 and CR0.TS; the exact TSS images a 32-to-16 and a
// 16-to-32 switch leave; LTR; and the faults before and after the commit.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/io.h"
#include "cpu/task.h"
#include "tests/cpu/segment_tables.h"

namespace {

constexpr uint32_t kCode = 0x500;

enum : uint16_t {
    kTssB = 0x78,      // available 32-bit TSS at kTssBBase
    kTss16 = 0x80,     // available 16-bit TSS at kTss16Base
    kCode16 = 0x88,    // 16-bit code, DPL 0
    kTssShort = 0x90,  // available 32-bit TSS, limit 66h
    kTssAbsent = 0x98, // available 32-bit TSS, not present
    kGdtLimit = 0x9F,
};
constexpr uint32_t kTssBBase = 0x10000;
constexpr uint32_t kTss16Base = 0x10200;
constexpr uint32_t kTssBEip = 0x800;
constexpr uint32_t kTss16Ip = 0x100;
constexpr size_t kTss32Size = 0x68;

uint8_t gdt_type(uint16_t selector) {
    return memory_read8(pm::kGdt + (selector & 0xFFF8) + 5) & 0x0F;
}
std::vector<uint8_t> bytes(uint32_t at, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = memory_read8(at + uint32_t(i));
    return v;
}
void put16(std::vector<uint8_t> &v, size_t at, uint32_t value) {
    v[at] = uint8_t(value);
    v[at + 1] = uint8_t(value >> 8);
}
void put32(std::vector<uint8_t> &v, size_t at, uint32_t value) {
    put16(v, at, value);
    put16(v, at + 2, value >> 16);
}
// A recognisable filler for TSS bytes the switch must leave alone.
void fill(uint32_t at, size_t n, uint8_t seed) {
    for (size_t i = 0; i < n; i++)
        memory_write8(at + uint32_t(i), uint8_t(seed + i));
}

// Task B: 32-bit, ring 0, its own LDT, registers 0B0000i0h.
void write_task_b() {
    fill(kTssBBase, kTss32Size, 0x40);
    memory_write16(kTssBBase, 0xBEEF); // back link marker
    memory_write32(kTssBBase + 28, 0x24000);
    memory_write32(kTssBBase + 32, kTssBEip);
    memory_write32(kTssBBase + 36, FLAG_CF | 2);
    for (uint32_t i = 0; i < 8; i++)
        memory_write32(kTssBBase + 40 + 4 * i, 0x0B000000 + i * 0x10);
    const uint16_t sregs[] = {pm::kData0, pm::kCode0, pm::kData0, pm::kData0, 0, pm::kData3};
    for (uint32_t i = 0; i < 6; i++)
        memory_write32(kTssBBase + 72 + 4 * i, sregs[i]);
    memory_write16(kTssBBase + 96, pm::kLdtSel);
    memory_write16(kTssBBase + 100, 0);
    memory_write16(kTssBBase + 102, 0x68); // I/O map at the limit: no bitmap
}

// Task C: 16-bit, ring 0, code at kCode16:kTss16Ip, stack in kData16.
void write_task_16() {
    fill(kTss16Base, kTss32Size, 0x80); // beyond 2Ch too: nothing may land there
    memory_write16(kTss16Base + 14, kTss16Ip);
    memory_write16(kTss16Base + 16, FLAG_ZF | 2);
    for (uint32_t i = 0; i < 8; i++)
        memory_write16(kTss16Base + 18 + 2 * i, uint16_t(0xC000 + i));
    const uint16_t sregs[] = {pm::kData0, kCode16, pm::kData16, pm::kData0};
    for (uint32_t i = 0; i < 4; i++)
        memory_write16(kTss16Base + 34 + 2 * i, sregs[i]);
    memory_write16(kTss16Base + 42, 0);
}

void setup() {
    pm::setup();
    pm::set_gdt(kTssB, pm::descriptor(kTssBBase, 0x67, 0x89, 0));
    pm::set_gdt(kTss16, pm::descriptor(kTss16Base, 0x2B, 0x81, 0));
    pm::set_gdt(kCode16, pm::descriptor(0, 0xFFFF, 0x9A, 0));
    pm::set_gdt(kTssShort, pm::descriptor(kTssBBase, 0x66, 0x89, 0));
    pm::set_gdt(kTssAbsent, pm::descriptor(kTssBBase, 0x67, 0x09, 0));
    cpu_state.gdtr_limit = kGdtLimit;
    // The current task's TSS: filler around its ring-0 stack slot.
    fill(pm::kTss, kTss32Size, 0x10);
    memory_write32(pm::kTss + 4, pm::kRing0Stack);
    memory_write32(pm::kTss + 8, pm::kData0);
    memory_write32(pm::kTss + 96, 0); // no LDT, no debug trap
    write_task_b();
    write_task_16();
    for (uint32_t i = 0; i < 8; i++)
        if (i != REG_ESP) cpu_state.regs[i] = 0xA0000000 + i;
    cpu_state.eip = kCode;
}

int run(std::initializer_list<uint8_t> code) {
    testbus::poke(kCode, code);
    cpu_state.eip = kCode;
    return testbus::step();
}

// What a 32-bit TSS holds after the current (32-bit) state was saved in it.
std::vector<uint8_t> saved32(std::vector<uint8_t> before, uint32_t eip, uint32_t flags) {
    put32(before, 32, eip);
    put32(before, 36, flags);
    for (uint32_t i = 0; i < 8; i++)
        put32(before, 40 + 4 * i, cpu_state.regs[i]);
    for (uint32_t i = 0; i < 6; i++)
        put16(before, 72 + 4 * i, cpu_state.sreg[i]);
    return before;
}
std::vector<uint8_t> saved16(std::vector<uint8_t> before, uint32_t ip, uint32_t flags) {
    put16(before, 14, ip);
    put16(before, 16, flags);
    for (uint32_t i = 0; i < 8; i++)
        put16(before, 18 + 2 * i, cpu_state.regs[i]);
    for (uint32_t i = 0; i < 4; i++)
        put16(before, 34 + 2 * i, cpu_state.sreg[i]);
    return before;
}

void expect_task_b_loaded() {
    EXPECT_EQ(cpu_state.tr, kTssB);
    EXPECT_EQ(cpu_state.tr_cache.type, 11);
    EXPECT_EQ(cpu_state.eip, kTssBEip);
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(cpu_state.regs[i], 0x0B000000 + i * 0x10) << i;
    EXPECT_EQ(cpu_state.sreg[SEG_CS], pm::kCode0);
    EXPECT_TRUE(cpu_state.sreg_cache[SEG_CS].valid);
    EXPECT_EQ(cpu_state.sreg[SEG_GS], pm::kData3);
    EXPECT_EQ(cpu_state.sreg[SEG_FS], 0);
    EXPECT_EQ(cpu_state.ldtr, pm::kLdtSel);
    EXPECT_TRUE(cpu_state.ldtr_cache.valid);
    EXPECT_TRUE(cpu_get_eflags() & FLAG_CF);
    EXPECT_TRUE(cpu_state.cr0 & CR0_TS);
}

TEST(TaskSwitch, JmpFreesTheOldTaskAndLeavesTheBackLink) {
    setup();
    const std::vector<uint8_t> old_before = bytes(pm::kTss, kTss32Size);
    const std::vector<uint8_t> b_before = bytes(kTssBBase, kTss32Size);
    const std::vector<uint8_t> expected_old = saved32(old_before, kCode + 7, cpu_get_eflags());
    ASSERT_EQ(run({0xEA, 0, 0, 0, 0, kTssB, 0}), 0);
    expect_task_b_loaded();
    EXPECT_EQ(gdt_type(pm::kTssSel), 9);
    EXPECT_EQ(gdt_type(kTssB), 11);
    EXPECT_FALSE(cpu_get_eflags() & FLAG_NT);
    EXPECT_EQ(bytes(pm::kTss, kTss32Size), expected_old);
    EXPECT_EQ(bytes(kTssBBase, kTss32Size), b_before); // back link untouched
}

TEST(TaskSwitch, CallLinksBackAndIretReturns) {
    setup();
    const uint32_t flags = cpu_get_eflags();
    ASSERT_EQ(run({0x9A, 0, 0, 0, 0, kTssB, 0}), 0);
    expect_task_b_loaded();
    EXPECT_EQ(gdt_type(pm::kTssSel), 11);
    EXPECT_EQ(gdt_type(kTssB), 11);
    EXPECT_EQ(memory_read16(kTssBBase), pm::kTssSel);
    EXPECT_TRUE(cpu_get_eflags() & FLAG_NT);
    EXPECT_EQ(memory_read32(pm::kTss + 32), kCode + 7);

    // IRET in B goes back through the link: B becomes free, A runs on.
    cpu_state.cr0 &= ~CR0_TS;
    testbus::poke(kTssBEip, {0xCF});
    ASSERT_EQ(testbus::step(), 0) << cpu_panic_text();
    EXPECT_EQ(cpu_state.tr, pm::kTssSel);
    EXPECT_EQ(gdt_type(pm::kTssSel), 11);
    EXPECT_EQ(gdt_type(kTssB), 9);
    EXPECT_EQ(cpu_state.eip, kCode + 7);
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0xA0000000u);
    EXPECT_EQ(cpu_get_eflags(), flags);
    EXPECT_TRUE(cpu_state.cr0 & CR0_TS);
    // B was saved with NT clear and its return point after the IRET.
    EXPECT_EQ(memory_read32(kTssBBase + 32), kTssBEip + 1);
    EXPECT_FALSE(memory_read32(kTssBBase + 36) & FLAG_NT);
}

TEST(TaskSwitch, InterruptThroughATaskGate) {
    setup();
    pm::set_idt(0x90, pm::gate(kTssB, 0, 5, 0));
    ASSERT_EQ(run({0xCD, 0x90}), 0);
    expect_task_b_loaded();
    EXPECT_EQ(memory_read16(kTssBBase), pm::kTssSel);
    EXPECT_TRUE(cpu_get_eflags() & FLAG_NT);
    EXPECT_EQ(memory_read32(pm::kTss + 32), kCode + 2);
    EXPECT_EQ(gdt_type(pm::kTssSel), 11);
}

TEST(TaskSwitch, FromVirtual8086ModeIntoARing0Task) {
    setup();
    pm::set_idt(0x91, pm::gate(kTssB, 0, 5, 0));
    cpu_set_eflags(FLAG_VM | FLAG_IF, FLAG_VM | FLAG_IF);
    ASSERT_TRUE(cpu_state.vm86);
    cpu_state.eip = 0x42;
    ASSERT_EQ(pm::guarded([] { interrupt(0x91, INTR_EXTERNAL, 0, 0); }), 0);
    EXPECT_FALSE(cpu_state.vm86);
    expect_task_b_loaded();
    EXPECT_EQ(cpu_cpl(), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_DS], pm::kData0); // DPL 0 data, though the switch began at CPL 3
    EXPECT_EQ(memory_read32(pm::kTss + 32), 0x42u);
    EXPECT_TRUE(memory_read32(pm::kTss + 36) & FLAG_VM);
}

TEST(TaskSwitch, PagingReloadsCr3AndFlushesTheTlb) {
    setup();
    pm::enable_paging();
    // The new directory maps 400000h elsewhere than the old one.
    constexpr uint32_t kNewDir = 0x24000, kNewTable = 0x25000;
    for (uint32_t i = 0; i < 1024; i++)
        memory_write32(kNewDir + 4 * i, memory_read32(pm::kPageDir + 4 * i));
    memory_write32(kNewDir + 4, kNewTable | 7);
    memory_write32(kNewTable, 0x30000 | 3);
    pm::map(0, 0x31000, 3);
    memory_write32(0x30000, 0x3333);
    memory_write32(0x31000, 0x1111);
    EXPECT_EQ(cpu_linear_memory_read_d(0x400000, 4), 0x1111u); // now in the TLB
    ASSERT_EQ(run({0xEA, 0, 0, 0, 0, kTssB, 0}), 0);
    EXPECT_EQ(cpu_state.cr3, kNewDir);
    EXPECT_EQ(cpu_linear_memory_read_d(0x400000, 4), 0x3333u);

    // A 16-bit TSS carries no CR3.
    setup();
    pm::enable_paging();
    ASSERT_EQ(run({0xEA, 0, 0, 0, 0, kTss16, 0}), 0);
    EXPECT_EQ(cpu_state.cr3, pm::kPageDir);
}

TEST(TaskSwitch, ThirtyTwoToSixteenAndBackLeaveExactImages) {
    setup();
    // 32 -> 16 by CALL: the old TSS gets the 32-bit image, the new one its back link.
    const std::vector<uint8_t> old_expected = saved32(bytes(pm::kTss, kTss32Size), kCode + 7, cpu_get_eflags());
    std::vector<uint8_t> c_expected = bytes(kTss16Base, kTss32Size);
    put16(c_expected, 0, pm::kTssSel);
    ASSERT_EQ(run({0x9A, 0, 0, 0, 0, kTss16, 0}), 0);
    EXPECT_EQ(bytes(pm::kTss, kTss32Size), old_expected);
    EXPECT_EQ(bytes(kTss16Base, kTss32Size), c_expected);
    EXPECT_EQ(cpu_state.tr, kTss16);
    EXPECT_EQ(cpu_state.tr_cache.type, 3);
    EXPECT_EQ(cpu_state.eip, kTss16Ip);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], kCode16);
    EXPECT_FALSE(cpu_state.default_op32);
    EXPECT_EQ(cpu_state.sreg[SEG_SS], pm::kData16);
    EXPECT_EQ(cpu_state.sreg[SEG_FS], 0);
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0xC000u);
    EXPECT_EQ(cpu_get_eflags(), FLAG_ZF | FLAG_NT | 2);

    // 16 -> 32 by CALL (16-bit code: 9A ip16 sel16): only the 16-bit image
    // of the outgoing task is written, nothing past offset 2Bh.
    cpu_state.regs[REG_EAX] = 0x12345678;
    const uint32_t flags = cpu_get_eflags();
    testbus::poke(kTss16Ip, {0x9A, 0, 0, kTssB, 0});
    c_expected = saved16(bytes(kTss16Base, kTss32Size), kTss16Ip + 5, flags);
    std::vector<uint8_t> b_expected = bytes(kTssBBase, kTss32Size);
    put16(b_expected, 0, kTss16);
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(bytes(kTss16Base, kTss32Size), c_expected);
    EXPECT_EQ(bytes(kTssBBase, kTss32Size), b_expected);
    EXPECT_EQ(memory_read16(kTss16Base + 18), 0x5678); // AX, its low half
    expect_task_b_loaded();
    EXPECT_EQ(gdt_type(kTss16), 3);
}

TEST(TaskSwitch, TaskWithVmSetStartsInVirtual8086Mode) {
    setup();
    memory_write32(kTssBBase + 36, FLAG_VM | FLAG_IF | 2);
    const uint16_t sregs[] = {0x1111, 0x2000, 0x3000, 0x4444, 0x5555, 0x6666};
    for (uint32_t i = 0; i < 6; i++)
        memory_write32(kTssBBase + 72 + 4 * i, sregs[i]);
    memory_write16(kTssBBase + 96, 0);
    ASSERT_EQ(run({0xEA, 0, 0, 0, 0, kTssB, 0}), 0);
    EXPECT_TRUE(cpu_state.vm86);
    EXPECT_EQ(cpu_cpl(), 3);
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_EQ(cpu_state.sreg_cache[i].base, uint32_t(sregs[i]) << 4) << i;
        EXPECT_TRUE(cpu_state.sreg_cache[i].valid) << i;
    }
}

TEST(TaskSwitch, LoadTaskRegister) {
    setup();
    cpu_state.tr = 0;
    cpu_state.tr_cache = {};
    memory_write16(kTssBBase + 102, 0x60);
    ASSERT_EQ(pm::guarded([] { cpu_load_tr(kTssB); }), 0);
    EXPECT_EQ(cpu_state.tr, kTssB);
    EXPECT_EQ(cpu_state.tr_cache.type, 11);
    EXPECT_EQ(gdt_type(kTssB), 11);
    // The port checks now use task B's map at 60h, where its LDT selector
    // 30h lies: ports 0-3 allowed, 4 denied.
    EXPECT_EQ(pm::guarded([] { cpu_io_permission_check(3, 1); }), 0);
    EXPECT_EQ(pm::guarded([] { cpu_io_permission_check(4, 1); }), CPU_JUMP_EXCEPTION);

    struct Row {
        uint16_t selector;
        uint32_t vector;
        uint32_t code;
    } rows[] = {
        {pm::kTssSel, EXC_GP, pm::kTssSel}, // busy
        {kTssShort, EXC_TS, kTssShort},
        {kTssAbsent, EXC_NP, kTssAbsent},
        {pm::kLdtSel, EXC_GP, pm::kLdtSel},
        {pm::kData0, EXC_GP, pm::kData0},
        {kTssB | 4, EXC_GP, kTssB | 4},
        {0, EXC_GP, 0},
    };
    static uint16_t selector;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.selector);
        setup();
        selector = r.selector;
        ASSERT_EQ(pm::guarded([] { cpu_load_tr(selector); }), CPU_JUMP_EXCEPTION);
        EXPECT_EQ(cpu_first_fault.vector, r.vector);
        EXPECT_EQ(cpu_first_fault.error_code, r.code);
        EXPECT_EQ(cpu_state.tr, pm::kTssSel);
    }
}

// The fault that arrives: delivered to its ring-0 handler (nothing reset),
// with the error code and the interrupted EIP and CS on its stack.
void expect_delivered(uint32_t vector, uint32_t code, uint32_t eip, uint16_t cs) {
    EXPECT_EQ(testbus::bus.machine_resets, 0);
    EXPECT_EQ(cpu_state.exception_nesting, 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], pm::kCode0);
    EXPECT_EQ(cpu_state.eip, pm::handler(vector));
    EXPECT_EQ(pm::stack_dword(0), code);
    EXPECT_EQ(pm::stack_dword(4), eip);
    EXPECT_EQ(pm::stack_dword(8), cs);
}

TEST(TaskSwitch, Faults) {
    // Before the commit: a new TSS below its minimal limit, a task gate to
    // an absent TSS. The old task is intact.
    setup();
    ASSERT_EQ(run({0xEA, 0, 0, 0, 0, kTssShort, 0}), CPU_JUMP_EXCEPTION);
    EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_TS));
    EXPECT_EQ(cpu_first_fault.error_code, uint32_t(kTssShort));
    EXPECT_EQ(cpu_state.tr, pm::kTssSel);
    EXPECT_EQ(gdt_type(pm::kTssSel), 11);
    expect_delivered(EXC_TS, kTssShort, kCode, pm::kCode0);

    setup();
    ASSERT_EQ(run({0x9A, 0, 0, 0, 0, kTssAbsent, 0}), CPU_JUMP_EXCEPTION);
    EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_NP));
    EXPECT_EQ(cpu_first_fault.error_code, uint32_t(kTssAbsent));
    expect_delivered(EXC_NP, kTssAbsent, kCode, pm::kCode0);

    // After it: unusable segments of the new task fault in the new task, as
    // #TS, #NP or #SS with the selector, delivered there (at EIP 800h, with
    // its selectors and its ESP; CPL 0 until CS has loaded).
    struct Row {
        uint32_t offset;
        uint16_t value;
        uint32_t vector;
        uint32_t code;
    } rows[] = {
        {76, pm::kData0, EXC_TS, pm::kData0},          // CS is data
        {76, pm::kCode3, EXC_TS, pm::kData0},          // CS RPL 3, SS DPL 0
        {76, pm::kCode0 | 3, EXC_TS, pm::kCode0},      // non-conforming CS, RPL above DPL
        {80, pm::kCode0, EXC_TS, pm::kCode0},          // SS is code
        {80, pm::kNotPresent, EXC_SS, pm::kNotPresent},
        {84, pm::kExecOnly, EXC_TS, pm::kExecOnly}, // DS execute-only
        {84, pm::kNotPresent, EXC_NP, pm::kNotPresent},
        {96, pm::kData0, EXC_TS, pm::kData0}, // LDT selector names data
    };
    constexpr uint32_t kTaskBEsp = 0x6000;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.offset);
        SCOPED_TRACE(r.value);
        setup();
        memory_write32(kTssBBase + 40 + 4 * REG_ESP, kTaskBEsp);
        memory_write16(kTssBBase + r.offset, r.value);
        EXPECT_EQ(run({0xEA, 0, 0, 0, 0, kTssB, 0}), CPU_JUMP_EXCEPTION);
        EXPECT_EQ(cpu_first_fault.vector, r.vector);
        EXPECT_EQ(cpu_first_fault.error_code, r.code);
        EXPECT_EQ(cpu_state.tr, kTssB);
        EXPECT_EQ(gdt_type(kTssB), 11);
        EXPECT_EQ(gdt_type(pm::kTssSel), 9);
        const uint16_t cs = r.offset == 76 ? r.value : uint16_t(pm::kCode0);
        expect_delivered(r.vector, r.code, kTssBEip, cs);
        EXPECT_EQ(cpu_state.regs[REG_ESP], kTaskBEsp - 16);
        EXPECT_EQ(cpu_state.regs[REG_EAX], 0x0B000000u);
    }

    // A data segment of DPL 0 is accepted for a ring-3 task: its CPL is not
    // known yet when DS loads.
    setup();
    memory_write16(kTssBBase + 76, pm::kCode3);
    memory_write16(kTssBBase + 80, pm::kData3);
    ASSERT_EQ(run({0xEA, 0, 0, 0, 0, kTssB, 0}), 0);
    EXPECT_EQ(cpu_cpl(), 3);
    EXPECT_EQ(cpu_state.sreg[SEG_DS], pm::kData0);
}

// Descriptors a guest edited by hand are taken as they are, never stopping
// the machine: a JMP away from a task whose own descriptor was made
// available, and an IRET with NT set before any LTR (no TSS to hold a back
// link: #TS(0)).
TEST(TaskSwitch, EditedDescriptorsNeverStopTheMachine) {
    setup();
    memory_write8(pm::kGdt + pm::kTssSel + 5, 0x89); // current TSS shown available
    ASSERT_EQ(run({0xEA, 0, 0, 0, 0, kTssB, 0}), 0);
    expect_task_b_loaded();
    EXPECT_EQ(gdt_type(pm::kTssSel), 9);
    EXPECT_EQ(testbus::bus.machine_resets, 0);

    setup();
    cpu_state.tr = 0;
    cpu_state.tr_cache = {};
    cpu_set_eflags(cpu_get_eflags() | FLAG_NT, FLAG_NT);
    EXPECT_EQ(run({0xCF}), CPU_JUMP_EXCEPTION);
    expect_delivered(EXC_TS, 0, kCode, pm::kCode0);
}

} // namespace
