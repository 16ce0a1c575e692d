#pragma once
// The decoded-instruction cache: each guest instruction the slice loop meets
// is decoded once into a record (handler, prefix state, length, resolved
// register operands, address form, displacement, immediate), and later runs
// call the record's handler without looking at prefixes, tables or ModR/M
// bytes again.
//
// Records are found by the host address of the instruction's first byte (the
// code window's view of CS:EIP) and the code segment's default sizes. A
// record keeps the bytes it was decoded from, and a run first compares them
// with the bytes now in memory: code that was written since (by the guest,
// by DMA, by the BIOS, by a test), a page remapped under the window or an
// instruction patched by the one before it simply decode again. So nothing
// has to be told about guest writes, and no record is ever trusted without
// the bytes it stands for. Group members found at decoding are dropped with
// the opcode tables (cpu_decode_cache_flush).
//
// Forms the cache decodes completely: the two-operand ALU forms (00-3F
// E,G and G,E, TEST E,G), MOV E,G and G,E, MOV reg,imm, INC/DEC reg, the
// ALU and shift groups (80-83, C0 C1 D0-D3), Jcc rel8, JMP rel. Every other
// instruction gets a record that holds only its prefix state and opcode and
// runs the ordinary handler, which fetches the rest itself. LOCK, FWAIT,
// more than four prefixes, and instructions whose first eight bytes are not
// all inside the code window run through the interpreter.
//
// Handlers charge the interpreter's clocks and change state in the same
// order, so the slice, faults (restarting from prev_eip), interrupts taken
// between instructions and single-stepping (which runs the interpreter) see
// no difference. `cpu_decode_cache` off turns the cache off for comparison.
#include <cstdint>
#include <cstring>

#include "cpu/access.h"
#include "cpu/cpu_state.h"

struct DecodedInsn;
using DecodedHandler = void (*)(const DecodedInsn &);

struct DecodedInsn {
    const uint8_t *host;   // tag: host address of the first byte
    uint64_t bytes;        // the bytes decoded from, under `mask`
    uint64_t mask;         // which of the eight bytes at `host` the decoding used
    uint32_t key;          // default_op32 | default_addr32 << 8 when decoded
    uint8_t len;           // bytes consumed (generic records: prefixes and opcode)
    uint8_t chains;        // a complete decoding (the code segment's sizes cannot change)
    uint8_t state[8];      // op32 addr32 rep_prefix seg_override ea_seg after the prefixes
    DecodedHandler run;    // the handler
    DecodedInsn *link[2];  // the record last run after this one: fall-through, branch
    void *aux;             // group member
    void *reg;             // the reg-field register (pointer into cpu_state.regs)
    void *rm;              // the r/m register, or the opcode's register
    const uint32_t *base;  // memory operand: base register (or a zero)
    const uint32_t *index; // memory operand: index register (or a zero)
    uint32_t disp;         // displacement, or the branch displacement
    uint32_t imm;          // immediate; generic records: the opcode
    uint32_t addr_mask;    // FFFFh or FFFFFFFFh
    uint8_t scale;         // index shift
};

// The switch (on by default).
extern bool cpu_decode_cache;

// Forgets every record (O(1)): opcode tables rebuilt, CPU reset.
void cpu_decode_cache_flush();

namespace cpu_decoded_detail {
inline constexpr uint32_t kEntries = 8192;
extern DecodedInsn cache[kEntries];
// Fills `d` for the instruction at `host` (its first eight bytes `bytes`).
void decode(DecodedInsn &d, const uint8_t *host, uint64_t bytes, uint32_t key);

inline uint32_t current_key() {
    uint16_t defaults;
    std::memcpy(&defaults, &cpu_state.default_op32, 2);
    return defaults;
}
inline bool matches(const DecodedInsn &d, const uint8_t *host, uint64_t bytes, uint32_t key) {
    return d.host == host && d.key == key && !((bytes ^ d.bytes) & d.mask);
}
// The record of the instruction at `host`, decoded now if need be.
inline DecodedInsn *find(const uint8_t *host, uint64_t bytes, uint32_t key) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(host);
    DecodedInsn *d = &cache[(p ^ (p >> 13)) & (kEntries - 1)];
    if (!matches(*d, host, bytes, key)) [[unlikely]]
        decode(*d, host, bytes, key);
    return d;
}
// The host address of the instruction at CS:`eip` when the code window
// holds its first eight bytes, else null.
inline const uint8_t *code_at(uint32_t eip) {
    const uint32_t d = eip - cpu_code_window.start;
    if (uint64_t(d) + 8 > cpu_code_window.size) return nullptr;
    return cpu_code_window.host + d;
}
} // namespace cpu_decoded_detail

// Runs instructions from their records, from CS:EIP on, until the slice
// ends or the code window does not cover the next one (after a far
// transfer, a mode change, or near the window's end); false when it could
// not start (the caller then interprets one instruction). The next record
// comes from the previous one's link, checked like any other.
inline bool cpu_decoded_run() {
    using namespace cpu_decoded_detail;
    uint32_t eip = cpu_state.eip;
    const uint8_t *host = code_at(eip);
    if (!host) return false;
    uint32_t key = current_key();
    uint64_t bytes;
    std::memcpy(&bytes, host, 8);
    DecodedInsn *rec = find(host, bytes, key);
    for (;;) {
        cpu_state.prev_eip = eip;
        std::memcpy(&cpu_state.op32, rec->state, 8);
        rec->run(*rec);
        if (cpu_state.remain_clock <= 0) return true;
        // An ordinary handler may have changed the code segment's sizes.
        if (!rec->chains) key = current_key();
        const uint32_t next = cpu_state.eip;
        host = code_at(next);
        if (!host) return true;
        std::memcpy(&bytes, host, 8);
        DecodedInsn *&link = rec->link[next != eip + rec->len];
        if (!matches(*link, host, bytes, key)) [[unlikely]]
            link = find(host, bytes, key);
        rec = link;
        eip = next;
    }
}

// Handlers the execution loop provides (cpu/exec.cpp): the ordinary handler
// of a generic record, the REP driver, and the whole interpreter.
void cpu_decoded_generic(const DecodedInsn &d);
void cpu_decoded_rep(const DecodedInsn &d);
void cpu_decoded_interpret(const DecodedInsn &d);
