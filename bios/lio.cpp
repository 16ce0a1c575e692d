// The LIO graphics BIOS: INT A0h-AFh and CEh reach NOP traps in the block at
// F9900h; each service reads the guest's work record, draws straight into
// the graphics planes (points, circles and ellipses, paint, get and put) or
// through the slave GDC's line routine (lines, boxes, fills), and leaves a
// drawing busy time that the stub's wait trap sits out.
#include "bios/lio.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "bios/bios_services.h"
#include "bios/crt_bios.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "display/font.h"
#include "display/gdc.h"
#include "display/gdc_draw.h"
#include "display/gdc_palette.h"
#include "display/memory_handlers.h"
#include "display/vramctrl.h"
#include "bus/iocore.h"
#include "bus/memory.h"

namespace {

// ---- The ROM block --------------------------------------------------------------

// A broken vertical bar (7Ch) and a wave in the top rows (7Eh).
constexpr uint8_t kGlyphBar[16] = {0x00, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00,
                                   0x00, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00};
constexpr uint8_t kGlyphWave[16] = {0x00, 0x60, 0xDA, 0x0C};

uint16_t entry_offset(uint8_t number) {
    if (number <= 0xAC) return uint16_t(0x50 + 4 * (number - 0xA0));
    switch (number) {
    case 0xAD: return 0x04C0; // through the jump at F9DC0h
    case 0xAE: return 0x0088;
    case 0xAF: return 0x008C;
    default: return 0x0090; // CEh
    }
}

// ---- Per-call state ------------------------------------------------------------

constexpr uint8_t kFlag16Colours = 0x40;
constexpr uint8_t kFlagSecondHalf = 0x20;
constexpr uint8_t kFlagSinglePlane = 0x04;
constexpr uint8_t kRefused = 5;

// Planes as the memory image holds them, and their bases for the GDC.
constexpr uint32_t kPlaneAddress[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};
constexpr uint32_t kPlaneGdcBase[4] = {0x4000, 0x8000, 0xC000, 0x0000};

struct LioContext {
    LioWork work;
    uint32_t busy;
    int vx1, vy1, vx2, vy2; // clipped view
    uint8_t flags;
    int colours;
    uint32_t page_offset;
    uint8_t page_bit;

