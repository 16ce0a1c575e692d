// The chip's picture as the host sees it: pixel depth and visible size from
// the display registers, the conversion of video memory into 32-bit B, G, R
// pixels, and the hardware cursor (or the built-in arrow) drawn over it.
//
// Every byte the conversion reads lies inside the 8 MiB video memory buffer:
// a row that would run past its end is read up to the end and shown as 0
// beyond, and the frame is cut to the 1600 x 1600 frame buffer.
#include <algorithm>
#include <cstring>

#include "core/machine_config.h"
#include "wab/clvga.h"

namespace {

// The built-in arrow ("wab_fake_cursor"): # black, o white, . transparent;
// rows 19-31 are transparent.
constexpr int kArrowRows = 32;
constexpr int kArrowColumns = 16;
constexpr const char *kArrow[] = {
    "#...............", "##..............", "#o#.............", "#oo#............", "#ooo#...........",
    "#oooo#..........", "#ooooo#.........", "#oooooo#........", "#ooooooo#.......", "#oooooooo#......",
    "#ooooo#####.....", "#oo#oo#.........", "#o#.#oo#........", "##..#oo#........", "#....#oo#.......",
    ".....#oo#.......", "......#oo#......", "......#oo#......", ".......##.......",
};
constexpr int kArrowDrawnRows = int(sizeof kArrow / sizeof kArrow[0]);

// Where the hardware cursor's patterns lie: 16 KiB of them.
constexpr uint32_t kCursorArea = 0x4000;
constexpr uint32_t kBuiltinCursorArea = 0xFC000;

// The value of vga_mode_flag that the previous frame saw.
uint8_t last_vga_mode_flag = 0;

// A row that reaches past the end of video memory is copied here first, the
// missing bytes as 0.
uint8_t spill_row[kClvgaFrameMax * 4];

bool ga98nb_model(uint32_t m) {
    return m >= 0x200 && m <= 0x203;
}

// A 6-bit colour value of the palettes as an 8-bit one.
uint32_t palette_byte(uint8_t v) {
    return uint32_t(v * 4) & 0xFF;
}
uint32_t cursor_byte(uint8_t v) {
    return uint32_t(v * 4 + ((v & 1) ? 3 : 0)) & 0xFF;
}

uint32_t load16(const uint8_t *p) {
    return p[0] | uint32_t(p[1]) << 8;
}

// ---- Pixel formats --------------------------------------------------------------------

enum class Format { k8, k15, k16, k24, k32 };

template <Format F>
constexpr uint32_t kBytesPerPixel = F == Format::k8    ? 1
                                    : F == Format::k24 ? 3
                                    : F == Format::k32 ? 4
                                                       : 2;

template <Format F> uint32_t convert_pixel(const uint8_t *p, const uint32_t *palette) {
    if constexpr (F == Format::k8) {
        return palette[p[0]];
    } else if constexpr (F == Format::k15) {
        const uint32_t d = load16(p);
        return ((d >> 7) & 0xF8) << 16 | ((d >> 2) & 0xF8) << 8 | ((d << 3) & 0xFF);
    } else if constexpr (F == Format::k16) {
        const uint32_t d = load16(p);
        return ((d >> 8) & 0xF8) << 16 | ((d >> 3) & 0xF8) << 8 | ((d << 3) & 0xFF);
    } else {
        return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
}

struct Picture {
    uint64_t start; // byte offset of the first row in video memory (may lie beyond it)
    uint32_t pitch; // bytes from row to row
    int32_t width;  // pixels converted per row (already cut to the frame)
    int32_t height;
};

template <Format F> void convert(const Picture &pic, uint32_t *work, const uint32_t *palette) {
    constexpr uint32_t bpp = kBytesPerPixel<F>;
    const uint32_t row_bytes = uint32_t(pic.width) * bpp;
    for (int32_t y = 0; y < pic.height; ++y) {
        const uint64_t at = pic.start + uint64_t(pic.pitch) * uint32_t(y);
        const uint8_t *src = spill_row;
        if (at + row_bytes <= kClvgaVramSize) {
            src = clvga_vram + at;
        } else {
            const uint64_t kept = at < kClvgaVramSize ? kClvgaVramSize - at : 0;
            if (kept) std::memcpy(spill_row, clvga_vram + at, size_t(kept));
            std::memset(spill_row + kept, 0, size_t(row_bytes - kept));
        }
        uint32_t *dst = work + size_t(y) * uint32_t(pic.width);
        for (int32_t x = 0; x < pic.width; ++x)
            dst[x] = convert_pixel<F>(src + uint32_t(x) * bpp, palette);
    }
}

void convert_picture(uint32_t bpp, const Picture &pic, uint32_t *work, const ClvgaState &s) {
    uint32_t palette[256];
    switch (bpp) {
    case 8:
        for (int i = 0; i < 256; ++i) {
            const uint8_t *e = s.palette + i * 3;
            palette[i] = palette_byte(e[0]) << 16 | palette_byte(e[1]) << 8 | palette_byte(e[2]);
        }
        convert<Format::k8>(pic, work, palette);
        break;
    case 15: convert<Format::k15>(pic, work, nullptr); break;
    case 16: convert<Format::k16>(pic, work, nullptr); break;
    case 24: convert<Format::k24>(pic, work, nullptr); break;
    default: convert<Format::k32>(pic, work, nullptr); break;
    }
}

// ---- Cursor -------------------------------------------------------------------------------

void draw_arrow(uint32_t *work, int32_t width, int32_t height, int32_t x, int32_t y) {
    for (int r = 0; r < kArrowDrawnRows && r < kArrowRows; ++r) {
        const int32_t row = y + r;
        if (row < 0 || row >= height) continue;
        for (int k = 0; k < kArrowColumns; ++k) {
            const int32_t column = x + k;
            if (column < 0 || column >= width) continue;
            const char c = kArrow[r][k];
            if (c == '.') continue;
            // Pattern value v (1 black, 2 white) paints 1 - v in every colour byte.
            work[size_t(row) * uint32_t(width) + uint32_t(column)] = c == '#' ? 0x000000 : 0xFFFFFF;
        }
    }
}

uint32_t hidden_colour(const ClvgaState &s, int entry) {
    const uint8_t *e = s.hidden_palette + entry * 3;
    return cursor_byte(e[0]) << 16 | cursor_byte(e[1]) << 8 | cursor_byte(e[2]);
}

void draw_hardware_cursor(const ClvgaState &s, uint32_t *work, int32_t width, int32_t height, int32_t x,
                          int32_t y) {
    const uint32_t m = clvga_board.model;
    uint32_t area = kBuiltinCursorArea;
    if (m > 0xFF || m == 0xA0) area = std::clamp(s.vram_size, kCursorArea, kClvgaVramSize) - kCursorArea;
    const bool large = s.sr[0x12] & 0x04;
    const int32_t size = large ? 64 : 32;
    const uint32_t row_bytes = large ? 16 : 4;
    const uint32_t plane1 = large ? 8 : 128;
    const uint8_t *pattern = clvga_vram + area + uint32_t(s.sr[0x13] & (large ? 0x3C : 0x3F)) * 256;
    const uint32_t background = hidden_colour(s, 0);
    const uint32_t foreground = hidden_colour(s, 15);
    if (y >= height) return;
    const int32_t last = std::min(y + size, height);
    for (int32_t row = std::max(y, 0); row < last; ++row) {
        const uint8_t *p0 = pattern + uint32_t(row - y) * row_bytes;
        const uint8_t *p1 = p0 + plane1;
        uint32_t *line = work + size_t(row) * uint32_t(width);
        for (int32_t k = 0; k < size; ++k) {
            const int32_t column = x + k;
            if (column < 0 || column >= width) continue;
            const int bit = 7 - (k & 7);
            const int p = ((p0[k >> 3] >> bit) & 1) | ((p1[k >> 3] >> bit) & 1) << 1;
            switch (p) {
            case 1: line[column] ^= 0xFFFFFF; break;
            case 2: line[column] = background; break;
            case 3: line[column] = foreground; break;
            default: break;
            }
        }
    }
}

} // namespace

// ---- Display queries ----------------------------------------------------------------------

// SR07h: bit 0 extended modes; bits 1-3 the pixel depth.
uint32_t clvga_get_bpp(ClvgaState *state) {
    const uint8_t sr07 = state->sr[0x07];
    if (!(sr07 & 0x01)) return 0;
    switch (sr07 & 0x0E) {
    case 0x00: return 8;
    case 0x02:
    case 0x06: return (state->hidden_dac & 0x0F) == 1 ? 16 : 15;
    case 0x04: return 24;
    case 0x08: return 32;
    default: return 8;
    }
}

uint32_t clvga_get_resolution(ClvgaState *state) {
    const uint8_t *cr = state->cr;
    const uint32_t width = cr[0x01] * 8u + 8;
    uint32_t height = (cr[0x12] | (cr[0x07] & 0x02) << 7 | (cr[0x07] & 0x40) << 3) + 1u;
    if (cr[0x1A] & 0x01) height *= 2; // interlaced: both fields
    if (width == 320) height /= 2;    // double-scanned low resolution
    if (width == 400)
        height = 300;
    else if (width == 512)
        height = 384;
    if (height >= width * 3 / 2) height /= 2;
    const uint32_t m = clvga_board.model;
    if ((m == 0x100 || m == 0x101 || m == 0x102) && width == 1280) height = 1024;
    return width | height << 16;
}

// ---- Frame conversion ---------------------------------------------------------------------

void clvga_frame_bind() {
    wab_set_display_update(clvga_render_frame);
    last_vga_mode_flag = 0;
    if (!clvga) return;
    clvga->get_bpp = clvga_get_bpp;
    clvga->get_resolution = clvga_get_resolution;
}

int clvga_render_frame() {
    ClvgaState *state = clvga;
    uint32_t *work = wab_work_buffer();
    uint32_t *frame = wab_frame_buffer();
    // A board a state load turned off keeps the callback but shows nothing.
    if (!state || !clvga_vram || !work || !frame || !clvga_board.enable) return 0;
    ClvgaState &s = *state;
    if (clvga_frame_unchanged && !wab.redraw) return 0;
    clvga_frame_unchanged = 1;

    // CR13h and CR1Bh bit 4: line offset in 8-byte units. CR0Ch/CR0Dh,
    // CR1Bh bits 0, 2-3 and CR1Dh bit 7: start address in 4-byte units.
    const uint8_t cr1b = s.cr[0x1B];
    uint32_t pitch = s.cr[0x13] * 8u + ((cr1b & 0x10) ? 0x800 : 0);
    const uint32_t start = s.cr[0x0C] * 256u + s.cr[0x0D] + 0x10000u * (cr1b & 0x01) +
                           0x20000u * ((cr1b >> 2) & 3) + 0x80000u * (s.cr[0x1D] >> 7);

    uint32_t bpp = clvga_get_bpp(&s);
    const uint32_t resolution = clvga_get_resolution(&s);
    int32_t width = clvga_resolution_width(resolution);
    int32_t height = clvga_resolution_height(resolution);

    // The built-in boards' BIOS shows its VGA modes as 320 x 240 at 8 bpp.
    const uint32_t m = clvga_board.model;
    if (m <= 0xFF) {
        const uint8_t flag = clvga_board.vga_mode_flag;
        if (flag) {
            width = 320;
            height = 240;
            bpp = 8;
            pitch = 320;
            if (!last_vga_mode_flag) s.sr[0x07] &= uint8_t(~0x01);
        } else if (!last_vga_mode_flag) {
            s.sr[0x07] |= 0x01;
        }
        last_vga_mode_flag = flag;
    }
    if (bpp == 0) return 0; // standard VGA modes give no frame

    // Hidden DAC 4Ah: the 8-bit mode that shows each byte as its own pixel
    // of a picture twice as wide and twice as tall.
    if ((s.hidden_dac & 0xCF) == 0x4A) {
        width *= 2;
        height *= 2;
        bpp = 8;
    }
    if (ga98nb_model(m) && bpp == 15 && width == 640 && height == 512) {
        width = 1280;
        height = 1024;
        bpp = 8;
        if (pitch == 0) pitch = 1280;
    } else {
        const bool external = (m >= 0x100 && m <= 0x103) || ga98nb_model(m);
        if (pitch != 0 && bpp == 32 && external) pitch *= 2;
        if (pitch == 0) pitch = uint32_t(width) * ((bpp + 7) / 8);
    }

    width = std::min(width, kClvgaFrameMax);
    height = std::min(height, kClvgaFrameMax);
    wab.request_width = width;
    wab.request_height = height;

    const uint32_t display_offset = uint32_t(wab.display_offset) & (kClvgaVramSize - 1);
    const Picture pic{display_offset + uint64_t(start) * 4, pitch, width, height};
    convert_picture(bpp, pic, work, s);
    wab.redraw = 0;

    if (s.sr[0x12] & 0x01) {
        const int32_t x = s.cursor_x;
        int32_t y = s.cursor_y;
        if (ga98nb_model(m) && width == 320 && height == 240) y /= 2;
        if (machine_config.wab_fake_cursor)
            draw_arrow(work, width, height, x, y);
        else
            draw_hardware_cursor(s, work, width, height, x, y);
    }

    for (int32_t y = 0; y < height; ++y)
        std::memcpy(frame + size_t(y) * kClvgaFrameMax, work + size_t(y) * uint32_t(width),
                    size_t(width) * sizeof(uint32_t));
    return 1;
}
