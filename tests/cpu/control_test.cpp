// Near control transfer and software interrupts: jumps, conditional jumps,
// LOOP and JCXZ, CALL and RET near and far, IRET, INT n / INT3 / INTO, BOUND,
// ENTER and LEAVE, with the CS limit rule and the virtual-8086 forms
// (IOPL-sensitive INT n, VME redirection, virtual IRET).
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/delivery_fixture.h"
#include "tests/cpu/insn_fixture.h"
#include "tests/cpu/segment_tables.h"

namespace {

using insn::kCode;
using insn::kStack;

// Each case runs one instruction placed at CS:ip.
TEST(Control, Transfers) {
    struct Case {
        const char *name;
        uint16_t ip;
        std::vector<uint8_t> code;
        uint32_t flags, ecx;
        uint32_t eip_after, ecx_after;
        int32_t clocks;
        bool gp = false; // #GP(0) expected, delivered through the vector table
    } cases[] = {
        // clang-format off
        {"JMP rel8 wraps at 64K", 0xFFF0, {0xEB, 0x20}, 0x2, 0, 0x0012, 0, 7},
        {"JMP rel8, 32-bit operand size, beyond the limit", 0xFFF0, {0x66, 0xEB, 0x20}, 0x2, 0, 0, 0, 7, true},
        {"JMP rel16", 0x0100, {0xE9, 0x00, 0xF0}, 0x2, 0, 0xF103, 0, 7},
        {"JZ taken", 0x0100, {0x74, 0x10}, 0x2 | FLAG_ZF, 0, 0x0112, 0, 7},
        {"JZ not taken", 0x0100, {0x74, 0x10}, 0x2, 0, 0x0102, 0, 2},
        {"JL taken (SF != OF)", 0x0100, {0x7C, 0xFE}, 0x2 | FLAG_SF, 0, 0x0100, 0, 7},
        {"JBE rel16 taken", 0x0100, {0x0F, 0x86, 0x00, 0x01}, 0x2 | FLAG_CF, 0, 0x0204, 0, 7},
        {"JNP rel32 not taken", 0x0100, {0x66, 0x0F, 0x8B, 0, 0, 0, 0}, 0x2 | FLAG_PF, 0, 0x0107, 0, 2},
        {"JCXZ taken", 0x0100, {0xE3, 0x10}, 0x2, 0xFFFF0000, 0x0112, 0xFFFF0000, 8},
        {"JECXZ by address size", 0x0100, {0x67, 0xE3, 0x10}, 0x2, 0xFFFF0000, 0x0103, 0xFFFF0000, 4},
        {"LOOP taken", 0x0100, {0xE2, 0xFE}, 0x2, 0x10005, 0x0100, 0x10004, 8},
        {"LOOP with CX 1", 0x0100, {0xE2, 0xFE}, 0x2, 0x10001, 0x0102, 0x10000, 4},
        {"LOOP with CX 0 wraps", 0x0100, {0xE2, 0xFE}, 0x2, 0x10000, 0x0100, 0x1FFFF, 8},
        {"LOOP beyond the limit keeps CX", 0xFFF0, {0x66, 0xE2, 0x20}, 0x2, 5, 0, 5, 8, true},
        {"LOOPE with ZF clear", 0x0100, {0xE1, 0xFE}, 0x2, 5, 0x0102, 4, 4},
        {"LOOPE with ZF set", 0x0100, {0xE1, 0xFE}, 0x2 | FLAG_ZF, 5, 0x0100, 4, 8},
        {"LOOPNE with ZF set", 0x0100, {0xE0, 0xFE}, 0x2 | FLAG_ZF, 5, 0x0102, 4, 4},
        {"JMP CX", 0x0100, {0xFF, 0xE1}, 0x2, 0xABCD1234, 0x1234, 0xABCD1234, 7},
        {"JMP ECX beyond the limit", 0x0100, {0x66, 0xFF, 0xE1}, 0x2, 0x00010000, 0, 0x00010000, 7, true},
        {"JMP word [0200]", 0x0100, {0xFF, 0x26, 0x00, 0x02}, 0x2, 0, 0x4321, 0, 11},
        // clang-format on
    };
    for (const Case &c : cases) {
        insn::setup();
        cpu_state.eip = c.ip;
        cpu_set_eflags(c.flags, ~0u);
        cpu_state.regs[REG_ECX] = c.ecx;
        testbus::poke16(insn::kData + 0x200, 0x4321);
        testbus::poke(kCode + c.ip, c.code);
        const int result = testbus::step();
        EXPECT_EQ(cpu_state.regs[REG_ECX], c.ecx_after) << c.name;
        if (c.gp) {
            EXPECT_EQ(result, CPU_JUMP_EXCEPTION) << c.name;
            EXPECT_TRUE(insn::delivered(EXC_GP)) << c.name;
            EXPECT_EQ(testbus::stack_word(0), c.ip) << c.name;
            EXPECT_EQ(insn::clocks_used(), c.clocks + 20) << c.name;
            continue;
        }
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(cpu_state.eip, c.eip_after) << c.name;
        EXPECT_EQ(insn::clocks_used(), c.clocks) << c.name;
    }
}

TEST(Control, NearCallAndReturn) {
    insn::setup();
    // 0100: CALL 0200 ; 0200: CALL [BX] (-> 0300), RET 2 ; 0300: RET
    testbus::poke(kCode + 0x100, {0xE8, 0xFD, 0x00});
    testbus::poke(kCode + 0x200, {0xFF, 0x17, 0xC2, 0x02, 0x00});
    testbus::poke(kCode + 0x300, {0xC3});
    testbus::poke16(insn::kData + 0x10, 0x0300);
    cpu_state.regs[REG_EBX] = 0x10;
    cpu_state.eip = 0x100;
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.eip, 0x200u);
    EXPECT_EQ(testbus::stack_word(0), 0x103);
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.eip, 0x300u);
    EXPECT_EQ(testbus::stack_word(0), 0x202);
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.eip, 0x202u);
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.eip, 0x103u);
    EXPECT_EQ(cpu_state.regs[REG_ESP], insn::kStackTop + 2);
    EXPECT_EQ(insn::clocks_used(), 7 + 11 + 11 + 11);
}

