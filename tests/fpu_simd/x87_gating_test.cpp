// Installation and gating of the x87 unit: the machine without a
// coprocessor, the escape entry (clocks, #NM, #MF and the forms exempt from
// it), FWAIT, the stack discipline and the state-load fix-up.
#include <gtest/gtest.h>

#include "cpu/cpuid.h"
#include "fpu_simd/fpu.h"
#include "tests/cpu/delivery_fixture.h"
#include "tests/cpu/segment_tables.h"
#include "tests/fpu_simd/x87_fixture.h"

namespace {

using namespace x87test;
using insn::delivered;

// The return IP a real-mode fault pushed: the faulting instruction's start.
uint16_t fault_ip() {
    return testbus::stack_word(0);
}

TEST(X87NoFpu, ProbeFormsAnswerFFFFAndTheRestTrap) {
    struct {
        const char *name;
        Code program;
        int vector; // -1: runs through
        uint16_t word_10h, ax;
    } cases[] = {
        {"FNINIT does nothing", kFninit, -1, 0x1234, 0x5678},
        {"FNSTSW AX", {0xDF, 0xE0}, -1, 0x1234, 0xFFFF},
        {"FNSTCW m16", mem(0xD9, 7, 0x10), -1, 0xFFFF, 0x5678},
        {"FNSTSW m16", mem(0xDD, 7, 0x10), -1, 0xFFFF, 0x5678},
        {"FLDCW m16 reads and drops", mem(0xD9, 5, 0x10), -1, 0x1234, 0x5678},
        {"FWAIT, FNINIT", {0x9B, 0xDB, 0xE3}, -1, 0x1234, 0x5678},
        {"FADD ST,ST(1)", {0xD8, 0xC1}, EXC_NM, 0x1234, 0x5678},
        {"FLD m64 decodes, then #NM", fld64(0x10), EXC_NM, 0x1234, 0x5678},
        {"FNSAVE", mem(0xDD, 6, 0x10), EXC_NM, 0x1234, 0x5678},
        {"FLD1", {0xD9, 0xE8}, EXC_NM, 0x1234, 0x5678},
        {"FXSAVE (0F AE /0)", {0x0F, 0xAE, 0x06, 0x10, 0x00}, EXC_UD, 0x1234, 0x5678},
    };
    for (const auto &c : cases) {
        insn::setup(testbus::Model::Intel386);
        cpu_state.cr0 &= ~(CR0_EM | CR0_TS); // even with EM clear
        cpu_state.regs[REG_EAX] = 0xABCD5678;
        testbus::poke16(insn::kData + 0x10, 0x1234);
        run(c.program);
        if (c.vector < 0) {
            EXPECT_EQ(cpu_state.eip, c.program.size()) << c.name;
            EXPECT_EQ(insn::clocks_used(), 0) << c.name;
        } else {
            EXPECT_TRUE(delivered(uint32_t(c.vector))) << c.name;
            EXPECT_EQ(fault_ip(), 0) << c.name;
        }
        EXPECT_EQ(data16(0x10), c.word_10h) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_EAX], 0xABCD0000u | c.ax) << c.name;
    }
}

TEST(X87NoFpu, FldcwOfABadAddressFaults) {
    insn::setup(testbus::Model::Intel386);
    insn::enter_protected(0);
    delivery::install();
    cpu_state.sreg_cache[SEG_DS].limit = 0x0F;
    run(mem(0xD9, 5, 0x10));
    EXPECT_TRUE(delivery::delivered(EXC_GP));
}

