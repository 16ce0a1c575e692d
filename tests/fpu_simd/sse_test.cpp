// SSE through the guest: the gates and their order, prefix routing, the
// register file at reset, MXCSR (RC the only bit that acts, LDMXCSR and
// STMXCSR, the host MXCSR kept out of the slice), the single-precision
// handlers at their edges, and the width and order of every memory access.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <limits>

#include "cpu/cpuid.h"
#include "fpu_simd/simd.h"
#include "tests/cpu/segment_tables.h"
#include "tests/fpu_simd/simd_fixture.h"
#include "tests/fpu_simd/x87_fixture.h"

namespace {

using namespace simdtest;

// kSNaN has the quiet bit, bit 22, clear; setting it gives 7FC00001, the quietened value the tests
// below expect. kDenormal is the smallest positive single, so it turns into 0 as soon as denormals
// are flushed.
const uint32_t kQNaN = 0x7FC00000, kSNaN = 0x7F800001, kNegInf = 0xFF800000, kDenormal = 0x00000001;

// Replaces bits 13-14 and keeps the rest of MXCSR: 0 is nearest, 1 down, 2 up, 3 toward zero. From
// 1F80h, set_rc(2) gives 5F80h. The argument is not masked, so it must be 0 to 3.
void set_rc(uint32_t rc) {
    cpu_state.mxcsr = (cpu_state.mxcsr & ~0x6000u) | rc << 13;
}

// ---- Gates ---------------------------------------------------------------------------------

TEST(SseGate, EitherFeatureBitOpensIt) {
    // Forms without a prefix, with 66 and with F3, so that the gate is exercised on each of these
    // routes.
    const Bytes forms[] = {{0x0F, 0x58, rr(0, 1)},
                           {0x0F, 0x28, rr(0, 1)},
                           {0x66, 0x0F, 0x28, rr(0, 1)},
                           {0x66, 0x0F, 0xEF, rr(0, 1)},
                           {0xF3, 0x0F, 0x58, rr(0, 1)}};
    struct {
        const char *name;
        bool leaf1, extended;
        bool runs;
    } cases[] = {
        {"leaf-1 EDX bit 25", true, false, true},
        {"extended EDX bit 30", false, true, true},
        {"neither", false, false, false},
    };
    const int32_t delivery = delivery_clocks();
    for (const auto &c : cases) {
        for (const Bytes &code : forms) {
            // Each form ends in opcode and ModRM, so the second byte from the end is the opcode
            // whatever the prefixes.
            SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << int(code[code.size() - 2]));
            setup();
            // The leaf-1 bit is cleared first because the default model may report it. The
            // extended bit is only ever set here, so the "neither" rows that follow depend on
            // setup() to start without it.
            cpuid_info.features &= ~CPUID_EDX_SSE;
            if (c.leaf1) cpuid_info.features |= CPUID_EDX_SSE;
            if (c.extended) cpuid_info.features_ext |= CPUID_EXT_EDX_3DNOWEXT;
            const insn::Outcome out = exec(code);
            EXPECT_EQ(out.faulted, !c.runs);
            if (c.runs) {
                EXPECT_EQ(out.clocks, 2);
            } else {
                EXPECT_TRUE(insn::delivered(EXC_UD));
                // Only the delivery is charged; the 2 clocks of the instruction belong to the path
                // past the gate.
                EXPECT_EQ(out.clocks, delivery);
            }
        }
    }
}

TEST(SseGate, UndefinedBeforeDeviceNotAvailableWithNoClock) {
    // setup() is wrapped in a lambda because a pointer to it would lose its default model
    // argument.
    expect_cr0_gate({{0x0F, 0x58, mbx(0)}}, xmm_floats(1, 1, 1, 1), [] { setup(); });
}

// CVTPI2PS has an MMX source, so it switches the x87 state to MMX mode. With TS set, the #NM must
// come first and leave that state alone for the handler.
TEST(SseGate, MmxRegisterFormsEnterMmxModeOnlyPastTheGate) {
    setup();
    cpu_state.cr0 |= CR0_TS;
    exec({0x0F, 0x2A, rr(0, 1)}); // CVTPI2PS
    EXPECT_TRUE(insn::delivered(EXC_NM));
    EXPECT_EQ(cpu_state.mmx_mode, 0);
}

// ---- Routing by prefix --------------------------------------------------------------------------

