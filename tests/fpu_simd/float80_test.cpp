// The soft-float's edge cases, one table: result bits and flags exact.
#include <gtest/gtest.h>

#include <cstdio>

#include "fpu_simd/float80.h"

namespace {

// Selects the call that run() makes for a table row. Add, Sub, Mul and Div use both operands;
// RoundPack takes its extra word from b; the remaining operations read a alone, so their rows pass
// kZero as a filler for b.
enum class Op { Add, Sub, Mul, Div, Sqrt, RoundInt, FromF64, FromF32, ToI16, ToI32, ToI64, RoundPack };

// Rows fill this struct by position, so a new field anywhere but at the end shifts the values of
// every row in kCases.
struct EdgeCase {
    const char *what;
    Op op;
    Float80 a, b;     // FromF32/FromF64 take the bits in a.significand
    // Goes into the global rounding mode for every row, and is also passed as an argument to the
    // operations that round to an integer.
    uint8_t mode;     // FLOAT80_ROUND_*
    // Significand bits to round to. The rows use 64, 53 and 24, and one row uses 0 to pin down the
    // fallback to 64.
    uint8_t precision;
    uint16_t se;      // expected sign/exponent word (0 for integer results)
    // An integer is held zero-extended from its own width: -1 as an int32 is 0xFFFFFFFF here, not
    // sixty-four one bits.
    uint64_t sig;     // expected significand, or the integer's bits
    // Compared for equality, so a flag raised without being listed fails the row just as a missing
    // one does.
    uint8_t flags;    // expected flag byte
};

// The first argument holds the sign in bit 15 and the exponent, biased by 0x3FFF, in the low 15
// bits. The significand has an explicit integer bit at bit 63. F(0x4000, 0xC000000000000000) is
// therefore 1.5 x 2^1 = 3, and F(0xBFFF, kTop) is -1.
constexpr Float80 F(uint16_t se, uint64_t sig) { return float80_make(se, sig); }

// The integer bit alone, a significand of exactly 1.0. Unlike in a double, this bit is stored,
// which is why the table can also hold encodings that leave it clear under a nonzero exponent.
constexpr uint64_t kTop = 0x8000000000000000ull;
constexpr Float80 kZero = F(0, 0);
constexpr Float80 kOne = F(0x3FFF, kTop);
constexpr Float80 kHalf = F(0x3FFE, kTop);
constexpr Float80 kMaxFinite = F(0x7FFE, ~0ull);
// An exponent field of all ones with an empty fraction; any fraction bit below bit 63 would make
// it a NaN.
constexpr Float80 kInf = F(0x7FFF, kTop);
constexpr Float80 kMinNormal = F(0x0001, kTop);
// Exponent field 0 has the same scale as field 1, so this is 2^-16382 x 2^-63 = 2^-16445. Halving
// it leaves nothing representable, which forces the underflow rows to round.
constexpr Float80 kMinDenormal = F(0x0000, 1);
constexpr uint8_t NX = FLOAT80_INEXACT, UF = FLOAT80_UNDERFLOW, OF = FLOAT80_OVERFLOW,
                  DZ = FLOAT80_DIVIDE_BY_ZERO, NV = FLOAT80_INVALID;
constexpr uint8_t RN = FLOAT80_ROUND_NEAREST, RZ = FLOAT80_ROUND_ZERO, RD = FLOAT80_ROUND_DOWN,
                  RU = FLOAT80_ROUND_UP;

// Operands are picked to sit on a rounding boundary. In 1 + 2^-64 the addend's exponent is 0x3FFF
// - 64 = 0x3FBF, half of the last place 2^-63: nearest keeps the even kTop, up gives kTop | 1. At
// 24 bits the last place is 2^-23, at bit 40, so 1 + 3 x 2^-24 lies midway between one and two
// units and goes to the even two, setting bit 41. Likewise 32767.5 ties to 32768, which no int16
// can hold, hence NV and the indefinite 0x8000.
const EdgeCase kCases[] = {
    // Rounding of a sum: a tie goes to even, a directed mode away from zero.
    {"1 + 2^-64, nearest", Op::Add, kOne, F(0x3FBF, kTop), RN, 64, 0x3FFF, kTop, NX},
    {"1 + 2^-64, up", Op::Add, kOne, F(0x3FBF, kTop), RU, 64, 0x3FFF, kTop | 1, NX},
    {"max + max, toward zero", Op::Add, kMaxFinite, kMaxFinite, RZ, 64, 0x7FFE, ~0ull, OF | NX},
    {"max + max, nearest", Op::Add, kMaxFinite, kMaxFinite, RN, 64, 0x7FFF, kTop, OF | NX},
    {"max + max, down", Op::Add, kMaxFinite, kMaxFinite, RD, 64, 0x7FFE, ~0ull, OF | NX},
    {"-max - max, down", Op::Sub, F(0xFFFE, ~0ull), kMaxFinite, RD, 64, 0xFFFF, kTop, OF | NX},
    // An exact zero difference is +0 except when rounding down.
    {"1 - 1, nearest", Op::Sub, kOne, kOne, RN, 64, 0x0000, 0, 0},
    {"1 - 1, toward zero", Op::Sub, kOne, kOne, RZ, 64, 0x0000, 0, 0},
    {"1 - 1, up", Op::Sub, kOne, kOne, RU, 64, 0x0000, 0, 0},
    {"1 - 1, down", Op::Sub, kOne, kOne, RD, 64, 0x8000, 0, 0},
    // Invalid operations give the default NaN.
    {"0 x inf", Op::Mul, kZero, kInf, RN, 64, 0xFFFF, 0xC000000000000000ull, NV},
    {"inf - inf", Op::Sub, kInf, kInf, RN, 64, 0xFFFF, 0xC000000000000000ull, NV},
    {"0 / 0", Op::Div, kZero, kZero, RN, 64, 0xFFFF, 0xC000000000000000ull, NV},
    {"sqrt(-1)", Op::Sqrt, F(0xBFFF, kTop), kZero, RN, 64, 0xFFFF, 0xC000000000000000ull, NV},
    {"1 / 0", Op::Div, kOne, kZero, RN, 64, 0x7FFF, kTop, DZ},
    {"sqrt(-0)", Op::Sqrt, F(0x8000, 0), kZero, RN, 64, 0x8000, 0, 0},
    // NaN propagation: the larger quiet NaN; a signalling NaN is quieted.
    {"qNaN + larger qNaN", Op::Add, F(0x7FFF, 0xC000000000000001ull), F(0x7FFF, 0xC000000000000002ull), RN, 64,
     0x7FFF, 0xC000000000000002ull, 0},
    {"sNaN + 1", Op::Add, F(0x7FFF, 0xA000000000000001ull), kOne, RN, 64, 0x7FFF, 0xE000000000000001ull, NV},
    {"qNaN + larger sNaN keeps the quiet one", Op::Add, F(0xFFFF, 0xC000000000000001ull),
     F(0x7FFF, 0xBFFFFFFFFFFFFFFFull), RN, 64, 0xFFFF, 0xC000000000000001ull, NV},
    {"equal NaNs: the positive one", Op::Mul, F(0xFFFF, 0xC000000000000005ull), F(0x7FFF, 0xC000000000000005ull),
     RN, 64, 0x7FFF, 0xC000000000000005ull, 0},
    // An unnormal zero (exponent field not 0, significand 0) is a zero by value.
    {"unnormal zero + 1", Op::Add, F(0x4005, 0), kOne, RN, 64, 0x3FFF, kTop, 0},
    {"1 - unnormal zero", Op::Sub, kOne, F(0x3FFF, 0), RN, 64, 0x3FFF, kTop, 0},
    {"unnormal zero + -unnormal zero, down", Op::Add, F(0x1234, 0), F(0x9234, 0), RD, 64, 0x8000, 0, 0},
    {"-unnormal zero - unnormal zero", Op::Sub, F(0xC000, 0), F(0x0001, 0), RN, 64, 0x8000, 0, 0},
    {"sqrt(-unnormal zero)", Op::Sqrt, F(0xBFFF, 0), kZero, RN, 64, 0x8000, 0, 0},
    {"sqrt(+inf with a zero significand)", Op::Sqrt, F(0x7FFF, 0), kZero, RN, 64, 0x7FFF, kTop, 0},
    {"unnormal zero x 3", Op::Mul, F(0x4005, 0), F(0x4000, 0xC000000000000000ull), RN, 64, 0x0000, 0, 0},
    // Rounding to an integral value.
    {"2.5, nearest", Op::RoundInt, F(0x4000, 0xA000000000000000ull), kZero, RN, 64, 0x4000, kTop, NX},
    {"2.5, up", Op::RoundInt, F(0x4000, 0xA000000000000000ull), kZero, RU, 64, 0x4000, 0xC000000000000000ull, NX},
    {"2.5, toward zero", Op::RoundInt, F(0x4000, 0xA000000000000000ull), kZero, RZ, 64, 0x4000, kTop, NX},
    {"2.5, down", Op::RoundInt, F(0x4000, 0xA000000000000000ull), kZero, RD, 64, 0x4000, kTop, NX},
    {"-0.3, nearest", Op::RoundInt, F(0xBFFD, 0x999999999999999Aull), kZero, RN, 64, 0x8000, 0, NX},
    {"-0.3, down", Op::RoundInt, F(0xBFFD, 0x999999999999999Aull), kZero, RD, 64, 0xBFFF, kTop, NX},
    {"-0.3, up", Op::RoundInt, F(0xBFFD, 0x999999999999999Aull), kZero, RU, 64, 0x8000, 0, NX},
    // Widening conversions are exact; a signalling NaN is quieted.
    {"double 1.0", Op::FromF64, F(0, 0x3FF0000000000000ull), kZero, RN, 64, 0x3FFF, kTop, 0},
    {"single sNaN 7F800001", Op::FromF32, F(0, 0x7F800001ull), kZero, RN, 64, 0x7FFF, 0xC000010000000000ull, NV},
    // Integer conversions: out of range gives the indefinite integer.
    {"2^63 to int64", Op::ToI64, F(0x403E, kTop), kZero, RN, 64, 0, 0x8000000000000000ull, NV},
    {"-2^63 to int64", Op::ToI64, F(0xC03E, kTop), kZero, RN, 64, 0, 0x8000000000000000ull, 0},
    {"70000 to int16", Op::ToI16, F(0x400F, 0x88B8000000000000ull), kZero, RN, 64, 0, 0x8000, NV},
    {"-32768 to int16", Op::ToI16, F(0xC00E, kTop), kZero, RN, 64, 0, 0x8000, 0},
    {"32767.5 to int16, nearest", Op::ToI16, F(0x400D, 0xFFFF000000000000ull), kZero, RN, 64, 0, 0x8000, NV},
    {"2^31 - 0.5 to int32, nearest", Op::ToI32, F(0x401D, 0xFFFFFFFF00000000ull), kZero, RN, 64, 0, 0x80000000,
     NV},
    {"-0.5 to int32, down", Op::ToI32, F(0xBFFE, kTop), kZero, RD, 64, 0, 0xFFFFFFFF, NX},
    // The denormal range: exact results raise nothing, rounded ones underflow.
    {"smallest normal x 0.5", Op::Mul, kMinNormal, kHalf, RN, 64, 0x0000, 0x4000000000000000ull, 0},
    {"smallest denormal x 0.5, nearest", Op::Mul, kMinDenormal, kHalf, RN, 64, 0x0000, 0, UF | NX},
    {"smallest denormal x 0.5, up", Op::Mul, kMinDenormal, kHalf, RU, 64, 0x0000, 1, UF | NX},
    {"just below the smallest normal rounds up to it, not tiny", Op::RoundPack, F(0x0000, ~0ull),
     F(0, 0x8000000000000000ull), RN, 64, 0x0001, kTop, NX},
    // Reduced precision: the same rules at bit 40 or 11 of the significand,
    // with the extended exponent range.
    {"1 + 2^-24 at 24 bits, nearest", Op::Add, kOne, F(0x3FE7, kTop), RN, 24, 0x3FFF, kTop, NX},
    {"1 + 3 x 2^-24 at 24 bits, nearest", Op::Add, kOne, F(0x3FE8, 0xC000000000000000ull), RN, 24, 0x3FFF,
     0x8000020000000000ull, NX},
    {"1 + 2^-53 at 53 bits, up", Op::Add, kOne, F(0x3FCA, kTop), RU, 53, 0x3FFF, 0x8000000000000800ull, NX},
    {"max + max at 24 bits, toward zero", Op::Add, kMaxFinite, kMaxFinite, RZ, 24, 0x7FFE, 0xFFFFFF0000000000ull,
     OF | NX},
    {"1/3 at 24 bits, nearest", Op::Div, kOne, F(0x4000, 0xC000000000000000ull), RN, 24, 0x3FFD,
     0xAAAAAB0000000000ull, NX},
    {"smallest denormal x 0.5 at 24 bits, up", Op::Mul, kMinDenormal, kHalf, RU, 24, 0x0000,
     0x0000010000000000ull, UF | NX},
    {"a precision byte other than 64, 53 or 24 rounds at 64 bits", Op::Add, kOne, F(0x3FBF, kTop), RU, 0, 0x3FFF,
     kTop | 1, NX},
};

// One shape for both kinds of result, so the test loop compares every operation the same way;
// integer results leave se at 0.
struct Result {
    uint16_t se;
    uint64_t sig;
};

// Performs one row's operation. It neither clears the exception flags nor restores the rounding
// globals, so the caller must zero the flags first and reset the mode and precision when done.
Result run(const EdgeCase &c) {
    // The arithmetic calls and float80_round_pack take no mode or precision argument; these
    // globals are how a row's settings reach them, so they must be set before the switch.
    float80_rounding_mode = c.mode;
    float80_rounding_precision = c.precision;
    auto wide = [](Float80 f) { return Result{f.sign_exponent, f.significand}; };
    switch (c.op) {
    case Op::Add: return wide(float80_add(c.a, c.b));
    case Op::Sub: return wide(float80_sub(c.a, c.b));
    case Op::Mul: return wide(float80_mul(c.a, c.b));
    case Op::Div: return wide(float80_div(c.a, c.b));
    case Op::Sqrt: return wide(float80_sqrt(c.a));
    // The last argument is true here and in the integer conversions below, and the rows that drop
    // a fraction and stay in range expect NX with it.
    case Op::RoundInt: return wide(float80_round_to_int(c.a, c.mode, true));
    case Op::FromF64: return wide(float64_to_float80(c.a.significand));
    // The cast keeps the low 32 bits, where the row stores the single's encoding.
    case Op::FromF32: return wide(float32_to_float80(static_cast<uint32_t>(c.a.significand)));
    // Casting to the unsigned type of the same width first stops sign extension into the 64-bit
    // field: -32768 becomes 0x8000, matching the table, instead of 0xFFFFFFFFFFFF8000. The int32
    // case relies on the same step.
    case Op::ToI16: return {0, static_cast<uint16_t>(float80_to_int16(c.a, c.mode, true))};
    case Op::ToI32: return {0, static_cast<uint32_t>(float80_to_int32(c.a, c.mode, true))};
    case Op::ToI64: return {0, static_cast<uint64_t>(float80_to_int64(c.a, c.mode, true))};
    case Op::RoundPack:
        // b carries the extra word below a's significand.
        return wide(float80_round_pack(c.a.sign_exponent >> 15, c.a.sign_exponent & 0x7FFF, c.a.significand,
                                       c.b.significand));
    }
    // Reached only if op matches no case. The switch has no default, which lets compilers that
    // check enum switches warn when a new Op is not handled.
    return {};
}

// The EXPECT macros do not stop the test, so one run reports every failing row, and the trace puts
// the row's description in each failure message.
TEST(Float80, EdgeCases) {
    for (const EdgeCase &c : kCases) {
        SCOPED_TRACE(c.what);
        // Flags accumulate across operations, so without this an NX from one row would still be
        // set when the next, exact row is checked.
        float80_exception_flags = 0;
        const Result r = run(c);
        EXPECT_EQ(r.se, c.se);
        EXPECT_EQ(r.sig, c.sig) << std::hex << r.sig << " expected " << c.sig;
        EXPECT_EQ(float80_exception_flags, c.flags);
    }
    // The rounding globals outlive this test, and the last row leaves them at round-up with
    // precision 0. Putting back nearest and 64 keeps that from reaching tests that run later in
    // the same process.
    float80_rounding_mode = FLOAT80_ROUND_NEAREST;
    float80_rounding_precision = 64;
}

// The flag byte is only ever ORed into: an exact operation leaves earlier
// flags standing.
TEST(Float80, FlagsAccumulate) {
    float80_rounding_mode = FLOAT80_ROUND_NEAREST;
    float80_exception_flags = FLOAT80_OVERFLOW;
    // 1 + 1 is exact, so the addition has no flag of its own to raise and the overflow bit set
    // beforehand must come through unchanged.
    const Float80 two = float80_add(kOne, kOne);
    EXPECT_EQ(two.sign_exponent, 0x4000);
    EXPECT_EQ(float80_exception_flags, FLOAT80_OVERFLOW);
    // The quotient is dropped because only the flag matters here: divide-by-zero has to join the
    // earlier overflow bit, not replace it.
    float80_div(kOne, kZero);
    EXPECT_EQ(float80_exception_flags, FLOAT80_OVERFLOW | FLOAT80_DIVIDE_BY_ZERO);
    float80_exception_flags = 0;
}

// Runs each pair through both equality and less-than, checking the answer and the flags
// separately. A NaN operand makes both answers false, so only the flags tell the quiet and
// signalling cases apart.
TEST(Float80, Comparisons) {
    struct Case {
        Float80 a, b;
        bool eq, lt;
        // Two columns because the predicates treat a quiet NaN differently: less-than raises NV
        // for it and equality does not. A signalling NaN raises NV in both.
        uint8_t eq_flags, lt_flags;
    };
    // Bit 62 separates the two: set for quiet, clear for signalling. The signalling one needs its
    // low bit set, since with no fraction bits at all it would be the encoding of infinity.
    const Float80 qnan = F(0x7FFF, 0xC000000000000000ull), snan = F(0x7FFF, 0x8000000000000001ull);
    const Case cases[] = {
        {kZero, F(0x8000, 0), true, false, 0, 0},           // +0 = -0
        {F(0x8000, 0), kZero, true, false, 0, 0},
        {F(0xBFFF, kTop), kOne, false, true, 0, 0},         // -1 < 1
        {kOne, F(0x4000, kTop), false, true, 0, 0},
        {F(0xC000, kTop), F(0xBFFF, kTop), false, true, 0, 0}, // -2 < -1
        {kMinDenormal, kZero, false, false, 0, 0},
        // One value in two encodings (a pseudo-denormal and the smallest normal):
        // compared as encodings, they are neither equal nor in the same place.
        {F(0, kTop), kMinNormal, false, true, 0, 0},
        {qnan, kOne, false, false, 0, NV},
        {kOne, snan, false, false, NV, NV},
    };
    for (const Case &c : cases) {
        float80_exception_flags = 0;
        EXPECT_EQ(float80_eq(c.a, c.b), c.eq) << std::hex << c.a.sign_exponent << " " << c.b.sign_exponent;
        EXPECT_EQ(float80_exception_flags, c.eq_flags);
        // Cleared again between the two calls. In the signalling NaN row equality has already
        // raised NV, and a leftover bit would let the less-than check pass even if that call
        // raised nothing.
        float80_exception_flags = 0;
        EXPECT_EQ(float80_lt(c.a, c.b), c.lt) << std::hex << c.a.sign_exponent << " " << c.b.sign_exponent;
        EXPECT_EQ(float80_exception_flags, c.lt_flags);
    }
    EXPECT_TRUE(float80_is_signaling_nan(snan));
    EXPECT_FALSE(float80_is_signaling_nan(qnan));
    // Infinity shares the all-ones exponent and the clear bit 62 with snan, so this checks that
    // the predicate also looks for a nonzero fraction.
    EXPECT_FALSE(float80_is_signaling_nan(kInf));
    float80_exception_flags = 0;
}

} // namespace
