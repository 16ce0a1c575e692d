// The soft-float against the host's own x87, bit for bit: every operation in
// every rounding mode (and, for the arithmetic, every precision control) on
// random and boundary operands, result and flags (IE, ZE, OE, UE, PE; DE is
// not a flag of the soft-float). The host unit runs with every exception
// masked, which is the response the soft-float gives.
//
// Default: 100000 cases per operation, mode and precision (about 2 s in an
// optimised build, 5 s under the address and undefined-behaviour
// sanitizers). `--count N` on the test program's command line, or the
// environment variable FLOAT80_ORACLE_COUNT, runs N instead; FLOAT80_ORACLE_SEED
// changes the operands.
//
// Operands leave out unnormals, pseudo-NaNs and pseudo-infinities, which the
// x87 refuses as invalid operands while the soft-float reads them by value;
// the comparisons also leave out pseudo-denormals, because the soft-float
// compares encodings and the x87 values.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fpu_simd/float80.h"

#if defined(__x86_64__) && defined(__GNUC__)

namespace {

constexpr uint64_t kDefaultCount = 100000;

// `--count N` from the command line (gtest leaves unknown arguments alone),
// else the environment, else the default.
uint64_t case_count() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');)
        args.push_back(arg);
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "--count") return std::strtoull(args[i + 1].c_str(), nullptr, 0);
    if (const char *env = std::getenv("FLOAT80_ORACLE_COUNT")) return std::strtoull(env, nullptr, 0);
    return kDefaultCount;
}

uint64_t base_seed() {
    if (const char *env = std::getenv("FLOAT80_ORACLE_SEED")) return std::strtoull(env, nullptr, 0);
    return 0x5EED80;
}

struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    bool coin() { return next() & 1; }
};

constexpr uint64_t kTop = 0x8000000000000000ull;

// ---- the host x87 -------------------------------------------------------

const uint8_t kModes[] = {FLOAT80_ROUND_NEAREST, FLOAT80_ROUND_ZERO, FLOAT80_ROUND_DOWN, FLOAT80_ROUND_UP};
const char *const kModeNames[] = {"nearest", "toward zero", "down", "up"};
const uint8_t kPrecisions[] = {64, 53, 24};

// Control word: every exception masked, the rounding field for the mode, the
// precision field for the significand width.
uint16_t control_word(uint8_t mode, uint8_t precision) {
    static const uint16_t rc[4] = {0x0000, 0x0C00, 0x0400, 0x0800};
    const uint16_t pc = precision == 64 ? 0x0300 : precision == 53 ? 0x0200 : 0x0000;
    return static_cast<uint16_t>(0x007F | rc[mode] | pc);
}

// Status word exception bits to the soft-float's flag byte; DE dropped.
uint8_t host_flags(uint16_t sw) {
    return static_cast<uint8_t>(((sw & 0x01) ? FLOAT80_INVALID : 0) | ((sw & 0x04) ? FLOAT80_DIVIDE_BY_ZERO : 0) |
                                ((sw & 0x08) ? FLOAT80_OVERFLOW : 0) | ((sw & 0x10) ? FLOAT80_UNDERFLOW : 0) |
                                ((sw & 0x20) ? FLOAT80_INEXACT : 0));
}

// The 10 bytes FLD/FSTP m80 touch; Float80 keeps them at its start.
using M80 = char[10];
const M80 &m80(const Float80 &f) { return *reinterpret_cast<const M80 *>(&f); }
M80 &m80(Float80 &f) { return *reinterpret_cast<M80 *>(&f); }

#define HOST_BINARY(name, insn)                                                                           \
    Float80 name(const Float80 &a, const Float80 &b, uint16_t cw, uint8_t &flags) {                       \
        Float80 r{};                                                                                      \
        uint16_t sw;                                                                                      \
        asm volatile("fnclex\n\tfldcw %[cw]\n\tfldt %[b]\n\tfldt %[a]\n\t" insn                           \
                     "\n\tfstpt %[r]\n\tfstp %%st(0)\n\tfnstsw %[sw]"                                     \
                     : [r] "=m"(m80(r)), [sw] "=m"(sw)                                                    \
                     : [a] "m"(m80(a)), [b] "m"(m80(b)), [cw] "m"(cw));                                   \
        flags = host_flags(sw);                                                                           \
        return r;                                                                                         \
    }
