// Every MMX and SSE handler against the same instruction run on the host
// (intrinsics, inline assembly for the flags of COMISS): 10^4 cases each of
// random operands mixed with zeros, denormals, infinities, NaNs and integer
// limits, compared bit for bit. The conversions that honour MXCSR.RC run
// under all four RC values (host and guest alike); everything else under the
// default MXCSR. RCP and RSQRT, which the unit computes exactly where the
// host approximates, are compared with the exact model instead.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "fpu_simd/simd.h"
#include "tests/fpu_simd/native_fixture.h"

namespace {

using namespace simdtest;

// ---- MMX ---------------------------------------------------------------------------------------

#define MMX_BINARY(intrinsic) [](uint64_t p, uint64_t q) { return from_m64(intrinsic(to_m64(p), to_m64(q))); }

// Each row carries only the second opcode byte; compare_mmx supplies MM0 and MM1 and keeps MM0 as
// the result. The host function receives them in that same order, which matters for the rows that
// don't commute: PANDN complements its first operand, the subtractions and PCMPGT rows take the
// second away from or compare it with the first, and the packs put the first operand in the low
// half.
TEST(SimdNative, MmxArithmeticLogicComparePackUnpack) {
    struct {
        const char *name;
        uint8_t op;
        uint64_t (*host)(uint64_t, uint64_t);
    } cases[] = {
        {"PUNPCKLBW", 0x60, MMX_BINARY(_mm_unpacklo_pi8)},
        {"PUNPCKLWD", 0x61, MMX_BINARY(_mm_unpacklo_pi16)},
        {"PUNPCKLDQ", 0x62, MMX_BINARY(_mm_unpacklo_pi32)},
        {"PACKSSWB", 0x63, MMX_BINARY(_mm_packs_pi16)},
        {"PCMPGTB", 0x64, MMX_BINARY(_mm_cmpgt_pi8)},
        {"PCMPGTW", 0x65, MMX_BINARY(_mm_cmpgt_pi16)},
        {"PCMPGTD", 0x66, MMX_BINARY(_mm_cmpgt_pi32)},
        {"PACKUSWB", 0x67, MMX_BINARY(_mm_packs_pu16)},
        {"PUNPCKHBW", 0x68, MMX_BINARY(_mm_unpackhi_pi8)},
        {"PUNPCKHWD", 0x69, MMX_BINARY(_mm_unpackhi_pi16)},
        {"PUNPCKHDQ", 0x6A, MMX_BINARY(_mm_unpackhi_pi32)},
        {"PACKSSDW", 0x6B, MMX_BINARY(_mm_packs_pi32)},
        {"PCMPEQB", 0x74, MMX_BINARY(_mm_cmpeq_pi8)},
        {"PCMPEQW", 0x75, MMX_BINARY(_mm_cmpeq_pi16)},
        {"PCMPEQD", 0x76, MMX_BINARY(_mm_cmpeq_pi32)},
        {"PMULLW", 0xD5, MMX_BINARY(_mm_mullo_pi16)},
        {"PSUBUSB", 0xD8, MMX_BINARY(_mm_subs_pu8)},
        {"PSUBUSW", 0xD9, MMX_BINARY(_mm_subs_pu16)},
        {"PAND", 0xDB, MMX_BINARY(_mm_and_si64)},
        {"PADDUSB", 0xDC, MMX_BINARY(_mm_adds_pu8)},
        {"PADDUSW", 0xDD, MMX_BINARY(_mm_adds_pu16)},
        {"PANDN", 0xDF, MMX_BINARY(_mm_andnot_si64)},
        {"PMULHW", 0xE5, MMX_BINARY(_mm_mulhi_pi16)},
        {"PSUBSB", 0xE8, MMX_BINARY(_mm_subs_pi8)},
        {"PSUBSW", 0xE9, MMX_BINARY(_mm_subs_pi16)},
        {"POR", 0xEB, MMX_BINARY(_mm_or_si64)},
        {"PADDSB", 0xEC, MMX_BINARY(_mm_adds_pi8)},
        {"PADDSW", 0xED, MMX_BINARY(_mm_adds_pi16)},
        {"PXOR", 0xEF, MMX_BINARY(_mm_xor_si64)},
        {"PMADDWD", 0xF5, MMX_BINARY(_mm_madd_pi16)},
        {"PSUBB", 0xF8, MMX_BINARY(_mm_sub_pi8)},
        {"PSUBW", 0xF9, MMX_BINARY(_mm_sub_pi16)},
        {"PSUBD", 0xFA, MMX_BINARY(_mm_sub_pi32)},
        {"PADDB", 0xFC, MMX_BINARY(_mm_add_pi8)},
        {"PADDW", 0xFD, MMX_BINARY(_mm_add_pi16)},
        {"PADDD", 0xFE, MMX_BINARY(_mm_add_pi32)},
    };
    // rr(0, 1) is C0h | 0 << 3 | 1 = C1h, so PUNPCKLBW runs as 0F 60 C1 with MM0 as destination
    // and MM1 as source.
    for (const auto &c : cases)
        compare_mmx(c.name, {0x0F, c.op, rr(0, 1)}, c.host);
}

// The count is the whole 64-bit MM1, not its low byte or dword. random_count therefore sometimes
// returns 1 << 32 plus 0 to 7: a handler that read only the low dword would shift by that small
// number, while the host clears the elements, or fills them with the sign for PSRAW and PSRAD.
TEST(SimdNative, MmxShiftsByRegister) {
    struct {
        const char *name;
        uint8_t op;
        uint64_t (*host)(uint64_t, uint64_t);
    } cases[] = {
        {"PSRLW", 0xD1, MMX_BINARY(_mm_srl_pi16)}, {"PSRLD", 0xD2, MMX_BINARY(_mm_srl_pi32)},
        {"PSRLQ", 0xD3, MMX_BINARY(_mm_srl_si64)}, {"PSRAW", 0xE1, MMX_BINARY(_mm_sra_pi16)},
        {"PSRAD", 0xE2, MMX_BINARY(_mm_sra_pi32)}, {"PSLLW", 0xF1, MMX_BINARY(_mm_sll_pi16)},
        {"PSLLD", 0xF2, MMX_BINARY(_mm_sll_pi32)}, {"PSLLQ", 0xF3, MMX_BINARY(_mm_sll_si64)},
    };
    for (const auto &c : cases)
        compare_mmx(c.name, {0x0F, c.op, rr(0, 1)}, c.host, random_count);
}

// The immediate groups against the host's shift by a register count: the
// same element operation for a count byte.
TEST(SimdNative, MmxShiftGroups) {
    // The opcode picks the element width (71h words, 72h dwords, 73h the qword), and the reg field
    // of the ModR/M byte picks the operation: 2 shifts right logically, 4 right arithmetically, 6
    // left.
    struct {
        const char *name;
        uint8_t op, reg;
        uint64_t (*host)(uint64_t, uint64_t);
    } cases[] = {
        {"PSRLW imm", 0x71, 2, MMX_BINARY(_mm_srl_pi16)}, {"PSRAW imm", 0x71, 4, MMX_BINARY(_mm_sra_pi16)},
        {"PSLLW imm", 0x71, 6, MMX_BINARY(_mm_sll_pi16)}, {"PSRLD imm", 0x72, 2, MMX_BINARY(_mm_srl_pi32)},
        {"PSRAD imm", 0x72, 4, MMX_BINARY(_mm_sra_pi32)}, {"PSLLD imm", 0x72, 6, MMX_BINARY(_mm_sll_pi32)},
        {"PSRLQ imm", 0x73, 2, MMX_BINARY(_mm_srl_si64)}, {"PSLLQ imm", 0x73, 6, MMX_BINARY(_mm_sll_si64)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Mismatches bad{c.name};
        // MM5 is both source and destination here, since the reg field is taken by the operation:
        // PSRLW gives C0h | 2 << 3 | 5 = D5h. The trailing 0 only reserves the immediate byte that
        // each case overwrites.
        load_code({0x0F, c.op, uint8_t(0xC0 | c.reg << 3 | 5), 0});
        for (int i = 0; i < kCases; i++) {
            // The count covers the full byte range, so counts at or past the element width are
            // common: 240 of the 256 values for words. The host takes the same number as a 64-bit
            // count with its upper bits zero.
            const uint64_t n = random_integers(), count = rng()() & 0xFF;
            mm(5) = n;
            // The immediate is the fourth byte, after 0F, the opcode and the ModR/M byte. It has
            // to be written before run_once, which starts again at EIP 0.
            memory_write8(insn::kCode + 3, uint8_t(count));
            run_once();
            if (mm(5) != c.host(n, count)) bad.report(i, "shift mismatch");
        }
    }
}

// Four different instructions run in each case, so they go through insn::exec one by one instead
// of staying in place as in the other tests. All are register forms, so it does no harm that MOVD
// overwrites EBX, which setup had pointed at the memory operand.
TEST(SimdNative, MmxMoves) {
    Mismatches bad{"MOVD/MOVQ"};
    setup();
    for (int i = 0; i < kCases; i++) {
        const uint64_t v = random_integers();
        // ECX gets the high half of v while MM1 holds all of it, so the two MOVD directions move
        // different values. For v = 1122334455667788h, MM0 must become 0000000011223344h, upper
        // dword cleared, and EBX must become 55667788h.
        cpu_state.regs[REG_ECX] = uint32_t(v >> 32);
        mm(1) = v;
        // The complement differs from v in every bit, so a MOVQ that read the wrong one of the two
        // registers can't pass.
        mm(2) = ~v;
        insn::exec({0x0F, 0x6E, rr(0, 1)}); // MOVD MM0, ECX
        if (mm(0) != from_m64(_mm_cvtsi32_si64(int(v >> 32)))) bad.report(i, "MOVD MM0, ECX");
        // In the store forms 7E and 7F the reg field names the source and r/m the destination, the
        // reverse of 6E and 6F: rr(1, 3) moves MM1 to EBX, and rr(2, 4) below moves MM2 to MM4.
        insn::exec({0x0F, 0x7E, rr(1, 3)}); // MOVD EBX, MM1
        if (cpu_state.regs[REG_EBX] != uint32_t(_mm_cvtsi64_si32(to_m64(v)))) bad.report(i, "MOVD EBX, MM1");
        // The host's MOVD above returns a plain integer and so doesn't pass through from_m64,
        // which would otherwise have left the host's MMX state.
        _mm_empty();
        insn::exec({0x0F, 0x6F, rr(3, 1)}); // MOVQ MM3, MM1
        insn::exec({0x0F, 0x7F, rr(2, 4)}); // MOVQ MM4, MM2
        if (mm(3) != v || mm(4) != ~v) bad.report(i, "MOVQ");
    }
}

// ---- SSE ---------------------------------------------------------------------------------------

#define SSE_BINARY(intrinsic)                                                                                \
    [](const XmmRegister &d, const XmmRegister &s) { return from_m128(intrinsic(to_m128(d), to_m128(s))); }

// The arithmetic rows use SIMD_ASM because operand order decides which NaN survives; the logical,
// shuffle and move rows use intrinsics. The two store forms encode rr(1, 0), with XMM1 in the reg
// field as source and XMM0 in r/m as destination, so the same runner and the same D and S serve
// them.
TEST(SimdNative, SseArithmetic) {
    struct {
        const char *name;
        Bytes code;
        XmmHost host;
    } cases[] = {
        {"ADDPS", {0x0F, 0x58, rr(0, 1)}, SIMD_ASM("addps")},
        {"ADDSS", {0xF3, 0x0F, 0x58, rr(0, 1)}, SIMD_ASM("addss")},
        {"SUBPS", {0x0F, 0x5C, rr(0, 1)}, SIMD_ASM("subps")},
        {"SUBSS", {0xF3, 0x0F, 0x5C, rr(0, 1)}, SIMD_ASM("subss")},
        {"MULPS", {0x0F, 0x59, rr(0, 1)}, SIMD_ASM("mulps")},
        {"MULSS", {0xF3, 0x0F, 0x59, rr(0, 1)}, SIMD_ASM("mulss")},
        {"DIVPS", {0x0F, 0x5E, rr(0, 1)}, SIMD_ASM("divps")},
        {"DIVSS", {0xF3, 0x0F, 0x5E, rr(0, 1)}, SIMD_ASM("divss")},
        {"MAXPS", {0x0F, 0x5F, rr(0, 1)}, SIMD_ASM("maxps")},
        {"MAXSS", {0xF3, 0x0F, 0x5F, rr(0, 1)}, SIMD_ASM("maxss")},
        {"MINPS", {0x0F, 0x5D, rr(0, 1)}, SIMD_ASM("minps")},
        {"MINSS", {0xF3, 0x0F, 0x5D, rr(0, 1)}, SIMD_ASM("minss")},
        {"SQRTPS",
         {0x0F, 0x51, rr(0, 1)},
         [](const XmmRegister &, const XmmRegister &s) { return from_m128(_mm_sqrt_ps(to_m128(s))); }},
        {"SQRTSS",
         {0xF3, 0x0F, 0x51, rr(0, 1)},
         [](const XmmRegister &d, const XmmRegister &s) {
             // _mm_sqrt_ss takes lanes 1 to 3 from its own operand, here S, whereas SQRTSS XMM0,
             // XMM1 keeps those of D. _mm_move_ss puts just the root in lane 0 of D.
             return from_m128(_mm_move_ss(to_m128(d), _mm_sqrt_ss(to_m128(s))));
         }},
        {"ANDPS", {0x0F, 0x54, rr(0, 1)}, SSE_BINARY(_mm_and_ps)},
        {"ANDNPS", {0x0F, 0x55, rr(0, 1)}, SSE_BINARY(_mm_andnot_ps)},
        {"ORPS", {0x0F, 0x56, rr(0, 1)}, SSE_BINARY(_mm_or_ps)},
        {"XORPS", {0x0F, 0x57, rr(0, 1)}, SSE_BINARY(_mm_xor_ps)},
        {"UNPCKLPS", {0x0F, 0x14, rr(0, 1)}, SSE_BINARY(_mm_unpacklo_ps)},
        {"UNPCKHPS", {0x0F, 0x15, rr(0, 1)}, SSE_BINARY(_mm_unpackhi_ps)},
        {"MOVSS", {0xF3, 0x0F, 0x10, rr(0, 1)}, SSE_BINARY(_mm_move_ss)},
        {"MOVHLPS", {0x0F, 0x12, rr(0, 1)}, SSE_BINARY(_mm_movehl_ps)},
        {"MOVLHPS", {0x0F, 0x16, rr(0, 1)}, SSE_BINARY(_mm_movelh_ps)},
        {"MOVAPS", {0x0F, 0x28, rr(0, 1)}, [](const XmmRegister &, const XmmRegister &s) { return s; }},
        {"MOVAPS store form",
         {0x0F, 0x29, rr(1, 0)},
         [](const XmmRegister &, const XmmRegister &s) { return s; }},
        {"MOVSS store form", {0xF3, 0x0F, 0x11, rr(1, 0)}, SSE_BINARY(_mm_move_ss)},
        {"CVTPI2PS",
         {0x0F, 0x2A, rr(0, 1)},
         [](const XmmRegister &d, const XmmRegister &s) {
             // Only the low qword of S is used: its two signed dwords become lanes 0 and 1, and
             // lanes 2 and 3 stay as in D. The result is an XMM value that never passes through
             // from_m64, so _mm_empty has to be called separately.
             const XmmRegister r = from_m128(_mm_cvtpi32_ps(to_m128(d), to_m64(s.q[0])));
             _mm_empty();
             return r;
         }},
    };
    // The test on code[1] singles out CVTPI2PS, which has no prefix: the rows starting with F3
    // have 0F in that position, and no other row has 2Ah there.
    for (const auto &c : cases) {
        // CVTPI2PS takes MM1, the significand of x87 slot 1: feed it there.
        if (c.code[1] == 0x2A) {
            SCOPED_TRACE(c.name);
            Mismatches bad{c.name};
            load_code(c.code);
            for (int i = 0; i < kCases; i++) {
                const XmmRegister d = random_floats();
                // The high qword stays zero because the instruction has only a 64-bit source; the
                // host function reads s.q[0] alone.
                XmmRegister s{};
                s.q[0] = random_integers();
                cpu_state.xmm[0] = d;
                mm(1) = s.q[0];
                run_once();
                if (!same(cpu_state.xmm[0], c.host(d, s))) bad.report(i, "CVTPI2PS");
            }
            // compare_xmm would put the source in XMM1 and leave MM1 unset, so this row must not
            // reach it.
            continue;
        }
        compare_xmm(c.name, c.code, c.host);
    }
}

// _mm_shuffle_ps needs its selector at compile time, so each immediate gets its own instantiation.
// With I = 1Bh the two-bit fields from the bottom are 3, 2, 1, 0, and the result is D lane 3, D
// lane 2, S lane 1, S lane 0.
template <int I> XmmRegister host_shufps(const XmmRegister &d, const XmmRegister &s) {
    return from_m128(_mm_shuffle_ps(to_m128(d), to_m128(s), I));
}
// Entry n must be the function for immediate n, which holds only when the sequence runs from 0 to
// 255 in order. A shorter one would still compile and leave null pointers at the end.
template <size_t... I> constexpr std::array<XmmHost, 256> shufps_table(std::index_sequence<I...>) {
    return {host_shufps<int(I)>...};
}

XmmRegister host_compare(uint32_t predicate, bool scalar, const XmmRegister &d, const XmmRegister &s) {
    const __m128 a = to_m128(d), b = to_m128(s);
// The intrinsics are wrapped in lambdas because they may be macros or inline-only functions whose
// address can't be relied on. A lambda without captures converts to the plain function pointer
// that the tables hold.
#define CMP(f) [](__m128 x, __m128 y) { return f(x, y); }
    // The index is the predicate itself, so the order is fixed: 0 equal, 1 less, 2 less or equal,
    // 3 unordered, then 4 to 7 as their negations. The negated ones are true when an operand is a
    // NaN, so 5 (not less) can't be replaced by greater or equal.
    static constexpr __m128 (*kPacked[8])(__m128, __m128) = {
        CMP(_mm_cmpeq_ps),  CMP(_mm_cmplt_ps),  CMP(_mm_cmple_ps),  CMP(_mm_cmpunord_ps),
        CMP(_mm_cmpneq_ps), CMP(_mm_cmpnlt_ps), CMP(_mm_cmpnle_ps), CMP(_mm_cmpord_ps)};
    // The scalar forms write their mask to lane 0 only and pass lanes 1 to 3 of the first operand
    // through, which is why D must be that operand.
    static constexpr __m128 (*kScalar[8])(__m128, __m128) = {
        CMP(_mm_cmpeq_ss),  CMP(_mm_cmplt_ss),  CMP(_mm_cmple_ss),  CMP(_mm_cmpunord_ss),
        CMP(_mm_cmpneq_ss), CMP(_mm_cmpnlt_ss), CMP(_mm_cmpnle_ss), CMP(_mm_cmpord_ss)};
#undef CMP
    if (predicate > 7) return d; // the model: nothing written
    return from_m128((scalar ? kScalar : kPacked)[predicate](a, b));
}

// One loop serves compare and shuffle: the code stays in place, the immediate is rewritten for
// each case, and the same number then picks the host function to compare with.
TEST(SimdNative, SseImmediateForms) {
    static const std::array<XmmHost, 256> shufps = shufps_table(std::make_index_sequence<256>());
    struct {
        const char *name;
        Bytes code;
    } cases[] = {
        {"CMPPS", {0x0F, 0xC2, rr(0, 1), 0}},
        {"CMPSS", {0xF3, 0x0F, 0xC2, rr(0, 1), 0}},
        {"SHUFPS", {0x0F, 0xC6, rr(0, 1), 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Mismatches bad{c.name};
        load_code(c.code);
        // The immediate is the last byte, whatever the length: offset 3 for CMPPS and SHUFPS,
        // offset 4 for CMPSS with its F3 prefix.
        const uint32_t imm_at = insn::kCode + uint32_t(c.code.size()) - 1;
        // Used below as a number too: code[1 + scalar] skips the prefix when there is one and
        // lands on the byte after 0F, C2h for the compares and C6h for SHUFPS.
        const bool scalar = c.code[0] == 0xF3;
        for (int i = 0; i < kCases; i++) {
            const XmmRegister d = random_floats(), s = random_floats();
            // Predicates 8-255 (compared with the model) one case in four.
            const uint32_t imm =
                c.code[1 + scalar] == 0xC6 || (i & 3) == 0 ? uint32_t(rng()() & 0xFF) : i % 8;
            memory_write8(imm_at, uint8_t(imm));
            cpu_state.xmm[0] = d;
            cpu_state.xmm[1] = s;
            run_once();
            const XmmRegister want =
                c.code[1 + scalar] == 0xC6 ? shufps[imm](d, s) : host_compare(imm, scalar, d, s);
            if (!same(cpu_state.xmm[0], want)) bad.report(i, ("imm " + std::to_string(imm)).c_str());
        }
    }
}

// RCPPS/RCPSS/RSQRTPS/RSQRTSS: exact division and the double square root.
TEST(SimdNative, ReciprocalsAgainstTheExactModel) {
    // A NaN keeps its sign and payload and only gains the quiet bit, so 7F800001h becomes
    // 7FC00001h. Everything else is a plain float division: zeros give infinities of the same
    // sign, and a tiny denormal such as 00000001h overflows to infinity.
    auto rcp = [](uint32_t s) {
        if (simd::is_nan32(s)) return s | 0x00400000u;
        return fbits(1.0f / simd::f32(s));
    };
    // Negative values, negative denormals and minus infinity included, give the default NaN, but
    // minus zero must get past that test: its root is -0 and the result is minus infinity. The NaN
    // test comes first so that a negative NaN keeps its payload. Root and division are done in
    // double and narrowed once at the end; 4.0 gives 0.5.
    auto rsqrt = [](uint32_t s) {
        if (simd::is_nan32(s)) return s | 0x00400000u;
        if ((s >> 31) && (s & 0x7FFFFFFF)) return simd::kDefaultNaN32;
        return fbits(float(1.0 / std::sqrt(double(simd::f32(s)))));
    };
    struct {
        const char *name;
        Bytes code;
        bool rsq, scalar;
    } cases[] = {
        {"RCPPS", {0x0F, 0x53, rr(0, 1)}, false, false},
        {"RCPSS", {0xF3, 0x0F, 0x53, rr(0, 1)}, false, true},
        {"RSQRTPS", {0x0F, 0x52, rr(0, 1)}, true, false},
        {"RSQRTSS", {0xF3, 0x0F, 0x52, rr(0, 1)}, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Mismatches bad{c.name};
        load_code(c.code);
        for (int i = 0; i < kCases; i++) {
            const XmmRegister d = random_floats(), s = random_floats();
            cpu_state.xmm[0] = d;
            cpu_state.xmm[1] = s;
            run_once();
            // Starting from D gives the scalar forms their expected lanes 1 to 3; the loop then
            // replaces one lane or all four.
            XmmRegister want = d;
            for (int lane = 0; lane < (c.scalar ? 1 : 4); lane++)
                want.d[lane] = c.rsq ? rsqrt(s.d[lane]) : rcp(s.d[lane]);
            if (!same(cpu_state.xmm[0], want)) bad.report(i, xmm_text(s).c_str());
            // The model is within the host's approximation (relative error
            // 1.5 x 2^-12) wherever the host gives a finite normal answer.
            const __m128 approx = c.rsq ? _mm_rsqrt_ps(to_m128(s)) : _mm_rcp_ps(to_m128(s));
            const XmmRegister h = from_m128(approx);
            // This second check measures the model, not the guest, so all four lanes of S are used
            // even in the scalar rows.
            for (int lane = 0; lane < 4; lane++) {
                const float model = simd::f32(c.rsq ? rsqrt(s.d[lane]) : rcp(s.d[lane]));
                const float host = simd::f32(h.d[lane]);
                // Both values must be normal, since the host instructions treat denormal inputs as
                // zero. For 00400000h, which is 2^-127, the model gives 2^127 while the host gives
                // infinity, and a relative error would mean nothing.
                if (std::isnormal(model) && std::isnormal(host) &&
                    std::fabs(host - model) > std::fabs(model) * 0x1.8p-12f)
                    bad.report(i, "model far from the host approximation");
            }
        }
    }
}

// The flags encode the comparison of lane 0: all three set for unordered, CF alone for less, ZF
// alone for equal, none for greater. D = 1.0 and S = 2.0 must therefore give CF only. The type
// passed to HOST_COMIS is the host vector the operands are loaded as.
TEST(SimdNative, Comiss) {
    compare_comis("COMISS", {0x0F, 0x2F, rr(0, 1)}, random_floats, HOST_COMIS("comiss", __m128));
    compare_comis("UCOMISS", {0x0F, 0x2E, rr(0, 1)}, random_floats, HOST_COMIS("ucomiss", __m128));
}

TEST(SimdNative, Movmskps) {
    // The opcode is given without its ModR/M byte, which compare_conversion appends for EDX and
    // XMM1. EDX starts all ones and is compared whole, so the upper 28 bits must come back zero:
    // signs set in lanes 0 and 2 alone give 5. Nothing is rounded, so RC 0 is enough.
    compare_conversion(
        {"MOVMSKPS", {0x0F, 0x50}, false, Into::Edx, random_floats, S_TO_DWORD(_mm_movemask_ps(to_m128(s)))},
        0);
}

// The RC-driven conversions under every RC; the truncating ones and
// CVTSI2SS under the default MXCSR.
TEST(SimdNative, Conversions) {
    // rc_driven splits the table between the two loops below. The host also settles inputs that
    // don't fit: a NaN or a value outside the int32 range gives 80000000h.
    const ConversionCase cases[] = {
        {"CVTSS2SI",
         {0xF3, 0x0F, 0x2D},
         true,
         Into::Edx,
         random_floats,
         S_TO_DWORD(_mm_cvtss_si32(to_m128(s)))},
        {"CVTPS2PI", {0x0F, 0x2D}, true, Into::Mm2, random_floats, S_TO_QWORD(_mm_cvtps_pi32(to_m128(s)))},
        {"CVTTSS2SI",
         {0xF3, 0x0F, 0x2C},
         false,
         Into::Edx,
         random_floats,
         S_TO_DWORD(_mm_cvttss_si32(to_m128(s)))},
        {"CVTTPS2PI", {0x0F, 0x2C}, false, Into::Mm2, random_floats, S_TO_QWORD(_mm_cvttps_pi32(to_m128(s)))},
    };
    // RC 0 rounds to nearest even, 1 down, 2 up and 3 toward zero. The special value C0200000h,
    // -2.5, becomes -2, -3, -2 and -2 in turn, so it tells rounding down from the rest.
    for (uint32_t rc = 0; rc < 4; rc++)
        for (const ConversionCase &c : cases)
            if (c.rc_driven) compare_conversion(c, rc);
    for (const ConversionCase &c : cases)
        if (!c.rc_driven) compare_conversion(c, 0);
    // Integers of more than 24 significant bits have to be rounded: 16777217 becomes 16777216 to
    // nearest. Only lane 0 is written, so D is random to show that lanes 1 to 3 survive.
    compare_from_ecx("CVTSI2SS", {0xF3, 0x0F, 0x2A, rr(0, 1)}, random_floats,
                     [](const XmmRegister &d, int e) { return from_m128(_mm_cvtsi32_ss(to_m128(d), e)); });
}

// Memory forms that only exist with memory: the loads into half a register
// and the stores, against the host's own loads and stores.
TEST(SimdNative, HalfLoadsAndStores) {
    struct {
        const char *name;
        Bytes code;
        bool store;
        // Returns the expected register for a load and the expected 16 bytes of memory for a
        // store. `reg` is XMM0 and `mem` the operand at DS:[BX], both as they were before the
        // instruction.
        XmmRegister (*host)(const XmmRegister &reg, const XmmRegister &mem);
    } cases[] = {
        {"MOVLPS load",
         {0x0F, 0x12, mbx(0)},
         false,
         [](const XmmRegister &d, const XmmRegister &m) {
             return from_m128(_mm_loadl_pi(to_m128(d), reinterpret_cast<const __m64 *>(&m)));
         }},
        {"MOVHPS load",
         {0x0F, 0x16, mbx(0)},
         false,
         [](const XmmRegister &d, const XmmRegister &m) {
             return from_m128(_mm_loadh_pi(to_m128(d), reinterpret_cast<const __m64 *>(&m)));
         }},
        {"MOVSS load",
         {0xF3, 0x0F, 0x10, mbx(0)},
         false,
         [](const XmmRegister &, const XmmRegister &m) {
             // Unlike the register form, which keeps lanes 1 to 3 of D, MOVSS from memory clears
             // them, so D plays no part.
             return from_m128(_mm_load_ss(reinterpret_cast<const float *>(&m)));
         }},
        {"MOVUPS load",
         {0x0F, 0x10, mbx(0)},
         false,
         [](const XmmRegister &, const XmmRegister &m) {
             return from_m128(_mm_loadu_ps(reinterpret_cast<const float *>(&m)));
         }},
        {"MOVLPS store",
         {0x0F, 0x13, mbx(0)},
         true,
         [](const XmmRegister &d, const XmmRegister &m) {
             // The partial stores start from the old memory, so bytes the instruction must leave
             // alone are part of the expected value.
             XmmRegister out = m;
             _mm_storel_pi(reinterpret_cast<__m64 *>(&out), to_m128(d));
             return out;
         }},
        {"MOVHPS store",
         {0x0F, 0x17, mbx(0)},
         true,
         [](const XmmRegister &d, const XmmRegister &m) {
             XmmRegister out = m;
             // The upper qword of the register goes to the first eight bytes of memory, not to
             // bytes 8 to 15.
             _mm_storeh_pi(reinterpret_cast<__m64 *>(&out), to_m128(d));
             return out;
         }},
        {"MOVSS store",
         {0xF3, 0x0F, 0x11, mbx(0)},
         true,
         [](const XmmRegister &d, const XmmRegister &m) {
             XmmRegister out = m;
             _mm_store_ss(reinterpret_cast<float *>(&out), to_m128(d));
             return out;
         }},
        {"MOVNTPS",
         {0x0F, 0x2B, mbx(0)},
         true,
         [](const XmmRegister &d, const XmmRegister &) {
             // _mm_stream_ps faults on an address that isn't a multiple of 16, hence the explicit
             // alignment; the unaligned store further down doesn't need it.
             alignas(16) XmmRegister out;
             _mm_stream_ps(reinterpret_cast<float *>(&out), to_m128(d));
             _mm_sfence();
             return out;
         }},
        {"MOVUPS store",
         {0x0F, 0x11, mbx(0)},
         true,
         [](const XmmRegister &d, const XmmRegister &) {
             XmmRegister out;
             _mm_storeu_ps(reinterpret_cast<float *>(&out), to_m128(d));
             return out;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Mismatches bad{c.name};
        load_code(c.code);
        for (int i = 0; i < kCases; i++) {
            const XmmRegister d = random_floats(), m = random_floats();
            cpu_state.xmm[0] = d;
            // The operand is written afresh for each case because the store rows overwrite it. It
            // has to come after load_code, whose setup establishes the DS base that put_xmm adds.
            put_xmm(kOperand, m);
            run_once();
            XmmRegister got = cpu_state.xmm[0];
            // For a store the result is read back from all 16 bytes at DS:[BX], so a write that is
            // too wide shows up as well as a wrong value.
            if (c.store)
                for (uint32_t k = 0; k < 4; k++)
                    got.d[k] = get32(kOperand + 4 * k);
            if (!same(got, c.host(d, m))) bad.report(i, xmm_text(got).c_str());
        }
    }
}

} // namespace

// ---- SSE integer extensions on MMX registers ---------------------------------------------------

namespace {

// Two rules the host settles here: the averages round up, so bytes 1 and 2 give (1 + 2 + 1) >> 1 =
// 2, and PSADBW leaves one sum in the low word, at most 8 x 255 = 2040, with the other 48 bits
// zero.
TEST(SimdNative, SseOnMmxArithmetic) {
    struct {
        const char *name;
        uint8_t op;
        uint64_t (*host)(uint64_t, uint64_t);
    } cases[] = {
        {"PAVGB", 0xE0, MMX_BINARY(_mm_avg_pu8)},      {"PAVGW", 0xE3, MMX_BINARY(_mm_avg_pu16)},
        {"PMAXSW", 0xEE, MMX_BINARY(_mm_max_pi16)},    {"PMAXUB", 0xDE, MMX_BINARY(_mm_max_pu8)},
        {"PMINSW", 0xEA, MMX_BINARY(_mm_min_pi16)},    {"PMINUB", 0xDA, MMX_BINARY(_mm_min_pu8)},
        {"PMULHUW", 0xE4, MMX_BINARY(_mm_mulhi_pu16)}, {"PSADBW", 0xF6, MMX_BINARY(_mm_sad_pu8)},
    };
    for (const auto &c : cases)
        compare_mmx(c.name, {0x0F, c.op, rr(0, 1)}, c.host);
}

// The immediate forms with every imm8 (the host instruction takes the same
// byte, upper bits included).
template <int I> uint64_t host_pshufw(uint64_t, uint64_t s) {
    uint64_t r;
    // The immediate is part of the encoded instruction, so the "i" constraint needs a compile-time
    // constant and the function must be a template. Each two-bit field picks a source word: 1Bh
    // reverses the four. The unused first parameter keeps the ImmHost signature.
    asm("pshufw %[i], %[s], %[r]\n\temms" : [r] "=y"(r) : [s] "y"(s), [i] "i"(I));
    return r;
}
template <int I> uint64_t host_pextrw(uint64_t, uint64_t s) {
    uint32_t r;
    // Only the low two bits select the word, so immediate FEh extracts word 2. The result is
    // zero-extended, first to the dword and then by the return type.
    asm("pextrw %[i], %[s], %[r]\n\temms" : [r] "=r"(r) : [s] "y"(s), [i] "i"(I));
    return r;
}
template <int I> uint64_t host_pinsrw(uint64_t d, uint64_t s) {
    uint64_t r = d;
    // "+y" makes r both input and output, because three of D's four words must survive. Only the
    // low 16 bits of the dword source are inserted.
    asm("pinsrw %[i], %[s], %[r]\n\temms" : [r] "+y"(r) : [s] "r"(uint32_t(s)), [i] "i"(I));
    return r;
}
using ImmHost = uint64_t (*)(uint64_t, uint64_t);
// Builds the table for whichever wrapper it is given, entry n holding the function for immediate
// n. A function template can't be passed as a template argument, so the structs below wrap each
// one as a static member f.
template <template <int> class Pick, size_t... I>
constexpr std::array<ImmHost, 256> imm_table(std::index_sequence<I...>) {
    return {Pick<int(I)>::f...};
}
template <int I> struct Pshufw { static constexpr ImmHost f = host_pshufw<I>; };
template <int I> struct Pextrw { static constexpr ImmHost f = host_pextrw<I>; };
template <int I> struct Pinsrw { static constexpr ImmHost f = host_pinsrw<I>; };

TEST(SimdNative, SseOnMmxImmediateForms) {
    static const std::array<ImmHost, 256> pshufw = imm_table<Pshufw>(std::make_index_sequence<256>());
    static const std::array<ImmHost, 256> pextrw = imm_table<Pextrw>(std::make_index_sequence<256>());
    static const std::array<ImmHost, 256> pinsrw = imm_table<Pinsrw>(std::make_index_sequence<256>());
    struct {
        const char *name;
        Bytes code; // D = MM0 (or EAX), S = MM1 (or ECX)
        // A reference, so the row doesn't copy 256 pointers; the static tables above outlive it.
        const std::array<ImmHost, 256> &host;
        bool to_eax;
    } cases[] = {
        {"PSHUFW", {0x0F, 0x70, rr(0, 1), 0}, pshufw, false},
        {"PEXTRW", {0x0F, 0xC5, rr(0, 1), 0}, pextrw, true},
        {"PINSRW", {0x0F, 0xC4, rr(0, 1), 0}, pinsrw, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Mismatches bad{c.name};
        load_code(c.code);
        for (int i = 0; i < kCases; i++) {
            const uint64_t d = random_integers(), s = random_integers();
            const uint8_t imm = uint8_t(rng()());
            mm(0) = d;
            mm(1) = s;
            // A nonzero start shows that PEXTRW writes the whole register: extracting 1234h must
            // leave 00001234h, not DEAD1234h.
            cpu_state.regs[REG_EAX] = 0xDEADBEEF;
            // Only PINSRW reads ECX. It holds the same low dword of s that host_pinsrw passes to
            // the host, while the other two rows take s from MM1.
            cpu_state.regs[REG_ECX] = uint32_t(s);
            // Offset 3 fits all three rows, since none has a prefix.
            memory_write8(insn::kCode + 3, imm);
            run_once();
            const uint64_t got = c.to_eax ? cpu_state.regs[REG_EAX] : mm(0);
            if (got != c.host[imm](d, s)) bad.report(i, "immediate form mismatch");
        }
    }
}

TEST(SimdNative, Pmovmskb) {
    Mismatches bad{"PMOVMSKB"};
    load_code({0x0F, 0xD7, rr(0, 1)});
    for (int i = 0; i < kCases; i++) {
        const uint64_t q = random_integers();
        mm(1) = q;
        cpu_state.regs[REG_EAX] = 0xDEADBEEF;
        run_once();
        // Bit n is the top bit of byte n, and the rest of EAX must be zero: 80000000000000FFh
        // gives 81h.
        const uint32_t want = uint32_t(_mm_movemask_pi8(to_m64(q)));
        _mm_empty();
        if (cpu_state.regs[REG_EAX] != want) bad.report(i, "mask mismatch");
    }
}

// MASKMOVQ (register form, no segment override) against the host's own
// masked store over the same bytes: byte for byte, EDI unchanged.
TEST(SimdNative, Maskmovq) {
    Mismatches bad{"MASKMOVQ"};
    load_code({0x0F, 0xF7, rr(0, 1)});
    // Read after load_code, whose setup gives DS its base. The code below writes and reads guest
    // memory by linear address, while the instruction itself goes through DS:EDI.
    const uint32_t ds = cpu_state.sreg_cache[SEG_DS].base;
    for (int i = 0; i < kCases; i++) {
        const uint64_t data = random_integers(), mask = random_integers();
        // The start lies 0 to 63 bytes into the 80-byte window, so the eight bytes end at offset
        // 71 at the latest and stay inside the host array. Most of these starts are not aligned.
        const uint32_t edi = 0x200 + uint32_t(rng()() % 64);
        uint8_t host[80];
        // Host and guest get the same background for each case. Since 7 is odd, k * 7 differs
        // modulo 256 for all 80 positions, so a byte that was moved or wrongly kept stands out.
        for (uint32_t k = 0; k < sizeof host; k++) {
            host[k] = uint8_t(k * 7);
            memory_write8(ds + 0x200 + k, host[k]);
        }
        // Only data bytes whose mask byte has its top bit set are stored. Subtracting 200h turns
        // the guest offset into an index into the host array.
        _mm_maskmove_si64(to_m64(data), to_m64(mask), reinterpret_cast<char *>(host + (edi - 0x200)));
        _mm_empty();
        mm(0) = data;
        mm(1) = mask;
        cpu_state.regs[REG_EDI] = edi;
        run_once();
        bool same_bytes = cpu_state.regs[REG_EDI] == edi;
        // The whole window is compared, not just the eight addressed bytes, so a write before or
        // after them also fails the case.
        for (uint32_t k = 0; k < sizeof host; k++)
            same_bytes = same_bytes && memory_read8(ds + 0x200 + k) == host[k];
        if (!same_bytes) bad.report(i, "stored bytes differ");
    }
}

} // namespace
