// SSE2 through the guest: the gate (SSE-handled 66 slots on an SSE-only
// model, MOVNTI without the CR0 tests, 0F C3 in 16-bit code), prefix routing
// to the SSE2 maps, the double-precision and integer handlers at their
// edges, the MMX forms' entry into MMX mode, MASKMOVDQU's store, and the
// width and order of every memory access.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cpu/cpuid.h"
#include "tests/cpu/segment_tables.h"
#include "tests/fpu_simd/simd_fixture.h"
#include "tests/fpu_simd/x87_fixture.h"

namespace {

using namespace simdtest;

// Fills words from word 0 upward and leaves the rest zero, because `x` is value-initialised:
// xmm_w({1}) is 1 in word 0 and seven zero words, and xmm_w({}) is a zero register. The index is
// not checked, so a list must hold at most eight words.
XmmRegister xmm_w(std::initializer_list<uint16_t> words) {
    XmmRegister x{};
    int i = 0;
    for (uint16_t w : words)
        x.w[i++] = w;
    return x;
}
// The register starts uninitialised, which is fine because memset covers the full 16 bytes.
XmmRegister xmm_bytes(uint8_t fill) {
    XmmRegister x;
    std::memset(&x, fill, 16);
    return x;
}

// Bit 51 separates the two NaN kinds. It is set in kQNaN and clear in kSNaN, whose nonzero low bit
// keeps it from being an infinity. Quietening sets bit 51, so kSNaN becomes 7FF8000000000001h in
// the results below.
const uint64_t kQNaN = 0x7FF8000000000000, kSNaN = 0x7FF0000000000001, kInf = 0x7FF0000000000000;
const uint64_t kOnes = ~0ull;

// RC sits in bits 13 and 14 of MXCSR: 0 is nearest, 1 down, 2 up, 3 toward zero. The other MXCSR
// bits are kept. `rc` must be 0 to 3, since a larger value would spill into bit 15.
void set_rc(uint32_t rc) {
    cpu_state.mxcsr = (cpu_state.mxcsr & ~0x6000u) | rc << 13;
}

// ---- Gates ---------------------------------------------------------------------------------

TEST(Sse2Gate, SseOnlyModelRunsTheSseSlotsAndRejectsTheRest) {
    // These slots carry a 66, F3 or F2 prefix and must still run when the model has SSE without
    // SSE2. Opcodes 13, 17, 2B and E7 are given a memory operand because they are stores that have
    // no register form.
    const Bytes sse_slots[] = {
        {0x66, 0x0F, 0x10, rr(0, 1)}, {0x66, 0x0F, 0x11, rr(0, 1)}, {0x66, 0x0F, 0x12, rr(0, 1)},
        {0x66, 0x0F, 0x13, mbx(0)},   {0x66, 0x0F, 0x16, rr(0, 1)}, {0x66, 0x0F, 0x17, mbx(0)},
        {0x66, 0x0F, 0x28, rr(0, 1)}, {0x66, 0x0F, 0x29, rr(0, 1)}, {0x66, 0x0F, 0x2B, mbx(0)},
        {0x66, 0x0F, 0x54, rr(0, 1)}, {0x66, 0x0F, 0x55, rr(0, 1)}, {0x66, 0x0F, 0x56, rr(0, 1)},
        {0x66, 0x0F, 0x57, rr(0, 1)}, {0x66, 0x0F, 0x6F, rr(0, 1)}, {0x66, 0x0F, 0x7F, rr(0, 1)},
        {0x66, 0x0F, 0xDB, rr(0, 1)}, {0x66, 0x0F, 0xE7, mbx(0)},   {0xF3, 0x0F, 0x6F, rr(0, 1)},
        {0xF3, 0x0F, 0x7F, rr(0, 1)}, {0xF2, 0x0F, 0xF0, rr(0, 1)},
    };
    // The rejected set mixes prefixed forms with 0F 5A, 0F 5B and 0F D4, which need SSE2 although
    // they carry no prefix at all. 66 0F C3 belongs here as well: it is MOVNTI, which a model
    // without the SSE2 feature must refuse.
    const Bytes sse2_slots[] = {
        {0x66, 0x0F, 0x58, rr(0, 1)},    {0xF2, 0x0F, 0x10, rr(0, 1)}, {0x66, 0xF3, 0x0F, 0x58, rr(0, 1)},
        {0x0F, 0x5A, rr(0, 1)},          {0x0F, 0x5B, rr(0, 1)},       {0xF3, 0x0F, 0x7E, rr(0, 1)},
        {0x66, 0x0F, 0xFC, rr(0, 1)},    {0x0F, 0xD4, rr(0, 1)},       {0x66, 0x0F, 0x73, rr(3, 1), 1},
        {0x66, 0x0F, 0xC2, rr(0, 1), 0}, {0x66, 0x0F, 0xF7, rr(0, 1)}, {0x66, 0x0F, 0x2A, rr(0, 1)},
        {0xF2, 0x0F, 0x7C, rr(0, 1)},    {0x66, 0x0F, 0x79, rr(0, 1)}, {0x66, 0x0F, 0xC3, mbx(0)},
    };
    // The cost of delivering an exception is measured once, before the loops. Every iteration
    // calls setup() again, so state left by the measurement does not reach the instruction under
    // test.
    const int32_t delivery = delivery_clocks();
    for (const Bytes &code : sse_slots) {
        // Each entry of this table has exactly one prefix, so index 2 is the opcode. The SSE2
        // table mixes prefix counts, which is why its trace prints three bytes.
        SCOPED_TRACE(testing::Message() << "SSE slot " << std::hex << int(code[0]) << " " << int(code[2]));
        setup();
        const insn::Outcome out = exec(code);
        EXPECT_FALSE(out.faulted);
        // Loads, stores and logic forms are held to the same cost of 2 clocks.
        EXPECT_EQ(out.clocks, 2);
    }
    for (const Bytes &code : sse2_slots) {
        SCOPED_TRACE(testing::Message() << "SSE2 slot " << std::hex << int(code[0]) << " " << int(code[1])
                                        << " " << int(code[2]));
        setup();
        // Four different dwords act as a marker. The comparison after the fault then shows that a
        // rejected instruction wrote no part of its destination.
        cpu_state.xmm[0] = xmm_of(1, 2, 3, 4);
        const insn::Outcome out = exec(code);
        EXPECT_TRUE(insn::delivered(EXC_UD));
        // The total equals the bare delivery cost, so an opcode stopped at the feature gate
        // charges nothing of its own. Faults found later, inside a handler, are expected to cost 2
        // clocks more.
        EXPECT_EQ(out.clocks, delivery);
        EXPECT_TRUE(same(cpu_state.xmm[0], xmm_of(1, 2, 3, 4)));
    }
}

// The MMX form (0F D4) faults before its entry into MMX mode.
TEST(Sse2Gate, UndefinedBeforeDeviceNotAvailableWithNoClock) {
    expect_cr0_gate({{0x66, 0x0F, 0x58, mbx(0)}, {0x66, 0x0F, 0xFC, mbx(0)}, {0x0F, 0xD4, rr(0, 1)}},
                    xmm_d(1, 2), setup_later_families);
}

// MOVNTI stores a general register and touches no XMM or x87 state, so the CR0 bits that guard
// that state do not apply to it. In 16-bit code the 66 prefix selects the 32-bit operand size,
// while in 32-bit code that size is the default. Each part starts from a new setup because the
// earlier parts change the CPU mode, the feature bits or, by faulting, the execution state.
TEST(Sse2Gate, MovntiIgnoresCr0AndIsUndefinedIn16BitCodeWithout66) {
    setup_later_families();
    // On an ordinary SSE instruction EM would raise #UD and TS would raise #NM. With both set, a
    // leftover check of either bit would show up as a fault here.
    cpu_state.cr0 |= CR0_TS | CR0_EM;
    cpu_state.regs[REG_EAX] = 0xCAFEF00D;
    const insn::Outcome out = exec({0x66, 0x0F, 0xC3, mbx(0)}); // MOVNTI [BX], EAX
    EXPECT_FALSE(out.faulted);
    EXPECT_EQ(out.clocks, 2);
    EXPECT_EQ(get32(kOperand), 0xCAFEF00Du);

    // Flat 32-bit code: 0F C3 without a prefix is MOVNTI there.
    pm::setup();
    // This part does not go through setup_later_families, so the feature bit has to be added by
    // hand. Without it MOVNTI would end in #UD.
    cpuid_info.features |= CPUID_EDX_SSE2;
    // The bytes are poked at the address that EIP receives next. ModRM 03h is mod 0, reg 0, rm 3,
    // which means EAX to [EBX] with 32-bit addressing. The segments are flat, so the store can be
    // read back at linear 20000h.
    testbus::poke(0x10000, {0x0F, 0xC3, 0x03}); // MOVNTI [EBX], EAX
    cpu_state.eip = 0x10000;
    cpu_state.regs[REG_EBX] = 0x20000;
    cpu_state.regs[REG_EAX] = 0x12345678;
    EXPECT_EQ(testbus::step(), 0);
    EXPECT_EQ(memory_read32(0x20000), 0x12345678u);

    setup_later_families();
    exec({0x0F, 0xC3, mbx(0)}); // 16-bit code, no 66: the 16-bit half is empty
    EXPECT_TRUE(insn::delivered(EXC_UD));

    setup_later_families();
    // The 66 prefix stays in place, so the register operand is what makes this encoding undefined.
    exec({0x66, 0x0F, 0xC3, rr(0, 1)}); // register form
    EXPECT_TRUE(insn::delivered(EXC_UD));

    setup_later_families();
    // The instruction below is the same one that succeeded at the top of the test. Clearing this
    // one bit is the difference, so the #UD comes from the feature check.
    cpuid_info.features &= ~CPUID_EDX_SSE2;
    exec({0x66, 0x0F, 0xC3, mbx(0)});
    EXPECT_TRUE(insn::delivered(EXC_UD));
}

// ---- Routing -------------------------------------------------------------------------------

TEST(Sse2Routing, PrefixedSlotsOfTheSse2Maps) {
    // The values tell the candidates apart. A packed add gives (11, 22) and a scalar add (11, 2),
    // so the high lane shows which ran. MOVSD gives (10, 2), whereas MOVSS would leave (1, 2),
    // because the low dwords of 1.0 and 10.0 are both zero.
    const XmmRegister d = xmm_d(1, 2), s = xmm_d(10, 20);
    const XmmCase cases[] = {
        {"66 F3 0F 58 runs ADDPD (the 66 map wins)", {0x66, 0xF3, 0x0F, 0x58, rr(0, 1)}, d, s, xmm_d(11, 22)},
        {"F3 66 0F 58 likewise", {0xF3, 0x66, 0x0F, 0x58, rr(0, 1)}, d, s, xmm_d(11, 22)},
        {"F2 0F 10 runs MOVSD", {0xF2, 0x0F, 0x10, rr(0, 1)}, d, s, xmm_d(10, 2)},
        {"F2 0F 58 runs ADDSD", {0xF2, 0x0F, 0x58, rr(0, 1)}, d, s, xmm_d(11, 2)},
        {"F3 F2 0F 10: the last REP prefix decides (MOVSD)",
         {0xF3, 0xF2, 0x0F, 0x10, rr(0, 1)},
         d,
         s,
         xmm_d(10, 2)},
    };
    run_xmm_cases(cases, setup_later_families);
}

// ---- Double precision -------------------------------------------------------------------------

TEST(Sse2Double, RegisterForms) {
    // nan_one holds a NaN in lane 0 and 1.0 in lane 1, so one CMPPD against ones tests the
    // unordered and the equal case together. EQ gives (0, ones) and NEQ gives (ones, 0). NLT gives
    // ones in both lanes, since "not less" holds for unordered as well as for equal. The LT row
    // compares with 2.0 instead, so that lane 1 has a true result.
    const XmmRegister ab = xmm_d(1, 2), nan_one = xmm_q(kQNaN, dbits(1)), ones = xmm_d(1, 1);
    // MIN and MAX return S when either operand is a NaN or both are zeros, so operand order
    // matters: MAXPD of (NaN, 1) and (3, 0) is (3, 1), and MAXSD of +0 and -0 is -0. Arithmetic
    // works differently. Two NaN operands give the one from D, quietened, and a single NaN is
    // passed on quietened. An invalid operation without a NaN, such as 0 x inf, 0/0 or the root of
    // -1, gives FFF8000000000000h.
    const XmmCase cases[] = {
        {"MAXSD +0, -0 gives -0",
         {0xF2, 0x0F, 0x5F, rr(0, 1)},
         xmm_d(0.0, 5),
         xmm_d(-0.0, 6),
         xmm_d(-0.0, 5)},
        {"MINSD -0, +0 gives +0", {0xF2, 0x0F, 0x5D, rr(0, 1)}, xmm_d(-0.0, 5), xmm_d(0.0, 6), xmm_d(0.0, 5)},
        {"MAXPD NaN in D gives S", {0x66, 0x0F, 0x5F, rr(0, 1)}, nan_one, xmm_d(3, 0), xmm_d(3, 1)},
        {"MAXPD NaN in S gives the NaN", {0x66, 0x0F, 0x5F, rr(0, 1)}, ones, nan_one, nan_one},
        {"MINPD NaN in D gives S", {0x66, 0x0F, 0x5D, rr(0, 1)}, nan_one, xmm_d(3, 0), xmm_d(3, 0)},
        {"CMPPD EQ", {0x66, 0x0F, 0xC2, rr(0, 1), 0}, nan_one, ones, xmm_q(0, kOnes)},
        {"CMPPD LT", {0x66, 0x0F, 0xC2, rr(0, 1), 1}, nan_one, xmm_d(2, 2), xmm_q(0, kOnes)},
        {"CMPPD LE", {0x66, 0x0F, 0xC2, rr(0, 1), 2}, nan_one, ones, xmm_q(0, kOnes)},
        {"CMPPD UNORD", {0x66, 0x0F, 0xC2, rr(0, 1), 3}, nan_one, ones, xmm_q(kOnes, 0)},
        {"CMPPD NEQ", {0x66, 0x0F, 0xC2, rr(0, 1), 4}, nan_one, ones, xmm_q(kOnes, 0)},
        {"CMPPD NLT", {0x66, 0x0F, 0xC2, rr(0, 1), 5}, nan_one, ones, xmm_q(kOnes, kOnes)},
        {"CMPPD NLE", {0x66, 0x0F, 0xC2, rr(0, 1), 6}, nan_one, ones, xmm_q(kOnes, 0)},
        {"CMPPD ORD", {0x66, 0x0F, 0xC2, rr(0, 1), 7}, nan_one, ones, xmm_q(0, kOnes)},
        {"CMPPD +0 = -0",
         {0x66, 0x0F, 0xC2, rr(0, 1), 0},
         xmm_d(0.0, 1),
         xmm_d(-0.0, 1),
         xmm_q(kOnes, kOnes)},
        {"CMPPD 8 writes nothing", {0x66, 0x0F, 0xC2, rr(0, 1), 8}, nan_one, ones, nan_one},
        {"CMPPD 255 writes nothing", {0x66, 0x0F, 0xC2, rr(0, 1), 0xFF}, ab, ones, ab},
        {"CMPSD only the low qword", {0xF2, 0x0F, 0xC2, rr(0, 1), 0}, ab, ab, xmm_q(kOnes, dbits(2))},
        {"ADDPD two NaNs give D quietened",
         {0x66, 0x0F, 0x58, rr(0, 1)},
         xmm_q(kSNaN, 0xFFF8000000000001),
         xmm_q(0xFFF8000000000002, kSNaN),
         xmm_q(0x7FF8000000000001, 0xFFF8000000000001)},
        {"SUBSD NaN in S only",
         {0xF2, 0x0F, 0x5C, rr(0, 1)},
         ab,
         xmm_q(0xFFF0000000000123, 0),
         xmm_q(0xFFF8000000000123, dbits(2))},
        {"MULPD 0 x inf is the default NaN",
         {0x66, 0x0F, 0x59, rr(0, 1)},
         xmm_d(0, 3),
         xmm_q(kInf, dbits(2)),
         xmm_q(0xFFF8000000000000, dbits(6))},
        {"DIVPD by zero and 0/0",
         {0x66, 0x0F, 0x5E, rr(0, 1)},
         xmm_d(1, 0),
         xmm_d(-0.0, 0),
         xmm_q(0xFFF0000000000000, 0xFFF8000000000000)},
        {"SQRTPD of -1 and 4 (D not read)",
         {0x66, 0x0F, 0x51, rr(0, 1)},
         xmm_q(kSNaN, kSNaN),
         xmm_d(-1, 4),
         xmm_q(0xFFF8000000000000, dbits(2))},
        {"SQRTSD keeps the high lane", {0xF2, 0x0F, 0x51, rr(0, 1)}, ab, xmm_d(-0.0, 9), xmm_d(-0.0, 2)},
        {"SHUFPD 03h", {0x66, 0x0F, 0xC6, rr(0, 1), 0x03}, ab, xmm_d(10, 20), xmm_d(2, 20)},
        {"SHUFPD FCh is 00h", {0x66, 0x0F, 0xC6, rr(0, 1), 0xFC}, ab, xmm_d(10, 20), xmm_d(1, 10)},
        {"SHUFPD x0,x0,01h swaps", {0x66, 0x0F, 0xC6, rr(0, 0), 0x01}, ab, ab, xmm_d(2, 1)},
        {"UNPCKLPD", {0x66, 0x0F, 0x14, rr(0, 1)}, ab, xmm_d(10, 20), xmm_d(1, 10)},
        {"UNPCKHPD", {0x66, 0x0F, 0x15, rr(0, 1)}, ab, xmm_d(10, 20), xmm_d(2, 20)},
        {"UNPCKHPD x0,x0", {0x66, 0x0F, 0x15, rr(0, 0)}, ab, ab, xmm_d(2, 2)},
        {"MOVSD register keeps the high lane", {0xF2, 0x0F, 0x10, rr(0, 1)}, ab, xmm_d(7, 8), xmm_d(7, 2)},
        {"MOVSD store form, register", {0xF2, 0x0F, 0x11, rr(1, 0)}, ab, xmm_d(7, 8), xmm_d(7, 2)},
        {"MOVQ F3 0F 7E clears the high qword", {0xF3, 0x0F, 0x7E, rr(0, 1)}, ab, xmm_d(7, 8), xmm_d(7, 0)},
        {"MOVQ 66 0F D6 clears the high qword", {0x66, 0x0F, 0xD6, rr(1, 0)}, ab, xmm_d(7, 8), xmm_d(7, 0)},
        {"CVTPD2PS clears lanes 2 and 3",
         {0x66, 0x0F, 0x5A, rr(0, 1)},
         ab,
         xmm_d(1.5, 1e300),
         xmm_of(fbits(1.5f), 0x7F800000, 0, 0)},
        {"CVTSD2SS keeps lanes 1-3",
         {0xF2, 0x0F, 0x5A, rr(0, 1)},
         xmm_of(1, 2, 3, 4),
         xmm_d(-2.5, 0),
         xmm_of(fbits(-2.5f), 2, 3, 4)},
        {"CVTSD2SS quietens a signalling NaN",
         {0xF2, 0x0F, 0x5A, rr(0, 1)},
         xmm_of(1, 2, 3, 4),
         xmm_q(0x7FF4000000000000, 0),
         xmm_of(0x7FE00000, 2, 3, 4)},
        {"CVTPS2PD", {0x0F, 0x5A, rr(0, 1)}, ab, xmm_floats(0.5f, -3, 9, 9), xmm_d(0.5, -3)},
        {"CVTSS2SD keeps the high lane",
         {0xF3, 0x0F, 0x5A, rr(0, 1)},
         ab,
         xmm_floats(0.25f, 9, 9, 9),
         xmm_d(0.25, 2)},
        {"CVTDQ2PD",
         {0xF3, 0x0F, 0xE6, rr(0, 1)},
         ab,
         xmm_of(uint32_t(-7), 0x7FFFFFFF, 5, 5),
         xmm_d(-7, 2147483647)},
        {"CVTDQ2PS rounds to nearest",
         {0x0F, 0x5B, rr(0, 1)},
         ab,
         xmm_of(16777217, 0x80000000, 3, uint32_t(-1)),
         xmm_floats(16777216.0f, -2147483648.0f, 3, -1)},
        {"CVTTPD2DQ clears the high qword",
         {0x66, 0x0F, 0xE6, rr(0, 1)},
         xmm_of(9, 9, 9, 9),
         xmm_d(-1.9, 2147483647.9),
         xmm_of(uint32_t(-1), 0x7FFFFFFF, 0, 0)},
        {"CVTTPS2DQ, 3.0E9 is indefinite",
         {0xF3, 0x0F, 0x5B, rr(0, 1)},
         ab,
         xmm_floats(3.0e9f, -2.7f, 2.7f, -2147483648.0f),
         xmm_of(0x80000000, uint32_t(-2), 2, 0x80000000)},
    };
    // Some conversion rows sit on exact edges. 16777217 is 2^24 + 1, halfway between two floats,
    // and the tie goes to the even 16777216. 1e300 is too large for a float and becomes infinity,
    // 7F800000h. The signalling NaN 7FF4000000000000h keeps its top fraction bits when narrowed,
    // which puts 200000h in the float fraction, and the quiet bit 400000h is added: 7FE00000h.
    run_xmm_cases(cases, setup_later_families);
}

// COMISD (2F) and UCOMISD (2E) must set the same flags, so both run through one table. A NaN sets
// ZF, PF and CF together, which makes it look equal and below at once, and PF is what tells it
// apart.
TEST(Sse2Double, Comisd) {
    // When `nan` is true, `s` is ignored and XMM1 gets the bits of kSNaN directly. Passing a
    // signalling NaN through a double can quieten it on some hosts.
    struct {
        const char *name;
        double d, s;
        bool nan;
        uint32_t want; // ZF PF CF
    } cases[] = {
        {"NaN", 0, 1, true, FLAG_ZF | FLAG_PF | FLAG_CF},
        {"less", 1, 2, false, FLAG_CF},
        {"equal", 2, 2, false, FLAG_ZF},
        {"+0 and -0", 0.0, -0.0, false, FLAG_ZF},
        {"greater", 3, 2, false, 0},
    };
    for (const Bytes &code : {Bytes{0x66, 0x0F, 0x2F, rr(0, 1)}, Bytes{0x66, 0x0F, 0x2E, rr(0, 1)}}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " 66 0F " << std::hex << int(code[2]));
            setup_later_families();
            cpu_state.xmm[0] = xmm_d(c.d, 0);
            cpu_state.xmm[1] = c.nan ? xmm_q(kSNaN, 0) : xmm_d(c.s, 0);
            expect_comis_flags(code, c.want);
        }
    }
}

