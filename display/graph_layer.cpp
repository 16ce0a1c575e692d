// Graphics layer makers: planes, attribute (monochrome) graphics and 256
// colours, each walking the slave GDC's scroll partitions.
#include "display/graph_layer.h"

#include <algorithm>
#include <cstring>

#include "display/crtc.h"
#include "display/gdc.h"
#include "display/geometry.h"
#include "display/memory_handlers.h"
#include "display/palette.h"
#include "display/pegc.h"
#include "display/screen_draw.h"
#include "display/text_row_walk.h"
#include "core/machine_config.h"
#include "bus/memory.h"

alignas(8) uint8_t graph_plane_tables[4][256][8];

namespace {

constexpr uint32_t kPlaneMask = 0x7FFF;   // plane byte offsets wrap inside 32 KB
constexpr int kLineBytes = 128;           // plane bytes (or 8-byte units) per layer line
constexpr uint32_t kTextAttributes = 0xA2000;

// Where the four planes of a page sit in the memory image.
constexpr uint32_t kPlaneAddress[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};

// Slave GDC parameter bytes of the scroll partition at byte offset `part`
// (4k): SAD low, SAD high, LEN bits 0-3 in the high nibble, LEN bits 4-9 in
// bits 0-5 (bit 6: image mode, the pitch is not doubled).
const uint8_t *slave_partition(int part) {
    return gdc.unit[kGdcSlave].para + kGdcParaPram + part;
}

uint8_t *page_layer(int page) {
    return page ? screen_graph_page1 : screen_graph_page0;
}

// The uPD72020 drives only two scroll partitions.
int plane_partitions() {
    return machine_config.gdc ? 2 : 4;
}

// Pitch in plane bytes (or 256-colour units) for the builders that follow
// the extended mode bits: the screen step keeps "both set" in bit 7.
uint32_t extended_pitch() {
    const uint32_t pitch = gdc.unit[kGdcSlave].para[kGdcParaPitch];
    return ((gdc.ext_mode & 0x80) ? pitch : pitch << 1) & 0xFE;
}

// Shared between a builder and its line routines.
struct GraphJob {
    uint8_t *out;  // current layer line
    int32_t line;  // its number
    int32_t end;   // graph_end: the line after the last graphics line
    uint32_t rows; // plane routines: lines per slave row (L + 1); 256 colours: pitch in 8-byte units
};

using LineRoutine = bool (*)(GraphJob &job, int part);

// Partitions 0, 1, ... in turn until a routine reaches graph_end.
void run_partitions(GraphJob &job, LineRoutine routine, int partitions) {
    if (job.line >= job.end) return;
    for (int k = 0;; k = (k + 1) % partitions)
        if (routine(job, 4 * k)) return;
}

// Calls take(x) for every x in 0-127 whose vram_dirty_map byte at
// (start + x) AND 7FFFh has one of `bits`; true when there was one. Eight
// map bytes are looked at in one go where they do not wrap.
template <typename Take> bool take_marked(uint32_t start, uint8_t bits, Take take) {
    const uint64_t lanes = 0x0101010101010101ull * bits;
    bool took = false;
    for (int x = 0; x < kLineBytes; x += 8) {
        const uint32_t o = (start + x) & kPlaneMask;
        if (o <= kPlaneMask + 1 - 8) {
            uint64_t word;
            std::memcpy(&word, vram_dirty_map + o, sizeof word);
            if (!(word & lanes)) continue;
        }
        for (int i = x; i < x + 8; ++i) {
            if (!(vram_dirty_map[(start + i) & kPlaneMask] & bits)) continue;
            take(i);
            took = true;
        }
    }
    return took;
}

void clear_dirty_bits(uint8_t keep) {
    for (uint8_t &byte : vram_dirty_map)
        byte &= keep;
}

// ---- Planes -------------------------------------------------------------------------

struct Planes {
    const uint8_t *plane[4];

