// Temporary bodies of the sound chips and boards that are not built yet;
// each chip's own module replaces its lines.
#include "sound/cs4231.h"
#include "sound/sound.h"

Cs4231State cs4231;

void cs4231_set_rate(uint32_t) {}
void ct1741_set_rate(uint32_t) {}
void cs4231_config_port_write(uint16_t, uint8_t) {}
uint8_t cs4231_config_port_read(uint16_t) { return 0xFF; }
void cs4231_ext_port_write(uint16_t, uint8_t) {}
uint8_t cs4231_ext_port_read(uint16_t) { return 0xFF; }
