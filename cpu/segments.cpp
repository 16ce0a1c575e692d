// Descriptor decoding and segment register loads.
#include "cpu/segments.h"

#include <cstring>
#include <type_traits>

#include "cpu/cpu.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/paging.h"
#include "bus/memory.h"

namespace {

// Descriptor-table accesses are supervisor accesses whatever the CPL.
constexpr uint32_t kTableRead = 4;
constexpr uint32_t kTableWrite = 5;

uint32_t table_read32(uint32_t linear) {
    if (cpu_state.paging) return cpu_linear_memory_read_d(linear, kTableRead);
    return memory_read32(linear);
}

static_assert(std::has_unique_object_representations_v<SegmentDescriptor>, "caches compare bytewise");

// A CS load that leaves the cache as it was (a far transfer within the
// segment, as large-model code makes all the time) keeps the code window:
// what it rests on, the base, the limit, the CPL and the sizes, stands.
void real_form(uint32_t index, uint16_t selector, SegmentDescriptor *cache) {
    const SegmentDescriptor form = cpu_real_form(selector, index == SEG_CS, cpu_state.vm86);
    if (index == SEG_CS) {
        if (std::memcmp(cache, &form, sizeof form) == 0) return;
        cpu_code_window_drop();
    }
    *cache = form;
}

// Sets bit 8 of the descriptor's second half (the accessed bit).
void mark_accessed(uint32_t linear) {
    const uint32_t hi_addr = linear + 4;
    const uint32_t hi = table_read32(hi_addr);
    if (hi & 0x100) return;
    if (cpu_state.paging)
        cpu_linear_memory_write_d(hi_addr, hi | 0x100, kTableWrite);
    else
        memory_write32(hi_addr, hi | 0x100);
}

} // namespace

void cpu_init_segment_real(uint32_t index, uint16_t selector, SegmentDescriptor *cache) {
    cpu_state.sreg[index] = selector;
    real_form(index, selector, cache);
}

void cpu_parse_descriptor(SegmentDescriptor *out, uint32_t linear) {
    const uint32_t lo = table_read32(linear);
    const uint32_t hi = table_read32(linear + 4);
    *out = {};
    out->present = (hi >> 15) & 1;
    out->type = (hi >> 8) & 15;
    out->dpl = (hi >> 13) & 3;
    out->segment = (hi >> 12) & 1;
    const uint32_t base = (lo >> 16) | ((hi & 0xFF) << 16) | (hi & 0xFF000000u);
    const uint32_t raw_limit = (lo & 0xFFFF) | (hi & 0xF0000);
    const uint8_t granularity = (hi >> 23) & 1;
    if (out->segment) {
        out->valid = 1;
        out->big = (hi >> 22) & 1;
        out->code = (hi >> 11) & 1;
        out->granularity = granularity;
        out->rw = (hi >> 9) & 1;
        out->ec = (hi >> 10) & 1;
        out->base = base;
        // In 4 KB units the low 12 bits are all ones, expand-down too: there
        // the lowest valid offset is (raw limit << 12) + 1000h.
        out->limit = granularity ? (raw_limit << 12) | 0xFFF : raw_limit;
        return;
    }
    switch (out->type) {
    case 1:
    case 3:
    case 9:
    case 11: // TSS
        out->valid = 1;
        out->big = (hi >> 11) & 1;
        [[fallthrough]];
    case 2: // LDT
        out->valid = 1;
        out->granularity = granularity;
        out->base = base;
        out->limit = granularity ? (raw_limit << 12) | 0xFFF : raw_limit;
        break;
    case 5: // task gate
        out->valid = 1;
        out->base = lo >> 16;
        break;
    case 4:
    case 6:
    case 7:
    case 12:
    case 14:
    case 15: // call, interrupt, trap gates
        if (hi & 0xE0) break;
        out->valid = 1;
        out->big = (hi >> 11) & 1;
        out->base = lo >> 16;
        // A 286 gate (types 4, 6, 7) has a 16-bit offset; its bytes 6-7
        // are ignored.
        out->gate_offset = (lo & 0xFFFF) | (out->type & 8 ? hi & 0xFFFF0000u : 0);
        out->limit = hi & 0xFF;
        break;
    default: break; // reserved types stay invalid
    }
}

int cpu_parse_selector(SelectorInfo *info, uint16_t selector) {
    info->selector = selector;
    info->index = selector & 0xFFFC;
    info->rpl = selector & 3;
    info->ti = selector & 4;
    uint32_t base, limit;
    if (info->ti) {
        if (!cpu_state.ldtr_cache.valid) return SELECTOR_NO_LDT;
        base = cpu_state.ldtr_cache.base;
        limit = cpu_state.ldtr_cache.limit;
    } else {
        if (selector < 8) return SELECTOR_NULL;
        base = cpu_state.gdtr_base;
        limit = cpu_state.gdtr_limit;
    }
    if (limit < uint32_t(selector | 7)) return SELECTOR_LIMIT;
    info->addr = (selector & 0xFFF8) + base;
    cpu_parse_descriptor(&info->desc, info->addr);
    return info->desc.valid ? SELECTOR_OK : SELECTOR_INVALID;
}