    uint16_t ds() const { return cpu_state.sreg[SEG_DS]; }
    int16_t word(int at) const { return int16_t(work.b[at] | (work.b[at + 1] << 8)); }
    void set_word(int at, int value) {
        work.b[at] = uint8_t(value);
        work.b[at + 1] = uint8_t(value >> 8);
    }
    uint8_t foreground() const { return work.b[3]; }
    uint8_t background() const { return work.b[4]; }
    int plane() const { return flags & 3; }
    bool single() const { return (flags & kFlagSinglePlane) != 0; }
    int colour_planes() const { return (flags & kFlag16Colours) ? 4 : 3; }
    uint32_t half() const { return (flags & kFlagSecondHalf) ? 16000 : 0; }
    uint8_t *plane_memory(int p) { return &main_memory[kPlaneAddress[p] + page_offset]; }
    uint32_t byte_offset(int x, int y) const { return (uint32_t(y * 80 + (x >> 3)) + half()) & 0x7FFF; }
    bool in_view(int x, int y) const { return x >= vx1 && x <= vx2 && y >= vy1 && y <= vy2; }
};

void read_work(LioContext &c) {
    memory_segoff_read_block(c.ds(), kLioWorkOffset, c.work.b, sizeof c.work.b);
    c.work.palette_mode = memory_segoff_read8(c.ds(), kLioPaletteModeOffset);
}

void write_work(const LioContext &c, bool palette_mode) {
    memory_segoff_write_block(c.ds(), kLioWorkOffset, c.work.b, sizeof c.work.b);
    if (palette_mode) memory_segoff_write8(c.ds(), kLioPaletteModeOffset, c.work.palette_mode);
}

void read_block(LioContext &c, uint8_t *b, uint32_t n) {
    memory_segoff_read_block(c.ds(), cpu_reg16(REG_EBX), b, n);
}

int16_t word_at(const uint8_t *b, int at) {
    return int16_t(b[at] | (b[at + 1] << 8));
}

// The colours of a palette mode: 16 in mode 2, else 8. Every call that
// takes a colour refuses one at or above this count.
int colour_count(uint8_t palette_mode) {
    return palette_mode == 2 ? 16 : 8;
}

uint8_t work_area_054c() {
    return main_memory[0x054C];
}

// The drawing state every drawing service starts from.
void make_plane_mask(LioContext &c) {
    const bool sixteen = c.work.palette_mode == 2;
    const int planes = sixteen ? 4 : 3;
    uint8_t flags = sixteen ? kFlag16Colours : 0;
    const uint8_t s = c.work.b[1];
    int limit = 399;
    switch (c.work.b[0]) {
    case 0:
        flags |= uint8_t((s & 1) << 5);
        limit = 199;
        break;
    case 1:
        flags |= uint8_t((s % planes) | (s >= planes ? kFlagSecondHalf : 0) | kFlagSinglePlane);
        limit = 199;
        break;
    case 2: flags |= uint8_t((s % planes) | kFlagSinglePlane); break;
    default: break;
    }
    c.flags = flags;
    c.colours = colour_count(c.work.palette_mode);
    c.vx1 = std::max<int>(c.word(0x0E), 0);
    c.vy1 = std::max<int>(c.word(0x10), 0);
    c.vx2 = std::min<int>(c.word(0x12), 639);
    c.vy2 = std::min<int>(c.word(0x14), limit);
    c.page_offset = gdc_screen.access_page ? 0x100000 : 0;
    c.page_bit = gdc_screen.access_page ? kVramDirtyPage1 : kVramDirtyPage0;
}

void mark(LioContext &c, uint32_t offset) {
    gdc_screen.graph_update |= c.page_bit;
    vram_dirty_map[offset & 0x7FFF] |= c.page_bit;
}

void set_dot(uint8_t *plane, uint32_t offset, uint8_t bit, bool on) {
    if (on)
        plane[offset] |= bit;
    else
        plane[offset] &= uint8_t(~bit);
}

void plot(LioContext &c, int x, int y, uint8_t colour) {
    if (!c.in_view(x, y)) return;
    const uint32_t offset = c.byte_offset(x, y);
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    mark(c, offset);
    if (c.single()) {
        set_dot(c.plane_memory(c.plane()), offset, bit, colour != 0);
        return;
    }
    for (int p = 0; p < c.colour_planes(); p++) set_dot(c.plane_memory(p), offset, bit, (colour >> p) & 1);
}

// The GDC's drawing modes: the pattern's 1 bits set (or clear) the dots,
// or in replace mode its 0 bits clear them as well.
constexpr uint8_t kGdcReplace = 0, kGdcClear = 2, kGdcSet = 3;

// The planes a figure touches and the GDC drawing mode of each.
struct PlaneRun {
    int count;
    int plane[4];
    uint8_t mode[4];
};

PlaneRun figure_planes(const LioContext &c, uint8_t colour) {
    PlaneRun run{};
    if (c.single()) {
        run.count = 1;
        run.plane[0] = c.plane();
        run.mode[0] = colour ? kGdcSet : kGdcClear;
        return run;
    }
    run.count = c.colour_planes();
    for (int p = 0; p < run.count; p++) {
        run.plane[p] = p;
        run.mode[p] = ((colour >> p) & 1) ? kGdcSet : kGdcClear;
    }
    return run;
}

uint32_t gdc_address(const LioContext &c, int x, int y, int plane) {
    const uint32_t word = uint32_t(x >> 4) + uint32_t(y) * 40 + ((c.flags & kFlagSecondHalf) ? 0x1F40 : 0);
    return ((word + kPlaneGdcBase[plane]) & 0xFFFF) | (uint32_t(x & 15) << 20);
}

uint16_t rotate_right(uint16_t v, int n) {
    n &= 15;
    return n ? uint16_t((v >> n) | (v << (16 - n))) : v;
}

// Fills the box in one colour, or, with a tile of `length` bytes, lays the
// tile as PAINT and GCIRCLE do (see `Fill`): from the view's top-left
// corner, each dot in the tile's own colour, so its zero bits clear.
void box_fill(LioContext &c, int x1, int y1, int x2, int y2, uint8_t colour, const uint8_t *tile, int length) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (x2 < c.vx1 || x1 > c.vx2 || y2 < c.vy1 || y1 > c.vy2) return;
    const int xs = std::max(x1, c.vx1), ys = std::max(y1, c.vy1);
    const int xe = std::min(x2, c.vx2), ye = std::min(y2, c.vy2);
    PlaneRun run = figure_planes(c, colour);
    uint16_t patterns[256];
    int next = 0;
    if (tile) {
        // The GDC takes the pattern from bit 0 at the first dot, xs: the
        // reversed byte turned right by xs's phase within the tile.
        for (int i = 0; i < length; i++)
            patterns[i] = rotate_right(uint16_t(bios_bit_reverse[tile[i]] * 0x101), (xs - c.vx1) & 7);
        next = int((int64_t(run.count) * (ys - c.vy1)) % length);
        for (int i = 0; i < run.count; i++) run.mode[i] = kGdcReplace;
    }
    uint8_t figs[kGdcFigsSize];
    gdc_reset_figure_params(figs);
    for (int y = ys; y <= ye; y++) {
        gdc_vector_setup(figs, xs, y, xe, y);
        for (int i = 0; i < run.count; i++) {
            uint16_t pattern = 0xFFFF;
            if (tile) {
                pattern = patterns[next];
                if (++next == length) next = 0;
            }
            gdc_draw_line(gdc_address(c, xs, y, run.plane[i]), figs, pattern, run.mode[i]);
        }
    }
}

// (a x b x 2 / d + 1) >> 1 with truncating division and an arithmetic shift:
// the offset along one axis where the line meets a view edge. 64-bit, so a
// line from one end of the coordinate range to the other cannot overflow.
int64_t clip_step(int64_t a, int64_t b, int64_t d) {
    return (a * b * 2 / d + 1) >> 1;
}

// Cuts the segment (a0, b0)-(a1, b1), a0 <= a1, to lo..hi along a; false
// when it lies wholly outside. Both ends are cut on the uncut line.
bool clip_axis(int64_t &a0, int64_t &b0, int64_t &a1, int64_t &b1, int lo, int hi) {
    if (a0 > hi || a1 < lo) return false;
    const int64_t s0 = a0, t0 = b0, s1 = a1, t1 = b1;
    if (s0 < lo) {
        b0 = t0 + clip_step(lo - s0, t1 - t0, s1 - s0);
        a0 = lo;
    }
    if (s1 > hi) {
        b1 = t1 - clip_step(t1 - t0, s1 - hi, s1 - s0);
        a1 = hi;
    }
    return true;
}