TEST(SseRouting, PrefixMapsAndFallThrough) {
    const XmmRegister d = xmm_of(1, 2, 3, 4), s = xmm_of(5, 6, 7, 8);
    // D and S differ in every lane, so the result tells which handler ran: MOVSS changes lane 0
    // only, while the moves of the 66 map and MOVAPS replace all four. The XORPD row is a plain
    // bitwise result, 1^5, 2^6, 3^7 and 4^8. The F3 0F 7F row is a store form, so its operands are
    // swapped to put XMM0 in the r/m field.
    const XmmCase cases[] = {
        {"F3 0F 10 is MOVSS", {0xF3, 0x0F, 0x10, rr(0, 1)}, d, s, xmm_of(5, 2, 3, 4)},
        {"66 F3 0F 10: the 66 map wins (MOVUPD)", {0x66, 0xF3, 0x0F, 0x10, rr(0, 1)}, d, s, s},
        {"F3 66 0F 10: the 66 map wins", {0xF3, 0x66, 0x0F, 0x10, rr(0, 1)}, d, s, s},
        {"F3 0F 28 falls through to MOVAPS", {0xF3, 0x0F, 0x28, rr(0, 1)}, d, s, s},
        {"F2 0F 28 without an F2 slot runs MOVAPS", {0xF2, 0x0F, 0x28, rr(0, 1)}, d, s, s},
        {"66 0F 57 is XORPD through XORPS", {0x66, 0x0F, 0x57, rr(0, 1)}, d, s, xmm_of(4, 4, 4, 12)},
        {"F3 0F 7F is MOVDQU through MOVAPS", {0xF3, 0x0F, 0x7F, rr(1, 0)}, d, s, s},
        {"F2 0F F0 is LDDQU through MOVAPS", {0xF2, 0x0F, 0xF0, rr(0, 1)}, d, s, s},
    };
    run_xmm_cases(cases, [] { setup(); });
}

TEST(SseRouting, ModrmFetchWrapsIn16BitCode) {
    setup();
    // The three bytes fill FFFDh to FFFFh, so ModRM is the last byte of the segment and the next
    // EIP, 10000h, must wrap to 0.
    testbus::poke(insn::kCode + 0xFFFD, {0x0F, 0x58, rr(0, 1)});
    cpu_state.eip = 0xFFFD;
    cpu_state.xmm[0] = xmm_floats(1, 2, 3, 4);
    cpu_state.xmm[1] = xmm_floats(1, 1, 1, 1);
    testbus::step();
    EXPECT_EQ(cpu_state.eip, 0u);
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_floats(2, 3, 4, 5)));
}

// ---- Register file and MXCSR ----------------------------------------------------------------------

TEST(SseState, ResetClearsRegistersAndSetsMxcsr) {
    setup();
    for (auto &x : cpu_state.xmm)
        x = xmm_of(1, 2, 3, 4);
    // Any value other than the reset one will do; it makes sure that cpu_reset() really writes the
    // register.
    cpu_state.mxcsr = 0xFFFF;
    cpu_reset();
    // All six exception masks set, no flags, rounding to nearest, and neither FZ nor DAZ.
    EXPECT_EQ(cpu_state.mxcsr, 0x1F80u);
    for (const auto &x : cpu_state.xmm)
        EXPECT_TRUE(same(x, xmm_of(0, 0, 0, 0)));
}

TEST(SseState, LdmxcsrAndStmxcsrKeepEveryBitAndIgnoreTs) {
    setup();
    cpu_state.cr0 |= CR0_TS;
    put32(0x200, 0xFFFFFFFF);
    // The handler is called directly with an offset, so no ModRM decoding has chosen a segment;
    // this must be set before the call.
    cpu_state.ea_seg = SEG_DS;
    EXPECT_EQ(cpu_run_guarded([] { LDMXCSR(0x200); }), 0);
    // The reserved upper bits are stored like the others and raise no fault, so software reads
    // back exactly what it loaded.
    EXPECT_EQ(cpu_state.mxcsr, 0xFFFFFFFFu);
    cpu_state.mxcsr = 0x12345678;
    EXPECT_EQ(cpu_run_guarded([] { STMXCSR(0x204); }), 0);
    EXPECT_EQ(get32(0x204), 0x12345678u);
}

