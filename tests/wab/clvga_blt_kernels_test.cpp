// Every entry of the BitBLT kernel tables against a per-pixel model of its
// family written here from the families' rules: random rectangles (widths
// that are not a multiple of the pixel, positive and negative pitches), left
// skips, colours, keys, patterns, inverted expansion and board model 102h.
// The whole arena around the rectangle is compared, so a byte the family may
// not touch that changes is caught too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "wab/clvga.h"

namespace {

// The order matters. Families from kBackwardTransparentCopy on get a source near the destination,
// and kSolidFill has to stay last because loops up to kFamilies - 1 use that to leave it out.
enum Family {
    kColourExpandTransparent,
    kColourExpand,
    kPatternExpandTransparent,
    kPatternExpand,
    kPatternFill,
    kBackwardTransparentCopy,
    kForwardTransparentCopy,
    kBackwardCopy,
    kForwardCopy,
    kSolidFill,
    kFamilies
};

// Indexed by Family, so the names must keep the order of the enum.
const char *const kFamilyNames[kFamilies] = {"colour expand transparent",
                                             "colour expand",
                                             "pattern expand transparent",
                                             "pattern expand",
                                             "pattern fill",
                                             "backward transparent copy",
                                             "forward transparent copy",
                                             "backward copy",
                                             "forward copy",
                                             "solid fill"};

// Number of pixel sizes each table holds. Plain copies work on bytes and need one column,
// transparent copies have 8 and 16 bits, and the other families have 1 to 4 bytes per pixel.
int depth_columns(Family f) {
    switch (f) {
    case kBackwardTransparentCopy:
    case kForwardTransparentCopy: return 2;
    case kBackwardCopy:
    case kForwardCopy: return 1;
    default: return 4;
    }
}

// Solid fills take no source pointer and so have another signature; for them this returns null,
// and callers use the solid_fill table directly.
ClvgaBltKernel table_kernel(Family f, int row, int column) {
    const ClvgaBltKernelTables &t = CLVGA_BLT_KERNELS;
    switch (f) {
    case kColourExpandTransparent: return t.colour_expand_transparent[row][column];
    case kColourExpand: return t.colour_expand[row][column];
    case kPatternExpandTransparent: return t.pattern_colour_expand_transparent[row][column];
    case kPatternExpand: return t.pattern_colour_expand[row][column];
    case kPatternFill: return t.pattern_fill[row][column];
    case kBackwardTransparentCopy: return t.backward_transparent_copy[row][column];
    case kForwardTransparentCopy: return t.forward_transparent_copy[row][column];
    case kBackwardCopy: return t.backward_copy[row][column];
    case kForwardCopy: return t.forward_copy[row][column];
    default: return nullptr;
    }
}

// Truth tables of the 16 rows: bit (2 x s + d) is the result for source bit
// s and destination bit d.
constexpr uint8_t kTruth[16] = {0x0, 0x8, 0xA, 0x4, 0x5, 0xC, 0xF, 0x2,
                                0x6, 0xE, 0x7, 0x9, 0xD, 0x3, 0xB, 0x1};

uint8_t model_rop(int row, uint8_t s, uint8_t d) {
    uint8_t r = 0;
    for (int b = 0; b < 8; ++b) {
        // For example, row 8 holds 6h, which is XOR: source 1 and destination 0 give index 2, and
        // bit 2 of 6h is 1. Row 5 holds Ch, which returns the source bit unchanged.
        const int i = ((s >> b) & 1) * 2 + ((d >> b) & 1);
        r = uint8_t(r | ((kTruth[row] >> i) & 1) << b);
    }
    return r;
}

uint8_t byte_of(uint32_t v, int i) {
    return uint8_t(v >> (8 * i));
}

struct Trial {
    Family family;
    int row, w;
    // Widths and pitches count bytes, not pixels. For the backward families dst and src name the
    // highest byte of the first line, and the line runs down from there.
    int width, height, dst_pitch, src_pitch;
    size_t dst, src; // arena offsets
    uint8_t gr2f, key_lo, key_hi, mode_ext;
    uint32_t fg, bg, src_addr, model;
};

// Large enough for the extremes: seven pitches of 160 move a destination between 6000 and 10000 by
// at most 1120 bytes either way, and a source between 5000 and 11000 likewise stays inside.
constexpr size_t kArena = 16384;

// Pixels a line walks from `start` in steps of w while below the width.
int walked(int width, int start, int w) {
    // Rounds up, so a pixel that begins below the width is drawn whole. Width 10, start 3 and w 3
    // give three pixels at 3, 6 and 9, and the last one reaches byte 11.
    return start < width ? (width - start + w - 1) / w : 0;
}

void model_pixel(std::vector<uint8_t> &a, size_t at, int w, int row, uint32_t s) {
    for (int i = 0; i < w; ++i)
        a[at + size_t(i)] = model_rop(row, byte_of(s, i), a[at + size_t(i)]);
}

// The family's rules, pixel by pixel.
void model(const Trial &t, std::vector<uint8_t> &a) {
    const int w = t.w, row = t.row;
    // Only the two transparent expansions heed this bit: they flip the source bits and draw in the
    // background colour instead of the foreground colour.
    const bool invert = t.mode_ext & 0x02;
    const uint32_t one_colour = invert ? t.bg : t.fg;
    // The skip is counted in pixels through the low three bits, except in some 24-bit cases, where
    // the low five bits count bytes.
    const int k = t.gr2f & 7, s24 = t.gr2f & 0x1F;
    // This offset carries over from line to line, so the source pitch plays no part in colour
    // expansion.
    size_t src_run = t.src; // colour expansions consume their source
    for (int y = 0; y < t.height; ++y) {
        // The sum is signed because a negative pitch moves later lines to lower offsets.
        const size_t d = size_t(ptrdiff_t(t.dst) + ptrdiff_t(y) * t.dst_pitch);
        const size_t s = size_t(ptrdiff_t(t.src) + ptrdiff_t(y) * t.src_pitch);
        // The low three bits of the source address choose the first pattern row, and the rows wrap
        // after eight: address 6 reads rows 6, 7, 0 and so on.
        const uint8_t pattern_byte = a[t.src + ((t.src_addr + uint32_t(y)) & 7)];
        switch (t.family) {
        case kForwardCopy:
            // The ascending order is part of the result. Where source and destination overlap, a
            // byte stored earlier may be read again as source; the backward copy gives other
            // results for the same reason.
            for (int x = 0; x < t.width; ++x)
                a[d + x] = model_rop(row, a[s + x], a[d + x]);
            break;
        case kBackwardCopy:
            for (int x = 0; x < t.width; ++x)
                a[d - x] = model_rop(row, a[s - x], a[d - x]);
            break;
        case kForwardTransparentCopy:
        case kBackwardTransparentCopy: {
            const bool back = t.family == kBackwardTransparentCopy;
            for (int x = 0; x < t.width; x += w) {
                // Low and high byte of the pixel (one byte at 8 bits).
                const ptrdiff_t lo = back ? -x - (w - 1) : x, hi = back ? -x : x + (w - 1);
                // Both result bytes are computed before either is stored, since in an overlap the
                // first store could change what the second one reads. The key is compared with the
                // result of the raster operation, not with the source.
                const uint8_t r_lo = model_rop(row, a[s + lo], a[d + lo]);
                const uint8_t r_hi = model_rop(row, a[s + hi], a[d + hi]);
                const bool keyed = w == 1 ? r_lo == t.key_lo : (r_lo == t.key_lo && r_hi == t.key_hi);
                if (keyed) continue;
                a[d + lo] = r_lo;
                a[d + hi] = r_hi;
            }
            break;
        }
        case kColourExpand:
        case kColourExpandTransparent: {
            const bool transparent = t.family == kColourExpandTransparent;
            int start = k * w, first = k;
            if (transparent && w == 3) {
                // A skip of 7 starts at byte 7 but at source bit 7 / 3 = 2, so the pixel position
                // need not be a multiple of three.
                start = s24;
                first = s24 / 3 >= 8 ? 8 : s24 / 3; // from 8 on: the top bit of the second byte
            }
            const int n = walked(t.width, start, w);
            for (int j = 0; j < n; ++j) {
                const int p = first + j;
                const uint8_t byte = uint8_t(a[src_run + size_t(p / 8)] ^ (transparent && invert ? 0xFF : 0));
                // Source bits are taken from the top down: p = 10 is bit 5 of the second byte.
                const bool bit = (byte >> (7 - p % 8)) & 1;
                const size_t at = d + size_t(start + j * w);
                if (!transparent)
                    model_pixel(a, at, w, row, bit ? t.fg : t.bg);
                else if (bit)
                    model_pixel(a, at, w, row, one_colour);
            }
            // Moves on by the bytes the line touched: five pixels from bit 3 end at bit 7 and use
            // one byte, eight pixels use two. A line whose skip leaves no pixel still uses one.
            src_run += n > 0 ? size_t((first + n - 1) / 8 + 1) : 1;
            break;
        }
        case kPatternExpand: {
            const int n = walked(t.width, k * w, w);
            for (int j = 0; j < n; ++j) {
                // The added 8 is needed because % keeps the sign of a negative number. With k = 3
                // the bits run 4, 3, 2, 1, 0 and then 7 again.
                const int b = ((7 - k - j) % 8 + 8) % 8;
                // Board model 102h ignores the pattern here and draws each pixel in the foreground
                // colour.
                const bool bit = t.model == 0x102 || ((pattern_byte >> b) & 1);
                model_pixel(a, d + size_t(k * w + j * w), w, row, bit ? t.fg : t.bg);
            }
            break;
        }
        case kPatternExpandTransparent: {
            const int start = w == 3 ? s24 : k * w;
            const int n = walked(t.width, start, w);
            const uint8_t bits = uint8_t(pattern_byte ^ (invert ? 0xFF : 0));
            for (int j = 0; j < n; ++j) {
                int b;
                if (w == 3) {
                    // The first bit number wraps at 32, the later ones at 8. A skip of 24 gives 7
                    // - 8 = -1, hence 31, which the b < 8 test below leaves undrawn; the next
                    // pixel uses bit 6.
                    const int b0 = ((7 - s24 / 3) % 32 + 32) % 32;
                    b = j == 0 ? b0 : ((b0 - j) % 8 + 8) % 8;
                } else {
                    b = ((7 - k - j) % 8 + 8) % 8;
                }
                if (b < 8 && ((bits >> b) & 1)) model_pixel(a, d + size_t(start + j * w), w, row, one_colour);
            }
            break;
        }
        case kPatternFill: {
            const int start = w == 3 ? s24 : k * w;
            const int column0 = w == 3 ? (s24 / 3) % 8 : k;
            // A 24-bit row has 24 bytes of pixels but takes up 32, so rows are found by this
            // stride and not by 8 * w.
            const int row_bytes = w == 1 ? 8 : w == 2 ? 16 : 32;
            const size_t pattern_row = t.src + size_t(((t.src_addr + uint32_t(y)) & 7) * row_bytes);
            const int n = walked(t.width, start, w);
            for (int j = 0; j < n; ++j) {
                // Columns wrap after eight pixels, so the pattern repeats along the line from the
                // column the skip selected.
                const size_t from = pattern_row + size_t(((column0 + j) % 8) * w);
                uint32_t pixel = 0;
                for (int i = 0; i < w; ++i)
                    pixel |= uint32_t{a[from + size_t(i)]} << (8 * i);
                model_pixel(a, d + size_t(start + j * w), w, row, pixel);
            }
            break;
        }
        case kSolidFill:
            // The skip register has no effect on a solid fill, which starts at the first byte.
            for (int x = 0; x < t.width; x += w)
                model_pixel(a, d + size_t(x), w, row, t.fg);
            break;
        default: break;
        }
    }
}

class ClvgaBltKernels : public ::testing::Test {
  protected:
    void SetUp() override {
        // The board model is global and run_kernel changes it, so it is put back after each test
        // to keep later tests from seeing the last trial's model.
        saved_model_ = clvga_board.model;
        state_ = std::make_unique<ClvgaState>();
    }
    void TearDown() override { clvga_board.model = saved_model_; }

