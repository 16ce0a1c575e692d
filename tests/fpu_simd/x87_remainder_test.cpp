// FPREM and FPREM1 run by the guest's own reduction loop (FPREM, FNSTSW AX,
// SAHF, JP back while C2 is set), checked against remainders that the host's
// libm computes exactly (fmodl, remquol); where the host has an x87, every
// single step against its own FPREM and FPREM1. F2XM1 and FYL2XP1 near zero
// and at the ends of their ranges against long double expm1l and log1pl;
// FYL2X and FYL2XP1 of operands without a value against the host's flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "tests/fpu_simd/x87_fixture.h"

namespace {

using namespace x87test;

constexpr uint8_t kFprem = 0xF8, kFprem1 = 0xF5;
constexpr uint16_t kCc = 0x4700; // C3 C2 C1 C0

Float80 to80(long double v) {
    Float80 f{};
    std::memcpy(&f, &v, 10);
    return f;
}
long double from80(const Float80 &f) {
    long double v = 0;
    std::memcpy(&v, &f, 10);
    return v;
}

// ST(1) := y, ST(0) := x, status flags cleared.
void load80(const Float80 &fx, const Float80 &fy) {
    insn::setup();
    run(code({kFninit, {0xD9, 0xE8, 0xD9, 0xE8}}));
    st(1).significand = fy.significand, st(1).sign_exponent = fy.sign_exponent;
    st(0).significand = fx.significand, st(0).sign_exponent = fx.sign_exponent;
    cpu_state.fpu_status = 0;
}
void load(long double x, long double y) {
    load80(to80(x), to80(y));
}

// Runs `program` as the slice loop does, through the decoded cache, until
// the HLT put after it.
void run_sliced(const Code &program) {
    testbus::poke(insn::kCode, code({program, {0xF4}}));
    cpu_state.eip = 0;
    cpu_state.halted = 0;
    for (int slice = 0; slice < 16 && !cpu_state.halted; slice++) testbus::execute(200);
    ASSERT_TRUE(cpu_state.halted);
}

// The three low bits of the quotient's magnitude, as the hardware reports
// them in C0, C3 and C1.
uint16_t quotient_cc(unsigned q) {
    return uint16_t(((q & 4) ? 0x0100 : 0) | ((q & 2) ? 0x4000 : 0) | ((q & 1) ? 0x0200 : 0));
}

// The exact remainder and the low quotient bits. FPREM: x - trunc(x/y) y;
// (x mod 8y) - (x mod y) is that quotient's magnitude modulo 8 times |y|.
// FPREM1: the IEEE remainder, ties to the even quotient.
struct Expected {
    long double rem;
    uint16_t cc;
};
Expected expected(long double x, long double y, uint8_t op) {
    if (op == kFprem1) {
        int quo = 0;
        const long double r = remquol(x, y, &quo);
        return {r, quotient_cc(unsigned(std::abs(quo)) & 7)};
    }
    const long double r = fmodl(x, y);
    const long double r8 = fmodl(x, 8 * y);
    return {r, quotient_cc(unsigned(llroundl((fabsl(r8) - fabsl(r)) / fabsl(y))) & 7)};
}

// The guest's reduction loop; returns how many times FPREM ran.
int reduce(uint8_t op) {
    const Code loop = {0xD9, op, 0xDF, 0xE0, 0x9E, 0x7A, 0xF9}; // FPREMx; FNSTSW AX; SAHF; JP -7
    testbus::poke(insn::kCode, loop);
    cpu_state.eip = 0;
    int runs = 0;
    for (int guard = 0; guard < 4000 && cpu_state.eip < loop.size(); guard++) {
        if (cpu_state.eip == 0) runs++;
        testbus::step();
    }
    return runs;
}

bool same_bits(long double a, long double b) {
    const Float80 fa = to80(a), fb = to80(b);
    return fa.significand == fb.significand && fa.sign_exponent == fb.sign_exponent;
}

std::string show(long double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%La", v);
    return b;
}

// An extended value as its sign-exponent and significand fields.
std::string show80(const Float80 &v) {
    char b[32];
    std::snprintf(b, sizeof b, "%04X:%016llX", v.sign_exponent, static_cast<unsigned long long>(v.significand));
    return b;
}
Float80 value_of80(const Float80 &v) {
    return float80_make(v.sign_exponent, v.significand);
}
bool is_nan80(const Float80 &v) {
    return (v.sign_exponent & 0x7FFF) == 0x7FFF && (v.significand << 1) != 0;
}

struct Case {
    const char *name;
    long double x, y;
    int steps; // FPREM runs the loop needs
};

// Dividend 2^d times a 64-bit significand over a divisor near 1.
long double scaled(int d, uint64_t significand) {
    return ldexpl((long double)significand, d - 63);
}

const Case kCases[] = {
    {"10.5 by 3", 10.5L, 3, 1},
    {"-10.5 by 3", -10.5L, 3, 1},
    {"-7 by 2", -7, 2, 1},
    {"7 by -2", 7, -2, 1},
    {"-6 by 3: zero keeps the dividend's sign", -6, 3, 1},
    {"2.5 by 1: a tie", 2.5L, 1, 1},
    {"3.5 by 1: a tie", 3.5L, 1, 1},
    {"2 by 3: half the divisor exceeded", 2, 3, 1},
    {"1.5 by 3: exactly half", 1.5L, 3, 1},
    {"1 by 1024: dividend below the divisor", 1, 1024, 1},
    {"+0 by 5", 0.0L, 5, 1},
    {"-0 by 5", -0.0L, 5, 1},
    {"exponents 0 apart", scaled(0, 0xFEDCBA9876543211ull), scaled(0, 0x8123456789ABCDEFull), 1},
    {"exponents 1 apart", scaled(1, 0xC90FDAA22168C235ull), -scaled(0, 0xADF85458A2BB4A9Bull), 1},
    {"exponents 10 apart", -scaled(10, 0xB504F333F9DE6485ull), scaled(0, 0xDEADBEEFCAFEF00Dull), 1},
    {"exponents 62 apart", scaled(62, 0xFFFFFFFFFFFFFFFFull), scaled(0, 0x8000000000000001ull), 1},
    {"exponents 63 apart", -scaled(63, 0x9E3779B97F4A7C15ull), -scaled(0, 0xC13FA9A902A6328Full), 1},
    {"exponents 64 apart", scaled(64, 0xA2EB92502318FA4Eull), scaled(0, 0xA245BD5FBB686F68ull), 2},
    {"exponents 200 apart", -scaled(200, 0xC51AC15E436FCBE8ull), scaled(0, 0xF97EFACA4DBD97E3ull), 4},
    {"pi by a tiny divisor", 3.14159265358979323851L, 0x1.23456789abcdefp-16000L, 267},
    {"denormal divisor", 1e-4000L, 3.6e-4950L, 50},
    {"both denormal", 7.4e-4948L, 3.6e-4951L, 1},
};

TEST(X87Remainder, GuestLoopGivesTheExactRemainderAndQuotientBits) {
    for (const uint8_t op : {kFprem, kFprem1}) {
        for (const Case &c : kCases) {
            const std::string where = std::string(op == kFprem ? "FPREM " : "FPREM1 ") + c.name;
            load(c.x, c.y);
            EXPECT_EQ(reduce(op), c.steps) << where;
            const Expected want = expected(c.x, c.y, op);
            const long double got = from80(st(0));
            EXPECT_TRUE(same_bits(got, want.rem)) << where << ": " << show(got) << " want " << show(want.rem);
            EXPECT_EQ(cpu_state.fpu_status & kCc, want.cc) << where;
            EXPECT_EQ(cpu_state.fpu_status & 0x3F, 0) << where << ": an exact remainder raises nothing";
            EXPECT_TRUE(same_bits(from80(st(1)), c.y)) << where;
            EXPECT_EQ(cpu_state.fpu_top, 6u) << where;
        }
    }
}

// Random operands with exponents up to 300 apart, in both directions, and
// under single precision control, which the remainder ignores.
TEST(X87Remainder, RandomOperandsAgainstExactRemainders) {
    std::mt19937_64 rng(85);
    for (int i = 0; i < 3000; i++) {
        const uint8_t op = (i & 1) ? kFprem1 : kFprem;
        const int d = int(rng() % 320) - 10;
        long double x = scaled(d, rng() | 1ull << 63), y = scaled(0, rng() | 1ull << 63);
        if (rng() & 1) x = -x;
        if (rng() & 1) y = -y;
        load(x, y);
        if (i % 3 == 0) { // 24-bit precision
            testbus::poke16(insn::kData + 0x10, 0x007F);
            run(mem(0xD9, 5, 0x10));
        }
        reduce(op);
        const Expected want = expected(x, y, op);
        const long double got = from80(st(0));
        ASSERT_TRUE(same_bits(got, want.rem)) << show(x) << " by " << show(y) << ": " << show(got) << " want "
                                              << show(want.rem);
        ASSERT_EQ(cpu_state.fpu_status & kCc, want.cc) << show(x) << " by " << show(y);
        ASSERT_EQ(cpu_state.fpu_status & 0x3F, 0) << show(x) << " by " << show(y);
    }
}

// Special operands: a NaN gives a NaN (IE only for a signalling one), an
// infinite dividend or a zero divisor is invalid, and a finite dividend over
// an infinite divisor stays as it is with no flag. None of them asks for
// another round.
TEST(X87Remainder, SpecialOperands) {
    const long double inf = INFINITY, nan = NAN;
    const struct {
        long double x, y;
        bool invalid, unchanged;
    } cases[] = {
        {nan, 3, false, false}, {5, nan, false, false}, {inf, 3, true, false},
        {5, 0, true, false},    {5, inf, false, true},  {-0.0L, -inf, false, true},
    };
    for (const uint8_t op : {kFprem, kFprem1}) {
        for (const auto &c : cases) {
            load(c.x, c.y);
            run({0xD9, op});
            EXPECT_EQ(cpu_state.fpu_status & 0x0400, 0);
            EXPECT_EQ(cpu_state.fpu_status & 0x3F, c.invalid ? 1 : 0) << show(c.x) << " by " << show(c.y);
            if (c.unchanged)
                EXPECT_TRUE(same_bits(from80(st(0)), c.x)) << show(c.x) << " by " << show(c.y);
            else
                EXPECT_TRUE(std::isnan(from80(st(0)))) << show(c.x) << " by " << show(c.y);
        }
    }
}

#if defined(__x86_64__)
struct HostStep {
    long double value;
    uint16_t status;
};
HostStep host_step(long double x, long double y, uint8_t op) {
    uint16_t sw = 0;
    if (op == kFprem)
        asm volatile("fnclex\n\tfprem\n\tfnstsw %%ax" : "+t"(x), "=a"(sw) : "u"(y));
    else
        asm volatile("fnclex\n\tfprem1\n\tfnstsw %%ax" : "+t"(x), "=a"(sw) : "u"(y));
    return {x, sw};
}

// Each single step, partial ones included, against the host's own
// instruction: value, C0-C3 and no exception flag.
TEST(X87Remainder, EveryStepMatchesTheHostX87) {
    std::mt19937_64 rng(7);
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    for (int i = 0; i < 400; i++)
        cases.push_back({"random", (rng() & 1 ? -1 : 1) * scaled(int(rng() % 300), rng() | 1ull << 63),
                         (rng() & 1 ? -1 : 1) * scaled(0, rng() | 1ull << 63), 0});
    for (const uint8_t op : {kFprem, kFprem1}) {
        for (const Case &c : cases) {
            long double x = c.x;
            for (int step = 0; step < 600; step++) {
                const HostStep host = host_step(x, c.y, op);
                load(x, c.y);
                run({0xD9, op});
                const long double got = from80(st(0));
                const std::string where =
                    std::string(c.name) + " " + show(x) + " by " + show(c.y) + " step " + std::to_string(step);
                ASSERT_TRUE(same_bits(got, host.value)) << where << ": " << show(got) << " host " << show(host.value);
                ASSERT_EQ(cpu_state.fpu_status & kCc, host.status & kCc) << where;
                ASSERT_EQ(cpu_state.fpu_status & 0x3D, host.status & 0x3D) << where; // DE is not modelled
                if (!(host.status & 0x0400)) break;
                x = host.value;
            }
        }
    }
}

// FPREM and FPREM1 on the host with C3, C2, C1 and C0 set beforehand and no
// flag: value and status word.
HostStep host_preset_step(long double x, long double y, uint8_t op) {
    uint8_t env[28];
    uint8_t *at = env;
    uint16_t sw = 0;
#define PRESET "fnstenv (%2)\n\tandw $0x3800, 4(%2)\n\torw $0x4700, 4(%2)\n\tfldenv (%2)\n\t"
    if (op == kFprem)
        asm volatile(PRESET "fprem\n\tfnstsw %%ax" : "+t"(x), "=a"(sw) : "r"(at), "u"(y) : "memory");
    else
        asm volatile(PRESET "fprem1\n\tfnstsw %%ax" : "+t"(x), "=a"(sw) : "r"(at), "u"(y) : "memory");
#undef PRESET
    return {x, sw};
}

// Every pair of special operands (zeros, finite values, a denormal,
// infinities, quiet and signalling NaNs of both signs and two significands)
// against the host: the NaN it picks, the untouched dividend over an
// infinity, and the whole status word but DE (not modelled), condition bits
// included; through the interpreter and through the decoded cache.
TEST(X87Remainder, SpecialOperandsMatchTheHostX87) {
    const Float80 values[] = {
        float80_make(0x0000, 0),                     // +0
        float80_make(0x8000, 0),                     // -0
        float80_make(0x4001, 0xA000000000000000ull), // 5
        float80_make(0xC000, 0xC000000000000000ull), // -3
        float80_make(0x0000, 0x0000000000000005ull), // a denormal
        float80_make(0x7FFF, 0x8000000000000000ull), // +inf
        float80_make(0xFFFF, 0x8000000000000000ull), // -inf
        float80_make(0x7FFF, 0xC000000000000001ull), // quiet NaNs
        float80_make(0xFFFF, 0xC000000000000100ull),
        float80_make(0xFFFF, 0xC000000000000001ull),
        float80_make(0x7FFF, 0x8000000000000001ull), // signalling NaNs
        float80_make(0xFFFF, 0x8000000000000100ull),
        float80_make(0x7FFF, 0x8000000000000100ull),
        float80_make(0xFFFF, 0xC000000000000000ull), // the default NaN
    };
    int nan_pairs = 0;
    for (const uint8_t op : {kFprem, kFprem1}) {
        for (const Float80 &x : values) {
            for (const Float80 &y : values) {
                const HostStep host = host_preset_step(from80(x), from80(y), op);
                nan_pairs += std::isnan(from80(x)) && std::isnan(from80(y));
                for (const bool sliced : {false, true}) {
                    load80(x, y);
                    cpu_state.fpu_status = 0x4700;
                    if (sliced)
                        run_sliced({0xD9, op});
                    else
                        run({0xD9, op});
                    const std::string where = std::string(op == kFprem ? "FPREM " : "FPREM1 ") + show(from80(x)) +
                                              " by " + show(from80(y)) + (sliced ? " (cached)" : "");
                    EXPECT_TRUE(same_bits(from80(st(0)), host.value))
                        << where << ": " << show(from80(st(0))) << " host " << show(host.value);
                    EXPECT_EQ(cpu_state.fpu_status & (kCc | 0x3D), host.status & (kCc | 0x3D)) << where;
                    EXPECT_EQ(cpu_state.fpu_top, 6u) << where;
                }
            }
        }
    }
    EXPECT_EQ(nan_pairs, 2 * 49);
}
#endif

// F2XM1 and FYL2XP1 below the doubles' range, where 2^x - 1 and log2(1 + x)
// are x ln 2 and x / ln 2 to far below one ulp, and on either side of that
// edge: within a few ulps of the extended product, and of the host's own
// instructions where it has an x87; through the interpreter and the
// decoded cache.
TEST(X87Math, TinyArgumentsKeepExtendedPrecision) {
    const long double kLn2 = 0.693147180559945309417232121458176568L;
    const struct {
        long double x;
        long double tolerance; // relative
    } cases[] = {
        {1e-400L, 0x1p-62L},          {-1e-400L, 0x1p-62L},      {0x1p-1023L, 0x1p-62L},
        {-0x1.8p-1030L, 0x1p-62L},    {1e-4000L, 0x1p-62L},      {0x1p-16382L, 0x1p-62L},
        {1e-4940L, 0x1p-62L},         {-0x1.4p-16440L, 0x1p-62L}, {0x1p-16445L, 0x1p-62L},
        {0x1p-1022L, 0x1p-51L},       {-1e-300L, 0x1p-51L},
    };
    for (const bool sliced : {false, true}) {
        for (const auto &c : cases) {
            for (const uint8_t op : {uint8_t(0xF0), uint8_t(0xF9)}) {
                load(c.x, 3);
                if (sliced)
                    run_sliced({0xD9, op});
                else
                    run({0xD9, op});
                const long double got = from80(st(0));
                std::vector<long double> want = {op == 0xF0 ? c.x * kLn2 : 3 * (c.x / kLn2)};
#if defined(__x86_64__)
                long double host = c.x;
                if (op == 0xF0) {
                    asm volatile("f2xm1" : "+t"(host));
                } else {
                    long double three = 3;
                    asm volatile("fyl2xp1" : "=t"(host) : "0"(c.x), "u"(three) : "st(1)");
                }
                want.push_back(host);
#endif
                for (const long double w : want) {
                    const long double slack = std::max(fabsl(w) * c.tolerance, 4 * 0x1p-16445L);
                    EXPECT_LE(fabsl(got - w), slack) << (op == 0xF0 ? "F2XM1 " : "FYL2XP1 ") << show(c.x)
                                                     << (sliced ? " (cached)" : "") << ": " << show(got) << " want "
                                                     << show(w);
                }
            }
        }
    }
}

#if defined(__x86_64__)
// The host's own F2XM1, FYL2XP1 and FYL2X (y x log2(x)) with every exception
// masked: value and status word.
HostStep host_f2xm1(long double x) {
    uint16_t sw = 0;
    asm volatile("fnclex\n\tf2xm1\n\tfnstsw %%ax" : "+t"(x), "=a"(sw));
    return {x, sw};
}
HostStep host_log(uint8_t op, long double x, long double y) {
    long double r;
    uint16_t sw = 0;
    if (op == 0xF9)
        asm volatile("fnclex\n\tfyl2xp1\n\tfnstsw %%ax" : "=t"(r), "=a"(sw) : "0"(x), "u"(y) : "st(1)");
    else
        asm volatile("fnclex\n\tfyl2x\n\tfnstsw %%ax" : "=t"(r), "=a"(sw) : "0"(x), "u"(y) : "st(1)");
    return {r, sw};
}

// Steps of the extended grid between two finite values (denormals
// included); -1 when one is not finite or the two differ in sign (both
// zeros of the same sign count as equal).
int64_t ulps_apart(const Float80 &a, const Float80 &b) {
    using i128 = __int128;
    auto index = [](const Float80 &v) -> i128 {
        const int e = v.sign_exponent & 0x7FFF;
        return e == 0 ? i128(v.significand) : i128(e - 1) * (i128(1) << 63) + i128(v.significand);
    };
    if ((a.sign_exponent & 0x7FFF) == 0x7FFF || (b.sign_exponent & 0x7FFF) == 0x7FFF) return -1;
    if ((a.sign_exponent ^ b.sign_exponent) & 0x8000) return a.significand == 0 && b.significand == 0 ? 0 : -1;
    const i128 d = index(a) - index(b);
    const i128 m = d < 0 ? -d : d;
    return m > INT64_MAX ? INT64_MAX : int64_t(m);
}

// F2XM1 and FYL2XP1 against the host's own instructions over a table of
// special and tiny operands, where the unit keeps extended precision:
// zeros, infinities, denormals (the smallest, the largest, those a small x
// gives), the normal range's edge and values below the doubles' range, with
// y of every kind; and quiet and signalling NaNs of both signs with payloads
// in the low bits, for FYL2X too (it shares the logarithm's path); and
// random denormal x against random y. A NaN result must be the host's bit
// for bit, with the same IE when an operand was a NaN; an infinity or zero
// the host's; any other result within 2 ulps of the host's. (Other finite
// arguments go through doubles and keep a double's precision: see the next
// test.)
TEST(X87Math, SpecialAndTinyOperandsMatchTheHostX87) {
    const Float80 nans[] = {
        float80_make(0x7FFF, 0xC000000000000001ull), float80_make(0xFFFF, 0xC0000000000007FFull), // quiet
        float80_make(0x7FFF, 0xE000000000000400ull), float80_make(0xFFFF, 0xC000000000000000ull),
        float80_make(0x7FFF, 0x8000000000000001ull), float80_make(0xFFFF, 0x8000000000000100ull), // signalling
        float80_make(0x7FFF, 0xA0000000000007FFull),
    };
    const std::vector<Float80> tiny = {
        float80_make(0x0000, 0),                     float80_make(0x8000, 0),
        float80_make(0x0000, 1),                     float80_make(0x8000, 1),
        float80_make(0x0000, 0x96B7),                float80_make(0x8000, 0x00000000DEADBEEFull),
        float80_make(0x0000, 0x7FFFFFFFFFFFFFFFull), float80_make(0x8000, 0x4000000000000001ull),
        float80_make(0x0001, 0x8000000000000000ull), float80_make(0x8001, 0xC90FDAA22168C235ull),
        to80(1e-400L),                               to80(-0x1p-1030L),
        to80(1e-4000L),                              to80(-0x1.8p-1023L),
    };
    const std::vector<Float80> y = {
        float80_make(0x0000, 0),
        float80_make(0x8000, 0),
        float80_make(0x7FFF, 0x8000000000000000ull),
        float80_make(0xFFFF, 0x8000000000000000ull),
        to80(1.0L),
        to80(-3.0L),
        to80(0.75L),
        float80_make(0xC01E, 0xDD2F1A9FBE76C800ull),
        float80_make(0x7FFE, 0xFFFFFFFFFFFFFFFFull),
        float80_make(0xC3FF, 0x8000000000000001ull),
        float80_make(0x0000, 0x0000000000012345ull),
        float80_make(0x8001, 0x8000000000000000ull),
    };
    // Arguments of the double-precision path, met here only with a NaN.
    const std::vector<Float80> ordinary = {to80(0.25L), to80(-1e-20L), to80(0.5L), to80(3.0L)};
    struct Row {
        uint8_t op;
        Float80 x, y;
    };
    std::vector<Row> rows;
    for (const Float80 &x : tiny) rows.push_back({0xF0, x, {}});
    for (const uint16_t se : {0x7FFF, 0xFFFF}) rows.push_back({0xF0, float80_make(se, 0x8000000000000000ull), {}});
    for (const Float80 &x : nans) rows.push_back({0xF0, x, {}});
    for (const Float80 &x : tiny)
        for (const Float80 &v : y) rows.push_back({0xF9, x, v});
    for (const uint8_t op : {uint8_t(0xF9), uint8_t(0xF1)}) {
        for (const Float80 &n : nans) {
            for (const Float80 &v : y) rows.push_back({op, n, v});
            for (const Float80 &x : ordinary) rows.push_back({op, x, n});
            for (const Float80 &x : tiny) rows.push_back({op, x, n});
            for (const Float80 &m : nans) rows.push_back({op, n, m});
        }
    }
    std::mt19937_64 rng(109);
    for (int i = 0; i < 400; i++) {
        const Float80 x = float80_make(uint16_t(rng() & 0x8000), rng() >> (1 + rng() % 63));
        const Float80 v = float80_make(uint16_t((rng() & 0x8000) | (0x3FFF + rng() % 0x3000)), rng() | 1ull << 63);
        rows.push_back({0xF9, x, v});
    }
    int beyond = 0, nan_differs = 0;
    int64_t worst = 0;
    insn::setup();
    for (const bool sliced : {false, true}) {
        for (const Row &r : rows) {
            const HostStep host = r.op == 0xF0 ? host_f2xm1(from80(r.x)) : host_log(r.op, from80(r.x), from80(r.y));
            // As load80, without setting the whole bus up again each time.
            run(code({kFninit, {0xD9, 0xE8, 0xD9, 0xE8}}));
            st(1).significand = r.y.significand, st(1).sign_exponent = r.y.sign_exponent;
            st(0).significand = r.x.significand, st(0).sign_exponent = r.x.sign_exponent;
            cpu_state.fpu_status = 0;
            if (sliced)
                run_sliced({0xD9, r.op});
            else
                run({0xD9, r.op});
            const Float80 got = value_of80(st(0)), want = to80(host.value);
            const std::string where = std::string(r.op == 0xF0 ? "F2XM1 " : r.op == 0xF9 ? "FYL2XP1 " : "FYL2X ") +
                                      show80(r.x) + (r.op == 0xF0 ? "" : " with y " + show80(r.y)) +
                                      (sliced ? " (cached)" : "") + ": " + show80(got) + ", host " + show80(want);
            if (std::isnan(host.value)) {
                const bool nan_operand = is_nan80(r.x) || (r.op != 0xF0 && is_nan80(r.y));
                const bool same = got.sign_exponent == want.sign_exponent && got.significand == want.significand &&
                                  (!nan_operand || (cpu_state.fpu_status & 1) == (host.status & 1));
                if (!same && nan_differs++ < 8)
                    ADD_FAILURE() << where << " IE " << (cpu_state.fpu_status & 1) << ", host " << (host.status & 1);
                continue;
            }
            const bool exact = got.sign_exponent == want.sign_exponent && got.significand == want.significand;
            const bool finite = (want.sign_exponent & 0x7FFF) != 0x7FFF;
            const int64_t apart = exact ? 0 : finite && want.significand != 0 ? ulps_apart(got, want) : -1;
            if (apart >= 0) worst = std::max(worst, apart);
            if ((apart < 0 || apart > 2) && beyond++ < 8) ADD_FAILURE() << where << " (" << apart << " ulps)";
        }
    }
    EXPECT_EQ(beyond, 0) << "results beyond 2 ulps of " << 2 * rows.size();
    EXPECT_EQ(nan_differs, 0) << "NaN results unlike the host's";
    std::printf("%zu rows, worst %lld ulps\n", 2 * rows.size(), static_cast<long long>(worst));
}
#endif

#if defined(__x86_64__)
// The host's FYL2X or FYL2XP1 under control word `cw`, its state taken by
// FNSAVE (which neither waits nor leaves an exception pending): status and
// tag words and ST(0), ST(1) as they were left. (FNINIT first: the condition
// codes the operation leaves undefined keep what they were.)
struct HostLog {
    uint16_t status, tags;
    Float80 st0, st1;
};
// (FNSAVE empties the whole register stack, so every register is named as
// clobbered: an optimised caller may keep its own long doubles there.)
HostLog host_log_saved(uint8_t op, long double x, long double y, uint16_t cw) {
    uint8_t image[108];
    if (op == 0xF9)
        asm volatile("fninit\n\tfldt %1\n\tfldt %2\n\tfldcw %3\n\tfyl2xp1\n\tfnsave %0"
                     : "=m"(image) : "m"(y), "m"(x), "m"(cw)
                     : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
    else
        asm volatile("fninit\n\tfldt %1\n\tfldt %2\n\tfldcw %3\n\tfyl2x\n\tfnsave %0"
                     : "=m"(image) : "m"(y), "m"(x), "m"(cw)
                     : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
    HostLog h{};
    std::memcpy(&h.status, image + 4, 2);
    std::memcpy(&h.tags, image + 8, 2);
    std::memcpy(&h.st0, image + 28, 10);
    std::memcpy(&h.st1, image + 38, 10);
    return h;
}

// FYL2X and FYL2XP1 over a grid of special operands (zeros, denormals, 1,
// infinities, the largest values, negatives) against the host, with every
// exception masked and with IE and ZE unmasked (Borland C's 1332h): the same
// IE and ZE for every pair; where the host raises one, the same registers
// and TOP (masked: the default NaN or an infinity, popped; unmasked: the
// operands left in place). On every row, as the guest reads them: the
// status word (FNSTSW AX, with ES and B), the tag word (FNSTENV), and #MF at
// the next FWAIT exactly when the host has one pending, its handler reading
// the same status word; single-stepped and through the decoded cache.
TEST(X87Math, LogarithmsWithoutAValueRaiseLikeTheHostX87) {
    const long double inf = INFINITY;
    const long double xs[] = {0.0L, -0.0L, 0x1p-16445L, -0x1p-16445L, 1, -1, 0.25L, -0.25L, 2, -2,
                              inf, -inf, LDBL_MAX, -LDBL_MAX, -0.9L};
    const long double ys[] = {0.0L, -0.0L, 1, -1, 0.75L, inf, -inf, LDBL_MAX};
    // FLDCW [10h]; the operation; FNSTSW AX; FNSTENV [40h] (tags at +4).
    const auto program = [](uint8_t op) {
        return code({mem(0xD9, 5, 0x10), {0xD9, op, 0xDF, 0xE0}, mem(0xD9, 6, 0x40)});
    };
    int raised = 0, differ = 0, skipped = 0;
    for (const bool sliced : {false, true}) {
        for (const uint16_t cw : {uint16_t(0x037F), uint16_t(0x1332)}) {
            for (const uint8_t op : {uint8_t(0xF1), uint8_t(0xF9)}) {
                for (const long double x : xs) {
                    for (const long double y : ys) {
                        const HostLog host = host_log_saved(op, x, y, cw);
                        load(x, y);
                        testbus::poke16(insn::kData + 0x10, cw);
                        if (sliced)
                            run_sliced(program(op));
                        else
                            run(program(op));
                        const std::string where = std::string(op == 0xF1 ? "FYL2X " : "FYL2XP1 ") + show(x) +
                                                  " with y " + show(y) + (cw == 0x037F ? " masked" : " unmasked") +
                                                  (sliced ? " (cached)" : "");
                        ASSERT_EQ(cpu_state.fpu_status & 0x05, host.status & 0x05) << where;
                        // Like the other transcendental results these report
                        // no DE, UE, OE or PE and no rounding in C1: the rest
                        // of the status word must be the host's, and so must
                        // ES and B unless the host has one of those pending.
                        const uint16_t seen = uint16_t(cpu_state.regs[REG_EAX]), tags = data16(0x44);
                        const uint16_t unreported = 0x023A;
                        const bool comparable = !(host.status & ~cw & unreported & 0x3F);
                        const uint16_t mask = uint16_t(~unreported & (comparable ? 0xFFFF : 0x7F7F));
                        // FYL2XP1 beyond |x| < 1 - sqrt(2)/2 has no defined
                        // value, so there only an empty or full ST(0) counts.
                        // (Nor where the host keeps the operands for an
                        // unmasked overflow this unit does not report.)
                        const bool undefined = (op == 0xF9 && fabsl(x) >= 0.2928932188134524L) || !comparable;
                        const auto kept = [undefined](uint16_t t) {
                            uint16_t empty = 0;
                            for (int i = 0; i < 16; i += 2)
                                empty |= ((t >> i) & 3) == 3 ? uint16_t(3 << i) : 0;
                            return undefined ? empty : t;
                        };
                        differ += (seen & mask) != (host.status & mask) || kept(tags) != kept(host.tags);
                        skipped += !comparable;
                        EXPECT_EQ(seen & mask, host.status & mask) << where << ": status word";
                        EXPECT_EQ(kept(tags), kept(host.tags)) << where << ": tag word";
                        // FNSTENV masked everything; FLDCW, then FWAIT (and a NOP: the
                        // decoder takes FWAIT as a prefix of what follows).
                        testbus::poke16(insn::kData + 0x1F0, 0xFFFF);
                        testbus::poke(0x20000 + EXC_MF * 0x10, code({mem(0xDD, 7, 0x1F0), {0xF4}}));
                        cpu_state.halted = 0;
                        if (sliced) {
                            run_sliced(code({mem(0xD9, 5, 0x10), {0x9B, 0x90}}));
                        } else {
                            run(code({mem(0xD9, 5, 0x10), {0x9B, 0x90}}));
                            if (insn::delivered(EXC_MF)) testbus::step();
                        }
                        const bool mf = cpu_state.sreg[SEG_CS] == insn::kHandlerSeg;
                        if (comparable) {
                            EXPECT_EQ(mf, (host.status & 0x80) != 0) << where << ": #MF";
                        }
                        if (mf) {
                            EXPECT_EQ(data16(0x1F0) & mask, host.status & mask)
                                << where << ": FNSTSW in the #MF handler";
                        }
                        if (!(host.status & 0x05)) continue;
                        raised++;
                        const uint32_t top = (host.status >> 11) & 7;
                        EXPECT_EQ(cpu_state.fpu_top, top) << where;
                        EXPECT_EQ(show80(value_of80(st(0))), show80(host.st0)) << where;
                        if (top == 6) {
                            EXPECT_EQ(show80(value_of80(st(1))), show80(host.st1)) << where;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(raised, 2 * 2 * 86);
    EXPECT_EQ(differ, 0) << "rows whose status or tag word differs from the host's";
    EXPECT_EQ(skipped, 2 * 6) << "rows with an unmasked overflow pending on the host";
}
#endif

// F2XM1 and FYL2XP1 keep double precision near zero and over their range.
TEST(X87Math, TwoToXMinusOneAndLogOnePlusXNearZero) {
    const long double kLn2 = 0.693147180559945309417232121458176568L;
    struct {
        uint8_t op;
        long double x;
    } cases[] = {
        {0xF0, 1e-20L},  {0xF0, -1e-20L}, {0xF0, 1e-12L}, {0xF0, 0.5L},   {0xF0, 1},       {0xF0, -1},
        {0xF9, 1e-20L},  {0xF9, -1e-12L}, {0xF9, 1e-12L}, {0xF9, 0.25L},
        {0xF9, 0.2928932188134524L},      {0xF9, -0.2928932188134524L}, // +-(1 - sqrt(2)/2)
    };
    for (const auto &c : cases) {
        load(c.x, 1);
        run({0xD9, c.op});
        const long double want = c.op == 0xF0 ? expm1l(c.x * kLn2) : log1pl(c.x) / kLn2;
        const long double got = from80(st(0));
        EXPECT_LE(fabsl(got - want), fabsl(want) * 0x1p-51L)
            << (c.op == 0xF0 ? "F2XM1 " : "FYL2XP1 ") << show(c.x) << ": " << show(got) << " want " << show(want);
    }
}

} // namespace
