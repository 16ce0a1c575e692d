#pragma once
// The integer flag kernels every instruction family shares, and the sixteen
// branch conditions of Jcc, SETcc and CMOVcc.
//
// Status flags are computed eagerly: after an ALU operation the low byte of
// `eflags` holds SF ZF AF PF CF (written whole, so bits 1, 3 and 5 read 0)
// and `ovflag` holds OF as a non-zero value. For ADD, ADC, SUB, SBB, CMP, INC,
// DEC and NEG that value is the sign mask of the operand width; the logic
// operations store 0.
//
// Each kernel is a template over the operand type (uint8_t, uint16_t,
// uint32_t): it takes the destination and the source, writes the flags and
// returns the result (which CMP and TEST simply drop). Byte results take SF,
// ZF, PF and CF from one lookup with the carry folded in as bit 8 of the
// index; word results from the 64 KB table plus bit 16; doubleword carries
// come from unsigned comparisons since there is no wider host type in the way.
#include <cstdint>

#include "cpu/cpu_state.h"
#include "cpu/flags.h"

// ---- The flags byte ------------------------------------------------------------

inline constexpr uint8_t ALU_STATUS_FLAGS = 0xD5; // SF ZF AF PF CF

// The low byte of eflags, as a byte (the record is little-endian). The
// status flags are read back through it too: the kernels store the byte, and
// a doubleword load right after a byte store cannot be forwarded from the
// host's store buffer and waits for the store to retire.
inline uint8_t &cpu_flags_byte() {
    return reinterpret_cast<uint8_t *>(&cpu_state.eflags)[0];
}
inline uint32_t cpu_carry() {
    return cpu_flags_byte() & FLAG_CF;
}

template <typename T> struct AluWidth;
template <> struct AluWidth<uint8_t> {
    static constexpr uint32_t sign = 0x80;
    static constexpr uint32_t bits = 8;
};
template <> struct AluWidth<uint16_t> {
    static constexpr uint32_t sign = 0x8000;
    static constexpr uint32_t bits = 16;
};
template <> struct AluWidth<uint32_t> {
    static constexpr uint32_t sign = 0x80000000u;
    static constexpr uint32_t bits = 32;
};

// SF, ZF and PF of a result of width T (no CF).
template <typename T> inline uint8_t alu_szp(T r) {
    if constexpr (sizeof(T) == 1)
        return cpu_szp_table8[r];
    else if constexpr (sizeof(T) == 2)
        return cpu_szp_table16[r];
    else
        return uint8_t(((r >> 24) & FLAG_SF) | (r == 0 ? FLAG_ZF : 0) | (cpu_szp_table8[r & 0xFF] & FLAG_PF));
}

// ---- Additions and subtractions ----------------------------------------------------

namespace alu_detail {

// d + s + c with every flag. Byte and word sums fit a 32-bit host value, so
// the carry is simply the bit above the width.
template <typename T> inline T add(T d, T s, uint32_t c) {
    constexpr uint32_t sign = AluWidth<T>::sign;
    uint8_t f;
    T r;
    if constexpr (sizeof(T) < 4) {
        const uint32_t wide = uint32_t(d) + s + c;
        r = T(wide);
        if constexpr (sizeof(T) == 1)
            f = cpu_szp_table8[wide];
        else
            f = uint8_t(cpu_szp_table16[r] | (wide >> 16));
    } else {
        r = d + s + c;
        f = uint8_t(alu_szp(r) | (c ? r <= s : r < s));
    }
    cpu_flags_byte() = uint8_t(f | ((d ^ s ^ r) & FLAG_AF));
    cpu_state.ovflag = (uint32_t(s ^ r) & uint32_t(d ^ r)) & sign;
    return r;
}

// d - s - c with every flag; a borrow sets CF.
template <typename T> inline T sub(T d, T s, uint32_t c) {
    constexpr uint32_t sign = AluWidth<T>::sign;
    uint8_t f;
    T r;
    if constexpr (sizeof(T) < 4) {
        const uint32_t wide = uint32_t(d) - s - c;
        r = T(wide);
        if constexpr (sizeof(T) == 1)
            f = cpu_szp_table8[wide & 0x1FF];
        else
            f = uint8_t(cpu_szp_table16[r] | ((wide >> 16) & 1));
    } else {
        r = d - s - c;
        f = uint8_t(alu_szp(r) | (c ? d <= s : d < s));
    }
    cpu_flags_byte() = uint8_t(f | ((d ^ s ^ r) & FLAG_AF));
    cpu_state.ovflag = (uint32_t(d ^ s) & uint32_t(d ^ r)) & sign;
    return r;
}

} // namespace alu_detail