HOST_BINARY(host_add, "fadd %%st(1), %%st")
HOST_BINARY(host_sub, "fsub %%st(1), %%st")
HOST_BINARY(host_mul, "fmul %%st(1), %%st")
HOST_BINARY(host_div, "fdiv %%st(1), %%st")

// One operand: a load (FLD, FILD), an operation or none, a store (FSTP,
// FIST, FISTTP).
#define HOST_ONE(name, in_type, out_type, load, insn, store)                                              \
    out_type name(const in_type &a, uint16_t cw, uint8_t &flags) {                                        \
        out_type r{};                                                                                     \
        uint16_t sw;                                                                                      \
        asm volatile("fnclex\n\tfldcw %[cw]\n\t" load " %[a]\n\t" insn "\n\t" store                      \
                     " %[r]\n\tfnstsw %[sw]"                                                               \
                     : [r] "=m"(r), [sw] "=m"(sw)                                                         \
                     : [a] "m"(a), [cw] "m"(cw));                                                         \
        flags = host_flags(sw);                                                                           \
        return r;                                                                                         \
    }
HOST_ONE(host_sqrt, Float80, Float80, "fldt", "fsqrt", "fstpt")
HOST_ONE(host_rndint, Float80, Float80, "fldt", "frndint", "fstpt")
HOST_ONE(host_from_f32, uint32_t, Float80, "flds", "", "fstpt")
HOST_ONE(host_from_f64, uint64_t, Float80, "fldl", "", "fstpt")
HOST_ONE(host_from_i32, int32_t, Float80, "fildl", "", "fstpt")
HOST_ONE(host_from_i64, int64_t, Float80, "fildll", "", "fstpt")
HOST_ONE(host_to_f32, Float80, uint32_t, "fldt", "", "fstps")
HOST_ONE(host_to_f64, Float80, uint64_t, "fldt", "", "fstpl")
HOST_ONE(host_fist16, Float80, int16_t, "fldt", "", "fistps")
HOST_ONE(host_fist32, Float80, int32_t, "fldt", "", "fistpl")
HOST_ONE(host_fist64, Float80, int64_t, "fldt", "", "fistpll")
HOST_ONE(host_fisttp16, Float80, int16_t, "fldt", "", "fisttps")
HOST_ONE(host_fisttp32, Float80, int32_t, "fldt", "", "fisttpl")
HOST_ONE(host_fisttp64, Float80, int64_t, "fldt", "", "fisttpll")

// a compared with b by FUCOMI (quiet) or FCOMI (signalling).
#define HOST_COMPARE(name, insn)                                                                          \
    void name(const Float80 &a, const Float80 &b, bool &equal, bool &less, uint8_t &flags) {              \
        const uint16_t cw = 0x037F;                                                                       \
        uint16_t sw;                                                                                      \
        bool zf, pf, cf;                                                                                  \
        asm volatile("fnclex\n\tfldcw %[cw]\n\tfldt %[b]\n\tfldt %[a]\n\t" insn                           \
                     " %%st(1), %%st\n\tfstp %%st(0)\n\tfnstsw %[sw]"                                     \
                     : [sw] "=m"(sw), "=@ccz"(zf), "=@ccp"(pf), "=@ccc"(cf)                               \
                     : [a] "m"(m80(a)), [b] "m"(m80(b)), [cw] "m"(cw));                                   \
        equal = zf && !pf;                                                                                \
        less = cf && !pf;                                                                                 \
        flags = host_flags(sw);                                                                           \
    }
HOST_COMPARE(host_fucomi, "fucomip")
HOST_COMPARE(host_fcomi, "fcomip")

