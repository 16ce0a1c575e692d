// Temporary bodies of the boards the catalogue reaches before they are
// built: the PC-9801-14 and the AMD-98. Each board's own module replaces
// its lines; until then the boards answer as if absent, and their records
// ride in "FMBOARD" as they stand.
#include "machine/statsave.h"
#include "sound/amd98.h"
#include "sound/board14.h"

Tms3631State board14;

void board14_reset(const MachineConfig &, bool) {}
void board14_bind() {}
void board14_unbind() {}
void board14_restore_keys() {}

void amd98_reset(const MachineConfig &) {}
void amd98_bind() {}
void amd98_unbind() {}
int amd98_save_state(StatsaveHandle *) { return 0; }
int amd98_load_state(StatsaveHandle *) { return 0; }

