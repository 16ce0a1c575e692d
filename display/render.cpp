// Scanline renderers of the 32-bit surface.
//
// Every renderer is a line walker (one line at a time, pairs of an even and
// an odd line, or one layer line doubled into two host lines) around one or
// two line kernels; a kernel does one colour_table lookup per dot. Lines whose
// dirty byte is 0 are stepped over without touching the surface.
#include "display/render.h"

#include <algorithm>
#include <cstring>

#include "display/palette.h"

namespace {

const uint32_t *const ct = palette_tables.colour_table;
const uint32_t *const kMain = ct + kColourMain;

uint32_t *pixels_of(uint8_t *dst) {
    return reinterpret_cast<uint32_t *>(dst);
}

// ---- Line kernels --------------------------------------------------------------

void fill_line(uint32_t *__restrict d, int32_t w, uint32_t colour) {
    std::fill_n(d, w, colour);
}

// Pixel = table[layer byte].
void map_line(uint32_t *__restrict d, const uint8_t *__restrict s, int32_t w,
              const uint32_t *__restrict table) {
    for (int32_t x = 0; x < w; ++x)
        d[x] = table[s[x]];
}

// Pixel = table[text byte + graphics byte]: the text entries already cover
// every graphics colour.
void sum_line(uint32_t *__restrict d, const uint8_t *__restrict g, const uint8_t *__restrict t, int32_t w,
              const uint32_t *__restrict table) {
    for (int32_t x = 0; x < w; ++x)
        d[x] = table[g[x] + t[x]];
}

// Pixel = table[text byte >> 4]: a text colour entry by colour + 1.
void text_line(uint32_t *__restrict d, const uint8_t *__restrict t, int32_t w,
               const uint32_t *__restrict table) {
    for (int32_t x = 0; x < w; ++x)
        d[x] = table[t[x] >> 4];
}

// A skip line under text: lit text dots in their colour, the rest the dimmed
// copy of the graphics line above.
void dim_under_text_line(uint32_t *__restrict d, const uint8_t *__restrict g, const uint8_t *__restrict t,
                         int32_t w) {
    const uint32_t *dim = ct + kColourGraphDim;
    for (int32_t x = 0; x < w; ++x)
        d[x] = t[x] < 16 ? dim[g[x]] : ct[t[x] >> 4];
}

// 256 colours: a lit text dot always wins.
void text_over_256_line(uint32_t *__restrict d, const uint8_t *__restrict g, const uint8_t *__restrict t,
                        int32_t w) {
    const uint32_t *text = ct + kColour256Text;
    const uint32_t *graph = ct + kColour256Graph;
    for (int32_t x = 0; x < w; ++x)
        d[x] = t[x] ? text[t[x] >> 4] : graph[g[x]];
}

// ---- Line walkers --------------------------------------------------------------

// Kernels take (pixels, src line, src2 line, width).
template <typename Line> void walk_lines(RenderJob &job, int32_t end, Line line) {
    int32_t y = job.y;
    const uint8_t *src = job.src;
    const uint8_t *src2 = job.src2;
    uint8_t *dst = job.dst;
    for (; y < end; ++y) {
        if (job.dirty[y]) line(pixels_of(dst), src, src2, job.width);
        src += kLayerPitch;
        src2 += kLayerPitch;
        dst += job.line_stride;
    }
    job.y = y;
    job.src = src;
    job.src2 = src2;
    job.dst = dst;
}

// 200-line graphics: the even line from its own layer lines, the odd line
// from what the odd kernel makes of the even line's pointers. With dimmed
// skip lines the odd line copies the even one, so it is redrawn with it.
template <bool kOddFollowsEven, typename Even, typename Odd>
void walk_pairs(RenderJob &job, int32_t end, Even even, Odd odd) {
    int32_t y = job.y;
    const uint8_t *src = job.src;
    const uint8_t *src2 = job.src2;
    uint8_t *dst = job.dst;
    for (; y < end; y += 2) {
        if (job.dirty[y]) {
            even(pixels_of(dst), src, src2, job.width);
            if (kOddFollowsEven && y + 1 < kLayerLines) job.dirty[y + 1] = 0xFF;
        }
        // A frame of odd height ends on an even line.
        if (y + 1 < end && job.dirty[y + 1]) odd(pixels_of(dst + job.line_stride), src, src2, job.width);
        src += 2 * kLayerPitch;
        src2 += 2 * kLayerPitch;
        dst += 2 * job.line_stride;
    }
    job.y = y;
    job.src = src;
    job.src2 = src2;
    job.dst = dst;
}

// 15 kHz: each layer line shows on two host lines.
template <typename Line> void walk_doubled(RenderJob &job, int32_t end, Line line) {
    int32_t y = job.y;
    const uint8_t *src = job.src;
    const uint8_t *src2 = job.src2;
    uint8_t *dst = job.dst;
    for (; y < end; ++y) {
        if (job.dirty[y]) {
            line(pixels_of(dst), src, src2, job.width);
            std::memcpy(dst + job.line_stride, dst, static_cast<size_t>(job.line_bytes));
        }
        src += kLayerPitch;
        src2 += kLayerPitch;
        dst += 2 * job.line_stride;
    }
    job.y = y;
    job.src = src;
    job.src2 = src2;
    job.dst = dst;
}

// ---- Kernels in walker form ----------------------------------------------------

void blank_kernel(uint32_t *d, const uint8_t *, const uint8_t *, int32_t w) {
    fill_line(d, w, ct[kColourTextOver]);
}
void layer_kernel(uint32_t *d, const uint8_t *s, const uint8_t *, int32_t w) {
    map_line(d, s, w, kMain);
}
void both_kernel(uint32_t *d, const uint8_t *g, const uint8_t *t, int32_t w) {
    sum_line(d, g, t, w, kMain);
}

// ---- The 32-bit group ----------------------------------------------------------

void render_blank(RenderJob &job, int32_t end) {
    walk_lines(job, end, blank_kernel);
}

void render_layer(RenderJob &job, int32_t end) {
    walk_lines(job, end, layer_kernel);
}

void render_both(RenderJob &job, int32_t end) {
    walk_lines(job, end, both_kernel);
}

// Text alone on 200-line graphics: odd lines show odd-line text colours,
// whose background is entry 0.
void render_text_odd(RenderJob &job, int32_t end) {
    walk_pairs<false>(job, end, layer_kernel, [](uint32_t *d, const uint8_t *t, const uint8_t *, int32_t w) {
        text_line(d, t + kLayerPitch, w, ct);
    });
}

void render_graph_odd(RenderJob &job, int32_t end) {
    walk_pairs<false>(job, end, layer_kernel, [](uint32_t *d, const uint8_t *, const uint8_t *, int32_t w) {
        fill_line(d, w, ct[kColourOddBackground]);
    });
}

void render_both_odd(RenderJob &job, int32_t end) {
    walk_pairs<false>(job, end, both_kernel, [](uint32_t *d, const uint8_t *, const uint8_t *t, int32_t w) {
        text_line(d, t + kLayerPitch, w, ct);
    });
}

void render_graph_dim(RenderJob &job, int32_t end) {
    walk_pairs<true>(job, end, layer_kernel, [](uint32_t *d, const uint8_t *g, const uint8_t *, int32_t w) {
        map_line(d, g, w, ct + kColourGraphDim);
    });
}

void render_both_dim(RenderJob &job, int32_t end) {
    walk_pairs<true>(job, end, both_kernel, [](uint32_t *d, const uint8_t *g, const uint8_t *t, int32_t w) {
        dim_under_text_line(d, g, t + kLayerPitch, w);
    });
}

// A display-off frame at 15 kHz blanks the whole doubled picture.
void render_blank_x2(RenderJob &job, int32_t end) {
    walk_doubled(job, end, blank_kernel);
}

void render_layer_x2(RenderJob &job, int32_t end) {
    walk_doubled(job, end, layer_kernel);
}

void render_both_x2(RenderJob &job, int32_t end) {
    walk_doubled(job, end, both_kernel);
}

// ---- The 256-colour set --------------------------------------------------------

void render256_blank(RenderJob &job, int32_t end) {
    walk_lines(job, end, [](uint32_t *d, const uint8_t *, const uint8_t *, int32_t w) {
        fill_line(d, w, ct[kColour256Text]);
    });
}

void render256_text(RenderJob &job, int32_t end) {
    walk_lines(job, end, [](uint32_t *d, const uint8_t *t, const uint8_t *, int32_t w) {
        text_line(d, t, w, ct + kColour256Text);
    });
}

void render256_graph(RenderJob &job, int32_t end) {
    walk_lines(job, end, [](uint32_t *d, const uint8_t *g, const uint8_t *, int32_t w) {
        map_line(d, g, w, ct + kColour256Graph);
    });
}

void render256_both(RenderJob &job, int32_t end) {
    walk_lines(job, end, text_over_256_line);
}

constexpr ScreenRenderer kGroup32[16] = {
    render_blank,    render_layer,    render_layer,     render_both,     // normal
    render_blank,    render_text_odd, render_graph_odd, render_both_odd, // 200 lines, black odd lines
    render_blank,    render_text_odd, render_graph_dim, render_both_dim, // 200 lines, dimmed skip lines
    render_blank_x2, render_layer_x2, render_layer_x2,  render_both_x2,  // 15 kHz line doubling
};

constexpr ScreenRenderer kSet256[4] = {render256_blank, render256_text, render256_graph, render256_both};

// The only surface the host lends: 32 bits per pixel, no extension column.
bool is_plain_32bit(const ScreenSurface &s) {
    return s.bits_per_pixel == 32 && s.bytes_per_pixel == 4 && s.extension == 0;
}

} // namespace

const ScreenRenderer *renderer_select(const ScreenSurface &surface) {
    return is_plain_32bit(surface) ? kGroup32 : nullptr;
}

const ScreenRenderer *renderer_select_256(const ScreenSurface &surface) {
    return is_plain_32bit(surface) ? kSet256 : nullptr;
}