// A RET to an offset beyond the limit faults with ESP restored.
TEST(Control, ReturnBeyondTheLimitRestoresEsp) {
    insn::setup();
    insn::enter_protected();
    delivery::install();
    cpu_state.sreg_cache[SEG_CS].limit = 0x0FFF;
    testbus::poke16(kStack + insn::kStackTop, 0x2000);
    EXPECT_EQ(insn::step({0xC3}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(delivery::delivered(EXC_GP));
    EXPECT_EQ(delivery::frame(true).error_code, 0u);
    EXPECT_EQ(delivery::interrupted_esp(true), insn::kStackTop);
    EXPECT_EQ(delivery::frame(true).eip, 0u);
}

TEST(Control, FarTransfersInRealMode) {
    insn::setup();
    // CALL 4000:0010 ; at 4000:0010 RETF 2
    testbus::poke(kCode, {0x9A, 0x10, 0x00, 0x00, 0x40});
    testbus::poke(0x40010, {0xCA, 0x02, 0x00});
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], 0x4000);
    EXPECT_EQ(cpu_state.eip, 0x10u);
    EXPECT_EQ(testbus::stack_word(0), 5);
    EXPECT_EQ(testbus::stack_word(2), insn::kCodeSeg);
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], insn::kCodeSeg);
    EXPECT_EQ(cpu_state.eip, 5u);
    EXPECT_EQ(cpu_state.regs[REG_ESP], insn::kStackTop + 2);
    EXPECT_EQ(insn::clocks_used(), 13 + 15);

    // JMP FAR [0200] through a 32-bit pointer, then CALL FAR DWORD.
    insn::setup();
    testbus::poke(insn::kData + 0x200, {0x34, 0x12, 0x00, 0x00, 0x00, 0x50});
    ASSERT_EQ(insn::step({0x66, 0xFF, 0x2E, 0x00, 0x02}), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], 0x5000);
    EXPECT_EQ(cpu_state.eip, 0x1234u);
    EXPECT_EQ(insn::clocks_used(), 11);
    testbus::poke(0x50000 + 0x1234, {0x66, 0x9A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10});
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], 0x1000);
    EXPECT_EQ(cpu_state.eip, 0x100u);
    EXPECT_EQ(testbus::stack_word(0), 0x123C); // EIP, a doubleword
    EXPECT_EQ(testbus::stack_word(2), 0);
    EXPECT_EQ(testbus::stack_word(4), 0x5000); // CS, zero-extended
    EXPECT_EQ(testbus::stack_word(6), 0);
}

