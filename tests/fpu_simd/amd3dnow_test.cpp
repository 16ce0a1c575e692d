// 3DNow! through the guest on a K6-2 (MMX and 3DNow!, no SSE): the edge
// cases of the suffix operations, every suffix against a reference model
// written here with the host's scalar single-precision operations (and the
// double square root for PFRSQRT), FEMMS, PREFETCH, the gate and the #UD of
// an unknown suffix. The host has no 3DNow!, so the model is the oracle.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>

#include "cpu/cpuid.h"
#include "tests/fpu_simd/simd_fixture.h"

namespace {

using namespace simdtest;

// Runs encoded 3DNow! instructions on the emulated CPU and compares registers, clocks, EIP and
// delivered exceptions with expected values. A hand-written table pins the edge cases, then a
// seeded random run checks each byte in kSuffixes against reference(), which rebuilds the result
// from the ref_ helpers. The remaining tests cover mode changes, the feature gate and faults. The
// qword helpers here take the low half first, matching the lane order of an MM register, and
// operands are handled as raw bits so that NaN payloads can be compared exactly.
uint64_t floats(float lo, float hi) {
    return uint64_t(fbits(hi)) << 32 | fbits(lo);
}
uint64_t dwords(uint32_t lo, uint32_t hi) {
    return uint64_t(hi) << 32 | lo;
}

void setup_k6() {
    setup(testbus::Model::AmdK6);
}

// 0F 0F /r suffix with D = MM0 and S = MM1.
Bytes now3d(uint8_t suffix) {
    // The suffix comes after ModRM, so the CPU knows the operand form before it knows the
    // operation. The instruction is four bytes long, which is where the EIP checks get their 4.
    return {0x0F, 0x0F, rr(0, 1), suffix};
}

TEST(Amd3dnow, EdgeCases) {
    const float nan = std::nanf("");
    // Values are whole registers, low half first. In the PMULHRW row, 4000h x 4000h = 10000000h,
    // whose rounded high word is 1000h, while FFFFh x 0001h is -1 and rounds to 0. PI2FW reads
    // words 0 and 2 only, so 1234h and 5678h must not affect the result.
    struct {
        const char *name;
        uint8_t suffix;
        uint64_t d, s, want;
    } cases[] = {
        {"PFADD adds both halves", 0x9E, floats(1, 2), floats(0.5f, -4), floats(1.5f, -2)},
        {"PF2ID 3.7, -3.7", 0x1D, 0, floats(3.7f, -3.7f), dwords(3, 0xFFFFFFFD)},
        {"PF2ID 3.0E9, -3.0E9", 0x1D, 0, floats(3.0e9f, -3.0e9f), dwords(0x7FFFFFFF, 0x80000000)},
        {"PF2ID NaN, -inf", 0x1D, 0, floats(nan, -INFINITY), dwords(0, 0x80000000)},
        {"PI2FD 7FFFFFFF", 0x0D, 0, dwords(0x7FFFFFFF, 0xFFFFFFFF), floats(2147483648.0f, -1)},
        {"PF2IW 40000, -40000", 0x1C, 0, floats(40000, -40000), dwords(0x7FFF, 0xFFFF8000)},
        {"PF2IW -1.5, NaN", 0x1C, 0, floats(-1.5f, nan), dwords(0xFFFFFFFF, 0)},
        {"PI2FW words FFFE 1234 0007 5678", 0x0C, 0, 0x567800071234FFFE, floats(-2, 7)},
        {"PFRCP (4, 0)", 0x96, 0, floats(4, 0), floats(0.25f, 0.25f)},
        {"PFRCP of -0", 0x96, 0, floats(-0.0f, 1), floats(-INFINITY, -INFINITY)},
        {"PFRSQRT (4, 9)", 0x97, 0, floats(4, 9), floats(0.5f, 0.5f)},
        {"PFRSQRT of a negative", 0x97, 0, floats(-4, 9), dwords(0xFFC00000, 0xFFC00000)},
        {"PMULHRW 4000x4000, 8000x8000, FFFFx0001", 0xB7, 0x0000FFFF80004000, 0x0000000180004000,
         0x0000000040001000},
        {"PFACC", 0xAE, floats(1, 2), floats(3, 4), floats(3, 7)},
        {"PFNACC", 0x8A, floats(1, 2), floats(3, 4), floats(-1, -1)},
        {"PFPNACC", 0x8E, floats(1, 2), floats(3, 4), floats(-1, 7)},
        {"PFSUBR", 0xAA, floats(1, 2), floats(10, 20), floats(9, 18)},
        {"PFCMPGE with a NaN half", 0x90, floats(nan, 2), floats(1, 2), dwords(0, 0xFFFFFFFF)},
        {"PFCMPGT with a NaN half", 0xA0, floats(2, 2), floats(1, nan), dwords(0xFFFFFFFF, 0)},
        {"PFCMPEQ with a NaN half", 0xB0, floats(nan, 2), floats(nan, 2), dwords(0, 0xFFFFFFFF)},
        {"PFMAX with a NaN in D gives S", 0xA4, floats(nan, 5), floats(1, 2), floats(1, 5)},
        {"PFMIN with a NaN in D gives S", 0x94, floats(nan, 5), floats(1, 2), floats(1, 2)},
        {"PFRCPIT1 copies S", 0xA6, 1, 0x123456789ABCDEF0, 0x123456789ABCDEF0},
        {"PSWAPD", 0xBB, 0, dwords(1, 2), dwords(2, 1)},
        {"PAVGUSB FF,FF and 00,01", 0xBF, 0x00FF, 0x01FF, 0x01FF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup_k6();
        mm(0) = c.d;
        mm(1) = c.s;
        const insn::Outcome out = exec(now3d(c.suffix));
        EXPECT_FALSE(out.faulted);
        EXPECT_EQ(out.clocks, 2);
        EXPECT_EQ(cpu_state.eip, 4u);
        EXPECT_EQ(mm(0), c.want) << std::hex << mm(0);
        // The source register must come through unchanged.
        EXPECT_EQ(mm(1), c.s);
    }
}

TEST(Amd3dnow, SameRegisterAndMemoryOperand) {
    setup_k6();
    mm(0) = dwords(1, 2);
    // Both halves have to be read before either is written; storing the low half first would give
    // (2, 2).
    exec({0x0F, 0x0F, rr(0, 0), 0xBB}); // PSWAPD mm0, mm0
    EXPECT_EQ(mm(0), dwords(2, 1));

    // The memory operand is one qword read, after the suffix is known.
    setup_k6();
    record_ds();
    put32(kOperand, fbits(3));
    put32(kOperand + 4, fbits(4));
    // Cleared after the operand is stored, so that the count below covers the instruction alone.
    accesses.clear();
    mm(2) = floats(1, 2);
    EXPECT_FALSE(exec({0x0F, 0x0F, mbx(2), 0xAE}).faulted); // PFACC mm2, [bx]
    EXPECT_EQ(mm(2), floats(3, 7));
    ASSERT_EQ(accesses.size(), 2u); // the row has no 8-byte path: the qword arrives as two dwords
    EXPECT_EQ(cpu_state.eip, 4u);
}

// ---- Every suffix against the reference ------------------------------------------------------

bool is_nan(uint32_t b) {
    // Dropping the sign leaves infinity at exactly 7F800000h; anything above it has a nonzero
    // fraction and is a NaN.
    return (b & 0x7FFFFFFF) > 0x7F800000;
}
float f(uint32_t b) {
    float x;
    std::memcpy(&x, &b, 4);
    return x;
}
uint32_t lo(uint64_t q) {
    return uint32_t(q);
}
uint32_t hi(uint64_t q) {
    return uint32_t(q >> 32);
}

// IEEE single arithmetic; with a NaN operand, the first NaN, quietened.
uint32_t ref_arith(char op, uint32_t a, uint32_t b) {
    // Argument order decides which NaN wins. Setting bit 22 quietens it and keeps the rest of the
    // payload: 7F800001h becomes 7FC00001h.
    if (is_nan(a)) return a | 0x400000;
    if (is_nan(b)) return b | 0x400000;
    // The volatile operands keep the compiler from folding the operation, so the host computes it
    // at run time.
    volatile float x = f(a), y = f(b);
    float r = op == '+' ? x + y : op == '-' ? x - y : x * y;
    return fbits(r);
}
// The limits are tested before the cast because converting an out-of-range double to int32_t is
// undefined. Infinities are caught by the same tests. With the 16-bit limits, 40000 gives 7FFFh
// and -40000 gives FFFF8000h, sign-extended to the full lane. The limits are doubles because a
// float cannot hold 2147483647.
uint32_t ref_truncate(uint32_t b, double low, double high) {
    if (is_nan(b)) return 0;
    const double x = f(b);
    if (x >= high) return uint32_t(int32_t(high));
    if (x <= low) return uint32_t(int32_t(low));
    return uint32_t(int32_t(std::trunc(x)));
}
// Kind 0 is >=, 1 is > and 2 is ==. A NaN on either side makes all three false, even when both
// operands have the same bits.
uint32_t ref_cmp(int kind, uint32_t a, uint32_t b) {
    if (is_nan(a) || is_nan(b)) return 0;
    const bool r = kind == 0 ? f(a) >= f(b) : kind == 1 ? f(a) > f(b) : f(a) == f(b);
    return r ? 0xFFFFFFFF : 0;
}
// S is returned for a NaN on either side and also for a tie, so with zeros of opposite sign the
// result has the sign of S.
uint32_t ref_minmax(bool max, uint32_t d, uint32_t s) {
    if (is_nan(d) || is_nan(s)) return s;
    if (max) return f(d) > f(s) ? d : s;
    return f(d) < f(s) ? d : s;
}
// A zero divides to an infinity with the sign of S, so -0 gives minus infinity.
uint32_t ref_rcp(uint32_t s) {
    if (is_nan(s)) return s | 0x400000;
    volatile float one = 1.0f;
    return fbits(one / f(s));
}
uint32_t ref_rsqrt(uint32_t s) {
    if (is_nan(s)) return s | 0x400000;
    // Negative zero is not below zero, so it passes this test; its square root is -0 and the
    // result is minus infinity.
    if (f(s) < 0) return 0xFFC00000;
    return fbits(float(1.0 / std::sqrt(double(f(s)))));
}
uint64_t q2(uint32_t l, uint32_t h) {
    return uint64_t(h) << 32 | l;
}

// Expected MM0 after one instruction, from the values of D and S before it. Lanes are computed
// separately and joined by q2().
uint64_t reference(uint8_t suffix, uint64_t d, uint64_t s) {
    switch (suffix) {
    // The cast to int16_t keeps the low word of each half, so words 1 and 3 are ignored.
    case 0x0C: return q2(fbits(float(int16_t(s))), fbits(float(int16_t(s >> 32))));
    case 0x0D: return q2(fbits(float(int32_t(lo(s)))), fbits(float(int32_t(hi(s)))));
    case 0x1C: return q2(ref_truncate(lo(s), -32768, 32767), ref_truncate(hi(s), -32768, 32767));
    case 0x1D:
        return q2(ref_truncate(lo(s), -2147483648.0, 2147483647.0),
                  ref_truncate(hi(s), -2147483648.0, 2147483647.0));
    // The horizontal forms combine the two halves of one register: D supplies the low result and S
    // the high one.
    case 0x8A: return q2(ref_arith('-', lo(d), hi(d)), ref_arith('-', lo(s), hi(s)));
    case 0x8E: return q2(ref_arith('-', lo(d), hi(d)), ref_arith('+', lo(s), hi(s)));
    case 0x90: return q2(ref_cmp(0, lo(d), lo(s)), ref_cmp(0, hi(d), hi(s)));
    case 0x94: return q2(ref_minmax(false, lo(d), lo(s)), ref_minmax(false, hi(d), hi(s)));
    // Only the low lane of S is used, and its result fills both halves.
    case 0x96: return q2(ref_rcp(lo(s)), ref_rcp(lo(s)));
    case 0x97: return q2(ref_rsqrt(lo(s)), ref_rsqrt(lo(s)));
    case 0x9A: return q2(ref_arith('-', lo(d), lo(s)), ref_arith('-', hi(d), hi(s)));
    case 0x9E: return q2(ref_arith('+', lo(d), lo(s)), ref_arith('+', hi(d), hi(s)));
    case 0xA0: return q2(ref_cmp(1, lo(d), lo(s)), ref_cmp(1, hi(d), hi(s)));
    case 0xA4: return q2(ref_minmax(true, lo(d), lo(s)), ref_minmax(true, hi(d), hi(s)));
    // The refinement steps just pass S through, as ref_rcp() and ref_rsqrt() already give the
    // finished value.
    case 0xA6:
    case 0xA7:
    case 0xB6: return s;
    // Operands are swapped for S - D, which also makes a NaN in S win over one in D.
    case 0xAA: return q2(ref_arith('-', lo(s), lo(d)), ref_arith('-', hi(s), hi(d)));
    case 0xAE: return q2(ref_arith('+', lo(d), hi(d)), ref_arith('+', lo(s), hi(s)));
    case 0xB0: return q2(ref_cmp(2, lo(d), lo(s)), ref_cmp(2, hi(d), hi(s)));
    case 0xB4: return q2(ref_arith('*', lo(d), lo(s)), ref_arith('*', hi(d), hi(s)));
    case 0xB7: {
        uint64_t r = 0;
        for (int i = 0; i < 4; i++) {
            const int32_t p = int32_t(int16_t(d >> 16 * i)) * int16_t(s >> 16 * i);
            // Adding 8000h rounds the high word to nearest: 3 x 4000h = C000h, plus 8000h is
            // 14000h, which gives 1 where plain truncation would give 0.
            r |= uint64_t(uint16_t((int64_t(p) + 0x8000) >> 16)) << 16 * i;
        }
        return r;
    }
    case 0xBB: return q2(hi(s), lo(s));
    case 0xBF: {
        uint64_t r = 0;
        // The sum is taken in 64 bits, so the carry survives: FFh + FFh + 1 = 1FFh, halved to FFh.
        // The extra 1 rounds halves up, so 0 and 1 average to 1.
        for (int i = 0; i < 8; i++)
            r |= uint64_t(((d >> 8 * i & 0xFF) + (s >> 8 * i & 0xFF) + 1) >> 1) << 8 * i;
        return r;
    }
    default: return ~0ull;
    }
}

// Each byte listed here needs its own case in reference(), whose default result is just all ones.
const uint8_t kSuffixes[] = {0x0C, 0x0D, 0x1C, 0x1D, 0x8A, 0x8E, 0x90, 0x94, 0x96, 0x97, 0x9A, 0x9E,
                             0xA0, 0xA4, 0xA6, 0xA7, 0xAA, 0xAE, 0xB0, 0xB4, 0xB6, 0xB7, 0xBB, 0xBF};

// Kept as bit patterns, not float literals, so that signalling NaNs such as 7F800001h reach the
// registers unaltered.
const uint32_t kSpecial[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000,
    0x7FC00000, 0xFFC00000, 0x7F800001, 0xFFBFFFFF, 0x3F800000, 0x46FFFE00, 0xC7000000, 0x47000000,
    0x4F000000, 0xCF000000, 0x4EFFFFFF, 0xCF000001, 0xBFC00000, 0x5F800000, 0xDF800000, 0x46FFFF00,
};

uint32_t random_lane(std::mt19937_64 &r) {
    // One draw serves both choices: the low two bits pick the kind of operand and higher bits
    // supply its value.
    const uint64_t pick = r();
    switch (pick % 4) {
    case 0: return kSpecial[(pick >> 8) % std::size(kSpecial)];
    // The shift of 0 to 30 spreads the magnitudes from small to large, and the factor 1.25 adds
    // fractions for the truncating conversions: 3 becomes 3.75.
    case 1: return fbits(float(int32_t(pick >> 32) >> ((pick >> 8) % 31)) * 1.25f);
    default: return uint32_t(pick >> 16);
    }
}

TEST(Amd3dnow, EverySuffixMatchesTheReference) {
    std::mt19937_64 r(0x3D0E3D0E);
    // The machine is set up once for the whole run, so the loop itself must rewind EIP and refill
    // the clock before each step.
    setup_k6();
    for (uint8_t suffix : kSuffixes) {
        SCOPED_TRACE(testing::Message() << "suffix " << std::hex << int(suffix));
        testbus::poke(insn::kCode, now3d(suffix));
        int bad = 0;
        for (int i = 0; i < 4000; i++) {
            const uint64_t d = q2(random_lane(r), random_lane(r)), s = q2(random_lane(r), random_lane(r));
            mm(0) = d;
            mm(1) = s;
            cpu_state.eip = 0;
            cpu_state.remain_clock = 1000;
            ASSERT_EQ(testbus::step(), 0);
            const uint64_t want = reference(suffix, d, s);
            // The counter moves only on a mismatch, and only the first one per suffix is printed;
            // the total is checked after the loop.
            if (mm(0) != want && bad++ == 0) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "%016" PRIX64 " , %016" PRIX64 " -> %016" PRIX64 " want %016" PRIX64, d, s,
                              mm(0), want);
                ADD_FAILURE() << text;
            }
        }
        EXPECT_EQ(bad, 0);
    }
}

