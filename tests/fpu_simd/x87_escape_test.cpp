// The x87 escape forms through the CPU test bus: orientation of the
// arithmetic, compares, integer and BCD stores, environment and save images.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "tests/fpu_simd/x87_fixture.h"

namespace {

using namespace x87test;

// ST(0) = 8, ST(1) = 2, memory operands 2 in every format; every form on the
// same pair shows which operand is the destination and which comes first.
TEST(X87Arith, OrientationOfEveryForm) {
    // Each row is worked out for ST(0) = 8 and ST(1) = 2. D8 E1 computes ST(0) - ST(1) = 6 into
    // ST(0), while DC E1 computes the same 8 - 2 into ST(1) and DC E9 gives 2 - 8 = -6, so a
    // swapped operand or a wrong destination changes the number or the register it is read from.
    struct {
        const char *name;
        Code program;
        uint32_t reg; // ST(reg) after the form holds the result
        double result;
        // Two pushes from an empty stack leave the top at 6, and a popping form raises it to 7.
        // The FILD and FLD rows push first and pop after, so they end at 6 again with the 8 as the
        // older operand: FILD 2 then DE F9 is 8 / 2 = 4.
        uint32_t top;
    } cases[] = {
        {"D8 FADD ST,ST(1)", {0xD8, 0xC1}, 0, 10, 6},
        {"D8 FMUL ST,ST(1)", {0xD8, 0xC9}, 0, 16, 6},
        {"D8 FSUB ST,ST(1)", {0xD8, 0xE1}, 0, 6, 6},
        {"D8 FSUBR ST,ST(1)", {0xD8, 0xE9}, 0, -6, 6},
        {"D8 FDIV ST,ST(1)", {0xD8, 0xF1}, 0, 4, 6},
        {"D8 FDIVR ST,ST(1)", {0xD8, 0xF9}, 0, 0.25, 6},
        {"DC FADD ST(1),ST", {0xDC, 0xC1}, 1, 10, 6},
        {"DC FSUBR ST(1),ST", {0xDC, 0xE1}, 1, 6, 6},
        {"DC FSUB ST(1),ST", {0xDC, 0xE9}, 1, -6, 6},
        {"DC FDIVR ST(1),ST", {0xDC, 0xF1}, 1, 4, 6},
        {"DC FDIV ST(1),ST", {0xDC, 0xF9}, 1, 0.25, 6},
        {"DE FMULP", {0xDE, 0xC9}, 0, 16, 7},
        {"DE FSUBRP", {0xDE, 0xE1}, 0, 6, 7},
        {"DE FSUBP", {0xDE, 0xE9}, 0, -6, 7},
        {"DE FDIVRP", {0xDE, 0xF1}, 0, 4, 7},
        {"DE FDIVP", {0xDE, 0xF9}, 0, 0.25, 7},
        {"D8 FSUB m32", mem(0xD8, 4, 0x20), 0, 6, 6},
        {"D8 FDIVR m32", mem(0xD8, 7, 0x20), 0, 0.25, 6},
        {"DA FIMUL m32int", mem(0xDA, 1, 0x30), 0, 16, 6},
        {"DA FIDIV m32int", mem(0xDA, 6, 0x30), 0, 4, 6},
        {"DC FSUBR m64", mem(0xDC, 5, 0x10), 0, -6, 6},
        {"DC FADD m64", mem(0xDC, 0, 0x10), 0, 10, 6},
        {"DE FISUBR m16int", mem(0xDE, 5, 0x40), 0, -6, 6},
        {"DE FIDIVR m16int", mem(0xDE, 7, 0x40), 0, 0.25, 6},
        {"DF FILD m16int, FADDP", code({mem(0xDF, 0, 0x40), {0xDE, 0xC1}}), 0, 10, 6},
        {"DB FILD m32int, FDIVP", code({mem(0xDB, 0, 0x30), {0xDE, 0xF9}}), 0, 4, 6},
        {"DF FILD m64int, FSUBP", code({mem(0xDF, 5, 0x50), {0xDE, 0xE9}}), 0, 6, 6},
        {"D9 FLD m32, FDIVRP", code({mem(0xD9, 0, 0x20), {0xDE, 0xF1}}), 0, 0.25, 6},
        {"FLD ST(1), FSTP ST(2)", {0xD9, 0xC1, 0xDD, 0xDA}, 1, 2, 6},
        {"FST ST(1)", {0xDD, 0xD1}, 1, 8, 6},
        {"FXCH ST(1)", {0xD9, 0xC9}, 0, 2, 6},
        {"FCHS", {0xD9, 0xE0}, 0, -8, 6},
        {"FCHS, FABS", {0xD9, 0xE0, 0xD9, 0xE1}, 0, 8, 6},
    };
    for (const auto &c : cases) {
        insn::setup();
        put_double(0x10, 2.0);
        put_float(0x20, 2.0f);
        testbus::poke(insn::kData + 0x30, {2, 0, 0, 0});
        testbus::poke(insn::kData + 0x40, {2, 0});
        testbus::poke(insn::kData + 0x50, {2, 0, 0, 0, 0, 0, 0, 0});
        // This runs guest code that starts with FNINIT, so any status bit a case needs must be set
        // after it.
        load_stack({2.0, 8.0});
        cpu_state.fpu_status |= 0x0200; // C1 set: each form clears it
        run(c.program);
        EXPECT_EQ(st_double(c.reg), c.result) << c.name;
        EXPECT_EQ(cpu_state.fpu_top, c.top) << c.name;
        // The expectation is picked by the row's name, so a renamed FXCH row would be held to the
        // clearing rule of the others.
        const bool keeps_c1 = std::string_view(c.name).starts_with("FXCH");
        // The mask 0x023F is C1 plus the six exception flags. The operands are chosen so that
        // every result is exact, and a stray inexact flag fails the case too.
        EXPECT_EQ(cpu_state.fpu_status & 0x023F, keeps_c1 ? 0x0200 : 0) << c.name;
    }
}

TEST(X87Arith, InexactAndSignedFlagsFold) {
    struct {
        const char *name;
        Code program;
        uint16_t flags;
    } cases[] = {
        {"FSUB inexact", {0xD8, 0xE1}, 0x20},
        {"FSUBR inexact", {0xD8, 0xE9}, 0x20},
        {"FDIV by zero ST(2)", {0xD8, 0xF2}, 0x04},
        {"FSQRT of a negative", {0xD9, 0xE0, 0xD9, 0xFA}, 0x01},
        // FST m32 neither mirrors nor folds: its rounding is not reported.
        {"FST m32 of 1+2^-30", mem(0xD9, 2, 0x60), 0x00},
    };
    for (const auto &c : cases) {
        insn::setup();
        // This leaves ST(0) = 1 + 2^-30, ST(1) = 2^-70 and ST(2) = 0. The last bit of a 64-bit
        // significand near 1 is worth 2^-63, so adding or subtracting 2^-70 cannot be exact, and
        // 2^-30 is likewise too small for the 24 bits of a single.
        load_stack({0.0, 0x1p-70, 1.0 + 0x1p-30});
        run(c.program);
        EXPECT_EQ(cpu_state.fpu_status & 0x3F, c.flags) << c.name;
    }
}

// An unmasked zero-divide keeps FDIVP's stack so the handler sees it.
TEST(X87Arith, FdivpSkipsItsPopOnAnUnmaskedZeroDivide) {
    // ST(1) = 1 is divided by ST(0) = 0. The quotient is infinity both times, but it is read from
    // ST(0) when the pop took place and from ST(1) when it did not.
    for (bool masked : {false, true}) {
        insn::setup();
        load_stack({1.0, 0.0});
        // 0x037F masks all six exceptions; 0x037B differs only in bit 2, the zero-divide mask.
        testbus::poke16(insn::kData + 0x10, masked ? 0x037F : 0x037B);
        run(code({mem(0xD9, 5, 0x10), {0xDE, 0xF9, 0xD9, 0xD0}})); // FLDCW, FDIVP ST(1),ST, FNOP
        EXPECT_EQ(cpu_state.fpu_status & 0x04, 0x04) << masked;
        if (masked) {
            EXPECT_EQ(cpu_state.fpu_top, 7u);
            EXPECT_EQ(st_double(0), INFINITY);
            // FLDCW takes four bytes, FDIVP and FNOP two each, so 8 is the end of the program and
            // no fault was delivered.
            EXPECT_EQ(cpu_state.eip, 8u);
        } else {
            EXPECT_EQ(cpu_state.fpu_top, 6u);
            EXPECT_EQ(st_double(1), INFINITY);
            EXPECT_TRUE(insn::delivered(EXC_MF)); // at the FNOP
            // The return address on the handler's stack is 6, the offset of the FNOP: the divide
            // completes, and the fault belongs to the next x87 instruction.
            EXPECT_EQ(testbus::stack_word(0), 6);
        }
    }
}

TEST(X87Compare, ConditionCodesAndEflags) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct {
        const char *name;
        // The fields stand in push order, so ST(0), the left side of the compare, comes second:
        // the row "1 < 2" has st1 = 2 and st0 = 1.
        double st1, st0;
        bool st1_empty;
        Code program;
        // C0 (0x0100) means less, C3 (0x4000) equal, and C3, C2 and C0 together (0x4500)
        // unordered. An empty ST(1) is expected to read as unordered.
        uint16_t cc;     // C3 C2 C1 C0 after the form
        // The same outcomes in EFLAGS are CF (0x01) for less, ZF (0x40) for equal and all of ZF,
        // PF and CF (0x45) for unordered.
        uint32_t eflags; // ZF PF CF after the form
        // One pop moves the top from 6 to 7, and two wrap it round to 0. The empty ST(1) row
        // pushes a single value and so starts and ends at 7.
        uint32_t top;
    } cases[] = {
        {"FCOM 1 < 2", 2, 1, false, {0xD8, 0xD1}, 0x0100, 0, 6},
        {"FCOM equal", 2, 2, false, {0xD8, 0xD1}, 0x4000, 0, 6},
        {"FCOM greater", 1, 2, false, {0xD8, 0xD1}, 0x0000, 0, 6},
        {"FCOM empty ST(1)", 2, 1, true, {0xD8, 0xD1}, 0x4500, 0, 7},
        {"FCOM quiet NaN", nan, 1, false, {0xD8, 0xD1}, 0x4500, 0, 6},
        {"FUCOM", 2, 1, false, {0xDD, 0xE1}, 0x0100, 0, 6},
        {"FCOMP", 2, 1, false, {0xD8, 0xD9}, 0x0100, 0, 7},
        {"FUCOMP", 2, 1, false, {0xDD, 0xE9}, 0x0100, 0, 7},
        {"FCOMPP", 2, 1, false, {0xDE, 0xD9}, 0x0100, 0, 0},
        {"FUCOMPP", 2, 2, false, {0xDA, 0xE9}, 0x4000, 0, 0},
        {"FCOM m64 (2)", 0, 3, false, mem(0xDC, 2, 0x10), 0x0000, 0, 6},
        {"FICOMP m16 (2)", 0, 2, false, mem(0xDE, 3, 0x40), 0x4000, 0, 7},
        {"FCOMI NaN", nan, 1, false, {0xDB, 0xF1}, 0, 0x45, 6},
        {"FUCOMI less", 2, 1, false, {0xDB, 0xE9}, 0, 0x01, 6},
        {"FCOMIP equal", 2, 2, false, {0xDF, 0xF1}, 0, 0x40, 7},
        {"FUCOMIP greater", 1, 2, false, {0xDF, 0xE9}, 0, 0x00, 7},
        {"FTST -0", 0, -0.0, false, {0xD9, 0xE4}, 0x4000, 0, 6},
        {"FTST negative", 0, -3, false, {0xD9, 0xE4}, 0x0100, 0, 6},
    };
    for (const auto &c : cases) {
        insn::setup();
        put_double(0x10, 2.0);
        testbus::poke(insn::kData + 0x40, {2, 0});
        if (c.st1_empty)
            load_stack({c.st0});
        else
            load_stack({c.st1, c.st0});
        cpu_state.fpu_status |= 0x4700; // stale condition codes
        // With these flags set beforehand, a form that only sets bits and forgets to clear them
        // fails, and SF and AF show whether unrelated flags survive.
        cpu_state.eflags |= FLAG_SF | FLAG_AF | FLAG_ZF | FLAG_PF | FLAG_CF;
        cpu_state.ovflag = 1;
        // In this table the first bytes DB and DF occur only with FCOMI, FUCOMI and their popping
        // forms. A new row with another DB or DF instruction would need a different test here.
        const bool sets_eflags = c.program[0] == 0xDB || c.program[0] == 0xDF;
        run(c.program);
        if (sets_eflags) {
            // 0xD5 covers SF, ZF, AF, PF and CF, and 0x90 is SF with AF. FUCOMI less therefore
            // expects 0x91: the stale ZF and PF are gone and CF is set.
            EXPECT_EQ(cpu_state.eflags & 0xD5, 0x90 | c.eflags) << c.name; // SF, AF kept
            EXPECT_EQ(cpu_state.ovflag, 1u) << c.name;
            EXPECT_EQ(cpu_state.fpu_status & 0x4500, 0x4500) << c.name; // condition codes untouched
        } else {
            // The mask includes C1, which no row expects, so the stale C1 has to be cleared as
            // well.
            EXPECT_EQ(cpu_state.fpu_status & 0x4700, c.cc) << c.name;
        }
        EXPECT_EQ(cpu_state.fpu_status & 0x3F, 0) << c.name; // no compare sets IE
        EXPECT_EQ(cpu_state.fpu_top, c.top) << c.name;
    }
}

