// The task-state segment: loading the task register, the busy bits of TSS
// descriptors, the inner-stack and back-link readers used by interrupt
// delivery and far transfers, and the hardware task switch.
#include "cpu/task.h"

#include "cpu/cpu.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/paging.h"
#include "bus/memory.h"

namespace {


// TSS and descriptor-table accesses are supervisor data accesses, whatever
// the CPL.
constexpr uint32_t kTssRead = 4;
constexpr uint32_t kTssWrite = 5;

// The busy bit of a TSS descriptor: bit 1 of its type field.
constexpr uint32_t kBusyBit = 0x200;
constexpr uint8_t kTypeBusy = 2;

// Minimal limits: the last byte of the register image must be inside.
constexpr uint32_t kTss16MinLimit = 0x2B;
constexpr uint32_t kTss32MinLimit = 0x67;

uint16_t tss_read16(uint32_t linear) {
    if (cpu_state.paging) return cpu_linear_memory_read_w(linear, kTssRead);
    return memory_read16(linear);
}
uint32_t tss_read32(uint32_t linear) {
    if (cpu_state.paging) return cpu_linear_memory_read_d(linear, kTssRead);
    return memory_read32(linear);
}
void tss_write16(uint32_t linear, uint16_t value) {
    if (cpu_state.paging)
        cpu_linear_memory_write_w(linear, value, kTssWrite);
    else
        memory_write16(linear, value);
}
void tss_write32(uint32_t linear, uint32_t value) {
    if (cpu_state.paging)
        cpu_linear_memory_write_d(linear, value, kTssWrite);
    else
        memory_write32(linear, value);
}

[[noreturn]] void invalid_tss() {
    exception(EXC_TS, cpu_state.tr & 0xFFFC);
}

// The second doubleword of a GDT entry, where the busy bit lives.
uint32_t descriptor_high(uint16_t selector) {
    return cpu_state.gdtr_base + (selector & 0xFFF8) + 4;
}

// The bit is written whatever it held: a guest that edited its own TSS
// descriptor gets the descriptor it made, as on the processor.
void write_busy_bit(uint16_t selector, bool busy) {
    const uint32_t at = descriptor_high(selector);
    const uint32_t high = tss_read32(at);
    tss_write32(at, busy ? high | kBusyBit : high & ~kBusyBit);
}

// With paging on, both pages a TSS region can touch are translated for a
// write before anything moves, so a missing page raises #PF while the old
// task is still intact, and the field accesses that follow cannot fault.
// (A TSS that crosses a page boundary is then still read and written where
// the page tables put each half.)
void probe_tss(uint32_t base, uint32_t size) {
    if (!cpu_state.paging) return;
    cpu_linear_translate(base, kTssWrite);
    cpu_linear_translate(base + size - 1, kTssWrite);
}

// The register image of a task, in the order of both TSS layouts.
struct TaskImage {
    uint32_t cr3;
    uint32_t eip;
    uint32_t eflags;
    uint32_t regs[8];
    uint16_t sreg[6]; // ES CS SS DS FS GS
    uint16_t ldt;
    uint8_t trap;
};

// 16-bit TSS: IP 14, FLAGS 16, AX..DI 18-32, ES CS SS DS 34-40, LDT 42.
// 32-bit TSS: CR3 28, EIP 32, EFLAGS 36, EAX..EDI 40-68, ES..GS 72-92 (one
// word in each doubleword slot), LDT 96, T bit 100. (The I/O map base at 102
// is read by each port check, not here.)
void read_image(uint32_t base, bool wide, TaskImage *t) {
    *t = {};
    if (wide) {
        if (cpu_state.paging) t->cr3 = tss_read32(base + 28);
        t->eip = tss_read32(base + 32);
        t->eflags = tss_read32(base + 36);
        for (uint32_t i = 0; i < 8; i++)
            t->regs[i] = tss_read32(base + 40 + 4 * i);
        for (uint32_t i = 0; i < 6; i++)
            t->sreg[i] = tss_read16(base + 72 + 4 * i);
        t->ldt = tss_read16(base + 96);
        t->trap = tss_read16(base + 100) & 1;
        return;
    }
    t->eip = tss_read16(base + 14);
    t->eflags = tss_read16(base + 16);
    for (uint32_t i = 0; i < 8; i++)
        t->regs[i] = tss_read16(base + 18 + 2 * i);
    for (uint32_t i = 0; i < 4; i++)
        t->sreg[i] = tss_read16(base + 34 + 2 * i);
    t->ldt = tss_read16(base + 42);
}

// The outgoing task's dynamic fields; the back link, the inner stacks, CR3
// and the LDT selector are never written back.
void write_image(uint32_t base, bool wide, uint32_t eflags) {
    if (wide) {
        tss_write32(base + 32, cpu_state.eip);
        tss_write32(base + 36, eflags);
        for (uint32_t i = 0; i < 8; i++)
            tss_write32(base + 40 + 4 * i, cpu_state.regs[i]);
        for (uint32_t i = 0; i < 6; i++)
            tss_write16(base + 72 + 4 * i, cpu_state.sreg[i]);
        return;
    }
    tss_write16(base + 14, uint16_t(cpu_state.eip));
    tss_write16(base + 16, uint16_t(eflags));
    for (uint32_t i = 0; i < 8; i++)
        tss_write16(base + 18 + 2 * i, uint16_t(cpu_state.regs[i]));
    for (uint32_t i = 0; i < 4; i++)
        tss_write16(base + 34 + 2 * i, cpu_state.sreg[i]);
}

// The new task's CS and SS must match each other and be usable; CS decides
// the CPL. Faults from here on are taken in the new task.
void load_task_segments(const TaskImage &t) {
    const uint16_t cs_sel = t.sreg[SEG_CS];
    SelectorInfo cs;
    if (cpu_parse_selector(&cs, cs_sel) < 0 || !cs.desc.segment || !cs.desc.code)
        exception(EXC_TS, cs_sel & 0xFFFC);
    if (cs.desc.ec ? cs.rpl < cs.desc.dpl : cs.rpl != cs.desc.dpl) exception(EXC_TS, cs_sel & 0xFFFC);
    if (cpu_set_descriptor_accessed(&cs) < 0) exception(EXC_NP, cs_sel & 0xFFFC);

    const uint16_t ss_sel = t.sreg[SEG_SS];
    SelectorInfo ss;
    if (cpu_parse_selector(&ss, ss_sel) < 0 || !ss.desc.segment || ss.desc.code || !ss.desc.rw)
        exception(EXC_TS, ss_sel & 0xFFFC);
    if (ss.desc.dpl != cs.rpl || ss.rpl != ss.desc.dpl) exception(EXC_TS, ss_sel & 0xFFFC);
    if (cpu_set_descriptor_accessed(&ss) < 0) exception(EXC_SS, ss_sel & 0xFFFC);
    cpu_load_ss(ss_sel, &ss.desc, uint8_t(cs.rpl));

    for (uint32_t i : DATA_SEGMENT_REGISTERS)
        load_segreg(i, t.sreg[i], EXC_TS);
    cpu_load_cs(cs_sel, &cs.desc, uint8_t(cs.rpl));
}

} // namespace

