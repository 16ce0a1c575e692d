// SSSE3, SSE4.1 and SSE4.2 against the same instructions run on the host:
// 10^4 cases of random operands mixed with integer limits, 80h/8000h/
// 80000000h, zeros, denormals, infinities and NaNs for every handler, every
// immediate of the immediate forms, and 10^5 string compares (every control
// byte, explicit lengths in and out of range, strings with embedded and
// missing zero elements) with ECX or XMM0 and all six flags compared. The
// host side is intrinsics, or inline assembly where every immediate byte
// must reach the host instruction unchanged. DPPS and DPPD, whose host
// instructions add the products pairwise, are compared with the sequential
// sum the unit computes.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "cpu/cpuid.h"
#include "tests/fpu_simd/native_fixture.h"

namespace {

using namespace simdtest;

// GTEST_SKIP returns from the function it stands in, so the macro has to be expanded in the test
// body itself; in a helper it would end only the helper and the test would go on to run host
// instructions the CPU may not have.
#define REQUIRE_HOST()                                                                                       \
    if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "the host has no SSE4.2"

// ---- Operands ---------------------------------------------------------------------------------

const uint32_t kSpecialDwords[] = {
    0x00000000, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF, 0x00000001, 0x80000001, 0x007FFFFF, 0x807FFFFF,
    0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7F800001, 0x3F000000, 0xBF000000, 0x3FC00000,
    0xC0200000, 0x4B7FFFFF, 0xCB000001, 0x80008000, 0x7FFF8000, 0x80807F7F, 0x00800080, 0xFF7F8001,
};
// Drawn whole into a 64-bit lane by random_xmm. The index is taken modulo std::size, so entries
// can be added without touching the draw.
const uint64_t kSpecialQwords[] = {
    0x0000000000000000ull, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull,
    0x0000000000000001ull, 0x000FFFFFFFFFFFFFull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
    0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF0000000000001ull, 0x3FE0000000000000ull,
    0xBFE0000000000000ull, 0x4338000000000001ull, 0xC32FFFFFFFFFFFFFull, 0x3FF8000000000000ull,
};

// A dword: random bits, a special value, or a float of moderate magnitude
// (where rounding has work to do).
uint32_t random_dword() {
    // One draw supplies both the choice and the value. The choice depends on the remainder, and
    // the values are cut from bits 8 and up.
    const uint64_t pick = rng()();
    // Of six outcomes two take a special value, one a moderate float and three raw bits.
    switch (pick % 6) {
    case 0:
    case 1: return kSpecialDwords[(pick >> 8) % std::size(kSpecialDwords)];
    case 2: {
        // The high half scaled by 2^31 lies in [-1, 1) and the exponent runs from -2 to 27, so
        // many values have a fraction to round away. A high half of 40000000h with (pick >> 8) %
        // 30 == 5 gives 0.5 * 2^3 = 4.0.
        const float f =
            float(std::ldexp(double(int32_t(pick >> 32)) / 2147483648.0, int((pick >> 8) % 30) - 2));
        return fbits(f);
    }
    default: return uint32_t(pick >> 16);
    }
}
// About one operand in four is a pair of doubles and the rest are four dwords drawn separately, so
// a single register can hold a NaN next to a small float and an integer limit.
XmmRegister random_xmm() {
    XmmRegister x;
    const uint64_t pick = rng()();
    if (pick % 4 == 0) { // doubles
        for (int i = 0; i < 2; i++) {
            const uint64_t p = rng()();
            // Each double lane is, with equal chance, a special value, a moderate double or a
            // fresh 64-bit draw.
            x.q[i] = p % 3 == 0 ? kSpecialQwords[(p >> 8) % std::size(kSpecialQwords)]
                     : p % 3 == 1
                         ? [&] {
                               // The quotient stays just above 1 in magnitude at most and the
                               // exponent runs from -4 to 55, so the values go from small
                               // fractions to numbers too large to have a fractional part. The
                               // lambda is there because the memcpy needs statements inside a
                               // conditional expression.
                               const double d = std::ldexp(double(int64_t(p)) / 9.2e18, int((p >> 4) % 60) - 4);
                               uint64_t b;
                               std::memcpy(&b, &d, 8);
                               return b;
                           }()
                         : rng()();
        }
        return x;
    }
    for (int i = 0; i < 4; i++)
        x.d[i] = random_dword();
    return x;
}

// The high half comes first, so the text reads as one 128-bit number with lane 0 at the right end.
std::string hex(const XmmRegister &x) {
    char t[48];
    std::snprintf(t, sizeof t, "%016llX %016llX", (unsigned long long)x.q[1], (unsigned long long)x.q[0]);
    return t;
}

// Patches the immediate in guest memory without loading the code again. It relies on the code
// already standing at kCode and on the immediate being its last byte: for the six bytes of op3a
// the write goes to kCode + 5.
void set_imm(const Bytes &code, uint32_t imm) {
    memory_write8(insn::kCode + uint32_t(code.size()) - 1, uint8_t(imm));
}

// D = XMM1, S = XMM2, M = XMM0 (the blends' mask); the result in XMM1.
using XmmHost = XmmRegister (*)(const XmmRegister &d, const XmmRegister &s, const XmmRegister &m);

// Runs one instruction over kCases operand sets. With imm_count zero, host gives the expected
// result; otherwise by_imm must hold at least imm_count entries, host is not called and may be
// null, and the code must end in an immediate byte.
void compare_xmm(const std::string &name, const Bytes &code, XmmHost host, int imm_count = 0,
                 const XmmHost *by_imm = nullptr) {
    SCOPED_TRACE(name);
    Mismatches bad{name};
    load_code(code);
    for (int i = 0; i < kCases; i++) {
        const XmmRegister d = random_xmm(), s = random_xmm(), m = random_xmm();
        XmmHost h = host;
        if (imm_count) {
            // The first imm_count cases walk through the immediates in order, so each is met at
            // least once as long as kCases is not smaller; later cases draw one at random.
            const int imm = i < imm_count ? i : int(rng()() % uint64_t(imm_count));
            set_imm(code, uint32_t(imm));
            h = by_imm[imm];
        }
        // XMM0 is loaded for all instructions, though only the variable blends read it. XMM1 has
        // to be set again each time because the previous run left its result there.
        cpu_state.xmm[0] = m;
        cpu_state.xmm[1] = d;
        cpu_state.xmm[2] = s;
        run_once();
        // The host works from the local copies, since the guest run has already overwritten XMM1.
        const XmmRegister want = h(d, s, m);
        if (!same(cpu_state.xmm[1], want))
            bad.report(i, hex(d) + " , " + hex(s) + " -> " + hex(cpu_state.xmm[1]) + " want " + hex(want));
    }
}

// The lambda captures nothing, so it converts to the plain function pointer XmmHost. The unnamed
// third parameter is the mask, which these instructions do not use.
#define BIN_I(f)                                                                                             \
    [](const XmmRegister &d, const XmmRegister &s, const XmmRegister &) {                                    \
        return from(f(to_si(d), to_si(s)));                                                                  \
    }
// The old destination is left out of the expected value, so a handler that lets any of it through
// into the result is reported.
#define UN_I(f)                                                                                              \
    [](const XmmRegister &, const XmmRegister &s, const XmmRegister &) { return from(f(to_si(s))); }
// Same idea for the MMX forms, with p the destination and q the source as 64-bit values.
#define BIN_M64(f) [](uint64_t p, uint64_t q) { return from_m64(f(to_m64(p), to_m64(q))); }
#define UN_M64(f) [](uint64_t, uint64_t q) { return from_m64(f(to_m64(q))); }

// The ModRM byte pairs register 1 with register 2, matching the places where compare_xmm puts the
// destination and the source.
Bytes op38(uint8_t op) {
    return {0x66, 0x0F, 0x38, op, rr(1, 2)};
}
// The final 0 only reserves the immediate's place; set_imm overwrites it before each run.
Bytes op3a(uint8_t op) {
    return {0x66, 0x0F, 0x3A, op, rr(1, 2), 0};
}

// ---- SSSE3 ---------------------------------------------------------------------------------------

struct Ssse3Op {
    const char *name;
    // The byte after 0F 38. It is shared by both register widths, and the 66 prefix alone selects
    // the XMM form.
    uint8_t op;
    XmmHost xmm;
    // Takes the old destination and the source, in that order, and returns the new destination.
    uint64_t (*mmx)(uint64_t, uint64_t);
};

TEST(Sse4Native, Ssse3) {
    REQUIRE_HOST();
    const Ssse3Op ops[] = {
        {"PSHUFB", 0x00, BIN_I(_mm_shuffle_epi8), BIN_M64(_mm_shuffle_pi8)},
        {"PHADDW", 0x01, BIN_I(_mm_hadd_epi16), BIN_M64(_mm_hadd_pi16)},
        {"PHADDD", 0x02, BIN_I(_mm_hadd_epi32), BIN_M64(_mm_hadd_pi32)},
        {"PHADDSW", 0x03, BIN_I(_mm_hadds_epi16), BIN_M64(_mm_hadds_pi16)},
        {"PMADDUBSW", 0x04, BIN_I(_mm_maddubs_epi16), BIN_M64(_mm_maddubs_pi16)},
        {"PHSUBW", 0x05, BIN_I(_mm_hsub_epi16), BIN_M64(_mm_hsub_pi16)},
        {"PHSUBD", 0x06, BIN_I(_mm_hsub_epi32), BIN_M64(_mm_hsub_pi32)},
        {"PHSUBSW", 0x07, BIN_I(_mm_hsubs_epi16), BIN_M64(_mm_hsubs_pi16)},
        {"PSIGNB", 0x08, BIN_I(_mm_sign_epi8), BIN_M64(_mm_sign_pi8)},
        {"PSIGNW", 0x09, BIN_I(_mm_sign_epi16), BIN_M64(_mm_sign_pi16)},
        {"PSIGND", 0x0A, BIN_I(_mm_sign_epi32), BIN_M64(_mm_sign_pi32)},
        {"PMULHRSW", 0x0B, BIN_I(_mm_mulhrs_epi16), BIN_M64(_mm_mulhrs_pi16)},
        {"PABSB", 0x1C, UN_I(_mm_abs_epi8), UN_M64(_mm_abs_pi8)},
        {"PABSW", 0x1D, UN_I(_mm_abs_epi16), UN_M64(_mm_abs_pi16)},
        {"PABSD", 0x1E, UN_I(_mm_abs_epi32), UN_M64(_mm_abs_pi32)},
    };
    for (const Ssse3Op &o : ops) {
        compare_xmm(std::string(o.name) + " xmm", op38(o.op), o.xmm);
        const std::string name = std::string(o.name) + " mm";
        SCOPED_TRACE(name);
        Mismatches bad{name};
        // Without the 66 prefix the same opcode works on MMX registers.
        load_code({0x0F, 0x38, o.op, rr(1, 2)});
        for (int i = 0; i < kCases; i++) {
            const XmmRegister a = random_xmm(), b = random_xmm();
            // The destination takes the low half of a and the source the high half of b. The host
            // call below must use the same halves. In a failure message, which prints both
            // operands whole, these are the right group of a and the left group of b.
            mm(1) = a.q[0];
            mm(2) = b.q[1];
            run_once();
            const uint64_t want = o.mmx(a.q[0], b.q[1]);
            if (mm(1) != want) bad.report(i, hex(a) + " , " + hex(b));
        }
    }
}

// The immediate forms: one host function per immediate byte, the byte given
// to the host instruction as it is.
#define IMM_TABLE(name, body)                                                                                \
    template <int I>                                                                                         \
    XmmRegister name##_at(const XmmRegister &dx, const XmmRegister &sx, const XmmRegister &) {               \
        body                                                                                                 \
    }                                                                                                        \
    template <size_t... I> constexpr std::array<XmmHost, 256> name##_table(std::index_sequence<I...>) {      \
        return {name##_at<int(I)>...};                                                                       \
    }                                                                                                        \
    const std::array<XmmHost, 256> name = name##_table(std::make_index_sequence<256>());

