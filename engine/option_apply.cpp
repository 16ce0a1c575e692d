// Option apply, its value parsers, and the set/get option callbacks.
#include "engine/option_apply.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

#include "display/display.h"
#include "display/geometry.h"
#include "engine/core_descriptor.h"
#include "engine/option_table.h"
#include "engine/session.h"
#include "engine/text_hook.h"
#include "util/file.h"
#include "core/machine_config.h"
#include "machine/pccore.h"
#include "util/text.h"
#include "sound/opna.h"
#include "sound/sound.h"

OptionLiveOps option_live_ops = {
    .apply_cpu_preset = pccore_apply_cpu_preset,
    .gdc_update_kac_mode = gdc_update_kac_mode,
    .screen_force_redraw = screen_force_redraw,
    .palette_setup_lcd = palette_setup_lcd,
    .beep_set_volume = beep_set_volume,
    .classic_fm_set_volume = classic_fm_set_volume,
    .classic_opl_set_volume = classic_opl_set_volume,
    .classic_ssg_set_volume = classic_ssg_set_volume,
    .adpcm_set_volume = adpcm_set_volume,
    .pcm86_set_volume = pcm86_set_volume,
    .rhythm_set_volume = rhythm_set_volume,
    .opna_hifi_engine = opna_hifi_engine,
    .hifi_set_fm_volume = hifi_set_fm_volume,
    .hifi_set_psg_volume = hifi_set_psg_volume,
    .hifi_set_adpcm_volume = hifi_set_adpcm_volume,
    .hifi_set_rhythm_volume = hifi_set_rhythm_volume,
};

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool starts_with_nocase(const char *text, const char *word) {
    for (; *word; ++text, ++word)
        if ((*text | 0x20) != *word) return false;
    return true;
}

// Digits of the given base from p, saturating at the 64-bit limits; p is
// left on the first other character.
int64_t read_digits(const char *&p, int base, bool negative) {
    uint64_t magnitude = 0;
    bool overflow = false;
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (int d; (d = hex_digit(*p)) >= 0 && d < base; ++p) {
        if (overflow) continue;
        if (magnitude > (limit - uint64_t(d)) / uint64_t(base)) {
            overflow = true;
            magnitude = limit;
        } else {
            magnitude = magnitude * uint64_t(base) + uint64_t(d);
        }
    }
    if (!negative) return int64_t(magnitude);
    return magnitude == limit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
}

