// String instructions: MOVS, CMPS, SCAS, LODS, STOS, INS and OUTS, one
// element per call, and the REP fast paths of MOVS, CMPS, SCAS and STOS.
//
// The repetition itself (count, ZF test, restart at the first prefix byte
// when the slice runs out) is the execution loop's; a fast path replays that
// loop inside one call. Index registers move only after an element's
// accesses succeeded, so a faulting element changes neither them nor the
// count, and the instruction resumes from the registers alone.
#include <algorithm>
#include <cstring>

#include "cpu/alu.h"
#include "cpu/alu_forms.h"
#include "cpu/exec.h"
#include "cpu/io.h"
#include "bus/memory.h"
#include "bus/memory_wab.h"

namespace {

// ---- One element ------------------------------------------------------------------------

// The source of MOVS, CMPS, LODS and OUTS takes a segment prefix (DS without
// one); ES:(E)DI never does.
inline uint32_t source_segment() {
    if (!cpu_state.seg_override) cpu_state.ea_seg = SEG_DS;
    return cpu_state.ea_seg;
}
// SI and DI wrap at 64 KB under 16-bit addressing; the upper halves stay.
inline uint32_t index_of(uint32_t r) {
    return cpu_state.addr32 ? cpu_state.regs[r] : cpu_state.regs[r] & 0xFFFF;
}
inline void advance(uint32_t r, uint32_t delta) {
    if (cpu_state.addr32)
        cpu_state.regs[r] += delta;
    else
        cpu_reg16(r) = uint16_t(cpu_state.regs[r] + delta);
}
inline bool moving_down() {
    return cpu_state.eflags & FLAG_DF;
}
template <typename T> inline uint32_t stride() {
    return moving_down() ? 0u - uint32_t(sizeof(T)) : uint32_t(sizeof(T));
}

template <typename T> inline T port_in(uint32_t port) {
    if constexpr (sizeof(T) == 1)
        return cpu_io_in8(port);
    else if constexpr (sizeof(T) == 2)
        return cpu_io_in16(port);
    else
        return cpu_io_in32(port);
}
template <typename T> inline void port_out(uint32_t port, T value) {
    if constexpr (sizeof(T) == 1)
        cpu_io_out8(port, value);
    else if constexpr (sizeof(T) == 2)
        cpu_io_out16(port, value);
    else
        cpu_io_out32(port, value);
}
inline uint32_t port_dx() {
    return cpu_state.regs[REG_EDX] & 0xFFFF;
}

constexpr int32_t kMovsClocks = 5;
constexpr int32_t kCmpsClocks = 8;
constexpr int32_t kStosClocks = 3;
constexpr int32_t kScasClocks = 7;

template <typename T> void movs() {
    cpu_state.remain_clock -= kMovsClocks;
    const T value = Operand<T>::read(source_segment(), index_of(REG_ESI));
    Operand<T>::write(SEG_ES, index_of(REG_EDI), value);
    advance(REG_ESI, stride<T>());
    advance(REG_EDI, stride<T>());
}
template <typename T> void cmps() {
    cpu_state.remain_clock -= kCmpsClocks;
    const T first = Operand<T>::read(source_segment(), index_of(REG_ESI));
    const T second = Operand<T>::read(SEG_ES, index_of(REG_EDI));
    alu_cmp<T>(first, second);
    advance(REG_ESI, stride<T>());
    advance(REG_EDI, stride<T>());
}
template <typename T> void scas() {
    cpu_state.remain_clock -= kScasClocks;
    const T value = Operand<T>::read(SEG_ES, index_of(REG_EDI));
    alu_cmp<T>(Operand<T>::acc(), value);
    advance(REG_EDI, stride<T>());
}
template <typename T> void lods() {
    cpu_state.remain_clock -= 5;
    Operand<T>::acc() = Operand<T>::read(source_segment(), index_of(REG_ESI));
    advance(REG_ESI, stride<T>());
}
template <typename T> void stos() {
    cpu_state.remain_clock -= kStosClocks;
    Operand<T>::write(SEG_ES, index_of(REG_EDI), Operand<T>::acc());
    advance(REG_EDI, stride<T>());
}
// The port is read before memory is written: when the write faults, the
// restarted instruction reads the port again.
template <typename T> void ins() {
    cpu_state.remain_clock -= 12;
    const T value = port_in<T>(port_dx());
    Operand<T>::write(SEG_ES, index_of(REG_EDI), value);
    advance(REG_EDI, stride<T>());
}
// Memory first, so a memory fault comes before any port access.
template <typename T> void outs() {
    cpu_state.remain_clock -= 14;
    const T value = Operand<T>::read(source_segment(), index_of(REG_ESI));
    port_out<T>(port_dx(), value);
    advance(REG_ESI, stride<T>());
}

// ---- The repeat count ----------------------------------------------------------------------

inline uint32_t rep_count() {
    return index_of(REG_ECX);
}
inline uint32_t rep_decrement() {
    advance(REG_ECX, uint32_t(-1));
    return rep_count();
}
inline void rep_set_count(uint32_t count) {
    if (cpu_state.addr32)
        cpu_state.regs[REG_ECX] = count;
    else
        cpu_reg16(REG_ECX) = uint16_t(count);
}
// The slice ran out with work left: the whole instruction, prefixes
// included, runs again in the next slice.
inline void rep_restart() {
    cpu_state.eip = cpu_state.prev_eip;
}

// ---- Block moves over plain RAM ---------------------------------------------------------------
//
// Between two elements run the ordinary way, a fast path may move a stretch
// of elements at once when the element path could do nothing but read and
// write plain RAM there: every element passes its segment checks without a
// test, lies inside one page and inside the address-size wrap, and its
// physical bytes are conventional or extended memory that no device and no
// accelerator window serves. Clocks, registers and the order of the bytes
// come out exactly as element by element; anything else (VRAM, ROM, EMS
// windows, a limit close by, a page boundary) keeps the element path.

// How many elements of `size` bytes, from `pos` upward (or downward), lie
// wholly inside [lo, hi].
uint64_t elements_within(uint32_t pos, uint32_t size, bool down, uint32_t lo, uint32_t hi) {
    if (pos < lo || pos > hi || hi - pos < size - 1) return 0;
    if (down) return uint64_t(pos - lo) / size + 1;
    return uint64_t(hi - pos - (size - 1)) / size + 1;
}

struct PlainWindow {
    uint8_t *host; // host address of `lo`
    uint32_t lo, hi;
};

// The plain-RAM window around physical address `p`, if there is one. Below
// A0000h the image is written directly, except a byte store to 457h, which
// the BIOS keeps read-only; extended memory is plain unless the accelerator
// sees the bus first or the A20 gate folds the address.
[[gnu::always_inline]] inline bool plain_window(uint32_t p, uint32_t size, bool write, PlainWindow *w) {
    if (p < kMemoryDirectWriteEnd) {
        w->lo = 0;
        w->hi = kMemoryDirectWriteEnd - 1;
        if (write && size == 1) {
            if (p == kMemoryProtectedByte) return false;
            if (p < kMemoryProtectedByte)
                w->hi = kMemoryProtectedByte - 1;
            else
                w->lo = kMemoryProtectedByte + 1;
        }
        w->host = main_memory + w->lo;
        return true;
    }
    constexpr uint32_t kExtendedStart = 0x100000;
    constexpr uint32_t kSlotTableEnd = 0x110000;
    if (memory_wab_active() || (p & cpu_state.a20_mask) != p) return false;
    if (p >= kSlotTableEnd && p < extended_memory.limit) {
        w->lo = kSlotTableEnd;
        w->hi = extended_memory.limit - 1;
        w->host = extended_memory.buffer + (kSlotTableEnd - kExtendedStart);
        return true;
    }
    // Elsewhere a 4 KB page whose row is plain memory for the access: the
    // EMS frame's pages, the ROM area for reads, the 64 KB above 1 MB.
    const uint32_t page = p & ~0xFFFu;
    uint8_t *host = memory_host_page(page, write);
    if (!host) return false;
    w->lo = page;
    w->hi = page | 0xFFF;
    w->host = host;
    return true;
}

struct Span {
    uint8_t *host;     // host address of the first element; null: through `slot`
    uint32_t elements; // 0: take the element path
    uint32_t physical; // address of the first element (through a slot)
    int slot;          // the slot whose row serves them all (host null)
};

// At most `wanted` elements from (seg, offset) that can be accessed as plain
// memory, or (with `Rows`) through one slot's handler row when nothing else
// would see them on the ordinary path (VRAM, the GRCG). With paging the page
// is translated here, as the first of these elements would be, so a fault
// comes at the same point and from the same access as on the element path,
// and with the same clocks: that element has charged its `cost` before its
// accesses.
template <typename T, bool Rows = false>
[[gnu::always_inline]] inline Span plain_span_inline(uint32_t seg, uint32_t offset, bool write, bool down,
                                                     uint64_t wanted, int32_t cost) {
    constexpr uint32_t size = sizeof(T);
    uint64_t n =
        std::min(wanted, elements_within(offset, size, down, 0, cpu_state.addr32 ? 0xFFFFFFFF : 0xFFFF));
    const SegmentDescriptor &s = cpu_state.sreg_cache[seg];
    if (cpu_state.protected_mode) {
        // The rights test has passed once (the element before did it); the
        // limit is known to hold for every offset, or the span stays below
        // an expand-up limit.
        if (!(s.access_marks & (write ? ACCESS_WRITE_CHECKED : ACCESS_READ_CHECKED))) return {};
        if (!(s.access_marks & ACCESS_WHOLE_RANGE)) {
            if (!s.code && s.ec) return {};
            n = std::min(n, elements_within(offset, size, down, 0, s.limit));
        }
    }
    const uint32_t linear = s.base + offset;
    uint32_t physical = linear;
    if (cpu_state.paging) {
        n = std::min(n, elements_within(linear, size, down, linear & ~0xFFFu, linear | 0xFFFu));
        if (n == 0) return {};
        const uint32_t kind = cpu_state.user_mode | ACCESS_KIND_DATA | (write ? ACCESS_KIND_WRITE : 0);
        cpu_state.remain_clock -= cost;
        physical = cpu_paging_translate(linear, kind);
        cpu_state.remain_clock += cost;
    }
    if (n == 0) return {};
    PlainWindow w;
    if (plain_window(physical, size, write, &w)) {
        n = std::min(n, elements_within(physical, size, down, w.lo, w.hi));
        return {w.host + (physical - w.lo), uint32_t(n), 0, 0};
    }
    if constexpr (Rows) {
        n = std::min(n, elements_within(physical, size, down, physical & ~0x7FFFu, physical | 0x7FFFu));
        if (n == 0) return {};
        const uint32_t reach = uint32_t(n - 1) * size;
        const uint32_t first = down ? physical - reach : physical;
        const int slot = memory_row_slot(first, first + reach + size - 1, write);
        if (slot >= 0) return {nullptr, uint32_t(n), physical, slot};
    }
    return {};
}

// The same out of line, for the comparisons, whose loop needs the registers
// more than the moves' few elements need the call saved.
template <typename T>
Span plain_span(uint32_t seg, uint32_t offset, bool write, bool down, uint64_t wanted, int32_t cost) {
    return plain_span_inline<T>(seg, offset, write, down, wanted, cost);
}

// Elements the element loop would still run in this slice: it stops after
// the element that takes remain_clock to 0 or below.
inline uint64_t elements_in_slice(int32_t cost) {
    return (uint64_t(cpu_state.remain_clock) + uint64_t(cost) - 1) / uint64_t(cost);
}

// The registers after n elements done at once.
template <typename T> [[gnu::always_inline]] inline void finish_block(uint32_t n, int32_t cost, bool source_too) {
    const uint32_t delta = stride<T>() * n;
    if (source_too) advance(REG_ESI, delta);
    advance(REG_EDI, delta);
    rep_set_count(rep_count() - n);
    cpu_state.remain_clock -= int32_t(n) * cost;
}

// The lowest host address of n elements starting at `first`.
template <typename T> inline uint8_t *block_low(uint8_t *first, uint32_t n, bool down) {
    return down ? first - size_t(n - 1) * sizeof(T) : first;
}

// Elements through handler rows: one after another, each charging its
// clocks before its accesses (the handlers add their waits), until the
// span ends or an element takes remain_clock to 0 or below, as the element
// loop would stop. Each access asks the slot's row anew.
template <typename T> inline T row_load(const Span &s, uint32_t i, uint32_t step) {
    if (s.host) return memory_load<T>(s.host + ptrdiff_t(int32_t(i * step)));
    const auto &rows = memory_by_width<T>(memory_function_table.read8, memory_function_table.read16,
                                          memory_function_table.read32);
    return rows[s.slot](s.physical + i * step);
}
template <typename T> inline void row_store(const Span &s, uint32_t i, uint32_t step, T value) {
    if (s.host) return memory_store<T>(s.host + ptrdiff_t(int32_t(i * step)), value);
    const auto &rows = memory_by_width<T>(memory_function_table.write8, memory_function_table.write16,
                                          memory_function_table.write32);
    rows[s.slot](s.physical + i * step, value);
}
// The registers after n elements done through rows (their clocks are paid).
template <typename T> inline void finish_rows(uint32_t n, bool source_too) {
    const uint32_t delta = stride<T>() * n;
    if (source_too) advance(REG_ESI, delta);
    advance(REG_EDI, delta);
    rep_set_count(rep_count() - n);
}

// n elements from `from` to `to` (the first elements' host addresses), one
// after another in the instruction's order.
template <typename T> inline void move_in_order(uint8_t *to, const uint8_t *from, uint32_t n, bool down) {
    const ptrdiff_t step = down ? -ptrdiff_t(sizeof(T)) : ptrdiff_t(sizeof(T));
    for (uint32_t i = 0; i < n; i++, from += step, to += step)
        memory_store<T>(to, memory_load<T>(from));
}

template <typename T> void movs_block() {
    const bool down = moving_down();
    const uint64_t wanted = std::min<uint64_t>(rep_count(), elements_in_slice(kMovsClocks));
    const Span src =
        plain_span_inline<T, true>(source_segment(), index_of(REG_ESI), false, down, wanted, kMovsClocks);
    if (!src.elements) return;
    const Span dst = plain_span_inline<T, true>(SEG_ES, index_of(REG_EDI), true, down, src.elements, kMovsClocks);
    if (!dst.elements) return;
    if (!src.host || !dst.host) {
        const uint32_t step = stride<T>();
        uint32_t n = 0;
        do {
            cpu_state.remain_clock -= kMovsClocks;
            row_store<T>(dst, n, step, row_load<T>(src, n, step));
        } while (++n < dst.elements && cpu_state.remain_clock > 0);
        return finish_rows<T>(n, true);
    }
    const uint32_t n = dst.elements;
    const size_t bytes = size_t(n) * sizeof(T);
    const uint8_t *src_low = block_low<T>(src.host, n, down);
    uint8_t *dst_low = block_low<T>(dst.host, n, down);
    const uintptr_t s = uintptr_t(src_low), d = uintptr_t(dst_low);
    if (d + bytes <= s || s + bytes <= d) {
        std::memcpy(dst_low, src_low, bytes);
    } else {
        // Overlapping: element by element in the instruction's own order, so
        // a pattern replicates exactly as it would on the chip.
        move_in_order<T>(dst.host, src.host, n, down);
    }
    finish_block<T>(n, kMovsClocks, true);
}

template <typename T> void stos_block() {
    const bool down = moving_down();
    const uint64_t wanted = std::min<uint64_t>(rep_count(), elements_in_slice(kStosClocks));
    const Span dst = plain_span_inline<T, true>(SEG_ES, index_of(REG_EDI), true, down, wanted, kStosClocks);
    if (!dst.elements) return;
    const T value = Operand<T>::acc();
    if (!dst.host) {
        const uint32_t step = stride<T>();
        uint32_t n = 0;
        do {
            cpu_state.remain_clock -= kStosClocks;
            row_store<T>(dst, n, step, value);
        } while (++n < dst.elements && cpu_state.remain_clock > 0);
        return finish_rows<T>(n, false);
    }
    const uint32_t n = dst.elements;
    uint8_t *low = block_low<T>(dst.host, n, down);
    if constexpr (sizeof(T) == 1) {
        std::memset(low, value, n);
    } else {
        for (uint32_t i = 0; i < n; i++)
            std::memcpy(low + size_t(i) * sizeof(T), &value, sizeof(T));
    }
    finish_block<T>(n, kStosClocks, false);
}

// ---- REP fast paths -----------------------------------------------------------------------------

// Elements of T from (seg, index register r) on that start in the linear
// page the next one starts in.
template <typename T> inline uint32_t left_in_page(uint32_t seg, uint32_t r) {
    const uint32_t in_page = (cpu_state.sreg_cache[seg].base + index_of(r)) & 0xFFF;
    return (moving_down() ? in_page : 0xFFF - in_page) / sizeof(T) + 1;
}
// The same for both indexes (MOVS, CMPS) and for DI alone (STOS, SCAS).
template <typename T> uint32_t both_left_in_page() {
    return std::min(left_in_page<T>(source_segment(), REG_ESI), left_in_page<T>(SEG_ES, REG_EDI));
}
template <typename T> uint32_t destination_left_in_page() {
    return left_in_page<T>(SEG_ES, REG_EDI);
}

// The generic loop, with a block move between elements where one fits,
// and first of all: a short count over plain RAM is then done at once.
// Whether a block move fits changes only where an element starts a page
// (the segment checks pass with the first element): after one found
// nothing to do past that element, the elements up to the next page run
// one by one without asking again (`Stretch` counts them), so memory that
// handlers serve (VRAM, the GRCG) costs the element path alone.
template <void (*Element)(), void (*Block)(), uint32_t (*Stretch)()> void rep_with_blocks() {
    uint32_t skip = 1; // elements to run before the next block move is tried
    if (cpu_state.remain_clock > 0) {
        Block();
        if (rep_count() == 0) return;
        if (cpu_state.remain_clock <= 0) return rep_restart();
    }
    for (;;) {
        Element();
        if (rep_decrement() == 0) return;
        if (cpu_state.remain_clock <= 0) return rep_restart();
        if (--skip) continue;
        const uint32_t before = rep_count();
        Block();
        if (rep_count() == 0) return;
        if (cpu_state.remain_clock <= 0) return rep_restart();
        skip = rep_count() == before ? Stretch() : 1;
    }
}
// The short move a real-mode program makes most, done whole when it can:
// 16-bit offsets that do not wrap, both ranges in conventional RAM (a byte
// store to 457h aside, which is not plain), and clocks left for every
// element, so that the block move would have done all of it. The elements
// go host to host in the instruction's own order (an overlap replicates as
// on the chip). False when it does not apply.
template <typename T> [[gnu::always_inline]] inline bool movs_short_real() {
    constexpr uint32_t size = sizeof(T), kMost = 64;
    if (cpu_state.protected_mode || cpu_state.addr32) return false;
    const uint32_t n = cpu_state.regs[REG_ECX] & 0xFFFF;
    if (n > kMost || cpu_state.remain_clock <= int32_t(n) * kMovsClocks) return false;
    const uint32_t si = cpu_state.regs[REG_ESI] & 0xFFFF, di = cpu_state.regs[REG_EDI] & 0xFFFF;
    const uint32_t reach = (n - 1) * size;
    const bool down = moving_down();
    // The lowest offsets; neither range may wrap at 64 KB.
    const uint32_t si_low = down ? si - reach : si, di_low = down ? di - reach : di;
    if (si_low > si || di_low > di || si_low + reach + size > 0x10000 || di_low + reach + size > 0x10000) return false;
    const uint32_t src_low = cpu_state.sreg_cache[source_segment()].base + si_low;
    const uint32_t dst_low = cpu_state.sreg_cache[SEG_ES].base + di_low;
    if (uint64_t(src_low) + reach + size > kMemoryDirectReadEnd ||
        uint64_t(dst_low) + reach + size > kMemoryDirectWriteEnd || (size == 1 && kMemoryProtectedByte - dst_low <= reach))
        return false;
    const uint32_t first = down ? reach : 0;
    move_in_order<T>(main_memory + dst_low + first, main_memory + src_low + first, n, down);
    finish_block<T>(n, kMovsClocks, true);
    return true;
}
template <typename T> void REP_MOVS(uint32_t) {
    if (movs_short_real<T>()) return;
    rep_with_blocks<movs<T>, movs_block<T>, both_left_in_page<T>>();
}
template <typename T> void REP_STOS(uint32_t) {
    rep_with_blocks<stos<T>, stos_block<T>, destination_left_in_page<T>>();
}

// CMPS (Cmps) or SCAS over plain RAM: the elements up to and including the
// first whose ZF ends the repetition (`stop_on_zf`), at most a span. Each
// comparison sets every status flag, so the last one alone leaves them.
template <typename T, bool Cmps> void compare_block(bool stop_on_zf) {
    constexpr int32_t cost = Cmps ? kCmpsClocks : kScasClocks;
    const bool down = moving_down();
    uint64_t wanted = std::min<uint64_t>(rep_count(), elements_in_slice(cost));
    Span src{};
    if constexpr (Cmps) {
        src = plain_span<T>(source_segment(), index_of(REG_ESI), false, down, wanted, cost);
        if (!src.elements) return;
        wanted = src.elements;
    }
    const Span dst = plain_span<T>(SEG_ES, index_of(REG_EDI), false, down, wanted, cost);
    if (!dst.elements) return;
    const ptrdiff_t step = down ? -ptrdiff_t(sizeof(T)) : ptrdiff_t(sizeof(T));
    const T acc = Operand<T>::acc();
    T first = 0, second = 0;
    uint32_t n = 0;
    while (n < dst.elements) {
        first = Cmps ? memory_load<T>(src.host + step * ptrdiff_t(n)) : acc;
        second = memory_load<T>(dst.host + step * ptrdiff_t(n));
        n++;
        if ((first == second) == stop_on_zf) break;
    }
    alu_cmp<T>(first, second);
    finish_block<T>(n, cost, Cmps);
}

// REPE ends when an element clears ZF, REPNE when one sets it. As in
// rep_with_blocks, a block compare that found nothing to do is not tried
// again before the next page.
template <typename T, bool Cmps> void rep_compare(uint32_t mode) {
    const bool stop_on_zf = mode == REP_MODE_REPNE;
    uint32_t skip = 1; // elements to run before the next block compare is tried
    for (;;) {
        if constexpr (Cmps) cmps<T>();
        else scas<T>();
        if (rep_decrement() == 0) return;
        if (bool(cpu_state.eflags & FLAG_ZF) == stop_on_zf) return;
        if (cpu_state.remain_clock <= 0) return rep_restart();
        if (--skip) continue;
        const uint32_t before = rep_count();
        compare_block<T, Cmps>(stop_on_zf);
        if (rep_count() == 0) return;
        if (bool(cpu_state.eflags & FLAG_ZF) == stop_on_zf) return;
        if (cpu_state.remain_clock <= 0) return rep_restart();
        if (rep_count() != before) skip = 1;
        else skip = Cmps ? both_left_in_page<T>() : destination_left_in_page<T>();
    }
}
template <typename T> void REP_CMPS(uint32_t mode) {
    rep_compare<T, true>(mode);
}
template <typename T> void REP_SCAS(uint32_t mode) {
    rep_compare<T, false>(mode);
}

// ---- Handlers ------------------------------------------------------------------------------------

void MOVSB() {
    movs<uint8_t>();
}
void MOVSW() {
    movs<uint16_t>();
}
void MOVSD() {
    movs<uint32_t>();
}
void CMPSB() {
    cmps<uint8_t>();
}
void CMPSW() {
    cmps<uint16_t>();
}
void CMPSD() {
    cmps<uint32_t>();
}
void SCASB() {
    scas<uint8_t>();
}
void SCASW() {
    scas<uint16_t>();
}
void SCASD() {
    scas<uint32_t>();
}
void LODSB() {
    lods<uint8_t>();
}
void LODSW() {
    lods<uint16_t>();
}
void LODSD() {
    lods<uint32_t>();
}
void STOSB() {
    stos<uint8_t>();
}
void STOSW() {
    stos<uint16_t>();
}
void STOSD() {
    stos<uint32_t>();
}
void INSB() {
    ins<uint8_t>();
}
void INSW() {
    ins<uint16_t>();
}
void INSD() {
    ins<uint32_t>();
}
void OUTSB() {
    outs<uint8_t>();
}
void OUTSW() {
    outs<uint16_t>();
}
void OUTSD() {
    outs<uint32_t>();
}

} // namespace