    // Loads the trial into the registers the kernels read, then calls the table entry on the
    // arena. Colours, keys, skip and model travel through this state, the rest as arguments.
    void run_kernel(const Trial &t, std::vector<uint8_t> &a) {
        ClvgaState &s = *state_;
        s.gr[0x2F] = t.gr2f;
        s.gr[0x34] = t.key_lo;
        s.gr[0x35] = t.key_hi;
        s.blt_mode_ext = t.mode_ext;
        s.blt_fg_color = t.fg;
        s.blt_bg_color = t.bg;
        s.blt_src_addr = t.src_addr;
        clvga_board.model = t.model;
        if (t.family == kSolidFill)
            CLVGA_BLT_KERNELS.solid_fill[t.row][t.w - 1](&s, a.data() + t.dst, t.dst_pitch, t.width,
                                                         t.height);
        else
            table_kernel(t.family, t.row,
                         t.family == kBackwardCopy || t.family == kForwardCopy ? 0 : t.w - 1)(
                &s, a.data() + t.dst, a.data() + t.src, t.dst_pitch, t.src_pitch, t.width, t.height);
    }

    std::unique_ptr<ClvgaState> state_;
    uint32_t saved_model_ = 0;
};

// The numbers are decimal, so model 102h appears as 258. Keys, colours and the source address are
// not part of the text.
std::string describe(const Trial &t) {
    return std::string(kFamilyNames[t.family]) + " row " + std::to_string(t.row) + " w " +
           std::to_string(t.w) + " width " + std::to_string(t.width) + " height " + std::to_string(t.height) +
           " pitches " + std::to_string(t.dst_pitch) + "/" + std::to_string(t.src_pitch) + " dst " +
           std::to_string(t.dst) + " src " + std::to_string(t.src) + " GR2Fh " + std::to_string(t.gr2f) +
           " ext " + std::to_string(t.mode_ext) + " model " + std::to_string(t.model);
}

TEST_F(ClvgaBltKernels, EveryEntryMatchesItsFamily) {
    // The fixed seed makes a failure repeatable with the same standard library. Each draw moves
    // the generator on, so adding or reordering draws changes the trials that follow.
    std::mt19937 rng(0x5446);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<uint8_t> arena(kArena), expected(kArena);
    int trials = 0;
    for (int f = 0; f < kFamilies; ++f) {
        const Family family = Family(f);
        for (int row = 0; row < 16; ++row) {
            for (int column = 0; column < depth_columns(family); ++column) {
                for (int n = 0; n < 10; ++n) {
                    Trial t{};
                    t.family = family;
                    t.row = row;
                    t.w = family == kBackwardCopy || family == kForwardCopy ? 1 : column + 1;
                    t.width = pick(1, 64);
                    t.height = pick(1, 8);
                    // Zero and short pitches are included on purpose: lines then overlap, and the
                    // order in which they are drawn shows in the result.
                    t.dst_pitch = pick(-160, 160);
                    t.src_pitch = pick(-160, 160);
                    t.dst = size_t(pick(6000, 10000));
                    // Copies may overlap their destination; patterns and
                    // expansions read a spot of their own.
                    t.src = size_t(family >= kBackwardTransparentCopy ? pick(5000, 11000) : pick(1000, 3000));
                    t.gr2f = uint8_t(pick(0, 255));
                    t.key_lo = uint8_t(pick(0, 255));
                    t.key_hi = uint8_t(pick(0, 255));
                    t.mode_ext = uint8_t(pick(0, 255));
                    t.fg = uint32_t(rng());
                    t.bg = uint32_t(rng());
                    t.src_addr = uint32_t(rng());
                    // With ten rounds, n % 3 and n % 2 combine so that both models meet both kinds
                    // of arena.
                    t.model = n % 3 == 0 ? 0x102 : 0x5B;
                    // Half the arenas from four byte values, so keys match.
                    const bool few = n % 2;
                    const uint8_t values[4] = {t.key_lo, t.key_hi, uint8_t(rng()), uint8_t(rng())};
                    for (uint8_t &b : arena)
                        b = few ? values[rng() & 3] : uint8_t(rng());
                    // The copy must be taken before either side runs, as the model and the kernel
                    // each change their own arena in place.
                    expected = arena;
                    model(t, expected);
                    run_kernel(t, arena);
                    ++trials;
                    // FAIL leaves the test at the first mismatch, so the scan below is sure to
                    // find a differing byte and the trial count is checked only when nothing
                    // differed.
                    if (arena != expected) {
                        size_t at = 0;
                        while (arena[at] == expected[at])
                            ++at;
                        FAIL() << describe(t) << ": first difference at " << at << " (dst " << t.dst
                               << "): " << int(arena[at]) << " instead of " << int(expected[at]);
                    }
                }
            }
        }
    }
    // Six families have 4 columns, two have 2 and two have 1: 30 columns times 16 rows is 480
    // entries, so a skipped entry would show here.
    EXPECT_EQ(trials, 480 * 10);
}

// Row 2 (code 06h and every unlisted code) is the empty routine everywhere.
TEST_F(ClvgaBltKernels, NoOpRowIsEmpty) {
    for (int f = 0; f < kFamilies - 1; ++f)
        for (int c = 0; c < depth_columns(Family(f)); ++c)
            EXPECT_EQ(table_kernel(Family(f), 2, c), clvga_nop_kernel) << kFamilyNames[f];
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(CLVGA_BLT_KERNELS.solid_fill[2][c], clvga_nop_fill_kernel);
    // The other direction: a row other than 2 must not hold the empty routine, checked on the
    // first column.
    for (int f = 0; f < kFamilies - 1; ++f)
        for (int row = 0; row < 16; ++row) {
            if (row == 2) continue;
            EXPECT_NE(table_kernel(Family(f), row, 0), clvga_nop_kernel) << kFamilyNames[f];
        }
}

// The edge cases of the families, each on a small line.
TEST_F(ClvgaBltKernels, FamilyEdgeCases) {
    ClvgaState &s = *state_;
    const ClvgaBltKernelTables &t = CLVGA_BLT_KERNELS;
    // Truth table Ch, so the expected bytes below are plain source colours whatever the line held
    // before.
    constexpr int kS = 5; // row of 0Dh: the source as it is
    uint8_t line[32];

    // A 16-bit fill of width 3 writes two whole pixels, a 24-bit one of width 4 six bytes.
    s.blt_fg_color = 0x00AABBCC;
    std::memset(line, 0, sizeof line);
    t.solid_fill[kS][1](&s, line, 0, 3, 1);
    EXPECT_EQ(std::vector<uint8_t>(line, line + 5), (std::vector<uint8_t>{0xCC, 0xBB, 0xCC, 0xBB, 0}));
    std::memset(line, 0, sizeof line);
    t.solid_fill[kS][2](&s, line, 0, 4, 1);
    EXPECT_EQ(std::vector<uint8_t>(line, line + 7),
              (std::vector<uint8_t>{0xCC, 0xBB, 0xAA, 0xCC, 0xBB, 0xAA, 0}));

    // Colour expansion, 8 bits, skip 3, width 8: pixels 3-7 from bits 4-0,
    // one source byte a line.
    s.gr[0x2F] = 3;
    s.blt_fg_color = 0xF;
    s.blt_bg_color = 0xB;
    const uint8_t bits[2] = {0x15, 0xFF};
    std::memset(line, 0, sizeof line);
    // The source pitch is 0, yet the second line reads bits[1], because the source advances by the
    // bytes used. 15h has bits 4-0 = 10101, giving F, B, F, B, F.
    t.colour_expand[kS][0](&s, line, bits, 8, 0, 8, 2);
    EXPECT_EQ(std::vector<uint8_t>(line, line + 16),
              (std::vector<uint8_t>{0, 0, 0, 0xF, 0xB, 0xF, 0xB, 0xF, 0, 0, 0, 0xF, 0xF, 0xF, 0xF, 0xF}));

    // A 16-bit transparent copy keyed 3412h stores 3400h and 0012h.
    s.gr[0x34] = 0x12;
    s.gr[0x35] = 0x34;
    // Low bytes come first, so these are the pixels 3412h, 3400h and 0012h. The last two match the
    // key in one byte only, which is not enough to skip them.
    const uint8_t src[6] = {0x12, 0x34, 0x00, 0x34, 0x12, 0x00};
    std::memset(line, 0xEE, sizeof line);
    t.forward_transparent_copy[kS][1](&s, line, src, 0, 0, 6, 1);
    EXPECT_EQ(std::vector<uint8_t>(line, line + 6),
              (std::vector<uint8_t>{0xEE, 0xEE, 0x00, 0x34, 0x12, 0x00}));

    // Transparent pattern expansion at 24 bits: GR2Fh 18h never draws the
    // first pixel, 15h draws it from bit 0.
    const uint8_t pattern[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
    s.blt_mode_ext = 0;
    s.blt_src_addr = 0;
    s.blt_fg_color = 0x777777;
    // The width of skip + 3 leaves room for exactly one pixel. Skip 15h is 21 bytes, seven pixels,
    // so the bit is 7 - 7 = 0, the one bit set in the pattern.
    for (const uint8_t skip : {0x18, 0x15}) {
        s.gr[0x2F] = skip;
        std::memset(line, 0, sizeof line);
        t.pattern_colour_expand_transparent[kS][2](&s, line, pattern, 0, 0, skip + 3, 1);
        EXPECT_EQ(line[skip], skip == 0x15 ? 0x77 : 0x00) << int(skip);
    }

    // XOR twice restores the destination.
    uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t x[8] = {9, 9, 9, 9, 7, 7, 7, 7};
    // Row 8 is XOR: the first byte goes from 1 to 1 ^ 9 = 8, and the second pass gives 8 ^ 9 = 1
    // again.
    t.forward_copy[8][0](&s, d, x, 0, 0, 8, 1);
    t.forward_copy[8][0](&s, d, x, 0, 0, 8, 1);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

} // namespace
