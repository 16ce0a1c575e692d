// MMX instructions through the guest: the gates, the register aliasing with
// the x87 file, the element operations at their limits, the shift groups and
// the width of every memory access.
#include <gtest/gtest.h>

#include "cpu/cpuid.h"
#include "tests/fpu_simd/simd_fixture.h"
#include "tests/fpu_simd/x87_fixture.h"

namespace {

using namespace simdtest;

// Every opcode the MMX family fills in the 0F map.
const uint8_t kMmxOpcodes[] = {0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6E,
                               0x6F, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x7E, 0x7F, 0xD1, 0xD2, 0xD3,
                               0xD5, 0xD8, 0xD9, 0xDB, 0xDC, 0xDD, 0xDF, 0xE1, 0xE2, 0xE5, 0xE8, 0xE9, 0xEB,
                               0xEC, 0xED, 0xEF, 0xF1, 0xF2, 0xF3, 0xF5, 0xF8, 0xF9, 0xFA, 0xFC, 0xFD, 0xFE};
// The entries are single bytes, so the size in bytes is the number of opcodes; adding or dropping
// one means changing 52 as well.
static_assert(sizeof kMmxOpcodes == 52);

// The mixed rows pin the order of the checks: with TS set, a missing feature or EM must still give
// #UD, and only a TS that gets past both gives #NM.
TEST(MmxGate, EveryHandlerChecksFeatureThenEmThenTs) {
    struct {
        const char *name;
        bool mmx;
        uint32_t cr0_bits;
        uint32_t vector; // 0: runs
    } cases[] = {
        {"no MMX", false, 0, EXC_UD}, {"no MMX, TS", false, CR0_TS, EXC_UD},
        {"EM", true, CR0_EM, EXC_UD}, {"EM and TS", true, CR0_EM | CR0_TS, EXC_UD},
        {"TS", true, CR0_TS, EXC_NM}, {"open", true, 0, 0},
    };
    const int32_t delivery = delivery_clocks();
    for (const auto &c : cases) {
        for (uint8_t op : kMmxOpcodes) {
            SCOPED_TRACE(testing::Message() << c.name << " 0F " << std::hex << int(op));
            setup();
            // Nothing in this test puts the bit back; the rows with MMX present rely on setup() to
            // restore it.
            if (!c.mmx) cpuid_info.features &= ~CPUID_EDX_MMX;
            cpu_state.cr0 |= c.cr0_bits;
            // One encoding serves every opcode. ModRM C1h is a register form, and for 71h to 73h
            // its reg field is 0, a shift that does nothing, with the 00h as its count byte. EMMS
            // (77h) ends before the ModRM.
            const insn::Outcome out = exec({0x0F, op, rr(0, 1), 0x00});
            if (c.vector) {
                EXPECT_TRUE(insn::delivered(c.vector));
                // A refusal at the gate costs the delivery alone, without the instruction's 2
                // clocks, and comes before MMX mode is entered.
                EXPECT_EQ(out.clocks, delivery);
                EXPECT_EQ(cpu_state.mmx_mode, 0);
            } else {
                EXPECT_FALSE(out.faulted);
                EXPECT_EQ(out.clocks, 2);
                // EMMS passes the same gate but leaves MMX mode, so it is the one opcode that ends
                // with 0.
                EXPECT_EQ(cpu_state.mmx_mode, op == 0x77 ? 0 : 1);
            }
        }
    }
}

// All 64 bits of want are compared, so the elements a case leaves at zero are checked too.
struct ElementCase {
    const char *name;
    Bytes code; // operates on MM0 (P) and MM1 (Q)
    uint64_t p, q, want;
};

// Shift counts are the whole 64-bit Q: with 100000000h, PSRLQ must clear P, while a count cut to
// its low dword would be 0 and keep it. PSRAW by 16 exceeds the element's 15, so each word becomes
// its sign: 8000h gives FFFFh and 7FFFh gives 0.
TEST(MmxElements, LimitsAndSaturation) {
    // In PMADDWD each product is (-32768) squared, 40000000h, and the two add up to 80000000h,
    // which is not saturated. PACKUSWB takes signed words: FF80h is -128 and gives 00h, 0180h is
    // 384 and gives FFh. PACKSSDW puts P's two dwords in the low words and Q's in the high ones.
    const ElementCase cases[] = {
        {"PADDSB 7F+01", {0x0F, 0xEC, rr(0, 1)}, 0x7F, 0x01, 0x7F},
        {"PADDSB 80+FF", {0x0F, 0xEC, rr(0, 1)}, 0x80, 0xFF, 0x80},
        {"PADDUSB FF+01", {0x0F, 0xDC, rr(0, 1)}, 0xFF, 0x01, 0xFF},
        {"PADDB wraps", {0x0F, 0xFC, rr(0, 1)}, 0xFF, 0x01, 0x00},
        {"PSUBUSW 1-2", {0x0F, 0xD9, rr(0, 1)}, 0x0001, 0x0002, 0x0000},
        {"PSUBSW 8000-1", {0x0F, 0xE9, rr(0, 1)}, 0x8000, 0x0001, 0x8000},
        {"PACKSSWB 0180h", {0x0F, 0x63, rr(0, 1)}, 0x0180, 0, 0x7F},
        {"PACKUSWB FF80h and 0180h", {0x0F, 0x67, rr(0, 1)}, 0x0180FF80, 0, 0xFF00},
        {"PACKSSDW", {0x0F, 0x6B, rr(0, 1)}, 0xFFFF000000012345, 0x80000000, 0x0000800080007FFF},
        {"PMADDWD 8000h x4", {0x0F, 0xF5, rr(0, 1)}, 0x80008000, 0x80008000, 0x80000000},
        {"PMULLW", {0x0F, 0xD5, rr(0, 1)}, 0x7FFF, 0x7FFF, 0x0001},
        {"PMULHW", {0x0F, 0xE5, rr(0, 1)}, 0x8000, 0x8000, 0x4000},
        {"PCMPGTB signed", {0x0F, 0x64, rr(0, 1)}, 0x0180, 0x007F, 0xFF00},
        {"PCMPEQW", {0x0F, 0x75, rr(0, 1)}, 0x1234000000001234, 0x1234000000005678, 0xFFFFFFFFFFFF0000},
        {"PSRAW by 16", {0x0F, 0xE1, rr(0, 1)}, 0x80007FFF, 16, 0xFFFF0000},
        {"PSRLQ, count upper dword 1", {0x0F, 0xD3, rr(0, 1)}, ~0ull, 0x100000000, 0},
        {"PSRAD by 0", {0x0F, 0xE2, rr(0, 1)}, 0x80000001FFFFFFFF, 0, 0x80000001FFFFFFFF},
        {"PSLLD by 31", {0x0F, 0xF2, rr(0, 1)}, 0x0000000300000001, 31, 0x8000000080000000},
        {"PANDN", {0x0F, 0xDF, rr(0, 1)}, 0xF0F0, 0xFFFF, 0x0F0F},
        {"PUNPCKLBW", {0x0F, 0x60, rr(0, 1)}, 0x0403020100, 0x1413121110, 0x1303120211011000},
        {"PUNPCKHDQ", {0x0F, 0x6A, rr(0, 1)}, 0xAAAAAAAA00000000, 0xBBBBBBBB00000000, 0xBBBBBBBBAAAAAAAA},
        {"MOVQ MM0,MM1", {0x0F, 0x6F, rr(0, 1)}, 1, 0x123456789ABCDEF0, 0x123456789ABCDEF0},
        {"MOVQ MM0,MM1 (store form)", {0x0F, 0x7F, rr(1, 0)}, 0x1, 0x55, 0x55},
    };
    for (const ElementCase &c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        mm(0) = c.p;
        mm(1) = c.q;
        EXPECT_FALSE(exec(c.code).faulted);
        EXPECT_EQ(mm(0), c.want);
        // The code starts at IP 0, so EIP equal to its length shows that decoding took exactly
        // these bytes.
        EXPECT_EQ(cpu_state.eip, c.code.size());
    }
}

// Source and destination are one register, so both operands must be read before any part of the
// result is written.
TEST(MmxElements, SameRegisterUsesValuesBefore) {
    setup();
    mm(2) = 0x0000000100000002;
    exec({0x0F, 0x62, rr(2, 2)}); // PUNPCKLDQ MM2, MM2
    EXPECT_EQ(mm(2), 0x0000000200000002u);
    mm(2) = 0x00FF;
    exec({0x0F, 0xF5, rr(2, 2)}); // PMADDWD MM2, MM2
    // Only the low word is non-zero: 255 * 255 = 65025 = FE01h.
    EXPECT_EQ(mm(2), 0xFE01u);
}

// F1h and 31h differ only in mod: both mean /6 on MM1. Read as an ordinary memory form, 31h would
// address [BX+DI]; here it still names the register.
TEST(MmxShiftGroups, ModFieldIgnoredAndCountFollowsModrm) {
    struct {
        const char *name;
        Bytes code;
        uint64_t want_mm1;
    } cases[] = {
        {"PSLLW MM1,3 (F1h)", {0x0F, 0x71, 0xF1, 3}, 0x0008000800080008},
        {"PSLLW MM1,3 (31h, no address bytes)", {0x0F, 0x71, 0x31, 3}, 0x0008000800080008},
        {"PSRAD MM1,40 (E1h)", {0x0F, 0x72, 0xE1, 40}, 0},
        {"PSRLQ MM1,16 (D1h)", {0x0F, 0x73, 0xD1, 16}, 0x0000000100010001},
        {"/0 does nothing", {0x0F, 0x71, 0xC1, 3}, 0x0001000100010001},
        {"/7 does nothing", {0x0F, 0x73, 0xF9, 3}, 0x0001000100010001},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        mm(1) = 0x0001000100010001;
        EXPECT_FALSE(exec(c.code).faulted);
        EXPECT_EQ(mm(1), c.want_mm1);
        // Two opcode bytes, ModRM and count: the count is consumed even by the forms that do
        // nothing.
        EXPECT_EQ(cpu_state.eip, 4u);
    }
}

// Unlike /0 and /7, which do nothing, /4 raises #UD, and only after the switch to MMX mode, so TOP
// and the mode change although the instruction fails.
TEST(MmxShiftGroups, Group14Slash4IsUndefinedAfterEntry) {
    const int32_t delivery = delivery_clocks();
    setup();
    // A non-zero TOP makes the reset to 0 visible.
    x87test::load_stack({1.0}); // TOP = 7
    ASSERT_EQ(cpu_state.fpu_top, 7u);
    const insn::Outcome out = exec({0x0F, 0x73, 0xE1, 4});
    EXPECT_TRUE(insn::delivered(EXC_UD));
    // The 2 clocks are charged on top of the delivery, unlike a refusal at the gate.
    EXPECT_EQ(out.clocks, 2 + delivery);
    EXPECT_EQ(cpu_state.fpu_top, 0u);
    EXPECT_EQ(cpu_state.mmx_mode, 1);
}

// ---- Aliasing with the x87 unit ------------------------------------------------------------

const uint16_t kEnv = 0x400; // FNSTENV area (14 bytes, 16-bit layout: tag word at +4)

TEST(MmxAliasing, MovdAfterFninitValidatesEveryRegister) {
    setup();
    cpu_state.regs[REG_EAX] = 0x89ABCDEF;
    // FNINIT empties all eight tags first, so the valid tags seen afterwards come from the MOVD,
    // which names MM3 alone.
    x87test::run(x87test::code({x87test::kFninit, {0x0F, 0x6E, rr(3, 0)}, x87test::mem(0xD9, 6, kEnv)}));
    // MOVD clears the upper dword of the MMX register.
    EXPECT_EQ(mm(3), 0x89ABCDEFu);
    // Tags are kept valid; the stored tag word reads the contents, and an
    // exponent field of all ones is special (10) in every register.
    EXPECT_EQ(x87test::data16(kEnv + 4), 0xAAAA);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(cpu_state.fpu_reg[i].sign_exponent, 0xFFFF) << i;
        EXPECT_EQ(cpu_state.fpu_tag[i], 0u) << i;
    }
    EXPECT_EQ(cpu_state.fpu_top, 0u);
    EXPECT_EQ(x87test::data16(kEnv + 2) & 0x3800, 0);
}

