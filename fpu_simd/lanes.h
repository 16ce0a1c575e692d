#pragma once
// Packed values of 8 or 16 bytes seen as arrays of lanes of any integer
// width, for the handlers whose forms run on both MMX and XMM registers
// (SSSE3) or that mix lane widths within one operation (SSE4.1, SSE4.2).
// Lanes are little-endian: lane i of a T occupies bytes i*sizeof(T) onward.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cpu/cpu_state.h"

namespace simd {

template <int N> struct Lanes {
    uint8_t b[N];

    template <typename T> static constexpr int count = N / int(sizeof(T));
    template <typename T> T get(int i) const {
        T v;
        std::memcpy(&v, b + i * int(sizeof(T)), sizeof(T));
        return v;
    }
    template <typename T> void set(int i, T v) { std::memcpy(b + i * int(sizeof(T)), &v, sizeof(T)); }
};
using Lanes8 = Lanes<8>;
using Lanes16 = Lanes<16>;

inline Lanes8 lanes_of(uint64_t q) {
    Lanes8 v;
    std::memcpy(v.b, &q, 8);
    return v;
}
inline Lanes16 lanes_of(const XmmRegister &x) {
    Lanes16 v;
    std::memcpy(v.b, &x, 16);
    return v;
}
inline uint64_t to_qword(const Lanes8 &v) {
    uint64_t q;
    std::memcpy(&q, v.b, 8);
    return q;
}
inline XmmRegister to_xmm(const Lanes16 &v) {
    XmmRegister x;
    std::memcpy(&x, v.b, 16);
    return x;
}

// A signed value clamped to the range of T.
template <typename T> T saturate_to(int64_t v) {
    constexpr int bits = 8 * int(sizeof(T));
    constexpr int64_t lo = std::is_signed_v<T> ? -(int64_t(1) << (bits - 1)) : 0;
    constexpr int64_t hi = std::is_signed_v<T> ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
    return T(v < lo ? lo : v > hi ? hi : v);
}

} // namespace simd