TEST(SseState, OnlyRcActs) {
    setup();
    cpu_state.mxcsr = 0xFFFFFFFF; // every flag, mask, DAZ, FZ, RC = 3
    // Each lane would expose one control bit that acted. Lane 0 adds two denormals, which DAZ or
    // FZ would turn into 0. Lane 1 adds 0.75 ulp to 1.0: nearest gives 3F800001, truncation
    // 3F800000. Lane 2 overflows to infinity under nearest, but would stop at the largest finite
    // value under truncation. Lane 3 is -0 + +0 = +0.
    cpu_state.xmm[0] = xmm_of(kDenormal, fbits(1.0f), fbits(3e38f), fbits(-0.0f));
    cpu_state.xmm[1] = xmm_of(kDenormal, 0x33C00000, fbits(3e38f), fbits(0.0f));
    exec({0x0F, 0x58, rr(0, 1)}); // ADDPS: nearest-even, denormals kept
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_of(2, 0x3F800001, 0x7F800000, 0)));
    EXPECT_EQ(cpu_state.mxcsr, 0xFFFFFFFFu); // no flag was set (they were all set)
    cpu_state.mxcsr = 0x1F80;
    // Lane 3 of XMM0 is the +0 left by the addition above, so the two instructions must stay in
    // this order.
    exec({0x0F, 0x5E, rr(0, 1)}); // DIVPS 0/0 in lane 3: no #XM, no flag
    EXPECT_EQ(cpu_state.xmm[0].d[3], simd::kDefaultNaN32);
    EXPECT_EQ(cpu_state.mxcsr, 0x1F80u);

    // The conversion to integer is where RC does act: -1.5 is cut to -1 by RC 3 and goes down to
    // -2 by RC 1. Nearest would give -2, so the first row is the one that proves RC is read.
    struct {
        uint32_t rc;
        int32_t want;
    } rc_cases[] = {{3, -1}, {1, -2}};
    for (const auto &c : rc_cases) {
        set_rc(c.rc);
        cpu_state.xmm[2].d[0] = fbits(-1.5f);
        exec({0xF3, 0x0F, 0x2D, rr(0, 2)}); // CVTSS2SI EAX, XMM2
        EXPECT_EQ(int32_t(cpu_state.regs[REG_EAX]), c.want) << c.rc;
    }
}

// The slice runs under the default MXCSR whatever the calling thread has.
TEST(SseState, HostMxcsrIsKeptOutOfTheSlice) {
    setup();
    // One slice runs all three, so the host setting has to stay out for its whole length. HLT ends
    // the program, and the check of the halted state shows that it was reached.
    const Bytes program = {
        0x0F, 0x58, rr(0, 1),           // ADDPS XMM0, XMM1 (denormals)
        0xF3, 0x0F, 0x58,     rr(2, 3), // ADDSS XMM2, XMM3 (1 + 0.75 ulp)
        0xF3, 0x0F, 0x2D,     rr(0, 4), // CVTSS2SI EAX, XMM4 (RC up, a denormal)
        0xF4,                           // HLT
    };
    testbus::poke(insn::kCode, program);
    cpu_state.eip = 0;
    // Lane 0 is 1 + 1 = 2 and lane 1 is 1 - 3 = -2 in units of the smallest denormal. Lane 2 adds
    // two denormals into the smallest normal number, 00800000. With the host's DAZ in force all
    // three would come out as zeros.
    cpu_state.xmm[0] = xmm_of(kDenormal, kDenormal, 0x00400000, 0);
    cpu_state.xmm[1] = xmm_of(kDenormal, 0x80000003, 0x00400000, 0);
    cpu_state.xmm[2].d[0] = fbits(1.0f);
    // 1.5 x 2^-24, or 0.75 ulp of 1.0. The sum is 3F800001 under nearest and 3F800000 under the
    // toward-zero mode set on the host.
    cpu_state.xmm[3].d[0] = 0x33C00000;
    cpu_state.xmm[4].d[0] = kDenormal;
    // The guest's own rounding mode must still apply to CVTSS2SI: up turns the tiny positive
    // denormal into 1, while truncation or DAZ would give 0.
    set_rc(2);
    // The value is put back before the first EXPECT, so a failing check cannot leave the test
    // thread in the altered mode.
    const uint32_t saved = _mm_getcsr();
    const uint32_t hostile = 0x1F80 | 0x8000 | 0x0040 | 0x6000; // FTZ, DAZ, toward zero
    _mm_setcsr(hostile);
    testbus::execute(1000);
    const uint32_t after = _mm_getcsr();
    _mm_setcsr(saved);
    // Compares the full register: the caller gets its control bits back, and no exception flag
    // raised by the guest's arithmetic may stick to them.
    EXPECT_EQ(after, hostile);
    EXPECT_EQ(cpu_state.halted, 1);
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_of(2, 0x80000002, 0x00800000, 0)));
    EXPECT_EQ(cpu_state.xmm[2].d[0], 0x3F800001u);
    EXPECT_EQ(cpu_state.regs[REG_EAX], 1u);
}