template <typename T> inline T alu_add(T d, T s) {
    return alu_detail::add<T>(d, s, 0);
}
template <typename T> inline T alu_adc(T d, T s) {
    return alu_detail::add<T>(d, s, cpu_carry());
}
template <typename T> inline T alu_sub(T d, T s) {
    return alu_detail::sub<T>(d, s, 0);
}
template <typename T> inline T alu_sbb(T d, T s) {
    return alu_detail::sub<T>(d, s, cpu_carry());
}
// The flags of d - s; the result is only returned.
template <typename T> inline T alu_cmp(T d, T s) {
    return alu_detail::sub<T>(d, s, 0);
}

// INC and DEC keep CF; OF only when the value crosses the signed limit.
template <typename T> inline T alu_inc(T d, T = 0) {
    const T r = T(d + 1);
    cpu_flags_byte() = uint8_t(cpu_carry() | ((d ^ r) & FLAG_AF) | alu_szp(r));
    cpu_state.ovflag = (d == AluWidth<T>::sign - 1) ? AluWidth<T>::sign : 0;
    return r;
}
template <typename T> inline T alu_dec(T d, T = 0) {
    const T r = T(d - 1);
    cpu_flags_byte() = uint8_t(cpu_carry() | ((d ^ r) & FLAG_AF) | alu_szp(r));
    cpu_state.ovflag = (d == AluWidth<T>::sign) ? AluWidth<T>::sign : 0;
    return r;
}
// 0 - d: CF unless the operand is 0; OF only for the most negative value.
template <typename T> inline T alu_neg(T d, T = 0) {
    const T r = T(0 - d);
    cpu_flags_byte() = uint8_t((d != 0) | ((d ^ r) & FLAG_AF) | alu_szp(r));
    cpu_state.ovflag = (d == AluWidth<T>::sign) ? AluWidth<T>::sign : 0;
    return r;
}

// ---- Logic ---------------------------------------------------------------------------

// SF, ZF and PF from the result; CF, AF and OF cleared.
template <typename T> inline T alu_logic_flags(T r) {
    cpu_flags_byte() = alu_szp(r);
    cpu_state.ovflag = 0;
    return r;
}
template <typename T> inline T alu_and(T d, T s) {
    return alu_logic_flags<T>(T(d & s));
}
template <typename T> inline T alu_or(T d, T s) {
    return alu_logic_flags<T>(T(d | s));
}
template <typename T> inline T alu_xor(T d, T s) {
    return alu_logic_flags<T>(T(d ^ s));
}
// The flags of d AND s; the result is only returned.
template <typename T> inline T alu_test(T d, T s) {
    return alu_logic_flags<T>(T(d & s));
}

// ---- Read-modify-write adapters -------------------------------------------------------

// A two-operand kernel as the callback of cpu_virtual_memory_rmw_b/_w/_d:
// (old memory value, source) -> new value, flags written on the way.
template <typename T, T (*Op)(T, T)> T alu_rmw(T old, uint32_t src) {
    return Op(old, T(src));
}

// ---- Conditions -------------------------------------------------------------------------

// cc is the low four bits of the opcode (Jcc 70h+cc and 0F 80h+cc, SETcc
// 0F 90h+cc, CMOVcc 0F 40h+cc). Handlers pass a constant, so the switch folds
// away and each one reads only the flags its condition needs.
[[gnu::always_inline]] inline bool cpu_condition(uint32_t cc) {
    const uint32_t f = cpu_flags_byte();
    const bool of = cpu_state.ovflag != 0;
    const bool sf = f & FLAG_SF;
    switch (cc & 15) {
    case 0x0: return of;                         // O
    case 0x1: return !of;                        // NO
    case 0x2: return f & FLAG_CF;                // B, C, NAE
    case 0x3: return !(f & FLAG_CF);             // AE, NB, NC
    case 0x4: return f & FLAG_ZF;                // E, Z
    case 0x5: return !(f & FLAG_ZF);             // NE, NZ
    case 0x6: return f & (FLAG_CF | FLAG_ZF);    // BE, NA
    case 0x7: return !(f & (FLAG_CF | FLAG_ZF)); // A, NBE
    case 0x8: return sf;                         // S
    case 0x9: return !sf;                        // NS
    case 0xA: return f & FLAG_PF;                // P, PE
    case 0xB: return !(f & FLAG_PF);             // NP, PO
    case 0xC: return sf != of;                   // L, NGE
    case 0xD: return sf == of;                   // GE, NL
    case 0xE: return (f & FLAG_ZF) || sf != of;  // LE, NG
    default: return !(f & FLAG_ZF) && sf == of;  // G, NLE
    }
}
