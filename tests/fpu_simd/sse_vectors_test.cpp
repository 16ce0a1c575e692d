// The single-precision TestFloat vectors (../shared/testdata/float, or the
// folder PC98_FLOAT_VECTORS names) through the guest's SSE instructions:
// ADDSS/SUBSS/MULSS/DIVSS/SQRTSS and their packed forms with every case in
// every lane (four rotations of four consecutive cases), COMISS and CMPSS
// (the result only), CVTSI2SS, and CVTSS2SI under each MXCSR.RC. Arithmetic
// and CVTSI2SS use the round-to-nearest files (RC acts on neither). Results
// are compared bit for bit; flags are not (the unit sets none). Without the
// folder the tests report themselves skipped.
#include <gtest/gtest.h>

#include "tests/fpu_simd/float_vectors.h"

namespace {

using namespace simdtest;

const Bytes kCvtss2si = {0xF3, 0x0F, 0x2D, rr(2, 1)}; // CVTSS2SI EDX, XMM1

const VectorFormat kSingles = {.type = "f32",
                               .lanes = 4,
                               .scalar = 0xF3,
                               .packed = {},
                               .filler = 0x12345678u,
                               .packed_step = 4,
                               .rotations = 4,
                               .model = [] { setup(); },
                               .conversions = {
                                   {"i32_to_f32-rnear_even",
                                    {0xF3, 0x0F, 0x2A, rr(0, 1)},
                                    0,
                                    ConversionFile::Single}, // CVTSI2SS XMM0, ECX
                                   {"f32_to_i32-rnear_even", kCvtss2si, 0, ConversionFile::Gpr},
                                   {"f32_to_i32-rmin", kCvtss2si, 1, ConversionFile::Gpr},
                                   {"f32_to_i32-rmax", kCvtss2si, 2, ConversionFile::Gpr},
                                   {"f32_to_i32-rminMag", kCvtss2si, 3, ConversionFile::Gpr},
                               }};

SIMD_VECTOR_TESTS(SseVectors, kSingles)

} // namespace
