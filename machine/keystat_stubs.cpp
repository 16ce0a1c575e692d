// Temporary bodies until the key state module lands; the real module replaces this file.
#include "machine/keystat.h"

void keystat_init() {}
void keystat_repeat_tick() {}