TEST(X87Compare, PoppingCompareOfAnEmptyRegisterReportsUnderflow) {
    for (const Code &program : {Code{0xDE, 0xD9}, Code{0xDA, 0xE9}}) {
        insn::setup();
        load_stack({1.0});
        run(program);
        // 0x41 is invalid operation together with stack fault. The plain FCOM of an empty ST(1) in
        // the table above is expected to leave invalid clear.
        EXPECT_EQ(cpu_state.fpu_status & 0x41, 0x41);
        // One push puts the top at 7, and both pops still happen despite the empty register: 7 + 2
        // wraps to 1, with every register left empty.
        EXPECT_EQ(cpu_state.fpu_top, 1u);
        for (uint32_t t : cpu_state.fpu_tag)
            EXPECT_EQ(t, 3u);
    }
}

TEST(X87Compare, FcmovFollowsEflags) {
    // The DA forms move when their condition holds and the DB forms when it does not, so CF moves
    // for DA C1 but blocks DB C1. DA D1 tests CF or ZF, and ZF alone is enough.
    struct {
        Code program;
        uint32_t flags;
        bool moves;
    } cases[] = {
        {{0xDA, 0xC1}, FLAG_CF, true},  {{0xDA, 0xC1}, 0, false},       {{0xDA, 0xC9}, FLAG_ZF, true},
        {{0xDA, 0xD1}, FLAG_ZF, true},  {{0xDA, 0xD9}, FLAG_PF, true},  {{0xDB, 0xC1}, FLAG_CF, false},
        {{0xDB, 0xC9}, 0, true},        {{0xDB, 0xD1}, FLAG_CF, false}, {{0xDB, 0xD1}, 0, true},
        {{0xDB, 0xD9}, FLAG_PF, false},
    };
    for (const auto &c : cases) {
        insn::setup();
        load_stack({5.0, 1.0});
        // SF, ZF, PF and CF are cleared first, so the row's flag alone decides the move.
        cpu_state.eflags = (cpu_state.eflags & ~0xC5u) | c.flags;
        run(c.program);
        // The casts make the opcode bytes print as numbers; a bare uint8_t would be streamed as a
        // character.
        EXPECT_EQ(st_double(0), c.moves ? 5.0 : 1.0) << int(c.program[0]) << ' ' << int(c.program[1]);
    }
}