// Runs each value through five instructions. CVTSD2SI, CVTPD2DQ and CVTPD2PI follow RC and must
// agree on `rounded`. CVTTSD2SI and CVTTPD2PI ignore RC and must agree on `truncated`.
TEST(Sse2Double, ConversionsToInt32) {
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    // 80000000h is the result for a NaN, an infinity or a value out of range, and it is also the
    // correct answer for -2^31. The range is judged after rounding: 2147483647.5 rounds to
    // 2147483648 in nearest mode and does not fit, while truncation gives 7FFFFFFFh. In the same
    // way 2147483647.9 still fits when RC rounds down.
    struct {
        const char *name;
        uint32_t rc;
        double x;
        uint32_t rounded, truncated;
    } cases[] = {
        {"2.5 nearest", 0, 2.5, 2, 2},
        {"3.5 nearest", 0, 3.5, 4, 3},
        {"-2.5 nearest", 0, -2.5, uint32_t(-2), uint32_t(-2)},
        {"-0.5 nearest", 0, -0.5, 0, 0},
        {"-0.5 down", 1, -0.5, uint32_t(-1), 0},
        {"0.1 up", 2, 0.1, 1, 0},
        {"-1.9 toward zero", 3, -1.9, uint32_t(-1), uint32_t(-1)},
        {"2^31", 0, 2147483648.0, 0x80000000, 0x80000000},
        {"-2^31 - 1", 0, -2147483649.0, 0x80000000, 0x80000000},
        {"-2^31 fits", 0, -2147483648.0, 0x80000000, 0x80000000},
        {"2147483647.9", 1, 2147483647.9, 0x7FFFFFFF, 0x7FFFFFFF},
        {"2147483647.5 nearest", 0, 2147483647.5, 0x80000000, 0x7FFFFFFF},
        {"inf", 0, inf, 0x80000000, 0x80000000},
        {"-inf", 3, -inf, 0x80000000, 0x80000000},
        {"NaN", 0, nan, 0x80000000, 0x80000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup_later_families();
        // RC is written after the setup call, so nothing that call does to MXCSR can undo it.
        set_rc(c.rc);
        // Both lanes hold the same value, so the packed forms must produce the scalar result
        // twice.
        cpu_state.xmm[1] = xmm_d(c.x, c.x);
        exec({0xF2, 0x0F, 0x2D, rr(2, 1)}); // CVTSD2SI EDX, XMM1
        EXPECT_EQ(cpu_state.regs[REG_EDX], c.rounded);
        exec({0xF2, 0x0F, 0x2C, rr(3, 1)}); // CVTTSD2SI EBX, XMM1
        EXPECT_EQ(cpu_state.regs[REG_EBX], c.truncated);
        // The nines would survive in dwords 2 and 3 if CVTPD2DQ failed to clear the high qword.
        cpu_state.xmm[0] = xmm_of(9, 9, 9, 9);
        exec({0xF2, 0x0F, 0xE6, rr(0, 1)}); // CVTPD2DQ
        EXPECT_TRUE(same(cpu_state.xmm[0], xmm_of(c.rounded, c.rounded, 0, 0)));
        exec({0x66, 0x0F, 0x2D, rr(4, 1)}); // CVTPD2PI MM4
        // Multiplying by 100000001h copies a dword into both halves of the qword: FFFFFFFEh
        // becomes FFFFFFFEFFFFFFFEh, the expected pair for -2.5.
        EXPECT_EQ(mm(4), uint64_t(c.rounded) * 0x100000001ull);
        exec({0x66, 0x0F, 0x2C, rr(5, 1)}); // CVTTPD2PI MM5
        EXPECT_EQ(mm(5), uint64_t(c.truncated) * 0x100000001ull);
    }
    // CVTPS2DQ rounds each lane by RC.
    setup_later_families();
    set_rc(2);
    // With RC set to up, 0.1 becomes 1, -0.1 becomes 0 and 2.5 becomes 3. 3.0e9 is above the int32
    // range and gives 80000000h.
    cpu_state.xmm[1] = xmm_floats(0.1f, -0.1f, 3.0e9f, 2.5f);
    exec({0x66, 0x0F, 0x5B, rr(0, 1)});
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_of(1, 0, 0x80000000, 3)));
    // CVTSI2SD leaves the high lane; exact whatever RC.
    set_rc(1);
    cpu_state.xmm[0] = xmm_d(5, 6);
    // 80000001h is -2147483647 as a signed value. A double has 53 significant bits, so any int32
    // fits without rounding and the round-down mode set above changes nothing.
    cpu_state.regs[REG_ECX] = 0x80000001;
    exec({0xF2, 0x0F, 0x2A, rr(0, 1)});
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_d(-2147483647.0, 6)));
}

