// Option values to machine configuration and session fields, the live
// effects they have on a running machine, and the set/get option slots.
#include "engine/option_apply.h"

#include <atomic>
#include <gtest/gtest.h>

#include <concepts>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "display/display.h"
#include "display/geometry.h"
#include "engine/core_descriptor.h"
#include "engine/option_table.h"
#include "engine/session.h"
#include "engine/text_hook.h"
#include "core/machine_config.h"
#include "seam_recorder.h"

namespace {

// Chooses whether the recording operations report an engine for chip 0; SetUp turns it back on for
// each test.
bool hifi_engine_present = true;
int hifi_engine_object; // stands for the engine of OPNA chip 0

// Stands in for the live operations: each setter just records its name and argument, so a test can
// compare what an option triggered as one line of text, such as "beep_set_volume(2)".
const OptionLiveOps recording_ops = {
    .apply_cpu_preset = [](uint32_t preset) { seam_record("cpu_preset", preset); },
    .gdc_update_kac_mode = [] { seam_record("gdc_update_kac_mode"); },
    .screen_force_redraw = [] { seam_record("screen_force_redraw"); },
    .palette_setup_lcd = [] { seam_record("palette_setup_lcd"); },
    .beep_set_volume = [](uint8_t v) { seam_record("beep_set_volume", unsigned(v)); },
    .classic_fm_set_volume = [](uint32_t v) { seam_record("classic_fm_set_volume", v); },
    .classic_opl_set_volume = [](uint32_t v) { seam_record("classic_opl_set_volume", v); },
    .classic_ssg_set_volume = [](uint32_t v) { seam_record("classic_ssg_set_volume", v); },
    .adpcm_set_volume = [](uint32_t v) { seam_record("adpcm_set_volume", v); },
    .pcm86_set_volume = [](uint32_t v) { seam_record("pcm86_set_volume", v); },
    .rhythm_set_volume = [](uint32_t v) { seam_record("rhythm_set_volume", v); },
    .opna_hifi_engine = [](uint32_t chip) -> HifiOpna * {
        // The pointer serves only as a non-null mark. The recording hifi setters ignore it, so the
        // int behind it is not read as an engine.
        return chip == 0 && hifi_engine_present ? reinterpret_cast<HifiOpna *>(&hifi_engine_object) : nullptr;
    },
    .hifi_set_fm_volume = [](HifiOpna *, int32_t db) { seam_record("hifi_fm", db); },
    .hifi_set_psg_volume = [](HifiOpna *, int32_t db) { seam_record("hifi_psg", db); },
    .hifi_set_adpcm_volume = [](HifiOpna *, int32_t db) { seam_record("hifi_adpcm", db); },
    .hifi_set_rhythm_volume = [](HifiOpna *, int32_t db) { seam_record("hifi_rhythm", db); },
};

// Ownership and activity are two separate conditions: active_session decides whether a session may
// write the machine's configuration, and machine_active whether session_set_value makes the change
// live. Tests below switch them apart.
void take_machine(Pc98Session *session) {
    active_session = session;
    session->machine_active = 1;
}

// Option fields all zero, the DIP switches all set so that cleared bits
// show, nothing recorded.
void reset_machine_state() {
    // Zeroed fields let a row show what its option wrote, and the rows with short byte lists count
    // on the bytes not given still being zero.
    machine_config = MachineConfig{};
    std::memset(machine_config.dip_sw, 0xFF, sizeof machine_config.dip_sw);
    gdc_screen = GdcScreenState{};
    display_geometry = DisplayGeometry{};
    texthook_set_callback(nullptr);
    texthook_state.mode = 0;
    // Cleared last, so that nothing recorded during the steps above can turn up in the next
    // effects().
    seam_calls().clear();
}

// The recorded calls plus the state the apply changes directly.
std::string effects() {
    // Taking the calls also empties the record, so a second effects() shows only later calls. The
    // state added below is not cleared here; it stays until reset_machine_state().
    std::string line = seam_take();
    // Items are joined by single spaces, with the recorded calls first and the state after them
    // whatever order they happened in. Expected strings must follow that order, as in
    // "screen_force_redraw() wide=1".
    auto add = [&](const std::string &item) { line += (line.empty() ? "" : " ") + item; };
    // Zero values are left out, so an empty line means that nothing happened.
    if (gdc_screen.graph_update) add("graph_update=" + std::to_string(gdc_screen.graph_update));
    if (display_geometry.wide) add("wide=" + std::to_string(display_geometry.wide));
    // A function pointer has no useful text form, so the sink is shown by whether it is the
    // session's own: "text_hook(1,sink)" when switched on. The item is left out only when there is
    // neither a sink nor a mode.
    if (texthook_state.sink || texthook_state.mode)
        add("text_hook(" + std::to_string(texthook_state.mode) +
            (texthook_state.sink == session_text_hook_sink ? ",sink)" : ",none)"));
    return line;
}

// A session that owns the machine, with the live operations recorded.
class OptionApply : public ::testing::Test {
  protected:
    void SetUp() override {
        // Saved before being replaced, as TearDown must give later tests in this program the real
        // operations back.
        saved_ops_ = option_live_ops;
        option_live_ops = recording_ops;
        hifi_engine_present = true;
        fresh_session();
    }
    void TearDown() override {
        option_live_ops = saved_ops_;
        // The fixture destroys session_ only after TearDown, so the global must let go of it here
        // or it would point at a deleted session.
        active_session = nullptr;
        reset_machine_state();
        // reset_machine_state() leaves the DIP switches at 0xFF; this second clearing hands a
        // fully default configuration to whatever test runs next.
        machine_config = MachineConfig{};
    }
    void fresh_session() {
        // The assignment deletes the previous session while active_session still points at it, so
        // take_machine() has to follow directly.
        session_ = std::make_unique<Pc98Session>();
        take_machine(session_.get());
        reset_machine_state();
    }

