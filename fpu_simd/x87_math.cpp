// D9 E4h-FFh: test, examine, the constants and the transcendental
// operations. Square root, rounding and the remainders stay in the 80-bit
// soft-float; the exponential, logarithmic and trigonometric functions go
// through the host's double-precision libm (narrow, call, widen), so their
// precision is that of a double and they neither reduce arguments nor
// report an incomplete result. 2^x - 1 and log2(1 + x) use expm1 and log1p
// so that they keep that precision near zero, the range they exist for.
#include <algorithm>
#include <bit>
#include <cmath>

#include "fpu_simd/x87.h"

namespace x87 {
namespace {

double narrow(const Float80 &v) {
    return std::bit_cast<double>(float80_to_float64(float80_make(v.sign_exponent, v.significand)));
}
Float80 widen(double d) {
    return float64_to_float80(std::bit_cast<uint64_t>(d));
}
Float80 value(const Float80 &v) {
    return float80_make(v.sign_exponent, v.significand);
}
void put(Float80 &slot, const Float80 &v) {
    slot.significand = v.significand;
    slot.sign_exponent = v.sign_exponent;
}

constexpr double kLn2 = 0.6931471805599453;

// The constants are doubles widened to 80 bits, whatever the rounding mode.
constexpr uint64_t kConstants[7] = {
    0x3FF0000000000000ull, // 1
    0x400A934F0979A371ull, // log2(10)
    0x3FF71547652B82FEull, // log2(e)
    0x400921FB54442D18ull, // pi
    0x3FD34413509F79FFull, // log10(2)
    0x3FE62E42FEFA39EFull, // ln(2)
    0,                     // +0
};

void ftst() {
    const Float80 zero = operand_slot(widen(0.0));
    compare(st(0), tag(0), zero, TAG_VALID);
}

void fxam() {
    uint16_t s = cpu_state.fpu_status & 0xB8FF;
    const Float80 &x = st(0);
    if (x.sign_exponent & 0x8000) s |= SW_C1;
    if (tag(0) == TAG_EMPTY)
        s |= SW_C3 | SW_C0;
    else if (is_nan(x))
        s |= SW_C0;
    else if ((x.sign_exponent & 0x7FFF) == 0x7FFF && x.significand == 0x8000000000000000ull)
        s |= SW_C2 | SW_C0;
    else if (float80_eq(value(x), float80_make(0, 0)))
        s |= SW_C3;
    else
        s |= SW_C2;
    cpu_state.fpu_status = s;
}

// A finite non-zero value as sign x significand x 2^(exponent - 3FFFh - 63)
// with bit 63 of the significand set; denormals and unnormals by value.
struct Magnitude {
    bool sign;
    int32_t exponent;
    uint64_t significand;
};
bool finite_nonzero(const Float80 &v, Magnitude &out) {
    const int32_t e = v.sign_exponent & 0x7FFF;
    if (e == 0x7FFF || v.significand == 0) return false;
    const int shift = std::countl_zero(v.significand);
    out = {(v.sign_exponent & 0x8000) != 0, (e == 0 ? 1 : e) - shift, v.significand << shift};
    return true;
}

// Infinities, NaNs and a zero divisor. A NaN operand gives the NaN the unit
// picks (IE only for a signalling one) and an infinite dividend or a zero
// divisor the invalid result; both leave C3 and C0 as they were. A finite
// dividend over an infinite divisor is a whole quotient of 0: the dividend
// stays as it is and every condition bit clears.
void special_remainder() {
    const Float80 x = value(st(0)), y = value(st(1));
    const bool x_infinite = (x.sign_exponent & 0x7FFF) == 0x7FFF && !is_nan(x);
    const bool y_zero = (y.sign_exponent & 0x7FFF) != 0x7FFF && y.significand == 0;
    uint16_t keep = FOLD_CC | SW_C3 | SW_C0;
    if (is_nan(x) || is_nan(y)) {
        put(st(0), float80_propagate_nan(x, y));
    } else if (x_infinite || y_zero) {
        float80_raise(FLOAT80_INVALID);
        put(st(0), float80_make(FLOAT80_DEFAULT_NAN_SE, FLOAT80_DEFAULT_NAN_SIG));
    } else {
        keep = FOLD_CC;
    }
    cpu_state.fpu_status = uint16_t((cpu_state.fpu_status & keep) | folded_flags());
}

// FPREM (`nearest` false: quotient truncated) and FPREM1 (quotient rounded
// to nearest, ties to even). The remainder of two extended values is always
// representable, so it is computed exactly and raises no flag. Dividends
// more than 63 binary places above the divisor are reduced in steps, as the
// processor does: each step takes off 32 to 63 places (down to a multiple of
// 32 above the divisor) and sets C2, so the guest's loop runs the
// instruction again until C2 clears. A complete reduction reports the three
// low bits of the quotient's magnitude in C0, C3 and C1.
void partial_remainder(bool nearest) {
    mirror_flags();
    Magnitude a, b;
    const bool x_zero = (st(0).sign_exponent & 0x7FFF) != 0x7FFF && st(0).significand == 0;
    if (!finite_nonzero(st(1), b) || (!x_zero && !finite_nonzero(st(0), a))) {
        special_remainder();
        return;
    }
    if (x_zero) {
        // 0 rem y is the zero itself, sign kept; the quotient is 0.
        put(st(0), float80_make(st(0).sign_exponent & 0x8000, 0));
        cpu_state.fpu_status = uint16_t((cpu_state.fpu_status & FOLD_CC) | folded_flags());
        return;
    }
    using u128 = unsigned __int128;
    const int32_t d = a.exponent - b.exponent;
    bool sign = a.sign;
    uint16_t cc = 0;
    u128 num, den, q = 0, r;
    int32_t exponent;
    if (d >= 64) {
        const int32_t step = 32 + d % 32;
        num = u128(a.significand) << step;
        den = b.significand;
        exponent = b.exponent + (d - step);
        r = num % den;
        cc = SW_C2;
    } else {
        if (d >= 0) {
            num = u128(a.significand) << d, den = b.significand, exponent = b.exponent;
        } else {
            // |x| < |y|: the quotient is 0, or 1 for FPREM1 above half of y.
            num = a.significand, den = d == -1 ? u128(b.significand) << 1 : ~u128(0), exponent = a.exponent;
        }
        q = num / den;
        r = num % den;
        if (nearest && (2 * r > den || (2 * r == den && (q & 1)))) {
            q++;
            r = den - r;
            sign = !sign;
        }
        cc = uint16_t(((q & 4) ? SW_C0 : 0) | ((q & 2) ? SW_C3 : 0) | ((q & 1) ? SW_C1 : 0));
    }
    if (r == 0) {
        put(st(0), float80_make(a.sign ? 0x8000 : 0, 0));
    } else {
        // Exact at any precision setting: the remainder fits 64 bits.
        const uint8_t precision = float80_rounding_precision;
        float80_rounding_precision = 64;
        put(st(0), float80_round_pack(sign, exponent, uint64_t(r), 0));
        float80_rounding_precision = precision;
    }
    cpu_state.fpu_status = uint16_t((cpu_state.fpu_status & FOLD_CC) | cc | folded_flags());
}

// ln 2 rounded to 64 bits.
constexpr Float80 kLn2Extended = float80_make(0x3FFE, 0xB17217F7D1CF79ACull);

// Below the doubles' normal range a double would flush the argument of 2^x - 1
// and log2(1 + x), so there the first-order term is taken in extended
// precision: x ln 2 and x / ln 2, the next term being x^2 smaller. Like the
// other transcendental results these neither follow the precision control
// nor report a flag.
bool below_double_range(const Float80 &x) {
    return (x.sign_exponent & 0x7FFF) < 0x3FFF - 1022 && x.significand != 0;
}
// Beyond the doubles' range either way a double would flush or overflow the
// argument of log2(x); there the exponent is taken apart, and only the
// significand, brought to [1, 2), goes through the double logarithm.
bool outside_double_range(const Float80 &x) {
    const uint32_t e = x.sign_exponent & 0x7FFF;
    return x.significand != 0 && e != 0x7FFF && (e < 0x3FFF - 1022 || e > 0x3FFF + 1023);
}
double log2_apart(const Float80 &x) {
    const int32_t e = std::max<int32_t>(x.sign_exponent & 0x7FFF, 1); // a denormal's scale is the least one's
    const int shift = std::countl_zero(x.significand);
    return double(e - shift - 0x3FFF) + std::log2(double(x.significand << shift) * 0x1p-63);
}
// Runs `f` at 64-bit precision with the flags left as they were.
template <typename F> Float80 unreported(F f) {
    const uint8_t precision = float80_rounding_precision, flags = float80_exception_flags;
    float80_rounding_precision = 64;
    const Float80 r = f();
    float80_rounding_precision = precision;
    float80_exception_flags = flags;
    return r;
}
Float80 extended_op(Float80 (*op)(Float80, Float80), const Float80 &a, const Float80 &b) {
    return unreported([&] { return op(a, b); });
}

// y x (x / ln 2) for x below the doubles' range, rounded once at the end. x
// is first brought to [1, 2), so that x / ln 2 keeps all 64 bits however
// few a denormal x has; that quotient times y is exact in 128 bits.
Float80 log1p_tiny_times(const Float80 &x, const Float80 &y) {
    Magnitude mx, my;
    if (!finite_nonzero(x, mx) || !finite_nonzero(y, my))
        return extended_op(float80_mul, y, extended_op(float80_div, x, kLn2Extended));
    const Float80 q = extended_op(float80_div, float80_make(0x3FFF, mx.significand), kLn2Extended);
    const unsigned __int128 product = static_cast<unsigned __int128>(q.significand) * my.significand;
    // q x 2^(mx.exponent - 3FFFh) x y as product x 2^(e - 3FFFh - 127).
    const int32_t e = int32_t(q.sign_exponent & 0x7FFF) + mx.exponent + my.exponent - 2 * 0x3FFF + 1;
    return unreported([&] {
        return float80_round_pack(mx.sign != my.sign, e, uint64_t(product >> 64), uint64_t(product));
    });
}

// A NaN operand gives what every arithmetic instruction gives: the NaN the
// unit picks, quieted, payload kept, with IE only for a signalling one;
// `b` is a zero for the one-operand instructions. False without a NaN.
bool nan_operand(Float80 &slot, const Float80 &a, const Float80 &b) {
    if (!is_nan(a) && !is_nan(b)) return false;
    mirror_flags();
    put(slot, float80_propagate_nan(a, b));
    fold_flags(FOLD);
    return true;
}

void two_to_x_minus_one() {
    const Float80 x = value(st(0));
    if (nan_operand(st(0), x, float80_make(0, 0))) return;
    if (below_double_range(x))
        put(st(0), extended_op(float80_mul, x, kLn2Extended));
    else
        put(st(0), widen(std::expm1(narrow(x) * kLn2)));
}

bool is_zero(const Float80 &v) {
    return (v.sign_exponent & 0x7FFF) != 0x7FFF && v.significand == 0;
}
bool is_infinity(const Float80 &v) {
    return (v.sign_exponent & 0x7FFF) == 0x7FFF && v.significand == 0x8000000000000000ull;
}
bool is_one(const Float80 &v) {
    return v.sign_exponent == 0x3FFF && v.significand == 0x8000000000000000ull;
}

// The operands of FYL2X and FYL2XP1 without a value: the logarithm of a
// negative number (for log2(1 + x) only of -inf: below -1 its range is not
// checked) and zero times an infinite logarithm or an infinite y times a
// zero one are invalid (SW_IE); log2 of a zero with a finite non-zero y
// divides by zero (SW_ZE). 0 otherwise.
uint16_t log_exception(bool plus_one, const Float80 &x, const Float80 &y) {
    const bool x_negative = (x.sign_exponent & 0x8000) != 0;
    if (plus_one) {
        if ((x_negative && is_infinity(x)) || (is_zero(x) && is_infinity(y)) ||
            (is_infinity(x) && is_zero(y)))
            return SW_IE;
        return 0;
    }
    if ((x_negative && !is_zero(x)) || (is_zero(x) && is_zero(y)) || (is_one(x) && is_infinity(y)) ||
        (is_infinity(x) && is_zero(y)))
        return SW_IE;
    if (is_zero(x) && !is_infinity(y)) return SW_ZE;
    return 0;
}

// FYL2X and FYL2XP1: y := y x log2(x) or y x log2(1 + x), then pop. The
// latter goes through log1p: 1 + x would drop every bit of a small x.
void log_times(bool plus_one) {
    const Float80 x = value(st(0)), y = value(st(1));
    if (nan_operand(st(1), x, y)) {
        pop();
        return;
    }
    if (const uint16_t raised = log_exception(plus_one, x, y)) {
        cpu_state.fpu_status |= raised;
        // Unmasked, the operands stay where they were for the handler the
        // next x87 instruction calls; masked, the default NaN or an
        // infinity of the sign -y takes their place.
        if (raised & ~cpu_state.fpu_control) return;
        if (raised == SW_IE)
            put(st(1), float80_make(FLOAT80_DEFAULT_NAN_SE, FLOAT80_DEFAULT_NAN_SIG));
        else
            put(st(1), float80_make(uint16_t(((y.sign_exponent & 0x8000) ^ 0x8000) | 0x7FFF), 0x8000000000000000ull));
        pop();
        return;
    }
    if (plus_one && below_double_range(x)) {
        put(st(1), log1p_tiny_times(x, y));
    } else if (!plus_one && outside_double_range(x)) {
        put(st(1), float80_mul(y, widen(log2_apart(x))));
    } else {
        const double d = narrow(x);
        const double r = (plus_one ? std::log1p(d) : std::log(d)) / kLn2;
        put(st(1), float80_mul(y, widen(r)));
    }
    pop();
}

void fxtract() {
    const Float80 x = value(st(0));
    const int64_t e = int64_t(x.sign_exponent & 0x7FFF) - 0x3FFF;
    put(st(0), int64_to_float80(e));
    push(float80_make(uint16_t((x.sign_exponent & 0x8000) | 0x3FFF), x.significand));
}

void fpatan() {
    mirror_flags();
    put(st(1), widen(std::atan2(narrow(st(1)), narrow(st(0)))));
    // The pop reports an empty ST(0) as a stack fault without IE.
    CpuState &c = cpu_state;
    if (c.fpu_tag[c.fpu_top] == TAG_EMPTY) c.fpu_status |= SW_SF;
    c.fpu_status &= uint16_t(~SW_C1);
    c.fpu_tag[c.fpu_top] = TAG_EMPTY;
    c.mmx_mode = 0;
    c.fpu_top = (c.fpu_top + 1) & 7;
    fold_flags(FOLD_C1);
}

void unary(double (*f)(double)) {
    mirror_flags();
    put(st(0), widen(f(narrow(st(0)))));
    fold_flags(FOLD_C2);
}

} // namespace

void d9_math(uint32_t rm) {
    switch (rm) {
    case 0x04: ftst(); break;
    case 0x05: fxam(); break;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D: push(float64_to_float80(kConstants[rm - 8])); break;
    case 0x0E:
        push(float64_to_float80(0));
        tag(0) = TAG_ZERO;
        cpu_state.mmx_mode = 0;
        break;
    case 0x10: two_to_x_minus_one(); break;
    case 0x11: log_times(false); break;
    case 0x12:
        mirror_flags();
        put(st(0), widen(std::tan(narrow(st(0)))));
        push_partial(widen(1.0));
        fold_flags(FOLD_C2);
        break;
    case 0x13: fpatan(); break;
    case 0x14: fxtract(); break;
    case 0x15: partial_remainder(true); break;
    case 0x18: partial_remainder(false); break;
    case 0x19: log_times(true); break;
    case 0x1A: {
        mirror_flags();
        const Float80 root = float80_sqrt(value(st(0)));
        // An unmasked invalid operation leaves the operand for the handler.
        if (!(folded_flags() & SW_IE & ~cpu_state.fpu_control)) put(st(0), root);
        fold_flags(FOLD);
        break;
    }
    case 0x1B: {
        mirror_flags();
        const double d = narrow(st(0));
        put(st(0), widen(std::sin(d)));
        push_partial(widen(std::cos(d)));
        fold_flags(FOLD_C2);
        break;
    }
    case 0x1C:
        mirror_flags();
        put(st(0), float80_round_to_int(value(st(0)), float80_rounding_mode, true));
        fold_flags(FOLD);
        break;
    case 0x1D: put(st(0), float80_mul(value(st(0)), widen(std::exp2(narrow(st(1)))))); break;
    case 0x1E: unary(std::sin); break;
    case 0x1F: unary(std::cos); break;
    default: break;
    }
}

} // namespace x87
