// SSE3, SSE4a, CRC32 and POPCNT through the guest: the SSE3 edge cases and
// gate, MONITOR/MWAIT, SSE4a against a reference written here from the
// bit-field formulas (this host has no SSE4a), CRC32 against the host's
// CRC-32C instruction and the "123456789" check value, POPCNT against the
// host's count and flags, with the clock costs of both.
#include <gtest/gtest.h>

#include <random>

#include "cpu/cpuid.h"
#include "tests/fpu_simd/simd_fixture.h"

namespace {

using namespace simdtest;

// ---- SSE3 -----------------------------------------------------------------------------------

TEST(Sse3, EdgeCases) {
    // Each entry gives the code, then xmm0 and xmm1 before and xmm0 after. The low half of a
    // horizontal result comes from the destination and the high half from the source: HSUBPS gives
    // 5-1=4 and 2-3=-1, then 8-4=4 and 0-1=-1. ADDSUB subtracts in even lanes and adds in odd
    // ones. The x0,x0 rows need both operands read in full before a lane is written, since HADDPS
    // of 1,2,3,4 with itself must give 3,7,3,7.
    const XmmCase cases[] = {
        {"HADDPS x0,x0", {0xF2, 0x0F, 0x7C, rr(0, 0)}, xmm_floats(1, 2, 3, 4), {}, xmm_floats(3, 7, 3, 7)},
        {"HSUBPD x0,x0", {0x66, 0x0F, 0x7D, rr(0, 0)}, xmm_d(5, 2), {}, xmm_d(3, 3)},
        {"HADDPD x0,x1", {0x66, 0x0F, 0x7C, rr(0, 1)}, xmm_d(1, 2), xmm_d(10, 20), xmm_d(3, 30)},
        {"HSUBPS",
         {0xF2, 0x0F, 0x7D, rr(0, 1)},
         xmm_floats(5, 1, 2, 3),
         xmm_floats(8, 4, 0, 1),
         xmm_floats(4, -1, 4, -1)},
        {"ADDSUBPS",
         {0xF2, 0x0F, 0xD0, rr(0, 1)},
         xmm_floats(1, 1, 1, 1),
         xmm_floats(0.5f, 0.5f, 0.5f, 0.5f),
         xmm_floats(0.5f, 1.5f, 0.5f, 1.5f)},
        {"ADDSUBPD", {0x66, 0x0F, 0xD0, rr(0, 1)}, xmm_d(1, 1), xmm_d(0.25, 0.25), xmm_d(0.75, 1.25)},
        {"MOVSHDUP x0,x0", {0xF3, 0x0F, 0x16, rr(0, 0)}, xmm_of(1, 2, 3, 4), {}, xmm_of(2, 2, 4, 4)},
        {"MOVSLDUP x0,x0", {0xF3, 0x0F, 0x12, rr(0, 0)}, xmm_of(1, 2, 3, 4), {}, xmm_of(1, 1, 3, 3)},
        {"MOVDDUP", {0xF2, 0x0F, 0x12, rr(0, 1)}, xmm_of(1, 2, 3, 4), xmm_q(7, 8), xmm_q(7, 7)},
        {"LDDQU register form",
         {0xF2, 0x0F, 0xF0, rr(0, 1)},
         xmm_of(1, 2, 3, 4),
         xmm_of(5, 6, 7, 8),
         xmm_of(5, 6, 7, 8)},
    };
    run_xmm_cases(cases, setup_later_families);
}

TEST(Sse3, MemoryForms) {
    // Linear address of the operand, segment times 16 plus offset, which is the form the access
    // log uses.
    const uint32_t a = uint32_t(kRecordSeg) * 16 + kOperand;
    // A 128-bit read has to show up as four dword reads in ascending order. The vectors are
    // compared whole, so a change in size, order or number of accesses fails the test.
    const std::vector<Access> read128 = {{'r', 4, a}, {'r', 4, a + 4}, {'r', 4, a + 8}, {'r', 4, a + 12}};
    struct {
        const char *name;
        Bytes code;
        XmmRegister d, want;
        std::vector<Access> accesses;
    } cases[] = {
        {"HADDPD", {0x66, 0x0F, 0x7C, mbx(0)}, xmm_d(1, 2), xmm_d(3, 30), read128},
        {"HSUBPD", {0x66, 0x0F, 0x7D, mbx(0)}, xmm_d(1, 2), xmm_d(-1, -10), read128},
        {"ADDSUBPD", {0x66, 0x0F, 0xD0, mbx(0)}, xmm_d(1, 2), xmm_d(-9, 22), read128},
        {"MOVDDUP reads 8 bytes",
         {0xF2, 0x0F, 0x12, mbx(0)},
         xmm_d(1, 2),
         xmm_d(10, 10),
         {{'r', 4, a}, {'r', 4, a + 4}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup_later_families();
        record_ds();
        // With 10,20 in memory and 1,2 in xmm0, HADDPD gives 1+2=3 and 10+20=30, and ADDSUBPD
        // gives 1-10=-9 and 2+20=22.
        put_xmm(kOperand, xmm_d(10, 20));
        // Drops anything logged so far, so that the comparison below covers the instruction alone.
        accesses.clear();
        cpu_state.xmm[0] = c.d;
        EXPECT_FALSE(exec(c.code).faulted);
        EXPECT_TRUE(same(cpu_state.xmm[0], c.want));
        EXPECT_EQ(accesses, c.accesses);
    }
    // MOVSHDUP and the single-precision forms take all four lanes.
    setup_later_families();
    put_xmm(kOperand, xmm_floats(1, 2, 3, 4));
    exec({0xF3, 0x0F, 0x16, mbx(0)});
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_floats(2, 2, 4, 4)));
    // The destination is reloaded because MOVSHDUP has just overwritten it. HADDPS then gives 1+1
    // twice from the register, and 1+2=3 and 3+4=7 from memory.
    cpu_state.xmm[0] = xmm_floats(1, 1, 1, 1);
    exec({0xF2, 0x0F, 0x7C, mbx(0)}); // HADDPS
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_floats(2, 2, 3, 7)));
}