    // Owns the session; active_session holds just a bare pointer to it.
    std::unique_ptr<Pc98Session> session_;

  private:
    OptionLiveOps saved_ops_{};
};

// The show overloads turn any observed field into text, so one table can hold expected values of
// every type. The unary plus promotes narrow integers to int, and a bool reads "0" or "1".
template <std::integral T> std::string show(T v) {
    return std::to_string(+v);
}
// An atomic is not an integral type, so the template above does not accept it; it is loaded here
// and shown as a number.
std::string show(const std::atomic<uint8_t> &v) {
    return std::to_string(+v.load());
}
std::string show(const std::string &text) {
    return text;
}
std::string show(float v) {
    char text[32];
    // %g drops trailing zeros, so a speed of 1.5 reads "1.5" and 1 reads "1", where std::to_string
    // would give six decimals.
    std::snprintf(text, sizeof text, "%g", double(v));
    return text;
}
template <size_t N> std::string show(const char (&text)[N]) {
    // strnlen stops at the terminator or at the end of the array, so a field filled to its last
    // character is not read past its end.
    return std::string(text, strnlen(text, N));
}
// Bytes appear as two-digit lower-case hex with single spaces between them: {0xFF, 0x7F, 0xFF}
// gives "ff 7f ff".
template <size_t N> std::string show(const uint8_t (&bytes)[N]) {
    std::string out;
    for (uint8_t b : bytes) {
        // Room for a space, two digits and the terminator, the longest piece written below.
        char hex[4];
        std::snprintf(hex, sizeof hex, out.empty() ? "%02x" : " %02x", b);
        out += hex;
    }
    return out;
}

using Observe = std::string (*)(const Pc98Session &);

// With the member pointer as a template argument, each field gets a plain function that fits
// Observe. The session goes unused, since the value sits in the global machine_config.
template <auto Field> std::string config(const Pc98Session &) {
    return show(machine_config.*Field);
}
// The counterpart of config for values kept in the session itself rather than in machine_config.
template <auto Field> std::string session_field(const Pc98Session &s) {
    return show(s.*Field);
}
// For rows without a field to look at, such as cpu_feature, whose result is a recorded call, or
// keys that have no effect at all. Their expected text is empty.
std::string nothing(const Pc98Session &) {
    return "";
}

// One option value and what must follow from it, read by run_case() for both a plain and a live
// apply. The live effects are appended to the ones in calls, so a live run expects both, in that
// order.
struct Case {
    const char *key;
    const char *value;
    Observe observe;                     // what the key writes, as text
    const char *expected;                // after an apply with or without live
    const char *calls;                   // effects in any case
    const char *live;                    // further effects while live
    const char *expected_live = nullptr; // when live gives another result
};

// One row per option, in table order.
const Case option_cases[] = {
    {"pc_model", "PC-9801VM", config<&MachineConfig::model>, "VM", "", ""},
    {"cpu_feature", "Intel Pentium III", nothing, "", "cpu_preset(8)", ""},
    {"cpu_base_clock", "1.9968", config<&MachineConfig::base_clock>, "1996800", "", ""},
    {"cpu_multiplier", "12", config<&MachineConfig::multiplier>, "12", "", ""},
    {"emu_speed", "150",
     [](const Pc98Session &s) { return show(machine_config.emu_speed) + " " + show(s.speed); }, "150 1.5", "",
     ""},
    {"async_cpu", "on", config<&MachineConfig::async_cpu>, "1", "", ""},
    {"async_cpu_level", "35", config<&MachineConfig::async_cpu_level>, "35", "", ""},
    {"timer_fix", "yes", config<&MachineConfig::timer_fix>, "1", "", ""},
    {"winnt_fix", "TRUE", config<&MachineConfig::winnt_fix>, "1", "", ""},
    {"allow_mov_cs", "1", config<&MachineConfig::allow_mov_cs>, "1", "", ""},
    {"const_tsc", "On", config<&MachineConfig::const_tsc>, "1", "", ""},
    {"ram_mb", "64", config<&MachineConfig::ram_mb>, "64", "", ""},
    {"fast_memcheck", "false", config<&MachineConfig::fast_memcheck>, "1", "", ""},
    {"itf_work", "true", config<&MachineConfig::itf_work>, "1", "", ""},
    {"use_ram_d", "YES", config<&MachineConfig::use_ram_d>, "1", "", ""},
    {"gdc", "uPD72020", config<&MachineConfig::gdc>, "1", "", "gdc_update_kac_mode() graph_update=12"},
    {"grcg", "grcg_plus", config<&MachineConfig::grcg>, "2", "", ""},
    {"color16", "true", config<&MachineConfig::color16>, "1", "", ""},
    {"pegc", "on", config<&MachineConfig::pegc>, "1", "", ""},
    {"gdc_over_80", "1", config<&MachineConfig::gdc_over_80>, "1", "",
     "screen_force_redraw() wide=1"},
    {"disp_sync", "true", config<&MachineConfig::disp_sync>, "1", "", ""},
    {"real_palettes", "yes", config<&MachineConfig::real_palettes>, "1", "", ""},
    {"real_palette_timing", "40", config<&MachineConfig::real_palette_timing>, "40", "", ""},
    {"skipline", "full",
     [](const Pc98Session &) {
         // The one option writes both fields: "full" sets the mode to 1 and the ratio to 255, so
         // checking skipline alone could not tell it from "on".
         return show(machine_config.skipline) + " " + show(machine_config.skipline_ratio);
     },
     "1 255", "", "screen_force_redraw()"},
    {"skipline_ratio", "128", config<&MachineConfig::skipline_ratio>, "128", "", "screen_force_redraw()"},
    {"lcd_mode", "reverse", config<&MachineConfig::lcd_mode>, "3", "",
     "palette_setup_lcd() screen_force_redraw()"},
    {"vram_wait", "01 02 03 04 05 06", config<&MachineConfig::vram_wait>, "01 02 03 04 05 06", "", ""},
    {"aspect_mode", "1:1", session_field<&Pc98Session::aspect_mode>, "1", "", ""}, // SESSION_ASPECT_1_1
    {"wab_enable", "true", config<&MachineConfig::wab_enable>, "1", "", ""},
    {"wab_type", "WAB-S", config<&MachineConfig::wab_type>, "256", "", ""},
    {"wab_fake_cursor", "1", config<&MachineConfig::wab_fake_cursor>, "1", "", ""},
    {"pci_enable", "on", config<&MachineConfig::pci_enable>, "1", "", ""},
    {"pci_pcmc", "Wildcat", config<&MachineConfig::pci_pcmc>, "2", "", ""},
    {"pci_bios32", "true", config<&MachineConfig::pci_bios32>, "1", "", ""},
    {"sound_board", "PC9801-118", config<&MachineConfig::sound_board>, "8", "", ""},
    {"fm_engine", "hifi", config<&MachineConfig::fm_engine>, "1", "", ""},
    {"sample_rate", "48000",
     [](const Pc98Session &s) { return show(machine_config.sample_rate) + " " + show(s.sample_rate); },
     "48000 48000", "", "", "0 44100"},
    {"snd118_rom", "true", config<&MachineConfig::snd118_rom>, "1", "", ""},
    {"jast_sound", "true", nothing, "", "", ""},
    {"seek_sound", "on", config<&MachineConfig::seek_sound>, "1", "", ""},
    {"seek_volume", "55", config<&MachineConfig::seek_volume>, "55", "", ""},
    {"beep_volume", "2", config<&MachineConfig::beep_volume>, "2", "", "beep_set_volume(2)"},
    {"beep_no_offset", "1", config<&MachineConfig::beep_no_offset>, "1", "", ""},
    {"vol_master", "80", config<&MachineConfig::vol_master>, "80", "", ""},
    {"vol_fm", "200", config<&MachineConfig::vol_fm>, "128", "",
     "classic_fm_set_volume(128) classic_opl_set_volume(128) hifi_fm(20)"},
    {"vol_ssg", "64", config<&MachineConfig::vol_ssg>, "64", "", "classic_ssg_set_volume(64) hifi_psg(3)"},
    {"vol_adpcm", "32", config<&MachineConfig::vol_adpcm>, "32", "", "adpcm_set_volume(32)"},
    {"vol_pcm", "1", config<&MachineConfig::vol_pcm>, "1", "", "pcm86_set_volume(1) hifi_adpcm(-73)"},
    {"vol_rhythm", "0", config<&MachineConfig::vol_rhythm>, "0", "",
     "rhythm_set_volume(0) hifi_rhythm(-192)"},
    {"vol_cdda", "255", config<&MachineConfig::vol_cdda>, "255", "", ""},
    {"vol_midi", "90",
     [](const Pc98Session &s) { return show(machine_config.vol_midi) + " " + std::to_string(s.midi_volume); },
     "90 90", "", ""},
    {"spb_reverb_ch", "3", config<&MachineConfig::spb_reverb_ch>, "3", "", ""},
    {"spb_reverb_level", "30", config<&MachineConfig::spb_reverb_level>, "24", "", ""},
    {"snd26_opt", "d1", config<&MachineConfig::snd26_opt>, "209", "", ""},
    {"snd86_opt", "0x7f", config<&MachineConfig::snd86_opt>, "127", "", ""},
    {"spb_opt", "C1", config<&MachineConfig::spb_opt>, "193", "", ""},
    {"mpu_enable", "true", config<&MachineConfig::mpu_enable>, "1", "", ""},
    {"mpu_opt", "82", config<&MachineConfig::mpu_opt>, "130", "", ""},
    {"mpu_module", "GS", nothing, "", "", ""},
    {"smpu_enable", "on", config<&MachineConfig::smpu_enable>, "1", "", ""},
    {"use_fd144", "1", config<&MachineConfig::use_fd144>, "1", "", ""},
    {"ide_bios", "true", config<&MachineConfig::ide_bios>, "1", "", ""},
    {"auto_ide_bios", "yes", config<&MachineConfig::auto_ide_bios>, "1", "", ""},
    {"cd_ecc", "true", config<&MachineConfig::cd_ecc>, "1", "", ""},
    {"cd_data_skip", "on", config<&MachineConfig::cd_data_skip>, "1", "", ""},
    {"hostdrv_enable", "TRUE", config<&MachineConfig::hostdrv_enable>, "1", "", ""},
    {"hostdrv_write", "YES", config<&MachineConfig::hostdrv_write>, "7", "", ""},
    {"dip_gdc_5mhz", "true", config<&MachineConfig::dip_sw>, "ff 7f ff", "", ""},
    {"dip_crt_31khz", "on",
     [](const Pc98Session &s) { return show(machine_config.dip_sw) + " " + show(s.crt_31khz); }, "fe ff ff 1",
     "", ""},
    {"dip_25lines", "yes", config<&MachineConfig::dip_sw>, "ff f7 ff", "", ""},
    {"dip_switches", "3e 63 7b", config<&MachineConfig::dip_sw>, "3e 63 7b", "", ""},
    {"mem_switches", "E1 48 E1 05 E1 04 E1 00", config<&MachineConfig::mem_sw>, "48 05 04 00 01 00 00 6e", "",
     ""},
    {"keyboard_layout", "us101", session_field<&Pc98Session::us_layout>, "1", "", ""},
    {"swap_roll_keys", "false", session_field<&Pc98Session::swap_roll_keys>, "0", "", ""},
    {"key_repeat", "true", config<&MachineConfig::key_repeat>, "1", "", ""},
    {"key_repeat_delay", "1000", config<&MachineConfig::key_repeat_delay>, "1000", "", ""},
    {"key_repeat_interval", "25", config<&MachineConfig::key_repeat_interval>, "25", "", ""},
    {"joypad_mode", "mouse", session_field<&Pc98Session::pad_mode>, "mouse", "", ""},
    {"mouse_rapid", "1", config<&MachineConfig::mouse_rapid>, "1", "", ""},
    {"slow_mouse", "on", config<&MachineConfig::slow_mouse>, "1", "", ""},
    {"calendar_realtime", "true", config<&MachineConfig::calendar_realtime>, "1", "", ""},
    {"use_external_bios", "yes", config<&MachineConfig::use_external_bios>, "1", "", ""},
    {"text_hook", "on", config<&MachineConfig::text_hook>, "1", "text_hook(1,sink)", ""},
};

// Clamps, fallbacks, spellings and rejected numbers.
const Case edge_cases[] = {
    {"cpu_multiplier", "0", config<&MachineConfig::multiplier>, "1", "", ""},
    {"cpu_multiplier", "1000", config<&MachineConfig::multiplier>, "100", "", ""},
    {"cpu_multiplier", "abc", config<&MachineConfig::multiplier>, "1", "", ""},
    {"cpu_multiplier", " \t+7.9x", config<&MachineConfig::multiplier>, "7", "", ""},
    {"cpu_multiplier", "99999999999999999999999", config<&MachineConfig::multiplier>, "100", "", ""},
    {"cpu_multiplier", "-99999999999999999999999", config<&MachineConfig::multiplier>, "1", "", ""},
    {"cpu_multiplier", "nan", config<&MachineConfig::multiplier>, "0", "", ""},
    {"cpu_multiplier", " -Infinity", config<&MachineConfig::multiplier>, "0", "", ""},
    {"emu_speed", "10",
     [](const Pc98Session &s) { return show(machine_config.emu_speed) + " " + show(s.speed); }, "25 0.25", "",
     ""},
    {"emu_speed", "NaN",
     [](const Pc98Session &s) { return show(machine_config.emu_speed) + " " + show(s.speed); }, "0 1", "",
     ""},
    {"emu_speed", "inf",
     [](const Pc98Session &s) { return show(machine_config.emu_speed) + " " + show(s.speed); }, "0 1", "",
     ""},
    {"ram_mb", "-5", config<&MachineConfig::ram_mb>, "0", "", ""},
    {"ram_mb", "2048", config<&MachineConfig::ram_mb>, "1024", "", ""},
    {"key_repeat_delay", "50", config<&MachineConfig::key_repeat_delay>, "100", "", ""},
    {"key_repeat_interval", "9999", config<&MachineConfig::key_repeat_interval>, "500", "", ""},
    {"sample_rate", "32000",
     [](const Pc98Session &s) { return show(machine_config.sample_rate) + " " + show(s.sample_rate); },
     "0 44100", "", ""},
    {"sample_rate", "11025",
     [](const Pc98Session &s) { return show(machine_config.sample_rate) + " " + show(s.sample_rate); },
     "11025 11025", "", "", "0 44100"},
    {"pc_model", "PC-286", config<&MachineConfig::model>, "EPSON", "", ""},
    {"pc_model", "pc-286", config<&MachineConfig::model>, "VX", "", ""},
    {"pc_model", "", config<&MachineConfig::model>, "VX", "", ""},
    {"cpu_feature", "intel 80386", nothing, "", "cpu_preset(0)", ""},
    {"cpu_feature", "(custom)", nothing, "", "cpu_preset(0)", ""},
    {"cpu_feature", "AMD K6-2", nothing, "", "cpu_preset(15)", ""},
    {"cpu_feature", "Fenu Processor II", nothing, "", "cpu_preset(255)", ""},
    {"cpu_base_clock", "2.4576", config<&MachineConfig::base_clock>, "2457600", "", ""},
    {"cpu_base_clock", "1.99680", config<&MachineConfig::base_clock>, "2457600", "", ""},
    {"fast_memcheck", "true", config<&MachineConfig::fast_memcheck>, "8", "", ""},
    {"hostdrv_write", "no", config<&MachineConfig::hostdrv_write>, "1", "", ""},
    {"gdc", "upd72020", config<&MachineConfig::gdc>, "0", "", "gdc_update_kac_mode() graph_update=12"},
    {"grcg", "none", config<&MachineConfig::grcg>, "0", "", ""},
    {"grcg", "grcg", config<&MachineConfig::grcg>, "1", "", ""},
    {"grcg", "EGC", config<&MachineConfig::grcg>, "3", "", ""},
    {"skipline", "on",
     [](const Pc98Session &) {
         // "on" sets the same mode as "full" but a ratio of 0.
         return show(machine_config.skipline) + " " + show(machine_config.skipline_ratio);
     },
     "1 0", "", "screen_force_redraw()"},
    {"skipline", "off",
     [](const Pc98Session &) {
         // "off" leaves both the mode and the ratio at 0.
         return show(machine_config.skipline) + " " + show(machine_config.skipline_ratio);
     },
     "0 0", "", "screen_force_redraw()"},
    {"skipline_ratio", "inf", config<&MachineConfig::skipline_ratio>, "0", "", ""},
    {"lcd_mode", "normal", config<&MachineConfig::lcd_mode>, "1", "",
     "palette_setup_lcd() screen_force_redraw()"},
    {"lcd_mode", "Normal", config<&MachineConfig::lcd_mode>, "0", "",
     "palette_setup_lcd() screen_force_redraw()"},
    {"wab_type", "Auto-Xe10-WAB-S", config<&MachineConfig::wab_type>, "65533", "", ""},
    {"wab_type", "PC9801-96", config<&MachineConfig::wab_type>, "96", "", ""},
    {"wab_type", "xe10", config<&MachineConfig::wab_type>, "91", "", ""},
    {"pci_pcmc", "82441FX", config<&MachineConfig::pci_pcmc>, "1", "", ""},
    {"pci_pcmc", "82434LX", config<&MachineConfig::pci_pcmc>, "0", "", ""},
    {"sound_board", "None", config<&MachineConfig::sound_board>, "0", "", ""},
    {"sound_board", "PC9801-86+118+SB16", config<&MachineConfig::sound_board>, "70", "", ""},
    {"sound_board", "Unknown Board", config<&MachineConfig::sound_board>, "4", "", ""},
    {"fm_engine", "default", config<&MachineConfig::fm_engine>, "0", "", ""},
    {"fm_engine", "Default", config<&MachineConfig::fm_engine>, "1", "", ""},
    {"beep_volume", "9", config<&MachineConfig::beep_volume>, "3", "", "beep_set_volume(3)"},
    {"vol_fm", "inf", config<&MachineConfig::vol_fm>, "0", "", ""},
    {"keyboard_layout", "US101", session_field<&Pc98Session::us_layout>, "0", "", ""},
    {"vram_wait", "3e 63 zz", config<&MachineConfig::vram_wait>, "3e 63 00 00 00 00", "", ""},
    {"vram_wait", "0x10,-1, +2\t\n1ff", config<&MachineConfig::vram_wait>, "10 ff 02 ff 00 00", "", ""},
    {"vram_wait", " , ", config<&MachineConfig::vram_wait>, "00 00 00 00 00 00", "", ""},
    {"dip_switches", "1 2 3 4", config<&MachineConfig::dip_sw>, "01 02 03", "", ""},
    {"dip_switches", "", config<&MachineConfig::dip_sw>, "ff ff ff", "", ""},
    {"dip_gdc_5mhz", "false", config<&MachineConfig::dip_sw>, "ff ff ff", "", ""},
    {"dip_crt_31khz", "off",
     [](const Pc98Session &s) { return show(machine_config.dip_sw) + " " + show(s.crt_31khz); }, "fe ff ff 0",
     "", ""},
    {"mem_switches", "", config<&MachineConfig::mem_sw>, "48 05 04 00 01 00 00 6e", "", ""},
    {"mem_switches", "e1 48 e1 05 e1 04 e1 00", config<&MachineConfig::mem_sw>, "48 05 04 00 01 00 00 6e", "",
     ""},
    {"mem_switches", "11 22", config<&MachineConfig::mem_sw>, "11 22 00 00 00 00 00 00", "", ""},
    {"text_hook", "off", config<&MachineConfig::text_hook>, "0", "", ""},
    {"no_such_option", "1", nothing, "", "", ""},
};

// Applies one row and checks three results in turn: the field written, the effects triggered, and
// what the option map now holds. It expects a fresh session and machine state, since leftovers
// from another row would show up in all three.
void run_case(const Case &c, Pc98Session &session, bool live) {
    // Names the row, its value and the mode in any failure below, as the tables share these same
    // checks.
    SCOPED_TRACE(std::string(c.key) + " = \"" + c.value + "\"" + (live ? " (live)" : ""));
    options_apply(&session, c.key, c.value, live);
    // Most rows give one result either way. The sample_rate rows do not: 48000 gives "48000 48000"
    // in a plain apply, while a live one leaves the fields at "0 44100", so a running machine
    // keeps its rate.
    const char *expected = live && c.expected_live ? c.expected_live : c.expected;
    EXPECT_EQ(c.observe(session), expected);
    std::string calls = c.calls;
    // The separating space is added only if both parts have text, to match the way effects() joins
    // its items.
    if (live && *c.live) calls += (calls.empty() ? "" : " ") + std::string(c.live);
    EXPECT_EQ(effects(), calls);
    const OptionDef *def = option_find(c.key);
    const auto stored = session.options.find(c.key);
    // An unknown key such as no_such_option ends here: it has no definition whose type or range
    // could be checked.
    if (!def) {
        EXPECT_EQ(stored, session.options.end()) << "a key outside the table is not stored";
        return;
    }
    // Options of other types keep the caller's spelling, so "TRUE" stays "TRUE" in the map even
    // though the configuration holds 1. The ASSERT guards the dereference after it.
    if (def->type != OPTION_INT) {
        ASSERT_NE(stored, session.options.end());
        EXPECT_EQ(stored->second, c.value) << "every value lands in the option map";
        return;
    }
    // A number lands in the option map as the value in effect, within its range.
    if (stored == session.options.end()) return; // "nan" and "inf" change nothing
    const long long number = std::stoll(stored->second);
    EXPECT_GE(number, def->min);
    EXPECT_LE(number, def->max);
    // Turning the number back into text must give the stored text exactly, so no sign, blank or
    // fraction survives from the input: "128" passes, "+128" or "128.0" would not.
    EXPECT_EQ(std::to_string(number), stored->second);
}

TEST_F(OptionApply, EveryOptionHasItsRowInTableOrder) {
    // The loop indexes both arrays up to OPTION_COUNT, so a difference in length has to stop the
    // test first. An option added to the table therefore fails here until it has a row at the same
    // position.
    ASSERT_EQ(std::size(option_cases), OPTION_COUNT);
    for (size_t i = 0; i < OPTION_COUNT; ++i)
        EXPECT_STREQ(option_cases[i].key, option_table[i].key);
}

TEST_F(OptionApply, ValuesReachConfigAndSessionWithTheirLiveEffects) {
    // Spans let the two arrays, which differ in length, go through one loop.
    const std::span<const Case> tables[] = {option_cases, edge_cases};
    for (std::span<const Case> cases : tables) {
        for (const Case &c : cases) {
            // The session owns an active machine in both runs; only the argument passed to
            // options_apply differs.
            for (bool live : {false, true}) {
                // Without a new start, earlier rows would leak into later ones. The mem_switches
                // row "11 22" expects zeros after its two bytes, but would find 04 00 01 00 00 6e
                // left by the row before it.
                fresh_session();
                run_case(c, *session_, live);
            }
        }
    }
}

// Volumes above 128 count as 128, so 200 gives 20 as well, and 0 has its own floor of -192. The
// rows for the volume options expect these same levels, for example hifi_psg(3) for vol_ssg at 64.
TEST(OptionParsers, DecibelRule) {
    const struct {
        uint32_t volume;
        int32_t level;
    } cases[] = {{128, 20}, {64, 3}, {32, -12}, {1, -73}, {0, -192}, {200, 20}};
    for (const auto &c : cases)
        EXPECT_EQ(options_hifi_level(c.volume), c.level) << c.volume;
}

TEST(OptionParsers, Booleans) {
    // Four words count as true, in any mix of upper and lower case.
    for (const char *yes : {"1", "on", "yes", "true", "TRUE", "On", "yEs", "tRuE"})
        EXPECT_TRUE(options_parse_bool(yes)) << yes;
    // The whole text has to match: a blank on either side, a longer word such as "truee" or
    // another number such as "2" is false, not an error.
    for (const char *no : {"0", "false", "off", "no", "", " true", "true ", "2", "y", "truee"})
        EXPECT_FALSE(options_parse_bool(no)) << no;
    EXPECT_FALSE(options_parse_bool(nullptr));
}

TEST(OptionParsers, HexByteLists) {
    // Four different starting values, so a byte the parser should have left alone can be told from
    // one it wrote.
    uint8_t bytes[4] = {1, 2, 3, 4};
    options_parse_hex_bytes("aa bb cc dd ee", bytes, 2); // extra numbers ignored
    EXPECT_EQ(bytes[0], 0xAA);
    EXPECT_EQ(bytes[1], 0xBB);
    EXPECT_EQ(bytes[2], 3);
    // A null text, a null destination, a count of zero and a text without numbers must each return
    // without writing. The 0xAA from the first call is still there afterwards.
    options_parse_hex_bytes(nullptr, bytes, 4);
    options_parse_hex_bytes("ff", nullptr, 4);
    options_parse_hex_bytes("ff", bytes, 0);
    options_parse_hex_bytes("", bytes, 4);
    EXPECT_EQ(bytes[0], 0xAA) << "nothing read";
    // Each number is cut to its low byte: -0x2 gives 0xFE, and the overlong one saturates and
    // gives 0xFF. In "0xg" the 0 is read and the list stops at the x, so the fourth byte keeps its
    // 4.
    options_parse_hex_bytes("-0x2 fffffffffffffffffffffff 0xg", bytes, 4);
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[1], 0xFF) << "saturates";
    EXPECT_EQ(bytes[2], 0x00) << "0 before the x that is not a prefix";
    EXPECT_EQ(bytes[3], 4);
}

