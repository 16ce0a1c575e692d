#pragma once
// What every MMX and SSE-family handler shares: the family gates, the entry
// sequence (gate, CR0.EM, CR0.TS, MMX-mode entry, clocks, ModR/M), operand
// decoding, the two memory access patterns, and the floating-point helpers
// (NaN rules, the MXCSR.RC rounding rule, the integer conversions).
//
// Two memory patterns exist because the families differ in how they touch
// memory: the SSE handlers of the first generation read and write 64- and
// 128-bit operands as dwords (offset +0, +4, +8, +12 in that order), the later
// families (3DNow!, SSE2 onwards) as qwords (+0, +8). A fault on any access
// leaves every register unchanged because handlers read their whole source
// before they write anything.
//
// Floating-point work is the host's IEEE single and double arithmetic in
// round-to-nearest-even with denormals kept: cpu_execute runs every slice
// under the default MXCSR (1F80h) whatever the calling thread had set. The
// guest's MXCSR acts only through RC, in the conversions that honour it.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cpu/access.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "cpu/cpuid.h"
#include "cpu/ea.h"
#include "cpu/exception.h"

// The MMX-mode entry of every instruction that names an MMX register: the
// first one after EMMS or an x87 operation that left MMX mode marks all eight
// registers valid with sign/exponent words of FFFFh (the significands are the
// MMX registers and keep their values); every one of them then sets TOP to 0.
inline void fpu_enter_mmx() {
    CpuState &c = cpu_state;
    if (!c.mmx_mode) {
        c.mmx_mode = 1;
        for (int i = 0; i < 8; i++) {
            c.fpu_tag[i] = 0;
            c.fpu_reg[i].sign_exponent = 0xFFFF;
        }
    }
    c.fpu_top = 0;
    c.fpu_status &= uint16_t(~0x3800u);
}

// The way out of MMX mode (EMMS, FEMMS): every tag empty, TOP 0; the
// registers keep their contents.
inline void fpu_leave_mmx() {
    CpuState &c = cpu_state;
    for (auto &t : c.fpu_tag)
        t = 3;
    c.fpu_top = 0;
    c.fpu_status &= uint16_t(~0x3800u);
    c.mmx_mode = 0;
}

