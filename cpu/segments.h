#pragma once
// Selectors, descriptors and segment register loads. A segment register's
// hidden part is a SegmentDescriptor cache (cpu/cpu_state.h); in real and
// virtual-8086 mode it takes the real-mode form (base = selector x 16, limit
// FFFFh), in protected mode the decoded descriptor after the architectural
// checks.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/cpu_state.h"
#include "cpu/exception.h"

// System descriptor types (the type field of a descriptor with S clear).
inline constexpr uint8_t DESC_TYPE_TSS16 = 1;
inline constexpr uint8_t DESC_TYPE_CALL_GATE16 = 4;
inline constexpr uint8_t DESC_TYPE_TASK_GATE = 5;
inline constexpr uint8_t DESC_TYPE_INT_GATE16 = 6;
inline constexpr uint8_t DESC_TYPE_TRAP_GATE16 = 7;
inline constexpr uint8_t DESC_TYPE_TSS32 = 9;
inline constexpr uint8_t DESC_TYPE_CALL_GATE32 = 12;
inline constexpr uint8_t DESC_TYPE_INT_GATE32 = 14;
inline constexpr uint8_t DESC_TYPE_TRAP_GATE32 = 15;

// The segment registers a far transfer or a task switch loads or drops
// besides CS and SS.
inline constexpr uint32_t DATA_SEGMENT_REGISTERS[4] = {SEG_ES, SEG_DS, SEG_FS, SEG_GS};

// A selector split up, with its descriptor.
struct SelectorInfo {
    uint16_t selector; // the selector itself
    uint16_t index;    // selector & FFFCh
    uint16_t rpl;      // selector & 3
    uint16_t ti;       // selector & 4
    uint32_t addr;     // linear address of the descriptor
    SegmentDescriptor desc;
};

// cpu_parse_selector results
inline constexpr int SELECTOR_OK = 0;
inline constexpr int SELECTOR_NO_LDT = -1;  // LDT selector while no valid LDT is loaded
inline constexpr int SELECTOR_NULL = -2;    // null GDT selector
inline constexpr int SELECTOR_LIMIT = -3;   // beyond the table limit
inline constexpr int SELECTOR_INVALID = -4; // descriptor not valid

// Decodes the 8-byte descriptor at `linear` (read through paging with kind 4
// when paging is on).
void cpu_parse_descriptor(SegmentDescriptor *out, uint32_t linear);
int cpu_parse_selector(SelectorInfo *info, uint16_t selector);
// Sets the accessed bit of a code/data descriptor in memory; -1 when the
// descriptor is not present.
int cpu_set_descriptor_accessed(SelectorInfo *info);

// The real-mode form of a segment cache (real mode, virtual-8086 mode at
// privilege 3, reset): base selector x 16, limit FFFFh, checks passed.
constexpr SegmentDescriptor cpu_real_form(uint16_t selector, bool code, bool vm86) {
    const uint8_t level = vm86 ? 3 : 0;
    SegmentDescriptor form{};
    form.base = uint32_t(selector) << 4;
    form.limit = 0xFFFF;
    form.code = code;
    form.rw = 1;
    form.valid = 1;
    form.present = 1;
    form.dpl = level;
    form.rpl = level;
    form.segment = 1;
    form.access_marks = ACCESS_READ_CHECKED | ACCESS_WRITE_CHECKED;
    return form;
}

// Loads segment register `index` (0-5) into `slot`/`cache` with the checks of
// the current mode; `vector` is the fault for most failures (13, or 10 from
// the task switch). CS is only loaded this way in real and V86 mode.
void load_segreg(uint32_t index, uint16_t selector, uint16_t *slot, SegmentDescriptor *cache,
                 uint32_t vector);
inline void load_segreg(uint32_t index, uint16_t selector, uint32_t vector) {
    load_segreg(index, selector, &cpu_state.sreg[index], &cpu_state.sreg_cache[index], vector);
}
// CS in real and virtual-8086 mode, as load_segreg loads it; a far transfer
// within the running segment finds its cache as it is and keeps it.
inline void cpu_load_cs_real(uint16_t selector) {
    // The form past its base, at privilege 0 and 3.
    static constexpr SegmentDescriptor kForms[2] = {cpu_real_form(0, true, false), cpu_real_form(0, true, true)};
    constexpr size_t kPastBase = offsetof(SegmentDescriptor, gate_offset);
    const SegmentDescriptor &cache = cpu_state.sreg_cache[SEG_CS];
    const auto *form = reinterpret_cast<const uint8_t *>(&kForms[cpu_state.vm86 & 1]) + kPastBase;
    if (cache.base == uint32_t(selector) << 4 &&
        std::memcmp(reinterpret_cast<const uint8_t *>(&cache) + kPastBase, form, sizeof cache - kPastBase) == 0)
        [[likely]] {
        cpu_state.sreg[SEG_CS] = selector;
        return;
    }
    load_segreg(SEG_CS, selector, EXC_GP);
}
// After the caller's checks: CS := (selector & FFFCh) | cpl with its cache,
// operand and address sizes from the descriptor, CPL := cpl.
void cpu_load_cs(uint16_t selector, const SegmentDescriptor *desc, uint8_t cpl);
void cpu_load_ss(uint16_t selector, const SegmentDescriptor *desc, uint8_t cpl);
// LLDT (vector 13) and the task switch (vector 10): a null selector empties
// LDTR; otherwise a present LDT descriptor from the GDT, else fault(vector,
// selector) (#NP, or #TS for vector 10, when not present).
void cpu_load_ldtr(uint16_t selector, uint32_t vector);
// Stores the selector and writes the real-mode form (DPL/RPL 3 in V86 mode).
void cpu_init_segment_real(uint32_t index, uint16_t selector, SegmentDescriptor *cache);
