// Integer-only IEEE 754 arithmetic on the 80-bit extended format.
//
// Every finite operand is first brought to a normalised (exponent,
// significand) pair whose exponent may drop below 1 for denormals; results
// are formed exactly or with a sticky bit in a 128-bit word and rounded once
// by round_pack128. A value there is v x 2^(e - 3FFFh - 127): with v's top bit
// set, e is the biased exponent the result would carry.
#include "fpu_simd/float80.h"

uint8_t float80_rounding_mode = FLOAT80_ROUND_NEAREST;
uint8_t float80_rounding_precision = 64;
uint8_t float80_exception_flags = 0;

namespace {

using u128 = unsigned __int128;

constexpr int32_t kBias = 0x3FFF;
constexpr uint16_t kMaxExp = 0x7FFF;
constexpr uint64_t kTop = 0x8000000000000000ull;
constexpr uint64_t kQuiet = 0x4000000000000000ull;

inline bool sign_of(Float80 a) { return a.sign_exponent >> 15; }
inline uint16_t exp_of(Float80 a) { return a.sign_exponent & kMaxExp; }
inline bool is_nan(Float80 a) { return exp_of(a) == kMaxExp && (a.significand << 1) != 0; }
inline bool is_inf(Float80 a) { return exp_of(a) == kMaxExp && (a.significand << 1) == 0; }
inline bool is_zero(Float80 a) { return exp_of(a) == 0 && a.significand == 0; }

inline Float80 make(bool sign, uint16_t exp, uint64_t sig) {
    return float80_make(static_cast<uint16_t>((sign ? 0x8000 : 0) | exp), sig);
}
inline Float80 infinity(bool sign) { return make(sign, kMaxExp, kTop); }
inline Float80 default_nan() { return float80_make(FLOAT80_DEFAULT_NAN_SE, FLOAT80_DEFAULT_NAN_SIG); }
inline Float80 invalid() {
    float80_raise(FLOAT80_INVALID);
    return default_nan();
}

inline int clz128(u128 v) {
    const uint64_t hi = static_cast<uint64_t>(v >> 64);
    return hi ? __builtin_clzll(hi) : 64 + __builtin_clzll(static_cast<uint64_t>(v));
}

// Right shift that folds every bit shifted out into bit 0; any count.
inline u128 shift_right_jam(u128 v, uint32_t count) {
    if (count == 0) return v;
    if (count >= 128) return v != 0;
    return (v >> count) | ((v << (128 - count)) != 0);
}
inline uint64_t shift_right_jam64(uint64_t v, uint32_t count) {
    if (count == 0) return v;
    if (count >= 64) return v != 0;
    return (v >> count) | ((v << (64 - count)) != 0);
}

// Whether `mode` rounds a value of this sign away from zero.
inline bool rounds_away(uint8_t mode, bool sign) {
    return (mode == FLOAT80_ROUND_UP && !sign) || (mode == FLOAT80_ROUND_DOWN && sign);
}

// A finite, non-zero operand as a normalised exponent and significand.
struct Unpacked {
    int32_t exp;
    uint64_t sig; // bit 63 set
};
inline Unpacked unpack(Float80 a) {
    int32_t exp = exp_of(a) ? exp_of(a) : 1;
    const int shift = __builtin_clzll(a.significand);
    return {exp - shift, a.significand << shift};
}

// Rounds v x 2^(e - 3FFFh - 127) to `precision` significand bits in `mode`.
// v = 0 gives a zero of the sign.
Float80 round_pack128(bool sign, int32_t e, u128 v, uint8_t mode, int precision) {
    if (v == 0) return make(sign, 0, 0);
    const int lead = clz128(v);
    v <<= lead;
    e -= lead;

    const int round_bits = 128 - precision;
    const u128 last = static_cast<u128>(1) << round_bits;
    const u128 mask = last - 1;
    const u128 half = last >> 1;
    const u128 increment = mode == FLOAT80_ROUND_NEAREST ? half : rounds_away(mode, sign) ? mask : 0;

    if (e >= 0x7FFE && (e > 0x7FFE || v + increment < v)) {
        float80_raise(FLOAT80_OVERFLOW | FLOAT80_INEXACT);
        if (increment) return infinity(sign);
        return make(sign, 0x7FFE, ~0ull << (64 - precision));
    }

    if (e <= 0) {
        // Tiny unless rounding at full exponent range would carry up to the
        // smallest normal.
        const bool tiny = e < 0 || v + increment >= v;
        v = shift_right_jam(v, static_cast<uint32_t>(1 - e));
        const u128 rest = v & mask;
        if (rest) float80_raise(tiny ? FLOAT80_UNDERFLOW | FLOAT80_INEXACT : FLOAT80_INEXACT);
        v = (v + increment) & ~mask;
        if (mode == FLOAT80_ROUND_NEAREST && rest == half) v &= ~last;
        const uint64_t sig = static_cast<uint64_t>(v >> 64);
        return make(sign, sig >> 63 ? 1 : 0, sig);
    }

    const u128 rest = v & mask;
    if (rest) float80_raise(FLOAT80_INEXACT);
    const u128 sum = v + increment;
    if (sum < v) return make(sign, static_cast<uint16_t>(e + 1), kTop);
    v = sum & ~mask;
    if (mode == FLOAT80_ROUND_NEAREST && rest == half) v &= ~last;
    return make(sign, static_cast<uint16_t>(e), static_cast<uint64_t>(v >> 64));
}

// Any precision byte other than 53 or 24 rounds at full width, so that no
// stray value can make round_pack128 shift by 128.
inline Float80 round_arith(bool sign, int32_t e, u128 v) {
    const uint8_t p = float80_rounding_precision;
    return round_pack128(sign, e, v, float80_rounding_mode, p == 53 || p == 24 ? p : 64);
}

inline Float80 quieted(Float80 a) { return float80_make(a.sign_exponent, a.significand | kTop | kQuiet); }

Float80 add_or_sub(Float80 a, Float80 b, bool subtract) {
    if (is_nan(a) || is_nan(b)) return float80_propagate_nan(a, b);
    const bool sign_a = sign_of(a);
    const bool sign_b = sign_of(b) != subtract; // the sign b is added with
    const uint8_t mode = float80_rounding_mode;

    if (sign_a == sign_b) {
        if (is_inf(a)) return is_inf(b) ? a : infinity(sign_a);
        if (is_inf(b)) return infinity(sign_a);
    } else {
        if (is_inf(a) && is_inf(b)) return invalid();
        if (is_inf(a)) return a;
        if (is_inf(b)) return infinity(sign_b);
    }

    // A zero significand is a zero by value whatever the exponent field (an
    // unnormal zero from memory or a state file), as in mul and div.
    const bool zero_a = a.significand == 0, zero_b = b.significand == 0;
    if (zero_a || zero_b) {
        if (zero_a && zero_b) return make(sign_a == sign_b ? sign_a : mode == FLOAT80_ROUND_DOWN, 0, 0);
        // x + 0 still rounds x to the current precision.
        const bool sign = zero_b ? sign_a : sign_b;
        const Unpacked x = unpack(zero_b ? a : b);
        return round_arith(sign, x.exp, static_cast<u128>(x.sig) << 64);
    }

    Unpacked x = unpack(a);
    Unpacked y = unpack(b);
    bool sign = sign_a;
    // One bit of headroom: significands sit at bits 126-63.
    if (sign_a == sign_b) {
        if (x.exp < y.exp) {
            const Unpacked t = x;
            x = y;
            y = t;
        }
        const u128 vx = static_cast<u128>(x.sig) << 63;
        const u128 vy = shift_right_jam(static_cast<u128>(y.sig) << 63, static_cast<uint32_t>(x.exp - y.exp));
        return round_arith(sign, x.exp + 1, vx + vy);
    }
    if (x.exp < y.exp || (x.exp == y.exp && x.sig < y.sig)) {
        const Unpacked t = x;
        x = y;
        y = t;
        sign = !sign;
    }
    if (x.exp == y.exp && x.sig == y.sig) return make(mode == FLOAT80_ROUND_DOWN, 0, 0);
    const u128 vx = static_cast<u128>(x.sig) << 63;
    const u128 vy = shift_right_jam(static_cast<u128>(y.sig) << 63, static_cast<uint32_t>(x.exp - y.exp));
    return round_arith(sign, x.exp + 1, vx - vy);
}

// The magnitude order of the NaN rule: exponent field, then significand.
inline bool larger_magnitude(Float80 a, Float80 b) {
    if (exp_of(a) != exp_of(b)) return exp_of(a) > exp_of(b);
    return a.significand > b.significand;
}

// Integer square root of a 128-bit value whose top two bits are not both 0,
// with the remainder, which says where the true root lies beyond the integer
// one. The upper 32 root bits come a bit per step from the upper word (the
// steps choose without branches, as the bits are random); one division then
// gives the lower 32 (the Karatsuba square-root step: the quotient of the
// remainder by twice the partial root, too large by at most one).
inline uint64_t isqrt128(u128 n, u128 &remainder) {
    const uint64_t high = static_cast<uint64_t>(n >> 64);
    uint64_t rem = 0, root = 0;
    for (int i = 62; i >= 0; i -= 2) {
        rem = (rem << 2) | ((high >> i) & 3);
        const uint64_t trial = (root << 2) | 1;
        const uint64_t take = rem >= trial;
        rem -= trial & (0 - take);
        root = (root << 1) | take;
    }
    const uint64_t low = static_cast<uint64_t>(n);
    const u128 numerator = (static_cast<u128>(rem) << 32) | (low >> 32);
    const uint64_t divisor = root << 1;
    const u128 q = numerator / divisor;
    const u128 u = numerator % divisor;
    u128 s = (static_cast<u128>(root) << 32) + q;
    const u128 square = q * q;
    u128 r = (u << 32) | (low & 0xFFFFFFFFu);
    if (r < square) {
        r = r + 2 * s - 1 - square;
        s -= 1;
    } else {
        r -= square;
    }
    remainder = r;
    return static_cast<uint64_t>(s);
}

// Narrowing of a finite, non-zero value to an IEEE format of `frac_bits`
// fraction bits, exponent bias `bias` and largest finite exponent field
// `max_exp`; the result's bits without the sign.
uint64_t narrow(Float80 a, int frac_bits, int32_t bias, int32_t max_exp, uint8_t mode) {
    const bool sign = sign_of(a);
    const Unpacked x = unpack(a);
    int32_t e = x.exp - kBias + bias;
    // The leading bit at 62, room for the rounding carry above it.
    uint64_t v = (x.sig >> 1) | (x.sig & 1);
    const int round_bits = 62 - frac_bits;
    const uint64_t mask = (1ull << round_bits) - 1;
    const uint64_t half = 1ull << (round_bits - 1);
    const uint64_t increment = mode == FLOAT80_ROUND_NEAREST ? half : rounds_away(mode, sign) ? mask : 0;
    if (e >= max_exp && (e > max_exp || v + increment >= (1ull << 63))) {
        float80_raise(FLOAT80_OVERFLOW | FLOAT80_INEXACT);
        const uint64_t inf = static_cast<uint64_t>(max_exp + 1) << frac_bits;
        return increment ? inf : inf - 1;
    }
    bool tiny = false;
    if (e <= 0) {
        tiny = e < 0 || v + increment < (1ull << 63);
        v = shift_right_jam64(v, static_cast<uint32_t>(1 - e));
        e = 1;
    }
    const uint64_t rest = v & mask;
    if (rest) float80_raise(tiny ? FLOAT80_UNDERFLOW | FLOAT80_INEXACT : FLOAT80_INEXACT);
    v = (v + increment) >> round_bits;
    if (mode == FLOAT80_ROUND_NEAREST && rest == half) v &= ~1ull;
    // The integer bit adds one to the exponent field, a rounding carry another.
    return (static_cast<uint64_t>(e - 1) << frac_bits) + v;
}

// Integer conversion: the rounded magnitude and whether it fits `limit`
// (2^(n-1), with the negative end one larger). Returns false on invalid.
bool to_integer(Float80 a, uint8_t mode, bool exact, uint64_t limit, uint64_t &magnitude) {
    if (exp_of(a) == kMaxExp) return false;
    if (a.significand == 0) {
        magnitude = 0;
        return true;
    }
    const bool sign = sign_of(a);
    const Unpacked x = unpack(a);
    if (x.exp > 0x403E) return false;
    const u128 v = shift_right_jam(static_cast<u128>(x.sig) << 64, static_cast<uint32_t>(0x403E - x.exp));
    uint64_t whole = static_cast<uint64_t>(v >> 64);
    const uint64_t fraction = static_cast<uint64_t>(v);
    bool up = false;
    if (mode == FLOAT80_ROUND_NEAREST)
        up = fraction > kTop || (fraction == kTop && (whole & 1));
    else if (rounds_away(mode, sign))
        up = fraction != 0;
    if (up) {
        if (whole == ~0ull) return false;
        whole++;
    }
    if (whole > (sign ? limit : limit - 1)) return false;
    if (exact && fraction) float80_raise(FLOAT80_INEXACT);
    magnitude = whole;
    return true;
}

} // namespace

