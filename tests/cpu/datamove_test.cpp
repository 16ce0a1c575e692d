// Data movement: MOV in its forms, segment register moves, CMOVcc, XCHG,
// BSWAP, XADD, CMPXCHG, CMPXCHG8B, MOVSX/MOVZX and CBW..CDQ.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/cpu/delivery_fixture.h"
#include "tests/cpu/insn_fixture.h"

namespace {

using insn::kData;
using testbus::bus;

// Runs encoded instructions through the CPU core and compares registers, memory, EIP, flags and
// clock cost with literal values. A test builds the machine with insn::setup, changes registers
// and memory, then steps the code or runs a short slice; setup must come first, as it lays the
// ground the later writes alter. Faults are checked through insn::delivered in real mode, while
// the protected-mode tests call delivery::install after entering the mode and read the pushed
// frame. Clock counts are exact, so a change in an instruction's cost shows up here.
struct Regs {
    // In register encoding order, so the last value of each table row is EBX, not ECX.
    uint32_t eax, ecx, edx, ebx;
};
void load(const Regs &r) {
    cpu_state.regs[REG_EAX] = r.eax;
    cpu_state.regs[REG_ECX] = r.ecx;
    cpu_state.regs[REG_EDX] = r.edx;
    cpu_state.regs[REG_EBX] = r.ebx;
}
// The name labels each failure, because one loop runs all the table rows.
void expect_regs(const Regs &r, const char *name) {
    EXPECT_EQ(cpu_state.regs[REG_EAX], r.eax) << name;
    EXPECT_EQ(cpu_state.regs[REG_ECX], r.ecx) << name;
    EXPECT_EQ(cpu_state.regs[REG_EDX], r.edx) << name;
    EXPECT_EQ(cpu_state.regs[REG_EBX], r.ebx) << name;
}

// Joins two little-endian words; the cast before the shift keeps a high word of 8000h or more out
// of the sign bit of an int.
uint32_t peek32(uint32_t a) {
    return testbus::peek16(a) | uint32_t(testbus::peek16(a + 2)) << 16;
}

// Memory at DS:0100h holds 11223344h 55667788h before each case.
TEST(DataMove, Forms) {
    struct Case {
        const char *name;
        std::vector<uint8_t> code;
        Regs before, after;
        uint32_t mem_before, mem_after; // dword at DS:0100h
        // Zero is a real expectation here, not a blank: the CMPXCHG rows must cost nothing.
        int32_t clocks;
        // Because zero means unchecked, a row cannot ask for all status bits to be clear; the
        // unequal CMPXCHG row leaves its flags untested.
        uint32_t flags_after = 0; // checked when non-zero (status bits only)
    } cases[] = {
        // clang-format off
        {"MOV [0100],AL", {0x88, 0x06, 0x00, 0x01}, {0xAB, 0, 0, 0}, {0xAB, 0, 0, 0}, 0x11223344, 0x112233AB, 3},
        {"MOV CX,[0100]", {0x8B, 0x0E, 0x00, 0x01}, {0, 0xFFFF0000, 0, 0}, {0, 0xFFFF3344, 0, 0}, 0x11223344,
         0x11223344, 5},
        {"MOV EAX,EBX", {0x66, 0x89, 0xD8}, {0, 0, 0, 0xDEADBEEF}, {0xDEADBEEF, 0, 0, 0xDEADBEEF}, 0x11223344,
         0x11223344, 2},
        {"MOV AH,BL", {0x88, 0xDC}, {0x1234, 0, 0, 0x77}, {0x7734, 0, 0, 0x77}, 0x11223344, 0x11223344, 2},
        {"MOV AL,[moffs]", {0xA0, 0x02, 0x01}, {0, 0, 0, 0}, {0x22, 0, 0, 0}, 0x11223344, 0x11223344, 5},
        {"MOV [moffs],EAX", {0x66, 0xA3, 0x00, 0x01}, {0xCAFEF00D, 0, 0, 0}, {0xCAFEF00D, 0, 0, 0}, 0x11223344,
         0xCAFEF00D, 3},
        {"MOV AX,[moffs32]", {0x67, 0xA1, 0x00, 0x01, 0x00, 0x00}, {0xFFFF0000, 0, 0, 0}, {0xFFFF3344, 0, 0, 0},
         0x11223344, 0x11223344, 5},
        {"MOV DH,imm", {0xB6, 0x5A}, {0, 0, 0x1234, 0}, {0, 0, 0x5A34, 0}, 0x11223344, 0x11223344, 2},
        {"MOV EBX,imm", {0x66, 0xBB, 0x78, 0x56, 0x34, 0x12}, {0, 0, 0, 0}, {0, 0, 0, 0x12345678}, 0x11223344,
         0x11223344, 2},
        {"C6 /5 acts as /0", {0xC6, 0x2E, 0x00, 0x01, 0x99}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0x11223344, 0x11223399, 7},
        {"C7 register", {0xC7, 0xC1, 0x34, 0x12}, {0, 0xAAAA0000, 0, 0}, {0, 0xAAAA1234, 0, 0}, 0x11223344,
         0x11223344, 2},
        {"XCHG CX,[0100]", {0x87, 0x0E, 0x00, 0x01}, {0, 0xAAAABBBB, 0, 0}, {0, 0xAAAA3344, 0, 0}, 0x11223344,
         0x1122BBBB, 5},
        {"XCHG AX,BX", {0x93}, {0x11112222, 0, 0, 0x33334444}, {0x11114444, 0, 0, 0x33332222}, 0x11223344,
         0x11223344, 3},
        {"XCHG EAX,ECX", {0x66, 0x91}, {1, 2, 0, 0}, {2, 1, 0, 0}, 0x11223344, 0x11223344, 3},
        {"BSWAP EAX, 16-bit operand size", {0x0F, 0xC8}, {0x11223344, 0, 0, 0}, {0x44332211, 0, 0, 0},
         0x11223344, 0x11223344, 2},
        {"MOVSX CX,BL", {0x0F, 0xBE, 0xCB}, {0, 0xFFFF0000, 0, 0x80}, {0, 0xFFFFFF80, 0, 0x80}, 0x11223344,
         0x11223344, 2},
        {"MOVSX ECX,word", {0x66, 0x0F, 0xBF, 0x0E, 0x02, 0x01}, {0, 0, 0, 0}, {0, 0x00001122, 0, 0}, 0x11223344,
         0x11223344, 5},
        {"MOVSX ECX,word negative", {0x66, 0x0F, 0xBF, 0x0E, 0x02, 0x01}, {0, 0, 0, 0}, {0, 0xFFFF8122, 0, 0},
         0x81223344, 0x81223344, 5},
        {"MOVZX EDX,BH", {0x66, 0x0F, 0xB6, 0xD7}, {0, 0, 0xFFFFFFFF, 0x9900}, {0, 0, 0x99, 0x9900}, 0x11223344,
         0x11223344, 2},
        {"MOVZX DX,word", {0x0F, 0xB7, 0x16, 0x00, 0x01}, {0, 0, 0xFFFFFFFF, 0}, {0, 0, 0xFFFF3344, 0},
         0x11223344, 0x11223344, 5},
        {"CBW", {0x98}, {0xFFFF0080, 0, 0, 0}, {0xFFFFFF80, 0, 0, 0}, 0x11223344, 0x11223344, 2},
        {"CWDE", {0x66, 0x98}, {0x00008000, 0, 0, 0}, {0xFFFF8000, 0, 0, 0}, 0x11223344, 0x11223344, 2},
        {"CWD", {0x99}, {0x8000, 0, 0x12345678, 0}, {0x8000, 0, 0x1234FFFF, 0}, 0x11223344, 0x11223344, 2},
        {"CDQ", {0x66, 0x99}, {0x7FFFFFFF, 0, 0xFFFFFFFF, 0}, {0x7FFFFFFF, 0, 0, 0}, 0x11223344, 0x11223344, 2},
        {"CMOVZ taken", {0x66, 0x0F, 0x44, 0xC3}, {1, 0, 0, 2}, {2, 0, 0, 2}, 0x11223344, 0x11223344, 2},
        {"CMOVNZ not taken keeps the upper half", {0x0F, 0x45, 0x06, 0x00, 0x01}, {0xAAAAAAAA, 0, 0, 0},
         {0xAAAAAAAA, 0, 0, 0}, 0x11223344, 0x11223344, 5},
        {"XADD AX,AX", {0x0F, 0xC1, 0xC0}, {0xFFFF4000, 0, 0, 0}, {0xFFFF8000, 0, 0, 0}, 0x11223344, 0x11223344, 2,
         FLAG_SF | FLAG_PF},
        {"XADD [0100],CL", {0x0F, 0xC0, 0x0E, 0x00, 0x01}, {0, 0xBC, 0, 0}, {0, 0x44, 0, 0}, 0x11223344, 0x11223300,
         7, FLAG_ZF | FLAG_PF | FLAG_CF | FLAG_AF},
        {"CMPXCHG equal, register", {0x0F, 0xB1, 0xD9}, {0x1234, 0x1234, 0, 0x5678}, {0x1234, 0x5678, 0, 0x5678},
         0x11223344, 0x11223344, 0, FLAG_ZF | FLAG_PF},
        {"CMPXCHG unequal, memory", {0x0F, 0xB0, 0x0E, 0x00, 0x01}, {0x45, 0x99, 0, 0}, {0x44, 0x99, 0, 0},
         0x11223344, 0x11223344, 0},
        {"CMPXCHG through 0F A7", {0x66, 0x0F, 0xA7, 0x0E, 0x00, 0x01}, {0x11223344, 0x99, 0, 0},
         {0x11223344, 0x99, 0, 0}, 0x11223344, 0x00000099, 0, FLAG_ZF | FLAG_PF},
    };
    for (const Case &c : cases) {
        // Every row gets a fresh machine, so neither the clock count nor EIP carries over from the
        // row before.
        insn::setup();
        cpu_state.eflags = 0x2 | FLAG_ZF; // ZF set for the CMOVcc cases
        load(c.before);
        testbus::poke16(kData + 0x100, uint16_t(c.mem_before));
        testbus::poke16(kData + 0x102, uint16_t(c.mem_before >> 16));
        // Zero means the instruction completed; one that faults returns CPU_JUMP_EXCEPTION
        // instead.
        ASSERT_EQ(insn::step(c.code), 0) << c.name;
        expect_regs(c.after, c.name);
        EXPECT_EQ(peek32(kData + 0x100), c.mem_after) << c.name;
        // A CMOVNZ that is not taken still costs 5 with a memory operand, the same as a plain
        // load: the cost does not depend on the condition.
        EXPECT_EQ(insn::clocks_used(), c.clocks) << c.name;
        // The code starts at offset 0, so EIP must equal its length. This catches a prefix,
        // displacement or immediate of the wrong size, such as the four-byte offset of the moffs32
        // row.
        EXPECT_EQ(cpu_state.eip, c.code.size()) << c.name;
        if (c.flags_after) {
            // D5h covers CF, PF, AF, ZF and SF. OF is left out as it is not kept in eflags: XADD
            // AX,AX on 4000h gives 8000h, a signed overflow, yet only SF and PF are listed.
            EXPECT_EQ(cpu_state.eflags & 0xD5, c.flags_after) << c.name;
        }
    }
}

// Ten three-byte CMPXCHG CX,BX in a row must move EIP to 30 and still leave the clock count at 0,
// so the zero cost in the table also holds for a run of them.
TEST(DataMove, CmpxchgChargesNothing) {
    insn::setup();
    std::vector<uint8_t> code;
    for (int i = 0; i < 10; i++)
        code.insert(code.end(), {0x0F, 0xB1, 0xD9});
    testbus::poke(insn::kCode, code);
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(insn::clocks_used(), 0);
    EXPECT_EQ(cpu_state.eip, 30u);
}

TEST(DataMove, SegmentRegisterStores) {
    insn::setup();
    // All ones, so that the upper half of EAX can only read zero if the store clears it.
    cpu_state.regs[REG_EAX] = 0xFFFFFFFF;
    // MOV EAX,DS zero-extends; MOV [0100],ES with a 66h prefix stores 2 bytes.
    testbus::poke(kData + 0x100, {0xAA, 0xAA, 0xAA, 0xAA});
    // Three instructions of 3, 5 and 2 bytes: MOV EAX,DS, then MOV [0100],ES with the operand-size
    // prefix, then MOV BX,FS without one.
    testbus::poke(insn::kCode, {0x66, 0x8C, 0xD8, 0x66, 0x8C, 0x06, 0x00, 0x01, 0x8C, 0xE3});
    cpu_state.regs[REG_EBX] = 0x12340000;
    testbus::set_segment(SEG_FS, 0xBEEF);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.regs[REG_EAX], uint32_t(insn::kDataSeg));
    // The upper AAAAh must survive: the prefix does not widen a store to memory, although it does
    // widen the one to a register.
    EXPECT_EQ(peek32(kData + 0x100), 0xAAAA0000u | insn::kExtraSeg);
    // With a 16-bit operand size only BX is written, so the 1234h above it stays.
    EXPECT_EQ(cpu_state.regs[REG_EBX], 0x1234BEEFu); // MOV BX,FS
    EXPECT_EQ(insn::clocks_used(), 2 + 3 + 2);
}

