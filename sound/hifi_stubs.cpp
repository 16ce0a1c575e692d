// Stand-in bodies of the high-accuracy OPNA engine until it is built: no
// engine is ever created, so every chip runs on the classic units' state
// and renders nothing while `fm_engine` selects this engine.
#include "sound/hifi.h"

HifiOpna *hifi_create() {
    return nullptr;
}
void hifi_destroy(HifiOpna *) {}
void hifi_init(HifiOpna *, uint32_t, uint32_t) {}
void hifi_reset(HifiOpna *) {}
bool hifi_load_rhythm(HifiOpna *, const char *) {
    return false;
}
void hifi_set_reg(HifiOpna *, uint32_t, uint8_t) {}
void hifi_mix(void *, int32_t *, uint32_t) {}
void hifi_export_state(HifiOpna *, uint8_t *) {}
void hifi_import_state(HifiOpna *, const uint8_t *) {}
void hifi_set_fm_volume(HifiOpna *, int32_t) {}
void hifi_set_psg_volume(HifiOpna *, int32_t) {}
void hifi_set_adpcm_volume(HifiOpna *, int32_t) {}
void hifi_set_rhythm_volume(HifiOpna *, int32_t) {}
