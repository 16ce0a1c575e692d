// The decoder of the decoded-instruction cache and the handlers of the forms
// it decodes completely. Each handler mirrors its interpreter twin in
// alu_forms.h, datamove.cpp, arith.cpp, control.cpp and the group
// dispatcher: the same clocks, charged at the same point, the same
// accessors, the same order of reads and writes.
#include "cpu/decoded.h"

#include <algorithm>
#include <array>
#include <new>
#include <type_traits>
#include <utility>

#include "cpu/alu.h"
#include "cpu/alu_forms.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/flagctl.h"
#include "cpu/muldiv.h"
#include "cpu/segments.h"
#include "cpu/stack.h"

bool cpu_decode_cache = true;

namespace cpu_decoded_detail {
DecodedWay ways[kBlocks];
uint32_t generation;
const uint8_t *stored;
} // namespace cpu_decoded_detail

namespace {
// The blocks, handed out in order; when it is full every block is
// forgotten and it starts again.
constexpr size_t kArenaBytes = size_t(6) << 20;
alignas(64) uint8_t arena[kArenaBytes];
size_t arena_used;
// The way each set gives to its next new block.
uint8_t next_way[cpu_decoded_detail::kBlocks / cpu_decoded_detail::kWays];
// The field a block last had reloaded, by the block's address: a routine
// patched before every call, or a loop that patches its own constant,
// finds its changed bytes there and takes the new value in at about the
// cost of the compare. An entry stands only while its block's records stay
// as they are (decoding anything into the block forgets it).
struct alignas(64) PatchedField {
    const DecodedBlock *block; // or null
    uint32_t *value;           // the record's imm or disp
    uint64_t keep;             // the block's other bytes among the eight at `lo`
    uint32_t mask;             // the field's value after the shifts below
    uint8_t shift;             // where the field lies in those eight bytes, in bits
    uint8_t up;                // 32 minus its width in bits: the sign goes up there and back
    uint8_t lo;                // the eight bytes' offset in the block
    bool whole;                // those eight bytes hold the whole block (the rest is not compared)
    uint8_t first, last;       // the field's bytes [first, last) in the block
};
constexpr uint32_t kPatchedFields = 16;
PatchedField patched_fields[kPatchedFields];
inline PatchedField &patched_field(const DecodedBlock *b) {
    return patched_fields[(reinterpret_cast<uintptr_t>(b) / sizeof(PatchedField)) % kPatchedFields];
}
inline void forget_patched(const DecodedBlock *b) {
    PatchedField &m = patched_field(b);
    if (m.block == b) m.block = nullptr;
}
} // namespace

void cpu_decode_cache_flush() {
    for (DecodedWay &w : cpu_decoded_detail::ways)
        w = {};
    arena_used = 0;
    for (PatchedField &m : patched_fields)
        m.block = nullptr;
    cpu_decoded_detail::generation++;
}