TEST(MmxAliasing, MovqSetsTopToZero) {
    setup();
    x87test::load_stack({2.0});
    ASSERT_EQ(cpu_state.fpu_top, 7u);
    // MOVQ MM0, MM0 moves no new data, which leaves only the effects of entering MMX mode.
    exec({0x0F, 0x6F, rr(0, 0)});
    EXPECT_EQ(cpu_state.fpu_top, 0u);
    // The slot FLD wrote became MM7: its significand is 2.0's.
    EXPECT_EQ(mm(7), 0x8000000000000000u);
}

TEST(MmxAliasing, EmmsEmptiesTheStackAndFldPushesCleanly) {
    setup();
    x87test::put_double(0x500, 3.0);
    // PXOR enters MMX mode and EMMS leaves it. The environment is stored before the FLD, so its
    // tag word shows what EMMS did; the FLD then finds R7 empty and takes TOP from 0 to 7.
    x87test::run(x87test::code({x87test::kFninit,
                                {0x0F, 0xEF, rr(0, 0)},
                                {0x0F, 0x77},
                                x87test::mem(0xD9, 6, kEnv),
                                x87test::fld64(0x500)}));
    EXPECT_EQ(x87test::data16(kEnv + 4), 0xFFFF);
    EXPECT_EQ(cpu_state.mmx_mode, 0);
    EXPECT_EQ(cpu_state.fpu_top, 7u);
    EXPECT_EQ(cpu_state.fpu_status & 0x41, 0); // neither SF nor IE
    EXPECT_EQ(x87test::st_double(0), 3.0);
}

