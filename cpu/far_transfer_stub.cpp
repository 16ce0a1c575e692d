// Stand-in for the protected-mode far transfers until that path is built:
// the machine stops through cpu_panic rather than transfer wrongly. Replaced
// by the real routines.
#include "cpu/exec.h"
#include "cpu/far_transfer.h"

void cpu_far_jmp_pm(uint16_t selector, uint32_t offset) {
    cpu_panic("far JMP: protected mode not implemented yet (%04x:%08x)", selector, offset);
}
void cpu_far_call_pm(uint16_t selector, uint32_t offset) {
    cpu_panic("far CALL: protected mode not implemented yet (%04x:%08x)", selector, offset);
}
void cpu_far_ret_pm(uint32_t release) {
    cpu_panic("far RET: protected mode not implemented yet (release %u)", release);
}
void IRET_pm() {
    cpu_panic("IRET: protected mode not implemented yet");
}
