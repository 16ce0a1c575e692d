#pragma once
// The two uPD7220 graphic display controllers.
//
// The master GDC (unit 0) runs the text screen, the slave (unit 1) the
// graphics screen. Both live in `gdc` together with the board logic around
// them: the mode flip-flops of ports 68h/6Ah, the palette registers and the
// frame timing that the frame loop derives from the master's SYNC
// parameters. `gdc_screen` carries the pages and the update flags that every
// VRAM writer sets and the frame pipeline consumes once per frame.
//
// Commands and parameters written to the chips queue in a 32-entry FIFO per
// unit; the queue runs when a command arrives, when the status is read, and
// at the retrace edges (master at retrace start, slave at its end).
//
// Both records are saved raw ("GDC1" and "GDC2"), so their layouts are file
// formats: every offset is pinned below.
#include <cstddef>
#include <cstdint>

struct MachineConfig;

inline constexpr int kGdcMaster = 0; // text GDC
inline constexpr int kGdcSlave = 1;  // graphics GDC
inline constexpr uint32_t kGdcFifoSize = 32;
// A FIFO entry below this is a parameter byte; command bytes are queued as this plus the byte.
inline constexpr uint16_t kGdcFifoCommand = 0x100;

// Parameter area indexes (the same for both units).
inline constexpr uint8_t kGdcParaSync = 0x00;        // SYNC P1-P8
inline constexpr uint8_t kGdcParaZoom = 0x08;        // ZOOM; low nibble is the graphic-character zoom
inline constexpr uint8_t kGdcParaCsrform = 0x09;     // CSRFORM, 3 bytes
inline constexpr uint8_t kGdcParaPram = 0x0C;        // PRAM 0-15
inline constexpr uint8_t kGdcParaPattern = 0x14;     // PRAM 8-9: drawing pattern
inline constexpr uint8_t kGdcParaGchr = 0x14;        // PRAM 8-15: graphic character
inline constexpr uint8_t kGdcParaPitch = 0x1C;       // PITCH
inline constexpr uint8_t kGdcParaLightPen = 0x1D;    // light-pen address, 3 bytes (never written)
inline constexpr uint8_t kGdcParaFigs = 0x20;        // FIGS: flags, DC, D, D2, D1, DM (11 bytes)
inline constexpr uint8_t kGdcParaCsrw = 0x2B;        // CSRW: EAD low, middle, bits 16-17 | dAD << 4
inline constexpr uint8_t kGdcParaMask = 0x2E;        // MASK, 2 bytes
inline constexpr uint8_t kGdcParaCsrr = 0x30;        // CSRR read-back, 5 bytes
inline constexpr uint8_t kGdcParaWdatCommand = 0x35; // last WDAT command: bits 0-1 mode, 3-4 transfer type
inline constexpr uint8_t kGdcParaWdatData = 0x36;    // WDAT data, low then high
inline constexpr int kGdcFigsSize = 11;

// One controller.
struct GdcUnit {
    uint8_t para[256];       // 000 parameter area (indexes above)
    uint16_t fifo[32];       // 100 queued entries, oldest first
    uint16_t fifo_count;     // 140 entries queued, 0-32
    uint8_t param_index;     // 142 where the next parameter or read-back byte goes / comes from
    uint8_t param_remain;    // 143 parameter bytes the last command still expects
    uint8_t readback_remain; // 144 read-back bytes still available
    uint8_t last_command;    // 145
    uint8_t wdat_armed;      // 146 1 from a WDAT that expects data until its data is written
    uint8_t reserved;        // 147
};
static_assert(sizeof(GdcUnit) == 0x148);
static_assert(offsetof(GdcUnit, para) == 0x000);
static_assert(offsetof(GdcUnit, fifo) == 0x100);
static_assert(offsetof(GdcUnit, fifo_count) == 0x140);
static_assert(offsetof(GdcUnit, param_index) == 0x142);
static_assert(offsetof(GdcUnit, param_remain) == 0x143);
static_assert(offsetof(GdcUnit, readback_remain) == 0x144);
static_assert(offsetof(GdcUnit, last_command) == 0x145);
static_assert(offsetof(GdcUnit, wdat_armed) == 0x146);
static_assert(offsetof(GdcUnit, reserved) == 0x147);

