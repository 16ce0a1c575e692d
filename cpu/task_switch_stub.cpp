// Stand-in for the hardware task switch until it is built: a task gate or
// TSS transfer stops the machine through cpu_panic rather than switch
// wrongly. Replaced by the real routine.
#include "cpu/exec.h"
#include "cpu/task.h"

void task_switch(SelectorInfo *task, int kind) {
    cpu_panic("task_switch: not implemented yet (%04x kind %d)", task->selector, kind);
}
