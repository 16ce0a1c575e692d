// The option table and its schema JSON.
#include "engine/option_table.h"

#include "engine/core_descriptor.h"
#include "engine/json.h"

namespace {

// Holds each machine option as one constant row and turns the rows into a JSON description for a
// front end. The small constexpr builders each fill one kind of row, the choice lists supply the
// permitted texts, and option_table fixes the order. Lookups, the row span and the schema all read
// that same table, so a row added there reaches all three. The schema text is built from the table
// once, on first request, and then reused. Nothing here stores or applies a value: the rows are
// read-only, and option_apply.h declares the functions that act on them.
constexpr uint32_t RESET = 1; // the host should say: takes effect at the next machine reset
// Ends up as "requires_reset":false in the schema. In this file the flag is only reported, so
// marking a row LIVE does not by itself make a change reach the running machine.
constexpr uint32_t LIVE = 0;

// Every field the kinds share; the rest stays zero.
constexpr OptionDef row(uint32_t type, const char *key, const char *category, const char *default_value,
                        uint32_t requires_reset, const char *label, const char *description) {
    // The braces zero every field, so a kind that sets no choices or range leaves a null list, a
    // count of 0 and min, max and step of 0. build_schema tests the choice list and count before
    // reading them.
    OptionDef r{};
    r.key = key;
    r.label = label;
    r.description = description;
    r.category = category;
    r.type = type;
    // The default is text for every kind, numbers and booleans included, and goes into the schema
    // as a JSON string: beep_volume gives "default":"3" and not 3.
    r.default_value = default_value;
    r.requires_reset = requires_reset;
    return r;
}

// Builds on row() and leaves min at 0, which gives the range 0 to 1. build_schema writes min, max
// and step for OPTION_INT rows alone, so these numbers are seen only by code that reads the row
// itself.
constexpr OptionDef boolean(const char *key, const char *category, const char *default_value,
                            uint32_t requires_reset, const char *label, const char *description) {
    // The default is spelled "true" or "false" in the table, although options_parse_bool also
    // takes "1", "on" and "yes".
    OptionDef r = row(OPTION_BOOL, key, category, default_value, requires_reset, label, description);
    r.max = 1;
    r.step = 1;
    return r;
}

// Takes the list as a reference to an array, so the compiler deduces N and the count cannot drift
// from the list: pc_model_choices gives 3. A plain pointer would lose the length.
template <size_t N>
constexpr OptionDef choice(const char *key, const char *category, const char *default_value,
                           uint32_t requires_reset, const char *label, const char *description,
                           const OptionChoice (&choices)[N]) {
    OptionDef r = row(OPTION_CHOICE, key, category, default_value, requires_reset, label, description);
    // Keeps a pointer and copies nothing, so the list must live as long as the table. The
    // namespace-scope constexpr arrays below do, and their addresses are also usable in a constant
    // expression.
    r.choices = choices;
    r.choice_count = N;
    return r;
}

// min, max and step come before requires_reset, and all four are plain integers, so swapped
// arguments still compile. emu_speed reads 25, 400, 25, LIVE: from 25 to 400 in steps of 25, with
// no reset.
constexpr OptionDef integer(const char *key, const char *category, const char *default_value, int32_t min,
                            int32_t max, int32_t step, uint32_t requires_reset, const char *label,
                            const char *description) {
    OptionDef r = row(OPTION_INT, key, category, default_value, requires_reset, label, description);
    // Both ends are inclusive. options_apply clamps to this range, so 500 for emu_speed takes
    // effect as 400; narrowing a range therefore also changes what larger values given earlier
    // come to mean.
    r.min = min;
    r.max = max;
    r.step = step;
    return r;
}

// Text options hold blank-separated lower-case hex bytes (jumpers, switches, waits).
constexpr OptionDef hex_bytes(const char *key, const char *category, const char *default_value,
                              uint32_t requires_reset, const char *label, const char *description) {
    // Only the type tells such a row from the others; it has no range and no choices. The expected
    // number of bytes stands in the description alone, as with the 3 of dip_switches, so the
    // schema carries no length a host could check.
    return row(OPTION_TEXT, key, category, default_value, requires_reset, label, description);
}

// In each of these lists the first text is the value that is stored and passed around, the second
// is only for display. The row's default must repeat one of the values exactly, here "PC-9801VX";
// the compiler does not compare them.
constexpr OptionChoice pc_model_choices[] = {
    {"PC-9801VX", "PC-9801VX (Default)"},
    {"PC-9801VM", "PC-9801VM"},
    {"PC-286", "EPSON PC-286"},
};

// options_cpu_preset turns these values into preset numbers and gives 0, keep the identity, for a
// text it does not know. A value added or respelled here needs the same change there, or choosing
// it selects no preset.
constexpr OptionChoice cpu_feature_choices[] = {
    {"Intel 80386", "Intel 80386"},
    {"Intel i486SX", "Intel i486SX"},
    {"Intel i486DX", "Intel i486DX"},
    {"Intel Pentium", "Intel Pentium"},
    {"Intel MMX Pentium", "Intel MMX Pentium"},
    {"Intel Pentium Pro", "Intel Pentium Pro"},
    {"Intel Pentium II", "Intel Pentium II"},
    {"Intel Pentium III", "Intel Pentium III"},
    {"Intel Pentium M", "Intel Pentium M"},
    {"Intel Pentium 4", "Intel Pentium 4"},
    {"AMD K6-2", "AMD K6-2"},
    {"AMD K6-III", "AMD K6-III"},
    {"AMD K7 Athlon", "AMD K7 Athlon"},
    {"AMD K7 Athlon XP", "AMD K7 Athlon XP"},
    {"Fenu Processor II", "Fenu Processor II"},
    {"(custom)", "Custom"},
};

// The values are fractions of a megahertz written as text. An integer row could not hold them,
// since its bounds and step are int32_t.
constexpr OptionChoice cpu_base_clock_choices[] = {
    {"2.4576", "2.4576 MHz (5/10/20 MHz family)"},
    {"1.9968", "1.9968 MHz (8/16 MHz family)"},
};

// The value counts only the megabytes above the 640 KB base, while the label shows the sum: "3" is
// labelled 3.6 MB. The gaps are uneven (0, 1, 3, 7, 9 and so on), which one min, max and step
// could not describe.
constexpr OptionChoice ram_mb_choices[] = {
    {"0", "640 KB (Base only)"},   {"1", "1.6 MB (+1 MB)"},          {"3", "3.6 MB (+3 MB)"},
    {"7", "7.6 MB (+7 MB)"},       {"9", "9.6 MB (+9 MB)"},          {"11", "11.6 MB (+11 MB)"},
    {"13", "13.6 MB (+13 MB)"},    {"16", "16.6 MB (+16 MB)"},       {"32", "32.6 MB (+32 MB)"},
    {"64", "64.6 MB (+64 MB)"},    {"120", "120.6 MB (+120 MB)"},    {"230", "230.6 MB (+230 MB)"},
    {"512", "512.6 MB (+512 MB)"}, {"1024", "1024.6 MB (+1024 MB)"},
};

constexpr OptionChoice gdc_choices[] = {
    {"uPD7220", "uPD7220"},
    {"uPD72020", "uPD72020"},
};

// "none" is one of the values, so switching the feature off needs no separate boolean row. The
// "(Default)" in a label is fixed text; moving the row's default means editing the label too.
constexpr OptionChoice grcg_choices[] = {
    {"none", "None"},
    {"grcg", "GRCG"},
    {"grcg_plus", "GRCG+"},
    {"egc", "EGC (Default)"},
};

// Three states, so "on" and "off" here are choice values and not booleans. By the table's
// descriptions, skipline_ratio gives the brightness for "on".
constexpr OptionChoice skipline_choices[] = {
    {"full", "Full 255 lines (No black scanlines)"},
    {"on", "On (Custom brightness ratio)"},
    {"off", "Off (200-line black scanlines)"},
};

constexpr OptionChoice lcd_mode_choices[] = {
    {"off", "Off (CRT Color)"},
    {"normal", "Monochrome LCD"},
    {"reverse", "Monochrome LCD (Inverted)"},
};

// The "4:3" and "1:1" values are names to be matched as whole texts, with "stretch" beside them,
// so code that reads them cannot expect a ratio each time.
constexpr OptionChoice aspect_mode_choices[] = {
    {"4:3", "4:3 CRT (Default)"},
    {"1:1", "1:1 Square Pixels"},
    {"stretch", "Stretch to Fill"},
};

// options_wab_type maps these values to model codes and answers 5Bh, the Xe10, for the rest. An
// entry added only here would be offered to the user and then act as an Xe10.
constexpr OptionChoice wab_type_choices[] = {
    {"Xe10", "PC-9821Xe10/Xa7e/Xb10 built-in"},
    {"Be", "PC-9821Bp/Bs/Be/Bf built-in"},
    {"Xe", "PC-9821Xe built-in"},
    {"Cb", "PC-9821Cb built-in"},
    {"Cf", "PC-9821Cf built-in"},
    {"Cb2", "PC-9821Cb2 built-in"},
    {"Cx2", "PC-9821Cx2 built-in"},
    {"PCI", "PC-9821 PCI CL-GD5446"},
    {"WAB-S", "MELCO WAB-S"},
    {"WSN-A2F", "MELCO WSN-A2F"},
    {"WSN-A4F", "MELCO WSN-A4F"},
    {"GA-98NBI/C", "I-O DATA GA-98NBI/C"},
    {"GA-98NBII", "I-O DATA GA-98NBII"},
    {"GA-98NBIV", "I-O DATA GA-98NBIV"},
    {"PC9801-96", "PC-9801-96"},
    {"Auto-Xe10-WAB-S", "Auto (Xe10 + WAB-S)"},
};

constexpr OptionChoice pci_pcmc_choices[] = {
    {"82434LX", "Intel 82434LX"},
    {"82441FX", "Intel 82441FX"},
    {"Wildcat", "VLSI Wildcat"},
};

// options_sound_board_id maps these values and falls back to 04h, the PC-9801-86, so a new entry
// must be taught to it as well. Values and labels differ in small ways, "Otomi-chanx2" against
// "Otomi-chan x2"; the value is the one to match.
constexpr OptionChoice sound_board_choices[] = {
    {"PC9801-86", "PC-9801-86 (OPNA + PCM86)"},
    {"PC9801-26K", "PC-9801-26K (OPN)"},
    {"PC9801-26K+86", "PC-9801-26K + 86"},
    {"PC9801-86+ADPCM", "PC-9801-86 + Chibi-oto (ADPCM)"},
    {"PC9801-118", "PC-9801-118 (YMF288 + CS4231)"},
    {"PC9801-86+118", "PC-9801-86 + 118 (B460)"},
    {"Mate-X PCM", "Mate-X PCM (WSS)"},
    {"PC9801-86+Mate-X", "PC-9801-86 + Mate-X PCM"},
    {"Speak Board", "Speak Board"},
    {"PC9801-86+Speak Board", "PC-9801-86 + Speak Board"},
    {"Spark Board", "Spark Board"},
    {"Sound Orchestra", "Sound Orchestra"},
    {"Sound Orchestra-V", "Sound Orchestra-V"},
    {"Little Orchestra L", "Little Orchestra L"},
    {"Multimedia Orchestra", "Multimedia Orchestra"},
    {"Sound Blaster 16", "Sound Blaster 16"},
    {"PC9801-86+SB16", "PC-9801-86 + Sound Blaster 16"},
    {"Mate-X+SB16", "Mate-X PCM + Sound Blaster 16"},
    {"PC9801-118+SB16", "PC-9801-118 + Sound Blaster 16"},
    {"PC9801-86+Mate-X+SB16", "PC-9801-86 + Mate-X + SB16"},
    {"PC9801-86+118+SB16", "PC-9801-86 + 118 + SB16"},
    {"PC9801-14", "PC-9801-14 (Music Generator)"},
    {"AMD-98", "AMD-98"},
    {"WaveStar", "WaveStar"},
    {"Otomi-chanx2", "Otomi-chan x2"},
    {"Otomi-chanx2+86", "Otomi-chan x2 + 86"},
    {"None", "None (BEEP only)"},
};

// "default" is the name of the classic engine and not a request for the row's default, which is
// "hifi". Code that meets the text "default" must not replace it with default_value.
constexpr OptionChoice fm_engine_choices[] = {
    {"hifi", "High Accuracy"},
    {"default", "Fenu OPNA (Classic)"},
};

// The rates are whole numbers but unevenly spaced, so they are listed as choices and arrive as
// text such as "44100". As a choice row this has no min or max to clamp against.
constexpr OptionChoice sample_rate_choices[] = {
    {"22050", "22050 Hz"}, {"44100", "44100 Hz (Default)"}, {"48000", "48000 Hz"},
    {"88200", "88200 Hz"}, {"96000", "96000 Hz"},
};

constexpr OptionChoice mpu_module_choices[] = {
    {"GM", "General MIDI (GM)"}, {"GS", "Roland GS"},       {"XG", "Yamaha XG"},
    {"MT-32", "Roland MT-32"},   {"SC-55", "Roland SC-55"}, {"SC-88", "Roland SC-88"},
};

constexpr OptionChoice keyboard_layout_choices[] = {
    {"jp106", "Japanese 106/109"},
    {"us101", "US 101/104"},
};

// The values are milliseconds without a unit; only the label carries "ms". They double from 250 to
// 1000, which a fixed step could not express.
constexpr OptionChoice key_repeat_delay_choices[] = {
    {"250", "250 ms"},
    {"500", "500 ms"},
    {"1000", "1000 ms"},
};

constexpr OptionChoice key_repeat_interval_choices[] = {
    {"25", "25 ms"},
    {"50", "50 ms"},
    {"100", "100 ms"},
};

// "off" stands among the modes, so one row both picks the mapping and disables it.
constexpr OptionChoice joypad_mode_choices[] = {
    {"atari", "Atari Joypad (OPNA Port)"},
    {"arrows", "Keyboard Arrows + Z/X/Space/Enter"},
    {"keypad", "Keyboard Numpad + Z/X/Space/Enter"},
    {"mouse", "Virtual Bus Mouse"},
    {"off", "Off"},
};

} // namespace

