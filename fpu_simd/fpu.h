#pragma once
// What the CPU core asks of the x87 and SIMD unit. The x87 unit installs its
// escapes into the opcode tables (cpu/exec.h) at every reset; the MMX and SSE
// handlers sit in their slots from the start (install_mmx, install_sse) and
// gate themselves (fpu_simd/simd.h). All of them read operands through the
// CPU's checked memory accessors (cpu/access.h) and raise faults through
// `exception` (cpu/exception.h).
//
// x87.cpp holds both the x87 unit and the handlers of a machine without a
// coprocessor; which set is installed follows CPUID's FPU bit.
#include <cstdint>

// Installs the unit into the opcode tables: with CPUID announcing an FPU
// (features bit 0) the x87 escapes D8-DF; otherwise the handlers of a machine
// without one (no clocks, #NM, FFFFh for the probe forms). 0F AE holds Grp15
// with an FPU and #UD without one. With an FPU a non-zero `reset` then resets the x87
// state (control word 037Fh, status 0, TOP 0, all tags empty, registers 0,
// MMX mode off). Power-on passes 1 after the identity is set; the state load
// passes 0.
void fpu_initialize(uint32_t reset);

// After a state load: converts x87 registers saved in an older format and
// recomputes the unit's derived rounding and exception state. The record
// comes from a file, so TOP, the tags, the MMX flag and RC are forced into
// range first.
void fpu_state_load_fixup();

// 0F AE: FXSAVE FXRSTOR LDMXCSR STMXCSR, the fences and CLFLUSH
// (fpu_simd/fxsave.cpp).
void Grp15();

// 9B FWAIT, run inside the prefix loop.
void FWAIT();
