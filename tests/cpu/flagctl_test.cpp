// Flag control: the single-flag instructions, LAHF/SAHF, PUSHF/POPF with
// their masks by mode, CLI/STI with IOPL, VME and PVI, and the slice and
// shadow rules that let an interrupt in right after IF is set.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/delivery_fixture.h"
#include "tests/cpu/insn_fixture.h"

namespace {

using insn::kStack;

TEST(FlagControl, SingleFlagsAndAh) {
    struct {
        const char *name;
        std::vector<uint8_t> code;
        uint32_t flags, ah; // before
        uint32_t flags_after, ah_after;
    } cases[] = {
        // clang-format off
        {"CMC", {0xF5}, 0x2 | FLAG_CF, 0, 0x2, 0},
        {"CLC", {0xF8}, 0x2 | FLAG_CF | FLAG_ZF, 0, 0x2 | FLAG_ZF, 0},
        {"STC", {0xF9}, 0x2, 0, 0x2 | FLAG_CF, 0},
        {"CLD", {0xFC}, 0x2 | FLAG_DF, 0, 0x2, 0},
        {"STD", {0xFD}, 0x2, 0, 0x2 | FLAG_DF, 0},
        {"LAHF, all status flags", {0x9F}, 0x2 | 0xD5 | FLAG_OF, 0, 0x2 | 0xD5 | FLAG_OF, 0xD7},
        {"SAHF FFh", {0x9E}, 0x2 | FLAG_OF | FLAG_IF, 0xFF, 0x2 | 0xD5 | FLAG_OF | FLAG_IF, 0xFF},
        {"SAHF 00h", {0x9E}, 0x2 | 0xD5, 0x00, 0x2, 0x00},
        // clang-format on
    };
    for (const auto &c : cases) {
        insn::setup();
        cpu_set_eflags(c.flags, ~0u);
        cpu_state.regs[REG_EAX] = c.ah << 8;
        ASSERT_EQ(insn::step(c.code), 0) << c.name;
        EXPECT_EQ(cpu_get_eflags(), c.flags_after) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_EAX] >> 8, c.ah_after) << c.name;
        EXPECT_EQ(insn::clocks_used(), 2) << c.name;
    }
}

// VM and RF never appear in a pushed image.
TEST(FlagControl, PushfImages) {
    insn::setup();
    cpu_state.eflags = 0x003F7FD5;
    cpu_state.ovflag = 1;
    ASSERT_EQ(insn::step({0x9C, 0x66, 0x9C}), 0);
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(testbus::stack_word(4), 0x7FD7);
    EXPECT_EQ(testbus::stack_word(0), 0x7FD7);
    EXPECT_EQ(testbus::stack_word(2), 0x003C);
    EXPECT_EQ(insn::clocks_used(), 6);
}

enum class Mode { Real, Cpl0, Cpl1Iopl2, Cpl3Iopl0, Vm86Iopl3 };

void enter(Mode mode) {
    switch (mode) {
    case Mode::Real: break;
    case Mode::Cpl0: insn::enter_protected(0); break;
    case Mode::Cpl1Iopl2: insn::enter_protected(1); break;
    case Mode::Cpl3Iopl0: insn::enter_protected(3); break;
    case Mode::Vm86Iopl3: insn::enter_vm86(3, false); break;
    }
}
uint32_t start_flags(Mode mode) {
    const uint32_t virtual_bits = FLAG_VIF | FLAG_VIP;
    switch (mode) {
    case Mode::Cpl1Iopl2: return 0x2 | 0x2000 | virtual_bits;
    case Mode::Vm86Iopl3: return 0x2 | 0x3000 | FLAG_VM | virtual_bits;
    default: return 0x2 | virtual_bits;
    }
}

