#pragma once
// The packed-integer kernels that the MMX registers (8 bytes) and the XMM
// registers (16 bytes) share. Each works in place on the destination's bytes
// with N = 8 or 16; the source is another buffer (a copy of the operand, so
// the destination may be the same register). Every result element is
// computed from the values as they were before the instruction.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "fpu_simd/lanes.h"

namespace simd {

template <typename T, int N> constexpr int kLanes = int(N / sizeof(T));

// Element operations (saturate_to, lanes.h, clamps a wide result).
// Wrapping sums and differences, in the unsigned type so that a signed
// dword cannot overflow.
template <typename T> T add_wrap(T a, T b) {
    return T(std::make_unsigned_t<T>(a) + std::make_unsigned_t<T>(b));
}
template <typename T> T sub_wrap(T a, T b) {
    return T(std::make_unsigned_t<T>(a) - std::make_unsigned_t<T>(b));
}
template <typename T> T add_sat(T a, T b) {
    return saturate_to<T>(int32_t(a) + int32_t(b));
}
template <typename T> T sub_sat(T a, T b) {
    return saturate_to<T>(int32_t(a) - int32_t(b));
}
template <typename T> T cmp_gt(T a, T b) {
    return a > b ? T(~T(0)) : T(0);
}
template <typename T> T cmp_eq(T a, T b) {
    return a == b ? T(~T(0)) : T(0);
}
template <typename T> T max_of(T a, T b) {
    return a > b ? a : b;
}
template <typename T> T min_of(T a, T b) {
    return a < b ? a : b;
}
// The rounded unsigned average of PAVGB, PAVGW and PAVGUSB: (a + b + 1) / 2,
// the sum taken one bit wider than the element.
template <typename T> T average(T a, T b) {
    return T((uint32_t(a) + uint32_t(b) + 1) >> 1);
}
inline int16_t mul_low(int16_t a, int16_t b) {
    return int16_t(uint16_t(uint32_t(int32_t(a) * int32_t(b))));
}
inline int16_t mul_high(int16_t a, int16_t b) {
    return int16_t(uint16_t(uint32_t(int32_t(a) * int32_t(b)) >> 16));
}
inline uint16_t mul_high_unsigned(uint16_t a, uint16_t b) {
    return uint16_t((uint32_t(a) * uint32_t(b)) >> 16);
}

// D[i] := F(D[i], S[i]) over elements of T.
template <int N, typename T, T (*F)(T, T)> void lanewise(void *d, const void *s) {
    T x[kLanes<T, N>], y[kLanes<T, N>];
    std::memcpy(x, d, N);
    std::memcpy(y, s, N);
    for (int i = 0; i < kLanes<T, N>; i++)
        x[i] = F(x[i], y[i]);
    std::memcpy(d, x, N);
}

// A kernel, or F over elements of T, on one 64-bit value (an MMX register).
using Kernel = void (*)(void *, const void *);
template <Kernel K> uint64_t on64(uint64_t a, uint64_t b) {
    K(&a, &b);
    return a;
}
template <typename T, T (*F)(T, T)> uint64_t lanewise64(uint64_t a, uint64_t b) {
    return on64<lanewise<8, T, F>>(a, b);
}

// dword i := D(2i) x S(2i) + D(2i+1) x S(2i+1) over signed words, kept to 32 bits.
template <int N> void madd_words(void *d, const void *s) {
    int16_t x[N / 2], y[N / 2];
    std::memcpy(x, d, N);
    std::memcpy(y, s, N);
    uint32_t r[N / 4];
    for (int i = 0; i < N / 4; i++)
        r[i] = uint32_t(int32_t(x[2 * i]) * y[2 * i]) + uint32_t(int32_t(x[2 * i + 1]) * y[2 * i + 1]);
    std::memcpy(d, r, N);
}

// The elements of D then those of S, each saturated to the narrow type.
template <int N, typename Wide, typename Narrow> void pack(void *d, const void *s) {
    constexpr int n = kLanes<Wide, N>;
    Wide x[2 * n];
    std::memcpy(x, d, N);
    std::memcpy(x + n, s, N);
    Narrow r[2 * n];
    for (int i = 0; i < 2 * n; i++)
        r[i] = saturate_to<Narrow>(x[i]);
    std::memcpy(d, r, N);
}

// Interleave the low (High = false) or high halves: D0 S0 D1 S1 ...
template <int N, typename T, bool High> void unpack(void *d, const void *s) {
    constexpr int n = kLanes<T, N>;
    T x[n], y[n], r[n];
    std::memcpy(x, d, N);
    std::memcpy(y, s, N);
    constexpr int base = High ? n / 2 : 0;
    for (int i = 0; i < n / 2; i++) {
        r[2 * i] = x[base + i];
        r[2 * i + 1] = y[base + i];
    }
    std::memcpy(d, r, N);
}

// Shifts of every element by one count: a count of at least the element
// width clears the element (logical) or fills it with its sign (arithmetic).
enum class Shift { Left, Right, Arith };
template <int N, typename T, Shift S> void shift(void *d, uint64_t count) {
    using U = std::make_unsigned_t<T>;
    constexpr int n = kLanes<T, N>;
    constexpr uint64_t width = 8 * sizeof(T);
    U x[n];
    std::memcpy(x, d, N);
    for (int i = 0; i < n; i++) {
        if (count >= width) {
            x[i] = S == Shift::Arith ? U(-(x[i] >> (width - 1))) : U(0);
        } else if (S == Shift::Left) {
            x[i] = U(x[i] << count);
        } else if (S == Shift::Right) {
            x[i] = U(x[i] >> count);
        } else {
            x[i] = U(std::make_signed_t<U>(x[i]) >> count);
        }
    }
    std::memcpy(d, x, N);
}

// PSADBW: per group of 8 bytes, the sum of |D - S| in the group's low word,
// the other three words 0.
template <int N> void sum_abs_diff(void *d, const void *s) {
    uint8_t x[N], y[N];
    std::memcpy(x, d, N);
    std::memcpy(y, s, N);
    uint16_t r[N / 2] = {};
    for (int g = 0; g < N / 8; g++)
        for (int i = 0; i < 8; i++)
            r[4 * g] = uint16_t(r[4 * g] + (x[8 * g + i] > y[8 * g + i] ? x[8 * g + i] - y[8 * g + i]
                                                                        : y[8 * g + i] - x[8 * g + i]));
    std::memcpy(d, r, N);
}

// PMOVMSKB: bit 7 of byte i as bit i.
template <int N> uint32_t byte_signs(const void *s) {
    uint8_t x[N];
    std::memcpy(x, s, N);
    uint32_t mask = 0;
    for (int i = 0; i < N; i++)
        mask |= uint32_t(x[i] >> 7) << i;
    return mask;
}

} // namespace simd
