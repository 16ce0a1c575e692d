// Temporary bodies of the boards the catalogue reaches before they are
// built: the PC-9801-118 family and the Sound Blaster 16. Each board's own
// module replaces its lines; until then the boards answer as if absent, and
// their records ride in "FMBOARD" as they stand.
#include "machine/statsave.h"
#include "sound/board118.h"
#include "sound/cs4231.h"
#include "sound/sb16.h"

Ct1741State ct1741;

void board118_reset(const MachineConfig &) {}
void board118_bind() {}
void board118_unbind() {}

void sb16_reset(const MachineConfig &) {}
void sb16_bind() {}
void sb16_unbind() {}
void sb16_after_load() {}

void cs4231_reset() {}
