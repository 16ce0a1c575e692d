// Temporary bodies until the DMA controller lands; the real module replaces this file.
#include "machine/dmac.h"

void dmac_reset(const MachineConfig &) {}
void dmac_bind() {}