// With IE pending and unmasked: the no-wait forms and the environment loads
// run, every other form raises #MF at its own address; 6 clocks either way.
TEST(X87Gating, PendingExceptionRaisesMfExceptOnTheExemptForms) {
    struct {
        const char *name;
        Code program;
        bool faults;
    } cases[] = {
        {"FNSTSW AX", {0xDF, 0xE0}, false},
        {"FNSTCW", mem(0xD9, 7, 0x10), false},
        {"FNSTENV", mem(0xD9, 6, 0x100), false},
        {"FNSAVE", mem(0xDD, 6, 0x100), false},
        {"FNSTSW m16", mem(0xDD, 7, 0x10), false},
        {"FNCLEX", {0xDB, 0xE2}, false},
        {"FNINIT", kFninit, false},
        {"FENI (DB E0)", {0xDB, 0xE0}, false},
        {"FLDCW", mem(0xD9, 5, 0x10), false},
        {"FLDENV", mem(0xD9, 4, 0x100), false},
        {"FRSTOR", mem(0xDD, 4, 0x100), false},
        {"FLD ST(1)", {0xD9, 0xC1}, true},
        {"FADD ST,ST(1)", {0xD8, 0xC1}, true},
        {"FNOP", {0xD9, 0xD0}, true},
        {"DF E1 (reserved)", {0xDF, 0xE1}, true},
        {"FLD m64", fld64(0x10), true},
        {"FSTP m32", mem(0xD9, 3, 0x10), true},
    };
    int32_t fwait_fault_clocks = 0;
    {
        insn::setup();
        cpu_state.fpu_control = 0x037E;
        cpu_state.fpu_status = 0x0001;
        run({0x9B});
        ASSERT_TRUE(delivered(EXC_MF));
        fwait_fault_clocks = insn::clocks_used(); // the delivery alone
    }
    for (const auto &c : cases) {
        insn::setup();
        testbus::poke16(insn::kData + 0x10, 0x037E);
        cpu_state.fpu_control = 0x037E;
        cpu_state.fpu_status = 0x0001;
        const uint32_t top = cpu_state.fpu_top;
        run(c.program);
        if (c.faults) {
            EXPECT_TRUE(delivered(EXC_MF)) << c.name;
            EXPECT_EQ(fault_ip(), 0) << c.name;
            EXPECT_EQ(insn::clocks_used(), fwait_fault_clocks + 6) << c.name;
            EXPECT_EQ(cpu_state.fpu_top, top) << c.name;
        } else {
            EXPECT_EQ(cpu_state.eip, c.program.size()) << c.name;
            EXPECT_EQ(insn::clocks_used(), 6) << c.name;
        }
    }
}

// CR0.TS traps every escape before the #MF check; FWAIT traps only with MP.
TEST(X87Gating, DeviceNotAvailableComesFirst) {
    struct {
        const char *name;
        Code program;
        uint32_t cr0_bits;
        bool pending;
        int vector; // -1: runs through
    } cases[] = {
        {"TS: FNSTSW AX", {0xDF, 0xE0}, CR0_TS, false, EXC_NM},
        {"TS: FADD with IE pending", {0xD8, 0xC1}, CR0_TS, true, EXC_NM},
        {"EM: FLD1", {0xD9, 0xE8}, CR0_EM, false, EXC_NM},
        {"TS: FWAIT without MP, pending", {0x9B}, CR0_TS, true, EXC_MF},
        {"MP+TS: FWAIT", {0x9B}, CR0_MP | CR0_TS, false, EXC_NM},
        {"EM: FWAIT (then NOP)", {0x9B, 0x90}, CR0_EM, false, -1},
        {"MP: FWAIT, pending", {0x9B}, CR0_MP, true, EXC_MF},
    };
    for (const auto &c : cases) {
        insn::setup();
        cpu_state.cr0 |= c.cr0_bits;
        if (c.pending) cpu_state.fpu_control = 0x037E, cpu_state.fpu_status = 0x0001;
        run(c.program);
        if (c.vector < 0) {
            EXPECT_EQ(cpu_state.eip, c.program.size()) << c.name;
        } else {
            EXPECT_TRUE(delivered(uint32_t(c.vector))) << c.name;
            EXPECT_EQ(fault_ip(), 0) << c.name;
        }
    }
}

