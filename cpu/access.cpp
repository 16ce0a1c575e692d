// The protected-mode segment checks behind the inline accessors.
#include "cpu/access.h"

#include "cpu/exception.h"

namespace {

inline uint32_t fault_vector(uint32_t seg) {
    return seg == SEG_SS ? EXC_SS : EXC_GP;
}

inline bool expand_down(const SegmentDescriptor &s) {
    return s.segment && !s.code && s.ec;
}

// The limit test of an n-byte access at offset o. An expand-up segment
// holds offsets 0 to the limit, an expand-down one limit + 1 to the top
// (FFFFh, or FFFFFFFFh with the B bit).
void limit_test(SegmentDescriptor &s, uint32_t o, uint32_t n, uint32_t vector) {
    const uint32_t last = o + n - 1;
    if (expand_down(s)) {
        const uint32_t upper = s.big ? 0xFFFFFFFFu : 0xFFFFu;
        if (s.limit == 0) {
            if (s.big) {
                s.access_marks |= ACCESS_WHOLE_RANGE;
                return;
            }
            if (last > 0xFFFF) exception(vector, 0);
            return;
        }
        if (last > upper || o <= s.limit || last < o || n > upper - s.limit) exception(vector, 0);
        return;
    }
    if (s.limit == 0xFFFFFFFFu) {
        s.access_marks |= ACCESS_WHOLE_RANGE;
        return;
    }
    if (last < o || s.limit < n - 1 || last > s.limit) exception(vector, 0);
}

} // namespace

void cpu_code_limit_fault(uint32_t, uint32_t) {
    exception(EXC_GP, 0);
}

void cpu_data_check_read(uint32_t seg, uint32_t offset, uint32_t n) {
    SegmentDescriptor &s = cpu_state.sreg_cache[seg];
    const uint32_t vector = fault_vector(seg);
    if (!s.valid) exception(EXC_GP, 0);
    if (s.access_marks & ACCESS_READ_CHECKED) return limit_test(s, offset, n, vector);
    if (!s.present || !s.segment || (s.code && !s.rw)) exception(vector, 0);
    // Data types 0-7 and the readable code types 10, 11, 14, 15.
    if (s.type >= 8 && !(s.type & 2)) exception(vector, 0);
    limit_test(s, offset, n, vector);
    s.access_marks |= ACCESS_READ_CHECKED;
}

void cpu_data_check_write(uint32_t seg, uint32_t offset, uint32_t n) {
    SegmentDescriptor &s = cpu_state.sreg_cache[seg];
    const uint32_t vector = fault_vector(seg);
    if (!s.valid) exception(EXC_GP, 0);
    if (s.access_marks & ACCESS_WRITE_CHECKED) return limit_test(s, offset, n, vector);
    if (!s.present || !s.segment || s.code || !s.rw) exception(vector, 0);
    // Writable data types 2, 3, 6, 7 only.
    if ((s.type & 0xA) != 2) exception(vector, 0);
    limit_test(s, offset, n, vector);
    s.access_marks |= ACCESS_WRITE_CHECKED;
}

namespace {

void stack_descriptor_check(uint16_t selector, const SegmentDescriptor &s) {
    if (!s.valid || !s.present || !s.segment || s.code || !s.rw) exception(EXC_SS, selector & 0xFFFC);
}

} // namespace

void cpu_stack_push_check(uint16_t selector, SegmentDescriptor *cache, uint32_t esp, uint32_t n, int is32) {
    SegmentDescriptor &s = *cache;
    stack_descriptor_check(selector, s);
    const uint32_t mask = is32 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t top = (esp - 1) & mask;       // highest byte written
    const uint32_t low = (top - (n - 1)) & mask; // lowest byte written
    bool ok;
    if (s.ec) {
        if (s.limit == 0) {
            if (s.big) s.access_marks |= ACCESS_WHOLE_RANGE;
            return;
        }
        ok = !(low <= s.limit || low > top || n > mask - s.limit);
    } else {
        if (s.limit == mask) {
            if (s.big) s.access_marks |= ACCESS_WHOLE_RANGE;
            return;
        }
        ok = n - 1 <= s.limit && low <= top && top <= s.limit;
    }
    if (!ok) exception(EXC_SS, selector & 0xFFFC);
}

void cpu_new_stack_push_check(uint16_t selector, SegmentDescriptor *cache, uint32_t esp, uint32_t n, uint8_t cpl) {
    cpu_stack_push_check(selector, cache, esp, n, cache->big);
    if (!cpu_state.paging) return;
    // A data write, from user mode at CPL 3.
    const uint32_t kind = 5 | (cpl == 3 ? 8 : 0);
    const uint32_t mask = cache->big ? 0xFFFFFFFFu : 0xFFFFu;
    cpu_linear_translate(cache->base + ((esp - n) & mask), kind);
    cpu_linear_translate(cache->base + ((esp - 1) & mask), kind);
}

void cpu_stack_pop_check(uint16_t selector, SegmentDescriptor *cache, uint32_t esp, uint32_t n) {
    SegmentDescriptor &s = *cache;
    stack_descriptor_check(selector, s);
    const uint32_t last = esp + n - 1;
    bool ok;
    if (s.ec) {
        const uint32_t upper = s.big ? 0xFFFFFFFFu : 0xFFFFu;
        if (s.limit == 0) {
            if (s.big) {
                s.access_marks |= ACCESS_WHOLE_RANGE;
                return;
            }
            ok = ((n - 1) | last) < 0x10000;
        } else {
            ok = last <= upper && esp > s.limit && last >= esp && upper - s.limit >= n;
        }
    } else {
        if (s.limit == 0xFFFFFFFFu) {
            s.access_marks |= ACCESS_WHOLE_RANGE;
            return;
        }
        ok = last >= esp && s.limit >= n - 1 && last <= s.limit;
    }
    if (!ok) exception(EXC_SS, selector & 0xFFFC);
}
