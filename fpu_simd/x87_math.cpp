// D9 E4h-FFh: test, examine, the constants and the transcendental
// operations. Square root, rounding and the remainders stay in the 80-bit
// soft-float; the exponential, logarithmic and trigonometric functions go
// through the host's double-precision libm (narrow, call, widen), so their
// precision is that of a double and they neither reduce arguments nor
// report an incomplete result.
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

// FPREM (`nearest` false: quotient truncated) and FPREM1 (quotient rounded
// to nearest, halves up). The whole quotient is taken at once.
void partial_remainder(bool nearest) {
    mirror_flags();
    const uint8_t saved = float80_rounding_mode;
    const Float80 x = value(st(0)), y = value(st(1));
    const Float80 q = float80_div(x, y);
    int64_t n;
    if (nearest) {
        const Float80 q2 = float80_add(q, widen(0.5));
        float80_rounding_mode = FLOAT80_ROUND_DOWN;
        n = float80_to_int64(q2, FLOAT80_ROUND_DOWN, true);
    } else {
        n = float80_to_int64(q, FLOAT80_ROUND_ZERO, true);
    }
    put(st(0), float80_sub(x, float80_mul(int64_to_float80(n), y)));
    float80_rounding_mode = saved;
    const uint16_t cc = uint16_t(((n & 4) ? SW_C0 : 0) | ((n & 2) ? SW_C3 : 0) | ((n & 1) ? SW_C1 : 0));
    cpu_state.fpu_status = uint16_t((cpu_state.fpu_status & FOLD_CC) | cc | folded_flags());
}

// FYL2X and FYL2XP1: y := y x log2(x + bias), then pop.
void log_times(double bias) {
    const double d = narrow(st(0));
    const double r = std::log(bias == 0.0 ? d : d + bias) / kLn2;
    put(st(1), float80_mul(value(st(1)), widen(r)));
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
    case 0x10: put(st(0), widen(std::exp2(narrow(st(0))) + -1.0)); break;
    case 0x11: log_times(0.0); break;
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
    case 0x19: log_times(1.0); break;
    case 0x1A:
        mirror_flags();
        put(st(0), float80_sqrt(value(st(0))));
        fold_flags(FOLD);
        break;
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
