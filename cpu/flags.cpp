/*
 * Builds the flag lookup tables: the 512-entry one at compile time, the 65536-entry one only when
 * cpu_build_szp_table16 runs, before which it reads as all zeros.
 */
#include "cpu/flags.h"

#include <array>
#include <bit>

#include "cpu/cpu_state.h"

namespace {

constexpr uint8_t parity(uint32_t value) {
    return (std::popcount(value & 0xFF) & 1) ? 0 : FLAG_PF;
}

constexpr std::array<uint8_t, 512> make_szp8() {
    std::array<uint8_t, 512> table{};
    for (uint32_t i = 0; i < 512; i++) {
        uint8_t f = parity(i);
        if (i & 0x80) f |= FLAG_SF;
        // Bit 8 is masked off, so index 100h (FFh + 1) gives ZF, PF and CF together.
        if ((i & 0xFF) == 0) f |= FLAG_ZF;
        if (i & 0x100) f |= FLAG_CF;
        table[i] = f;
    }
    return table;
}

} // namespace

constinit const std::array<uint8_t, 512> cpu_szp_table8 = make_szp8();

uint8_t cpu_szp_table16[65536];

void cpu_build_szp_table16() {
    for (uint32_t i = 0; i < 65536; i++) {
        uint8_t f = parity(i);
        if (i & 0x8000) f |= FLAG_SF;
        if (i == 0) f |= FLAG_ZF;
        cpu_szp_table16[i] = f;
    }
}