// Analog palette components, in the order they are stored and logged.
inline constexpr int kAnalogBlue = 0;
inline constexpr int kAnalogGreen = 1;
inline constexpr int kAnalogRed = 2;
// Read-back copy and 256-colour palette components, in port order AAh, ACh, AEh.
inline constexpr int kPortGreen = 0;
inline constexpr int kPortRed = 1;
inline constexpr int kPortBlue = 2;

// Saved raw as chunk "GDC1" (1840 bytes).
struct GdcState {
    GdcUnit unit[2];                // 000 master, 148 slave
    uint8_t mode1;                  // 290 mode flip-flop 1 (port 68h), bit n = flip-flop n
    uint8_t mode2;                  // 291 mode flip-flop 2 (port 6Ah 00h-07h)
    uint8_t ext_mode;               // 292 bit 0 port 6Ah 82h/83h, bit 1 84h/85h, bit 7 the screen step's
    uint8_t display_flags;          // 293 kGdcDisplay*
    uint8_t reserved0;              // 294
    uint8_t draw_busy;              // 295 kGdcStatusDrawing while a figure is being drawn
    uint8_t vsync_status;           // 296 kGdcStatusRetrace during the vertical retrace
    uint8_t vsync_irq_request;      // 297 1 after a write to port 64h, until the next retrace start
    uint8_t monitor_flags;          // 298 kGdcMonitor*
    uint8_t code_access_mask;       // 299 text screen code access: 00h or FFh
    uint8_t index_9a0;              // 29A mode bit that port 9A0h reads
    uint8_t reserved1;              // 29B
    uint32_t colour_mode;           // 29C kGdcColour*
    uint32_t palette_index;         // 2A0 port A8h in analog and 256-colour mode, 0-255
    uint8_t digital_palette[4];     // 2A4 two 3-bit colours per byte
    uint8_t analog_palette[16][4];  // 2A8 {blue, green, red, spare}, 4-bit components
    uint32_t display_clocks;        // 2E8 display period per frame, CPU clocks
    uint32_t vblank_clocks;         // 2EC vertical retrace per frame
    uint32_t line_clocks;           // 2F0 one line
    uint32_t line_display_clocks;   // 2F4 displayed part of a line
    uint32_t line_frequency;        // 2F8 Hz
    uint32_t frame_rate;            // 2FC tenths of a Hz
    uint8_t analog_readback[16][3]; // 300 {green, red, blue} as ports AAh/ACh/AEh read them back
    uint8_t palette256[256][4];     // 330 {green, red, blue, spare}
};
static_assert(sizeof(GdcState) == 1840);
static_assert(offsetof(GdcState, unit) == 0x000);
static_assert(offsetof(GdcState, unit) + sizeof(GdcUnit) == 0x148);
static_assert(offsetof(GdcState, mode1) == 0x290);
static_assert(offsetof(GdcState, mode2) == 0x291);
static_assert(offsetof(GdcState, ext_mode) == 0x292);
static_assert(offsetof(GdcState, display_flags) == 0x293);
static_assert(offsetof(GdcState, reserved0) == 0x294);
static_assert(offsetof(GdcState, draw_busy) == 0x295);
static_assert(offsetof(GdcState, vsync_status) == 0x296);
static_assert(offsetof(GdcState, vsync_irq_request) == 0x297);
static_assert(offsetof(GdcState, monitor_flags) == 0x298);
static_assert(offsetof(GdcState, code_access_mask) == 0x299);
static_assert(offsetof(GdcState, index_9a0) == 0x29A);
static_assert(offsetof(GdcState, reserved1) == 0x29B);
static_assert(offsetof(GdcState, colour_mode) == 0x29C);
static_assert(offsetof(GdcState, palette_index) == 0x2A0);
static_assert(offsetof(GdcState, digital_palette) == 0x2A4);
static_assert(offsetof(GdcState, analog_palette) == 0x2A8);
static_assert(offsetof(GdcState, display_clocks) == 0x2E8);
static_assert(offsetof(GdcState, vblank_clocks) == 0x2EC);
static_assert(offsetof(GdcState, line_clocks) == 0x2F0);
static_assert(offsetof(GdcState, line_display_clocks) == 0x2F4);
static_assert(offsetof(GdcState, line_frequency) == 0x2F8);
static_assert(offsetof(GdcState, frame_rate) == 0x2FC);
static_assert(offsetof(GdcState, analog_readback) == 0x300);
static_assert(offsetof(GdcState, palette256) == 0x330);

