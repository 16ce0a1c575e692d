// The slave GDC's drawing engine: dots, lines, pattern fills, arcs,
// rectangles, graphic characters and the WDAT data write, each dot reaching
// VRAM as a plain plane access, through the GRCG or through the EGC.
#include "display/gdc_draw.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "display/crtc.h"
#include "display/display.h"
#include "display/egc.h"
#include "display/vram_access.h"
#include "display/vramctrl.h"
#include "bus/event.h"
#include "core/pccore.h"

uint16_t gdc_circle_table[4097];

namespace {

// Plane guest address by EAD bits 14-15.
constexpr uint32_t kDrawPlane[4] = {0xE0000, 0xA8000, 0xB0000, 0xB8000};
// The GRCG's planes and their tile registers.
constexpr uint32_t kGrcgPlane[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};

// Last byte offset of a 32 KB plane. At 80 bytes a row the limit falls inside row 409: 409 x 80 +
// 47 = 32767, so that row ends at x = 383 and lower rows are dropped.
constexpr uint32_t kPlotLimit = 0x7FFF;
constexpr uint16_t kPlotMaxX = 639;
// The fill and graphic character never run past these.
constexpr uint32_t kMaxColumns = 768;
// A limit on DC rather than on the row count: the graphic character draws DC + 1 rows, 768 at
// most.
constexpr uint32_t kMaxRows = 767;

struct Step {
    int8_t dx, dy;
};
// Column step and row step of directions 0-7, then slanted 0-7.
constexpr Step kColumnStep[16] = {{0, 1},  {1, 1},   {1, 0},  {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1},
                                  {0, 1},  {1, 1},   {1, 0},  {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
// For the plain directions the row step is the column step turned by 90 degrees. Slanted entry 8 +
// d equals plain entry (d + 7) AND 7, a turn of 45 degrees, so each row also slides along the
// column axis. Only the graphic character uses entries 8-15.
constexpr Step kRowStep[16] = {{1, 0},  {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1},  {0, 1},  {1, 1},
                               {1, 1},  {1, 0},  {1, -1}, {0, -1},  {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}};

uint16_t load16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void store16(uint8_t *p, int v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// FIGS fields.
uint8_t figs_dir(const uint8_t *f) {
    return f[0] & 7;
}
uint32_t figs_dc(const uint8_t *f) {
    return load16(f + 1) & 0x3FFF;
}
uint32_t figs_d(const uint8_t *f) {
    return load16(f + 3) & 0x3FFF;
}
uint32_t figs_d2(const uint8_t *f) {
    return load16(f + 5) & 0x3FFF;
}
// Unlike the other fields, D1 keeps all 16 bits. The line's product i x D1 still fits 32 bits,
// since i is at most 3FFFh.
uint32_t figs_d1(const uint8_t *f) {
    return load16(f + 7);
}
uint32_t figs_dm(const uint8_t *f) {
    return load16(f + 9) & 0x3FFF;
}

uint32_t page_offset() {
    return gdc_screen.access_page ? kVramPage1Offset : 0;
}
uint8_t page_bit() {
    return gdc_screen.access_page ? kVramDirtyPage1 : kVramDirtyPage0;
}

// ---- Dot operations --------------------------------------------------------

void op_none(GdcDrawContext &, uint32_t, uint8_t) {}
void op_clear(GdcDrawContext &c, uint32_t o, uint8_t bit) {
    c.target[o] &= static_cast<uint8_t>(~bit);
    vram_dirty_map[o] |= c.dirty;
}
void op_set(GdcDrawContext &c, uint32_t o, uint8_t bit) {
    c.target[o] |= bit;
    vram_dirty_map[o] |= c.dirty;
}
void op_invert(GdcDrawContext &c, uint32_t o, uint8_t bit) {
    c.target[o] ^= bit;
    vram_dirty_map[o] |= c.dirty;
}

// The dot's bit takes the tile's bit in each of the four planes and the other seven bits keep
// their value. One dirty mark covers all four planes, as the map goes by offset within a plane.
void op_grcg_rmw(GdcDrawContext &c, uint32_t o, uint8_t bit) {
    for (int n = 0; n < 4; ++n) {
        uint8_t &b = c.target[kGrcgPlane[n] + o];
        b = static_cast<uint8_t>((b & ~bit) | (crtc_state.tile[n] & bit));
    }
    vram_dirty_map[o] |= c.dirty;
}
// The bit is ignored: one dot stores the tile over the whole aligned 16-dot word in all four
// planes, so both bytes of the word must be marked dirty.
void op_grcg_tile(GdcDrawContext &c, uint32_t o, uint8_t) {
    const uint32_t w = o & ~1u;
    for (int n = 0; n < 4; ++n)
        memory_store<uint16_t>(c.target + kGrcgPlane[n] + w, crtc_state.tile[n]);
    vram_dirty_map[w] |= c.dirty;
    vram_dirty_map[w + 1] |= c.dirty;
}

// The EGC takes the dot as a one-bit word write, so its shifter, mask and
// raster operation all apply.
void op_egc(GdcDrawContext &c, uint32_t o, uint8_t bit) {
    // The guest is little-endian, so a dot in an odd byte belongs in the word's high half. For x =
    // 9 the offset is odd and the bit 40h, which gives a write of 4000h at the even address.
    egc_vram_write16(c.guest + (o & 0xFFFE), static_cast<uint16_t>((o & 1) ? bit << 8 : bit));
}

// By drawing mode: the operations for pattern bit 0 and bit 1.
constexpr GdcDotOp kPlainOps[4][2] = {
    {op_clear, op_set},    // replace
    {op_none, op_invert},  // complement
    {op_none, op_clear},   // clear
    {op_none, op_set},     // set
};

// ---- Busy time ---------------------------------------------------------------

void draw_busy_end(EventItem *item) {
    // The busy bit drops only when the event has really fired; a call without that flag leaves the
    // bit up.
    if (item->flags & kEventFired) gdc.draw_busy = 0;
}

void busy_for(int64_t clocks) {
    gdc.draw_busy = kGdcStatusDrawing;
    // A figure started while another is still pending adds to the remaining time instead of
    // replacing it. An overdue event counts as 0 so that it can't shorten the new time, and the
    // sum is done in 64 bits and capped because the event takes a signed 32-bit count.
    const int64_t pending = std::max<int64_t>(event_remaining(EVENT_GDC_DRAW), 0);
    const int64_t total = std::min<int64_t>(clocks + pending, INT32_MAX);
    event_set(EVENT_GDC_DRAW, static_cast<int32_t>(total), draw_busy_end, EVENT_FROM_NOW);
}

// The chip's drawing speed: a fixed set-up plus a cost per dot, in CPU clocks.
void charge(uint32_t dots) {
    // With multiplier 10 and k = 27648, 100 dots cost 300 + 100 x 10 x 27648 / 15625 = 300 + 1769
    // = 2069 clocks. The 64-bit product is divided last, so the fraction is lost once per figure
    // and not once per dot.
    const int64_t multiplier = pccore.multiplier;
    const int64_t k = (pccore.cpu_mode & kCpuMode8MHzLine) ? 22464 : 27648;
    busy_for(multiplier * 30 + int64_t{dots} * multiplier * k / 15625);
}

uint8_t zoom() {
    return gdc.unit[kGdcSlave].para[kGdcParaZoom] & 0x0F;
}

// Columns of a fill or graphic character: D as a 16-bit word, 1-768.
uint32_t columns(const uint8_t *figs) {
    // Subtracting 1 before masking and adding it back makes D = 0 count as 4000h, which the limit
    // then cuts to 768; D = 8 stays 8.
    return std::min<uint32_t>(((load16(figs + 3) - 1u) & 0x3FFF) + 1, kMaxColumns);
}

// One row of a fill or graphic character: `n` bits of `bits` (a `width`-bit
// rotating pattern, bit 0 first), each bit z + 1 dots wide.
template <int Width> void draw_row(GdcDrawContext &c, uint16_t &bits, uint32_t n, uint32_t z, uint16_t x,
                                   uint16_t y, Step col) {
    // A 1 leaving at bit 0 re-enters at the top of the pattern's width, so a row longer than the
    // pattern repeats it. `bits` is a reference: the caller gets back the rotated value and
    // decides whether the next row goes on from there.
    constexpr uint16_t kTop = 1u << (Width - 1);
    for (uint32_t i = 0; i < n; ++i) {
        if (bits & 1) {
            for (uint32_t k = 0; k <= z; ++k) {
                gdc_draw_plot(c, x, y);
                x = static_cast<uint16_t>(x + col.dx);
                y = static_cast<uint16_t>(y + col.dy);
            }
            bits = static_cast<uint16_t>((bits >> 1) | kTop);
        } else {
            // A 0 bit only moves the position by z + 1 dots. Nothing is plotted, so the background
            // stays even in replace mode and these dots add no drawing time.
            bits = static_cast<uint16_t>(bits >> 1);
            x = static_cast<uint16_t>(x + col.dx * static_cast<int>(z + 1));
            y = static_cast<uint16_t>(y + col.dy * static_cast<int>(z + 1));
        }
    }
}

uint16_t reverse16(uint16_t v) {
    uint16_t r = 0;
    for (int i = 0; i < 16; ++i)
        if (v & (1u << i)) r |= static_cast<uint16_t>(0x8000u >> i);
    return r;
}

// The dot at an offset from the start by direction: `major` along the
// direction's main axis, `minor` across it.
void plot_octant(GdcDrawContext &c, int dir, uint32_t major, uint32_t minor) {
    // Negative offsets are formed by unsigned wrap and cut to 16 bits. Going left 7 from x = 5
    // gives 65534, which gdc_draw_plot rejects as beyond column 639.
    const uint16_t x = c.x;
    const uint16_t y = c.y;
    const auto at = [&](uint32_t dx, uint32_t dy) {
        gdc_draw_plot(c, static_cast<uint16_t>(x + dx), static_cast<uint16_t>(y + dy));
    };
    switch (dir) {
    case 0: at(minor, major); break;
    case 1: at(major, minor); break;
    case 2: at(major, 0u - minor); break;
    case 3: at(minor, 0u - major); break;
    case 4: at(0u - minor, 0u - major); break;
    case 5: at(0u - major, 0u - minor); break;
    case 6: at(0u - major, minor); break;
    default: at(0u - minor, major); break;
    }
}

} // namespace

// Must run before the first arc: gdc_draw_circle reads its minor offsets from this table, and
// while it is still zero an arc comes out as a straight line.
void gdc_draw_init() {
    for (int i = 0; i < 4096; ++i) {
        const double t = std::ldexp(i * 0.70710678118654, -12);
        gdc_circle_table[i] = static_cast<uint16_t>((1.0 - std::sqrt(1.0 - t * t)) * 32768.0);
    }
    // The end point, t = 1 / sqrt 2, is set directly: (1 - 0.70711) x 32768, cut to 9597.
    gdc_circle_table[4096] = 9597;
}

void gdc_draw_context_init(GdcDrawContext &c, uint32_t a, uint16_t pattern, uint8_t mode) {
    const uint32_t plane = kDrawPlane[(a >> 14) & 3];
    c.guest = plane;
    c.dirty = page_bit();
    // EGC is tested first and so wins over the GRCG. In both of these modes the drawing mode is
    // ignored and a pattern bit of 0 draws nothing.
    if (vram_control.mode & kVramEgc) {
        c.op[0] = op_none;
        c.op[1] = op_egc;
        // op_egc goes by the guest address, so no host pointer is needed.
        c.target = nullptr;
    } else {
        gdc_screen.graph_update |= c.dirty;
        if (crtc_state.draw_mode & 0x08) {
            c.op[0] = op_none;
            c.op[1] = (crtc_state.draw_mode & 0x04) ? op_grcg_rmw : op_grcg_tile;
            c.target = main_memory + page_offset();
        } else {
            c.op[0] = kPlainOps[mode & 3][0];
            c.op[1] = kPlainOps[mode & 3][1];
            c.target = main_memory + plane + page_offset();
        }
    }
    c.pattern = pattern;
    // For a = 00304029h the plane is A8000h, the word address 29h = 41 and dAD 3, so the start dot
    // is x = 1 x 16 + 3 = 19, y = 41 / 40 = 1.
    const uint32_t ead = a & 0x3FFF;
    c.x = static_cast<uint16_t>((ead % 40) * 16 + ((a >> 20) & 0x0F));
    c.y = static_cast<uint16_t>(ead / 40);
    c.dots = 0;
}

void gdc_draw_plot(GdcDrawContext &c, uint16_t x, uint16_t y) {
    const int b = c.pattern & 1;
    // The pattern turns and the dot is counted before the range checks, so a figure partly off the
    // screen keeps its dash phase and its full drawing time.
    c.pattern = static_cast<uint16_t>((c.pattern >> 1) | (c.pattern << 15));
    ++c.dots;
    // Coordinates are unsigned, so this one test also catches positions that wrapped below 0.
    // Without it they would land in a neighbouring row.
    if (x > kPlotMaxX) return;
    const uint32_t offset = uint32_t{y} * 80 + x / 8;
    if (offset > kPlotLimit) return;
    c.op[b](c, offset, static_cast<uint8_t>(0x80 >> (x & 7)));
}

void gdc_draw_dot(uint32_t a, const uint8_t *, uint16_t pattern, uint8_t mode) {
    GdcDrawContext c;
    gdc_draw_context_init(c, a, pattern, mode);
    gdc_draw_plot(c, c.x, c.y);
    charge(c.dots);
}

void gdc_draw_line(uint32_t a, const uint8_t *figs, uint16_t pattern, uint8_t mode) {
    GdcDrawContext c;
    gdc_draw_context_init(c, a, pattern, mode);
    const uint32_t dc = figs_dc(figs);
    const uint32_t d1 = figs_d1(figs);
    const int dir = figs_dir(figs);
    if (dc == 0) {
        gdc_draw_plot(c, c.x, c.y);
    } else {
        // Both ends are drawn, DC + 1 dots in all. The minor offset is i x D1 / DC, halved and
        // rounded, because D1 holds twice the minor distance. With DC = 4 and D1 = 4 the offsets
        // are 0, 1, 1, 2, 2. DC = 0 is handled apart to avoid dividing by zero.
        for (uint32_t i = 0; i <= dc; ++i)
            plot_octant(c, dir, i, ((i * d1) / dc + 1) >> 1);
    }
    charge(c.dots);
}

void gdc_draw_pattern(uint32_t a, const uint8_t *figs, uint16_t pattern, uint8_t mode) {
    GdcDrawContext c;
    // The context's own pattern is all ones, so each plotted dot uses the operation for bit 1; the
    // fill pattern is held in `bits` instead.
    gdc_draw_context_init(c, a, 0xFFFF, mode);
    uint16_t bits = (figs[0] & 0x80) ? reverse16(pattern) : pattern;
    const uint32_t z = zoom();
    const uint32_t n = columns(figs);
    const int dir = figs_dir(figs);
    uint16_t x = c.x;
    uint16_t y = c.y;
    // Only z + 1 rows are drawn, and `bits` runs on between them: with 8 columns the second row
    // starts at pattern bit 8.
    for (uint32_t r = 0; r <= z; ++r) {
        draw_row<16>(c, bits, n, z, x, y, kColumnStep[dir]);
        x = static_cast<uint16_t>(x + kRowStep[dir].dx);
        y = static_cast<uint16_t>(y + kRowStep[dir].dy);
    }
    charge(c.dots);
}

void gdc_draw_circle(uint32_t a, const uint8_t *figs, uint16_t pattern, uint8_t mode) {
    GdcDrawContext c;
    gdc_draw_context_init(c, a, pattern, mode);
    const uint32_t r = figs_d(figs);
    const int dir = figs_dir(figs);
    if (r == 0) {
        gdc_draw_plot(c, c.x, c.y);
    } else {
        // h: the arc's extent along the major axis, r / sqrt 2 rounded up.
        const uint32_t h = (r * 10000 + 14141) / 14142;
        // The arc covers major offsets DM to DC, both included, but never goes past the octant's
        // end. If DM lies beyond that, no dot is drawn and only the set-up time is charged.
        const uint32_t end = std::min(figs_dc(figs), h);
        for (uint32_t j = figs_dm(figs); j <= end; ++j) {
            // The table index is j scaled to the octant, and adding 4000h rounds the 15-bit
            // fraction. For r = 100, h is 71; at j = 71 the index is 4096 and the minor offset
            // (9597 x 100 + 16384) >> 15 = 29.
            const uint32_t t = gdc_circle_table[std::min<uint32_t>((j * 4096) / h, 4096)];
            plot_octant(c, dir, j, (t * r + 0x4000) >> 15);
        }
    }
    charge(c.dots);
}

void gdc_draw_rectangle(uint32_t a, const uint8_t *figs, uint16_t pattern, uint8_t mode) {
    GdcDrawContext c;
    gdc_draw_context_init(c, a, pattern, mode);
    const int dir = figs_dir(figs);
    const Step col = kColumnStep[dir];
    const Step row = kRowStep[dir];
    const uint32_t d = figs_d(figs);
    const uint32_t d2 = figs_d2(figs);
    const struct {
        uint32_t count;
        int dx, dy;
    } sides[4] = {{d, col.dx, col.dy}, {d2, row.dx, row.dy}, {d, -col.dx, -col.dy}, {d2, -row.dx, -row.dy}};
    uint16_t x = c.x;
    uint16_t y = c.y;
    // Each side plots its starting corner and stops one step short of the next, where the
    // following side begins. With D = 3 and D2 = 2 this gives 3 + 2 + 3 + 2 = 10 dots, the outline
    // of a 4 x 3 box with no corner plotted twice, which matters in complement mode. The line
    // pattern runs on around the corners.
    for (const auto &s : sides) {
        for (uint32_t i = 0; i < s.count; ++i) {
            gdc_draw_plot(c, x, y);
            x = static_cast<uint16_t>(x + s.dx);
            y = static_cast<uint16_t>(y + s.dy);
        }
    }
    charge(c.dots);
}

void gdc_draw_gchar(uint32_t a, const uint8_t *figs, const uint8_t *gchr, uint8_t mode) {
    GdcDrawContext c;
    gdc_draw_context_init(c, a, 0xFFFF, mode);
    const uint32_t z = zoom();
    const uint32_t n = columns(figs);
    const uint32_t m = std::min(figs_dc(figs), kMaxRows) + 1;
    const int dir = figs_dir(figs);
    const Step col = kColumnStep[dir];
    const Step row = kRowStep[(figs[0] & 0x80) ? dir + 8 : dir];
    uint16_t x = c.x;
    uint16_t y = c.y;
    for (uint32_t i = 0; i < m; ++i) {
        // PRAM 15 first, then down to PRAM 8, and round again.
        const uint8_t byte = gchr[7 - (i & 7)];
        for (uint32_t rep = 0; rep <= z; ++rep) {
            // Reloaded for every repeat, so the z + 1 copies of a row are identical and each row
            // starts at bit 0 whatever the column count.
            uint16_t bits = byte;
            draw_row<8>(c, bits, n, z, x, y, col);
            x = static_cast<uint16_t>(x + row.dx);
            y = static_cast<uint16_t>(y + row.dy);
        }
    }
    charge(c.dots);
}

void gdc_draw_write() {
    const uint8_t *p = gdc.unit[kGdcSlave].para;
    const uint8_t command = gdc.unit[kGdcSlave].last_command;
    uint16_t data;
    uint16_t mask;
    // Bits 3-4 of the command choose the part of the word to write. A byte transfer leaves the
    // other half of the mask 0, which keeps that byte of VRAM unchanged. The value 1 returns
    // before anything is written or charged.
    switch ((command >> 3) & 3) {
    case 0: // word
        data = load16(p + kGdcParaWdatData);
        mask = load16(p + kGdcParaMask);
        break;
    case 2: // low byte
        data = p[kGdcParaWdatData];
        mask = p[kGdcParaMask];
        break;
    case 3: // high byte
        data = static_cast<uint16_t>(p[kGdcParaWdatData] << 8);
        mask = static_cast<uint16_t>(p[kGdcParaMask + 1] << 8);
        break;
    default: return;
    }
    // DC is taken as a full 16-bit word, so one data write repeats over 1 to 65536 words.
    const uint32_t count = load16(p + kGdcParaFigs + 1) + 1u;
    const uint32_t ead = load16(p + kGdcParaCsrw) | (p[kGdcParaCsrw + 2] & 3u) << 16;
    uint8_t *plane = main_memory + kDrawPlane[(ead >> 14) & 3] + page_offset();
    const uint8_t bit = page_bit();
    const uint16_t d = data & mask;
    uint32_t offset = (ead & 0x3FFF) * 2;
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t old = memory_load<uint16_t>(plane + offset);
        uint16_t word;
        switch (command & 3) {
        case 0: word = static_cast<uint16_t>((old & ~mask) | d); break; // replace
        case 1: word = old ^ d; break;                                  // complement
        case 2: word = static_cast<uint16_t>(old & ~d); break;          // clear
        default: word = old | d; break;                                 // set
        }
        memory_store<uint16_t>(plane + offset, word);
        vram_dirty_map[offset] |= bit;
        vram_dirty_map[offset + 1] |= bit;
        // The word address wraps inside the 32 KB plane: after 7FFEh comes 0, so a long run never
        // spills into the next plane.
        offset = (offset + 2) & 0x7FFE;
    }
    gdc_screen.graph_update |= bit;
    charge(count);
}

void gdc_vector_setup(uint8_t *figs, int x1, int y1, int x2, int y2) {
    const int dx = x2 - x1;
    const int dy = y2 - y1;
    const int adx = dx < 0 ? -dx : dx;
    const int ady = dy < 0 ? -dy : dy;
    int dir;
    // A vertical line takes direction 7 or 3. So does a single point, which gets 7 and DC = 0 and
    // is drawn as one dot.
    if (dx == 0) {
        dir = y2 >= y1 ? 7 : 3;
    } else if (dx > 0) {
        if (y2 <= y1) {
            dir = dx <= ady ? 3 : 2;
        } else {
            dir = dx >= ady ? 1 : 0;
        }
    } else {
        if (y2 >= y1) {
            dir = adx <= ady ? 7 : 6;
        } else {
            dir = adx >= ady ? 5 : 4;
        }
    }
    // In these four directions plot_octant moves x by the major offset. Exact diagonals may fall
    // on either side of the choice, since both distances are then equal.
    const bool x_major = dir == 1 || dir == 2 || dir == 5 || dir == 6;
    const int major = x_major ? adx : ady;
    const int minor = x_major ? ady : adx;
    figs[0] = static_cast<uint8_t>(dir | 0x08);
    // From (10, 10) to (14, 8) the direction is 2, DC 4, D 0, D2 -4 and D1 4; gdc_draw_line then
    // ends exactly on (14, 8). Negative D and D2 are stored in two's complement. gdc_draw_line
    // reads only the direction, DC and D1.
    store16(figs + 1, major);
    store16(figs + 3, 2 * minor - major);
    store16(figs + 5, 2 * minor - 2 * major);
    store16(figs + 7, 2 * minor);
}

void gdc_set_draw_busy(uint32_t clocks) {
    // The clocks are taken as given, without the set-up and per-dot costs that charge adds.
    busy_for(clocks);
}
