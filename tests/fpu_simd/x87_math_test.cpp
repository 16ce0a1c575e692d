// D9 E4h-FFh through the CPU test bus: constants, FXAM, the soft-float
// operations and the libm-based transcendentals, which must equal
// widen(f(narrow(x))) computed here with the same host libm.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "tests/fpu_simd/x87_fixture.h"

namespace {

using namespace x87test;

// Indexed by the RC value, which sits in bits 10-11: 037Fh + (2 << 10) = 0B7Fh. The low six bits
// stay set, so every exception is masked whichever entry is loaded.
constexpr uint16_t kRcControl[4] = {0x037F, 0x077F, 0x0B7F, 0x0F7F}; // nearest, down, up, chop
// Must keep the order of kRcControl: the same index selects the guest's control word and the mode
// the expected values are computed in.
constexpr uint8_t kRcMode[4] = {FLOAT80_ROUND_NEAREST, FLOAT80_ROUND_DOWN, FLOAT80_ROUND_UP,
                                FLOAT80_ROUND_ZERO};

// Stores the operand when the program is built, not when it runs, so call it after insn::setup().
// Every call uses the word at 10h; two in one program would both load the last value.
Code fldcw(uint16_t control) {
    testbus::poke16(insn::kData + 0x10, control);
    return mem(0xD9, 5, 0x10);
}

// Each significand ends in 11 zero bits, the mark of a 53-bit double widened to 64 bits. RC must
// not alter any of them: pi stays C90FDAA22168C000h even when rounding up.
TEST(X87Constants, DoublesWidenedInEveryRoundingMode) {
    struct {
        uint8_t op;
        uint16_t se;
        uint64_t sig;
    } cases[] = {
        {0xE8, 0x3FFF, 0x8000000000000000ull}, {0xE9, 0x4000, 0xD49A784BCD1B8800ull},
        {0xEA, 0x3FFF, 0xB8AA3B295C17F000ull}, {0xEB, 0x4000, 0xC90FDAA22168C000ull},
        {0xEC, 0x3FFD, 0x9A209A84FBCFF800ull}, {0xED, 0x3FFE, 0xB17217F7D1CF7800ull},
        {0xEE, 0x0000, 0x0000000000000000ull},
    };
    for (uint16_t control : kRcControl) {
        for (const auto &c : cases) {
            insn::setup();
            // FNINIT has to come before FLDCW, because it resets the control word to 037Fh and
            // would undo the chosen rounding mode.
            run(code({kFninit, fldcw(control), {0xD9, c.op}}));
            EXPECT_EQ(st(0).sign_exponent, c.se) << int(c.op) << ' ' << control;
            EXPECT_EQ(st(0).significand, c.sig) << int(c.op) << ' ' << control;
            // FLDZ (EEh) is the one constant that tags its register 1; the others leave tag 0.
            EXPECT_EQ(st_tag(0), c.op == 0xEE ? 1u : 0u);
        }
    }
}

TEST(X87Examine, FxamClassesAndFtstOfEmpty) {
    struct {
        const char *name;
        Float80 value;
        bool empty;
        uint16_t cc; // C3 C2 C1 C0
    } cases[] = {
        {"empty, negative slot", float80_make(0xBFFF, 0x8000000000000000ull), true, 0x4300},
        {"quiet NaN", float80_make(0x7FFF, 0xC000000000000000ull), false, 0x0100},
        {"signalling NaN", float80_make(0x7FFF, 0x8000000000000001ull), false, 0x0100},
        {"-infinity", float80_make(0xFFFF, 0x8000000000000000ull), false, 0x0700},
        {"+0", float80_make(0x0000, 0), false, 0x4000},
        {"-0", float80_make(0x8000, 0), false, 0x4200},
        {"denormal", float80_make(0x0000, 1), false, 0x0400},
        {"normal", float80_make(0x3FFF, 0x8000000000000000ull), false, 0x0400},
        {"unnormal", float80_make(0x3FFF, 0x4000000000000000ull), false, 0x0400},
    };
    for (const auto &c : cases) {
        insn::setup();
        // FLD1 yields a register tagged valid; the raw value is then written over it, so the tag
        // stays 0 even for the zero cases and FXAM has to classify by content.
        run(code({kFninit, {0xD9, 0xE8}}));
        st(0).significand = c.value.significand;
        st(0).sign_exponent = c.value.sign_exponent;
        if (c.empty) cpu_state.fpu_tag[cpu_state.fpu_top] = 3;
        // Sets C3, C2, C1 and C0 beforehand, so a bit that FXAM fails to clear shows up.
        cpu_state.fpu_status |= 0x4700;
        run({0xD9, 0xE5});
        EXPECT_EQ(cpu_state.fpu_status & 0x4700, c.cc) << c.name;
        if (c.empty) {
            // In the empty case FXAM left C1 set for the negative sign; the mask includes C1, so
            // FTST must also clear it.
            run({0xD9, 0xE4}); // FTST of an empty register: unordered, no IE
            EXPECT_EQ(cpu_state.fpu_status & 0x4701, 0x4500) << c.name;
        }
    }
    // Here the zero carries FLDZ's tag 1 instead of 0, and must be classed the same.
    insn::setup();
    run(code({kFninit, {0xD9, 0xEE, 0xD9, 0xE5}})); // FLDZ, FXAM
    EXPECT_EQ(cpu_state.fpu_status & 0x4700, 0x4000);
}

// The soft-float operations and the edge cases with exact answers.
TEST(X87Math, ExactResults) {
    // Two loads leave TOP at 6, so 5 means a push, 7 a pop and 6 a result in place. For the
    // remainders, quotient bits 2, 1, 0 go to C0, C3, C1: 10.5 / 3 truncates to 3, giving 4200h,
    // while FPREM1 rounds 3.5 to the even 4, giving 0100h and 10.5 - 12 = -1.5.
    struct {
        const char *name;
        double st1, st0;
        uint8_t op;
        double new_st0, new_st1;
        uint16_t cc; // C3 C2 C1 C0 after the operation
        uint32_t top;
    } cases[] = {
        {"FPREM 10.5 rem 3", 3, 10.5, 0xF8, 1.5, 3, 0x4200, 6},
        {"FPREM1 10.5 rem 3", 3, 10.5, 0xF5, -1.5, 3, 0x0100, 6},
        // The condition bits are the low bits of the quotient's magnitude (3).
        {"FPREM -7 rem 2", 2, -7, 0xF8, -1, 2, 0x4200, 6},
        {"FXTRACT 12", 0, 12, 0xF4, 1.5, 3, 0, 5},
        {"FSCALE by 1.5", 1.5, 1, 0xFD, std::exp2(1.5), 1.5, 0, 6},
        {"FSCALE by 3", 3, 1.25, 0xFD, 10, 3, 0, 6},
        {"FYL2X 8, 2", 2, 8, 0xF1, 6, 0, 0, 7},
        {"FYL2XP1 7, 3", 3, 7, 0xF9, 9, 0, 0, 7},
        {"F2XM1 of 1", 0, 1, 0xF0, 1, 0, 0, 6},
        {"FSQRT 2.25", 0, 2.25, 0xFA, 1.5, 0, 0, 6},
        {"FRNDINT 2.5", 0, 2.5, 0xFC, 2, 0, 0, 6},
        {"FRNDINT -2.5", 0, -2.5, 0xFC, -2, 0, 0, 6},
        {"FSINCOS of 0", 0, 0, 0xFB, 1, 0, 0, 5},
        {"FPTAN of 0", 5, 0, 0xF2, 1, 0, 0, 5},
        {"FPATAN 1, 1", 1, 1, 0xF3, std::atan2(1.0, 1.0), 0, 0, 7},
    };
    for (const auto &c : cases) {
        insn::setup();
        load_stack({c.st1, c.st0});
        cpu_state.fpu_status |= 0x0400; // a stale C2
        run({0xD9, c.op});
        EXPECT_EQ(cpu_state.fpu_top, c.top) << c.name;
        EXPECT_EQ(st_double(0), c.new_st0) << c.name;
        // After a pop, ST(1) is a register the test never loaded, so there is nothing to compare.
        if (c.top != 7) {
            EXPECT_EQ(st_double(1), c.new_st1) << c.name;
        }
        // Only FPTAN, FSINCOS, the remainders, FSIN and FCOS clear a stale C2.
        const bool keeps_c2 = c.op != 0xF2 && c.op != 0xFB && c.op != 0xF5 && c.op != 0xF8;
        EXPECT_EQ(cpu_state.fpu_status & 0x4700, c.cc | (keeps_c2 ? 0x0400 : 0)) << c.name;
    }
    // FXTRACT of +0: ST(1) = -16383, ST(0) significand 0 with exponent 3FFFh.
    insn::setup();
    run(code({kFninit, {0xD9, 0xEE, 0xD9, 0xF4}}));
    // A zero's exponent field is 0, and removing the bias of 3FFFh gives -16383.
    EXPECT_EQ(st_double(1), -16383.0);
    EXPECT_EQ(st(0).significand, 0u);
    EXPECT_EQ(st(0).sign_exponent, 0x3FFF);
}

TEST(X87Math, PartialTanSetsStackFaultWithoutIe) {
    insn::setup();
    load_stack({1, 2, 3, 4, 5, 6, 7, 0.5});
    // Clears IE and SF after the loads, so whatever is set afterwards comes from FPTAN alone.
    cpu_state.fpu_status &= ~0x0041;
    run({0xD9, 0xF2}); // the slot below ST(0) is valid
    // Expects SF and C1 set, IE and C2 clear. The push goes ahead despite the full stack, so ST(0)
    // reads 1.0.
    EXPECT_EQ(cpu_state.fpu_status & 0x0641, 0x0240);
    EXPECT_EQ(st_double(0), 1.0);
}

// The two flags are exclusive and determine the expected TOP from a start of 6: 5 with two
// results, 7 after a pop, otherwise 6. ST(1) is compared only when two_results is set.
struct Transcendental {
    const char *name;
    uint8_t op;
    bool two_results; // FPTAN, FSINCOS push
    bool pops;        // FYL2X, FYL2XP1, FPATAN
};

// widen(f(narrow(x))) with the host libm, in all four rounding modes.
TEST(X87Math, TranscendentalsMatchTheHostLibm) {
    const Transcendental ops[] = {
        {"F2XM1", 0xF0, false, false},  {"FYL2X", 0xF1, false, true},   {"FPTAN", 0xF2, true, false},
        {"FPATAN", 0xF3, false, true},  {"FYL2XP1", 0xF9, false, true}, {"FSINCOS", 0xFB, true, false},
        {"FSCALE", 0xFD, false, false}, {"FSIN", 0xFE, false, false},   {"FCOS", 0xFF, false, false},
    };
    // 80-bit inputs with bits below a double's precision, so narrowing rounds.
    const Float80 xs[] = {
        float80_make(0x3FFE, 0xB504F333F9DE6484ull), // ~0.7071
        float80_make(0xBFFD, 0xA2F9836E4E441529ull), // ~-0.318
        float80_make(0x4000, 0xC90FDAA22168C235ull), // ~pi
        float80_make(0x3FF0, 0x8000000000000401ull), // ~2^-15
    };
    const Float80 y = float80_make(0x3FFF, 0xE000000000000003ull); // ~1.75
    for (int rc = 0; rc < 4; rc++) {
        for (const auto &op : ops) {
            for (const Float80 &x : xs) {
                insn::setup();
                // The two FLD1 only claim valid registers; the operands are then written raw,
                // since loading them as doubles would drop their low bits.
                run(code({kFninit, fldcw(kRcControl[rc]), {0xD9, 0xE8, 0xD9, 0xE8}}));
                st(1).significand = y.significand, st(1).sign_exponent = y.sign_exponent;
                st(0).significand = x.significand, st(0).sign_exponent = x.sign_exponent;
                run({0xD9, op.op});
                // The expectation, computed here in the same mode.
                float80_rounding_mode = kRcMode[rc];
                // Rounds in the current float80_rounding_mode, so the mode must be set before the
                // first call. For y, whose low bits are 3, rounding up gives 1.75 + 2^-52 and the
                // other modes give 1.75.
                auto narrow = [](Float80 v) { return std::bit_cast<double>(float80_to_float64(v)); };
                auto widen = [](double d) { return float64_to_float80(std::bit_cast<uint64_t>(d)); };
                const double dx = narrow(x);
                Float80 want0{}, want1{};
                switch (op.op) {
                case 0xF0: want0 = widen(std::expm1(dx * 0.6931471805599453)); break;
                // Only the logarithm is narrowed; the product uses the full 80-bit y and rounds in
                // the current mode. The negative x makes the logarithm a NaN.
                case 0xF1: want0 = float80_mul(y, widen(std::log(dx) / 0.6931471805599453)); break;
                case 0xF2: want1 = widen(std::tan(dx)), want0 = widen(1.0); break;
                case 0xF3: want0 = widen(std::atan2(narrow(y), dx)); break;
                case 0xF9: want0 = float80_mul(y, widen(std::log1p(dx) / 0.6931471805599453)); break;
                case 0xFB: want1 = widen(std::sin(dx)), want0 = widen(std::cos(dx)); break;
                // The whole of ST(1) is the exponent, fraction included: y of about 1.75 scales x
                // by about 3.36.
                case 0xFD: want0 = float80_mul(x, widen(std::exp2(narrow(y)))); break;
                case 0xFE: want0 = widen(std::sin(dx)); break;
                default: want0 = widen(std::cos(dx)); break;
                }
                float80_rounding_mode = kRcMode[rc];
                const auto where = [&] { return std::string(op.name) + " rc " + std::to_string(rc); };
                // Fields are compared as raw bits, so NaN results can match and differences below
                // double precision are caught.
                EXPECT_EQ(st(0).significand, want0.significand) << where();
                EXPECT_EQ(st(0).sign_exponent, want0.sign_exponent) << where();
                if (op.two_results) {
                    EXPECT_EQ(st(1).significand, want1.significand) << where();
                    EXPECT_EQ(st(1).sign_exponent, want1.sign_exponent) << where();
                    EXPECT_EQ(cpu_state.fpu_top, 5u) << where();
                    EXPECT_EQ(cpu_state.fpu_status & 0x0400, 0) << where();
                } else {
                    EXPECT_EQ(cpu_state.fpu_top, op.pops ? 7u : 6u) << where();
                }
            }
        }
    }
}

} // namespace