TEST(Sse2Double, MovesAndMasks) {
    setup_later_families();
    cpu_state.xmm[2] = xmm_d(-1.0, 2.0);
    // Starting from all ones shows that MOVMSKPD writes the whole register: the two sign bits go
    // to bits 0 and 1, and the other 30 bits must become zero.
    cpu_state.regs[REG_ESI] = ~0u;
    exec({0x66, 0x0F, 0x50, rr(6, 2)}); // MOVMSKPD ESI, XMM2
    EXPECT_EQ(cpu_state.regs[REG_ESI], 1u);
    // The mask copies sign bits and does not compare with zero, so -0.0 in lane 1 counts as
    // negative and gives 2.
    cpu_state.xmm[2] = xmm_d(1.0, -0.0);
    exec({0x66, 0x0F, 0x50, rr(6, 2)});
    EXPECT_EQ(cpu_state.regs[REG_ESI], 2u);

    cpu_state.regs[REG_ECX] = 0x89ABCDEF;
    // MOVD into an XMM register must clear the upper 96 bits. The 2, 3 and 4 placed here would
    // show any dword that was left alone.
    cpu_state.xmm[3] = xmm_of(1, 2, 3, 4);
    exec({0x66, 0x0F, 0x6E, rr(3, 1)}); // MOVD XMM3, ECX
    EXPECT_TRUE(same(cpu_state.xmm[3], xmm_of(0x89ABCDEF, 0, 0, 0)));
    put32(kOperand, 0x11223344);
    cpu_state.xmm[3] = xmm_of(1, 2, 3, 4);
    exec({0x66, 0x0F, 0x6E, mbx(3)}); // MOVD XMM3, [BX]
    EXPECT_TRUE(same(cpu_state.xmm[3], xmm_of(0x11223344, 0, 0, 0)));
    cpu_state.xmm[3] = xmm_of(0x55667788, 2, 3, 4);
    exec({0x66, 0x0F, 0x7E, rr(3, 7)}); // MOVD EDI, XMM3
    EXPECT_EQ(cpu_state.regs[REG_EDI], 0x55667788u);

    // Two different dwords make a swapped or repeated read visible. These loads clear the high
    // qword, unlike the register form of MOVSD, which keeps it.
    put32(kOperand, 0x33333333);
    put32(kOperand + 4, 0x44444444);
    cpu_state.xmm[0] = xmm_of(1, 2, 3, 4);
    exec({0xF2, 0x0F, 0x10, mbx(0)}); // MOVSD from memory clears the high lane
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_of(0x33333333, 0x44444444, 0, 0)));
    cpu_state.xmm[0] = xmm_of(1, 2, 3, 4);
    exec({0xF3, 0x0F, 0x7E, mbx(0)}); // MOVQ from memory
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_of(0x33333333, 0x44444444, 0, 0)));
    cpu_state.xmm[0] = xmm_of(5, 6, 7, 8);
    exec({0xF2, 0x0F, 0x11, mbx(0)}); // MOVSD store
    EXPECT_EQ(get32(kOperand), 5u);
    EXPECT_EQ(get32(kOperand + 4), 6u);
    // Nothing in this test writes this dword before the store. A store wider than 8 bytes would
    // have left 7 here.
    EXPECT_EQ(get32(kOperand + 8), 0u);
}