#define ASM_IMM(mnemonic)                                                                                    \
    __m128i d = to_si(dx), s = to_si(sx);                                                                    \
    asm(mnemonic " %2, %1, %0" : "+x"(d) : "x"(s), "i"(I));                                                  \
    return from(d);

// Each line instantiates 256 functions and a table in which entry n runs the instruction with
// immediate n, so a table can be indexed directly by the byte written into the guest code.
IMM_TABLE(host_palignr, ASM_IMM("palignr"))
IMM_TABLE(host_blendps, ASM_IMM("blendps"))
IMM_TABLE(host_blendpd, ASM_IMM("blendpd"))
IMM_TABLE(host_pblendw, ASM_IMM("pblendw"))
IMM_TABLE(host_insertps, ASM_IMM("insertps"))
IMM_TABLE(host_mpsadbw, ASM_IMM("mpsadbw"))
IMM_TABLE(host_roundps, ASM_IMM("roundps"))
IMM_TABLE(host_roundpd, ASM_IMM("roundpd"))
IMM_TABLE(host_roundss, ASM_IMM("roundss"))
IMM_TABLE(host_roundsd, ASM_IMM("roundsd"))

template <int I> uint64_t host_palignr_mm(uint64_t p, uint64_t q) {
    __m64 a = to_m64(p);
    // The "y" constraints keep both operands in MMX registers, which selects the 64-bit form.
    asm("palignr %2, %1, %0" : "+y"(a) : "y"(to_m64(q)), "i"(I));
    return from_m64(a);
}
// A table of its own, because IMM_TABLE is tied to the XmmHost signature and this form takes and
// returns 64-bit values.
template <size_t... I>
constexpr std::array<uint64_t (*)(uint64_t, uint64_t), 256> palignr_mm_table(std::index_sequence<I...>) {
    return {host_palignr_mm<int(I)>...};
}

