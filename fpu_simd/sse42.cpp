// The SSE4.2 instructions on XMM registers: the packed string compares
// PCMPESTRM, PCMPESTRI, PCMPISTRM and PCMPISTRI (66 0F 3A 60-63) and the
// signed qword compare PCMPGTQ (66 0F 38 37).
//
// A string compare takes two strings of up to 16 bytes or 8 words, A in the
// reg operand and B in the r/m operand, compares every element of B with the
// elements of A under the control byte, reduces the comparisons to one bit
// per element of B and hands that vector out as an index in ECX or a mask in
// XMM0, summarised in CF, ZF, SF and OF (OF in the CPU's own word).
//
// Control byte:
//   bit 0     element size: 16 bytes / 8 words
//   bit 1     elements signed (range comparisons) / unsigned
//   bits 3-2  aggregation: equal any, ranges, equal each, equal ordered
//   bits 5-4  polarity: positive, negative, masked positive, masked negative
//   bit 6     index: least / most significant set bit
//             mask:  bit mask / element mask
#include <cstdlib>

#include "cpu/exec.h"
#include "fpu_simd/lanes.h"
#include "fpu_simd/simd.h"

using namespace simd;

namespace {

void PCMPGTQ_VdqWdq() {
    const uint32_t modrm = enter<Gate::Sse42>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    for (int i = 0; i < 2; i++)
        d.q[i] = int64_t(d.q[i]) > int64_t(s.q[i]) ? ~uint64_t(0) : 0;
}

// Element i of a string as a comparable value under the control byte.
int32_t element(const Lanes16 &v, int i, uint32_t imm) {
    switch (imm & 3) {
    case 0: return v.get<uint8_t>(i);
    case 1: return v.get<uint16_t>(i);
    case 2: return v.get<int8_t>(i);
    default: return v.get<int16_t>(i);
    }
}

// The index of the first zero element, n when there is none.
int implicit_length(const Lanes16 &v, int n, uint32_t imm) {
    for (int i = 0; i < n; i++)
        if (element(v, i, imm) == 0) return i;
    return n;
}
// |register| as a signed 32-bit value, limited to n; |80000000h| is taken as
// unsigned and so limited too.
int explicit_length(uint32_t reg, int n) {
    const uint32_t magnitude = int32_t(reg) < 0 ? 0u - reg : reg;
    return magnitude >= uint32_t(n) ? n : int(magnitude);
}

struct Outcome {
    uint32_t v2; // one bit per element of B
    int la, lb, n;
};

Outcome compare_strings(const Lanes16 &a, const Lanes16 &b, int la, int lb, uint32_t imm) {
    const int n = (imm & 1) ? 8 : 16;
    const uint32_t aggregation = (imm >> 2) & 3;
    // C[j][i]: B[j] against A[i], with the fixed answers for invalid elements.
    auto c = [&](int j, int i) -> bool {
        const bool a_valid = i < la, b_valid = j < lb;
        if (!a_valid || !b_valid) {
            if (aggregation == 2) return !a_valid && !b_valid;
            if (aggregation == 3) return !a_valid;
            return false;
        }
        const int32_t x = element(a, i, imm), y = element(b, j, imm);
        if (aggregation == 1) return (i & 1) ? x >= y : x <= y;
        return x == y;
    };
    uint32_t v1 = 0;
    for (int j = 0; j < n; j++) {
        bool hit = false;
        switch (aggregation) {
        case 0:
            for (int i = 0; i < n && !hit; i++)
                hit = c(j, i);
            break;
        case 1:
            for (int k = 0; k < n / 2 && !hit; k++)
                hit = c(j, 2 * k) && c(j, 2 * k + 1);
            break;
        case 2: hit = c(j, j); break;
        default:
            hit = true;
            for (int k = 0; k < n - j && hit; k++)
                hit = c(j + k, k);
            break;
        }
        v1 |= uint32_t(hit) << j;
    }
    const uint32_t all = (1u << n) - 1;
    uint32_t v2 = v1;
    switch ((imm >> 4) & 3) {
    case 1: v2 = v1 ^ all; break;
    case 3: v2 = v1 ^ ((1u << lb) - 1); break;
    default: break;
    }
    return {v2, la, lb, n};
}

// CF: any bit; ZF: B ends early; SF: A ends early; OF: bit 0; AF, PF clear.
void set_flags(const Outcome &o) {
    uint32_t f = cpu_state.eflags & ~uint32_t(FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF);
    if (o.v2) f |= FLAG_CF;
    if (o.lb < o.n) f |= FLAG_ZF;
    if (o.la < o.n) f |= FLAG_SF;
    cpu_state.eflags = f;
    cpu_state.ovflag = o.v2 & 1;
}

enum class Lengths { Explicit, Implicit };
enum class Output { Index, Mask };

template <Lengths L, Output O> void string_compare() {
    const uint32_t modrm = enter<Gate::Sse42>();
    const Lanes16 b = lanes_of(xmm_source128<Pattern::Later>(modrm));
    const uint32_t imm = cpu_fetch_b();
    const Lanes16 a = lanes_of(xmm_reg(reg_field(modrm)));
    const int n = (imm & 1) ? 8 : 16;
    int la, lb;
    if constexpr (L == Lengths::Explicit) {
        la = explicit_length(cpu_state.regs[REG_EAX], n);
        lb = explicit_length(cpu_state.regs[REG_EDX], n);
    } else {
        la = implicit_length(a, n, imm);
        lb = implicit_length(b, n, imm);
    }
    const Outcome o = compare_strings(a, b, la, lb, imm);
    if constexpr (O == Output::Index) {
        uint32_t index = uint32_t(n);
        if (o.v2) index = (imm & 0x40) ? uint32_t(31 - __builtin_clz(o.v2)) : uint32_t(__builtin_ctz(o.v2));
        cpu_state.regs[REG_ECX] = index;
    } else {
        Lanes16 mask{};
        if (imm & 0x40) {
            for (int j = 0; j < n; j++)
                if (o.v2 >> j & 1) {
                    if (imm & 1)
                        mask.set<uint16_t>(j, 0xFFFF);
                    else
                        mask.b[j] = 0xFF;
                }
        } else {
            mask.set<uint16_t>(0, uint16_t(o.v2));
        }
        xmm_reg(0) = to_xmm(mask);
    }
    set_flags(o);
}

// The handlers by mnemonic and operand form.
constexpr OpcodeHandler PCMPESTRM_VdqWdqIb = string_compare<Lengths::Explicit, Output::Mask>;
constexpr OpcodeHandler PCMPESTRI_VdqWdqIb = string_compare<Lengths::Explicit, Output::Index>;
constexpr OpcodeHandler PCMPISTRM_VdqWdqIb = string_compare<Lengths::Implicit, Output::Mask>;
constexpr OpcodeHandler PCMPISTRI_VdqWdqIb = string_compare<Lengths::Implicit, Output::Index>;

} // namespace

void install_sse42() {
    opcode_table_660f38[0x37] = PCMPGTQ_VdqWdq;
    opcode_table_660f3a[0x60] = PCMPESTRM_VdqWdqIb;
    opcode_table_660f3a[0x61] = PCMPESTRI_VdqWdqIb;
    opcode_table_660f3a[0x62] = PCMPISTRM_VdqWdqIb;
    opcode_table_660f3a[0x63] = PCMPISTRI_VdqWdqIb;
}
