#pragma once
// Width-generic operand access for handlers written once as a template over
// the operand type (uint8_t, uint16_t, uint32_t): the register a ModR/M byte
// names, memory through the segmented accessors, and the second part of a
// memory operand pair.
#include <cstdint>

#include "cpu/access.h"
#include "cpu/cpu.h"

// The register of the r/m field (register forms) and of the reg field.
template <typename T> inline auto *cpu_operand_rm(uint32_t modrm) {
    if constexpr (sizeof(T) == 1) return cpu_reg8_rm[modrm];
    else if constexpr (sizeof(T) == 2) return cpu_reg16_rm[modrm];
    else return cpu_reg32_rm[modrm];
}
template <typename T> inline auto *cpu_operand_reg(uint32_t modrm) {
    if constexpr (sizeof(T) == 1) return cpu_reg8_reg[modrm];
    else if constexpr (sizeof(T) == 2) return cpu_reg16_reg[modrm];
    else return cpu_reg32_reg[modrm];
}

// AL, AX or EAX: the register of reg field 0.
template <typename T> inline auto *cpu_operand_acc() {
    return cpu_operand_reg<T>(0);
}

template <typename T> inline T cpu_read(uint32_t seg, uint32_t offset) {
    if constexpr (sizeof(T) == 1) return cpu_virtual_memory_read_b(seg, offset);
    else if constexpr (sizeof(T) == 2) return cpu_virtual_memory_read_w(seg, offset);
    else return cpu_virtual_memory_read_d(seg, offset);
}
template <typename T> inline void cpu_write(uint32_t seg, uint32_t offset, T value) {
    if constexpr (sizeof(T) == 1) cpu_virtual_memory_write_b(seg, offset, value);
    else if constexpr (sizeof(T) == 2) cpu_virtual_memory_write_w(seg, offset, value);
    else cpu_virtual_memory_write_d(seg, offset, value);
}
template <typename T> inline T cpu_rmw(uint32_t seg, uint32_t offset, T (*kernel)(T, uint32_t), uint32_t arg) {
    if constexpr (sizeof(T) == 1) return cpu_virtual_memory_rmw_b(seg, offset, kernel, arg);
    else if constexpr (sizeof(T) == 2) return cpu_virtual_memory_rmw_w(seg, offset, kernel, arg);
    else return cpu_virtual_memory_rmw_d(seg, offset, kernel, arg);
}

// The part of a memory operand `delta` bytes further on (far pointers, BOUND
// pairs, CMPXCHG8B), inside the same address-size wrap.
inline uint32_t cpu_ea_next(uint32_t offset, uint32_t delta) {
    return cpu_state.addr32 ? offset + delta : (offset + delta) & 0xFFFF;
}
