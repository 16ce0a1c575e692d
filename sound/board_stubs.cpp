// Temporary bodies of the boards the catalogue reaches before they are
<<<<<<< HEAD
// built: the PCM86, the PC-9801-14, the AMD-98, the PC-9801-118 family and
// the Sound Blaster 16. Each board's own module replaces its lines; until
// then the boards answer as if absent, and their records ride in "FMBOARD"
// as they stand.
=======
// built: the PC-9801-14, the AMD-98, the PC-9801-118 family, the
// Sound Blaster 16 and the classic OPL chips. Each board's own module
// replaces its lines; until then the boards answer as if absent, and their
// records ride in "FMBOARD" as they stand.
>>>>>>> sd6
#include "machine/statsave.h"
#include "sound/amd98.h"
#include "sound/board118.h"
#include "sound/board14.h"
#include "sound/cs4231.h"
<<<<<<< HEAD
#include "sound/pcm86.h"
=======
#include "sound/opl.h"
>>>>>>> sd6
#include "sound/sb16.h"

Tms3631State board14;
Ct1741State ct1741;

void board14_reset(const MachineConfig &, bool) {}
void board14_bind() {}
void board14_unbind() {}
void board14_restore_keys() {}

void amd98_reset(const MachineConfig &) {}
void amd98_bind() {}
void amd98_unbind() {}
int amd98_save_state(StatsaveHandle *) { return 0; }
int amd98_load_state(StatsaveHandle *) { return 0; }

void board118_reset(const MachineConfig &) {}
void board118_bind() {}
void board118_unbind() {}

void sb16_reset(const MachineConfig &) {}
void sb16_bind() {}
void sb16_unbind() {}
void sb16_after_load() {}

void cs4231_reset() {}
