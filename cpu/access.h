#pragma once
// CPU memory access layers: the code fetch (CS:EIP), the segmented data
// accessors (segment register index + offset) and the stack-frame checks.
// They apply the protected-mode segment rules, turn the segmented address into
// a linear one, hand it to paging when CR0.PG is on, and reach physical memory
// through bus/memory.h. The BIOS and the FPU/SIMD unit use the same
// accessors.
//
// Real mode skips every check (a word at offset FFFFh reads base + FFFFh and
// base + 10000h). In protected mode a segment cache's `access_marks` remember
// which full checks have passed, so a flat segment costs one test per access.
// Faults go through `exception` and precede any memory operation.
#include <algorithm>
#include <cstdint>

#include "cpu/cpu_state.h"
#include "cpu/exception.h"
#include "cpu/paging.h"
#include "fpu_simd/float80.h"
#include "bus/memory.h"

// Read-modify-write kernels (RmwCallback8/16/32, cpu/paging.h) map (old
// value, argument) to the new value. Two-operand kernels get the source as the
// argument; INC, DEC and NEG get 0. A kernel that needs more than 32 bits of
// argument (SHLD/SHRD by count) keeps the rest in its own file-static.

// Access kinds passed to paging.
inline constexpr uint32_t ACCESS_KIND_WRITE = 1;
inline constexpr uint32_t ACCESS_KIND_CODE = 2;
inline constexpr uint32_t ACCESS_KIND_DATA = 4;
inline constexpr uint32_t ACCESS_KIND_USER = 8; // = user_mode

// ---- Out-of-line checks (each raises its fault or returns) ----------------------

void cpu_code_limit_fault(uint32_t offset, uint32_t n);
void cpu_data_check_read(uint32_t seg, uint32_t offset, uint32_t n);
void cpu_data_check_write(uint32_t seg, uint32_t offset, uint32_t n);

// ---- Code fetch -------------------------------------------------------------------

// The ordinary fetch of n bytes at CS:offset (limit test, paging, dispatch),
// which then sets the code window (cpu/paging.h) around the page it read.
uint8_t cpu_code_fetch_slow_b(uint32_t offset);
uint16_t cpu_code_fetch_slow_w(uint32_t offset);
uint32_t cpu_code_fetch_slow_d(uint32_t offset);

// Moves the code window to hold CS:offset when a fetch there would read
// plain memory now without a fault and without walking the page tables (a
// TLB hit with paging): the next fetch there then finds it. False when it
// cannot (the window stays as it was); the ordinary fetch then decides.
bool cpu_code_window_place(uint32_t offset);

namespace cpu_access_detail {
// The window's host address of n bytes at `offset`, or null.
inline const uint8_t *code_window_at(uint32_t offset, uint32_t n) {
    const uint32_t d = offset - cpu_code_window.start;
    if (uint64_t(d) + n <= cpu_code_window.size) return cpu_code_window.host + d;
    return nullptr;
}
template <typename T, T (*Slow)(uint32_t)> inline T code_fetch(uint32_t offset) {
    if (const uint8_t *host = code_window_at(offset, sizeof(T))) return memory_load<T>(host);
    return Slow(offset);
}
} // namespace cpu_access_detail

inline uint8_t cpu_code_fetch_b(uint32_t offset) {
    return cpu_access_detail::code_fetch<uint8_t, cpu_code_fetch_slow_b>(offset);
}
inline uint16_t cpu_code_fetch_w(uint32_t offset) {
    return cpu_access_detail::code_fetch<uint16_t, cpu_code_fetch_slow_w>(offset);
}
inline uint32_t cpu_code_fetch_d(uint32_t offset) {
    return cpu_access_detail::code_fetch<uint32_t, cpu_code_fetch_slow_d>(offset);
}

// Where straight-line execution wraps EIP: at 64 KB in a 16-bit code
// segment in real and virtual-8086 mode. In protected mode EIP runs on past
// FFFFh even in 16-bit code (only branches cut their targets to 16 bits),
// and the fetch there meets the CS limit.
inline uint32_t cpu_eip_mask() {
    const uint32_t wide = cpu_state.default_op32 | (cpu_state.protected_mode & (cpu_state.vm86 ^ 1));
    return 0xFFFFu | (0u - wide);
}
// cpu_code_window_place, with paging's common case inline: a TLB hit on a
// page that lies wholly below the CS limit and the EIP wrap.
inline bool cpu_code_window_move(uint32_t offset) {
    if (cpu_state.paging && cpu_state.protected_mode) {
        const SegmentDescriptor &cs = cpu_state.sreg_cache[SEG_CS];
        const uint32_t linear = cs.base + offset;
        if (const uint8_t *host = cpu_tlb_host(linear, cpu_state.user_mode | ACCESS_KIND_CODE, 1)) {
            const uint32_t in_page = linear & 0xFFF;
            const uint32_t first = offset - in_page;
            const uint32_t last = std::min(cs.limit, cpu_eip_mask() - 1);
            if (in_page <= offset && first <= last && last - first >= 0xFFF) {
                cpu_code_window.host = host - in_page;
                cpu_code_window.start = first;
                cpu_code_window.size = 0x1000;
                return true;
            }
        }
    }
    return cpu_code_window_place(offset);
}