Float80 float80_round_pack(bool sign, int32_t exponent, uint64_t significand, uint64_t extra) {
    const u128 v = (static_cast<u128>(significand) << 64) | extra;
    return round_arith(sign, exponent, v);
}

Float80 float80_propagate_nan(Float80 a, Float80 b) {
    const bool signal_a = float80_is_signaling_nan(a);
    const bool signal_b = float80_is_signaling_nan(b);
    const bool nan_a = is_nan(a);
    const bool nan_b = is_nan(b);
    if (signal_a || signal_b) float80_raise(FLOAT80_INVALID);
    Float80 pick;
    if (signal_a && !nan_b)
        pick = a;
    else if (signal_a && !signal_b)
        pick = b; // b a quiet NaN
    else if (!nan_a)
        pick = b;
    else if (signal_b && !signal_a)
        pick = a; // a quiet NaN beats a signalling b, as the x87 does
    else if (larger_magnitude(a, b))
        pick = a;
    else if (larger_magnitude(b, a))
        pick = b;
    else
        pick = a.sign_exponent < b.sign_exponent ? a : b;
    return quieted(pick);
}

Float80 float80_add(Float80 a, Float80 b) { return add_or_sub(a, b, false); }
Float80 float80_sub(Float80 a, Float80 b) { return add_or_sub(a, b, true); }

