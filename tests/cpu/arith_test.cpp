// Integer arithmetic: ADD ADC SUB SBB CMP INC DEC NEG MUL IMUL DIV IDIV.
// Every case checks the result, the whole flags byte and `ovflag` exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/cpuid.h"
#include "tests/cpu/alu_harness.h"

namespace {

using namespace alu_harness;

// Runs short machine-code sequences through the shared harness and compares registers, memory,
// flags and clocks with tabulated values. Register, memory and clock tables go to expect_case();
// multiplication and division have their own loops because they also deliver results in EDX or
// fault. The code runs with 16-bit defaults, so a 66h prefix selects the 32-bit form. Flags bytes
// are sums of CF 1, PF 4, AF 10h, ZF 40h and SF 80h: FFh + 1 gives 55h. Signed overflow appears in
// ovflag as the operand's sign bit, for example 80h for 7Fh + 1.
const RegisterCase kRegisterCases[] = {
    {"ADD AL,1 from FF", {0x04, 0x01}, 0xFF, 0, 0, 0x00, 0x12345, 0x00, 0x55, 0},
    {"ADD AL,1 from 7F", {0x04, 0x01}, 0x7F, 0, 0, 0x00, 0x12345, 0x80, 0x90, 0x80},
    {"ADD AL,80 from 80", {0x04, 0x80}, 0x80, 0, 0, 0x00, 0x12345, 0x00, 0x45, 0x80},
    {"ADD clears bits 1 3 5", {0x04, 0x00}, 0x01, 0, 0, 0x2A, 0x12345, 0x01, 0x00, 0},
    {"ADD AX,1 from FFFF keeps the upper half",
     {0x05, 0x01, 0x00},
     0xABCDFFFF,
     0,
     0,
     0,
     0x12345,
     0xABCD0000,
     0x55,
     0},
    {"SUB AL,1 from 0", {0x2C, 0x01}, 0x00, 0, 0, 0x00, 0x12345, 0xFF, 0x95, 0},
    {"SUB AL,5 from 5", {0x2C, 0x05}, 0x05, 0, 0, 0x00, 0x12345, 0x00, 0x44, 0},
    {"SUB EAX,EBX signed overflow",
     {0x66, 0x29, 0xD8},
     0x80000000,
     1,
     0,
     0,
     0x12345,
     0x7FFFFFFF,
     0x14,
     0x80000000},
    {"SBB AL,0 borrow in", {0x1C, 0x00}, 0x00, 0, 0, 0x01, 0x12345, 0xFF, 0x95, 0},
    {"SBB EAX,EAX borrow in", {0x66, 0x19, 0xC0}, 0x12345678, 0, 0, 0x01, 0x12345, 0xFFFFFFFF, 0x95, 0},
    {"SBB EAX,EBX borrow in, d == s", {0x66, 0x19, 0xD8}, 5, 5, 0, 0x01, 0x12345, 0xFFFFFFFF, 0x95, 0},
    {"SBB AX,BX borrow in crosses bit 16", {0x19, 0xD8}, 0, 0xFFFF, 0, 0x01, 0x12345, 0x0000, 0x55, 0},
    {"ADC EAX,0 carry in from FFFFFFFF",
     {0x66, 0x83, 0xD0, 0x00},
     0xFFFFFFFF,
     0,
     0,
     0x01,
     0x12345,
     0,
     0x55,
     0},
    {"ADC EAX,EBX carry in, r == s", {0x66, 0x11, 0xD8}, 0, 0xFFFFFFFF, 0, 0x01, 0x12345, 0, 0x55, 0},
    {"ADC AL,BL carry in overflows", {0x10, 0xD8}, 0x7F, 0x00, 0, 0x01, 0x12345, 0x80, 0x90, 0x80},
    {"ADD EAX,EBX carry out", {0x66, 0x01, 0xD8}, 0x80000000, 0x80000000, 0, 0, 0x12345, 0, 0x45, 0x80000000},
    {"CMP AL,5 keeps AL", {0x3C, 0x05}, 0x03, 0, 0, 0, 0x12345, 0x03, 0x91, 0},
    {"CMP EAX,EBX equal", {0x66, 0x39, 0xD8}, 7, 7, 0, 0x01, 0x12345, 7, 0x44, 0},
    {"INC AL from FF keeps CF", {0xFE, 0xC0}, 0xFF, 0, 0, 0x01, 0x12345, 0x00, 0x55, 0},
    {"INC AL from 7F", {0xFE, 0xC0}, 0x7F, 0, 0, 0x00, 0x12345, 0x80, 0x90, 0x80},
    {"INC EAX from FFFFFFFF", {0x66, 0x40}, 0xFFFFFFFF, 0, 0, 0x00, 0x12345, 0, 0x54, 0},
    {"DEC AX from 8000", {0x48}, 0x8000, 0, 0, 0x00, 0x12345, 0x7FFF, 0x14, 0x8000},
    {"DEC EAX from 1 keeps CF", {0x66, 0x48}, 1, 0, 0, 0x01, 0x12345, 0, 0x45, 0},
    {"NEG AL of 0", {0xF6, 0xD8}, 0x00, 0, 0, 0x01, 0x12345, 0x00, 0x44, 0},
    {"NEG AL of 80", {0xF6, 0xD8}, 0x80, 0, 0, 0x00, 0x12345, 0x80, 0x81, 0x80},
    {"NEG AX of 1", {0xF7, 0xD8}, 0x0001, 0, 0, 0x00, 0x12345, 0xFFFF, 0x95, 0},
    {"NEG EAX of 80000000",
     {0x66, 0xF7, 0xD8},
     0x80000000,
     0,
     0,
     0x00,
     0x12345,
     0x80000000,
     0x85,
     0x80000000},
};

// The carry-in cases catch shortcuts in computing CF. In 5 - 5 - 1 the operands are equal, yet a
// borrow occurs, so testing d < s is not enough. In 0 + FFFFFFFFh + 1 the result equals the old
// destination, so testing whether the result got smaller misses the carry. INC and DEC have to
// hand CF through unchanged, whichever value it had.
TEST(Arith, RegisterForms) {
    for (const auto &c : kRegisterCases)
        expect_case(c);
}

// Memory operands: E,G writes through the read-modify-write access, G,E and
// the CMP forms only read.
const MemoryCase kMemoryCases[] = {
    {"ADD [BX],AL", {0x00, 0x07}, 0x112233FF, 0x01, 0x01, 0x11223300, 0x01, 0x55},
    {"ADD AL,[BX]", {0x02, 0x07}, 0x000000FF, 0x01, 0x01, 0x000000FF, 0x00, 0x55},
    {"SUB [BX],EAX", {0x66, 0x29, 0x07}, 0x00000000, 0x01, 0x01, 0xFFFFFFFF, 0x01, 0x95},
    {"ADC word [BX],imm8 sign-extended", {0x83, 0x17, 0xFF}, 0x00000001, 0, 0x01, 0x00000001, 0, 0x11},
    {"CMP [BX],AX reads only", {0x39, 0x07}, 0x00000005, 0x05, 0x01, 0x00000005, 0x05, 0x44},
    {"CMP byte [BX],imm reads only", {0x80, 0x3F, 0x06}, 0x00000005, 0, 0x01, 0x00000005, 0, 0x95},
    {"INC word [BX] keeps CF", {0xFF, 0x07}, 0x00007FFF, 0, 0x01, 0x00008000, 0, 0x95},
    {"DEC dword [BX]", {0x66, 0xFF, 0x0F}, 0x00000000, 0, 0x01, 0xFFFFFFFF, 0, 0x95},
    {"NEG byte [BX]", {0xF6, 0x1F}, 0x00000001, 0, 0x01, 0x000000FF, 0, 0x95},
};

// The operand's whole dword is compared, so a narrow write that spills over is caught: adding 1 to
// the byte FFh in 112233FFh must give 11223300h. The ADC case shows the sign extension: 1 + FFFFh
// + carry 1 = 10001h, which leaves 1 and sets CF.
TEST(Arith, MemoryForms) {
    for (const auto &c : kMemoryCases)
        expect_case(c);
}

// The read-modify-write access is checked for writing before the operand is
// read: on a read-only segment the instruction faults and memory stays.
TEST(Arith, ReadModifyWriteFaultLeavesMemory) {
    expect_on_readonly_ds({0x00, 0x07}, EXC_GP);       // ADD [BX],AL
    expect_on_readonly_ds({0xFF, 0x07}, EXC_GP);       // INC word [BX]
    expect_on_readonly_ds({0x66, 0xF7, 0x1F}, EXC_GP); // NEG dword [BX]
    expect_on_readonly_ds({0x80, 0x17, 0x01}, EXC_GP); // ADC byte [BX],1
    // Here -1 means that no fault is expected. CMP shares its operand forms with the writing
    // instructions, and would fail on a read-only segment if it went through the read-modify-write
    // access.
    expect_on_readonly_ds({0x38, 0x07}, -1);           // CMP [BX],AL only reads
}

// MUL and IMUL: CF and OF report overflow, SF ZF AF PF keep their values,
// `ovflag` holds the upper half (MUL) or the signed excess (IMUL).
struct MultiplyCase {
    const char *name;
    std::vector<uint8_t> code;
    uint32_t eax, ebx;
    // D5h sets SF, ZF, AF, PF and CF together. A multiplication without overflow must turn it into
    // D4h, clearing CF and nothing else.
    uint8_t flags_in;
    // EDX starts at 0 and is compared in full, so the byte forms and the two- and three-operand
    // forms also show that they leave it alone.
    uint32_t eax_out, edx_out;
    uint8_t flags_out;
    uint32_t ovflag_out;
};

// MUL BX of FFFFh by FFFFh is FFFE0001h: AX gets 0001h, and the upper half FFFEh goes to both DX
// and ovflag. IMUL BL of 80h by FFh is -128 times -1 = 128, which fits in AX but not in a signed
// byte, so CF is set and ovflag is expected as 100h. FFh by FFh is 1 and fits, so both are
// cleared.
const MultiplyCase kMultiplyCases[] = {
    {"MUL BL 10h x 10h", {0xF6, 0xE3}, 0x10, 0x10, 0xD5, 0x0100, 0, 0xD5, 0x01},
    {"MUL BL without overflow", {0xF6, 0xE3}, 0x02, 0x03, 0xD5, 0x0006, 0, 0xD4, 0},
    {"MUL BX", {0xF7, 0xE3}, 0xFFFF, 0xFFFF, 0x00, 0x0001, 0xFFFE, 0x01, 0xFFFE},
    {"MUL EBX", {0x66, 0xF7, 0xE3}, 0x80000000, 2, 0x00, 0, 1, 0x01, 1},
    {"IMUL BL 80h x FFh", {0xF6, 0xEB}, 0x80, 0xFF, 0x00, 0x0080, 0, 0x01, 0x100},
    {"IMUL BL FFh x FFh", {0xF6, 0xEB}, 0xFF, 0xFF, 0x01, 0x0001, 0, 0x00, 0},
    {"IMUL BX -1 x 8000h", {0xF7, 0xEB}, 0xFFFF, 0x8000, 0x00, 0x8000, 0x0000, 0x01, 0x10000},
    {"IMUL EBX -1 x -1", {0x66, 0xF7, 0xEB}, 0xFFFFFFFF, 0xFFFFFFFF, 0x01, 1, 0, 0x00, 0},
    {"IMUL AX,BX overflow", {0x0F, 0xAF, 0xC3}, 0x0100, 0x0100, 0x00, 0x0000, 0, 0x01, 0x10000},
    {"IMUL AX,BX,-2", {0x6B, 0xC3, 0xFE}, 0, 0x0003, 0x01, 0xFFFA, 0, 0x00, 0},
    {"IMUL EAX,EBX,10000h", {0x66, 0x69, 0xC3, 0x00, 0x00, 0x01, 0x00}, 0, 0x10000, 0x00, 0, 0, 0x01, 1},
};

TEST(Arith, Multiply) {
    for (const MultiplyCase &c : kMultiplyCases) {
        SCOPED_TRACE(c.name);
        setup();
        cpu_state.regs[REG_EAX] = c.eax;
        cpu_state.regs[REG_EBX] = c.ebx;
        cpu_state.regs[REG_EDX] = 0;
        // The second argument presets ovflag. A nonzero start makes the cases that expect 0 prove
        // that the instruction cleared it.
        set_flags(c.flags_in, 0x55);
        EXPECT_EQ(exec(c.code).jump, 0);
        EXPECT_EQ(cpu_state.regs[REG_EAX], c.eax_out);
        EXPECT_EQ(cpu_state.regs[REG_EDX], c.edx_out);
        EXPECT_EQ(flags_byte(), c.flags_out);
        EXPECT_EQ(cpu_state.ovflag, c.ovflag_out);
    }
}

// The immediate of IMUL Gv,Ev,Ib follows the displacement.
TEST(Arith, ImulImmediateFollowsTheAddress) {
    setup();
    cpu_state.regs[REG_EBX] = 0x10;
    // BX + 2 is 12h, and the word 7 there times the immediate 5 gives 35. Taking the two trailing
    // bytes in the wrong order would read from BX + 5 and multiply by 2.
    memory_write16(kData + 0x12, 7);
    EXPECT_EQ(exec({0x6B, 0x47, 0x02, 0x05}).jump, 0); // IMUL AX,[BX+2],5
    EXPECT_EQ(cpu_state.regs[REG_EAX] & 0xFFFF, 35u);
    // Opcode, ModRM, displacement and immediate are one byte each, so all four have to be
    // consumed.
    EXPECT_EQ(cpu_state.eip, 4u);
}

struct DivideCase {
    const char *name;
    std::vector<uint8_t> code;
    uint32_t eax, ebx, edx;
    bool faults;
    // Compared only when the division succeeds; in faulting cases these are fillers, and the
    // registers are checked against their inputs instead.
    uint32_t eax_out, edx_out;
};

// A quotient that does not fit its register faults just like a zero divisor: 100h / 1 is too big
// for AL. Signed division truncates toward zero, so -7 / 2 is -3 remainder -1, giving AL FDh and
// AH FFh. DIV BX divides DX:AX, 12345h / 10h = 1234h remainder 5. The most negative 64-bit value
// divided by -1 needs a test before the host divides, because that quotient overflows in C++ as
// well.
const DivideCase kDivideCases[] = {
    {"DIV BL by 0", {0xF6, 0xF3}, 0x1234, 0, 0, true, 0, 0},
    {"DIV BL quotient 100h", {0xF6, 0xF3}, 0x0100, 1, 0, true, 0, 0},
    {"DIV BX quotient too big", {0xF7, 0xF3}, 0x0000, 1, 0x0001, true, 0, 0},
    {"IDIV BL 8000h by -1", {0xF6, 0xFB}, 0x8000, 0xFF, 0, true, 0, 0},
    {"IDIV BX 80000000h by -1", {0xF7, 0xFB}, 0x0000, 0xFFFF, 0x8000, true, 0, 0},
    {"IDIV EBX most negative", {0x66, 0xF7, 0xFB}, 0, 0xFFFFFFFF, 0x80000000, true, 0, 0},
    {"IDIV EBX most negative by 1", {0x66, 0xF7, 0xFB}, 0, 1, 0x80000000, true, 0, 0},
    {"IDIV BL -128 by 1", {0xF6, 0xFB}, 0xFF80, 1, 0, false, 0x0080, 0},
    {"IDIV BL -7 by 2", {0xF6, 0xFB}, 0xFFF9, 2, 0, false, 0xFFFD, 0},
    {"DIV BX", {0xF7, 0xF3}, 0x2345, 0x10, 0x0001, false, 0x1234, 0x0005},
    {"DIV EBX", {0x66, 0xF7, 0xF3}, 5, 2, 1, false, 0x80000002, 1},
    {"IDIV EBX -7 by 2", {0x66, 0xF7, 0xFB}, 0xFFFFFFF9, 2, 0xFFFFFFFF, false, 0xFFFFFFFD, 0xFFFFFFFF},
    {"IDIV BX quotient above 7FFFh", {0xF7, 0xFB}, 0xFFFF, 0x0001, 0x7FFF, true, 0, 0},
};

// A divide error changes nothing but the stack and CS:IP (the fault points
// back at the DIV); no flag changes either way.
TEST(Arith, Divide) {
    for (const DivideCase &c : kDivideCases) {
        SCOPED_TRACE(c.name);
        setup();
        cpu_state.regs[REG_EAX] = c.eax;
        cpu_state.regs[REG_EBX] = c.ebx;
        cpu_state.regs[REG_EDX] = c.edx;
        // Nonzero flags and a nonzero ovflag make an unwanted clearing visible. Expecting AF to
        // survive a successful division relies on setup() leaving a CPU family other than 4.
        set_flags(0xD5, 1);
        const Outcome out = exec(c.code);
        EXPECT_EQ(out.faulted, c.faults);
        if (c.faults) {
            EXPECT_EQ(cpu_state.regs[REG_EAX], c.eax);
            EXPECT_EQ(cpu_state.regs[REG_EDX], c.edx);
            // The word on top of the stack is the pushed IP. The code starts at offset 0, so an IP
            // pointing past the instruction would show up as 2, or as 3 with the 66h prefix.
            EXPECT_EQ(testbus::stack_word(0), 0u); // the DIV's own offset
        } else {
            EXPECT_EQ(cpu_state.regs[REG_EAX], c.eax_out);
            EXPECT_EQ(cpu_state.regs[REG_EDX], c.edx_out);
        }
        // This also holds after a fault: delivering the interrupt clears IF and TF, which lie
        // above the low flags byte.
        EXPECT_EQ(flags_byte(), 0xD5);
        EXPECT_EQ(cpu_state.ovflag, 1u);
    }
}

// The i486 family flips AF on every successful division.
TEST(Arith, DivideFlipsAfOnFamily4Only) {
    for (uint32_t family : {4u, 5u, 6u}) {
        SCOPED_TRACE(family);
        setup();
        cpuid_info.family = family;
        set_flags(0x00);
        cpu_state.regs[REG_EAX] = 100;
        cpu_state.regs[REG_EBX] = 3;
        exec({0xF6, 0xF3});
        EXPECT_EQ(flags_byte(), family == 4 ? FLAG_AF : 0u);
        // The registers need no reload: 100 / 3 leaves quotient 33 and remainder 1, so AX is 0121h
        // = 289, and 289 / 3 = 96 fits in AL again. The second success flips AF back to 0 on
        // family 4, which tells a flip from a plain set.
        exec({0xF6, 0xF3});
        EXPECT_EQ(flags_byte(), 0u);
    }
}

// The clocks belong to the encoding, not just to the operation: CMP [BX],AL takes 5 but CMP byte
// [BX],imm takes 7, and IMUL from memory takes 27 in the two-operand form against 24 with an
// immediate.
const ClockCase kClockCases[] = {
    {"ADD [BX],AL", {0x00, 0x07}, 7},
    {"ADD AL,BL", {0x00, 0xD8}, 2},
    {"ADD AL,[BX]", {0x02, 0x07}, 7},
    {"ADD AL,imm", {0x04, 0x01}, 2},
    {"ADD EAX,imm", {0x66, 0x05, 1, 0, 0, 0}, 2},
    {"CMP [BX],AL", {0x38, 0x07}, 5},
    {"CMP AL,[BX]", {0x3A, 0x07}, 5},
    {"CMP AL,BL", {0x38, 0xD8}, 2},
    {"CMP AL,imm", {0x3C, 0x01}, 2},
    {"ADD byte [BX],imm", {0x80, 0x07, 1}, 7},
    {"ADD AL,imm (80)", {0x80, 0xC0, 1}, 2},
    {"CMP byte [BX],imm", {0x80, 0x3F, 1}, 7},
    {"SBB word [BX],imm8", {0x83, 0x1F, 1}, 7},
    {"INC AX", {0x40}, 2},
    {"DEC EDI", {0x66, 0x4F}, 2},
    {"INC byte [BX]", {0xFE, 0x07}, 5},
    {"INC AL", {0xFE, 0xC0}, 2},
    {"DEC word [BX]", {0xFF, 0x0F}, 5},
    {"NEG byte [BX]", {0xF6, 0x1F}, 7},
    {"NEG BL", {0xF6, 0xDB}, 2},
    {"MUL byte [BX]", {0xF6, 0x27}, 16},
    {"MUL BL", {0xF6, 0xE3}, 13},
    {"MUL word [BX]", {0xF7, 0x27}, 24},
    {"IMUL EBX", {0x66, 0xF7, 0xEB}, 21},
    {"IMUL AX,[BX]", {0x0F, 0xAF, 0x07}, 27},
    {"IMUL AX,BX", {0x0F, 0xAF, 0xC3}, 21},
    {"IMUL AX,[BX],2", {0x6B, 0x07, 2}, 24},
    {"IMUL AX,BX,imm16", {0x69, 0xC3, 2, 0}, 21},
    {"DIV byte [BX]", {0xF6, 0x37}, 25},
    {"IDIV BL", {0xF6, 0xFB}, 17},
    {"DIV EBX", {0x66, 0xF7, 0xF3}, 17},
};

TEST(Arith, ClocksPerForm) {
    for (const auto &c : kClockCases)
        expect_case(c);
}

// A divide error keeps the clocks of the division (the delivery adds its own).
TEST(Arith, FaultingDivideKeepsItsClocks) {
    setup();
    cpu_state.regs[REG_EBX] = 0;
    // Measures what the fault delivery costs by taking off the 17 clocks of the register form. If
    // the division's clocks were lost on a fault, this would come out 17 too low, and the memory
    // form below would miss its expected total by 25 - 17 = 8.
    const int32_t delivery = exec({0xF6, 0xF3}).clocks - 17; // DIV BL by 0
    // Set up again because the first fault has moved CS:IP and the stack.
    setup();
    cpu_state.regs[REG_EBX] = 0x10;
    const Outcome out = exec({0xF6, 0x37}); // DIV byte [BX], which holds 0
    EXPECT_TRUE(out.faulted);
    EXPECT_EQ(out.clocks, 25 + delivery);
}

} // namespace