// The windows placed lately, by the page of their CS offset, each with the
// cpu_host_epoch it was placed in: while the epoch is unchanged, nothing a
// window rests on has changed (paging, rights, CPL, the memory map, the A20
// gate and CS itself all drop the window when they change), so code that
// calls and returns across pages takes its windows up again at the cost of
// a compare.
struct CpuCodeWindowMemo {
    uint64_t epoch;
    CpuCodeWindow window;
};
inline constexpr uint32_t kCpuCodeWindowMemos = 16;
extern CpuCodeWindowMemo cpu_code_window_memo[kCpuCodeWindowMemos];
// The window for the eight bytes at CS:offset from the memos, or moved
// there (and remembered); false when neither holds them.
inline bool cpu_code_window_recall(uint32_t offset) {
    CpuCodeWindowMemo &m = cpu_code_window_memo[(offset >> 12) % kCpuCodeWindowMemos];
    if (m.epoch == cpu_host_epoch && uint64_t(offset - m.window.start) + 8 <= m.window.size) {
        cpu_code_window = m.window;
        return true;
    }
    if (!cpu_code_window_move(offset) || uint64_t(offset - cpu_code_window.start) + 8 > cpu_code_window.size)
        return false;
    m.epoch = cpu_host_epoch;
    m.window = cpu_code_window;
    return true;
}

// A near branch: a new offset beyond the CS limit faults before EIP takes it.
inline void cpu_jump_to(uint32_t target) {
    if (target > cpu_state.sreg_cache[SEG_CS].limit) exception(EXC_GP, 0);
    cpu_state.eip = target;
}

namespace cpu_access_detail {
// The window ends below the offset where EIP wraps, so a fetch inside it
// moves EIP without the mask.
template <typename T, T (*Slow)(uint32_t)> inline uint32_t fetch_at_eip() {
    const uint32_t eip = cpu_state.eip;
    if (const uint8_t *host = code_window_at(eip, sizeof(T))) [[likely]] {
        cpu_state.eip = eip + sizeof(T);
        return memory_load<T>(host);
    }
    const uint32_t value = Slow(eip);
    cpu_state.eip = (eip + sizeof(T)) & cpu_eip_mask();
    return value;
}
} // namespace cpu_access_detail

// Fetch the next instruction byte(s) at EIP and advance EIP.
inline uint32_t cpu_fetch_b() {
    return cpu_access_detail::fetch_at_eip<uint8_t, cpu_code_fetch_slow_b>();
}
inline uint32_t cpu_fetch_w() {
    return cpu_access_detail::fetch_at_eip<uint16_t, cpu_code_fetch_slow_w>();
}
inline uint32_t cpu_fetch_d() {
    return cpu_access_detail::fetch_at_eip<uint32_t, cpu_code_fetch_slow_d>();
}
// A sign-extended imm8/disp8.
inline uint32_t cpu_fetch_sb() {
    return uint32_t(int32_t(int8_t(cpu_fetch_b())));
}

// ---- Segmented data accessors ----------------------------------------------------

