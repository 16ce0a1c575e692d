// Bit test and bit scan: which bit is reached (negative and large register
// offsets, immediates), what is written, which flag changes, and clocks.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/alu_harness.h"

namespace {

using namespace alu_harness;

// Memory is the data area; BX = 10h points into it. CF and everything else
// start as the flags byte D4h with OF set, so only CF may move.
struct BitCase {
    const char *name;
    std::vector<uint8_t> code;
    uint32_t eax, ebx;
    uint32_t mem_at, mem; // a dword placed at kData + mem_at
    uint32_t eax_out;     // AX/EAX afterwards
    uint32_t mem_out;     // that dword afterwards
    uint8_t cf;
};

const BitCase kBitCases[] = {
    {"BT [BX],AX with -1: bit 15 of [BX-2]",
     {0x0F, 0xA3, 0x07},
     0xFFFF,
     0x10,
     0x0E,
     0x8000,
     0xFFFF,
     0x8000,
     1},
    {"BT [BX],EAX with 100: bit 4 of [BX+12]", {0x66, 0x0F, 0xA3, 0x07}, 100, 0x10, 0x1C, 0x10, 100, 0x10, 1},
    {"BT [BX],AX with -17: bit 15 of [BX-4]",
     {0x0F, 0xA3, 0x07},
     0xFFEF,
     0x10,
     0x0C,
     0x7FFF,
     0xFFEF,
     0x7FFF,
     0},
    {"BTS [BX],AX", {0x0F, 0xAB, 0x07}, 3, 0x10, 0x10, 0x01, 3, 0x09, 0},
    {"BTR dword [BX],EAX", {0x66, 0x0F, 0xB3, 0x07}, 31, 0x10, 0x10, 0x80000001, 31, 0x00000001, 1},
    {"BTC [BX],AX with 33: bit 1 of [BX+4]", {0x0F, 0xBB, 0x07}, 33, 0x10, 0x14, 0x03, 33, 0x01, 1},
    {"BTS AX,17 sets bit 1", {0x0F, 0xBA, 0xE8, 17}, 0, 0, 0, 0, 0x0002, 0, 0},
    {"BTR AX,BX", {0x0F, 0xB3, 0xD8}, 0xFFFF, 0x13, 0, 0, 0xFFF7, 0, 1},
    {"BTC EAX,63", {0x66, 0x0F, 0xBA, 0xF8, 63}, 0x80000000, 0, 0, 0, 0, 0, 1},
    {"BT [BX+2],31: no displacement from an immediate",
     {0x0F, 0xBA, 0x67, 0x02, 0x1F},
     0,
     0x10,
     0x12,
     0x8000,
     0,
     0x8000,
     1},
    {"BTS dword [BX],imm on a set bit", {0x66, 0x0F, 0xBA, 0x2F, 0x04}, 0, 0x10, 0x10, 0x10, 0, 0x10, 1},
};

TEST(Bit, TestAndModify) {
    for (const BitCase &c : kBitCases) {
        SCOPED_TRACE(c.name);
        setup();
        cpu_state.regs[REG_EAX] = c.eax;
        cpu_state.regs[REG_EBX] = c.ebx;
        memory_write32(kData + c.mem_at, c.mem);
        set_flags(0xD4, 0x800);
        EXPECT_EQ(exec(c.code).jump, 0);
        EXPECT_EQ(cpu_state.regs[REG_EAX], c.eax_out);
        EXPECT_EQ(memory_read32(kData + c.mem_at), c.mem_out);
        EXPECT_EQ(flags_byte(), 0xD4 | c.cf);
        EXPECT_EQ(cpu_state.ovflag, 0x800u);
        EXPECT_EQ(cpu_state.eip, c.code.size());
    }
}

// Under 16-bit addressing the displaced offset is not wrapped: in real mode
// the word at segment base + 10000h is read.
TEST(Bit, RegisterOffsetIsNotWrappedAt64K) {
    setup();
    cpu_state.regs[REG_EAX] = 16;
    memory_write16(kData + 0x10000, 0x0001);
    memory_write16(kData, 0x0000);
    set_flags(0x00);
    exec({0x0F, 0xA3, 0x06, 0xFE, 0xFF}); // BT [0FFFEh],AX
    EXPECT_EQ(flags_byte(), FLAG_CF);
}

// A memory operand is written back by a second access even when the bit was
// already set; BT writes nothing.
TEST(Bit, ModifyingFormsAlwaysWriteMemory) {
    expect_on_readonly_ds({0x0F, 0xBA, 0x2F, 0x00}, EXC_GP); // BTS [BX],0 on a set bit
    expect_on_readonly_ds({0x0F, 0xBA, 0x27, 0x00}, -1);     // BT [BX],0
}

struct ScanCase {
    const char *name;
    std::vector<uint8_t> code;
    uint32_t ebx;
    uint32_t eax_out;
    uint8_t flags_out;
};

// EAX starts as AAAA5555h and the flags byte as 01h (CF set, ZF clear).
const ScanCase kScanCases[] = {
    {"BSF AX,BX of 0 keeps AX", {0x0F, 0xBC, 0xC3}, 0, 0xAAAA5555, 0x41},
    {"BSF AX,BX of 0100h", {0x0F, 0xBC, 0xC3}, 0x0100, 0xAAAA0008, 0x01},
    {"BSR AX,BX of 8000h", {0x0F, 0xBD, 0xC3}, 0x8000, 0xAAAA000F, 0x01},
    {"BSR EAX,EBX of 80000001h", {0x66, 0x0F, 0xBD, 0xC3}, 0x80000001, 31, 0x01},
    {"BSF EAX,EBX of 80000001h", {0x66, 0x0F, 0xBC, 0xC3}, 0x80000001, 0, 0x01},
    {"BSR EAX,EBX of 0 keeps EAX", {0x66, 0x0F, 0xBD, 0xC3}, 0, 0xAAAA5555, 0x41},
    {"F3 0F BD runs as BSR", {0xF3, 0x0F, 0xBD, 0xC3}, 0x0006, 0xAAAA0002, 0x01},
};

TEST(Bit, Scan) {
    for (const ScanCase &c : kScanCases) {
        SCOPED_TRACE(c.name);
        setup();
        cpu_state.regs[REG_EAX] = 0xAAAA5555;
        cpu_state.regs[REG_EBX] = c.ebx;
        set_flags(0x01, 0x80);
        EXPECT_EQ(exec(c.code).jump, 0);
        EXPECT_EQ(cpu_state.regs[REG_EAX], c.eax_out);
        EXPECT_EQ(flags_byte(), c.flags_out);
        EXPECT_EQ(cpu_state.ovflag, 0x80u);
    }
}

TEST(Bit, Group8ColumnsZeroToThreeAreInvalid) {
    for (uint8_t reg = 0; reg < 4; reg++) {
        SCOPED_TRACE(int(reg));
        setup();
        EXPECT_TRUE(exec({0x0F, 0xBA, uint8_t(0xC0 | reg << 3), 0x01}).faulted);
        EXPECT_EQ(testbus::stack_word(0), 0u);
    }
}

const ClockCase kClockCases[] = {
    {"BT AX,BX", {0x0F, 0xA3, 0xD8}, 2},     {"BTS [BX],AX", {0x0F, 0xAB, 0x07}, 7},
    {"BT AX,imm", {0x0F, 0xBA, 0xE0, 1}, 2}, {"BTC [BX],imm", {0x0F, 0xBA, 0x3F, 1}, 6},
    {"BSF AX,BX", {0x0F, 0xBC, 0xC3}, 2},    {"BSR EAX,[BX]", {0x66, 0x0F, 0xBD, 0x07}, 7},
};

TEST(Bit, ClocksPerForm) {
    for (const auto &c : kClockCases)
        expect_case(c);
}

} // namespace
