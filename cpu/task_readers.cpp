// The two small TSS readers used by interrupt delivery and far transfers.
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/paging.h"
#include "cpu/task.h"
#include "machine/memory.h"

namespace {

// TSS reads are supervisor data reads, whatever the CPL.
constexpr uint32_t kTssRead = 4;

uint16_t tss_read16(uint32_t linear) {
    // Without paging the linear address is already the physical one, so the read skips
    // translation.
    if (cpu_state.paging) return cpu_linear_memory_read_w(linear, kTssRead);
    return memory_read16(linear);
}
uint32_t tss_read32(uint32_t linear) {
    if (cpu_state.paging) return cpu_linear_memory_read_d(linear, kTssRead);
    return memory_read32(linear);
}

[[noreturn]] void invalid_tss() {
    // The mask drops the two RPL bits from the error code: a TR of 002Bh reports 0028h.
    exception(EXC_TS, cpu_state.tr & 0xFFFC);
}

} // namespace

TssStackPointer get_stack_pointer_from_tss(uint32_t level) {
    const SegmentDescriptor &tss = cpu_state.tr_cache;
    TssStackPointer result;
    switch (tss.type) {
    case 3: // 16-bit busy
        // The limit must reach the last byte of SS: for level 1, SP is at 6 and SS at 8-9, so a
        // limit below 9 faults.
        if (tss.limit < 4 * level + 5) invalid_tss();
        result.esp = tss_read16(tss.base + 4 * level + 2);
        result.ss = tss_read16(tss.base + 4 * level + 4);
        return result;
    case 11: // 32-bit busy
        // The whole doubleword slot of SS must fit, though only its low word is read: level 2 has
        // ESP at 20, SS at 24 and needs a limit of 27.
        if (tss.limit < 8 * level + 11) invalid_tss();
        result.esp = tss_read32(tss.base + 8 * level + 4);
        result.ss = tss_read16(tss.base + 8 * level + 8);
        return result;
    // The available types 1 and 9 end here too.
    default: cpu_panic("get_stack_pointer_from_tss: task register is invalid (%d)\n", tss.type);
    }
}

uint16_t get_backlink_selector_from_tss() {
    const SegmentDescriptor &tss = cpu_state.tr_cache;
    uint32_t needed;
    switch (tss.type) {
    case 3: needed = 2; break;
    case 11: needed = 4; break;
    default: cpu_panic("get_backlink_selector_from_tss: task register has invalid type (%d)\n", tss.type);
    }
    if (tss.limit < needed) invalid_tss();
    // Both layouts keep the link in the word at offset 0.
    return tss_read16(tss.base);
}