TEST(OptionParsers, LowerCopy) {
    // Only ASCII letters change. The bytes 0xC3 0x89, a UTF-8 capital letter, pass through as they
    // are, so the result does not depend on a locale.
    EXPECT_EQ(text_lower_copy("AbC-\xC3\x89Z"), "abc-\xC3\x89z");
    EXPECT_EQ(text_lower_copy(nullptr), "");
}

TEST_F(OptionApply, CreationOrderLetsTheDipOptionsDecide) {
    // Inserted in an order unlike the table's: the apply order does not depend on it.
    for (const char *key : {"skipline_ratio", "dip_25lines", "skipline", "dip_crt_31khz", "dip_gdc_5mhz"})
        session_->options[key] = key == std::string("skipline_ratio") ? "100"
                                 : key == std::string("skipline")     ? "full"
                                                                      : "true";
    // In the table dip_switches stands after the three single DIP options, yet it must be applied
    // before them here. Applied last, its "ff ff ff" would set again the bits they cleared.
    session_->options["dip_switches"] = "ff ff ff";
    options_apply_all(session_.get(), false);
    // Each option clears one bit of 0xFF: dip_crt_31khz bit 0 of the first byte, giving fe;
    // dip_gdc_5mhz bit 7 and dip_25lines bit 3 of the second, giving 7f and f7, together 77.
    EXPECT_EQ(show(machine_config.dip_sw), "fe 77 ff");
    EXPECT_EQ(session_->crt_31khz, 1);
    // "full" writes a ratio of 255 on its own, so the 100 survives only if skipline_ratio is
    // applied after it.
    EXPECT_EQ(machine_config.skipline_ratio, 100) << "skipline comes before skipline_ratio in the table";
    // A plain apply at creation triggers none of the redraws that skipline and its ratio cause on
    // a live machine.
    EXPECT_EQ(effects(), "");
}