// The far target is checked against the real-mode 64 KB, whatever the
// current CS cache says.
TEST(Control, FarJumpToOffset10000hFaultsEvenUnderABigLimit) {
    insn::setup();
    cpu_state.sreg_cache[SEG_CS].limit = 0xFFFFFFFF;
    EXPECT_EQ(insn::step({0x66, 0xEA, 0x00, 0x00, 0x01, 0x00, 0x00, 0x20}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(insn::delivered(EXC_GP));
    EXPECT_EQ(testbus::stack_word(0), 0);
}

TEST(Control, FarFormsNeedMemory) {
    for (uint8_t modrm : {0xD8, 0xE8}) { // FF /3, FF /5 with a register
        insn::setup();
        EXPECT_EQ(insn::step({0xFF, modrm}), CPU_JUMP_EXCEPTION);
        EXPECT_TRUE(insn::delivered(EXC_UD));
    }
}

TEST(Control, IretInRealMode) {
    // A 16-bit IRET writes IF and IOPL, zero-extends: AC and ID come back 0,
    // RF, VIF and VIP stay.
    insn::setup();
    cpu_state.eflags = 0x2 | FLAG_AC | FLAG_ID | FLAG_VIF | FLAG_RF;
    testbus::poke(kStack + insn::kStackTop, {0x34, 0x12, 0x00, 0x40, 0xC3, 0x72});
    ASSERT_EQ(insn::step({0xCF}), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], 0x4000);
    EXPECT_EQ(cpu_state.eip, 0x1234u);
    EXPECT_EQ(cpu_get_eflags(), 0x2u | 0x72C3 | FLAG_VIF | FLAG_RF);
    EXPECT_EQ(cpu_state.regs[REG_ESP], insn::kStackTop + 6);
    EXPECT_EQ(insn::clocks_used(), 22);

    // IRETD: RF writable too; VM never.
    insn::setup();
    testbus::poke(kStack + insn::kStackTop,
                  {0x34, 0x12, 0, 0, 0x00, 0x40, 0, 0, 0x02, 0x02, 0x07, 0x00}); // IF, RF VM AC
    ASSERT_EQ(insn::step({0x66, 0xCF}), 0);
    EXPECT_EQ(cpu_get_eflags(), 0x2u | FLAG_IF | FLAG_RF | FLAG_AC);
    EXPECT_EQ(cpu_state.vm86, 0);
}

// IRET ends the slice, so an interrupt the restored IF allows comes first.
TEST(Control, IretEndsTheSlice) {
    insn::setup();
    testbus::poke(kStack + insn::kStackTop, {0x10, 0x00, 0x00, 0x10, 0x02, 0x02});
    testbus::poke(kCode, {0xCF});
    testbus::poke(kCode + 0x10, {0xEB, 0xFE});
    testbus::execute(1000);
    EXPECT_EQ(cpu_state.eip, 0x10u);
    EXPECT_EQ(cpu_state.remain_clock, 0);
    EXPECT_EQ(cpu_state.slice_clock, 22); // only what ran counts
}

TEST(Control, SoftwareInterrupts) {
    struct {
        const char *name;
        std::vector<uint8_t> code;
        bool overflow;
        uint32_t vector; // 0: none taken
        uint16_t pushed_ip;
        int32_t clocks;
    } cases[] = {
        // clang-format off
        {"INT 21h", {0xCD, 0x21}, false, 0x21, 2, 37 + 20},
        {"INT3", {0xCC}, false, 3, 1, 33 + 20},
        {"INT1", {0xF1}, false, 1, 1, 33 + 20},
        {"INTO with OF", {0xCE}, true, 4, 1, 35 + 20},
        {"INTO without OF", {0xCE}, false, 0, 0, 3},
        // clang-format on
    };
    for (const auto &c : cases) {
        insn::setup();
        cpu_state.ovflag = c.overflow;
        ASSERT_EQ(insn::step(c.code), 0) << c.name;
        EXPECT_EQ(insn::clocks_used(), c.clocks) << c.name;
        if (!c.vector) {
            EXPECT_EQ(cpu_state.eip, 1u) << c.name;
            continue;
        }
        EXPECT_TRUE(insn::delivered(c.vector)) << c.name;
        EXPECT_EQ(testbus::stack_word(0), c.pushed_ip) << c.name;
    }
}

TEST(Control, Bound) {
    struct {
        int16_t index;
        bool in_range;
    } cases[] = {{-5, true}, {-10, true}, {10, true}, {11, false}, {-11, false}};
    for (const auto &c : cases) {
        insn::setup();
        testbus::poke16(insn::kData + 0x100, uint16_t(-10));
        testbus::poke16(insn::kData + 0x102, 10);
        cpu_state.regs[REG_EAX] = uint16_t(c.index);
        const int result = insn::step({0x62, 0x06, 0x00, 0x01});
        if (c.in_range) {
            EXPECT_EQ(result, 0) << c.index;
            EXPECT_EQ(cpu_state.eip, 4u);
            EXPECT_EQ(insn::clocks_used(), 13);
        } else {
            EXPECT_EQ(result, CPU_JUMP_EXCEPTION) << c.index;
            EXPECT_TRUE(insn::delivered(EXC_BR)) << c.index;
            EXPECT_EQ(testbus::stack_word(0), 0) << c.index;
        }
    }
    insn::setup();
    EXPECT_EQ(insn::step({0x62, 0xC0}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(insn::delivered(EXC_UD));
}

// ENTER probes a write at its final stack pointer before it does anything:
// a frame that runs below an expand-down stack's limit raises #SS(0), one
// that reaches an absent page #PF, and BP, SP and the stack bytes are as
// they were. Both are delivered at the ENTER's own address.
TEST(Control, EnterFaultsBeforeAnythingChanges) {
    struct {
        const char *name;
        bool paging;
        uint32_t vector, error_code;
    } cases[] = {
        {"#SS: final SP at the expand-down limit", false, EXC_SS, 0},
        {"#PF: final SP in an absent page", true, EXC_PF, 2},
    };
    for (const auto &c : cases) {
        insn::setup();
        insn::enter_protected(0);
        delivery::install();
        uint16_t size = 0x100;
        if (c.paging) {
            pm::enable_paging();
            memory_write32(pm::kPageTable0 + ((kStack + 0xF000) >> 12) * 4, 0); // SP F000h-FFFFh absent
            cpu_tlb_flush_all();
            size = 0x1100; // final SP FEFAh wraps into it
        } else {
            SegmentDescriptor &ss = cpu_state.sreg_cache[SEG_SS];
            ss.ec = 1, ss.type = 7, ss.limit = 0x0F00, ss.access_marks = 0; // offsets F01h-FFFFh
        }
        cpu_state.regs[REG_EBP] = 0xAAAA1234;
        cpu_state.regs[REG_ESP] = 0xBBBB1000;
        // ENTER size,2: BP, one outer frame pointer and the new one, then size bytes.
        const uint32_t flags = cpu_get_eflags();
        EXPECT_EQ(insn::step({0xC8, uint8_t(size), uint8_t(size >> 8), 0x02}), CPU_JUMP_EXCEPTION) << c.name;
        ASSERT_TRUE(delivery::delivered(c.vector)) << c.name;
        const delivery::Frame f = delivery::frame(true);
        EXPECT_EQ(f.error_code, c.error_code) << c.name;
        EXPECT_EQ(f.eip, 0u) << c.name;
        EXPECT_EQ(f.cs, insn::kCodeSeg) << c.name;
        EXPECT_EQ(f.eflags, flags) << c.name;
        if (c.paging) {
            EXPECT_EQ(cpu_state.cr2, kStack + ((0x1000u - 6 - size) & 0xFFFF)) << c.name;
        }
        EXPECT_EQ(cpu_state.regs[REG_EBP], 0xAAAA1234u) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_ESP] & 0xFFFF0000u, 0xBBBB0000u) << c.name;
        EXPECT_EQ((cpu_state.regs[REG_ESP] & 0xFFFF) + 16, 0x1000u) << c.name; // only the frame below SP
        EXPECT_EQ(testbus::peek16(kStack + 0xFFE), 0) << c.name;
    }
}

TEST(Control, EnterAndLeave) {
    // ENTER 8,0 on a 16-bit stack: BP pushed, BP := old SP - 2, SP := old SP - 10.
    insn::setup();
    cpu_state.regs[REG_EBP] = 0xAAAA1234;
    cpu_state.regs[REG_ESP] = 0xBBBB0100;
    ASSERT_EQ(insn::step({0xC8, 0x08, 0x00, 0x00}), 0);
    EXPECT_EQ(cpu_state.regs[REG_EBP], 0xAAAA00FEu);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0xBBBB00F6u);
    EXPECT_EQ(testbus::peek16(kStack + 0xFE), 0x1234);
    EXPECT_EQ(insn::clocks_used(), 11);
    // LEAVE undoes it.
    testbus::poke(kCode + 4, {0xC9});
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.regs[REG_EBP], 0xAAAA1234u);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0xBBBB0100u);
    EXPECT_EQ(insn::clocks_used(), 11 + 4);

    // Level 3 copies two outer frame pointers; level 33 is level 1.
    struct {
        uint8_t level;
        int32_t clocks;
        std::vector<uint16_t> frame; // words from the new SP upward, before the reserve
    } levels[] = {
        // clang-format off
        {3, 12 + 4 * 2, {0x00FE, 0x2222, 0x1111, 0x0200}},
        {33, 15, {0x00FE, 0x0200}},
        // clang-format on
    };
    for (const auto &l : levels) {
        insn::setup();
        cpu_state.regs[REG_EBP] = 0x200;
        cpu_state.regs[REG_ESP] = 0x100;
        testbus::poke16(kStack + 0x1FE, 0x1111);
        testbus::poke16(kStack + 0x1FC, 0x2222);
        ASSERT_EQ(insn::step({0xC8, 0x04, 0x00, l.level}), 0);
        EXPECT_EQ(cpu_state.regs[REG_EBP], 0xFEu) << int(l.level);
        EXPECT_EQ(insn::clocks_used(), l.clocks) << int(l.level);
        const uint32_t top = cpu_state.regs[REG_ESP] + 4;
        EXPECT_EQ(top, 0x100u - 2 * l.frame.size()) << int(l.level);
        for (size_t i = 0; i < l.frame.size(); i++)
            EXPECT_EQ(testbus::peek16(kStack + top + 2 * i), l.frame[i]) << int(l.level) << " word " << i;
    }

    // ENTERD on the 16-bit stack: EBP := ESP after the push, upper half kept.
    insn::setup();
    cpu_state.regs[REG_EBP] = 0x11112222;
    cpu_state.regs[REG_ESP] = 0x55550100;
    ASSERT_EQ(insn::step({0x66, 0xC8, 0x00, 0x00, 0x00}), 0);
    EXPECT_EQ(cpu_state.regs[REG_EBP], 0x555500FCu);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0x555500FCu);
}

