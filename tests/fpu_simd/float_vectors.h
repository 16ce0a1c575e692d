#pragma once
// The TestFloat vector files (../shared/testdata/float, or the folder
// PC98_FLOAT_VECTORS names) for the SSE-family tests: FUNCTION.txt.gz, one
// case a line, operands then the result in hexadecimal (flags ignored); and
// the runs over them that single and double precision share.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fpu_simd/simd_fixture.h"

namespace simdtest {

struct VectorLine {
    uint64_t v[3]; // operands, then the result (one-operand files leave v[2] 0)
};

inline std::filesystem::path vector_dir() {
    return PC98_FLOAT_VECTORS_DIR;
}

// The cases of FUNCTION.txt.gz; an empty list when the file is missing.
inline std::vector<VectorLine> read_vectors(const std::string &function, int operands) {
    std::vector<VectorLine> lines;
    const std::filesystem::path path = vector_dir() / (function + ".txt.gz");
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return lines;
    char text[256];
    while (gzgets(f, text, sizeof text)) {
        VectorLine line{};
        char *p = text;
        for (int i = 0; i <= operands; i++)
            line.v[i] = std::strtoull(p, &p, 16);
        lines.push_back(line);
    }
    gzclose(f);
    return lines;
}

#define REQUIRE_VECTORS()                                                                                    \
    if (!std::filesystem::is_directory(simdtest::vector_dir()))                                              \
    GTEST_SKIP() << "no vector folder " << simdtest::vector_dir()

// Counts the mismatches of one file and shows the first three.
struct VectorMismatch {
    int count = 0;
    void report(const std::string &file, size_t line, uint64_t got, uint64_t want) {
        if (count++ < 3)
            ADD_FAILURE() << file << " line " << line + 1 << ": got " << std::hex << got << " want " << want;
    }
};

// One instruction at CS:0; only registers change between cases.
inline void run_vector_code(const Bytes &code) {
    testbus::poke(insn::kCode, code);
    cpu_state.eip = 0;
    cpu_state.remain_clock = 1000;
    ASSERT_EQ(testbus::step(), 0);
}

// ---- The SSE and SSE2 runs over the files ---------------------------------------------------

// One conversion file: the source in ECX (its low dword) and XMM1 (lane 0,
// 5 above it), the result in EDX, in XMM0's low single (the rest of XMM0
// kept) or in XMM0's low double (the high qword kept).
struct ConversionFile {
    const char *function;
    Bytes code;
    uint32_t rc; // MXCSR.RC while the file runs
    enum Result { Gpr, Single, Double } into;
};

// What sets the single-precision run apart from the double-precision one:
// the lanes, the prefixes and the model. Everything else is the same test.
struct VectorFormat {
    const char *type;   // the files' prefix: f32 or f64
    int lanes;          // 4 singles or 2 doubles in an XMM register
    uint8_t scalar;     // the scalar forms' prefix: F3 (SS) or F2 (SD)
    Bytes packed;       // the packed forms' (and COMIS's) prefix: none (PS) or 66 (PD)
    uint64_t filler;    // D of a one-operand case, which the instruction must not read
    size_t packed_step; // packed runs take the cases [base, base + lanes) every packed_step cases,
    uint32_t rotations; // rotated through the lanes this many times (every case in every lane)
    void (*model)();
    std::vector<ConversionFile> conversions;

