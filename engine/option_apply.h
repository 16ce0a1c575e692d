#pragma once
// Option values to machine configuration. options_apply is the only writer of
// option values into machine_config and into the session fields the options
// control; the small value parsers live here too.
#include <cstddef>
#include <cstdint>
#include <string>

struct Pc98Session;
class HifiOpna;

// Refuses (false, with a log line, nothing stored) a key the option table
// does not know. Stores value under key in the session's option map (a
// number as the value in effect: clamped to the row's range), then, when
// the session owns the machine (it is active_session), performs the key's
// action: machine_config fields, session fields, the CPU preset, the text
// hook. live (the session's machine-active flag) adds the effects on the
// running machine: redraws and sound volumes. A session that has lost the
// machine only keeps the value in its map. Unknown choices, out-of-range
// numbers (clamped) and malformed hex lists are absorbed;
// numbers spelled "nan" or "inf" change nothing. Takes the session's
// records_mutex for the map, so the caller must not hold it; session_mutex is
// the caller's.
bool options_apply(Pc98Session *session, const char *key, const char *value, bool live);
// A key as a log line shows it: at most 64 bytes.
std::string option_key_for_log(const char *key);

// The creation order: "dip_switches" first, so the three DIP options always
// decide their bits, then every other key of the option table that the map
// holds, once, in table order. Keys outside the table have no action.
void options_apply_all(Pc98Session *session, bool live);

// True for "1", "on", "yes" and "true" in any case; false for null and
// everything else.
bool options_parse_bool(const char *text);

// Reads up to count hex numbers separated by blanks or commas into
// destination (low 8 bits each; an optional sign and "0x"). A non-hex
// character ends the list; bytes it does not reach keep their values.
void options_parse_hex_bytes(const char *text, uint8_t *destination, size_t count);

// Accelerator model code of a "wab_type" choice (5Bh, the Xe10, for others).
uint16_t options_wab_type(const char *text);
// SoundBoardId of a "sound_board" choice (04h, the PC-9801-86, for others).
uint8_t options_sound_board_id(const char *text);
// Preset number of a "cpu_feature" choice (0, keep the identity, for others).
uint32_t options_cpu_preset(const char *text);
// The level in whole decibels the high-accuracy OPNA engine takes for a
// volume of 0..128: trunc((v / 128)^0.12 x 212 - 192), so 128 is +20 dB.
int32_t options_hifi_level(uint32_t volume);

// The text with A-Z turned into a-z; null gives the empty text.
std::string text_lower_copy(const char *text);

// The operations of the running machine an option change reaches. They point
// at the machine, display and sound modules; tests put recorders in their place.
struct OptionLiveOps {
    void (*apply_cpu_preset)(uint32_t preset);
    void (*gdc_update_kac_mode)();
    void (*screen_force_redraw)();
    void (*palette_setup_lcd)();
    void (*beep_set_volume)(uint8_t volume);
    void (*classic_fm_set_volume)(uint32_t volume);
    void (*classic_opl_set_volume)(uint32_t volume);
    void (*classic_ssg_set_volume)(uint32_t volume);
    void (*adpcm_set_volume)(uint32_t volume);
    void (*pcm86_set_volume)(uint32_t volume);
    void (*rhythm_set_volume)(uint32_t volume);
    HifiOpna *(*opna_hifi_engine)(uint32_t chip);
    void (*hifi_set_fm_volume)(HifiOpna *engine, int32_t db);
    void (*hifi_set_psg_volume)(HifiOpna *engine, int32_t db);
    void (*hifi_set_adpcm_volume)(HifiOpna *engine, int32_t db);
    void (*hifi_set_rhythm_volume)(HifiOpna *engine, int32_t db);
};
extern OptionLiveOps option_live_ops;
