// Interrupt delivery in protected and virtual-8086 mode: the IDT gate
// checks, task gates, interrupt and trap gates with the stack switch to an
// inner level, and the frame that leaves virtual-8086 mode.
#include "cpu/access.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/segments.h"
#include "cpu/stack.h"
#include "cpu/task.h"

namespace {

// New flags of a gate: TF, NT, RF and VM always go, IF for interrupt gates.
constexpr uint32_t kIntGateKeep = 0xFFFCBCFFu;
constexpr uint32_t kIntGateMask = 0x00034300u;
constexpr uint32_t kTrapGateKeep = 0xFFFCBEFFu;
constexpr uint32_t kTrapGateMask = 0x00034100u;

// Pushed in this order when an interrupt leaves virtual-8086 mode.
constexpr uint32_t kVm86Saved[4] = {SEG_GS, SEG_FS, SEG_DS, SEG_ES};

bool idt_gate_type(uint8_t type) {
    return type == DESC_TYPE_TASK_GATE || type == DESC_TYPE_INT_GATE16 || type == DESC_TYPE_TRAP_GATE16 ||
           type == DESC_TYPE_INT_GATE32 || type == DESC_TYPE_TRAP_GATE32;
}

void push_sized(bool wide, uint32_t value) {
    if (wide)
        cpu_push32(value);
    else
        cpu_push16(uint16_t(value));
}

void through_task_gate(const SegmentDescriptor &gate, int has_code, uint32_t code) {
    const uint16_t selector = uint16_t(gate.base);
    const uint32_t fault_code = selector & 0xFFFC;
    SelectorInfo task;
    if (cpu_parse_selector(&task, selector) < 0 || task.ti || task.desc.segment ||
        (task.desc.type != 1 && task.desc.type != 9))
        cpu_delivery_fault(EXC_TS, fault_code);
    if (cpu_set_descriptor_accessed(&task) < 0) cpu_delivery_fault(EXC_NP, fault_code);
    task_switch(&task, TASK_SWITCH_INTERRUPT);
    cpu_state.esp_rollback = 1;
    cpu_state.prev_esp = cpu_state.regs[REG_ESP];
    if (has_code) push_sized(task.desc.type == 9, code);
    if (cpu_state.eip > cpu_state.sreg_cache[SEG_CS].limit) exception(EXC_GP, 0);
}

// Privilege change: the handler runs on the inner stack named in the TSS.
// From virtual-8086 mode the data segment registers are saved on that stack
// and left null. Room and pages of the whole frame are checked before the
// new CS and SS load, so a #SS or #PF on the inner stack is delivered with
// the interrupted code's CS, SS and ESP intact.
void to_inner_level(const SegmentDescriptor &gate, const SelectorInfo &target, uint32_t ext, uint32_t flags,
                    int has_code, uint32_t code) {
    const bool wide = gate.big;
    const bool vm86 = cpu_state.vm86;
    const uint8_t dpl = target.desc.dpl;
    if (vm86 && dpl != 0) cpu_delivery_fault(EXC_GP, target.index | ext);
    uint32_t frame = (vm86 ? 18 : 10) + (has_code ? 2 : 0);
    if (wide) frame *= 2;

    const TssStackPointer inner = get_stack_pointer_from_tss(dpl);
    const uint32_t ss_code = (inner.ss & 0xFFFC) + ext;
    SelectorInfo ss;
    if (cpu_parse_selector(&ss, inner.ss) < 0 || ss.rpl != dpl || ss.desc.dpl != dpl || !ss.desc.segment ||
        ss.desc.code || !ss.desc.rw)
        cpu_delivery_fault(EXC_TS, ss_code);
    if (!ss.desc.present) cpu_delivery_fault(EXC_SS, ss_code);
    cpu_new_stack_push_check(inner.ss, &ss.desc, inner.esp, frame, dpl);
    if (gate.gate_offset > target.desc.limit) cpu_delivery_fault(EXC_GP, 0);

    const uint16_t old_ss = cpu_state.sreg[SEG_SS];
    const uint32_t old_esp = cpu_state.regs[REG_ESP];
    const uint16_t old_cs = cpu_state.sreg[SEG_CS];
    const uint32_t old_eip = cpu_state.eip;
    cpu_load_ss(inner.ss, &ss.desc, dpl);
    cpu_state.regs[REG_ESP] = inner.esp;
    cpu_load_cs(target.selector, &target.desc, dpl);
    cpu_state.eip = gate.gate_offset;

    if (vm86) {
        // A 16-bit gate takes a 16-bit frame, as the architecture defines.
        for (uint32_t seg : kVm86Saved)
            push_sized(wide, cpu_state.sreg[seg]);
        for (uint32_t seg : kVm86Saved) {
            cpu_state.sreg[seg] = 0;
            cpu_state.sreg_cache[seg] = {};
        }
    }
    push_sized(wide, old_ss);
    push_sized(wide, old_esp);
    push_sized(wide, flags);
    push_sized(wide, old_cs);
    push_sized(wide, old_eip);
    if (has_code) push_sized(wide, code);
}

void at_same_level(const SegmentDescriptor &gate, const SelectorInfo &target, uint32_t ext, uint32_t flags,
                   int has_code, uint32_t code) {
    const bool wide = gate.big;
    if (cpu_state.vm86) cpu_delivery_fault(EXC_GP, target.index | ext);
    uint32_t frame = has_code ? 8 : 6;
    if (wide) frame *= 2;
    // A fault of the current stack reports #SS(0).
    cpu_stack_push_check(0, &cpu_state.sreg_cache[SEG_SS], cpu_stack_top(), frame, cpu_state.stack_32);
    if (gate.gate_offset > target.desc.limit) cpu_delivery_fault(EXC_GP, 0);

    // The frame goes on the current stack before CS changes: a #PF on a
    // push finds the interrupted CS in place, and ESP comes back through
    // the rollback `interrupt` armed.
    push_sized(wide, flags);
    push_sized(wide, cpu_state.sreg[SEG_CS]);
    push_sized(wide, cpu_state.eip);
    if (has_code) push_sized(wide, code);
    cpu_load_cs(target.selector, &target.desc, cpu_cpl());
    cpu_state.eip = gate.gate_offset;
}

void through_int_or_trap_gate(const SegmentDescriptor &gate, uint32_t ext, int has_code, uint32_t code) {
    const uint32_t flags = cpu_get_eflags();
    const bool trap_gate = gate.type & 1;
    const uint32_t new_flags = flags & (trap_gate ? kTrapGateKeep : kIntGateKeep);
    const uint32_t flag_mask = trap_gate ? kTrapGateMask : kIntGateMask;

    const uint16_t selector = uint16_t(gate.base);
    const uint32_t target_code = (selector & 0xFFFC) | ext;
    SelectorInfo target;
    const uint8_t cpl = cpu_cpl();
    if (cpu_parse_selector(&target, selector) < 0 || !target.desc.segment || !target.desc.code ||
        target.desc.dpl > cpl)
        cpu_delivery_fault(EXC_GP, target_code);
    if (!target.desc.present) cpu_delivery_fault(EXC_NP, target_code);

    const bool conforming = target.desc.ec;
    if (!conforming && target.desc.dpl < cpl)
        to_inner_level(gate, target, ext, flags, has_code, code);
    else
        at_same_level(gate, target, ext, flags, has_code, code);
    cpu_set_eflags_checked(new_flags, flag_mask);
}

} // namespace

void interrupt_protected(uint32_t vector, int kind, int has_error_code, uint32_t error_code) {
    const uint32_t ext = kind == INTR_EXTERNAL ? 1 : 0;
    const uint32_t idt_code = vector * 8 + 2 + ext;
    cpu_state.remain_clock -= 200;
    if (cpu_state.idtr_limit < vector * 8 + 7) cpu_delivery_fault(EXC_GP, idt_code);

    SegmentDescriptor gate;
    cpu_parse_descriptor(&gate, cpu_state.idtr_base + vector * 8);
    if (!gate.valid || gate.segment || !idt_gate_type(gate.type) ||
        (kind == INTR_SOFTWARE && gate.dpl < cpu_cpl()))
        cpu_delivery_fault(EXC_GP, idt_code);
    if (!gate.present) cpu_delivery_fault(EXC_NP, idt_code);

    if (kind == INTR_EXTERNAL && cpu_state.halted) {
        cpu_state.eip += 1; // return past the HLT
        cpu_state.halted = 0;
    }
    if (gate.type == DESC_TYPE_TASK_GATE)
        through_task_gate(gate, has_error_code, error_code);
    else
        through_int_or_trap_gate(gate, ext, has_error_code, error_code);
}