// GdcState.display_flags
inline constexpr uint8_t kGdcDisplayGlyphSelect = 0x01; // port 6Eh
inline constexpr uint8_t kGdcDisplay15kHz = 0x02;       // 200-line monitor timing

// GdcState.monitor_flags
inline constexpr uint8_t kGdcMonitorMode = 0x01;    // port 6Ah 40h/41h, 80h/81h
inline constexpr uint8_t kGdcMonitorAnalog = 0x02;  // the 16-colour analog palette exists
inline constexpr uint8_t kGdcMonitorSw1Bit2 = 0x04; // DIP switch 1 bit 2 was clear at reset
inline constexpr uint8_t kGdcMonitor31kHz = 0x80;   // 31 kHz monitor timing

// GdcState.colour_mode
inline constexpr uint32_t kGdcColourAnalog = 0x01; // 16 colours
inline constexpr uint32_t kGdcColour256 = 0x02;    // 256 colours
inline constexpr uint32_t kGdcColourJoined = 0x04; // port 6Ah 68h/69h: the two 256-colour pages joined

// Status port bits (GdcState.vsync_status and draw_busy hold theirs in place).
inline constexpr uint8_t kGdcStatusDataReady = 0x01;
inline constexpr uint8_t kGdcStatusFifoFull = 0x02;
inline constexpr uint8_t kGdcStatusFifoEmpty = 0x04;
inline constexpr uint8_t kGdcStatusDrawing = 0x08;
inline constexpr uint8_t kGdcStatusRetrace = 0x20;
inline constexpr uint8_t kGdcStatusHBlank = 0x40;
inline constexpr uint8_t kGdcStatusAlways = 0x80;

// Saved raw as chunk "GDC2" (7 bytes).
struct GdcScreenState {
    uint8_t access_page;     // 0 graphics page the CPU reaches (port A6h), 0 or 1
    uint8_t display_page;    // 1 graphics page shown (port A4h), 0 or 1
    uint8_t text_update;     // 2 kGdcUpdate* of the master (text)
    uint8_t memsw_write;     // 3 40h while mode flip-flop 6 permits memory-switch writes
    uint8_t graph_update;    // 4 kGdcUpdate* of the slave (graphics)
    uint8_t palette_changed; // 5 1: rebuild the colour tables
    uint8_t mode2;           // 6 copy of mode flip-flop 2
};
static_assert(sizeof(GdcScreenState) == 7);
static_assert(offsetof(GdcScreenState, access_page) == 0);
static_assert(offsetof(GdcScreenState, display_page) == 1);
static_assert(offsetof(GdcScreenState, text_update) == 2);
static_assert(offsetof(GdcScreenState, memsw_write) == 3);
static_assert(offsetof(GdcScreenState, graph_update) == 4);
static_assert(offsetof(GdcScreenState, palette_changed) == 5);
static_assert(offsetof(GdcScreenState, mode2) == 6);

// GdcScreenState.text_update and graph_update. The frame pipeline consumes
// bits 0-3 and 6.
inline constexpr uint8_t kGdcUpdateDisplayOn = 0x80; // screen shown
inline constexpr uint8_t kGdcUpdateTiming = 0x40;  // text: timing or geometry changed; graphics: mode changed
inline constexpr uint8_t kGdcUpdateRedraw0 = 0x04; // redraw all (text, or graphics page 0)
inline constexpr uint8_t kGdcUpdateRedraw1 = 0x08; // redraw all of graphics page 1
inline constexpr uint8_t kGdcUpdateRedrawAll = 0x0C;
inline constexpr uint8_t kGdcUpdatePage0 = 0x01; // some text cells / page-0 cells changed
inline constexpr uint8_t kGdcUpdatePage1 = 0x02; // some page-1 cells changed