TEST(DataMove, InvalidFormsRaiseUdWithoutClocks) {
    struct {
        const char *name;
        std::vector<uint8_t> code;
    } cases[] = {
        {"MOV AX,sreg 6", {0x8C, 0xF0}},
        {"MOV sreg 7,AX", {0x8E, 0xF8}},
        {"MOV CS,AX without permission", {0x8E, 0xC8}},
        {"CMPXCHG8B register", {0x0F, 0xC7, 0xC8}},
    };
    for (const auto &c : cases) {
        insn::setup();
        // The real-mode delivery pushes FLAGS, CS and IP, so the top stack word is the IP of the
        // fault; 0 means it points at the instruction itself and not past it.
        EXPECT_EQ(insn::step(c.code), CPU_JUMP_EXCEPTION) << c.name;
        EXPECT_TRUE(insn::delivered(EXC_UD)) << c.name;
        EXPECT_EQ(testbus::stack_word(0), 0) << c.name; // the faulting instruction
        EXPECT_EQ(insn::clocks_used(), 20) << c.name;   // the delivery only
    }
}

TEST(DataMove, MovCsWhereAllowed) {
    // Real mode: CS changes, execution goes on at the same IP in the new segment.
    insn::setup();
    // Set after setup and again after the second setup below, where it shows that the #UD comes
    // from the mode and not from a missing permission.
    cpuid_info.mov_cs_allowed = 1;
    cpu_state.regs[REG_EAX] = 0x1100;
    ASSERT_EQ(insn::step({0x8E, 0xC8}), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], 0x1100);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_CS].base, 0x11000u);
    // Only the segment changed: the next fetch is at 11000h + 2, not behind the old code.
    EXPECT_EQ(cpu_state.eip, 2u);
    EXPECT_EQ(insn::clocks_used(), 2);

    // Protected mode has no such load: #UD, delivered, nothing reset.
    insn::setup();
    cpuid_info.mov_cs_allowed = 1;
    insn::enter_protected();
    delivery::install();
    EXPECT_EQ(insn::step({0x8E, 0xC8}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(delivery::delivered(EXC_UD));
    // The argument tells whether the frame starts with an error code. #UD pushes none, whereas the
    // #GP at the end of these tests does.
    EXPECT_EQ(delivery::frame(false).eip, 0u);
    // A fault that could not be delivered would end in a machine reset, so zero shows the
    // installed handler was reached.
    EXPECT_EQ(bus.machine_resets, 0);
}

// MOV SS and the instruction after it run as one: the slice does not end and
// no single-step trap comes between them.
TEST(DataMove, MovSsShadowsTheNextInstruction) {
    insn::setup();
    cpu_state.regs[REG_EAX] = 0x4000;
    // MOV SS,AX; MOV SP,0200h; NOP...
    testbus::poke(insn::kCode, {0x8E, 0xD0, 0xBC, 0x00, 0x02, 0x90, 0x90});
    testbus::execute(1); // the slice is spent by the MOV SS itself
    EXPECT_EQ(cpu_state.sreg[SEG_SS], 0x4000);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0x200u);
    // 2 bytes of MOV SS and 3 of MOV SP: the second instruction ran although the clocks were used
    // up, and the NOP at 5 did not.
    EXPECT_EQ(cpu_state.eip, 5u);

    // Under single-step, the trap comes after the MOV SP.
    insn::setup();
    cpu_state.regs[REG_EAX] = 0x4000;
    testbus::poke(insn::kCode, {0x8E, 0xD0, 0xBC, 0x00, 0x02, 0x90, 0x90});
    // TF goes through the setter because that also arms cpu_state.trap; writing the eflags field
    // alone would not.
    cpu_set_eflags(0x2 | FLAG_TF | FLAG_IF, ~0u);
    testbus::execute(10);
    EXPECT_TRUE(insn::delivered(EXC_DB));
    EXPECT_EQ(cpu_state.sreg[SEG_SS], 0x4000);
    // The trap pushed three words, FLAGS, CS and IP, below the 200h that MOV SP had just loaded,
    // so SS and SP were already a matching pair when it came.
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0x200u - 6);
    EXPECT_EQ(testbus::stack_word(0), 5); // the trap follows the MOV SP
}

