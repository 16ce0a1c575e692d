#pragma once
// What the native comparisons share: the random operands (random values
// mixed with zeros, denormals, infinities, NaNs and integer limits), the
// conversions between guest registers and host vector types, running host
// code under a given MXCSR.RC, and a runner that keeps one instruction in
// place and feeds it register operands case after case.
#include <emmintrin.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "tests/fpu_simd/simd_fixture.h"

namespace simdtest {

inline constexpr int kCases = 10000;

// ---- Operands ------------------------------------------------------------------------------

inline std::mt19937_64 &rng() {
    static std::mt19937_64 r(0x5EED5EED);
    return r;
}

inline const uint32_t kSpecialFloats[] = {
    0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x007FFFFF, 0x807FFFFF, 0x00800000, 0x80800000,
    0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7F800001, 0xFFBFFFFF,
    0x3F800000, 0xBF800000, 0x3F000000, 0x4F000000, 0xCF000000, 0x4EFFFFFF, 0x3FC00000, 0xC0200000,
};

inline uint32_t random_float() {
    std::mt19937_64 &r = rng();
    const uint64_t pick = r();
    switch (pick % 8) {
    case 0:
    case 1: return kSpecialFloats[(pick >> 8) % std::size(kSpecialFloats)];
    case 2:
    case 3:
    case 4: return uint32_t(pick >> 16);
    case 5:
    case 6: { // moderate magnitudes, where rounding matters
        const double scale = std::ldexp(1.0, int((pick >> 8) % 34) - 1);
        const double unit = double(uint32_t(pick >> 32)) / 4294967296.0 * 2 - 1;
        return fbits(float(unit * scale));
    }
    default: // half-integers and integers near the int32 range
        return fbits(float(int64_t(int32_t(pick >> 32) >> ((pick >> 8) % 31)) / 2.0));
    }
}

inline XmmRegister random_floats() {
    return xmm_of(random_float(), random_float(), random_float(), random_float());
}

inline const uint16_t kSpecialWords[] = {0x0000, 0x0001, 0x007F, 0x0080, 0x00FF, 0x7FFF,
                                         0x8000, 0xFFFF, 0xFF80, 0x0100, 0x7F80, 0x80FF};

inline uint64_t random_integers() {
    std::mt19937_64 &r = rng();
    uint64_t v = r();
    if (r() & 1) {
        for (int i = 0; i < 4; i++) {
            const uint64_t pick = r();
            if (pick & 1)
                v = (v & ~(0xFFFFull << (16 * i))) |
                    uint64_t(kSpecialWords[(pick >> 8) % std::size(kSpecialWords)]) << (16 * i);
        }
    }
    return v;
}

// Shift counts: mostly in range, sometimes at the edges or with the upper
// dword set.
inline uint64_t random_count() {
    const uint64_t pick = rng()();
    switch (pick % 4) {
    case 0: return pick >> 56;
    case 1: return (pick >> 8) % 70;
    case 2: return uint64_t(1) << 32 | ((pick >> 8) & 7);
    default: return (pick >> 8) % 17;
    }
}

// ---- Host values ---------------------------------------------------------------------------

// A guest register as any 16-byte host vector type, and back.
template <typename V> inline V as(const XmmRegister &x) {
    static_assert(sizeof(V) == 16);
    V v;
    std::memcpy(&v, &x, 16);
    return v;
}
template <typename V> inline XmmRegister from(V v) {
    static_assert(sizeof(V) == 16);
    XmmRegister x;
    std::memcpy(&x, &v, 16);
    return x;
}
inline __m128 to_m128(const XmmRegister &x) {
    return as<__m128>(x);
}
inline XmmRegister from_m128(__m128 v) {
    return from(v);
}
inline __m128d to_pd(const XmmRegister &x) {
    return as<__m128d>(x);
}
inline __m128i to_si(const XmmRegister &x) {
    return as<__m128i>(x);
}
inline __m64 to_m64(uint64_t q) {
    __m64 v;
    std::memcpy(&v, &q, 8);
    return v;
}
inline uint64_t from_m64(__m64 v) {
    uint64_t q;
    std::memcpy(&q, &v, 8);
    _mm_empty();
    return q;
}

// Runs host code under MXCSR.RC `rc` (the thread's value comes back after).
template <typename F> inline auto with_host_rc(uint32_t rc, F f) {
    const uint32_t saved = _mm_getcsr();
    _mm_setcsr((saved & ~0x6000u) | rc << 13);
    const auto result = f();
    _mm_setcsr(saved);
    return result;
}

// The host instruction with D as its destination, in that order: a compiler
// may swap the operands of an intrinsic for a commutative operation, which
// changes which NaN comes back when both are NaNs.
#define SIMD_ASM(mnemonic)                                                                                   \
    [](const XmmRegister &d, const XmmRegister &s) {                                                         \
        __m128 a = to_m128(d);                                                                               \
        asm(mnemonic " %1, %0" : "+x"(a) : "x"(to_m128(s)));                                                 \
        return from_m128(a);                                                                                 \
    }

// ---- Guest runner ------------------------------------------------------------------------------

struct Mismatches {
    std::string name;
    int count = 0;
    void report(int index, const std::string &what) {
        if (count++ == 0) ADD_FAILURE() << name << ": case " << index << ": " << what;
    }
    ~Mismatches() {
        if (count) ADD_FAILURE() << name << ": " << count << " mismatching cases";
    }
};

// The code stays in place across cases; only registers (and an immediate
// byte, when the caller pokes one) change. Every family's bit is on.
inline void load_code(const Bytes &code) {
    setup_later_families();
    testbus::poke(insn::kCode, code);
}
inline void run_once() {
    cpu_state.eip = 0;
    cpu_state.remain_clock = 1000;
    const int jump = testbus::step();
    if (jump != 0) ADD_FAILURE() << "the instruction faulted";
}

inline std::string xmm_text(const XmmRegister &x) {
    char text[64];
    std::snprintf(text, sizeof text, "%08X %08X %08X %08X", x.d[0], x.d[1], x.d[2], x.d[3]);
    return text;
}

using XmmHost = XmmRegister (*)(const XmmRegister &d, const XmmRegister &s);

// D = XMM0, S = XMM1 (register form), both drawn from gen_s.
inline void compare_xmm(const char *name, const Bytes &code, XmmHost host,
                        XmmRegister (*gen_s)() = random_floats) {
    SCOPED_TRACE(name);
    Mismatches bad{name};
    load_code(code);
    for (int i = 0; i < kCases; i++) {
        const XmmRegister d = gen_s(), s = gen_s();
        cpu_state.xmm[0] = d;
        cpu_state.xmm[1] = s;
        run_once();
        const XmmRegister want = host(d, s);
        if (!same(cpu_state.xmm[0], want))
            bad.report(i, (xmm_text(d) + " , " + xmm_text(s) + " -> " + xmm_text(cpu_state.xmm[0]) +
                           " want " + xmm_text(want))
                              .c_str());
    }
}

// D = MM0, Q = MM1.
inline void compare_mmx(const char *name, const Bytes &code, uint64_t (*host)(uint64_t, uint64_t),
                        uint64_t (*gen_q)() = random_integers) {
    SCOPED_TRACE(name);
    Mismatches bad{name};
    load_code(code);
    for (int i = 0; i < kCases; i++) {
        const uint64_t p = random_integers(), q = gen_q();
        mm(0) = p;
        mm(1) = q;
        run_once();
        const uint64_t want = host(p, q);
        if (mm(0) != want) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "%016" PRIX64 " , %016" PRIX64 " -> %016" PRIX64 " want %016" PRIX64, p, q, mm(0),
                          want);
            bad.report(i, text);
        }
    }
}

