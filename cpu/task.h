#pragma once
// The task-state segment as other CPU paths see it: the task register load
// behind LTR, the busy bits of TSS descriptors, the inner-level stack
// pointers and the back link of the current TSS, and the hardware task
// switch that task gates, far JMP/CALL and nested IRET hand over to.
//
// TSS layouts (offsets from the TSS base):
//   16-bit (types 1/3, limit at least 2Bh): 0 back link, 2 + 4n SP(n),
//     4 + 4n SS(n) for n = 0-2, 14 IP, 16 FLAGS, 18-32 AX CX DX BX SP BP SI DI,
//     34-40 ES CS SS DS, 42 LDT
//   32-bit (types 9/11, limit at least 67h): 0 back link, 4 + 8n ESP(n),
//     8 + 8n SS(n), 28 CR3, 32 EIP, 36 EFLAGS, 40-68 EAX..EDI, 72-92 ES CS SS
//     DS FS GS (a word in each doubleword), 96 LDT, 100 bit 0 debug trap,
//     102 I/O map base
// Busy bits: LTR and every JMP, CALL or interrupt switch set the new task's;
// JMP and IRET clear the outgoing task's; CALL and interrupt leave it set for
// the back link. A busy bit that contradicts this ends in cpu_panic.
#include <cstdint>

#include "cpu/segments.h"

// What started a task switch.
enum TaskSwitchKind : int {
    TASK_SWITCH_JMP = 0,
    TASK_SWITCH_CALL = 1,
    TASK_SWITCH_IRET = 2,
    TASK_SWITCH_INTERRUPT = 3, // interrupt or exception through a task gate
};

// The body of LTR (the instruction checks mode and CPL first): an available
// TSS from the GDT becomes the task register and is marked busy. #GP(sel) for
// a null, LDT, non-TSS or busy selector, #TS(sel) for a TSS below its minimal
// limit, #NP(sel) when not present. A 32-bit TSS sets up its I/O bitmap.
void cpu_load_tr(uint16_t selector);

// Set or clear bit 9 of a GDT TSS descriptor in memory.
void set_task_busy(uint16_t selector);
void set_task_free(uint16_t selector);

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
// privilege, the TSS type (available for JMP, CALL and task gates, busy for
// IRET) and presence, and set EIP to the return point of the outgoing task;
// afterwards they check EIP against the new CS limit. A fault in loading the
// new LDT and segments is taken in the new task.
void task_switch(SelectorInfo *task, int kind);