TEST(Sse2Double, MemoryFormsUseEveryLane) {
    setup_later_families();
    // The operand (1, 2) is written once for the whole table, and setup is not repeated between
    // cases. That works because the cases load from [BX] and none stores there. A new case that
    // stores would change the input of those after it.
    put_xmm(kOperand, xmm_d(1, 2));
    // The two lanes of memory differ, so reading just the low one gives a wrong result. SHUFPD
    // 02h, for example, takes D's low lane through bit 0 and the operand's high lane through bit
    // 1: (5, 2).
    const struct {
        const char *name;
        Bytes code;
        XmmRegister d, want;
    } cases[] = {
        {"ADDPD", {0x66, 0x0F, 0x58, mbx(0)}, xmm_d(10, 20), xmm_d(11, 22)},
        {"MINPD", {0x66, 0x0F, 0x5D, mbx(0)}, xmm_d(10, 0), xmm_d(1, 0)},
        {"SQRTPD", {0x66, 0x0F, 0x51, mbx(0)}, xmm_d(10, 20), xmm_d(1, std::sqrt(2.0))},
        {"CMPPD LT", {0x66, 0x0F, 0xC2, mbx(0), 1}, xmm_d(0, 3), xmm_q(kOnes, 0)},
        {"CMPSD EQ", {0xF2, 0x0F, 0xC2, mbx(0), 0}, xmm_d(1, 3), xmm_q(kOnes, dbits(3))},
        {"SHUFPD 02h", {0x66, 0x0F, 0xC6, mbx(0), 2}, xmm_d(5, 6), xmm_d(5, 2)},
        {"UNPCKHPD", {0x66, 0x0F, 0x15, mbx(0)}, xmm_d(5, 6), xmm_d(6, 2)},
        {"CVTPD2PS", {0x66, 0x0F, 0x5A, mbx(0)}, xmm_d(5, 6), xmm_floats(1, 2, 0, 0)},
        {"CVTTPD2DQ", {0x66, 0x0F, 0xE6, mbx(0)}, xmm_d(5, 6), xmm_of(1, 2, 0, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cpu_state.xmm[0] = c.d;
        exec(c.code);
        EXPECT_TRUE(same(cpu_state.xmm[0], c.want));
    }
    exec({0x66, 0x0F, 0x2F, mbx(0)}); // COMISD 1.0 (memory) against D[0]
    // The low lane equals the 1.0 in memory and the high lanes differ, 99 against 2. ZF alone is
    // expected, because COMISD compares the low lane and ignores the other.
    cpu_state.xmm[0] = xmm_d(1, 99);
    exec({0x66, 0x0F, 0x2F, mbx(0)});
    EXPECT_EQ(cpu_state.eflags & (FLAG_ZF | FLAG_PF | FLAG_CF), FLAG_ZF);
}

TEST(Sse2Double, MmxFormsEnterMmxModeAlsoWithMemory) {
    const Bytes forms[] = {{0x66, 0x0F, 0x2A, mbx(0)},   // CVTPI2PD
                           {0x66, 0x0F, 0x2D, mbx(0)},   // CVTPD2PI
                           {0x66, 0x0F, 0x2C, mbx(0)},   // CVTTPD2PI
                           {0xF3, 0x0F, 0xD6, rr(0, 1)}, // MOVQ2DQ
                           {0xF2, 0x0F, 0xD6, rr(0, 1)}, // MOVDQ2Q
                           {0x0F, 0xD4, mbx(0)},         {0x0F, 0xFB, mbx(0)}, {0x0F, 0xF4, mbx(0)}};
    for (const Bytes &code : forms) {
        // ModRM is the last byte of each form, so the byte before it is the opcode whatever the
        // prefix count.
        SCOPED_TRACE(testing::Message() << std::hex << int(code[code.size() - 2]));
        setup_later_families();
        // Pushing one value moves the x87 top of stack away from 0. Finding fpu_top at 0
        // afterwards therefore proves that the entry into MMX mode reset it, and that it was not 0
        // all along.
        x87test::load_stack({1.0});
        exec(code);
        EXPECT_EQ(cpu_state.mmx_mode, 1);
        EXPECT_EQ(cpu_state.fpu_top, 0u);
    }
    // MOVQ2DQ and MOVDQ2Q with memory: #UD after the entry and the clocks.
    const int32_t delivery = delivery_clocks();
    for (const Bytes &code : {Bytes{0xF3, 0x0F, 0xD6, mbx(0)}, Bytes{0xF2, 0x0F, 0xD6, mbx(0)}}) {
        setup_later_families();
        const insn::Outcome out = exec(code);
        EXPECT_TRUE(insn::delivered(EXC_UD));
        // The handler has already charged its 2 clocks when it rejects the memory operand. An
        // opcode stopped at the feature gate costs the delivery alone.
        EXPECT_EQ(out.clocks, 2 + delivery);
        EXPECT_EQ(cpu_state.mmx_mode, 1);
    }
    setup_later_families();
    exec({0x66, 0x0F, 0x50, mbx(0)}); // MOVMSKPD with memory
    EXPECT_TRUE(insn::delivered(EXC_UD));
    // MOVMSKPD has no MMX operand, so rejecting its memory form must leave the mode as it was.
    EXPECT_EQ(cpu_state.mmx_mode, 0);

    setup_later_families();
    mm(1) = 0x1122334455667788;
    cpu_state.xmm[0] = xmm_of(1, 2, 3, 4);
    exec({0xF3, 0x0F, 0xD6, rr(0, 1)}); // MOVQ2DQ XMM0, MM1
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_q(0x1122334455667788, 0)));
    cpu_state.xmm[2] = xmm_q(0xAABBCCDD00112233, 5);
    exec({0xF2, 0x0F, 0xD6, rr(3, 2)}); // MOVDQ2Q MM3, XMM2
    EXPECT_EQ(mm(3), 0xAABBCCDD00112233u);
    // The dword at the lower address goes to lane 0. Its sign must be kept, or -3 would convert to
    // 4294967293.
    put32(kOperand, uint32_t(-3));
    put32(kOperand + 4, 7);
    exec({0x66, 0x0F, 0x2A, mbx(0)}); // CVTPI2PD XMM0, [BX]
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_d(-3, 7)));
}