void line_draw(LioContext &c, int x1, int y1, int x2, int y2, uint8_t colour, uint16_t pattern) {
    // Left end (h, f), right end (g, e); `first_left` tells which one the
    // block named first.
    const bool first_left = x1 <= x2;
    int64_t h = first_left ? x1 : x2, f = first_left ? y1 : y2;
    int64_t g = first_left ? x2 : x1, e = first_left ? y2 : y1;
    if (!clip_axis(h, f, g, e, c.vx1, c.vx2)) return;
    // Top end (u, t), bottom end (l, r); on equal y the block's first point leads.
    const int64_t fx = first_left ? h : g, fy = first_left ? f : e;
    const int64_t sx = first_left ? g : h, sy = first_left ? e : f;
    const bool first_top = fy <= sy;
    int64_t u = first_top ? fx : sx, t = first_top ? fy : sy;
    int64_t l = first_top ? sx : fx, r = first_top ? sy : fy;
    if (!clip_axis(t, u, r, l, c.vy1, c.vy2)) return;
    uint8_t figs[kGdcFigsSize];
    gdc_reset_figure_params(figs);
    gdc_vector_setup(figs, int(u), int(t), int(l), int(r));
    const int64_t skipped = std::max(u - x1 < 0 ? x1 - u : u - x1, t - y1 < 0 ? y1 - t : t - y1);
    pattern = rotate_right(pattern, int(skipped % 16));
    const PlaneRun run = figure_planes(c, colour);
    for (int i = 0; i < run.count; i++)
        gdc_draw_line(gdc_address(c, int(u), int(t), run.plane[i]), figs, pattern, run.mode[i]);
}

void box_lines(LioContext &c, int x1, int y1, int x2, int y2, uint8_t colour, uint16_t pattern) {
    line_draw(c, x1, y1, x2, y1, colour, pattern);
    line_draw(c, x1, y1, x1, y2, colour, pattern);
    line_draw(c, x2, y1, x2, y2, colour, pattern);
    line_draw(c, x1, y2, x2, y2, colour, pattern);
}

// Puts a w x h dot rectangle of row data from segment:offset at (x, y):
// `mode` 0 PSET, 1 PRESET, 2 OR, 3 AND, 4 XOR; one set of rows for every
// plane unless `per_plane`.
uint8_t draw_span(LioContext &c, int x, int y, int w, int h, uint16_t segment, uint16_t offset, uint8_t mode,
                  bool per_plane, uint8_t fg, uint8_t bg) {
    if (x < c.vx1 || y < c.vy1 || x + w - 1 > c.vx2 || y + h - 1 > c.vy2) return kRefused;
    if (w == 0 || h == 0) return 0;
    const int shift = x & 7;
    const int row_bytes = (w + 7) >> 3;
    const int span_bytes = (w + shift + 7) >> 3;
    const int planes = c.colour_planes();
    uint8_t data[81];
    for (int row = 0; row < h; row++) {
        const uint32_t start = c.byte_offset(x, y + row);
        for (int j = 0; j < span_bytes; j++) mark(c, start + uint32_t(j));
        for (int p = 0; p < planes; p++) {
            for (int k = 0; k < row_bytes; k++) data[k] = memory_segoff_read8(segment, uint16_t(offset + k));
            data[row_bytes] = 0;
            if (per_plane || p == planes - 1) offset = uint16_t(offset + row_bytes);
            if (mode > 4) continue;
            const bool f = (fg >> p) & 1, b = (bg >> p) & 1;
            uint8_t *plane = c.plane_memory(p);
            for (int pass = 0; pass < 2; pass++) {
                const bool ink = pass == 0;
                const bool bit = ink ? f : b;
                if ((mode == 2 || mode == 4) && !bit) continue;
                if (mode == 3 && bit) continue;
                c.busy += 30u * uint32_t(row_bytes);
                for (int j = 0; j < span_bytes; j++) {
                    const uint8_t cur = data[j];
                    const uint8_t prev = j ? data[j - 1] : 0;
                    const uint8_t dots = shift ? uint8_t((prev << (8 - shift)) | (cur >> shift)) : cur;
                    uint8_t keep = 0xFF;
                    if (j == 0) keep &= uint8_t(0xFF >> shift);
                    const int remaining = shift + w - 8 * j;
                    if (remaining < 8) keep &= uint8_t(0xFF << (8 - remaining));
                    const uint8_t m = uint8_t((ink ? dots : uint8_t(~dots)) & keep);
                    if (!m) continue;
                    uint8_t &d = plane[(start + uint32_t(j)) & 0x7FFF];
                    switch (mode) {
                    case 0: d = bit ? uint8_t(d | m) : uint8_t(d & ~m); break;
                    case 1: d = bit ? uint8_t(d & ~m) : uint8_t(d | m); break;
                    case 2: d |= m; break;
                    case 3: d &= uint8_t(~m); break;
                    default: d ^= m; break;
                    }
                }
            }
        }
    }
    return 0;
}

// ---- The services ----------------------------------------------------------------

uint8_t lio_ginit(LioContext &c) {
    vram_control.mode &= ~kVramAccessPage1;
    memory_select_vram_handlers(vram_control.mode);
    bios_graph_set_area(0x80);
    bios_graph_display_on();
    iocore_out8(0x6A, 0x00);
    gdc_palette_reset();
    std::memset(c.work.b, 0, sizeof c.work.b);
    c.work.b[2] = 1;
    c.work.b[3] = 7;
    for (int i = 0; i < 8; i++) c.work.b[6 + i] = uint8_t(i);
    c.set_word(0x12, 639);
    c.set_word(0x14, 399);
    c.work.palette_mode = 0;
    write_work(c, true);
    return 0;
}