// A decimal option value: leading blanks, an optional sign, digits up to the
// first other character; no digits reads as 0. A host that hands over a
// float spelling "nan" or "inf" gets nothing applied rather than 0.
std::optional<int64_t> parse_decimal(const char *text) {
    const char *p = text;
    while (is_blank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (starts_with_nocase(p, "nan") || starts_with_nocase(p, "inf")) return std::nullopt;
    return read_digits(p, 10, negative);
}

// What one apply works on. config is written only by the session that owns
// the machine; the action table below is reached only then.
struct ApplyCall {
    Pc98Session &session;
    MachineConfig &config;
    std::string_view value;
    bool live;

    bool flag() const { return options_parse_bool(value.data()); }

    // The value clamped to lo..hi into field; false (and field untouched)
    // for a rejected number.
    template <typename T> bool clamp_into(T &field, int64_t lo, int64_t hi) const {
        const std::optional<int64_t> number = parse_decimal(value.data());
        if (!number) return false;
        field = static_cast<T>(std::clamp(*number, lo, hi));
        return true;
    }
};

using ApplyFn = void (*)(const ApplyCall &);

struct ApplyRow {
    const char *key;
    ApplyFn apply;
};

template <auto Field> void set_flag(const ApplyCall &c) {
    c.config.*Field = c.flag() ? 1 : 0;
}

template <auto Field, int64_t Lo, int64_t Hi> void set_number(const ApplyCall &c) {
    c.clamp_into(c.config.*Field, Lo, Hi);
}

// Jumper bytes, switch bytes and wait tables: hex byte lists over the whole field.
template <auto Field> void set_hex_bytes(const ApplyCall &c) {
    auto &field = c.config.*Field;
    options_parse_hex_bytes(c.value.data(), reinterpret_cast<uint8_t *>(&field), sizeof field);
}

void ignore(const ApplyCall &) {}

void redraw_when_live(const ApplyCall &c) {
    if (c.live) option_live_ops.screen_force_redraw();
}

// A source volume, 0..128. While live, the classic units take the plain
// value and the high-accuracy engine of the first OPNA chip, when it has
// one, the decibel level (Hifi may be null: no such level).
template <auto Field, auto Hifi, auto... Classic> void set_source_volume(const ApplyCall &c) {
    if (!c.clamp_into(c.config.*Field, 0, 128) || !c.live) return;
    const uint8_t volume = c.config.*Field;
    (..., (option_live_ops.*Classic)(volume));
    if constexpr (!std::is_null_pointer_v<decltype(Hifi)>) {
        if (HifiOpna *engine = option_live_ops.opna_hifi_engine(0))
            (option_live_ops.*Hifi)(engine, options_hifi_level(volume));
    }
}

constexpr uint8_t kSw2GdcClock = 0x80;  // SW2 bit 7: GDC at 2.5 MHz when set
constexpr uint8_t kSw2TextLines = 0x08; // SW2 bit 3: 20 text lines when set
constexpr uint8_t kSw1Bit0 = 0x01;      // SW1 bit 0: always cleared by the 31 kHz option

void set_sw2_bit(const ApplyCall &c, uint8_t bit) {
    // The switch reads "on" (the option true) when its bit is clear.
    if (c.flag()) {
        c.config.dip_sw[1] &= uint8_t(~bit);
    } else {
        c.config.dip_sw[1] |= bit;
    }
}

constexpr uint8_t kDefaultMemSwitches[8] = {0x48, 0x05, 0x04, 0x00, 0x01, 0x00, 0x00, 0x6E};

// One action per option, in table order.
constexpr ApplyRow apply_rows[] = {
    {"pc_model",
     [](const ApplyCall &c) {
         const char *model = c.value == "PC-286" ? "EPSON" : c.value == "PC-9801VM" ? "VM" : "VX";
         text_copy(c.config.model, model, sizeof c.config.model);
     }},
    {"cpu_feature",
     [](const ApplyCall &c) { option_live_ops.apply_cpu_preset(options_cpu_preset(c.value.data())); }},
    {"cpu_base_clock",
     [](const ApplyCall &c) {
         c.config.base_clock = c.value == "1.9968" ? kBaseClock8MHzLine : kBaseClock5MHzLine;
     }},
    {"cpu_multiplier", set_number<&MachineConfig::multiplier, 1, 100>},
    {"emu_speed",
     [](const ApplyCall &c) {
         if (c.clamp_into(c.config.emu_speed, 25, 400)) c.session.speed = float(c.config.emu_speed) / 100.0f;
     }},
    {"async_cpu", set_flag<&MachineConfig::async_cpu>},
    {"async_cpu_level", set_number<&MachineConfig::async_cpu_level, 0, 100>},
    {"timer_fix", set_flag<&MachineConfig::timer_fix>},
    {"winnt_fix", set_flag<&MachineConfig::winnt_fix>},
    {"allow_mov_cs", set_flag<&MachineConfig::allow_mov_cs>},
    {"const_tsc", set_flag<&MachineConfig::const_tsc>},
    {"ram_mb", set_number<&MachineConfig::ram_mb, 0, 1024>},
    // The memory check of the POST counts 8 times faster when set.
    {"fast_memcheck", [](const ApplyCall &c) { c.config.fast_memcheck = c.flag() ? 8 : 1; }},
    {"itf_work", set_flag<&MachineConfig::itf_work>},
    {"use_ram_d", set_flag<&MachineConfig::use_ram_d>},
    {"gdc",
     [](const ApplyCall &c) {
         c.config.gdc = c.value == "uPD72020" ? 1 : 0;
         if (!c.live) return;
         option_live_ops.gdc_update_kac_mode();
         gdc_screen.graph_update |= kGdcUpdateRedrawAll; // both graphics pages redrawn whole
     }},
    {"grcg",
     [](const ApplyCall &c) {
         c.config.grcg = c.value == "none" ? 0 : c.value == "grcg" ? 1 : c.value == "grcg_plus" ? 2 : 3;
     }},
    {"color16", set_flag<&MachineConfig::color16>},
    {"pegc", set_flag<&MachineConfig::pegc>},
    {"gdc_over_80",
     [](const ApplyCall &c) {
         c.config.gdc_over_80 = c.flag() ? 1 : 0;
         if (!c.live) return;
         display_geometry_apply_wide();
         option_live_ops.screen_force_redraw();
     }},
    {"disp_sync", set_flag<&MachineConfig::disp_sync>},
    {"real_palettes", set_flag<&MachineConfig::real_palettes>},
    {"real_palette_timing", set_number<&MachineConfig::real_palette_timing, 0, 64>},
    {"skipline",
     [](const ApplyCall &c) {
         c.config.skipline = c.value == "off" ? 0 : 1;
         // "full" fills the blank lines at full brightness.
         if (c.value != "off" && c.value != "on") c.config.skipline_ratio = 255;
         redraw_when_live(c);
     }},
    {"skipline_ratio",
     [](const ApplyCall &c) {
         if (c.clamp_into(c.config.skipline_ratio, 0, 255)) redraw_when_live(c);
     }},
    {"lcd_mode",
     [](const ApplyCall &c) {
         c.config.lcd_mode = c.value == "normal" ? 1 : c.value == "reverse" ? 3 : 0;
         if (!c.live) return;
         option_live_ops.palette_setup_lcd();
         option_live_ops.screen_force_redraw();
     }},
    {"vram_wait", set_hex_bytes<&MachineConfig::vram_wait>},
    {"aspect_mode",
     [](const ApplyCall &c) {
         c.session.aspect_mode = c.value == "stretch" ? SESSION_ASPECT_STRETCH
                                 : c.value == "1:1"   ? SESSION_ASPECT_1_1
                                                      : SESSION_ASPECT_4_3;
     }},
    {"wab_enable", set_flag<&MachineConfig::wab_enable>},
    {"wab_type", [](const ApplyCall &c) { c.config.wab_type = options_wab_type(c.value.data()); }},
    {"wab_fake_cursor", set_flag<&MachineConfig::wab_fake_cursor>},
    {"pci_enable", set_flag<&MachineConfig::pci_enable>},
    {"pci_pcmc",
     [](const ApplyCall &c) { c.config.pci_pcmc = c.value == "82441FX"   ? 1
                                                  : c.value == "Wildcat" ? 2
                                                                         : 0; }},
    {"pci_bios32", set_flag<&MachineConfig::pci_bios32>},
    {"sound_board",
     [](const ApplyCall &c) { c.config.sound_board = options_sound_board_id(c.value.data()); }},
    {"fm_engine", [](const ApplyCall &c) { c.config.fm_engine = c.value == "default" ? 0 : 1; }},
    {"sample_rate",
     [](const ApplyCall &c) {
         // The sound pipeline and the rate the host was told are fixed for the
         // session's life: a change on a running machine waits for the next
         // session, which reads it from the option map.
         if (c.live) return;
         const std::optional<int64_t> rate = parse_decimal(c.value.data());
         if (!rate) return;
         switch (*rate) {
         case 11025:
         case 22050:
         case 44100:
         case 48000:
         case 88200:
         case 96000:
             c.config.sample_rate = uint32_t(*rate);
             c.session.sample_rate = uint32_t(*rate);
             break;
         default: break;
         }
     }},
    {"snd118_rom", set_flag<&MachineConfig::snd118_rom>},
    {"jast_sound", ignore},
    {"seek_sound", set_flag<&MachineConfig::seek_sound>},
    {"seek_volume", set_number<&MachineConfig::seek_volume, 0, 100>},
    {"beep_volume",
     [](const ApplyCall &c) {
         if (c.clamp_into(c.config.beep_volume, 0, 3) && c.live)
             option_live_ops.beep_set_volume(c.config.beep_volume);
     }},
    {"beep_no_offset", set_flag<&MachineConfig::beep_no_offset>},
    {"vol_master", set_number<&MachineConfig::vol_master, 0, 100>},
    {"vol_fm", set_source_volume<&MachineConfig::vol_fm, &OptionLiveOps::hifi_set_fm_volume,
                                 &OptionLiveOps::classic_fm_set_volume, &OptionLiveOps::classic_opl_set_volume>},
    {"vol_ssg", set_source_volume<&MachineConfig::vol_ssg, &OptionLiveOps::hifi_set_psg_volume,
                                  &OptionLiveOps::classic_ssg_set_volume>},
    {"vol_adpcm", set_source_volume<&MachineConfig::vol_adpcm, nullptr, &OptionLiveOps::adpcm_set_volume>},
    // The high-accuracy engine's ADPCM follows the PCM level, as it does when
    // the engine is created.
    {"vol_pcm", set_source_volume<&MachineConfig::vol_pcm, &OptionLiveOps::hifi_set_adpcm_volume,
                                  &OptionLiveOps::pcm86_set_volume>},
    {"vol_rhythm", set_source_volume<&MachineConfig::vol_rhythm, &OptionLiveOps::hifi_set_rhythm_volume,
                                     &OptionLiveOps::rhythm_set_volume>},
    {"vol_cdda", set_number<&MachineConfig::vol_cdda, 0, 255>},
    {"vol_midi",
     [](const ApplyCall &c) {
         if (c.clamp_into(c.config.vol_midi, 0, 128)) c.session.midi_volume = c.config.vol_midi;
     }},
    {"spb_reverb_ch", set_number<&MachineConfig::spb_reverb_ch, 0, 3>},
    {"spb_reverb_level", set_number<&MachineConfig::spb_reverb_level, 0, 24>},
    {"snd26_opt", set_hex_bytes<&MachineConfig::snd26_opt>},
    {"snd86_opt", set_hex_bytes<&MachineConfig::snd86_opt>},
    {"spb_opt", set_hex_bytes<&MachineConfig::spb_opt>},
    {"mpu_enable", set_flag<&MachineConfig::mpu_enable>},
    {"mpu_opt", set_hex_bytes<&MachineConfig::mpu_opt>},
    {"mpu_module", ignore},
    {"smpu_enable", set_flag<&MachineConfig::smpu_enable>},
    {"use_fd144", set_flag<&MachineConfig::use_fd144>},
    {"ide_bios", set_flag<&MachineConfig::ide_bios>},
    {"auto_ide_bios", set_flag<&MachineConfig::auto_ide_bios>},
    {"cd_ecc", set_flag<&MachineConfig::cd_ecc>},
    {"cd_data_skip", set_flag<&MachineConfig::cd_data_skip>},
    {"hostdrv_enable", set_flag<&MachineConfig::hostdrv_enable>},
    // Permission bits of the shared folder: 1 read, 7 read, write and delete.
    {"hostdrv_write", [](const ApplyCall &c) { c.config.hostdrv_write = c.flag() ? 7 : 1; }},
    {"dip_gdc_5mhz", [](const ApplyCall &c) { set_sw2_bit(c, kSw2GdcClock); }},
    {"dip_crt_31khz",
     [](const ApplyCall &c) {
         // The session puts the display into 31 kHz mode after every
         // power-on; the switch bit is not how the machine learns of it.
         c.session.crt_31khz = c.flag() ? 1 : 0;
         c.config.dip_sw[0] &= uint8_t(~kSw1Bit0);
     }},
    {"dip_25lines", [](const ApplyCall &c) { set_sw2_bit(c, kSw2TextLines); }},
    {"dip_switches", set_hex_bytes<&MachineConfig::dip_sw>},
    {"mem_switches",
     [](const ApplyCall &c) {
         // The empty text and the raw RAM image of the defaults (each switch
         // byte behind an attribute byte E1h) both mean the defaults.
         const std::string lower = text_lower_copy(c.value.data());
         if (lower.empty() || lower == "e1 48 e1 05 e1 04 e1 00") {
             std::memcpy(c.config.mem_sw, kDefaultMemSwitches, sizeof c.config.mem_sw);
         } else {
             options_parse_hex_bytes(c.value.data(), c.config.mem_sw, sizeof c.config.mem_sw);
         }
     }},
    {"keyboard_layout", [](const ApplyCall &c) { c.session.us_layout = c.value == "us101" ? 1 : 0; }},
    {"swap_roll_keys", [](const ApplyCall &c) { c.session.swap_roll_keys = c.flag() ? 1 : 0; }},
    {"key_repeat", set_flag<&MachineConfig::key_repeat>},
    {"key_repeat_delay", set_number<&MachineConfig::key_repeat_delay, 100, 2000>},
    {"key_repeat_interval", set_number<&MachineConfig::key_repeat_interval, 10, 500>},
    {"joypad_mode", [](const ApplyCall &c) { c.session.pad_mode = c.value; }},
    {"mouse_rapid", set_flag<&MachineConfig::mouse_rapid>},
    {"slow_mouse", set_flag<&MachineConfig::slow_mouse>},
    {"calendar_realtime", set_flag<&MachineConfig::calendar_realtime>},
    {"use_external_bios", set_flag<&MachineConfig::use_external_bios>},
    {"text_hook",
     [](const ApplyCall &c) {
         const bool on = c.flag();
         c.config.text_hook = on ? 1 : 0;
         texthook_state.mode = on ? 1 : 0;
         texthook_set_callback(on ? session_text_hook_sink : nullptr);
     }},
};

static_assert(std::size(apply_rows) == OPTION_COUNT);

const ApplyRow *apply_row(const char *key) {
    for (const ApplyRow &row : apply_rows)
        if (std::strcmp(row.key, key) == 0) return &row;
    return nullptr;
}

struct NamedCode {
    const char *name;
    uint32_t code;
};

uint32_t code_of(const NamedCode *table, size_t count, const char *text, uint32_t fallback) {
    if (!text) return fallback;
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(table[i].name, text) == 0) return table[i].code;
    return fallback;
}

