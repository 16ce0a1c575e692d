// Stand-in for the task-register load until the task-switch module brings
// the real one (a strong definition there replaces this weak one): LTR stops
// the machine through cpu_panic rather than load a TSS half-checked.
#include <cstdint>

#include "cpu/exec.h"

__attribute__((weak)) void cpu_load_tr(uint16_t selector) {
    cpu_panic("cpu_load_tr: not implemented yet (%04x)", selector);
}
