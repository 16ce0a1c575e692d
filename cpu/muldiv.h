#pragma once
// MUL, IMUL, DIV and IDIV of the accumulator by one operand, shared by the
// interpreter's group-3 members and the decoded-instruction cache.
//
// CF and OF report a product that does not fit the destination; SF, ZF, AF
// and PF keep whatever they held. `ovflag` keeps a value that is non-zero
// exactly on overflow: the upper half for MUL, the signed excess for IMUL.
//
// A quotient that does not fit, or a zero divisor, is a divide error before
// anything changes (the dividers return false; the caller raises #DE). The
// most negative dividend is refused before dividing: its quotient never
// fits, and the host division could not represent it. No flag changes,
// except that the i486 family flips AF on every successful division (a quirk
// of its microcode that software has been seen to probe).
#include <cstdint>

#include "cpu/alu.h"
#include "cpu/cpu.h"
#include "cpu/cpuid.h"

inline void cpu_multiply_flags(uint32_t overflow) {
    cpu_flags_byte() =
        uint8_t((cpu_flags_byte() & (FLAG_SF | FLAG_ZF | FLAG_AF | FLAG_PF)) | (overflow != 0));
    cpu_state.ovflag = overflow;
}
// Signed products at the destination width: the bits that make the product
// overflow, zero when it fits.
inline uint32_t cpu_imul_excess16(int32_t product) {
    return uint32_t(product + 0x8000) & 0xFFFF0000u;
}
inline uint32_t cpu_imul_excess32(int64_t product) {
    return uint32_t((uint64_t(product) + 0x80000000u) >> 32);
}

// Two- and three-operand IMUL (16 and 32 bits): the flags of the signed
// product a * b; returns its low half, which goes to the destination.
template <typename T> inline T cpu_imul_low(T a, T b) {
    if constexpr (sizeof(T) == 2) {
        const int32_t product = int32_t(int16_t(a)) * int32_t(int16_t(b));
        cpu_multiply_flags(cpu_imul_excess16(product));
        return T(product);
    } else {
        static_assert(sizeof(T) == 4);
        const int64_t product = int64_t(int32_t(a)) * int64_t(int32_t(b));
        cpu_multiply_flags(cpu_imul_excess32(product));
        return T(product);
    }
}

// AL, AX or EAX times `src` into AX, DX:AX or EDX:EAX.
template <typename T> inline void cpu_mul_acc(T src) {
    if constexpr (sizeof(T) == 1) {
        const uint32_t product = (cpu_state.regs[REG_EAX] & 0xFF) * uint32_t(src);
        cpu_reg16(REG_EAX) = uint16_t(product);
        cpu_multiply_flags(product >> 8);
    } else if constexpr (sizeof(T) == 2) {
        const uint32_t product = (cpu_state.regs[REG_EAX] & 0xFFFF) * uint32_t(src);
        cpu_reg16(REG_EAX) = uint16_t(product);
        cpu_reg16(REG_EDX) = uint16_t(product >> 16);
        cpu_multiply_flags(product >> 16);
    } else {
        const uint64_t product = uint64_t(cpu_state.regs[REG_EAX]) * src;
        cpu_state.regs[REG_EAX] = uint32_t(product);
        cpu_state.regs[REG_EDX] = uint32_t(product >> 32);
        cpu_multiply_flags(uint32_t(product >> 32));
    }
}
template <typename T> inline void cpu_imul_acc(T src) {
    if constexpr (sizeof(T) == 1) {
        const int32_t product = int8_t(cpu_state.regs[REG_EAX]) * int32_t(int8_t(src));
        cpu_reg16(REG_EAX) = uint16_t(product);
        cpu_multiply_flags(uint32_t(product + 0x80) & ~0xFFu);
    } else if constexpr (sizeof(T) == 2) {
        const int32_t product = int16_t(cpu_state.regs[REG_EAX]) * int32_t(int16_t(src));
        cpu_reg16(REG_EAX) = uint16_t(product);
        cpu_reg16(REG_EDX) = uint16_t(uint32_t(product) >> 16);
        cpu_multiply_flags(cpu_imul_excess16(product));
    } else {
        const int64_t product = int32_t(cpu_state.regs[REG_EAX]) * int64_t(int32_t(src));
        cpu_state.regs[REG_EAX] = uint32_t(product);
        cpu_state.regs[REG_EDX] = uint32_t(uint64_t(product) >> 32);
        cpu_multiply_flags(cpu_imul_excess32(product));
    }
}

