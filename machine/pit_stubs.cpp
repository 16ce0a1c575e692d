// Temporary bodies until the interval timer lands; the real module replaces this file.
#include "machine/pit.h"

void pit_reset(const MachineConfig &) {}
void pit_bind() {}