TEST(Sse4Native, Palignr) {
    REQUIRE_HOST();
    // The null host is never called, as an immediate count is given.
    compare_xmm("PALIGNR xmm", op3a(0x0F), nullptr, 256, host_palignr.data());
    static const auto mm_table = palignr_mm_table(std::make_index_sequence<256>());
    Mismatches bad{"PALIGNR mm"};
    const Bytes code = {0x0F, 0x3A, 0x0F, rr(1, 2), 0};
    load_code(code);
    for (int i = 0; i < kCases; i++) {
        const uint32_t imm = i < 256 ? uint32_t(i) : uint32_t(rng()() & 0xFF);
        set_imm(code, imm);
        const uint64_t p = rng()(), q = rng()();
        mm(1) = p, mm(2) = q;
        run_once();
        // p is the upper half of the joined value and q the lower. With immediate 4 the result has
        // bytes 4-7 of q at the bottom and bytes 0-3 of p above them; from 16 on nothing is left
        // but zeros.
        if (mm(1) != mm_table[imm](p, q)) bad.report(i, "imm " + std::to_string(imm));
    }
}

// ---- SSE4.1, 66 0F 38 -------------------------------------------------------------------------------

XmmRegister host_ptest_flags(const XmmRegister &d, const XmmRegister &s, const XmmRegister &) {
    // PTEST has no register result, so its flags are packed into dword 0: bit 0 is ZF, set when d
    // & s is zero, and bit 1 is CF, set when ~d & s is zero. A zero s gives 3.
    XmmRegister r{};
    r.d[0] = uint32_t(_mm_testz_si128(to_si(d), to_si(s))) | uint32_t(_mm_testc_si128(to_si(d), to_si(s)))
                                                                 << 1;
    return r;
}

