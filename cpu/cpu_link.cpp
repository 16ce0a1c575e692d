// The bus's door into the CPU (bus/cpu_link.h): what it declares and the
// CPU's headers do not.
#include "bus/cpu_link.h"

#include "cpu/exec.h"
#include "cpu/paging.h"

void cpu_link_a20_changed() {
    cpu_flat_pages_drop();
}
