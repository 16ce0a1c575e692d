#pragma once
// The TestFloat vector files (../shared/testdata/float, or the folder
// PC98_FLOAT_VECTORS names) for the SSE-family tests: FUNCTION.txt.gz, one
// case a line, operands then the result in hexadecimal (flags ignored).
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

} // namespace simdtest