// ---- Integer ----------------------------------------------------------------------------------

TEST(Sse2Int, Elements) {
    // Every word has its own value, so a shuffled or interleaved result shows where each word came
    // from.
    const XmmRegister seq = xmm_w({1, 2, 3, 4, 5, 6, 7, 8});
    // The multiply and average rows need wide intermediates. PMADDWD adds 40000000h twice and gets
    // 80000000h, with no saturation. PAVGW of FFFFh and FFFEh adds 1 before halving, so the sum
    // 1FFFEh needs 17 bits to give FFFFh. PMULUDQ uses dwords 0 and 2, and PSADBW sums each half
    // separately: 8 x 255 = 07F8h. Packs treat their input as signed, so PACKUSWB turns FFFFh (-1)
    // into 0 and 0100h into FFh.
    const XmmCase cases[] = {
        {"PADDSW limits",
         {0x66, 0x0F, 0xED, rr(0, 1)},
         xmm_w({0x7FFF, 0x8000, 1, 0, 0, 0, 0, 0}),
         xmm_w({0x0001, 0xFFFF, 1, 0, 0, 0, 0, 0}),
         xmm_w({0x7FFF, 0x8000, 2, 0, 0, 0, 0, 0})},
        {"PADDUSB", {0x66, 0x0F, 0xDC, rr(0, 1)}, xmm_bytes(0xF0), xmm_bytes(0x20), xmm_bytes(0xFF)},
        {"PSUBUSW", {0x66, 0x0F, 0xD9, rr(0, 1)}, xmm_w({1}), xmm_w({2}), xmm_w({0})},
        {"PSUBSB", {0x66, 0x0F, 0xE8, rr(0, 1)}, xmm_bytes(0x80), xmm_bytes(0x01), xmm_bytes(0x80)},
        {"PAVGB FF FF", {0x66, 0x0F, 0xE0, rr(0, 1)}, xmm_bytes(0xFF), xmm_bytes(0xFF), xmm_bytes(0xFF)},
        {"PAVGB 00 01", {0x66, 0x0F, 0xE0, rr(0, 1)}, xmm_bytes(0x00), xmm_bytes(0x01), xmm_bytes(0x01)},
        {"PAVGW", {0x66, 0x0F, 0xE3, rr(0, 1)}, xmm_w({0xFFFF, 1}), xmm_w({0xFFFE, 2}), xmm_w({0xFFFF, 2})},
        {"PMAXSW", {0x66, 0x0F, 0xEE, rr(0, 1)}, xmm_w({0x8000, 5}), xmm_w({1, 0xFFFF}), xmm_w({1, 5})},
        {"PMINUB", {0x66, 0x0F, 0xDA, rr(0, 1)}, xmm_bytes(0x80), xmm_bytes(0x7F), xmm_bytes(0x7F)},
        {"PMADDWD 8000h",
         {0x66, 0x0F, 0xF5, rr(0, 1)},
         xmm_w({0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000}),
         xmm_w({0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000}),
         xmm_of(0x80000000, 0x80000000, 0x80000000, 0x80000000)},
        {"PMULHW 8000h", {0x66, 0x0F, 0xE5, rr(0, 1)}, xmm_w({0x8000}), xmm_w({0x8000}), xmm_w({0x4000})},
        {"PMULHUW FFFFh", {0x66, 0x0F, 0xE4, rr(0, 1)}, xmm_w({0xFFFF}), xmm_w({0xFFFF}), xmm_w({0xFFFE})},
        {"PMULLW",
         {0x66, 0x0F, 0xD5, rr(0, 1)},
         xmm_w({0x1234, 3}),
         xmm_w({0x100, 0xFFFF}),
         xmm_w({0x3400, 0xFFFD})},
        {"PMULUDQ",
         {0x66, 0x0F, 0xF4, rr(0, 1)},
         xmm_of(~0u, 7, 2, 9),
         xmm_of(~0u, 8, 3, 9),
         xmm_q(0xFFFFFFFE00000001, 6)},
        {"PACKSSWB",
         {0x66, 0x0F, 0x63, rr(0, 1)},
         xmm_w({0x0100, 0xFF00, 5}),
         xmm_w({0xFF80, 0x7F}),
         xmm_of(0x0005807F, 0, 0x00007F80, 0)},
        {"PACKUSWB",
         {0x66, 0x0F, 0x67, rr(0, 1)},
         xmm_w({0xFFFF, 0x0100, 0x80}),
         xmm_w({}),
         xmm_of(0x0080FF00, 0, 0, 0)},
        {"PACKSSDW",
         {0x66, 0x0F, 0x6B, rr(0, 1)},
         xmm_of(0x00010000, 0xFFFF0000, 1, 2),
         xmm_of(3, 0, 0, 0),
         xmm_of(0x80007FFF, 0x00020001, 3, 0)},
        {"PSADBW",
         {0x66, 0x0F, 0xF6, rr(0, 1)},
         xmm_bytes(0),
         xmm_bytes(0xFF),
         xmm_w({0x07F8, 0, 0, 0, 0x07F8})},
        {"PSHUFD x0,x0,1Bh", {0x66, 0x0F, 0x70, rr(0, 0), 0x1B}, xmm_of(1, 2, 3, 4), seq, xmm_of(4, 3, 2, 1)},
        {"PSHUFLW 00h",
         {0xF2, 0x0F, 0x70, rr(0, 1), 0x00},
         xmm_of(0, 0, 0, 0),
         seq,
         xmm_w({1, 1, 1, 1, 5, 6, 7, 8})},
        {"PSHUFHW 1Bh",
         {0xF3, 0x0F, 0x70, rr(0, 1), 0x1B},
         xmm_of(0, 0, 0, 0),
         seq,
         xmm_w({1, 2, 3, 4, 8, 7, 6, 5})},
        {"PUNPCKLQDQ", {0x66, 0x0F, 0x6C, rr(0, 1)}, xmm_q(1, 2), xmm_q(3, 4), xmm_q(1, 3)},
        {"PUNPCKHQDQ", {0x66, 0x0F, 0x6D, rr(0, 1)}, xmm_q(1, 2), xmm_q(3, 4), xmm_q(2, 4)},
        {"PUNPCKHWD",
         {0x66, 0x0F, 0x69, rr(0, 1)},
         seq,
         xmm_w({11, 12, 13, 14, 15, 16, 17, 18}),
         xmm_w({5, 15, 6, 16, 7, 17, 8, 18})},
        {"PADDQ wraps", {0x66, 0x0F, 0xD4, rr(0, 1)}, xmm_q(kOnes, 5), xmm_q(1, 6), xmm_q(0, 11)},
        {"PSUBQ wraps", {0x66, 0x0F, 0xFB, rr(0, 1)}, xmm_q(0, 5), xmm_q(1, 6), xmm_q(kOnes, kOnes)},
        {"PCMPGTB signed", {0x66, 0x0F, 0x64, rr(0, 1)}, xmm_bytes(0x01), xmm_bytes(0x80), xmm_bytes(0xFF)},
        {"PCMPEQD",
         {0x66, 0x0F, 0x76, rr(0, 1)},
         xmm_of(1, 2, 3, 4),
         xmm_of(1, 0, 3, 0),
         xmm_of(~0u, 0, ~0u, 0)},
    };
    // The PSHUFD row uses XMM0 as source and destination. Selector 1Bh reverses the dwords, so the
    // source must be copied first: writing lane by lane in place would turn (1, 2, 3, 4) into (4,
    // 3, 3, 4).
    run_xmm_cases(cases, setup_later_families);
}