TEST_F(OptionApply, MemorySwitchesChangeOnlyTheBytesGiven) {
    // This first call fills all eight bytes, so that the six the second call does not name have
    // known values to keep.
    options_apply(session_.get(), "mem_switches", "", false);
    options_apply(session_.get(), "mem_switches", "11 22", false);
    EXPECT_EQ(show(machine_config.mem_sw), "11 22 04 00 01 00 00 6e");
}

TEST_F(OptionApply, VolumesWithoutAHighAccuracyEngine) {
    // The operations now return null for chip 0. The hifi setters must then be skipped, while the
    // classic and rhythm ones are still called.
    hifi_engine_present = false;
    options_apply(session_.get(), "vol_fm", "64", true);
    options_apply(session_.get(), "vol_rhythm", "64", true);
    EXPECT_EQ(effects(), "classic_fm_set_volume(64) classic_opl_set_volume(64) rhythm_set_volume(64)");
}

TEST_F(OptionApply, TextHookSwitchesTheSinkEvenBeforeTheMachineRuns) {
    // The session still owns the machine, as during creation, but is not active yet. The hook must
    // follow the option regardless, on a plain apply too.
    session_->machine_active = 0;
    options_apply(session_.get(), "text_hook", "On", false);
    EXPECT_EQ(texthook_state.sink, session_text_hook_sink);
    EXPECT_EQ(texthook_state.mode, 1);
    // A word that is not true switches the hook off, which takes away the sink as well as the
    // mode.
    options_apply(session_.get(), "text_hook", "nope", false);
    EXPECT_EQ(texthook_state.sink, nullptr);
    EXPECT_EQ(texthook_state.mode, 0);
    EXPECT_EQ(machine_config.text_hook, 0);
}

