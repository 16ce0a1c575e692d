// Temporary bodies of the sound chips and boards that are not built yet;
// each chip's own module replaces its lines.
#include "sound/sound.h"

void tms3631_init_frequency_table(uint32_t) {}
void tms3631_init_volume_table(const uint8_t[6]) {}
void amd98_init(uint32_t) {}
void amd98_release() {}