// ---- Single-precision edge cases -------------------------------------------------------------------

TEST(SseSingle, RegisterForms) {
    const XmmRegister abcd = xmm_floats(1, 2, 3, 4);
    const XmmRegister mixed = xmm_of(kQNaN, fbits(1.0f), fbits(1.0f), fbits(1.0f));
    const XmmRegister ones = xmm_floats(1, 1, 1, 1);
    const XmmRegister all = xmm_of(~0u, ~0u, ~0u, ~0u);
    // Fills XMM1 in the rows whose operands are both XMM0; if any of these values reaches the
    // result, the wrong register was read.
    const XmmRegister unused = xmm_of(0xDEAD, 0xBEEF, 0xF00D, 0xCAFE);
    // Expected result of a scalar operation on abcd: a new lane 0 over the untouched lanes 2, 3, 4
    // of the destination.
    const auto over_abcd = [](uint32_t lane0) { return xmm_of(lane0, fbits(2), fbits(3), fbits(4)); };
    // The x0,x0 rows need both operands read before the destination is written, or later lanes
    // would see earlier results. SHUFPS 4Eh takes lanes 2 and 3 of D, then lanes 0 and 1 of S. MIN
    // and MAX return S whenever the comparison is not strictly true, which covers NaNs and zeros
    // of either sign. With two NaNs in arithmetic D wins, with bit 22 set: 7F800001 becomes
    // 7FC00001. The reciprocals are fully rounded, so 1/3 is 3EAAAAAB. CMPPS immediates above 7
    // leave D as it was.
    const XmmCase cases[] = {
        {"UNPCKLPS x0,x0", {0x0F, 0x14, rr(0, 0)}, abcd, unused, xmm_floats(1, 1, 2, 2)},
        {"UNPCKHPS x0,x0", {0x0F, 0x15, rr(0, 0)}, abcd, unused, xmm_floats(3, 3, 4, 4)},
        {"SHUFPS x0,x0,1Bh", {0x0F, 0xC6, rr(0, 0), 0x1B}, abcd, unused, xmm_floats(4, 3, 2, 1)},
        {"SHUFPS mixes D and S",
         {0x0F, 0xC6, rr(0, 1), 0x4E},
         abcd,
         xmm_floats(5, 6, 7, 8),
         xmm_floats(3, 4, 5, 6)},
        {"MOVHLPS", {0x0F, 0x12, rr(0, 1)}, abcd, xmm_floats(5, 6, 7, 8), xmm_floats(7, 8, 3, 4)},
        {"MOVLHPS", {0x0F, 0x16, rr(0, 1)}, abcd, xmm_floats(5, 6, 7, 8), xmm_floats(1, 2, 5, 6)},
        {"MOVSS reg keeps lanes 1-3",
         {0xF3, 0x0F, 0x10, rr(0, 1)},
         abcd,
         xmm_floats(9, 8, 7, 6),
         xmm_floats(9, 2, 3, 4)},
        {"MOVSS store form, register",
         {0xF3, 0x0F, 0x11, rr(1, 0)},
         abcd,
         xmm_floats(9, 8, 7, 6),
         xmm_floats(9, 2, 3, 4)},
        {"MOVAPS keeps a signalling NaN",
         {0x0F, 0x28, rr(0, 1)},
         abcd,
         xmm_of(kSNaN, 1, 2, 3),
         xmm_of(kSNaN, 1, 2, 3)},
        {"CMPPS EQ with NaN", {0x0F, 0xC2, rr(0, 1), 0}, mixed, ones, xmm_of(0, ~0u, ~0u, ~0u)},
        {"CMPPS UNORD", {0x0F, 0xC2, rr(0, 1), 3}, mixed, ones, xmm_of(~0u, 0, 0, 0)},
        {"CMPPS NEQ", {0x0F, 0xC2, rr(0, 1), 4}, mixed, ones, xmm_of(~0u, 0, 0, 0)},
        {"CMPPS NLT", {0x0F, 0xC2, rr(0, 1), 5}, mixed, ones, xmm_of(~0u, ~0u, ~0u, ~0u)},
        {"CMPPS NLE", {0x0F, 0xC2, rr(0, 1), 6}, mixed, ones, xmm_of(~0u, 0, 0, 0)},
        {"CMPPS LT with NaN", {0x0F, 0xC2, rr(0, 1), 1}, mixed, xmm_floats(2, 2, 0, 1), xmm_of(0, ~0u, 0, 0)},
        {"CMPPS LE", {0x0F, 0xC2, rr(0, 1), 2}, mixed, xmm_floats(2, 2, 0, 1), xmm_of(0, ~0u, 0, ~0u)},
        {"CMPPS ORD", {0x0F, 0xC2, rr(0, 1), 7}, mixed, ones, xmm_of(0, ~0u, ~0u, ~0u)},
        {"CMPPS +0 = -0",
         {0x0F, 0xC2, rr(0, 1), 0},
         xmm_floats(0.0f, 1, 1, 1),
         xmm_floats(-0.0f, 1, 1, 1),
         all},
        {"CMPPS 9 writes nothing", {0x0F, 0xC2, rr(0, 1), 9}, mixed, ones, mixed},
        {"CMPPS 255 writes nothing", {0x0F, 0xC2, rr(0, 1), 0xFF}, abcd, ones, abcd},
        {"CMPSS only lane 0", {0xF3, 0x0F, 0xC2, rr(0, 1), 0}, abcd, abcd, over_abcd(~0u)},
        {"MAXPS NaN in D gives S", {0x0F, 0x5F, rr(0, 1)}, mixed, ones, ones},
        {"MAXPS NaN in S gives the NaN", {0x0F, 0x5F, rr(0, 1)}, ones, mixed, mixed},
        {"MINSS -0, +0 gives +0",
         {0xF3, 0x0F, 0x5D, rr(0, 1)},
         xmm_floats(-0.0f, 5, 5, 5),
         xmm_floats(0.0f, 6, 6, 6),
         xmm_floats(0.0f, 5, 5, 5)},
        {"MAXSS +0, -0 gives -0",
         {0xF3, 0x0F, 0x5F, rr(0, 1)},
         xmm_floats(0.0f, 5, 5, 5),
         xmm_floats(-0.0f, 6, 6, 6),
         xmm_floats(-0.0f, 5, 5, 5)},
        {"ADDPS two NaNs give D quietened",
         {0x0F, 0x58, rr(0, 1)},
         xmm_of(kSNaN, 0x7FC00001, 0xFFC12345, 0),
         xmm_of(0xFFC00002, kSNaN, 0x7F812345, kSNaN),
         xmm_of(0x7FC00001, 0x7FC00001, 0xFFC12345, 0x7FC00001)},
        {"SUBSS NaN in S only",
         {0xF3, 0x0F, 0x5C, rr(0, 1)},
         ones,
         xmm_of(0xFF812345, 0, 0, 0),
         xmm_of(0xFFC12345, fbits(1), fbits(1), fbits(1))},
        {"MULPS 0 x inf is the default NaN",
         {0x0F, 0x59, rr(0, 1)},
         xmm_floats(0, 1, 1, 1),
         xmm_of(0x7F800000, fbits(2), fbits(2), fbits(2)),
         xmm_of(simd::kDefaultNaN32, fbits(2), fbits(2), fbits(2))},
        {"SQRTPS of -1 and a NaN",
         {0x0F, 0x51, rr(0, 1)},
         abcd,
         xmm_of(fbits(-1.0f), kSNaN, fbits(4), fbits(-0.0f)),
         xmm_of(simd::kDefaultNaN32, 0x7FC00001, fbits(2), fbits(-0.0f))},
        {"RCPSS 3.0", {0xF3, 0x0F, 0x53, rr(0, 1)}, abcd, xmm_floats(3, 0, 0, 0), over_abcd(0x3EAAAAAB)},
        {"RCPPS of -0, inf, 2",
         {0x0F, 0x53, rr(0, 1)},
         abcd,
         xmm_of(0x80000000, 0x7F800000, fbits(2), kQNaN),
         xmm_of(kNegInf, 0, fbits(0.5f), kQNaN)},
        {"RSQRTSS 4.0", {0xF3, 0x0F, 0x52, rr(0, 1)}, abcd, xmm_floats(4, 0, 0, 0), over_abcd(0x3F000000)},
        {"RSQRTPS of +0, -2, inf",
         {0x0F, 0x52, rr(0, 1)},
         abcd,
         xmm_of(0, fbits(-2.0f), 0x7F800000, fbits(16)),
         xmm_of(0x7F800000, simd::kDefaultNaN32, 0, fbits(0.25f))},
        {"ANDNPS",
         {0x0F, 0x55, rr(0, 1)},
         xmm_of(0xF0F0F0F0, 0, ~0u, 1),
         all,
         xmm_of(0x0F0F0F0F, ~0u, 0, ~1u)},
    };
    run_xmm_cases(cases, [] { setup(); });
}