namespace cpu_access_detail {
// The marks that let a read or a write go ahead without a check, and those
// that leave it only the limit test of an expand-up segment.
template <bool Write> inline constexpr uint8_t kFree = Write ? ACCESS_WRITE_FREE : ACCESS_READ_FREE;
template <bool Write> inline constexpr uint8_t kUp = Write ? ACCESS_WRITE_UP : ACCESS_READ_UP;

// Whether an n-byte access at `offset` of the segment `s` lies inside its
// limit when the marks say that is the one test left (an expand-up segment
// whose rights test has passed, with a limit of at least 9, so that no
// access size takes the subtraction below zero): a 16-bit segment's, a
// virtual-8086 one's, inline. False sends the access to the full check,
// which faults or marks.
inline constexpr uint32_t kUpLimitLeast = 9;
template <bool Write> inline bool inside_up_limit(const SegmentDescriptor &s, uint32_t offset, uint32_t n) {
    return (s.access_marks & kUp<Write>) && offset <= s.limit - (n - 1);
}
// Whether an n-byte access at `offset` still has checks to pass in `s`.
template <bool Write> inline bool needs_check(const SegmentDescriptor &s, uint32_t offset, uint32_t n) {
    return cpu_state.protected_mode && !(s.access_marks & kFree<Write>) && !inside_up_limit<Write>(s, offset, n);
}
// Segment base + offset, after whatever checks the cache's marks still ask for.
inline uint32_t read_linear(uint32_t seg, uint32_t offset, uint32_t n) {
    const SegmentDescriptor &s = cpu_state.sreg_cache[seg];
    if (needs_check<false>(s, offset, n)) cpu_data_check_read(seg, offset, n);
    return s.base + offset;
}
inline uint32_t write_linear(uint32_t seg, uint32_t offset, uint32_t n) {
    const SegmentDescriptor &s = cpu_state.sreg_cache[seg];
    if (needs_check<true>(s, offset, n)) cpu_data_check_write(seg, offset, n);
    return s.base + offset;
}
inline uint32_t read_kind() {
    return cpu_state.user_mode | ACCESS_KIND_DATA;
}
inline uint32_t write_kind() {
    return cpu_state.user_mode | ACCESS_KIND_DATA | ACCESS_KIND_WRITE;
}

template <typename T, T (*Physical)(uint32_t), T (*Paged)(uint32_t, uint32_t)>
inline T read(uint32_t seg, uint32_t offset) {
    const uint32_t linear = read_linear(seg, offset, sizeof(T));
    if (cpu_state.paging) {
        if (const uint8_t *host = cpu_tlb_host(linear, read_kind(), sizeof(T))) return memory_load<T>(host);
        return Paged(linear, read_kind());
    }
    if (linear >= kMemoryDirectReadEnd) [[unlikely]] {
        if (const uint8_t *host = cpu_flat_host(linear, 0, sizeof(T))) return memory_load<T>(host);
    }
    return Physical(linear);
}
template <typename T, void (*Physical)(uint32_t, T), void (*Paged)(uint32_t, T, uint32_t)>
inline void write(uint32_t seg, uint32_t offset, T value) {
    const uint32_t linear = write_linear(seg, offset, sizeof(T));
    if (cpu_state.paging) {
        if (uint8_t *host = cpu_tlb_host(linear, write_kind(), sizeof(T)))
            return memory_store<T>(host, value);
        return Paged(linear, value, write_kind());
    }
    if (linear >= kMemoryDirectWriteEnd) [[unlikely]] {
        if (uint8_t *host = cpu_flat_host(linear, 1, sizeof(T))) return memory_store<T>(host, value);
    }
    Physical(linear, value);
}
template <typename T, T (*Read)(uint32_t), void (*Write)(uint32_t, T),
          T (*Paged)(uint32_t, T (*)(T, uint32_t), uint32_t)>
inline T rmw(uint32_t seg, uint32_t offset, T (*kernel)(T, uint32_t), uint32_t arg) {
    const uint32_t linear = write_linear(seg, offset, sizeof(T));
    if (cpu_state.paging) return Paged(linear, kernel, arg);
    if (linear >= kMemoryDirectWriteEnd) [[unlikely]] {
        uint8_t *host = cpu_flat_host(linear, 1, sizeof(T));
        if (host && host == cpu_flat_host(linear, 0, sizeof(T))) {
            const T old = memory_load<T>(host);
            memory_store<T>(host, kernel(old, arg));
            return old;
        }
    }
    const T old = Read(linear);
    Write(linear, kernel(old, arg));
    return old;
}
} // namespace cpu_access_detail

inline uint8_t cpu_virtual_memory_read_b(uint32_t seg, uint32_t offset) {
    return cpu_access_detail::read<uint8_t, memory_read8, cpu_linear_memory_read_b>(seg, offset);
}
inline uint16_t cpu_virtual_memory_read_w(uint32_t seg, uint32_t offset) {
    return cpu_access_detail::read<uint16_t, memory_read16, cpu_linear_memory_read_w>(seg, offset);
}
inline uint32_t cpu_virtual_memory_read_d(uint32_t seg, uint32_t offset) {
    return cpu_access_detail::read<uint32_t, memory_read32, cpu_linear_memory_read_d>(seg, offset);
}
inline uint64_t cpu_virtual_memory_read_q(uint32_t seg, uint32_t offset) {
    return cpu_access_detail::read<uint64_t, memory_read64, cpu_linear_memory_read_q>(seg, offset);
}
inline Float80 cpu_virtual_memory_read_f80(uint32_t seg, uint32_t offset) {
    const uint32_t linear = cpu_access_detail::read_linear(seg, offset, 10);
    if (cpu_state.paging) return cpu_linear_memory_read_f80(linear, cpu_access_detail::read_kind());
    Float80 value{};
    memory_read80(linear, &value.significand, &value.sign_exponent);
    return value;
}

