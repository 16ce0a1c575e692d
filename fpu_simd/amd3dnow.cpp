// 3DNow!: FEMMS (0F 0E), the PREFETCH/PREFETCHW hints (0F 0D) and the
// operations behind 0F 0F, chosen by a suffix byte that follows the operand.
// Packed singles live in the MMX registers; the arithmetic is the host's
// IEEE single precision in round-to-nearest-even, like SSE's. PFRCP and
// PFRSQRT are exact, so the refinement steps that follow them in 3DNow! code
// (PFRCPIT1, PFRSQIT1, PFRCPIT2) only copy their source.
//
// A memory operand is one qword read, made only once the suffix is known.
#include <iterator>

#include "cpu/exec.h"
#include "fpu_simd/simd.h"
#include "fpu_simd/simd_int.h"

using namespace simd;

namespace {

using Op = uint64_t (*)(uint64_t d, uint64_t s);

uint32_t lo(uint64_t q) {
    return uint32_t(q);
}
uint32_t hi(uint64_t q) {
    return uint32_t(q >> 32);
}
uint64_t pair(uint32_t low, uint32_t high) {
    return uint64_t(high) << 32 | low;
}

// ---- Single-precision lanes (bit patterns in and out) ----------------------------------

// The lanes shared with SSE (fpu_simd/simd.h): ieee_arith returns a NaN
// operand quietened, the first one first; ieee_pick (PFMIN, PFMAX) gives S's
// half when either is a NaN; rcp_lane and rsqrt_lane are exact.

// The two halves of D op S.
template <uint32_t (*K)(uint32_t, uint32_t)> uint64_t halves(uint64_t d, uint64_t s) {
    return pair(K(lo(d), lo(s)), K(hi(d), hi(s)));
}
template <uint32_t (*K)(uint32_t, uint32_t)> uint64_t halves_reversed(uint64_t d, uint64_t s) {
    return halves<K>(s, d);
}
// The horizontal forms: D.f0 := D.f0 op1 D.f1, D.f1 := S.f0 op2 S.f1.
template <uint32_t (*K1)(uint32_t, uint32_t), uint32_t (*K2)(uint32_t, uint32_t)>
uint64_t across(uint64_t d, uint64_t s) {
    return pair(K1(lo(d), hi(d)), K2(lo(s), hi(s)));
}

// Compares: false when either side is a NaN (quiet or signalling).
enum class Cmp { Ge, Gt, Eq };
template <Cmp C> uint32_t compare(uint32_t a, uint32_t b) {
    if (is_nan32(a) || is_nan32(b)) return 0;
    const float x = f32(a), y = f32(b);
    const bool r = C == Cmp::Ge ? x >= y : C == Cmp::Gt ? x > y : x == y;
    return r ? 0xFFFFFFFFu : 0;
}
// Both halves from S.f0 alone.
template <uint32_t (*K)(uint32_t, uint32_t)> uint64_t broadcast_low(uint64_t, uint64_t s) {
    const uint32_t r = K(0, lo(s));
    return pair(r, r);
}

// ---- Conversions --------------------------------------------------------------------

uint64_t pi2fw(uint64_t, uint64_t s) {
    return pair(bits32(float(int16_t(s))), bits32(float(int16_t(s >> 32))));
}
uint64_t pi2fd(uint64_t, uint64_t s) {
    return pair(bits32(float(int32_t(lo(s)))), bits32(float(int32_t(hi(s)))));
}
// Saturating truncation to [low, high]; a NaN gives 0. Only values already
// inside the range reach the integer conversion.
template <int32_t Low, int32_t High> uint32_t truncate_saturated(uint32_t bits) {
    if (is_nan32(bits)) return 0;
    const float x = f32(bits);
    if (x >= float(High)) return uint32_t(High); // 2147483648.0 for the dword form
    if (x <= float(Low)) return uint32_t(Low);
    return uint32_t(int32_t(x));
}
template <int32_t Low, int32_t High> uint64_t pf2i(uint64_t, uint64_t s) {
    return pair(truncate_saturated<Low, High>(lo(s)), truncate_saturated<Low, High>(hi(s)));
}

// ---- Integer lanes -------------------------------------------------------------------

int16_t mul_high_rounded(int16_t a, int16_t b) {
    return int16_t((uint32_t(int32_t(a) * b) + 0x8000u) >> 16);
}
uint64_t copy_source(uint64_t, uint64_t s) {
    return s;
}
uint64_t swap_halves(uint64_t, uint64_t s) {
    return pair(hi(s), lo(s));
}

// ---- The suffix table ------------------------------------------------------------------

struct Suffix {
    uint8_t code;
    Op op;
};
constexpr Suffix kSuffixes[] = {
    {0x0C, pi2fw},
    {0x0D, pi2fd},
    {0x1C, pf2i<-32768, 32767>},
    {0x1D, pf2i<INT32_MIN, INT32_MAX>},
    {0x8A, across<ieee_arith<float, fsub>, ieee_arith<float, fsub>>}, // PFNACC
    {0x8E, across<ieee_arith<float, fsub>, ieee_arith<float, fadd>>}, // PFPNACC
    {0x90, halves<compare<Cmp::Ge>>},                                 // PFCMPGE
    {0x94, halves<ieee_pick<float, false>>},                          // PFMIN
    {0x96, broadcast_low<rcp_lane>},                                  // PFRCP
    {0x97, broadcast_low<rsqrt_lane>},                                // PFRSQRT
    {0x9A, halves<ieee_arith<float, fsub>>},                          // PFSUB
    {0x9E, halves<ieee_arith<float, fadd>>},                          // PFADD
    {0xA0, halves<compare<Cmp::Gt>>},                                 // PFCMPGT
    {0xA4, halves<ieee_pick<float, true>>},                           // PFMAX
    {0xA6, copy_source},                                              // PFRCPIT1
    {0xA7, copy_source},                                              // PFRSQIT1
    {0xAA, halves_reversed<ieee_arith<float, fsub>>},                 // PFSUBR
    {0xAE, across<ieee_arith<float, fadd>, ieee_arith<float, fadd>>}, // PFACC
    {0xB0, halves<compare<Cmp::Eq>>},                                 // PFCMPEQ
    {0xB4, halves<ieee_arith<float, fmul>>},                          // PFMUL
    {0xB6, copy_source},                                              // PFRCPIT2
    {0xB7, lanewise64<int16_t, mul_high_rounded>},                    // PMULHRW
    {0xBB, swap_halves},                                              // PSWAPD
    {0xBF, lanewise64<uint8_t, average<uint8_t>>},                    // PAVGUSB
};
static_assert(std::size(kSuffixes) == 24);

struct SuffixMap {
    Op op[256]{};
    constexpr SuffixMap() {
        for (const Suffix &s : kSuffixes)
            op[s.code] = s.op;
    }
};
constexpr SuffixMap kSuffixMap;

// The unknown suffix raises #UD after the MMX-mode entry and the address
// decode, before any operand is read.
void amd3dnow_dispatch() {
    const uint32_t modrm = enter<Gate::Now3d, Regs::Mmx>();
    const bool reg = is_register(modrm);
    const uint32_t offset = reg ? 0 : cpu_ea(modrm);
    const Op op = kSuffixMap.op[cpu_fetch_b()];
    if (!op) invalid_form();
    const uint64_t s = reg ? mmx_reg(rm_field(modrm)) : load64(offset);
    uint64_t &d = mmx_reg(reg_field(modrm));
    d = op(d, s);
}

// MMX gate only: a model with MMX but without 3DNow! still runs it.
void FEMMS() {
    check_gate<Gate::Mmx>();
    cpu_state.remain_clock -= kClocks;
    fpu_leave_mmx();
}

// PREFETCH (/0), PREFETCHW (/1) and the other reg fields alike: the address
// is decoded and nothing is accessed; the x87 state is not touched.
void PREFETCH_Mb() {
    const uint32_t modrm = enter<Gate::Now3d>();
    if (is_register(modrm)) invalid_form();
    cpu_ea(modrm);
}

} // namespace

void install_amd3dnow() {
    for (int row = 0; row < 2; row++) {
        opcode_table_0f[row][0x0D] = PREFETCH_Mb;
        opcode_table_0f[row][0x0E] = FEMMS;
        opcode_table_0f[row][0x0F] = amd3dnow_dispatch;
    }
}