// MOVDDUP's 8 bytes end just before the segment limit: no fault.
TEST(Sse3, MovddupReadsOnlyEightBytes) {
    setup_later_families();
    put32(kOperand, 0x11111111);
    put32(kOperand + 4, 0x22222222);
    insn::enter_protected(0);
    // The limit is the offset of the last valid byte, so kOperand + 7 leaves exactly eight
    // readable bytes. An implementation that fetched a full 16-byte operand would go past it and
    // fault.
    cpu_state.sreg_cache[SEG_DS] = insn::data_segment(insn::kData, kOperand + 7);
    EXPECT_EQ(exec_protected({0xF2, 0x0F, 0x12, mbx(0)}), -1);
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_q(0x2222222211111111, 0x2222222211111111)));
}

TEST(Sse3, GateMonitorAndMwait) {
    // The cost of delivering an exception by itself. Comparing an undefined instruction's clocks
    // with it shows that decoding the instruction added nothing.
    const int32_t delivery = delivery_clocks();
    // Without the SSE3 bit: the arithmetic is undefined, LDDQU still runs.
    setup(); // Pentium III: SSE only
    const insn::Outcome out = exec({0xF2, 0x0F, 0x7C, rr(0, 1)});
    EXPECT_TRUE(insn::delivered(EXC_UD));
    EXPECT_EQ(out.clocks, delivery);
    setup();
    put_xmm(kOperand + 3, xmm_of(1, 2, 3, 4));
    // The mbx operand is addressed through BX, so BX has to move by the same three bytes as the
    // data.
    cpu_state.regs[REG_EBX] = kOperand + 3;
    EXPECT_FALSE(exec({0xF2, 0x0F, 0xF0, mbx(0)}).faulted); // LDDQU, misaligned
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_of(1, 2, 3, 4)));
    setup_later_families();
    // With the SSE3 bit present the instruction gets past the feature gate, so a set TS must give
    // #NM here and not #UD.
    cpu_state.cr0 |= CR0_TS;
    exec({0x66, 0x0F, 0xD0, rr(0, 1)});
    EXPECT_TRUE(insn::delivered(EXC_NM));
    // MONITOR and MWAIT: #UD with the SSE3 bit set, no clocks of their own.
    for (const uint8_t modrm : {uint8_t(0xC8), uint8_t(0xC9)}) {
        setup_later_families();
        const insn::Outcome o = exec({0x0F, 0x01, modrm});
        EXPECT_TRUE(insn::delivered(EXC_UD)) << int(modrm);
        EXPECT_EQ(o.clocks, delivery) << int(modrm);
    }
}

// ---- SSE4a ----------------------------------------------------------------------------------

