// Temporary bodies until the key state module lands; the real module replaces this file.
#include "machine/keystat.h"

void keystat_init() {}
void keystat_repeat_tick() {}
void keystat_release_all() {}
void keystat_host_key(uint8_t) {}
