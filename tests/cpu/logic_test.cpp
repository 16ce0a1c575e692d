// Bitwise logic, TEST and SETcc: results, the flags byte and `ovflag` exact,
// the sixteen conditions, and the clock cost of every form.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/alu_harness.h"

namespace {

using namespace alu_harness;

const RegisterCase kLogicCases[] = {
    {"AND AL,0 clears CF AF OF", {0x24, 0x00}, 0xFF, 0, 0, 0xD5, 1, 0x00, 0x44, 0},
    {"XOR EAX,EAX", {0x66, 0x31, 0xC0}, 0x12345678, 0, 0, 0x91, 0x80, 0, 0x44, 0},
    {"OR AL,80h", {0x0C, 0x80}, 0x00, 0, 0, 0x00, 0, 0x80, 0x80, 0},
    {"OR AX,BX takes PF from the low byte", {0x09, 0xD8}, 0x0100, 0x0001, 0, 0x2A, 0, 0x0101, 0x00, 0},
    {"AND EAX,EBX sign", {0x66, 0x21, 0xD8}, 0x80000001, 0x80000003, 0, 0x00, 0, 0x80000001, 0x80, 0},
    {"XOR AL,FFh (group 1)", {0x80, 0xF0, 0xFF}, 0x0F, 0, 0, 0x01, 0, 0xF0, 0x84, 0},
    {"AND EAX,imm8 sign-extended (group 1)",
     {0x66, 0x83, 0xE0, 0xF0},
     0x1234567F,
     0,
     0,
     0x10,
     0,
     0x12345670,
     0x00,
     0},
    {"TEST AL,AL with 03h", {0x84, 0xC0}, 0x03, 0, 0, 0x11, 1, 0x03, 0x04, 0},
    {"TEST AX,8000h", {0xA9, 0x00, 0x80}, 0x8000, 0, 0, 0x00, 0, 0x8000, 0x84, 0},
    {"TEST BL,1 (F6 /0)", {0xF6, 0xC3, 0x01}, 0, 0x02, 0, 0x01, 0, 0, 0x44, 0},
    {"TEST BL,1 (F6 /1)", {0xF6, 0xCB, 0x01}, 0, 0x02, 0, 0x01, 0, 0, 0x44, 0},
    {"NOT AL keeps every flag", {0xF6, 0xD0}, 0x0F, 0, 0, 0xD5, 1, 0xF0, 0xD5, 1},
    {"NOT EAX", {0x66, 0xF7, 0xD0}, 0, 0, 0, 0x00, 0x800, 0xFFFFFFFF, 0x00, 0x800},
};

TEST(Logic, RegisterForms) {
    for (const auto &c : kLogicCases)
        expect_case(c);
}

const MemoryCase kMemoryCases[] = {
    {"AND [BX],AL", {0x20, 0x07}, 0x1122330F, 0x3C, 0xD5, 0x1122330C, 0x3C, 0x04},
    {"AND AL,[BX]", {0x22, 0x07}, 0x1122330F, 0x3C, 0xD5, 0x1122330F, 0x0C, 0x04},
    {"OR dword [BX],EAX", {0x66, 0x09, 0x07}, 0x80000000, 0x01, 0xD5, 0x80000001, 0x01, 0x80},
    {"XOR word [BX],imm16", {0x81, 0x37, 0xFF, 0xFF}, 0x0000FFFF, 0, 0xD5, 0x00000000, 0, 0x44},
    {"NOT word [BX]", {0xF7, 0x17}, 0x11220F0F, 0, 0xD5, 0x1122F0F0, 0, 0xD5},
    {"TEST [BX],AL reads only", {0x84, 0x07}, 0x000000F0, 0x0F, 0xD5, 0x000000F0, 0x0F, 0x44},
    {"TEST word [BX+2],imm16", {0xF7, 0x47, 0x02, 0x00, 0x80}, 0x80000000, 0, 0xD5, 0x80000000, 0, 0x84},
};

TEST(Logic, MemoryForms) {
    for (const auto &c : kMemoryCases)
        expect_case(c);
}

// Which of the sixteen conditions hold (bit cc) for a flags byte and OF.
// OF is read from `ovflag`; bit 11 of eflags is set to the opposite to make
// sure it is not what counts.
struct ConditionCase {
    uint8_t flags;
    uint32_t ovflag;
    uint16_t true_conditions;
};

const ConditionCase kConditionCases[] = {
    {0x00, 0, 0xAAAA},     // NO AE NE A NS NP GE G
    {0xC5, 0, 0x5556},     // B E BE S P L LE (CF ZF SF PF)
    {0x00, 0x800, 0x5AA9}, // O AE NE A NS NP L LE
    {0x80, 1, 0xA9A9},     // O AE NE A S NP GE G (SF = OF)
    {0x40, 0, 0x6A5A},     // NO AE E BE NS NP GE LE
};

TEST(Logic, SetccFollowsTheConditionTable) {
    for (const ConditionCase &c : kConditionCases) {
        for (uint8_t cc = 0; cc < 16; cc++) {
            SCOPED_TRACE(testing::Message()
                         << "flags " << int(c.flags) << " ov " << c.ovflag << " cc " << int(cc));
            setup();
            set_flags(c.flags, c.ovflag);
            cpu_state.eflags = c.ovflag ? cpu_state.eflags & ~FLAG_OF : cpu_state.eflags | FLAG_OF;
            cpu_state.regs[REG_EAX] = 0xFF;
            exec({0x0F, uint8_t(0x90 + cc), 0xC0}); // SETcc AL
            EXPECT_EQ(cpu_state.regs[REG_EAX], (c.true_conditions >> cc) & 1u);
            EXPECT_EQ(flags_byte(), c.flags);
        }
    }
}

TEST(Logic, SetccAfterArithmetic) {
    setup();
    cpu_state.regs[REG_EAX] = 0x7F;
    exec({0x04, 0x01});       // ADD AL,1: signed overflow
    exec({0x0F, 0x90, 0xC3}); // SETO BL
    EXPECT_EQ(cpu_state.regs[REG_EBX] & 0xFF, 1u);
    cpu_state.regs[REG_EAX] = 1;
    exec({0x3C, 0x02});       // CMP AL,2
    exec({0x0F, 0x9C, 0xC3}); // SETL BL
    EXPECT_EQ(cpu_state.regs[REG_EBX] & 0xFF, 1u);
    cpu_state.regs[REG_EAX] = 5;
    exec({0x3C, 0x05});       // CMP AL,5
    exec({0x0F, 0x97, 0xC3}); // SETA BL
    EXPECT_EQ(cpu_state.regs[REG_EBX] & 0xFF, 0u);
    exec({0x0F, 0x93, 0xC3}); // SETAE BL
    EXPECT_EQ(cpu_state.regs[REG_EBX] & 0xFF, 1u);
}

TEST(Logic, SetccWritesOnlyTheByte) {
    setup();
    set_flags(FLAG_ZF);
    cpu_state.regs[REG_EAX] = 0x12345678;
    exec({0x0F, 0x94, 0xC4}); // SETE AH
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0x12340178u);
    cpu_state.regs[REG_EBX] = 0x10;
    memory_write32(kData + 0x10, 0xAABBCCDD);
    exec({0x0F, 0x95, 0x07}); // SETNE byte [BX]
    EXPECT_EQ(memory_read32(kData + 0x10), 0xAABBCC00u);
    EXPECT_EQ(cpu_state.eip, 3u);
}