// Keeps the host's own control word around the whole run.
struct SavedControlWord {
    uint16_t cw;
    SavedControlWord() { asm volatile("fnstcw %0" : "=m"(cw)); }
    ~SavedControlWord() { asm volatile("fnclex\n\tfldcw %0" : : "m"(cw)); }
};

// ---- operands -----------------------------------------------------------

Float80 F(uint16_t se, uint64_t sig) { return float80_make(se, sig); }

uint16_t with_sign(Rng &r, uint32_t exp) { return static_cast<uint16_t>((r.coin() ? 0x8000 : 0) | (exp & 0x7FFF)); }

// A significand whose low bits sit at or next to a rounding boundary of a
// 64-, 53- or 24-bit result (or of a single or double store), or a random one.
uint64_t boundary_significand(Rng &r) {
    static const int kCut[] = {0, 1, 11, 12, 40, 41, 29, 10, 39, 63};
    const int cut = kCut[r.below(10)];
    uint64_t high = r.next();
    switch (r.below(3)) {
    case 0: high = ~0ull; break;
    case 1: high = 0; break;
    default: break;
    }
    const uint64_t low_mask = cut ? (1ull << cut) - 1 : 0;
    uint64_t low;
    const uint64_t half = cut ? 1ull << (cut - 1) : 0;
    switch (r.below(6)) {
    case 0: low = 0; break;
    case 1: low = half; break;
    case 2: low = half + 1; break;
    case 3: low = half - 1; break;
    case 4: low = low_mask; break;
    default: low = r.next(); break;
    }
    return kTop | (high & ~low_mask) | (low & low_mask);
}

// A significand with a few bits set: products and quotients of these are
// often exact or exact ties.
uint64_t sparse_significand(Rng &r) {
    uint64_t sig = kTop;
    const uint32_t bits = r.below(4);
    for (uint32_t i = 0; i < bits; i++)
        sig |= 1ull << (63 - r.below(r.coin() ? 24 : 64));
    return sig;
}

uint64_t any_significand(Rng &r) {
    switch (r.below(4)) {
    case 0: return boundary_significand(r);
    case 1: return sparse_significand(r);
    default: return r.next() | kTop;
    }
}

Float80 nan(Rng &r) {
    uint64_t payload = r.next() & 0x3FFFFFFFFFFFFFFFull;
    if (r.coin()) payload &= 0x3FFFFF0000000000ull; // payloads that survive a narrow store
    const bool quiet = r.coin();
    if (!quiet && payload == 0) payload = 1;
    return F(with_sign(r, 0x7FFF), kTop | (quiet ? 0x4000000000000000ull : 0) | payload);
}

// Fixed values that every operation should meet often.
Float80 special(Rng &r, bool pseudo_denormals) {
    switch (r.below(pseudo_denormals ? 13 : 12)) {
    case 0: return F(with_sign(r, 0), 0);
    case 1: return F(with_sign(r, 0), 1);                         // smallest denormal
    case 2: return F(with_sign(r, 0), 0x7FFFFFFFFFFFFFFFull);     // largest denormal
    case 3: return F(with_sign(r, 1), kTop);                      // smallest normal
    case 4: return F(with_sign(r, 0x7FFE), ~0ull);                // largest normal
    case 5: return F(with_sign(r, 0x7FFF), kTop);                 // infinity
    case 6: return nan(r);
    case 7: return F(with_sign(r, 0x3FFF), kTop);                 // one
    case 8: return F(with_sign(r, 0x3FFE), kTop);                 // one half
    case 9: return F(with_sign(r, 0x3FFF), ~0ull);                // just below two
    case 10: return F(with_sign(r, 0x7FFE), kTop);
    case 11: return F(with_sign(r, 0), (r.next() >> 1) >> r.below(63)); // a denormal
    default: return F(with_sign(r, 0), kTop | (r.coin() ? 0 : r.next())); // pseudo-denormal
    }
}