TEST(X87Gating, PowerOnStateAndInstallation) {
    insn::setup();
    EXPECT_EQ(cpu_state.fpu_control, 0x037F);
    EXPECT_EQ(cpu_state.fpu_top, 0u);
    for (uint32_t t : cpu_state.fpu_tag)
        EXPECT_EQ(t, 3u);
    EXPECT_EQ(float80_rounding_mode, FLOAT80_ROUND_NEAREST);
    // With a coprocessor 0F AE is the FXSAVE group: FXSAVE [10h] runs through.
    run({0x0F, 0xAE, 0x06, 0x10, 0x00});
    EXPECT_FALSE(delivered(EXC_UD));
    EXPECT_EQ(cpu_state.eip, 5u);
}

// 16-bit code: an x87 instruction whose ModR/M byte sits at FFFFh wraps IP.
TEST(X87Gating, ModrmAtFFFFWrapsIp) {
    insn::setup();
    testbus::poke(insn::kCode + 0xFFFE, {0xD9, 0xE8}); // FLD1
    cpu_state.eip = 0xFFFE;
    testbus::step();
    EXPECT_EQ(cpu_state.eip, 0u);
    EXPECT_EQ(st_double(0), 1.0);
}

TEST(X87Stack, OverflowUnderflowAndTags) {
    struct {
        const char *name;
        Code program;
        uint16_t status; // IE SF C1 after the program
        uint32_t top;
    } cases[] = {
        // Nine pushes: the ninth finds R7 valid; the value is still stored.
        {"nine FLD1",
         code({kFninit,
               {0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9,
                0xE8, 0xD9, 0xE8}}),
         0x0241, 7},
        // FLDZ tags its slot 1, which a later push overwrites without a report.
        {"FLDZ then eight FLD1",
         code({kFninit,
               {0xD9, 0xEE, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9,
                0xE8, 0xD9, 0xE8}}),
         0x0000, 7},
        {"FSTP ST(0) of an empty register", code({kFninit, {0xDD, 0xD8}}), 0x0041, 1},
        {"FFREEP ST(0)", code({kFninit, {0xD9, 0xE8, 0xDF, 0xC0}}), 0x0041, 0},
        {"FDECSTP, FINCSTP", code({kFninit, {0xD9, 0xF6, 0xD9, 0xF6, 0xD9, 0xF7}}), 0x0000, 7},
        {"FXCH ST(1) with ST(1) empty", code({kFninit, {0xD9, 0xE8, 0xD9, 0xC9}}), 0x0000, 7},
    };
    for (const auto &c : cases) {
        insn::setup();
        cpu_state.mmx_mode = 1;
        run(c.program);
        EXPECT_EQ(cpu_state.fpu_status & 0x0241, c.status) << c.name;
        EXPECT_EQ(cpu_state.fpu_top, c.top) << c.name;
        if (c.status == 0x0241) {
            EXPECT_EQ(st_double(0), 1.0) << c.name;
        }
    }
    // A pop clears the MMX-mode flag; FXCH moved the empty tag to ST(0).
    EXPECT_EQ(cpu_state.mmx_mode, 0);
    EXPECT_EQ(st_tag(0), 3u);
    EXPECT_EQ(st_tag(1), 0u);
}

TEST(X87Stack, FldStIWithAFullStackStillPushes) {
    insn::setup();
    load_stack({1, 2, 3, 4, 5, 6, 7, 8});
    run({0xD9, 0xC0});
    EXPECT_EQ(cpu_state.fpu_status & 0x0241, 0x0241);
    EXPECT_EQ(st_double(0), 8.0);
    EXPECT_EQ(st_double(1), 8.0);
}

