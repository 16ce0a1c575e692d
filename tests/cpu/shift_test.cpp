// Shifts, rotates and the double shifts: result, flags byte and `ovflag` per
// operation, width and count class (by one, a count of 1, 2 or more, at and
// past the width, masked to 0), then memory forms and clocks.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/alu_harness.h"

namespace {

using namespace alu_harness;

// `ovflag` before each case where a rule leaves OF alone.
constexpr uint32_t kKeep = 0x1234;

struct ShiftCase {
    const char *name;
    std::vector<uint8_t> code;
    uint32_t eax, ecx;
    uint8_t flags_in;
    uint32_t eax_out;
    uint8_t flags_out;
    uint32_t ovflag_out;
};

const ShiftCase kShiftCases[] = {
    // SHL: CF is the last bit out, AF set, OF only for a count of 1.
    {"SHL AL,1 from 40h", {0xD0, 0xE0}, 0x40, 0, 0x00, 0x80, 0x90, 0x80},
    {"SHL AL,CL=1", {0xD2, 0xE0}, 0xC0, 1, 0x00, 0x80, 0x91, 0},
    {"SHL AX,CL=4 keeps OF", {0xD3, 0xE0}, 0x1234, 4, 0x00, 0x2340, 0x11, kKeep},
    {"SHL AL by 8: CF from bit 0", {0xD2, 0xE0}, 0x01, 8, 0x00, 0x00, 0x55, kKeep},
    {"SHL AL by 9: CF 0", {0xD2, 0xE0}, 0xFF, 9, 0x01, 0x00, 0x54, kKeep},
    {"SHL EAX by 33 shifts by 1", {0x66, 0xD3, 0xE0}, 0x80000001, 33, 0x00, 2, 0x11, 0x80000000},
    {"SHL EAX by 32 changes nothing", {0x66, 0xD3, 0xE0}, 0x80000001, 32, 0xD5, 0x80000001, 0xD5, kKeep},
    {"SHL EAX,31", {0x66, 0xC1, 0xE0, 0x1F}, 3, 0, 0x00, 0x80000000, 0x95, kKeep},
    // SHR: OF for a count of 1 is the old MSB; AF set by 1 and for bytes.
    {"SHR AL,1", {0xD0, 0xE8}, 0x81, 0, 0x00, 0x40, 0x11, 0x80},
    {"SHR AX,1 sets AF", {0xD1, 0xE8}, 0x0002, 0, 0x00, 0x0001, 0x10, 0},
    {"SHR AX,CL=3 clears AF", {0xD3, 0xE8}, 0x0010, 3, 0x10, 0x0002, 0x00, kKeep},
    {"SHR AL,CL=3 sets AF", {0xD2, 0xE8}, 0x10, 3, 0x00, 0x02, 0x10, kKeep},
    {"SHR AX,CL=1 clears AF", {0xD3, 0xE8}, 0x8001, 1, 0x10, 0x4000, 0x05, 0x8000},
    {"SHR AL by 9", {0xD2, 0xE8}, 0xFF, 9, 0x01, 0x00, 0x54, kKeep},
    {"SHR AX by 16: CF from the MSB", {0xD3, 0xE8}, 0x8000, 16, 0x00, 0x0000, 0x45, kKeep},
    // SAR: OF cleared for a count of 1; past the width every bit is the sign.
    {"SAR EAX,1 of 1", {0x66, 0xD1, 0xF8}, 1, 0, 0x00, 0, 0x55, 0},
    {"SAR AL,CL=2", {0xD2, 0xF8}, 0x85, 2, 0x00, 0xE1, 0x94, kKeep},
    {"SAR AL by 9", {0xD2, 0xF8}, 0x80, 9, 0x00, 0xFF, 0x95, kKeep},
    {"SAR AX by 20", {0xD3, 0xF8}, 0x7FFF, 20, 0x01, 0x0000, 0x44, kKeep},
    // Rotates write CF and OF only. Bytes keep the one-bit OF rule at every
    // count; words and doublewords clear OF from a count of 2 on.
    {"ROL AL,8 is a full turn", {0xC0, 0xC0, 0x08}, 0x01, 0, 0xD4, 0x01, 0xD5, 0x80},
    {"ROL AX,16 clears OF", {0xC1, 0xC0, 0x10}, 0x0001, 0, 0xD4, 0x0001, 0xD5, 0},
    {"ROL AX,1", {0xD1, 0xC0}, 0x8000, 0, 0x00, 0x0001, 0x01, 0x8000},
    {"ROL AX,CL=17 rotates by 1, OF cleared", {0xD3, 0xC0}, 0x8000, 17, 0x00, 0x0001, 0x01, 0},
    {"ROR AL,2", {0xC0, 0xC8, 0x02}, 0x01, 0, 0x01, 0x40, 0x00, 0x80},
    {"ROR EAX,2 clears OF", {0x66, 0xC1, 0xC8, 0x02}, 1, 0, 0x01, 0x40000000, 0x00, 0},
    {"ROR AX,1", {0xD1, 0xC8}, 0x0001, 0, 0x00, 0x8000, 0x01, 0x8000},
    {"RCL AL,1", {0xD0, 0xD0}, 0x80, 0, 0x00, 0x00, 0x01, 0x80},
    {"RCL AX,CL=2", {0xD3, 0xD0}, 0x4000, 2, 0x01, 0x0002, 0x01, 0},
    {"RCL AL,CL=3", {0xD2, 0xD0}, 0x20, 3, 0x00, 0x00, 0x01, 0x80},
    {"RCR AL by 9 keeps AL and CF", {0xD2, 0xD8}, 0x5A, 9, 0x01, 0x5A, 0x01, 0x80},
    {"RCR AX by 17 keeps AX and CF", {0xD3, 0xD8}, 0x1234, 17, 0x00, 0x1234, 0x00, 0},
    {"RCR AL,1", {0xD0, 0xD8}, 0x01, 0, 0x01, 0x80, 0x01, 0x80},
    {"RCR AL,CL=2", {0xD2, 0xD8}, 0x00, 2, 0x01, 0x40, 0x00, 0x80},
    {"RCR EAX,CL=2 clears OF", {0x66, 0xD3, 0xD8}, 0, 2, 0x01, 0x40000000, 0x00, 0},
    {"ROL AL by 32 changes nothing", {0xD2, 0xC0}, 0x81, 32, 0xD5, 0x81, 0xD5, kKeep},
};

TEST(Shift, Group2Rules) {
    for (const ShiftCase &c : kShiftCases) {
        SCOPED_TRACE(c.name);
        setup();
        cpu_state.regs[REG_EAX] = c.eax;
        cpu_state.regs[REG_ECX] = c.ecx;
        set_flags(c.flags_in, kKeep);
        EXPECT_EQ(exec(c.code).jump, 0);
        EXPECT_EQ(cpu_state.regs[REG_EAX], c.eax_out);
        EXPECT_EQ(flags_byte(), c.flags_out);
        EXPECT_EQ(cpu_state.ovflag, c.ovflag_out);
        EXPECT_EQ(cpu_state.eip, c.code.size());
    }
}

// SHLD/SHRD with AX/EAX as the destination and BX/EBX as the source.
struct DoubleShiftCase {
    const char *name;
    std::vector<uint8_t> code;
    uint32_t eax, ebx, ecx;
    uint32_t eax_out;
    uint8_t flags_out;
    uint32_t ovflag_out;
};

const DoubleShiftCase kDoubleShiftCases[] = {
    {"SHLD AX,BX,4", {0x0F, 0xA4, 0xD8, 4}, 0x1234, 0xABCD, 0, 0x234A, 0x11, 0},
    {"SHLD AX,BX,1", {0x0F, 0xA4, 0xD8, 1}, 0x4000, 0x8000, 0, 0x8001, 0x90, 0x8000},
    {"SHLD AX,BX,CL=36 (masked 4)", {0x0F, 0xA5, 0xD8}, 0x1234, 0xABCD, 36, 0x234A, 0x11, 0},
    // Counts 16-31 carry the concatenation on into the source.
    {"SHLD AX,BX,16", {0x0F, 0xA4, 0xD8, 16}, 0x0001, 0xABCD, 0, 0xABCD, 0x91, 0},
    {"SHLD AX,BX,17", {0x0F, 0xA4, 0xD8, 17}, 0x8000, 0x4000, 0, 0x8001, 0x90, 0x8000},
    {"SHLD AX,BX,20", {0x0F, 0xA4, 0xD8, 20}, 0x1234, 0xABCD, 0, 0xBCD1, 0x94, 0},
    {"SHLD AX,BX,31", {0x0F, 0xA4, 0xD8, 31}, 0x0003, 0x0002, 0, 0x0001, 0x11, 0},
    {"SHRD AX,BX,4", {0x0F, 0xAC, 0xD8, 4}, 0x1234, 0xABCD, 0, 0xD123, 0x90, 0},
    {"SHRD AX,BX,1", {0x0F, 0xAC, 0xD8, 1}, 0x0001, 0x0001, 0, 0x8000, 0x95, 0x8000},
    {"SHRD AX,BX,16", {0x0F, 0xAC, 0xD8, 16}, 0x8000, 0x1234, 0, 0x1234, 0x11, 0},
    {"SHRD AX,BX,17", {0x0F, 0xAC, 0xD8, 17}, 0x0000, 0x0001, 0, 0x0000, 0x55, 0x8000},
    {"SHRD AX,BX,20", {0x0F, 0xAC, 0xD8, 20}, 0x1234, 0xABCD, 0, 0x4ABC, 0x11, 0},
    // Doublewords: AF cleared.
    {"SHLD EAX,EBX,4", {0x66, 0x0F, 0xA4, 0xD8, 4}, 0x12345678, 0x9ABCDEF0, 0, 0x23456789, 0x01, 0},
    {"SHLD EAX,EBX,1", {0x66, 0x0F, 0xA4, 0xD8, 1}, 0x40000000, 0x80000000, 0, 0x80000001, 0x80, 0x80000000},
    {"SHRD EAX,EBX,1", {0x66, 0x0F, 0xAC, 0xD8, 1}, 1, 1, 0, 0x80000000, 0x85, 0x80000000},
    {"SHRD EAX,EBX,CL=8", {0x66, 0x0F, 0xAD, 0xD8}, 0x12345678, 0xAB, 8, 0xAB123456, 0x84, 0},
    {"SHRD EAX,EBX,CL=32 changes nothing",
     {0x66, 0x0F, 0xAD, 0xD8},
     0x12345678,
     0xAB,
     32,
     0x12345678,
     0xD5,
     kKeep},
};

TEST(Shift, DoubleShifts) {
    for (const DoubleShiftCase &c : kDoubleShiftCases) {
        SCOPED_TRACE(c.name);
        setup();
        cpu_state.regs[REG_EAX] = c.eax;
        cpu_state.regs[REG_EBX] = c.ebx;
        cpu_state.regs[REG_ECX] = c.ecx;
        set_flags(0xD5, kKeep);
        EXPECT_EQ(exec(c.code).jump, 0);
        EXPECT_EQ(cpu_state.regs[REG_EAX], c.eax_out);
        EXPECT_EQ(cpu_state.regs[REG_EBX], c.ebx);
        EXPECT_EQ(flags_byte(), c.flags_out);
        EXPECT_EQ(cpu_state.ovflag, c.ovflag_out);
        EXPECT_EQ(cpu_state.eip, c.code.size());
    }
}

// Memory destinations go through the read-modify-write access; an immediate
// count follows the address bytes.
TEST(Shift, MemoryForms) {
    const struct {
        const char *name;
        std::vector<uint8_t> code;
        uint32_t mem_out;
    } cases[] = {
        {"SHL word [BX],1", {0xD1, 0x27}, 0x80012468},
        {"ROL byte [BX],3", {0xC0, 0x07, 0x03}, 0x800112A1},
        {"SHR word [BX+2],4", {0xC1, 0x6F, 0x02, 0x04}, 0x08001234},
        {"SAR dword [BX],CL=4", {0x66, 0xD3, 0x3F}, 0xF8001123},
        {"SHLD [BX+2],AX,4 (count after the address)", {0x0F, 0xA4, 0x47, 0x02, 0x04}, 0x00101234},
        {"SHRD word [BX],AX,CL=4", {0x0F, 0xAD, 0x07}, 0x8001A123},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        cpu_state.regs[REG_EBX] = 0x10;
        cpu_state.regs[REG_EAX] = 0xA;
        cpu_state.regs[REG_ECX] = 4;
        memory_write32(kData + 0x10, 0x80011234);
        EXPECT_EQ(exec(c.code).jump, 0);
        EXPECT_EQ(memory_read32(kData + 0x10), c.mem_out);
        EXPECT_EQ(cpu_state.eip, c.code.size());
    }
}

// A masked count of 0 still writes the operand back, so a read-only segment
// faults; nothing is written and no flag changes.
TEST(Shift, CountZeroStillWritesMemoryBack) {
    const std::vector<uint8_t> cases[] = {
        {0xD3, 0x27},             // SHL word [BX],CL
        {0xC0, 0x07, 0x00},       // ROL byte [BX],0
        {0x66, 0x0F, 0xAD, 0x07}, // SHRD [BX],EAX,CL
    };
    for (const auto &code : cases) {
        SCOPED_TRACE(int(code[0]));
        setup();
        cpu_state.regs[REG_EBX] = 0x10;
        cpu_state.regs[REG_ECX] = 32;
        memory_write32(kData + 0x10, 0x12345678);
        EXPECT_EQ(first_fault_with_readonly_ds(code), EXC_GP);
        EXPECT_EQ(memory_read32(kData + 0x10), 0x12345678u);
    }
}

// By one 2/7; by count 5+k/8+k with k the masked count; SHLD/SHRD 3/7.
TEST(Shift, ClocksPerForm) {
    const struct {
        const char *name;
        std::vector<uint8_t> code;
        uint32_t cl;
        int32_t clocks;
    } cases[] = {
        {"SHL AL,1", {0xD0, 0xE0}, 0, 2},
        {"SHL byte [BX],1", {0xD0, 0x27}, 0, 7},
        {"SHL AL,CL=3", {0xD2, 0xE0}, 3, 8},
        {"SHL byte [BX],CL=3", {0xD2, 0x27}, 3, 11},
        {"SHL AX,CL=35 (masked 3)", {0xD3, 0xE0}, 35, 8},
        {"SHL EAX,CL=32 (masked 0)", {0x66, 0xD3, 0xE0}, 32, 5},
        {"ROL AL,5", {0xC0, 0xC0, 0x05}, 0, 10},
        {"ROL word [BX],5", {0xC1, 0x07, 0x05}, 0, 13},
        {"SHLD AX,BX,4", {0x0F, 0xA4, 0xD8, 0x04}, 0, 3},
        {"SHLD [BX],AX,4", {0x0F, 0xA4, 0x07, 0x04}, 0, 7},
        {"SHRD [BX],AX,CL", {0x0F, 0xAD, 0x07}, 9, 7},
        {"SHRD EAX,EBX,CL", {0x66, 0x0F, 0xAD, 0xD8}, 9, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        cpu_state.regs[REG_EBX] = 0x10;
        cpu_state.regs[REG_ECX] = c.cl;
        EXPECT_EQ(exec(c.code).clocks, c.clocks);
    }
}

} // namespace