TEST(SseSingle, MemoryFormsUseTheValuesRead) {
    setup();
    // This operand stays in memory for the next three instructions; XMM0 is reloaded for each
    // because the one before may have changed it.
    put_xmm(kOperand, xmm_floats(1, 2, 3, 4));
    cpu_state.xmm[0] = xmm_floats(10, 20, 30, 40);
    exec({0x0F, 0x58, mbx(0)}); // ADDPS
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_floats(11, 22, 33, 44)));

    cpu_state.xmm[0] = xmm_floats(1, 2, 3, 4);
    // The immediate follows ModRM, so it has to be fetched correctly in the memory form too.
    // Equality writes a mask of all ones, not the number 1.
    exec({0xF3, 0x0F, 0xC2, mbx(0), 0}); // CMPSS EQ with 1.0 in memory
    EXPECT_EQ(cpu_state.xmm[0].d[0], ~0u);

    cpu_state.xmm[0] = xmm_floats(1, 2, 3, 4);
    exec({0x0F, 0x2F, mbx(0)}); // COMISS 1.0 against 1.0
    EXPECT_EQ(cpu_state.eflags & (FLAG_ZF | FLAG_PF | FLAG_CF), FLAG_ZF);

    // Replaces the first two lanes in memory. Under nearest, 2.5 ties to the even 2 and -7.75
    // becomes -8 (FFFFFFF8h), which lands in the upper half of MM3. The MOVSS load below reads the
    // same 2.5.
    put32(kOperand, fbits(2.5f));
    put32(kOperand + 4, fbits(-7.75f));
    exec({0x0F, 0x2D, mbx(3)}); // CVTPS2PI MM3, [BX]
    EXPECT_EQ(mm(3), 0xFFFFFFF800000002u);

    cpu_state.xmm[0] = xmm_floats(1, 2, 3, 4);
    exec({0xF3, 0x0F, 0x10, mbx(0)}); // MOVSS from memory clears lanes 1-3
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_floats(2.5f, 0, 0, 0)));

    put_xmm(0x301, xmm_of(1, 2, 3, 4));
    cpu_state.regs[REG_EBX] = 0x301; // misaligned MOVAPS works
    exec({0x0F, 0x28, mbx(5)});
    EXPECT_TRUE(same(cpu_state.xmm[5], xmm_of(1, 2, 3, 4)));
}