// A load whose operand read faults leaves TOP, tags and status alone, so
// the restarted instruction pushes exactly once.
TEST(X87Stack, LoadRestartedAfterAPageFault) {
    insn::setup();
    insn::enter_protected(0);
    delivery::install();
    pm::enable_paging();
    run(code({kFninit, {0xD9, 0xE8}})); // one value, so a second push is visible
    const uint32_t data_page = (insn::kData + 0x2000) >> 12;
    const uint32_t pte = memory_read32(pm::kPageTable0 + data_page * 4);
    memory_write32(pm::kPageTable0 + data_page * 4, 0);
    cpu_tlb_flush_all();
    put_double(0x2000, 3.0);
    const uint16_t status = cpu_state.fpu_status;
    const uint32_t top = cpu_state.fpu_top;
    const std::vector<uint32_t> tags(cpu_state.fpu_tag, cpu_state.fpu_tag + 8);
    const CpuState before = cpu_state;
    run(fld64(0x2000));
    ASSERT_TRUE(delivery::delivered(EXC_PF));
    EXPECT_EQ(delivery::frame(true).eip, 0u);
    EXPECT_EQ(cpu_state.fpu_top, top);
    EXPECT_EQ(cpu_state.fpu_status, status);
    EXPECT_EQ(std::vector<uint32_t>(cpu_state.fpu_tag, cpu_state.fpu_tag + 8), tags);
    // The handler maps the page and returns to the instruction (the x87
    // fields are unchanged, as checked): the restart pushes once.
    memory_write32(pm::kPageTable0 + data_page * 4, pte);
    cpu_tlb_flush_all();
    cpu_state = before;
    run(fld64(0x2000));
    EXPECT_EQ(cpu_state.fpu_top, (top + 7) & 7);
    EXPECT_EQ(st_double(0), 3.0);
    EXPECT_EQ(st_double(1), 1.0);
    EXPECT_EQ(cpu_state.fpu_status & 0x0241, 0);
}

TEST(X87LoadFixup, WidensDoublesAndMasksCraftedFields) {
    insn::setup();
    cpuid_info.fpu_format = 2;
    cpu_state.fpu_reg[0].significand = 0x3FF0000000000000ull; // 1.0 as a double
    cpu_state.fpu_reg[0].sign_exponent = 0xABCD;
    cpu_state.fpu_top = 0xFD;
    for (uint32_t i = 0; i < 8; i++)
        cpu_state.fpu_tag[i] = 0xFFFFFFF0u + i;
    cpu_state.mmx_mode = 0x80;
    cpu_state.fpu_control = 0x0C7F; // RC 3 (chop)
    cpu_state.fpu_round = 0x12345;
    cpu_state.fpu_status = 0x0021; // PE, IE
    float80_rounding_mode = FLOAT80_ROUND_NEAREST;
    fpu_state_load_fixup();
    EXPECT_EQ(cpu_state.fpu_reg[0].significand, 0x8000000000000000ull);
    EXPECT_EQ(cpu_state.fpu_reg[0].sign_exponent, 0x3FFF);
    EXPECT_EQ(cpuid_info.fpu_format, 0);
    EXPECT_EQ(cpu_state.fpu_top, 5u);
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(cpu_state.fpu_tag[i], i & 3);
    EXPECT_EQ(cpu_state.mmx_mode, 1);
    EXPECT_EQ(cpu_state.fpu_round, 3u);
    EXPECT_EQ(float80_rounding_mode, FLOAT80_ROUND_ZERO);
    EXPECT_EQ(float80_exception_flags, FLOAT80_INVALID | FLOAT80_INEXACT);
    // The next instructions run on the masked state without faulting.
    run({0xD9, 0xC1, 0xDE, 0xC1, 0xDF, 0xE0});
    EXPECT_EQ(cpu_state.eip, 6u);
}

TEST(X87LoadFixup, FormatThreeOrMoreLeavesTheSoftFloatBytes) {
    insn::setup();
    cpuid_info.fpu_format = 3;
    cpu_state.fpu_control = 0x0C7F;
    float80_rounding_mode = FLOAT80_ROUND_UP;
    fpu_state_load_fixup();
    EXPECT_EQ(float80_rounding_mode, FLOAT80_ROUND_UP);
    EXPECT_EQ(cpuid_info.fpu_format, 3);
}

} // namespace