// Instructions that write XMM1 go through compare_xmm from a table. PTEST writes only flags and so
// has its own loop at the end.
TEST(Sse4Native, Sse41Map38) {
    REQUIRE_HOST();
    struct {
        const char *name;
        uint8_t op;
        XmmHost host;
    } ops[] = {
        {"PBLENDVB", 0x10,
         [](const XmmRegister &d, const XmmRegister &s, const XmmRegister &m) {
             // Bytes come from s where the top bit of the mask byte is set and from d elsewhere,
             // so swapping d and s would invert the blend.
             return from(_mm_blendv_epi8(to_si(d), to_si(s), to_si(m)));
         }},
        {"BLENDVPS", 0x14,
         [](const XmmRegister &d, const XmmRegister &s, const XmmRegister &m) {
             return from(_mm_blendv_ps(to_m128(d), to_m128(s), to_m128(m)));
         }},
        {"BLENDVPD", 0x15,
         [](const XmmRegister &d, const XmmRegister &s, const XmmRegister &m) {
             return from(_mm_blendv_pd(to_pd(d), to_pd(s), to_pd(m)));
         }},
        {"PMOVSXBW", 0x20, UN_I(_mm_cvtepi8_epi16)},
        {"PMOVSXBD", 0x21, UN_I(_mm_cvtepi8_epi32)},
        {"PMOVSXBQ", 0x22, UN_I(_mm_cvtepi8_epi64)},
        {"PMOVSXWD", 0x23, UN_I(_mm_cvtepi16_epi32)},
        {"PMOVSXWQ", 0x24, UN_I(_mm_cvtepi16_epi64)},
        {"PMOVSXDQ", 0x25, UN_I(_mm_cvtepi32_epi64)},
        {"PMULDQ", 0x28, BIN_I(_mm_mul_epi32)},
        {"PCMPEQQ", 0x29, BIN_I(_mm_cmpeq_epi64)},
        {"MOVNTDQA", 0x2A,
         [](const XmmRegister &, const XmmRegister &s, const XmmRegister &) {
             // The host instruction loads from memory only and faults on an address that is not a
             // multiple of 16, hence the aligned copy.
             alignas(16) XmmRegister source = s;
             return from(_mm_stream_load_si128(reinterpret_cast<__m128i *>(&source)));
         }},
        {"PACKUSDW", 0x2B, BIN_I(_mm_packus_epi32)},
        {"PMOVZXBW", 0x30, UN_I(_mm_cvtepu8_epi16)},
        {"PMOVZXBD", 0x31, UN_I(_mm_cvtepu8_epi32)},
        {"PMOVZXBQ", 0x32, UN_I(_mm_cvtepu8_epi64)},
        {"PMOVZXWD", 0x33, UN_I(_mm_cvtepu16_epi32)},
        {"PMOVZXWQ", 0x34, UN_I(_mm_cvtepu16_epi64)},
        {"PMOVZXDQ", 0x35, UN_I(_mm_cvtepu32_epi64)},
        {"PMINSB", 0x38, BIN_I(_mm_min_epi8)},
        {"PMINSD", 0x39, BIN_I(_mm_min_epi32)},
        {"PMINUW", 0x3A, BIN_I(_mm_min_epu16)},
        {"PMINUD", 0x3B, BIN_I(_mm_min_epu32)},
        {"PMAXSB", 0x3C, BIN_I(_mm_max_epi8)},
        {"PMAXSD", 0x3D, BIN_I(_mm_max_epi32)},
        {"PMAXUW", 0x3E, BIN_I(_mm_max_epu16)},
        {"PMAXUD", 0x3F, BIN_I(_mm_max_epu32)},
        {"PMULLD", 0x40, BIN_I(_mm_mullo_epi32)},
        {"PHMINPOSUW", 0x41, UN_I(_mm_minpos_epu16)},
        {"PCMPGTQ", 0x37, BIN_I(_mm_cmpgt_epi64)},
    };
    for (const auto &o : ops)
        compare_xmm(o.name, op38(o.op), o.host);

    Mismatches bad{"PTEST"};
    load_code(op38(0x17));
    for (int i = 0; i < kCases; i++) {
        XmmRegister d = random_xmm(), s = random_xmm();
        // Random operands almost never make either flag 1, so two cases in four are forced.
        // Removing the bits of d from s makes d & s zero; the next line keeps only bits that are
        // in d, which makes ~d & s zero.
        if (i % 4 == 1) s.q[0] &= ~d.q[0], s.q[1] &= ~d.q[1]; // ZF set
        if (i % 4 == 2) s.q[0] &= d.q[0], s.q[1] &= d.q[1];   // CF set
        cpu_state.xmm[1] = d;
        cpu_state.xmm[2] = s;
        // Odd cases start with both flags set and even ones with both clear, so a flag the handler
        // fails to write shows up in either direction. Bit 1 of EFLAGS always reads as one.
        cpu_state.eflags = 0x2 | (i & 1 ? FLAG_CF | FLAG_ZF : 0);
        run_once();
        // The third argument only fills the signature; the function ignores it.
        const uint32_t want = host_ptest_flags(d, s, d).d[0];
        // Packed in the same order as host_ptest_flags: ZF in bit 0, CF in bit 1.
        const uint32_t got =
            uint32_t((cpu_state.eflags & FLAG_ZF) != 0) | uint32_t((cpu_state.eflags & FLAG_CF) != 0) << 1;
        if (got != want) bad.report(i, hex(d) + " , " + hex(s));
    }
}