TEST(SseSingle, Comiss) {
    struct {
        const char *name;
        uint32_t d, s, want; // ZF PF CF
    } cases[] = {
        {"NaN", kQNaN, fbits(1), FLAG_ZF | FLAG_PF | FLAG_CF},
        {"signalling NaN in S", fbits(1), kSNaN, FLAG_ZF | FLAG_PF | FLAG_CF},
        {"less", fbits(1), fbits(2), FLAG_CF},
        {"equal", fbits(2), fbits(2), FLAG_ZF},
        {"+0 and -0", 0, 0x80000000, FLAG_ZF},
        {"greater", fbits(3), fbits(2), 0},
    };
    // 0F 2F and 0F 2E must set the same flags, even for a signalling NaN: no exception is raised
    // for either one.
    for (const Bytes &code : {Bytes{0x0F, 0x2F, rr(0, 1)}, Bytes{0x0F, 0x2E, rr(0, 1)}}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " 0F " << std::hex << int(code[1]));
            setup();
            cpu_state.xmm[0].d[0] = c.d;
            cpu_state.xmm[1].d[0] = c.s;
            expect_comis_flags(code, c.want);
        }
    }
}

TEST(SseSingle, Conversions) {
    struct {
        const char *name;
        uint32_t rc;
        float x;
        uint32_t want;
    } to_int[] = {
        {"2.5 nearest", 0, 2.5f, 2},
        {"3.5 nearest", 0, 3.5f, 4},
        {"-2.5 nearest", 0, -2.5f, uint32_t(-2)},
        {"-0.5 down", 1, -0.5f, uint32_t(-1)},
        {"0.1 up", 2, 0.1f, 1},
        {"-1.9 toward zero", 3, -1.9f, uint32_t(-1)},
        {"2^31", 0, 2147483648.0f, 0x80000000},
        {"-2^31 fits", 0, -2147483648.0f, 0x80000000},
        {"NaN", 0, std::numeric_limits<float>::quiet_NaN(), 0x80000000},
        {"-inf", 2, -std::numeric_limits<float>::infinity(), 0x80000000},
    };
    for (const auto &c : to_int) {
        SCOPED_TRACE(c.name);
        setup();
        // Must follow setup(), which gives the case a fresh CPU state.
        set_rc(c.rc);
        cpu_state.xmm[1].d[0] = fbits(c.x);
        exec({0xF3, 0x0F, 0x2D, rr(2, 1)}); // CVTSS2SI EDX, XMM1
        EXPECT_EQ(cpu_state.regs[REG_EDX], c.want);
    }
    setup();
    set_rc(2);
    cpu_state.xmm[1].d[0] = fbits(-1.9f);
    exec({0xF3, 0x0F, 0x2C, rr(2, 1)}); // CVTTSS2SI ignores RC
    EXPECT_EQ(cpu_state.regs[REG_EDX], uint32_t(-1));

    for (uint32_t rc = 0; rc < 4; rc++) {
        setup();
        set_rc(rc);
        // 2^24 + 1 is the first positive integer a single cannot hold. It lies halfway between
        // 16777216 and 16777218 and goes to the even one in all four modes, since RC does not act
        // on this conversion; rounding up would give 16777218.
        cpu_state.regs[REG_ECX] = 16777217;
        exec({0xF3, 0x0F, 0x2A, rr(0, 1)}); // CVTSI2SS XMM0, ECX
        EXPECT_EQ(cpu_state.xmm[0].d[0], fbits(16777216.0f)) << rc;
    }
}