namespace {

const uint32_t kZero = 0;

template <typename T> using RegOf = typename Operand<T>::Reg;

// The segment of the memory operand (the record's own prefix state: the
// loop does not copy it into cpu_state for the forms decoded here).
inline uint32_t seg_of(const DecodedInsn &d) {
    uint32_t seg;
    std::memcpy(&seg, &d.state[4], 4);
    return seg;
}
// Registers by their offset from cpu_state.regs (see DecodedInsn): integer
// arithmetic, as the zero word lies outside the register file.
inline uintptr_t regs_address() {
    return reinterpret_cast<uintptr_t>(cpu_state.regs);
}
inline uint8_t reg_offset(const void *reg) {
    return uint8_t(reinterpret_cast<uintptr_t>(reg) - regs_address());
}
inline int32_t word_offset(const uint32_t *word) {
    return int32_t(intptr_t(reinterpret_cast<uintptr_t>(word) - regs_address()));
}
// What a memory operand without a base or an index register names.
inline int32_t no_register() {
    return word_offset(&kZero);
}
// The zero word lies in this library as the registers do, well within
// reach of 32 bits; a build where it did not would leave memory operands
// to the ordinary handlers rather than address the wrong word.
inline bool zero_in_reach() {
    const intptr_t d = intptr_t(reinterpret_cast<uintptr_t>(&kZero) - regs_address());
    return d == intptr_t(int32_t(d));
}
inline uint32_t word_at(int32_t offset) {
    return *reinterpret_cast<const uint32_t *>(regs_address() + uintptr_t(intptr_t(offset)));
}
inline uint32_t offset_of(const DecodedInsn &d) {
    return (word_at(d.mem.base) + (word_at(d.mem.index) << d.scale) + d.disp) & d.addr_mask;
}
// The same for the handlers of operands without an index register (a base
// and a displacement, the common [BP+n] and [moffs]): `Indexed` false.
template <bool Indexed> inline uint32_t offset_of(const DecodedInsn &d) {
    if constexpr (Indexed) return offset_of(d);
    return (word_at(d.mem.base) + d.disp) & d.addr_mask;
}
inline bool indexed(const DecodedInsn &d) {
    return d.mem.index != no_register();
}
template <typename T> inline RegOf<T> &reg(const DecodedInsn &d) {
    return *reinterpret_cast<RegOf<T> *>(regs_address() + d.reg);
}
template <typename T> inline RegOf<T> &rm(const DecodedInsn &d) {
    return *static_cast<RegOf<T> *>(d.rm);
}

// ---- Memory operands -----------------------------------------------------------------

// The record's remembered page, when it holds this access.
// (One compare asks both whether the access lies in that page and whether
// it fits there: below the page the difference wraps to a large number.)
template <typename T> [[gnu::always_inline]] inline uint8_t *memo_host(const DecodedInsn &d, uint32_t linear) {
    const uint32_t in_page = linear - d.memo_page;
    if (in_page <= 0x1000 - sizeof(T) && d.memo_epoch == cpu_host_epoch) return d.memo_host + in_page;
    return nullptr;
}
inline void remember(const DecodedInsn &d, uint32_t linear, uint8_t *host) {
    d.memo_page = linear & 0xFFFFF000u;
    d.memo_host = host - (linear & 0xFFF);
    d.memo_epoch = cpu_host_epoch;
}
// What a handler tests inline of data_host (below): the direct range
// without paging, else the record's remembered page; null sends it to its
// out-of-line miss (data_host_lookup, then the accessor). Real mode with
// paging off, the common case, is one test of both bytes.
static_assert(offsetof(CpuState, paging) == offsetof(CpuState, protected_mode) + 1);
template <typename T, bool Write>
[[gnu::always_inline]] inline uint8_t *data_host_hit(const DecodedInsn &d, uint32_t seg, uint32_t off) {
    using namespace cpu_access_detail;
    // The cache's address, held in one register for every field read below
    // (left to itself the compiler keeps a second one alive for the limit
    // test, at a cost to every access); SS, known here, needs none.
    const SegmentDescriptor *cache = &cpu_state.sreg_cache[seg];
    if (!__builtin_constant_p(seg)) asm("" : "+r"(cache));
    const SegmentDescriptor &s = *cache;
    const uint32_t linear = s.base + off;
    uint16_t mode;
    std::memcpy(&mode, &cpu_state.protected_mode, 2);
    if (mode == 0) {
        if (uint8_t *host = memory_direct_host<T, Write>(linear)) return host;
    } else {
        // needs_check, with the marks first: set, they settle it alone.
        // (Paging is on only in protected mode, so the mode is protected.)
        if (!(s.access_marks & kFree<Write>) && !inside_up_limit<Write>(s, off, sizeof(T))) return nullptr;
        if (!cpu_state.paging)
            if (uint8_t *host = memory_direct_host<T, Write>(linear)) return host;
    }
    return memo_host<T>(d, linear);
}
// The rest of data_host, after data_host_hit found nothing: the TLB with
// paging, the flat pages without, and the page found is remembered.
template <typename T, bool Write>
[[gnu::always_inline]] inline uint8_t *data_host_lookup(const DecodedInsn &d, uint32_t seg, uint32_t off) {
    using namespace cpu_access_detail;
    const SegmentDescriptor &s = cpu_state.sreg_cache[seg];
    if (needs_check<Write>(s, off, sizeof(T))) return nullptr;
    const uint32_t linear = s.base + off;
    uint8_t *host = cpu_state.paging ? cpu_tlb_host(linear, Write ? write_kind() : read_kind(), sizeof(T))
                                     : cpu_flat_host_seen(linear, Write, sizeof(T));
    // (The page with the BIOS's read-only byte never has a write host.)
    if (host) remember(d, linear, host);
    return host;
}
// The host address of a T-sized data access at seg:off when it is plain RAM
// the accessor would reach at once, without a check, a fault, a page walk, a
// memory handler or filling a table (the same tests as cpu/access.h), else
// null; the caller then takes the accessor itself, out of line. Nothing
// here calls out, so the handlers' fast paths need no stack frame.
template <typename T, bool Write>
[[gnu::always_inline]] inline uint8_t *data_host(const DecodedInsn &d, uint32_t seg, uint32_t off) {
    if (uint8_t *host = data_host_hit<T, Write>(d, seg, off)) return host;
    return data_host_lookup<T, Write>(d, seg, off);
}
// The same for a read-modify-write: one address that reads and writes the
// same RAM (with paging, a page known dirty), remembered as a store's is. A
// record holds one memory operand, so its remembered page is always one
// that both reads and writes.
static_assert(kMemoryDirectWriteEnd <= kMemoryDirectReadEnd, "a direct write address also reads directly");
template <typename T> [[gnu::always_inline]] inline uint8_t *rmw_host(const DecodedInsn &d, uint32_t seg, uint32_t off) {
    using namespace cpu_access_detail;
    const SegmentDescriptor &s = cpu_state.sreg_cache[seg];
    if (needs_check<true>(s, off, sizeof(T))) return nullptr;
    const uint32_t linear = s.base + off;
    uint8_t *host;
    if (cpu_state.paging) {
        host = cpu_tlb_host(linear, write_kind(), sizeof(T));
        if (host != cpu_tlb_host(linear, read_kind(), sizeof(T))) return nullptr;
    } else {
        if (uint8_t *direct = memory_direct_host<T, true>(linear)) return direct;
        host = cpu_flat_host_seen(linear, 1, sizeof(T));
        if (host != cpu_flat_host_seen(linear, 0, sizeof(T))) return nullptr;
    }
    if (host) remember(d, linear, host);
    return host;
}

// What a read-modify-write tests inline: the direct range without paging,
// else the remembered page (with paging, and without it above the direct
// range: the EMS frame, upper memory, extended memory).
template <typename T>
[[gnu::always_inline]] inline uint8_t *rmw_host_hit(const DecodedInsn &d, uint32_t seg, uint32_t off) {
    using namespace cpu_access_detail;
    const SegmentDescriptor &s = cpu_state.sreg_cache[seg];
    uint16_t mode;
    std::memcpy(&mode, &cpu_state.protected_mode, 2);
    if (mode != 0) {
        if (!(s.access_marks & kFree<true>) && !inside_up_limit<true>(s, off, sizeof(T))) return nullptr;
        if (cpu_state.paging) return memo_host<T>(d, s.base + off);
    }
    const uint32_t linear = s.base + off;
    if (uint8_t *host = memory_direct_host<T, true>(linear)) [[likely]]
        return host;
    return memo_host<T>(d, linear);
}

template <typename T> [[gnu::noinline, gnu::flatten]] T read_slow(uint32_t seg, uint32_t off) {
    return Operand<T>::read(seg, off);
}
template <typename T> [[gnu::noinline, gnu::flatten]] void write_slow(uint32_t seg, uint32_t off, T value) {
    cpu_decoded_detail::stored = nullptr;
    Operand<T>::write(seg, off, value);
}
template <typename T, AluKernel<T> Op> [[gnu::noinline, gnu::flatten]] void rmw_slow(uint32_t seg, uint32_t off, T src) {
    cpu_decoded_detail::stored = nullptr;
    Operand<T>::rmw(seg, off, alu_rmw<T, Op>, src);
}

// The misses, out of line so that the handlers' hits keep no stack frame:
// the rest of data_host (which remembers the page it finds), then the
// accessor.
template <typename T> [[gnu::noinline]] T load_miss(const DecodedInsn &d, uint32_t seg, uint32_t off) {
    if (const uint8_t *host = data_host_lookup<T, false>(d, seg, off)) return memory_load<T>(host);
    return read_slow<T>(seg, off);
}
template <typename T> [[gnu::noinline]] void store_miss(const DecodedInsn &d, uint32_t seg, uint32_t off, T value) {
    if (uint8_t *host = data_host_lookup<T, true>(d, seg, off)) {
        memory_store<T>(host, value);
        cpu_decoded_detail::stored = host;
        return;
    }
    write_slow<T>(seg, off, value);
}
template <typename T, AluKernel<T> Op>
[[gnu::noinline]] void rmw_miss(const DecodedInsn &d, uint32_t seg, uint32_t off, T src) {
    if (uint8_t *host = rmw_host<T>(d, seg, off)) {
        memory_store<T>(host, Op(memory_load<T>(host), src));
        cpu_decoded_detail::stored = host;
        return;
    }
    rmw_slow<T, Op>(seg, off, src);
}

template <typename T> [[gnu::always_inline]] inline T load(const DecodedInsn &d, uint32_t seg, uint32_t off) {
    if (const uint8_t *host = data_host_hit<T, false>(d, seg, off)) [[likely]]
        return memory_load<T>(host);
    return load_miss<T>(d, seg, off);
}
// A load and what the handler does with the value, `then(value)`: both
// inline on a hit, both out of line on a miss, so that the hit keeps no
// stack frame (a handler that works on after a call would need one).
template <typename T, typename Then>
[[gnu::noinline]] void load_miss_then(const DecodedInsn &d, uint32_t seg, uint32_t off, Then then) {
    then(load_miss<T>(d, seg, off));
}
template <typename T, typename Then>
[[gnu::always_inline]] inline void load_then(const DecodedInsn &d, uint32_t seg, uint32_t off, Then then) {
    if (const uint8_t *host = data_host_hit<T, false>(d, seg, off)) [[likely]]
        return then(memory_load<T>(host));
    return load_miss_then<T>(d, seg, off, then);
}
template <typename T> [[gnu::always_inline]] inline void store(const DecodedInsn &d, uint32_t seg, uint32_t off, T value) {
    if (uint8_t *host = data_host_hit<T, true>(d, seg, off)) [[likely]] {
        memory_store<T>(host, value);
        cpu_decoded_detail::stored = host;
        return;
    }
    return store_miss<T>(d, seg, off, value);
}
// A read-modify-write of the kernel `Op` with `src`.
template <typename T, AluKernel<T> Op>
[[gnu::always_inline]] inline void modify(const DecodedInsn &d, uint32_t seg, uint32_t off, T src) {
    if (uint8_t *host = rmw_host_hit<T>(d, seg, off)) [[likely]] {
        memory_store<T>(host, Op(memory_load<T>(host), src));
        cpu_decoded_detail::stored = host;
        return;
    }
    return rmw_miss<T, Op>(d, seg, off, src);
}

// ---- Two-operand ALU forms -------------------------------------------------------

// (The handlers hold the register's address across the kernel: its flag
// stores are byte stores, after which the record's pointer would be read
// again.)
template <typename T, AluKernel<T> Op, bool Writes> void eg_reg(const DecodedInsn &d) {
    const T src = reg<T>(d);
    RegOf<T> &dst = rm<T>(d);
    cpu_charge(2);
    const T r = Op(dst, src);
    if constexpr (Writes) dst = r;
}
// (`Imm`: the source is the record's immediate, group 1 on memory.)
template <typename T, AluKernel<T> Op, int32_t Clocks, bool Writes, bool Indexed, bool Imm = false>
void eg_mem(const DecodedInsn &d) {
    const T src = Imm ? T(d.imm) : T(reg<T>(d));
    cpu_charge(Clocks);
    const uint32_t seg = seg_of(d), off = offset_of<Indexed>(d);
    if constexpr (Writes) {
        return modify<T, Op>(d, seg, off, src);
    } else {
        load_then<T>(d, seg, off, [src](T v) { Op(v, src); });
    }
}
template <typename T, AluKernel<T> Op, bool Writes> void ge_reg(const DecodedInsn &d) {
    RegOf<T> &dst = reg<T>(d);
    cpu_charge(2);
    const T r = Op(dst, rm<T>(d));
    if constexpr (Writes) dst = r;
}
template <typename T, AluKernel<T> Op, int32_t Clocks, bool Writes, bool Indexed>
void ge_mem(const DecodedInsn &d) {
    cpu_charge(Clocks);
    load_then<T>(d, seg_of(d), offset_of<Indexed>(d), [&d](T src) {
        RegOf<T> &dst = reg<T>(d);
        const T r = Op(dst, src);
        if constexpr (Writes) dst = r;
    });
}
// The forms of one mnemonic at one width: E,G reg, E,G mem, G,E reg, G,E
// mem (the memory forms by whether the operand has an index register).
struct AluForms {
    DecodedHandler eg_reg, eg_mem[2], ge_reg, ge_mem[2];
};
template <typename T, AluKernel<T> Op, int32_t MemClocks, bool Writes> constexpr AluForms alu_forms() {
    return {eg_reg<T, Op, Writes>,
            {eg_mem<T, Op, MemClocks, Writes, false>, eg_mem<T, Op, MemClocks, Writes, true>},
            ge_reg<T, Op, Writes>,
            {ge_mem<T, Op, MemClocks, Writes, false>, ge_mem<T, Op, MemClocks, Writes, true>}};
}
// By opcode column (00 ADD, 08 OR, 10 ADC, 18 SBB, 20 AND, 28 SUB, 30 XOR, 38 CMP), then TEST.
template <typename T> constexpr AluForms kAlu[9] = {
    alu_forms<T, alu_add<T>, 7, true>(), alu_forms<T, alu_or<T>, 7, true>(),
    alu_forms<T, alu_adc<T>, 7, true>(), alu_forms<T, alu_sbb<T>, 7, true>(),
    alu_forms<T, alu_and<T>, 7, true>(), alu_forms<T, alu_sub<T>, 7, true>(),
    alu_forms<T, alu_xor<T>, 7, true>(), alu_forms<T, alu_cmp<T>, 5, false>(),
    alu_forms<T, alu_test<T>, 7, false>(),
};

// ---- MOV ------------------------------------------------------------------------------

template <typename T> void mov_store_reg(const DecodedInsn &d) {
    cpu_charge(2);
    rm<T>(d) = reg<T>(d);
}
template <typename T, bool Indexed> void mov_store_mem(const DecodedInsn &d) {
    cpu_charge(3);
    store<T>(d, seg_of(d), offset_of<Indexed>(d), reg<T>(d));
}
template <typename T> void mov_load_reg(const DecodedInsn &d) {
    cpu_charge(2);
    reg<T>(d) = rm<T>(d);
}
template <typename T, bool Indexed> void mov_load_mem(const DecodedInsn &d) {
    cpu_charge(5);
    load_then<T>(d, seg_of(d), offset_of<Indexed>(d), [&d](T v) { reg<T>(d) = v; });
}
// MOV to or from memory at width T (`store`), by the operand's form.
template <typename T> DecodedHandler mov_mem(const DecodedInsn &d, bool store) {
    if (indexed(d)) return store ? mov_store_mem<T, true> : mov_load_mem<T, true>;
    return store ? mov_store_mem<T, false> : mov_load_mem<T, false>;
}
template <typename T> void mov_reg_imm(const DecodedInsn &d) {
    cpu_charge(2);
    rm<T>(d) = T(d.imm);
}

// ---- AL/AX/EAX with an immediate, MOV r/m,imm, LEA, MOVZX, MOVSX -------------------------

template <typename T, AluKernel<T> Op, int32_t Clocks, bool Writes> void acc_imm(const DecodedInsn &d) {
    RegOf<T> &dst = rm<T>(d);
    cpu_charge(Clocks);
    const T r = Op(dst, T(d.imm));
    if constexpr (Writes) dst = r;
}
template <typename T, bool Indexed> void mov_imm_mem(const DecodedInsn &d) {
    cpu_charge(7);
    store<T>(d, seg_of(d), offset_of<Indexed>(d), T(d.imm));
}
template <typename T, bool Indexed> void lea(const DecodedInsn &d) {
    cpu_charge(2);
    reg<T>(d) = T(offset_of<Indexed>(d));
}
template <typename Dst, typename Src, bool Signed> void extend_reg(const DecodedInsn &d) {
    cpu_charge(2);
    reg<Dst>(d) = cpu_extend<Dst, Src, Signed>(rm<Src>(d));
}
template <typename Dst, typename Src, bool Signed> void extend_mem(const DecodedInsn &d) {
    cpu_charge(5);
    load_then<Src>(d, seg_of(d), offset_of(d), [&d](Src v) { reg<Dst>(d) = cpu_extend<Dst, Src, Signed>(v); });
}

// ---- PUSH, POP reg, PUSHA, POPA --------------------------------------------------------------------------

// The interpreter's stack discipline (the stack size, the write or read
// before ESP moves, so a fault leaves ESP alone) with the records' fast
// memory path on SS.
// The push that does not reach plain RAM at once, pointer and all, so that
// a handler ending in a push keeps no stack frame on the fast path.
// `then()`: what the handler does after the push, inline after a hit and
// out of line after a miss, as with load_then.
struct Nothing {
    void operator()() const {}
};
template <typename T, typename Then>
[[gnu::noinline]] void push_miss(const DecodedInsn &d, uint32_t off, T value, Then then) {
    store_miss<T>(d, SEG_SS, off, value);
    cpu_stack_move(0u - uint32_t(sizeof(T)));
    then();
}
// (The stack pointer and size are read once: the store goes to guest
// memory, never to cpu_state.)
template <typename T, typename Then = Nothing> inline void push(const DecodedInsn &d, T value, Then then = {}) {
    const uint32_t top = cpu_state.regs[REG_ESP] - uint32_t(sizeof(T));
    const bool wide = cpu_state.stack_32;
    const uint32_t off = wide ? top : top & 0xFFFF;
    if (uint8_t *host = data_host_hit<T, true>(d, SEG_SS, off)) [[likely]] {
        memory_store<T>(host, value);
        cpu_decoded_detail::stored = host;
        if (wide) cpu_state.regs[REG_ESP] = top;
        else cpu_reg16(REG_ESP) = uint16_t(top);
        return then();
    }
    return push_miss<T>(d, off, value, then);
}
template <typename T> inline T pop(const DecodedInsn &d) {
    const T value = load<T>(d, SEG_SS, cpu_stack_top());
    cpu_stack_move(sizeof(T));
    return value;
}
template <typename T> void push_reg(const DecodedInsn &d) {
    cpu_charge(3);
    push<T>(d, T(rm<T>(d)));
}
// POP SP and POP ESP: the popped value replaces the incremented pointer.
template <typename T> void pop_reg(const DecodedInsn &d) {
    cpu_charge(5);
    load_then<T>(d, SEG_SS, cpu_stack_top(), [&d](T value) {
        cpu_stack_move(sizeof(T));
        rm<T>(d) = value;
    });
}
// PUSHA and POPA move all eight slots at once when the whole range is
// plain RAM reached at once (the tests of data_host over all of it, and no
// wrap at the stack's size); otherwise slot by slot, where a fault leaves
// the registers and the stack pointer as they were.
template <uint32_t N> struct StackSlots {
    uint8_t bytes[N];
};
// PUSHA: EAX ECX EDX EBX, the stack pointer of before the instruction, EBP
// ESI EDI. Eight stores span more than the block loop's check of where the
// last one went: a range outside the code window cannot reach the running
// block (which lies inside it) and is named by its first byte, any other
// makes the loop compare the whole block.
template <typename T> void push_all(const DecodedInsn &d) {
    constexpr uint32_t n = 8 * sizeof(T);
    cpu_charge(17);
    const uint32_t top = cpu_stack_top();
    if (top >= n) {
        if (uint8_t *host = data_host<StackSlots<n>, true>(d, SEG_SS, top - n)) [[likely]] {
#pragma GCC unroll 8
            for (uint32_t r = REG_EAX; r <= REG_EDI; r++)
                memory_store<T>(host + (7 - r) * sizeof(T), T(cpu_state.regs[r]));
            cpu_stack_move(0u - n);
            const uintptr_t at = reinterpret_cast<uintptr_t>(host);
            const uintptr_t window = reinterpret_cast<uintptr_t>(cpu_code_window.host);
            const bool apart = at + n <= window || at >= window + cpu_code_window.size;
            cpu_decoded_detail::stored = apart ? host : nullptr;
            return;
        }
    }
    cpu_stack_arm_rollback();
    const T original_sp = T(cpu_state.regs[REG_ESP]);
    for (uint32_t r = REG_EAX; r <= REG_EDI; r++)
        push<T>(d, r == REG_ESP ? original_sp : T(cpu_state.regs[r]));
    cpu_stack_disarm_rollback();
    cpu_decoded_detail::stored = nullptr;
}
// POPA: every slot is read before any register changes; the stored stack
// pointer is skipped.
template <typename T> void pop_all(const DecodedInsn &d) {
    constexpr uint32_t n = 8 * sizeof(T);
    cpu_charge(19);
    T values[8];
    const uint32_t top = cpu_stack_top();
    const uint32_t last = cpu_state.stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint8_t *host = last - top >= n - 1 ? data_host<StackSlots<n>, false>(d, SEG_SS, top) : nullptr;
    if (host) [[likely]] {
#pragma GCC unroll 8
        for (uint32_t r = REG_EAX; r <= REG_EDI; r++)
            values[r] = memory_load<T>(host + (7 - r) * sizeof(T));
        cpu_stack_move(n);
    } else {
        cpu_stack_arm_rollback();
        for (uint32_t r = 8; r-- > 0;)
            values[r] = pop<T>(d);
        cpu_stack_disarm_rollback();
    }
#pragma GCC unroll 8
    for (uint32_t r = REG_EAX; r <= REG_EDI; r++) {
        if (r == REG_ESP) continue;
        else if constexpr (sizeof(T) == 2) cpu_reg16(r) = values[r];
        else cpu_state.regs[r] = values[r];
    }
}

// ---- INC, DEC reg (and the register forms of INC DEC NOT NEG r/m) ------------------------

template <typename T, AluKernel<T> Op> void step_reg(const DecodedInsn &d) {
    RegOf<T> &dst = rm<T>(d);
    cpu_charge(2);
    dst = Op(dst, 0);
}

// ---- INC, DEC, NOT, NEG r/m (groups 3, 4 and 5) -----------------------------------------------

template <typename T> T invert(T d, T) {
    return T(~d);
}
template <typename T, AluKernel<T> Op, int32_t Clocks, bool Indexed = true> void unary_mem(const DecodedInsn &d) {
    cpu_charge(Clocks);
    return modify<T, Op>(d, seg_of(d), offset_of<Indexed>(d), 0);
}
// By ModR/M column of F6/F7 (2 NOT, 3 NEG) and FE/FF (0 INC, 1 DEC):
// register form, memory form, memory form without an index register.
template <typename T> constexpr DecodedHandler kUnary[4][3] = {
    {step_reg<T, alu_inc<T>>, unary_mem<T, alu_inc<T>, 5>, unary_mem<T, alu_inc<T>, 5, false>},
    {step_reg<T, alu_dec<T>>, unary_mem<T, alu_dec<T>, 5>, unary_mem<T, alu_dec<T>, 5, false>},
    {step_reg<T, invert<T>>, unary_mem<T, invert<T>, 5>, unary_mem<T, invert<T>, 5, false>},
    {step_reg<T, alu_neg<T>>, unary_mem<T, alu_neg<T>, 7>, unary_mem<T, alu_neg<T>, 7, false>},
};

// ---- MUL, IMUL, DIV, IDIV (group 3) ---------------------------------------------------------

// Kind: the ModR/M column (4 MUL, 5 IMUL, 6 DIV, 7 IDIV).
template <typename T, uint32_t Kind, bool Mem> void muldiv(const DecodedInsn &d) {
    constexpr int32_t kMul = sizeof(T) == 1 ? (Mem ? 16 : 13) : (Mem ? 24 : 21);
    cpu_charge(Kind < 6 ? kMul : (Mem ? 25 : 17));
    const auto run = [](T src) {
        if constexpr (Kind == 4) cpu_mul_acc(src);
        if constexpr (Kind == 5) cpu_imul_acc(src);
        if constexpr (Kind == 6)
            if (!cpu_div_acc(src)) exception(EXC_DE, 0);
        if constexpr (Kind == 7)
            if (!cpu_idiv_acc(src)) exception(EXC_DE, 0);
    };
    if constexpr (Mem) load_then<T>(d, seg_of(d), offset_of(d), run);
    else run(T(rm<T>(d)));
}
template <typename T> constexpr DecodedHandler kMulDiv[4][2] = {
    {muldiv<T, 4, false>, muldiv<T, 4, true>},
    {muldiv<T, 5, false>, muldiv<T, 5, true>},
    {muldiv<T, 6, false>, muldiv<T, 6, true>},
    {muldiv<T, 7, false>, muldiv<T, 7, true>},
};

// ---- IMUL r, r/m (0F AF) and IMUL r, r/m, imm (69, 6B) ---------------------------------

// Imm: the three-operand forms, the immediate times the operand; else the
// reg-field register times the operand. The same clocks as the interpreter
// (27 on memory for the two-operand form, 24 for the others, 21 on a register).
template <typename T, bool Mem, bool Imm, bool Indexed = true> void imul_reg(const DecodedInsn &d) {
    cpu_charge(Mem ? (Imm ? 24 : 27) : 21);
    const auto run = [&d](T src) {
        RegOf<T> &dst = reg<T>(d);
        dst = cpu_imul_low<T>(Imm ? T(d.imm) : T(dst), src);
    };
    if constexpr (Mem) load_then<T>(d, seg_of(d), offset_of<Indexed>(d), run);
    else run(T(rm<T>(d)));
}

// ---- CBW/CWDE, CWD/CDQ, PUSH imm, LEAVE ----------------------------------------------------

// CBW (T 16 bits) and CWDE (32): the accumulator's lower half sign-extended.
template <typename T> void widen_acc(const DecodedInsn &) {
    cpu_charge(2);
    if constexpr (sizeof(T) == 2) cpu_reg16(REG_EAX) = uint16_t(int16_t(int8_t(cpu_state.regs[REG_EAX])));
    else cpu_state.regs[REG_EAX] = uint32_t(int32_t(int16_t(cpu_state.regs[REG_EAX])));
}
// CWD and CDQ: DX or EDX filled with the accumulator's sign.
template <typename T> void acc_sign(const DecodedInsn &) {
    cpu_charge(2);
    const T fill = (cpu_state.regs[REG_EAX] >> (8 * sizeof(T) - 1)) & 1 ? T(~T(0)) : T(0);
    if constexpr (sizeof(T) == 2) cpu_reg16(REG_EDX) = fill;
    else cpu_state.regs[REG_EDX] = fill;
}
// PUSH imm16/imm32 and the sign-extended imm8.
template <typename T> void push_imm(const DecodedInsn &d) {
    cpu_charge(3);
    push<T>(d, T(d.imm));
}
// LEAVE: the frame's saved (E)BP is read at SS:(E)BP before the stack
// pointer moves, so a fault (#SS at the limit, a page fault) leaves ESP and
// EBP as they were, as the interpreter's rollback does.
template <typename T> void leave(const DecodedInsn &d) {
    cpu_charge(4);
    const uint32_t frame = cpu_state.stack_32 ? cpu_state.regs[REG_EBP] : cpu_state.regs[REG_EBP] & 0xFFFF;
    load_then<T>(d, SEG_SS, frame, [frame](T saved) {
        // The stack pointer at the frame, then past the saved value.
        const uint32_t top = frame + uint32_t(sizeof(T));
        if (cpu_state.stack_32) cpu_state.regs[REG_ESP] = top;
        else cpu_reg16(REG_ESP) = uint16_t(top);
        if constexpr (sizeof(T) == 2) cpu_reg16(REG_EBP) = saved;
        else cpu_state.regs[REG_EBP] = saved;
    });
}

// ---- Groups 1 and 2 -------------------------------------------------------------------------

enum class Count { Fixed, Imm, Cl }; // Fixed: group 1 and shift-by-one
template <Count C, bool Mem> inline uint32_t group_source(const DecodedInsn &d) {
    const uint32_t src = C == Count::Cl ? cpu_state.regs[REG_ECX] & 0x1F : d.imm;
    if constexpr (C == Count::Fixed)
        cpu_charge(Mem ? 7 : 2);
    else
        cpu_charge((Mem ? 8 : 5) + int32_t(src & 0x1F));
    return src;
}
template <typename T, Count C> void group_reg(const DecodedInsn &d) {
    using Member = void (*)(RegOf<T> *, uint32_t);
    const uint32_t src = group_source<C, false>(d);
    reinterpret_cast<Member>(d.aux)(&rm<T>(d), src);
}
template <Count C> void group_mem(const DecodedInsn &d) {
    // The group's members are the interpreter's, which read the prefix state.
    std::memcpy(&cpu_state.op32, d.state, 8);
    cpu_decoded_detail::stored = nullptr;
    const uint32_t off = offset_of(d);
    const uint32_t src = group_source<C, true>(d);
    reinterpret_cast<GroupMemHandler>(d.aux)(off, src);
}

// ---- Jcc rel8 ------------------------------------------------------------------------------

// The taken branch: rel8 targets wrap at 64 KB unless the operand size is
// 32 bits, rel16 targets always; a target beyond the CS limit faults.
template <bool Rel16> inline void jump(const DecodedInsn &d) {
    cpu_state.remain_clock -= 7;
    uint32_t target = cpu_state.prev_eip + d.len + d.disp;
    if (Rel16 || !d.state[0]) target &= 0xFFFF;
    cpu_jump_to(target);
}
// The end of a block cut at its size cap or the window's end: EIP moves on
// to the next instruction (prev_eip, set by the loop), wrapping at 64 KB in
// a 16-bit code segment.
void fall_through(const DecodedInsn &) {
    cpu_state.eip = cpu_state.prev_eip & cpu_eip_mask();
}
template <uint32_t CC, bool Rel16 = false> void jcc(const DecodedInsn &d) {
    if (!cpu_condition(CC)) {
        cpu_state.remain_clock -= 2;
        cpu_state.eip = (cpu_state.prev_eip + d.len) & cpu_eip_mask();
        return;
    }
    jump<Rel16>(d);
}
// JMP rel8 and rel32 (the operand size decides the wrap), JMP rel16.
void jmp_near(const DecodedInsn &d) {
    jump<false>(d);
}
void jmp_rel16(const DecodedInsn &d) {
    jump<true>(d);
}
template <bool Rel16, size_t... CC> constexpr auto jcc_table(std::index_sequence<CC...>) {
    return std::array<DecodedHandler, 16>{jcc<CC, Rel16>...};
}
constexpr auto kJcc = jcc_table<false>(std::make_index_sequence<16>());     // rel8, rel32
constexpr auto kJccRel16 = jcc_table<true>(std::make_index_sequence<16>()); // rel16

// ---- Near CALL and RET, LOOP, JCXZ ------------------------------------------------------------

// CALL rel16/rel32: the return offset is the EIP after the instruction, the
// target wraps at 64 KB in the word form; a target beyond the CS limit
// faults before anything is pushed.
// The call itself: the return offset is the EIP after the instruction
// (its low half for the word form); a target beyond the CS limit faults
// before anything is pushed. Nothing can fault once the push has moved ESP,
// so the interpreter's rollback of ESP never has anything to undo here.
template <typename T> inline void call_to(const DecodedInsn &d, uint32_t target, uint32_t after) {
    if (target > cpu_state.sreg_cache[SEG_CS].limit) exception(EXC_GP, 0);
    push<T>(d, T(after), [target] { cpu_state.eip = target; });
}
template <typename T> void call_rel(const DecodedInsn &d) {
    cpu_state.remain_clock -= 7;
    const uint32_t after = cpu_state.prev_eip + d.len;
    uint32_t target = after + d.disp;
    if constexpr (sizeof(T) == 2) target &= 0xFFFF;
    call_to<T>(d, target, after);
}
// JMP and CALL r/m (FF /4, FF /2): register form 7 clocks, memory form 11;
// a word target is zero-extended. The call reads its operand through the
// accessor (`Call`), so that the record's remembered page is only ever the
// stack's.
template <typename T, bool Mem, bool Call> inline uint32_t indirect_target(const DecodedInsn &d) {
    if constexpr (!Mem) {
        cpu_state.remain_clock -= 7;
        return rm<T>(d);
    }
    cpu_state.remain_clock -= 11;
    if constexpr (Call) return read_slow<T>(seg_of(d), offset_of(d));
    return load<T>(d, seg_of(d), offset_of(d));
}
template <typename T, bool Mem> void jmp_indirect(const DecodedInsn &d) {
    cpu_jump_to(indirect_target<T, Mem, false>(d));
}
template <typename T, bool Mem> void call_indirect(const DecodedInsn &d) {
    call_to<T>(d, indirect_target<T, Mem, true>(d), cpu_state.prev_eip + d.len);
}

// RET and RET imm16 (the bytes released after the pop).
// The return offset is read and checked against the CS limit before ESP
// moves, so a fault (#SS, #GP, a page fault) leaves ESP as it was, as the
// interpreter's rollback does.
template <bool Dword> void ret_near(const DecodedInsn &d) {
    using T = std::conditional_t<Dword, uint32_t, uint16_t>;
    cpu_state.remain_clock -= 11;
    load_then<T>(d, SEG_SS, cpu_stack_top(), [&d](T target) {
        cpu_jump_to(target);
        cpu_stack_move(sizeof(T) + d.imm);
    });
}
// The counter of LOOP and JCXZ is chosen by the address size; LOOP moves
// it only after the jump was checked.
template <bool Addr32> inline uint32_t counter() {
    return Addr32 ? cpu_state.regs[REG_ECX] : cpu_state.regs[REG_ECX] & 0xFFFF;
}
inline void not_taken(const DecodedInsn &d, int32_t clocks) {
    cpu_state.remain_clock -= clocks;
    cpu_state.eip = (cpu_state.prev_eip + d.len) & cpu_eip_mask();
}
inline void taken(const DecodedInsn &d) {
    cpu_state.remain_clock -= 8;
    const uint32_t target = cpu_state.prev_eip + d.len + d.disp;
    cpu_jump_to(d.state[0] ? target : target & 0xFFFF);
}
// Kind: 0 LOOPNE, 1 LOOPE, 2 LOOP (E0-E2).
template <uint32_t Kind, bool Addr32> void loop(const DecodedInsn &d) {
    bool go = counter<Addr32>() != 1;
    if (Kind == 1) go = go && (cpu_state.eflags & FLAG_ZF);
    if (Kind == 0) go = go && !(cpu_state.eflags & FLAG_ZF);
    if (go) taken(d);
    else not_taken(d, 4);
    if (Addr32) cpu_state.regs[REG_ECX]--;
    else cpu_reg16(REG_ECX)--;
}
template <bool Addr32> void jcxz(const DecodedInsn &d) {
    if (counter<Addr32>() != 0) return not_taken(d, 4);
    taken(d);
}
constexpr DecodedHandler kLoop[2][4] = {
    {loop<0, false>, loop<1, false>, loop<2, false>, jcxz<false>},
    {loop<0, true>, loop<1, true>, loop<2, true>, jcxz<true>},
};

// ---- Far CALL, JMP, RETF, INT and IRET in real mode ------------------------------------------

// The ordinary handler of opcode `op` for what the far records leave to it
// (protected and virtual-8086 mode, a frame that is not plain RAM at once
// or wraps, a vector beyond the IDTR limit), run as a generic record runs
// it: the prefix state copied, EIP after the prefixes and the opcode
// (`opcode_end` bytes in), the rest fetched by the handler. Nothing has
// changed when the records come here.
[[gnu::noinline]] void far_ordinary(const DecodedInsn &d, uint32_t op, uint32_t opcode_end) {
    std::memcpy(&cpu_state.op32, d.state, 8);
    cpu_decoded_detail::stored = nullptr;
    cpu_state.eip = cpu_state.prev_eip + opcode_end;
    opcode_table[cpu_state.op32][op]();
}
// CS:EIP := selector:offset as the interpreter's real-mode far load does:
// the code window stays when the segment's cache does, else it is dropped
// and the block loop takes up the window of the new base. (Nothing here
// can fault: the load comes last, so that the handlers end in it.)
inline void far_load(uint16_t selector, uint32_t offset) {
    cpu_state.eip = offset;
    cpu_load_cs_real(selector);
}
// A far call's return address on the stack at `frame` (CS above the offset
// after the instruction, each T wide), and the stack pointer below it.
template <typename T> inline void far_push_return(const DecodedInsn &d, uint8_t *frame) {
    memory_store<T>(frame + sizeof(T), cpu_state.sreg[SEG_CS]);
    memory_store<T>(frame, T(cpu_state.prev_eip + d.len));
    cpu_stack_move(0u - 2 * uint32_t(sizeof(T)));
}
// CALL ptr16:16 and ptr16:32 (offset in `imm`, selector in `disp`): 13
// clocks, a doubleword offset beyond FFFFh faults before the push, CS (the
// doubleword form zero-extended) then the offset after the instruction go
// on the stack, then CS:EIP is loaded.
template <typename T> void far_call_ptr(const DecodedInsn &d) {
    uint8_t *frame = cpu_stack_real_push_host(2 * sizeof(T));
    if (!frame) [[unlikely]]
        return far_ordinary(d, 0x9A, d.len - sizeof(T) - 2);
    cpu_state.remain_clock -= 13;
    if (sizeof(T) == 4 && d.imm > 0xFFFF) exception(EXC_GP, 0);
    far_push_return<T>(d, frame);
    far_load(uint16_t(d.disp), d.imm);
}
// JMP ptr16:16 and ptr16:32: 11 clocks; the same in virtual-8086 mode.
template <typename T> void far_jmp_ptr(const DecodedInsn &d) {
    if (cpu_state.protected_mode && !cpu_state.vm86) [[unlikely]]
        return far_ordinary(d, 0xEA, d.len - sizeof(T) - 2);
    cpu_state.remain_clock -= 11;
    if (sizeof(T) == 4 && d.imm > 0xFFFF) exception(EXC_GP, 0);
    far_load(uint16_t(d.disp), d.imm);
}
// CALL and JMP m16:16 and m16:32 (FF /3, /5; `imm` holds where the ModR/M
// byte lies): 16 and 11 clocks, the offset then the selector read, the
// selector's address wrapping with the address size.
template <typename T, bool Call> void far_indirect(const DecodedInsn &d) {
    uint8_t *frame = nullptr;
    if (Call ? !(frame = cpu_stack_real_push_host(2 * sizeof(T))) : cpu_state.protected_mode && !cpu_state.vm86)
        [[unlikely]]
        return far_ordinary(d, 0xFF, d.imm);
    cpu_state.remain_clock -= Call ? 16 : 11;
    const uint32_t seg = seg_of(d), off = offset_of(d);
    const uint32_t offset = read_slow<T>(seg, off);
    const uint16_t selector = read_slow<uint16_t>(seg, (off + sizeof(T)) & d.addr_mask);
    if (sizeof(T) == 4 && offset > 0xFFFF) exception(EXC_GP, 0);
    if constexpr (Call) far_push_return<T>(d, frame);
    far_load(selector, offset);
}
// RETF and RETF imm16 (the bytes released in `imm`): 15 clocks; the offset
// is checked before ESP moves, so a fault leaves it as it was.
template <typename T> void far_ret(const DecodedInsn &d) {
    const uint8_t *frame = cpu_stack_real_host(cpu_stack_top(), 2 * sizeof(T));
    if (!frame) [[unlikely]]
        return far_ordinary(d, d.imm_at ? 0xCA : 0xCB, d.len - (d.imm_at ? 2 : 0));
    cpu_state.remain_clock -= 15;
    const uint32_t offset = memory_load<T>(frame);
    if (offset > 0xFFFF) exception(EXC_GP, 0);
    const uint16_t selector = uint16_t(memory_load<T>(frame + sizeof(T)));
    cpu_stack_move(2 * uint32_t(sizeof(T)) + d.imm);
    far_load(selector, offset);
}
// INT imm8 (the vector in `imm`): 37 clocks and 20 for the delivery; FLAGS,
// CS and IP pushed, TF, IF, RF and AC cleared, the single-step disarmed,
// then CS:IP read from the vector table at the IDTR base. The delivery
// notes ESP for a fault while delivering, as the interpreter's does.
void int_imm(const DecodedInsn &d) {
    uint8_t *frame = cpu_state.protected_mode || cpu_state.idtr_limit < d.imm * 4 + 3
                         ? nullptr
                         : cpu_stack_real_push_host(6);
    if (!frame) [[unlikely]]
        return far_ordinary(d, 0xCD, d.len - 1);
    cpu_state.remain_clock -= 37 + 20;
    cpu_state.prev_esp = cpu_state.regs[REG_ESP];
    memory_store16(frame + 4, uint16_t(cpu_get_eflags()));
    memory_store16(frame + 2, cpu_state.sreg[SEG_CS]);
    memory_store16(frame, uint16_t(cpu_state.prev_eip + d.len));
    cpu_stack_move(uint32_t(-6));
    cpu_state.eflags &= ~(FLAG_TF | FLAG_IF | FLAG_RF | FLAG_AC);
    cpu_state.trap = 0;
    const uint32_t entry = cpu_state.idtr_base + d.imm * 4;
    const uint16_t ip = memory_read16(entry);
    const uint16_t selector = memory_read16(entry + 2);
    cpu_state.esp_rollback = 0;
    far_load(selector, ip);
}
// IRET and IRETD: 22 clocks; IP, CS and FLAGS popped, an offset beyond
// FFFFh faulting with ESP put back; IF and IOPL (and RF for IRETD) written
// besides the flags always written; the slice ends when IF, TF or IOPL
// changed, after the loop has seen the clocks.
template <typename T> void iret_real(const DecodedInsn &d) {
    constexpr uint32_t n = sizeof(T);
    const uint8_t *frame = cpu_stack_real_host(cpu_stack_top(), 3 * n);
    if (!frame) [[unlikely]]
        return far_ordinary(d, 0xCF, d.len);
    cpu_state.remain_clock -= 22;
    const uint32_t before = cpu_state.eflags;
    cpu_stack_arm_rollback();
    cpu_stack_move(3 * n);
    const uint32_t offset = memory_load<T>(frame);
    const uint16_t selector = uint16_t(memory_load<T>(frame + n));
    const uint32_t flags = memory_load<T>(frame + 2 * n);
    if (offset > 0xFFFF) exception(EXC_GP, 0);
    far_load(selector, offset);
    cpu_set_eflags_checked(flags, n == 4 ? FLAG_IF | FLAG_IOPL | FLAG_RF : FLAG_IF | FLAG_IOPL);
    cpu_stack_disarm_rollback();
    cpu_end_slice_if_flags_changed(before);
}

// ---- Decoding ------------------------------------------------------------------------------

// Where the bytes of one instruction are read from while decoding.
struct Cursor {
    const uint8_t *b;
    uint32_t at;
    bool fits(uint32_t n) const { return at + n <= 8; }
    uint32_t u8() { return b[at++]; }
    uint32_t s8() { return uint32_t(int32_t(int8_t(b[at++]))); }
    uint32_t u16() {
        const uint32_t v = b[at] | uint32_t(b[at + 1]) << 8;
        at += 2;
        return v;
    }
    uint32_t u32() {
        uint32_t v;
        std::memcpy(&v, b + at, 4);
        at += 4;
        return v;
    }
};

// The field code of a `size`-byte immediate or displacement that starts at
// the cursor.
inline uint8_t field(const Cursor &c, uint32_t size, uint8_t how = 0) {
    using namespace DecodedField;
    return uint8_t(c.at | (size == 2 ? kSize2 : size == 4 ? kSize4 : 0) | how);
}

// The memory operand of ModR/M byte `m` (below C0h); false when its bytes
// run past the eight the cache looks at.
bool decode_memory(DecodedInsn &d, Cursor &c, uint32_t m) {
    const uint32_t mod = m >> 6, r = m & 7;
    const uint32_t *regs = cpu_state.regs;
    const bool addr32 = d.state[1];
    uint32_t seg = SEG_DS;
    if (!zero_in_reach()) return false;
    const int32_t none = no_register();
    d.mem.base = d.mem.index = none;
    d.scale = 0;
    d.disp = 0;
    d.addr_mask = addr32 ? 0xFFFFFFFFu : 0xFFFFu;
    if (!addr32) {
        static constexpr int8_t kBase[8] = {REG_EBX, REG_EBX, REG_EBP, REG_EBP, -1, -1, REG_EBP, REG_EBX};
        static constexpr int8_t kIndex[8] = {REG_ESI, REG_EDI, REG_ESI, REG_EDI, REG_ESI, REG_EDI, -1, -1};
        if (mod == 0 && r == 6) {
            if (!c.fits(2)) return false;
            d.disp_at = field(c, 2);
            d.disp = c.u16();
        } else {
            if (kBase[r] >= 0) d.mem.base = word_offset(&regs[kBase[r]]);
            if (kIndex[r] >= 0) d.mem.index = word_offset(&regs[kIndex[r]]);
            if (kBase[r] == REG_EBP) seg = SEG_SS;
        }
    } else if (r == 4) {
        if (!c.fits(1)) return false;
        const uint32_t s = c.u8();
        const uint32_t index = (s >> 3) & 7, base = s & 7;
        if (index != 4) d.mem.index = word_offset(&regs[index]);
        d.scale = uint8_t(s >> 6);
        if (mod == 0 && base == 5) {
            if (!c.fits(4)) return false;
            d.disp_at = field(c, 4);
            d.disp = c.u32();
        } else {
            d.mem.base = word_offset(&regs[base]);
            if (base == REG_ESP || base == REG_EBP) seg = SEG_SS;
        }
    } else if (mod == 0 && r == 5) {
        if (!c.fits(4)) return false;
        d.disp_at = field(c, 4);
        d.disp = c.u32();
    } else {
        d.mem.base = word_offset(&regs[r]);
        if (r == REG_EBP) seg = SEG_SS;
    }
    // (A displacement after a ModR/M byte of mod 1 or 2 is the whole of it.)
    if (mod == 1) {
        if (!c.fits(1)) return false;
        d.disp_at = field(c, 1, DecodedField::kSignedByte);
        d.disp += c.s8();
    } else if (mod == 2) {
        if (!c.fits(addr32 ? 4 : 2)) return false;
        d.disp_at = field(c, addr32 ? 4 : 2);
        d.disp += addr32 ? c.u32() : c.u16();
    }
    if (!d.state[3]) {
        const uint32_t ea_seg = seg;
        std::memcpy(&d.state[4], &ea_seg, 4);
    }
    // An index alone ([SI], [DI+n], [ESI*1]) is a base: the handlers of
    // operands without an index take it.
    if (d.mem.base == none && d.scale == 0) std::swap(d.mem.base, d.mem.index);
    return true;
}


// ModR/M operand forms at width T: the registers, or the memory operand.
// Returns false when the bytes do not fit.
template <typename T> bool decode_modrm(DecodedInsn &d, Cursor &c, uint32_t &m) {
    if (!c.fits(1)) return false;
    m = c.u8();
    d.reg = reg_offset(Operand<T>::reg(m));
    if (m >= 0xC0) {
        d.rm = Operand<T>::rm(m);
        return true;
    }
    return decode_memory(d, c, m);
}

template <typename T> bool decode_alu(DecodedInsn &d, Cursor &c, uint32_t form, bool to_reg) {
    uint32_t m;
    if (!decode_modrm<T>(d, c, m)) return false;
    const AluForms &f = kAlu<T>[form];
    if (to_reg) d.run = m >= 0xC0 ? f.ge_reg : f.ge_mem[indexed(d)];
    else d.run = m >= 0xC0 ? f.eg_reg : f.eg_mem[indexed(d)];
    if (!to_reg && m < 0xC0 && form != 7 && form != 8) d.flow = DECODED_WRITES; // CMP and TEST only read
    return true;
}
// FF /2 and /4: CALL and JMP r/m.
template <typename T> bool decode_near_indirect(DecodedInsn &d, Cursor &c, bool call) {
    uint32_t m;
    if (!decode_modrm<T>(d, c, m)) return false;
    const bool mem = m < 0xC0;
    if (call) {
        d.run = mem ? call_indirect<T, true> : call_indirect<T, false>;
        d.flow = DECODED_MOVES_EIP | DECODED_WRITES;
    } else {
        d.run = mem ? jmp_indirect<T, true> : jmp_indirect<T, false>;
        d.flow = DECODED_MOVES_EIP;
    }
    return true;
}
// F6/F7 /4-/7: MUL IMUL DIV IDIV.
template <typename T> bool decode_muldiv(DecodedInsn &d, Cursor &c) {
    uint32_t m;
    if (!decode_modrm<T>(d, c, m)) return false;
    d.run = kMulDiv<T>[((m >> 3) & 7) - 4][m < 0xC0];
    return true;
}
// FE/FF /0 /1 and F6/F7 /2 /3; false for the other columns.
template <typename T> bool decode_unary(DecodedInsn &d, Cursor &c, bool group3) {
    uint32_t m;
    if (!decode_modrm<T>(d, c, m)) return false;
    const uint32_t col = (m >> 3) & 7;
    if (group3 ? col != 2 && col != 3 : col > 1) return false;
    const bool mem = m < 0xC0;
    d.run = kUnary<T>[col][mem ? 2 - indexed(d) : 0];
    if (mem) d.flow = DECODED_WRITES;
    return true;
}
// 0F AF (no immediate), 6B (a sign-extended imm8), 69 (imm16/32): IMUL r, r/m(, imm).
template <typename T> bool decode_imul(DecodedInsn &d, Cursor &c, uint32_t imm_size) {
    uint32_t m;
    if (!decode_modrm<T>(d, c, m) || !c.fits(imm_size)) return false;
    const bool mem = m < 0xC0;
    if (imm_size == 1) {
        d.imm_at = field(c, 1, DecodedField::kSignedByte | (sizeof(T) == 2 ? DecodedField::kWord : 0));
        d.imm = c.s8() & (sizeof(T) == 2 ? 0xFFFF : 0xFFFFFFFF);
    } else if (imm_size) {
        d.imm_at = field(c, sizeof(T));
        d.imm = immediate<T>(c);
    }
    if (!mem) d.run = imm_size ? imul_reg<T, false, true> : imul_reg<T, false, false>;
    else if (indexed(d)) d.run = imm_size ? imul_reg<T, true, true> : imul_reg<T, true, false>;
    else d.run = imm_size ? imul_reg<T, true, true, false> : imul_reg<T, true, false, false>;
    return true;
}
template <typename T> bool decode_mov(DecodedInsn &d, Cursor &c, bool to_reg) {
    uint32_t m;
    if (!decode_modrm<T>(d, c, m)) return false;
    if (m < 0xC0) d.run = mov_mem<T>(d, !to_reg);
    else d.run = to_reg ? mov_load_reg<T> : mov_store_reg<T>;
    if (!to_reg && m < 0xC0) d.flow = DECODED_WRITES;
    return true;
}

template <typename T> uint32_t immediate(Cursor &c) {
    if constexpr (sizeof(T) == 1) return c.u8();
    else if constexpr (sizeof(T) == 2) return c.u16();
    else return c.u32();
}

// Group 1 (80-83) on a register, by ModR/M column (ADD OR ADC SBB AND SUB XOR
// CMP, the order of the opcode columns): the
// immediate with the register operand, 2 clocks each, CMP only reads.
template <typename T> constexpr DecodedHandler kGroup1Reg[8] = {
    acc_imm<T, alu_add<T>, 2, true>, acc_imm<T, alu_or<T>, 2, true>,  acc_imm<T, alu_adc<T>, 2, true>,
    acc_imm<T, alu_sbb<T>, 2, true>, acc_imm<T, alu_and<T>, 2, true>, acc_imm<T, alu_sub<T>, 2, true>,
    acc_imm<T, alu_xor<T>, 2, true>, acc_imm<T, alu_cmp<T>, 2, false>,
};

// Group 1 on memory, by ModR/M column and whether the operand has an index
// register: the E,G memory forms with the immediate as the source, 7 clocks
// each as the group's dispatcher charges them, CMP included.
template <typename T, AluKernel<T> Op, bool Writes> constexpr DecodedHandler kGroup1MemForms[2] = {
    eg_mem<T, Op, 7, Writes, false, true>, eg_mem<T, Op, 7, Writes, true, true>};
template <typename T> constexpr const DecodedHandler *kGroup1Mem[8] = {
    kGroup1MemForms<T, alu_add<T>, true>, kGroup1MemForms<T, alu_or<T>, true>,
    kGroup1MemForms<T, alu_adc<T>, true>, kGroup1MemForms<T, alu_sbb<T>, true>,
    kGroup1MemForms<T, alu_and<T>, true>, kGroup1MemForms<T, alu_sub<T>, true>,
    kGroup1MemForms<T, alu_xor<T>, true>, kGroup1MemForms<T, alu_cmp<T>, false>,
};

// Group 1 (Kind Full/SignedByte immediates) and group 2 (one, imm8, CL).
enum class GroupImm { Full, SignedByte, Byte, One, Cl };
template <typename T> bool decode_group(DecodedInsn &d, Cursor &c, OperandGroup group, GroupImm kind) {
    uint32_t m;
    if (!decode_modrm<T>(d, c, m)) return false;
    const uint32_t col = (m >> 3) & 7;
    const uint32_t need = kind == GroupImm::Full ? sizeof(T) : kind == GroupImm::One || kind == GroupImm::Cl ? 0 : 1;
    if (!c.fits(need)) return false;
    switch (kind) {
    case GroupImm::Full:
        d.imm_at = field(c, sizeof(T));
        d.imm = immediate<T>(c);
        break;
    case GroupImm::SignedByte:
        d.imm_at = field(c, 1, DecodedField::kSignedByte | (sizeof(T) == 2 ? DecodedField::kWord : 0));
        d.imm = c.s8() & (sizeof(T) == 2 ? 0xFFFF : 0xFFFFFFFF);
        break;
    case GroupImm::Byte:
        d.imm_at = field(c, 1);
        d.imm = c.u8();
        break;
    case GroupImm::One: d.imm = 1; break;
    case GroupImm::Cl: break;
    }
    const OperandGroupRows &row = opcode_group_table.operand[group];
    const bool reg = m >= 0xC0;
    if (!reg && !(group == GROUP1 && col == 7)) d.flow = DECODED_WRITES; // CMP only reads
    if constexpr (sizeof(T) == 1) d.aux = reg ? reinterpret_cast<void *>(row.reg8[col]) : reinterpret_cast<void *>(row.mem8[col]);
    else if constexpr (sizeof(T) == 2) d.aux = reg ? reinterpret_cast<void *>(row.reg16[col]) : reinterpret_cast<void *>(row.mem16[col]);
    else d.aux = reg ? reinterpret_cast<void *>(row.reg32[col]) : reinterpret_cast<void *>(row.mem32[col]);
    if (group == GROUP1)
        d.run = reg ? kGroup1Reg<T>[col] : kGroup1Mem<T>[col][indexed(d)];
    else if (group == GROUP2_BY_ONE)
        d.run = reg ? group_reg<T, Count::Fixed> : group_mem<Count::Fixed>;
    else if (kind == GroupImm::Cl)
        d.run = reg ? group_reg<T, Count::Cl> : group_mem<Count::Cl>;
    else
        d.run = reg ? group_reg<T, Count::Imm> : group_mem<Count::Imm>;
    return true;
}

// AL/AX/EAX op imm: the clocks of each opcode column (ADD OR ADC SBB AND SUB
// XOR CMP), then TEST.
template <typename T> constexpr DecodedHandler kAccImm[9] = {
    acc_imm<T, alu_add<T>, 2, true>, acc_imm<T, alu_or<T>, 3, true>,  acc_imm<T, alu_adc<T>, 2, true>,
    acc_imm<T, alu_sbb<T>, 2, true>, acc_imm<T, alu_and<T>, 3, true>, acc_imm<T, alu_sub<T>, 2, true>,
    acc_imm<T, alu_xor<T>, 3, true>, acc_imm<T, alu_cmp<T>, 2, false>, acc_imm<T, alu_test<T>, 3, false>,
};
template <typename T> bool decode_acc_imm(DecodedInsn &d, Cursor &c, uint32_t form) {
    if (!c.fits(sizeof(T))) return false;
    d.rm = &Operand<T>::acc();
    d.imm_at = field(c, sizeof(T));
    d.imm = immediate<T>(c);
    d.run = kAccImm<T>[form];
    return true;
}
// C6/C7: the reg field is not examined; the immediate follows the operand.
template <typename T> bool decode_mov_imm(DecodedInsn &d, Cursor &c) {
    uint32_t m;
    if (!decode_modrm<T>(d, c, m) || !c.fits(sizeof(T))) return false;
    d.imm_at = field(c, sizeof(T));
    d.imm = immediate<T>(c);
    if (m >= 0xC0) {
        d.run = mov_reg_imm<T>;
    } else {
        d.run = indexed(d) ? mov_imm_mem<T, true> : mov_imm_mem<T, false>;
        d.flow = DECODED_WRITES;
    }
    return true;
}
// LEA with a register operand is left to the ordinary handler (#UD).
template <typename T> bool decode_lea(DecodedInsn &d, Cursor &c) {
    uint32_t m;
    if (!decode_modrm<T>(d, c, m) || m >= 0xC0) return false;
    d.run = indexed(d) ? lea<T, true> : lea<T, false>;
    return true;
}
template <typename Dst, typename Src, bool Signed> bool decode_extend(DecodedInsn &d, Cursor &c) {
    uint32_t m;
    if (!decode_modrm<Src>(d, c, m)) return false;
    d.reg = reg_offset(Operand<Dst>::reg(m));
    d.run = m >= 0xC0 ? extend_reg<Dst, Src, Signed> : extend_mem<Dst, Src, Signed>;
    return true;
}
// A0-A3: MOV between the accumulator and a direct offset (2 or 4 bytes by
// the address size), DS unless a prefix says otherwise.
bool decode_moffs(DecodedInsn &d, Cursor &c, uint32_t op) {
    const bool addr32 = d.state[1], op32 = d.state[0];
    if (!c.fits(addr32 ? 4 : 2) || !zero_in_reach()) return false;
    d.mem.base = d.mem.index = no_register();
    d.scale = 0;
    d.disp_at = field(c, addr32 ? 4 : 2);
    d.disp = addr32 ? c.u32() : c.u16();
    d.addr_mask = addr32 ? 0xFFFFFFFFu : 0xFFFFu;
    if (!d.state[3]) {
        const uint32_t ds = SEG_DS;
        std::memcpy(&d.state[4], &ds, 4);
    }
    const bool store = op & 2;
    if (!(op & 1)) {
        d.reg = reg_offset(&Operand<uint8_t>::acc());
        d.run = mov_mem<uint8_t>(d, store);
    } else if (op32) {
        d.reg = reg_offset(&Operand<uint32_t>::acc());
        d.run = mov_mem<uint32_t>(d, store);
    } else {
        d.reg = reg_offset(&Operand<uint16_t>::acc());
        d.run = mov_mem<uint16_t>(d, store);
    }
    if (store) d.flow = DECODED_WRITES;
    return true;
}

// 9A and EA: the offset (by the operand size), then the selector.
bool decode_far_ptr(DecodedInsn &d, Cursor &c, bool call) {
    const bool op32 = d.state[0];
    const uint32_t size = op32 ? 4 : 2;
    if (!c.fits(size + 2)) return false;
    d.imm_at = field(c, size);
    d.imm = op32 ? c.u32() : c.u16();
    d.disp_at = field(c, 2);
    d.disp = c.u16();
    if (call) d.run = op32 ? far_call_ptr<uint32_t> : far_call_ptr<uint16_t>;
    else d.run = op32 ? far_jmp_ptr<uint32_t> : far_jmp_ptr<uint16_t>;
    d.flow = DECODED_MOVES_EIP | DECODED_ORDINARY;
    return true;
}
// FF /3 and /5 with a memory operand (the register form is #UD, left to
// the ordinary handler).
template <typename T> bool decode_far_indirect(DecodedInsn &d, Cursor &c, bool call) {
    const uint32_t opcode_end = c.at;
    uint32_t m;
    if (!decode_modrm<T>(d, c, m) || m >= 0xC0) return false;
    d.imm = opcode_end;
    d.run = call ? far_indirect<T, true> : far_indirect<T, false>;
    d.flow = DECODED_MOVES_EIP | DECODED_ORDINARY;
    return true;
}

// The two-byte forms: Jcc rel16/rel32, MOVZX, MOVSX, where the processor
// model has them and no prefix selects another map (cpu_escape_0f).
bool decode_0f(DecodedInsn &d, Cursor &c) {
    const bool op32 = d.state[0];
    if (!c.fits(1)) return false;
    const uint32_t op = c.u8();
    if (d.state[2] || opcode_table_0f[op32][op] == cpu_undefined_opcode) return false;
    if (op32 != cpu_state.default_op32 && opcode_table_660f[op]) return false;
    if (op >= 0x80 && op < 0x90) {
        if (!c.fits(op32 ? 4 : 2)) return false;
        d.disp_at = field(c, op32 ? 4 : 2);
        d.disp = op32 ? c.u32() : c.u16();
        d.run = op32 ? kJcc[op & 15] : kJccRel16[op & 15];
        d.flow = DECODED_MOVES_EIP;
        return true;
    }
    switch (op) {
    case 0xB6: return op32 ? decode_extend<uint32_t, uint8_t, false>(d, c) : decode_extend<uint16_t, uint8_t, false>(d, c);
    case 0xB7: return op32 ? decode_extend<uint32_t, uint16_t, false>(d, c) : decode_extend<uint16_t, uint16_t, false>(d, c);
    case 0xBE: return op32 ? decode_extend<uint32_t, uint8_t, true>(d, c) : decode_extend<uint16_t, uint8_t, true>(d, c);
    case 0xBF: return op32 ? decode_extend<uint32_t, uint16_t, true>(d, c) : decode_extend<uint16_t, uint16_t, true>(d, c);
    case 0xAF: return op32 ? decode_imul<uint32_t>(d, c, 0) : decode_imul<uint16_t>(d, c, 0);
    default: return false;
    }
}

// The complete decoding of the forms the cache knows; false leaves the
// instruction to the generic record.
bool decode_form(DecodedInsn &d, Cursor &c, uint32_t op) {
    const bool op32 = d.state[0];
    if (op < 0x40 && ((op & 7) == 4 || (op & 7) == 5)) {
        const uint32_t form = op >> 3;
        if (!(op & 1)) return decode_acc_imm<uint8_t>(d, c, form);
        return op32 ? decode_acc_imm<uint32_t>(d, c, form) : decode_acc_imm<uint16_t>(d, c, form);
    }
    if (op == 0xA8) return decode_acc_imm<uint8_t>(d, c, 8);
    if (op == 0xA9) return op32 ? decode_acc_imm<uint32_t>(d, c, 8) : decode_acc_imm<uint16_t>(d, c, 8);
    if (op == 0xC6) return decode_mov_imm<uint8_t>(d, c);
    if (op == 0xC7) return op32 ? decode_mov_imm<uint32_t>(d, c) : decode_mov_imm<uint16_t>(d, c);
    if (op == 0x8D) return op32 ? decode_lea<uint32_t>(d, c) : decode_lea<uint16_t>(d, c);
    if (op == 0x0F) return decode_0f(d, c);
    if (op < 0x40 && (op & 7) < 4) {
        const uint32_t form = op >> 3;
        const bool to_reg = op & 2;
        if (!(op & 1)) return decode_alu<uint8_t>(d, c, form, to_reg);
        return op32 ? decode_alu<uint32_t>(d, c, form, to_reg) : decode_alu<uint16_t>(d, c, form, to_reg);
    }
    if (op == 0x84) return decode_alu<uint8_t>(d, c, 8, false);
    if (op == 0x85) return op32 ? decode_alu<uint32_t>(d, c, 8, false) : decode_alu<uint16_t>(d, c, 8, false);
    if (op >= 0x88 && op <= 0x8B) {
        const bool to_reg = op & 2;
        if (!(op & 1)) return decode_mov<uint8_t>(d, c, to_reg);
        return op32 ? decode_mov<uint32_t>(d, c, to_reg) : decode_mov<uint16_t>(d, c, to_reg);
    }
    if (op >= 0x40 && op < 0x50) {
        const bool dec = op & 8;
        d.rm = &cpu_state.regs[op & 7];
        if (op32) d.run = dec ? step_reg<uint32_t, alu_dec<uint32_t>> : step_reg<uint32_t, alu_inc<uint32_t>>;
        else d.run = dec ? step_reg<uint16_t, alu_dec<uint16_t>> : step_reg<uint16_t, alu_inc<uint16_t>>;
        return true;
    }
    if (op >= 0x50 && op < 0x60) {
        d.rm = &cpu_state.regs[op & 7];
        if (op < 0x58) {
            d.run = op32 ? push_reg<uint32_t> : push_reg<uint16_t>;
            d.flow = DECODED_WRITES;
        } else {
            d.run = op32 ? pop_reg<uint32_t> : pop_reg<uint16_t>;
        }
        return true;
    }
    if (op >= 0xB0 && op < 0xB8) {
        if (!c.fits(1)) return false;
        d.rm = &cpu_reg8(op & 7);
        d.imm_at = field(c, 1);
        d.imm = c.u8();
        d.run = mov_reg_imm<uint8_t>;
        return true;
    }
    if (op >= 0xB8 && op < 0xC0) {
        if (!c.fits(op32 ? 4 : 2)) return false;
        d.rm = &cpu_state.regs[op & 7];
        d.imm_at = field(c, op32 ? 4 : 2);
        d.imm = op32 ? c.u32() : c.u16();
        d.run = op32 ? mov_reg_imm<uint32_t> : mov_reg_imm<uint16_t>;
        return true;
    }
    if (op >= 0x70 && op < 0x80) {
        if (!c.fits(1)) return false;
        d.disp_at = field(c, 1, DecodedField::kSignedByte);
        d.disp = c.s8();
        d.run = kJcc[op & 15];
        d.flow = DECODED_MOVES_EIP;
        return true;
    }
    if (op == 0xEB) {
        if (!c.fits(1)) return false;
        d.disp_at = field(c, 1, DecodedField::kSignedByte);
        d.disp = c.s8();
        d.run = jmp_near;
        d.flow = DECODED_MOVES_EIP;
        return true;
    }
    if (op == 0xE9) {
        if (!c.fits(op32 ? 4 : 2)) return false;
        d.disp_at = field(c, op32 ? 4 : 2);
        d.disp = op32 ? c.u32() : c.u16();
        d.run = op32 ? jmp_near : jmp_rel16;
        d.flow = DECODED_MOVES_EIP;
        return true;
    }
    if (op >= 0xA0 && op <= 0xA3) return decode_moffs(d, c, op);
    if (op == 0x60) {
        d.run = op32 ? push_all<uint32_t> : push_all<uint16_t>;
        d.flow = DECODED_WRITES;
        return true;
    }
    if (op == 0x61) {
        d.run = op32 ? pop_all<uint32_t> : pop_all<uint16_t>;
        return true;
    }
    if (op == 0x68) {
        if (!c.fits(op32 ? 4 : 2)) return false;
        d.imm_at = field(c, op32 ? 4 : 2);
        d.imm = op32 ? c.u32() : c.u16();
        d.run = op32 ? push_imm<uint32_t> : push_imm<uint16_t>;
        d.flow = DECODED_WRITES;
        return true;
    }
    if (op == 0x6A) {
        if (!c.fits(1)) return false;
        d.imm_at = field(c, 1, DecodedField::kSignedByte | (op32 ? 0 : DecodedField::kWord));
        d.imm = c.s8() & (op32 ? 0xFFFFFFFF : 0xFFFF);
        d.run = op32 ? push_imm<uint32_t> : push_imm<uint16_t>;
        d.flow = DECODED_WRITES;
        return true;
    }
    if (op == 0x69) return op32 ? decode_imul<uint32_t>(d, c, 4) : decode_imul<uint16_t>(d, c, 2);
    if (op == 0x6B) return op32 ? decode_imul<uint32_t>(d, c, 1) : decode_imul<uint16_t>(d, c, 1);
    if (op == 0x98) {
        d.run = op32 ? widen_acc<uint32_t> : widen_acc<uint16_t>;
        return true;
    }
    if (op == 0x99) {
        d.run = op32 ? acc_sign<uint32_t> : acc_sign<uint16_t>;
        return true;
    }
    if (op == 0xC9) {
        d.run = op32 ? leave<uint32_t> : leave<uint16_t>;
        return true;
    }
    if (op >= 0xE0 && op <= 0xE3) {
        if (!c.fits(1)) return false;
        d.disp_at = field(c, 1, DecodedField::kSignedByte);
        d.disp = c.s8();
        d.run = kLoop[d.state[1]][op - 0xE0];
        d.flow = DECODED_MOVES_EIP;
        return true;
    }
    if (op == 0xE8) {
        if (!c.fits(op32 ? 4 : 2)) return false;
        d.disp_at = field(c, op32 ? 4 : 2);
        d.disp = op32 ? c.u32() : c.u16();
        d.run = op32 ? call_rel<uint32_t> : call_rel<uint16_t>;
        d.flow = DECODED_MOVES_EIP | DECODED_WRITES;
        return true;
    }
    if (op == 0xC3 || op == 0xC2) {
        if (op == 0xC2) {
            if (!c.fits(2)) return false;
            d.imm_at = field(c, 2);
            d.imm = c.u16();
        }
        d.run = op32 ? ret_near<true> : ret_near<false>;
        d.flow = DECODED_MOVES_EIP;
        return true;
    }
    if (op == 0x9A || op == 0xEA) return decode_far_ptr(d, c, op == 0x9A);
    if (op == 0xCB || op == 0xCA) {
        if (op == 0xCA) {
            if (!c.fits(2)) return false;
            d.imm_at = field(c, 2);
            d.imm = c.u16();
        }
        d.run = op32 ? far_ret<uint32_t> : far_ret<uint16_t>;
        d.flow = DECODED_MOVES_EIP | DECODED_ORDINARY;
        return true;
    }
    if (op == 0xCD) {
        if (!c.fits(1)) return false;
        d.imm_at = field(c, 1);
        d.imm = c.u8();
        d.run = int_imm;
        d.flow = DECODED_MOVES_EIP | DECODED_ORDINARY;
        return true;
    }
    if (op == 0xCF) {
        d.run = op32 ? iret_real<uint32_t> : iret_real<uint16_t>;
        d.flow = DECODED_MOVES_EIP | DECODED_ORDINARY;
        return true;
    }
    // The ModR/M column of the groups 3 and 5 (their decoders check the fit).
    const uint32_t col = c.fits(1) ? (c.b[c.at] >> 3) & 7 : 0;
    switch (op) {
    case 0xF6:
        if (col >= 4) return decode_muldiv<uint8_t>(d, c);
        return decode_unary<uint8_t>(d, c, true);
    case 0xF7:
        if (col >= 4) return op32 ? decode_muldiv<uint32_t>(d, c) : decode_muldiv<uint16_t>(d, c);
        return op32 ? decode_unary<uint32_t>(d, c, true) : decode_unary<uint16_t>(d, c, true);
    case 0xFE: return decode_unary<uint8_t>(d, c, false);
    case 0xFF:
        if (col == 2 || col == 4)
            return op32 ? decode_near_indirect<uint32_t>(d, c, col == 2)
                        : decode_near_indirect<uint16_t>(d, c, col == 2);
        if (col == 3 || col == 5)
            return op32 ? decode_far_indirect<uint32_t>(d, c, col == 3) : decode_far_indirect<uint16_t>(d, c, col == 3);
        return op32 ? decode_unary<uint32_t>(d, c, false) : decode_unary<uint16_t>(d, c, false);
    case 0x80:
    case 0x82: return decode_group<uint8_t>(d, c, GROUP1, GroupImm::Byte);
    case 0x81:
        return op32 ? decode_group<uint32_t>(d, c, GROUP1, GroupImm::Full)
                    : decode_group<uint16_t>(d, c, GROUP1, GroupImm::Full);
    case 0x83:
        return op32 ? decode_group<uint32_t>(d, c, GROUP1, GroupImm::SignedByte)
                    : decode_group<uint16_t>(d, c, GROUP1, GroupImm::SignedByte);
    case 0xC0: return decode_group<uint8_t>(d, c, GROUP2_BY_COUNT, GroupImm::Byte);
    case 0xC1:
        return op32 ? decode_group<uint32_t>(d, c, GROUP2_BY_COUNT, GroupImm::Byte)
                    : decode_group<uint16_t>(d, c, GROUP2_BY_COUNT, GroupImm::Byte);
    case 0xD0: return decode_group<uint8_t>(d, c, GROUP2_BY_ONE, GroupImm::One);
    case 0xD1:
        return op32 ? decode_group<uint32_t>(d, c, GROUP2_BY_ONE, GroupImm::One)
                    : decode_group<uint16_t>(d, c, GROUP2_BY_ONE, GroupImm::One);
    case 0xD2: return decode_group<uint8_t>(d, c, GROUP2_BY_COUNT, GroupImm::Cl);
    case 0xD3:
        return op32 ? decode_group<uint32_t>(d, c, GROUP2_BY_COUNT, GroupImm::Cl)
                    : decode_group<uint16_t>(d, c, GROUP2_BY_COUNT, GroupImm::Cl);
    default: return false;
    }
}

// ---- Ordinary handlers inside a block ------------------------------------------------------

// Instructions that never move EIP but by their own length, nor change the
// code segment or its sizes, run their ordinary handler from a record that
// knows their whole length, so the block goes on after them. What follows
// the opcode: nothing, a ModR/M operand, immediates.
enum Inline : uint8_t {
    IN_NONE,     // not run inline
    IN_BARE,     // the opcode alone
    IN_MODRM,    // ModR/M operand
    IN_MODRM_I8, // ModR/M operand, imm8
    IN_MODRM_IV, // ModR/M operand, imm16/32 by the operand size
    IN_I8,       // imm8
    IN_IV,       // imm16/32 by the operand size
    IN_I16_I8,   // ENTER
    IN_GROUP3,   // F6/F7: TEST takes an immediate, the others none
    IN_GROUP5,   // FF: INC, DEC, PUSH only
    IN_STRING,   // a string instruction, not repeated
    IN_WRITES = 0x80, // may store (always, or with a memory operand for ModR/M forms)
};
constexpr auto kInline = [] {
    std::array<uint8_t, 256> t{};
    for (uint32_t op : {0x06, 0x0E, 0x16, 0x1E, 0x9C}) t[op] = IN_BARE | IN_WRITES; // pushes
    for (uint32_t op : {0x07, 0x17, 0x1F, 0x27, 0x2F, 0x37, 0x3F, 0x98, 0x99, 0x9D, 0x9E, 0x9F, 0xC9,
                        0xD6, 0xD7, 0xF5, 0xF8, 0xF9, 0xFA, 0xFC, 0xFD})
        t[op] = IN_BARE;
    for (uint32_t op = 0x91; op < 0x98; op++) t[op] = IN_BARE; // XCHG (90 is the BIOS's NOP)
    for (uint32_t op : {0x62, 0x8E, 0xC4, 0xC5}) t[op] = IN_MODRM;
    for (uint32_t op : {0x86, 0x87, 0x8C, 0x8F, 0xFE}) t[op] = IN_MODRM | IN_WRITES;
    t[0x68] = IN_IV | IN_WRITES;
    t[0x6A] = IN_I8 | IN_WRITES;
    t[0x69] = IN_MODRM_IV;
    t[0x6B] = IN_MODRM_I8;
    t[0xC8] = IN_I16_I8 | IN_WRITES;
    t[0xD4] = t[0xD5] = IN_I8;
    t[0xF6] = t[0xF7] = IN_GROUP3 | IN_WRITES;
    t[0xFF] = IN_GROUP5 | IN_WRITES;
    // String instructions without REP (a REP prefix leaves them to the REP driver).
    for (uint32_t op : {0xA4, 0xA5, 0xAA, 0xAB}) t[op] = IN_STRING | IN_WRITES; // MOVS, STOS
    for (uint32_t op : {0xA6, 0xA7, 0xAC, 0xAD, 0xAE, 0xAF}) t[op] = IN_STRING; // CMPS, LODS, SCAS
    return t;
}();
// The same after 0F.
constexpr auto kInline0f = [] {
    std::array<uint8_t, 256> t{};
    for (uint32_t op = 0x40; op < 0x50; op++) t[op] = IN_MODRM;              // CMOVcc
    for (uint32_t op = 0x90; op < 0xA0; op++) t[op] = IN_MODRM | IN_WRITES; // SETcc
    for (uint32_t op = 0xC8; op < 0xD0; op++) t[op] = IN_BARE;              // BSWAP
    for (uint32_t op : {0xA3, 0xAF, 0xBC, 0xBD}) t[op] = IN_MODRM;
    for (uint32_t op : {0xA5, 0xAB, 0xAD, 0xB3, 0xBB, 0xB0, 0xB1, 0xC0, 0xC1}) t[op] = IN_MODRM | IN_WRITES;
    for (uint32_t op : {0xA4, 0xAC, 0xBA}) t[op] = IN_MODRM_I8 | IN_WRITES;
    return t;
}();

// The whole length of an instruction the table runs inline, from the
// opcode on (the cursor after it); false when it is not one of them or its
// bytes run past the eight the cache looks at. `writes` tells whether it
// may store.
bool decode_inline(const DecodedInsn &prefixes, Cursor &c, uint32_t op, bool &writes) {
    const bool op32 = prefixes.state[0];
    uint32_t shape = kInline[op];
    if (op == 0x0F) {
        if (!c.fits(1)) return false;
        const uint32_t second = c.u8();
        // Only where no prefix selects another map.
        if (prefixes.state[2] || (op32 != cpu_state.default_op32 && opcode_table_660f[second])) return false;
        shape = kInline0f[second];
    }
    if ((shape & ~IN_WRITES) == IN_NONE) return false;
    writes = shape & IN_WRITES;
    const uint32_t imm_v = op32 ? 4 : 2;
    uint32_t imm = 0;
    switch (shape & ~IN_WRITES) {
    case IN_BARE: return true;
    case IN_STRING: return !prefixes.state[2];
    case IN_I8: return c.fits(1) && (c.at += 1);
    case IN_IV: return c.fits(imm_v) && (c.at += imm_v);
    case IN_I16_I8: return c.fits(3) && (c.at += 3);
    case IN_MODRM_I8: imm = 1; break;
    case IN_MODRM_IV: imm = imm_v; break;
    default: break;
    }
    if (!c.fits(1)) return false;
    const uint32_t m = c.b[c.at];
    const uint32_t col = (m >> 3) & 7;
    switch (shape & ~IN_WRITES) {
    case IN_GROUP3:
        if (col < 2) imm = op == 0xF6 ? 1 : imm_v;
        writes = col == 2 || col == 3; // NOT, NEG
        break;
    case IN_GROUP5:
        if (col == 2 || col == 3 || col == 4 || col == 5 || col == 7) return false; // transfers, #UD
        break;
    default: break;
    }
    c.at++;
    if (m < 0xC0) {
        DecodedInsn scratch = prefixes;
        if (!decode_memory(scratch, c, m)) return false;
    } else if (!(op == 0xFF && col == 6)) {
        writes = false; // a register operand
    }
    if (!c.fits(imm)) return false;
    c.at += imm;
    return true;
}

constexpr uint32_t kMaxCachedPrefixes = 4;

// The state a prefix byte leaves; false for LOCK and FWAIT, which the
// interpreter handles.
bool apply_prefix(uint8_t *state, uint32_t op) {
    uint32_t seg;
    switch (op) {
    case 0x66: state[0] = !cpu_state.default_op32; return true;
    case 0x67: state[1] = !cpu_state.default_addr32; return true;
    case 0xF2:
    case 0xF3: state[2] = uint8_t(op); return true;
    case 0x26: seg = SEG_ES; break;
    case 0x2E: seg = SEG_CS; break;
    case 0x36: seg = SEG_SS; break;
    case 0x3E: seg = SEG_DS; break;
    case 0x64: seg = SEG_FS; break;
    case 0x65: seg = SEG_GS; break;
    default: return false;
    }
    state[3] = 1;
    std::memcpy(&state[4], &seg, 4);
    return true;
}

// Decodes the instruction whose first eight bytes are `b` into `d`; returns
// how many of those bytes the decoding depends on (never more than the
// record's length: the next record starts there).
uint32_t decode_insn(DecodedInsn &d, const uint8_t *b) {
    d = {};
    std::memcpy(d.state, &cpu_state.default_op32, 8);
    Cursor c{b, 0};
    uint32_t op;
    for (;;) {
        op = c.u8();
        if (!(opcode_info[op] & OPINFO_PREFIX)) break;
        if (c.at > kMaxCachedPrefixes || !apply_prefix(d.state, op)) {
            // Whatever follows these prefixes, the interpreter runs them.
            d.run = cpu_decoded_interpret;
            d.flow = DECODED_MOVES_EIP | DECODED_ORDINARY;
            return c.at;
        }
    }
    uint8_t prefix_state[8];
    std::memcpy(prefix_state, d.state, 8);
    const uint32_t opcode_end = c.at;
    if (decode_form(d, c, op)) {
        d.len = uint8_t(c.at);
        return c.at;
    }
    // The ordinary handler reads everything after the opcode itself.
    d = {};
    std::memcpy(d.state, prefix_state, 8);
    d.imm = op;
    d.disp = opcode_end;
    c.at = opcode_end;
    bool writes = false;
    if (decode_inline(d, c, op, writes)) {
        d.len = uint8_t(c.at);
        d.flow = writes ? DECODED_WRITES : 0;
        d.run = cpu_decoded_generic;
        return c.at;
    }
    d.len = uint8_t(opcode_end);
    d.flow = DECODED_MOVES_EIP | DECODED_ORDINARY;
    d.run = (d.state[2] && (opcode_info[op] & OPINFO_REP)) ? cpu_decoded_rep : cpu_decoded_generic;
    return opcode_end;
}

} // namespace

