#pragma once
// The decoded-instruction cache: the first time the slice loop meets a
// stretch of guest code it decodes it once into a block of records (handler,
// prefix state, length, resolved register operands, address form,
// displacement, immediate), and later runs call the records' handlers one
// after another without looking at prefixes, tables or ModR/M bytes again.
//
// A block starts where the loop found it and ends after a control transfer,
// after an instruction the cache leaves to its ordinary handler, before an
// instruction whose first eight bytes are not inside the code window, or at
// a size cap. Blocks are found by the host address of their first byte (the
// code window's view of CS:EIP) and the code segment's default sizes, in a
// four-way set-associative table; the blocks themselves (header, bytes,
// records) lie one after another in an arena that is emptied (with every
// block) when it fills. While a block runs, the lines of the blocks that
// followed it last time are fetched. A block keeps a
// copy of exactly the bytes its records were decoded from (a variable right
// after a RET is not part of the block), and entering it first compares
// them with the bytes now in memory: code written since (by the guest, by
// DMA, by the BIOS, by a test) or a page remapped under the window simply
// decodes again. Inside a block only the block's own stores can change its
// code, so after a record that writes memory where its code lies (or
// somewhere the record cannot tell) the block is compared again before the
// next record runs, decoded again in place if it changed, and a block that
// loops back to its own start is trusted for the next pass. Nothing else has
// to be told about guest writes, and no record is trusted without the bytes
// it stands for.
//
// Forms the cache decodes completely: the two-operand ALU forms (00-3F
// E,G, G,E and AL/AX/EAX,imm; TEST E,G and A8/A9), MOV E,G and G,E, MOV
// reg,imm and r/m,imm, MOV with a direct offset (A0-A3), LEA, MOVZX, MOVSX,
// INC/DEC reg, PUSH/POP reg, PUSHA/POPA, INC/DEC/NOT/NEG r/m, MUL/IMUL/
// DIV/IDIV r/m, IMUL r,r/m and r,r/m,imm, PUSH imm, CBW/CWDE, CWD/CDQ,
// LEAVE, the ALU and shift groups (80-83, C0 C1 D0-D3), Jcc
// rel8/rel16/rel32, JMP rel, near CALL rel and RET (imm16), near JMP and
// CALL r/m, LOOP/LOOPE/LOOPNE/JCXZ, and in real mode far CALL and JMP
// (direct and through memory), RETF, INT n and IRET (other modes, and
// frames that are not plain RAM at once, take the ordinary handler from the
// same records). Instructions that move EIP only by their
// length and leave the code segment alone (PUSH/POP of segment registers,
// PUSHF/POPF, XCHG, TEST imm, SETcc/CMOVcc, the bit
// tests, SHLD/SHRD, ENTER, LDS/LES, string instructions without REP,
// the flag and decimal instructions...) get a record with their whole length that runs the
// ordinary handler (which fetches its operands itself) and lets the block go
// on. Every other instruction gets a record that holds only its prefix state
// and opcode and runs the ordinary handler; that record ends its block.
// LOCK, FWAIT and more than four prefixes run through the interpreter.
//
// Handlers charge the interpreter's clocks and change state in the same
// order, so the slice, faults (restarting from prev_eip), interrupts taken
// between instructions and single-stepping (which runs the interpreter) see
// no difference. The straight-line records of a block leave EIP to the loop,
// which sets it before anything can look at it, and the forms decoded here
// read their prefix state from the record: only the handlers that call into
// the interpreter copy it into cpu_state. `cpu_decode_cache` off
// turns the cache off for comparison.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cpu/access.h"
#include "cpu/cpu_state.h"

struct DecodedInsn;
using DecodedHandler = void (*)(const DecodedInsn &);

// A memory operand's base and index register, by offset (see DecodedInsn).
struct DecodedBaseIndex {
    int32_t base;
    int32_t index;
};

