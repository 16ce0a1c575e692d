#pragma once
// What the CPU core asks of the x87 and SIMD unit. The unit installs its
// handlers into the opcode tables (cpu/exec.h) at every reset, reads its
// operands through the CPU's checked memory accessors (cpu/access.h) and
// raises faults through `exception` (cpu/exception.h).
//
// fpu_none.cpp is the machine without a coprocessor; the x87 and SIMD unit
// replaces that file.
#include <cstdint>

// Installs the unit into the opcode tables: with CPUID announcing an FPU
// (features bit 0) the x87 escapes D8-DF, Grp15 at 0F AE and the SIMD
// families the feature words call for; otherwise the handlers of a machine
// without one. A non-zero `reset` then resets the x87 state (control word
// 037Fh, status 0, TOP 0, all tags empty, registers 0, MMX mode off). Power-on
// passes 1 after the identity is set; the state load passes 0.
void fpu_initialize(uint32_t reset);

// After a state load: converts x87 registers saved in an older format and
// recomputes the unit's derived rounding and exception state.
void fpu_state_load_fixup();

// 9B FWAIT, run inside the prefix loop.
void FWAIT();