// Mode changed and everything redrawn.
inline constexpr uint8_t kGdcUpdateFull = kGdcUpdateTiming | kGdcUpdateRedrawAll;

extern GdcState gdc;
extern GdcScreenState gdc_screen;

// ---------------------------------------------------------------------------
// Display timing

// Character clock and the horizontal and vertical totals a monitor syncs to.
struct GdcMonitorLimits {
    uint32_t clock;  // character clock, Hz
    uint32_t ht_min; // horizontal total, characters
    uint32_t ht_max;
    uint32_t vt_min; // vertical total, lines
    uint32_t vt_max;
};

enum GdcMonitor : int {
    GDC_MONITOR_15KHZ = 0, // 200 lines
    GDC_MONITOR_24KHZ = 1, // 400 lines
    GDC_MONITOR_31KHZ = 2,
};

extern const GdcMonitorLimits gdc_monitor_limits[3];

// Screen shape from SYNC parameters P1-P8.
struct GdcSyncGeometry {
    uint32_t aw;    // active words (characters) per line
    uint32_t ht;    // horizontal total, characters
    uint32_t al;    // active lines
    uint32_t vt;    // vertical total, lines
    uint32_t blank; // vertical blank lines (never 0)
};

// The shape the SYNC bytes ask for, before the monitor has its say.
GdcSyncGeometry gdc_decode_sync(const uint8_t *sync);
// A total outside the monitor's range is pulled in, and the active part
// scaled with it.
GdcSyncGeometry gdc_fit_geometry(GdcSyncGeometry g, const GdcMonitorLimits &limits);
// 31 kHz when set, else 15 kHz for the 200-line timing, else 24 kHz.
GdcMonitor gdc_current_monitor();

// Recomputes the six timing fields of `gdc` from the master's SYNC
// parameters, the monitor and the CPU clock, and hands the frame rate to the
// frame-timing counter.
void gdc_update_timing();

// Clocks left until the screen event (end of display period or retrace)
// expires, read off slot 0 as it stands mid-slice whether or not it is booked.
int32_t gdc_screen_clocks_left();

// ---------------------------------------------------------------------------
// Life cycle and the frame loop

// Device reset: both records zeroed, monitor flags from the DIP switches, then
// gdc_preset.
void gdc_reset(const MachineConfig &config);
// Power-on register image by DIP switch 1 (the BIOS start-up runs it too).
void gdc_preset();
// Timing, then the ports 60h-6Eh, A0h-AEh, 9A0h and 9A8h.
void gdc_bind();

// Retrace start: the master runs its queue, the status shows the retrace and
// a vsync interrupt requested through port 64h is raised on IRQ 2.
void gdc_vsync_begin();
// Retrace end: the slave runs its queue and the retrace bit clears.
void gdc_vsync_end();

// The 31 kHz monitor switch of the session ("dip_crt_31khz"), applied after
// a power-on reset; the timing follows at the next frame.
void gdc_set_crt_31khz(bool on);

// After a raw read of "GDC1" and "GDC2": values no guest could have produced
// and that would index outside the records are brought back in range (FIFO
// counts to 0-32, the palette index to 0-255, the pages to 0-1).
void gdc_sanitize_loaded();

// ---------------------------------------------------------------------------
// Commands

// Runs the queue of unit 0 or 1; the number of entries it took.
int gdc_process_fifo(int unit);
// Runs a non-empty queue, then forgets any expected parameters and read-back
// bytes (the BIOS before it touches a unit's registers).
void gdc_flush_fifo(int unit);
// Text code-access mask from the chip option and mode flip-flop 5.
void gdc_update_kac_mode();
// 256-colour mode on or off: colour mode, VRAM access mode and handlers.
void gdc_set_256colour_mode(bool on);
// FIGS defaults into the 11 FIGS bytes: flags 0, DC 0, D 8, D2 8, D1 FFFFh, DM FFFFh.
void gdc_reset_figure_params(uint8_t *figs);