// ---- Runners both SSE and SSE2 use ----------------------------------------------------------

// The flags a host COMIS-type instruction gives for D and S (ZF, PF, CF).
#define HOST_COMIS(mnemonic, V)                                                                              \
    [](const XmmRegister &d, const XmmRegister &s) -> uint32_t {                                             \
        uint8_t z, p, c;                                                                                     \
        asm(mnemonic " %4, %3\n\tsetz %0\n\tsetp %1\n\tsetc %2"                                              \
            : "=q"(z), "=q"(p), "=q"(c)                                                                      \
            : "x"(as<V>(d)), "x"(as<V>(s)));                                                                 \
        return (z ? FLAG_ZF : 0) | (p ? FLAG_PF : 0) | (c ? FLAG_CF : 0);                                    \
    }

// D = XMM0, S = XMM1: ZF, PF and CF as the host's, the other flags (which
// start at a different mix each case) kept.
inline void compare_comis(const char *name, const Bytes &code, XmmRegister (*gen)(),
                          uint32_t (*host)(const XmmRegister &d, const XmmRegister &s)) {
    SCOPED_TRACE(name);
    Mismatches bad{name};
    load_code(code);
    for (int i = 0; i < kCases; i++) {
        const XmmRegister d = gen(), s = gen();
        cpu_state.xmm[0] = d;
        cpu_state.xmm[1] = s;
        cpu_state.eflags = (cpu_state.eflags & ~0xFFu) | (i & 0xD5);
        const uint32_t before = cpu_state.eflags;
        run_once();
        const uint32_t want = (before & ~(FLAG_ZF | FLAG_PF | FLAG_CF)) | host(d, s);
        if (cpu_state.eflags != want) bad.report(i, (xmm_text(d) + " , " + xmm_text(s)).c_str());
    }
}