// ---- SSE4.1, 66 0F 3A -------------------------------------------------------------------------------

TEST(Sse4Native, Sse41Map3A) {
    REQUIRE_HOST();
    // All 256 immediates are run even where the instruction uses fewer bits, so the guest must
    // ignore the spare ones too: BLENDPD reads two bits, and FDh has to act as 01h.
    compare_xmm("BLENDPS", op3a(0x0C), nullptr, 256, host_blendps.data());
    compare_xmm("BLENDPD", op3a(0x0D), nullptr, 256, host_blendpd.data());
    compare_xmm("PBLENDW", op3a(0x0E), nullptr, 256, host_pblendw.data());
    // The byte holds three fields. 9Dh, or 10 01 1101 in binary, copies source dword 2 into lane 1
    // and then clears lanes 0, 2 and 3.
    compare_xmm("INSERTPS", op3a(0x21), nullptr, 256, host_insertps.data());
    compare_xmm("MPSADBW", op3a(0x42), nullptr, 256, host_mpsadbw.data());
}

// Every immediate; with imm bit 2 set the host and the guest run under the
// same MXCSR.RC, each of the four.
TEST(Sse4Native, Rounds) {
    REQUIRE_HOST();
    struct {
        const char *name;
        uint8_t op;
        // A reference to the table at namespace scope, which outlives the test, so the 256
        // pointers are not copied.
        const std::array<XmmHost, 256> &host;
    } ops[] = {{"ROUNDPS", 0x08, host_roundps},
               {"ROUNDPD", 0x09, host_roundpd},
               {"ROUNDSS", 0x0A, host_roundss},
               {"ROUNDSD", 0x0B, host_roundsd}};
    for (const auto &o : ops) {
        SCOPED_TRACE(o.name);
        Mismatches bad{o.name};
        const Bytes code = op3a(o.op);
        load_code(code);
        for (int i = 0; i < kCases; i++) {
            const uint32_t imm = uint32_t(i < 256 ? i : int(rng()() & 0xFF));
            // Drawn for all immediates. When bit 2 is clear the immediate's own mode applies, and
            // the random RC checks that the guest does not use it.
            const uint32_t rc = uint32_t(rng()() & 3);
            set_imm(code, imm);
            const XmmRegister d = random_xmm(), s = random_xmm();
            // 1F80h masks all exceptions and leaves RC at zero; RC sits in bits 13 and 14, so rc 3
            // gives 7F80h.
            cpu_state.mxcsr = 0x1F80 | rc << 13;
            cpu_state.xmm[1] = d;
            cpu_state.xmm[2] = s;
            run_once();
            // Only the host instruction runs under the changed mode. d is passed as the
            // destination because the scalar forms keep its upper lanes, and again as an unused
            // mask.
            const XmmRegister want = with_host_rc(rc, [&] { return o.host[imm](d, s, d); });
            if (!same(cpu_state.xmm[1], want))
                bad.report(i, "imm " + std::to_string(imm) + " rc " + std::to_string(rc) + ": " + hex(s) +
                                  " -> " + hex(cpu_state.xmm[1]) + " want " + hex(want));
        }
    }
}

// Extracts into a general register and inserts from one, every immediate.
#define HOST_EXTRACT(name, mnemonic)                                                                         \
    template <int I> uint32_t name(const XmmRegister &x) {                                                   \
        uint32_t r;                                                                                          \
        asm(mnemonic " %2, %1, %0" : "=r"(r) : "x"(to_si(x)), "i"(I));                                       \
        return r;                                                                                            \
    }
// The result is read as a full 32-bit register, so the zero extension of bytes and words is part
// of the expected value. Index bits beyond the register wrap: PEXTRB with 1Fh reads byte 15.
HOST_EXTRACT(host_pextrb, "pextrb")
HOST_EXTRACT(host_pextrw, "pextrw")
HOST_EXTRACT(host_pextrd, "pextrd")
HOST_EXTRACT(host_extractps, "extractps")
#define HOST_INSERT(name, mnemonic)                                                                          \
    template <int I> XmmRegister name(const XmmRegister &x, uint32_t g) {                                    \
        __m128i v = to_si(x);                                                                                \
        asm(mnemonic " %2, %1, %0" : "+x"(v) : "r"(g), "i"(I));                                              \
        return from(v);                                                                                      \
    }
HOST_INSERT(host_pinsrb, "pinsrb")
HOST_INSERT(host_pinsrd, "pinsrd")
using Extract = uint32_t (*)(const XmmRegister &);
using Insert = XmmRegister (*)(const XmmRegister &, uint32_t);
// A macro because fn names a function template, which cannot be passed as an ordinary argument.
// The inner lambda exists only to deduce the indices 0 to 255, and both lambdas are called on the
// spot, so the whole expression is the finished array.
#define FN_TABLE(type, fn)                                                                                   \
    [] {                                                                                                     \
        return []<size_t... I>(std::index_sequence<I...>) {                                                  \
            return std::array<type, 256>{fn<int(I)>...};                                                     \
        }                                                                                                    \
        (std::make_index_sequence<256>());                                                                   \
    }()