// The formulas, written out: a field of L bits (0 meaning 64) at bit I.
uint64_t mask_of(uint32_t length) {
    // A shift by 64 is undefined in C++, so length 0, which stands for the full 64 bits, is
    // handled apart. Callers must keep length below 64: 8 gives 0xFF.
    return length == 0 ? ~0ull : (uint64_t(1) << length) - 1;
}
uint64_t ref_extract(uint64_t x, uint32_t length, uint32_t index) {
    // Index must be at most 63. Where the field runs past bit 63, the shift brings in zeros: index
    // 60 with length 8 returns just the top four bits. For 0x123456789ABCDEF0 with length 8 and
    // index 4 the result is 0xEF.
    return (x >> index) & mask_of(length);
}
uint64_t ref_insert(uint64_t d, uint64_t s, uint32_t length, uint32_t index) {
    // Clears the field in d, then puts the low bits of s there; whatever passes bit 63 falls off.
    // With d all ones, s = 0x8000000000000123, length 0 and index 4, the low F of d stays, the top
    // bit of s is lost and the result is 0x123F.
    return (d & ~(mask_of(length) << index)) | ((s & mask_of(length)) << index);
}

TEST(Sse4a, EdgeCases) {
    const XmmRegister sample = xmm_q(0x123456789ABCDEF0, 55);
    // In the register forms the length is in bits 0-5 of the control qword and the index in bits
    // 8-13, so 0x0804 means length 4 at bit 8. EXTRQ takes the control from the source's low qword
    // (0xABC gives 0xA), INSERTQ from its high qword, with the data in the low one. For immediates
    // just six bits count: 0xC8 and 0x44 act as 8 and 4.
    struct {
        const char *name;
        Bytes code;
        uint32_t reg; // the changed register
        XmmRegister before_reg, other, want;
    } cases[] = {
        {"EXTRQ xmm2, 8, 4", {0x66, 0x0F, 0x78, 0xC2, 8, 4}, 2, sample, {}, xmm_q(0xEF, 55)},
        {"EXTRQ L 0, I 0", {0x66, 0x0F, 0x78, 0xC2, 0, 0}, 2, sample, {}, sample},
        {"EXTRQ L 0, I 8", {0x66, 0x0F, 0x78, 0xC2, 0, 8}, 2, sample, {}, xmm_q(0x00123456789ABCDE, 55)},
        {"EXTRQ immediates masked to 6 bits",
         {0x66, 0x0F, 0x78, 0xC2, 0xC8, 0x44},
         2,
         sample,
         {},
         xmm_q(0xEF, 55)},
        {"EXTRQ xmm1, xmm2",
         {0x66, 0x0F, 0x79, rr(1, 2)},
         1,
         xmm_q(0xABC, 9),
         xmm_q(0x0804, 0),
         xmm_q(0xA, 9)},
        {"INSERTQ xmm1, xmm2, 8, 16",
         {0xF2, 0x0F, 0x78, rr(1, 2), 8, 16},
         1,
         xmm_q(0, 9),
         xmm_q(0x12AB, 0),
         xmm_q(0xAB0000, 9)},
        {"INSERTQ xmm1, xmm2",
         {0xF2, 0x0F, 0x79, rr(1, 2)},
         1,
         xmm_q(0xFFFF0000FFFF0000, 9),
         xmm_q(0x000000000000000F, 0x0804),
         xmm_q(0xFFFF0000FFFF0F00, 9)},
        {"INSERTQ L 0 replaces the qword shifted",
         {0xF2, 0x0F, 0x78, rr(1, 2), 0, 4},
         1,
         xmm_q(0xFFFFFFFFFFFFFFFF, 9),
         xmm_q(0x8000000000000123, 0),
         xmm_q(0x123F, 9)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup_later_families();
        // A marker checked after the run. The immediate EXTRQ rows use ModRM C2, whose reg field
        // is 0 and whose r/m field is 2, so a decoder that took the wrong field would change xmm0.
        cpu_state.xmm[0] = xmm_of(1, 2, 3, 4);
        cpu_state.xmm[c.reg] = c.before_reg;
        // When xmm2 is itself the register under test, its starting value is already in place and
        // must not be overwritten.
        if (c.reg != 2) cpu_state.xmm[2] = c.other;
        expect_plain_run(c.code);
        EXPECT_EQ(cpu_state.xmm[c.reg].q[0], c.want.q[0]) << std::hex << cpu_state.xmm[c.reg].q[0];
        EXPECT_EQ(cpu_state.xmm[c.reg].q[1], c.want.q[1]);
        EXPECT_TRUE(same(cpu_state.xmm[0], xmm_of(1, 2, 3, 4)));
    }
}

// Random fields, L = 0 and L + I past 64 included, against the formulas.
TEST(Sse4a, AgainstTheReference) {
    std::mt19937_64 rng(0x55E4A);
    setup_later_families();
    int bad = 0;
    // Stops early once five mismatches have been reported, since one broken form would otherwise
    // flood the output.
    for (int i = 0; i < 10000 && bad < 5; i++) {
        const uint64_t d = rng(), s = rng(), hi = rng();
        // Length 0 is forced on every eighth round because chance alone would pick it about once
        // in 64. Length and index are drawn independently, so many fields extend beyond bit 63.
        const uint32_t length = (i % 8 == 0) ? 0 : uint32_t(rng() & 63), index = uint32_t(rng() & 63);
        // The mask leaves bits 0-5 and 8-13 free for length and index and fills the rest with
        // random bits, which the instruction has to ignore. The immediates below get stray high
        // bits for the same reason.
        const uint64_t control = length | uint64_t(index) << 8 | (rng() & 0xFFFFFFFFFFFFC0C0ull);
        struct {
            Bytes code;
            uint64_t s_low, s_high, want;
        } forms[] = {
            {{0x66, 0x0F, 0x78, 0xC1, uint8_t(length | (rng() & 0xC0)), uint8_t(index)},
             0,
             0,
             ref_extract(d, length, index)},
            {{0x66, 0x0F, 0x79, rr(1, 2)}, control, s, ref_extract(d, length, index)},
            {{0xF2, 0x0F, 0x78, rr(1, 2), uint8_t(length), uint8_t(index | 0x40)},
             s,
             0,
             ref_insert(d, s, length, index)},
            {{0xF2, 0x0F, 0x79, rr(1, 2)}, s, control, ref_insert(d, s, length, index)},
        };
        for (const auto &f : forms) {
            // Both registers are reloaded for each form, because every form writes its result into
            // xmm1.
            cpu_state.xmm[1] = xmm_q(d, hi);
            cpu_state.xmm[2] = xmm_q(f.s_low, f.s_high);
            exec(f.code);
            // The high qword has to come through unchanged in all four forms, which is why it
            // starts out random.
            if (cpu_state.xmm[1].q[0] != f.want || cpu_state.xmm[1].q[1] != hi) {
                ADD_FAILURE() << "opcode " << std::hex << int(f.code[2]) << " L " << std::dec << length
                              << " I " << index;
                bad++;
            }
        }
    }
}

TEST(Sse4a, StoresAndUndefinedForms) {
    const uint32_t a = uint32_t(kRecordSeg) * 16 + kOperand;
    setup_later_families();
    record_ds();
    // MOVNTSD stores the low qword as two dwords, and MOVNTSS then writes the low dword to the
    // same address again, so memory still reads 0x1122334455667788 afterwards. The 0x99 in the
    // high qword must not reach memory.
    cpu_state.xmm[3] = xmm_q(0x1122334455667788, 0x99);
    exec({0xF2, 0x0F, 0x2B, mbx(3)}); // MOVNTSD
    exec({0xF3, 0x0F, 0x2B, mbx(3)}); // MOVNTSS
    const std::vector<Access> want = {{'w', 4, a}, {'w', 4, a + 4}, {'w', 4, a}};
    EXPECT_EQ(accesses, want);
    EXPECT_EQ(get32(kOperand), 0x55667788u);
    EXPECT_EQ(get32(kOperand + 4), 0x11223344u);

    const int32_t delivery = delivery_clocks();
    for (const uint8_t prefix : {uint8_t(0xF2), uint8_t(0xF3)}) {
        setup_later_families();
        const insn::Outcome out = exec({prefix, 0x0F, 0x2B, rr(3, 1)});
        EXPECT_TRUE(insn::delivered(EXC_UD));
        // Unlike the gated SSE3 instructions above, the register form of these stores is charged
        // two clocks of its own before the exception.
        EXPECT_EQ(out.clocks, 2 + delivery);
    }
    // EXTRQ with immediates and a memory operand: reads its 16 bytes, then #UD.
    setup_later_families();
    record_ds();
    cpu_state.xmm[0] = xmm_q(0x123456789ABCDEF0, 1);
    exec({0x66, 0x0F, 0x78, mbx(0), 8, 4});
    EXPECT_TRUE(insn::delivered(EXC_UD));
    // Four dword accesses show that the operand was fetched before the fault, and the next check
    // shows that xmm0 was left alone.
    EXPECT_EQ(accesses.size(), 4u);
    EXPECT_TRUE(same(cpu_state.xmm[0], xmm_q(0x123456789ABCDEF0, 1)));
    // INSERTQ with a memory source uses its two qwords.
    setup_later_families();
    // The low qword is the data and the high one the control, length 4 at index 8, so 0xF lands at
    // bits 8-11 and gives 0xF00.
    put_xmm(kOperand, xmm_q(0x000000000000000F, 0x0804));
    cpu_state.xmm[1] = xmm_q(0, 7);
    exec({0xF2, 0x0F, 0x79, 0x0F}); // INSERTQ xmm1, [BX]
    EXPECT_TRUE(same(cpu_state.xmm[1], xmm_q(0xF00, 7)));
    // The gate: extended ECX bit 6.
    setup_later_families();
    cpuid_info.features_ext_ecx &= ~CPUID_EXT_ECX_SSE4A;
    exec({0x66, 0x0F, 0x79, rr(1, 2)});
    EXPECT_TRUE(insn::delivered(EXC_UD));
}

// ---- CRC32 ----------------------------------------------------------------------------------

__attribute__((target("sse4.2"))) uint32_t host_crc(uint32_t crc, uint32_t v, int bytes) {
    // A width other than 1 or 2 is taken as 4, and narrow widths cut v down first. The result is
    // the raw instruction output without any inversion. The target attribute lets the compiler
    // emit the instruction, but the host CPU must still support SSE4.2.
    switch (bytes) {
    case 1: return __builtin_ia32_crc32qi(crc, uint8_t(v));
    case 2: return __builtin_ia32_crc32hi(crc, uint16_t(v));
    default: return __builtin_ia32_crc32si(crc, v);
    }
}

TEST(Crc32, EdgeCases) {
    // In the AH row, EAX is 0x100, so it serves both as the running CRC and, through AH, as the
    // source byte 1. In the last row BX is 0 while the upper half of EBX is all ones, so reading
    // 32 bits instead of 16 would give another result.
    struct {
        const char *name;
        Bytes code;
        uint32_t eax, ebx, want;
    } cases[] = {
        {"0 with BL 0", {0xF2, 0x0F, 0x38, 0xF0, 0xC3}, 0, 0, 0},
        {"0 with BL 1", {0xF2, 0x0F, 0x38, 0xF0, 0xC3}, 0, 1, 0xF26B8303},
        {"FFFFFFFF with BL 0", {0xF2, 0x0F, 0x38, 0xF0, 0xC3}, 0xFFFFFFFF, 0, 0xAD82ACAE},
        {"66: the byte form is the same", {0x66, 0xF2, 0x0F, 0x38, 0xF0, 0xC3}, 0, 1, 0xF26B8303},
        {"AH source, not SP", {0xF2, 0x0F, 0x38, 0xF0, 0xC4}, 0x00000100, 0, host_crc(0x100, 1, 1)},
        {"F1 without 66 in 16-bit code: r32, r/m16 writes all 32 bits",
         {0xF2, 0x0F, 0x38, 0xF1, 0xC3},
         0xFFFFFFFF,
         0xFFFF0000,
         host_crc(0xFFFFFFFF, 0, 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup_later_families();
        cpuid_info.features_ecx &= ~CPUID_ECX_SSE42; // CRC32 needs only the escape's SSSE3 bit
        cpu_state.regs[REG_EAX] = c.eax;
        cpu_state.regs[REG_EBX] = c.ebx;
        // A value whose low byte differs from AH, so that decoding register 4 as SP instead of AH
        // shows up in the result.
        cpu_state.regs[REG_ESP] = 0x5A5A;
        const uint32_t flags = cpu_state.eflags;
        const insn::Outcome out = exec(c.code);
        EXPECT_FALSE(out.faulted);
        // The register form costs 21 clocks; the memory form in CheckValue costs 24.
        EXPECT_EQ(out.clocks, 21);
        EXPECT_EQ(cpu_state.regs[REG_EAX], c.want);
        EXPECT_EQ(cpu_state.eflags, flags);
    }
}

// "123456789" from FFFFFFFFh, inverted: E3069283h, byte by byte and as
// two dwords and a byte from memory (24 clocks each).
TEST(Crc32, CheckValue) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    setup_later_families();
    for (uint32_t i = 0; i < 9; i++)
        memory_write8(cpu_state.sreg_cache[SEG_DS].base + kOperand + i, digits[i]);
    cpu_state.regs[REG_EDX] = 0xFFFFFFFF;
    for (uint32_t i = 0; i < 9; i++) {
        cpu_state.regs[REG_EBX] = kOperand + i;
        const insn::Outcome out = exec({0xF2, 0x0F, 0x38, 0xF0, 0x17}); // CRC32 EDX, byte [BX]
        EXPECT_EQ(out.clocks, 24);
    }
    EXPECT_EQ(~cpu_state.regs[REG_EDX], 0xE3069283u);

    // The second pass takes 4 + 4 + 1 bytes. A little-endian dword holds the first digit in its
    // low byte, which the CRC consumes first, so the split into pieces doesn't change the result.
    cpu_state.regs[REG_EDX] = 0xFFFFFFFF;
    cpu_state.regs[REG_EBX] = kOperand;
    exec({0x66, 0xF2, 0x0F, 0x38, 0xF1, 0x17}); // 66 in 16-bit code: dword [BX]
    cpu_state.regs[REG_EBX] = kOperand + 4;
    exec({0x66, 0xF2, 0x0F, 0x38, 0xF1, 0x17});
    cpu_state.regs[REG_EBX] = kOperand + 8;
    exec({0xF2, 0x0F, 0x38, 0xF0, 0x17});
    EXPECT_EQ(~cpu_state.regs[REG_EDX], 0xE3069283u);
}

TEST(Crc32, AgainstTheHost) {
    std::mt19937_64 rng(0xC3C32);
    setup_later_families();
    struct {
        Bytes code;
        int bytes;
    } forms[] = {{{0xF2, 0x0F, 0x38, 0xF0, 0xC1}, 1},
                 {{0xF2, 0x0F, 0x38, 0xF1, 0xC1}, 2},
                 {{0x66, 0xF2, 0x0F, 0x38, 0xF1, 0xC1}, 4}};
    int bad = 0;
    for (const auto &f : forms) {
        for (int i = 0; i < 10000; i++) {
            // The source is random in all 32 bits even for the narrow forms, so upper bits that
            // leak into the guest's calculation cause a mismatch.
            const uint32_t crc = uint32_t(rng()), v = uint32_t(rng());
            cpu_state.regs[REG_EAX] = crc;
            cpu_state.regs[REG_ECX] = v;
            exec(f.code);
            // The counter goes up on a mismatch only, and is shared by the three forms, so at most
            // three failures are printed while the loop runs on.
            if (cpu_state.regs[REG_EAX] != host_crc(crc, v, f.bytes) && bad++ < 3)
                ADD_FAILURE() << f.bytes << " bytes: " << std::hex << crc << " " << v;
        }
    }
    // Without SSSE3 the escape itself is undefined; the F2 prefix is needed.
    setup_later_families();
    cpuid_info.features_ecx &= ~CPUID_ECX_SSSE3;
    exec({0xF2, 0x0F, 0x38, 0xF0, 0xC1});
    EXPECT_TRUE(insn::delivered(EXC_UD));
    setup_later_families();
    exec({0x0F, 0x38, 0xF0, 0xC1});
    EXPECT_TRUE(insn::delivered(EXC_UD));
}

// ---- POPCNT ---------------------------------------------------------------------------------

// The host's count and its flags (CF PF AF ZF SF, and OF), by inline assembly.
template <typename T> std::pair<T, uint32_t> host_popcnt(T v) {
    // The width follows T because it affects the flags as well as the count: 0xFFFF0000 sets ZF in
    // the 16-bit form but not in the 32-bit one. The flags are pushed directly after the count,
    // before other code can change them.
    T count;
    uint64_t flags;
    if constexpr (sizeof(T) == 2)
        asm("popcntw %2, %0\n\tpushfq\n\tpopq %1" : "=&r"(count), "=r"(flags) : "rm"(v) : "cc");
    else
        asm("popcntl %2, %0\n\tpushfq\n\tpopq %1" : "=&r"(count), "=r"(flags) : "rm"(v) : "cc");
    return {count, uint32_t(flags) & (FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF)};
}

TEST(Popcnt, AgainstTheHost) {
    std::mt19937_64 rng(0x909C);
    setup_later_families();
    int bad = 0;
    for (int i = 0; i < 10000; i++) {
        uint32_t v = uint32_t(rng());
        // The form is chosen by i & 1 below, so these forced zeros go to the 16-bit form and the
        // forced all-ones values to the 32-bit form.
        if (i % 16 == 0) v = 0;
        if (i % 16 == 1) v = ~0u;
        const uint32_t before = uint32_t(rng());
        // 0xD5 covers CF, PF, AF, ZF and SF. They start out random, and OF, which is kept apart in
        // ovflag, starts set, so a flag that the instruction fails to write is noticed.
        cpu_state.eflags = (cpu_state.eflags & ~0xFFu) | (uint32_t(rng()) & 0xD5);
        cpu_state.ovflag = 1;
        cpu_state.regs[REG_EBX] = v;
        cpu_state.regs[REG_EAX] = before;
        const bool wide = i & 1;
        const insn::Outcome out =
            exec(wide ? Bytes{0x66, 0xF3, 0x0F, 0xB8, 0xC3} : Bytes{0xF3, 0x0F, 0xB8, 0xC3});
        uint32_t want_eax, want_flags;
        if (wide) {
            const auto [count, flags] = host_popcnt<uint32_t>(v);
            want_eax = count, want_flags = flags;
        } else {
            const auto [count, flags] = host_popcnt<uint16_t>(uint16_t(v));
            // The 16-bit form replaces AX only, so the upper half of EAX must keep its earlier
            // value.
            want_eax = (before & 0xFFFF0000u) | count, want_flags = flags;
        }
        const uint32_t got_flags =
            (cpu_get_eflags() & (FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF));
        if ((cpu_state.regs[REG_EAX] != want_eax || got_flags != want_flags || out.clocks != 23) && bad++ < 3)
            ADD_FAILURE() << std::hex << v << " -> " << cpu_state.regs[REG_EAX] << " flags " << got_flags;
        if (cpu_state.ovflag != 0 && bad++ < 3) ADD_FAILURE() << "OF kept";
    }
}

TEST(Popcnt, MemoryGateAndEdges) {
    setup_later_families();
    // Only the two end bits are set, so a count of 2 proves that the whole dword was read. The
    // memory operand adds three clocks to the 23 of the register form.
    put32(kOperand, 0x80000001);
    const insn::Outcome out = exec({0x66, 0xF3, 0x0F, 0xB8, mbx(0)}); // POPCNT EAX, [BX]
    EXPECT_EQ(cpu_state.regs[REG_EAX], 2u);
    EXPECT_EQ(out.clocks, 26);

    setup_later_families();
    cpu_state.regs[REG_EAX] = 0x12345678;
    // The set bits are all above BX, so the 16-bit form must count 0 and set ZF. With BX = 0xFFFF
    // next, the count is 16, or 0x10, and ZF must clear again.
    cpu_state.regs[REG_EBX] = 0xABCD0000;
    cpu_state.ovflag = 1;
    exec({0xF3, 0x0F, 0xB8, 0xC3}); // POPCNT AX, BX
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0x12340000u);
    EXPECT_TRUE(cpu_state.eflags & FLAG_ZF);
    EXPECT_EQ(cpu_state.ovflag, 0u);
    cpu_state.regs[REG_EBX] = 0xFFFF;
    exec({0xF3, 0x0F, 0xB8, 0xC3});
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0x12340010u);
    EXPECT_FALSE(cpu_state.eflags & FLAG_ZF);

    // No CR0 test; the POPCNT bit is its gate; without F3, 0F B8 is undefined.
    setup_later_families();
    cpu_state.cr0 |= CR0_TS | CR0_EM;
    EXPECT_FALSE(exec({0xF3, 0x0F, 0xB8, 0xC3}).faulted);
    setup_later_families();
    // Only this feature bit is removed, so the #UD can be put down to the POPCNT gate and not to
    // another missing extension.
    cpuid_info.features_ecx &= ~CPUID_ECX_POPCNT;
    exec({0xF3, 0x0F, 0xB8, 0xC3});
    EXPECT_TRUE(insn::delivered(EXC_UD));
    setup_later_families();
    exec({0x0F, 0xB8, 0xC3});
    EXPECT_TRUE(insn::delivered(EXC_UD));
}

} // namespace
