// TEMPORARY: do-nothing bodies of the key state entry points. Delete this
// file when the key state module lands.
#include "engine/session_pending.h"

void keystat_init() {}
void keystat_release_all() {}
void keystat_host_key(uint8_t) {}