Float80 float80_mul(Float80 a, Float80 b) {
    if (is_nan(a) || is_nan(b)) return float80_propagate_nan(a, b);
    const bool sign = sign_of(a) != sign_of(b);
    if (is_inf(a) || is_inf(b)) {
        if (is_zero(a) || is_zero(b)) return invalid();
        return infinity(sign);
    }
    if (a.significand == 0 || b.significand == 0) return make(sign, 0, 0);
    const Unpacked x = unpack(a);
    const Unpacked y = unpack(b);
    const u128 product = static_cast<u128>(x.sig) * y.sig;
    return round_arith(sign, x.exp + y.exp - kBias + 1, product);
}

Float80 float80_div(Float80 a, Float80 b) {
    if (is_nan(a) || is_nan(b)) return float80_propagate_nan(a, b);
    const bool sign = sign_of(a) != sign_of(b);
    if (is_inf(a)) return is_inf(b) ? invalid() : infinity(sign);
    if (is_inf(b)) return make(sign, 0, 0);
    if (b.significand == 0) {
        if (a.significand == 0) return invalid();
        float80_raise(FLOAT80_DIVIDE_BY_ZERO);
        return infinity(sign);
    }
    if (a.significand == 0) return make(sign, 0, 0);
    const Unpacked x = unpack(a);
    const Unpacked y = unpack(b);
    // Two 64-bit quotient digits and the final remainder as a sticky bit;
    // halving a first keeps the first digit below 2^64.
    const bool halve = x.sig >= y.sig;
    const u128 numerator = static_cast<u128>(x.sig) << (halve ? 63 : 64);
    const uint64_t high = static_cast<uint64_t>(numerator / y.sig);
    const u128 next = (numerator % y.sig) << 64;
    const uint64_t low = static_cast<uint64_t>(next / y.sig);
    const bool sticky = next % y.sig != 0;
    const u128 quotient = (static_cast<u128>(high) << 64) | low | sticky;
    return round_arith(sign, x.exp - y.exp + kBias - (halve ? 0 : 1), quotient);
}