// ---- FEMMS, PREFETCH, the gate ---------------------------------------------------------------

TEST(Amd3dnow, FemmsLeavesMmxModeAndAnX87LoadWorks) {
    setup_k6();
    mm(3) = 0x1234;
    exec(now3d(0x9E)); // into MMX mode
    ASSERT_EQ(cpu_state.mmx_mode, 1);
    cpu_state.fpu_top = 6; // as if something had moved it
    const insn::Outcome out = exec({0x0F, 0x0E});
    EXPECT_FALSE(out.faulted);
    EXPECT_EQ(out.clocks, 2);
    EXPECT_EQ(cpu_state.eip, 2u);
    EXPECT_EQ(cpu_state.mmx_mode, 0);
    EXPECT_EQ(cpu_state.fpu_top, 0u);
    // Tag 3 marks a register as empty. FEMMS changes the tags but leaves the register contents, as
    // MM3 shows.
    for (uint32_t t : cpu_state.fpu_tag)
        EXPECT_EQ(t, 3u);
    EXPECT_EQ(mm(3), 0x1234u);
    exec({0xD9, 0xE8}); // FLD1 on an empty stack: no overflow
    // Bits 0 and 6 are invalid operation and stack fault, which a push onto a register still
    // tagged as in use would raise.
    EXPECT_EQ(cpu_state.fpu_status & 0x41, 0);
    // The push moves the top down from 0, wrapping to 7.
    EXPECT_EQ(cpu_state.fpu_top, 7u);
}