// clang-format off
constexpr OptionDef option_table[OPTION_COUNT] = {
    choice("pc_model", "machine", "PC-9801VX", RESET, "PC Model", "Base PC-98 hardware model.", pc_model_choices),
    choice("cpu_feature", "machine", "Intel 80386", RESET, "CPU Model", "Emulated IA-32 CPU feature profile.", cpu_feature_choices),
    choice("cpu_base_clock", "machine", "2.4576", RESET, "CPU Base Clock", "System oscillator base frequency.", cpu_base_clock_choices),
    integer("cpu_multiplier", "machine", "8", 1, 100, 1, RESET, "CPU Clock Multiplier", "Higher multipliers speed up CPU-heavy games."),
    integer("emu_speed", "machine", "100", 25, 400, 25, LIVE, "Emulation Speed (%)", "Target guest execution speed percentage."),
    boolean("async_cpu", "machine", "false", RESET, "Async CPU", "Experimental asynchronous CPU pacing."),
    integer("async_cpu_level", "machine", "50", 0, 100, 5, LIVE, "Async CPU Level", "Aggressiveness of async CPU pacing (0-100)."),
    boolean("timer_fix", "machine", "false", LIVE, "Timer Fix", "Workaround for games with sensitive PIT timing."),
    boolean("winnt_fix", "machine", "false", RESET, "Windows NT Fix", "Compatibility fix for Windows NT on PC-98."),
    boolean("allow_mov_cs", "machine", "false", RESET, "Allow MOV CS", "Allow legacy 8086 MOV CS instructions."),
    boolean("const_tsc", "machine", "false", LIVE, "Constant TSC", "Keep RDTSC rate constant during async pacing."),
    choice("ram_mb", "memory", "3", RESET, "Extended RAM", "Extended RAM beyond 640 KB base memory.", ram_mb_choices),
    boolean("fast_memcheck", "memory", "true", RESET, "Fast Memory Check", "Speeds up RAM count during PC-98 POST."),
    boolean("itf_work", "memory", "true", RESET, "ITF Work", "Enable Initial Test Firmware work area."),
    boolean("use_ram_d", "memory", "false", RESET, "D0000h RAM Mapping", "Map D0000h-DFFFFh as RAM on non-EPSON models."),
    choice("gdc", "graphics", "uPD7220", LIVE, "GDC Controller", "Graphic Display Controller chip model.", gdc_choices),
    choice("grcg", "graphics", "egc", RESET, "GRCG / EGC Mode", "Graphics charger / Enhanced Graphic Charger.", grcg_choices),
    boolean("color16", "graphics", "true", RESET, "16-Color Board", "Enable analog 16-color graphics board."),
    boolean("pegc", "graphics", "true", RESET, "PEGC 256-Color Plane", "Enable PC-9821 PEGC 256-color plane mode."),
    boolean("gdc_over_80", "graphics", "false", LIVE, "GDC Wide (>80 cols)", "Allow display widths beyond 80 columns."),
    boolean("disp_sync", "graphics", "true", LIVE, "Display Sync", "Synchronize VRAM updates with VSync."),
    boolean("real_palettes", "graphics", "false", LIVE, "Real Palettes (Raster)", "Per-scanline raster palette updates."),
    integer("real_palette_timing", "graphics", "32", 0, 64, 1, LIVE, "Real Palette Timing", "Raster palette timing offset (0-64)."),
    choice("skipline", "graphics", "full", LIVE, "Skipline Revisions", "Controls 200-line scanline doubling/fill.", skipline_choices),
    integer("skipline_ratio", "graphics", "255", 0, 255, 5, LIVE, "Skipline Brightness", "Scanline brightness when Skipline is On (0-255)."),
    choice("lcd_mode", "graphics", "off", LIVE, "LCD Mode", "Classic monochrome PC-98 laptop LCD simulation.", lcd_mode_choices),
    hex_bytes("vram_wait", "graphics", "00 00 00 00 00 00", LIVE, "VRAM Wait States", "6 hex bytes for TRAM/VRAM/GRCG wait states."),
    choice("aspect_mode", "graphics", "4:3", LIVE, "Display Aspect Ratio", "4:3 authentic PC-98 CRT or 1:1 square pixels.", aspect_mode_choices),
    boolean("wab_enable", "wab", "false", RESET, "Window Accelerator (CL-GD5430)", "Enable Cirrus Logic SVGA board for Windows 95/98."),
    choice("wab_type", "wab", "Xe10", RESET, "WAB Board Model", "Cirrus Logic WAB hardware variant.", wab_type_choices),
    boolean("wab_fake_cursor", "wab", "false", LIVE, "Fake Hardware Cursor", "Software fallback for WAB hardware cursor."),
    boolean("pci_enable", "wab", "false", RESET, "PCI Bus", "Enable PC-9821 PCI bus emulation."),
    choice("pci_pcmc", "wab", "82434LX", RESET, "PCI Chipset (PCMC)", "PCI host bridge chipset.", pci_pcmc_choices),
    boolean("pci_bios32", "wab", "false", RESET, "PCI BIOS32", "Expose PCI BIOS32 service directory."),
    choice("sound_board", "audio", "PC9801-86", RESET, "Sound Board", "PC-98 sound expansion board configuration.", sound_board_choices),
    choice("fm_engine", "audio", "hifi", RESET, "FM Synth Engine", "The high-accuracy engine gives more faithful YM2608/OPNA output.", fm_engine_choices),
    choice("sample_rate", "audio", "44100", RESET, "Audio Sample Rate", "Internal synthesis output sample rate.", sample_rate_choices),
    boolean("snd118_rom", "audio", "true", RESET, "PC-9801-118 Sound ROM", "Enable built-in 118 Sound ROM."),
    boolean("jast_sound", "audio", "false", LIVE, "JastSound", "Enable parallel-port JastSound PCM DAC."),
    boolean("seek_sound", "audio", "false", LIVE, "Floppy Seek Sound", "Simulate mechanical floppy drive seek noise."),
    integer("seek_volume", "audio", "50", 0, 100, 5, LIVE, "Floppy Seek Volume", "Mechanical seek sound volume (0-100)."),
    integer("beep_volume", "audio", "3", 0, 3, 1, LIVE, "BEEP Volume", "System speaker BEEP volume (0=Off, 3=High)."),
    boolean("beep_no_offset", "audio", "false", LIVE, "BEEP DC Offset Fix", "Remove DC bias on BEEP speaker channel."),
    integer("vol_master", "mixer", "100", 0, 100, 5, LIVE, "Master Volume", "Master emulation output volume (0-100)."),
    integer("vol_fm", "mixer", "64", 0, 128, 4, LIVE, "FM Volume", "YM2203/YM2608/OPL3 FM channel gain (0-128)."),
    integer("vol_ssg", "mixer", "28", 0, 128, 4, LIVE, "SSG / PSG Volume", "SSG/PSG square wave gain (0-128)."),
    integer("vol_adpcm", "mixer", "64", 0, 128, 4, LIVE, "ADPCM Volume", "OPNA ADPCM channel gain (0-128)."),
    integer("vol_pcm", "mixer", "92", 0, 128, 4, LIVE, "PCM86 / WSS Volume", "86/Mate-X/SB16 PCM channel gain (0-128)."),
    integer("vol_rhythm", "mixer", "64", 0, 128, 4, LIVE, "Rhythm Volume", "YM2608 rhythm drum sample gain (0-128)."),
    integer("vol_cdda", "mixer", "128", 0, 255, 8, LIVE, "CD-DA Volume", "CD audio track gain (0-255)."),
    integer("vol_midi", "mixer", "100", 0, 128, 4, LIVE, "MIDI Synth Volume", "MPU-PC98II SoundFont synth gain (0-128)."),
    integer("spb_reverb_ch", "mixer", "0", 0, 3, 1, LIVE, "SpeakBoard Reverb Mode", "SpeakBoard VR reverb channel bitmask (0-3)."),
    integer("spb_reverb_level", "mixer", "12", 0, 24, 1, LIVE, "SpeakBoard Reverb Level", "SpeakBoard VR reverb depth (0-24)."),
    hex_bytes("snd26_opt", "audio", "d1", RESET, "26K Board Jumpers", "Hex I/O & IRQ option byte for PC-9801-26K."),
    hex_bytes("snd86_opt", "audio", "7f", RESET, "86 Board Jumpers", "Hex I/O & IRQ option byte for PC-9801-86."),
    hex_bytes("spb_opt", "audio", "d1", RESET, "SpeakBoard Jumpers", "Hex I/O & IRQ option byte for Speak Board."),
    boolean("mpu_enable", "midi", "true", RESET, "MPU-PC98II MIDI", "Enable Roland MPU-PC98II MIDI interface."),
    hex_bytes("mpu_opt", "midi", "82", RESET, "MPU-PC98II Port/IRQ", "Hex port/IRQ option byte (default 82)."),
    choice("mpu_module", "midi", "GM", LIVE, "MIDI Tone Module", "Target MIDI tone generator profile.", mpu_module_choices),
    boolean("smpu_enable", "midi", "false", RESET, "Super MPU-98 (Dual)", "Enable dual-port S-MPU98 MIDI interface."),
    boolean("use_fd144", "storage", "false", RESET, "1.44 MB Floppy Support", "Enable 3.5-inch 1.44 MB floppy mode."),
    boolean("ide_bios", "storage", "false", RESET, "IDE BIOS", "Force-enable internal IDE BIOS."),
    boolean("auto_ide_bios", "storage", "true", RESET, "Auto IDE BIOS", "Automatically enable IDE BIOS when HDD attached."),
    boolean("cd_ecc", "storage", "true", LIVE, "CD-ROM EDC/ECC", "Enable CD-ROM sector EDC/ECC emulation."),
    boolean("cd_data_skip", "storage", "true", LIVE, "CD-DA Skip Data Track", "Skip data tracks during CD-DA audio playback."),
    boolean("hostdrv_enable", "storage", "false", RESET, "HostDrv Shared Folder", "Expose managed host folder via HOSTDRV.SYS."),
    boolean("hostdrv_write", "storage", "false", LIVE, "HostDrv Allow Writes", "Allow guest writes to HostDrv shared folder."),
    boolean("dip_gdc_5mhz", "switches", "true", RESET, "DIP SW: GDC 5 MHz", "Switch GDC clock between 5 MHz (On) and 2.5 MHz."),
    boolean("dip_crt_31khz", "switches", "false", RESET, "DIP SW: 31 kHz CRT", "Enable 31 kHz high-res CRT mode (Off = 24 kHz)."),
    boolean("dip_25lines", "switches", "true", RESET, "DIP SW: 25-Line Mode", "Text mode lines (On = 25 lines, Off = 20 lines)."),
    hex_bytes("dip_switches", "switches", "3e 63 7b", RESET, "Raw DIP Switches", "3 hex bytes for SW1, SW2, SW3 (e.g. 3e 63 7b)."),
    hex_bytes("mem_switches", "switches", "48 05 04 00 01 00 00 6e", RESET, "Raw Memory Switches", "8 hex bytes for PC-98 battery-backed MEMSW."),
    choice("keyboard_layout", "input", "jp106", LIVE, "Keyboard Layout", "Physical keyboard layout mapping.", keyboard_layout_choices),
    boolean("swap_roll_keys", "input", "true", LIVE, "Swap PgUp / PgDn", "Swap Roll Up / Roll Down on PageUp / PageDown."),
    boolean("key_repeat", "input", "false", LIVE, "Key Repeat", "Enable hardware keyboard auto-repeat."),
    choice("key_repeat_delay", "input", "500", LIVE, "Key Repeat Delay", "Delay before key repeat begins.", key_repeat_delay_choices),
    choice("key_repeat_interval", "input", "50", LIVE, "Key Repeat Interval", "Interval between repeated keystrokes.", key_repeat_interval_choices),
    choice("joypad_mode", "input", "atari", LIVE, "Gamepad Mode", "How controllers map to PC-98 input.", joypad_mode_choices),
    boolean("mouse_rapid", "input", "false", LIVE, "Mouse Rapid-Fire", "Enable rapid click on bus mouse buttons."),
    boolean("slow_mouse", "input", "false", LIVE, "Slow Bus Mouse", "4-bit truncated low-speed bus mouse mode."),
    boolean("calendar_realtime", "system", "false", RESET, "Real-Time Clock", "Lock PC-98 RTC directly to host clock (disables guest TIME$ updates)."),
    boolean("use_external_bios", "system", "true", RESET, "Use External BIOS", "Load real bios.rom if present in System Files."),
    boolean("text_hook", "system", "false", LIVE, "CGROM Text Hook", "Extract displayed Japanese text from CGROM."),
};
// clang-format on