    explicit Planes(int page) {
        const uint8_t *base = main_memory + (page ? kVramPage1Offset : 0);
        for (int k = 0; k < 4; ++k)
            plane[k] = base + kPlaneAddress[k];
    }
    // The 8 colour numbers of plane byte offset `o`, dot 0 in the low byte.
    uint64_t dots(uint32_t o) const {
        uint64_t sum = 0;
        for (int k = 0; k < 4; ++k) {
            uint64_t entry;
            std::memcpy(&entry, graph_plane_tables[k][plane[k][o]], sizeof entry);
            sum |= entry; // the planes' bits never overlap
        }
        return sum;
    }
};

template <int Page, bool All> bool plane_lines(GraphJob &job, int part) {
    constexpr uint8_t kBit = uint8_t(1 << Page);
    const uint8_t *p = slave_partition(part);
    uint32_t offset = ((p[0] | (p[1] & 0x3F) << 8) << 1) & kPlaneMask;
    uint32_t n = ((p[3] & 0x3F) << 8 | p[2]) >> 4;
    const uint32_t pitch_byte = gdc.unit[kGdcSlave].para[kGdcParaPitch];
    const uint32_t pitch = ((p[3] & 0x40) ? pitch_byte : pitch_byte << 1) & 0xFE;
    const bool graph200 = gdc.mode1 & kMode1Graph200;
    const Planes planes(Page);
    uint32_t e = job.rows;
    for (;;) {
        // In 200-line graphics the odd lines are the renderers' business.
        if (!(graph200 && (job.line & 1))) {
            const auto expand = [&](int x) {
                const uint64_t dots = planes.dots((offset + x) & kPlaneMask);
                std::memcpy(job.out + 8 * x, &dots, sizeof dots);
            };
            if (All) {
                for (int x = 0; x < kLineBytes; ++x)
                    expand(x);
            } else if (take_marked(offset, kBit, expand)) {
                screen_renewal_map[job.line] |= kBit;
            }
        }
        if (All) screen_renewal_map[job.line] |= kBit;
        if (++job.line >= job.end) return true;
        job.out += kLayerPitch;
        if (e == 1) {
            offset = (offset + pitch) & kPlaneMask;
            e = job.rows;
        } else {
            --e;
        }
        // LEN counts lines; a LEN of 0 runs through the whole counter.
        if (--n == 0) return false;
    }
}

bool graph_line_p0_all(GraphJob &job, int part) {
    return plane_lines<0, true>(job, part);
}
bool graph_line_p0_dirty(GraphJob &job, int part) {
    return plane_lines<0, false>(job, part);
}
bool graph_line_p1_all(GraphJob &job, int part) {
    return plane_lines<1, true>(job, part);
}
bool graph_line_p1_dirty(GraphJob &job, int part) {
    return plane_lines<1, false>(job, part);
}

// ---- Attribute graphics -------------------------------------------------------------

// The slave's address as the attribute builder steps it: LEN counts rows of
// L + 1 lines here, and the pitch follows the extended mode bits.
struct SlaveRows {
    uint32_t offset = 0; // plane byte offset of the current line
    uint32_t n = 0;      // rows left in the partition
    uint32_t r = 0;      // lines left in the row
    uint32_t lines = 0;  // L
    uint32_t pitch = 0;
    int part = 0;
    int part_mask = 3;

