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
        // Even a limit of 0 leaves offset 0 outside: an expand-down segment
        // never spans the whole range.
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

CpuCodeWindow cpu_code_window;
uint64_t cpu_host_epoch = 1;
CpuCodeWindowMemo cpu_code_window_memo[kCpuCodeWindowMemos];

namespace {

constexpr uint32_t kPageSize = 0x1000;
constexpr uint32_t kPageOffset = 0xFFF;
constexpr uint32_t kExtendedStart = 0x100000;      // extended_memory.buffer's first byte
constexpr uint32_t kExtendedArrayStart = 0x110000; // where the slot table ends

// After a fetch at `offset` went through: the window over the offsets that
// share its page, where that page is plain RAM for fetches now; without
// paging, conventional memory is one such stretch, so there the window holds
// all of the code segment that lies in it (a program's jumps between its
// pages stay inside). In protected mode it stops at the CS limit; it always
// stops below the offset at which EIP wraps (FFFFh or FFFFFFFFh), which
// therefore takes the ordinary path.
//
// Extended memory without paging is one host array as well (from 110000h,
// where the slot table ends, to its limit), so there the window spans all
// of it that the segment covers, when the page is plain extended memory
// (no accelerator board, no A20 fold: either would have made it another).
//
// Placing a window changes no host address the CPU keeps (the page it
// rests on is one a fetch would reach now), so it leaves cpu_host_epoch
// alone; false when no window holds `offset`, the old one then kept.
bool place_code_window(uint32_t offset, uint32_t linear, bool paged) {
    if (!cpu_tlb_host_pages) return false;
    const uint8_t *page;
    if (paged) {
        // The entry the fetch just hit or filled; its checks are the ones a
        // later hit would make, and nothing but a drop can change them.
        const uint8_t *host = cpu_tlb_host(linear, cpu_state.user_mode | ACCESS_KIND_CODE, 1);
        if (!host) return false;
        page = host - (linear & kPageOffset);
    } else {
        page = memory_host_page(linear & ~kPageOffset, 0);
        if (!page) return false;
    }
    // Offsets of the page's first byte and one past its last, clipped.
    int64_t first = int64_t(offset) - int64_t(linear & kPageOffset);
    int64_t end = first + kPageSize;
    const uint64_t base = cpu_state.sreg_cache[SEG_CS].base;
    if (!paged && base + offset < kMemoryDirectReadEnd) {
        first = 0;
        end = int64_t(kMemoryDirectReadEnd - base);
    } else if (!paged && linear >= kExtendedArrayStart && linear < extended_memory.limit &&
               page == extended_memory.buffer + ((linear & ~kPageOffset) - kExtendedStart)) {
        first = int64_t(kExtendedArrayStart) - int64_t(base);
        end = int64_t(extended_memory.limit) - int64_t(base);
    }
    int64_t last_allowed = int64_t(cpu_eip_mask()) - 1;
    if (cpu_state.protected_mode && cpu_state.sreg_cache[SEG_CS].limit < last_allowed)
        last_allowed = cpu_state.sreg_cache[SEG_CS].limit;
    if (first < 0) first = 0;
    if (end > last_allowed + 1) end = last_allowed + 1;
    if (end <= first || int64_t(offset) < first || int64_t(offset) >= end) return false;
    cpu_code_window.host = page + (linear & kPageOffset) - (offset - uint32_t(first));
    cpu_code_window.start = uint32_t(first);
    cpu_code_window.size = uint32_t(end - first);
    return true;
}

void set_code_window(uint32_t offset, uint32_t linear, bool paged) {
    cpu_code_window_drop();
    place_code_window(offset, linear, paged);
}

inline bool fetch_paged() {
    return cpu_state.protected_mode && cpu_state.paging;
}

// CS base + offset; in protected mode the exact limit test, then paging.
template <typename T, T (*Physical)(uint32_t), T (*Paged)(uint32_t, uint32_t)>
T code_fetch_slow(uint32_t offset) {
    const uint32_t linear = cpu_state.sreg_cache[SEG_CS].base + offset;
    T value;
    if (cpu_state.protected_mode) {
        const uint32_t limit = cpu_state.sreg_cache[SEG_CS].limit;
        if (offset > limit || limit - offset < sizeof(T) - 1) cpu_code_limit_fault(offset, sizeof(T));
    }
    const bool paged = fetch_paged();
    if (paged) {
        const uint32_t kind = cpu_state.user_mode | ACCESS_KIND_CODE;
        if (const uint8_t *host = cpu_tlb_host(linear, kind, sizeof(T)))
            value = memory_load<T>(host);
        else
            value = Paged(linear, kind);
    } else {
        value = Physical(linear);
    }
    set_code_window(offset, linear, paged);
    return value;
}

} // namespace

