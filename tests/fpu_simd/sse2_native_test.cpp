// Every SSE2 and SSE3 handler against the same host instruction: 10^4 cases
// each of random operands mixed with zeros, denormals, infinities, NaNs and
// integer limits, bit for bit. The conversions that honour MXCSR.RC run
// under all four RC values; everything else under the default MXCSR. The
// compare immediates 8-255 (which the host does not have in this form) are
// checked against the rule that they write nothing; MASKMOVDQU against the
// host's own masked store, byte for byte.
#include <emmintrin.h>
#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "fpu_simd/simd.h"
#include "tests/fpu_simd/native_fixture.h"

namespace {

using namespace simdtest;

// ---- Operands ------------------------------------------------------------------------------

const uint64_t kSpecialDoubles[] = {
    0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x8000000000000001, 0x000FFFFFFFFFFFFF,
    0x0010000000000000, 0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000,
    0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001, 0xFFF4000000000123, 0x3FF0000000000000,
    0xBFF0000000000000, 0x3FE0000000000000, 0x41E0000000000000, 0xC1E0000000000000, 0x41DFFFFFFFC00000,
    0x41DFFFFFFFE00000, 0xC1E0000000100000, 0x3FF8000000000000, 0xC004000000000000, 0x47EFFFFFE0000000,
    0x47EFFFFFF0000000, 0x3690000000000000, 0x36A0000000000001, 0x380FFFFFFFFFFFFF, 0x3810000000000000,
};

// Returns raw bits instead of a double, so a NaN pattern from the table or from the raw draw is
// not passed through floating-point code on its way into a register. Of eight equally likely
// classes, two take the table, two take raw bits, two take moderate magnitudes, one takes widened
// singles and one takes half-integers.
uint64_t random_double() {
    std::mt19937_64 &r = rng();
    // One draw serves twice: its low three bits choose the class, and the bits from 8 up give the
    // table index, the scale or the shift count. Keeping the two ranges apart stops the class from
    // restricting which entry or scale can follow.
    const uint64_t pick = r();
    switch (pick % 8) {
    case 0:
    case 1: return kSpecialDoubles[(pick >> 8) % std::size(kSpecialDoubles)];
    case 2:
    // Any 64-bit pattern can come out here, but the exponent is uniform, so the values are mostly
    // huge or tiny and an all-ones exponent turns up only about once in 2048 draws. Infinities and
    // NaNs therefore come mainly from the table.
    case 3: return r();
    case 4:
    case 5: { // moderate magnitudes, where rounding matters
        // The exponent runs from -4 to 65, so the scale goes from 1/16 to 2^65. That covers
        // results that fit an int32 as well as ones far beyond it.
        const double scale = std::ldexp(1.0, int((pick >> 8) % 70) - 4);
        // Dropping 11 bits leaves 53, which a double holds exactly. Dividing by 2^53 gives a value
        // in [0, 1), and doubling it and subtracting 1 moves that to [-1, 1), so both signs occur.
        const double unit = double(r() >> 11) / 9007199254740992.0 * 2 - 1;
        double d = unit * scale;
        uint64_t b;
        std::memcpy(&b, &d, 8);
        return b;
    }
    case 6: // singles widened: exact conversions and ties for the narrowing
        return simd::bits64(double(simd::f32(random_float())));
    default: { // half-integers and integers near the int32 range
        // The arithmetic shift is by 31 to 63 places. At 31 a signed 33-bit integer remains, and
        // halving it spans -2147483648 to 2147483647.5, whose top end rounds past the int32
        // maximum. At 63 only 0 or -1 remains, giving 0 or -0.5. Odd integers become exact .5
        // ties, which tell the rounding modes apart.
        const double d = double(int64_t(r()) >> (31 + (pick >> 8) % 33)) / 2.0;
        return simd::bits64(d);
    }
    }
}
// The two lanes are drawn separately, so a special value in one usually sits beside an ordinary
// value in the other, and a handler that mixes up lanes shows a difference.
XmmRegister random_doubles() {
    XmmRegister x;
    x.q[0] = random_double();
    x.q[1] = random_double();
    return x;
}
XmmRegister random_ints() {
    XmmRegister x;
    x.q[0] = random_integers();
    x.q[1] = random_integers();
    return x;
}
// A count register: mostly small, sometimes past the width or with a set
// bit in the upper 96.
XmmRegister random_count128() {
    // The braces clear the whole register, which matters because the high qword is assigned in
    // only about one draw in eight.
    XmmRegister x{};
    x.q[0] = random_count();
    if ((rng()() & 7) == 0) x.q[1] = uint64_t(1) << (rng()() & 63);
    return x;
}

// Wraps an intrinsic in a lambda with the signature the case tables expect, converting both
// operands on the way in and the result on the way out. The wrapper is needed because an intrinsic
// may be a macro or a forced-inline function and cannot be relied on to have a usable address.
#define PD_BINARY(intrinsic)                                                                                 \
    [](const XmmRegister &d, const XmmRegister &s) { return from(intrinsic(to_pd(d), to_pd(s))); }
// The integer counterpart of PD_BINARY. The destination goes in as the first operand, and that
// order matters wherever the operation is not symmetric: PANDN yields ~d & s, PSUBB yields d - s
// and PCMPGTB tests d > s.
#define SI_BINARY(intrinsic)                                                                                 \
    [](const XmmRegister &d, const XmmRegister &s) { return from(intrinsic(to_si(d), to_si(s))); }
// ---- Double precision ----------------------------------------------------------------------

TEST(Sse2Native, DoubleArithmeticAndMoves) {
    // rr takes the ModRM reg field first and the r/m field second. The load forms use rr(0, 1),
    // while the store forms, whose destination is r/m, use rr(1, 0), so in both cases the result
    // lands in XMM0 and the source is XMM1.
    struct {
        const char *name;
        Bytes code;
        XmmHost host;
        // Rows that omit this field draw doubles. A row whose source holds singles or integers has
        // to name its own generator, otherwise its operands would seldom hit the edge cases of
        // that format.
        XmmRegister (*gen)() = random_doubles;
    } cases[] = {
        {"ADDPD", {0x66, 0x0F, 0x58, rr(0, 1)}, SIMD_ASM("addpd")},
        {"ADDSD", {0xF2, 0x0F, 0x58, rr(0, 1)}, SIMD_ASM("addsd")},
        {"SUBPD", {0x66, 0x0F, 0x5C, rr(0, 1)}, SIMD_ASM("subpd")},
        {"SUBSD", {0xF2, 0x0F, 0x5C, rr(0, 1)}, SIMD_ASM("subsd")},
        {"MULPD", {0x66, 0x0F, 0x59, rr(0, 1)}, SIMD_ASM("mulpd")},
        {"MULSD", {0xF2, 0x0F, 0x59, rr(0, 1)}, SIMD_ASM("mulsd")},
        {"DIVPD", {0x66, 0x0F, 0x5E, rr(0, 1)}, SIMD_ASM("divpd")},
        {"DIVSD", {0xF2, 0x0F, 0x5E, rr(0, 1)}, SIMD_ASM("divsd")},
        {"MAXPD", {0x66, 0x0F, 0x5F, rr(0, 1)}, SIMD_ASM("maxpd")},
        {"MAXSD", {0xF2, 0x0F, 0x5F, rr(0, 1)}, SIMD_ASM("maxsd")},
        {"MINPD", {0x66, 0x0F, 0x5D, rr(0, 1)}, SIMD_ASM("minpd")},
        {"MINSD", {0xF2, 0x0F, 0x5D, rr(0, 1)}, SIMD_ASM("minsd")},
        {"SQRTPD", {0x66, 0x0F, 0x51, rr(0, 1)}, SIMD_ASM("sqrtpd")},
        {"SQRTSD", {0xF2, 0x0F, 0x51, rr(0, 1)}, SIMD_ASM("sqrtsd")},
        {"UNPCKLPD", {0x66, 0x0F, 0x14, rr(0, 1)}, PD_BINARY(_mm_unpacklo_pd)},
        {"UNPCKHPD", {0x66, 0x0F, 0x15, rr(0, 1)}, PD_BINARY(_mm_unpackhi_pd)},
        {"MOVSD", {0xF2, 0x0F, 0x10, rr(0, 1)}, PD_BINARY(_mm_move_sd)},
        {"MOVSD store form", {0xF2, 0x0F, 0x11, rr(1, 0)}, PD_BINARY(_mm_move_sd)},
        {"MOVQ", {0xF3, 0x0F, 0x7E, rr(0, 1)}, SIMD_ASM("movq")},
        {"MOVQ store form",
         {0x66, 0x0F, 0xD6, rr(1, 0)},
         [](const XmmRegister &, const XmmRegister &s) { return from(_mm_move_epi64(to_si(s))); }},
        {"CVTPD2PS", {0x66, 0x0F, 0x5A, rr(0, 1)}, SIMD_ASM("cvtpd2ps")},
        {"CVTSD2SS", {0xF2, 0x0F, 0x5A, rr(0, 1)}, SIMD_ASM("cvtsd2ss")},
        {"CVTPS2PD", {0x0F, 0x5A, rr(0, 1)}, SIMD_ASM("cvtps2pd"), random_floats},
        {"CVTSS2SD", {0xF3, 0x0F, 0x5A, rr(0, 1)}, SIMD_ASM("cvtss2sd"), random_floats},
        {"CVTTPD2DQ", {0x66, 0x0F, 0xE6, rr(0, 1)}, SIMD_ASM("cvttpd2dq")},
        {"CVTTPS2DQ", {0xF3, 0x0F, 0x5B, rr(0, 1)}, SIMD_ASM("cvttps2dq"), random_floats},
        {"CVTDQ2PD", {0xF3, 0x0F, 0xE6, rr(0, 1)}, SIMD_ASM("cvtdq2pd"), random_ints},
        {"CVTDQ2PS", {0x0F, 0x5B, rr(0, 1)}, SIMD_ASM("cvtdq2ps"), random_ints},
    };
    for (const auto &c : cases)
        compare_xmm(c.name, c.code, c.host, c.gen);
}

// The intrinsic wants a compile-time constant, hence the template parameter. The instruction looks
// only at bits 0 and 1 of the immediate, and the mask keeps the constant in the range compilers
// accept. For I = 6 the mask gives 2: the low lane is d's low qword and the high lane is s's high
// qword.
template <int I> XmmRegister host_shufpd(const XmmRegister &d, const XmmRegister &s) {
    return from(_mm_shuffle_pd(to_pd(d), to_pd(s), I & 3));
}
// The destination is ignored because all four dwords are taken from the source, each chosen by two
// bits of I. For example, 0x1B (binary 00 01 10 11) reverses their order.
template <int I> XmmRegister host_pshufd(const XmmRegister &, const XmmRegister &s) {
    return from(_mm_shuffle_epi32(to_si(s), I));
}
// Only the low four words are shuffled; the high qword is copied unchanged from the source, not
// kept from the destination.
template <int I> XmmRegister host_pshuflw(const XmmRegister &, const XmmRegister &s) {
    return from(_mm_shufflelo_epi16(to_si(s), I));
}
// The mirror of host_pshuflw: the high four words are shuffled and the low qword comes unchanged
// from the source.
template <int I> XmmRegister host_pshufhw(const XmmRegister &, const XmmRegister &s) {
    return from(_mm_shufflehi_epi16(to_si(s), I));
}
template <int I> XmmRegister host_srldq(const XmmRegister &d, const XmmRegister &) {
    return from(_mm_srli_si128(to_si(d), I));
}
template <int I> XmmRegister host_slldq(const XmmRegister &d, const XmmRegister &) {
    return from(_mm_slli_si128(to_si(d), I));
}
// Instantiates the host template for every value from 0 to 255 and stores the results in an array,
// so that an immediate known only at run time can pick a host function whose intrinsic needs a
// constant. Entry n belongs to immediate n.
#define IMM_TABLE(host)                                                                                      \
    []() {                                                                                                   \
        return []<size_t... I>(std::index_sequence<I...>) {                                                  \
            return std::array<XmmHost, 256>{host<int(I)>...};                                                \
        }                                                                                                    \
        (std::make_index_sequence<256>());                                                                   \
    }()

// Gives the expected register for CMPPD or CMPSD. In the scalar form the intrinsics compare only
// the low lane and carry the high lane over from d, so the result covers all 128 bits in both
// forms.
XmmRegister host_cmppd(uint32_t predicate, bool scalar, const XmmRegister &d, const XmmRegister &s) {
#define CMP(f) [](__m128d x, __m128d y) { return f(x, y); }
    // The order is the instruction's own predicate encoding, so the immediate indexes the table
    // directly. Entries 4 to 7 negate entries 0 to 3, which matters for NaN: with an unordered
    // pair, predicates 0 to 2 give all zeros and 4 to 6 give all ones, while 3 gives ones and 7
    // gives zeros.
    static constexpr __m128d (*kPacked[8])(__m128d, __m128d) = {
        CMP(_mm_cmpeq_pd),  CMP(_mm_cmplt_pd),  CMP(_mm_cmple_pd),  CMP(_mm_cmpunord_pd),
        CMP(_mm_cmpneq_pd), CMP(_mm_cmpnlt_pd), CMP(_mm_cmpnle_pd), CMP(_mm_cmpord_pd)};
    static constexpr __m128d (*kScalar[8])(__m128d, __m128d) = {
        CMP(_mm_cmpeq_sd),  CMP(_mm_cmplt_sd),  CMP(_mm_cmple_sd),  CMP(_mm_cmpunord_sd),
        CMP(_mm_cmpneq_sd), CMP(_mm_cmpnlt_sd), CMP(_mm_cmpnle_sd), CMP(_mm_cmpord_sd)};
#undef CMP
    // This test must come before the lookup, because both tables have only eight entries.
    if (predicate > 7) return d; // the rule: nothing written
    return from((scalar ? kScalar : kPacked)[predicate](to_pd(d), to_pd(s)));
}

// Instructions with an immediate byte: the byte is rewritten in place.
TEST(Sse2Native, ImmediateForms) {
    static const std::array<XmmHost, 256> shufpd = IMM_TABLE(host_shufpd), pshufd = IMM_TABLE(host_pshufd),
                                          pshuflw = IMM_TABLE(host_pshuflw),
                                          pshufhw = IMM_TABLE(host_pshufhw);
    struct {
        const char *name;
        // The last byte must be the immediate, since the loop finds it from the length of the
        // code. The zero in each row is only a placeholder.
        Bytes code;
        const std::array<XmmHost, 256> *host; // null: CMPPD / CMPSD
        XmmRegister (*gen)();
    } cases[] = {
        {"CMPPD", {0x66, 0x0F, 0xC2, rr(0, 1), 0}, nullptr, random_doubles},
        {"CMPSD", {0xF2, 0x0F, 0xC2, rr(0, 1), 0}, nullptr, random_doubles},
        {"SHUFPD", {0x66, 0x0F, 0xC6, rr(0, 1), 0}, &shufpd, random_doubles},
        {"PSHUFD", {0x66, 0x0F, 0x70, rr(0, 1), 0}, &pshufd, random_ints},
        {"PSHUFLW", {0xF2, 0x0F, 0x70, rr(0, 1), 0}, &pshuflw, random_ints},
        {"PSHUFHW", {0xF3, 0x0F, 0x70, rr(0, 1), 0}, &pshufhw, random_ints},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Mismatches bad{c.name};
        load_code(c.code);
        // Every row here has five bytes, so this is the code address plus 4.
        const uint32_t imm_at = insn::kCode + uint32_t(c.code.size()) - 1;
        for (int i = 0; i < kCases; i++) {
            const XmmRegister d = c.gen(), s = c.gen();
            // Compare predicates 8-255 (against the rule) one case in four.
            const uint32_t imm = c.host || (i & 3) == 0 ? uint32_t(rng()() & 0xFF) : i % 8;
            // The code is loaded once per instruction and only this byte changes between runs. The
            // expected value follows the new immediate, so a run that still used the previous one
            // would show up as a mismatch.
            memory_write8(imm_at, uint8_t(imm));
            cpu_state.xmm[0] = d;
            cpu_state.xmm[1] = s;
            run_once();
            // CMPPD and CMPSD share opcode C2 and differ in the prefix, so an F2 first byte marks
            // the scalar form.
            const XmmRegister want = c.host ? (*c.host)[imm](d, s) : host_cmppd(imm, c.code[0] == 0xF2, d, s);
            if (!same(cpu_state.xmm[0], want)) bad.report(i, ("imm " + std::to_string(imm)).c_str());
        }
    }
}

TEST(Sse2Native, ComisdAndMovmskpd) {
    compare_comis("COMISD", {0x66, 0x0F, 0x2F, rr(0, 1)}, random_doubles, HOST_COMIS("comisd", __m128d));
    compare_comis("UCOMISD", {0x66, 0x0F, 0x2E, rr(0, 1)}, random_doubles, HOST_COMIS("ucomisd", __m128d));
    // MOVMSKPD rounds nothing, but its result goes to a general register, so the conversion helper
    // fits. It is marked as not driven by RC and run once with RC 0.
    compare_conversion({"MOVMSKPD",
                        {0x66, 0x0F, 0x50},
                        false,
                        Into::Edx,
                        random_doubles,
                        S_TO_DWORD(_mm_movemask_pd(to_pd(s)))},
                       0);
}

// The RC-driven conversions under every RC, the others under the default.
TEST(Sse2Native, ConversionsWithIntegers) {
    // The code bytes stop before ModRM, and the Into value names the destination. The flag is true
    // where RC decides the result: -2.5 becomes -2 under RC 0 (nearest even), -3 under 1 (down),
    // -2 under 2 (up) and -2 under 3 (toward zero). The truncating CVTT forms ignore RC, so one
    // pass is enough for them.
    const ConversionCase cases[] = {
        {"CVTSD2SI",
         {0xF2, 0x0F, 0x2D},
         true,
         Into::Edx,
         random_doubles,
         S_TO_DWORD(_mm_cvtsd_si32(to_pd(s)))},
        {"CVTTSD2SI",
         {0xF2, 0x0F, 0x2C},
         false,
         Into::Edx,
         random_doubles,
         S_TO_DWORD(_mm_cvttsd_si32(to_pd(s)))},
        {"CVTPD2DQ",
         {0xF2, 0x0F, 0xE6},
         true,
         Into::Xmm2,
         random_doubles,
         S_TO_XMM(_mm_cvtpd_epi32(to_pd(s)))},
        {"CVTPS2DQ",
         {0x66, 0x0F, 0x5B},
         true,
         Into::Xmm2,
         random_floats,
         S_TO_XMM(_mm_cvtps_epi32(to_m128(s)))},
        {"CVTPD2PI",
         {0x66, 0x0F, 0x2D},
         true,
         Into::Mm2,
         random_doubles,
         S_TO_QWORD(_mm_cvtpd_pi32(to_pd(s)))},
        {"CVTTPD2PI",
         {0x66, 0x0F, 0x2C},
         false,
         Into::Mm2,
         random_doubles,
         S_TO_QWORD(_mm_cvttpd_pi32(to_pd(s)))},
    };
    for (const auto &c : cases)
        for (uint32_t rc = 0; rc < (c.rc_driven ? 4u : 1u); rc++)
            compare_conversion(c, rc);
    // CVTSI2SD writes only the low lane, so the host function also takes the old destination,
    // whose high qword must survive.
    compare_from_ecx("CVTSI2SD", {0xF2, 0x0F, 0x2A, rr(0, 1)}, random_doubles,
                     [](const XmmRegister &d, int e) { return from(_mm_cvtsi32_sd(to_pd(d), e)); });
    {
        // The source is an MMX register, so this case has its own loop. Both lanes of XMM0 are
        // overwritten, so its earlier contents need no setup.
        Mismatches bad{"CVTPI2PD"};
        load_code({0x66, 0x0F, 0x2A, rr(0, 1)});
        for (int i = 0; i < kCases; i++) {
            const uint64_t q = random_integers();
            mm(1) = q;
            run_once();
            if (!same(cpu_state.xmm[0], from(_mm_cvtpi32_pd(to_m64(q))))) bad.report(i, "CVTPI2PD");
            // The host's MMX instructions mark the x87 registers as in use. Without this reset,
            // later x87 arithmetic in the test process could fail with a stack fault and yield
            // NaNs.
            _mm_empty();
        }
    }
}

// Transfers between XMM, MMX and general registers.
TEST(Sse2Native, Transfers) {
    // One tally covers all the transfers, so the text passed to each report is what identifies the
    // instruction that differed.
    Mismatches bad{"MOVD/MOVQ2DQ/MOVDQ2Q/PEXTRW/PINSRW/PMOVMSKB"};
    setup_later_families();
    for (int i = 0; i < kCases; i++) {
        const XmmRegister x = random_ints();
        const uint64_t q = random_integers();
        const uint32_t imm = uint32_t(rng()() & 0xFF);
        // XMM1, ECX and MM1 are the sources for the whole iteration, and no instruction below has
        // one of them as its destination. An added instruction must keep to that, or the checks
        // after it would compare against stale values of x and q.
        cpu_state.xmm[1] = x;
        cpu_state.regs[REG_ECX] = uint32_t(q);
        mm(1) = q;
        insn::exec({0x66, 0x0F, 0x6E, rr(0, 1)}); // MOVD XMM0, ECX
        // The comparison covers the full register, so it also checks that MOVD clears the upper 96
        // bits.
        if (!same(cpu_state.xmm[0], from(_mm_cvtsi32_si128(int(q))))) bad.report(i, "MOVD xmm, r32");
        insn::exec({0x66, 0x0F, 0x7E, rr(1, 3)}); // MOVD EBX, XMM1
        if (cpu_state.regs[REG_EBX] != uint32_t(_mm_cvtsi128_si32(to_si(x)))) bad.report(i, "MOVD r32, xmm");
        insn::exec({0xF3, 0x0F, 0xD6, rr(2, 1)}); // MOVQ2DQ XMM2, MM1
        // The high qword must come out as zero, and comparing the whole register checks that too.
        if (!same(cpu_state.xmm[2], from(_mm_movpi64_epi64(to_m64(q))))) bad.report(i, "MOVQ2DQ");
        insn::exec({0xF2, 0x0F, 0xD6, rr(3, 1)}); // MOVDQ2Q MM3, XMM1
        if (mm(3) != from_m64(_mm_movepi64_pi64(to_si(x)))) bad.report(i, "MOVDQ2Q");
        insn::exec({0x66, 0x0F, 0xC5, rr(2, 1), uint8_t(imm)}); // PEXTRW EDX, XMM1, imm
        // Only the low three bits of the immediate select a word, so 0x0D picks word 5. Comparing
        // all of EDX also requires its upper 16 bits to be zero.
        if (cpu_state.regs[REG_EDX] != x.w[imm & 7]) bad.report(i, "PEXTRW");
        // PINSRW changes its destination, so it works on a copy: XMM1 stays intact for PMOVMSKB
        // below, and the seven words not selected can be checked against x.
        cpu_state.xmm[4] = x;
        insn::exec({0x66, 0x0F, 0xC4, rr(4, 1), uint8_t(imm)}); // PINSRW XMM4, ECX, imm
        XmmRegister want = x;
        // The intrinsic needs a constant index, so each of the eight positions has its own case.
        // Only the low 16 bits of the value are inserted.
        switch (imm & 7) {
#define PINSRW_CASE(n)                                                                                       \
    case n: want = from(_mm_insert_epi16(to_si(x), int(q), n)); break;
            PINSRW_CASE(0)
            PINSRW_CASE(1)
            PINSRW_CASE(2) PINSRW_CASE(3) PINSRW_CASE(4) PINSRW_CASE(5) PINSRW_CASE(6) PINSRW_CASE(7)
#undef PINSRW_CASE
        }
        if (!same(cpu_state.xmm[4], want)) bad.report(i, "PINSRW");
        insn::exec({0x66, 0x0F, 0xD7, rr(6, 1)}); // PMOVMSKB ESI, XMM1
        // The mask has one sign bit per byte, 16 in all, and the comparison requires the upper
        // half of ESI to be zero.
        if (cpu_state.regs[REG_ESI] != uint32_t(_mm_movemask_epi8(to_si(x)))) bad.report(i, "PMOVMSKB");
    }
}

// ---- Integer -------------------------------------------------------------------------------

TEST(Sse2Native, IntegerElements) {
    struct {
        const char *name;
        // The opcode byte alone is enough, because all these instructions share the 66 0F prefix
        // and the same ModRM byte; the loop after the table builds the full code.
        uint8_t op;
        XmmHost host;
    } cases[] = {
        {"PUNPCKLBW", 0x60, SI_BINARY(_mm_unpacklo_epi8)},
        {"PUNPCKLWD", 0x61, SI_BINARY(_mm_unpacklo_epi16)},
        {"PUNPCKLDQ", 0x62, SI_BINARY(_mm_unpacklo_epi32)},
        {"PACKSSWB", 0x63, SI_BINARY(_mm_packs_epi16)},
        {"PCMPGTB", 0x64, SI_BINARY(_mm_cmpgt_epi8)},
        {"PCMPGTW", 0x65, SI_BINARY(_mm_cmpgt_epi16)},
        {"PCMPGTD", 0x66, SI_BINARY(_mm_cmpgt_epi32)},
        {"PACKUSWB", 0x67, SI_BINARY(_mm_packus_epi16)},
        {"PUNPCKHBW", 0x68, SI_BINARY(_mm_unpackhi_epi8)},
        {"PUNPCKHWD", 0x69, SI_BINARY(_mm_unpackhi_epi16)},
        {"PUNPCKHDQ", 0x6A, SI_BINARY(_mm_unpackhi_epi32)},
        {"PACKSSDW", 0x6B, SI_BINARY(_mm_packs_epi32)},
        {"PUNPCKLQDQ", 0x6C, SI_BINARY(_mm_unpacklo_epi64)},
        {"PUNPCKHQDQ", 0x6D, SI_BINARY(_mm_unpackhi_epi64)},
        {"PCMPEQB", 0x74, SI_BINARY(_mm_cmpeq_epi8)},
        {"PCMPEQW", 0x75, SI_BINARY(_mm_cmpeq_epi16)},
        {"PCMPEQD", 0x76, SI_BINARY(_mm_cmpeq_epi32)},
        {"PADDQ", 0xD4, SI_BINARY(_mm_add_epi64)},
        {"PMULLW", 0xD5, SI_BINARY(_mm_mullo_epi16)},
        {"PSUBUSB", 0xD8, SI_BINARY(_mm_subs_epu8)},
        {"PSUBUSW", 0xD9, SI_BINARY(_mm_subs_epu16)},
        {"PMINUB", 0xDA, SI_BINARY(_mm_min_epu8)},
        {"PAND", 0xDB, SI_BINARY(_mm_and_si128)},
        {"PADDUSB", 0xDC, SI_BINARY(_mm_adds_epu8)},
        {"PADDUSW", 0xDD, SI_BINARY(_mm_adds_epu16)},
        {"PMAXUB", 0xDE, SI_BINARY(_mm_max_epu8)},
        {"PANDN", 0xDF, SI_BINARY(_mm_andnot_si128)},
        {"PAVGB", 0xE0, SI_BINARY(_mm_avg_epu8)},
        {"PAVGW", 0xE3, SI_BINARY(_mm_avg_epu16)},
        {"PMULHUW", 0xE4, SI_BINARY(_mm_mulhi_epu16)},
        {"PMULHW", 0xE5, SI_BINARY(_mm_mulhi_epi16)},
        {"PSUBSB", 0xE8, SI_BINARY(_mm_subs_epi8)},
        {"PSUBSW", 0xE9, SI_BINARY(_mm_subs_epi16)},
        {"PMINSW", 0xEA, SI_BINARY(_mm_min_epi16)},
        {"POR", 0xEB, SI_BINARY(_mm_or_si128)},
        {"PADDSB", 0xEC, SI_BINARY(_mm_adds_epi8)},
        {"PADDSW", 0xED, SI_BINARY(_mm_adds_epi16)},
        {"PMAXSW", 0xEE, SI_BINARY(_mm_max_epi16)},
        {"PXOR", 0xEF, SI_BINARY(_mm_xor_si128)},
        {"PMULUDQ", 0xF4, SI_BINARY(_mm_mul_epu32)},
        {"PMADDWD", 0xF5, SI_BINARY(_mm_madd_epi16)},
        {"PSADBW", 0xF6, SI_BINARY(_mm_sad_epu8)},
        {"PSUBB", 0xF8, SI_BINARY(_mm_sub_epi8)},
        {"PSUBW", 0xF9, SI_BINARY(_mm_sub_epi16)},
        {"PSUBD", 0xFA, SI_BINARY(_mm_sub_epi32)},
        {"PSUBQ", 0xFB, SI_BINARY(_mm_sub_epi64)},
        {"PADDB", 0xFC, SI_BINARY(_mm_add_epi8)},
        {"PADDW", 0xFD, SI_BINARY(_mm_add_epi16)},
        {"PADDD", 0xFE, SI_BINARY(_mm_add_epi32)},
    };
    for (const auto &c : cases)
        compare_xmm(c.name, {0x66, 0x0F, c.op, rr(0, 1)}, c.host, random_ints);

    // These three also have a form on 64-bit MMX registers, which the XMM table above does not
    // reach.
    struct {
        const char *name;
        uint8_t op;
        uint64_t (*host)(uint64_t, uint64_t);
    } mmx_forms[] = {
        {"PADDQ mm", 0xD4,
         [](uint64_t p, uint64_t q) { return from_m64(_mm_add_si64(to_m64(p), to_m64(q))); }},
        {"PSUBQ mm", 0xFB,
         [](uint64_t p, uint64_t q) { return from_m64(_mm_sub_si64(to_m64(p), to_m64(q))); }},
        {"PMULUDQ mm", 0xF4,
         [](uint64_t p, uint64_t q) { return from_m64(_mm_mul_su32(to_m64(p), to_m64(q))); }},
    };
    for (const auto &c : mmx_forms) {
        SCOPED_TRACE(c.name);
        Mismatches bad{c.name};
        // Leaving out the 66 prefix selects the MMX registers, so the operands go into MM0 and MM1
        // and the result is read from MM0.
        load_code({0x0F, c.op, rr(0, 1)});
        for (int i = 0; i < kCases; i++) {
            const uint64_t p = random_integers(), q = random_integers();
            mm(0) = p;
            mm(1) = q;
            run_once();
            if (mm(0) != c.host(p, q)) bad.report(i, "mismatch");
        }
    }
}

TEST(Sse2Native, IntegerShifts) {
    struct {
        const char *name;
        uint8_t op;
        XmmHost host;
    } by_register[] = {
        {"PSRLW", 0xD1, SI_BINARY(_mm_srl_epi16)}, {"PSRLD", 0xD2, SI_BINARY(_mm_srl_epi32)},
        {"PSRLQ", 0xD3, SI_BINARY(_mm_srl_epi64)}, {"PSRAW", 0xE1, SI_BINARY(_mm_sra_epi16)},
        {"PSRAD", 0xE2, SI_BINARY(_mm_sra_epi32)}, {"PSLLW", 0xF1, SI_BINARY(_mm_sll_epi16)},
        {"PSLLD", 0xF2, SI_BINARY(_mm_sll_epi32)}, {"PSLLQ", 0xF3, SI_BINARY(_mm_sll_epi64)},
    };
    for (const auto &c : by_register) {
        SCOPED_TRACE(c.name);
        Mismatches bad{c.name};
        load_code({0x66, 0x0F, c.op, rr(0, 1)});
        for (int i = 0; i < kCases; i++) {
            const XmmRegister d = random_ints(), s = random_count128();
            cpu_state.xmm[0] = d;
            cpu_state.xmm[1] = s;
            run_once();
            // The unit takes the whole 128-bit count, the host only its low
            // qword: a set bit in the high qword counts as a count past the
            // width, which the host gives for a low qword of all ones.
            XmmRegister host_count = s;
            if (s.q[1]) host_count.q[0] = ~0ull;
            if (!same(cpu_state.xmm[0], c.host(d, host_count))) bad.report(i, xmm_text(s).c_str());
        }
    }
    // The immediate groups against the host's shift by a register count;
    // PSRLDQ and PSLLDQ against the host's byte shifts.
    static const std::array<XmmHost, 256> srldq = IMM_TABLE(host_srldq), slldq = IMM_TABLE(host_slldq);
    struct {
        const char *name;
        // The opcode names only the element size. The operation is in reg, the ModRM reg field: 2
        // is a logical right shift, 4 an arithmetic right shift and 6 a left shift, while 3 and 7
        // under opcode 73 are the byte shifts.
        uint8_t op, reg;
        XmmHost by_count;                    // the count in S's low qword
        // Exactly one of by_count and imm is set in each row; the loop tests imm and calls
        // by_count when it is null.
        const std::array<XmmHost, 256> *imm; // or one host per count
    } groups[] = {
        {"PSRLW imm", 0x71, 2, SI_BINARY(_mm_srl_epi16), nullptr},
        {"PSRAW imm", 0x71, 4, SI_BINARY(_mm_sra_epi16), nullptr},
        {"PSLLW imm", 0x71, 6, SI_BINARY(_mm_sll_epi16), nullptr},
        {"PSRLD imm", 0x72, 2, SI_BINARY(_mm_srl_epi32), nullptr},
        {"PSRAD imm", 0x72, 4, SI_BINARY(_mm_sra_epi32), nullptr},
        {"PSLLD imm", 0x72, 6, SI_BINARY(_mm_sll_epi32), nullptr},
        {"PSRLQ imm", 0x73, 2, SI_BINARY(_mm_srl_epi64), nullptr},
        {"PSRLDQ", 0x73, 3, nullptr, &srldq},
        {"PSLLQ imm", 0x73, 6, SI_BINARY(_mm_sll_epi64), nullptr},
        {"PSLLDQ", 0x73, 7, nullptr, &slldq},
    };
    for (const auto &c : groups) {
        SCOPED_TRACE(c.name);
        Mismatches bad{c.name};
        // Mode 3 with r/m 5 makes XMM5 both source and destination. For PSRLW the ModRM byte is
        // 0xC0 | 2 << 3 | 5 = 0xD5. The final zero is the count, rewritten for each case.
        load_code({0x66, 0x0F, c.op, uint8_t(0xC0 | c.reg << 3 | 5), 0});
        for (int i = 0; i < kCases; i++) {
            const XmmRegister n = random_ints();
            // The full byte range is used, so most counts exceed the element width. For words,
            // counts of 16 and up must give zero in the logical shifts and copies of the sign bit
            // in PSRAW.
            const uint32_t count = uint32_t(rng()() & 0xFF);
            cpu_state.xmm[5] = n;
            memory_write8(insn::kCode + 4, uint8_t(count));
            run_once();
            XmmRegister counter{};
            // The high qword of the counter stays zero, so the register-count shift on the host
            // sees exactly the immediate.
            counter.q[0] = count;
            const XmmRegister want = c.imm ? (*c.imm)[count](n, n) : c.by_count(n, counter);
            if (!same(cpu_state.xmm[5], want)) bad.report(i, ("count " + std::to_string(count)).c_str());
        }
    }
}

// MASKMOVDQU against the host's masked store into a buffer of the same
// contents; EDI stays.
TEST(Sse2Native, Maskmovdqu) {
    Mismatches bad{"MASKMOVDQU"};
    load_code({0x66, 0x0F, 0xF7, rr(0, 1)});
    // Set once, before the loop: the instruction stores at the address in EDI without changing it,
    // and each iteration depends on that as well as checking it.
    cpu_state.regs[REG_EDI] = 0x300;
    for (int i = 0; i < kCases; i++) {
        const XmmRegister data = random_ints(), mask = random_ints(), before = random_ints();
        // Memory is refilled for every case because the previous store altered it. Random contents
        // make a byte that should have been left alone show up if it is written.
        put_xmm(0x300, before);
        cpu_state.xmm[0] = data;
        cpu_state.xmm[1] = mask;
        run_once();
        XmmRegister host = before;
        // Bit 7 of each mask byte decides whether the matching data byte is stored. The host
        // buffer starts with the same contents as the emulated memory, so the bytes not selected
        // must match as well.
        _mm_maskmoveu_si128(to_si(data), to_si(mask), reinterpret_cast<char *>(&host));
        XmmRegister got;
        for (uint32_t k = 0; k < 4; k++)
            got.d[k] = get32(0x300 + 4 * k);
        if (!same(got, host) || cpu_state.regs[REG_EDI] != 0x300) bad.report(i, xmm_text(mask).c_str());
    }
}

// ---- SSE3 ----------------------------------------------------------------------------------

TEST(Sse3Native, Arithmetic) {
    struct {
        const char *name;
        Bytes code;
        XmmHost host;
        // Chooses the operand generator. The packed-double and packed-single forms of ADDSUB, HADD
        // and HSUB share an opcode and differ only in the prefix, so the element type has to be
        // stated per row. Operand order matters too: HSUBPD puts d's low lane minus its high lane
        // in the low result, and the same difference of s in the high one.
        bool singles;
    } cases[] = {
        {"ADDSUBPD", {0x66, 0x0F, 0xD0, rr(0, 1)}, SIMD_ASM("addsubpd"), false},
        {"ADDSUBPS", {0xF2, 0x0F, 0xD0, rr(0, 1)}, SIMD_ASM("addsubps"), true},
        {"HADDPD", {0x66, 0x0F, 0x7C, rr(0, 1)}, SIMD_ASM("haddpd"), false},
        {"HADDPS", {0xF2, 0x0F, 0x7C, rr(0, 1)}, SIMD_ASM("haddps"), true},
        {"HSUBPD", {0x66, 0x0F, 0x7D, rr(0, 1)}, SIMD_ASM("hsubpd"), false},
        {"HSUBPS", {0xF2, 0x0F, 0x7D, rr(0, 1)}, SIMD_ASM("hsubps"), true},
        {"MOVDDUP", {0xF2, 0x0F, 0x12, rr(0, 1)}, SIMD_ASM("movddup"), false},
        {"MOVSHDUP", {0xF3, 0x0F, 0x16, rr(0, 1)}, SIMD_ASM("movshdup"), true},
        {"MOVSLDUP", {0xF3, 0x0F, 0x12, rr(0, 1)}, SIMD_ASM("movsldup"), true},
    };
    for (const auto &c : cases)
        compare_xmm(c.name, c.code, c.host, c.singles ? random_floats : random_doubles);
}

} // namespace
