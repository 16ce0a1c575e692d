// Exceptions and the real-mode interrupt path.
#include "cpu/exception.h"

#include "cpu/access.h"
#include "cpu/exec.h"
#include "cpu/segments.h"
#include "cpu/stack.h"
#include "bus/memory.h"

// Turns a fault into a delivered event and abandons the instruction that caused it. exception and
// cpu_delivery_fault both count the nesting, settle on the vector or #DF, call interrupt and then
// jump out through cpu_jmpbuf. A fault met during delivery re-enters one of them on a deeper host
// stack, and they recognise the chain by exception_nesting and last_exception. prev_eip and
// prev_esp must therefore be right before anything here can fault.
CpuFaultRecord cpu_first_fault;

namespace {

// Exception classes: 0 benign, 1 contributory, 2 page fault, 3 double fault.
constexpr uint8_t kClass[18] = {1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 1, 1, 1, 2, 0, 0, 0};
// (class of the exception being delivered, class of the new one) -> double fault
constexpr uint8_t kDoubleFault[4][4] = {
    {0, 0, 0, 1},
    {0, 1, 0, 1},
    {0, 1, 1, 1},
    {1, 1, 1, 1},
};

// prev_esp is meaningful only while esp_rollback is set; exec_one refreshes prev_eip but not
// prev_esp.
void restart_instruction() {
    cpu_state.eip = cpu_state.prev_eip;
    if (cpu_state.esp_rollback) cpu_state.regs[REG_ESP] = cpu_state.prev_esp;
}

void count_nesting(uint32_t vector, uint32_t error_code) {
    if (cpu_state.exception_nesting == 0) cpu_first_fault = {vector, error_code};
    cpu_state.exception_nesting++;
    // last_exception outlives a chain, so it is compared only at depth 2, where the first fault of
    // this chain has set it.
    if (cpu_state.exception_nesting > 2 ||
        (cpu_state.exception_nesting == 2 && cpu_state.last_exception == EXC_DF))
        cpu_panic("exception: catch triple fault!");
}

[[noreturn]] void unwind() {
    // Cleared before the jump, which discards all nested deliveries at once; otherwise the next
    // unrelated fault would count as nested.
    cpu_state.exception_nesting = 0;
    _longjmp(cpu_jmpbuf, CPU_JUMP_EXCEPTION);
}

// 16-bit SP arithmetic on SS: only the low half of ESP moves.
void push16_real(uint16_t value) {
    Reg16 &sp = cpu_reg16(REG_ESP);
    // SP moves before the write, so a faulting write relies on the rollback that interrupt armed.
    // SP=0000h wraps to FFFEh.
    sp = uint16_t(sp - 2);
    cpu_virtual_memory_write_w(SEG_SS, sp, value);
}

void interrupt_real(uint32_t vector, int kind) {
    cpu_state.remain_clock -= 20;
    // Vector 8 occupies bytes 32-35 of the table, so the limit must be at least 35. With a limit
    // of 0, a software interrupt leads to #GP, then #DF, and the third failure panics in
    // count_nesting.
    if (cpu_state.idtr_limit < vector * 4 + 3) cpu_delivery_fault(EXC_GP, vector * 4 + 2);
    if (kind == INTR_EXTERNAL && cpu_state.halted) {
        cpu_state.eip += 1; // return past the HLT
        cpu_state.halted = 0;
    }
    // OF lives in ovflag, so the stale bit is masked out and rebuilt: eflags 0202h with ovflag set
    // pushes 0A02h.
    const uint16_t flags = uint16_t((cpu_state.eflags & 0xF7FD) | 2 | (cpu_state.ovflag ? FLAG_OF : 0));
    if (uint8_t *frame = cpu_stack_real_push_host(6)) [[likely]] {
        memory_store16(frame + 4, flags);
        memory_store16(frame + 2, cpu_state.sreg[SEG_CS]);
        memory_store16(frame, uint16_t(cpu_state.eip));
        cpu_stack_move(uint32_t(-6));
    } else {
        push16_real(flags);
        push16_real(cpu_state.sreg[SEG_CS]);
        push16_real(uint16_t(cpu_state.eip));
    }
    cpu_state.eflags &= 0xFFFAFCFF; // TF, IF, RF, AC
    // The pushed image already holds the old TF; clearing trap keeps run_trapped from trapping on
    // entry to the handler.
    cpu_state.trap = 0;
    const uint32_t entry = cpu_state.idtr_base + vector * 4;
    const uint16_t ip = memory_read16(entry);
    const uint16_t cs = memory_read16(entry + 2);
    cpu_load_cs_real(cs);
    cpu_state.eip = ip;
}

} // namespace

void exception(uint32_t vector, uint32_t error_code) {
    count_nesting(vector, error_code);
    if (vector > 17 || vector == 9 || vector == 15)
        cpu_panic("exception: unknown exception (%d)", int(vector));
    int has_code = 0;
    switch (vector) {
    case EXC_NMI:
    case EXC_BP:
    case EXC_OF: // traps: EIP stays after the instruction
        break;
    case EXC_DF:
        has_code = 1;
        error_code = 0;
        break;
    case EXC_TS:
    case EXC_NP:
    case EXC_SS:
    case EXC_GP:
    case EXC_PF:
        restart_instruction();
        has_code = 1;
        break;
    case EXC_AC:
        restart_instruction();
        has_code = 1;
        error_code = 0;
        break;
    default: // DE, DB, BR, UD, NM, MF
        restart_instruction();
        break;
    }
    // #NP while delivering #GP is [1][1], a double fault; #PF while delivering #GP is [1][2],
    // delivered as itself.
    if (cpu_state.exception_nesting >= 2 &&
        kDoubleFault[kClass[cpu_state.last_exception % 18]][kClass[vector]]) {
        vector = EXC_DF;
        has_code = 1;
        error_code = 0;
    }
    // Stored before delivery, because a fault inside interrupt reads it to classify the pair.
    cpu_state.last_exception = uint8_t(vector);
    interrupt(vector, INTR_EXCEPTION, has_code, error_code);
    unwind();
}

void cpu_delivery_fault(uint32_t vector, uint32_t error_code) {
    count_nesting(vector, error_code);
    cpu_state.eip = cpu_state.prev_eip;
    // Unconditional, unlike restart_instruction: interrupt saved prev_esp when this delivery
    // began.
    cpu_state.regs[REG_ESP] = cpu_state.prev_esp;
    const uint32_t last = cpu_state.last_exception;
    const bool benign = (last >= 1 && last <= 7) || last == 9 || (last >= 15 && last <= 19);
    if (cpu_state.exception_nesting >= 2 && !benign) {
        vector = EXC_DF;
        error_code = 0;
    }
    cpu_state.last_exception = uint8_t(vector);
    interrupt(vector, INTR_EXCEPTION, 1, error_code);
    unwind();
}

void interrupt(uint32_t vector, int kind, int has_error_code, uint32_t error_code) {
    // A fault raised while delivering puts ESP back to where delivery began.
    cpu_state.esp_rollback = 1;
    cpu_state.prev_esp = cpu_state.regs[REG_ESP];
    if (cpu_state.protected_mode)
        interrupt_protected(vector, kind, has_error_code, error_code);
    else
        interrupt_real(vector, kind);
    // A delivery that faults never gets back here; the nested delivery that succeeds clears the
    // flag instead.
    cpu_state.esp_rollback = 0;
}