bool cpu_code_window_place(uint32_t offset) {
    return place_code_window(offset, cpu_state.sreg_cache[SEG_CS].base + offset, fetch_paged());
}

uint8_t cpu_code_fetch_slow_b(uint32_t offset) {
    return code_fetch_slow<uint8_t, memory_fetch8, cpu_linear_memory_fetch_b>(offset);
}
uint16_t cpu_code_fetch_slow_w(uint32_t offset) {
    return code_fetch_slow<uint16_t, memory_fetch16, cpu_linear_memory_fetch_w>(offset);
}
uint32_t cpu_code_fetch_slow_d(uint32_t offset) {
    return code_fetch_slow<uint32_t, memory_fetch32, cpu_linear_memory_fetch_d>(offset);
}

namespace {

// After an access passed its full check: the rights test need not run
// again; with every offset inside, nothing does, and in an expand-up
// segment only the limit test stays (inline).
void mark_passed(SegmentDescriptor &s, uint8_t checked) {
    const bool write = checked == ACCESS_WRITE_CHECKED;
    uint8_t marks = uint8_t(s.access_marks | checked);
    if (marks & ACCESS_WHOLE_RANGE) marks |= write ? ACCESS_WRITE_FREE : ACCESS_READ_FREE;
    if (!expand_down(s) && s.limit >= cpu_access_detail::kUpLimitLeast)
        marks |= write ? ACCESS_WRITE_UP : ACCESS_READ_UP;
    s.access_marks = marks;
}

} // namespace

void cpu_data_check_read(uint32_t seg, uint32_t offset, uint32_t n) {
    SegmentDescriptor &s = cpu_state.sreg_cache[seg];
    const uint32_t vector = fault_vector(seg);
    if (!s.valid) exception(EXC_GP, 0);
    if (!(s.access_marks & ACCESS_READ_CHECKED)) {
        if (!s.present || !s.segment || (s.code && !s.rw)) exception(vector, 0);
        // Data types 0-7 and the readable code types 10, 11, 14, 15.
        if (s.type >= 8 && !(s.type & 2)) exception(vector, 0);
    }
    limit_test(s, offset, n, vector);
    mark_passed(s, ACCESS_READ_CHECKED);
}

void cpu_data_check_write(uint32_t seg, uint32_t offset, uint32_t n) {
    SegmentDescriptor &s = cpu_state.sreg_cache[seg];
    const uint32_t vector = fault_vector(seg);
    if (!s.valid) exception(EXC_GP, 0);
    if (!(s.access_marks & ACCESS_WRITE_CHECKED)) {
        if (!s.present || !s.segment || s.code || !s.rw) exception(vector, 0);
        // Writable data types 2, 3, 6, 7 only.
        if ((s.type & 0xA) != 2) exception(vector, 0);
    }
    limit_test(s, offset, n, vector);
    mark_passed(s, ACCESS_WRITE_CHECKED);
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
        ok = last <= upper && esp > s.limit && last >= esp && upper - s.limit >= n;
    } else {
        if (s.limit == 0xFFFFFFFFu) {
            s.access_marks |= ACCESS_WHOLE_RANGE;
            return;
        }
        ok = last >= esp && s.limit >= n - 1 && last <= s.limit;
    }
    if (!ok) exception(EXC_SS, selector & 0xFFFC);
}