// ---- Busy bits -------------------------------------------------------------------------

void set_task_busy(uint16_t selector) {
    write_busy_bit(selector, true);
}

void set_task_free(uint16_t selector) {
    write_busy_bit(selector, false);
}

// ---- Task register ----------------------------------------------------------------------

void cpu_load_tr(uint16_t selector) {
    const uint32_t code = selector & 0xFFFC;
    SelectorInfo task;
    if (cpu_parse_selector(&task, selector) < 0 || task.ti || task.desc.segment) exception(EXC_GP, code);
    switch (task.desc.type) {
    case DESC_TYPE_TSS32:
        if (task.desc.limit < kTss32MinLimit) exception(EXC_TS, code);
        break;
    case DESC_TYPE_TSS16:
        if (task.desc.limit < kTss16MinLimit) exception(EXC_TS, code);
        break;
    default: exception(EXC_GP, code); // busy TSSes included
    }
    if (!task.desc.present) exception(EXC_NP, code);
    set_task_busy(selector);
    cpu_state.tr = selector;
    cpu_state.tr_cache = task.desc;
    cpu_state.tr_cache.type |= kTypeBusy;
}

// ---- TSS readers ------------------------------------------------------------------------

TssStackPointer get_stack_pointer_from_tss(uint32_t level) {
    const SegmentDescriptor &tss = cpu_state.tr_cache;
    TssStackPointer result;
    switch (tss.type) {
    case 3: // 16-bit busy
        if (tss.limit < 4 * level + 5) invalid_tss();
        result.esp = tss_read16(tss.base + 4 * level + 2);
        result.ss = tss_read16(tss.base + 4 * level + 4);
        return result;
    case 11: // 32-bit busy
        if (tss.limit < 8 * level + 11) invalid_tss();
        result.esp = tss_read32(tss.base + 8 * level + 4);
        result.ss = tss_read16(tss.base + 8 * level + 8);
        return result;
    default: invalid_tss(); // no TSS loaded yet
    }
}

