#pragma once
// The x87 unit on the CPU test bus: real-mode code at 1000:0000, data at
// DS = 5000h, faults delivered to per-vector handlers (insn_fixture.h).
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "fpu_simd/float80.h"
#include "tests/cpu/insn_fixture.h"

namespace x87test {

using Code = std::vector<uint8_t>;

// Joins instruction byte strings into one program.
inline Code code(std::initializer_list<Code> parts) {
    Code out;
    for (const Code &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// `op` with a [disp16] memory operand and reg field `reg`.
inline Code mem(uint8_t op, uint8_t reg, uint16_t offset) {
    return {op, uint8_t(reg << 3 | 6), uint8_t(offset), uint8_t(offset >> 8)};
}

inline const Code kFninit = {0xDB, 0xE3};
inline Code fld64(uint16_t offset) {
    return mem(0xDD, 0, offset);
}

// Runs `program` from CS:0 to its end, or until a fault is delivered.
inline void run(const Code &program) {
    cpu_state.eip = 0;
    testbus::poke(insn::kCode, program);
    for (int guard = 0;
         guard < 256 && cpu_state.sreg[SEG_CS] == insn::kCodeSeg && cpu_state.eip < program.size(); guard++)
        testbus::step();
}

inline void put_bytes(uint32_t offset, const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++)
        memory_write8(insn::kData + offset + uint32_t(i), b[i]);
}
inline void put_double(uint32_t offset, double d) {
    put_bytes(offset, &d, 8);
}
inline void put_float(uint32_t offset, float f) {
    put_bytes(offset, &f, 4);
}
inline uint8_t data8(uint32_t offset) {
    return memory_read8(insn::kData + offset);
}
inline uint16_t data16(uint32_t offset) {
    return memory_read16(insn::kData + offset);
}
inline uint32_t data32(uint32_t offset) {
    return memory_read32(insn::kData + offset);
}
inline uint64_t data64(uint32_t offset) {
    return uint64_t(data32(offset + 4)) << 32 | data32(offset);
}

inline Float80 &st(uint32_t i) {
    return cpu_state.fpu_reg[(cpu_state.fpu_top + i) & 7];
}
inline uint32_t st_tag(uint32_t i) {
    return cpu_state.fpu_tag[(cpu_state.fpu_top + i) & 7];
}
// ST(i) as a double, narrowed to nearest whatever the unit's mode is.
inline double st_double(uint32_t i) {
    const uint8_t mode = float80_rounding_mode;
    float80_rounding_mode = FLOAT80_ROUND_NEAREST;
    const double d =
        std::bit_cast<double>(float80_to_float64(float80_make(st(i).sign_exponent, st(i).significand)));
    float80_rounding_mode = mode;
    return d;
}

// FNINIT, then the doubles pushed in order (the last one ends in ST(0)),
// loaded by the guest through FLD m64 from DS:F00h upwards.
inline void load_stack(std::initializer_list<double> values) {
    Code program = kFninit;
    uint16_t at = 0xF00;
    for (double v : values) {
        put_double(at, v);
        program = code({program, fld64(at)});
        at = uint16_t(at + 8);
    }
    run(program);
}

} // namespace x87test