// Every writable bit popped as 1, from a start with IF, RF, AC, ID clear and
// VIF, VIP set: what each mode lets through.
TEST(FlagControl, PopfMaskTable) {
    struct {
        Mode mode;
        bool dword;
        uint32_t want;
    } cases[] = {
        // clang-format off
        {Mode::Real, false, 0x00187FD7},      {Mode::Cpl0, false, 0x00187FD7},
        {Mode::Cpl1Iopl2, false, 0x00186FD7}, {Mode::Cpl3Iopl0, false, 0x00184DD7},
        {Mode::Vm86Iopl3, false, 0x001A7FD7}, {Mode::Real, true, 0x00247FD7},
        {Mode::Cpl0, true, 0x00247FD7},       {Mode::Cpl1Iopl2, true, 0x00246FD7},
        {Mode::Cpl3Iopl0, true, 0x003C4DD7},  {Mode::Vm86Iopl3, true, 0x003E7FD7},
        // clang-format on
    };
    for (const auto &c : cases) {
        insn::setup();
        enter(c.mode);
        cpu_state.eflags = start_flags(c.mode);
        cpu_state.ovflag = 0;
        cpu_state.regs[REG_ESP] = 0xFC;
        testbus::poke(kStack + 0xFC, {0xFF, 0xFF, 0xFF, 0xFF});
        ASSERT_EQ(insn::step(c.dword ? std::vector<uint8_t>{0x66, 0x9D} : std::vector<uint8_t>{0x9D}), 0)
            << int(c.mode) << " " << c.dword;
        EXPECT_EQ(cpu_get_eflags(), c.want) << int(c.mode) << " " << c.dword;
        EXPECT_EQ(cpu_state.regs[REG_ESP], c.dword ? 0x100u : 0xFEu);
        EXPECT_EQ(cpu_state.esp_rollback, 0);
    }
}

TEST(FlagControl, ModelWithoutAcKeepsItClear) {
    insn::setup(testbus::Model::Intel386);
    cpu_state.regs[REG_ESP] = 0xFC;
    testbus::poke(kStack + 0xFC, {0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(insn::step({0x66, 0x9D}), 0);
    EXPECT_EQ(cpu_get_eflags() & FLAG_AC, 0u);
}

// POPF ends the slice; STI lets exactly one more instruction run first.
TEST(FlagControl, PopfAndStiEndTheSlice) {
    insn::setup();
    testbus::poke(kStack + insn::kStackTop, {0x02, 0x02});
    testbus::poke(insn::kCode, {0x9D, 0x90, 0x90, 0x90});
    testbus::execute(100);
    EXPECT_EQ(cpu_state.eip, 1u);
    EXPECT_TRUE(cpu_state.eflags & FLAG_IF);

    insn::setup();
    testbus::poke(insn::kCode, {0xFB, 0x90, 0x90, 0x90});
    testbus::execute(100);
    EXPECT_EQ(cpu_state.eip, 2u);
    // An interrupt raised now is taken before the third instruction.
    testbus::poke(0x20300, {0xEB, 0xFE}); // its handler: JMP $
    cpu_interrupt(0x30, 0);
    testbus::execute(100);
    EXPECT_EQ(testbus::stack_word(0), 2);
}

// POPF and IRET end the slice only when they change IF, TF or IOPL; with
// the same flags back the slice goes on (here into NOPs).
TEST(FlagControl, PopfAndIretEndTheSliceOnlyOnAChange) {
    const struct {
        const char *name;
        std::vector<uint8_t> code;
        uint32_t flags;               // before
        std::vector<uint8_t> stack;   // at SS:SP
        uint32_t eip_after;           // where the 100-clock slice stopped
    } cases[] = {
        // clang-format off
        {"POPF, same flags", {0x9D}, 0x02, {0x02, 0x00}, 0},
        {"POPF sets IF", {0x9D}, 0x02, {0x02, 0x02}, 1},
        {"POPF clears IF", {0x9D}, 0x202, {0x02, 0x00}, 1},
        {"POPF sets TF", {0x9D}, 0x02, {0x02, 0x01}, 1},
        {"POPFD changes IOPL", {0x66, 0x9D}, 0x02, {0x02, 0x30, 0, 0}, 2},
        {"POPF, only status flags change", {0x9D}, 0x202, {0xD7, 0x02}, 0},
        {"IRET, same flags", {0xCF}, 0x02, {0x00, 0x01, 0x00, 0x10, 0x02, 0x00}, 0},
        {"IRET sets IF", {0xCF}, 0x02, {0x00, 0x01, 0x00, 0x10, 0x02, 0x02}, 0x100},
        // clang-format on
    };
    for (const auto &c : cases) {
        insn::setup();
        cpu_state.eflags = c.flags;
        testbus::poke(kStack + insn::kStackTop, c.stack);
        std::vector<uint8_t> code = c.code;
        code.resize(0x200, 0x90); // NOPs, also at the IRET's target 1000:0100h
        testbus::poke(insn::kCode, code);
        testbus::execute(100);
        // Running on, the slice ends in the NOPs a clock each.
        if (c.eip_after == 0) EXPECT_GT(cpu_state.eip, 0x40u) << c.name;
        else EXPECT_EQ(cpu_state.eip, c.eip_after) << c.name;
    }
}

// Single-step follows TF alone: CLI and STI neither disarm nor arm it.
TEST(FlagControl, TrapFollowsTfWhateverIf) {
    insn::setup();
    testbus::poke(kStack + insn::kStackTop, {0x02, 0x01}); // TF
    ASSERT_EQ(insn::step({0x9D, 0xFB, 0xFA}), 0);          // POPF, STI, CLI
    EXPECT_EQ(cpu_state.trap, 1);
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.trap, 1);
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.trap, 1);
    EXPECT_EQ(cpu_state.eflags & (FLAG_TF | FLAG_IF), FLAG_TF);
}