namespace cpu_decoded_detail {

DecodedBlock *build(DecodedBlock *old, const uint8_t *host, uint32_t key, uint32_t eip) {
    // A link to the empty block never matches.
    static DecodedBlock none;
    static DecodedInsn insn[kDecodedBlockInsns + 1];
    uint32_t at = 0, used = 0, n = 0;
    for (;;) {
        DecodedInsn &d = insn[n++];
        used = std::max(used, at + decode_insn(d, host + at));
        at += d.len;
        if (d.flow & DECODED_MOVES_EIP) break;
        // The next instruction's first eight bytes must be in the window
        // that showed this one's.
        const uint32_t w = eip + at - cpu_code_window.start;
        if (n == kDecodedBlockInsns || at >= kDecodedBlockBytes || uint64_t(w) + 8 > cpu_code_window.size) {
            // A cut block ends in a record that only sets EIP.
            DecodedInsn &end = insn[n++];
            end = {};
            end.run = fall_through;
            end.flow = DECODED_MOVES_EIP;
            break;
        }
    }
    // The header, the records, then the bytes. A record stands for at most
    // eight bytes, so eight a record hold the bytes of any block (and the
    // eight-byte compare of a short one).
    const size_t bytes = sizeof(DecodedBlock) + (8 + sizeof(DecodedInsn)) * n;
    DecodedBlock *b = old;
    if (!old || bytes > size_t(old->room) * 8) {
        if (arena_used + bytes > kArenaBytes) cpu_decode_cache_flush(); // `old` goes too
        else if (old) old->host = nullptr; // links to it look the block up again
        b = ::new (static_cast<void *>(arena + arena_used)) DecodedBlock{};
        b->room = uint8_t(bytes / 8);
        arena_used += bytes;
    }
    b->insn = reinterpret_cast<DecodedInsn *>(b + 1);
    b->code = reinterpret_cast<uint8_t *>(b->insn + n);
    std::copy(insn, insn + n, b->insn);
    b->host = host;
    b->key = key;
    b->link[0] = b->link[1] = &none;
    b->count = uint8_t(n);
    b->check = uint16_t(used);
    b->beyond = uint8_t((64 - 8 * used) & 63);
    forget_patched(b);
    std::memcpy(b->code, host, used);
    return b;
}

// Names `b`, which took the place of `old` (or of nothing), in its `set`
// of the table.
static void name(DecodedWay *set, DecodedBlock *old, DecodedBlock *b) {
    uint32_t w = 0;
    while (w < kWays && !(old && set[w].block == old))
        w++;
    if (w == kWays) {
        uint8_t &way = next_way[(set - ways) / kWays];
        w = way;
        way = uint8_t((way + 1) % kWays);
    }
    set[w] = {b->host, b};
}

DecodedBlock *miss(DecodedWay *set, const uint8_t *host, uint32_t key, uint32_t eip) {
    DecodedBlock *b = build(nullptr, host, key, eip);
    name(set, nullptr, b);
    return b;
}

// A field's bytes (`v`, already cut to its size) widened as its code says.
static inline uint32_t widen(uint8_t code, uint32_t v) {
    if (code & DecodedField::kSignedByte) v = uint32_t(int32_t(int8_t(v)));
    if (code & DecodedField::kWord) v &= 0xFFFF;
    return v;
}
// The field `code` names holds the bytes [lo, hi) of its instruction.
static inline bool holds(uint8_t code, uint32_t lo, uint32_t hi) {
    const uint32_t at = code & 7;
    return code && lo >= at && hi <= at + (1u << ((code >> 3) & 3));
}

// Reloads a record's field (`code` says where it lies in `insn`, the
// instruction's bytes) when the changed bytes [lo, hi) all lie inside it.
static inline bool reload(uint8_t code, uint32_t &value, const uint8_t *insn, uint32_t lo, uint32_t hi) {
    if (!holds(code, lo, hi)) return false;
    const uint32_t at = code & 7, size = 1u << ((code >> 3) & 3);
    uint32_t v = insn[at];
    if (size == 2) v |= uint32_t(insn[at + 1]) << 8;
    if (size == 4) std::memcpy(&v, insn + at, 4);
    value = widen(code, v);
    return true;
}

// `b`'s record `at` bytes in had its field `code` (its imm or disp, `value`)
// reloaded: remembered for the next time.
static void remember_field(const DecodedBlock &b, uint32_t at, uint8_t code, uint32_t *value) {
    const uint32_t n = b.check, bytes = 1u << ((code >> 3) & 3), first = at + (code & 7);
    PatchedField &m = patched_field(&b);
    m.block = &b;
    m.value = value;
    m.whole = n <= 8;
    m.lo = uint8_t(m.whole ? 0 : std::min(first, n - 8));
    m.shift = uint8_t(8 * (first - m.lo));
    m.keep = ~(((uint64_t(1) << (8 * bytes)) - 1) << m.shift);
    if (n < 8) m.keep &= ~uint64_t(0) >> (64 - 8 * n);
    m.up = uint8_t(32 - 8 * bytes);
    m.mask = (code & DecodedField::kWord) ? 0xFFFF : (code & DecodedField::kSignedByte) ? ~0u : ~0u >> m.up;
    m.first = uint8_t(first);
    m.last = uint8_t(first + bytes);
}
// The remembered field's value in `now`, the eight bytes at its `lo`.
static inline uint32_t field_value(const PatchedField &m, uint64_t now) {
    return uint32_t(int32_t(uint32_t(now >> m.shift) << m.up) >> m.up) & m.mask;
}
// The remembered field of `b` taken in from `host`: its value, and its
// bytes in the block's copy (both from the same bytes, so the record and the
// copy agree whatever else changed).
static inline void take_field(DecodedBlock &b, const PatchedField &m, const uint8_t *host) {
    const uint64_t now = load64(host + m.lo), was = load64(b.code + m.lo);
    *m.value = field_value(m, now);
    const uint64_t merged = (was & m.keep) | (now & ~m.keep);
    std::memcpy(b.code + m.lo, &merged, 8);
}

// Decodes `r` again from `insn`; false when it no longer keeps its length
// and its place (ending the block or not).
[[gnu::noinline]] static bool decode_again(DecodedInsn &r, const uint8_t *insn) {
    DecodedInsn d;
    const uint32_t used = decode_insn(d, insn);
    if (d.len != r.len || used != d.len || (d.flow & DECODED_MOVES_EIP) != (r.flow & DECODED_MOVES_EIP)) return false;
    r = d;
    return true;
}

// The changed bytes among [lo, hi) of the block, eight at a time (the last
// eight overlapping; a short block masked: at least eight bytes at `host`
// are readable, and its copy has room for eight): [first, last), empty
// when none changed.
static inline void changed_range(const DecodedBlock &b, uint32_t lo, uint32_t hi, uint32_t &first, uint32_t &last) {
    const uint32_t n = b.check;
    hi = std::min(hi, n);
    first = n;
    last = 0;
    for (uint32_t i = lo; i < hi; i += 8) {
        const uint32_t at = i + 8 <= n ? i : n >= 8 ? n - 8 : 0;
        const uint64_t x = changed_at(b, at);
        if (!x) continue;
        first = std::min<uint32_t>(first, at + uint32_t(__builtin_ctzll(x)) / 8);
        last = std::max<uint32_t>(last, at + 8 - uint32_t(__builtin_clzll(x)) / 8);
    }
}

// The common case of code that patches itself: the changed bytes [first,
// last) lie in one record's immediate or displacement, which is reloaded.
static inline bool reload_one(DecodedBlock &b, uint32_t first, uint32_t last) {
    const uint8_t *host = b.host;
    DecodedInsn *r = b.insn;
    for (uint32_t i = 0, at = 0; i < b.count && r->len; i++, at += r->len, ++r) {
        if (at + r->len <= first) continue;
        if (last > at + r->len) return false;
        if (reload(r->imm_at, r->imm, host + at, first - at, last - at)) remember_field(b, at, r->imm_at, &r->imm);
        else if (reload(r->disp_at, r->disp, host + at, first - at, last - at))
            remember_field(b, at, r->disp_at, &r->disp);
        else return false;
        for (uint32_t j = first; j < last; j++)
            b.code[j] = host[j];
        return true;
    }
    return false;
}

// Brings the records whose bytes in [first, last) changed up to date, when
// each keeps its length and its place (ending the block or not): a changed
// immediate, displacement or jump offset is reloaded, any other change
// decodes its record again. False when the block's shape changed.
static bool patch(DecodedBlock &b, uint32_t first, uint32_t last) {
    const uint8_t *host = b.host;
    DecodedInsn *r = b.insn, *const end = b.insn + b.count;
    for (uint32_t at = 0; r != end && at < last; at += r->len, ++r) {
        if (r->len == 0 || at + r->len <= first) {
            if (r->len == 0 && r->run != fall_through) return false; // the interpreter's prefixes
            continue;
        }
        const uint32_t from = std::max(first, at) - at, to = std::min(last, at + r->len) - at;
        if (!reload(r->imm_at, r->imm, host + at, from, to) && !reload(r->disp_at, r->disp, host + at, from, to)) {
            forget_patched(&b);
            if (!decode_again(*r, host + at)) return false;
        }
    }
    for (uint32_t i = first; i < last; i++)
        b.code[i] = host[i];
    return true;
}

// `b` with its changed bytes [first, last) taken in, each record in its
// place; false when its shape changed.
[[gnu::always_inline]] static inline bool take_in(DecodedBlock &b, uint32_t first, uint32_t last) {
    return first >= last || reload_one(b, first, last) || patch(b, first, last);
}
// `b` decoded again from the code at `host` (CS:`eip`), named in the table
// when it had to move.
static DecodedBlock *rebuild(DecodedBlock *b, const uint8_t *host, uint32_t key, uint32_t eip) {
    DecodedBlock *again = build(b, host, key, eip);
    if (again != b) name(set_of(host), b, again);
    return again;
}

// A block of at most eight bytes whose changed bytes lie in one record's
// immediate or displacement: the value read out of the eight bytes compared
// (`now`), and the field remembered for the next time.
static bool reload_short(DecodedBlock &b, uint64_t now) {
    const uint32_t n = b.check;
    // Shifted up so that the bytes beyond the block drop out.
    const uint64_t x = (now ^ load64(b.code)) << b.beyond;
    if (!x) return false;
    const uint32_t first = uint32_t(__builtin_ctzll(x)) / 8 - (8 - n);
    const uint32_t last = n - uint32_t(__builtin_clzll(x)) / 8;
    DecodedInsn *r = b.insn, *const end = r + b.count;
    uint32_t at = 0;
    while (r != end && r->len && at + r->len <= first)
        at += r->len, ++r;
    if (r == end || !r->len) return false;
    const uint32_t lo = first - at, hi = last - at;
    uint8_t code = r->imm_at;
    uint32_t *value = &r->imm;
    if (!holds(code, lo, hi)) code = r->disp_at, value = &r->disp;
    if (!holds(code, lo, hi)) return false;
    remember_field(b, at, code, value);
    *value = field_value(patched_field(&b), now);
    return true;
}

// The whole way: every changed record decoded again in its place, or the
// block decoded again.
[[gnu::noinline]] static DecodedBlock *refresh_whole(DecodedBlock *b, const uint8_t *host, uint32_t key, uint32_t eip,
                                                     uint64_t window_left) {
    if (b->check <= window_left) {
        // A longer block whose field reloaded last time was patched again.
        const PatchedField &m = patched_field(b);
        if (m.block == b && !m.whole) {
            take_field(*b, m, host);
            if (intact(*b, host)) return b;
        }
        if (b->check <= 8 && reload_short(*b, load64(host))) {
            std::memcpy(b->code, host, 8);
            return b;
        }
        uint32_t first, last;
        changed_range(*b, 0, b->check, first, last);
        if (take_in(*b, first, last)) return b;
    }
    return rebuild(b, host, key, eip);
}

// A routine patched before each call (a constant, an address) comes here on
// every entry: when only the field reloaded last time changed, this costs
// about the field reload and the compare (a short block's without a call or
// a stack frame).
DecodedBlock *refresh(DecodedBlock *b, const uint8_t *host, uint32_t key, uint32_t eip, uint64_t window_left) {
    const PatchedField &m = patched_field(b);
    // (A short block lies within the eight bytes the window holds.)
    if (m.block == b && m.whole) {
        const uint64_t now = load64(host);
        if (((now ^ load64(b->code)) & m.keep) == 0) {
            *m.value = field_value(m, now);
            // (The copy has room for eight bytes; those beyond the block
            // are never compared.)
            std::memcpy(b->code, &now, 8);
            return b;
        }
    }
    return refresh_whole(b, host, key, eip, window_left);
}

// The whole way for a running block: changed records decoded again in
// their places, or the block decoded again.
[[gnu::noinline]] static DecodedResume redecode_whole(DecodedBlock *b, const DecodedInsn *done, uint32_t start,
                                                      uint32_t key, uint32_t offset, uint32_t first, uint32_t last,
                                                      bool exact) {
    if (!exact) changed_range(*b, first, last, first, last);
    // Records that keep their places: the next one is where it was.
    if (take_in(*b, first, last)) return {b, done + 1};
    DecodedBlock *again = rebuild(b, b->host, key, start);
    uint32_t at = 0;
    for (uint32_t i = 0; i < again->count; at += again->insn[i++].len)
        if (at == offset) return {again, &again->insn[i]};
    return {again, nullptr};
}

DecodedResume redecode(DecodedBlock *b, const DecodedInsn *done, uint32_t start, uint32_t key, uint32_t offset,
                       uint32_t first, uint32_t last, bool exact) {
    // The field reloaded last time, patched again: a loop that patches its
    // own constant comes here every pass.
    const PatchedField &m = patched_field(b);
    if (exact && m.block == b && first >= m.first && last <= m.last) {
        take_field(*b, m, b->host);
        return {b, done + 1};
    }
    return redecode_whole(b, done, start, key, offset, first, last, exact);
}

} // namespace cpu_decoded_detail
