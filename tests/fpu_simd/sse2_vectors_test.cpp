// The double-precision TestFloat vectors (../shared/testdata/float, or the
// folder PC98_FLOAT_VECTORS names) through the guest's SSE2 instructions:
// ADDSD/SUBSD/MULSD/DIVSD/SQRTSD and their packed forms with every case in
// both lanes (case i in lane 0 with case i + 1 in lane 1), COMISD and CMPSD
// (the result only), CVTSI2SD, CVTSS2SD, CVTSD2SS (round-to-nearest files)
// and CVTSD2SI under each MXCSR.RC. Results bit for bit; flags are not
// compared (the unit sets none).
#include <gtest/gtest.h>

#include "tests/fpu_simd/float_vectors.h"

namespace {

using namespace simdtest;

const Bytes kCvtsd2si = {0xF2, 0x0F, 0x2D, rr(2, 1)}; // CVTSD2SI EDX, XMM1

const VectorFormat kDoubles = {
    .type = "f64",
    .lanes = 2,
    .scalar = 0xF2,
    .packed = {0x66},
    .filler = 0x123456789ull,
    .packed_step = 1,
    .rotations = 1,
    .model = setup_later_families,
    .conversions = {
        {"i32_to_f64", {0xF2, 0x0F, 0x2A, rr(0, 1)}, 0, ConversionFile::Double},            // CVTSI2SD
        {"f32_to_f64", {0xF3, 0x0F, 0x5A, rr(0, 1)}, 0, ConversionFile::Double},            // CVTSS2SD
        {"f64_to_f32-rnear_even", {0xF2, 0x0F, 0x5A, rr(0, 1)}, 0, ConversionFile::Single}, // CVTSD2SS
        {"f64_to_i32-rnear_even", kCvtsd2si, 0, ConversionFile::Gpr},
        {"f64_to_i32-rmin", kCvtsd2si, 1, ConversionFile::Gpr},
        {"f64_to_i32-rmax", kCvtsd2si, 2, ConversionFile::Gpr},
        {"f64_to_i32-rminMag", kCvtsd2si, 3, ConversionFile::Gpr},
    }};

SIMD_VECTOR_TESTS(Sse2Vectors, kDoubles)

} // namespace
