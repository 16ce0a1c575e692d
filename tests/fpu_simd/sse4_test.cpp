// SSSE3, SSE4.1 and SSE4.2 through the test bus: the edge cases of each
// family as tables of register cases, the widths and order of every memory
// form's accesses on the recording row, the gates, and the overflow flag of
// the string compares as JO and PUSHF see it.
#include <cmath>

#include "cpu/cpuid.h"
#include "tests/fpu_simd/simd_fixture.h"

namespace {

using namespace simdtest;

// A Pentium III with the later families announced too.
void setup4() {
    setup();
    // The bits are ORed in after setup(), so everything it announced stays in place and these
    // families come on top.
    cpuid_info.features |= CPUID_EDX_SSE2;
    cpuid_info.features_ecx |= CPUID_ECX_SSE3 | CPUID_ECX_SSSE3 | CPUID_ECX_SSE41 | CPUID_ECX_SSE42;
}

// q0 is the low half and comes first here, while text() prints the high half first, so the
// arguments appear swapped in a failure message.
XmmRegister xq(uint64_t q0, uint64_t q1) {
    XmmRegister x;
    x.q[0] = q0, x.q[1] = q1;
    return x;
}
// Fills from word 0 upwards and leaves the rest zero, so words({1, 2}) also states that words 2 to
// 7 must be zero. The index is not checked, so a list may hold at most eight values.
XmmRegister words(std::initializer_list<uint16_t> w) {
    XmmRegister x{};
    int i = 0;
    for (uint16_t v : w)
        x.w[i++] = v;
    return x;
}
XmmRegister bytes_from(uint8_t first) { // first, first+1, ... first+15
    XmmRegister x;
    for (int i = 0; i < 16; i++)
        x.b[i] = uint8_t(first + i);
    return x;
}
// The first argument lands in element 0, the lowest dword, which is the one the scalar forms work
// on.
XmmRegister singles(float a, float b, float c, float d) {
    return xmm_floats(a, b, c, d);
}
// Comparing strings rather than structs makes a failed EXPECT_EQ show both registers in hex. Two
// groups of 16 digits, a space and the terminator need 34 characters, which fits the buffer.
std::string text(const XmmRegister &x) {
    char t[48];
    std::snprintf(t, sizeof t, "%016llX %016llX", (unsigned long long)x.q[1], (unsigned long long)x.q[0]);
    return t;
}

// ---- Register cases: D = XMM1 (or MM1), S = XMM2 (or MM2), XMM0 the mask --------------------

struct XmmCase {
    const char *name;
    Bytes code;
    XmmRegister d, s, want;
    // Comes last so that only the variable blends, which read XMM0 as their mask, have to name it;
    // in the other rows it starts as zero.
    XmmRegister xmm0 = {};
};

// Runs each row from a fresh setup4(), so no row can lean on registers or flags left by the one
// before. Rows whose code names XMM1 twice leave S empty, since XMM2 then takes no part.
void run_xmm_cases(std::initializer_list<XmmCase> cases) {
    for (const XmmCase &c : cases) {
        SCOPED_TRACE(c.name);
        setup4();
        cpu_state.xmm[0] = c.xmm0;
        cpu_state.xmm[1] = c.d;
        cpu_state.xmm[2] = c.s;
        expect_plain_run(c.code);
        // Finds the destination from the reg field of ModRM, because PBLENDVB writes XMM0 and the
        // other rows XMM1. ModRM is the last byte in the 0F 38 map and the last but one in 0F 3A,
        // where an immediate follows. For 66 0F 3A 0F CA 05 the index is 6 - 1 - 1 = 4, and (CAh
        // >> 3) & 7 = 1. This needs the 66h prefix in front, so that code[2] is the map byte.
        const uint32_t reg = (c.code[c.code.size() - 1 - (c.code[2] == 0x3A)] >> 3) & 7;
        EXPECT_EQ(text(cpu_state.xmm[reg]), text(c.want));
    }
}

// Encodes the XMM form, which the 66h prefix selects; the MMX rows spell out their bytes without
// it. By default the destination is XMM1 and the source XMM2, matching where run_xmm_cases loads D
// and S.
Bytes op38(uint8_t op, uint8_t modrm = rr(1, 2)) {
    return {0x66, 0x0F, 0x38, op, modrm};
}
// The immediate comes before ModRM in the parameters but after it in the instruction, so that
// ModRM can keep its default.
Bytes op3a(uint8_t op, uint8_t imm, uint8_t modrm = rr(1, 2)) {
    return {0x66, 0x0F, 0x3A, op, modrm, imm};
}

TEST(Ssse3, XmmForms) {
    XmmRegister self{};
    // Byte i holds 15 - i, so shuffling the register by itself gives 15 - (15 - i) = i. It catches
    // a shuffle that writes its result in place: byte 0 would become 0 first, and byte 15, which
    // selects byte 0, would then read 0 instead of 15.
    for (int i = 0; i < 16; i++)
        self.b[i] = uint8_t(15 - i);
    XmmRegister idx{};
    // Bit 7 of an index gives zero, otherwise only the low four bits count: 1Fh and 7Fh both
    // select byte 15 (AFh) and 10h selects byte 0 (A0h).
    idx.b[0] = 0x80, idx.b[1] = 0xFF, idx.b[2] = 0x1F, idx.b[3] = 0x10, idx.b[4] = 0x7F;
    const XmmRegister table = bytes_from(0xA0);
    // Index bytes 5 to 15 are zero and so select table byte 0, which is why the expected value
    // starts as A0h throughout before the first five bytes are set.
    XmmRegister shuffled = xq(0xA0A0A0A0A0A0A0A0ull, 0xA0A0A0A0A0A0A0A0ull);
    shuffled.b[0] = 0, shuffled.b[1] = 0, shuffled.b[2] = 0xAF, shuffled.b[3] = 0xA0, shuffled.b[4] = 0xAF;
    const XmmRegister lo = bytes_from(0x00), hi = bytes_from(0x10);
    // PMADDUBSW takes D as unsigned and S as signed bytes: 255 * 127 * 2 = 64770 saturates to
    // 7FFFh, and 0201h with 03FFh gives 1 * -1 + 2 * 3 = 5. PMULHRSW rounds: 7FFFh squared,
    // shifted right by 14, is FFFCh; adding 1 and halving gives 7FFEh. Negating 80h or 8000h in
    // PSIGN and PABS gives the same value back, without saturation. PALIGNR shifts D:S right by
    // bytes, so 17 starts at byte 1 of D (11h) and 32 or more leaves nothing.
    run_xmm_cases({
        {"PSHUFB: 80h-FFh give 0, 1Fh is byte 15, 10h byte 0", op38(0x00), table, idx, shuffled},
        {"PSHUFB xmm1, xmm1", op38(0x00, rr(1, 1)), self, {}, bytes_from(0)},
        {"PHADDW xmm1, xmm1",
         op38(0x01, rr(1, 1)),
         words({1, 2, 3, 4, 5, 6, 7, 8}),
         {},
         words({3, 7, 11, 15, 3, 7, 11, 15})},
        {"PHADDSW saturates", op38(0x03), words({0x7FFF, 1, 0x8000, 0xFFFF, 2, 3}), words({}),
         words({0x7FFF, 0x8000, 5, 0})},
        {"PHSUBSW saturates", op38(0x07), words({0x8000, 1, 0x7FFF, 0xFFFF, 0xFFFF, 1}), words({9, 4}),
         words({0x8000, 0x7FFF, 0xFFFE, 0, 5})},
        {"PHSUBD: even minus odd", op38(0x06), xq(0x0000000100000003ull, 0), xq(0x0000000500000002ull, 0),
         xq(0x0000000000000002ull, 0x00000000FFFFFFFDull)},
        {"PMADDUBSW", op38(0x04), words({0xFFFF, 0xFFFF, 0x0201}), words({0x7F7F, 0x8080, 0x03FF}),
         words({0x7FFF, 0x8000, 0x0005})},
        {"PMULHRSW", op38(0x0B), words({0x8000, 0x4000, 1, 0xFFFF, 0x7FFF}),
         words({0x8000, 0x4000, 1, 1, 0x7FFF}), words({0x8000, 0x2000, 0, 0, 0x7FFE})},
        {"PSIGNB", op38(0x08), xq(0x0505050505051280ull, 0), xq(0x00000000000100FFull, 0),
         xq(0x0000000000050080ull, 0)},
        {"PSIGND", op38(0x0A), xq(0x8000000000000007ull, 5), xq(0xFFFFFFFFFFFFFFFFull, 1),
         xq(0x80000000FFFFFFF9ull, 5)},
        {"PABSB", op38(0x1C), {}, xq(0x01FF80, 0), xq(0x010180, 0)},
        {"PABSW", op38(0x1D), {}, words({0x8000, 0xFFFE, 3}), words({0x8000, 2, 3})},
        {"PABSD", op38(0x1E), {}, xq(0xFFFFFFFF80000000ull, 0), xq(0x0000000180000000ull, 0)},
        {"PALIGNR 0 gives S", op3a(0x0F, 0), hi, lo, lo},
        {"PALIGNR 16 gives D", op3a(0x0F, 16), hi, lo, hi},
        {"PALIGNR 17", op3a(0x0F, 17), hi, lo, xq(0x1817161514131211ull, 0x001F1E1D1C1B1A19ull)},
        {"PALIGNR 31", op3a(0x0F, 31), hi, lo, xq(0x1F, 0)},
        {"PALIGNR 32", op3a(0x0F, 32), hi, lo, xq(0, 0)},
        {"PALIGNR 255", op3a(0x0F, 255), hi, lo, xq(0, 0)},
        {"PALIGNR 5", op3a(0x0F, 5), hi, lo, xq(0x0C0B0A0908070605ull, 0x14131211100F0E0Dull)},
    });
}

// The forms without 66h work on eight bytes, which moves the limits: a PSHUFB index keeps three
// bits, so 08h selects byte 0 and 0Fh byte 7, and PALIGNR runs out of bytes at 16 instead of 32.
// In the PHADDD row both halves are 7 + 5 = 0Ch, the second of which is lost if the first sum is
// stored too early.
TEST(Ssse3, MmxForms) {
    struct {
        const char *name;
        Bytes code;
        uint64_t d, s, want;
    } cases[] = {
        {"PSHUFB: 0Fh is byte 7",
         {0x0F, 0x38, 0x00, rr(1, 2)},
         0x1716151413121110ull,
         0x80000000000F0800ull,
         0x0010101010171010ull},
        {"PHADDD mm1, mm1", {0x0F, 0x38, 0x02, rr(1, 1)}, 0x0000000700000005ull, 0, 0x0000000C0000000Cull},
        {"PHADDW",
         {0x0F, 0x38, 0x01, rr(1, 2)},
         0x0004000300020001ull,
         0x0008000700060005ull,
         0x000F000B00070003ull},
        {"PSIGNW",
         {0x0F, 0x38, 0x09, rr(1, 2)},
         0x8000000300020001ull,
         0xFFFF0000FFFF0001ull,
         0x80000000FFFE0001ull},
        {"PABSB", {0x0F, 0x38, 0x1C, rr(1, 2)}, 0, 0x7F800102FFFE0000ull, 0x7F80010201020000ull},
        {"PMULHRSW",
         {0x0F, 0x38, 0x0B, rr(1, 2)},
         0x0001FFFF40008000ull,
         0x0001000140008000ull,
         0x0000000020008000ull},
        {"PALIGNR 8 gives D",
         {0x0F, 0x3A, 0x0F, rr(1, 2), 8},
         0x1716151413121110ull,
         0x0706050403020100ull,
         0x1716151413121110ull},
        {"PALIGNR 3",
         {0x0F, 0x3A, 0x0F, rr(1, 2), 3},
         0x1716151413121110ull,
         0x0706050403020100ull,
         0x1211100706050403ull},
        {"PALIGNR 9",
         {0x0F, 0x3A, 0x0F, rr(1, 2), 9},
         0x1716151413121110ull,
         0x0706050403020100ull,
         0x0017161514131211ull},
        {"PALIGNR 16 gives 0",
         {0x0F, 0x3A, 0x0F, rr(1, 2), 16},
         0x1716151413121110ull,
         0x0706050403020100ull,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup4();
        // A non-zero TOP, so that the check for TOP 0 below proves the instruction reset it.
        cpu_state.fpu_top = 5;
        mm(1) = c.d;
        mm(2) = c.s;
        const insn::Outcome out = exec(c.code);
        // An unexpected fault ends the whole test here, since the checks that follow would only
        // repeat the failure.
        ASSERT_FALSE(out.faulted);
        EXPECT_EQ(out.clocks, 2);
        EXPECT_EQ(mm(1), c.want);
        // The MMX-mode entry: all tags valid, exponents FFFFh, TOP 0.
        EXPECT_EQ(cpu_state.mmx_mode, 1);
        EXPECT_EQ(cpu_state.fpu_top, 0u);
        EXPECT_EQ(cpu_state.fpu_reg[1].sign_exponent, 0xFFFF);
    }
}

TEST(Sse41, Map38) {
    // The PBLENDVB row has XMM0 as both mask and destination: each mask byte of 80h takes 11h from
    // XMM1 and each 00h stays 00h, so the mask must be read before it is overwritten. PMULDQ
    // multiplies dwords 0 and 2 only, the nines in 1 and 3 being decoys: -1 * 2 = -2. PACKUSDW
    // reads signed dwords, so FFFFFFFFh clamps to 0 and 10000h to FFFFh. PHMINPOSUW reports the
    // first of equal minima, value 1 at index 2, and clears the other words. A D of all ones shows
    // that nothing of the old destination survives.
    run_xmm_cases({
        {"PBLENDVB xmm0, xmm1: the mask as it was",
         {0x66, 0x0F, 0x38, 0x10, rr(0, 1)},
         xq(0x1111111111111111ull, 0x1111111111111111ull),
         {},
         xq(0x1100110011001100ull, 0x0011001100110011ull),
         xq(0x8000800080008000ull, 0x0080008000800080ull)},
        {"BLENDVPS", op38(0x14), xmm_of(1, 2, 3, 4), xmm_of(5, 6, 7, 8), xmm_of(5, 2, 7, 4),
         xmm_of(0x80000000, 0x7FFFFFFF, 0xFFFFFFFF, 0)},
        {"BLENDVPD tests bit 63 only", op38(0x15), xq(1, 2), xq(3, 4), xq(3, 2),
         xq(0x8000000000000000ull, 0x00000000FFFFFFFFull)},
        {"PMOVSXBW xmm1, xmm1",
         op38(0x20, rr(1, 1)),
         xq(0x0000000001FF7F80ull, 0xAAAA),
         {},
         words({0xFF80, 0x007F, 0xFFFF, 0x0001})},
        {"PMOVSXBD", op38(0x21), {}, xq(0x0000000001FF7F80ull, 0), xmm_of(0xFFFFFF80, 0x7F, 0xFFFFFFFF, 1)},
        {"PMOVSXBQ", op38(0x22), {}, xq(0x7F80, 0), xq(0xFFFFFFFFFFFFFF80ull, 0x7F)},
        {"PMOVSXWD", op38(0x23), xq(~0ull, ~0ull), xq(0x0001FFFF7FFF8000ull, 0),
         xmm_of(0xFFFF8000, 0x7FFF, 0xFFFFFFFF, 1)},
        {"PMOVSXWQ", op38(0x24), xq(~0ull, ~0ull), xq(0x7FFF8000, 0), xq(0xFFFFFFFFFFFF8000ull, 0x7FFF)},
        {"PMOVSXDQ", op38(0x25), xq(~0ull, ~0ull), xq(0x8000000000000001ull, 0),
         xq(1, 0xFFFFFFFF80000000ull)},
        {"PMOVZXBW", op38(0x30), {}, xq(0x0000000001FF7F80ull, 0), words({0x80, 0x7F, 0xFF, 0x01})},
        {"PMOVZXBQ", op38(0x32), {}, xq(0x7F80, 0), xq(0x80, 0x7F)},
        {"PMOVZXWQ", op38(0x34), {}, xq(0x7FFF8000, 0), xq(0x8000, 0x7FFF)},
        {"PMOVZXDQ", op38(0x35), {}, xq(0x8000000000000001ull, 0), xq(1, 0x80000000)},
        {"PMULDQ", op38(0x28), xmm_of(0xFFFFFFFF, 9, 0x80000000, 9), xmm_of(2, 9, 0x80000000, 9),
         xq(0xFFFFFFFFFFFFFFFEull, 0x4000000000000000ull)},
        {"PCMPEQQ", op38(0x29), xq(5, 6), xq(5, 7), xq(~0ull, 0)},
        {"MOVNTDQA xmm1, xmm2", op38(0x2A), xq(1, 2), xq(3, 4), xq(3, 4)},
        {"PACKUSDW", op38(0x2B), xmm_of(0xFFFFFFFF, 0x00010000, 0x0000FFFF, 0x00008000),
         xmm_of(7, 0, 0, 0x80000000), words({0, 0xFFFF, 0xFFFF, 0x8000, 7, 0, 0, 0})},
        {"PMINSB", op38(0x38), xq(0x80, 0), xq(0x7F, 0), xq(0x80, 0)},
        {"PMINSD", op38(0x39), xmm_of(0x80000000, 5, 0, 0), xmm_of(0, 4, 0, 0), xmm_of(0x80000000, 4, 0, 0)},
        {"PMINUW", op38(0x3A), words({0xFFFF, 3}), words({1, 4}), words({1, 3})},
        {"PMINUD", op38(0x3B), xmm_of(0x80000000, 5, 0, 0), xmm_of(1, 6, 0, 0), xmm_of(1, 5, 0, 0)},
        {"PMAXSB", op38(0x3C), xq(0x80, 0), xq(0x7F, 0), xq(0x7F, 0)},
        {"PMAXSD", op38(0x3D), xmm_of(0x80000000, 5, 0, 0), xmm_of(0, 4, 0, 0), xmm_of(0, 5, 0, 0)},
        {"PMAXUW", op38(0x3E), words({0xFFFF, 3}), words({1, 4}), words({0xFFFF, 4})},
        {"PMAXUD", op38(0x3F), xmm_of(0x80000000, 5, 0, 0), xmm_of(1, 6, 0, 0), xmm_of(0x80000000, 6, 0, 0)},
        {"PMULLD", op38(0x40), xmm_of(0x80000000, 3, 0xFFFFFFFF, 0x10000), xmm_of(2, 5, 0xFFFFFFFF, 0x10000),
         xmm_of(0, 15, 1, 0)},
        {"PHMINPOSUW", op38(0x41), xq(~0ull, ~0ull), words({5, 3, 1, 1, 9, 8, 7, 6}), words({1, 2})},
        {"PHMINPOSUW all equal", op38(0x41), xq(~0ull, ~0ull), words({7, 7, 7, 7, 7, 7, 7, 7}),
         words({7, 0})},
    });
}

// ZF says that D AND S is zero, CF that NOT D AND S is zero, both over all 128 bits. In the last
// row the high halves are 1 and 2: 1 AND 2 is 0, so ZF is set, while NOT 1 AND 2 is 2, so CF is
// clear. The low halves are zero there, so a test of the low qword alone would wrongly set CF.
TEST(Sse41, Ptest) {
    struct {
        const char *name;
        XmmRegister d, s;
        bool zf, cf;
    } cases[] = {
        {"S zero", xq(5, 6), xq(0, 0), true, true},
        {"D ones, S non-zero", xq(~0ull, ~0ull), xq(0, 1), false, true},
        {"D zero, S non-zero", xq(0, 0), xq(0, 1), true, false},
        {"D = S non-zero", xq(3, 8), xq(3, 8), false, true},
        {"disjoint in the high half", xq(0, 1), xq(0, 2), true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup4();
        cpu_state.xmm[1] = c.d;
        cpu_state.xmm[2] = c.s;
        // ZF and CF start as the opposite of what the row expects, so an instruction that failed
        // to write either one is caught.
        cpu_state.eflags = 0x2 | FLAG_SF | FLAG_AF | FLAG_PF | (c.zf ? 0 : FLAG_ZF) | (c.cf ? 0 : FLAG_CF);
        cpu_state.ovflag = 1;
        exec(op38(0x17));
        EXPECT_EQ((cpu_state.eflags & FLAG_ZF) != 0, c.zf);
        EXPECT_EQ((cpu_state.eflags & FLAG_CF) != 0, c.cf);
        EXPECT_EQ(cpu_state.eflags & (FLAG_SF | FLAG_AF | FLAG_PF), uint32_t(FLAG_SF | FLAG_AF | FLAG_PF));
        EXPECT_EQ(cpu_state.ovflag, 1u);
        // The result goes to the flags only; the first operand must come out as it went in.
        EXPECT_TRUE(same(cpu_state.xmm[1], c.d));
    }
}

TEST(Sse41, Map3A) {
    const XmmRegister d = xmm_of(0x11, 0x22, 0x33, 0x44), s = xmm_of(0xA, 0xB, 0xC, 0xD);
    // Only the top four bytes are zero. MPSADBW picks its four source bytes with immediate bits
    // 1-0, so block 3 compares against zeros, and any other choice would compare against FFh and
    // give different sums.
    XmmRegister block = xq(~0ull, ~0ull);
    block.d[3] = 0;
    XmmRegister mpsad_near{}, mpsad_self{};
    // Immediate 07h has bit 2 set, which starts D at byte 4: for k = 0 the sum is 4 + 5 + 6 + 7 =
    // 22, and each step of k adds 1 to four bytes. In the self case each byte k + j is compared
    // with byte j, so four differences of k make 4 * k. There the source block has to be taken
    // before the first result word overwrites bytes 0 and 1.
    for (int k = 0; k < 8; k++) {
        mpsad_near.w[k] = uint16_t(22 + 4 * k); // D bytes 4+k..7+k against zeros
        mpsad_self.w[k] = uint16_t(4 * k);
    }
    const float one = 1.0f, two = 2.0f, three = 3.0f;
    // In DPPS and DPPD the high immediate digit picks the products and the low one the elements
    // that receive the sum: 3Eh adds 1 * 1 + 2 * 2 = 5 and writes it to elements 1 to 3, and 0Fh
    // picks no product, so all are 0. INSERTPS 31h takes S element 0 (bits 7-6), puts it in
    // element 3 (bits 5-4) and clears element 0 (bits 3-0). PBLENDW 81h takes words 0 and 7.
    // MPSADBW peaks at 4 * 255 = 1020. The signalling NaN 7F800001h gains its quiet bit and keeps
    // its payload.
    run_xmm_cases({
        {"ROUNDPS mode 0 ties to even",
         op3a(0x08, 0),
         {},
         singles(0.5f, 1.5f, 2.5f, -1.5f),
         singles(0, 2, 2, -2)},
        {"ROUNDPS mode 0 negatives to zero keep the sign",
         op3a(0x08, 0),
         {},
         singles(-2.5f, -0.3f, -0.5f, 2.7f),
         singles(-2, -0.0f, -0.0f, 3)},
        {"ROUNDPS mode 0 large",
         op3a(0x08, 8),
         {},
         singles(16777215.0f, -0.0f, 1e30f, -INFINITY),
         singles(16777215.0f, -0.0f, 1e30f, -INFINITY)},
        {"ROUNDPS NaN quietened",
         op3a(0x08, 1),
         {},
         xmm_of(0x7F800001, 0xFFC00001, 0x3FC00000, 0xBFC00000),
         xmm_of(0x7FC00001, 0xFFC00001, fbits(1), fbits(-2))},
        {"ROUNDPS modes 2 and 3",
         op3a(0x08, 2),
         {},
         singles(-0.5f, 0.2f, -2.7f, 2.2f),
         singles(-0.0f, 1, -2, 3)},
        {"ROUNDPS mode 3 on -0.5",
         op3a(0x08, 3),
         {},
         singles(-0.5f, 0.7f, -2.7f, 2.7f),
         singles(-0.0f, 0, -2, 2)},
        {"ROUNDPD mode 0",
         op3a(0x09, 0),
         {},
         xq(0xBFE0000000000000ull, 0x4004000000000000ull), // -0.5, 2.5
         xq(0x8000000000000000ull, 0x4000000000000000ull)},
        {"ROUNDSS keeps singles 1-3", op3a(0x0A, 1), singles(9, 9, 9, 9), singles(-2.3f, 5, 5, 5),
         singles(-3, 9, 9, 9)},
        {"ROUNDSD keeps double 1", op3a(0x0B, 2), xq(7, 7), xq(0x3FF8000000000000ull, 5), // 1.5
         xq(0x4000000000000000ull, 7)},
        {"BLENDPS", op3a(0x0C, 0x05), d, s, xmm_of(0xA, 0x22, 0xC, 0x44)},
        {"BLENDPD", op3a(0x0D, 0x02), d, s, xq(d.q[0], s.q[1])},
        {"PBLENDW", op3a(0x0E, 0x81), words({1, 2, 3, 4, 5, 6, 7, 8}), words({9, 9, 9, 9, 9, 9, 9, 9}),
         words({9, 2, 3, 4, 5, 6, 7, 9})},
        {"INSERTPS F0h", op3a(0x21, 0xF0), d, s, xmm_of(0x11, 0x22, 0x33, 0xD)},
        {"INSERTPS 31h", op3a(0x21, 0x31), d, s, xmm_of(0, 0x22, 0x33, 0xA)},
        {"INSERTPS 08h", op3a(0x21, 0x08), d, s, xmm_of(0xA, 0x22, 0x33, 0)},
        {"DPPS F1h", op3a(0x40, 0xF1), singles(1, 2, 3, 4), singles(one, two, three, 1),
         singles(18, 0, 0, 0)},
        {"DPPS 0Fh", op3a(0x40, 0x0F), singles(1, 2, 3, 4), singles(1, 2, 3, 1), singles(0, 0, 0, 0)},
        {"DPPS 3Eh", op3a(0x40, 0x3E), singles(1, 2, 3, 4), singles(1, 2, 3, 1), singles(0, 5, 5, 5)},
        {"DPPD 31h", op3a(0x41, 0x31), xq(0x4000000000000000ull, 0x4008000000000000ull), // 2, 3
         xq(0x4010000000000000ull, 0x3FF0000000000000ull),                               // 4, 1
         xq(0x4026000000000000ull, 0)},                                                  // 11
        {"MPSADBW 07h", op3a(0x42, 0x07), bytes_from(0), block, mpsad_near},
        {"MPSADBW at most 1020", op3a(0x42, 0x03), xq(~0ull, ~0ull), block,
         words({1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020})},
        {"MPSADBW xmm1, xmm1", op3a(0x42, 0x00, rr(1, 1)), bytes_from(0), {}, mpsad_self},
    });
}

// Immediate bit 2 hands the choice to MXCSR.RC, bits 14-13; with it clear, immediate bits 1-0
// decide. 7F80h is the default 1F80h plus 3 << 13, truncation, so -2.7 gives -2. Immediate 01h
// rounds down whatever RC says: -2.3 gives -3, where RC 3 would have given -2.
TEST(Sse41, RoundsUnderMxcsr) {
    struct {
        const char *name;
        uint32_t mxcsr;
        uint8_t imm;
        float in, want;
    } cases[] = {
        {"imm 04h, RC 3", 0x7F80, 0x04, -2.7f, -2.0f},        {"imm 04h, RC 1", 0x3F80, 0x04, -2.3f, -3.0f},
        {"imm 01h ignores RC 3", 0x7F80, 0x01, -2.3f, -3.0f}, {"imm 0Ch, RC 2", 0x5F80, 0x0C, 2.1f, 3.0f},
        {"imm 04h, RC 0", 0x1F80, 0x04, 2.5f, 2.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup4();
        cpu_state.mxcsr = c.mxcsr;
        cpu_state.xmm[2] = singles(c.in, 0, 0, 0);
        exec(op3a(0x0A, c.imm));
        EXPECT_EQ(cpu_state.xmm[1].d[0], fbits(c.want));
        EXPECT_EQ(cpu_state.mxcsr, c.mxcsr);
    }
}

// For the extracts the XMM register sits in the reg field of ModRM and the general register in
// r/m, so rr(1, 3) means from XMM1 to EBX. The inserts use the usual direction.
TEST(Sse41, ExtractsAndInserts) {
    setup4();
    cpu_state.xmm[1] = bytes_from(0xE0);
    // All ones beforehand, so that the check also proves the byte is zero-extended over the whole
    // of EAX.
    cpu_state.regs[REG_EAX] = 0xFFFFFFFF;
    // The index keeps four bits: FFh becomes 15, and byte 15 is E0h + 15 = EFh.
    exec({0x66, 0x0F, 0x3A, 0x14, rr(1, 0), 0xFF}); // PEXTRB eax, xmm1, 0FFh
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0xEFu);
    cpu_state.regs[REG_EAX] = 0xFFFFFFFF;
    // The word index keeps three bits: 9 becomes 1, which is bytes 2 and 3, E2h and E3h.
    exec({0x66, 0x0F, 0x3A, 0x15, rr(1, 0), 0x09}); // PEXTRW eax, xmm1, 9
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0xE3E2u);
    // The dword index keeps two bits: 7 becomes 3, which is bytes 12 to 15.
    exec({0x66, 0x0F, 0x3A, 0x16, rr(1, 3), 0x07}); // PEXTRD ebx, xmm1, 7
    EXPECT_EQ(cpu_state.regs[REG_EBX], 0xEFEEEDECu);
    exec({0x66, 0x0F, 0x3A, 0x17, rr(1, 2), 0x01}); // EXTRACTPS edx, xmm1, 1
    EXPECT_EQ(cpu_state.regs[REG_EDX], 0xE7E6E5E4u);

    // PEXTRB [bx+4], xmm0, 3: the displacement is 4, the index 3.
    setup4();
    cpu_state.xmm[0] = bytes_from(0x40);
    // A background pattern around the target, so that a store wider than its element shows up.
    put32(kOperand + 4, 0x99999999);
    const insn::Outcome out = exec({0x66, 0x0F, 0x3A, 0x14, 0x47, 0x04, 0x03});
    EXPECT_FALSE(out.faulted);
    // Six bytes and a displacement make seven. An EIP of 7 shows that the displacement and the
    // immediate were both fetched, the immediate after it.
    EXPECT_EQ(cpu_state.eip, 7u);
    EXPECT_EQ(get32(kOperand + 4), 0x99999943u);
    exec({0x66, 0x0F, 0x3A, 0x15, 0x47, 0x04, 0x05}); // PEXTRW [bx+4], xmm0, 5
    // Word 5 is bytes 10 and 11, 4Ah and 4Bh; the upper half of the dword keeps its 9999h.
    EXPECT_EQ(get32(kOperand + 4), 0x99994B4Au);

    // PINSRB xmm0, esp, 1 takes the low byte of ESP, not AH.
    setup4();
    // In byte instructions without this map register number 4 means AH, so ESP's low byte (78h)
    // and AH (ABh) are given different values to tell the two readings apart.
    cpu_state.regs[REG_ESP] = 0x12345678;
    cpu_state.regs[REG_EAX] = 0x0000AB00;
    cpu_state.xmm[0] = xq(0, 0);
    exec({0x66, 0x0F, 0x3A, 0x20, rr(0, 4), 0x11}); // index 11h AND 0Fh = 1
    EXPECT_EQ(text(cpu_state.xmm[0]), text(xq(0x7800, 0)));
    cpu_state.regs[REG_ECX] = 0xCAFEF00D;
    // Index 6 keeps two bits and becomes 2, the low dword of the high qword. The 7800h from the
    // insert before must survive.
    exec({0x66, 0x0F, 0x3A, 0x22, rr(0, 1), 0x06}); // PINSRD xmm0, ecx, 2
    EXPECT_EQ(text(cpu_state.xmm[0]), text(xq(0x7800, 0xCAFEF00D)));
    put32(kOperand, 0x445566D7);
    exec({0x66, 0x0F, 0x3A, 0x20, mbx(0), 0x0F}); // PINSRB xmm0, [bx], 15
    EXPECT_EQ(cpu_state.xmm[0].b[15], 0xD7);
    // Immediate E0h has 3 in bits 7-6 and 2 in bits 5-4. A register source would supply its
    // element 3, but memory supplies the single dword at the operand, which goes to element 2.
    exec({0x66, 0x0F, 0x3A, 0x21, mbx(0), 0xE0}); // INSERTPS from memory: imm bits 7-6 ignored
    EXPECT_EQ(cpu_state.xmm[0].d[2], 0x445566D7u);
}

// ---- SSE4.2 ------------------------------------------------------------------------------------

XmmRegister text_of(const char *s) {
    // The unused bytes stay zero. The implicit-length compares (62h, 63h) take the first zero byte
    // as the end of the string, so a shorter text ends by itself; one of 16 characters fills the
    // register and has no terminator.
    XmmRegister x{};
    for (int i = 0; s[i] && i < 16; i++)
        x.b[i] = uint8_t(s[i]);
    return x;
}

// One row serves all four opcodes, so some fields are idle in each: eax and edx matter as lengths
// only to the explicit forms 60h and 61h, ecx is compared for the odd opcodes and mask for the
// even ones.
struct StringCase {
    const char *name;
    uint8_t op; // 60h-63h
    uint8_t imm;
    XmmRegister a, b;
    uint32_t eax, edx;
    uint32_t ecx;     // index forms
    XmmRegister mask; // mask forms
    uint32_t flags;   // CF ZF SF
    bool of;
};

TEST(Sse42, StringCompares) {
    const XmmRegister hello = text_of("hello"), vowels = text_of("aeiou");
    // CF means the final result mask is not empty, ZF that the second string ends before the
    // register does, SF the same for the first string. OF is bit 0 of that mask and is kept apart,
    // in the of field.
    constexpr uint32_t C = FLAG_CF, Z = FLAG_ZF, S = FLAG_SF;
    XmmRegister vowel_bytes{};
    // The vowels of "hello" stand at positions 1 and 4. As a bit mask that is 2 + 16 = 12h, and as
    // an element mask it is FFh in those two bytes.
    vowel_bytes.b[1] = vowel_bytes.b[4] = 0xFF;
    XmmRegister upper{};
    // Most rows start from the mask 12h. Plain negation flips all 16 bits, so bit 0 is set and the
    // index is 0; masked negation flips only the five valid ones, leaving bits 0, 2 and 3, so the
    // most significant is 3. An empty mask gives the element count, 16 for bytes or 8 for words,
    // with CF clear. Explicit lengths use the absolute value capped at 16: -3 leaves "xyz", which
    // misses the 'o', while 80000000h and 100 both count as 16, find it at 4 and leave SF clear.
    const StringCase cases[] = {
        {"equal ordered finds lo", 0x63, 0x0C, text_of("lo"), hello, 0, 0, 3, {}, C | Z | S, false},
        {"equal any", 0x63, 0x00, vowels, hello, 0, 0, 1, {}, C | Z | S, false},
        {"equal any, most significant", 0x63, 0x40, vowels, hello, 0, 0, 4, {}, C | Z | S, false},
        {"negative", 0x63, 0x10, vowels, hello, 0, 0, 0, {}, C | Z | S, true},
        {"masked negative", 0x63, 0x30, vowels, hello, 0, 0, 0, {}, C | Z | S, true},
        {"masked negative, most significant", 0x63, 0x70, vowels, hello, 0, 0, 3, {}, C | Z | S, true},
        {"element mask", 0x62, 0x40, vowels, hello, 0, 0, 0, vowel_bytes, C | Z | S, false},
        {"bit mask", 0x62, 0x00, vowels, hello, 0, 0, 0, xq(0x12, 0), C | Z | S, false},
        {"equal each negative on equal strings", 0x63, 0x18, hello, hello, 0, 0, 16, {}, Z | S, false},
        {"equal each negative, words", 0x63, 0x19, hello, hello, 0, 0, 8, {}, Z | S, false},
        {"ranges a-z", 0x63, 0x04, text_of("az"), text_of("Hi There"), 0, 0, 1, {}, C | Z | S, false},
        {"ranges 80h-7Fh unsigned: nothing",
         0x63,
         0x04,
         text_of("\x80\x7F"),
         text_of("Hi\x90"),
         0,
         0,
         16,
         {},
         Z | S,
         false},
        {"ranges 80h-7Fh signed: everything",
         0x63,
         0x06,
         text_of("\x80\x7F"),
         text_of("Hi\x90"),
         0,
         0,
         0,
         {},
         C | Z | S,
         true},
        {"explicit la = |-3|", 0x61, 0x00, text_of("xyzo"), hello, 0xFFFFFFFD, 5, 16, {}, Z | S, false},
        {"explicit la = 80000000h is n",
         0x61,
         0x00,
         text_of("xyzo"),
         hello,
         0x80000000,
         5,
         4,
         {},
         C | Z,
         false},
        {"explicit la beyond n", 0x61, 0x00, text_of("xyzo"), hello, 100, 5, 4, {}, C | Z, false},
        {"explicit lb = 0", 0x61, 0x00, vowels, hello, 5, 0, 16, {}, Z | S, false},
        {"explicit mask, both full", 0x60, 0x08, hello, hello, 16, 16, 0, xq(0xFFFF, 0), C, true},
    };
    (void)upper;
    for (const StringCase &c : cases) {
        SCOPED_TRACE(c.name);
        setup4();
        cpu_state.xmm[1] = c.a;
        cpu_state.xmm[2] = c.b;
        // XMM0 and ECX start with marker values, because a mask form must leave ECX alone and an
        // index form must leave XMM0 alone.
        cpu_state.xmm[0] = xq(0x5A5A5A5A5A5A5A5Aull, 0x5A5A5A5A5A5A5A5Aull);
        cpu_state.regs[REG_EAX] = c.eax;
        cpu_state.regs[REG_EDX] = c.edx;
        cpu_state.regs[REG_ECX] = 0xDEADBEEF;
        // AF and PF start set because the compare must clear them, and DF because it must survive.
        cpu_state.eflags = 0x2 | FLAG_AF | FLAG_PF | FLAG_DF;
        // Starts as the opposite of the expected flag, so a compare that leaves it untouched
        // fails.
        cpu_state.ovflag = c.of ? 0 : 1;
        const insn::Outcome out = exec({0x66, 0x0F, 0x3A, c.op, rr(1, 2), c.imm});
        ASSERT_FALSE(out.faulted);
        EXPECT_EQ(out.clocks, 2);
        // Odd opcodes (61h, 63h) return an index in ECX, even ones (60h, 62h) a mask in XMM0.
        if (c.op & 1) {
            EXPECT_EQ(cpu_state.regs[REG_ECX], c.ecx);
            EXPECT_EQ(cpu_state.xmm[0].q[0], 0x5A5A5A5A5A5A5A5Aull);
        } else {
            EXPECT_EQ(text(cpu_state.xmm[0]), text(c.mask));
            EXPECT_EQ(cpu_state.regs[REG_ECX], 0xDEADBEEFu);
        }
        // Compares the whole register rather than single bits, so a stray AF or PF, or a lost DF,
        // fails too.
        EXPECT_EQ(cpu_state.eflags, 0x2u | FLAG_DF | c.flags);
        EXPECT_EQ(cpu_state.ovflag != 0, c.of);
        EXPECT_TRUE(same(cpu_state.xmm[1], c.a));
    }
}

TEST(Sse42, Pcmpgtq) {
    // The low qwords tell signed from unsigned: 8000000000000000h is the smallest signed value, so
    // it is not greater than 7FFFFFFFFFFFFFFFh and gives 0, where an unsigned compare would give
    // all ones. In the high half -1 is greater than -2.
    run_xmm_cases({
        {"signed", op38(0x37), xq(0x8000000000000000ull, ~0ull), xq(0x7FFFFFFFFFFFFFFFull, ~1ull),
         xq(0, ~0ull)},
        {"equal", op38(0x37), xq(5, 0), xq(5, 0), xq(0, 0)},
    });
}

// PCMPISTRI leaves OF set where JO and PUSHF read it.
TEST(Sse42, OverflowFlagSeenByJoAndPushf) {
    // The flag lives in ovflag, outside eflags, so the test follows it into its readers: a
    // conditional jump and the pushed flags image. It needs the instructions in this order, each
    // reading what the last compare left.
    setup4();
    cpu_state.xmm[1] = text_of("aeiou");
    cpu_state.xmm[2] = text_of("ahoy");
    cpu_state.ovflag = 0;
    exec({0x66, 0x0F, 0x3A, 0x63, rr(1, 2), 0x00}); // V2 bit 0: 'a'
    EXPECT_NE(cpu_state.ovflag, 0u);
    exec({0x70, 0x10}); // JO +10h
    // The jump is two bytes long, so taken it lands at 2 + 10h = 12h, and not taken it falls
    // through to 2.
    EXPECT_EQ(cpu_state.eip, 0x12u);
    // Read before PUSHF runs, which moves the stack pointer down by two; the word is then looked
    // up at SP - 2, wrapped to 16 bits.
    const uint32_t sp = cpu_state.regs[REG_ESP] & 0xFFFF;
    exec({0x9C}); // PUSHF
    const uint16_t pushed =
        uint16_t(memory_read32(cpu_state.sreg_cache[SEG_SS].base + ((sp - 2) & 0xFFFF)) & 0xFFFF);
    // 0800h is bit 11, the place of OF in the flags image.
    EXPECT_TRUE(pushed & 0x0800);

    // In "hoy" the only vowel is at position 1, so bit 0 of the result is clear. OF is still set
    // from the compare before, so this also proves that a compare clears it.
    cpu_state.xmm[2] = text_of("hoy");
    exec({0x66, 0x0F, 0x3A, 0x63, rr(1, 2), 0x00});
    EXPECT_EQ(cpu_state.ovflag, 0u);
    exec({0x70, 0x10});
    EXPECT_EQ(cpu_state.eip, 0x02u);
}

// ---- Gates ---------------------------------------------------------------------------------------

TEST(Sse4Gate, FeatureBitsAndControlRegister) {
    // When several conditions hold, the rows fix the priority: EM gives #UD even with TS set, and
    // TS alone gives #NM. The two plain rows show that SSE4.1 opcodes have no MMX form, even with
    // every feature bit they could need.
    struct {
        const char *name;
        uint32_t ecx; // leaf-1 ECX
        uint32_t cr0; // bits set
        Bytes code;
        bool faults;
        uint32_t vector;
    } cases[] = {
        {"SSE4.1 without SSSE3: #UD at the escape", CPUID_ECX_SSE41, 0, op38(0x40), true, EXC_UD},
        {"SSE4.1 0F 3A without SSSE3", CPUID_ECX_SSE41, 0, op3a(0x0C, 0), true, EXC_UD},
        {"SSE4.1 without its bit", CPUID_ECX_SSSE3 | CPUID_ECX_SSE42, 0, op38(0x40), true, EXC_UD},
        {"SSE4.1 0F 3A without its bit", CPUID_ECX_SSSE3, 0, op3a(0x0C, 0), true, EXC_UD},
        {"SSE4.2 without its bit", CPUID_ECX_SSSE3 | CPUID_ECX_SSE41, 0, op38(0x37), true, EXC_UD},
        {"string compare without SSE4.2", CPUID_ECX_SSSE3 | CPUID_ECX_SSE41, 0, op3a(0x63, 0), true, EXC_UD},
        {"SSSE3 with its bit alone", CPUID_ECX_SSSE3, 0, op38(0x00), false, 0},
        {"SSSE3 EM and TS: #UD", CPUID_ECX_SSSE3, CR0_EM | CR0_TS, op38(0x00), true, EXC_UD},
        {"SSSE3 TS: #NM", CPUID_ECX_SSSE3, CR0_TS, {0x0F, 0x38, 0x00, rr(1, 2)}, true, EXC_NM},
        {"SSE4.1 EM and TS: #UD", CPUID_ECX_SSSE3 | CPUID_ECX_SSE41, CR0_EM | CR0_TS, op38(0x40), true,
         EXC_UD},
        {"SSE4.2 TS: #NM", CPUID_ECX_SSSE3 | CPUID_ECX_SSE42, CR0_TS, op3a(0x61, 0), true, EXC_NM},
        {"plain 0F 38 40 is empty",
         CPUID_ECX_SSSE3 | CPUID_ECX_SSE41,
         0,
         {0x0F, 0x38, 0x40, rr(1, 2)},
         true,
         EXC_UD},
        {"plain 0F 3A 0C is empty",
         CPUID_ECX_SSSE3 | CPUID_ECX_SSE41,
         0,
         {0x0F, 0x3A, 0x0C, rr(1, 2), 0},
         true,
         EXC_UD},
    };
    const int32_t delivery = delivery_clocks();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        // Assigned, not ORed, and after setup() instead of setup4(), so that exactly the bits of
        // the row are announced.
        cpuid_info.features_ecx = c.ecx;
        cpu_state.cr0 |= c.cr0;
        cpu_state.xmm[1] = xmm_of(1, 2, 3, 4);
        const insn::Outcome out = exec(c.code);
        EXPECT_EQ(out.faulted, c.faults);
        if (c.faults) {
            EXPECT_TRUE(insn::delivered(c.vector));
            EXPECT_EQ(out.clocks, delivery);
            // A refused instruction must leave no trace: the destination keeps its value and MMX
            // mode is not entered. The second check matters for the MMX PSHUFB row, where TS has
            // to be tested before the switch to MMX state.
            EXPECT_TRUE(same(cpu_state.xmm[1], xmm_of(1, 2, 3, 4)));
            EXPECT_EQ(cpu_state.mmx_mode, 0);
        } else {
            EXPECT_EQ(out.clocks, 2);
        }
    }
}

// F3 and F2 select nothing in the 0F 38 map for PSHUFB: the MMX form runs.
TEST(Sse4Gate, RepPrefixesRunTheMmxForm) {
    for (uint8_t prefix : {0xF3, 0xF2}) {
        // Cast to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(int(prefix));
        setup4();
        mm(1) = 0x1716151413121110ull;
        // The indices run from 7 in byte 0 down to 0 in byte 7, so the MMX form reverses the bytes
        // of MM1. XMM1 holds its own pattern to show that the XMM form did not run.
        mm(2) = 0x0001020304050607ull;
        cpu_state.xmm[1] = xmm_of(1, 2, 3, 4);
        const insn::Outcome out = exec({prefix, 0x0F, 0x38, 0x00, rr(1, 2)});
        EXPECT_FALSE(out.faulted);
        EXPECT_EQ(mm(1), 0x1011121314151617ull);
        EXPECT_TRUE(same(cpu_state.xmm[1], xmm_of(1, 2, 3, 4)));
    }
}

// ---- Memory forms ------------------------------------------------------------------------------------

TEST(Sse4Memory, AccessWidthsAndOrder) {
    // The address each recorded access is expected to start from, used for the single-access rows
    // written out below.
    const uint32_t a = kRecordedOperand;
    // A qword read reaches the row as two dwords, low first.
    const std::vector<Access> read128 = dwords('r', 16), read64 = dwords('r', 8), read32 = dwords('r', 4);
    const std::vector<Access> read16 = {{'r', 2, a}};
    // The width follows what the instruction consumes, not the register size: PMOVSXBQ widens two
    // bytes and so reads one word, PMOVSXBD reads four bytes and PMOVSXBW eight. The scalar rounds
    // and INSERTPS read just their one element. The extracts only write, and PEXTRB and PEXTRW
    // must not touch neighbouring bytes. An extra or wider access would matter wherever reads have
    // side effects or a segment ends.
    expect_accesses(
        {
            {"PSHUFB mm", {0x0F, 0x38, 0x00, mbx(1)}, read64},
            {"PABSD mm", {0x0F, 0x38, 0x1E, mbx(1)}, read64},
            {"PALIGNR mm", {0x0F, 0x3A, 0x0F, mbx(1), 3}, read64},
            {"PSHUFB xmm", op38(0x00, mbx(1)), read128},
            {"PHSUBSW xmm", op38(0x07, mbx(1)), read128},
            {"PALIGNR xmm", op3a(0x0F, 3, mbx(1)), read128},
            {"PBLENDVB", op38(0x10, mbx(1)), read128},
            {"PTEST", op38(0x17, mbx(1)), read128},
            {"PMOVSXBW", op38(0x20, mbx(1)), read64},
            {"PMOVSXBD", op38(0x21, mbx(1)), read32},
            {"PMOVSXBQ", op38(0x22, mbx(1)), read16},
            {"PMOVSXWD", op38(0x23, mbx(1)), read64},
            {"PMOVZXWQ", op38(0x34, mbx(1)), read32},
            {"PMOVZXDQ", op38(0x35, mbx(1)), read64},
            {"MOVNTDQA", op38(0x2A, mbx(1)), read128},
            {"PHMINPOSUW", op38(0x41, mbx(1)), read128},
            {"PCMPGTQ", op38(0x37, mbx(1)), read128},
            {"ROUNDPS", op3a(0x08, 0, mbx(1)), read128},
            {"ROUNDPD", op3a(0x09, 0, mbx(1)), read128},
            {"ROUNDSS", op3a(0x0A, 0, mbx(1)), read32},
            {"ROUNDSD", op3a(0x0B, 0, mbx(1)), read64},
            {"PBLENDW", op3a(0x0E, 0, mbx(1)), read128},
            {"INSERTPS", op3a(0x21, 0, mbx(1)), read32},
            {"DPPS", op3a(0x40, 0xFF, mbx(1)), read128},
            {"MPSADBW", op3a(0x42, 0, mbx(1)), read128},
            {"PCMPESTRI", op3a(0x61, 0, mbx(1)), read128},
            {"PCMPISTRM", op3a(0x62, 0, mbx(1)), read128},
            {"PINSRB", op3a(0x20, 0, mbx(1)), {{'r', 1, a}}},
            {"PINSRD", op3a(0x22, 0, mbx(1)), read32},
            {"PEXTRB", op3a(0x14, 0, mbx(1)), {{'w', 1, a}}},
            {"PEXTRW", op3a(0x15, 0, mbx(1)), {{'w', 2, a}}},
            {"PEXTRD", op3a(0x16, 0, mbx(1)), {{'w', 4, a}}},
            {"EXTRACTPS", op3a(0x17, 0, mbx(1)), {{'w', 4, a}}},
        },
        setup4);
}

// Under 16-bit addressing the second qword of an operand at FFF8h is read
// at 10000h of the segment, not at 0000h.
TEST(Sse4Memory, SecondHalfPastOffsetFFFF) {
    setup4();
    // The first qword fills FFF8h to FFFFh exactly, so the second is the first access past the
    // 16-bit range.
    cpu_state.regs[REG_EBX] = 0xFFF8;
    put32(0xFFF8, 0x11111111), put32(0xFFFC, 0x22222222);
    put32(0x10000, 0x33333333), put32(0x10004, 0x44444444);
    // Decoys at the start of the segment: if the offset wrapped, the high half would read
    // 6666666655555555h.
    put32(0x0000, 0x55555555), put32(0x0004, 0x66666666);
    const insn::Outcome out = exec(op38(0x2A, mbx(1))); // MOVNTDQA xmm1, [bx]
    EXPECT_FALSE(out.faulted);
    EXPECT_EQ(text(cpu_state.xmm[1]), text(xq(0x2222222211111111ull, 0x4444444433333333ull)));
}

// A fault on the second qword leaves the destination and the flags alone.
TEST(Sse4Memory, FaultOnTheSecondQwordChangesNothing) {
    // The forms differ in what they would damage by writing early: PTEST the flags, PSHUFB and
    // ROUNDPS XMM1, PCMPISTRM XMM0 and the flags, PCMPESTRI ECX and the flags.
    const Bytes forms[] = {op38(0x17, mbx(1)), op38(0x00, mbx(1)), op3a(0x08, 0, mbx(1)),
                           op3a(0x62, 0, mbx(1)), op3a(0x61, 0, mbx(1))};
    for (const Bytes &code : forms) {
        // Byte 3 is the opcode, after 66h, 0Fh and the map byte, and identifies the failing form.
        SCOPED_TRACE(int(code[3]));
        setup4();
        insn::enter_protected(0);
        // The segment ends at offset kOperand + 10. The first qword, up to kOperand + 7, fits,
        // while the second, from +8 to +15, crosses the limit and raises #GP. So the fault comes
        // when half of the operand has already been read.
        cpu_state.sreg_cache[SEG_DS] = insn::data_segment(insn::kData, kOperand + 10);
        cpu_state.xmm[0] = xmm_of(7, 7, 7, 7);
        cpu_state.xmm[1] = xmm_of(9, 9, 9, 9);
        cpu_state.regs[REG_ECX] = 0x1234;
        // The flags start clear and the registers hold known values, so that any early write shows
        // in the checks after the fault.
        cpu_state.eflags = 0x2;
        cpu_state.ovflag = 0;
        EXPECT_EQ(exec_protected(code), EXC_GP);
        EXPECT_TRUE(same(cpu_state.xmm[0], xmm_of(7, 7, 7, 7)));
        EXPECT_TRUE(same(cpu_state.xmm[1], xmm_of(9, 9, 9, 9)));
        EXPECT_EQ(cpu_state.regs[REG_ECX], 0x1234u);
        EXPECT_EQ(cpu_state.eflags & (FLAG_CF | FLAG_ZF | FLAG_SF), 0u);
        EXPECT_EQ(cpu_state.ovflag, 0u);
    }
}

} // namespace
