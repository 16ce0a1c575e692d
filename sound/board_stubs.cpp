// Temporary bodies of the boards the catalogue reaches before they are
// built: the Sound Blaster 16. Its own module replaces these lines; until
// then the board answers as if absent, and its record rides in "FMBOARD" as
// it stands.
#include "machine/statsave.h"
#include "sound/sb16.h"

Ct1741State ct1741;

void sb16_reset(const MachineConfig &) {}
void sb16_bind() {}
void sb16_unbind() {}
void sb16_after_load() {}