inline void cpu_virtual_memory_write_b(uint32_t seg, uint32_t offset, uint8_t value) {
    cpu_access_detail::write<uint8_t, memory_write8, cpu_linear_memory_write_b>(seg, offset, value);
}
inline void cpu_virtual_memory_write_w(uint32_t seg, uint32_t offset, uint16_t value) {
    cpu_access_detail::write<uint16_t, memory_write16, cpu_linear_memory_write_w>(seg, offset, value);
}
inline void cpu_virtual_memory_write_d(uint32_t seg, uint32_t offset, uint32_t value) {
    cpu_access_detail::write<uint32_t, memory_write32, cpu_linear_memory_write_d>(seg, offset, value);
}
inline void cpu_virtual_memory_write_q(uint32_t seg, uint32_t offset, uint64_t value) {
    cpu_access_detail::write<uint64_t, memory_write64, cpu_linear_memory_write_q>(seg, offset, value);
}
inline void cpu_virtual_memory_write_f80(uint32_t seg, uint32_t offset, const Float80 &value) {
    const uint32_t linear = cpu_access_detail::write_linear(seg, offset, 10);
    if (cpu_state.paging) return cpu_linear_memory_write_f80(linear, value, cpu_access_detail::write_kind());
    memory_write80(linear, value.significand, value.sign_exponent);
}

// Read, kernel, write back; returns the old value. Checked once as a write.
inline uint8_t cpu_virtual_memory_rmw_b(uint32_t seg, uint32_t offset, RmwCallback8 kernel, uint32_t arg) {
    return cpu_access_detail::rmw<uint8_t, memory_read8, memory_write8, cpu_linear_memory_rmw_b>(seg, offset,
                                                                                                 kernel, arg);
}
inline uint16_t cpu_virtual_memory_rmw_w(uint32_t seg, uint32_t offset, RmwCallback16 kernel, uint32_t arg) {
    return cpu_access_detail::rmw<uint16_t, memory_read16, memory_write16, cpu_linear_memory_rmw_w>(
        seg, offset, kernel, arg);
}
inline uint32_t cpu_virtual_memory_rmw_d(uint32_t seg, uint32_t offset, RmwCallback32 kernel, uint32_t arg) {
    return cpu_access_detail::rmw<uint32_t, memory_read32, memory_write32, cpu_linear_memory_rmw_d>(
        seg, offset, kernel, arg);
}

// Checks an n-byte write at seg:offset as the write would (segment rules,
// then both pages it touches), without writing: for an instruction that must
// fault before it changes anything.
inline void cpu_virtual_memory_probe_write(uint32_t seg, uint32_t offset, uint32_t n) {
    const uint32_t linear = cpu_access_detail::write_linear(seg, offset, n);
    if (!cpu_state.paging) return;
    const uint32_t kind = cpu_access_detail::write_kind();
    cpu_paging_translate(linear, kind);
    if ((linear & 0xFFF) + n > 0x1000) cpu_paging_translate(linear + n - 1, kind);
}

// ---- Stack-frame checks (far transfers, interrupt delivery) ------------------------

// n bytes are about to be pushed below esp on the stack `cache` describes.
// #SS(selector & FFFCh) on failure; may mark a flat stack whole-range.
void cpu_stack_push_check(uint16_t selector, SegmentDescriptor *cache, uint32_t esp, uint32_t n, int is32);
// The same for a stack that is not loaded yet (an inner level's, named by
// the TSS): the limit check, then with paging on the frame's pages
// translated for a write at privilege `cpl`. A #SS or #PF is raised while
// the old CS, SS and ESP are still in place, and the pushes that follow the
// switch cannot fault. The frame spans at most two pages.
void cpu_new_stack_push_check(uint16_t selector, SegmentDescriptor *cache, uint32_t esp, uint32_t n,
                              uint8_t cpl);
// n bytes are about to be popped from esp.
void cpu_stack_pop_check(uint16_t selector, SegmentDescriptor *cache, uint32_t esp, uint32_t n);
