// Temporary bodies until the PC-9861K board lands; the real module replaces this file.
#include "machine/pc9861k.h"

void pc9861k_reset(const MachineConfig &) {}
void pc9861k_bind() {}
void pc9861k_init() {}
void pc9861k_term() {}