TEST(Sse4Native, ExtractsAndInserts) {
    REQUIRE_HOST();
    static const std::array<Extract, 256> extracts[] = {
        FN_TABLE(Extract, host_pextrb), FN_TABLE(Extract, host_pextrw), FN_TABLE(Extract, host_pextrd),
        FN_TABLE(Extract, host_extractps)};
    // Must stay in the order of the extracts table, as k indexes both.
    const uint8_t extract_ops[] = {0x14, 0x15, 0x16, 0x17};
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        // The opcode is printed in decimal, so 14h appears as "extract 20".
        Mismatches bad{"extract " + std::to_string(extract_ops[k])};
        // Register 1 is the XMM source and register 0, EAX, the destination.
        const Bytes code = {0x66, 0x0F, 0x3A, extract_ops[k], rr(1, 0), 0};
        load_code(code);
        for (int i = 0; i < kCases; i++) {
            const uint32_t imm = uint32_t(i < 256 ? i : int(rng()() & 0xFF));
            set_imm(code, imm);
            const XmmRegister d = random_xmm();
            cpu_state.xmm[1] = d;
            // Filled with junk first, so a byte or word extract that leaves the upper bits of EAX
            // alone is caught.
            cpu_state.regs[REG_EAX] = uint32_t(rng()());
            run_once();
            const uint32_t want = extracts[k][imm](d);
            if (cpu_state.regs[REG_EAX] != want) bad.report(i, "imm " + std::to_string(imm));
        }
    }
    static const std::array<Insert, 256> inserts[] = {FN_TABLE(Insert, host_pinsrb),
                                                      FN_TABLE(Insert, host_pinsrd)};
    // Parallel to the inserts table. 21h is missing because it is INSERTPS, which takes an XMM
    // source and is run in Sse41Map3A.
    const uint8_t insert_ops[] = {0x20, 0x22};
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        Mismatches bad{"insert " + std::to_string(insert_ops[k])};
        const Bytes code = {0x66, 0x0F, 0x3A, insert_ops[k], rr(1, 3), 0};
        load_code(code);
        for (int i = 0; i < kCases; i++) {
            const uint32_t imm = uint32_t(i < 256 ? i : int(rng()() & 0xFF));
            set_imm(code, imm);
            const XmmRegister d = random_xmm();
            // The whole register is random although PINSRB uses only its low byte, so stray upper
            // bits in the guest result would show.
            const uint32_t g = uint32_t(rng()());
            cpu_state.xmm[1] = d;
            cpu_state.regs[REG_EBX] = g;
            run_once();
            const XmmRegister want = inserts[k][imm](d, g);
            if (!same(cpu_state.xmm[1], want)) bad.report(i, "imm " + std::to_string(imm));
        }
    }
}