Float80 float80_sqrt(Float80 a) {
    if (is_nan(a)) return float80_propagate_nan(a, make(false, 0, 0));
    if (is_zero(a)) return a;
    if (a.significand == 0 && exp_of(a) != kMaxExp) return make(sign_of(a), 0, 0); // an unnormal zero
    if (sign_of(a)) return invalid();
    if (is_inf(a)) return infinity(false);
    const Unpacked x = unpack(a);
    // value = sig x 2^(k - 63); make the power even and the radicand fill 128 bits.
    const int32_t k = x.exp - kBias;
    const bool odd = (k & 1) != 0;
    const u128 radicand = static_cast<u128>(x.sig) << (odd ? 64 : 63);
    u128 remainder;
    const uint64_t root = isqrt128(radicand, remainder);
    // The root's fraction is above one half exactly when the remainder
    // exceeds the root (it is never exactly one half).
    const u128 v = (static_cast<u128>(root) << 64) | (remainder > root ? kTop : 0) | (remainder != 0);
    // value = radicand x 2^(k - 127) for odd k, x 2^(k - 126) for even k, an
    // even power either way, so sqrt(value) = root x 2^half_power.
    const int32_t half_power = odd ? (k - 127) / 2 : (k - 126) / 2;
    return round_arith(false, half_power + 63 + kBias, v);
}