// An exponent field: anywhere, or near the ends of the range, or near 1.0.
uint32_t any_exponent(Rng &r) {
    switch (r.below(5)) {
    case 0: return 1 + r.below(0x7FFE);
    case 1: return 1 + r.below(80);
    case 2: return 0x7FFE - r.below(80);
    case 3: return 0x3FFF - 70 + r.below(140);
    default: return 1 + r.below(0x7FFE);
    }
}

Float80 operand(Rng &r, bool pseudo_denormals = true) {
    if (r.below(5) == 0) return special(r, pseudo_denormals);
    return F(with_sign(r, any_exponent(r)), any_significand(r));
}

// An exponent field clamped into the normal range, with a denormal now and then.
uint32_t clamp_exponent(Rng &r, int64_t e) {
    if (e < 1) return r.below(4) == 0 ? 0 : 1;
    if (e > 0x7FFE) return 0x7FFE;
    return static_cast<uint32_t>(e);
}

Float80 with_exponent(Rng &r, uint32_t exp, uint64_t sig) {
    if (exp == 0) sig >>= r.below(64); // a denormal (or pseudo-denormal when not shifted)
    return F(with_sign(r, exp), sig);
}

// Second operands that make the first interesting: close exponents for sums
// (cancellation, carries, sticky shifts); products and quotients that land
// near overflow, underflow or the denormal range.
Float80 partner(Rng &r, const Float80 &a, char op) {
    // a itself or its negation: x - x, inf - inf, NaNs of equal significand.
    if (r.below(16) == 0) return F(static_cast<uint16_t>(a.sign_exponent ^ (r.coin() ? 0x8000 : 0)), a.significand);
    if (r.below(3) == 0) return operand(r);
    const int64_t ea = a.sign_exponent & 0x7FFF;
    if (ea == 0x7FFF) return operand(r);
    switch (op) {
    case '+': {
        if (r.below(4) == 0) {
            // Nearly the same magnitude: heavy cancellation.
            const uint64_t flip = r.next() >> (r.below(64));
            return F(with_sign(r, static_cast<uint32_t>(ea)), (a.significand ^ flip) | (ea ? kTop : 0));
        }
        const int64_t delta = static_cast<int64_t>(r.below(141)) - 70;
        return with_exponent(r, clamp_exponent(r, ea + delta), any_significand(r));
    }
    case '*': {
        static const int64_t kTargets[] = {0, 1, -63, -64, 0x7FFE, 0x7FFF, 0x3FFF};
        const int64_t target = kTargets[r.below(7)] + static_cast<int64_t>(r.below(5)) - 2;
        return with_exponent(r, clamp_exponent(r, target - ea + 0x3FFF), any_significand(r));
    }
    default: { // '/'
        static const int64_t kTargets[] = {0, 1, -63, -64, 0x7FFE, 0x7FFF, 0x3FFF};
        const int64_t target = kTargets[r.below(7)] + static_cast<int64_t>(r.below(5)) - 2;
        return with_exponent(r, clamp_exponent(r, ea - target + 0x3FFF), any_significand(r));
    }
    }
}

// Values around the integer limits and around the halves between integers.
Float80 near_integer(Rng &r) {
    if (r.below(4) == 0) return operand(r);
    static const int kPowers[] = {-2, -1, 0, 1, 2, 14, 15, 16, 30, 31, 32, 52, 62, 63, 64};
    const int power = kPowers[r.below(15)];
    uint64_t sig;
    switch (r.below(4)) {
    case 0: sig = kTop; break;
    case 1: sig = ~0ull << r.below(64); break; // 2^(p+1) - 2^k
    case 2: sig = boundary_significand(r); break;
    default: sig = kTop | (r.next() >> r.below(64)); break;
    }
    return F(with_sign(r, static_cast<uint32_t>(0x3FFF + power)), sig);
}