TEST(Sse2Int, Shifts) {
    // Words 0, 2, 4 and 7 have their top bit set and the others do not. An arithmetic shift by 16
    // must therefore give FFFFh in those four and 0 elsewhere.
    const XmmRegister words = xmm_w({0x8001, 0x7FFF, 0xFFFF, 1, 0x8000, 2, 0x4000, 0xF00F});
    XmmRegister bytes;
    // The bytes run from 1 to 16. None is zero, so a zero in a result marks a position that was
    // shifted in.
    for (int i = 0; i < 16; i++)
        bytes.b[i] = uint8_t(i + 1);
    // Builds the expected result byte by byte, apart from the handlers. Byte i comes from byte i +
    // by, and a source outside 0 to 15 leaves zero. With by = 1, byte 0 becomes 2 and byte 15
    // becomes 0. With by = -15, byte 15 alone is set, to 1.
    auto shifted_bytes = [&](int by) { // PSRLDQ by a positive, PSLLDQ by a negative count
        XmmRegister r{};
        for (int i = 0; i < 16; i++)
            if (i + by >= 0 && i + by < 16) r.b[i] = bytes.b[i + by];
        return r;
    };
    // In the group forms the reg field of ModRM picks the operation and rm names the register to
    // shift: F0h is mod 3, /6, XMM0. The count is the immediate, so the second operand column
    // plays no part there. A count at or above the element width clears logical shifts, and for
    // PSLLDQ and PSRLDQ that limit is 16 bytes.
    const XmmCase cases[] = {
        {"PSLLW by 16", {0x66, 0x0F, 0xF1, rr(0, 1)}, words, xmm_q(16, 0), xmm_q(0, 0)},
        {"PSLLW by 1 with the high qword set", {0x66, 0x0F, 0xF1, rr(0, 1)}, words, xmm_q(1, 1), xmm_q(0, 0)},
        {"PSRAW by 16",
         {0x66, 0x0F, 0xE1, rr(0, 1)},
         words,
         xmm_q(16, 0),
         xmm_w({0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0, 0, 0xFFFF})},
        {"PSRAD by 0",
         {0x66, 0x0F, 0xE2, rr(0, 1)},
         xmm_of(0x80000000, 5, ~0u, 7),
         xmm_q(0, 0),
         xmm_of(0x80000000, 5, ~0u, 7)},
        {"PSRAD by 4, all four dwords",
         {0x66, 0x0F, 0xE2, rr(0, 1)},
         xmm_of(0x80000000, 0x50, ~0u, 0x70),
         xmm_q(4, 0),
         xmm_of(0xF8000000, 5, ~0u, 7)},
        {"PSRLQ by 63", {0x66, 0x0F, 0xD3, rr(0, 1)}, xmm_q(kOnes, 1), xmm_q(63, 0), xmm_q(1, 0)},
        {"Grp12 /6 PSLLW 4",
         {0x66, 0x0F, 0x71, 0xF0, 4},
         words,
         words,
         xmm_w({0x0010, 0xFFF0, 0xFFF0, 0x10, 0, 0x20, 0, 0x00F0})},
        {"Grp12 mod 1 takes the next byte as the count",
         {0x66, 0x0F, 0x71, 0x50, 16},
         words,
         words,
         xmm_q(0, 0)},
        {"Grp13 /4 PSRAD 31",
         {0x66, 0x0F, 0x72, 0xE0, 31},
         xmm_of(0x80000000, 5, ~0u, 0x7FFFFFFF),
         words,
         xmm_of(~0u, 0, ~0u, 0)},
        {"Grp13 /2 PSRLD 255", {0x66, 0x0F, 0x72, 0xD0, 255}, xmm_of(1, 2, 3, 4), words, xmm_of(0, 0, 0, 0)},
        {"Grp14 /3 PSRLDQ 1", {0x66, 0x0F, 0x73, 0xD8, 1}, bytes, words, shifted_bytes(1)},
        {"Grp14 /3 PSRLDQ 15", {0x66, 0x0F, 0x73, 0xD8, 15}, bytes, words, shifted_bytes(15)},
        {"Grp14 /3 PSRLDQ 0", {0x66, 0x0F, 0x73, 0xD8, 0}, bytes, words, bytes},
        {"Grp14 /3 PSRLDQ 16", {0x66, 0x0F, 0x73, 0xD8, 16}, bytes, words, xmm_q(0, 0)},
        {"Grp14 /3 PSRLDQ 255", {0x66, 0x0F, 0x73, 0xD8, 255}, bytes, words, xmm_q(0, 0)},
        {"Grp14 /7 PSLLDQ 1", {0x66, 0x0F, 0x73, 0xF8, 1}, bytes, words, shifted_bytes(-1)},
        {"Grp14 /7 PSLLDQ 15", {0x66, 0x0F, 0x73, 0xF8, 15}, bytes, words, shifted_bytes(-15)},
        {"Grp14 /7 PSLLDQ 16", {0x66, 0x0F, 0x73, 0xF8, 16}, bytes, words, xmm_q(0, 0)},
        {"Grp14 /6 PSLLQ 8",
         {0x66, 0x0F, 0x73, 0xF0, 8},
         xmm_q(0x0102030405060708, 1),
         words,
         xmm_q(0x0203040506070800, 0x100)},
        {"Grp14 /0 nothing", {0x66, 0x0F, 0x73, 0xC0, 8}, bytes, words, bytes},
        {"Grp14 /1 nothing", {0x66, 0x0F, 0x73, 0xC8, 8}, bytes, words, bytes},
        {"Grp14 /5 nothing", {0x66, 0x0F, 0x73, 0xE8, 8}, bytes, words, bytes},
    };
    run_xmm_cases(cases, setup_later_families);

    setup_later_families();
    cpu_state.xmm[0] = bytes;
    const int32_t delivery = delivery_clocks();
    // Setup runs again after the measurement, so that the tested instruction starts from fresh
    // state and XMM0 has to be loaded again.
    setup_later_families();
    cpu_state.xmm[0] = bytes;
    const insn::Outcome out = exec({0x66, 0x0F, 0x73, 0xE0, 1}); // Grp14 /4
    EXPECT_TRUE(insn::delivered(EXC_UD));
    // /4 faults after the 2 clocks are charged, whereas /0, /1 and /5 in the table above run
    // without changing the register.
    EXPECT_EQ(out.clocks, 2 + delivery);
    EXPECT_TRUE(same(cpu_state.xmm[0], bytes));
}

