// Flag control instructions: CLC STC CMC CLD STD, LAHF SAHF, PUSHF POPF
// (16 and 32 bit), CLI STI, with the IOPL, virtual-8086 and virtual-interrupt
// rules.
#include "cpu/flagctl.h"

#include "cpu/alu.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/stack.h"

namespace {

void CMC() {
    cpu_state.remain_clock -= 2;
    cpu_state.eflags ^= FLAG_CF;
}
void CLC() {
    cpu_state.remain_clock -= 2;
    cpu_state.eflags &= ~FLAG_CF;
}
void STC() {
    cpu_state.remain_clock -= 2;
    cpu_state.eflags |= FLAG_CF;
}
void CLD() {
    cpu_state.remain_clock -= 2;
    cpu_state.eflags &= ~FLAG_DF;
}
void STD() {
    cpu_state.remain_clock -= 2;
    cpu_state.eflags |= FLAG_DF;
}

// AH <-> SF ZF AF PF CF, bit 1 set, bits 3 and 5 clear.
void LAHF() {
    cpu_state.remain_clock -= 2;
    cpu_reg8(4) = uint8_t((cpu_state.eflags & ALU_STATUS_FLAGS) | 2);
}
void SAHF() {
    cpu_state.remain_clock -= 2;
    cpu_flags_byte() = uint8_t((cpu_reg8(4) & ALU_STATUS_FLAGS) | 2);
}

void PUSHF() {
    cpu_state.remain_clock -= 3;
    if (cpu_vm86_sensitive()) {
        if (!cpu_vme_enabled()) exception(EXC_GP, 0);
        cpu_push16(cpu_flags_virtual_image16());
        return;
    }
    cpu_push16(cpu_flags_image16());
}
// Only the 16-bit form is virtualised; a VME task below IOPL 3 that uses the
// 32-bit one traps to its monitor.
void PUSHFD() {
    cpu_state.remain_clock -= 3;
    if (cpu_vm86_sensitive()) exception(EXC_GP, 0);
    cpu_push32(cpu_get_eflags() & FLAGS_IMAGE32);
}

// The interrupt bits POPF and POPFD may write besides the status flags, TF,
// DF, NT, AC and ID, which cpu_set_eflags_checked always offers.
uint32_t popf_mask(bool popfd) {
    const uint32_t rf_vif_vip = popfd ? FLAG_RF | FLAG_VIF | FLAG_VIP : 0;
    if (!cpu_state.protected_mode || cpu_cpl() == 0) return FLAG_IF | FLAG_IOPL | rf_vif_vip;
    if (cpu_state.vm86) return FLAG_IF; // IOPL 3 here
    if (cpu_cpl() <= cpu_iopl()) return FLAG_IF | rf_vif_vip;
    return popfd ? FLAG_RF : 0;
}

void POPF() {
    cpu_state.remain_clock -= 3;
    const uint32_t before = cpu_state.eflags;
    cpu_stack_arm_rollback();
    const uint32_t upper = cpu_get_eflags() & 0xFFFF0000u;
    if (cpu_vm86_sensitive()) {
        if (!cpu_vme_enabled()) exception(EXC_GP, 0);
        const uint32_t popped = cpu_pop16();
        if ((popped & FLAG_TF) || ((popped & FLAG_IF) && (cpu_state.eflags & FLAG_VIP))) exception(EXC_GP, 0);
        // The popped IF goes to VIF; IF and IOPL stay the monitor's.
        const uint32_t vif = (popped & FLAG_IF) ? FLAG_VIF : 0;
        cpu_set_eflags_checked((upper & ~FLAG_VIF) | popped | vif, FLAG_VIF);
    } else {
        const uint32_t popped = cpu_pop16();
        cpu_set_eflags_checked(upper | popped, popf_mask(false));
    }
    cpu_stack_disarm_rollback();
    cpu_end_slice_if_flags_changed(before);
}

// Where RF, VIF and VIP are writable they come out 0 whatever was popped.
void POPFD() {
    cpu_state.remain_clock -= 3;
    const uint32_t before = cpu_state.eflags;
    cpu_stack_arm_rollback();
    if (cpu_vm86_sensitive()) exception(EXC_GP, 0);
    const uint32_t mask = popf_mask(true);
    const uint32_t popped = cpu_pop32() & ~(mask & (FLAG_RF | FLAG_VIF | FLAG_VIP));
    cpu_set_eflags_checked(popped, mask);
    cpu_stack_disarm_rollback();
    cpu_end_slice_if_flags_changed(before);
}

// Protected-mode code at CPL 3 below its IOPL may use VIF under CR4.PVI.
bool cpl3_virtual_interrupts() {
    return cpu_cpl() == 3 && (cpu_state.cr4 & CR4_PVI);
}

void CLI() {
    cpu_state.remain_clock -= 2;
    if (cpu_state.protected_mode && cpu_cpl() > cpu_iopl()) {
        const bool virtual_if = cpu_state.vm86 ? cpu_vme_enabled() : cpl3_virtual_interrupts();
        if (!virtual_if) exception(EXC_GP, 0);
        cpu_state.eflags &= ~FLAG_VIF;
        return;
    }
    cpu_state.eflags &= ~FLAG_IF;
}

// The instruction after STI runs before any interrupt can come in, then the
// slice ends so that one now allowed is taken at once.
void STI() {
    cpu_state.remain_clock -= 2;
    if (cpu_state.protected_mode && cpu_cpl() > cpu_iopl()) {
        const bool virtual_if = cpu_state.vm86 ? cpu_vme_enabled() : cpl3_virtual_interrupts();
        if (!virtual_if || (cpu_state.eflags & FLAG_VIP)) exception(EXC_GP, 0);
        cpu_state.eflags |= FLAG_VIF;
        return;
    }
    cpu_state.eflags |= FLAG_IF;
    cpu_open_shadow();
}

} // namespace

void install_flagctl() {
    static constexpr struct {
        uint8_t opcode;
        OpcodeHandler handler;
    } kBoth[] = {
        {0xF5, CMC},  {0xF8, CLC},  {0xF9, STC}, {0xFC, CLD}, {0xFD, STD},
        {0x9E, SAHF}, {0x9F, LAHF}, {0xFA, CLI}, {0xFB, STI},
    };
    for (const auto &e : kBoth) {
        opcode_table[0][e.opcode] = e.handler;
        opcode_table[1][e.opcode] = e.handler;
    }
    opcode_table[0][0x9C] = PUSHF;
    opcode_table[1][0x9C] = PUSHFD;
    opcode_table[0][0x9D] = POPF;
    opcode_table[1][0x9D] = POPFD;
}