constexpr NamedCode cpu_presets[] = {
    {"Intel 80386", 1},       {"Intel i486SX", 2},      {"Intel i486DX", 3},        {"Intel Pentium", 4},
    {"Intel MMX Pentium", 5}, {"Intel Pentium Pro", 6}, {"Intel Pentium II", 7},    {"Intel Pentium III", 8},
    {"Intel Pentium M", 9},   {"Intel Pentium 4", 10},  {"AMD K6-2", 15},           {"AMD K6-III", 16},
    {"AMD K7 Athlon", 17},    {"AMD K7 Athlon XP", 18}, {"Fenu Processor II", 255},
};

constexpr NamedCode wab_types[] = {
    {"Be", 0x50},         {"Xe", 0x58},          {"Cb", 0x59},
    {"Cf", 0x5A},         {"Cb2", 0x5C},         {"Cx2", 0x5D},
    {"PCI", 0xA0},        {"WAB-S", 0x100},      {"WSN-A2F", 0x101},
    {"WSN-A4F", 0x102},   {"GA-98NBI/C", 0x200}, {"GA-98NBII", 0x201},
    {"GA-98NBIV", 0x202}, {"PC9801-96", 0x60},   {"Auto-Xe10-WAB-S", 0xFFFD},
    {"Xe10", 0x5B},
};


} // namespace

