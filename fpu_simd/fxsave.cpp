// The 0F AE group: FXSAVE and FXRSTOR (the 512-byte x87, MMX and SSE image),
// LDMXCSR and STMXCSR, the fences and CLFLUSH. fpu_initialize puts Grp15 in
// slot 0F AE when the model has an FPU.
//
// The image holds the control and status words, the abridged tag byte,
// MXCSR, ST(0)-ST(7) at 32 + 16i (ten bytes each) and XMM0-XMM7 at 160 + 16j.
// Nothing else is written or read: the instruction and operand pointers,
// the last opcode, the MXCSR mask, the register-field tails and the reserved
// area keep what memory held. FXSAVE and FXRSTOR take any address; their
// accesses go through the x87 operand helpers, so each records the data
// pointer, and a fault part-way leaves the earlier accesses done.
#include "cpu/exec.h"
#include "fpu_simd/fpu.h"
#include "fpu_simd/simd.h"
#include "fpu_simd/x87.h"

using namespace simd;

namespace {

// The group costs what an x87 instruction costs.
constexpr int32_t kGroupClocks = 6;

void FXSAVE(uint32_t off) {
    CpuState &c = cpu_state;
    const uint32_t s = cpu_state.ea_seg;
    x87::merge_status();
    fpu_operand_write16(s, off, c.fpu_control);
    fpu_operand_write16(s, off + 2, c.fpu_status);
    uint8_t tags = 0;
    for (uint32_t i = 0; i < 8; i++)
        if (c.fpu_tag[i] != x87::TAG_EMPTY) tags |= uint8_t(1u << i);
    fpu_operand_write8(s, off + 4, tags);
    fpu_operand_write32(s, off + 24, c.mxcsr);
    for (uint32_t i = 0; i < 8; i++)
        fpu_operand_write80(s, off + 32 + 16 * i, x87::st(i));
    for (uint32_t j = 0; j < 8; j++) {
        fpu_operand_write64(s, off + 160 + 16 * j, c.xmm[j].q[0]);
        fpu_operand_write64(s, off + 168 + 16 * j, c.xmm[j].q[1]);
    }
}

// The abridged tags can only say valid (0) or empty (3); the MMX-mode flag,
// the soft-float flags and the operand pointer stay as they are.
void FXRSTOR(uint32_t off) {
    CpuState &c = cpu_state;
    const uint32_t s = cpu_state.ea_seg;
    x87::load_control(fpu_operand_read16(s, off));
    c.fpu_status = fpu_operand_read16(s, off + 2);
    const uint8_t tags = fpu_operand_read8(s, off + 4);
    for (uint32_t i = 0; i < 8; i++)
        c.fpu_tag[i] = (tags >> i & 1) ? x87::TAG_VALID : x87::TAG_EMPTY;
    c.fpu_top = (c.fpu_status >> 11) & 7;
    c.mxcsr = fpu_operand_read32(s, off + 24);
    for (uint32_t i = 0; i < 8; i++) {
        const Float80 v = fpu_operand_read80(s, off + 32 + 16 * i);
        x87::st(i).significand = v.significand;
        x87::st(i).sign_exponent = v.sign_exponent;
    }
    for (uint32_t j = 0; j < 8; j++) {
        c.xmm[j].q[0] = fpu_operand_read64(s, off + 160 + 16 * j);
        c.xmm[j].q[1] = fpu_operand_read64(s, off + 168 + 16 * j);
    }
}

// #NM before any address decode; the clocks are already charged.
void check_device_available() {
    if (cpu_state.cr0 & (CR0_EM | CR0_TS)) exception(EXC_NM, 0);
}

} // namespace

// No #MF test, no CPUID, CR4 or alignment test; only FXSAVE and FXRSTOR look
// at CR0. Forms without a meaning are #UD with nothing changed: the register
// forms of /0-/3 (no memory operand) after the ModR/M fetch, and the memory
// forms of /4-/6 (XSAVE, XRSTOR, XSAVEOPT on processors this machine does
// not model) after their address bytes are consumed.
void Grp15() {
    cpu_state.remain_clock -= kGroupClocks;
    const uint32_t modrm = cpu_fetch_b();
    const uint32_t reg = reg_field(modrm);
    if (reg <= 3 && is_register(modrm)) invalid_form();
    if (reg >= 4 && reg <= 6 && !is_register(modrm)) {
        cpu_ea(modrm);
        invalid_form();
    }
    switch (reg) {
    case 0:
        check_device_available();
        FXSAVE(cpu_ea(modrm));
        break;
    case 1:
        check_device_available();
        FXRSTOR(cpu_ea(modrm));
        break;
    case 2: LDMXCSR(cpu_ea(modrm)); break;
    case 3: STMXCSR(cpu_ea(modrm)); break;
    case 4: Grp15_nop4(); break;
    case 5: LFENCE(); break;
    case 6: MFENCE(); break;
    default: SFENCE_CLFLUSH(modrm); break;
    }
}
