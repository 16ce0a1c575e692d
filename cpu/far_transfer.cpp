// Far JMP, CALL, RET and IRET in protected mode: code segments, call gates
// with the stack switch and parameter copy, TSS selectors and task gates,
// returns to an outer level, to virtual-8086 mode and to a nested task.
// Every check runs before the state it guards is committed.
#include "cpu/far_transfer.h"

#include "cpu/access.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/flagctl.h"
#include "cpu/segments.h"
#include "cpu/stack.h"
#include "cpu/task.h"

namespace {



// IRET may write these flags at CPL 0 (IRETD, IRET) and above it.
constexpr uint32_t kIretMaskRing0Wide = FLAG_VIP | FLAG_VIF | FLAG_VM | FLAG_RF | FLAG_IOPL | FLAG_IF;
constexpr uint32_t kIretMaskRing0 = FLAG_IOPL | FLAG_IF;
constexpr uint32_t kIretMaskOuterWide = FLAG_RF | FLAG_IF;
constexpr uint32_t kIretMaskOuter = FLAG_IF;
// Entering virtual-8086 mode through IRETD at CPL 0.
constexpr uint32_t kIretMaskToVm86 = FLAG_VM | FLAG_RF | FLAG_IOPL | FLAG_IF;

[[noreturn]] void fault(uint32_t vector, uint16_t selector) {
    exception(vector, selector & 0xFFFC);
}

// A doubleword or a word (zero-extended) at SS:(E)SP + delta.
uint32_t stack_read(bool wide, uint32_t delta) {
    const uint32_t at = cpu_stack_offset(delta);
    return wide ? cpu_virtual_memory_read_d(SEG_SS, at) : cpu_virtual_memory_read_w(SEG_SS, at);
}
void push_sized(bool wide, uint32_t value) {
    if (wide)
        cpu_push32(value);
    else
        cpu_push16(uint16_t(value));
}
// ESP after loading a new SS: all 32 bits, or SP alone on a 16-bit stack.
void set_stack_pointer(uint32_t value) {
    if (cpu_state.stack_32)
        cpu_state.regs[REG_ESP] = value;
    else
        cpu_reg16(REG_ESP) = uint16_t(value);
}

// The privilege rule of a transfer that keeps the CPL: a conforming segment
// may be more privileged, a non-conforming one must be at the CPL with a
// selector RPL not above it.
bool keeps_cpl(const SelectorInfo &target, uint8_t cpl) {
    const SegmentDescriptor &d = target.desc;
    return d.ec ? d.dpl <= cpl : (target.rpl <= cpl && d.dpl == cpl);
}

// A direct jump or call to a code segment.
void check_direct_code(SelectorInfo &target) {
    if (!target.desc.code || !keeps_cpl(target, cpu_cpl())) fault(EXC_GP, target.selector);
    if (cpu_set_descriptor_accessed(&target) < 0) fault(EXC_NP, target.selector);
}

// A TSS or a task gate reached by JMP or CALL: the descriptor's DPL must
// admit both CPL and RPL; a task gate must then name an available TSS.
void transfer_to_task(SelectorInfo &gate, int kind) {
    const uint8_t cpl = cpu_cpl();
    if (gate.desc.dpl < cpl || gate.rpl > gate.desc.dpl) fault(EXC_GP, gate.selector);
    if (cpu_set_descriptor_accessed(&gate) < 0) fault(EXC_NP, gate.selector);
    SelectorInfo task = gate;
    if (gate.desc.type == DESC_TYPE_TASK_GATE) {
        const uint16_t selector = uint16_t(gate.desc.base);
        if (cpu_parse_selector(&task, selector) < 0 || task.ti || task.desc.segment ||
            (task.desc.type != DESC_TYPE_TSS16 && task.desc.type != DESC_TYPE_TSS32))
            fault(EXC_GP, selector);
        if (!task.desc.present) fault(EXC_NP, selector);
    }
    task_switch(&task, kind);
    if (cpu_state.eip > cpu_state.sreg_cache[SEG_CS].limit) exception(EXC_GP, 0);
}

// CS:EIP := target:offset at the current CPL.
void enter_code(const SelectorInfo &target, uint32_t offset) {
    cpu_load_cs(target.selector, &target.desc, cpu_cpl());
    cpu_state.eip = offset;
}

// A call that stays at the CPL: CS and EIP go on the current stack.
void call_same_level(const SelectorInfo &target, uint32_t offset, bool wide) {
    cpu_stack_push_check(0, &cpu_state.sreg_cache[SEG_SS], cpu_stack_top(), wide ? 8 : 4, cpu_state.stack_32);
    if (offset > target.desc.limit) exception(EXC_GP, 0);
    cpu_stack_arm_rollback();
    push_sized(wide, cpu_state.sreg[SEG_CS]);
    push_sized(wide, cpu_state.eip);
    cpu_stack_disarm_rollback();
    enter_code(target, offset);
}

// A call gate to a more privileged, non-conforming segment: the stack of
// the target level from the TSS, `count` parameters copied over from the
// caller's stack, and the caller's SS:ESP and CS:EIP pushed above them.
void call_inner_level(const SegmentDescriptor &gate, SelectorInfo &target) {
    const bool wide = gate.type == DESC_TYPE_CALL_GATE32;
    const uint8_t dpl = target.desc.dpl;
    const uint32_t count = gate.limit & 0x1F;
    const uint16_t old_cs = cpu_state.sreg[SEG_CS];
    const uint16_t old_ss = cpu_state.sreg[SEG_SS];
    const uint32_t old_eip = cpu_state.eip;
    const uint32_t old_sp = cpu_stack_top();

    const TssStackPointer inner = get_stack_pointer_from_tss(dpl);
    SelectorInfo ss;
    if (cpu_parse_selector(&ss, inner.ss) < 0 || ss.rpl != dpl || ss.desc.dpl != dpl || !ss.desc.segment ||
        ss.desc.code || !ss.desc.rw)
        fault(EXC_TS, inner.ss);
    if (cpu_set_descriptor_accessed(&ss) < 0) fault(EXC_SS, inner.ss);
    // The room asked for: the parameters in the gate's size, and the four
    // entries of the frame in the target's operand size (so a 16-bit gate
    // to 32-bit code asks for 16 bytes besides the parameters). The frame
    // is still pushed in the gate's size, and never asked less room than
    // it takes, so a frame that passed the check is pushed whole.
    const uint32_t param_bytes = count * (wide ? 4 : 2);
    const uint32_t pushed = param_bytes + 4 * (wide ? 4 : 2);
    const uint32_t asked = param_bytes + 4 * (target.desc.big ? 4 : 2);
    cpu_new_stack_push_check(inner.ss, &ss.desc, inner.esp, asked > pushed ? asked : pushed, dpl);

    uint32_t params[32];
    for (uint32_t i = 0; i < count; i++)
        params[i] = stack_read(wide, (wide ? 4 : 2) * i);

    cpu_load_ss(inner.ss, &ss.desc, dpl);
    set_stack_pointer(inner.esp);
    cpu_load_cs(target.selector, &target.desc, dpl);
    cpu_state.eip = gate.gate_offset;
    push_sized(wide, old_ss);
    push_sized(wide, old_sp);
    for (uint32_t i = count; i-- > 0;)
        push_sized(wide, params[i]);
    push_sized(wide, old_cs);
    push_sized(wide, old_eip);
}

// JMP or CALL through a call gate. The gate's DPL must admit both CPL and
// RPL. Only a CALL may go inward (to a non-conforming segment, switching
// stacks and copying the parameters); a JMP stays at the CPL, with the
// target selector's RPL held to it too, and ignores the parameter count.
void through_call_gate(SelectorInfo &gate, bool call) {
    const uint8_t cpl = cpu_cpl();
    const SegmentDescriptor &g = gate.desc;
    if (g.dpl < cpl || gate.rpl > g.dpl) fault(EXC_GP, gate.selector);
    if (!g.present) fault(EXC_NP, gate.selector);
    const uint16_t selector = uint16_t(g.base);
    SelectorInfo target;
    if (cpu_parse_selector(&target, selector) < 0 || !target.desc.segment || !target.desc.code)
        fault(EXC_GP, selector);
    const SegmentDescriptor &d = target.desc;
    if (call ? d.dpl > cpl : !keeps_cpl(target, cpl)) fault(EXC_GP, selector);
    if (cpu_set_descriptor_accessed(&target) < 0) fault(EXC_NP, selector);
    if (g.gate_offset > d.limit) exception(EXC_GP, 0);

    if (!call) return enter_code(target, g.gate_offset);
    if (!d.ec && d.dpl < cpl) return call_inner_level(g, target);
    call_same_level(target, g.gate_offset, g.type == DESC_TYPE_CALL_GATE32);
}

// Far JMP and CALL: a code segment directly, a call gate, or a task.
void far_transfer(uint16_t selector, uint32_t offset, int kind) {
    SelectorInfo target;
    if (cpu_parse_selector(&target, selector) < 0) fault(EXC_GP, selector);
    const bool call = kind == TASK_SWITCH_CALL;
    if (target.desc.segment) {
        check_direct_code(target);
        if (call) return call_same_level(target, offset, cpu_state.op32);
        if (offset > target.desc.limit) exception(EXC_GP, 0);
        return enter_code(target, offset);
    }
    switch (target.desc.type) {
    case DESC_TYPE_TSS16:
    case DESC_TYPE_TSS32:
    case DESC_TYPE_TASK_GATE: return transfer_to_task(target, kind);
    case DESC_TYPE_CALL_GATE16:
    case DESC_TYPE_CALL_GATE32: return through_call_gate(target, call);
    default: fault(EXC_GP, selector);
    }
}

// After a return to an outer level, a data segment register (or one holding
// a non-conforming code segment) more privileged than the new CPL must not
// stay usable: it becomes null.
bool outranks_new_cpl(const SegmentDescriptor &d, uint8_t cpl) {
    return d.valid && d.segment && (!d.code || !d.ec) && d.dpl < cpl;
}
void clear_segment(uint32_t i) {
    cpu_state.sreg[i] = 0;
    cpu_state.sreg_cache[i] = {};
}
void invalidate_outer_segments(bool reread_tables) {
    const uint8_t cpl = cpu_cpl();
    for (uint32_t i : DATA_SEGMENT_REGISTERS) {
        if (outranks_new_cpl(cpu_state.sreg_cache[i], cpl)) {
            clear_segment(i);
            continue;
        }
        if (!reread_tables) continue;
        // The descriptor as the tables hold it now.
        SelectorInfo now;
        const bool usable = cpu_parse_selector(&now, cpu_state.sreg[i]) == SELECTOR_OK && now.desc.segment &&
                            !(now.desc.code && !now.desc.rw) &&
                            ((now.desc.code && now.desc.ec) || now.desc.dpl >= cpl);
        if (!usable) clear_segment(i);
    }
}

// The new SS of a return to an outer level, with the CS RPL it must match.
// `far_ret` selects the far-RET error codes (the return CS selector for an
// unusable stack descriptor, and the SS DPL test).
void check_outer_stack(SelectorInfo &ss, uint16_t ss_sel, const SelectorInfo &cs, bool far_ret) {
    if (cpu_parse_selector(&ss, ss_sel) < 0) fault(EXC_GP, ss_sel);
    const SegmentDescriptor &d = ss.desc;
    const bool unusable = !d.segment || d.code || !d.rw || ss.rpl != cs.rpl || (far_ret && ss.rpl != d.dpl);
    if (unusable) fault(EXC_GP, far_ret ? cs.selector : ss_sel);
    if (cpu_set_descriptor_accessed(&ss) < 0) fault(EXC_SS, ss_sel);
}

// IRETD at CPL 0 with VM set in the popped flags: the rest of the frame
// holds ESP, SS, ES, DS, FS and GS of the virtual-8086 task.
void iret_to_vm86(uint32_t eip, uint16_t cs, uint32_t flags) {
    cpu_stack_pop_check(0, &cpu_state.sreg_cache[SEG_SS], cpu_stack_top(), 36);
    const uint32_t esp = stack_read(true, 12);
    uint16_t sreg[6];
    sreg[SEG_SS] = uint16_t(stack_read(true, 16));
    sreg[SEG_ES] = uint16_t(stack_read(true, 20));
    sreg[SEG_DS] = uint16_t(stack_read(true, 24));
    sreg[SEG_FS] = uint16_t(stack_read(true, 28));
    sreg[SEG_GS] = uint16_t(stack_read(true, 32));
    sreg[SEG_CS] = cs;
    for (uint32_t i = 0; i < 6; i++)
        cpu_init_segment_real(i, sreg[i], &cpu_state.sreg_cache[i]);
    cpu_state.regs[REG_ESP] = esp;
    cpu_state.eip = eip & 0xFFFF;
    // Setting VM reloads every segment in its privilege-3 form and CPL 3.
    cpu_set_eflags_checked(flags, kIretMaskToVm86);
}

// IRET with NT set returns to the task named by the back link.
void iret_to_previous_task() {
    const uint16_t selector = get_backlink_selector_from_tss();
    SelectorInfo task;
    if (cpu_parse_selector(&task, selector) < 0 || task.ti || task.desc.segment ||
        (task.desc.type != 3 && task.desc.type != 11))
        fault(EXC_GP, selector);
    if (!task.desc.present) fault(EXC_NP, selector);
    task_switch(&task, TASK_SWITCH_IRET);
    if (cpu_state.eip > cpu_state.sreg_cache[SEG_CS].limit) exception(EXC_GP, 0);
}

} // namespace

