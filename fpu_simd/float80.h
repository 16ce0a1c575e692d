#pragma once
// One x87 register as it sits in the CPU record: the 64-bit significand
// (explicit integer bit), then sign and biased exponent. MMX registers alias
// the significand, which is why MMX code reads `significand` directly.
#include <cstddef>
#include <cstdint>

struct Float80 {
    uint64_t significand;   // bits 0-63 of the extended value; MMn when in MMX use
    uint16_t sign_exponent; // bit 15 sign, bits 0-14 biased exponent
    uint8_t unused[6];      // pad to 16 bytes so the register file stays aligned
};
static_assert(sizeof(Float80) == 16);
static_assert(offsetof(Float80, sign_exponent) == 8);