// A session whose machine a newer session took keeps its values to itself.
TEST_F(OptionApply, SessionWithoutTheMachineKeepsOnlyItsMap) {
    // Built without take_machine(), so active_session goes on pointing at the fixture's session,
    // which plays the newer owner.
    Pc98Session stale;
    TempFolder folder;
    // Gives the owner's firmware folder a known value, so that a write by the other session would
    // show.
    std::strcpy(machine_config.bios_dir, "/owner/firmware/");
    const char *values[][2] = {
        {"cpu_multiplier", "4"}, {"cpu_feature", "Intel Pentium"},
        {"text_hook", "true"},   {"emu_speed", "200"},
        {"vol_fm", "10"},        {"aspect_mode", "1:1"},
    };
    for (const auto &kv : values) {
        // The call reports success although the machine stays untouched: the value is accepted and
        // kept in the session's own map.
        EXPECT_EQ(session_set_value(&stale, kv[0], kv[1]), 0);
        EXPECT_EQ(stale.options.at(kv[0]), kv[1]);
    }
    EXPECT_EQ(session_set_value(&stale, "system_dir", folder.path().c_str()), 0);
    EXPECT_EQ(stale.system_dir, folder.path());
    // system_dir is stored, but the firmware folder derived from it is set only for the session
    // that owns the machine.
    EXPECT_EQ(stale.firmware_dir, "");
    EXPECT_STREQ(machine_config.bios_dir, "/owner/firmware/");
    // Still zero from reset_machine_state(), so neither the 4 nor the 10 given above reached the
    // shared configuration.
    EXPECT_EQ(machine_config.multiplier, 0u);
    EXPECT_EQ(machine_config.vol_fm, 0);
    // The session's own derived fields stay at their defaults too: emu_speed 200 would otherwise
    // have made this 2.
    EXPECT_EQ(stale.speed, 1.0f);
    EXPECT_EQ(stale.aspect_mode.load(), SESSION_ASPECT_4_3);
    EXPECT_EQ(effects(), "") << "no CPU preset, no text hook, no live effect";
}

