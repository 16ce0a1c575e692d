// The bus's door into the CPU (bus/cpu_link.h): what it declares and the
// CPU's headers do not.
#include "bus/cpu_link.h"

#include "cpu/exec.h"
#include "cpu/paging.h"

void cpu_link_drop_code_window() {
    cpu_code_window_drop();
}
