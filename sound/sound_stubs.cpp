// Temporary bodies of the sound chips and boards that are not built yet;
// each chip's own module replaces its lines.
#include "sound/sound.h"

void ct1741_set_rate(uint32_t) {}
