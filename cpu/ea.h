#pragma once
// Effective-address decoding. A memory operand's offset comes from one form
// function per (mod, r/m), found in a 256-entry table by the ModR/M byte; the
// form fetches its own SIB byte and displacement, and records its default
// segment in `ea_seg` unless a segment prefix already chose one. Limits and
// paging are applied later by the memory accessors (cpu/access.h).
#include <cstdint>

#include "cpu/cpu_state.h"

using EaForm = uint32_t (*)();

// Entries C0h-FFh (register operands) hold ea_nop.
extern EaForm ea_table16[256];
extern EaForm ea_table32[256];

void cpu_build_ea_tables();
// Never reached by a correct handler: panics with "ea_nop".
uint32_t ea_nop();

// The offset of the memory operand of ModR/M byte `modrm` (below C0h) in the
// current address size; the segment is left in cpu_state.ea_seg.
inline uint32_t cpu_ea(uint32_t modrm) {
    if (cpu_state.addr32) return ea_table32[modrm]();
    return ea_table16[modrm]() & 0xFFFF;
}