struct DecodedInsn {
    DecodedHandler run;    // the handler
    uint8_t state[8];      // op32 addr32 rep_prefix seg_override ea_seg after the prefixes
    uint8_t len;           // bytes consumed (generic records: prefixes and opcode)
    uint8_t flow;          // DECODED_MOVES_EIP | DECODED_WRITES | DECODED_ORDINARY
    uint8_t scale;         // index shift
    uint8_t imm_at;        // where `imm` lies in the instruction (a DecodedField), or 0
    uint32_t disp;         // displacement, or the branch displacement
    uint32_t imm;          // immediate; generic records: the opcode
    uint32_t addr_mask;    // FFFFh or FFFFFFFFh
    // A record fits one host cache line, so registers are named by their
    // byte offset from cpu_state.regs where a pointer does not fit: the
    // memory operand's base and index register (an operand without one
    // names a zero word elsewhere, whence their width) and the reg-field
    // register. Forms without a memory operand hold their r/m register (or
    // the opcode's register) by its address instead.
    union {
        DecodedBaseIndex mem;
        void *rm;
    };
    uint8_t reg;
    uint8_t disp_at;       // where `disp` lies in the instruction (a DecodedField), or 0
    // The memory operand's last page: its linear address, the host address
    // of its first byte for this record's kind of access, and the
    // cpu_host_epoch it is good for.
    mutable uint32_t memo_page;
    union {
        mutable uint8_t *memo_host;
        void *aux; // a group member, which reaches its memory operand itself
    };
    mutable uint64_t memo_epoch;
};
static_assert(sizeof(DecodedInsn) == 64, "a record is one host cache line");

// The handler sets EIP itself (branches, ordinary handlers): the record ends
// its block.
inline constexpr uint8_t DECODED_MOVES_EIP = 1;
// The handler may store to memory: where it stored is checked against the
// block's code before the next record runs.
inline constexpr uint8_t DECODED_WRITES = 2;
// The ordinary handler or the interpreter runs it: it may have changed
// anything, memory and the code segment's sizes included.
inline constexpr uint8_t DECODED_ORDINARY = 4;

// Where a record's immediate or displacement came from, so that a store
// into those bytes alone (code that patches its own constants, jump
// offsets or addresses) reloads the field instead of decoding again: the
// offset in the instruction (1-7), the size, and how the bytes were widened.
namespace DecodedField {
inline constexpr uint8_t kSize2 = 1 << 3;
inline constexpr uint8_t kSize4 = 2 << 3;
inline constexpr uint8_t kSignedByte = 1 << 5; // a byte sign-extended
inline constexpr uint8_t kWord = 1 << 6;       // then cut to 16 bits
} // namespace DecodedField

inline constexpr uint32_t kDecodedBlockInsns = 16;
inline constexpr uint32_t kDecodedBlockBytes = 64; // the last record starts below this

// A block: its header, then its records, then the copy of its bytes, one
// after another in the cache's arena, so that a short block takes little
// room and the loop finds all of it in a few neighbouring host cache lines.
// A block the table no longer names (its way was given to another) still
// stands for its bytes; one decoded again elsewhere loses its tag.
struct DecodedBlock {
    const uint8_t *host;   // tag: host address of the first byte, null when dropped
    uint16_t key;          // default_op32 | default_addr32 << 8 when decoded
    uint16_t check;        // bytes decoded from, compared on entry
    uint8_t count;         // records
    uint8_t room;          // its arena space in eight-byte units (a re-decoding may fit in place)
    uint8_t beyond;        // a short block: its eight-byte compare drops the bytes past it, 64 - 8 x check bits
    DecodedBlock *link[2]; // the block last run after this one: fall-through, branch
    DecodedInsn *insn;     // the records (+ the fall-through record of a cut block), right after the header
    uint8_t *code;         // the bytes decoded from (room for eight a record), after the records
};
// A way of the table: the host address a block starts at, and the block.
struct DecodedWay {
    const uint8_t *host;
    DecodedBlock *block;
};

// The switch (on by default).
extern bool cpu_decode_cache;

// Forgets every block (O(1) per block): opcode tables rebuilt, CPU reset.
void cpu_decode_cache_flush();

