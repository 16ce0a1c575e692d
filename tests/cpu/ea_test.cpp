// Effective-address decoding: every ModR/M (and SIB) form of both address
// sizes against an independent formula, with its default segment.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/access.h"
#include "cpu/ea.h"
#include "tests/cpu/test_bus.h"

namespace {

// Equals 1000h x 10h, so it must agree with the segment passed to real_mode_at; the ModR/M byte is
// planted here.
constexpr uint32_t kCode = 0x10000;                    // CS = 1000h, IP = 0
constexpr uint8_t kDisp[4] = {0x9A, 0xBC, 0xDE, 0xF1}; // bytes after ModR/M (and SIB)
// Indexed by x86 register number. The low words make 16-bit sums wrap: BX + SI = FFFEh + 2 =
// 10000h, which must come out as 0.
constexpr uint32_t kRegs[8] = {0x11111111, 0x2222FFF0, 0x33330005, 0x4444FFFE,
                               0x55550123, 0x6666FFFF, 0x77770002, 0xFFFFFFF8};

// Holds both the formula's answer and what the decoder did, so expect_same can compare them field
// by field.
struct Expected {
    uint32_t offset;
    uint32_t seg;
    uint32_t length; // bytes after the ModR/M byte
};

// Example: m = 42h is mod 1, rm 2, so BP + SI = FFFFh + 2 = 10001h; adding 9Ah sign-extended
// (-66h) gives FF9Bh, in SS, with length 1.
Expected reference16(uint32_t m) {
    const uint32_t mod = m >> 6, rm = m & 7;
    auto r16 = [](int n) { return kRegs[n] & 0xFFFF; };
    uint32_t base = 0, seg = SEG_DS;
    switch (rm) {
    case 0: base = r16(REG_EBX) + r16(REG_ESI); break;
    case 1: base = r16(REG_EBX) + r16(REG_EDI); break;
    case 2: base = r16(REG_EBP) + r16(REG_ESI), seg = SEG_SS; break;
    case 3: base = r16(REG_EBP) + r16(REG_EDI), seg = SEG_SS; break;
    case 4: base = r16(REG_ESI); break;
    case 5: base = r16(REG_EDI); break;
    // With mod 0 this encoding has no base register: it is a bare disp16, and the segment goes
    // back to DS.
    case 6: base = mod == 0 ? 0 : r16(REG_EBP), seg = mod == 0 ? SEG_DS : SEG_SS; break;
    case 7: base = r16(REG_EBX); break;
    }
    uint32_t disp = 0, length = 0;
    if (mod == 1) disp = uint32_t(int32_t(int8_t(kDisp[0]))), length = 1;
    if (mod == 2 || (mod == 0 && rm == 6)) disp = kDisp[0] | kDisp[1] << 8, length = 2;
    return {(base + disp) & 0xFFFF, seg, length};
}

// Example: m = 04h, sib = 8Dh is ECX x 4 + disp32 without a base: 888BFFC0h + F1DEBC9Ah wraps to
// 7A6ABC5Ah, in DS, with length 5.
Expected reference32(uint32_t m, uint8_t sib) {
    const uint32_t mod = m >> 6, rm = m & 7;
    uint32_t base = 0, seg = SEG_DS, length = 0;
    bool disp32 = mod == 2;
    if (rm == 4) {
        length = 1;
        const uint32_t index = (sib >> 3) & 7, b = sib & 7;
        // Index 4 means no index, whatever the scale bits say.
        if (index != 4) base = kRegs[index] << (sib >> 6);
        if (b == 5 && mod == 0) {
            disp32 = true;
        } else {
            base += kRegs[b];
            // Only the base register selects SS; EBP as an index leaves DS in place.
            if (b == 4 || b == 5) seg = SEG_SS;
        }
    } else if (rm == 5 && mod == 0) {
        disp32 = true;
    } else {
        base = kRegs[rm];
        if (rm == 5) seg = SEG_SS;
    }
    const uint8_t *d = kDisp; // the displacement follows the ModR/M or SIB byte
    uint32_t disp = 0;
    if (mod == 1) disp = uint32_t(int32_t(int8_t(d[0]))), length += 1;
    if (disp32) {
        uint32_t v;
        std::memcpy(&v, d, 4);
        disp = v, length += 4;
    }
    return {base + disp, seg, length};
}

uint32_t g_offset;
// Takes no arguments because cpu_run_guarded calls it, so the offset leaves through g_offset. The
// ModR/M byte must be fetched first, leaving EIP at the SIB or displacement bytes.
void decode() {
    const uint32_t m = cpu_fetch_b();
    g_offset = cpu_ea(m);
}

// A negative sib means the form has no SIB byte. All four displacement bytes are planted every
// time, so the final EIP shows how many the decoder really consumed.
Expected run(uint32_t m, int sib, bool addr32, bool override_es) {
    testbus::real_mode_at(0x1000, 0);
    std::memcpy(cpu_state.regs, kRegs, sizeof kRegs);
    uint32_t at = kCode;
    testbus::poke(at++, {uint8_t(m)});
    if (sib >= 0) testbus::poke(at++, {uint8_t(sib)});
    testbus::poke(at, {kDisp[0], kDisp[1], kDisp[2], kDisp[3]});
    cpu_state.addr32 = addr32;
    cpu_state.seg_override = override_es;
    // FFFFFFFFh matches no expected segment, so without an override the check passes only if
    // cpu_ea stores the default itself.
    cpu_state.ea_seg = override_es ? SEG_ES : 0xFFFFFFFF;
    EXPECT_EQ(cpu_run_guarded(decode), 0);
    // IP started at 0; subtracting 1 drops the ModR/M byte, as Expected::length requires.
    return {g_offset, cpu_state.ea_seg, cpu_state.eip - 1};
}

void expect_same(const Expected &got, const Expected &want, uint32_t m, int sib) {
    EXPECT_EQ(got.offset, want.offset) << std::hex << "modrm " << m << " sib " << sib;
    EXPECT_EQ(got.seg, want.seg) << std::hex << "modrm " << m << " sib " << sib;
    EXPECT_EQ(got.length, want.length) << std::hex << "modrm " << m << " sib " << sib;
}

TEST(EffectiveAddress, AllForms16) {
    testbus::reset();
    // From C0h up, mod is 3 and names a register, not memory; RegisterFormPanics covers that case.
    for (uint32_t m = 0; m < 0xC0; m++) {
        Expected want = reference16(m);
        expect_same(run(m, -1, false, false), want, m, -1);
        // An override changes the segment alone, so the same offset and length are still expected.
        want.seg = SEG_ES;
        expect_same(run(m, -1, false, true), want, m, -1);
    }
}

TEST(EffectiveAddress, AllForms32WithEverySib) {
    testbus::reset();
    for (uint32_t m = 0; m < 0xC0; m++) {
        const bool has_sib = (m & 7) == 4;
        // Forms without a SIB byte run once, with sib 0, which reference32 ignores unless rm is 4.
        for (int sib = 0; sib < (has_sib ? 256 : 1); sib++) {
            const int s = has_sib ? sib : -1;
            Expected want = reference32(m, uint8_t(sib));
            expect_same(run(m, s, true, false), want, m, s);
            // A segment prefix overrides the SS default of EBP/ESP forms too.
            Expected with_es = run(m, s, true, true);
            EXPECT_EQ(with_es.seg, uint32_t(SEG_ES));
            EXPECT_EQ(with_es.offset, want.offset);
        }
    }
}

TEST(EffectiveAddress, EdgeCases) {
    testbus::reset();
    // [BP+SI+d8] with BP = FFFFh, SI = 2, d8 = FFh: offset 0000h, SS.
    testbus::real_mode_at(0x1000, 0);
    cpu_state.regs[REG_EBP] = 0xFFFF;
    cpu_state.regs[REG_ESI] = 2;
    testbus::poke(kCode, {0x42, 0xFF});
    // Fatal on failure, since g_offset would otherwise still hold an earlier result.
    ASSERT_EQ(cpu_run_guarded(decode), 0);
    EXPECT_EQ(g_offset, 0u);
    EXPECT_EQ(cpu_state.ea_seg, uint32_t(SEG_SS));
    // 32-bit wrap: EAX = FFFFFFFFh + disp8 2 = 1.
    testbus::real_mode_at(0x1000, 0);
    cpu_state.regs[REG_EAX] = 0xFFFFFFFF;
    cpu_state.addr32 = 1;
    testbus::poke(kCode, {0x40, 0x02});
    ASSERT_EQ(cpu_run_guarded(decode), 0);
    EXPECT_EQ(g_offset, 1u);
}

TEST(EffectiveAddress, RegisterFormPanics) {
    testbus::reset();
    testbus::real_mode_at(0x1000, 0);
    testbus::poke(kCode, {0xC0});
    EXPECT_EQ(cpu_run_guarded(decode), CPU_JUMP_PANIC);
    // Compares just the first 7 characters, so any text after that first line is free to vary.
    EXPECT_EQ(std::strncmp(cpu_panic_text(), "ea_nop\n", 7), 0);
    EXPECT_EQ(testbus::bus.machine_resets, 1);
}

} // namespace