// Values around the single and double ranges: overflow, smallest normal, denormals.
Float80 near_narrow_range(Rng &r) {
    if (r.below(4) == 0) return operand(r);
    static const int kEdges[] = {0x3F81, 0x3F81 - 23, 0x407E, 0x407F, 0x3C01, 0x3C01 - 52, 0x43FE, 0x43FF};
    const int exp = kEdges[r.below(8)] + static_cast<int>(r.below(9)) - 4;
    return F(with_sign(r, static_cast<uint32_t>(exp)), any_significand(r));
}

uint32_t single_bits(Rng &r) {
    const uint32_t bits = static_cast<uint32_t>(r.next());
    switch (r.below(4)) {
    case 0: return bits | 0x7F800000u;          // infinities and NaNs
    case 1: return bits & 0x807FFFFFu;          // zeros and denormals
    case 2: return bits & (0x80000000u | (0x7FFFFFu >> r.below(24)));
    default: return bits;
    }
}

uint64_t double_bits(Rng &r) {
    const uint64_t bits = r.next();
    switch (r.below(4)) {
    case 0: return bits | 0x7FF0000000000000ull;
    case 1: return bits & 0x800FFFFFFFFFFFFFull;
    case 2: return bits & (kTop | (0xFFFFFFFFFFFFFull >> r.below(53)));
    default: return bits;
    }
}

int64_t integer_bits(Rng &r) {
    static const int64_t kLimits[] = {0, 1, -1, INT16_MIN, INT16_MAX, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
    if (r.below(4) == 0) return kLimits[r.below(9)];
    const uint64_t magnitude = r.next() >> r.below(64);
    return static_cast<int64_t>(r.coin() ? magnitude : 0 - magnitude);
}

// ---- comparison ---------------------------------------------------------

std::string hex80(const Float80 &f) {
    char text[32];
    std::snprintf(text, sizeof text, "%04X:%016" PRIX64, f.sign_exponent, f.significand);
    return text;
}
std::string hex64(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIX64, v);
    return text;
}

// Collects mismatches of one operation in one mode and precision.
struct Tally {
    explicit Tally(std::string name) : what(std::move(name)) {}
    std::string what;
    uint64_t cases = 0;
    uint64_t mismatches = 0;
    std::string first;
    void report() const {
        if (mismatches) ADD_FAILURE() << what << ": " << mismatches << " of " << cases << " differ" << first;
    }
};

bool same(const Float80 &x, const Float80 &y) {
    return x.sign_exponent == y.sign_exponent && x.significand == y.significand;
}
bool same(uint64_t x, uint64_t y) { return x == y; }
std::string show(const Float80 &f) { return hex80(f); }
std::string show(uint64_t v) { return hex64(v); }

// One case: the soft-float's result and flags against the x87's. The
// operands' text is built only for the first few mismatches.
template <typename R, typename Describe>
void check(Tally &t, Describe operands, const R &lib, uint8_t lib_flags, const R &host, uint8_t host_flags) {
    t.cases++;
    if (same(lib, host) && lib_flags == host_flags) return;
    if (t.mismatches++ >= 5) return;
    char flags[64];
    std::snprintf(flags, sizeof flags, " flags %02X, x87 %02X", lib_flags, host_flags);
    t.first += "\n  " + operands() + ": " + show(lib) + ", x87 " + show(host) + flags;
}

// ---- the runs -----------------------------------------------------------

struct Arith {
    const char *name;
    char kind; // '+', '*', '/', 'r' (square root)
    Float80 (*lib)(Float80, Float80);
    Float80 (*host)(const Float80 &, const Float80 &, uint16_t, uint8_t &);
};

Float80 lib_sqrt(Float80 a, Float80) { return float80_sqrt(a); }
Float80 host_sqrt2(const Float80 &a, const Float80 &, uint16_t cw, uint8_t &flags) { return host_sqrt(a, cw, flags); }

const Arith kArith[] = {
    {"add", '+', float80_add, host_add}, {"sub", '+', float80_sub, host_sub}, {"mul", '*', float80_mul, host_mul},
    {"div", '/', float80_div, host_div}, {"sqrt", 'r', lib_sqrt, host_sqrt2},
};

