// Stand-in for protected-mode interrupt delivery (IDT gates, privilege and
// stack switches, task gates) until that path is built; the machine stops
// through cpu_panic rather than deliver wrongly. Replaced by the real path.
#include "cpu/exception.h"
#include "cpu/exec.h"

void interrupt_protected(uint32_t vector, int kind, int has_error_code, uint32_t error_code) {
    cpu_panic("interrupt: protected mode not implemented yet (vector %02x kind %d code %d:%x)", vector, kind,
              has_error_code, error_code);
}
