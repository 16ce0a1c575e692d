// Temporary bodies of the sound chips and boards that are not built yet;
// each chip's own module replaces its lines.
#include "sound/cs4231.h"
#include "sound/sound.h"

Cs4231State cs4231;

void tms3631_init_frequency_table(uint32_t) {}
void tms3631_init_volume_table(const uint8_t[6]) {}
void pcm86_set_rate(uint32_t) {}
void pcm86_set_volume(uint32_t) {}
void pcm86_change_clock(uint32_t) {}
void cs4231_set_rate(uint32_t) {}
void amd98_init(uint32_t) {}
void amd98_release() {}
void cs4231_config_port_write(uint16_t, uint8_t) {}
uint8_t cs4231_config_port_read(uint16_t) { return 0xFF; }
void cs4231_ext_port_write(uint16_t, uint8_t) {}
uint8_t cs4231_ext_port_read(uint16_t) { return 0xFF; }
