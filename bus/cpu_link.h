#pragma once
// The one door from the bus into the CPU: the CPU's state record (clock
// counters, interrupt flag, A20 mask, paging registers, AH for the word reads
// that return it), interrupt delivery, and the TLB and code-window
// invalidation the memory map needs after a change. Declared here, defined by
// the CPU; no other bus file includes a CPU header.
#include <cstdint>

#include "cpu/cpu_state.h"

// Delivers `vector` as a hardware interrupt (software 0).
void cpu_interrupt(uint32_t vector, int software);
// Re-reads which TLB pages are plain RAM after the memory map's rows changed.
void cpu_tlb_refresh_host_pages();
// Empties the code window the instruction fetch reads from.
void cpu_link_drop_code_window();