// DPPS and DPPD against products summed one after the other in lane order,
// a NaN operand giving the first NaN quietened as in the other arithmetic.
template <typename F, typename U> U first_nan_or(U a, U b, F op) {
    constexpr bool single = sizeof(U) == 4;
    // The top fraction bit. Setting it turns a signaling NaN into a quiet one and keeps its sign
    // and payload: 7F800001h becomes 7FC00001h.
    constexpr U quiet = single ? U(0x00400000u) : U(0x0008000000000000ull);
    // With the sign masked off, anything above the bit pattern of infinity is a NaN. Integer
    // compares keep the test independent of floating-point options.
    auto is_nan = [](U v) {
        if constexpr (single)
            return (v & 0x7FFFFFFFu) > 0x7F800000u;
        else
            return (v & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
    };
    // The order matters: when both operands are NaNs the first one is returned.
    if (is_nan(a)) return a | quiet;
    if (is_nan(b)) return b | quiet;
    // Reached only with two numbers, though the result can still be a NaN, as for infinity times
    // zero; it then enters the sum as an operand.
    return op(a, b);
}
// Bits 4 and up of the immediate choose the lanes that are multiplied, and the low bits choose the
// lanes that receive the sum. With floats 1, 2 in d, 3, 4 in s and immediate 31h, 3 + 8 = 11 lands
// in lane 0 and the other lanes are zero.
template <typename T, typename U>
XmmRegister sequential_dot(const XmmRegister &d, const XmmRegister &s, uint32_t imm) {
    constexpr int n = 16 / int(sizeof(U));
    auto value = [](U bits) {
        T v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    auto bits = [](T v) {
        U b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    U dl[n], sl[n], out[n];
    std::memcpy(dl, &d, 16);
    std::memcpy(sl, &s, 16);
    // Starts from +0, so a single product of -0 comes out as +0 under round to nearest.
    U sum = 0;
    for (int i = 0; i < n; i++) {
        // An unselected lane is not multiplied at all, so a NaN there cannot reach the sum.
        if (!(imm >> (4 + i) & 1)) continue;
        const U p = first_nan_or(dl[i], sl[i], [&](U a, U b) { return bits(value(a) * value(b)); });
        // The running sum is the first operand, so the NaN from the lowest selected lane is the
        // one that survives.
        sum = first_nan_or(sum, p, [&](U a, U b) { return bits(value(a) + value(b)); });
    }
    for (int i = 0; i < n; i++)
        out[i] = (imm >> i & 1) ? sum : U(0);
    XmmRegister r;
    std::memcpy(&r, out, 16);
    return r;
}

TEST(Sse4Native, DotProductsAgainstTheSequentialSum) {
    struct {
        const char *name;
        uint8_t op;
        // The immediate is an ordinary argument here because the model is plain C++ and needs no
        // table of instantiations.
        XmmRegister (*model)(const XmmRegister &, const XmmRegister &, uint32_t);
    } ops[] = {{"DPPS", 0x40, sequential_dot<float, uint32_t>},
               {"DPPD", 0x41, sequential_dot<double, uint64_t>}};
    for (const auto &o : ops) {
        Mismatches bad{o.name};
        const Bytes code = op3a(o.op);
        load_code(code);
        for (int i = 0; i < kCases; i++) {
            const uint32_t imm = uint32_t(i < 256 ? i : int(rng()() & 0xFF));
            set_imm(code, imm);
            const XmmRegister d = random_xmm(), s = random_xmm();
            cpu_state.xmm[1] = d;
            cpu_state.xmm[2] = s;
            run_once();
            const XmmRegister want = o.model(d, s, imm);
            if (!same(cpu_state.xmm[1], want))
                bad.report(i, "imm " + std::to_string(imm) + " " + hex(d) + " , " + hex(s));
        }
    }
}

// ---- SSE4.2 string compares ---------------------------------------------------------------------------

struct HostString {
    // Set by the index forms; the mask forms return 0 here, and the test does not compare it for
    // them.
    uint32_t ecx;
    // Set by the mask forms and left zero by the index forms.
    XmmRegister mask;
    uint32_t flags; // CF PF AF ZF SF OF in their EFLAGS positions
};
// 1h, 4h, 10h, 40h, 80h and 800h added together.
constexpr uint32_t kStringFlags = 0x8D5; // CF PF AF ZF SF OF

template <int I>
HostString host_pcmpestri(const XmmRegister &ax, const XmmRegister &bx, uint32_t eax, uint32_t edx) {
    __m128i a = to_si(ax), b = to_si(bx);
    uint32_t ecx;
    uint64_t f;
    // The flags are pushed inside the same asm block, so no compiler-generated instruction can
    // come between and change them. The explicit lengths are fixed inputs in EAX and EDX, and the
    // index comes back in ECX.
    asm("pcmpestri %4, %2, %1\n\tpushfq\n\tpopq %0"
        : "=r"(f), "+x"(a), "+x"(b), "=c"(ecx)
        : "i"(I), "a"(eax), "d"(edx)
        : "cc");
    return {ecx, {}, uint32_t(f) & kStringFlags};
}
template <int I>
HostString host_pcmpestrm(const XmmRegister &ax, const XmmRegister &bx, uint32_t eax, uint32_t edx) {
    __m128i a = to_si(ax), b = to_si(bx);
    __m128i m;
    uint64_t f;
    // "Yz" is XMM0, where this form leaves its mask.
    asm("pcmpestrm %4, %2, %1\n\tpushfq\n\tpopq %0"
        : "=r"(f), "+x"(a), "+x"(b), "=Yz"(m)
        : "i"(I), "a"(eax), "d"(edx)
        : "cc");
    return {0, from(m), uint32_t(f) & kStringFlags};
}
// The implicit-length form finds the ends of the strings from their zero elements. The unnamed
// length parameters only keep the signature common to the four functions.
template <int I> HostString host_pcmpistri(const XmmRegister &ax, const XmmRegister &bx, uint32_t, uint32_t) {
    __m128i a = to_si(ax), b = to_si(bx);
    uint32_t ecx;
    uint64_t f;
    asm("pcmpistri %4, %2, %1\n\tpushfq\n\tpopq %0" : "=r"(f), "+x"(a), "+x"(b), "=c"(ecx) : "i"(I) : "cc");
    return {ecx, {}, uint32_t(f) & kStringFlags};
}
template <int I> HostString host_pcmpistrm(const XmmRegister &ax, const XmmRegister &bx, uint32_t, uint32_t) {
    __m128i a = to_si(ax), b = to_si(bx);
    __m128i m;
    uint64_t f;
    asm("pcmpistrm %4, %2, %1\n\tpushfq\n\tpopq %0" : "=r"(f), "+x"(a), "+x"(b), "=Yz"(m) : "i"(I) : "cc");
    return {0, from(m), uint32_t(f) & kStringFlags};
}
using StringHost = HostString (*)(const XmmRegister &, const XmmRegister &, uint32_t, uint32_t);

// A string of bytes or words drawn from a small alphabet (so that matches
// happen), with a zero element somewhere, or none.
XmmRegister random_string(bool words) {
    static const uint16_t alphabet[] = {0x61,   0x62,   0x63,   0x7F,   0x80, 0xFF,
                                        0x8000, 0x7FFF, 0xFFFF, 0x0161, 0x01};
    XmmRegister x;
    const int n = words ? 8 : 16;
    for (int i = 0; i < n; i++) {
        const uint64_t p = rng()();
        // A byte string keeps only the low byte of the value, so 0161h becomes 61h and 8000h
        // becomes 0. Zeros are replaced by 1 below, so that a terminator appears only where the
        // next step puts it.
        const uint16_t v = p % 4 == 0 ? uint16_t(p >> 16) : alphabet[(p >> 8) % std::size(alphabet)];
        if (words)
            x.w[i] = v ? v : 1;
        else
            x.b[i] = uint8_t(v) ? uint8_t(v) : 1;
    }
    // About a third of the strings get no zero element and so run the full length of the register.
    const uint64_t p = rng()();
    if (p % 3 != 0) { // one or two zero elements
        for (int k = 0; k < 1 + int(p >> 8 & 1); k++) {
            // Two positions may coincide, leaving one zero. When they differ, the string ends at
            // the lower one and nonzero data follows it: positions 5 and 3 end it at element 3.
            const int at = int((p >> (16 + 8 * k)) % uint64_t(n));
            if (words)
                x.w[at] = 0;
            else
                x.b[at] = 0;
        }
    }
    return x;
}
// Half of the draws are ordinary lengths from 0 to n; the others test that the length is taken as
// an absolute value and limited to n.
uint32_t random_length(int n) {
    const uint64_t p = rng()();
    switch (p % 8) {
    // From 0 down to -(n + 2), so some go past the limit: with n = 16 a remainder of 18 gives
    // FFFFFFEEh, which is -18.
    case 0: return uint32_t(-int32_t((p >> 8) % uint64_t(n + 3)));
    // The one value whose negation does not fit in a signed 32-bit integer.
    case 1: return 0x80000000u;
    case 2: return uint32_t(n + 1 + (p >> 8) % 200);
    case 3: return uint32_t(p >> 32);
    default: return uint32_t((p >> 8) % uint64_t(n + 1));
    }
}

TEST(Sse4Native, StringCompares) {
    REQUIRE_HOST();
    // The order follows opcodes 60h to 63h, so form selects both the opcode and the host table.
    // Odd forms return an index and even ones a mask.
    static const std::array<StringHost, 256> hosts[] = {
        FN_TABLE(StringHost, host_pcmpestrm), FN_TABLE(StringHost, host_pcmpestri),
        FN_TABLE(StringHost, host_pcmpistrm), FN_TABLE(StringHost, host_pcmpistri)};
    constexpr int kStringCases = 100000;
    Mismatches bad{"string compares"};
    for (int i = 0; i < kStringCases; i++) {
        const int form = i % 4; // 60h-63h
        // Drawn at random, not walked in order: 100000 cases over 4 forms and 256 immediates give
        // about 98 for each pair.
        const uint32_t imm = uint32_t(rng()() & 0xFF);
        // Bit 0 of the immediate selects words, so the strings and lengths are drawn for the
        // element size the instruction will use.
        const bool words = imm & 1;
        const Bytes code = {0x66, 0x0F, 0x3A, uint8_t(0x60 + form), rr(1, 2), uint8_t(imm)};
        if (i == 0) setup_later_families();
        // The opcode and the immediate both change from case to case, so the whole instruction is
        // rewritten and set_imm is not needed.
        testbus::poke(insn::kCode, code);
        XmmRegister a = random_string(words), b = random_string(words);
        // Random strings would hardly ever be equal over their full length.
        if (rng()() % 4 == 0) b = a; // equal strings
        // Loaded for the implicit forms as well, which must ignore them.
        const uint32_t eax = random_length(words ? 8 : 16), edx = random_length(words ? 8 : 16);
        const XmmRegister xmm0 = random_xmm();
        cpu_state.xmm[0] = xmm0;
        cpu_state.xmm[1] = a;
        cpu_state.xmm[2] = b;
        cpu_state.regs[REG_EAX] = eax;
        cpu_state.regs[REG_EDX] = edx;
        // A marker that the mask forms must leave in place.
        cpu_state.regs[REG_ECX] = 0xDEADBEEF;
        // The incoming flags are random so that one left unwritten is noticed. OF is kept out of
        // eflags because the unit holds it in ovflag, which is set separately on the next line.
        cpu_state.eflags = 0x2 | (rng()() & kStringFlags & ~0x800u);
        cpu_state.ovflag = uint32_t(rng()() & 1);
        run_once();
        const HostString want = hosts[form][imm](a, b, eax, edx);
        // Puts OF back at bit 11, so the guest flags can be compared with the host's in one step.
        const uint32_t got_flags = (cpu_state.eflags & kStringFlags) | (cpu_state.ovflag ? 0x800u : 0);
        const bool index = form & 1;
        // Besides its own result, each form is checked for what it must not touch: XMM0 for the
        // index forms and ECX for the mask forms.
        const bool ok = got_flags == want.flags &&
                        (index ? cpu_state.regs[REG_ECX] == want.ecx && same(cpu_state.xmm[0], xmm0)
                               : same(cpu_state.xmm[0], want.mask) && cpu_state.regs[REG_ECX] == 0xDEADBEEF);
        if (!ok) {
            char t[160];
            std::snprintf(
                t, sizeof t,
                "form %02X imm %02X eax %08X edx %08X: ecx %08X flags %03X want ecx %08X flags %03X",
                0x60 + form, imm, eax, edx, cpu_state.regs[REG_ECX], got_flags, want.ecx, want.flags);
            // Only one of the two expected results printed applies: want ecx for odd forms and the
            // want mask for even ones. The other is just the zero the host function filled in.
            bad.report(i, std::string(t) + " a " + hex(a) + " b " + hex(b) + " mask " +
                              hex(cpu_state.xmm[0]) + " want " + hex(want.mask));
        }
    }
}

} // namespace