int cpu_set_descriptor_accessed(SelectorInfo *info) {
    if (!info->desc.present) return -1;
    if (info->desc.segment) mark_accessed(info->addr);
    return 0;
}

void load_segreg(uint32_t index, uint16_t selector, uint16_t *slot, SegmentDescriptor *cache,
                 uint32_t vector) {
    if (!cpu_state.protected_mode || cpu_state.vm86) {
        *slot = selector;
        real_form(index, selector, cache);
        return;
    }
    if (index == SEG_CS) cpu_panic("load_segreg: CS");
    if (index > SEG_GS) cpu_panic("load_segreg(): segment register index is invalid");

    const uint32_t entry = selector & 0xFFF8;
    const uint32_t code = selector & 0xFFFC;
    uint32_t table;
    if (selector & 4) {
        if (!cpu_state.ldtr_cache.valid || cpu_state.ldtr_cache.limit < entry + 7) exception(vector, code);
        table = cpu_state.ldtr_cache.base;
    } else {
        if (entry == 0) {
            if (index == SEG_SS) exception(vector, code);
            *slot = selector;
            *cache = {};
            return;
        }
        if (cpu_state.gdtr_limit < entry + 7) exception(vector, code);
        table = cpu_state.gdtr_base;
    }

    SegmentDescriptor desc;
    cpu_parse_descriptor(&desc, table + entry);
    if (!desc.valid) exception(vector, code);

    const uint8_t cpl = cpu_cpl();
    const uint8_t rpl = selector & 3;
    if (index == SEG_SS) {
        if (rpl != cpl || desc.dpl != cpl || !desc.segment || desc.code || !desc.rw) exception(vector, code);
        if (!desc.present) exception(EXC_SS, code);
        mark_accessed(table + entry);
        cpu_state.stack_32 = desc.big;
        *slot = uint16_t(code | cpl);
        *cache = desc;
        return;
    }
    // ES, DS, FS, GS: data or readable code; privilege unless conforming code.
    const bool readable = !desc.code || desc.rw;
    const bool conforming = desc.code && desc.ec;
    if (!desc.segment || !readable || (!conforming && (desc.dpl < rpl || desc.dpl < cpl)))
        exception(vector, code);
    if (!desc.present) exception(EXC_NP, code);
    mark_accessed(table + entry);
    *slot = selector;
    *cache = desc;
}

// Reloading the code segment it runs in (a far transfer within the segment
// at the same level) leaves the cache as the descriptor gave it before, up
// to the checks it remembers, and keeps the code window.
void cpu_load_cs(uint16_t selector, const SegmentDescriptor *desc, uint8_t cpl) {
    SegmentDescriptor now = cpu_state.sreg_cache[SEG_CS], next = *desc;
    now.access_marks = next.access_marks = 0;
    next.rpl = cpl & 3;
    const bool same = cpu_state.default_op32 == desc->big && cpu_state.default_addr32 == desc->big &&
                      std::memcmp(&now, &next, sizeof now) == 0;
    cpu_state.default_op32 = desc->big;
    cpu_state.default_addr32 = desc->big;
    cpu_state.op32 = desc->big;
    cpu_state.addr32 = desc->big;
    cpu_state.sreg[SEG_CS] = uint16_t((selector & 0xFFFC) | cpl);
    cpu_state.sreg_cache[SEG_CS] = *desc;
    if (same) {
        cpu_state.sreg_cache[SEG_CS].rpl = cpl & 3;
        return;
    }
    cpu_code_window_drop();
    cpu_set_cpl(cpl);
}

void cpu_load_ss(uint16_t selector, const SegmentDescriptor *desc, uint8_t cpl) {
    cpu_state.stack_32 = desc->big;
    cpu_state.sreg[SEG_SS] = uint16_t((selector & 0xFFFC) | (cpl & 3));
    cpu_state.sreg_cache[SEG_SS] = *desc;
}

void cpu_load_ldtr(uint16_t selector, uint32_t vector) {
    if ((selector & 0xFFFC) == 0) { // null: no LDT
        cpu_state.ldtr = 0;
        cpu_state.ldtr_cache = {};
        return;
    }
    // An LDT lives only in the GDT; the error code keeps the RPL bits.
    if (selector & 4) exception(vector, selector);
    if (cpu_state.gdtr_limit < uint32_t(selector | 7)) exception(vector, selector);
    SegmentDescriptor desc;
    cpu_parse_descriptor(&desc, cpu_state.gdtr_base + (selector & 0xFFF8));
    if (!desc.valid || desc.segment || desc.type != 2) exception(vector, selector);
    if (!desc.present) exception(vector == EXC_TS ? EXC_TS : EXC_NP, selector);
    cpu_state.ldtr = selector;
    cpu_state.ldtr_cache = desc;
}