inline void cpu_divide_done() {
    if (cpuid_info.family == 4) cpu_flags_byte() ^= FLAG_AF;
}
// AX, DX:AX or EDX:EAX divided by `src`: quotient and remainder.
template <typename T> inline bool cpu_div_acc(T src) {
    const uint32_t s = src;
    if constexpr (sizeof(T) == 1) {
        const uint32_t dividend = cpu_state.regs[REG_EAX] & 0xFFFF;
        if (s == 0 || dividend >= (s << 8)) return false;
        cpu_reg16(REG_EAX) = uint16_t(((dividend % s) << 8) | (dividend / s));
    } else if constexpr (sizeof(T) == 2) {
        const uint32_t dividend = (uint32_t(cpu_reg16(REG_EDX)) << 16) | cpu_reg16(REG_EAX);
        if (s == 0 || (dividend >> 16) >= s) return false;
        cpu_reg16(REG_EAX) = uint16_t(dividend / s);
        cpu_reg16(REG_EDX) = uint16_t(dividend % s);
    } else {
        if (s == 0 || cpu_state.regs[REG_EDX] >= s) return false;
        const uint64_t dividend = (uint64_t(cpu_state.regs[REG_EDX]) << 32) | cpu_state.regs[REG_EAX];
        cpu_state.regs[REG_EAX] = uint32_t(dividend / s);
        cpu_state.regs[REG_EDX] = uint32_t(dividend % s);
    }
    cpu_divide_done();
    return true;
}
template <typename T> inline bool cpu_idiv_acc(T src) {
    if constexpr (sizeof(T) == 1) {
        const int32_t s = int8_t(src);
        const int32_t dividend = int16_t(cpu_state.regs[REG_EAX]);
        if (s == 0) return false;
        const int32_t quotient = dividend / s;
        if (quotient < -0x80 || quotient > 0x7F) return false;
        cpu_reg16(REG_EAX) = uint16_t((uint32_t(dividend % s) << 8) | (uint32_t(quotient) & 0xFF));
    } else if constexpr (sizeof(T) == 2) {
        const int32_t s = int16_t(src);
        const uint32_t raw = (uint32_t(cpu_reg16(REG_EDX)) << 16) | cpu_reg16(REG_EAX);
        if (s == 0 || raw == 0x80000000u) return false;
        const int32_t dividend = int32_t(raw);
        const int32_t quotient = dividend / s;
        if (quotient < -0x8000 || quotient > 0x7FFF) return false;
        cpu_reg16(REG_EAX) = uint16_t(quotient);
        cpu_reg16(REG_EDX) = uint16_t(dividend % s);
    } else {
        const int64_t s = int32_t(src);
        const uint64_t raw = (uint64_t(cpu_state.regs[REG_EDX]) << 32) | cpu_state.regs[REG_EAX];
        if (s == 0 || raw == 0x8000000000000000u) return false;
        const int64_t dividend = int64_t(raw);
        const int64_t quotient = dividend / s;
        if (quotient < INT32_MIN || quotient > INT32_MAX) return false;
        cpu_state.regs[REG_EAX] = uint32_t(quotient);
        cpu_state.regs[REG_EDX] = uint32_t(dividend % s);
    }
    cpu_divide_done();
    return true;
}