TEST_F(OptionApply, SetValueAndGetOptionSlots) {
    Pc98Session &s = *session_;
    char text[16];
    // A null value or a null key is refused before anything is stored, as the empty map below
    // shows.
    EXPECT_EQ(session_set_value(&s, "cpu_multiplier", nullptr), -1);
    EXPECT_EQ(session_set_value(&s, nullptr, "1"), -1);
    EXPECT_TRUE(s.options.empty());
    EXPECT_EQ(session_get_option(&s, "cpu_multiplier", text, sizeof text), -1) << "never set";

    // Keys outside the table are refused and never stored; a number is kept
    // as the value in effect.
    EXPECT_EQ(session_set_value(&s, "some_host_key", "x"), -1);
    EXPECT_EQ(session_get_option(&s, "some_host_key", text, sizeof text), -1);
    EXPECT_EQ(session_set_value(&s, "vol_fm", "100000"), 0);
    // The return value is the length of the text without its terminator: 3 for "128", the value
    // 100000 was limited to.
    EXPECT_EQ(session_get_option(&s, "vol_fm", text, sizeof text), 3);
    EXPECT_STREQ(text, "128");
    // Accepted with 0 although it changes nothing: a number that cannot be used is not reported as
    // a failure.
    EXPECT_EQ(session_set_value(&s, "vol_fm", "nan"), 0);
    EXPECT_EQ(session_get_option(&s, "vol_fm", text, sizeof text), 3);
    EXPECT_STREQ(text, "128") << "a value that changes nothing leaves the value in effect";
    // Drops the live calls made by vol_fm, so the next check sees those of vol_ssg alone.
    effects();
    EXPECT_EQ(session_get_option(nullptr, "some_host_key", text, sizeof text), -1);
    EXPECT_EQ(session_get_option(&s, nullptr, text, sizeof text), -1);

    // The machine-active flag makes the change live.
    EXPECT_EQ(session_set_value(&s, "vol_ssg", "32"), 0);
    EXPECT_EQ(effects(), "classic_ssg_set_volume(32) hifi_psg(-12)");
    // Clearing this flag alone separates the two conditions: the configuration still takes the 40,
    // but no volume setter is called.
    s.machine_active = 0; // still the owner, as during creation
    EXPECT_EQ(session_set_value(&s, "vol_ssg", "40"), 0);
    EXPECT_EQ(machine_config.vol_ssg, 40);
    EXPECT_EQ(effects(), "");

    // The filler shows which bytes of the buffer get written.
    std::memset(text, 'z', sizeof text);
    // A buffer of one byte has room for the terminator only. The call still returns 2, the full
    // length of "40", so a caller can see that the text was cut.
    EXPECT_EQ(session_get_option(&s, "vol_ssg", text, 1), 2);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'z');
    // A null buffer of size 0 is allowed and just asks for the length.
    EXPECT_EQ(session_get_option(&s, "vol_ssg", nullptr, 0), 2);
    // Two bytes hold one character and the terminator, so "40" is cut to "4" and the result stays
    // terminated.
    EXPECT_EQ(session_get_option(&s, "vol_ssg", text, 2), 2);
    EXPECT_STREQ(text, "4");
}