const ClockCase kClockCases[] = {
    {"AND [BX],AL", {0x20, 0x07}, 7},
    {"AND AL,[BX]", {0x22, 0x07}, 7},
    {"AND AL,BL", {0x20, 0xD8}, 2},
    {"AND AL,imm", {0x24, 0x01}, 3},
    {"XOR EAX,imm", {0x66, 0x35, 1, 0, 0, 0}, 3},
    {"OR byte [BX],imm", {0x80, 0x0F, 0x01}, 7},
    {"OR BL,imm", {0x80, 0xCB, 0x01}, 2},
    {"TEST [BX],AL", {0x84, 0x07}, 7},
    {"TEST AL,BL", {0x84, 0xD8}, 2},
    {"TEST AL,imm", {0xA8, 0x01}, 3},
    {"TEST AX,imm", {0xA9, 0x01, 0x00}, 3},
    {"TEST byte [BX],imm", {0xF6, 0x07, 0x01}, 6},
    {"TEST BL,imm", {0xF6, 0xC3, 0x01}, 2},
    {"NOT byte [BX]", {0xF6, 0x17}, 5},
    {"NOT EBX", {0x66, 0xF7, 0xD3}, 2},
    {"SETE byte [BX]", {0x0F, 0x94, 0x07}, 3},
    {"SETE AL", {0x0F, 0x94, 0xC0}, 2},
};

TEST(Logic, ClocksPerForm) {
    for (const auto &c : kClockCases)
        expect_case(c);
}

} // namespace