uint8_t lio_gscreen(LioContext &c) {
    uint8_t b[4];
    read_block(c, b, 4);
    const int planes = c.work.palette_mode == 2 ? 4 : 3;
    int mode = b[0] == 0xFF ? c.work.b[0] : b[0];
    if (mode > 3) return kRefused;
    if (mode >= 2 && !(work_area_054c() & 0x40)) return kRefused;
    if (b[1] != 0xFF) {
        if (b[1] & 2)
            bios_graph_display_off();
        else
            bios_graph_display_on();
    }
    LioWork w = c.work;
    const bool changed = mode != c.work.b[0];
    if (b[2] == 0xFF) {
        if (changed) w.b[0x01] = w.b[0x17] = 0;
    } else {
        const int a = b[2];
        int s = 0, q = a;
        switch (mode) {
        case 0: s = a & 1, q = a >> 1; break;
        case 1: s = a % (2 * planes), q = a / (2 * planes); break;
        case 2: s = a % planes, q = a / planes; break;
        default: break;
        }
        if (q > 1) return kRefused;
        w.b[0x01] = uint8_t(s);
        w.b[0x17] = uint8_t(q);
    }
    uint8_t area = 0xF0;
    if (b[3] == 0xFF) {
        if (changed) {
            w.b[0x02] = 1;
            w.b[0x16] = 0;
        }
    } else {
        const int k = b[3] >> (planes + 1);
        if (k > 1) return kRefused;
        const int v = b[3] & ((1 << (planes + 1)) - 1);
        const int limit = mode == 0 ? 2 : mode == 1 ? 2 << planes : mode == 2 ? 1 << planes : 1;
        if (v > limit && v != (1 << planes)) return kRefused;
        w.b[0x16] = uint8_t(k);
        w.b[0x02] = uint8_t(v);
        area = uint8_t(k << 4);
    }
    w.b[0x00] = uint8_t(mode);
    switch (mode) {
    case 0: area |= w.b[1] == 0 ? 0x80 : 0x40; break;
    case 1: area |= w.b[1] < planes ? 0xA0 : 0x60; break;
    case 2: area |= 0xE0; break;
    default: area |= 0xC0; break;
    }
    bios_graph_set_area(area);
    iocore_out8(0xA6, w.b[0x17]);
    c.work = w;
    write_work(c, false);
    return 0;
}

uint8_t lio_gview(LioContext &c) {
    uint8_t b[10];
    read_block(c, b, 10);
    const int16_t x1 = word_at(b, 0), y1 = word_at(b, 2), x2 = word_at(b, 4), y2 = word_at(b, 6);
    if (x1 >= x2 || y1 >= y2) return kRefused;
    std::memcpy(&c.work.b[0x0E], b, 8);
    write_work(c, false);
    return 0;
}

uint8_t lio_gcolor1(LioContext &c) {
    uint8_t b[5];
    read_block(c, b, 5);
    uint8_t palette_mode = c.work.palette_mode;
    bool analog_switch = false;
    if (b[4] != 0xFF) {
        if (!(work_area_054c() & 0x01)) {
            palette_mode = 0;
        } else if (!(work_area_054c() & 0x04)) {
            return kRefused;
        } else {
            analog_switch = true;
            palette_mode = b[4];
        }
    }
    // The colours are those of the palette mode the call leaves.
    const int colours = colour_count(palette_mode);
    if ((b[1] != 0xFF && b[1] >= colours) || (b[3] != 0xFF && b[3] >= colours)) return kRefused;
    if (analog_switch) iocore_out8(0x6A, b[4] ? 0x01 : 0x00);
    if (b[1] != 0xFF) c.work.b[4] = b[1];
    if (b[3] != 0xFF) c.work.b[3] = b[3];
    c.work.palette_mode = palette_mode;
    write_work(c, true);
    return 0;
}

uint8_t lio_gcolor2(LioContext &c) {
    uint8_t b[3];
    read_block(c, b, 3);
    const int i = b[0];
    if (i >= colour_count(c.work.palette_mode)) return kRefused;
    if (c.work.palette_mode == 0) {
        const uint8_t v = b[1] & 7;
        c.work.b[6 + i] = v;
        gdc_set_digital_palette(i, v);
    } else {
        gdc_set_analog_palette(i, kAnalogBlue, b[1] & 0x0F);
        gdc_set_analog_palette(i, kAnalogRed, uint8_t(b[1] >> 4));
        gdc_set_analog_palette(i, kAnalogGreen, b[2] & 0x0F);
    }
    write_work(c, false);
    return 0;
}

uint8_t lio_gcls(LioContext &c) {
    make_plane_mask(c);
    box_fill(c, c.vx1, c.vy1, c.vx2, c.vy2, c.background(), nullptr, 0);
    return 0;
}

uint8_t lio_gpset(LioContext &c, uint8_t ah) {
    uint8_t b[5];
    read_block(c, b, 5);
    make_plane_mask(c);
    uint8_t colour = b[4];
    if (colour == 0xFF) colour = ah == 1 ? c.foreground() : c.background();
    if (colour >= c.colours) return kRefused;
    plot(c, word_at(b, 0), word_at(b, 2), colour);
    return 0;
}

// Reads a fill tile of `length` bytes from segment:offset into `tile`; false
// (nothing read) when the length is 0.
bool read_tile(uint8_t *tile, int length, uint16_t segment, uint16_t offset) {
    if (length == 0) return false;
    for (int i = 0; i < length; i++) tile[i] = memory_segoff_read8(segment, uint16_t(offset + i));
    return true;
}

uint8_t lio_gline(LioContext &c) {
    uint8_t b[18];
    read_block(c, b, 18);
    make_plane_mask(c);
    const int x1 = word_at(b, 0), y1 = word_at(b, 2), x2 = word_at(b, 4), y2 = word_at(b, 6);
    const uint8_t colour = b[8] == 0xFF ? c.foreground() : b[8];
    const uint8_t type = b[9], sw = b[10];
    if (colour >= c.colours || (type == 2 && sw == 1 && b[11] >= c.colours)) return kRefused;
    if (type == 0 || type == 1) {
        const uint16_t pattern = sw ? uint16_t((bios_bit_reverse[b[11]] << 8) | bios_bit_reverse[b[12]]) : 0xFFFF;
        if (type == 0)
            line_draw(c, x1, y1, x2, y2, colour, pattern);
        else
            box_lines(c, x1, y1, x2, y2, colour, pattern);
        return 0;
    }
    if (type != 2) return kRefused;
    if (sw == 1) {
        box_fill(c, x1, y1, x2, y2, b[11], nullptr, 0);
        box_lines(c, x1, y1, x2, y2, colour, 0xFFFF);
    } else if (sw == 2) {
        uint8_t tile[256];
        if (!read_tile(tile, b[13], uint16_t(word_at(b, 16)), uint16_t(word_at(b, 14)))) return kRefused;
        box_fill(c, x1, y1, x2, y2, colour, tile, b[13]);
    } else {
        box_fill(c, x1, y1, x2, y2, colour, nullptr, 0);
    }
    return 0;
}