std::string label(const char *name, uint8_t mode, int precision) {
    std::string text = std::string(name) + ", " + kModeNames[mode];
    if (precision) text += ", " + std::to_string(precision) + "-bit precision";
    return text;
}

uint64_t seed_for(const char *name, uint8_t mode, uint8_t precision) {
    uint64_t h = base_seed();
    for (const char *p = name; *p; p++)
        h = (h ^ static_cast<uint8_t>(*p)) * 0x100000001B3ull;
    return h ^ (static_cast<uint64_t>(mode) << 40) ^ (static_cast<uint64_t>(precision) << 48);
}

class Float80Oracle : public ::testing::Test {
  protected:
    void TearDown() override {
        float80_rounding_mode = FLOAT80_ROUND_NEAREST;
        float80_rounding_precision = 64;
        float80_exception_flags = 0;
    }
    SavedControlWord saved_;
    const uint64_t count_ = case_count();
};

TEST_F(Float80Oracle, Arithmetic) {
    for (const Arith &op : kArith) {
        for (uint8_t mode : kModes) {
            for (uint8_t precision : kPrecisions) {
                Tally t{label(op.name, mode, precision)};
                Rng r{seed_for(op.name, mode, precision)};
                const uint16_t cw = control_word(mode, precision);
                float80_rounding_mode = mode;
                float80_rounding_precision = precision;
                for (uint64_t i = 0; i < count_; i++) {
                    Float80 a = operand(r);
                    if (op.kind == 'r' && r.below(4) != 0) a.sign_exponent &= 0x7FFF;
                    // A significand just below a power of two: results that
                    // round up across a binade, to the smallest normal or to
                    // overflow.
                    if (r.below(16) == 0 && (a.sign_exponent & 0x7FFF) % 0x7FFF != 0)
                        a.significand = (~0ull - (r.next() >> r.below(64))) | kTop;
                    Float80 b = op.kind == 'r' ? F(0, 0) : partner(r, a, op.kind);
                    // Products a hair either side of the smallest normal, where
                    // tininess after rounding differs from before.
                    if (op.kind == '*' && r.below(16) == 0) {
                        // (2^64 - 2t)(2^63 + t) = 2^127 - 2t^2: all ones, then a rest.
                        const uint32_t ea = 1 + r.below(0x3FFC);
                        const uint64_t t = 1 + (r.next() >> (44 + r.below(20)));
                        const uint64_t s = r.coin() ? 2 * t : t + (r.next() >> (44 + r.below(20)));
                        a = F(with_sign(r, ea), 0 - s);
                        b = F(with_sign(r, 0x3FFE - ea + r.below(2)), kTop + t);
                    }
                    float80_exception_flags = 0;
                    const Float80 lib = op.lib(a, b);
                    const uint8_t lib_flags = float80_exception_flags;
                    uint8_t flags;
                    const Float80 host = op.host(a, b, cw, flags);
                    check(t, [&] { return hex80(a) + " " + hex80(b); }, lib, lib_flags, host, flags);
                }
                t.report();
            }
        }
    }
}

TEST_F(Float80Oracle, RoundToIntegral) {
    for (uint8_t mode : kModes) {
        Tally t{label("round to integral", mode, 0)};
        Rng r{seed_for("rndint", mode, 0)};
        const uint16_t cw = control_word(mode, 64);
        for (uint64_t i = 0; i < count_; i++) {
            const Float80 a = near_integer(r);
            float80_exception_flags = 0;
            const Float80 lib = float80_round_to_int(a, mode, true);
            const uint8_t lib_flags = float80_exception_flags;
            uint8_t flags;
            const Float80 host = host_rndint(a, cw, flags);
            check(t, [&] { return hex80(a); }, lib, lib_flags, host, flags);
        }
        t.report();
    }
}