void install_string() {
    static constexpr struct {
        uint8_t opcode;
        OpcodeHandler word, dword;
        RepHandler rep_word, rep_dword;
    } kRows[] = {
        {0xA4, MOVSB, MOVSB, REP_MOVS<uint8_t>, REP_MOVS<uint8_t>},
        {0xA5, MOVSW, MOVSD, REP_MOVS<uint16_t>, REP_MOVS<uint32_t>},
        {0xA6, CMPSB, CMPSB, REP_CMPS<uint8_t>, REP_CMPS<uint8_t>},
        {0xA7, CMPSW, CMPSD, REP_CMPS<uint16_t>, REP_CMPS<uint32_t>},
        {0xAA, STOSB, STOSB, REP_STOS<uint8_t>, REP_STOS<uint8_t>},
        {0xAB, STOSW, STOSD, REP_STOS<uint16_t>, REP_STOS<uint32_t>},
        {0xAE, SCASB, SCASB, REP_SCAS<uint8_t>, REP_SCAS<uint8_t>},
        {0xAF, SCASW, SCASD, REP_SCAS<uint16_t>, REP_SCAS<uint32_t>},
        {0xAC, LODSB, LODSB, nullptr, nullptr},
        {0xAD, LODSW, LODSD, nullptr, nullptr},
        {0x6C, INSB, INSB, nullptr, nullptr},
        {0x6D, INSW, INSD, nullptr, nullptr},
        {0x6E, OUTSB, OUTSB, nullptr, nullptr},
        {0x6F, OUTSW, OUTSD, nullptr, nullptr},
    };
    for (const auto &r : kRows) {
        opcode_table[0][r.opcode] = r.word;
        opcode_table[1][r.opcode] = r.dword;
        opcode_rep_table[0][r.opcode] = r.rep_word;
        opcode_rep_table[1][r.opcode] = r.rep_dword;
    }
}