// The colour of dot (x, y) as GPOINT2 reads it: plane p's bit in
// single-plane mode, else the colour bits of the planes in use.
uint8_t dot_colour(LioContext &c, int x, int y) {
    const uint32_t offset = c.byte_offset(x, y);
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    if (c.single()) return (c.plane_memory(c.plane())[offset] & bit) ? 1 : 0;
    uint8_t value = 0;
    for (int p = 0; p < c.colour_planes(); p++)
        if (c.plane_memory(p)[offset] & bit) value |= uint8_t(1 << p);
    return value;
}

// What a filled figure or a paint puts on its dots: one colour, or a tile of
// `length` bytes, one byte per plane in use and row, bit 7 the leftmost dot,
// laid from the view's top-left corner as the box fill lays it.
struct Fill {
    uint8_t colour;
    const uint8_t *tile;
    int length;
};

void fill_dot(LioContext &c, int x, int y, const Fill &f) {
    if (!f.tile) {
        plot(c, x, y, f.colour);
        return;
    }
    if (!c.in_view(x, y)) return; // the tile's rows count from the view's top
    const uint8_t tile_bit = uint8_t(0x80 >> ((x - c.vx1) & 7));
    const int planes = c.single() ? 1 : c.colour_planes();
    const int row = planes * (y - c.vy1);
    uint8_t colour = 0;
    for (int i = 0; i < planes; i++)
        if (f.tile[(row + i) % f.length] & tile_bit) colour |= uint8_t(1 << i);
    plot(c, x, y, colour);
}

// Directions from a figure's centre with y pointing up, compared by angle
// counter-clockwise from the positive x axis, exactly in integers.
struct Direction {
    int64_t x, y;
};
bool lower_half(const Direction &d) {
    return d.y < 0 || (d.y == 0 && d.x < 0);
}
// The angle of a is at most that of b.
bool angle_le(const Direction &a, const Direction &b) {
    if (lower_half(a) != lower_half(b)) return !lower_half(a);
    return a.x * b.y - a.y * b.x >= 0;
}

// The part of a figure between a start and an end direction, counter-
// clockwise; without a start it begins at 0 degrees, without an end it runs
// to 360.
struct Arc {
    bool has_start, has_end;
    Direction start, end;
    bool contains(int64_t dx, int64_t dy) const {
        if (dx == 0 && dy == 0) return true;
        const Direction d{dx, -dy};
        const Direction s = has_start ? start : Direction{1, 0};
        if (!has_end) return angle_le(s, d);
        if (angle_le(s, end)) return angle_le(s, d) && angle_le(d, end);
        return angle_le(s, d) || angle_le(d, end);
    }
};

// The distance from the centre, rounded to the nearest dot, at which the
// quarter ellipse with semi-axes `along` and `across` crosses the line
// `offset` dots along: round(across x sqrt(1 - offset^2 / along^2)),
// settled exactly in integers (a double only guesses it).
int ellipse_height(int64_t along, int64_t across, int64_t offset) {
    using i128 = __int128;
    if (along == 0) return int(across);
    const i128 room = i128(4) * across * across * (along * along - offset * offset);
    // Height h is reached when (2h - 1)^2 along^2 <= room.
    auto reached = [&](int64_t h) { return h == 0 || i128(2 * h - 1) * (2 * h - 1) * along * along <= room; };
    int64_t h = std::llround(double(across) * std::sqrt(1.0 - double(offset) * double(offset) /
                                                                   (double(along) * double(along))));
    h = std::clamp<int64_t>(h, 0, across);
    while (h < across && reached(h + 1)) h++;
    while (!reached(h)) h--;
    return int(h);
}

// The dots of an ellipse outline with radii rx and ry about the origin
// through `dot` (dx, dy): the LIO's own circle steps when the radii agree.
// Other ellipses take, in each quarter, the curve's nearest dot on every
// column and on every row: the columns draw the flat stretches, the rows
// the steep ones, so the outline has no gaps, reaches the four extreme
// points and keeps within half a dot of the curve, however flat it is (a
// zero radius gives a line).
template <typename Dot> void ellipse_outline(LioContext &c, int rx, int ry, Dot dot) {
    if (rx == ry) {
        int16_t g = int16_t(rx), i = 0, d = int16_t(-g);
        while (i <= g) {
            const int16_t pts[8][2] = {{i, g}, {int16_t(-i), g}, {i, int16_t(-g)}, {int16_t(-i), int16_t(-g)},
                                       {g, i}, {int16_t(-g), i}, {g, int16_t(-i)}, {int16_t(-g), int16_t(-i)}};
            for (const auto &p : pts) dot(p[0], p[1]);
            c.busy += 240;
            d = int16_t(d + 2 * i + 1);
            if (d >= 0) {
                d = int16_t(d - 2 * g + 2);
                g = int16_t(g - 1);
            }
            i = int16_t(i + 1);
        }
        return;
    }
    auto four = [&](int x, int y) {
        dot(x, y), dot(-x, y), dot(x, -y), dot(-x, -y);
        c.busy += 120;
    };
    for (int x = 0; x <= rx; x++) four(x, ellipse_height(rx, ry, x));
    // A row's dot that a column already gave is not drawn again.
    for (int y = 0; y <= ry; y++) {
        const int x = ellipse_height(ry, rx, y);
        if (ellipse_height(rx, ry, x) != y) four(x, y);
    }
}

