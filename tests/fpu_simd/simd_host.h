#pragma once
// What the native comparisons share: host register values to and from the
// guest's, host code under a chosen MXCSR.RC, the one-instruction runner and
// a mismatch counter that reports the first bad case and the total.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstring>
#include <string>

#include "tests/fpu_simd/simd_fixture.h"

namespace simdtest {

inline __m128 to_m128(const XmmRegister &x) {
    __m128 v;
    std::memcpy(&v, &x, 16);
    return v;
}
inline XmmRegister from_m128(__m128 v) {
    XmmRegister x;
    std::memcpy(&x, &v, 16);
    return x;
}
inline __m64 to_m64(uint64_t q) {
    __m64 v;
    std::memcpy(&v, &q, 8);
    return v;
}
inline uint64_t from_m64(__m64 v) {
    uint64_t q;
    std::memcpy(&q, &v, 8);
    _mm_empty();
    return q;
}

// Runs host code under MXCSR.RC `rc` (the thread's value comes back after).
template <typename F> auto with_host_rc(uint32_t rc, F f) {
    const uint32_t saved = _mm_getcsr();
    _mm_setcsr((saved & ~0x6000u) | rc << 13);
    const auto result = f();
    _mm_setcsr(saved);
    return result;
}

struct Mismatches {
    std::string name;
    int count = 0;
    void report(int index, const std::string &what) {
        if (count++ == 0) ADD_FAILURE() << name << ": case " << index << ": " << what;
    }
    ~Mismatches() {
        if (count) ADD_FAILURE() << name << ": " << count << " mismatching cases";
    }
};

// The code poked at CS:0 once stays in place across cases; only registers
// (and an immediate byte, when the caller pokes one) change.
inline void run_once() {
    cpu_state.eip = 0;
    cpu_state.remain_clock = 1000;
    const int jump = testbus::step();
    if (jump != 0) ADD_FAILURE() << "the instruction faulted";
}

} // namespace simdtest
