// Decimal adjust: DAA DAS AAA AAS AAM AAD. None of them touches OF.
//
// The architecture leaves several of their flags undefined; the values given
// here are fixed, and the order of the tests matters where the two steps of
// DAA and DAS both decide the carry.
#include "cpu/alu.h"
#include "cpu/alu_forms.h"
#include "cpu/exception.h"
#include "cpu/exec.h"

namespace {

// CF and AF as computed, SF ZF PF from the final AL; bits 1, 3, 5 clear.
void rebuild_flags(uint32_t al, uint32_t cf, uint32_t af) {
    cpu_flags_byte() = uint8_t(cf | af | (cpu_szp_table8[al & 0xFF] & (FLAG_SF | FLAG_ZF | FLAG_PF)));
}

// The second step tests AL and CF as the first step left them.
void DAA() {
    cpu_charge(3);
    const uint32_t al0 = cpu_reg8(REG_EAX);
    uint32_t al = al0;
    uint32_t cf = cpu_carry();
    uint32_t af = 0;
    if ((al0 & 0x0F) > 9 || (cpu_state.eflags & FLAG_AF)) {
        cf |= al0 >= 0xFA;
        al = (al0 + 6) & 0xFF;
        af = FLAG_AF;
    }
    if (al >= 0xA0 || cf) {
        al = (al + 0x60) & 0xFF;
        cf = FLAG_CF;
    }
    cpu_reg8(REG_EAX) = uint8_t(al);
    rebuild_flags(al, cf, af);
}

// The second step tests the AL and CF the instruction started with, so the
// borrow of the first step survives when the second does not run.
void DAS() {
    cpu_charge(3);
    const uint32_t al0 = cpu_reg8(REG_EAX);
    const uint32_t cf0 = cpu_carry();
    uint32_t al = al0;
    uint32_t cf = cf0;
    uint32_t af = 0;
    if ((al0 & 0x0F) > 9 || (cpu_state.eflags & FLAG_AF)) {
        al = (al0 - 6) & 0xFF;
        cf = cf0 | (al0 < 6);
        af = FLAG_AF;
    }
    if (al0 >= 0x9A || cf0) {
        al = (al - 0x60) & 0xFF;
        cf = FLAG_CF;
    }
    cpu_reg8(REG_EAX) = uint8_t(al);
    rebuild_flags(al, cf, af);
}

// AAA and AAS change only AF and CF.
void set_af_cf(bool adjust) {
    cpu_flags_byte() = uint8_t((cpu_flags_byte() & ~(FLAG_AF | FLAG_CF)) | (adjust ? FLAG_AF | FLAG_CF : 0));
}
bool needs_adjust() {
    return (cpu_state.eflags & FLAG_AF) || (cpu_reg8(REG_EAX) & 0x0F) > 9;
}

// AX + 106h: AH also takes the carry out of AL + 6.
void AAA() {
    cpu_charge(3);
    const bool adjust = needs_adjust();
    Reg16 &ax = cpu_reg16(REG_EAX);
    if (adjust) ax = uint16_t(ax + 0x106);
    ax &= 0xFF0F;
    set_af_cf(adjust);
}

// AH - 1, and once more when AL - 6 borrows.
void AAS() {
    cpu_charge(3);
    const bool adjust = needs_adjust();
    uint32_t al = cpu_reg8(REG_EAX);
    uint32_t ah = cpu_reg8(REG_EAX + 4);
    if (adjust) {
        ah = ah - 1 - (al < 6 ? 1 : 0);
        al -= 6;
    }
    cpu_reg16(REG_EAX) = uint16_t(((ah & 0xFF) << 8) | (al & 0x0F));
    set_af_cf(adjust);
}

// AAM and AAD: SF ZF PF from the new AL, AF cleared, CF and bits 1, 3, 5 kept.
void adjust_ax_flags(uint32_t al) {
    cpu_flags_byte() = uint8_t((cpu_flags_byte() & 0x2B) | cpu_szp_table8[al]);
}

// The immediate is the number base; D4 0A is the decimal form.
void AAM() {
    cpu_charge(16);
    const uint32_t base = cpu_fetch_b();
    if (base == 0) exception(EXC_DE, 0);
    const uint32_t al = cpu_reg8(REG_EAX);
    cpu_reg16(REG_EAX) = uint16_t(((al / base) << 8) | (al % base));
    adjust_ax_flags(al % base);
}

// A base of 0 is no error: AL stays, AH becomes 0.
void AAD() {
    cpu_charge(14);
    const uint32_t base = cpu_fetch_b();
    const uint32_t ax = cpu_reg16(REG_EAX);
    const uint32_t al = ((ax & 0xFF) + (ax >> 8) * base) & 0xFF;
    cpu_reg16(REG_EAX) = uint16_t(al);
    adjust_ax_flags(al);
}

} // namespace

void install_decimal() {
    for (int row = 0; row < 2; row++) {
        opcode_table[row][0x27] = DAA;
        opcode_table[row][0x2F] = DAS;
        opcode_table[row][0x37] = AAA;
        opcode_table[row][0x3F] = AAS;
        opcode_table[row][0xD4] = AAM;
        opcode_table[row][0xD5] = AAD;
    }
}