// The dot of the outline in the direction of (dx, dy) from the centre.
void outline_point(int rx, int ry, int64_t dx, int64_t dy, int &px, int &py) {
    const double ux = rx ? double(dx) / rx : 0.0, uy = ry ? double(dy) / ry : 0.0;
    const double n = std::sqrt(ux * ux + uy * uy);
    px = n > 0 ? int(std::lround(double(dx) / n)) : 0;
    py = n > 0 ? int(std::lround(double(dy) / n)) : 0;
}

// Block (23 bytes): cx, cy, rx, ry (words), colour, flags, start x,
// start y, end x, end y (words), then the fill colour or tile length, the
// tile offset and the tile segment (words). Flags: bit 0 the arc starts in
// the direction of the start point, bit 1 it ends in that of the end point
// (counter-clockwise, y up), bit 2 a radius joins the centre to the start,
// bit 3 one to the end; bit 5 fills the figure (the ellipse, or the sector
// of an arc) with the fill colour, or with the tile when bit 6 is set too.
// The outline is then drawn over the fill.
constexpr uint8_t kCircleFilled = 0x20, kCircleTiled = 0x40;

uint8_t lio_gcircle(LioContext &c) {
    uint8_t b[23];
    read_block(c, b, 23);
    make_plane_mask(c);
    const int cx = word_at(b, 0), cy = word_at(b, 2);
    const uint16_t rx = uint16_t(word_at(b, 4)), ry = uint16_t(word_at(b, 6));
    const uint8_t colour = b[8] == 0xFF ? c.foreground() : b[8];
    const uint8_t flags = b[9];
    if (colour >= c.colours) return kRefused;
    if ((rx & 0x8000) || (ry & 0x8000)) return 0;
    const Arc arc{(flags & 1) != 0, (flags & 2) != 0, {word_at(b, 10) - cx, cy - word_at(b, 12)},
                  {word_at(b, 14) - cx, cy - word_at(b, 16)}};
    uint8_t tile[256];
    const bool filled = (flags & kCircleFilled) != 0;
    Fill fill{b[18] == 0xFF ? c.foreground() : b[18], nullptr, b[18]};
    if (filled && (flags & kCircleTiled)) {
        if (!read_tile(tile, fill.length, uint16_t(word_at(b, 21)), uint16_t(word_at(b, 19)))) return kRefused;
        fill.tile = tile;
    } else if (filled && fill.colour >= c.colours) {
        return kRefused;
    }
    if (filled) {
        // The outermost outline dots on each row of the view bound that row.
        int left[400], right[400];
        std::fill(left, left + 400, INT_MAX);
        std::fill(right, right + 400, INT_MIN);
        const uint32_t busy = c.busy;
        ellipse_outline(c, rx, ry, [&](int dx, int dy) {
            const int y = cy + dy;
            if (y < c.vy1 || y > c.vy2) return;
            left[y] = std::min(left[y], cx + dx);
            right[y] = std::max(right[y], cx + dx);
        });
        c.busy = busy;
        for (int y = c.vy1; y <= c.vy2; y++) {
            const int xs = std::max(left[y], c.vx1), xe = std::min(right[y], c.vx2);
            if (xs > xe) continue;
            for (int x = xs; x <= xe; x++)
                if (arc.contains(x - cx, y - cy)) fill_dot(c, x, y, fill);
            c.busy += 30u * uint32_t((xe - xs + 8) >> 3);
        }
    }
    ellipse_outline(c, rx, ry, [&](int dx, int dy) {
        if (arc.contains(dx, dy)) plot(c, cx + dx, cy + dy, colour);
    });
    for (int end = 0; end < 2; end++) {
        if (!(flags & (4 << end))) continue;
        const Direction &d = end ? arc.end : arc.start;
        const bool given = end ? arc.has_end : arc.has_start;
        int px = rx, py = 0;
        if (given) outline_point(rx, ry, d.x, -d.y, px, py);
        line_draw(c, cx, cy, cx + px, cy + py, colour, 0xFFFF);
    }
    return 0;
}

// The paint's region: dots of the view 4-connected to the seed without
// crossing the border colour. One bit per dot of a 640 x 400 screen.
uint8_t paint_region[400 * 80];