TEST(X87Store, IntegersAndBcd) {
    struct {
        const char *name;
        double value;
        // Bits 10 and 11 choose the rounding: 0x037F is nearest, 0x077F down, 0x0B7F up and 0x0F7F
        // toward zero. FISTTP truncates whatever they say, so 1.5 with rounding up still stores 1.
        uint16_t control;
        Code program;
        uint64_t stored; // the low `bytes` bytes at DS:100h
        int bytes;
        // The stored bits alone cannot tell an overflow from a valid result: 70000 and -32768 both
        // store 0x8000 as a 16-bit integer, and only the first raises invalid.
        bool invalid;
        uint32_t top;
    } cases[] = {
        {"FIST m16 70000", 70000, 0x037F, mem(0xDF, 2, 0x100), 0x8000, 2, true, 7},
        {"FIST m16 -32768", -32768, 0x037F, mem(0xDF, 2, 0x100), 0x8000, 2, false, 7},
        {"FISTP m16 -2.5", -2.5, 0x037F, mem(0xDF, 3, 0x100), 0xFFFE, 2, false, 0},
        {"FISTTP m32 -1.5", -1.5, 0x037F, mem(0xDB, 1, 0x100), 0xFFFFFFFF, 4, false, 0},
        {"FISTTP m32 1.5, RC up", 1.5, 0x0B7F, mem(0xDB, 1, 0x100), 1, 4, false, 0},
        {"FISTTP m16 1e6", 1e6, 0x037F, mem(0xDF, 1, 0x100), 0x8000, 2, true, 0},
        {"FISTTP m64 -7.9", -7.9, 0x037F, mem(0xDD, 1, 0x100), 0xFFFFFFFFFFFFFFF9ull, 8, false, 0},
        {"FIST m32 2.5 nearest", 2.5, 0x037F, mem(0xDB, 2, 0x100), 2, 4, false, 7},
        {"FISTP m32 2.5 up", 2.5, 0x0B7F, mem(0xDB, 3, 0x100), 3, 4, false, 0},
        {"FISTP m64 -2^40 down", -0x1p40 - 0.5, 0x077F, mem(0xDF, 7, 0x100), 0xFFFFFEFFFFFFFFFFull, 8, false,
         0},
        {"FBSTP -1.5 nearest", -1.5, 0x037F, mem(0xDF, 6, 0x100), 0x02, 8, false, 0},
        {"FBSTP -1.5 chop", -1.5, 0x0F7F, mem(0xDF, 6, 0x100), 0x01, 8, false, 0},
        {"FBSTP 1234567890123", 1234567890123.0, 0x037F, mem(0xDF, 6, 0x100), 0x1234567890123ull, 8, false,
         0},
        {"FST m64", 0.1, 0x037F, mem(0xDD, 2, 0x100), 0x3FB999999999999Aull, 8, false, 7},
        {"FSTP m32", -2.0, 0x037F, mem(0xD9, 3, 0x100), 0xC0000000, 4, false, 0},
    };
    for (const auto &c : cases) {
        insn::setup();
        testbus::poke16(insn::kData + 0x10, c.control);
        // Ten bytes is the length of the longest store here, FBSTP. The 0xEE pattern shows up any
        // byte written beyond a shorter operand.
        for (uint32_t i = 0; i < 10; i++)
            memory_write8(insn::kData + 0x100 + i, 0xEE);
        load_stack({c.value});
        // The control word is loaded inside the tested program because the FNINIT in load_stack
        // would reset one loaded earlier.
        run(code({mem(0xD9, 5, 0x10), c.program}));
        // Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined; two
        // bytes give 0xFFFF.
        const uint64_t mask = c.bytes == 8 ? ~0ull : (1ull << (8 * c.bytes)) - 1;
        EXPECT_EQ(data64(0x100) & mask, c.stored) << c.name;
        // Rows of 8 bytes are left out since they include FBSTP, which fills bytes 8 and 9 as
        // well.
        if (c.bytes < 8) {
            EXPECT_EQ(data8(0x100 + uint32_t(c.bytes)), 0xEE) << c.name;
        }
        EXPECT_EQ((cpu_state.fpu_status & 1) != 0, c.invalid) << c.name;
        EXPECT_EQ(cpu_state.fpu_top, c.top) << c.name;
        // 0x36 is the ModRM byte mem() builds for reg field 6, so this picks FBSTP. Its sign is
        // the top bit of byte 9, and byte 8 holds the two highest digits, zero for these values.
        if (c.program[0] == 0xDF && c.program[1] == 0x36) {
            EXPECT_EQ(data8(0x109), c.value < 0 ? 0x80 : 0x00) << c.name;
            EXPECT_EQ(data8(0x108), 0) << c.name;
        }
    }
}

