// The 0F AE group through the guest: FXSAVE and FXRSTOR round trips, the
// bytes the image leaves alone, the host's own FXSAVE of the same state, the
// CR0 tests, and the forms that are #UD.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "cpu/cpuid.h"
#include "tests/fpu_simd/simd_fixture.h"

namespace {

using namespace simdtest;

using Image = std::array<uint8_t, 512>;

constexpr uint8_t kFill = 0xA5;
constexpr uint8_t kFxsaveBx = 0x07, kFxrstorBx = 0x0F; // 0F AE /0 and /1 with [BX]

void put_image(uint32_t offset, const Image &image) {
    const uint32_t ds = cpu_state.sreg_cache[SEG_DS].base;
    for (uint32_t i = 0; i < 512; i++)
        memory_write8(ds + offset + i, image[i]);
}
Image get_image(uint32_t offset) {
    const uint32_t ds = cpu_state.sreg_cache[SEG_DS].base;
    Image image;
    for (uint32_t i = 0; i < 512; i++)
        image[i] = memory_read8(ds + offset + i);
    return image;
}
Image filled() {
    Image image;
    image.fill(kFill);
    return image;
}

// Whether byte i of the image is one FXSAVE writes.
bool written(uint32_t i) {
    if (i < 5) return true;             // control, status, tag byte
    if (i >= 24 && i < 28) return true; // MXCSR
    if (i >= 32 && i < 160) return (i - 32) % 16 < 10;
    return i >= 160 && i < 288;
}

// A state with every field distinct: TOP 3, tags of every kind, registers
// and XMM registers with recognisable contents.
void load_state() {
    CpuState &c = cpu_state;
    c.fpu_control = 0x077F; // RC down
    c.fpu_round = 1;
    c.fpu_status = 0x4321 & ~0x3800;
    c.fpu_top = 3;
    const uint32_t tags[8] = {0, 1, 2, 3, 0, 3, 1, 2};
    for (uint32_t i = 0; i < 8; i++) {
        c.fpu_tag[i] = tags[i];
        c.fpu_reg[i].significand = 0x8000000000000000ull | (0x1111111111111111ull * i);
        c.fpu_reg[i].sign_exponent = uint16_t(0x4000 + i);
        for (uint32_t k = 0; k < 4; k++)
            c.xmm[i].d[k] = 0x10000000u * i + k;
    }
    c.mxcsr = 0x7F80 | 0x2000;
}

TEST(Fxsave, RoundTripGivesBackTheStateAndTagsBecomeValid) {
    setup();
    load_state();
    const CpuState before = cpu_state;
    put_image(kOperand, filled());
    ASSERT_FALSE(exec({0x0F, 0xAE, kFxsaveBx}).faulted);
    // The status word in the CPU state carries TOP too.
    EXPECT_EQ(cpu_state.fpu_status, (before.fpu_status & 0xC7FF) | 3 << 11);

    const Image image = get_image(kOperand);
    EXPECT_EQ(image[0] | image[1] << 8, 0x077F);
    EXPECT_EQ(image[2] | image[3] << 8, (before.fpu_status & 0xC7FF) | 3 << 11);
    EXPECT_EQ(image[4], 0xD7); // tags 0,1,2 -> 1; 3 -> 0: R3 and R5 empty
    for (uint32_t i = 0; i < 512; i++) {
        if (!written(i)) {
            EXPECT_EQ(image[i], kFill) << "byte " << i;
        }
    }

    // Scramble the state, then restore it.
    cpu_state.fpu_control = 0x037F;
    cpu_state.fpu_status = 0;
    cpu_state.fpu_top = 0;
    cpu_state.mxcsr = 0x1F80;
    for (uint32_t i = 0; i < 8; i++) {
        cpu_state.fpu_reg[i] = {};
        cpu_state.fpu_tag[i] = 3;
        cpu_state.xmm[i] = {};
    }
    ASSERT_FALSE(exec({0x0F, 0xAE, kFxrstorBx}).faulted);
    EXPECT_EQ(cpu_state.fpu_control, 0x077F);
    EXPECT_EQ(cpu_state.fpu_round, 1u);
    EXPECT_EQ(cpu_state.fpu_status, (before.fpu_status & 0xC7FF) | 3 << 11);
    EXPECT_EQ(cpu_state.fpu_top, 3u);
    EXPECT_EQ(cpu_state.mxcsr, before.mxcsr);
    for (uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(cpu_state.fpu_reg[i].significand, before.fpu_reg[i].significand) << i;
        EXPECT_EQ(cpu_state.fpu_reg[i].sign_exponent, before.fpu_reg[i].sign_exponent) << i;
        EXPECT_EQ(cpu_state.fpu_tag[i], before.fpu_tag[i] == 3 ? 3u : 0u) << i;
        EXPECT_TRUE(same(cpu_state.xmm[i], before.xmm[i])) << i;
    }
}

TEST(Fxsave, ImageEdgeCases) {
    // Any address: not a multiple of 16, and the order of the accesses.
    setup();
    load_state();
    record_ds();
    ASSERT_FALSE(exec({0x0F, 0xAE, 0x47, 0x03}).faulted); // FXSAVE [BX+3]
    const uint32_t base = (uint32_t(kRecordSeg) << 4) + kOperand + 3;
    std::vector<Access> want = {{'w', 2, base}, {'w', 2, base + 2}, {'w', 1, base + 4}, {'w', 4, base + 24}};
    ASSERT_GE(accesses.size(), want.size());
    EXPECT_EQ(std::vector<Access>(accesses.begin(), accesses.begin() + 4), want);
    EXPECT_EQ(accesses.back().address, base + 280 + 4); // XMM7's high qword, last
    // The data pointer names the last access.
    EXPECT_EQ(cpu_state.fpu_data_offset, uint32_t(kOperand + 3 + 280));

    // MXCSR FFFFFFFFh loads without a fault; tag byte 00h leaves every tag
    // empty although the registers are loaded.
    setup();
    Image image = filled();
    image[0] = 0x7F, image[1] = 0x03, image[2] = 0, image[3] = 0x28; // TOP 5
    image[4] = 0;
    std::memset(&image[24], 0xFF, 4);
    put_image(kOperand, image);
    cpu_state.mmx_mode = 1;
    ASSERT_FALSE(exec({0x0F, 0xAE, kFxrstorBx}).faulted);
    EXPECT_EQ(cpu_state.mxcsr, 0xFFFFFFFFu);
    EXPECT_EQ(cpu_state.fpu_top, 5u);
    for (uint32_t t : cpu_state.fpu_tag)
        EXPECT_EQ(t, 3u);
    EXPECT_EQ(cpu_state.fpu_reg[5].significand, 0xA5A5A5A5A5A5A5A5u); // ST(0) = R5
    EXPECT_EQ(cpu_state.mmx_mode, 1);                                 // not changed
}

TEST(Fxsave, CrTestsAndPendingExceptions) {
    struct {
        const char *name;
        Bytes code;
        uint32_t cr0_bits;
        uint32_t vector; // 0: runs
    } cases[] = {
        {"FXSAVE, TS", {0x0F, 0xAE, kFxsaveBx}, CR0_TS, EXC_NM},
        {"FXSAVE, EM", {0x0F, 0xAE, kFxsaveBx}, CR0_EM, EXC_NM},
        {"FXRSTOR, TS", {0x0F, 0xAE, kFxrstorBx}, CR0_TS, EXC_NM},
        {"LDMXCSR, TS", {0x0F, 0xAE, 0x17}, CR0_TS, 0},
        {"STMXCSR, EM", {0x0F, 0xAE, 0x1F}, CR0_EM, 0},
        {"SFENCE, TS", {0x0F, 0xAE, 0xF8}, CR0_TS, 0},
    };
    const int32_t delivery = delivery_clocks();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        put32(kOperand, 0x1F80 | 0x6000);
        cpu_state.cr0 |= c.cr0_bits;
        const insn::Outcome out = exec(c.code);
        if (c.vector) {
            EXPECT_TRUE(insn::delivered(c.vector));
            EXPECT_EQ(out.clocks, delivery + 6);
            EXPECT_EQ(get32(kOperand), 0x7F80u);
        } else {
            EXPECT_FALSE(out.faulted);
            EXPECT_EQ(out.clocks, 6);
        }
    }
    // An unmasked exception pending: no #MF.
    setup();
    cpu_state.fpu_control = 0x0370;
    cpu_state.fpu_status = 0x0081;
    EXPECT_FALSE(exec({0x0F, 0xAE, kFxsaveBx}).faulted);
    EXPECT_EQ(get32(kOperand) & 0xFFFF, 0x0370u);
}