Float80 float80_round_to_int(Float80 a, uint8_t mode, bool exact) {
    const uint16_t exp = exp_of(a);
    if (exp == kMaxExp) {
        if (is_nan(a)) return float80_propagate_nan(a, make(false, 0, 0));
        return infinity(sign_of(a));
    }
    const bool sign = sign_of(a);
    if (a.significand == 0) return make(sign, 0, 0);
    const Unpacked x = unpack(a);
    if (x.exp >= 0x403E) return make(sign, static_cast<uint16_t>(x.exp), x.sig);
    if (x.exp < kBias) {
        if (exact) float80_raise(FLOAT80_INEXACT);
        bool one = false;
        switch (mode) {
        case FLOAT80_ROUND_NEAREST: one = x.exp == kBias - 1 && x.sig > kTop; break;
        case FLOAT80_ROUND_ZERO: break;
        case FLOAT80_ROUND_DOWN: one = sign; break;
        case FLOAT80_ROUND_UP: one = !sign; break;
        }
        return one ? make(sign, kBias, kTop) : make(sign, 0, 0);
    }
    const int fraction_bits = 0x403E - x.exp; // 1..63
    const uint64_t last = 1ull << fraction_bits;
    const uint64_t mask = last - 1;
    const uint64_t half = last >> 1;
    const uint64_t rest = x.sig & mask;
    if (rest == 0) return make(sign, static_cast<uint16_t>(x.exp), x.sig);
    if (exact) float80_raise(FLOAT80_INEXACT);
    const uint64_t increment = mode == FLOAT80_ROUND_NEAREST ? half : rounds_away(mode, sign) ? mask : 0;
    const uint64_t sum = x.sig + increment;
    if (sum < x.sig) return make(sign, static_cast<uint16_t>(x.exp + 1), kTop);
    uint64_t sig = sum & ~mask;
    if (mode == FLOAT80_ROUND_NEAREST && rest == half) sig &= ~last;
    return make(sign, static_cast<uint16_t>(x.exp), sig);
}

Float80 float32_to_float80(uint32_t a) {
    const bool sign = a >> 31;
    const uint32_t exp = (a >> 23) & 0xFF;
    const uint32_t frac = a & 0x7FFFFF;
    if (exp == 0xFF) {
        if (frac == 0) return infinity(sign);
        if (!(frac & 0x400000)) float80_raise(FLOAT80_INVALID);
        return make(sign, kMaxExp, kTop | kQuiet | (static_cast<uint64_t>(frac & 0x3FFFFF) << 40));
    }
    if (exp == 0) {
        if (frac == 0) return make(sign, 0, 0);
        const int shift = __builtin_clzll(static_cast<uint64_t>(frac) << 40);
        return make(sign, static_cast<uint16_t>(0x3F81 - shift), (static_cast<uint64_t>(frac) << 40) << shift);
    }
    return make(sign, static_cast<uint16_t>(exp + 0x3F80), static_cast<uint64_t>(frac | 0x800000) << 40);
}

Float80 float64_to_float80(uint64_t a) {
    const bool sign = a >> 63;
    const uint32_t exp = (a >> 52) & 0x7FF;
    const uint64_t frac = a & 0xFFFFFFFFFFFFFull;
    if (exp == 0x7FF) {
        if (frac == 0) return infinity(sign);
        if (!(frac & 0x8000000000000ull)) float80_raise(FLOAT80_INVALID);
        return make(sign, kMaxExp, kTop | kQuiet | ((frac & 0x7FFFFFFFFFFFFull) << 11));
    }
    if (exp == 0) {
        if (frac == 0) return make(sign, 0, 0);
        const int shift = __builtin_clzll(frac << 11);
        return make(sign, static_cast<uint16_t>(0x3C01 - shift), (frac << 11) << shift);
    }
    return make(sign, static_cast<uint16_t>(exp + 0x3C00), (frac << 11) | kTop);
}

