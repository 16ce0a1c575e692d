#pragma once
// Pushes and pops on the current stack, for every instruction family that
// touches SS:(E)SP. The stack segment's B bit (`stack_32`) alone decides
// whether ESP or SP moves; the operand size only decides how many bytes.
//
// A push writes first and moves the stack pointer only after the write
// succeeded, so a faulting push needs no rollback. A pop reads first and then
// moves the pointer; an instruction that pops (or pushes several times) and
// can still fault afterwards arms the rollback with cpu_stack_arm_rollback()
// before its first stack access and disarms it when it is done.
#include <cstdint>

#include "cpu/access.h"
#include "cpu/cpu.h"

// The stack pointer as an offset into SS: ESP, or SP on a 16-bit stack.
inline uint32_t cpu_stack_top() {
    return cpu_state.stack_32 ? cpu_state.regs[REG_ESP] : cpu_state.regs[REG_ESP] & 0xFFFF;
}
// The offset `delta` bytes away from the top, wrapping inside a 16-bit stack.
inline uint32_t cpu_stack_offset(uint32_t delta) {
    const uint32_t offset = cpu_state.regs[REG_ESP] + delta;
    return cpu_state.stack_32 ? offset : offset & 0xFFFF;
}
// Moves the stack pointer by `delta`; a 16-bit stack keeps the upper half of ESP.
inline void cpu_stack_move(uint32_t delta) {
    if (cpu_state.stack_32)
        cpu_state.regs[REG_ESP] += delta;
    else
        cpu_reg16(REG_ESP) = uint16_t(cpu_state.regs[REG_ESP] + delta);
}

inline void cpu_push16(uint16_t value) {
    cpu_virtual_memory_write_w(SEG_SS, cpu_stack_offset(uint32_t(-2)), value);
    cpu_stack_move(uint32_t(-2));
}
inline void cpu_push32(uint32_t value) {
    cpu_virtual_memory_write_d(SEG_SS, cpu_stack_offset(uint32_t(-4)), value);
    cpu_stack_move(uint32_t(-4));
}
inline uint16_t cpu_pop16() {
    const uint16_t value = cpu_virtual_memory_read_w(SEG_SS, cpu_stack_top());
    cpu_stack_move(2);
    return value;
}
inline uint32_t cpu_pop32() {
    const uint32_t value = cpu_virtual_memory_read_d(SEG_SS, cpu_stack_top());
    cpu_stack_move(4);
    return value;
}

// Real mode on a 16-bit stack: the host address of the n bytes at SS:offset
// when they lie below the 64 KB wrap in conventional memory, where each of
// the pushes or pops over them would store or load at once and nothing can
// fault; else null, and the caller pushes and pops one by one.
inline uint8_t *cpu_stack_real_host(uint32_t offset, uint32_t n) {
    if (cpu_state.protected_mode || cpu_state.stack_32 || offset > 0x10000 - n) return nullptr;
    const uint32_t linear = cpu_state.sreg_cache[SEG_SS].base + offset;
    return linear <= kMemoryDirectWriteEnd - n ? main_memory + linear : nullptr;
}
// The same for the n bytes a frame pushes below the stack top.
inline uint8_t *cpu_stack_real_push_host(uint32_t n) {
    return cpu_stack_real_host(cpu_stack_top() - n, n);
}

// ESP as it was before the instruction comes back if a fault follows.
inline void cpu_stack_arm_rollback() {
    cpu_state.prev_esp = cpu_state.regs[REG_ESP];
    cpu_state.esp_rollback = 1;
}
inline void cpu_stack_disarm_rollback() {
    cpu_state.esp_rollback = 0;
}