TEST(X87Load, BcdRealAndSignallingNan) {
    insn::setup();
    // Packed decimal with the lowest digits first: 45 23 01 reads as 12345, and 0x80 in the last
    // byte makes it negative.
    testbus::poke(insn::kData + 0x100, {0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0x80});
    testbus::poke(insn::kData + 0x120, {0x7F, 0x3F, 0, 0, 0, 0, 0, 0x80, 0x01, 0x40}); // raw 80-bit
    testbus::poke(insn::kData + 0x140, {0x01, 0x00, 0x80, 0x7F});                      // signalling NaN
    run(code({kFninit, mem(0xDF, 4, 0x100), mem(0xDB, 5, 0x120), mem(0xD9, 0, 0x140), mem(0xDB, 7, 0x160)}));
    EXPECT_EQ(st_double(1), -12345.0);
    // The raw fields are compared because the low 11 bits of this significand would be lost in a
    // double.
    EXPECT_EQ(st(0).significand, 0x80000000'00003F7Full);
    EXPECT_EQ(st(0).sign_exponent, 0x4001);
    // The single's fraction 1 moves up 40 places to 0x0000010000000000, and the integer bit and
    // the quiet bit add 0xC000000000000000.
    EXPECT_EQ(data64(0x160), 0xC000010000000000ull); // FSTP m80 of the quietened NaN
    EXPECT_EQ(data16(0x168), 0x7FFF);
    EXPECT_EQ(cpu_state.fpu_status & 0x3F, 0); // FLD m32 reports nothing
}

TEST(X87Env, StoreEnvironmentWritesOnlyItsFields) {
    for (bool op32 : {false, true}) {
        insn::setup();
        for (uint32_t i = 0; i < 32; i++)
            memory_write8(insn::kData + 0x100 + i, 0xEE);
        load_stack({1.0, 0.0});
        cpu_state.fpu_env_offset = 0xBEEF;
        Code store = mem(0xD9, 6, 0x100);
        if (op32) store.insert(store.begin(), 0x66);
        run(store);
        // Each register has two bits, R7 at the top. 1.0 is pushed first and lands in R7 (00,
        // valid), 0.0 follows in R6 (01, zero), and six empty registers give 11 each.
        const uint16_t tags = 0x1FFF; // ST(0) = R6 valid (1.0), ST(1) = R7 zero (0.0), the rest empty
        if (op32) {
            EXPECT_EQ(data32(0x100), 0x037Fu);
            // The top of stack sits in bits 11 to 13 of the status word, and 6 << 11 is 0x3000.
            EXPECT_EQ(data32(0x104), 0x3000u);
            EXPECT_EQ(data32(0x108), tags);
            EXPECT_EQ(data32(0x114), 0xBEEFu);
            for (uint32_t at : {0x10C, 0x110, 0x118})
                EXPECT_EQ(data32(at), 0xEEEEEEEEu) << at;
        } else {
            EXPECT_EQ(data16(0x100), 0x037F);
            EXPECT_EQ(data16(0x102), 0x3000);
            EXPECT_EQ(data16(0x104), tags);
            EXPECT_EQ(data16(0x10A), 0xBEEF);
            for (uint32_t at : {0x106, 0x108, 0x10C})
                EXPECT_EQ(data16(at), 0xEEEE) << at;
        }
        EXPECT_EQ(cpu_state.fpu_control, 0x037F);
    }
}

TEST(X87Env, SaveAndRestoreRoundTrip) {
    for (bool op32 : {false, true}) {
        insn::setup();
        testbus::poke16(insn::kData + 0x10, 0x0C7A);
        load_stack({1.5, -2.25, 3.0});
        run(code({mem(0xD9, 5, 0x10), {0xD8, 0xF3}})); // FLDCW (ZM, IM clear, chop), FDIV by an empty 0 -> ZE
        // The snapshot is taken after the divide, so it holds the pending zero-divide and the
        // rounding bits that the restore must bring back.
        const CpuState before = cpu_state;
        Code save = mem(0xDD, 6, 0x200), restore = mem(0xDD, 4, 0x200);
        // Both instructions need the prefix, or the restore would read a 28-byte environment as a
        // 14-byte one.
        if (op32) save.insert(save.begin(), 0x66), restore.insert(restore.begin(), 0x66);
        run(save);
        EXPECT_EQ(cpu_state.fpu_control, 0x037F);
        EXPECT_EQ(cpu_state.fpu_top, 0u);
        for (uint32_t t : cpu_state.fpu_tag)
            EXPECT_EQ(t, 3u);
        // The registers follow the environment, 28 bytes (0x1C) in the 32-bit form and 14 (0x0E)
        // in the 16-bit form, ten bytes each starting with ST(0).
        const uint32_t regs = op32 ? 0x21C : 0x20E;
        EXPECT_EQ(data64(regs + 10), 0x9000000000000000ull); // ST(1) = -2.25 at +10
        EXPECT_EQ(data16(regs + 18), 0xC000);
        // Emptying the stack need not erase the register contents, so without this a restore that
        // loads no registers could still pass.
        for (uint32_t i = 0; i < 8; i++)
            cpu_state.fpu_reg[i].significand = 0;
        run(restore);
        EXPECT_EQ(cpu_state.fpu_control, before.fpu_control);
        // ZE is pending unmasked: the stored word shows ES and B.
        EXPECT_EQ(data16(op32 ? 0x204 : 0x202) & 0x8080, 0x8080);
        // 0x477F keeps the condition codes, stack fault and exception flags. The top field is
        // compared on its own below, and ES and B are checked in the stored image above.
        EXPECT_EQ(cpu_state.fpu_status & 0x477F, before.fpu_status & 0x477F);
        EXPECT_EQ(cpu_state.fpu_top, before.fpu_top);
        for (uint32_t i = 0; i < 8; i++) {
            EXPECT_EQ(cpu_state.fpu_tag[i], before.fpu_tag[i]) << i;
            EXPECT_EQ(cpu_state.fpu_reg[i].significand, before.fpu_reg[i].significand) << i;
            EXPECT_EQ(cpu_state.fpu_reg[i].sign_exponent, before.fpu_reg[i].sign_exponent) << i;
        }
        EXPECT_EQ(float80_rounding_mode, FLOAT80_ROUND_ZERO);
    }
}

TEST(X87Env, LoadedZeroTagsCompareByValue) {
    insn::setup();
    load_stack({1.0, 2.0});
    // The image holds control word 0x037F, status 0x3000 (top 6) and tag word 0x5555, which marks
    // all eight registers as zero. If the tags were believed, the FCOM would find 0 equal to 0 and
    // set C3.
    testbus::poke(insn::kData + 0x100, {0x7F, 0x03, 0x00, 0x30, 0x55, 0x55, 0, 0, 0, 0, 0, 0, 0, 0});
    run(code({mem(0xD9, 4, 0x100), {0xD8, 0xD1}}));
    for (uint32_t t : cpu_state.fpu_tag)
        EXPECT_NE(t, 3u); // full; what they hold is read from the contents
    EXPECT_EQ(cpu_state.fpu_status & 0x4500, 0x0000); // 2 > 1, compared by value
}

TEST(X87Control, FnclexFninitAndControlWordLoads) {
    insn::setup();
    cpu_state.fpu_status = 0xC7FF;
    run({0xDB, 0xE2});
    // FNCLEX clears the low byte and bit 15 (0x80FF) and leaves the condition codes: 0xC7FF
    // becomes 0x4700.
    EXPECT_EQ(cpu_state.fpu_status, 0x4700);
    testbus::poke16(insn::kData + 0x10, 0x8F7F);
    run(code({mem(0xD9, 5, 0x10), mem(0xD9, 7, 0x12)}));
    // Bit 15 of the loaded 0x8F7F is not kept, and FNSTCW stores the reduced value.
    EXPECT_EQ(cpu_state.fpu_control, 0x0F7F);
    EXPECT_EQ(data16(0x12), 0x0F7F);
    EXPECT_EQ(float80_rounding_mode, FLOAT80_ROUND_ZERO);
    cpu_state.mmx_mode = 1;
    run(code({{0xD9, 0xE8}, kFninit, {0xDF, 0xE0}, mem(0xDD, 7, 0x14)}));
    EXPECT_EQ(cpu_state.fpu_control, 0x037F);
    EXPECT_EQ(float80_rounding_mode, FLOAT80_ROUND_NEAREST);
    EXPECT_EQ(cpu_state.mmx_mode, 0);
    EXPECT_EQ(cpu_state.regs[REG_EAX] & 0xFFFF, 0u);
    // FLD1 filled R7, which is ST(7) once FNINIT has put the top back to 0; this is the
    // significand of 1.0.
    EXPECT_EQ(st(7).significand, 0x8000000000000000ull); // FNINIT keeps register contents
    EXPECT_EQ(cpu_state.fpu_data_offset, 0x12u);         // FNSTCW used the operand helper; FNSTSW m16 did not
}

} // namespace