uint32_t float80_to_float32(Float80 a) {
    const uint32_t sign_bit = sign_of(a) ? 0x80000000u : 0;
    if (exp_of(a) == kMaxExp) {
        if (!is_nan(a)) return sign_bit | 0x7F800000u;
        if (float80_is_signaling_nan(a)) float80_raise(FLOAT80_INVALID);
        return sign_bit | 0x7FC00000u | static_cast<uint32_t>((a.significand >> 40) & 0x3FFFFF);
    }
    if (a.significand == 0) return sign_bit;
    return sign_bit | static_cast<uint32_t>(narrow(a, 23, 0x7F, 0xFE, float80_rounding_mode));
}

uint64_t float80_to_float64(Float80 a) {
    const uint64_t sign_bit = sign_of(a) ? kTop : 0;
    if (exp_of(a) == kMaxExp) {
        if (!is_nan(a)) return sign_bit | 0x7FF0000000000000ull;
        if (float80_is_signaling_nan(a)) float80_raise(FLOAT80_INVALID);
        return sign_bit | 0x7FF8000000000000ull | ((a.significand >> 11) & 0x7FFFFFFFFFFFFull);
    }
    if (a.significand == 0) return sign_bit;
    return sign_bit | narrow(a, 52, 0x3FF, 0x7FE, float80_rounding_mode);
}

Float80 int64_to_float80(int64_t a) {
    if (a == 0) return make(false, 0, 0);
    const bool sign = a < 0;
    const uint64_t magnitude = sign ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    const int shift = __builtin_clzll(magnitude);
    return make(sign, static_cast<uint16_t>(0x403E - shift), magnitude << shift);
}

Float80 int32_to_float80(int32_t a) { return int64_to_float80(a); }

int16_t float80_to_int16(Float80 a, uint8_t mode, bool exact) {
    uint64_t magnitude;
    if (!to_integer(a, mode, exact, 0x8000, magnitude)) {
        float80_raise(FLOAT80_INVALID);
        return INT16_MIN;
    }
    return static_cast<int16_t>(sign_of(a) ? 0 - magnitude : magnitude);
}

int32_t float80_to_int32(Float80 a, uint8_t mode, bool exact) {
    uint64_t magnitude;
    if (!to_integer(a, mode, exact, 0x80000000u, magnitude)) {
        float80_raise(FLOAT80_INVALID);
        return INT32_MIN;
    }
    return static_cast<int32_t>(sign_of(a) ? 0 - magnitude : magnitude);
}

int64_t float80_to_int64(Float80 a, uint8_t mode, bool exact) {
    uint64_t magnitude;
    if (!to_integer(a, mode, exact, kTop, magnitude)) {
        float80_raise(FLOAT80_INVALID);
        return INT64_MIN;
    }
    return static_cast<int64_t>(sign_of(a) ? 0 - magnitude : magnitude);
}

bool float80_eq(Float80 a, Float80 b) {
    if (is_nan(a) || is_nan(b)) {
        if (float80_is_signaling_nan(a) || float80_is_signaling_nan(b)) float80_raise(FLOAT80_INVALID);
        return false;
    }
    if (a.significand != b.significand) return false;
    return a.sign_exponent == b.sign_exponent ||
           (a.significand == 0 && exp_of(a) == 0 && exp_of(b) == 0);
}

bool float80_lt(Float80 a, Float80 b) {
    if (is_nan(a) || is_nan(b)) {
        float80_raise(FLOAT80_INVALID);
        return false;
    }
    const bool sign_a = sign_of(a);
    if (sign_a != sign_of(b)) return sign_a && !(is_zero(a) && is_zero(b));
    if (a.sign_exponent == b.sign_exponent && a.significand == b.significand) return false;
    const bool below = a.sign_exponent < b.sign_exponent ||
                       (a.sign_exponent == b.sign_exponent && a.significand < b.significand);
    return below != sign_a;
}

bool float80_is_signaling_nan(Float80 a) {
    return exp_of(a) == kMaxExp && !(a.significand & kQuiet) && (a.significand & (kQuiet - 1)) != 0;
}
