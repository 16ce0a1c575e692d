// The MMX instructions: eight 64-bit registers in the significands of the
// x87 slots R0-R7, packed byte/word/dword/qword arithmetic, logic, compares,
// packs, unpacks and shifts, and EMMS. No arithmetic exception exists here;
// the x87 flags and condition codes stay as they are.
//
// A 64-bit source of the arithmetic, logic, compare, pack, unpack and shift
// forms is read as two dwords (low first), also by the unpacks that use only
// one of them; MOVQ reads and writes one qword, MOVD one dword.
#include <cstring>
#include <type_traits>

#include "cpu/exec.h"
#include "fpu_simd/simd.h"

using namespace simd;

namespace {

// ---- Lane kernels ---------------------------------------------------------------------

template <typename T> constexpr int kLanes = int(8 / sizeof(T));

template <typename T, T (*F)(T, T)> uint64_t lanewise(uint64_t a, uint64_t b) {
    T x[kLanes<T>], y[kLanes<T>];
    std::memcpy(x, &a, 8);
    std::memcpy(y, &b, 8);
    for (int i = 0; i < kLanes<T>; i++)
        x[i] = F(x[i], y[i]);
    std::memcpy(&a, x, 8);
    return a;
}

template <typename T> T saturate(int32_t v) {
    constexpr int32_t lo = std::is_signed_v<T> ? -(1 << (8 * sizeof(T) - 1)) : 0;
    constexpr int32_t hi = std::is_signed_v<T> ? (1 << (8 * sizeof(T) - 1)) - 1 : (1 << (8 * sizeof(T))) - 1;
    return T(v < lo ? lo : v > hi ? hi : v);
}

template <typename T> T add_wrap(T a, T b) {
    return T(a + b);
}
template <typename T> T sub_wrap(T a, T b) {
    return T(a - b);
}
template <typename T> T add_sat(T a, T b) {
    return saturate<T>(int32_t(a) + int32_t(b));
}
template <typename T> T sub_sat(T a, T b) {
    return saturate<T>(int32_t(a) - int32_t(b));
}
template <typename T> T cmp_gt(T a, T b) {
    return a > b ? T(~T(0)) : T(0);
}
template <typename T> T cmp_eq(T a, T b) {
    return a == b ? T(~T(0)) : T(0);
}
int16_t mul_low(int16_t a, int16_t b) {
    return int16_t(uint16_t(uint32_t(int32_t(a) * int32_t(b))));
}
int16_t mul_high(int16_t a, int16_t b) {
    return int16_t(uint16_t(uint32_t(int32_t(a) * int32_t(b)) >> 16));
}

uint64_t op_and(uint64_t a, uint64_t b) {
    return a & b;
}
uint64_t op_andn(uint64_t a, uint64_t b) {
    return ~a & b;
}
uint64_t op_or(uint64_t a, uint64_t b) {
    return a | b;
}
uint64_t op_xor(uint64_t a, uint64_t b) {
    return a ^ b;
}

// dword i := P(2i) x Q(2i) + P(2i+1) x Q(2i+1), kept to 32 bits.
uint64_t madd_words(uint64_t a, uint64_t b) {
    int16_t x[4], y[4];
    std::memcpy(x, &a, 8);
    std::memcpy(y, &b, 8);
    uint32_t r[2];
    for (int i = 0; i < 2; i++)
        r[i] = uint32_t(int32_t(x[2 * i]) * y[2 * i]) + uint32_t(int32_t(x[2 * i + 1]) * y[2 * i + 1]);
    uint64_t out;
    std::memcpy(&out, r, 8);
    return out;
}

// The elements of P then those of Q, each saturated to the narrow type.
template <typename Wide, typename Narrow> uint64_t pack(uint64_t a, uint64_t b) {
    constexpr int n = kLanes<Wide>;
    Wide x[2 * n];
    std::memcpy(x, &a, 8);
    std::memcpy(x + n, &b, 8);
    Narrow r[2 * n];
    for (int i = 0; i < 2 * n; i++)
        r[i] = saturate<Narrow>(x[i]);
    uint64_t out;
    std::memcpy(&out, r, 8);
    return out;
}

// Interleave the low (High = false) or high halves: P0 Q0 P1 Q1 ...
template <typename T, bool High> uint64_t unpack(uint64_t a, uint64_t b) {
    constexpr int n = kLanes<T>;
    T x[n], y[n], r[n];
    std::memcpy(x, &a, 8);
    std::memcpy(y, &b, 8);
    constexpr int base = High ? n / 2 : 0;
    for (int i = 0; i < n / 2; i++) {
        r[2 * i] = x[base + i];
        r[2 * i + 1] = y[base + i];
    }
    uint64_t out;
    std::memcpy(&out, r, 8);
    return out;
}

// Shifts by a 64-bit count: a count of at least the element width clears the
// element (logical) or fills it with its sign (arithmetic).
enum class Shift { Left, Right, Arith };
template <typename T, Shift S> uint64_t shift(uint64_t a, uint64_t count) {
    using U = std::make_unsigned_t<T>;
    constexpr int n = kLanes<T>;
    constexpr uint64_t width = 8 * sizeof(T);
    U x[n];
    std::memcpy(x, &a, 8);
    for (int i = 0; i < n; i++) {
        if (count >= width) {
            x[i] = S == Shift::Arith ? U(-(x[i] >> (width - 1))) : U(0);
        } else if (S == Shift::Left) {
            x[i] = U(x[i] << count);
        } else if (S == Shift::Right) {
            x[i] = U(x[i] >> count);
        } else {
            x[i] = U(std::make_signed_t<U>(x[i]) >> count);
        }
    }
    std::memcpy(&a, x, 8);
    return a;
}
template <typename T, Shift S> uint64_t shift_by_q(uint64_t a, uint64_t count) {
    return shift<T, S>(a, count);
}

// ---- Handler shapes ---------------------------------------------------------------------

// P := P op Q, Q read as two dwords when in memory.
template <uint64_t (*Op)(uint64_t, uint64_t)> void binary() {
    const uint32_t modrm = enter<Gate::Mmx, Regs::Mmx>();
    const uint64_t q = mmx_source64<Pattern::Sse>(modrm);
    uint64_t &p = mmx_reg(reg_field(modrm));
    p = Op(p, q);
}
template <typename T, T (*F)(T, T)> void lanes() {
    binary<lanewise<T, F>>();
}

void MOVD_PqEd() {
    const uint32_t modrm = enter<Gate::Mmx, Regs::Mmx>();
    mmx_reg(reg_field(modrm)) = gpr_source32(modrm);
}
void MOVD_EdPq() {
    const uint32_t modrm = enter<Gate::Mmx, Regs::Mmx>();
    const uint32_t value = uint32_t(mmx_reg(reg_field(modrm)));
    if (is_register(modrm)) {
        *cpu_reg32_rm[modrm] = value;
        return;
    }
    store32(cpu_ea(modrm), value);
}
void MOVQ_PqQq() {
    const uint32_t modrm = enter<Gate::Mmx, Regs::Mmx>();
    mmx_reg(reg_field(modrm)) = mmx_source64<Pattern::Later>(modrm);
}
void MOVQ_QqPq() {
    const uint32_t modrm = enter<Gate::Mmx, Regs::Mmx>();
    const uint64_t value = mmx_reg(reg_field(modrm));
    if (is_register(modrm)) {
        mmx_reg(rm_field(modrm)) = value;
        return;
    }
    store64(cpu_ea(modrm), value);
}

// 0F 71-73: the register is the r/m field whatever the mod field says, and
// the count byte follows the ModR/M byte directly.
using ShiftKernel = uint64_t (*)(uint64_t, uint64_t);
template <ShiftKernel R2, ShiftKernel R4, ShiftKernel R6, bool UndefinedAt4> void shift_group() {
    const uint32_t modrm = enter<Gate::Mmx, Regs::Mmx>();
    const uint64_t count = cpu_fetch_b();
    uint64_t &n = mmx_reg(rm_field(modrm));
    switch (reg_field(modrm)) {
    case 2: n = R2(n, count); break;
    case 4:
        if constexpr (UndefinedAt4)
            invalid_form();
        else
            n = R4(n, count);
        break;
    case 6: n = R6(n, count); break;
    default: break;
    }
}
void Grp12_NqIb() {
    shift_group<shift<uint16_t, Shift::Right>, shift<int16_t, Shift::Arith>, shift<uint16_t, Shift::Left>,
                false>();
}
void Grp13_NqIb() {
    shift_group<shift<uint32_t, Shift::Right>, shift<int32_t, Shift::Arith>, shift<uint32_t, Shift::Left>,
                false>();
}
void Grp14_NqIb() {
    shift_group<shift<uint64_t, Shift::Right>, nullptr, shift<uint64_t, Shift::Left>, true>();
}

void EMMS() {
    check_gate<Gate::Mmx>();
    cpu_state.remain_clock -= kClocks;
    CpuState &c = cpu_state;
    for (auto &t : c.fpu_tag)
        t = 3;
    c.fpu_top = 0;
    c.fpu_status &= uint16_t(~0x3800u);
    c.mmx_mode = 0;
}

} // namespace