namespace cpu_decoded_detail {
// Blocks in sets of kWays, found by a hash of the host address.
inline constexpr uint32_t kWays = 4;
inline constexpr uint32_t kSetBits = 12;
inline constexpr uint32_t kBlocks = kWays << kSetBits;
extern DecodedWay ways[kBlocks];
// Counts the times the arena was emptied: a block held across a call that
// may decode is gone when it moved.
extern uint32_t generation;
// Where the last writing record stored (the host address), or null when it
// does not know (a store through the memory handlers or the paging unit).
extern const uint8_t *stored;
// Decodes the block at CS:`eip`, whose first byte is at `host`, in place of
// `old` when it fits there, else in fresh arena space (then `old`, if any,
// is dropped); returns the block.
DecodedBlock *build(DecodedBlock *old, const uint8_t *host, uint32_t key, uint32_t eip);
// `b` was decoded from other bytes at `host`, of which the code window
// holds `window_left` (eight at least): only the changed records are
// decoded again when the rest stands, else the whole block; returns the
// block (moved when it had to be decoded again and did not fit).
DecodedBlock *refresh(DecodedBlock *b, const uint8_t *host, uint32_t key, uint32_t eip, uint64_t window_left);
// The way of `set` a new block at `host` takes, decoded there.
DecodedBlock *miss(DecodedWay *set, const uint8_t *host, uint32_t key, uint32_t eip);

inline uint32_t current_key() {
    uint16_t defaults;
    std::memcpy(&defaults, &cpu_state.default_op32, 2);
    return defaults;
}
inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
// The block's bytes are still the ones at `host`, of which at least eight
// are readable (the code window holds them).
inline bool intact(const DecodedBlock &b, const uint8_t *host) {
    const uint32_t n = b.check;
    // A short block: the eight bytes shifted up until those beyond it drop out.
    if (n <= 8) return ((load64(host) ^ load64(b.code)) << b.beyond) == 0;
    for (uint32_t i = 0; i + 8 < n; i += 8)
        if (load64(host + i) != load64(b.code + i)) return false;
    return load64(host + n - 8) == load64(b.code + n - 8);
}
// The eight of the block's bytes a store of at most four bytes at `at`
// (which starts less than eight bytes before the block, or inside it) can
// have reached: their offset in the block.
inline uint32_t near_store(const DecodedBlock &b, const uint8_t *at) {
    const uint32_t n = b.check;
    if (n <= 8 || at <= b.host) return 0;
    return std::min(uint32_t(at - b.host), n - 8);
}
// Which of those eight bytes (or of the whole of a short block) changed: a
// set byte of the result for each.
inline uint64_t changed_at(const DecodedBlock &b, uint32_t at) {
    const uint32_t n = b.check;
    const uint64_t x = load64(b.host + at) ^ load64(b.code + at);
    return n < 8 ? x & ((uint64_t(1) << (n * 8)) - 1) : x;
}
// The code window holds the block's bytes at `host`, `window_left` of which
// it holds (eight at least, so a short block fits), and they are intact.
inline bool intact_in_window(const DecodedBlock &b, const uint8_t *host, uint64_t window_left) {
    return (b.check <= 8 || b.check <= window_left) && intact(b, host);
}
// `b` stands for the code at `host`, `window_left` bytes of which the code
// window holds.
inline bool valid(const DecodedBlock &b, const uint8_t *host, uint32_t key, uint64_t window_left) {
    return b.host == host && b.key == key && intact_in_window(b, host, window_left);
}
inline DecodedWay *set_of(const uint8_t *host) {
    const uint64_t p = reinterpret_cast<uintptr_t>(host);
    return &ways[((p * 0x9E3779B97F4A7C15ull) >> (64 - kSetBits)) * kWays];
}
// The block at CS:`eip` (decoded now if need be), or null when the code
// window does not hold its first eight bytes.
inline DecodedBlock *block_at(uint32_t eip, uint32_t key) {
    const uint32_t d = eip - cpu_code_window.start;
    const uint64_t left = uint64_t(cpu_code_window.size) - d;
    if (uint64_t(d) + 8 > cpu_code_window.size) return nullptr;
    const uint8_t *host = cpu_code_window.host + d;
    DecodedWay *set = set_of(host);
    for (uint32_t w = 0; w < kWays; w++) {
        if (set[w].host != host) continue;
        DecodedBlock *b = set[w].block;
        if (b->key != key) continue;
        if (!intact_in_window(*b, host, left)) [[unlikely]]
            return refresh(b, host, key, eip, left);
        return b;
    }
    return miss(set, host, key, eip);
}
// After the record `done` changed the running block `b` (which starts at
// CS:`start`) within its bytes [first, last) (exactly those, or somewhere
// there): brings the block up to date once and returns it (moved, perhaps)
// with the record that starts `offset` bytes in, or null when none does
// (the loop then gives the instruction to the next entry).
struct DecodedResume {
    DecodedBlock *block;
    const DecodedInsn *insn;
};
DecodedResume redecode(DecodedBlock *b, const DecodedInsn *done, uint32_t start, uint32_t key, uint32_t offset,
                       uint32_t first, uint32_t last, bool exact);
} // namespace cpu_decoded_detail