uint16_t get_backlink_selector_from_tss() {
    const SegmentDescriptor &tss = cpu_state.tr_cache;
    uint32_t needed;
    switch (tss.type) {
    case 3: needed = 2; break;
    case 11: needed = 4; break;
    default: invalid_tss(); // no TSS loaded yet
    }
    if (tss.limit < needed) invalid_tss();
    return tss_read16(tss.base);
}

// ---- Task switch ------------------------------------------------------------------------

void task_switch(SelectorInfo *task, int kind) {
    const SegmentDescriptor &next = task->desc;
    bool next_wide;
    switch (next.type) {
    case 1:
    case 3:
        next_wide = false;
        if (next.limit < kTss16MinLimit) exception(EXC_TS, task->index);
        break;
    case 9:
    case 11:
        next_wide = true;
        if (next.limit < kTss32MinLimit) exception(EXC_TS, task->index);
        break;
    default: cpu_panic("task_switch: descriptor type is invalid.");
    }
    // The outgoing state goes back in the outgoing TSS's own layout, so a
    // switch between a 16-bit and a 32-bit task never writes past a 16-bit
    // TSS.
    const SegmentDescriptor &prev = cpu_state.tr_cache;
    const bool prev_wide = prev.type & 8;
    const uint32_t prev_size = prev_wide ? kTss32MinLimit + 1 : kTss16MinLimit + 1;
    const uint32_t next_size = next_wide ? kTss32MinLimit + 1 : kTss16MinLimit + 1;
    probe_tss(prev.base, prev_size);
    probe_tss(next.base, next_size);

    // Everything of the new task is read before anything is written.
    TaskImage image;
    read_image(next.base, next_wide, &image);
    if (kind > TASK_SWITCH_INTERRUPT) cpu_panic("task_switch: task switch type is invalid");
    if (image.trap) cpu_state.task_trap |= 0x40;

    uint32_t flags = cpu_get_eflags();
    if (kind == TASK_SWITCH_IRET) flags &= ~FLAG_NT;
    if (kind == TASK_SWITCH_JMP || kind == TASK_SWITCH_IRET) set_task_free(cpu_state.tr);
    write_image(prev.base, prev_wide, flags);

    switch (kind) {
    case TASK_SWITCH_CALL:
    case TASK_SWITCH_INTERRUPT:
        tss_write16(next.base, cpu_state.tr);
        image.eflags |= FLAG_NT;
        set_task_busy(task->selector);
        break;
    case TASK_SWITCH_JMP: set_task_busy(task->selector); break;
    default: // IRET returns to a task that stayed busy as the back link's target
        if (!(next.type & kTypeBusy)) cpu_panic("task_switch: new task is not busy");
        break;
    }

    // Commit: from here on the processor is in the new task.
    cpu_state.tr = task->selector;
    cpu_state.tr_cache = next;
    cpu_state.tr_cache.type |= kTypeBusy;
    cpu_state.cr0 |= CR0_TS;
    if (cpu_state.paging && next_wide) cpu_set_cr3(image.cr3);

    cpu_state.eip = image.eip;
    // A fault while the new segments load restarts in the new task.
    cpu_state.prev_eip = image.eip;
    for (uint32_t i = 0; i < 8; i++)
        cpu_state.regs[i] = image.regs[i];
    // The new selectors go in at once, at CPL 0 until CS loads; each hidden
    // part stays the old task's until its descriptor has been checked and
    // loaded below. A fault on the new LDT, CS, SS or a data segment is so
    // delivered in the new task (its TSS, EIP and registers) as #TS, #NP or
    // #SS with the selector, and its frame still has a stack to go on.
    for (uint32_t i = 0; i < 6; i++)
        cpu_state.sreg[i] = image.sreg[i];
    cpu_set_cpl(0);

    cpu_state.esp_rollback = 0;
    cpu_state.ldtr_cache.valid = 0;
    cpu_load_ldtr(image.ldt, EXC_TS);

    const bool was_vm86 = cpu_state.vm86;
    cpu_set_eflags_checked(image.eflags, FLAG_VIP | FLAG_VIF | FLAG_VM | FLAG_RF | FLAG_IOPL | FLAG_IF);
    if (cpu_state.vm86) {
        // A virtual-8086 task takes every segment in its real-mode form at
        // privilege 3; entering the mode already did that, staying in it
        // did not.
        if (was_vm86) {
            for (uint32_t i = 0; i < 6; i++)
                cpu_init_segment_real(i, image.sreg[i], &cpu_state.sreg_cache[i]);
            cpu_set_cpl(3);
        }
        return;
    }
    load_task_segments(image);
}
