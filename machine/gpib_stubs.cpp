// Temporary bodies until the GP-IB board lands; the real module replaces this file.
#include "machine/gpib.h"

void gpib_reset(const MachineConfig &) {}
void gpib_bind() {}
void gpib_term() {}
