// Temporary bodies of the boards the catalogue reaches before they are
// built: the PCM86, the PC-9801-14, the AMD-98 and the PC-9801-118 family.
// Each board's own module replaces its lines; until then the boards answer
// as if absent, and their records ride in "FMBOARD" as they stand.
#include "machine/statsave.h"
#include "sound/amd98.h"
#include "sound/board118.h"
#include "sound/board14.h"
#include "sound/cs4231.h"
#include "sound/pcm86.h"

Pcm86State pcm86;
Tms3631State board14;

void pcm86_reset() {}
void pcm86_set_jumper(uint8_t) {}
void pcm86_bind() {}
void pcm86_unbind() {}
void pcm86_update_volume() {}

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

void cs4231_reset() {}