enum class Where { Real, Cpl3Iopl0, Cpl1Iopl0, Cpl3Iopl3, Vm86Iopl0, Vm86Iopl3 };

TEST(FlagControl, CliStiTable) {
    struct {
        const char *name;
        Where where;
        uint32_t cr4;
        bool vip;
        uint8_t opcode;
        bool fault;
        bool if_after, vif_after; // IF starts as the opposite of what STI/CLI sets, VIF too
    } cases[] = {
        // clang-format off
        {"real CLI", Where::Real, 0, false, 0xFA, false, false, true},
        {"real STI", Where::Real, 0, false, 0xFB, false, true, false},
        {"CPL 3 > IOPL CLI", Where::Cpl3Iopl0, 0, false, 0xFA, true, true, true},
        {"CPL 3 > IOPL CLI, PVI", Where::Cpl3Iopl0, CR4_PVI, false, 0xFA, false, true, false},
        {"CPL 3 > IOPL STI, PVI", Where::Cpl3Iopl0, CR4_PVI, false, 0xFB, false, false, true},
        {"CPL 3 > IOPL STI, PVI, VIP", Where::Cpl3Iopl0, CR4_PVI, true, 0xFB, true, false, false},
        {"CPL 1 > IOPL CLI, PVI", Where::Cpl1Iopl0, CR4_PVI, false, 0xFA, true, true, true},
        {"CPL 3 = IOPL CLI", Where::Cpl3Iopl3, 0, false, 0xFA, false, false, true},
        {"VM86 IOPL 0 CLI", Where::Vm86Iopl0, 0, false, 0xFA, true, true, true},
        {"VM86 IOPL 0 CLI, VME", Where::Vm86Iopl0, CR4_VME, false, 0xFA, false, true, false},
        {"VM86 IOPL 0 STI, VME", Where::Vm86Iopl0, CR4_VME, false, 0xFB, false, false, true},
        {"VM86 IOPL 0 STI, VME, VIP", Where::Vm86Iopl0, CR4_VME, true, 0xFB, true, false, false},
        {"VM86 IOPL 3 STI", Where::Vm86Iopl3, CR4_VME, false, 0xFB, false, true, false},
        // clang-format on
    };
    for (const auto &c : cases) {
        insn::setup();
        uint32_t iopl = 0;
        switch (c.where) {
        case Where::Real: break;
        case Where::Cpl3Iopl0: insn::enter_protected(3); break;
        case Where::Cpl1Iopl0: insn::enter_protected(1); break;
        case Where::Cpl3Iopl3: insn::enter_protected(3), iopl = 3; break;
        case Where::Vm86Iopl0: insn::enter_vm86(0, false); break;
        case Where::Vm86Iopl3: insn::enter_vm86(3, false), iopl = 3; break;
        }
        cpu_state.cr4 = c.cr4;
        const bool sti = c.opcode == 0xFB;
        uint32_t flags = (cpu_state.eflags & FLAG_VM) | 0x2 | (iopl << 12);
        if (!sti) flags |= FLAG_IF | FLAG_VIF;
        if (c.vip) flags |= FLAG_VIP;
        cpu_state.eflags = flags;
        const int result = insn::step({c.opcode});
        if (c.fault) {
            EXPECT_NE(result, 0) << c.name;
            EXPECT_EQ(cpu_state.eip, 0u) << c.name;
            EXPECT_TRUE(c.where == Where::Real ? insn::delivered(EXC_GP) : insn::faulted(EXC_GP)) << c.name;
            continue;
        }
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(bool(cpu_state.eflags & FLAG_IF), c.if_after) << c.name;
        EXPECT_EQ(bool(cpu_state.eflags & FLAG_VIF), c.vif_after) << c.name;
    }
}

