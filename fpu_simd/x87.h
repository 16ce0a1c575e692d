#pragma once
// The x87 unit's shared steps: stack discipline, the coupling of the status
// word to the soft-float flag byte, and the memory operand helpers. Used by
// the escape handlers (x87.cpp) and the constant and transcendental
// operations (x87_math.cpp).
#include <cstdint>
#include <cstring>

#include "cpu/access.h"
#include "cpu/cpu_state.h"
#include "fpu_simd/float80.h"

namespace x87 {

// Status word bits.
inline constexpr uint16_t SW_IE = 0x0001, SW_DE = 0x0002, SW_ZE = 0x0004, SW_OE = 0x0008, SW_UE = 0x0010,
                          SW_PE = 0x0020, SW_SF = 0x0040, SW_ES = 0x0080, SW_C0 = 0x0100, SW_C1 = 0x0200,
                          SW_C2 = 0x0400, SW_C3 = 0x4000, SW_B = 0x8000;
// Fold masks: what an operation keeps of the status word around the flags.
inline constexpr uint16_t FOLD = 0xFFC2, FOLD_C1 = 0xFDC2, FOLD_C2 = 0xFBC2, FOLD_CC = 0xB8C2;

inline constexpr uint32_t TAG_VALID = 0, TAG_ZERO = 1, TAG_SPECIAL = 2, TAG_EMPTY = 3;

inline uint32_t phys(uint32_t i) {
    return (cpu_state.fpu_top + i) & 7;
}
inline Float80 &st(uint32_t i) {
    return cpu_state.fpu_reg[phys(i)];
}
inline uint32_t &tag(uint32_t i) {
    return cpu_state.fpu_tag[phys(i)];
}
inline void clear_c1() {
    cpu_state.fpu_status &= uint16_t(~SW_C1);
}

inline bool is_nan(const Float80 &v) {
    return (v.sign_exponent & 0x7FFF) == 0x7FFF && (v.significand << 1) != 0;
}

// The operand slot: a memory operand converted to 80 bits (tag always 0).
inline Float80 operand_slot(const Float80 &v) {
    Float80 slot{};
    slot.significand = v.significand;
    slot.sign_exponent = v.sign_exponent;
    std::memcpy(cpu_state.fpu_work, &slot, sizeof slot);
    return slot;
}

void push(const Float80 &v);
// The push of FPTAN and FSINCOS: overflow sets SF and C1 only, otherwise C1
// and C2 are cleared.
void push_partial(const Float80 &v);
void pop();
void mirror_flags();
void fold_flags(uint16_t mask);
// Status bits mapped back from the soft-float flag byte.
uint16_t folded_flags();
// C3 C2 C0 of ST(0) against `b` with tag `tag_b`.
void compare(const Float80 &a, uint32_t tag_a, const Float80 &b, uint32_t tag_b);

inline void record(uint32_t seg, uint32_t offset) {
    cpu_state.fpu_data_selector = uint16_t(seg);
    cpu_state.fpu_data_offset = offset;
}

// FLDCW and the environment loads: the control word (bit 15 dropped), RC and
// the soft-float rounding mode together.
void load_control(uint32_t value);
// The status word as every store of it shows it: TOP in bits 11-13, ES and
// B set exactly while an unmasked exception is pending (so FLDCW, FNCLEX or
// a loaded environment change them as they change what is pending).
void merge_status();
// The two-bit tag of a non-empty register, from its contents.
uint32_t content_tag(const Float80 &v);

// The D9 E4h-FFh operations; `rm` is the r/m field of the ModR/M byte.
void d9_math(uint32_t rm);

} // namespace x87

// Memory operand helpers: record the data pointer, then one checked access.
inline uint8_t fpu_operand_read8(uint32_t seg, uint32_t off) {
    x87::record(seg, off);
    return cpu_virtual_memory_read_b(seg, off);
}
inline uint16_t fpu_operand_read16(uint32_t seg, uint32_t off) {
    x87::record(seg, off);
    return cpu_virtual_memory_read_w(seg, off);
}
inline uint32_t fpu_operand_read32(uint32_t seg, uint32_t off) {
    x87::record(seg, off);
    return cpu_virtual_memory_read_d(seg, off);
}
inline uint64_t fpu_operand_read64(uint32_t seg, uint32_t off) {
    x87::record(seg, off);
    return cpu_virtual_memory_read_q(seg, off);
}
inline Float80 fpu_operand_read80(uint32_t seg, uint32_t off) {
    x87::record(seg, off);
    return cpu_virtual_memory_read_f80(seg, off);
}
inline uint32_t fpu_operand_read_f32(uint32_t seg, uint32_t off) {
    return fpu_operand_read32(seg, off);
}
inline uint64_t fpu_operand_read_f64(uint32_t seg, uint32_t off) {
    return fpu_operand_read64(seg, off);
}
inline void fpu_operand_write8(uint32_t seg, uint32_t off, uint8_t v) {
    x87::record(seg, off);
    cpu_virtual_memory_write_b(seg, off, v);
}
inline void fpu_operand_write16(uint32_t seg, uint32_t off, uint16_t v) {
    x87::record(seg, off);
    cpu_virtual_memory_write_w(seg, off, v);
}
inline void fpu_operand_write32(uint32_t seg, uint32_t off, uint32_t v) {
    x87::record(seg, off);
    cpu_virtual_memory_write_d(seg, off, v);
}
inline void fpu_operand_write64(uint32_t seg, uint32_t off, uint64_t v) {
    x87::record(seg, off);
    cpu_virtual_memory_write_q(seg, off, v);
}
inline void fpu_operand_write80(uint32_t seg, uint32_t off, const Float80 &v) {
    x87::record(seg, off);
    cpu_virtual_memory_write_f80(seg, off, v);
}
inline void fpu_operand_write_f32(uint32_t seg, uint32_t off, uint32_t v) {
    fpu_operand_write32(seg, off, v);
}
inline void fpu_operand_write_f64(uint32_t seg, uint32_t off, uint64_t v) {
    fpu_operand_write64(seg, off, v);
}