// A conversion (or a mask) with S = XMM1 under MXCSR.RC `rc` (the host
// under the same RC): the result in EDX (which starts all ones), MM2 or XMM2
// (which starts 7s), against the host's result for (S, S) in its low dword,
// low qword or whole.
#define S_TO_DWORD(expr)                                                                                     \
    [](const XmmRegister &, const XmmRegister &s) { return xmm_of(uint32_t(expr), 0, 0, 0); }
#define S_TO_QWORD(m64_expr)                                                                                 \
    [](const XmmRegister &, const XmmRegister &s) { return xmm_q(from_m64(m64_expr), 0); }
#define S_TO_XMM(vector_expr) [](const XmmRegister &, const XmmRegister &s) { return from(vector_expr); }
enum class Into { Edx, Mm2, Xmm2 };
struct ConversionCase {
    const char *name;
    Bytes opcode; // the ModR/M byte (2, 1) follows
    bool rc_driven;
    Into into;
    XmmRegister (*gen)();
    XmmHost host;
};

inline void compare_conversion(const ConversionCase &c, uint32_t rc) {
    SCOPED_TRACE(testing::Message() << c.name << " RC " << rc);
    Mismatches bad{c.name};
    load_code(cat({c.opcode, {rr(2, 1)}}));
    cpu_state.mxcsr = 0x1F80 | rc << 13;
    for (int i = 0; i < kCases; i++) {
        const XmmRegister s = c.gen();
        cpu_state.xmm[1] = s;
        cpu_state.xmm[2] = xmm_of(7, 7, 7, 7);
        cpu_state.regs[REG_EDX] = 0xFFFFFFFF;
        run_once();
        const XmmRegister want = with_host_rc(rc, [&] { return c.host(s, s); });
        bool ok;
        if (c.into == Into::Edx)
            ok = cpu_state.regs[REG_EDX] == want.d[0];
        else if (c.into == Into::Mm2)
            ok = mm(2) == want.q[0];
        else
            ok = same(cpu_state.xmm[2], want);
        if (!ok) bad.report(i, xmm_text(s).c_str());
    }
}

// CVTSI2SS/CVTSI2SD XMM0, ECX: D from gen, ECX a random integer.
inline void compare_from_ecx(const char *name, const Bytes &code, XmmRegister (*gen)(),
                             XmmRegister (*host)(const XmmRegister &d, int e)) {
    Mismatches bad{name};
    load_code(code);
    for (int i = 0; i < kCases; i++) {
        const XmmRegister d = gen();
        const uint32_t e = uint32_t(random_integers());
        cpu_state.xmm[0] = d;
        cpu_state.regs[REG_ECX] = e;
        run_once();
        if (!same(cpu_state.xmm[0], host(d, int(e)))) bad.report(i, name);
    }
}

} // namespace simdtest
