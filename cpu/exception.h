#pragma once
// Exceptions and interrupt delivery.
//
// `exception` raises a processor exception from inside an instruction (or
// the memory, paging and port layers under it): it moves EIP (and ESP when a
// rollback is armed) back to the start of the instruction where the
// architecture restarts it, promotes a fault met while delivering another to
// a double fault, panics on a triple fault, delivers through `interrupt`, and
// unwinds to cpu_execute. It never returns.
//
// `interrupt` delivers one event through the real-mode vector table or the
// protected-mode IDT and returns with the new CS:EIP, stack and flags in
// place; faults met on the way are raised from inside it.
#include <cstdint>

enum ExceptionVector : uint32_t {
    EXC_DE = 0,  // divide error
    EXC_DB = 1,  // debug
    EXC_NMI = 2, // non-maskable interrupt
    EXC_BP = 3,  // breakpoint
    EXC_OF = 4,  // overflow
    EXC_BR = 5,  // BOUND range
    EXC_UD = 6,  // invalid opcode
    EXC_NM = 7,  // device not available
    EXC_DF = 8,  // double fault
    EXC_TS = 10, // invalid TSS
    EXC_NP = 11, // segment not present
    EXC_SS = 12, // stack fault
    EXC_GP = 13, // general protection
    EXC_PF = 14, // page fault
    EXC_MF = 16, // x87 error
    EXC_AC = 17, // alignment check
};

// Kind of an event handed to `interrupt`.
enum InterruptKind : int {
    INTR_EXTERNAL = 0,  // from the interrupt controllers; sets EXT in error codes
    INTR_SOFTWARE = -1, // INT n, INT3, INTO
    INTR_EXCEPTION = 1, // raised by `exception`
};

[[noreturn]] void exception(uint32_t vector, uint32_t error_code);
void interrupt(uint32_t vector, int kind, int has_error_code, uint32_t error_code);

// A fault met by `interrupt` itself while delivering (IDT limit, gate and
// target checks): restores EIP and ESP to the start of the delivery, promotes
// it to #DF(0) when it interrupts the delivery of a non-benign exception,
// delivers it with its error code and unwinds. Never returns.
[[noreturn]] void cpu_delivery_fault(uint32_t vector, uint32_t error_code);
// The fault that opened the current chain of deliveries (the one a double
// or triple fault grew from): for the panic text, debuggers and tests.
struct CpuFaultRecord {
    uint32_t vector;
    uint32_t error_code;
};
extern CpuFaultRecord cpu_first_fault;

// The protected-mode half of `interrupt` (IDT gates, task gates).
void interrupt_protected(uint32_t vector, int kind, int has_error_code, uint32_t error_code);