TEST(DataMove, Cmpxchg8b) {
    for (bool match : {true, false}) {
        // The instruction has to work on the 80386 preset as well, with no #UD.
        for (auto model : {testbus::Model::IntelP6, testbus::Model::Intel386}) {
            insn::setup(model);
            testbus::poke(kData + 0x100, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
            // In the mismatch only the lowest byte of EAX differs and EDX is equal, so one unequal
            // half is enough to refuse the exchange.
            cpu_state.regs[REG_EAX] = match ? 0x04030201 : 0x04030200;
            cpu_state.regs[REG_EDX] = 0x08070605;
            cpu_state.regs[REG_EBX] = 0xAAAAAAAA;
            cpu_state.regs[REG_ECX] = 0xBBBBBBBB;
            // ZF starts opposite to the expected result, so it must really be written, and CF must
            // come through unchanged.
            cpu_state.eflags = 0x2 | FLAG_CF | (match ? 0 : FLAG_ZF);
            ASSERT_EQ(insn::step({0x0F, 0xC7, 0x0E, 0x00, 0x01}), 0);
            EXPECT_EQ(insn::clocks_used(), 2);
            EXPECT_EQ(cpu_state.eflags, 0x2 | FLAG_CF | (match ? FLAG_ZF : 0));
            if (match) {
                // On a match EBX goes to the low dword and ECX to the high one.
                EXPECT_EQ(peek32(kData + 0x100), 0xAAAAAAAAu);
                EXPECT_EQ(peek32(kData + 0x104), 0xBBBBBBBBu);
            } else {
                EXPECT_EQ(peek32(kData + 0x100), 0x04030201u);
                // On a mismatch the memory value is loaded into EDX:EAX, ready for a retry; here
                // that repairs the low byte 00h to 01h.
                EXPECT_EQ(cpu_state.regs[REG_EAX], 0x04030201u);
                EXPECT_EQ(cpu_state.regs[REG_EDX], 0x08070605u);
            }
        }
    }
}

// A mismatch must not write: the destination may be read-only.
TEST(DataMove, CmpxchgMismatchDoesNotWrite) {
    insn::setup();
    insn::enter_protected();
    delivery::install();
    // Replaces the cached descriptor directly with one that is not writable, so no selector load
    // is involved. The segment can still be read, which the compare needs.
    cpu_state.sreg_cache[SEG_DS] = insn::data_segment(kData, 0xFFFF, 0, false);
    testbus::poke(kData + 0x100, {0x44});
    cpu_state.regs[REG_EAX] = 0x45;
    ASSERT_EQ(insn::step({0x0F, 0xB0, 0x0E, 0x00, 0x01}), 0);
    // AL took the memory byte 44h, which shows that the compare ran and failed without a write
    // fault.
    EXPECT_EQ(cpu_state.regs[REG_EAX] & 0xFF, 0x44u);

    // A match does write, and faults on the read-only segment.
    cpu_state.eip = 0;
    // The same bytes run again from offset 0. AL now holds the 44h loaded by the mismatch, so this
    // compare matches and the store of CL reaches the read-only segment.
    EXPECT_EQ(testbus::step(), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(delivery::delivered(EXC_GP));
    // The frame carries an error code this time, and EIP 0 again points at the faulting
    // instruction, so it could be restarted.
    EXPECT_EQ(delivery::frame(true).eip, 0u);
}

} // namespace
