// A machine without a numeric coprocessor. The x87 escapes decode their
// operand (so the instruction length is right) and then do what a bare 386
// or 486SX bus does: trap to #NM when CR0.EM or CR0.TS asks for emulation,
// otherwise nothing answers and the instruction has no effect. That is what
// the classic probe (FNINIT; FNSTSW to a preset word) relies on to find no
// FPU. 0F AE and the SIMD escapes stay #UD.
#include "cpu/access.h"
#include "cpu/ea.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "fpu_simd/fpu.h"

#include <cstring>

namespace {

void ESC_nofpu() {
    cpu_state.remain_clock -= 2;
    const uint32_t modrm = cpu_fetch_b();
    if (cpu_state.cr0 & (CR0_EM | CR0_TS)) exception(EXC_NM, 0);
    if (modrm < 0xC0) cpu_ea(modrm);
}

} // namespace

void fpu_initialize(uint32_t reset) {
    for (int row = 0; row < 2; row++) {
        for (int op = 0xD8; op <= 0xDF; op++)
            opcode_table[row][op] = ESC_nofpu;
        opcode_table_0f[row][0xAE] = cpu_undefined_opcode;
    }
    if (reset) {
        cpu_state.fpu_control = 0x037F;
        cpu_state.fpu_status = 0;
        cpu_state.fpu_top = 0;
        for (auto &tag : cpu_state.fpu_tag)
            tag = 3;
        std::memset(cpu_state.fpu_reg, 0, sizeof cpu_state.fpu_reg);
        cpu_state.fpu_control_state = 0;
        cpu_state.fpu_round = 0;
        cpu_state.mmx_mode = 0;
    }
}

void fpu_state_load_fixup() {}

void FWAIT() {
    if ((cpu_state.cr0 & (CR0_MP | CR0_TS)) == (CR0_MP | CR0_TS)) exception(EXC_NM, 0);
}