TEST(Sse2Int, Transfers) {
    setup_later_families();
    cpu_state.xmm[1] = xmm_w({1, 2, 3, 4, 5, 6, 7, 0xBEEF});
    // PEXTRW zero-extends its word, so the ones in the upper half of EAX must disappear. The
    // selector counts modulo 8, which makes 0Fh pick word 7.
    cpu_state.regs[REG_EAX] = ~0u;
    exec({0x66, 0x0F, 0xC5, rr(0, 1), 0x0F}); // PEXTRW EAX, XMM1, 0Fh
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0xBEEFu);
    exec({0x66, 0x0F, 0xC5, mbx(0), 0});
    EXPECT_TRUE(insn::delivered(EXC_UD));

    setup_later_families();
    XmmRegister signs = xmm_bytes(0x7F);
    // The filler 7Fh has every bit set except the sign. Bytes 0 and 15 alone contribute to the
    // mask, giving 8001h.
    signs.b[0] = signs.b[15] = 0x80;
    cpu_state.xmm[2] = signs;
    cpu_state.regs[REG_EDX] = ~0u;
    exec({0x66, 0x0F, 0xD7, rr(2, 2)}); // PMOVMSKB EDX, XMM2
    EXPECT_EQ(cpu_state.regs[REG_EDX], 0x8001u);
    exec({0x66, 0x0F, 0xD7, mbx(2)});
    EXPECT_TRUE(insn::delivered(EXC_UD));

    setup_later_families();
    cpu_state.xmm[0] = xmm_w({1, 2, 3, 4, 5, 6, 7, 8});
    // The upper half, ABCDh, must be ignored, because PINSRW takes the low word of the register.
    // Selector F8h reduces to 0 in its low three bits.
    cpu_state.regs[REG_ECX] = 0xABCD1234;
    exec({0x66, 0x0F, 0xC4, rr(0, 1), 0xF8}); // PINSRW XMM0, ECX, F8h: word 0
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_w({0x1234, 2, 3, 4, 5, 6, 7, 8})));
    // PINSRW reads one word from memory. The 5678h above it must not appear in XMM3.
    put32(kOperand, 0x5678ABCD);
    cpu_state.xmm[3] = xmm_of(0, 0, 0, 0);
    exec({0x66, 0x0F, 0xC4, mbx(3), 5}); // PINSRW XMM3, [BX], 5
    EXPECT_TRUE(same(cpu_state.xmm[3], xmm_w({0, 0, 0, 0, 0, 0xABCD, 0, 0})));

    // A 128-bit source supplies every element.
    put_xmm(kOperand, xmm_w({1, 2, 3, 4, 5, 6, 7, 8}));
    cpu_state.xmm[0] = xmm_w({10, 20, 30, 40, 50, 60, 70, 80});
    exec({0x66, 0x0F, 0xFD, mbx(0)}); // PADDW
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_w({11, 22, 33, 44, 55, 66, 77, 88})));
    // Uses the words still in memory and replaces the PADDW result completely. Dwords are reversed
    // while the two words inside each keep their order, hence 7, 8, 5, 6 and so on.
    exec({0x66, 0x0F, 0x70, mbx(0), 0x1B}); // PSHUFD
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_w({7, 8, 5, 6, 3, 4, 1, 2})));
    cpu_state.xmm[0] = xmm_w({1, 1, 1, 1, 1, 1, 1, 1});
    exec({0x66, 0x0F, 0xF5, mbx(0)}); // PMADDWD
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_of(3, 7, 11, 15)));
    // Words 0 and 7 differ from memory on purpose, 3 against 1 and 0 against 8, so both ends of
    // the register are seen to compare unequal.
    cpu_state.xmm[0] = xmm_w({3, 2, 3, 4, 5, 6, 7, 0});
    exec({0x66, 0x0F, 0x75, mbx(0)}); // PCMPEQW
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_w({0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0})));

    // The MMX forms.
    mm(1) = 0xFFFFFFFF00000005;
    mm(2) = 0x00000001FFFFFFFF;
    exec({0x0F, 0xF4, rr(1, 2)}); // PMULUDQ MM1, MM2
    EXPECT_EQ(mm(1), 0x4FFFFFFFBu);
    // The addition carries out of the low dword and wraps at 64 bits, giving 1FFFFFFFEh. Two
    // separate dword adds would lose that carry. The PSUBQ that follows borrows the same way and
    // restores all ones.
    mm(1) = ~0ull;
    exec({0x0F, 0xD4, rr(1, 2)}); // PADDQ
    EXPECT_EQ(mm(1), 0x00000001FFFFFFFEu);
    exec({0x0F, 0xFB, rr(1, 2)}); // PSUBQ
    EXPECT_EQ(mm(1), ~0ull);
    setup_later_families();
    // PADDQ on MMX registers came with SSE2, so a model with MMX and SSE must still reject it.
    cpuid_info.features &= ~CPUID_EDX_SSE2; // MMX and SSE only
    exec({0x0F, 0xD4, rr(1, 2)});
    EXPECT_TRUE(insn::delivered(EXC_UD));
}

