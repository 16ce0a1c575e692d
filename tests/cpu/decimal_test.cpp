// Decimal adjust: DAA DAS AAA AAS AAM AAD. None of them touches `ovflag` or
// the upper half of EAX.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/alu_harness.h"

namespace {

using namespace alu_harness;

// Runs each decimal-adjust instruction from a known AX and flag byte and compares the whole result
// with a table row. The adjust cases go through one loop that starts afresh with setup() for each
// row, so rows can't affect each other. AAM with base 0 has its own test because it faults instead
// of giving a result, and a second table pins the clocks.
struct AdjustCase {
    const char *name;
    std::vector<uint8_t> code;
    uint16_t ax;
    // Laid out as the low byte of EFLAGS: CF 01h, PF 04h, AF 10h, ZF 40h, SF 80h.
    uint8_t flags_in;
    uint16_t ax_out;
    // Compared as a whole byte, so flags that must survive are pinned too: AAA 0005h turns C5h
    // into C4h, losing only CF.
    uint8_t flags_out;
};

// For DAA 9Ah, the low digit Ah exceeds 9, so adding 6 gives A0h and sets AF; 9Ah exceeds 99h, so
// adding 60h wraps AL to 00h and sets CF. With ZF and PF that makes 55h.
const AdjustCase kAdjustCases[] = {
    {"DAA 11h with AF", {0x27}, 0x0011, 0x10, 0x0017, 0x14},
    {"DAA 9Ah", {0x27}, 0x009A, 0x00, 0x0000, 0x55},
    {"DAA FAh carries from the first step", {0x27}, 0x00FA, 0x00, 0x0060, 0x15},
    {"DAA 0Fh clears bits 3 and 5", {0x27}, 0x000F, 0x28, 0x0015, 0x10},
    {"DAS 03h with AF keeps the first borrow", {0x2F}, 0x0003, 0x10, 0x00FD, 0x91},
    {"DAS 9Ah", {0x2F}, 0x009A, 0x00, 0x0034, 0x11},
    {"DAS 00h with CF", {0x2F}, 0x0000, 0x01, 0x00A0, 0x85},
    {"AAA 000Bh", {0x37}, 0x000B, 0x00, 0x0101, 0x11},
    {"AAA 00FFh", {0x37}, 0x00FF, 0x00, 0x0205, 0x11},
    {"AAA 0005h keeps SF ZF PF", {0x37}, 0x0005, 0xC5, 0x0005, 0xC4},
    {"AAS 0200h with AF", {0x3F}, 0x0200, 0x10, 0x000A, 0x11},
    {"AAS 0005h with AF", {0x3F}, 0x0005, 0x10, 0xFE0F, 0x11},
    {"AAS 0009h keeps bits 3 and 5", {0x3F}, 0x0009, 0x29, 0x0009, 0x28},
    {"AAM 4Fh base 10", {0xD4, 0x0A}, 0x004F, 0x11, 0x0709, 0x05},
    {"AAM keeps CF and bits 1 3 5", {0xD4, 0x0A}, 0x0000, 0x29, 0x0000, 0x6D},
    {"AAM base 16", {0xD4, 0x10}, 0x00FF, 0x00, 0x0F0F, 0x04},
    {"AAD 0709h base 10", {0xD5, 0x0A}, 0x0709, 0x11, 0x004F, 0x01},
    {"AAD 0203h base 16", {0xD5, 0x10}, 0x0203, 0x00, 0x0023, 0x00},
    {"AAD base 0", {0xD5, 0x00}, 0x0580, 0x00, 0x0080, 0x80},
};

TEST(Decimal, Adjust) {
    for (const AdjustCase &c : kAdjustCases) {
        SCOPED_TRACE(c.name);
        setup();
        // The ABCDh pattern shows a borrow or carry escaping AX, as AAS 0005h could when it
        // borrows through AH.
        cpu_state.regs[REG_EAX] = 0xABCD0000u | c.ax;
        set_flags(c.flags_in, 0x80);
        const Outcome out = exec(c.code);
        EXPECT_FALSE(out.faulted);
        EXPECT_EQ(cpu_state.regs[REG_EAX], 0xABCD0000u | c.ax_out);
        EXPECT_EQ(flags_byte(), c.flags_out);
        // Starts nonzero, so an instruction that cleared it would fail here.
        EXPECT_EQ(cpu_state.ovflag, 0x80u);
    }
}

TEST(Decimal, AamBaseZeroRaisesDivideError) {
    setup();
    cpu_state.regs[REG_EAX] = 0x1234;
    set_flags(0x95, 1);
    const Outcome out = exec({0xD4, 0x00});
    EXPECT_TRUE(out.faulted);
    EXPECT_EQ(testbus::stack_word(0), 0u); // points at the AAM
    // The divide error must come before AL or AH is written.
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0x1234u);
    // A 16-bit interrupt frame holds IP, CS and FLAGS, which puts FLAGS at offset 4.
    EXPECT_EQ(testbus::stack_word(4) & 0xFF, 0x97u); // the flags as they were (bit 1 set)
}

// AAM and AAD carry their base as a second code byte, here 10.
const ClockCase kClockCases[] = {
    {"DAA", {0x27}, 3}, {"DAS", {0x2F}, 3},        {"AAA", {0x37}, 3},
    {"AAS", {0x3F}, 3}, {"AAM", {0xD4, 0x0A}, 16}, {"AAD", {0xD5, 0x0A}, 14},
};

TEST(Decimal, ClocksPerForm) {
    for (const auto &c : kClockCases)
        expect_case(c);
}

} // namespace