// ---- Virtual-8086 mode --------------------------------------------------------------------

constexpr uint32_t kTss = 0x88000;
constexpr uint16_t kIoMap = 0x88; // the redirection bitmap lies at 68h-87h

void vm86(uint32_t iopl, bool vme) {
    insn::setup();
    insn::enter_vm86(iopl, vme);
    insn::set_tss(kTss, kIoMap, 0x2000);
    delivery::install();
}
void redirect(uint32_t vector, bool on) {
    const uint32_t byte = kTss + kIoMap - 32 + vector / 8;
    const uint8_t old = testbus::peek8(byte);
    const uint8_t bit = uint8_t(1u << (vector & 7));
    testbus::poke(byte, {uint8_t(on ? old & ~bit : old | bit)});
}

TEST(ControlVm86, IntNWithoutVmeBelowIopl3TrapsBeforeTheVector) {
    vm86(0, false);
    EXPECT_EQ(insn::step({0xCD, 0x21}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(delivery::delivered(EXC_GP));
    EXPECT_EQ(delivery::frame(true).error_code, 0u);
    EXPECT_EQ(delivery::frame(true).eip, 0u);
    EXPECT_EQ(insn::clocks_used(), 37 + 200); // the INT, then the #GP delivered through the IDT

    // INT3 is not IOPL-sensitive: it goes on to the protected-mode delivery,
    // where the gate of vector 3 has DPL 0, below the CPL.
    vm86(0, false);
    EXPECT_EQ(insn::step({0xCC}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(delivery::delivered(EXC_GP));
    EXPECT_EQ(delivery::frame(true).error_code, 3u * 8 + 2);
}

// With CR4.VME, INT n whose redirection bit is clear goes through the
// task's own vector table: below IOPL 3 the pushed image has VIF as IF and
// IOPL 3, and VIF is cleared; at IOPL 3 IF is.
TEST(ControlVm86, VmeRedirection) {
    struct {
        uint32_t iopl;
        bool redirected;
        uint32_t flags;  // besides VM and IOPL
        bool fault;      // #GP(0) to the monitor
        uint16_t pushed; // flags image
        uint32_t flags_after;
    } cases[] = {
        // clang-format off
        {0, true, FLAG_IF | FLAG_VIF | FLAG_TF | FLAG_CF, false, 0x3303, FLAG_IF | FLAG_CF},
        {0, true, FLAG_IF, false, 0x3002, FLAG_IF},
        {0, false, FLAG_IF, true, 0, 0},
        {3, true, FLAG_IF | FLAG_VIF, false, 0x3202, FLAG_VIF},
        // clang-format on
    };
    for (const auto &c : cases) {
        vm86(c.iopl, true);
        redirect(0x21, c.redirected);
        testbus::set_ivt(0x21, 0x4000, 0x0042);
        cpu_state.eflags = 0x2 | FLAG_VM | (c.iopl << 12) | c.flags;
        cpu_state.trap = (c.flags & FLAG_TF) != 0;
        const int result = insn::step({0xCD, 0x21});
        if (c.fault) {
            EXPECT_EQ(result, CPU_JUMP_EXCEPTION);
            EXPECT_TRUE(delivery::delivered(EXC_GP));
            EXPECT_EQ(delivery::frame(true).eip, 0u);
            continue;
        }
        ASSERT_EQ(result, 0) << c.iopl;
        EXPECT_EQ(cpu_state.sreg[SEG_CS], 0x4000);
        EXPECT_EQ(cpu_state.sreg_cache[SEG_CS].base, 0x40000u);
        EXPECT_EQ(cpu_state.eip, 0x42u);
        EXPECT_EQ(testbus::stack_word(0), 2);
        EXPECT_EQ(testbus::stack_word(2), insn::kCodeSeg);
        EXPECT_EQ(testbus::stack_word(4), c.pushed) << c.iopl;
        EXPECT_EQ(cpu_get_eflags(), 0x2 | FLAG_VM | (c.iopl << 12) | c.flags_after) << c.iopl;
        EXPECT_EQ(cpu_state.trap, 0);
        EXPECT_EQ(insn::clocks_used(), 37 + 20);
    }
    // A 16-bit TSS has no bitmap: nothing is redirected. (Its ring-0 stack
    // is the word pair at 2 and 4.)
    vm86(0, true);
    cpu_state.tr_cache.type = 3;
    memory_write16(kTss + 2, 0x6000);
    memory_write16(kTss + 4, delivery::kData0);
    redirect(0x21, true);
    EXPECT_EQ(insn::step({0xCD, 0x21}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(delivery::delivered(EXC_GP));
}

TEST(ControlVm86, Iret) {
    struct {
        const char *name;
        uint32_t iopl;
        bool vme, dword;
        uint32_t flags;  // besides VM and IOPL
        uint16_t popped; // flags word
        bool fault;
        uint32_t flags_after;
    } cases[] = {
        // clang-format off
        {"IOPL 3: IF restored, IOPL kept", 3, false, false, 0, 0x0201 | 0x1000, false, FLAG_IF | FLAG_CF},
        {"IOPL 3: a word is zero-extended, AC goes", 3, false, false, FLAG_AC, 0x0200, false, FLAG_IF},
        {"IOPL 0 without VME", 0, false, false, 0, 0, true, 0},
        {"VME: the upper half stays", 0, true, false, FLAG_AC, 0x0200, false, FLAG_AC | FLAG_VIF},
        {"VME: IF stays, VIF from the popped IF", 0, true, false, FLAG_IF, 0x3000 | 0x0001, false, FLAG_IF | FLAG_CF},
        {"VME: popped IF sets VIF", 0, true, false, 0, 0x0200, false, FLAG_VIF},
        {"VME: popped TF traps", 0, true, false, 0, 0x0100, true, 0},
        {"VME: popped IF with VIP traps", 0, true, false, FLAG_VIP, 0x0200, true, 0},
        {"VME: IRETD traps", 0, true, true, 0, 0, true, 0},
        // clang-format on
    };
    for (const auto &c : cases) {
        vm86(c.iopl, c.vme);
        cpu_state.eflags = 0x2 | FLAG_VM | (c.iopl << 12) | c.flags;
        cpu_state.regs[REG_ESP] = 0xF0;
        testbus::poke(kStack + 0xF0, {0x34, 0x12, 0x00, 0x40, uint8_t(c.popped), uint8_t(c.popped >> 8)});
        const int result =
            insn::step(c.dword ? std::vector<uint8_t>{0x66, 0xCF} : std::vector<uint8_t>{0xCF});
        if (c.fault) {
            EXPECT_EQ(result, CPU_JUMP_EXCEPTION) << c.name;
            EXPECT_TRUE(delivery::delivered(EXC_GP)) << c.name;
            EXPECT_EQ(delivery::interrupted_esp(true), 0xF0u) << c.name;
            EXPECT_EQ(delivery::frame(true).cs, insn::kCodeSeg) << c.name;
            continue;
        }
        ASSERT_EQ(result, 0) << c.name;
        EXPECT_EQ(cpu_state.sreg[SEG_CS], 0x4000) << c.name;
        EXPECT_EQ(cpu_state.eip, 0x1234u) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_ESP], 0xF6u) << c.name;
        EXPECT_EQ(cpu_get_eflags(), 0x2 | FLAG_VM | (c.iopl << 12) | c.flags_after) << c.name;
    }
}

TEST(ControlVm86, FarTransfersUseRealModeSegments) {
    vm86(0, false);
    ASSERT_EQ(insn::step({0xEA, 0x10, 0x00, 0x00, 0x40}), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], 0x4000);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_CS].base, 0x40000u);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_CS].dpl, 3);
    EXPECT_EQ(cpu_cpl(), 3);
}

TEST(Control, ProtectedModeFarTransfersAreHandedOn) {
    insn::setup();
    insn::enter_protected();
    delivery::install();
    // Selector 28h means a descriptor here, past the end of the GDT:
    // #GP(28h) instead of the real-mode load of CS = 0028h.
    EXPECT_EQ(insn::step({0xEA, 0x10, 0x00, 0x28, 0x00}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(delivery::delivered(EXC_GP));
    EXPECT_EQ(delivery::frame(true).error_code, 0x28u);
    EXPECT_EQ(delivery::frame(true).cs, insn::kCodeSeg);
}

} // namespace
