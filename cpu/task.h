#pragma once
// The task-state segment as other CPU paths see it: the inner-level stack
// pointers and the back link of the current TSS, and the hardware task
// switch that task gates, far JMP/CALL and nested IRET hand over to.
//
// TSS layouts (offsets from the TSS base):
//   16-bit (types 1/3): 0 back link, 2 + 4n SP(n), 4 + 4n SS(n) for n = 0-2
//   32-bit (types 9/11): 0 back link, 4 + 8n ESP(n), 8 + 8n SS(n)
#include <cstdint>

#include "cpu/segments.h"

// What started a task switch.
enum TaskSwitchKind : int {
    TASK_SWITCH_JMP = 0,
    TASK_SWITCH_CALL = 1,
    TASK_SWITCH_IRET = 2,
    TASK_SWITCH_INTERRUPT = 3, // interrupt or exception through a task gate
};

// The stack of privilege level 0-2 from the current (busy) TSS; #TS(TR) when
// the TSS is too short to hold it.
struct TssStackPointer {
    uint16_t ss;
    uint32_t esp; // SP zero-extended for a 16-bit TSS
};
TssStackPointer get_stack_pointer_from_tss(uint32_t level);
// The back link of the current TSS; #TS(TR) when the TSS is too short.
uint16_t get_backlink_selector_from_tss();

// The hardware task switch. Callers have checked the gate or descriptor
// privilege, the TSS type and presence; afterwards they check EIP against the
// new CS limit.
void task_switch(SelectorInfo *task, int kind);
