#pragma once
// The processor as the machine sees it: start-up and reset, the operations
// that switch processor modes, the register pointer tables every handler uses,
// the register dump, and the few hooks through which the CPU reaches the
// machine around it. (Extended memory and the EMS frames that the hardware
// keeps beside the CPU are served by the physical memory map, bus/memory.h.)
//
// Execution (cpu_execute, cpu_interrupt, cpu_panic) is in cpu/exec.h; the
// identity record and CPUID in cpu/cpuid.h.
#include <cstdint>

#include "cpu/cpu_state.h"

// ---- Life cycle -------------------------------------------------------------

// Once at machine init: builds the flag tables, then cpu_init.
void cpu_startup();
// Clears the CPU record, the identity and MSR versions, the register pointer
// tables, the effective-address tables and the opcode tables, then resets the
// registers.
void cpu_init();
// Power-on reset: all 960 bytes cleared, then cpu_reset_registers.
void cpu_reset();
// CPU-only reset (port F0h): keeps `cpu_type`, `itf_bank`, `ram_write_mask`
// and the clock counters so the running slice and the scheduler stay in step.
void cpu_reset_keep_clocks();
// The documented power-on register values; the first fetch is at FFFFFFF0h.
void cpu_reset_registers();

// ---- Mode changes -----------------------------------------------------------

// CR0.PE changed: operand/address/stack sizes back to 16 bits, CPL 0.
void cpu_set_protected_mode(uint8_t pe);
// CPL lives in the CS cache's rpl; user_mode follows it.
void cpu_set_cpl(uint8_t cpl);
// CR0.PG changed (the CR0 writers flush the TLB themselves).
void cpu_set_paging(uint8_t pg);
// CR3 load: keeps base, PWT and PCD; flushes the TLB.
void cpu_set_cr3(uint32_t value);
// Writes the bits of `mask` (within the architecturally writable set) and
// keeps ovflag, trap and virtual-8086 mode in step with the new image.
void cpu_set_eflags(uint32_t value, uint32_t mask);
// The form used by POPF, IRET, interrupt delivery and task switches: the
// status flags, TF, DF, NT, AC and ID always offered, IF/IOPL/RF/VM/VIF/VIP
// only where `mask` allows, minus what the CPU model forbids.
void cpu_set_eflags_checked(uint32_t value, uint32_t mask);
// The architectural EFLAGS value: the stored image with OF from ovflag and
// bit 1 forced.
inline uint32_t cpu_get_eflags() {
    return (cpu_state.eflags & ~(FLAG_OF | 2u)) | (cpu_state.ovflag ? FLAG_OF : 0u) | 2u;
}
inline uint8_t cpu_cpl() {
    return cpu_state.sreg_cache[SEG_CS].rpl;
}

// Ends the running slice after the current instruction, counting only the
// clocks actually run (the scheduler's force-exit, done from inside the CPU).
inline void cpu_end_slice() {
    if (cpu_state.remain_clock > 0) {
        cpu_state.slice_clock -= cpu_state.remain_clock;
        cpu_state.remain_clock = 0;
    }
}

// ---- Register pointer tables (by ModR/M byte) ---------------------------------

// The 16-bit halves are reached through a pointer to uint16_t that really
// points into a uint32_t register; `Reg16` tells the compiler the two alias so
// it never reorders a word store past a doubleword read of the same register.
typedef uint16_t Reg16 __attribute__((may_alias));

extern uint8_t *cpu_reg8_reg[256];
extern uint8_t *cpu_reg8_rm[256];
extern Reg16 *cpu_reg16_reg[256];
extern Reg16 *cpu_reg16_rm[256];
extern uint32_t *cpu_reg32_reg[256];
extern uint32_t *cpu_reg32_rm[256];

// Register halves by number, for handlers that encode the register in the opcode.
inline Reg16 &cpu_reg16(uint32_t n) {
    return *reinterpret_cast<Reg16 *>(&cpu_state.regs[n]);
}
inline uint8_t &cpu_reg8(uint32_t n) {
    return reinterpret_cast<uint8_t *>(&cpu_state.regs[n & 3])[n >> 2];
}

// ---- Register dump ------------------------------------------------------------

inline constexpr int kCpuRegisterDumpSize = 512;
// A static text of the whole register state (cut at 511 characters); valid
// until the next call.
const char *cpu_register_dump();

// ---- Hooks into the machine -----------------------------------------------------

// The machine fills these at init; tests fill them with their own bus. A null
// entry is skipped. None is saved.
struct CpuHooks {
    void (*machine_reset)();             // cpu_panic: power-on reset of the machine
    void (*bios_trap)(uint32_t address); // NOP executed at F8000h-FFFFFh (real/V86 mode)
    void (*bios_trap_pm)(uint32_t eip);  // NOP executed in protected mode
    void (*dma_step)();                  // one DMA transfer step
    const uint8_t *dma_active;           // non-zero while a DMA channel works
    // Called by cpu_execute inside its jump scope before the slice's first
    // instruction: the interrupt controllers hand a pending vector over with
    // cpu_interrupt, so a fault during the delivery lands in a live frame.
    void (*deliver_irq)();
};
extern CpuHooks cpu_hooks;
