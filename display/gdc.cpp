// uPD7220 pair: command FIFOs, command table, display timing, reset and preset.
#include "display/gdc.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "cpu/cpu_state.h"
#include "display/crtc.h"
#include "display/gdc_draw.h"
#include "display/gdc_palette.h"
#include "display/vramctrl.h"
#include "bus/event.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "core/timing.h"

// Runs the queued command and parameter bytes of both controllers, turns the master's SYNC bytes
// into CPU-clock frame timing, and builds the power-on register image. gdc_process_fifo hands each
// queued entry to take_command, which selects where the following bytes go, or to take_parameter,
// which stores them and raises update flags when a value changes. Drawing commands take their
// operands from the slave's parameter area, so those bytes must be queued ahead of the command.
// Everything works on the two global records: `gdc` holds registers and timing, `gdc_screen` the
// flags through which register changes reach the redraw. Reset must set the monitor flags before
// the preset, which reads them.
GdcState gdc;
GdcScreenState gdc_screen;

namespace {

constexpr uint32_t kVsyncIrq = 2;

// Where a command's parameters go and how many read-back bytes it leaves.
struct GdcCommandRow {
    uint8_t start;    // parameter index of the first byte
    uint8_t count;    // parameter bytes expected
    uint8_t readback; // bytes the data port returns
    uint8_t flag;     // unused
};

// Commands without a row keep all zeros: they expect no parameters and offer no read-back, so
// bytes queued after them are dropped by take_parameter.
constexpr std::array<GdcCommandRow, 256> make_command_table() {
    std::array<GdcCommandRow, 256> t{};
    t[0x0E] = t[0x0F] = {kGdcParaSync, 8, 0, 0};  // SYNC
    t[0x46] = {kGdcParaZoom, 1, 0, 0};            // ZOOM
    t[0x47] = {kGdcParaPitch, 1, 0, 0};           // PITCH
    t[0x49] = {kGdcParaCsrw, 3, 0, 0};            // CSRW
    t[0x4A] = {kGdcParaMask, 2, 0, 0};            // MASK
    t[0x4B] = {kGdcParaCsrform, 3, 0, 0};         // CSRFORM
    t[0x4C] = {kGdcParaFigs, kGdcFigsSize, 0, 0}; // FIGS
    for (int n = 0; n < 16; ++n) {                // PRAM from byte n to the end
        // Start and count move together, so a run never passes the last PRAM byte. For 78h, n is
        // 8: the data starts at index 14h and 8 bytes are expected, which fills the graphic
        // character.
        t[0x70 + n] = {static_cast<uint8_t>(kGdcParaPram + n), static_cast<uint8_t>(16 - n), 0, 0};
    }
    t[0xC0] = {kGdcParaLightPen, 0, 3, 0}; // LPRD
    t[0xE0] = {kGdcParaCsrr, 0, 5, 0};     // CSRR
    return t;
}
constexpr std::array<GdcCommandRow, 256> kCommandTable = make_command_table();

// Update flags a changed parameter byte raises, by unit and parameter index.
//   master: 01-07 SYNC timing, 09 cursor form (also text look), 0A-0B cursor
//           form, 0C-1B scroll areas, 2B-2D cursor address
//   slave:  01-05 SYNC timing, 06-07 active lines, 08-09 zoom and cursor
//           form, 0C-1C scroll areas and pitch
constexpr std::array<std::array<uint8_t, 256>, 2> make_change_flags() {
    // Indexes not filled below stay 0, so new FIGS, MASK or WDAT bytes are stored without causing
    // a redraw by themselves.
    std::array<std::array<uint8_t, 256>, 2> t{};
    auto fill = [&t](int unit, int first, int last, uint8_t flag) {
        for (int i = first; i <= last; ++i)
            t[unit][i] = flag;
    };
    fill(kGdcMaster, 0x01, 0x07, 0x40);
    fill(kGdcMaster, 0x09, 0x09, 0x4C);
    fill(kGdcMaster, 0x0A, 0x0B, 0x40);
    fill(kGdcMaster, 0x0C, 0x1B, 0x0C);
    fill(kGdcMaster, 0x2B, 0x2D, 0x40);
    fill(kGdcSlave, 0x01, 0x05, 0x40);
    fill(kGdcSlave, 0x06, 0x07, 0x4C);
    fill(kGdcSlave, 0x08, 0x09, 0x0C);
    fill(kGdcSlave, 0x0C, 0x1C, 0x0C);
    return t;
}
constexpr std::array<std::array<uint8_t, 256>, 2> kChangeFlags = make_change_flags();

// Returns a reference, so callers can set or clear single bits and leave the other pending updates
// in place.
uint8_t &update_flags(int unit) {
    return unit == kGdcMaster ? gdc_screen.text_update : gdc_screen.graph_update;
}

void request_full_redraw() {
    frame_control.screen_update |= kScreenUpdateFull;
}

uint16_t load16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t load32(const uint8_t *p) {
    // The top byte is widened before the shift because a promoted int would have bit 31 shifted
    // into its sign.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// FIGD (6Ch) and GCHRD (68h) on the slave. The flags byte is read afresh
// before each figure, since one command may draw several.
void draw_figure(uint8_t command) {
    uint8_t *p = gdc.unit[kGdcSlave].para;
    // Four bytes are read from CSRW, so bits 24-31 of this value come from the first MASK byte.
    const uint32_t a = load32(p + kGdcParaCsrw);
    const uint8_t mode = p[kGdcParaWdatCommand] & 3;
    const bool gchr = command == 0x68;
    // A graphic character supplies one byte, repeated in both halves of the pattern: A5h times
    // 101h gives A5A5h.
    const uint16_t pattern =
        gchr ? static_cast<uint16_t>(p[kGdcParaGchr + 7] * 0x101) : load16(p + kGdcParaPattern);
    const uint8_t *figs = p + kGdcParaFigs;

    // With none of the four figure bits set a single dot is drawn. Otherwise the tests below are
    // independent, and several bits draw several figures in this order.
    if ((figs[0] & 0x78) == 0) gdc_draw_dot(a, figs, pattern, mode);
    if (figs[0] & 0x08) gdc_draw_line(a, figs, pattern, mode);
    if (figs[0] & 0x10) {
        if (gchr) {
            gdc_draw_gchar(a, figs, p + kGdcParaGchr, mode);
        } else {
            gdc_draw_pattern(a, figs, pattern, mode);
        }
    }
    if (figs[0] & 0x20) gdc_draw_circle(a, figs, pattern, mode);
    if (figs[0] & 0x40) gdc_draw_rectangle(a, figs, pattern, mode);
    // The FIGS bytes are used up by the command. A second draw without a new FIGS finds flags 0
    // and draws a dot.
    gdc_reset_figure_params(p + kGdcParaFigs);
}

void take_parameter(int unit, uint8_t value) {
    GdcUnit &u = gdc.unit[unit];
    if (u.param_remain == 0) return; // nobody asked for it
    const uint8_t index = u.param_index;
    // Only a real change raises flags, so software that rewrites the same value every frame does
    // not force redraws.
    if (u.para[index] != value) {
        u.para[index] = value;
        update_flags(unit) |= kChangeFlags[unit][index];
    }
    ++u.param_index;
    --u.param_remain;
    // WDAT (001xx0mm) writes as soon as its data is complete.
    if (unit == kGdcSlave && u.param_remain == 0 && (u.last_command & 0xE4) == 0x20) {
        gdc_draw_write();
        u.wdat_armed = 0;
    }
}

void take_command(int unit, uint8_t command) {
    GdcUnit &u = gdc.unit[unit];
    u.last_command = command;
    u.wdat_armed = 0;

    // Handled apart from the table because the byte count depends on the transfer type. The test
    // ignores bits 7 and 2, while take_parameter requires both clear before it writes to VRAM.
    if ((command & 0x60) == 0x20) {
        // WDAT: transfer type in bits 3-4: 00 word, 10 low byte, 11 high byte, 01 none.
        u.para[kGdcParaWdatCommand] = command;
        switch ((command >> 3) & 3) {
        case 0: u.param_remain = 2, u.wdat_armed = 1; break;
        case 1: u.param_remain = 0; break;
        // Low-byte and high-byte transfers both put their single byte at kGdcParaWdatData; the
        // command saved above tells them apart.
        default: u.param_remain = 1, u.wdat_armed = 1; break;
        }
        u.param_index = kGdcParaWdatData;
        u.readback_remain = 0;
        return;
    }

    switch (command) {
    case 0x05: // RESET
    case 0x0C: // BLANK
    case 0x0E: // SYNC, display off
        // Clears just the display bit, so redraw and timing requests already pending survive.
        update_flags(unit) &= static_cast<uint8_t>(~kGdcUpdateDisplayOn);
        request_full_redraw();
        break;
    case 0x0D: // START
    case 0x0F: // SYNC, display on
    case 0x6B: // START
        update_flags(unit) |= kGdcUpdateDisplayOn | kGdcUpdateRedrawAll;
        request_full_redraw();
        break;
    case 0x68: // GCHRD
    case 0x6C: // FIGD
        // Runs before the table row is applied and uses the parameters collected by earlier
        // commands. On the master these two commands draw nothing.
        if (unit == kGdcSlave) draw_figure(command);
        break;
    default: break;
    }

    // A new command replaces whatever the previous one still expected. Parameters that had already
    // arrived stay stored.
    const GdcCommandRow &row = kCommandTable[command];
    u.param_index = row.start;
    u.param_remain = row.count;
    u.readback_remain = row.readback;
    // LPRD also has read-back bytes, so the start index singles out CSRR. The address is copied at
    // this moment, and a later CSRW does not alter the bytes waiting to be read.
    if (row.readback && row.start == kGdcParaCsrr) {
        // CSRR: EAD low, middle, bits 16-17, then two bytes of dot address the chip leaves 0.
        uint8_t *csrr = u.para + kGdcParaCsrr;
        csrr[0] = u.para[kGdcParaCsrw];
        csrr[1] = u.para[kGdcParaCsrw + 1];
        csrr[2] = u.para[kGdcParaCsrw + 2] & 3;
        csrr[3] = 0;
        csrr[4] = 0;
    }
}

// The frame-rate part of the monitor table.
constexpr GdcMonitorLimits kLimits[3] = {
    {1789772, 104, 120, 200, 300}, // 15 kHz
    {2631575, 100, 112, 400, 575}, // 24 kHz
    {3157500, 92, 108, 400, 575},  // 31 kHz
};

// One total pulled into [lo, hi], the active part scaled by the same ratio.
void fit(uint32_t &active, uint32_t &total, uint32_t lo, uint32_t hi) {
    // The active part is scaled before the total is overwritten, and multiplied before dividing to
    // keep precision. 200 active of 261 lines with a minimum of 400 becomes 306 of 400. The total
    // must not be 0; gdc_decode_sync yields at least 5 characters and 2 lines.
    if (total < lo) {
        active = active * lo / total;
        total = lo;
    } else if (total > hi) {
        active = active * hi / total;
        total = hi;
    }
}

// The array reference makes the compiler insist on exactly 8 bytes. The copy bypasses
// take_parameter and raises no update flags, so the caller has to.
void set_sync(int unit, const uint8_t (&sync)[8]) {
    std::memcpy(gdc.unit[unit].para + kGdcParaSync, sync, 8);
}

} // namespace

// Indexed by GdcMonitor, so the rows must stay in the order of that enum.
const GdcMonitorLimits gdc_monitor_limits[3] = {kLimits[0], kLimits[1], kLimits[2]};

// ---------------------------------------------------------------------------
// Commands

int gdc_process_fifo(int unit) {
    unit &= 1;
    GdcUnit &u = gdc.unit[unit];
    // Bounds the loop by the array even if the stored count is larger.
    const int count = std::min<int>(u.fifo_count, kGdcFifoSize);
    for (int i = 0; i < count; ++i) {
        const uint16_t entry = u.fifo[i];
        if (entry < kGdcFifoCommand) {
            take_parameter(unit, static_cast<uint8_t>(entry));
        } else {
            // The cast strips the command marker: entry 10Dh becomes command 0Dh.
            take_command(unit, static_cast<uint8_t>(entry));
        }
    }
    u.fifo_count = 0;
    return count;
}

void gdc_flush_fifo(int unit) {
    unit &= 1;
    GdcUnit &u = gdc.unit[unit];
    if (u.fifo_count) gdc_process_fifo(unit);
    // Cleared after the run, because the last queued command may itself have left parameters or
    // read-back pending.
    u.param_remain = 0;
    u.readback_remain = 0;
}

void gdc_update_kac_mode() {
    // The uPD72020 always reads character codes; the uPD7220 only while
    // mode flip-flop 5 selects code access.
    const uint8_t mask = (machine_config.gdc == 1 || !(gdc.mode1 & 0x20)) ? 0xFF : 0x00;
    // Text is redrawn only when the mask really changes, so repeated calls cost nothing.
    if (mask != gdc.code_access_mask) {
        gdc.code_access_mask = mask;
        gdc_screen.text_update |= kGdcUpdateRedrawAll;
    }
}

void gdc_set_256colour_mode(bool on) {
    gdc.colour_mode = on ? (gdc.colour_mode | kGdcColour256) : (gdc.colour_mode & ~kGdcColour256);
    vram_control.mode = on ? (vram_control.mode | kVram256) : (vram_control.mode & ~kVram256);
    gdc_screen.palette_changed = 1;
    gdc_screen.graph_update |= kGdcUpdateFull;
    // Comes last because the handlers are chosen from the mode updated above.
    memory_select_vram_handlers(vram_control.mode);
}

void gdc_reset_figure_params(uint8_t *figs) {
    // Words are stored low byte first, as the chip receives them.
    static constexpr uint8_t kDefaults[kGdcFigsSize] = {0x00, 0x00, 0x00, 0x08, 0x00, 0x08,
                                                        0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(figs, kDefaults, sizeof(kDefaults));
}

// ---------------------------------------------------------------------------
// Display timing

GdcSyncGeometry gdc_decode_sync(const uint8_t *p) {
    GdcSyncGeometry g{};
    g.aw = p[1] + 2u;
    // Sums the active width, sync and both porches with their offsets folded into the 5. Bytes
    // 4Eh, 07h, 25h, 07h at p[1] to p[4] give 78 + 7 + 9 + 7 + 5 = 106 characters.
    g.ht = p[1] + (p[2] & 0x1Fu) + (p[3] >> 2) + (p[4] & 0x3Fu) + 5;
    // The vertical sync width straddles two bytes: its low three bits are the top of p[2], its
    // high two the bottom of p[3].
    const uint32_t vs = ((p[3] << 8 | p[2]) >> 5) & 0x1F;
    const uint32_t vfp = p[5] & 0x3F;
    const uint32_t vbp = p[7] >> 2;
    g.blank = vs + vfp + vbp;
    if (g.blank == 0) g.blank = 1;
    // Subtracting 1 before the mask and adding it back makes a field of 0 mean 1024 lines; 190h
    // still gives 400.
    g.al = (((p[7] << 8) + p[6] - 1u) & 0x3FF) + 1;
    g.vt = g.al + g.blank;
    return g;
}

GdcSyncGeometry gdc_fit_geometry(GdcSyncGeometry g, const GdcMonitorLimits &limits) {
    fit(g.aw, g.ht, limits.ht_min, limits.ht_max);
    // `blank` is left as decoded, so after a correction al + blank need not equal vt.
    fit(g.al, g.vt, limits.vt_min, limits.vt_max);
    return g;
}

GdcMonitor gdc_current_monitor() {
    // The 31 kHz flag is tested first and overrides the 15 kHz one.
    if (gdc.monitor_flags & kGdcMonitor31kHz) return GDC_MONITOR_31KHZ;
    if (gdc.display_flags & kGdcDisplay15kHz) return GDC_MONITOR_15KHZ;
    return GDC_MONITOR_24KHZ;
}

void gdc_update_timing() {
    const GdcMonitorLimits &limits = kLimits[gdc_current_monitor()];
    const GdcSyncGeometry g =
        gdc_fit_geometry(gdc_decode_sync(gdc.unit[kGdcMaster].para + kGdcParaSync), limits);

    gdc.line_frequency = limits.clock / g.ht;
    // Multiplied by 10 first to keep one decimal: 24826 Hz over 440 lines gives 564, or 56.4 Hz.
    gdc.frame_rate = gdc.line_frequency * 10 / g.vt;

    // The totals are clamped, so base clock x VT stays below 2^31 and the
    // line frequency is never 0.
    const uint32_t frame = pccore.base_clock * g.vt / gdc.line_frequency * pccore.multiplier;
    gdc.line_clocks = frame / g.vt;
    gdc.line_display_clocks = g.aw * gdc.line_clocks / g.ht;
    gdc.display_clocks = g.al * gdc.line_clocks;
    // Taken as the remainder, so the clocks lost when line_clocks is rounded down land in the
    // retrace and both periods add up exactly to `frame`.
    gdc.vblank_clocks = frame - gdc.display_clocks;

    timing_set_rate(g.vt, gdc.line_frequency);
}

int32_t gdc_screen_clocks_left() {
    // Clocks already executed in the current slice. With a slice of 1000, 400 remaining and 5000
    // on the event, 600 have run and 4400 are left. The 64-bit arithmetic avoids overflow before
    // the clamp, and the result can be negative.
    const int64_t ran = int64_t{cpu_state.slice_clock} - cpu_state.remain_clock;
    const int64_t left = event_queue.items[EVENT_SCREEN].clocks - ran;
    return static_cast<int32_t>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
}

// ---------------------------------------------------------------------------
// Life cycle

void gdc_preset() {
    // Nothing is zeroed here: registers and mode bits not written below keep their values when
    // this runs without gdc_reset.
    GdcUnit &master = gdc.unit[kGdcMaster];
    GdcUnit &slave = gdc.unit[kGdcSlave];
    const uint8_t sw1 = pccore.dip_sw[0];

    if (sw1 & 0x01) {
        // 15 kHz monitor, 200 lines, 8-line character cell.
        static constexpr uint8_t kMaster200[8] = {0x10, 0x4E, 0x07, 0x25, 0x0D, 0x0F, 0xC8, 0x94};
        static constexpr uint8_t kSlave200[8] = {0x06, 0x26, 0x03, 0x11, 0x86, 0x0F, 0xC8, 0x94};
        gdc.display_flags = kGdcDisplayGlyphSelect | kGdcDisplay15kHz;
        set_sync(kGdcMaster, kMaster200);
        set_sync(kGdcSlave, kSlave200);
        master.para[kGdcParaCsrform] = 0x07;
        master.para[kGdcParaCsrform + 2] = 0x3B;
        gdc.mode1 = 0x80;
    } else {
        // 24 kHz monitor, 400 lines, 16-line character cell.
        static constexpr uint8_t kMaster400[8] = {0x10, 0x4E, 0x07, 0x25, 0x07, 0x07, 0x90, 0x65};
        static constexpr uint8_t kSlave400[8] = {0x06, 0x26, 0x03, 0x11, 0x83, 0x07, 0x90, 0x65};
        slave.para[kGdcParaCsrform] = 0x01;
        set_sync(kGdcMaster, kMaster400);
        set_sync(kGdcSlave, kSlave400);
        master.para[kGdcParaCsrform] = 0x0F;
        master.para[kGdcParaCsrform + 2] = 0x7B;
        gdc.mode1 = 0x98;
    }
    master.para[kGdcParaCsrform + 1] = 0xC0;
    // Has to follow set_sync, which would otherwise overwrite this first SYNC byte.
    if (sw1 & 0x80) slave.para[kGdcParaSync] = 0x16;

    gdc_reset_figure_params(master.para + kGdcParaFigs);
    gdc_reset_figure_params(slave.para + kGdcParaFigs);
    gdc.ext_mode = 0;
    master.para[kGdcParaPitch] = 0x50;
    slave.para[kGdcParaPitch] = 0x28;
    // Agrees with gdc_update_kac_mode, since both mode1 values above leave flip-flop 5 clear.
    gdc.code_access_mask = 0xFF;

    gdc_screen.access_page = 0;
    gdc_screen.display_page = 0;
    gdc_screen.palette_changed = 1;
    gdc.mode2 &= 0xF2;
    // Copied after the mask so both records hold the same value.
    gdc_screen.mode2 = gdc.mode2;
    gdc.colour_mode &= ~(kGdcColourAnalog | kGdcColour256);
    vram_control.mode &= ~(kVramAccessPage1 | kVramEgc | kVramAnalog | kVram256);
    memory_select_vram_handlers(vram_control.mode);

    static constexpr uint8_t kDigital[4] = {0x04, 0x15, 0x26, 0x37};
    std::memcpy(gdc.digital_palette, kDigital, sizeof(kDigital));
    if (gdc.monitor_flags & kGdcMonitorAnalog) {
        static constexpr uint16_t kAnalog[16] = {0x000, 0x007, 0x070, 0x077, 0x700, 0x707, 0x770, 0x777,
                                                 0x444, 0x00F, 0x0F0, 0x0FF, 0xF00, 0xF0F, 0xFF0, 0xFFF};
        gdc_load_analog_palette(kAnalog);
    }

    // 256 colours: black, the seven colours at level 7, then per group of
    // eight a grey and the seven colours at the group's top level.
    auto set256 = [](int i, int colour, uint8_t level) {
        // Bit 0 of the colour is blue, bit 1 red and bit 2 green, while the entries are stored in
        // port order.
        gdc.palette256[i][kPortBlue] = (colour & 1) ? level : 0;
        gdc.palette256[i][kPortRed] = (colour & 2) ? level : 0;
        gdc.palette256[i][kPortGreen] = (colour & 4) ? level : 0;
    };
    set256(0, 0, 0);
    for (int c = 1; c < 8; ++c)
        set256(c, c, 7);
    for (int g = 1; g < 32; ++g) {
        // Group 1 puts grey level 4 at entry 8 and level 15 at entries 9-15; group 31 ends with
        // level 255 at entry 255, so the levels still fit a byte.
        set256(8 * g, 7, static_cast<uint8_t>(8 * g - 4));
        for (int c = 1; c < 8; ++c)
            set256(8 * g + c, c, static_cast<uint8_t>(8 * g + 7));
    }

    // Assigned rather than merged, which also clears the display-on bit: both screens stay off
    // until a START or a SYNC with display on.
    gdc_screen.text_update = kGdcUpdateFull;
    gdc_screen.graph_update = kGdcUpdateFull;
    request_full_redraw();
}

void gdc_reset(const MachineConfig &) {
    // Zeroing also drops the 31 kHz flag, so that choice has to be applied again after a reset.
    gdc = GdcState{};
    gdc_screen = GdcScreenState{};
    gdc.monitor_flags = kGdcMonitorAnalog;
    if (!(pccore.dip_sw[0] & 0x04)) gdc.monitor_flags |= kGdcMonitorSw1Bit2;
    gdc_preset();
}

void gdc_vsync_begin() {
    gdc_process_fifo(kGdcMaster);
    gdc.vsync_status = kGdcStatusRetrace;
    // One request gives one interrupt; the next needs another write to port 64h.
    if (gdc.vsync_irq_request) {
        gdc.vsync_irq_request = 0;
        pic_raise_irq(kVsyncIrq);
    }
}

void gdc_vsync_end() {
    gdc_process_fifo(kGdcSlave);
    gdc.vsync_status = 0;
}

void gdc_set_crt_31khz(bool on) {
    gdc.monitor_flags = on ? (gdc.monitor_flags | kGdcMonitor31kHz) : (gdc.monitor_flags & ~kGdcMonitor31kHz);
    gdc_screen.text_update |= kGdcUpdateTiming;
}

void gdc_sanitize_loaded() {
    // param_index needs no such limit, because a uint8_t cannot leave the 256-byte parameter area.
    for (GdcUnit &u : gdc.unit)
        u.fifo_count = std::min<uint16_t>(u.fifo_count, kGdcFifoSize);
    gdc.palette_index &= 0xFF;
    gdc_screen.access_page &= 1;
    gdc_screen.display_page &= 1;
}
