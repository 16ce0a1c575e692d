// Stack instructions: PUSH and POP of every operand kind, PUSHA/POPA, the
// stack-size rule and the ESP rollback of instructions that fault after
// moving the stack pointer.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/delivery_fixture.h"
#include "tests/cpu/insn_fixture.h"

namespace {

using insn::kStack;

TEST(Stack, Forms) {
    struct Case {
        const char *name;
        std::vector<uint8_t> code;
        uint32_t esp, eax; // before
        uint32_t esp_after, eax_after;
        std::vector<uint8_t> stack; // bytes at SS:esp_after
        int32_t clocks;
    } cases[] = {
        // clang-format off
        {"PUSH SP at SP 0 wraps and pushes the old SP", {0x54}, 0xABCD0000, 0, 0xABCDFFFE, 0, {0x00, 0x00}, 3},
        {"PUSH ES, 32-bit", {0x66, 0x06}, 0x100, 0, 0xFC, 0, {0x00, 0x60, 0x00, 0x00}, 3},
        {"PUSH imm8 80h", {0x6A, 0x80}, 0x100, 0, 0xFE, 0, {0x80, 0xFF}, 3},
        {"PUSH imm8 80h, 32-bit", {0x66, 0x6A, 0x80}, 0x100, 0, 0xFC, 0, {0x80, 0xFF, 0xFF, 0xFF}, 3},
        {"PUSH imm16", {0x68, 0x34, 0x12}, 0x100, 0, 0xFE, 0, {0x34, 0x12}, 3},
        {"PUSH EAX", {0x66, 0x50}, 0x100, 0x11223344, 0xFC, 0x11223344, {0x44, 0x33, 0x22, 0x11}, 3},
        {"PUSH word [0100]", {0xFF, 0x36, 0x00, 0x01}, 0x100, 0, 0xFE, 0, {0xEF, 0xBE}, 5},
        {"PUSH AX via FF /6", {0xFF, 0xF0}, 0x100, 0x5A5A, 0xFE, 0x5A5A, {0x5A, 0x5A}, 2},
        {"POP AX", {0x58}, 0xFE, 0xFFFF0000, 0x100, 0xFFFF1234, {}, 5},
        {"POP SP takes the popped value", {0x5C}, 0xFE, 0, 0x1234, 0, {}, 5},
        {"POP ESP takes the popped value", {0x66, 0x5C}, 0xFC, 0, 0x56781234, 0, {}, 5},
        {"POP [0100]", {0x8F, 0x06, 0x00, 0x01}, 0xFE, 0, 0x100, 0, {}, 5},
        {"POP ES", {0x07}, 0xFE, 0, 0x100, 0, {}, 5},
        // clang-format on
    };
    for (const Case &c : cases) {
        insn::setup();
        cpu_state.regs[REG_ESP] = c.esp;
        cpu_state.regs[REG_EAX] = c.eax;
        testbus::poke(insn::kData + 0x100, {0xEF, 0xBE});
        testbus::poke(kStack + (c.esp & 0xFFFF), {0x34, 0x12, 0x78, 0x56});
        ASSERT_EQ(insn::step(c.code), 0) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_ESP], c.esp_after) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_EAX], c.eax_after) << c.name;
        for (size_t i = 0; i < c.stack.size(); i++)
            EXPECT_EQ(testbus::peek8(kStack + ((c.esp_after + i) & 0xFFFF)), c.stack[i])
                << c.name << " byte " << i;
        EXPECT_EQ(insn::clocks_used(), c.clocks) << c.name;
    }
    // What the POP forms stored.
    insn::setup();
    cpu_state.regs[REG_ESP] = 0xFE;
    testbus::poke(kStack + 0xFE, {0x34, 0x12});
    ASSERT_EQ(insn::step({0x8F, 0x06, 0x00, 0x01}), 0);
    EXPECT_EQ(testbus::peek16(insn::kData + 0x100), 0x1234);
    insn::setup();
    cpu_state.regs[REG_ESP] = 0xFE;
    testbus::poke(kStack + 0xFE, {0x34, 0x12});
    ASSERT_EQ(insn::step({0x07}), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_ES], 0x1234);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_ES].base, 0x12340u);
}

// POP Ev addresses its destination with the incremented stack pointer.
TEST(Stack, PopToAnEspBasedAddressUsesTheNewEsp) {
    insn::setup();
    cpu_state.regs[REG_ESP] = 0x100;
    testbus::poke(kStack + 0x100, {0xCD, 0xAB});
    // 67 8F 44 24 04: POP word [ESP+4] (SS segment)
    ASSERT_EQ(insn::step({0x67, 0x8F, 0x44, 0x24, 0x04}), 0);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0x102u);
    EXPECT_EQ(testbus::peek16(kStack + 0x106), 0xABCD);
}