TEST_F(Float80Oracle, FloatConversions) {
    for (uint8_t mode : kModes) {
        const uint16_t cw = control_word(mode, 64);
        float80_rounding_mode = mode;
        Tally to32{label("to single", mode, 0)}, to64{label("to double", mode, 0)};
        Tally from32{label("from single", mode, 0)}, from64{label("from double", mode, 0)};
        Rng r{seed_for("float", mode, 0)};
        for (uint64_t i = 0; i < count_; i++) {
            const Float80 a = near_narrow_range(r);
            uint8_t flags;
            float80_exception_flags = 0;
            const uint64_t lib32 = float80_to_float32(a);
            uint8_t lib_flags = float80_exception_flags;
            const uint64_t host32 = host_to_f32(a, cw, flags);
            check(to32, [&] { return hex80(a); }, lib32, lib_flags, host32, flags);

            float80_exception_flags = 0;
            const uint64_t lib64 = float80_to_float64(a);
            lib_flags = float80_exception_flags;
            const uint64_t host64 = host_to_f64(a, cw, flags);
            check(to64, [&] { return hex80(a); }, lib64, lib_flags, host64, flags);

            const uint32_t s = single_bits(r);
            float80_exception_flags = 0;
            Float80 lib = float32_to_float80(s);
            lib_flags = float80_exception_flags;
            Float80 host = host_from_f32(s, cw, flags);
            check(from32, [&] { return hex64(s); }, lib, lib_flags, host, flags);

            const uint64_t d = double_bits(r);
            float80_exception_flags = 0;
            lib = float64_to_float80(d);
            lib_flags = float80_exception_flags;
            host = host_from_f64(d, cw, flags);
            check(from64, [&] { return hex64(d); }, lib, lib_flags, host, flags);
        }
        to32.report();
        to64.report();
        from32.report();
        from64.report();
    }
}

// The integer conversions as 64-bit patterns, for one table of stores.
uint64_t lib_i16(const Float80 &a, uint8_t mode) { return static_cast<uint16_t>(float80_to_int16(a, mode, true)); }
uint64_t lib_i32(const Float80 &a, uint8_t mode) { return static_cast<uint32_t>(float80_to_int32(a, mode, true)); }
uint64_t lib_i64(const Float80 &a, uint8_t mode) { return static_cast<uint64_t>(float80_to_int64(a, mode, true)); }
template <int16_t (*store)(const Float80 &, uint16_t, uint8_t &)>
uint64_t host_i16(const Float80 &a, uint16_t cw, uint8_t &flags) {
    return static_cast<uint16_t>(store(a, cw, flags));
}
template <int32_t (*store)(const Float80 &, uint16_t, uint8_t &)>
uint64_t host_i32(const Float80 &a, uint16_t cw, uint8_t &flags) {
    return static_cast<uint32_t>(store(a, cw, flags));
}
template <int64_t (*store)(const Float80 &, uint16_t, uint8_t &)>
uint64_t host_i64(const Float80 &a, uint16_t cw, uint8_t &flags) {
    return static_cast<uint64_t>(store(a, cw, flags));
}