    uint64_t get(const XmmRegister &x, int lane) const { return lanes == 4 ? x.d[lane] : x.q[lane]; }
    void set(XmmRegister &x, int lane, uint64_t v) const {
        if (lanes == 4)
            x.d[lane] = uint32_t(v);
        else
            x.q[lane] = v;
    }
    uint64_t all_ones() const { return lanes == 4 ? 0xFFFFFFFFull : ~0ull; }
};

// Two-operand arithmetic and the square root (round-to-nearest files; RC
// acts on none of them): the scalar form, which keeps D's other lanes, then
// the packed form with each case in every lane. D = XMM0, S = XMM1; a
// one-operand case puts its operand in S.
inline void check_arithmetic(const VectorFormat &f) {
    const struct {
        const char *name;
        uint8_t op;
        int operands;
    } ops[] = {{"add", 0x58, 2}, {"sub", 0x5C, 2}, {"mul", 0x59, 2}, {"div", 0x5E, 2}, {"sqrt", 0x51, 1}};
    for (const auto &op : ops) {
        const std::string function = std::string(f.type) + "_" + op.name + "-rnear_even";
        SCOPED_TRACE(function);
        const std::vector<VectorLine> lines = read_vectors(function, op.operands);
        ASSERT_FALSE(lines.empty());
        VectorMismatch bad;
        f.model();
        const auto a = [&](const VectorLine &l) { return op.operands == 2 ? l.v[0] : f.filler; };
        const auto b = [&](const VectorLine &l) { return op.operands == 2 ? l.v[1] : l.v[0]; };
        const auto result = [&](const VectorLine &l) { return l.v[op.operands]; };
        // Scalar: D's other lanes hold 1, 2, ... and must keep them.
        for (size_t i = 0; i < lines.size(); i++) {
            for (int lane = 0; lane < f.lanes; lane++) {
                f.set(cpu_state.xmm[0], lane, lane ? uint64_t(lane) : a(lines[i]));
                f.set(cpu_state.xmm[1], lane, lane ? uint64_t(f.lanes - 1 + lane) : b(lines[i]));
            }
            run_vector_code({f.scalar, 0x0F, op.op, rr(0, 1)});
            if (f.get(cpu_state.xmm[0], 0) != result(lines[i]))
                bad.report(function, i, f.get(cpu_state.xmm[0], 0), result(lines[i]));
            for (int lane = 1; lane < f.lanes; lane++)
                if (f.get(cpu_state.xmm[0], lane) != uint64_t(lane))
                    bad.report(function, i, f.get(cpu_state.xmm[0], lane), lane);
        }
        const Bytes packed = cat({f.packed, {0x0F, op.op, rr(0, 1)}});
        for (size_t base = 0; base + f.lanes <= lines.size(); base += f.packed_step) {
            for (uint32_t rot = 0; rot < f.rotations; rot++) {
                const auto at = [&](int lane) { return base + (lane + rot) % f.lanes; };
                for (int lane = 0; lane < f.lanes; lane++) {
                    f.set(cpu_state.xmm[0], lane, a(lines[at(lane)]));
                    f.set(cpu_state.xmm[1], lane, b(lines[at(lane)]));
                }
                run_vector_code(packed);
                for (int lane = 0; lane < f.lanes; lane++)
                    if (f.get(cpu_state.xmm[0], lane) != result(lines[at(lane)]))
                        bad.report(function, at(lane), f.get(cpu_state.xmm[0], lane),
                                   result(lines[at(lane)]));
            }
        }
        EXPECT_EQ(bad.count, 0);
    }
}

// Comparisons: COMIS's flags and CMPS's mask (D's other lanes kept) give
// the file's answer; quiet and signalling files alike, since the unit
// reports nothing.
inline void check_compares(const VectorFormat &f) {
    const struct {
        const char *name;
        uint8_t predicate;
    } files[] = {{"eq", 0}, {"eq_signaling", 0}, {"lt", 1}, {"lt_quiet", 1}, {"le", 2}, {"le_quiet", 2}};
    const Bytes comis = cat({f.packed, {0x0F, 0x2F, rr(0, 1)}});
    for (const auto &file : files) {
        const std::string function = std::string(f.type) + "_" + file.name;
        SCOPED_TRACE(function);
        const std::vector<VectorLine> lines = read_vectors(function, 2);
        ASSERT_FALSE(lines.empty());
        VectorMismatch bad;
        f.model();
        for (size_t i = 0; i < lines.size(); i++) {
            const VectorLine &l = lines[i];
            for (int lane = 0; lane < f.lanes; lane++) {
                f.set(cpu_state.xmm[0], lane, lane ? 7 : l.v[0]);
                f.set(cpu_state.xmm[1], lane, lane ? 8 : l.v[1]);
            }
            run_vector_code(comis);
            const uint32_t flags = cpu_state.eflags;
            const bool ordered = !(flags & FLAG_PF);
            const bool answer = file.predicate == 0   ? ordered && (flags & FLAG_ZF)
                                : file.predicate == 1 ? ordered && (flags & FLAG_CF)
                                                      : ordered && (flags & (FLAG_CF | FLAG_ZF));
            if (answer != bool(l.v[2])) bad.report(function, i, answer, l.v[2]);
            run_vector_code({f.scalar, 0x0F, 0xC2, rr(0, 1), file.predicate});
            const uint64_t mask = l.v[2] ? f.all_ones() : 0;
            bool kept = true;
            for (int lane = 1; lane < f.lanes; lane++)
                kept = kept && f.get(cpu_state.xmm[0], lane) == 7;
            if (f.get(cpu_state.xmm[0], 0) != mask || !kept)
                bad.report(function, i, f.get(cpu_state.xmm[0], 0), mask);
        }
        EXPECT_EQ(bad.count, 0);
    }
}

inline void check_conversions(const VectorFormat &f) {
    for (const ConversionFile &file : f.conversions) {
        SCOPED_TRACE(file.function);
        const std::vector<VectorLine> lines = read_vectors(file.function, 1);
        ASSERT_FALSE(lines.empty());
        VectorMismatch bad;
        f.model();
        cpu_state.mxcsr = 0x1F80 | file.rc << 13;
        for (size_t i = 0; i < lines.size(); i++) {
            const uint64_t x = lines[i].v[0], want = lines[i].v[1];
            cpu_state.regs[REG_ECX] = uint32_t(x);
            cpu_state.xmm[1] = xmm_q(x, 5);
            cpu_state.xmm[0] = xmm_q(0x1111111122222222, 3);
            run_vector_code(file.code);
            uint64_t got;
            if (file.into == ConversionFile::Gpr)
                got = cpu_state.regs[REG_EDX];
            else if (file.into == ConversionFile::Single)
                got = cpu_state.xmm[0].d[0] | (cpu_state.xmm[0].d[1] == 0x11111111 ? 0 : 1ull << 32);
            else
                got = cpu_state.xmm[0].q[0];
            if (got != want || cpu_state.xmm[0].q[1] != 3) bad.report(file.function, i, got, want);
        }
        EXPECT_EQ(bad.count, 0);
    }
}

} // namespace simdtest

// The three tests of one format (a VectorFormat) under the test suite's name.
#define SIMD_VECTOR_TESTS(suite, format)                                                                     \
    TEST(suite, Arithmetic) {                                                                                \
        REQUIRE_VECTORS();                                                                                   \
        simdtest::check_arithmetic(format);                                                                  \
    }                                                                                                        \
    TEST(suite, Compares) {                                                                                  \
        REQUIRE_VECTORS();                                                                                   \
        simdtest::check_compares(format);                                                                    \
    }                                                                                                        \
    TEST(suite, Conversions) {                                                                               \
        REQUIRE_VECTORS();                                                                                   \
        simdtest::check_conversions(format);                                                                 \
    }