// A VME task below IOPL 3: the 16-bit forms work on VIF, the 32-bit ones
// trap to the monitor, and so does anything that would need it (TF, or IF
// while a virtual interrupt is pending).
TEST(FlagControl, VirtualModeExtensions) {
    struct {
        const char *name;
        std::vector<uint8_t> code;
        bool vme;
        uint32_t flags;  // besides VM and IOPL 0
        uint16_t popped; // word at the top of the stack
        bool fault;
        uint32_t flags_after; // besides VM
        uint16_t pushed;      // word pushed (PUSHF), 0: none checked
    } cases[] = {
        // clang-format off
        {"PUSHF shows VIF as IF and IOPL 3", {0x9C}, true, FLAG_IF | FLAG_CF | FLAG_VIF, 0, false,
         FLAG_IF | FLAG_CF | FLAG_VIF, 0x3203},
        {"PUSHF with VIF clear", {0x9C}, true, FLAG_IF, 0, false, FLAG_IF, 0x3002},
        {"PUSHF without VME", {0x9C}, false, 0, 0, true, 0, 0},
        {"PUSHFD", {0x66, 0x9C}, true, 0, 0, true, 0, 0},
        {"POPF sets VIF, not IF", {0x9D}, true, 0, 0x3201, false, FLAG_VIF | FLAG_CF, 0},
        {"POPF clears VIF, not IF", {0x9D}, true, FLAG_IF | FLAG_VIF, 0x0000, false, FLAG_IF, 0},
        {"POPF with TF", {0x9D}, true, 0, 0x0100, true, 0, 0},
        {"POPF with IF while VIP", {0x9D}, true, FLAG_VIP, 0x0200, true, 0, 0},
        {"POPF without IF while VIP", {0x9D}, true, FLAG_VIP, 0x0001, false, FLAG_VIP | FLAG_CF, 0},
        {"POPF without VME", {0x9D}, false, 0, 0x0000, true, 0, 0},
        {"POPFD", {0x66, 0x9D}, true, 0, 0x0000, true, 0, 0},
        // clang-format on
    };
    for (const auto &c : cases) {
        insn::setup();
        insn::enter_vm86(0, c.vme);
        delivery::install();
        cpu_state.eflags = 0x2 | FLAG_VM | c.flags;
        cpu_state.regs[REG_ESP] = 0xFE;
        testbus::poke16(kStack + 0xFE, c.popped);
        const int result = insn::step(c.code);
        if (c.fault) {
            EXPECT_EQ(result, CPU_JUMP_EXCEPTION) << c.name;
            EXPECT_TRUE(delivery::delivered(EXC_GP)) << c.name;
            EXPECT_EQ(delivery::frame(true).error_code, 0u) << c.name;
            EXPECT_EQ(delivery::interrupted_esp(true), 0xFEu) << c.name;
            EXPECT_EQ(delivery::frame(true).eip, 0u) << c.name;
            continue;
        }
        ASSERT_EQ(result, 0) << c.name;
        EXPECT_EQ(cpu_get_eflags(), 0x2 | FLAG_VM | c.flags_after) << c.name;
        if (c.pushed) {
            EXPECT_EQ(testbus::stack_word(0), c.pushed) << c.name;
        }
    }
}

} // namespace