void cpu_far_jmp_pm(uint16_t selector, uint32_t offset) {
    far_transfer(selector, offset, TASK_SWITCH_JMP);
}

void cpu_far_call_pm(uint16_t selector, uint32_t offset) {
    far_transfer(selector, offset, TASK_SWITCH_CALL);
}

void cpu_far_ret_pm(uint32_t release) {
    const bool wide = cpu_state.op32;
    const uint32_t n = wide ? 4 : 2;
    SegmentDescriptor &stack = cpu_state.sreg_cache[SEG_SS];
    const uint32_t sp = cpu_stack_top();
    cpu_stack_pop_check(0, &stack, sp, release + 2 * n);
    const uint32_t offset = stack_read(wide, 0);
    const uint16_t cs_sel = uint16_t(stack_read(false, n));

    // Only the RPL is held against a non-conforming segment's DPL.
    const uint8_t cpl = cpu_cpl();
    SelectorInfo cs;
    if (cpu_parse_selector(&cs, cs_sel) < 0 || !cs.desc.segment || !cs.desc.code || cs.rpl < cpl ||
        (!cs.desc.ec && cs.rpl < cs.desc.dpl))
        fault(EXC_GP, cs_sel);
    if (cpu_set_descriptor_accessed(&cs) < 0) fault(EXC_NP, cs_sel);

    if (cs.rpl == cpl) {
        if (offset > cs.desc.limit) exception(EXC_GP, 0);
        cpu_stack_move(release + 2 * n);
        cpu_load_cs(cs_sel, &cs.desc, cpl);
        cpu_state.eip = offset;
        return;
    }

    cpu_stack_pop_check(0, &stack, sp, release + 4 * n);
    const uint32_t esp = stack_read(wide, release + 2 * n);
    const uint16_t ss_sel = uint16_t(stack_read(false, release + 3 * n));
    SelectorInfo ss;
    check_outer_stack(ss, ss_sel, cs, true);
    if (offset > cs.desc.limit) exception(EXC_GP, 0);

    const uint8_t level = uint8_t(cs.rpl);
    cpu_load_ss(ss_sel, &ss.desc, level);
    set_stack_pointer(esp + release);
    cpu_load_cs(cs_sel, &cs.desc, level);
    cpu_state.eip = offset;
    invalidate_outer_segments(true);
}