// ---- MASKMOVDQU --------------------------------------------------------------------------------

TEST(Sse2Int, MaskmovdquStoresTheMaskedBytesAtDsEdi) {
    setup_later_families();
    record_ds();
    // DS:FFFFh lies in the row above the recording one: record it too.
    memory_set_slot(kRecordSlot + 1,
                    {detail::r8, detail::w8, detail::r16, detail::w16, detail::r32, detail::w32});
    // Bit 7 of each mask byte decides whether the matching data byte is stored. Bytes 0, 1 and 9
    // are selected. 7Fh in byte 10 has every other bit set and must still be skipped.
    XmmRegister mask{};
    mask.b[0] = mask.b[1] = 0x80;
    mask.b[9] = 0xFF;
    mask.b[10] = 0x7F; // bit 7 clear: not written
    XmmRegister data;
    for (int i = 0; i < 16; i++)
        data.b[i] = uint8_t(0xA0 + i);
    cpu_state.xmm[1] = mask;
    cpu_state.xmm[0] = data;
    // With 16-bit addressing each byte's offset wraps on its own. Byte 0 goes to FFFFh, byte 1 to
    // 0000h, and byte 9 to FFFFh + 9 = 0008h after the wrap.
    cpu_state.regs[REG_EDI] = 0xFFFF;
    testbus::set_segment(SEG_ES, 0x2000);
    // ES override, 16-bit addressing: DS:FFFFh, DS:0000h, DS:0008h.
    EXPECT_FALSE(exec({0x26, 0x66, 0x0F, 0xF7, rr(0, 1)}).faulted);
    const uint32_t base = uint32_t(kRecordSeg) * 16;
    // The selected bytes are stored one at a time in ascending order. Comparing the whole list
    // also shows that unselected bytes are neither read nor rewritten.
    const std::vector<Access> want = {{'w', 1, base + 0xFFFF}, {'w', 1, base}, {'w', 1, base + 8}};
    EXPECT_EQ(accesses, want);
    // EDI is an address here and does not advance as it would in a string instruction.
    EXPECT_EQ(cpu_state.regs[REG_EDI], 0xFFFFu);
    EXPECT_EQ(memory_read8(base + 0xFFFF), 0xA0);
    EXPECT_EQ(memory_read8(base), 0xA1);
    EXPECT_EQ(memory_read8(base + 8), 0xA9);

    // The earlier writes have to be dropped first, or the check for an empty list below would
    // fail. An all-zero mask must cause no memory access.
    accesses.clear();
    cpu_state.xmm[1] = xmm_of(0, 0, 0, 0);
    EXPECT_FALSE(exec({0x66, 0x0F, 0xF7, rr(0, 1)}).faulted);
    EXPECT_TRUE(accesses.empty());
}

// The segment limit 104h is the last valid offset. From EDI = 100h bytes 0 to 4 fit, and byte 5 at
// 105h raises #GP. The bytes already stored stay in memory, so this instruction is not all or
// nothing, unlike the loads tested at the end.
TEST(Sse2Int, MaskmovdquFaultOnByte5KeepsEdi) {
    setup_later_families();
    insn::enter_protected(0);
    cpu_state.sreg_cache[SEG_DS] = insn::data_segment(insn::kData, 0x104);
    cpu_state.regs[REG_EDI] = 0x100;
    cpu_state.xmm[1] = xmm_bytes(0x80);
    cpu_state.xmm[0] = xmm_bytes(0x5A);
    EXPECT_EQ(exec_protected({0x66, 0x0F, 0xF7, rr(0, 1)}), EXC_GP);
    EXPECT_EQ(cpu_state.regs[REG_EDI], 0x100u);
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(memory_read8(insn::kData + 0x100 + i), 0x5A) << i;
    EXPECT_NE(memory_read8(insn::kData + 0x105), 0x5A);
}

// ---- Memory access patterns ---------------------------------------------------------------------

TEST(Sse2Memory, AccessWidthsAndOrder) {
    // The expected lists follow the size of the memory operand, which can differ from the size of
    // the result: CVTPD2PI fills an 8-byte register but reads 16 bytes, and CVTDQ2PD fills 16
    // bytes from 8. Qwords and full operands are accessed as dwords, while PINSRW makes a single
    // 2-byte read.
    const std::vector<Access> read128 = dwords('r', 16), read64 = dwords('r', 8), read32 = dwords('r', 4);
    const std::vector<Access> write64 = dwords('w', 8), write32 = dwords('w', 4);
    expect_accesses(
        {
            {"ADDPD", {0x66, 0x0F, 0x58, mbx(0)}, read128},
            {"CMPPD", {0x66, 0x0F, 0xC2, mbx(0), 0}, read128},
            {"CVTPD2PI", {0x66, 0x0F, 0x2D, mbx(0)}, read128},
            {"PADDB", {0x66, 0x0F, 0xFC, mbx(0)}, read128},
            {"PMULLW", {0x66, 0x0F, 0xD5, mbx(0)}, read128},
            {"PACKSSWB", {0x66, 0x0F, 0x63, mbx(0)}, read128},
            {"PSLLW by memory", {0x66, 0x0F, 0xF1, mbx(0)}, read128},
            {"MASKMOVDQU memory mask", {0x66, 0x0F, 0xF7, mbx(0)}, read128},
            {"ADDSD", {0xF2, 0x0F, 0x58, mbx(0)}, read64},
            {"COMISD", {0x66, 0x0F, 0x2F, mbx(0)}, read64},
            {"CVTPI2PD", {0x66, 0x0F, 0x2A, mbx(0)}, read64},
            {"CVTPS2PD", {0x0F, 0x5A, mbx(0)}, read64},
            {"CVTDQ2PD", {0xF3, 0x0F, 0xE6, mbx(0)}, read64},
            {"MOVQ load", {0xF3, 0x0F, 0x7E, mbx(0)}, read64},
            {"PADDQ mm", {0x0F, 0xD4, mbx(0)}, read64},
            {"CVTSS2SD", {0xF3, 0x0F, 0x5A, mbx(0)}, read32},
            {"CVTSI2SD", {0xF2, 0x0F, 0x2A, mbx(0)}, read32},
            {"MOVD load", {0x66, 0x0F, 0x6E, mbx(0)}, read32},
            {"PINSRW", {0x66, 0x0F, 0xC4, mbx(0), 1}, {{'r', 2, kRecordedOperand}}},
            {"MOVSD store", {0xF2, 0x0F, 0x11, mbx(0)}, write64},
            {"MOVQ store", {0x66, 0x0F, 0xD6, mbx(0)}, write64},
            {"MOVD store", {0x66, 0x0F, 0x7E, mbx(0)}, write32},
            {"MOVNTI", {0x66, 0x0F, 0xC3, mbx(0)}, write32},
        },
        setup_later_families);
}

// The second qword lies beyond the segment limit: nothing is written.
TEST(Sse2Memory, FaultOnTheSecondQwordLeavesTheDestination) {
    // A handler must read its entire source before it writes XMM0. One that worked lane by lane
    // would have changed the low qword by the time the second read faulted. The list covers a
    // floating-point, an integer and a shuffle instruction.
    expect_limit_fault_keeps_xmm0(
        {{0x66, 0x0F, 0x58, mbx(0)}, {0x66, 0x0F, 0xFC, mbx(0)}, {0x66, 0x0F, 0x70, mbx(0), 0}},
        setup_later_families);
}

} // namespace