// A short initialiser list would leave zeroed rows behind: every row must be written.
static_assert([] {
    // option_table has OPTION_COUNT elements whatever the number of initialisers. Too many fail to
    // compile, but too few would leave rows with a null key, which this loop turns into a build
    // error. Adding an option thus means a new row and a matching count. Description and
    // default_value are not tested here.
    for (const OptionDef &row : option_table)
        if (!row.key || !row.label || !row.category) return false;
    return true;
}());

// The span views the static table itself, so it stays valid for the whole run and copies nothing.
// Its order is that of the table, which is also the order options_apply_all follows after
// "dip_switches".
std::span<const OptionDef> option_rows() {
    return option_table;
}

// Scans from the top and compares whole keys with case: "gdc" does not stop at "gdc_over_80", and
// "GDC" finds nothing. With a duplicated key the first row would win. The result points into the
// static table, so the caller may keep it and must not free it; an unknown or empty key gives
// null.
const OptionDef *option_find(std::string_view key) {
    for (const OptionDef &row : option_table)
        if (key == row.key) return &row;
    return nullptr;
}

// These words are part of the schema's format and differ from the constant names: a choice is
// "enum" and a text row is "string". The default branch serves OPTION_TEXT and also catches a type
// added later without a case, which would then be announced as "string".
const char *option_type_word(uint32_t type) {
    switch (type) {
    case OPTION_BOOL: return "bool";
    case OPTION_CHOICE: return "enum";
    case OPTION_INT: return "int";
    default: return "string";
    }
}