TEST_F(OptionApply, FoldersStayOutOfTheOptionMap) {
    Pc98Session &s = *session_;
    TempFolder folder;
    EXPECT_EQ(session_set_value(&s, "system_dir", folder.path().c_str()), 0);
    EXPECT_EQ(s.system_dir, folder.path());
    // The owner's firmware folder is the system folder with a slash added, and the same text goes
    // into machine_config.bios_dir. system_dir itself keeps the form it was given in.
    EXPECT_EQ(s.firmware_dir, folder.path() + "/");
    EXPECT_EQ(std::string(machine_config.bios_dir), folder.path() + "/");
    EXPECT_EQ(session_set_value(&s, "soundfont_path", "/music/gm.sf2"), 0);
    EXPECT_EQ(s.soundfont_path, "/music/gm.sf2");
    char text[8];
    // Both paths were accepted above, but they live in session fields of their own, so asking for
    // them as options fails as it does for a key never set.
    EXPECT_EQ(session_get_option(&s, "system_dir", text, sizeof text), -1);
    EXPECT_EQ(session_get_option(&s, "soundfont_path", text, sizeof text), -1);

    // As many characters as kConfigPathSize leaves no room for a terminator in a buffer of that
    // size, which makes this the shortest length that has to be refused.
    const std::string too_long(kConfigPathSize, 'a');
    EXPECT_EQ(session_set_value(&s, "system_dir", too_long.c_str()), -1);
    EXPECT_EQ(session_set_value(&s, "soundfont_path", too_long.c_str()), -1);
    // A refused path leaves the earlier one in place, neither cut short nor cleared.
    EXPECT_EQ(s.system_dir, folder.path());
    EXPECT_EQ(s.soundfont_path, "/music/gm.sf2");
}

} // namespace