TEST_F(Float80Oracle, IntegerConversions) {
    // FIST in each mode; FISTTP always truncates, whatever the mode.
    for (uint8_t mode : kModes) {
        const uint16_t cw = control_word(mode, 64);
        Tally fist16{label("FIST m16", mode, 0)}, fist32{label("FIST m32", mode, 0)},
            fist64{label("FIST m64", mode, 0)}, fisttp16{label("FISTTP m16", mode, 0)},
            fisttp32{label("FISTTP m32", mode, 0)}, fisttp64{label("FISTTP m64", mode, 0)},
            fild32{label("FILD m32", mode, 0)}, fild64{label("FILD m64", mode, 0)};
        Rng r{seed_for("integer", mode, 0)};
        for (uint64_t i = 0; i < count_; i++) {
            const Float80 a = near_integer(r);
            uint8_t flags;
            // Each store: the soft-float in the mode FIST or FISTTP rounds in.
            struct Store {
                Tally &tally;
                uint64_t (*lib)(const Float80 &, uint8_t);
                uint64_t (*host)(const Float80 &, uint16_t, uint8_t &);
                uint8_t mode;
            };
            const Store stores[] = {
                {fist16, lib_i16, host_i16<host_fist16>, mode},
                {fist32, lib_i32, host_i32<host_fist32>, mode},
                {fist64, lib_i64, host_i64<host_fist64>, mode},
                {fisttp16, lib_i16, host_i16<host_fisttp16>, FLOAT80_ROUND_ZERO},
                {fisttp32, lib_i32, host_i32<host_fisttp32>, FLOAT80_ROUND_ZERO},
                {fisttp64, lib_i64, host_i64<host_fisttp64>, FLOAT80_ROUND_ZERO},
            };
            for (const Store &s : stores) {
                float80_exception_flags = 0;
                const uint64_t lib = s.lib(a, s.mode);
                const uint8_t lib_flags = float80_exception_flags;
                const uint64_t host = s.host(a, cw, flags);
                check(s.tally, [&] { return hex80(a); }, lib, lib_flags, host, flags);
            }

            const int64_t n = integer_bits(r);
            const int32_t n32 = static_cast<int32_t>(n);
            float80_exception_flags = 0;
            Float80 lib = int32_to_float80(n32);
            uint8_t lib_flags = float80_exception_flags;
            Float80 host = host_from_i32(n32, cw, flags);
            check(fild32, [&] { return hex64(static_cast<uint32_t>(n32)); }, lib, lib_flags, host, flags);
            float80_exception_flags = 0;
            lib = int64_to_float80(n);
            lib_flags = float80_exception_flags;
            host = host_from_i64(n, cw, flags);
            check(fild64, [&] { return hex64(static_cast<uint64_t>(n)); }, lib, lib_flags, host, flags);
        }
        for (const Tally *t : {&fist16, &fist32, &fist64, &fisttp16, &fisttp32, &fisttp64, &fild32, &fild64})
            t->report();
    }
}

TEST_F(Float80Oracle, Comparisons) {
    Tally eq{"eq against FUCOMI"}, lt{"lt against FCOMI"};
    Rng r{seed_for("compare", 0, 0)};
    for (uint64_t i = 0; i < count_; i++) {
        const Float80 a = operand(r, false);
        Float80 b;
        switch (r.below(4)) {
        case 0: b = a; break;
        case 1: b = F(static_cast<uint16_t>(a.sign_exponent ^ 0x8000), a.significand); break;
        default: b = operand(r, false); break;
        }
        // Denormals and zeros meet each other often enough on their own; make
        // neighbours of a too.
        if (r.below(8) == 0 && (a.sign_exponent & 0x7FFF) != 0x7FFF)
            b = F(a.sign_exponent, a.significand + (r.coin() ? 1 : -1));
        if ((b.sign_exponent & 0x7FFF) != 0 && (b.sign_exponent & 0x7FFF) != 0x7FFF) b.significand |= kTop;
        if ((b.sign_exponent & 0x7FFF) == 0) b.significand &= ~kTop;
        const auto describe = [&] { return hex80(a) + " " + hex80(b); };
        bool host_eq, host_lt, unused;
        uint8_t flags;
        float80_exception_flags = 0;
        const bool lib_eq = float80_eq(a, b);
        uint8_t lib_flags = float80_exception_flags;
        host_fucomi(a, b, host_eq, unused, flags);
        check(eq, describe, uint64_t{lib_eq}, lib_flags, uint64_t{host_eq}, flags);
        float80_exception_flags = 0;
        const bool lib_lt = float80_lt(a, b);
        lib_flags = float80_exception_flags;
        host_fcomi(a, b, unused, host_lt, flags);
        check(lt, describe, uint64_t{lib_lt}, lib_flags, uint64_t{host_lt}, flags);
    }
    eq.report();
    lt.report();
}

} // namespace

#else

TEST(Float80Oracle, NeedsAnX87Host) { GTEST_SKIP() << "the host has no x87 unit to compare with"; }

#endif