TEST(SseSingle, Movmskps) {
    setup();
    // The sign bits of lanes 0 and 2 give 1 + 4 = 5. Lane 2 is -0 and lane 3 a NaN with a clear
    // sign, so only the raw bit counts, not the value.
    cpu_state.xmm[2] = xmm_of(fbits(-1.0f), fbits(2.0f), 0x80000000, kQNaN);
    // Shows that the upper 28 bits of the destination are cleared.
    cpu_state.regs[REG_ESI] = 0xFFFFFFFF;
    exec({0x0F, 0x50, rr(6, 2)});
    EXPECT_EQ(cpu_state.regs[REG_ESI], 5u);
}

TEST(SseSingle, WrongOperandKindIsUndefinedAfterTheClocks) {
    const Bytes forms[] = {
        {0x0F, 0x13, rr(0, 1)}, {0x0F, 0x17, rr(0, 1)}, {0x0F, 0x2B, rr(0, 1)}, {0x0F, 0x50, mbx(0)}};
    const int32_t delivery = delivery_clocks();
    for (const Bytes &code : forms) {
        SCOPED_TRACE(testing::Message() << std::hex << int(code[1]));
        setup();
        // The r/m field of the three store forms names XMM1, so a store wrongly carried out on a
        // register would overwrite it.
        cpu_state.xmm[1] = xmm_of(1, 2, 3, 4);
        const insn::Outcome out = exec(code);
        EXPECT_TRUE(insn::delivered(EXC_UD));
        // The gate has been passed, so the instruction's 2 clocks are charged on top of the
        // delivery; a refusal at the gate costs the delivery alone.
        EXPECT_EQ(out.clocks, 2 + delivery);
        EXPECT_TRUE(same(cpu_state.xmm[1], xmm_of(1, 2, 3, 4)));
    }
}

TEST(SseSingle, MmxConversionsEnterMmxMode) {
    setup();
    // One push moves the top from 0 to 7, which makes its reset by the MMX entry visible.
    x87test::load_stack({1.0});
    ASSERT_EQ(cpu_state.fpu_top, 7u);
    put32(kOperand, uint32_t(-3));
    put32(kOperand + 4, 7);
    // The source is in memory and no MMX register is named, yet the instruction still enters MMX
    // mode.
    exec({0x0F, 0x2A, mbx(0)}); // CVTPI2PS XMM0, [BX]
    EXPECT_EQ(cpu_state.mmx_mode, 1);
    EXPECT_EQ(cpu_state.fpu_top, 0u);
    EXPECT_EQ(cpu_state.fpu_tag[3], 0u);
    EXPECT_EQ(cpu_state.xmm[0].d[0], fbits(-3.0f));
    EXPECT_EQ(cpu_state.xmm[0].d[1], fbits(7.0f));
}

// ---- Memory access patterns ---------------------------------------------------------------------

