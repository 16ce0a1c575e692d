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
// has to be told about guest writes, and the cache never outlives the
// memory it describes.
//
// Forms the cache decodes completely: the two-operand ALU forms (00-3F
// E,G and G,E, TEST E,G), MOV E,G and G,E, MOV reg,imm, INC/DEC reg, the
// ALU and shift groups (80-83, C0 C1 D0-D3), Jcc rel8. Every other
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
    uint32_t key;          // generation << 16 | default_op32 | default_addr32 << 8
    uint8_t state[8];      // op32 addr32 rep_prefix seg_override ea_seg after the prefixes
    DecodedHandler run;    // the handler
    void *aux;             // group member or other second handler
    void *reg;             // the reg-field register (pointer into cpu_state.regs)
    void *rm;              // the r/m register, or the opcode's register
    const uint32_t *base;  // memory operand: base register (or a zero)
    const uint32_t *index; // memory operand: index register (or a zero)
    uint32_t disp;         // displacement, or the branch displacement
    uint32_t imm;          // immediate; generic records: the opcode
    uint32_t addr_mask;    // FFFFh or FFFFFFFFh
    uint8_t scale;         // index shift
    uint8_t len;           // bytes consumed (generic records: prefixes and opcode)
};

// The switch (on by default).
extern bool cpu_decode_cache;

// Forgets every record (O(1)): opcode tables rebuilt, CPU reset.
void cpu_decode_cache_flush();

namespace cpu_decoded_detail {
inline constexpr uint32_t kEntries = 8192;
extern DecodedInsn cache[kEntries];
extern uint32_t generation;
// Fills `d` for the instruction at `host` (its first eight bytes `bytes`).
void decode(DecodedInsn &d, const uint8_t *host, uint64_t bytes, uint32_t key);

inline uint32_t current_key() {
    uint16_t defaults;
    std::memcpy(&defaults, &cpu_state.default_op32, 2);
    return generation << 16 | defaults;
}
} // namespace cpu_decoded_detail

// Runs the instruction at CS:EIP from its record; false when the code window
// does not cover its first eight bytes (the caller then interprets it).
inline bool cpu_decoded_step() {
    using namespace cpu_decoded_detail;
    const uint32_t eip = cpu_state.eip;
    const uint32_t d = eip - cpu_code_window.start;
    if (uint64_t(d) + 8 > cpu_code_window.size) return false;
    const uint8_t *host = cpu_code_window.host + d;
    const uintptr_t p = reinterpret_cast<uintptr_t>(host);
    DecodedInsn &rec = cache[(p ^ (p >> 13)) & (kEntries - 1)];
    uint64_t bytes;
    std::memcpy(&bytes, host, 8);
    const uint32_t key = current_key();
    if (rec.host != host || rec.key != key || ((bytes ^ rec.bytes) & rec.mask)) [[unlikely]]
        decode(rec, host, bytes, key);
    cpu_state.prev_eip = eip;
    std::memcpy(&cpu_state.op32, rec.state, 8);
    rec.run(rec);
    return true;
}

// Handlers the execution loop provides (cpu/exec.cpp): the ordinary handler
// of a generic record, the REP driver, and the whole interpreter.
void cpu_decoded_generic(const DecodedInsn &d);
void cpu_decoded_rep(const DecodedInsn &d);
void cpu_decoded_interpret(const DecodedInsn &d);
