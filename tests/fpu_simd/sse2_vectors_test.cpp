// The double-precision TestFloat vectors (../shared/testdata/float, or the
// folder PC98_FLOAT_VECTORS names) through the guest's SSE2 instructions:
// ADDSD/SUBSD/MULSD/DIVSD/SQRTSD and their packed forms with every case in
// both lanes, COMISD and CMPSD (the result only), CVTSI2SD, CVTSS2SD,
// CVTSD2SS (round-to-nearest files) and CVTSD2SI under each MXCSR.RC.
// Results bit for bit; flags are not compared (the unit sets none).
#include <gtest/gtest.h>

#include "tests/fpu_simd/float_vectors.h"

namespace {

using namespace simdtest;

TEST(Sse2Vectors, Arithmetic) {
    REQUIRE_VECTORS();
    struct {
        const char *function;
        uint8_t op;
        int operands;
    } files[] = {{"f64_add-rnear_even", 0x58, 2},
                 {"f64_sub-rnear_even", 0x5C, 2},
                 {"f64_mul-rnear_even", 0x59, 2},
                 {"f64_div-rnear_even", 0x5E, 2},
                 {"f64_sqrt-rnear_even", 0x51, 1}};
    for (const auto &file : files) {
        SCOPED_TRACE(file.function);
        const std::vector<VectorLine> lines = read_vectors(file.function, file.operands);
        ASSERT_FALSE(lines.empty());
        VectorMismatch bad;
        setup_later_families();
        // D = XMM0, S = XMM1; a one-operand case puts its operand in S.
        const auto a = [&](const VectorLine &l) { return file.operands == 2 ? l.v[0] : 0x123456789ull; };
        const auto b = [&](const VectorLine &l) { return file.operands == 2 ? l.v[1] : l.v[0]; };
        const auto result = [&](const VectorLine &l) { return l.v[file.operands]; };
        for (size_t i = 0; i < lines.size(); i++) {
            cpu_state.xmm[0] = xmm_q(a(lines[i]), 1);
            cpu_state.xmm[1] = xmm_q(b(lines[i]), 2);
            run_vector_code({0xF2, 0x0F, file.op, rr(0, 1)});
            if (cpu_state.xmm[0].q[0] != result(lines[i]))
                bad.report(file.function, i, cpu_state.xmm[0].q[0], result(lines[i]));
            if (cpu_state.xmm[0].q[1] != 1) bad.report(file.function, i, cpu_state.xmm[0].q[1], 1);
        }
        // Packed: case i in lane 0 with case i + 1 in lane 1, so every case
        // runs in both lanes.
        for (size_t i = 0; i + 1 < lines.size(); i++) {
            cpu_state.xmm[0] = xmm_q(a(lines[i]), a(lines[i + 1]));
            cpu_state.xmm[1] = xmm_q(b(lines[i]), b(lines[i + 1]));
            run_vector_code({0x66, 0x0F, file.op, rr(0, 1)});
            if (cpu_state.xmm[0].q[0] != result(lines[i]))
                bad.report(file.function, i, cpu_state.xmm[0].q[0], result(lines[i]));
            if (cpu_state.xmm[0].q[1] != result(lines[i + 1]))
                bad.report(file.function, i + 1, cpu_state.xmm[0].q[1], result(lines[i + 1]));
        }
        EXPECT_EQ(bad.count, 0);
    }
}

TEST(Sse2Vectors, Compares) {
    REQUIRE_VECTORS();
    struct {
        const char *function;
        uint8_t predicate;
    } files[] = {{"f64_eq", 0},       {"f64_eq_signaling", 0}, {"f64_lt", 1},
                 {"f64_lt_quiet", 1}, {"f64_le", 2},           {"f64_le_quiet", 2}};
    for (const auto &file : files) {
        SCOPED_TRACE(file.function);
        const std::vector<VectorLine> lines = read_vectors(file.function, 2);
        ASSERT_FALSE(lines.empty());
        VectorMismatch bad;
        setup_later_families();
        for (size_t i = 0; i < lines.size(); i++) {
            const VectorLine &l = lines[i];
            cpu_state.xmm[0] = xmm_q(l.v[0], 7);
            cpu_state.xmm[1] = xmm_q(l.v[1], 8);
            run_vector_code({0x66, 0x0F, 0x2F, rr(0, 1)}); // COMISD
            const uint32_t f = cpu_state.eflags;
            const bool ordered = !(f & FLAG_PF);
            const bool answer = file.predicate == 0   ? ordered && (f & FLAG_ZF)
                                : file.predicate == 1 ? ordered && (f & FLAG_CF)
                                                      : ordered && (f & (FLAG_CF | FLAG_ZF));
            if (answer != bool(l.v[2])) bad.report(file.function, i, answer, l.v[2]);
            run_vector_code({0xF2, 0x0F, 0xC2, rr(0, 1), file.predicate}); // CMPSD
            const uint64_t mask = l.v[2] ? ~0ull : 0;
            if (cpu_state.xmm[0].q[0] != mask || cpu_state.xmm[0].q[1] != 7)
                bad.report(file.function, i, cpu_state.xmm[0].q[0], mask);
        }
        EXPECT_EQ(bad.count, 0);
    }
}

TEST(Sse2Vectors, Conversions) {
    REQUIRE_VECTORS();
    struct {
        const char *function;
        Bytes code; // source in ECX or XMM1, result in XMM0 or EDX
        uint32_t rc;
        bool from_gpr, to_gpr, to_single;
    } files[] = {
        {"i32_to_f64", {0xF2, 0x0F, 0x2A, rr(0, 1)}, 0, true, false, false},
        {"f32_to_f64", {0xF3, 0x0F, 0x5A, rr(0, 1)}, 0, false, false, false},
        {"f64_to_f32-rnear_even", {0xF2, 0x0F, 0x5A, rr(0, 1)}, 0, false, false, true},
        {"f64_to_i32-rnear_even", {0xF2, 0x0F, 0x2D, rr(2, 1)}, 0, false, true, false},
        {"f64_to_i32-rmin", {0xF2, 0x0F, 0x2D, rr(2, 1)}, 1, false, true, false},
        {"f64_to_i32-rmax", {0xF2, 0x0F, 0x2D, rr(2, 1)}, 2, false, true, false},
        {"f64_to_i32-rminMag", {0xF2, 0x0F, 0x2D, rr(2, 1)}, 3, false, true, false},
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.function);
        const std::vector<VectorLine> lines = read_vectors(file.function, 1);
        ASSERT_FALSE(lines.empty());
        VectorMismatch bad;
        setup_later_families();
        cpu_state.mxcsr = 0x1F80 | file.rc << 13;
        for (size_t i = 0; i < lines.size(); i++) {
            const uint64_t x = lines[i].v[0], want = lines[i].v[1];
            cpu_state.regs[REG_ECX] = uint32_t(x);
            cpu_state.xmm[1] = xmm_q(x, 5);
            cpu_state.xmm[0] = xmm_q(0x1111111122222222, 3);
            run_vector_code(file.code);
            uint64_t got;
            if (file.to_gpr)
                got = cpu_state.regs[REG_EDX];
            else if (file.to_single)
                got = cpu_state.xmm[0].d[0] | (cpu_state.xmm[0].d[1] == 0x11111111 ? 0 : 1ull << 32);
            else
                got = cpu_state.xmm[0].q[0];
            if (got != want || cpu_state.xmm[0].q[1] != 3) bad.report(file.function, i, got, want);
        }
        EXPECT_EQ(bad.count, 0);
    }
}

} // namespace