bool options_parse_bool(const char *text) {
    const std::string lower = text_lower_copy(text);
    return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

void options_parse_hex_bytes(const char *text, uint8_t *destination, size_t count) {
    if (!text || !destination || !*text || count == 0) return;
    const char *p = text;
    for (size_t i = 0;; ++i) {
        while (is_blank(*p) || *p == ',')
            ++p;
        if (!*p) return;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
        if (hex_digit(*p) < 0) return;
        destination[i] = static_cast<uint8_t>(read_digits(p, 16, negative));
        if (!*p || i + 1 >= count) return;
    }
}

uint16_t options_wab_type(const char *text) {
    return static_cast<uint16_t>(code_of(wab_types, std::size(wab_types), text, 0x5B));
}

uint8_t options_sound_board_id(const char *text) {
    return fmboard_id_of_option(text);
}

uint32_t options_cpu_preset(const char *text) {
    return code_of(cpu_presets, std::size(cpu_presets), text, 0);
}

int32_t options_hifi_level(uint32_t volume) { return opna_hifi_level(volume); }

std::string text_lower_copy(const char *text) {
    std::string out = text ? text : "";
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string option_key_for_log(const char *key) {
    constexpr size_t kShown = 64;
    const size_t length = strnlen(key, kShown + 1);
    return length > kShown ? std::string(key, kShown) + "..." : std::string(key, length);
}

bool options_apply(Pc98Session *session, const char *key, const char *value, bool live) {
    if (!session || !key || !value) return false;
    const OptionDef *def = option_find(key);
    const ApplyRow *row = apply_row(key);
    if (!def || !row) {
        session_log(session, CORE_LOG_ERROR, "Unknown option key, not stored: " + option_key_for_log(key));
        return false;
    }
    // A number is kept as the value in effect: clamped to its range. One
    // spelled "nan" or "inf" changes nothing.
    std::string effective = value;
    if (def->type == OPTION_INT) {
        const std::optional<int64_t> number = parse_decimal(value);
        if (!number) return true;
        effective = std::to_string(std::clamp<int64_t>(*number, def->min, def->max));
    }
    {
        std::lock_guard lock(session->records_mutex);
        session->options[key] = effective;
    }
    // Only the owner configures the machine; an older session keeps its map.
    if (session != active_session) return true;
    row->apply(ApplyCall{*session, machine_config, effective, live});
    return true;
}

void options_apply_all(Pc98Session *session, bool live) {
    if (!session) return;
    auto apply_stored = [&](const char *key) {
        std::string value;
        {
            std::lock_guard lock(session->records_mutex);
            const auto it = session->options.find(key);
            if (it == session->options.end()) return;
            value = it->second;
        }
        options_apply(session, key, value.c_str(), live);
    };
    apply_stored("dip_switches");
    for (const OptionDef &row : option_rows())
        if (std::strcmp(row.key, "dip_switches") != 0) apply_stored(row.key);
}

int32_t session_set_value(Pc98Session *session, const char *key, const char *value) {
    if (!session || !key || !value) return -1;
    const SessionLock lock(session, "session_set_value");
    if (!lock) return -1;
    const std::string_view name(key);
    if (name == "soundfont_path" || name == "system_dir") {
        // A path the configuration cannot hold whole is refused, never cut.
        if (std::strlen(value) >= kConfigPathSize) return -1;
        if (name == "soundfont_path") {
            session->soundfont_path = value;
            session_open_soundfont(session);
            return 0;
        }
        session->system_dir = value;
        // The firmware folder (and its folder of links in the cache folder)
        // belongs to the machine: a session that lost it keeps only the text.
        if (session != active_session) return 0;
        std::string firmware = session_firmware_dir(session);
        if (firmware.size() >= kConfigPathSize) return -1;
        session->firmware_dir = std::move(firmware);
        // Byte for byte (the length was checked): a folder name that is not
        // valid UTF-8 must still name the same folder.
        std::memcpy(machine_config.bios_dir, session->firmware_dir.c_str(), session->firmware_dir.size() + 1);
        file_set_current_dir(session->firmware_dir.c_str());
        return 0;
    }
    return options_apply(session, key, value, session->machine_active != 0) ? 0 : -1;
}

int32_t session_get_option(Pc98Session *session, const char *key, char *buffer, uint32_t size) {
    if (!session || !key) return -1;
    std::lock_guard lock(session->records_mutex);
    const auto it = session->options.find(key);
    if (it == session->options.end()) return -1;
    return static_cast<int32_t>(text_result_copy(it->second, buffer, size));
}
