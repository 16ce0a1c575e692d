// The machine's spine: init and term once per session, the power-on reset,
// the frame loop with its two screen events, and the per-frame screen step.
#include "machine/pccore.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "bios/bios.h"
#include "cpu/cpu.h"
#include "cpu/cpuid.h"
#include "cpu/exec.h"
#include "display/display.h"
#include "core/host_platform.h"
#include "fpu_simd/fpu.h"
#include "board/calendar.h"
#include "bus/cbus.h"
#include "bus/dmac.h"
#include "bus/event.h"
#include "board/gpib.h"
#include "bus/iocore.h"
#include "board/keyboard.h"
#include "board/keystat.h"
#include "bus/memory.h"
#include "bus/memory_seams.h"
#include "board/mouse.h"
#include "board/pc9861k.h"
#include "machine/orders.h"
#include "machine/pccore_trace.h"
#include "board/pci.h"
#include "bus/pic.h"
#include "board/sysports.h"
#include "core/timing.h"
#include "midi/midi.h"
#include "sound/sound.h"
#include "storage/storage.h"
#include "wab/wab.h"

MachineConfig machine_config;
PccoreTraceHook pccore_trace_hook;

namespace {

constexpr uint8_t kSw2Ide = 0x20;      // SW2 bit 5: built-in IDE instead of SASI
constexpr uint8_t kSw3CpuLine = 0x80;  // SW3 bit 7: the CPU lineage bit
constexpr uint32_t kCpuidAmd = 0x80000000; // CPUID 80000001h EDX bit 31 on the AMD presets
constexpr uint32_t kIrqRetrace = 2;
constexpr uint8_t kIrqRetraceBit = 1u << kIrqRetrace;

// The video post-filter, when the display builds one.
VideoFilter *video_filter;

// ---- CPU identity -----------------------------------------------------------------

constexpr char kVendorIntel[] = "GenuineIntel";
constexpr char kVendorAmd[] = "AuthenticAMD";
constexpr char kVendorOwn[] = "Quenbrasalix";

struct CpuPreset {
    uint32_t number;
    uint32_t family, model, stepping;
    uint32_t features, features_ext, features_ecx, eflags_mask;
    const char *vendor;
    const char *brand;
};

// The "cpu_feature" presets.
constexpr CpuPreset kCpuPresets[] = {
    {1, 3, 0, 8, 0, 0, 0, 0x40000, kVendorIntel, "Intel(R) 80386 Processor "},
    {2, 4, 2, 3, 0, 0, 0, 0, kVendorIntel, "Intel(R) i486SX Processor "},
    {3, 4, 1, 3, 0x1, 0, 0, 0, kVendorIntel, "Intel(R) i486DX Processor "},
    {4, 5, 2, 5, 0x113, 0, 0, 0, kVendorIntel, "Intel(R) Pentium(R) Processor "},
    {5, 5, 4, 4, 0x800113, 0, 0, 0, kVendorIntel, "Intel(R) Pentium(R) with MMX "},
    {6, 6, 1, 1, 0x1008113, 0, 0, 0, kVendorIntel, "Intel(R) Pentium(R) Pro CPU "},
    {7, 6, 3, 3, 0x1808113, 0, 0, 0, kVendorIntel, "Intel(R) Pentium(R) II CPU "},
    {8, 6, 7, 2, 0x3888113, 0, 0, 0, kVendorIntel, "Intel(R) Pentium(R) III CPU "},
    {9, 6, 9, 5, 0x7888113, 0, 0, 0, kVendorIntel, "Intel(R) Pentium(R) M processor "},
    {10, 15, 2, 4, 0x7888113, 0, 1, 0, kVendorIntel, "Intel(R) Pentium(R) 4 CPU "},
    {15, 5, 8, 12, 0x800113, 0x80000000, 0, 0, kVendorAmd, "AMD-K6(tm) 3D processor "},
    {16, 5, 9, 1, 0x800113, 0x80000000, 0, 0, kVendorAmd, "AMD-K6(tm) 3D+ Processor "},
    {17, 6, 1, 2, 0x808113, 0xC0000000, 0, 0, kVendorAmd, "AMD-K7(tm) Processor "},
    {18, 6, 6, 2, 0x3888113, 0xC0000000, 0, 0, kVendorAmd, "AMD Athlon(tm) XP "},
    {kCpuPresetFenu, 0, 0, 0, 0, 0, 0, 0, kVendorOwn, "Fenu Processor "},
};

struct BrandRow {
    uint32_t family, model;
    bool intel_only; // applies only while the AMD bit of CPUID 80000001h EDX is clear
    const char *vendor;
    const char *brand;
};

// Vendor and brand by family and model; the first matching row wins.
constexpr BrandRow kBrandRows[] = {
    {3, 0, false, kVendorIntel, "Intel(R) 80386 Processor "},
    {4, 2, false, kVendorIntel, "Intel(R) i486SX Processor "},
    {4, 1, false, kVendorIntel, "Intel(R) i486DX Processor "},
    {5, 2, true, kVendorIntel, "Intel(R) Pentium(R) Processor "},
    {5, 4, true, kVendorIntel, "Intel(R) Pentium(R) with MMX "},
    {6, 1, true, kVendorIntel, "Intel(R) Pentium(R) Pro CPU "},
    {6, 3, true, kVendorIntel, "Intel(R) Pentium(R) II CPU "},
    {6, 7, true, kVendorIntel, "Intel(R) Pentium(R) III CPU "},
    {6, 9, true, kVendorIntel, "Intel(R) Pentium(R) M processor "},
    {15, 2, true, kVendorIntel, "Intel(R) Pentium(R) 4 CPU "},
    {6, 15, true, kVendorIntel, "Intel(R) Core(TM)2 CPU "},
    {6, 23, true, kVendorIntel, "Intel(R) Core(TM)2 CPU SSE4.1 "},
    {6, 37, true, kVendorIntel, "Intel(R) Core(TM) i3/5/7 CPU "},
    {5, 8, false, kVendorAmd, "AMD-K6(tm) 3D processor "},
    {5, 9, false, kVendorAmd, "AMD-K6(tm) 3D+ Processor "},
    {6, 1, false, kVendorAmd, "AMD-K7(tm) Processor "},
    {6, 6, false, kVendorAmd, "AMD Athlon(tm) XP "},
    {15, 4, false, kVendorAmd, "AMD Athlon(tm) 64 Processor "},
    {15, 44, false, kVendorAmd, "AMD Athlon(tm) 64 Processor "},
    {16, 2, false, kVendorAmd, "AMD Phenom(tm) Processor "},
};

// The model of the emulator's own, with every feature the CPU offers.
constexpr uint32_t kOwnFamily = 6, kOwnModel = 7, kOwnStepping = 2;

// CPUID brand index when the configuration leaves it to the brand text.
struct BrandIndexRow {
    const char *prefix;
    uint32_t index;
};
constexpr BrandIndexRow kBrandIndexRows[] = {
    {"Intel(R) Pentium(R) III CPU", 2},
    {"Intel(R) Pentium(R) M proce", 22},
    {"Intel(R) Pentium(R) 4 CPU ", 9},
};

// Copies a NUL-terminated text into a fixed field, zero-filling the rest.
template <std::size_t N> void set_text(char (&field)[N], const char *text) {
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

// Copies a fixed field into another of the same size, always terminated.
template <std::size_t N> void copy_field(char (&to)[N], const char (&from)[N]) {
    std::memcpy(to, from, N - 1);
    to[N - 1] = '\0';
}

// Family, model, stepping and both EDX words all 0: the emulator's own model.
bool identity_unset(const MachineConfig &c) {
    return (c.cpu_family | c.cpu_model | c.cpu_stepping | c.cpu_features | c.cpu_features_ext) == 0;
}

void choose_vendor_and_brand(MachineConfig &c) {
    const bool intel = !(c.cpu_features_ext & kCpuidAmd);
    for (const BrandRow &row : kBrandRows) {
        if (row.family == c.cpu_family && row.model == c.cpu_model && (intel || !row.intel_only)) {
            set_text(c.cpu_vendor, row.vendor);
            set_text(c.cpu_brand, row.brand);
            return;
        }
    }
    set_text(c.cpu_vendor, kVendorOwn);
    set_text(c.cpu_brand, identity_unset(c) ? "Fenu Processor II " : "Fenu Processor ");
}

uint32_t brand_index_of(const char *brand) {
    for (const BrandIndexRow &row : kBrandIndexRows) {
        if (std::strncmp(brand, row.prefix, std::strlen(row.prefix)) == 0) return row.index;
    }
    return 0;
}

// The identity record the CPU answers CPUID from, then the FPU and SIMD units
// it calls for.
void build_cpuid(const MachineConfig &c) {
    CpuidInfo &id = cpuid_info;
    copy_field(id.vendor, c.cpu_vendor);
    copy_field(id.brand, c.cpu_brand);
    if (identity_unset(c)) {
        id.family = kOwnFamily;
        id.model = kOwnModel;
        id.stepping = kOwnStepping;
        id.features = kCpuidEdxMask;
        id.features_ext = kCpuidExtEdxMask;
        id.features_ecx = kCpuidEcxMask;
        id.features_ext_ecx = kCpuidExtEcxMask;
        id.eflags_mask = 0;
        id.brand_id = 0;
    } else {
        id.family = c.cpu_family;
        id.model = c.cpu_model;
        id.stepping = c.cpu_stepping;
        id.features = c.cpu_features & kCpuidEdxMask;
        id.features_ext = c.cpu_features_ext & kCpuidExtEdxMask;
        id.features_ecx = c.cpu_features_ecx & kCpuidEcxMask;
        id.features_ext_ecx = c.cpu_features_ext_ecx & kCpuidExtEcxMask;
        id.eflags_mask = c.cpu_eflags_mask & FLAG_AC; // only the 80386 lacks a flag
        id.brand_id = c.cpu_brand_id == -1 ? brand_index_of(id.brand) : static_cast<uint32_t>(c.cpu_brand_id);
    }
    id.mov_cs_allowed = c.allow_mov_cs;
    id.fpu_format = 0;
    PCCORE_CALL(fpu_initialize, 1);
}

// ---- Power-on pieces ------------------------------------------------------------------

bool model_is(const MachineConfig &config, const char *name) {
    return strncasecmp(config.model, name, sizeof(config.model)) == 0;
}

bool is_epson() { return pccore.model & kPcModelEpsonBit; }

// Main memory as the power-on leaves it: RAM and ROM area 0, the C-bus
// window C0000h-E7FFFh open (FFh), the second graphics page and the start of
// the font area cleared.
void clear_main_memory() {
    std::memset(main_memory, 0x00, 0x110000);
    std::memset(main_memory + 0xC0000, 0xFF, 0xE8000 - 0xC0000);
    std::memset(main_memory + 0xA8000 + kVramPage1Offset, 0x00, 0xC0000 - 0xA8000);
    std::memset(main_memory + 0xE0000 + kVramPage1Offset, 0x00, 0xE8000 - 0xE0000);
    std::memset(main_memory + kFontRomOffset, 0x00, 0x8000);
}

// SxSI unit kinds of the built-in interface: with IDE, each unit 0-3 is a
// CD-ROM where the configuration says so and otherwise waits for its image to
// type it; SASI has no units 2 and 3.
void set_disk_units(const MachineConfig &c) {
    constexpr int kKindNone = 0, kKindCdrom = 2;
    if (c.dip_sw[1] & kSw2Ide) {
        for (uint32_t unit = 0; unit < 4; ++unit) {
            PCCORE_CALL(sxsi_set_device_type, unit, c.ide_type[unit] == kKindCdrom ? kKindCdrom : kKindNone);
        }
    } else {
        PCCORE_CALL(sxsi_set_device_type, 2u, kKindNone);
        PCCORE_CALL(sxsi_set_device_type, 3u, kKindNone);
    }
}

uint8_t cpu_line(const MachineConfig &c) { return (c.dip_sw[2] & kSw3CpuLine) ? 1 : 0; }

void install_cpu_hooks() {
    cpu_hooks.machine_reset = pccore_reset;
    cpu_hooks.bios_trap = bios_trap;
    cpu_hooks.bios_trap_pm = bios_trap_protected;
    cpu_hooks.dma_step = dmac_step;
    cpu_hooks.dma_active = &dmac.working;
    // Pending interrupts are handed over at the start of every slice, inside
    // the CPU's fault scope.
    cpu_hooks.deliver_irq = pic_deliver_irq;
}

void load_video_filter(const VfilterSettings &v) {
    PCCORE_CALL(vfilter_configure, video_filter, v.enable, v.profile_count, v.current_profile);
    const uint32_t profiles = std::min<uint32_t>(v.profile_count, kVfilterMaxProfiles);
    for (uint32_t p = 0; p < profiles; ++p) {
        PCCORE_CALL(vfilter_set_profile, video_filter, p, v.profile[p]);
        for (uint32_t slot = 0; slot < kVfilterSlotsPerProfile; ++slot) {
            PCCORE_CALL(vfilter_set_filter, video_filter, p, slot, v.slots[p][slot]);
        }
    }
}

void store_video_filter(VfilterSettings &v) {
    PCCORE_CALL(vfilter_get_config, video_filter, &v.enable, &v.profile_count, &v.current_profile);
    const uint32_t profiles = std::min<uint32_t>(v.profile_count, kVfilterMaxProfiles);
    for (uint32_t p = 0; p < profiles; ++p) {
        PCCORE_CALL(vfilter_get_profile, video_filter, p, v.profile[p]);
        for (uint32_t slot = 0; slot < kVfilterSlotsPerProfile; ++slot) {
            PCCORE_CALL(vfilter_get_filter, video_filter, p, slot, v.slots[p][slot]);
        }
    }
}

// ---- Frame loop pieces ------------------------------------------------------------------

// The running slice in time-stamp clocks: the time-stamp counter advances at
// the rate of the multiplier set at power-on even while the current one differs.
uint64_t slice_tsc_clocks() {
    const uint32_t slice = static_cast<uint32_t>(std::max(cpu_state.slice_clock, 0));
    const uint32_t multiplier = std::max<uint32_t>(pccore.multiplier, 1);
    return uint64_t{pccore.max_multiplier} * slice / multiplier;
}

// Port F0h asked for a processor reset: at the slice boundary the processor
// and the parts wired to its reset line start over; memory, the other devices
// and the scheduler keep running.
void reset_cpu_only() {
    cpu_state.reset_request = 0;
    wab.board_relay = 0;
    wab.port_relay = 0;
    PCCORE_CALL(wab_set_relay, 0u);
    clvga_board.model = clvga_board.configured_model;
    PCCORE_CALL(clvga_update_windows);
    PCCORE_CALL(clvga_reset_vram);
    PCCORE_CALL(ide_setup_devices);
    PCCORE_CALL(hostdrv_reinitialize);
    PCCORE_CALL(pci_load_bios_rom, machine_config);
    PCCORE_CALL(cpu_reset_keep_clocks);
}

// The frame's length as its two screen events were booked (each from when
// the one before was due, so a slice that overran one does not move the
// next), and the parts booked so far.
uint32_t frame_booked_clocks = 0;
uint32_t frame_booked_parts = 0;
uint32_t last_frame_clocks = 0;

uint32_t machine_clock_now() {
    return cpu_state.clock_total + uint32_t(cpu_state.slice_clock) - uint32_t(cpu_state.remain_clock);
}

void book_screen_event(uint32_t clocks, EventCallback callback) {
    frame_booked_clocks += clocks;
    ++frame_booked_parts;
    event_set(EVENT_SCREEN, static_cast<int32_t>(std::min<uint32_t>(clocks, INT32_MAX)), callback, EVENT_FROM_LAST);
}

// Frame start: display-period waits, retrace status off, and the screen event
// booked for the end of the display period.
void start_display_period() {
    const MachineConfig &c = machine_config;
    PCCORE_CALL(vramctrl_set_waits, c.vram_wait[0], c.vram_wait[2], c.vram_wait[4]);
    PCCORE_CALL(gdc_set_vsync_status, uint8_t{0});
    book_screen_event(gdc_display_clocks(), pccore_vsync_begin_event);
}

// ---- Screen step pieces ------------------------------------------------------------------

// Cursor and attribute blink clock: the blink period is twice the master
// GDC's CSRFORM blink rate (64 frames when it is 0); the cursor toggles every
// period, blinking attributes on phases 0 and 3 of every four.
void run_blink_clock() {
    TextRenderState &t = text_render_state;
    uint32_t period = (gdc_cursor_form() >> 5) & 0x3E;
    if (period == 0) period = 64;
    if (++t.blink_counter < period) return;
    t.blink_counter = 0;
    const uint8_t phase = t.blink_phase++;
    t.blink_update |= static_cast<uint8_t>(((2 - phase) & 2) | 1);
}

// Graphics layer of the display page into the layer buffer; true when a
// maker ran.
bool make_graphics_layer() {
    GdcScreenState &s = gdc_screen;
    const int page = s.display_page & 1;
    if (gdc_mode1() & 0x02) {
        // Attribute-graphics (monochrome) mode: the text attributes make the picture.
        const bool text_shown = s.text_update & kScreenShown;
        if (!text_shown) {
            const uint8_t m = page ? 0x0A : 0x05;
            if (!(s.graph_update & m)) return false;
            PCCORE_CALL(graph_layer_draw, page, s.graph_update & m & kScreenFull);
            s.graph_update &= static_cast<uint8_t>(~m);
            return true;
        }
        const bool columns40 = gdc_mode1() & 0x04;
        const auto attr_maker = [columns40](int pg, int text_full, int graph_full) {
            if (columns40) {
                PCCORE_CALL(makescreen_attr_graph_40col, pg, text_full, graph_full);
            } else {
                PCCORE_CALL(makescreen_attr_graph_80col, pg, text_full, graph_full);
            }
        };
        // The text changes count for either page: the attributes are the picture.
        const uint8_t m = page ? 0x0A : 0x05;
        if (!((s.graph_update & m) | (s.text_update & 0x05))) return false;
        attr_maker(page, s.text_update & kScreenFullPage0, s.graph_update & m & kScreenFull);
        s.graph_update &= static_cast<uint8_t>(~m);
        return true;
    }
    const uint32_t colour = display_colour_mode();
    const bool paired_256 = (colour & 0x06) == 0x06; // both pages form one 256-colour screen
    const uint8_t m = paired_256 ? 0x0F : (page ? 0x0A : 0x05);
    if (!(s.graph_update & m)) return false;
    const int full = s.graph_update & m & kScreenFull;
    if (colour & 0x02) {
        PCCORE_CALL(makescreen_256colour, page, full);
    } else {
        PCCORE_CALL(graph_layer_draw, page, full);
    }
    s.graph_update &= static_cast<uint8_t>(~m);
    return true;
}

// Text layer; true when the text maker ran.
bool make_text_layer() {
    GdcScreenState &s = gdc_screen;
    TextRenderState &t = text_render_state;
    if (t.blink_update && PCCORE_CALL(text_layer_update_blink)) s.text_update |= kScreenChangedPage0;
    // A rewritten user-defined glyph redraws the text only while one is shown.
    if (cgwindow_take_glyph_written() && t.user_chars_shown) s.text_update |= kScreenFullPage0;
    if (!(s.text_update & (kScreenChangedPage0 | kScreenFullPage0))) return false;
    const int all = s.text_update & kScreenFullPage0;
    if (gdc_mode1() & 0x04) {
        PCCORE_CALL(text_layer_draw40, all);
    } else {
        PCCORE_CALL(text_layer_draw80, all);
    }
    s.text_update &= static_cast<uint8_t>(~(kScreenChangedPage0 | kScreenFullPage0));
    return true;
}

void render_frame(uint8_t &request) {
    request = PCCORE_CALL(screen_draw_frame, static_cast<uint8_t>(request & kScreenUpdateFull));
    ++pccore_frames_drawn;
}

} // namespace

// ---- Life cycle ----------------------------------------------------------------------

void pccore_init() {
    MachineConfig &c = machine_config;
    install_cpu_hooks();
    PCCORE_CALL(cpu_startup);
    cpu_state.cpu_type = cpu_line(c);

    video_filter = PCCORE_CALL(vfilter_create, 640u, 480u, 25u, 10u);
    if (video_filter) load_video_filter(c.vfilter_settings);

    PCCORE_CALL(palette_build_lcd_tone_table);
    PCCORE_CALL(palette_setup_lcd);
    PCCORE_CALL(palette_build_skipline_levels);
    PCCORE_CALL(display_geometry_reset);

    PCCORE_CALL(sxsi_initialize);
    PCCORE_CALL(font_init);
    PCCORE_CALL(font_load, c.font_path, 1, c.font_face);

    PCCORE_CALL(text_layer_init);
    PCCORE_CALL(graph_layer_init);
    PCCORE_CALL(gdc_draw_init);
    PCCORE_CALL(fdd_initialize);

    opna_engine_switch = c.fm_engine == 1;
    PCCORE_CALL(fmboard_construct);
    PCCORE_CALL(pccore_sound_setup);

    PCCORE_CALL(rs232c_release_port);
    PCCORE_CALL(mpu98ii_construct);
    PCCORE_CALL(smpu98_construct);
    PCCORE_CALL(pc9861k_init);
    PCCORE_CALL(iocore_create);
    PCCORE_CALL(hostdrv_initialize);
}

void pccore_sound_setup() {
    const MachineConfig &c = machine_config;
    uint32_t rate = c.sample_rate;
    if (PCCORE_CALL(sound_create, rate, c.sound_buffer_ms) != 0) rate = 0;
    // Each generator gets its source's own volume, as a live option change
    // gives it: the master volume is the host output's, applied once to the
    // whole mix.
    const auto volume = [](uint8_t source) { return uint32_t{source}; };
    PCCORE_CALL(beep_init, rate);
    PCCORE_CALL(beep_set_volume, c.beep_volume);
    PCCORE_CALL(tms3631_init_frequency_table, rate);
    PCCORE_CALL(tms3631_init_volume_table, c.tms3631_levels);
    PCCORE_CALL(classic_fm_init, rate);
    PCCORE_CALL(classic_fm_set_volume, volume(c.vol_fm));
    PCCORE_CALL(classic_ssg_init, rate);
    PCCORE_CALL(classic_ssg_set_volume, volume(c.vol_ssg));
    PCCORE_CALL(rhythm_init, rate);
    PCCORE_CALL(rhythm_set_volume, volume(c.vol_rhythm));
    PCCORE_CALL(adpcm_set_rate, rate);
    PCCORE_CALL(adpcm_set_volume, volume(c.vol_adpcm));
    PCCORE_CALL(pcm86_set_rate, rate);
    PCCORE_CALL(pcm86_set_volume, volume(c.vol_pcm));
    PCCORE_CALL(cs4231_set_rate, rate);
    PCCORE_CALL(ct1741_set_rate, rate);
    PCCORE_CALL(amd98_init, rate);
    PCCORE_CALL(classic_opl_init, rate);
    PCCORE_CALL(classic_opl_set_volume, volume(c.vol_fm));
}

void pccore_term() {
    MachineConfig &c = machine_config;
    PCCORE_CALL(gpib_term);
    PCCORE_CALL(hostdrv_reset);
    PCCORE_CALL(amd98_release);
    PCCORE_CALL(rhythm_release);
    PCCORE_CALL(beep_deinit);
    PCCORE_CALL(sound_destroy);
    PCCORE_CALL(fmboard_destruct);
    for (int drive = 0; drive < 4; ++drive) PCCORE_CALL(fdd_eject, drive);
    PCCORE_CALL(iocore_destroy);
    PCCORE_CALL(pc9861k_term);
    PCCORE_CALL(smpu98_destruct);
    PCCORE_CALL(mpu98ii_destruct);
    PCCORE_CALL(rs232c_term);
    PCCORE_CALL(printer_term);
    PCCORE_CALL(texthook_flush);
    PCCORE_CALL(texthook_close);
    PCCORE_CALL(sxsi_trash_all);
    if (video_filter) {
        store_video_filter(c.vfilter_settings);
        PCCORE_CALL(vfilter_destroy, video_filter);
        video_filter = nullptr;
    }
    PCCORE_CALL(cpu_set_extended_memory, 0u);
}

void pccore_sync_switches() {
    MachineConfig &c = machine_config;
    bool changed = false;
    for (uint32_t i = 0; i < std::size(c.mem_sw); ++i) {
        const uint8_t guest = main_memory[kMemorySwitchBase + 4 * i];
        changed |= c.mem_sw[i] != guest;
        c.mem_sw[i] = guest;
    }
    for (uint32_t i = 0; i < std::size(c.dip_sw); ++i) {
        changed |= c.dip_sw[i] != pccore.dip_sw[i];
        c.dip_sw[i] = pccore.dip_sw[i];
    }
    if (changed) PCCORE_CALL(host_status_set, 1u);
}

void pccore_apply_cpu_preset(uint32_t preset) {
    MachineConfig &c = machine_config;
    for (const CpuPreset &p : kCpuPresets) {
        if (p.number != preset) continue;
        c.cpu_family = p.family;
        c.cpu_model = p.model;
        c.cpu_stepping = p.stepping;
        c.cpu_features = p.features;
        c.cpu_features_ext = p.features_ext;
        c.cpu_features_ecx = p.features_ecx;
        c.cpu_eflags_mask = p.eflags_mask;
        set_text(c.cpu_vendor, p.vendor);
        set_text(c.cpu_brand, p.brand);
        c.cpu_brand_id = 0;
        return;
    }
}

void pccore_reset() {
    MachineConfig &c = machine_config;
    opna_engine_switch = c.fm_engine == 1;

    clear_main_memory();
    for (uint32_t i = 0; i < std::size(c.mem_sw); ++i) main_memory[kMemorySwitchBase + 4 * i] = c.mem_sw[i];

    choose_vendor_and_brand(c);
    build_cpuid(c);

    pccore = pccore_derive(c);
    set_disk_units(c);

    PCCORE_CALL(event_reset_all);
    PCCORE_CALL(cpu_reset);
    // The CPU reset clears the whole record, lineage bit included.
    cpu_state.cpu_type = cpu_line(c);
    PCCORE_CALL(cpu_set_extended_memory, uint32_t{pccore.ext_mem_mb} << 20);
    // EPSON machines, and the "use_ram_d" option, leave D0000h-DFFFFh writable.
    if (is_epson() || c.use_ram_d) cpu_state.ram_write_mask = 0xFFFF;

    PCCORE_CALL(font_build_chargraph, is_epson() ? 1 : 0);
    PCCORE_CALL(mount_remount_all);
    if (PCCORE_CALL(sxsi_scsi_attached)) pccore.disk_if |= kDiskIfScsi;

    PCCORE_CALL(sound_change_clock);
    PCCORE_CALL(beep_change_clock);
    PCCORE_CALL(sound_reset);
    PCCORE_CALL(fdd_reset_hook);
    PCCORE_CALL(bios_clear_text_vram, uint16_t{0x0020}, uint8_t{0xE1});

    PCCORE_CALL(iocore_reset, c);
    PCCORE_CALL(cbus_reset, c);
    PCCORE_CALL(fmboard_reset, c, pccore.sound_board);

    // Every memory row back to its power-on family before the ROM rows are chosen.
    PCCORE_CALL(memory_reset_handlers);
    PCCORE_CALL(memory_select_rom_handlers, is_epson() ? 1u : 0u);
    PCCORE_CALL(iocore_build);
    PCCORE_CALL(iocore_bind);
    PCCORE_CALL(cbus_bind);
    PCCORE_CALL(fmboard_bind);

    PCCORE_CALL(fdd_seek_reset);
    PCCORE_CALL(wab_relay_sound_init);
    PCCORE_CALL(calendar_reset);
    PCCORE_CALL(vramctrl_reset);
    PCCORE_CALL(palette_update, 1);
    PCCORE_CALL(bios_initialize);

    // The first instruction is fetched at F000:FFF0 (linear FFFF0h).
    cpu_state.sreg[SEG_CS] = 0xF000;
    cpu_state.sreg_cache[SEG_CS].base = 0xF0000;
    cpu_state.eip = 0xFFF0;

    PCCORE_CALL(hostdrv_reinitialize);
    PCCORE_CALL(timing_reset);

    if (c.emu_speed == 0) c.emu_speed = 1;
    PCCORE_CALL(timing_set_speed, static_cast<uint32_t>(uint64_t{c.emu_speed} * 128 / 100));
    PCCORE_CALL(keystat_init);
}

PcCoreState pccore_derive(const MachineConfig &config) {
    PcCoreState core{};

    if (model_is(config, "VM")) {
        core.model = kPcModelVM;
    } else if (model_is(config, "EPSON")) {
        core.model = kPcModelEpson;
    } else {
        core.model = kPcModelVX;
    }

    if (config.base_clock < kBaseClockSplit) {
        core.base_clock = kBaseClock8MHzLine;
        core.cpu_mode = kCpuMode8MHzLine;
    } else {
        core.base_clock = kBaseClock5MHzLine;
        core.cpu_mode = 0;
    }
    core.multiplier = std::clamp<uint32_t>(config.multiplier, 1, kMultiplierMax);
    core.max_multiplier = core.multiplier;
    core.real_clock = core.multiplier * core.base_clock;

    if (config.dip_sw[1] & kSw2Ide) core.disk_if |= kDiskIfIde;

    // The V30 side of the dual-CPU machines reaches no memory above 1 MB.
    core.ext_mem_mb = (config.dip_sw[2] & kSw3CpuLine) ? 0 : std::min<uint16_t>(config.ram_mb, kExtMemMaxMb);
    std::memcpy(core.dip_sw, config.dip_sw, sizeof(core.dip_sw));
    core.sound_board = config.sound_board;

    core.device_flags = config.pc9861k_enable ? kDevicePc9861k : 0;
    if (config.smpu_enable) {
        core.device_flags |= kDeviceSmpu98;
    } else if (config.mpu_enable) {
        core.device_flags |= kDeviceMpu98ii;
    }
    return core;
}

// ---- Frames ------------------------------------------------------------------------------

void pccore_vsync_begin_event(EventItem *) {
    const MachineConfig &c = machine_config;
    PCCORE_CALL(vramctrl_set_waits, c.vram_wait[1], c.vram_wait[3], c.vram_wait[5]);
    PCCORE_CALL(gdc_process_fifo, 0);
    PCCORE_CALL(gdc_set_vsync_status, kGdcVsyncStatus);
    if (PCCORE_CALL(gdc_take_vsync_latch)) PCCORE_CALL(pic_raise_irq, kIrqRetrace);
    book_screen_event(gdc_vblank_clocks(), pccore_vsync_end_event);
    if (c.disp_sync) PCCORE_CALL(pccore_draw_screen);
}

void pccore_vsync_end_event(EventItem *) {
    PCCORE_CALL(gdc_process_fifo, 1);
    PCCORE_CALL(gdc_set_vsync_status, uint8_t{0});
    frame_control.frame_running = 0;
    if (!machine_config.disp_sync) PCCORE_CALL(pccore_draw_screen);
    // A retrace interrupt the CPU has not taken by now waits for the next
    // retrace start instead of arriving in the middle of the display period.
    if (pic.unit[kPicMaster].irr & kIrqRetraceBit) {
        PCCORE_CALL(pic_clear_irq, kIrqRetrace);
        PCCORE_CALL(gdc_set_vsync_latch);
    }
}

uint32_t pccore_last_frame_clocks() { return last_frame_clocks; }

uint32_t pccore_next_frame_clocks() { return gdc_display_clocks() + gdc_vblank_clocks(); }

void pccore_exec_frame(int draw) {
    frame_control.draw_frame = draw ? 1 : 0;
    const uint32_t frame_start = machine_clock_now();
    frame_booked_clocks = 0;
    frame_booked_parts = 0;
    PCCORE_CALL(mouse_sync_host);
    PCCORE_CALL(palette_event_frame_start);
    frame_control.frame_running = 1;
    start_display_period();
    if (machine_config.key_repeat) PCCORE_CALL(keystat_repeat_tick);

    while (frame_control.frame_running) {
        // A CPU reset restarts tsc_clock at 0, so it comes before the slice
        // is added: otherwise the correction below would subtract a slice
        // that was never counted.
        if (cpu_state.reset_request) reset_cpu_only();
        const uint64_t tsc = slice_tsc_clocks();
        cpu_state.tsc_clock += tsc;
        if (cpu_state.remain_clock > 0) cpu_execute();
        // The slice may have been cut short: count only what it became.
        cpu_state.tsc_clock = cpu_state.tsc_clock - tsc + slice_tsc_clocks();
        event_progress();
    }
    // A frame that ended other than by its retrace (a processor reset)
    // lasted what its clocks say.
    last_frame_clocks = frame_booked_parts == 2 ? frame_booked_clocks : machine_clock_now() - frame_start;

    PCCORE_CALL(artic_frame_step);
    PCCORE_CALL(mpu98ii_poll_midi_in);
    PCCORE_CALL(smpu98_poll_midi_in);
    PCCORE_CALL(mount_frame_tick);
    PCCORE_CALL(calendar_tick, last_frame_clocks);
    PCCORE_CALL(sound_frame_noop);
    PCCORE_CALL(sound_sync);
    PCCORE_CALL(fdc_frame_tick);

    if (frame_control.reset_request) {
        frame_control.reset_request = 0;
        PCCORE_CALL(pccore_sync_switches);
        // A CD change still waiting for its insert is completed before the
        // machine starts over, so the new disc is not lost.
        if (event_is_queued(EVENT_CD_CHANGE)) PCCORE_CALL(event_fire_now, EVENT_CD_CHANGE);
        PCCORE_CALL(pccore_reset);
    }
}

void pccore_draw_screen() {
    GdcScreenState &s = gdc_screen;
    // After a state load (or a new machine, or a display option change) the
    // layers hold another machine's picture: geometry, both layers and the
    // cursor are redone from the restored registers and memory. While the
    // accelerator's picture alone is shown the layers are not drawn, and the
    // rebuild waits for them: its flags would otherwise stay in the display
    // record, which a machine that ran on without a load does not hold.
    if (!(wab.relay && !wab_multi_window()) && screen_take_layer_rebuild()) {
        s.text_update |= kScreenGeometry | kScreenFull;
        s.graph_update |= kScreenGeometry | kScreenFull;
        text_render_state.blink_update |= 1;
    }
    run_blink_clock();
    if (s.text_update & kScreenGeometry) PCCORE_CALL(gdc_update_timing);
    if (!frame_control.draw_frame) return;

    uint8_t &request = frame_control.screen_update;
    if (wab.relay) {
        // The relay shows the accelerator: in single-window mode its picture
        // is all there is to show.
        if (!wab_multi_window()) return render_frame(request);
        request = kScreenUpdateLines;
        ++pccore_frames_drawn;
    }

    if ((s.text_update | s.graph_update) & kScreenGeometry) {
        if (PCCORE_CALL(display_geometry_update_height)) {
            s.text_update |= kScreenFull;
            s.graph_update |= kScreenFull;
            // The cleared margins belong to neither screen's lines: without
            // this, a line that left a hidden layer's range kept its pixels.
            request |= kScreenUpdateFull;
        }
    }
    if (s.text_update & kScreenGeometry) {
        s.text_update &= static_cast<uint8_t>(~kScreenGeometry);
        PCCORE_CALL(display_geometry_update_width);
        text_render_state.blink_update |= 1;
    }
    if (s.palette_changed) {
        s.palette_changed = 0;
        PCCORE_CALL(palette_update, 0);
        request |= kScreenUpdateLines;
    }
    if (s.graph_update & kScreenGeometry) {
        s.graph_update &= static_cast<uint8_t>(~kScreenGeometry);
        // Bit 7 remembers whether both extended mode bits were set; a change
        // either way redraws the graphics.
        const uint8_t ext = gdc_extended_mode();
        if (ext == 0x03 || ((ext & 0x80) && ext != 0x83)) {
            gdc_set_extended_mode(ext ^ 0x80);
            s.graph_update |= kScreenFull;
        }
    }
    if ((s.graph_update & kScreenShown) && make_graphics_layer()) request |= kScreenUpdateLines;
    if ((s.text_update & kScreenShown) && make_text_layer()) request |= kScreenUpdateLines;
    if (request) render_frame(request);
}