TEST(SseMemory, AccessWidthsAndOrder) {
    // Operands are moved as dwords in ascending order, so 16 bytes mean four accesses. The scalar
    // and half-register forms must stop at 4 and 8 bytes: a wider access could fault or touch a
    // device beyond the operand.
    const std::vector<Access> read128 = dwords('r', 16), write128 = dwords('w', 16);
    const std::vector<Access> read32 = dwords('r', 4), read64 = dwords('r', 8), write64 = dwords('w', 8);
    expect_accesses(
        {
            {"ADDPS", {0x0F, 0x58, mbx(0)}, read128},
            {"SHUFPS", {0x0F, 0xC6, mbx(0), 0x1B}, read128},
            {"UNPCKLPS", {0x0F, 0x14, mbx(0)}, read128},
            {"MOVAPS load", {0x0F, 0x28, mbx(0)}, read128},
            {"MOVDQA load (66 0F 6F)", {0x66, 0x0F, 0x6F, mbx(0)}, read128},
            {"ADDSS", {0xF3, 0x0F, 0x58, mbx(0)}, read32},
            {"COMISS", {0x0F, 0x2F, mbx(0)}, read32},
            {"CVTSI2SS", {0xF3, 0x0F, 0x2A, mbx(0)}, read32},
            {"MOVLPS load", {0x0F, 0x12, mbx(0)}, read64},
            {"MOVHPS load", {0x0F, 0x16, mbx(0)}, read64},
            {"CVTPI2PS", {0x0F, 0x2A, mbx(0)}, read64},
            {"CVTPS2PI", {0x0F, 0x2D, mbx(0)}, read64},
            {"MOVAPS store", {0x0F, 0x29, mbx(0)}, write128},
            {"MOVNTPS", {0x0F, 0x2B, mbx(0)}, write128},
            {"MOVDQU store (F3 0F 7F)", {0xF3, 0x0F, 0x7F, mbx(0)}, write128},
            {"MOVLPS store", {0x0F, 0x13, mbx(0)}, write64},
            {"MOVHPS store", {0x0F, 0x17, mbx(0)}, write64},
            {"MOVSS store", {0xF3, 0x0F, 0x11, mbx(0)}, dwords('w', 4)},
        },
        [] { setup(); });
}

TEST(SseMemory, StoresWriteTheRightLanes) {
    setup();
    // One distinct value per lane. MOVHPS must store lanes 2 and 3 at the start of the operand,
    // not at offset 8.
    cpu_state.xmm[3] = xmm_of(0x11, 0x22, 0x33, 0x44);
    exec({0x0F, 0x17, mbx(3)}); // MOVHPS [BX], XMM3
    EXPECT_EQ(get32(kOperand), 0x33u);
    EXPECT_EQ(get32(kOperand + 4), 0x44u);
    exec({0x0F, 0x29, mbx(3)});
    // MOVAPS overwrites what MOVHPS left there; lane i is expected as 11h x (i + 1), from 11h to
    // 44h.
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(get32(kOperand + 4 * i), 0x11u * (i + 1));
}

TEST(SseMemory, FaultOnTheLastDwordLeavesTheDestination) {
    // One arithmetic instruction and one plain move: both must read all four dwords before writing
    // XMM0, so that the instruction can be restarted after the fault.
    expect_limit_fault_keeps_xmm0({{0x0F, 0x58, mbx(0)}, {0x0F, 0x28, mbx(0)}},
                                  [] { setup(); }); // ADDPS, MOVAPS
}

// Flat 32-bit code with paging: the last dword of the operand lies on a page
// that is not present.
TEST(SseMemory, PageFaultOnTheLastDwordLeavesTheDestination) {
    pm::setup();
    pm::enable_paging();
    pm::map(0, 0x500000, 7);                    // 400000h present, 401000h absent
    testbus::poke(0x10000, {0x0F, 0x58, 0x03}); // ADDPS XMM0, [EBX]
    cpu_state.eip = 0x10000;
    // The operand starts 12 bytes below the page end: 400FF4h, 400FF8h and 400FFCh can be read,
    // and the fourth dword at 401000h faults.
    cpu_state.regs[REG_EBX] = 0x400FF4;
    cpu_state.xmm[0] = xmm_of(9, 9, 9, 9);
    // Overwrites any fault noted earlier, so the vector checked below can only come from this
    // step.
    cpu_first_fault = {0xFFFFFFFF, 0};
    EXPECT_EQ(testbus::step(), CPU_JUMP_EXCEPTION);
    EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_PF));
    // CR2 holds the address of the dword that failed, not the start of the operand.
    EXPECT_EQ(cpu_state.cr2, 0x401000u);
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_of(9, 9, 9, 9)));
}

} // namespace