void install_mmx() {
    struct Slot {
        uint8_t opcode;
        OpcodeHandler handler;
    };
    static constexpr Slot kSlots[] = {
        {0x60, binary<unpack<uint8_t, false>>},   // PUNPCKLBW_PqQd
        {0x61, binary<unpack<uint16_t, false>>},  // PUNPCKLWD_PqQd
        {0x62, binary<unpack<uint32_t, false>>},  // PUNPCKLDQ_PqQd
        {0x63, binary<pack<int16_t, int8_t>>},    // PACKSSWB_PqQq
        {0x64, lanes<int8_t, cmp_gt<int8_t>>},    // PCMPGTB_PqQq
        {0x65, lanes<int16_t, cmp_gt<int16_t>>},  // PCMPGTW_PqQq
        {0x66, lanes<int32_t, cmp_gt<int32_t>>},  // PCMPGTD_PqQq
        {0x67, binary<pack<int16_t, uint8_t>>},   // PACKUSWB_PqQq
        {0x68, binary<unpack<uint8_t, true>>},    // PUNPCKHBW_PqQq
        {0x69, binary<unpack<uint16_t, true>>},   // PUNPCKHWD_PqQq
        {0x6A, binary<unpack<uint32_t, true>>},   // PUNPCKHDQ_PqQq
        {0x6B, binary<pack<int32_t, int16_t>>},   // PACKSSDW_PqQq
        {0x6E, MOVD_PqEd},
        {0x6F, MOVQ_PqQq},
        {0x71, Grp12_NqIb},
        {0x72, Grp13_NqIb},
        {0x73, Grp14_NqIb},
        {0x74, lanes<uint8_t, cmp_eq<uint8_t>>},  // PCMPEQB_PqQq
        {0x75, lanes<uint16_t, cmp_eq<uint16_t>>}, // PCMPEQW_PqQq
        {0x76, lanes<uint32_t, cmp_eq<uint32_t>>}, // PCMPEQD_PqQq
        {0x77, EMMS},
        {0x7E, MOVD_EdPq},
        {0x7F, MOVQ_QqPq},
        {0xD1, binary<shift_by_q<uint16_t, Shift::Right>>}, // PSRLW_PqQq
        {0xD2, binary<shift_by_q<uint32_t, Shift::Right>>}, // PSRLD_PqQq
        {0xD3, binary<shift_by_q<uint64_t, Shift::Right>>}, // PSRLQ_PqQq
        {0xD5, lanes<int16_t, mul_low>},                     // PMULLW_PqQq
        {0xD8, lanes<uint8_t, sub_sat<uint8_t>>},            // PSUBUSB_PqQq
        {0xD9, lanes<uint16_t, sub_sat<uint16_t>>},          // PSUBUSW_PqQq
        {0xDB, binary<op_and>},                              // PAND_PqQq
        {0xDC, lanes<uint8_t, add_sat<uint8_t>>},            // PADDUSB_PqQq
        {0xDD, lanes<uint16_t, add_sat<uint16_t>>},          // PADDUSW_PqQq
        {0xDF, binary<op_andn>},                             // PANDN_PqQq
        {0xE1, binary<shift_by_q<int16_t, Shift::Arith>>},   // PSRAW_PqQq
        {0xE2, binary<shift_by_q<int32_t, Shift::Arith>>},   // PSRAD_PqQq
        {0xE5, lanes<int16_t, mul_high>},                    // PMULHW_PqQq
        {0xE8, lanes<int8_t, sub_sat<int8_t>>},              // PSUBSB_PqQq
        {0xE9, lanes<int16_t, sub_sat<int16_t>>},            // PSUBSW_PqQq
        {0xEB, binary<op_or>},                               // POR_PqQq
        {0xEC, lanes<int8_t, add_sat<int8_t>>},              // PADDSB_PqQq
        {0xED, lanes<int16_t, add_sat<int16_t>>},            // PADDSW_PqQq
        {0xEF, binary<op_xor>},                              // PXOR_PqQq
        {0xF1, binary<shift_by_q<uint16_t, Shift::Left>>},   // PSLLW_PqQq
        {0xF2, binary<shift_by_q<uint32_t, Shift::Left>>},   // PSLLD_PqQq
        {0xF3, binary<shift_by_q<uint64_t, Shift::Left>>},   // PSLLQ_PqQq
        {0xF5, binary<madd_words>},                          // PMADDWD_PqQq
        {0xF8, lanes<uint8_t, sub_wrap<uint8_t>>},           // PSUBB_PqQq
        {0xF9, lanes<uint16_t, sub_wrap<uint16_t>>},         // PSUBW_PqQq
        {0xFA, lanes<uint32_t, sub_wrap<uint32_t>>},         // PSUBD_PqQq
        {0xFC, lanes<uint8_t, add_wrap<uint8_t>>},           // PADDB_PqQq
        {0xFD, lanes<uint16_t, add_wrap<uint16_t>>},         // PADDW_PqQq
        {0xFE, lanes<uint32_t, add_wrap<uint32_t>>},         // PADDD_PqQq
    };
    for (int row = 0; row < 2; row++)
        for (const Slot &s : kSlots)
            opcode_table_0f[row][s.opcode] = s.handler;
}
