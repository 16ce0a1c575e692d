#pragma once
// The high-accuracy OPNA engine as the chip front end drives it: one engine
// object per chip holding FM, SSG, rhythm and ADPCM together, used only
// through these flat calls (the engine object: sound/hifi_opna.h).
#include <cstddef>
#include <cstdint>

class HifiOpna;

// Bytes of the engine's state record.
inline constexpr size_t kHifiStateSize = 266536;

HifiOpna *hifi_create();
void hifi_destroy(HifiOpna *engine);
// Chip clock in Hz (the board's 7,987,200; the chip halves it) and output
// rate.
void hifi_init(HifiOpna *engine, uint32_t clock, uint32_t rate);
void hifi_reset(HifiOpna *engine);
// Loads the rhythm samples from `folder` (ending in "/"); false when they
// are missing or bad (the rhythm then stays silent).
bool hifi_load_rhythm(HifiOpna *engine, const char *folder);
// The same after a state load: the files are not in the saved record, and a
// hit sounding at the save goes on from where it was.
bool hifi_reload_rhythm(HifiOpna *engine, const char *folder);
// Register 000h-0FFh bank 0, 100h-1FFh bank 1.
void hifi_set_reg(HifiOpna *engine, uint32_t reg, uint8_t value);
// `writes` (given `user`) replays registers the engine may hold already, as
// the bind after a state load does into an engine that imported its record:
// an operator whose parameters the writes left as they were keeps its
// prepared steps, so that the load recomputes nothing the run that never
// stopped would not, and a save right after it writes the record it loaded.
void hifi_replay_regs(HifiOpna *engine, void (*writes)(void *user), void *user);
// Stream renderer (the engine is the user value).
void hifi_mix(void *engine, int32_t *pcm, uint32_t frames);
// kHifiStateSize bytes out of and back into the engine (layout:
// sound/hifi_state.h). The rhythm keeps the samples the engine holds; load
// them again after an import. An import keeps the engine's output rate:
// what a record saved at another rate derived from it is derived again. A
// record the engine could not have written (ADPCM memory mask or layout,
// rates, channel values) is refused: the engine is then reset and the
// result is false.
void hifi_export_state(HifiOpna *engine, uint8_t *record);
bool hifi_import_state(HifiOpna *engine, const uint8_t *record);
// Whether hifi_import_state would take the record.
bool hifi_state_ok(const uint8_t *record);

// Levels in whole decibels, capped at +20 dB. The engine must be non-null.
// FM 16384 x 10^(dB / 40) and ADPCM 65536 x 10^(dB / 40), silent below
// -191 dB; SSG 5461 x 10^(dB / 40) at its loudest level; rhythm 2/3 step of
// attenuation per dB, silent from -192 dB.
void hifi_set_fm_volume(HifiOpna *engine, int32_t db);
void hifi_set_psg_volume(HifiOpna *engine, int32_t db);
void hifi_set_adpcm_volume(HifiOpna *engine, int32_t db);
void hifi_set_rhythm_volume(HifiOpna *engine, int32_t db);