bool painted(int x, int y) {
    return (paint_region[y * 80 + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

// Fills from (x, y) up to the border colour within the view. The pending
// seeds (x, y words) live in the guest's work area DS:start-end; a region
// that needs more of them than it holds answers 7 (out of memory) and draws
// nothing.
uint8_t paint(LioContext &c, int x, int y, uint8_t border, const Fill &fill, uint16_t start, uint16_t end) {
    if (!c.in_view(x, y)) return 0;
    if (c.single()) border = border ? 1 : 0;
    auto open = [&](int px, int py) { return !painted(px, py) && dot_colour(c, px, py) != border; };
    std::memset(paint_region, 0, sizeof paint_region);
    if (!open(x, y)) return 0;
    const uint32_t capacity = end > start ? uint32_t(end - start) / 4 : 0;
    uint32_t pending = 0;
    auto push = [&](int px, int py) {
        if (pending == capacity) return false;
        const uint16_t at = uint16_t(start + 4 * pending++);
        memory_segoff_write16(c.ds(), at, uint16_t(px));
        memory_segoff_write16(c.ds(), uint16_t(at + 2), uint16_t(py));
        return true;
    };
    constexpr uint8_t kOutOfMemory = 7;
    if (!push(x, y)) return kOutOfMemory;
    while (pending) {
        pending--;
        const uint16_t at = uint16_t(start + 4 * pending);
        const int sx = int16_t(memory_segoff_read16(c.ds(), at));
        const int sy = int16_t(memory_segoff_read16(c.ds(), uint16_t(at + 2)));
        // The guest may have changed its work area under us: a seed must
        // still lie in the view.
        if (!c.in_view(sx, sy) || !open(sx, sy)) continue;
        int xl = sx, xr = sx;
        while (xl > c.vx1 && open(xl - 1, sy)) xl--;
        while (xr < c.vx2 && open(xr + 1, sy)) xr++;
        for (int px = xl; px <= xr; px++) paint_region[sy * 80 + (px >> 3)] |= uint8_t(0x80 >> (px & 7));
        for (const int ny : {sy - 1, sy + 1}) {
            if (ny < c.vy1 || ny > c.vy2) continue;
            bool run = false;
            for (int px = xl; px <= xr; px++) {
                const bool o = open(px, ny);
                if (o && !run && !push(px, ny)) return kOutOfMemory;
                run = o;
            }
        }
    }
    for (int py = c.vy1; py <= c.vy2; py++) {
        int dots = 0;
        for (int px = c.vx1; px <= c.vx2; px++)
            if (painted(px, py)) fill_dot(c, px, py, fill), dots++;
        c.busy += 30u * uint32_t((dots + 7) >> 3);
    }
    return 0;
}

// The work area's two offsets in DS come end first, then start; either
// order gives the area between them.
void work_area(const uint8_t *b, int at, uint16_t &start, uint16_t &end) {
    const uint16_t first = uint16_t(word_at(b, at)), second = uint16_t(word_at(b, at + 2));
    start = std::min(first, second);
    end = std::max(first, second);
}

// GPAINT1 block (10 bytes): x, y (words), fill colour (FFh: the
// foreground), border colour (FFh: the fill colour), the work area.
uint8_t lio_gpaint1(LioContext &c) {
    uint8_t b[10];
    read_block(c, b, 10);
    make_plane_mask(c);
    const uint8_t colour = b[4] == 0xFF ? c.foreground() : b[4];
    const uint8_t border = b[5] == 0xFF ? colour : b[5];
    if (colour >= c.colours || border >= c.colours) return kRefused;
    uint16_t start, end;
    work_area(b, 6, start, end);
    return paint(c, word_at(b, 0), word_at(b, 2), border, Fill{colour, nullptr, 0}, start, end);
}

// GPAINT2 block (20 bytes): x, y (words), a byte not used, tile length,
// tile offset, tile segment (words), border colour (FFh: the foreground),
// five bytes not used, the work area.
uint8_t lio_gpaint2(LioContext &c) {
    uint8_t b[20];
    read_block(c, b, 20);
    make_plane_mask(c);
    const uint8_t border = b[10] == 0xFF ? c.foreground() : b[10];
    uint8_t tile[256];
    if (border >= c.colours || !read_tile(tile, b[5], uint16_t(word_at(b, 8)), uint16_t(word_at(b, 6))))
        return kRefused;
    uint16_t start, end;
    work_area(b, 16, start, end);
    return paint(c, word_at(b, 0), word_at(b, 2), border, Fill{0, tile, b[5]}, start, end);
}

// The planes that get and put move in colour mode, or plane p alone.
int copy_planes(const LioContext &c, int *list) {
    if (c.single()) {
        list[0] = c.plane();
        return 1;
    }
    for (int p = 0; p < c.colour_planes(); p++) list[p] = p;
    return c.colour_planes();
}

uint8_t lio_gget(LioContext &c) {
    uint8_t b[14];
    read_block(c, b, 14);
    make_plane_mask(c);
    const int x1 = word_at(b, 0), y1 = word_at(b, 2), x2 = word_at(b, 4), y2 = word_at(b, 6);
    const uint16_t offset = uint16_t(word_at(b, 8)), segment = uint16_t(word_at(b, 10));
    const uint16_t length = uint16_t(word_at(b, 12));
    if (x1 < c.vx1 || y1 < c.vy1 || x2 > c.vx2 || y2 > c.vy2 || x2 < x1 || y2 < y1) return kRefused;
    const int w = x2 - x1 + 1, rows = y2 - y1 + 1, row_bytes = (w + 7) >> 3;
    int list[4];
    const int planes = copy_planes(c, list);
    const uint64_t size = uint64_t(rows) * uint64_t(row_bytes) * uint64_t(planes);
    if (uint64_t(length) < size + 4) return kRefused;
    memory_segoff_write16(segment, offset, uint16_t(w));
    memory_segoff_write16(segment, uint16_t(offset + 2), uint16_t(rows));
    uint16_t out = uint16_t(offset + 4);
    const int shift = x1 & 7;
    const uint8_t last_mask = uint8_t(0xFF << (7 - ((w - 1) & 7)));
    for (int y = y1; y <= y2; y++) {
        const uint32_t start = c.byte_offset(x1, y);
        for (int i = 0; i < planes; i++) {
            const uint8_t *plane = c.plane_memory(list[i]);
            for (int k = 0; k < row_bytes; k++) {
                const uint32_t at = (start + uint32_t(k)) & 0x7FFF;
                uint8_t v = uint8_t((plane[at] << shift) | (shift ? plane[(at + 1) & 0x7FFF] >> (8 - shift) : 0));
                if (k == row_bytes - 1) v &= last_mask;
                memory_segoff_write8(segment, out++, v);
            }
        }
    }
    c.busy = uint32_t(12 * size);
    return 0;
}

uint8_t lio_gput1(LioContext &c) {
    uint8_t b[14];
    read_block(c, b, 14);
    make_plane_mask(c);
    const uint16_t offset = uint16_t(word_at(b, 4)), segment = uint16_t(word_at(b, 6));
    const uint16_t length = uint16_t(word_at(b, 8));
    const uint8_t mode = b[10], sw = b[11];
    const uint16_t w = memory_segoff_read16(segment, offset);
    const uint16_t h = memory_segoff_read16(segment, uint16_t(offset + 2));
    const uint64_t r = uint64_t((w + 7) >> 3) * h;
    if (length < r + 4) return kRefused;
    if (sw && (b[12] >= c.colours || b[13] >= c.colours)) return kRefused;
    uint8_t fg = sw ? b[12] : c.foreground(), bg = sw ? b[13] : c.background();
    bool per_plane = false;
    if (length >= 3 * r + 4 && !sw) {
        per_plane = true;
        fg = 0x0F;
        bg = 0x00;
    }
    return draw_span(c, word_at(b, 0), word_at(b, 2), w, h, segment, uint16_t(offset + 4), mode, per_plane, fg, bg);
}

uint8_t lio_gput2(LioContext &c) {
    uint8_t b[10];
    read_block(c, b, 10);
    make_plane_mask(c);
    if (b[7] && (b[8] >= c.colours || b[9] >= c.colours)) return kRefused;
    const uint16_t code = uint16_t(word_at(b, 4));
    uint16_t size = 0x0102;
    auto lio_glyph = [&](uint32_t glyph) {
        memory_segoff_write_block(c.ds(), kLioPatternOffset + 2, &main_memory[kLioGlyphs + 16 * glyph], 16);
    };
    if (code >= 0x200)
        size = bios_crt_load_font_pattern(c.ds(), kLioPatternOffset, code);
    else if (code >= 0x100)
        size = bios_crt_load_font_pattern(c.ds(), kLioPatternOffset, code & 0xFF);
    else if ((code >= 0x80 && code <= 0x9F) || code >= 0xE0)
        lio_glyph((code & 0x3F) + 2);
    else if (code >= 0xA0)
        size = bios_crt_load_font_pattern(c.ds(), kLioPatternOffset, uint16_t(code + 0x2980));
    else if (code == 0x7C || code == 0x7E)
        lio_glyph(code == 0x7C ? 0 : 1);
    else
        size = bios_crt_load_font_pattern(c.ds(), kLioPatternOffset, uint16_t(code | 0x2900));
    const int w = (size >> 8) * 8, h = (size & 0xFF) * 8;
    const uint8_t fg = b[7] ? b[8] : c.foreground(), bg = b[7] ? b[9] : c.background();
    return draw_span(c, word_at(b, 0), word_at(b, 2), w, h, c.ds(), kLioPatternOffset + 2, b[6], false, fg, bg);
}

uint8_t lio_gpoint2(LioContext &c) {
    uint8_t b[4];
    read_block(c, b, 4);
    make_plane_mask(c);
    const int x = word_at(b, 0), y = word_at(b, 2);
    cpu_reg8(REG_EAX) = c.in_view(x, y) ? dot_colour(c, x, y) : 0xFF;
    return 0;
}

} // namespace

void bios_install_lio() {
    uint8_t *block = &main_memory[kLioBlockAddress];
    std::memset(block, 0, kLioBlockSize);
    block[0] = kLioEntries;
    for (uint32_t i = 0; i < kLioEntries; i++) {
        const uint8_t number = i < 16 ? uint8_t(0xA0 + i) : 0xCE;
        uint8_t *entry = block + 4 + 4 * i;
        entry[0] = number;
        memory_store16(entry + 2, entry_offset(number));
    }
    for (uint32_t n = 0; n < kLioEntries; n++) {
        uint8_t *stub = &main_memory[kLioStubs + 4 * n];
        stub[0] = 0x90; // the service's trap
        stub[1] = 0xFB; // STI
        stub[2] = 0xEB; // JMP short to the wait trap
        stub[3] = uint8_t(kLioWaitTrap - (kLioStubs + 4 * n + 4));
    }
    main_memory[kLioWaitTrap] = 0x90;
    main_memory[kLioWaitTrap + 1] = 0xCF; // IRET
    uint8_t *glyphs = &main_memory[kLioGlyphs];
    std::memcpy(glyphs, kGlyphBar, 16);
    std::memcpy(glyphs + 16, kGlyphWave, 16);
    // The graphic characters are the character generator's own, so both
    // draw the same shapes.
    std::memcpy(glyphs + 2 * 16, font_builtin_ank_high, sizeof font_builtin_ank_high);
    // INT ADh enters through a near jump to stub 13.
    uint8_t *jump = &main_memory[kLioAdJump];
    jump[0] = 0xE9;
    memory_store16(jump + 1, uint16_t(kLioStubs + 4 * 13 - (kLioAdJump + 3)));
}

void lio_call(int service) {
    LioContext c{};
    read_work(c);
    const uint8_t ah = cpu_reg8(REG_EAX + 4);
    uint8_t result = 0;
    switch (service) {
    case 0: result = lio_ginit(c); break;
    case 1: result = lio_gscreen(c); break;
    case 2: result = lio_gview(c); break;
    case 3: result = lio_gcolor1(c); break;
    case 4: result = lio_gcolor2(c); break;
    case 5: result = lio_gcls(c); break;
    case 6: result = lio_gpset(c, ah); break;
    case 7: result = lio_gline(c); break;
    case 8: result = lio_gcircle(c); break;
    case 9: result = lio_gpaint1(c); break;
    case 10: result = lio_gpaint2(c); break;
    case 11: result = lio_gget(c); break;
    case 12: result = lio_gput1(c); break;
    case 13: result = lio_gput2(c); break;
    case 15: result = lio_gpoint2(c); break;
    default: break; // 14, 16: nothing to do
    }
    cpu_reg8(REG_EAX + 4) = result;
    if (c.busy) gdc_set_draw_busy(c.busy);
}