// PXOR left every tag valid and TOP at 0, so the push lands on R7, which is not empty.
TEST(MmxAliasing, FldAfterMmxWithoutEmmsOverflows) {
    setup();
    x87test::put_double(0x500, 3.0);
    x87test::run(x87test::code({x87test::kFninit, {0x0F, 0xEF, rr(0, 0)}, x87test::fld64(0x500)}));
    EXPECT_EQ(cpu_state.fpu_status & 0x41, 0x41); // stack fault, invalid
}

TEST(MmxAliasing, LoadThatFaultsHasEnteredMmxMode) {
    setup();
    x87test::run(x87test::kFninit);
    insn::enter_protected(0);
    // The limit admits the first dword of the operand but not the second.
    cpu_state.sreg_cache[SEG_DS] = insn::data_segment(insn::kData, kOperand + 3);
    mm(0) = 0x1111;
    EXPECT_EQ(exec_protected({0x0F, 0x6F, mbx(0)}), EXC_GP); // MOVQ MM0, [BX]: beyond the limit
    EXPECT_EQ(cpu_state.mmx_mode, 1);
    // R5 is not the register being loaded; its tag and exponent show that entry touched the whole
    // file before the fault, while MM0 keeps its value.
    EXPECT_EQ(cpu_state.fpu_tag[5], 0u);
    EXPECT_EQ(cpu_state.fpu_reg[5].sign_exponent, 0xFFFF);
    EXPECT_EQ(mm(0), 0x1111u);
}

