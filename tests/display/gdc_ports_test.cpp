// GDC ports, command queues, mode flip-flops and palette registers, driven
// through the port table: one table of port sequences with the record bytes,
// flags and engine calls they must leave behind.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu/cpu_state.h"
#include "display/crtc.h"
#include "display/gdc.h"
#include "display/palette.h"
#include "display/vramctrl.h"
#include "gdc_test_support.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "machine/pccore.h"

namespace {

// A place in one of the records the GDC touches.
enum class Rec : uint8_t { Gdc, Screen, Crtc, Vram, Log, Frame, Config };
// Names a field by record, offset and width instead of by pointer, so the helpers below can be
// constexpr and one table can mix fields of different records and sizes.
struct Loc {
    Rec rec;
    uint32_t offset;
    // Must not exceed 4, because peek and poke copy this many bytes to or from a uint32_t.
    uint8_t width; // bytes, little-endian
};

// Turns a record tag into the start of the live global, viewed as raw bytes. Offsets in a Loc are
// therefore relative to the whole record, not to a member of it.
uint8_t *base_of(Rec rec) {
    switch (rec) {
    case Rec::Gdc: return reinterpret_cast<uint8_t *>(&gdc);
    case Rec::Screen: return reinterpret_cast<uint8_t *>(&gdc_screen);
    case Rec::Crtc: return reinterpret_cast<uint8_t *>(&crtc_state);
    case Rec::Vram: return reinterpret_cast<uint8_t *>(&vram_control);
    case Rec::Log: return reinterpret_cast<uint8_t *>(&palette_event_log);
    case Rec::Frame: return reinterpret_cast<uint8_t *>(&frame_control);
    case Rec::Config: return reinterpret_cast<uint8_t *>(&machine_config);
    }
    // Each enumerator returns above. A new Rec value needs its own case, or peek and poke would
    // compute their address from this null pointer.
    return nullptr;
}

// Starts from zero so that a field narrower than four bytes comes back zero-extended: a one-byte
// field holding 28h compares equal to 0x28. The copy goes to the low bytes of v, which relies on a
// little-endian host, and memcpy keeps it valid at unaligned offsets.
uint32_t peek(const Loc &loc) {
    uint32_t v = 0;
    std::memcpy(&v, base_of(loc.rec) + loc.offset, loc.width);
    return v;
}
// Writes the low loc.width bytes of v and leaves the neighbouring bytes of the record alone;
// higher bytes of v are dropped without notice.
void poke(const Loc &loc, uint32_t v) {
    std::memcpy(base_of(loc.rec) + loc.offset, &v, loc.width);
}

// The default width suits byte fields. Wider ones must say so, as fifo_count does with 2 and
// colour_mode with 4, or the check would look at the low byte alone.
constexpr Loc G(size_t offset, uint8_t width = 1) {
    return {Rec::Gdc, uint32_t(offset), width};
}
// Relies on the units standing at the very start of GdcState and on the parameter bytes standing
// at the very start of each GdcUnit. The index counts across all commands' parameters: PRAM bytes
// start at 0Ch, so command 7Ah begins at 0Ch + 0Ah = 16h and has room for 16 - 10 = 6 bytes, up to
// 1Bh.
constexpr Loc Para(int unit, int index) {
    return G(unit * sizeof(GdcUnit) + index);
}
// The field is an offsetof within GdcUnit, not within GdcState. In the table, unit 0 is the master
// behind ports 60h and 62h, and unit 1 the slave behind A0h and A2h.
constexpr Loc Unit(int unit, size_t field, uint8_t width = 1) {
    return G(unit * sizeof(GdcUnit) + field, width);
}
// Entries are four bytes apart, so entry 5 starts at byte 20. The component is one of the kAnalog
// constants, not the kPort ones used for the read-back copy.
constexpr Loc Analog(int entry, int component) {
    return G(offsetof(GdcState, analog_palette) + entry * 4 + component);
}
// Entries are packed three bytes apart here, so entry 5 starts at byte 15, and the component is a
// kPort constant. Palette cases check this copy beside the analog entry because one port write has
// to update both.
constexpr Loc Readback(int entry, int component) {
    return G(offsetof(GdcState, analog_readback) + entry * 3 + component);
}
// Spaced like the analog palette, four bytes an entry, but indexed with the kPort constants: entry
// 80h starts at byte 512.
constexpr Loc Pal256(int entry, int component) {
    return G(offsetof(GdcState, palette256) + entry * 4 + component);
}
constexpr Loc Scr(size_t offset) {
    return {Rec::Screen, uint32_t(offset), 1};
}
// Covers the whole four-byte mode word, so a check on it also demands that the other mode bits are
// clear: expecting kVramEgc fails if kVramAnalog is set as well.
constexpr Loc VramMode() {
    return {Rec::Vram, offsetof(VramControl, mode), 4};
}
// Poked to 2 by the case that shows 6Ah 05h setting the flip-flop while the VRAM mode stays 0.
constexpr Loc ChipLevel() {
    return {Rec::Crtc, offsetof(CrtcState, chip_level), 4};
}
// The default width is four here, unlike in G, so the one-byte vblank_write compares as a full
// word unless a width is passed.
constexpr Loc Log(size_t offset, uint8_t width = 4) {
    return {Rec::Log, uint32_t(offset), width};
}
// Width has no default because the fields of an event differ: clock is read as 4 bytes, index as 2
// and value as 1. The clock is the time left to the screen event: with Screen(5000) and then
// Ran(1000), a palette write is logged at 5000 - 1000 = 4000.
constexpr Loc LogEvent(int n, size_t field, uint8_t width) {
    return Log(offsetof(PaletteEventLog, events) + n * sizeof(PaletteEvent) + field, width);
}
// Kept in frame_control, apart from the text and graphics flags. SYNC with unchanged bytes shows
// the difference: text_update stays 0 while this becomes kScreenUpdateFull.
constexpr Loc ScreenUpdate() {
    return {Rec::Frame, offsetof(FrameControl, screen_update), 1};
}
// This is configuration, not GDC state, so the test body sets it back to 0 itself after each case.
constexpr Loc ChipOption() {
    return {Rec::Config, offsetof(MachineConfig, gdc), 1};
}

// The flag bytes are compared whole, so a stray bit fails the case: "raises 40h only" expects
// exactly 0x40.
constexpr Loc kText = Scr(offsetof(GdcScreenState, text_update));
constexpr Loc kGraph = Scr(offsetof(GdcScreenState, graph_update));
constexpr Loc kPaletteChanged = Scr(offsetof(GdcScreenState, palette_changed));
// Holds FFFFFFFFh while logging is off. A case that wants palette events logged pokes 0 here
// first, after its mode switches, so that the count starts from its own writes.
constexpr Loc kLogCount = Log(offsetof(PaletteEventLog, count));

// The meaning of a and b changes with the operation, and run is the one place that interprets
// them. A new operation needs a case there, since that switch has no default.
enum class Op : uint8_t {
    Out,        // port a, value b, n times
    In,         // port a reads b
    Poke,       // loc = b
    Screen,     // screen event due in a clocks
    ScreenLine, // screen event due in a lines, plus the displayed part of a line when b is 1
    Ran,        // the CPU has run a clocks of its slice
    Retrace,    // retrace start
    RetraceEnd, // retrace end
    ClearFlags, // update flags, palette-changed and the frame's screen request back to 0
};
// The defaults let an operation without operands be written as its Op alone, and make a plain port
// write happen once. Field order matters, because the helpers below fill the struct by position.
struct Step {
    Op op;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t n = 1;
    Loc loc = {};
};

// For flip-flop ports 68h and 6Ah, values below 10h carry a bit number in bits 1-3 and its new
// state in bit 0. From 98h in mode1, 0Dh sets bit 6 and gives D8h, while 08h clears bit 4 and
// gives 88h. A repeat count above 1 serves to overfill the FIFO.
Step Out(uint32_t port, uint32_t value, uint32_t times = 1) {
    return {Op::Out, port, value, times};
}
// A read is a step as well as a check, because it can change state. A status read reports the
// queue as it found it and then applies it: three queued parameters give 80h and the next read
// 84h, while a full queue gives 82h and then 84h. Adding or removing a read can therefore alter
// the later results.
Step In(uint32_t port, uint32_t expect) {
    return {Op::In, port, expect};
}
// Writes the record directly, bypassing the ports, for state that a sequence needs but no port
// step sets up, such as light-pen bytes or the chip level.
Step Poke(Loc loc, uint32_t value) {
    return {Op::Poke, 0, value, 1, loc};
}
Step Screen(uint32_t clocks) {
    return {Op::Screen, clocks};
}
// Stores counts of lines, not clocks. The table is built before any test powers the GDC on, so the
// line length has to be looked up when the step runs.
Step ScreenLine(uint32_t lines, bool past_display) {
    return {Op::ScreenLine, lines, past_display};
}
// Uses up CPU time without dispatching events, so an event can be left overdue. Screen(100) and
// Ran(150) put the screen event 50 clocks in the past, and the status read must then show 20h
// inverted, A4h instead of 84h, although no retrace step has run yet.
Step Ran(uint32_t clocks) {
    return {Op::Ran, clocks};
}
// These three must stay above kCases, which copies them while it is being initialised.
const Step kRetrace = {Op::Retrace};
const Step kRetraceEnd = {Op::RetraceEnd};
// Placed in the middle of a sequence, it separates set-up from the part under test, so the flags
// checked at the end come from the steps after it.
const Step kClearFlags = {Op::ClearFlags};

// Compared once, after the last step, so it sees the final state; anything that must be seen on
// the way needs an In step.
struct Check {
    Loc loc;
    uint32_t value;
};

// The last two members are compared for every case. Leaving them out asserts that the sequence
// made no drawing call and raised no interrupt.
struct Case {
    const char *name;
    std::vector<Step> steps;
    std::vector<Check> checks;
    // The recorded drawing calls in order, joined by single spaces, as in "line(4000,ff,3)
    // rect(4000,ff,3)".
    std::string draws = "";
    std::vector<uint32_t> irqs = {};
};

// Master SYNC bytes of the 400-line power-on image.
#define SYNC400 Out(0x60, 0x10), Out(0x60, 0x4E), Out(0x60, 0x07)
// Supplies parameters 4 to 7. SYNC400 gives 0 to 2, and the case puts byte 3 between them: 25h
// matches the stored image, 26h is a change. Together that makes the eight bytes SYNC takes, hence
// the expected param_index of 8. Both macros expand to comma-separated steps, so they work only
// inside a step list.
#define SYNC400_TAIL Out(0x60, 0x07), Out(0x60, 0x07), Out(0x60, 0x90), Out(0x60, 0x65)

// Each case starts from a fresh power-on with the flags cleared, so cases don't depend on their
// order. Some expected values are simply the power-on image showing that nothing was overwritten:
// Para(1, 0x1C) stays 28h after a seventh PRAM byte, and Para(0, 0) stays 10h after an unrequested
// parameter.
const Case kCases[] = {
    // --- command queue and parameters
    {"SYNC with the stored bytes raises no flag",
     {Out(0x62, 0x0E), SYNC400, Out(0x60, 0x25), SYNC400_TAIL, In(0x60, 0x80), In(0x60, 0x84)},
     {{kText, 0x00},
      {ScreenUpdate(), kScreenUpdateFull},
      {Unit(0, offsetof(GdcUnit, param_remain)), 0},
      {Unit(0, offsetof(GdcUnit, param_index)), 8}}},
    {"SYNC with one changed byte at index 3 raises 40h only",
     {Out(0x62, 0x0E), SYNC400, Out(0x60, 0x26), SYNC400_TAIL, In(0x60, 0x80)},
     {{kText, 0x40}, {Para(0, 3), 0x26}}},
    {"SYNC 0Fh turns the display on",
     {Out(0x62, 0x0F), In(0x60, 0x84)},
     {{kText, 0x8C}, {ScreenUpdate(), kScreenUpdateFull}}},
    {"PRAM 7Ah takes exactly six bytes",
     {Out(0xA2, 0x7A), Out(0xA0, 0x11), Out(0xA0, 0x22), Out(0xA0, 0x33), Out(0xA0, 0x44), Out(0xA0, 0x55),
      Out(0xA0, 0x66), Out(0xA0, 0x77), In(0xA0, 0x80)},
     {{Para(1, 0x16), 0x11},
      {Para(1, 0x17), 0x22},
      {Para(1, 0x1A), 0x55},
      {Para(1, 0x1B), 0x66},
      {Para(1, 0x1C), 0x28},
      {Unit(1, offsetof(GdcUnit, param_index)), 0x1C},
      {kGraph, 0x0C}}},
    {"parameters nobody asked for and unknown commands",
     {Out(0x60, 0x55), In(0x60, 0x80), Out(0x62, 0x01), Out(0x60, 0x77), In(0x60, 0x80)},
     {{Para(0, 0), 0x10},
      {Unit(0, offsetof(GdcUnit, last_command)), 0x01},
      {Unit(0, offsetof(GdcUnit, param_remain)), 0},
      {kText, 0x00}}},
    {"a full FIFO drops the 33rd entry and says so",
     {Out(0x62, 0x47), Out(0x60, 0x40, 33), In(0x60, 0x82), In(0x60, 0x84)},
     {{Para(0, 0x1C), 0x40}, {Unit(0, offsetof(GdcUnit, fifo_count), 2), 0}}},
    {"status with three queued parameters applies them",
     {Out(0x62, 0x49), Out(0x60, 0x01), Out(0x60, 0x02), Out(0x60, 0x03), In(0x60, 0x80), In(0x60, 0x84)},
     {{Para(0, 0x2B), 0x01}, {Para(0, 0x2C), 0x02}, {Para(0, 0x2D), 0x03}, {kText, 0x40}}},
    {"CSRR reads EAD low, middle, bits 16-17, 0, 0, then FFh",
     {Out(0x62, 0x49), Out(0x60, 0x34), Out(0x60, 0x12), Out(0x60, 0x07), Out(0x62, 0xE0), In(0x60, 0x85),
      In(0x62, 0x34), In(0x62, 0x12), In(0x62, 0x03), In(0x62, 0x00), In(0x62, 0x00), In(0x62, 0xFF),
      In(0x60, 0x84)},
     {{kText, 0x40}}},
    {"light-pen read gives the three stored bytes",
     {Poke(Para(1, 0x1D), 0xAB), Poke(Para(1, 0x1F), 0xCD), Out(0xA2, 0xC0), In(0xA2, 0xAB), In(0xA2, 0x00),
      In(0xA2, 0xCD), In(0xA2, 0xFF)},
     {}},

    // --- WDAT and figures
    {"WDAT 28h takes no data and does not arm",
     {Out(0xA2, 0x28), Out(0xA0, 0x5A), In(0xA0, 0x80)},
     {{Para(1, 0x35), 0x28},
      {Para(1, 0x36), 0x00},
      {Unit(1, offsetof(GdcUnit, wdat_armed)), 0},
      {Unit(1, offsetof(GdcUnit, param_remain)), 0}}},
    {"WDAT 30h takes one byte and writes at once",
     {Out(0xA2, 0x30), Out(0xA0, 0x5A), Out(0xA0, 0x6B)},
     {{Para(1, 0x36), 0x5A},
      {Para(1, 0x37), 0x00},
      {Unit(1, offsetof(GdcUnit, wdat_armed)), 0},
      {Unit(1, offsetof(GdcUnit, fifo_count), 2), 1}},
     "write"},
    {"WDAT 20h takes two bytes",
     {Out(0xA2, 0x20), Out(0xA0, 0x11), Out(0xA0, 0x22)},
     {{Para(1, 0x36), 0x11}, {Para(1, 0x37), 0x22}, {Unit(1, offsetof(GdcUnit, wdat_armed)), 0}},
     "write"},
    {"a master FIGD draws nothing",
     {Out(0x62, 0x4C), Out(0x60, 0x48), Out(0x62, 0x6C)},
     {{Para(0, 0x20), 0x48}},
     ""},
    {"a slave FIGD with flags 48h draws a line, then a rectangle",
     {Out(0xA2, 0x23), Out(0xA2, 0x78), Out(0xA0, 0xFF), Out(0xA0, 0x00), Out(0xA2, 0x49), Out(0xA0, 0x00),
      Out(0xA0, 0x40), Out(0xA0, 0x00), Out(0xA2, 0x4C), Out(0xA0, 0x48), Out(0xA2, 0x6C)},
     {{Para(1, 0x20), 0x00},
      {Para(1, 0x21), 0x00},
      {Para(1, 0x23), 0x08},
      {Para(1, 0x27), 0xFF},
      {Para(1, 0x2A), 0xFF}},
     "line(4000,ff,3) rect(4000,ff,3)"},
    {"a slave GCHRD draws the graphic character, a bare FIGD one dot",
     {Out(0xA2, 0x7F), Out(0xA0, 0xA5), Out(0xA2, 0x4C), Out(0xA0, 0x10), Out(0xA2, 0x68), Out(0xA2, 0x6C)},
     {{Para(1, 0x1B), 0xA5}},
     "gchar(0,a5,0) dot(0,0,0)"},

    // --- status timing bits
    {"40h inside the displayed part of a line", {ScreenLine(10, false), In(0x60, 0xC4)}, {}},
    {"no 40h past the displayed part of a line", {ScreenLine(10, true), In(0x60, 0x84)}, {}},
    {"a retrace edge passed inside the slice inverts 20h",
     {Screen(100), Ran(150), In(0x60, 0xA4), kRetrace, In(0x60, 0x84)},
     {}},
    {"retrace and drawing bits",
     {Poke(G(offsetof(GdcState, draw_busy)), kGdcStatusDrawing), In(0xA0, 0x8C), In(0x60, 0x84), kRetrace,
      In(0x60, 0xA4), In(0xA0, 0xAC), kRetraceEnd, In(0x60, 0x84)},
     {}},

    // --- retrace hooks
    {"64h raises IRQ 2 at the next retrace start only",
     {Out(0x64, 0x00), kRetrace, kRetraceEnd, kRetrace},
     {{G(offsetof(GdcState, vsync_irq_request)), 0}, {G(offsetof(GdcState, vsync_status)), 0x20}},
     "",
     {2}},
    {"retrace start runs the master queue, its end the slave queue",
     {Out(0x62, 0x47), Out(0x60, 0x40), Out(0xA2, 0x47), Out(0xA0, 0x30), kRetrace, kRetraceEnd},
     {{Para(0, 0x1C), 0x40}, {Para(1, 0x1C), 0x30}, {G(offsetof(GdcState, vsync_status)), 0}}},

    // --- mode flip-flop 1
    {"68h 0Dh then 0Fh: memory-switch copy and full redraw",
     {Out(0x68, 0x0D), Out(0x68, 0x0F)},
     {{G(offsetof(GdcState, mode1)), 0xD8},
      {Scr(offsetof(GdcScreenState, memsw_write)), 0x40},
      {ScreenUpdate(), kScreenUpdateFull},
      {kText, 0x00},
      {kGraph, 0x00}}},
    {"68h 10h changes nothing",
     {Out(0x68, 0x10)},
     {{G(offsetof(GdcState, mode1)), 0x98},
      {Scr(offsetof(GdcScreenState, memsw_write)), 0x00},
      {ScreenUpdate(), 0}}},
    {"68h 03h: monochrome graphics",
     {Out(0x68, 0x03)},
     {{G(offsetof(GdcState, mode1)), 0x9A}, {kGraph, 0x0C}, {kPaletteChanged, 1}}},
    {"68h 05h: 40 columns redraw the text as well as the graphics",
     {Out(0x68, 0x05)},
     {{G(offsetof(GdcState, mode1)), 0x9C}, {kGraph, 0x0C}, {kText, 0x0C}}},
    {"68h 01h: simple graphics redraw the text as well as the graphics",
     {Out(0x68, 0x01)},
     {{G(offsetof(GdcState, mode1)), 0x99}, {kGraph, 0x0C}, {kText, 0x0C}}},
    {"68h 08h: 200-line graphics off redraws the graphics only",
     {Out(0x68, 0x08)},
     {{G(offsetof(GdcState, mode1)), 0x88}, {kGraph, 0x0C}, {kText, 0x00}}},
    {"68h 0Bh: code access drops the text mask",
     {Out(0x68, 0x0B)},
     {{G(offsetof(GdcState, code_access_mask)), 0x00}, {kText, 0x0C}}},
    {"68h 0Bh on the uPD72020 keeps the mask",
     {Poke(ChipOption(), 1), Out(0x68, 0x0B)},
     {{G(offsetof(GdcState, code_access_mask)), 0xFF}, {kText, 0x00}}},

    // --- mode flip-flop 2 and extended modes
    {"6Ah 07h then 05h switches the EGC on at chip level 3",
     {Out(0x6A, 0x07), Out(0x6A, 0x05)},
     {{G(offsetof(GdcState, mode2)), 0x0C},
      {VramMode(), kVramEgc},
      {Scr(offsetof(GdcScreenState, mode2)), 0x0C}}},
    {"6Ah 04h switches it off again",
     {Out(0x6A, 0x07), Out(0x6A, 0x05), Out(0x6A, 0x04)},
     {{G(offsetof(GdcState, mode2)), 0x08}, {VramMode(), 0}}},
    {"6Ah 05h without 07h only sets the flip-flop",
     {Out(0x6A, 0x05)},
     {{G(offsetof(GdcState, mode2)), 0x04}, {VramMode(), 0}, {Scr(offsetof(GdcScreenState, mode2)), 0x04}}},
    {"6Ah 05h at chip level 2 only sets the flip-flop",
     {Poke(ChipLevel(), 2), Out(0x6A, 0x07), Out(0x6A, 0x05)},
     {{G(offsetof(GdcState, mode2)), 0x0C}, {VramMode(), 0}}},
    {"6Ah 01h without the analog palette stays digital",
     {Poke(G(offsetof(GdcState, monitor_flags)), 0), Out(0x6A, 0x01)},
     {{G(offsetof(GdcState, mode2)), 0x01},
      {G(offsetof(GdcState, colour_mode), 4), 0},
      {VramMode(), 0},
      {kPaletteChanged, 0},
      {Scr(offsetof(GdcScreenState, mode2)), 0x01}}},
    {"6Ah 01h with the analog palette turns analog mode on",
     {Out(0x6A, 0x01)},
     {{G(offsetof(GdcState, colour_mode), 4), kGdcColourAnalog},
      {VramMode(), kVramAnalog},
      {kPaletteChanged, 1}}},
    {"6Ah with the flip-flop already in place rewrites nothing",
     {Out(0x6A, 0x01), Poke(Scr(offsetof(GdcScreenState, mode2)), 0xEE), Out(0x6A, 0x01)},
     {{Scr(offsetof(GdcScreenState, mode2)), 0xEE}}},
    {"6Ah 21h needs 07h first",
     {Out(0x6A, 0x21), Out(0x6A, 0x07), kClearFlags, Out(0x6A, 0x21)},
     {{G(offsetof(GdcState, colour_mode), 4), kGdcColour256},
      {VramMode(), kVram256},
      {kGraph, 0x4C},
      {kPaletteChanged, 1}}},
    {"6Ah 41h, 69h, 85h and 6Eh 01h",
     {Out(0x6A, 0x41), Out(0x6A, 0x69), Out(0x6A, 0x85), Out(0x6E, 0x01), Out(0x6E, 0x02)},
     {{G(offsetof(GdcState, monitor_flags)), 0x03},
      {G(offsetof(GdcState, colour_mode), 4), kGdcColourJoined},
      {G(offsetof(GdcState, ext_mode)), 0x02},
      {G(offsetof(GdcState, display_flags)), 0x01},
      {kText, 0x4C},
      {kGraph, 0x4C}}},
    {"6Ah 69h with the pages already joined redraws nothing",
     {Out(0x6A, 0x69), kClearFlags, Out(0x6A, 0x69)},
     {{G(offsetof(GdcState, colour_mode), 4), kGdcColourJoined}, {kGraph, 0}}},
    {"9A0h index 0 and 11",
     {Out(0x9A0, 0x00), In(0x9A0, 0xFF), Out(0x9A0, 0x0B), In(0x9A0, 0x01), Out(0x6A, 0x85), In(0x9A0, 0x03),
      Out(0x9A0, 0x0E), In(0x9A0, 0x02), Out(0x9A0, 0x03), In(0x9A0, 0x03)},
     {}},
    {"9A8h switches the 31 kHz timing",
     {Out(0x9A8, 0x01), In(0x9A8, 0x01), Out(0x9A8, 0x03)},
     {{G(offsetof(GdcState, monitor_flags)), 0x82}, {kText, 0x40}}},

    // --- pages
    {"display and access pages",
     {Out(0xA4, 0x03), Out(0xA6, 0x01), In(0xA4, 0x01), In(0xA6, 0x01)},
     {{Scr(offsetof(GdcScreenState, display_page)), 1},
      {Scr(offsetof(GdcScreenState, access_page)), 1},
      {ScreenUpdate(), kScreenUpdateFull},
      {VramMode(), kVramAccessPage1}}},

    // --- palettes
    {"digital palette: a shown change is flagged",
     {Out(0xA8, 0x73), In(0xA8, 0x73)},
     {{G(offsetof(GdcState, digital_palette) + 3), 0x73}, {kPaletteChanged, 1}}},
    {"digital palette: bits 3 and 7 are stored but not flagged",
     {Out(0xAA, 0x9D), In(0xAA, 0x9D), Out(0xAE, 0x8C), In(0xAE, 0x8C)},
     {{G(offsetof(GdcState, digital_palette) + 1), 0x9D},
      {G(offsetof(GdcState, digital_palette) + 0), 0x8C},
      {kPaletteChanged, 0}}},
    {"analog palette: a change is logged at its place in the frame",
     {Out(0x6A, 0x01), kClearFlags, Poke(kLogCount, 0), Screen(5000), Ran(1000), Out(0xA8, 0x05),
      Out(0xAA, 0x0A), In(0xAA, 0x0A), In(0xA8, 0x05)},
     {{Analog(5, kAnalogGreen), 0x0A},
      {Readback(5, kPortGreen), 0x0A},
      {kPaletteChanged, 1},
      {kLogCount, 1},
      {LogEvent(0, offsetof(PaletteEvent, clock), 4), 4000},
      {LogEvent(0, offsetof(PaletteEvent, index), 2), 21},
      {LogEvent(0, offsetof(PaletteEvent, value), 1), 0x0A}}},
    {"analog palette: 1Fh over 0Fh is stored but not logged",
     {Out(0x6A, 0x01), kClearFlags, Poke(kLogCount, 0), Out(0xA8, 0x0F), Out(0xAA, 0x1F), In(0xAA, 0x1F)},
     {{Analog(15, kAnalogGreen), 0x1F},
      {Readback(15, kPortGreen), 0x1F},
      {kPaletteChanged, 0},
      {kLogCount, 0}}},
    {"analog palette: index 21 reaches entry 5 and its read-back copy",
     {Out(0x6A, 0x01), Out(0xA8, 0x15), Out(0xAE, 0x03), Out(0xAC, 0x0C), In(0xAE, 0x03), In(0xAC, 0x0C),
      In(0xA8, 0x15)},
     {{Analog(5, kAnalogBlue), 0x03},
      {Analog(5, kAnalogRed), 0x0C},
      {Readback(5, kPortBlue), 0x03},
      {Readback(5, kPortRed), 0x0C}}},
    {"analog palette: a change during the retrace only marks the frame",
     {Out(0x6A, 0x01), kClearFlags, Poke(kLogCount, 0), kRetrace, Out(0xA8, 0x05), Out(0xAA, 0x0A)},
     {{Log(offsetof(PaletteEventLog, vblank_write)), 1}, {kLogCount, 0}, {kPaletteChanged, 1}}},
    {"analog palette: nothing is logged while logging is off",
     {Out(0x6A, 0x01), kClearFlags, Out(0xA8, 0x05), Out(0xAA, 0x0A)},
     {{kLogCount, 0xFFFFFFFF}, {Log(offsetof(PaletteEventLog, vblank_write)), 0}, {kPaletteChanged, 1}}},
    {"256-colour palette",
     {Out(0x6A, 0x07), Out(0x6A, 0x21), kClearFlags, Out(0xA8, 0x80), Out(0xAA, 0x12), Out(0xAC, 0x34),
      Out(0xAE, 0x56), In(0xAA, 0x12), In(0xAC, 0x34), In(0xAE, 0x56), In(0xA8, 0x80)},
     {{Pal256(0x80, kPortGreen), 0x12},
      {Pal256(0x80, kPortRed), 0x34},
      {Pal256(0x80, kPortBlue), 0x56},
      {kPaletteChanged, 1}}},
};

// Plays one step against the live globals. The order within a case matters, since port writes may
// sit in a queue until a status read or a retrace step applies them.
void run(const Step &s) {
    switch (s.op) {
    case Op::Out:
        for (uint32_t i = 0; i < s.n; ++i)
            iocore_out8(s.a, static_cast<uint8_t>(s.b));
        break;
    // EXPECT rather than ASSERT semantics: a wrong read is reported with its port, and the
    // remaining steps and checks still run.
    case Op::In: EXPECT_EQ(iocore_inp8(s.a), s.b) << "port " << std::hex << s.a; break;
    case Op::Poke: poke(s.loc, s.b); break;
    // The event has no handler and serves as the time reference for status bits and palette
    // logging. The retrace itself is played by the Retrace and RetraceEnd steps.
    case Op::Screen: event_set(EVENT_SCREEN, static_cast<int32_t>(s.a), nullptr, EVENT_FROM_NOW); break;
    case Op::ScreenLine:
        // Sets the distance to the screen event as whole lines, plus the displayed clocks if b is
        // set. Ten whole lines left must read as inside the displayed part, C4h; ten lines plus
        // line_display_clocks must read as past it, 84h.
        event_set(EVENT_SCREEN,
                  static_cast<int32_t>(s.a * gdc.line_clocks + (s.b ? gdc.line_display_clocks : 0)), nullptr,
                  EVENT_FROM_NOW);
        break;
    case Op::Ran: cpu_state.remain_clock -= static_cast<int32_t>(s.a); break;
    case Op::Retrace: gdc_vsync_begin(); break;
    case Op::RetraceEnd: gdc_vsync_end(); break;
    // Leaves the registers, modes, queues and palette log count as they are, so a mode switched on
    // before this step stays on.
    case Op::ClearFlags:
        gdc_screen.text_update = 0;
        gdc_screen.graph_update = 0;
        gdc_screen.palette_changed = 0;
        frame_control.screen_update = 0;
        break;
    }
}

// Test output names a case by its name, not its bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// The fixture holds nothing, because the state under test lives in globals; the test body does the
// set-up and clean-up.
class GdcPorts : public ::testing::TestWithParam<Case> {};

// Runs one table row: power on, clear flags, play the steps, compare the records, then the drawing
// calls and interrupts. The comparisons must come before power-off, while the records still hold
// the result.
TEST_P(GdcPorts, Sequence) {
    const Case &c = GetParam();
    gdc_test_power_on();
    // Drops whatever update flags power-on leaves set, so that the checks see those raised by the
    // case's own steps.
    run(kClearFlags);
    for (const Step &s : c.steps)
        run(s);
    for (const Check &check : c.checks) {
        EXPECT_EQ(peek(check.loc), check.value)
            << "record " << int(check.loc.rec) << " offset " << std::hex << check.loc.offset;
    }
    // Compares the whole record of calls, so an extra, missing or reordered call fails the case.
    EXPECT_EQ(gdc_test_draw_calls, c.draws);
    EXPECT_EQ(gdc_test_irqs, c.irqs);
    gdc_test_power_off();
    // Undoes Poke(ChipOption(), 1), so that the next case starts with option 0. The EXPECT macros
    // don't leave the function, so this also runs after a failed check.
    machine_config.gdc = 0;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and requires each to
// be unique, so the prose names go through gdc_test_case_name. Two case names must still differ
// after that conversion.
INSTANTIATE_TEST_SUITE_P(Table, GdcPorts, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return gdc_test_case_name(info.param.name); });

} // namespace