namespace simd {

// Every MMX, 3DNow! and SSE-family instruction costs 2 clocks.
inline constexpr int32_t kClocks = 2;

// ---- Gates ----------------------------------------------------------------------

enum class Gate {
    Mmx,   // leaf-1 EDX bit 23
    Sse,   // leaf-1 EDX bit 25, or extended EDX bit 30
    Sse2,  // leaf-1 EDX bit 26
    Sse3,  // leaf-1 ECX bit 0
    Ssse3, // leaf-1 ECX bit 9
    Sse41, // leaf-1 ECX bit 19
    Sse42, // leaf-1 ECX bit 20
    Sse4a, // extended ECX bit 6
    Now3d, // leaf-1 EDX bit 23 and extended EDX bit 31
};

template <Gate G> inline bool gate_open() {
    const CpuidInfo &id = cpuid_info;
    if constexpr (G == Gate::Mmx) return id.features & CPUID_EDX_MMX;
    if constexpr (G == Gate::Sse)
        return (id.features & CPUID_EDX_SSE) || (id.features_ext & CPUID_EXT_EDX_3DNOWEXT);
    if constexpr (G == Gate::Sse2) return id.features & CPUID_EDX_SSE2;
    if constexpr (G == Gate::Sse3) return id.features_ecx & CPUID_ECX_SSE3;
    if constexpr (G == Gate::Ssse3) return id.features_ecx & CPUID_ECX_SSSE3;
    if constexpr (G == Gate::Sse41) return id.features_ecx & CPUID_ECX_SSE41;
    if constexpr (G == Gate::Sse42) return id.features_ecx & CPUID_ECX_SSE42;
    if constexpr (G == Gate::Sse4a) return id.features_ext_ecx & CPUID_EXT_ECX_SSE4A;
    if constexpr (G == Gate::Now3d)
        return (id.features & CPUID_EDX_MMX) && (id.features_ext & CPUID_EXT_EDX_3DNOW);
    return false;
}

// Steps 1-3 of the entry: the family bit, then EM (#UD), then TS (#NM), all
// before any byte after the opcode is fetched or any clock is charged.
template <Gate G> inline void check_gate() {
    if (!gate_open<G>()) exception(EXC_UD, 0);
    if (cpu_state.cr0 & CR0_EM) exception(EXC_UD, 0);
    if (cpu_state.cr0 & CR0_TS) exception(EXC_NM, 0);
}

// Whether the handler names an MMX register (step 4 of the entry).
enum class Regs { Xmm, Mmx };

// The whole entry sequence; returns the ModR/M byte, EIP past it.
template <Gate G, Regs R = Regs::Xmm> inline uint32_t enter() {
    check_gate<G>();
    if constexpr (R == Regs::Mmx) fpu_enter_mmx();
    cpu_state.remain_clock -= kClocks;
    return cpu_fetch_b();
}

// ---- Operand decoding -------------------------------------------------------------

inline bool is_register(uint32_t modrm) {
    return modrm >= 0xC0;
}
inline uint32_t reg_field(uint32_t modrm) {
    return (modrm >> 3) & 7;
}
inline uint32_t rm_field(uint32_t modrm) {
    return modrm & 7;
}
// Register-only forms with a memory operand and memory-only forms with a
// register operand: #UD after the ModR/M fetch and the clocks.
[[noreturn]] inline void invalid_form() {
    exception(EXC_UD, 0);
}

inline uint64_t &mmx_reg(uint32_t i) {
    return cpu_state.fpu_reg[i & 7].significand;
}
inline XmmRegister &xmm_reg(uint32_t i) {
    return cpu_state.xmm[i & 7];
}

// ---- Memory access patterns ----------------------------------------------------------
// `offset` comes from cpu_ea, which leaves the segment in ea_seg; the offset
// is decoded first and the segment read after it. Sums are 32-bit, also under
// 16-bit addressing.

inline uint32_t load8(uint32_t offset) {
    return cpu_virtual_memory_read_b(cpu_state.ea_seg, offset);
}
inline uint32_t load16(uint32_t offset) {
    return cpu_virtual_memory_read_w(cpu_state.ea_seg, offset);
}
inline void store8(uint32_t offset, uint32_t value) {
    cpu_virtual_memory_write_b(cpu_state.ea_seg, offset, uint8_t(value));
}
inline void store16(uint32_t offset, uint32_t value) {
    cpu_virtual_memory_write_w(cpu_state.ea_seg, offset, uint16_t(value));
}
inline uint32_t load32(uint32_t offset) {
    return cpu_virtual_memory_read_d(cpu_state.ea_seg, offset);
}
inline void store32(uint32_t offset, uint32_t value) {
    cpu_virtual_memory_write_d(cpu_state.ea_seg, offset, value);
}

// The SSE pattern: dword accesses in ascending order.
inline uint64_t sse_load64(uint32_t offset) {
    const uint64_t low = load32(offset);
    return low | uint64_t(load32(offset + 4)) << 32;
}
inline XmmRegister sse_load128(uint32_t offset) {
    XmmRegister v;
    for (uint32_t i = 0; i < 4; i++)
        v.d[i] = load32(offset + 4 * i);
    return v;
}
inline void sse_store64(uint32_t offset, uint64_t value) {
    store32(offset, uint32_t(value));
    store32(offset + 4, uint32_t(value >> 32));
}
inline void sse_store128(uint32_t offset, const XmmRegister &value) {
    for (uint32_t i = 0; i < 4; i++)
        store32(offset + 4 * i, value.d[i]);
}

// The pattern of the later families: qword accesses in ascending order.
inline uint64_t load64(uint32_t offset) {
    return cpu_virtual_memory_read_q(cpu_state.ea_seg, offset);
}
inline XmmRegister load128(uint32_t offset) {
    XmmRegister v;
    v.q[0] = load64(offset);
    v.q[1] = load64(offset + 8);
    return v;
}
inline void store64(uint32_t offset, uint64_t value) {
    cpu_virtual_memory_write_q(cpu_state.ea_seg, offset, value);
}
inline void store128(uint32_t offset, const XmmRegister &value) {
    store64(offset, value.q[0]);
    store64(offset + 8, value.q[1]);
}

enum class Pattern { Sse, Later };

// The r/m source of an XMM form: the register, or memory read whole in the
// family's pattern. A copy, so the result may overwrite the register.
template <Pattern P> inline XmmRegister xmm_source128(uint32_t modrm) {
    if (is_register(modrm)) return xmm_reg(rm_field(modrm));
    const uint32_t offset = cpu_ea(modrm);
    if constexpr (P == Pattern::Sse) return sse_load128(offset);
    return load128(offset);
}
template <Pattern P> inline uint64_t xmm_source64(uint32_t modrm) {
    if (is_register(modrm)) return xmm_reg(rm_field(modrm)).q[0];
    const uint32_t offset = cpu_ea(modrm);
    if constexpr (P == Pattern::Sse) return sse_load64(offset);
    return load64(offset);
}
inline uint32_t xmm_source32(uint32_t modrm) {
    if (is_register(modrm)) return xmm_reg(rm_field(modrm)).d[0];
    return load32(cpu_ea(modrm));
}
// The r/m source of an MMX form: MMn, or memory in the family's pattern.
template <Pattern P> inline uint64_t mmx_source64(uint32_t modrm) {
    if (is_register(modrm)) return mmx_reg(rm_field(modrm));
    const uint32_t offset = cpu_ea(modrm);
    if constexpr (P == Pattern::Sse) return sse_load64(offset);
    return load64(offset);
}
// A 32-bit general register named by r/m, or a dword in memory.
inline uint32_t gpr_source32(uint32_t modrm) {
    if (is_register(modrm)) return *cpu_reg32_rm[modrm];
    return load32(cpu_ea(modrm));
}

// ---- Floating point -------------------------------------------------------------------

inline constexpr uint32_t kDefaultNaN32 = 0xFFC00000u; // invalid operation, single
inline constexpr uint64_t kDefaultNaN64 = 0xFFF8000000000000ull;
inline constexpr uint32_t kIntegerIndefinite = 0x80000000u;

inline float f32(uint32_t bits) { return std::bit_cast<float>(bits); }
inline uint32_t bits32(float f) { return std::bit_cast<uint32_t>(f); }
inline double f64(uint64_t bits) { return std::bit_cast<double>(bits); }
inline uint64_t bits64(double d) { return std::bit_cast<uint64_t>(d); }
inline bool is_nan32(uint32_t b) {
    return (b & 0x7FFFFFFFu) > 0x7F800000u;
}
inline bool is_nan64(uint64_t b) {
    return (b & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
}

// A two-operand operation with a NaN among its operands returns the first
// NaN, quietened: D when D is one, else S. The host instruction does the same,
// but a compiler may swap the operands of a commutative operation, so the
// handlers decide it here and hand only ordinary operands to the host.
inline bool nan_operand32(uint32_t d, uint32_t s, uint32_t *result) {
    if (is_nan32(d)) return *result = d | 0x00400000u, true;
    if (is_nan32(s)) return *result = s | 0x00400000u, true;
    return false;
}
inline bool nan_operand64(uint64_t d, uint64_t s, uint64_t *result) {
    if (is_nan64(d)) return *result = d | 0x0008000000000000ull, true;
    if (is_nan64(s)) return *result = s | 0x0008000000000000ull, true;
    return false;
}

// Both precisions through one set of lane kernels: the bit pattern type, the
// quiet bit and the NaN test of each.
template <typename F> struct Ieee;
template <> struct Ieee<float> {
    using Bits = uint32_t;
    static float value(Bits b) { return f32(b); }
    static Bits bits(float f) { return bits32(f); }
    static bool nan(Bits b) { return is_nan32(b); }
    static bool nan_operand(Bits d, Bits s, Bits *r) { return nan_operand32(d, s, r); }
    static constexpr Bits kQuiet = 0x00400000u;
    static constexpr Bits kDefaultNaN = kDefaultNaN32;
};
template <> struct Ieee<double> {
    using Bits = uint64_t;
    static double value(Bits b) { return f64(b); }
    static Bits bits(double f) { return bits64(f); }
    static bool nan(Bits b) { return is_nan64(b); }
    static bool nan_operand(Bits d, Bits s, Bits *r) { return nan_operand64(d, s, r); }
    static constexpr Bits kQuiet = 0x0008000000000000ull;
    static constexpr Bits kDefaultNaN = kDefaultNaN64;
};

template <typename F> F fadd(F a, F b) {
    return a + b;
}
template <typename F> F fsub(F a, F b) {
    return a - b;
}
template <typename F> F fmul(F a, F b) {
    return a * b;
}
template <typename F> F fdiv(F a, F b) {
    return a / b;
}
// D op S on one lane, the NaN rule first.
template <typename F, F (*Op)(F, F)>
typename Ieee<F>::Bits ieee_arith(typename Ieee<F>::Bits d, typename Ieee<F>::Bits s) {
    typename Ieee<F>::Bits r;
    if (Ieee<F>::nan_operand(d, s, &r)) return r;
    return Ieee<F>::bits(Op(Ieee<F>::value(d), Ieee<F>::value(s)));
}
// The square root of S; a negative non-zero operand is invalid.
template <typename F> typename Ieee<F>::Bits ieee_sqrt(typename Ieee<F>::Bits, typename Ieee<F>::Bits s) {
    using I = Ieee<F>;
    if (I::nan(s)) return s | I::kQuiet;
    if (I::value(s) < 0) return I::kDefaultNaN;
    return I::bits(std::sqrt(I::value(s)));
}
// MAX (Max = true) and MIN: D when it is strictly beyond S, else S, so S
// also when either is a NaN or both compare equal (+0 and -0 included).
template <typename F, bool Max>
typename Ieee<F>::Bits ieee_pick(typename Ieee<F>::Bits d, typename Ieee<F>::Bits s) {
    using I = Ieee<F>;
    if (I::nan(d) || I::nan(s)) return s;
    const F a = I::value(d), b = I::value(s);
    return (Max ? a > b : a < b) ? d : s;
}

// Single precision only (SSE and 3DNow!). Exact, not the hardware's 12-bit
// approximations: a correctly rounded 1/x.
inline uint32_t rcp_lane(uint32_t, uint32_t s) {
    if (is_nan32(s)) return s | 0x00400000u;
    return bits32(1.0f / f32(s));
}
// 1/sqrt(x) in double, rounded to single once; a negative non-zero operand
// is invalid.
inline uint32_t rsqrt_lane(uint32_t, uint32_t s) {
    if (is_nan32(s)) return s | 0x00400000u;
    if ((s & 0x80000000u) && (s & 0x7FFFFFFFu)) return kDefaultNaN32;
    return bits32(float(1.0 / std::sqrt(double(f32(s)))));
}

// Predicates 0-7 of CMPPS, CMPSS, CMPPD and CMPSD (the callers write
// nothing for 8-255); quiet and signalling NaNs alike, +0 equals -0.
template <typename F>
bool compare_predicate(typename Ieee<F>::Bits d, typename Ieee<F>::Bits s, uint32_t predicate) {
    using I = Ieee<F>;
    const bool unordered = I::nan(d) || I::nan(s);
    const F a = I::value(d), b = I::value(s);
    switch (predicate) {
    case 0: return !unordered && a == b;
    case 1: return !unordered && a < b;
    case 2: return !unordered && a <= b;
    case 3: return unordered;
    case 4: return unordered || !(a == b);
    case 5: return unordered || !(a < b);
    case 6: return unordered || !(a <= b);
    default: return !unordered;
    }
}

// COMISS, COMISD and their unordered twins: ZF PF CF are 111 unordered,
// 000 greater, 001 less, 100 equal; the other flags stay.
template <typename F> void set_comis_flags(typename Ieee<F>::Bits d, typename Ieee<F>::Bits s) {
    using I = Ieee<F>;
    uint32_t flags;
    if (I::nan(d) || I::nan(s))
        flags = FLAG_ZF | FLAG_PF | FLAG_CF;
    else if (I::value(d) < I::value(s))
        flags = FLAG_CF;
    else if (I::value(d) == I::value(s))
        flags = FLAG_ZF;
    else
        flags = 0;
    cpu_state.eflags = (cpu_state.eflags & ~(FLAG_ZF | FLAG_PF | FLAG_CF)) | flags;
}

// MXCSR.RC: 0 nearest-even, 1 down, 2 up, 3 toward zero.
inline uint32_t mxcsr_rc() {
    return (cpu_state.mxcsr >> 13) & 3;
}

// x rounded to an integral value in direction `rc` (the MXCSR.RC encoding).
// A single widens exactly, so one double routine serves both precisions;
// x - floor(x) is exact for every double that is not already integral. NaNs
// and infinities pass through.
inline double round_integral(double x, uint32_t rc) {
    if (std::isnan(x) || std::isinf(x)) return x;
    const double f = std::floor(x);
    switch (rc & 3) {
    case 0: {
        const double rest = x - f;
        if (rest > 0.5) return f + 1;
        if (rest < 0.5) return f;
        const double half = f / 2;
        return half == std::floor(half) ? f : f + 1;
    }
    case 1: return f;
    case 2: return std::ceil(x);
    default: return x < 0 ? std::ceil(x) : f;
    }
}
// x rounded to an integral value under MXCSR.RC.
inline double sse_round_to_int(double x) {
    return round_integral(x, mxcsr_rc());
}

// The same rule on a double-precision value (CVTSD2SI, CVTPD2PI, CVTPD2DQ).
inline double sse_round_double_to_int(double x) {
    return sse_round_to_int(x);
}

// Truncation to a 32-bit integer; a NaN, an infinity or a truncated value
// outside the int32 range gives the integer indefinite 80000000h.
inline uint32_t truncate_to_int32(double x) {
    if (std::isnan(x)) return kIntegerIndefinite;
    const double t = std::trunc(x);
    if (t < -2147483648.0 || t > 2147483647.0) return kIntegerIndefinite;
    return uint32_t(int32_t(t));
}
// The RC-driven conversion: round under MXCSR.RC, then truncate.
inline uint32_t round_to_int32(double x) {
    return truncate_to_int32(sse_round_to_int(x));
}

} // namespace simd

// 0F AE /2 and /3, called by the group with the offset it decoded (segment in
// ea_seg): MXCSR loaded or stored as one dword, unchanged.
void LDMXCSR(uint32_t offset);
void STMXCSR(uint32_t offset);
// 0F AE /4-/7 (fpu_simd/sse_mmx_ext.cpp), called by the group for their
// register forms (and /7's memory form, CLFLUSH, with the ModR/M byte).
void Grp15_nop4();
void LFENCE();
void MFENCE();
void SFENCE_CLFLUSH(uint32_t modrm);
