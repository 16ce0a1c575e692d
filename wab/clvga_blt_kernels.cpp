// The BitBLT engine's drawing routines: the 16 raster operations and the ten
// operation families, one routine for every family, operation and pixel
// depth, generated from the templates below into CLVGA_BLT_KERNELS. The
// engine picks one routine per operation, so no inner loop tests the
// operation, the depth or the direction.
//
// A kernel writes whole pixels from its start offset while the offset is
// below the width, so the last pixel of a line may reach up to w - 1 bytes
// past it; the engine's range checks and the transfer buffer's spare bytes
// allow for that.
#include <cstring>
#include <utility>

#include "wab/clvga.h"

namespace {

// Raster operation rows (CLVGA_ROP_INDEX): result from source s and
// destination d, bitwise, so a pixel of several bytes combines as its bytes do.
//   0 0        4 ~d       8 s^d       12 s|~d
//   1 s&d      5 s        9 s|d       13 ~s
//   2 d        6 1s      10 ~s|~d     14 ~s|d
//   3 s&~d     7 ~s&d    11 ~(s^d)    15 ~s&~d
template <int Row> constexpr uint32_t rop(uint32_t s, uint32_t d) {
    if constexpr (Row == 0)
        return 0;
    else if constexpr (Row == 1)
        return s & d;
    else if constexpr (Row == 2)
        return d;
    else if constexpr (Row == 3)
        return s & ~d;
    else if constexpr (Row == 4)
        return ~d;
    else if constexpr (Row == 5)
        return s;
    else if constexpr (Row == 6)
        return ~0u;
    else if constexpr (Row == 7)
        return ~s & d;
    else if constexpr (Row == 8)
        return s ^ d;
    else if constexpr (Row == 9)
        return s | d;
    else if constexpr (Row == 10)
        return ~s | ~d;
    else if constexpr (Row == 11)
        return ~(s ^ d);
    else if constexpr (Row == 12)
        return s | ~d;
    else if constexpr (Row == 13)
        return ~s;
    else if constexpr (Row == 14)
        return ~s | d;
    else
        return ~s & ~d;
}

// Rows whose result ignores the source: their copies never read it.
template <int Row> constexpr bool kReadsSource = !(Row == 0 || Row == 2 || Row == 4 || Row == 6);

// A pixel of W bytes, little-endian.
template <int W> uint32_t load(const uint8_t *p) {
    uint32_t v = p[0];
    if constexpr (W > 1) v |= uint32_t{p[1]} << 8;
    if constexpr (W > 2) v |= uint32_t{p[2]} << 16;
    if constexpr (W > 3) v |= uint32_t{p[3]} << 24;
    return v;
}

template <int W> void store(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    if constexpr (W > 1) p[1] = uint8_t(v >> 8);
    if constexpr (W > 2) p[2] = uint8_t(v >> 16);
    if constexpr (W > 3) p[3] = uint8_t(v >> 24);
}

// Rows whose result ignores the destination: their pixels are stored
// without reading it.
template <int Row> constexpr bool kReadsDestination = !(Row == 0 || Row == 5 || Row == 6 || Row == 13);

template <int Row, int W> void combine(uint8_t *p, uint32_t s) {
    store<W>(p, rop<Row>(s, kReadsDestination<Row> ? load<W>(p) : 0));
}

uint8_t *line(uint8_t *base, int pitch, int y) {
    return base + ptrdiff_t{pitch} * y;
}
const uint8_t *line(const uint8_t *base, int pitch, int y) {
    return base + ptrdiff_t{pitch} * y;
}

// GR2Fh: left skip in pixels (bits 0-2).
int skip_pixels(const ClvgaState *s) {
    return s->gr[0x2F] & 7;
}
// At 24 bits per pixel the transparent expansions and the pattern fill take
// GR2Fh bits 0-4 as a byte offset instead.
int skip_bytes_24(const ClvgaState *s) {
    return s->gr[0x2F] & 0x1F;
}

// The transparent expansions: inverted source bits draw the background.
struct TransparentColour {
    uint32_t colour;
    uint8_t invert;
};
TransparentColour transparent_colour(const ClvgaState *s) {
    if (s->blt_mode_ext & 0x02) return {s->blt_bg_color, 0xFF};
    return {s->blt_fg_color, 0x00};
}

// ---- Copies ------------------------------------------------------------------------------

template <int Row, int> struct ForwardCopy {
    static void run(ClvgaState *, uint8_t *dst, const uint8_t *src, int dst_pitch, int src_pitch, int width,
                    int height) {
        if (width <= 0 || height <= 0) return;
        for (int y = 0; y < height; ++y) {
            uint8_t *d = line(dst, dst_pitch, y);
            if constexpr (Row == 0 || Row == 6) {
                std::memset(d, Row == 0 ? 0x00 : 0xFF, size_t(width));
            } else if constexpr (Row == 5) {
                const uint8_t *s = line(src, src_pitch, y);
                // Byte order matters only when the destination starts inside
                // the source run: then earlier bytes feed later ones.
                const auto da = reinterpret_cast<uintptr_t>(d), sa = reinterpret_cast<uintptr_t>(s);
                if (da <= sa || da >= sa + uintptr_t(width)) {
                    std::memmove(d, s, size_t(width));
                } else {
                    for (int x = 0; x < width; ++x)
                        d[x] = s[x];
                }
            } else {
                const uint8_t *s = kReadsSource<Row> ? line(src, src_pitch, y) : nullptr;
                for (int x = 0; x < width; ++x)
                    d[x] = uint8_t(rop<Row>(kReadsSource<Row> ? s[x] : 0, d[x]));
            }
        }
    }
};

// Lines start at their highest byte and run down; the pitches are negative.
template <int Row, int> struct BackwardCopy {
    static void run(ClvgaState *, uint8_t *dst, const uint8_t *src, int dst_pitch, int src_pitch, int width,
                    int height) {
        if (width <= 0 || height <= 0) return;
        for (int y = 0; y < height; ++y) {
            uint8_t *d = line(dst, dst_pitch, y);
            const uint8_t *s = kReadsSource<Row> ? line(src, src_pitch, y) : nullptr;
            for (int x = 0; x < width; ++x)
                d[-x] = uint8_t(rop<Row>(kReadsSource<Row> ? s[-x] : 0, d[-x]));
        }
    }
};

// The key (GR34h, GR35h at 16 bits) is compared with the result, not the
// source: a pixel whose result equals it keeps its old value.
template <int Row, int W> struct ForwardTransparentCopy {
    static void run(ClvgaState *state, uint8_t *dst, const uint8_t *src, int dst_pitch, int src_pitch,
                    int width, int height) {
        if (width <= 0 || height <= 0) return;
        const uint8_t key_lo = state->gr[0x34], key_hi = state->gr[0x35];
        for (int y = 0; y < height; ++y) {
            uint8_t *d = line(dst, dst_pitch, y);
            const uint8_t *s = kReadsSource<Row> ? line(src, src_pitch, y) : nullptr;
            for (int x = 0; x < width; x += W) {
                const uint8_t p0 = uint8_t(rop<Row>(kReadsSource<Row> ? s[x] : 0, d[x]));
                if constexpr (W == 1) {
                    if (p0 != key_lo) d[x] = p0;
                } else {
                    const uint8_t p1 = uint8_t(rop<Row>(kReadsSource<Row> ? s[x + 1] : 0, d[x + 1]));
                    if (p0 != key_lo || p1 != key_hi) {
                        d[x] = p0;
                        d[x + 1] = p1;
                    }
                }
            }
        }
    }
};

// Downward; at 16 bits the pair for step x is (start - x - 1, start - x).
template <int Row, int W> struct BackwardTransparentCopy {
    static void run(ClvgaState *state, uint8_t *dst, const uint8_t *src, int dst_pitch, int src_pitch,
                    int width, int height) {
        if (width <= 0 || height <= 0) return;
        const uint8_t key_lo = state->gr[0x34], key_hi = state->gr[0x35];
        constexpr int kLow = W == 1 ? 0 : -1; // offset of the low byte from the high one
        for (int y = 0; y < height; ++y) {
            uint8_t *d = line(dst, dst_pitch, y);
            const uint8_t *s = kReadsSource<Row> ? line(src, src_pitch, y) : nullptr;
            for (int x = 0; x < width; x += W) {
                const int lo = -x + kLow;
                const uint8_t p0 = uint8_t(rop<Row>(kReadsSource<Row> ? s[lo] : 0, d[lo]));
                if constexpr (W == 1) {
                    if (p0 != key_lo) d[lo] = p0;
                } else {
                    const uint8_t p1 = uint8_t(rop<Row>(kReadsSource<Row> ? s[-x] : 0, d[-x]));
                    if (p0 != key_lo || p1 != key_hi) {
                        d[lo] = p0;
                        d[-x] = p1;
                    }
                }
            }
        }
    }
};

// ---- Colour expansions ---------------------------------------------------------------------

// One bit per pixel, most significant first; the source is one run of bytes
// (every line starts with a new byte, the source pitch is not used).
template <int Row, int W> struct ColourExpand {
    static void run(ClvgaState *state, uint8_t *dst, const uint8_t *src, int dst_pitch, int, int width,
                    int height) {
        if (width <= 0 || height <= 0) return;
        const uint32_t fg = state->blt_fg_color, bg = state->blt_bg_color;
        const int k = skip_pixels(state);
        for (int y = 0; y < height; ++y) {
            uint8_t *d = line(dst, dst_pitch, y);
            uint32_t bits = *src++;
            uint32_t mask = 0x80u >> k;
            for (int x = k * W; x < width; x += W) {
                if (!mask) {
                    bits = *src++;
                    mask = 0x80;
                }
                combine<Row, W>(d + x, (bits & mask) ? fg : bg);
                mask >>= 1;
            }
        }
    }
};

// 1 bits draw the one colour, 0 bits leave the pixel alone.
template <int Row, int W> struct ColourExpandTransparent {
    static void run(ClvgaState *state, uint8_t *dst, const uint8_t *src, int dst_pitch, int, int width,
                    int height) {
        if (width <= 0 || height <= 0) return;
        const TransparentColour tc = transparent_colour(state);
        int start;
        uint32_t first_mask;
        if constexpr (W == 3) {
            const int s = skip_bytes_24(state);
            start = s;
            first_mask = 0x80u >> (s / 3); // 0 from 8 pixels on: the next byte's top bit
        } else {
            const int k = skip_pixels(state);
            start = k * W;
            first_mask = 0x80u >> k;
        }
        for (int y = 0; y < height; ++y) {
            uint8_t *d = line(dst, dst_pitch, y);
            uint32_t bits = uint8_t(*src++ ^ tc.invert);
            uint32_t mask = first_mask;
            for (int x = start; x < width; x += W) {
                if (!mask) {
                    bits = uint8_t(*src++ ^ tc.invert);
                    mask = 0x80;
                }
                if (bits & mask) combine<Row, W>(d + x, tc.colour);
                mask >>= 1;
            }
        }
    }
};

// ---- Patterns -------------------------------------------------------------------------------

// Row of the 8-line pattern that line y uses.
int pattern_row(const ClvgaState *state, int y) {
    return int((state->blt_src_addr + uint32_t(y)) & 7);
}

// An 8-byte pattern, one bit per pixel; the bits of a line wrap from bit 0
// to bit 7. Board model 102h does not read it: every pixel walked is fg.
template <int Row, int W> struct PatternColourExpand {
    static void run(ClvgaState *state, uint8_t *dst, const uint8_t *src, int dst_pitch, int, int width,
                    int height) {
        if (width <= 0 || height <= 0) return;
        const uint32_t fg = state->blt_fg_color, bg = state->blt_bg_color;
        const int k = skip_pixels(state);
        const bool all_fg = clvga_board.model == 0x102;
        for (int y = 0; y < height; ++y) {
            uint8_t *d = line(dst, dst_pitch, y);
            const uint32_t bits = all_fg ? 0xFF : src[pattern_row(state, y)];
            uint32_t bit = uint32_t(7 - k);
            for (int x = k * W; x < width; x += W) {
                combine<Row, W>(d + x, ((bits >> bit) & 1) ? fg : bg);
                bit = (bit - 1) & 7;
            }
        }
    }
};

// At 24 bits the first pixel's bit is 7 - s / 3 taken modulo 32: from s = 24
// on it lies above the byte and that pixel is never drawn.
template <int Row, int W> struct PatternColourExpandTransparent {
    static void run(ClvgaState *state, uint8_t *dst, const uint8_t *src, int dst_pitch, int, int width,
                    int height) {
        if (width <= 0 || height <= 0) return;
        const TransparentColour tc = transparent_colour(state);
        int start;
        uint32_t first_bit;
        if constexpr (W == 3) {
            const int s = skip_bytes_24(state);
            start = s;
            first_bit = uint32_t(7 - s / 3) & 31;
        } else {
            const int k = skip_pixels(state);
            start = k * W;
            first_bit = uint32_t(7 - k);
        }
        for (int y = 0; y < height; ++y) {
            uint8_t *d = line(dst, dst_pitch, y);
            const uint32_t bits = uint8_t(src[pattern_row(state, y)] ^ tc.invert);
            uint32_t bit = first_bit;
            for (int x = start; x < width; x += W) {
                if ((bits >> bit) & 1) combine<Row, W>(d + x, tc.colour);
                bit = (bit - 1) & 7;
            }
        }
    }
};

// An 8 x 8 pixel pattern, rows of 8, 16 or 32 bytes (24 bits: 24 used).
template <int Row, int W> struct PatternFill {
    static void run(ClvgaState *state, uint8_t *dst, const uint8_t *src, int dst_pitch, int, int width,
                    int height) {
        if (width <= 0 || height <= 0) return;
        constexpr int kRowBytes = W == 1 ? 8 : W == 2 ? 16 : 32;
        int start, first_column;
        if constexpr (W == 3) {
            const int s = skip_bytes_24(state);
            start = s;
            first_column = (s / 3) & 7;
        } else {
            first_column = skip_pixels(state);
            start = first_column * W;
        }
        for (int y = 0; y < height; ++y) {
            uint8_t *d = line(dst, dst_pitch, y);
            const uint8_t *pattern = src + pattern_row(state, y) * kRowBytes;
            int column = first_column;
            for (int x = start; x < width; x += W) {
                combine<Row, W>(d + x, load<W>(pattern + column * W));
                column = (column + 1) & 7;
            }
        }
    }
};

// ---- Solid fill ------------------------------------------------------------------------------

template <int Row, int W> struct SolidFill {
    static void run(ClvgaState *state, uint8_t *dst, int dst_pitch, int width, int height) {
        if (width <= 0 || height <= 0) return;
        const uint32_t fg = state->blt_fg_color;
        for (int y = 0; y < height; ++y) {
            uint8_t *d = line(dst, dst_pitch, y);
            if constexpr (W == 1 && (Row == 0 || Row == 5 || Row == 6 || Row == 13)) {
                std::memset(d, uint8_t(rop<Row>(fg, 0)), size_t(width));
            } else {
                for (int x = 0; x < width; x += W)
                    combine<Row, W>(d + x, fg);
            }
        }
    }
};

// ---- Tables ------------------------------------------------------------------------------

template <template <int, int> class Family, int Row, size_t... D>
constexpr std::array<ClvgaBltKernel, sizeof...(D)> kernel_row(std::index_sequence<D...>) {
    if constexpr (Row == 2)
        return {((void)D, clvga_nop_kernel)...};
    else
        return {&Family<Row, int(D) + 1>::run...};
}

template <template <int, int> class Family, size_t Depths, size_t... R>
constexpr ClvgaBltKernelTable<ClvgaBltKernel, Depths> kernel_table(std::index_sequence<R...>) {
    return {kernel_row<Family, int(R)>(std::make_index_sequence<Depths>{})...};
}

template <template <int, int> class Family, size_t Depths>
constexpr ClvgaBltKernelTable<ClvgaBltKernel, Depths> table() {
    return kernel_table<Family, Depths>(std::make_index_sequence<16>{});
}

template <int Row, size_t... D>
constexpr std::array<ClvgaBltFillKernel, sizeof...(D)> fill_row(std::index_sequence<D...>) {
    if constexpr (Row == 2)
        return {((void)D, clvga_nop_fill_kernel)...};
    else
        return {&SolidFill<Row, int(D) + 1>::run...};
}

template <size_t... R>
constexpr ClvgaBltKernelTable<ClvgaBltFillKernel, 4> fill_table(std::index_sequence<R...>) {
    return {fill_row<int(R)>(std::make_index_sequence<4>{})...};
}

} // namespace

void clvga_nop_kernel(ClvgaState *, uint8_t *, const uint8_t *, int, int, int, int) {}
void clvga_nop_fill_kernel(ClvgaState *, uint8_t *, int, int, int) {}

constinit const ClvgaBltKernelTables CLVGA_BLT_KERNELS = {
    table<ColourExpandTransparent, 4>(),
    table<ColourExpand, 4>(),
    table<PatternColourExpandTransparent, 4>(),
    table<PatternColourExpand, 4>(),
    table<PatternFill, 4>(),
    table<BackwardTransparentCopy, 2>(),
    table<ForwardTransparentCopy, 2>(),
    table<BackwardCopy, 1>(),
    table<ForwardCopy, 1>(),
    fill_table(std::make_index_sequence<16>{}),
};