// Runs blocks from CS:EIP on until the slice ends or no code window holds
// the next one (after a far transfer, a mode change, on a page the TLB does
// not hold, or near a window's end): a block on another page takes up the
// window remembered for it, or moves the window there; false when it could
// not start (the caller then interprets one instruction). The next block
// comes from the previous one's link, checked like any other.
inline bool cpu_decoded_run() {
    using namespace cpu_decoded_detail;
    uint32_t eip = cpu_state.eip;
    uint32_t key = current_key();
    DecodedBlock *b = block_at(eip, key);
    if (!b) return false;
    for (;;) {
        // (The records follow the header: their address needs no load.)
        const DecodedInsn *r = reinterpret_cast<const DecodedInsn *>(b + 1);
        const uint32_t start = eip;
        for (;;) {
            cpu_state.prev_eip = eip;
            r->run(*r);
            if (r->flow) [[unlikely]] {
                if (r->flow & DECODED_MOVES_EIP) break;
                // A store that may have reached this block's own code: the
                // rest of the block runs only if its bytes are unchanged, or
                // from the block decoded again.
                const uintptr_t at = reinterpret_cast<uintptr_t>(stored);
                if (!at || at + 8 - reinterpret_cast<uintptr_t>(b->host) < uintptr_t(b->check) + 8) {
                    const uint32_t d = start - cpu_code_window.start;
                    const uint32_t next = eip + r->len;
                    if (uint64_t(d) + 8 > cpu_code_window.size || b->host != cpu_code_window.host + d ||
                        b->check > uint64_t(cpu_code_window.size) - d) {
                        cpu_state.eip = next;
                        return true;
                    }
                    // The block was intact before the record: only the
                    // bytes a known store reached can differ now.
                    uint32_t first = 0, last = 0;
                    if (at) {
                        const uint32_t lo = near_store(*b, stored);
                        if (const uint64_t x = changed_at(*b, lo)) {
                            first = lo + uint32_t(__builtin_ctzll(x)) / 8;
                            last = lo + 8 - uint32_t(__builtin_clzll(x)) / 8;
                        }
                    } else if (!intact(*b, b->host)) {
                        last = b->check;
                    }
                    if (first < last) {
                        const DecodedResume again = redecode(b, r, start, key, next - start, first, last, at != 0);
                        b = again.block;
                        if (!again.insn) {
                            cpu_state.eip = next;
                            return true;
                        }
                        eip = next;
                        if (cpu_state.remain_clock <= 0) {
                            cpu_state.eip = eip & cpu_eip_mask();
                            return true;
                        }
                        r = again.insn;
                        continue;
                    }
                }
            }
            eip += r->len;
            if (cpu_state.remain_clock <= 0) [[unlikely]] {
                cpu_state.eip = eip & cpu_eip_mask();
                return true;
            }
            ++r;
        }
        const uint32_t fall = eip + r->len;
        if (cpu_state.remain_clock <= 0) return true;
        const uint32_t next = cpu_state.eip;
        if (!(r->flow & (DECODED_ORDINARY | DECODED_WRITES))) {
            // A loop that branches back to its own start: every store it
            // made was checked against its code, and nothing else ran.
            if (next == start) {
                eip = next;
                continue;
            }
        } else {
            key = current_key();
        }
        uint32_t d = next - cpu_code_window.start;
        if (uint64_t(d) + 8 > cpu_code_window.size) [[unlikely]] {
            // Another page: the window follows when no fetch there could
            // fault or walk the page tables.
            if (!cpu_code_window_recall(next)) return true;
            d = next - cpu_code_window.start;
        }
        const uint8_t *host = cpu_code_window.host + d;
        DecodedBlock *&link = b->link[next != fall];
        const uint64_t left = uint64_t(cpu_code_window.size) - d;
        DecodedBlock *to = link;
        if (!valid(*to, host, key, left)) [[unlikely]] {
            // The same block with other bytes (code patched since) is
            // brought up to date; anything else is looked up. The link is
            // kept unless the arena was emptied meanwhile (with `b`).
            const uint32_t now = generation;
            if (to->host == host && to->key == key) to = refresh(to, host, key, next, left);
            else to = block_at(next, key);
            if (!to) return true;
            if (generation == now) link = to;
        }
        b = to;
        eip = next;
        // The blocks likely next: their lines come in while this one runs.
        __builtin_prefetch(b->link[0]);
        __builtin_prefetch(b->link[1]);
    }
}

// Handlers the execution loop provides (cpu/exec.cpp): the ordinary handler
// of a generic record, the REP driver, and the whole interpreter.
void cpu_decoded_generic(const DecodedInsn &d);
void cpu_decoded_rep(const DecodedInsn &d);
void cpu_decoded_interpret(const DecodedInsn &d);
