// What the guest sees of the x87 status and tag words, step by step, against
// the host's own x87 running the same steps: ES (bit 7) and B (bit 15) while
// an unmasked exception is pending, and as FLDCW unmasking one, FNCLEX,
// FNINIT and a loaded environment change what is pending; the tag word FSTENV and FSAVE compute
// from the registers' contents; the abridged tag of FXSAVE; #MF at the next
// FWAIT and the status word its handler reads. Every observation (FNSTSW AX,
// FNSTSW to memory, both FSTENV layouts, FSAVE, FXSAVE) is made after every
// step, single-stepped and in slices with the decoded-instruction cache off
// and on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/decoded.h"
#include "tests/fpu_simd/x87_fixture.h"

#if defined(__x86_64__)
namespace {

using namespace x87test;

enum class Op { Fninit, Fldcw, Fld1, Fldz, Fchs, Fsqrt, Fyl2x, Fnclex, Fldenv, Frstor, Ffree1, Fcom3 };

struct Step {
    Op op;
    uint16_t cw = 0, sw = 0, tw = 0; // FLDCW's word; FLDENV's and FRSTOR's words
};

// A 32-bit FSAVE image (the FSTENV image is its first 28 bytes).
struct Image {
    uint8_t b[108];
};

// Registers ST(0)-ST(7) as FRSTOR puts them: zeros, infinity, NaN,
// denormal, unnormal, pseudo-denormal, 1.0.
const struct {
    uint16_t se;
    uint64_t sig;
} kContents[8] = {
    {0x0000, 0},
    {0x8000, 0},
    {0x7FFF, 0x8000000000000000ull},
    {0xFFFF, 0xC000000000000001ull},
    {0x0000, 0x0000000000000123ull},
    {0x3FFF, 0x4000000000000000ull},
    {0x0000, 0x8000000000000000ull},
    {0x3FFF, 0x8000000000000000ull},
};

Image image(uint16_t cw, uint16_t sw, uint16_t tw, bool contents) {
    Image im{};
    std::memcpy(im.b + 0, &cw, 2);
    std::memcpy(im.b + 4, &sw, 2);
    std::memcpy(im.b + 8, &tw, 2);
    for (int i = 0; contents && i < 8; i++) {
        std::memcpy(im.b + 28 + 10 * i, &kContents[i].sig, 8);
        std::memcpy(im.b + 36 + 10 * i, &kContents[i].se, 2);
    }
    return im;
}
Image image_of(const Step &s) {
    return image(s.cw, s.sw, s.tw, s.op == Op::Frstor);
}

#define HOST_STEP(insn)                                                                                            \
    asm volatile("frstor %0\n\t" insn "\n\tfnsave %0"                                                              \
                 : "+m"(state)                                                                                     \
                 :                                                                                                 \
                 : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)")

// One step on the host, from and back to the FSAVE image `state` (FNSAVE
// neither waits nor leaves an exception pending).
void host_step(Image &state, const Step &s) {
    Image arg = image_of(s);
    switch (s.op) {
    case Op::Fninit: HOST_STEP("fninit"); break;
    case Op::Fldcw:
        asm volatile("frstor %0\n\tfldcw %1\n\tfnsave %0"
                     : "+m"(state) : "m"(s.cw) : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
        break;
    case Op::Fld1: HOST_STEP("fld1"); break;
    case Op::Fldz: HOST_STEP("fldz"); break;
    case Op::Fchs: HOST_STEP("fchs"); break;
    case Op::Fsqrt: HOST_STEP("fsqrt"); break;
    case Op::Fyl2x: HOST_STEP("fyl2x"); break;
    case Op::Fnclex: HOST_STEP("fnclex"); break;
    case Op::Fldenv:
        asm volatile("frstor %0\n\tfldenv %1\n\tfnsave %0"
                     : "+m"(state) : "m"(arg) : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
        break;
    case Op::Frstor:
        asm volatile("frstor %1\n\tfnsave %0"
                     : "=m"(state) : "m"(arg) : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
        break;
    case Op::Ffree1: HOST_STEP("ffree %%st(1)"); break;
    case Op::Fcom3: HOST_STEP("fcom %%st(3)"); break;
    }
}
#undef HOST_STEP

// The abridged tag byte FXSAVE stores for the state.
uint8_t host_abridged(const Image &state) {
    alignas(16) uint8_t fx[512];
    asm volatile("frstor %1\n\tfxsave %0\n\tfninit"
                 : "=m"(fx) : "m"(state) : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
    return fx[4];
}

// The guest's bytes of a step (arguments in the data segment at 00h, 20h).
Code guest_step(const Step &s) {
    switch (s.op) {
    case Op::Fninit: return kFninit;
    case Op::Fldcw: return mem(0xD9, 5, 0x00);
    case Op::Fld1: return {0xD9, 0xE8};
    case Op::Fldz: return {0xD9, 0xEE};
    case Op::Fchs: return {0xD9, 0xE0};
    case Op::Fsqrt: return {0xD9, 0xFA};
    case Op::Fyl2x: return {0xD9, 0xF1};
    case Op::Fnclex: return {0xDB, 0xE2};
    case Op::Fldenv: return code({{0x66}, mem(0xD9, 4, 0x20)});
    case Op::Frstor: return code({{0x66}, mem(0xDD, 4, 0x20)});
    case Op::Ffree1: return {0xDD, 0xC1};
    case Op::Fcom3: return {0xD8, 0xD3};
    }
    return {};
}

// After each step: FNSTSW [100h]; FNSTENV [110h] (16-bit layout); FNSTENV
// [120h] (32-bit) and FLDENV back (FNSTENV masks everything); FXSAVE
// [200h]; FNSAVE [400h] (32-bit) and FRSTOR back; FNSTSW AX.
const Code kLook = code({mem(0xDD, 7, 0x100), mem(0xD9, 6, 0x110), {0x66}, mem(0xD9, 6, 0x120), {0x66},
                         mem(0xD9, 4, 0x120), {0x0F, 0xAE, 0x06, 0x00, 0x02}, {0x66}, mem(0xDD, 6, 0x400), {0x66},
                         mem(0xDD, 4, 0x400), {0xDF, 0xE0}});

enum class Way { SingleSteps, CacheOff, CacheOn };

// The program, then a HLT; through the slice loop unless single-stepped.
void run_as(Way how, const Code &program) {
    if (how == Way::SingleSteps) return run(program);
    cpu_decode_cache = how == Way::CacheOn;
    testbus::poke(insn::kCode, code({program, {0xF4}}));
    cpu_state.eip = 0;
    cpu_state.halted = 0;
    for (int slice = 0; slice < 16 && !cpu_state.halted; slice++)
        testbus::execute(how == Way::CacheOn ? 41 : 29);
    cpu_decode_cache = true;
}

struct Scenario {
    const char *name;
    std::vector<Step> steps;
};

const Image kClean = image(0x037F, 0, 0xFFFF, false);

const Scenario kScenarios[] = {
    // (Only non-waiting steps follow a pending exception: on the host any
    // other would take the #MF.)
    {"FSQRT(-1) with IE unmasked", {{Op::Fninit}, {Op::Fldcw, 0x037E}, {Op::Fld1}, {Op::Fchs}, {Op::Fsqrt}}},
    {"FSQRT(-1) with IE unmasked, FNCLEX",
     {{Op::Fninit}, {Op::Fldcw, 0x037E}, {Op::Fld1}, {Op::Fchs}, {Op::Fsqrt}, {Op::Fnclex}}},
    {"FSQRT(-1) masked, then unmasked by FLDCW",
     {{Op::Fninit}, {Op::Fld1}, {Op::Fchs}, {Op::Fsqrt}, {Op::Fldcw, 0x037E}}},
    {"FSQRT(-1) with IE unmasked, FNINIT", {{Op::Fldcw, 0x037E}, {Op::Fld1}, {Op::Fchs}, {Op::Fsqrt}, {Op::Fninit}}},
    {"1 x log2(0) with ZE unmasked", {{Op::Fninit}, {Op::Fldcw, 0x037B}, {Op::Fld1}, {Op::Fldz}, {Op::Fyl2x}}},
    {"FLDENV: ES alone, then IE unmasked without ES",
     {{Op::Fldenv, 0x037F, 0x8080, 0xFFFF}, {Op::Fldenv, 0x037E, 0x0001, 0xFFFF}}},
    {"FLDENV: IE masked with ES and B", {{Op::Fldenv, 0x037F, 0x8081, 0xFFFF}}},
    {"FRSTOR of every kind of contents, all tagged valid, ST(7) empty; FLD1, FCOM, FFREE",
     {{Op::Frstor, 0x037F, 0x0000, 0xC000}, {Op::Fld1}, {Op::Fcom3}, {Op::Ffree1}}},
    {"FLDENV tagging two ones and six zeros as zeros",
     {{Op::Fninit}, {Op::Fld1}, {Op::Fld1}, {Op::Fldenv, 0x037F, 0x3000, 0x5555}}},
};

uint16_t data16_at(uint32_t offset) {
    return data16(offset);
}

TEST(X87StatusWord, EsBTagWordsAndMfAsTheHostX87) {
    for (const Way how : {Way::SingleSteps, Way::CacheOff, Way::CacheOn}) {
        const char *mode = how == Way::SingleSteps ? "single steps" : how == Way::CacheOff ? "cache off" : "cache on";
        for (const Scenario &sc : kScenarios) {
            SCOPED_TRACE(std::string(sc.name) + ", " + mode);
            insn::setup();
            Image host = kClean;
            int n = 0;
            for (const Step &s : sc.steps) {
                SCOPED_TRACE("step " + std::to_string(++n));
                host_step(host, s);
                const Image arg = image_of(s);
                testbus::poke16(insn::kData + 0x00, s.cw);
                put_bytes(0x20, arg.b, sizeof arg.b);
                run_as(how, code({guest_step(s), kLook}));
                uint16_t sw, tw;
                std::memcpy(&sw, host.b + 4, 2);
                std::memcpy(&tw, host.b + 8, 2);
                EXPECT_EQ(cpu_state.regs[REG_EAX] & 0xFFFF, sw) << "FNSTSW AX";
                EXPECT_EQ(data16_at(0x100), sw) << "FNSTSW m16";
                EXPECT_EQ(data16_at(0x112), sw) << "FSTENV, 16-bit";
                EXPECT_EQ(data16_at(0x124), sw) << "FSTENV, 32-bit";
                EXPECT_EQ(data16_at(0x202), sw) << "FXSAVE";
                EXPECT_EQ(data16_at(0x404), sw) << "FSAVE";
                EXPECT_EQ(data16_at(0x114), tw) << "FSTENV tags, 16-bit";
                EXPECT_EQ(data16_at(0x128), tw) << "FSTENV tags, 32-bit";
                EXPECT_EQ(data16_at(0x408), tw) << "FSAVE tags";
                EXPECT_EQ(data8(0x204), host_abridged(host)) << "FXSAVE tags";
                for (uint32_t i = 0; i < 80; i++)
                    ASSERT_EQ(data8(0x41C + i), host.b[28 + i]) << "FSAVE register byte " << i;
            }
            // FWAIT: #MF exactly when the host has one pending, and the
            // handler (FNSTSW [1F0h]; HLT) reads the status word as it stood.
            uint16_t sw;
            std::memcpy(&sw, host.b + 4, 2);
            testbus::poke16(insn::kData + 0x1F0, 0xFFFF);
            testbus::poke(0x20000 + EXC_MF * 0x10, code({mem(0xDD, 7, 0x1F0), {0xF4}}));
            run_as(how, {0x9B, 0x90}); // FWAIT; NOP (FWAIT decodes as a prefix)
            if (how == Way::SingleSteps && insn::delivered(EXC_MF)) {
                testbus::step();
                testbus::step();
            }
            const bool mf = cpu_state.sreg[SEG_CS] == insn::kHandlerSeg;
            EXPECT_EQ(mf, (sw & 0x80) != 0) << "#MF";
            if (mf) {
                EXPECT_EQ(data16_at(0x1F0), sw) << "FNSTSW in the #MF handler";
            }
        }
    }
}

} // namespace
#endif
