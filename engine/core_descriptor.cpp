// The constant core record and the firmware table.
#include "engine/core_descriptor.h"

#include <algorithm>
#include <cstring>

#include "engine/media_bays.h"
#include "engine/option_table.h"

// The host lists these for the user; the readers of the files look for
// them by name in the firmware folder and never consult this table.
const FirmwareDef firmware_table[FIRMWARE_COUNT] = {
    {"bios.rom", "PC-98 System BIOS",
     "Optional real NEC PC-98 BIOS ROM (96 KB). Built-in HLE BIOS is used when absent.", "bios", 0},
    {"itf.rom", "ITF Boot ROM", "Optional real NEC ITF ROM (32 KB).", "bios", 0},
    {"sound.rom", "Sound BIOS ROM", "Optional real PC-9801-26K/86/118 Sound BIOS ROM (16 KB).", "bios", 0},
    {"font.bmp", "PC-98 CGROM Font (BMP)",
     "Optional 2048x2048 1-bit PC-98 font bitmap. Bundled Japanese font is used when absent.", "font", 0},
    {"font.rom", "PC-98 CGROM Font (ROM)", "Optional V98/Anex86 font ROM (288 KB).", "font", 0},
    {"2608_bd.wav", "YM2608 Rhythm: Bass Drum", "Optional OPNA rhythm sample.", "audio", 0},
    {"2608_sd.wav", "YM2608 Rhythm: Snare", "Optional OPNA rhythm sample.", "audio", 0},
    {"2608_top.wav", "YM2608 Rhythm: Top Cymbal", "Optional OPNA rhythm sample.", "audio", 0},
    {"2608_hh.wav", "YM2608 Rhythm: Hi-Hat", "Optional OPNA rhythm sample.", "audio", 0},
    {"2608_tom.wav", "YM2608 Rhythm: Tom", "Optional OPNA rhythm sample.", "audio", 0},
    {"2608_rim.wav", "YM2608 Rhythm: Rim Shot", "Optional OPNA rhythm sample.", "audio", 0},
};

namespace {

// Designated initialisers must follow the declaration order of CoreDescriptor, so a moved field
// fails to compile. A field left out still compiles and becomes null or zero, and two slots of the
// same signature, such as session_start and session_step_frame, can be swapped unnoticed. Each
// table goes out as a bare pointer plus a count, so the two must change together.
constexpr CoreDescriptor pc98_core = {
    .version = 1,
    .core_id = "pc98",
    .display_name = "NEC PC-98 (Tovrik)",
    .version_text = core_version_text,
    .fps = 19660800.0 / 348448.0, // the 24 kHz display timing's frame; a session reports the current one
    .aspect = 4.0 / 3.0,
    .media_bays = media_bay_table,
    .media_bay_count = MEDIA_BAY_TABLE_ROWS,
    .firmware = firmware_table,
    .firmware_count = FIRMWARE_COUNT,
    .options = option_table,
    .option_count = OPTION_COUNT,
    .options_schema_json = options_schema_json,
    .media_inspect_game = media_inspect_game,
    .session_create = session_create,
    .session_start = session_start,
    .session_stop = session_stop,
    .session_destroy = session_destroy,
    .session_reset = session_reset,
    .session_set_paused = session_set_paused,
    .session_set_speed = session_set_speed,
    .session_step_frame = session_step_frame,
    .session_advance = session_advance,
    .session_get_video = session_get_video,
    .session_get_audio_format = session_get_audio_format,
    .session_read_audio = session_read_audio,
    .session_input = session_input,
    .session_release_input = session_release_input,
    .session_insert_media = session_insert_media,
    .session_eject_media = session_eject_media,
    .session_set_write_protect = session_set_write_protect,
    .session_list_bays = session_list_bays,
    .session_media_state_json = session_media_state_json,
    .session_set_value = session_set_value,
    .session_get_option = session_get_option,
    .session_set_volume = session_set_volume,
    .session_set_mute = session_set_mute,
    .session_save_state = session_save_state,
    .session_load_state = session_load_state,
    .session_copy_video = session_copy_video,
    .session_info_json = session_info_json,
    .session_get_text_hook = session_get_text_hook,
    .session_last_error = session_last_error,
};

} // namespace

// The record is constant-initialised with static storage, so the pointer is valid even during
// other static initialisers, is the same on each call and is not the caller's to free.
const CoreDescriptor *core_descriptor() {
    return &pc98_core;
}

// The result tells a caller whether the text fitted: a value of size or more means it was cut.
// With "pc98" and size 3 the buffer gets "pc" and a NUL, and 4 comes back. A null buffer or zero
// size just measures; result + 1 bytes then hold the whole text. The cut counts bytes and can
// split a multibyte character.
uint32_t text_result_copy(std::string_view text, char *buffer, uint32_t size) {
    // Clamped while still size_t, since narrowing first would wrap a huge length. The cap of
    // 0xFFFFFFFE keeps a length from reading as CORE_FAILED and lets length + 1 fit in 32 bits.
    const auto length = static_cast<uint32_t>(std::min<size_t>(text.size(), CORE_FAILED - 1));
    if (buffer && size) {
        // The non-zero size checked above keeps size - 1 from wrapping.
        const uint32_t copied = std::min(length, size - 1);
        // An empty view may carry a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (copied) std::memcpy(buffer, text.data(), copied);
        // Also reached when nothing was copied, so empty text still leaves a terminated buffer.
        buffer[copied] = '\0';
    }
    return length;
}
