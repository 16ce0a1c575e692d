#pragma once
// Far JMP, CALL, RET and IRET in protected mode (not virtual-8086 mode):
// code-segment selectors, call gates, TSS selectors and task gates, and the
// returns to the same or an outer level, to virtual-8086 mode and to a
// previous task. The instruction handlers have already charged their clocks
// and fetched their operands; these routines charge nothing.
#include <cstdint>

// EAh and FFh /5.
void cpu_far_jmp_pm(uint16_t selector, uint32_t offset);
// 9Ah and FFh /3; the return address is the current EIP.
void cpu_far_call_pm(uint16_t selector, uint32_t offset);
// CBh (release 0) and CAh (release = its imm16).
void cpu_far_ret_pm(uint32_t release);
// IRET and IRETD outside virtual-8086 mode.
void IRET_pm();
