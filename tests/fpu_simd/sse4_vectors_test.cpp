// The roundToInt TestFloat vectors (../shared/testdata/float, or the folder
// PC98_FLOAT_VECTORS names) through ROUNDSS and ROUNDSD: each file's
// rounding direction given once by the immediate (bit 2 clear) and once by
// MXCSR.RC (immediate 04h). Results bit for bit, a negative input that
// rounds to zero included (-0.0); flags are not compared (the unit sets
// none). Without the folder the test reports itself skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/cpuid.h"
#include "tests/fpu_simd/float_vectors.h"

namespace {

using namespace simdtest;

TEST(Sse4Vectors, RoundToIntThroughRoundssAndRoundsd) {
    REQUIRE_VECTORS();
    const char *const modes[] = {"rnear_even", "rmin", "rmax", "rminMag"}; // RC 0-3
    for (const bool dbl : {false, true}) {
        for (uint32_t mode = 0; mode < 4; mode++) {
            const std::string function = std::string(dbl ? "f64" : "f32") + "_roundToInt-" + modes[mode];
            const std::vector<VectorLine> cases = read_vectors(function, 1);
            ASSERT_FALSE(cases.empty()) << function;
            for (const bool by_mxcsr : {false, true}) {
                SCOPED_TRACE(function + (by_mxcsr ? " through MXCSR.RC" : " through the immediate"));
                setup();
                cpuid_info.features_ecx |= CPUID_ECX_SSSE3 | CPUID_ECX_SSE41;
                cpu_state.mxcsr = 0x1F80 | (by_mxcsr ? mode << 13 : 0x6000);
                const uint8_t imm = uint8_t(by_mxcsr ? 0x04 : mode);
                testbus::poke(insn::kCode, {0x66, 0x0F, 0x3A, uint8_t(dbl ? 0x0B : 0x0A), rr(1, 2), imm});
                int bad = 0;
                for (size_t i = 0; i < cases.size(); i++) {
                    cpu_state.xmm[1] = xmm_of(0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD);
                    cpu_state.xmm[2].q[0] = cases[i].v[0];
                    cpu_state.eip = 0;
                    cpu_state.remain_clock = 1000;
                    ASSERT_EQ(testbus::step(), 0);
                    const XmmRegister &r = cpu_state.xmm[1];
                    const uint64_t got = dbl ? r.q[0] : r.d[0];
                    const bool kept = dbl ? r.q[1] == 0xDDDDDDDDCCCCCCCCull
                                          : r.q[1] == 0xDDDDDDDDCCCCCCCCull && r.d[1] == 0xBBBBBBBB;
                    if ((got != cases[i].v[1] || !kept) && bad++ < 3)
                        ADD_FAILURE() << "line " << i + 1 << ": " << std::hex << cases[i].v[0] << " gives "
                                      << got << " want " << cases[i].v[1];
                }
                EXPECT_EQ(bad, 0);
            }
        }
    }
}

} // namespace
