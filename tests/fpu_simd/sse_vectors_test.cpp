// The single-precision TestFloat vectors (../shared/testdata/float, or the
// folder PC98_FLOAT_VECTORS names) through the guest's SSE instructions:
// ADDSS/SUBSS/MULSS/DIVSS/SQRTSS and their packed forms with every case in
// every lane, COMISS and CMPSS (the result only), CVTSI2SS, and CVTSS2SI
// under each MXCSR.RC. Arithmetic and CVTSI2SS use the round-to-nearest files
// (RC acts on neither). Results are compared bit for bit; flags are not (the
// unit sets none). Without the folder the tests report themselves skipped.
#include <gtest/gtest.h>

#include "tests/fpu_simd/float_vectors.h"

namespace {

using namespace simdtest;

// Two-operand arithmetic: the scalar form, then the packed form with each
// case in every lane (four rotations of four consecutive cases).
TEST(SseVectors, Arithmetic) {
    REQUIRE_VECTORS();
    struct {
        const char *function;
        uint8_t op;
        int operands;
    } files[] = {{"f32_add-rnear_even", 0x58, 2},
                 {"f32_sub-rnear_even", 0x5C, 2},
                 {"f32_mul-rnear_even", 0x59, 2},
                 {"f32_div-rnear_even", 0x5E, 2},
                 {"f32_sqrt-rnear_even", 0x51, 1}};
    for (const auto &file : files) {
        SCOPED_TRACE(file.function);
        const std::vector<VectorLine> lines = read_vectors(file.function, file.operands);
        ASSERT_FALSE(lines.empty());
        VectorMismatch bad;
        setup();
        // D = XMM0, S = XMM1; a one-operand case puts its operand in S.
        const auto a = [&](const VectorLine &l) { return file.operands == 2 ? l.v[0] : 0x12345678u; };
        const auto b = [&](const VectorLine &l) { return file.operands == 2 ? l.v[1] : l.v[0]; };
        const auto result = [&](const VectorLine &l) { return l.v[file.operands]; };
        for (size_t i = 0; i < lines.size(); i++) {
            cpu_state.xmm[0] = xmm_of(a(lines[i]), 1, 2, 3);
            cpu_state.xmm[1] = xmm_of(b(lines[i]), 4, 5, 6);
            run_vector_code({0xF3, 0x0F, file.op, rr(0, 1)});
            if (cpu_state.xmm[0].d[0] != result(lines[i]))
                bad.report(file.function, i, cpu_state.xmm[0].d[0], result(lines[i]));
            if (cpu_state.xmm[0].d[1] != 1 || cpu_state.xmm[0].d[3] != 3) bad.report(file.function, i, 0, 0);
        }
        for (size_t base = 0; base + 4 <= lines.size(); base += 4) {
            for (uint32_t rot = 0; rot < 4; rot++) {
                for (uint32_t lane = 0; lane < 4; lane++) {
                    const VectorLine &l = lines[base + (lane + rot) % 4];
                    cpu_state.xmm[0].d[lane] = a(l);
                    cpu_state.xmm[1].d[lane] = b(l);
                }
                run_vector_code({0x0F, file.op, rr(0, 1)});
                for (uint32_t lane = 0; lane < 4; lane++) {
                    const size_t at = base + (lane + rot) % 4;
                    if (cpu_state.xmm[0].d[lane] != result(lines[at]))
                        bad.report(file.function, at, cpu_state.xmm[0].d[lane], result(lines[at]));
                }
            }
        }
        EXPECT_EQ(bad.count, 0);
    }
}

// Comparisons: COMISS's flags and CMPSS's mask give the same answer as the
// file's; quiet and signalling files alike, since the unit reports nothing.
TEST(SseVectors, Compares) {
    REQUIRE_VECTORS();
    struct {
        const char *function;
        uint8_t predicate;
    } files[] = {{"f32_eq", 0},       {"f32_eq_signaling", 0}, {"f32_lt", 1},
                 {"f32_lt_quiet", 1}, {"f32_le", 2},           {"f32_le_quiet", 2}};
    for (const auto &file : files) {
        SCOPED_TRACE(file.function);
        const std::vector<VectorLine> lines = read_vectors(file.function, 2);
        ASSERT_FALSE(lines.empty());
        VectorMismatch bad;
        setup();
        for (size_t i = 0; i < lines.size(); i++) {
            const VectorLine &l = lines[i];
            cpu_state.xmm[0] = xmm_of(l.v[0], 7, 7, 7);
            cpu_state.xmm[1] = xmm_of(l.v[1], 8, 8, 8);
            run_vector_code({0x0F, 0x2F, rr(0, 1)});
            const uint32_t f = cpu_state.eflags;
            const bool ordered = !(f & FLAG_PF);
            const bool answer = file.predicate == 0   ? ordered && (f & FLAG_ZF)
                                : file.predicate == 1 ? ordered && (f & FLAG_CF)
                                                      : ordered && (f & (FLAG_CF | FLAG_ZF));
            if (answer != bool(l.v[2])) bad.report(file.function, i, answer, l.v[2]);
            run_vector_code({0xF3, 0x0F, 0xC2, rr(0, 1), file.predicate});
            const uint32_t mask = l.v[2] ? 0xFFFFFFFFu : 0;
            if (cpu_state.xmm[0].d[0] != mask) bad.report(file.function, i, cpu_state.xmm[0].d[0], mask);
        }
        EXPECT_EQ(bad.count, 0);
    }
}

TEST(SseVectors, Conversions) {
    REQUIRE_VECTORS();
    {
        const std::vector<VectorLine> lines = read_vectors("i32_to_f32-rnear_even", 1);
        ASSERT_FALSE(lines.empty());
        VectorMismatch bad;
        setup();
        for (size_t i = 0; i < lines.size(); i++) {
            cpu_state.regs[REG_ECX] = lines[i].v[0];
            run_vector_code({0xF3, 0x0F, 0x2A, rr(0, 1)}); // CVTSI2SS XMM0, ECX
            if (cpu_state.xmm[0].d[0] != lines[i].v[1])
                bad.report("i32_to_f32", i, cpu_state.xmm[0].d[0], lines[i].v[1]);
        }
        EXPECT_EQ(bad.count, 0);
    }
    struct {
        const char *function;
        uint32_t rc;
    } files[] = {{"f32_to_i32-rnear_even", 0},
                 {"f32_to_i32-rmin", 1},
                 {"f32_to_i32-rmax", 2},
                 {"f32_to_i32-rminMag", 3}};
    for (const auto &file : files) {
        SCOPED_TRACE(file.function);
        const std::vector<VectorLine> lines = read_vectors(file.function, 1);
        ASSERT_FALSE(lines.empty());
        VectorMismatch bad;
        setup();
        cpu_state.mxcsr = 0x1F80 | file.rc << 13;
        for (size_t i = 0; i < lines.size(); i++) {
            cpu_state.xmm[1].d[0] = lines[i].v[0];
            run_vector_code({0xF3, 0x0F, 0x2D, rr(2, 1)}); // CVTSS2SI EDX, XMM1
            if (cpu_state.regs[REG_EDX] != lines[i].v[1])
                bad.report(file.function, i, cpu_state.regs[REG_EDX], lines[i].v[1]);
        }
        EXPECT_EQ(bad.count, 0);
    }
}

} // namespace