void IRET_pm() {
    if ((cpu_state.eflags & (FLAG_NT | FLAG_VM)) == FLAG_NT) return iret_to_previous_task();

    const bool wide = cpu_state.op32;
    const uint32_t n = wide ? 4 : 2;
    SegmentDescriptor &stack = cpu_state.sreg_cache[SEG_SS];
    const uint32_t sp = cpu_stack_top();
    cpu_stack_pop_check(0, &stack, sp, 3 * n);
    const uint32_t eip = stack_read(wide, 0);
    const uint16_t cs_sel = uint16_t(stack_read(false, n));
    const uint32_t flags = stack_read(wide, 2 * n);

    const uint8_t cpl = cpu_cpl();
    // Only IRETD can pop VM; from CPL 0 it enters virtual-8086 mode.
    if ((flags & FLAG_VM) && cpl == 0) return iret_to_vm86(eip, cs_sel, flags);

    SelectorInfo cs;
    if (cpu_parse_selector(&cs, cs_sel) < 0 || !cs.desc.segment) fault(EXC_GP, cs_sel);
    if (!cs.desc.code || cs.rpl < cpl || (cs.desc.ec && cs.rpl < cs.desc.dpl)) fault(EXC_GP, cs_sel);
    if (cpu_set_descriptor_accessed(&cs) < 0) fault(EXC_NP, cs_sel);

    uint32_t mask = cpl == 0 ? (wide ? kIretMaskRing0Wide : kIretMaskRing0)
                             : (wide ? kIretMaskOuterWide : kIretMaskOuter);
    if (cpu_iopl() < cpl) mask &= ~FLAG_IF;

    if (cs.rpl == cpl) {
        if (eip > cs.desc.limit) exception(EXC_GP, 0);
        cpu_load_cs(cs_sel, &cs.desc, cpl);
        cpu_state.eip = eip;
        cpu_stack_move(3 * n);
        cpu_set_eflags_checked(flags, mask);
        return;
    }

    cpu_stack_pop_check(0, &stack, sp, 5 * n);
    const uint32_t esp = stack_read(wide, 3 * n);
    const uint16_t ss_sel = uint16_t(stack_read(false, 4 * n));
    SelectorInfo ss;
    check_outer_stack(ss, ss_sel, cs, false);
    if (eip > cs.desc.limit) exception(EXC_GP, 0);

    const uint8_t level = uint8_t(cs.rpl);
    cpu_load_cs(cs_sel, &cs.desc, level);
    cpu_state.eip = eip;
    cpu_load_ss(ss_sel, &ss.desc, level);
    set_stack_pointer(esp);
    cpu_set_eflags_checked(flags, mask);
    invalidate_outer_segments(false);
}