// ---- Memory access widths -----------------------------------------------------------------

TEST(MmxMemory, AccessWidthsAndOrder) {
    // A 64-bit operand is expected as two dword accesses, even for PUNPCKLDQ, which uses only the
    // lower one; MOVD makes a single access.
    expect_accesses(
        {
            {"PADDB two dword reads", {0x0F, 0xFC, mbx(0)}, dwords('r', 8)},
            {"PUNPCKLDQ reads both dwords", {0x0F, 0x62, mbx(0)}, dwords('r', 8)},
            {"PSRLW count from memory", {0x0F, 0xD1, mbx(0)}, dwords('r', 8)},
            {"MOVD load", {0x0F, 0x6E, mbx(0)}, dwords('r', 4)},
            {"MOVD store", {0x0F, 0x7E, mbx(0)}, dwords('w', 4)},
            {"MOVQ load", {0x0F, 0x6F, mbx(0)}, dwords('r', 8)},
            {"MOVQ store", {0x0F, 0x7F, mbx(0)}, dwords('w', 8)},
        },
        [] { setup(); });
}

TEST(MmxMemory, MemoryOperandValues) {
    setup();
    put32(kOperand, 0x11223344);
    put32(kOperand + 4, 0x55667788);
    mm(0) = 0xAAAAAAAABBBBBBBB;
    exec({0x0F, 0x62, mbx(0)}); // PUNPCKLDQ: uses the low dword only
    EXPECT_EQ(mm(0), 0x11223344BBBBBBBBu);
    exec({0x0F, 0x6F, mbx(1)});
    EXPECT_EQ(mm(1), 0x5566778811223344u);
    mm(2) = 0xCAFEF00D12345678;
    exec({0x0F, 0x7E, mbx(2)});
    EXPECT_EQ(get32(kOperand), 0x12345678u);
    // The neighbouring dword survives, so the MOVD store wrote four bytes and no more.
    EXPECT_EQ(get32(kOperand + 4), 0x55667788u);
    cpu_state.regs[REG_ECX] = 0xDEADBEEF;
    // For 7Eh the reg field names the MMX source and r/m the destination, the reverse of 6Eh.
    exec({0x0F, 0x7E, rr(2, 1)}); // MOVD ECX, MM2
    EXPECT_EQ(cpu_state.regs[REG_ECX], 0x12345678u);
}

TEST(MmxMemory, FaultOnTheSecondDwordLeavesTheRegister) {
    setup();
    insn::enter_protected(0);
    // The second dword starts inside the segment, at +4, but its last two bytes lie past the limit
    // at +5.
    cpu_state.sreg_cache[SEG_DS] = insn::data_segment(insn::kData, kOperand + 5);
    mm(0) = 0x77;
    // PUNPCKLDQ MM0, [BX]: the second dword is outside the limit.
    EXPECT_EQ(exec_protected({0x0F, 0x62, mbx(0)}), EXC_GP);
    // The low dword, the only one the result needs, was readable, yet MM0 must not change until
    // the whole operand has been read.
    EXPECT_EQ(mm(0), 0x77u);
}

} // namespace