TEST(Amd3dnow, GateNeedsMmxAndExtendedBit31) {
    struct {
        const char *name;
        Bytes code;
        bool without_3dnow_runs; // on MMX without extended EDX bit 31
    } cases[] = {
        {"dispatcher", now3d(0x9E), false},
        {"PREFETCH", {0x0F, 0x0D, mbx(0)}, false},
        {"PREFETCHW", {0x0F, 0x0D, mbx(1)}, false},
        {"FEMMS", {0x0F, 0x0E}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The machine is rebuilt for each condition, so an exception delivered in one cannot
        // satisfy the check in the next.
        setup(); // Pentium III: MMX, no 3DNow!
        exec(c.code);
        EXPECT_EQ(insn::delivered(EXC_UD), !c.without_3dnow_runs);
        setup_k6();
        // FEMMS needs the MMX bit too, so it faults here although it ran without the 3DNow! bit.
        cpuid_info.features &= ~CPUID_EDX_MMX; // 3DNow! bit without MMX
        exec(c.code);
        EXPECT_TRUE(insn::delivered(EXC_UD));
        setup_k6();
        cpu_state.cr0 |= CR0_EM;
        exec(c.code);
        EXPECT_TRUE(insn::delivered(EXC_UD));
        setup_k6();
        cpu_state.cr0 |= CR0_TS;
        exec(c.code);
        EXPECT_TRUE(insn::delivered(EXC_NM));
        // The gate faults before MMX mode is entered, so the x87 state is still intact when the
        // #NM handler runs.
        EXPECT_EQ(cpu_state.mmx_mode, 0);
    }
}

TEST(Amd3dnow, UnknownSuffixIsUndefinedAfterTheMmxEntry) {
    for (uint8_t modrm : {rr(0, 1), mbx(0)}) {
        setup_k6();
        record_ds();
        mm(0) = 0x77;
        exec({0x0F, 0x0F, modrm, 0x00});
        EXPECT_TRUE(insn::delivered(EXC_UD));
        // The switch to MMX mode happens before the suffix is looked up and is not undone by the
        // fault, but MM0 keeps its value and the memory form reads nothing.
        EXPECT_EQ(cpu_state.mmx_mode, 1);
        EXPECT_EQ(cpu_state.fpu_top, 0u);
        EXPECT_EQ(mm(0), 0x77u);
        EXPECT_TRUE(accesses.empty());
    }
    // 0F F0 without a prefix is empty.
    setup_k6();
    exec({0x0F, 0xF0, rr(0, 1)});
    EXPECT_TRUE(insn::delivered(EXC_UD));
}

TEST(Amd3dnow, PrefetchTouchesNothing) {
    // A register form is #UD.
    setup_k6();
    exec({0x0F, 0x0D, rr(0, 1)});
    EXPECT_TRUE(insn::delivered(EXC_UD));
    // Far beyond the data limit in protected mode: no fault, x87 untouched.
    setup_k6();
    // Values that entering MMX mode would disturb: it sets the top to 0, so a PREFETCH that took
    // that path would show up below.
    cpu_state.fpu_top = 5;
    cpu_state.fpu_tag[2] = 0;
    insn::enter_protected();
    // The 67h prefix selects 32-bit addressing, where ModRM 0Dh means a bare 32-bit displacement;
    // its four bytes, low byte first, make 40000000h.
    const Bytes code = {0x67, 0x0F, 0x0D, 0x0D, 0x00, 0x00, 0x00, 0x40}; // PREFETCHW [40000000h]
    EXPECT_EQ(exec_protected(code), -1);
    EXPECT_EQ(cpu_state.eip, code.size());
    EXPECT_EQ(cpu_state.fpu_top, 5u);
    EXPECT_EQ(cpu_state.fpu_tag[2], 0u);
    EXPECT_EQ(cpu_state.mmx_mode, 0);
}

} // namespace
