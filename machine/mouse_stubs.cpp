// Temporary bodies until the bus mouse lands; the real module replaces this file.
#include "machine/mouse.h"

void mouse_reset(const MachineConfig &) {}
void mouse_bind() {}
void mouse_sync_host() {}
