#pragma once
// One x87 register as it sits in the CPU record: the 64-bit significand
// (explicit integer bit), then sign and biased exponent. MMX registers alias
// the significand, which is why MMX code reads `significand` directly.
//
// The functions below are the x87 unit's arithmetic: IEEE 754 on the 80-bit
// extended format done in integers only, so that every host computes the same
// bits. Encodings, by exponent field E and significand S:
//   E = 0, S = 0          zero
//   E = 0, S != 0         denormal (value as if E were 1; bit 63 set is a
//                         pseudo-denormal, read by value)
//   E = 1..7FFEh          normal with bit 63 set, unnormal without (read by
//                         value, as if normalised)
//   E = 7FFFh             infinity when bits 0-62 are 0, else a NaN: quiet
//                         with bit 62 set, signalling with it clear
#include <cstddef>
#include <cstdint>

struct Float80 {
    uint64_t significand;   // bits 0-63 of the extended value; MMn when in MMX use
    uint16_t sign_exponent; // bit 15 sign, bits 0-14 biased exponent
    uint8_t unused[6];      // pad to 16 bytes so the register file stays aligned
};
static_assert(sizeof(Float80) == 16);
static_assert(offsetof(Float80, sign_exponent) == 8);

inline constexpr Float80 float80_make(uint16_t sign_exponent, uint64_t significand) {
    Float80 value{};
    value.significand = significand;
    value.sign_exponent = sign_exponent;
    return value;
}

// Rounding modes (the library's own numbering, not the x87 RC field).
enum : uint8_t {
    FLOAT80_ROUND_NEAREST = 0, // ties to even
    FLOAT80_ROUND_ZERO = 1,
    FLOAT80_ROUND_DOWN = 2, // toward negative infinity
    FLOAT80_ROUND_UP = 3,   // toward positive infinity
};

// Exception flags; the bit values are those of IEEE test data.
enum : uint8_t {
    FLOAT80_INEXACT = 0x01,
    FLOAT80_UNDERFLOW = 0x02,
    FLOAT80_OVERFLOW = 0x04,
    FLOAT80_DIVIDE_BY_ZERO = 0x08,
    FLOAT80_INVALID = 0x10,
};

// The default NaN, the result of an invalid operation without a NaN operand.
inline constexpr uint16_t FLOAT80_DEFAULT_NAN_SE = 0xFFFF;
inline constexpr uint64_t FLOAT80_DEFAULT_NAN_SIG = 0xC000000000000000ull;

// Process-wide state. The mode drives add, sub, mul, div, sqrt and the
// narrowing float conversions; the precision (significand bits kept: 64, 53
// or 24, the x87 precision-control choices) drives add, sub, mul, div and
// sqrt only, with the exponent range always the extended one. Operations
// only OR bits into the flag byte; tininess is detected after rounding, and
// underflow is raised only together with inexact (the masked x87 response).
extern uint8_t float80_rounding_mode;      // reset 0
extern uint8_t float80_rounding_precision; // reset 64; other values act as 64
extern uint8_t float80_exception_flags;    // reset 0

inline void float80_raise(uint8_t flags) { float80_exception_flags |= flags; }

// Rounds sign x (significand:extra) x 2^(exponent - 3FFFh - 63) to a Float80
// in the current mode and precision. `extra` holds the bits below the
// significand with a sticky bit at its bottom; a significand without bit 63
// is normalised first.
Float80 float80_round_pack(bool sign, int32_t exponent, uint64_t significand, uint64_t extra);

// The NaN result of a two-operand operation with at least one NaN operand
// (one-operand operations pass a zero as b).
Float80 float80_propagate_nan(Float80 a, Float80 b);

Float80 float80_add(Float80 a, Float80 b);
Float80 float80_sub(Float80 a, Float80 b);
Float80 float80_mul(Float80 a, Float80 b);
Float80 float80_div(Float80 a, Float80 b);
Float80 float80_sqrt(Float80 a);

// Rounds to an integral value in `mode`; with `exact` set a changed value
// raises inexact.
Float80 float80_round_to_int(Float80 a, uint8_t mode, bool exact);

Float80 float32_to_float80(uint32_t a);
Float80 float64_to_float80(uint64_t a);
uint32_t float80_to_float32(Float80 a);
uint64_t float80_to_float64(Float80 a);
Float80 int32_to_float80(int32_t a);
Float80 int64_to_float80(int64_t a);
// Out of range, infinities and NaNs give the integer indefinite (the most
// negative value) with invalid only.
int16_t float80_to_int16(Float80 a, uint8_t mode, bool exact);
int32_t float80_to_int32(Float80 a, uint8_t mode, bool exact);
int64_t float80_to_int64(Float80 a, uint8_t mode, bool exact);

// eq is quiet (invalid only for a signalling NaN) and compares encodings;
// lt signals invalid for any NaN.
bool float80_eq(Float80 a, Float80 b);
bool float80_lt(Float80 a, Float80 b);
bool float80_is_signaling_nan(Float80 a);