namespace {

// Writes the member with a comma after it, so another member must follow. With "key" and "gdc" it
// appends "key":"gdc", to the text. The name goes in unescaped and must be a plain literal; the
// value goes through json_append_string, and a null becomes the empty text.
void append_member(std::string &out, const char *name, const char *text) {
    out += '"';
    out += name;
    out += "\":";
    json_append_string(out, text ? text : "");
    out += ',';
}

// Puts the comma in front, unlike append_member, because it follows a member that ends without
// one. For "min" and 25 it appends ,"min":25 and leaves the object ready to be closed.
void append_number_member(std::string &out, const char *name, int32_t value) {
    out += ",\"";
    out += name;
    out += "\":";
    json_append_int(out, value);
}

// Walks the table once and writes one object per row, in table order. The members common to all
// kinds come first, then the choices or the number range. Brackets and commas are placed by hand,
// so a member added here must respect which neighbour supplies the comma.
std::string build_schema() {
    // The raw literal opens both the outer object and the options array; the closing "]}" after
    // the loop ends them in reverse order.
    std::string out = R"json({"core_id":"pc98","display_name":"NEC PC-98 (Tovrik)","options":[)json";
    bool first = true;
    for (const OptionDef &row : option_table) {
        // A comma goes before each row but the first, so none is left dangling before the closing
        // bracket, which JSON would reject.
        if (!first) out += ',';
        first = false;
        out += '{';
        append_member(out, "key", row.key);
        append_member(out, "label", row.label);
        append_member(out, "description", row.description);
        append_member(out, "category", row.category);
        append_member(out, "type", option_type_word(row.type));
        append_member(out, "default", row.default_value);
        // Ends the common members and has no comma after its value, since a text or boolean row
        // closes right here. Whatever follows must bring its own comma, as the choices and
        // append_number_member do.
        out += "\"requires_reset\":";
        json_append_bool(out, row.requires_reset != 0);
        // A choice row with a null list or a count of 0 gets no "choices" member at all, rather
        // than an empty array, and the pointer is not followed.
        if (row.type == OPTION_CHOICE && row.choices && row.choice_count) {
            out += ",\"choices\":[";
            for (uint64_t i = 0; i < row.choice_count; ++i) {
                if (i) out += ',';
                out += "{\"value\":";
                json_append_string(out, row.choices[i].value);
                out += ",\"label\":";
                json_append_string(out, row.choices[i].label);
                out += '}';
            }
            out += ']';
        } else if (row.type == OPTION_INT) {
            append_number_member(out, "min", row.min);
            append_number_member(out, "max", row.max);
            append_number_member(out, "step", row.step);
        }
        out += '}';
    }
    out += "]}";
    return out;
}

} // namespace

// The local static is built by the first call and kept until the program ends; C++ makes
// simultaneous first calls wait for the one that builds it. Later calls return the same string, so
// the reference can be held. Building on first use also avoids depending on the start-up order of
// other static objects.
const std::string &options_schema_text() {
    static const std::string schema = build_schema();
    return schema;
}

// Hands the cached text on with buffer and size unchanged, so the treatment of a null or short
// buffer and the meaning of the returned number are those of text_result_copy.
uint32_t options_schema_json(char *buffer, uint32_t size) {
    return text_result_copy(options_schema_text(), buffer, size);
}