TEST(Stack, PushaPopaRoundTrip) {
    for (bool dword : {false, true}) {
        insn::setup();
        const uint32_t values[8] = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                                    0x00000100, 0x66666666, 0x77777777, 0x88888888};
        for (uint32_t r = 0; r < 8; r++)
            cpu_state.regs[r] = values[r];
        const uint32_t size = dword ? 4 : 2;
        testbus::poke(insn::kCode, dword ? std::vector<uint8_t>{0x66, 0x60} : std::vector<uint8_t>{0x60});
        ASSERT_EQ(testbus::step(), 0);
        EXPECT_EQ(cpu_state.regs[REG_ESP], 0x100 - 8 * size);
        // EDI lowest, EAX highest; the stored stack pointer is the old one.
        for (uint32_t r = 0; r < 8; r++) {
            const uint32_t at = kStack + 0x100 - (r + 1) * size;
            const uint32_t want = dword ? values[r] : values[r] & 0xFFFF;
            const uint32_t got =
                dword ? testbus::peek16(at) | uint32_t(testbus::peek16(at + 2)) << 16 : testbus::peek16(at);
            EXPECT_EQ(got, want) << "slot " << r;
        }
        for (uint32_t r = 0; r < 8; r++)
            if (r != REG_ESP) cpu_state.regs[r] = 0;
        cpu_state.eip = 0;
        testbus::poke(insn::kCode, dword ? std::vector<uint8_t>{0x66, 0x61} : std::vector<uint8_t>{0x61});
        ASSERT_EQ(testbus::step(), 0);
        for (uint32_t r = 0; r < 8; r++) {
            const uint32_t want = (dword || r == REG_ESP) ? values[r] : values[r] & 0xFFFF;
            EXPECT_EQ(cpu_state.regs[r], want) << "register " << r;
        }
        EXPECT_EQ(insn::clocks_used(), 17 + 19);
    }
}

// Protected mode, the stack segment ending inside the POPA frame: the last
// slot faults, and neither a register nor ESP has changed.
TEST(Stack, PopaFaultingOnItsLastSlotChangesNothing) {
    insn::setup();
    insn::enter_protected();
    delivery::install();
    const uint32_t sp = 0x100;
    // With limit sp + 12 the seventh slot (sp + 12, sp + 13) runs past it.
    cpu_state.sreg_cache[SEG_SS].limit = sp + 12;
    cpu_state.regs[REG_ESP] = sp;
    for (uint32_t r = 0; r < 8; r++)
        if (r != REG_ESP) cpu_state.regs[r] = 0xA0A0A0A0 + r;
    for (uint32_t i = 0; i < 16; i++)
        testbus::poke(kStack + sp + i, {uint8_t(i)});
    EXPECT_EQ(insn::step({0x61}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(delivery::delivered(EXC_SS));
    EXPECT_EQ(delivery::frame(true).error_code, 0u);
    EXPECT_EQ(delivery::interrupted_esp(true), sp);
    EXPECT_EQ(delivery::frame(true).eip, 0u);
    for (uint32_t r = 0; r < 8; r++) {
        if (r != REG_ESP) {
            EXPECT_EQ(cpu_state.regs[r], 0xA0A0A0A0 + r) << "register " << r;
        }
    }
}

// POP DS of a selector beyond the GDT: #GP(selector) with ESP restored.
TEST(Stack, PopDsFaultRestoresEsp) {
    insn::setup();
    insn::enter_protected();
    delivery::install(); // its GDT ends at 1Fh
    cpu_state.regs[REG_ESP] = 0xFE;
    testbus::poke(kStack + 0xFE, {0x20, 0x00});
    EXPECT_EQ(insn::step({0x1F}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(delivery::delivered(EXC_GP));
    EXPECT_EQ(delivery::frame(true).error_code, 0x20u);
    EXPECT_EQ(delivery::interrupted_esp(true), 0xFEu);
    EXPECT_EQ(cpu_state.sreg[SEG_DS], insn::kDataSeg);
    EXPECT_EQ(insn::clocks_used(), 5 + 200); // POP DS, then the #GP delivered

    // The same with POP [mem] whose store faults on a read-only segment.
    insn::setup();
    insn::enter_protected();
    delivery::install();
    cpu_state.sreg_cache[SEG_DS] = insn::data_segment(insn::kData, 0xFFFF, 0, false);
    cpu_state.regs[REG_ESP] = 0xFE;
    EXPECT_EQ(insn::step({0x8F, 0x06, 0x00, 0x01}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(delivery::delivered(EXC_GP));
    EXPECT_EQ(delivery::interrupted_esp(true), 0xFEu);
}

// A push that faults has not moved the stack pointer.
TEST(Stack, FaultingPushLeavesEsp) {
    insn::setup();
    insn::enter_protected();
    cpu_state.sreg_cache[SEG_SS].limit = 0x0FF;
    cpu_state.regs[REG_ESP] = 0x0;
    EXPECT_EQ(insn::step({0x50}), CPU_JUMP_PANIC); // the #SS frame cannot go on that stack either
    EXPECT_TRUE(insn::faulted(EXC_SS));
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0u);
}

// POP SS and the instruction after it run as one step.
TEST(Stack, PopSsShadowsTheNextInstruction) {
    insn::setup();
    cpu_state.regs[REG_ESP] = 0xFE;
    testbus::poke(kStack + 0xFE, {0x00, 0x40});
    // POP SS; MOV SP,0200h
    testbus::poke(insn::kCode, {0x17, 0xBC, 0x00, 0x02, 0x90});
    testbus::execute(1);
    EXPECT_EQ(cpu_state.sreg[SEG_SS], 0x4000);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0x200u);
    EXPECT_EQ(cpu_state.eip, 4u);
}

// A 32-bit stack moves all of ESP; the operand size only picks the width.
TEST(Stack, ThirtyTwoBitStack) {
    insn::setup();
    insn::enter_protected();
    cpu_state.sreg_cache[SEG_SS] = insn::data_segment(0x100000, 0xFFFFFFFF);
    cpu_state.sreg_cache[SEG_SS].big = 1;
    cpu_state.stack_32 = 1;
    cpu_state.regs[REG_ESP] = 0x10000;
    cpu_state.regs[REG_EAX] = 0xBEEF;
    ASSERT_EQ(insn::step({0x50}), 0); // PUSH AX
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0xFFFEu);
    EXPECT_EQ(testbus::peek16(0x10FFFE), 0xBEEF);
}

} // namespace