    SlaveRows() {
        lines = gdc.unit[kGdcSlave].para[kGdcParaCsrform] & 0x1F;
        r = lines;
        pitch = extended_pitch();
        part_mask = plane_partitions() - 1;
        load(0);
    }
    void load(int k) {
        const uint8_t *p = slave_partition(4 * k);
        part = k;
        offset = ((p[0] | (p[1] & 0x3F) << 8) << 1) & kPlaneMask;
        n = ((p[3] & 0x3F) << 8 | p[2]) >> 4;
    }
    void next_line() {
        if (r != 0) {
            --r;
            return;
        }
        r = lines;
        if (n == 1) {
            load((part + 1) & part_mask);
        } else {
            offset = (offset + pitch) & kPlaneMask;
            --n;
        }
    }
};

// One text row's cell colours (attribute >> 5) and whether an attribute of
// it changed.
template <bool Wide40> struct TextRow {
    static constexpr int kCells = Wide40 ? 64 : 128;
    uint8_t colour[kCells] = {};
    bool changed = false;

    void fetch(uint32_t address, bool all) {
        changed = all;
        for (int x = 0; x < kLineBytes && !changed; ++x)
            changed = tram_dirty_map[(address + x) & kTextCellMask] & kTramDirtyAttribute;
        for (int x = 0; x < kCells; ++x) {
            const uint32_t cell = (address + (Wide40 ? 2 * x : x)) & kTextCellMask;
            colour[x] = main_memory[kTextAttributes + 2 * cell] >> 5;
        }
    }
};

template <bool Wide40>
void attr_line(uint8_t *out, const Planes &planes, uint32_t offset, const TextRow<Wide40> &row) {
    const uint8_t *mono = palette_tables.mono_masks;
    for (int x = 0; x < kLineBytes; ++x) {
        const uint8_t colour = row.colour[Wide40 ? x >> 1 : x];
        uint64_t dots = planes.dots((offset + x) & kPlaneMask);
        for (int d = 0; d < 8; ++d, dots >>= 8)
            out[8 * x + d] = mono[dots & 0x0F] ? colour : 0;
    }
}

// The text rows are walked the way the text maker walks them (master GDC row
// clock and partitions, CRTC row lines and smooth scroll), so that every
// graphics line takes its colours from the text row shown on that line.
template <bool Wide40> void attr_graph(int page, int text_full, int graph_full) {
    const uint8_t bit = uint8_t(1 << page);
    const DisplayGeometry &geo = display_geometry;
    const Planes planes(page);
    uint8_t *const layer = page_layer(page);

    SlaveRows graph;
    // A graphics screen that starts higher has already shown some lines when
    // the text screen starts.
    for (int32_t y = geo.graph_top; y < geo.text_top; ++y)
        graph.next_line();

    TextRowWalk walk;
    TextRow<Wide40> row;

    const int32_t end = std::min(geo.text_end, geo.graph_end);
    for (int32_t pos = geo.text_top; pos < end;) {
        if (walk.next_row()) row.fetch(walk.row_address, text_full != 0);
        if (walk.line_shown()) {
            // Lines above the graphics screen keep what they hold, and the
            // slave's line 0 is shown at graph_top.
            if (pos >= geo.graph_top) {
                if (graph_full || row.changed || take_marked(graph.offset, bit, [](int) {})) {
                    attr_line(layer + static_cast<ptrdiff_t>(pos) * kLayerPitch, planes, graph.offset, row);
                    screen_renewal_map[pos] |= bit;
                }
                graph.next_line();
            }
            ++pos;
            walk.advance_shown();
        }
        walk.end_line();
    }
    clear_dirty_bits(static_cast<uint8_t>(~bit));
}

// ---- 256 colours --------------------------------------------------------------------

// Mode 0 page 0, 1 page 1, 2 the joined pages.
template <int Mode, bool All> bool lines_256(GraphJob &job, int part) {
    constexpr bool kJoined = Mode == 2;
    constexpr uint8_t kBits = kJoined ? 0x03 : uint8_t(1 << Mode);
    constexpr uint32_t kUnitMask = kJoined ? 0xFFFF : 0x7FFF;
    const uint8_t *const vram = pegc_vram + (Mode == 1 ? kPegcVramSize / 2 : 0);
    const uint8_t *p = slave_partition(part);
    uint32_t b = ((p[0] | (p[1] & (kJoined ? 0x7F : 0x3F)) << 8) << 1) & kUnitMask;
    uint32_t len = ((p[3] << 4) | (p[2] >> 4)) & (kJoined ? 0x7FF : 0x3FF);
    for (;;) {
        const auto copy = [&](int x) { std::memcpy(job.out + 8 * x, vram + 8 * ((b + x) & kUnitMask), 8); };
        if (All) {
            for (int x = 0; x < kLineBytes; ++x)
                copy(x);
            screen_renewal_map[job.line] |= kBits;
        } else if (take_marked(b, kBits, copy)) {
            screen_renewal_map[job.line] |= kBits;
        }
        if (++job.line >= job.end) return true;
        b = (b + job.rows) & kUnitMask;
        job.out += kLayerPitch;
        if (--len == 0) return false;
    }
}

bool makescreen256_p0_all(GraphJob &job, int part) {
    return lines_256<0, true>(job, part);
}
bool makescreen256_p0_dirty(GraphJob &job, int part) {
    return lines_256<0, false>(job, part);
}
bool makescreen256_p1_all(GraphJob &job, int part) {
    return lines_256<1, true>(job, part);
}
bool makescreen256_p1_dirty(GraphJob &job, int part) {
    return lines_256<1, false>(job, part);
}
bool makescreen256_joined_all(GraphJob &job, int part) {
    return lines_256<2, true>(job, part);
}
bool makescreen256_joined_dirty(GraphJob &job, int part) {
    return lines_256<2, false>(job, part);
}

} // namespace

void graph_layer_init() {
    for (int k = 0; k < 4; ++k)
        for (int v = 0; v < 256; ++v)
            for (int d = 0; d < 8; ++d)
                graph_plane_tables[k][v][d] = static_cast<uint8_t>(((v >> (7 - d)) & 1) << k);
}

void graph_layer_draw(int page, int full) {
    page &= 1;
    const DisplayGeometry &geo = display_geometry;
    GraphJob job{page_layer(page) + geo.graph_offset, geo.graph_top, geo.graph_end,
                 (gdc.unit[kGdcSlave].para[kGdcParaCsrform] & 0x1Fu) + 1};
    static constexpr LineRoutine kRoutines[2][2] = {{graph_line_p0_dirty, graph_line_p0_all},
                                                    {graph_line_p1_dirty, graph_line_p1_all}};
    run_partitions(job, kRoutines[page][full ? 1 : 0], plane_partitions());
    clear_dirty_bits(static_cast<uint8_t>(~(1 << page)));
}

void makescreen_attr_graph_80col(int page, int text_full, int graph_full) {
    attr_graph<false>(page & 1, text_full, graph_full);
}

void makescreen_attr_graph_40col(int page, int text_full, int graph_full) {
    attr_graph<true>(page & 1, text_full, graph_full);
}

void makescreen_256colour(int page, int full) {
    page &= 1;
    const DisplayGeometry &geo = display_geometry;
    LineRoutine routine;
    uint8_t keep;
    if (gdc.colour_mode & kGdcColourJoined) {
        page = 0;
        routine = full ? makescreen256_joined_all : makescreen256_joined_dirty;
        keep = 0xFC;
    } else if (page) {
        routine = full ? makescreen256_p1_all : makescreen256_p1_dirty;
        keep = 0xFD;
    } else {
        routine = full ? makescreen256_p0_all : makescreen256_p0_dirty;
        keep = 0xFE;
    }
    GraphJob job{page_layer(page) + geo.graph_offset, geo.graph_top, geo.graph_end, extended_pitch()};
    run_partitions(job, routine, 2);
    clear_dirty_bits(keep);
}