// Register forms of /0-/3 and memory forms of /4-/6: #UD with EIP at the
// instruction and nothing changed; the displacement of a memory form is
// decoded but touches nothing. The register forms of /4-/7 run.
TEST(Fxsave, UndefinedForms) {
    struct {
        const char *name;
        Bytes code;
        bool undefined;
    } cases[] = {
        {"FXSAVE eax", {0x0F, 0xAE, 0xC0}, true},
        {"FXRSTOR ecx", {0x0F, 0xAE, 0xC9}, true},
        {"LDMXCSR edx", {0x0F, 0xAE, 0xD2}, true},
        {"STMXCSR ebx", {0x0F, 0xAE, 0xDB}, true},
        {"/4 memory", {0x0F, 0xAE, 0xA7, 0x34, 0x12}, true},
        {"/5 memory", {0x0F, 0xAE, 0xAF, 0x34, 0x12}, true},
        {"/6 memory", {0x0F, 0xAE, 0xB7, 0x34, 0x12}, true},
        {"/4 register", {0x0F, 0xAE, 0xE0}, false},
        {"LFENCE", {0x0F, 0xAE, 0xE8}, false},
        {"MFENCE", {0x0F, 0xAE, 0xF0}, false},
        {"SFENCE", {0x0F, 0xAE, 0xF8}, false},
        {"CLFLUSH [bx+1234h]", {0x0F, 0xAE, 0xBF, 0x34, 0x12}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        load_state();
        cpu_state.fpu_status |= 3 << 11;
        const CpuState before = cpu_state;
        record_ds();
        const insn::Outcome out = exec(c.code);
        EXPECT_TRUE(accesses.empty());
        if (c.undefined) {
            EXPECT_TRUE(insn::delivered(EXC_UD));
            EXPECT_EQ(testbus::stack_word(0), 0u); // the pushed IP: the instruction's start
        } else {
            EXPECT_FALSE(out.faulted);
            EXPECT_EQ(cpu_state.eip, c.code.size());
        }
        EXPECT_EQ(cpu_state.fpu_status, before.fpu_status);
        EXPECT_EQ(cpu_state.mxcsr, before.mxcsr);
        EXPECT_EQ(std::memcmp(cpu_state.fpu_reg, before.fpu_reg, sizeof before.fpu_reg), 0);
        EXPECT_EQ(std::memcmp(cpu_state.xmm, before.xmm, sizeof before.xmm), 0);
        EXPECT_EQ(std::memcmp(cpu_state.fpu_tag, before.fpu_tag, sizeof before.fpu_tag), 0);
    }
}

TEST(Fxsave, WithoutAnFpuTheGroupIsUndefined) {
    setup(testbus::Model::Intel386);
    exec({0x0F, 0xAE, 0xE8}); // LFENCE
    EXPECT_TRUE(insn::delivered(EXC_UD));
}

// ---- Against the host ----------------------------------------------------------------------

// The host loads `image` with FXRSTOR and stores its state with FXSAVE, all
// in one block that saves and gives back its own x87 and SSE state around it.
Image host_round_trip(const Image &image) {
    alignas(16) Image in = image;
    alignas(16) Image out;
    alignas(16) Image saved;
    out.fill(kFill);
    asm volatile("fxsave %[saved]\n\t"
                 "fxrstor %[in]\n\t"
                 "fxsave %[out]\n\t"
                 "fxrstor %[saved]"
                 : [out] "=m"(out), [saved] "=m"(saved)
                 : [in] "m"(in)
                 : "memory");
    return out;
}

TEST(Fxsave, MatchesTheHostOnEveryWrittenField) {
    std::mt19937_64 r(0xF85A7E);
    auto byte = [&] { return uint8_t(r()); };
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        Image image;
        for (uint8_t &b : image)
            b = byte();
        // Every x87 exception masked and no flag that would make the host
        // raise #MF later; reserved MXCSR bits clear (the host would #GP).
        const uint16_t control = uint16_t((r() & 0x0F00) | 0x007F);
        const uint16_t status = uint16_t(r() & 0x7F7F);
        const uint32_t mxcsr = uint32_t(r() & 0xFFFF);
        std::memcpy(&image[0], &control, 2);
        std::memcpy(&image[2], &status, 2);
        std::memcpy(&image[24], &mxcsr, 4);

        setup();
        put_image(kOperand, image);
        ASSERT_FALSE(exec({0x0F, 0xAE, kFxrstorBx}).faulted);
        put_image(0x400, filled());
        ASSERT_FALSE(exec({0x0F, 0xAE, 0x06, 0x00, 0x04}).faulted); // FXSAVE [400h]
        const Image engine = get_image(0x400);
        const Image host = host_round_trip(image);
        for (uint32_t i = 0; i < 512; i++) {
            if (written(i))
                EXPECT_EQ(engine[i], host[i]) << "byte " << i;
            else
                EXPECT_EQ(engine[i], kFill) << "byte " << i;
        }
    }
}

} // namespace
