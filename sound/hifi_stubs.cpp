// Stand-in bodies for the parts of the high-accuracy OPNA engine not built
// yet: the SSG, ADPCM and rhythm units (sound/hifi_units.h), their volume
// calls, the rhythm sample loader and the engine's state record. The engine
// core and its FM part are real (sound/hifi_opna.cpp); with these bodies the
// engine renders FM only, loads no rhythm and exports no state.
#include "sound/hifi.h"
#include "sound/hifi_units.h"

void hifi_units_construct(HifiOpna *) {}
void hifi_units_init(HifiOpna *) {}
void hifi_units_reset(HifiOpna *) {}
void hifi_units_release(HifiOpna *) {}
void hifi_ssg_set_clock(HifiOpna *, uint32_t, uint32_t) {}
void hifi_ssg_set_reg(HifiOpna *, uint32_t, uint8_t) {}
void hifi_rhythm_set_reg(HifiOpna *, uint32_t, uint8_t) {}
void hifi_adpcm_set_reg(HifiOpna *, uint32_t, uint8_t) {}
void hifi_ssg_mix(HifiOpna *, int32_t *, uint32_t) {}
void hifi_adpcm_mix(HifiOpna *, int32_t *, uint32_t) {}
void hifi_rhythm_mix(HifiOpna *, int32_t *, uint32_t) {}

bool hifi_load_rhythm(HifiOpna *, const char *) {
    return false;
}
void hifi_export_state(HifiOpna *, uint8_t *) {}
void hifi_import_state(HifiOpna *, const uint8_t *) {}
void hifi_set_psg_volume(HifiOpna *, int32_t) {}
void hifi_set_adpcm_volume(HifiOpna *, int32_t) {}
void hifi_set_rhythm_volume(HifiOpna *, int32_t) {}
