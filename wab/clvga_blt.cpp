// The chip's BitBLT engine: GR31h start, reset and status, the memory-mapped
// register block, the decoding of an operation into one kernel of
// CLVGA_BLT_KERNELS, video-to-video operations and solid fills run at once,
// and system-memory transfers fed or drained line by line through the 8 KiB
// transfer buffer.
//
// Confinement: every address is masked to the model's memory (at most
// 4 MiB); an operation inside video memory runs only after its range checks,
// and a transfer line is at most 8192 bytes plus one pixel from a masked
// address, so no operation touches a byte at or above 410000h of the 8 MiB
// buffer. A line produced into the transfer buffer may overhang by up to two
// bytes into its spare bytes; backward copies never meet the buffer.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/host_platform.h"
#include "wab/clvga.h"

namespace {

// GR30h, the operation mode.
enum : uint8_t {
    kModeBackward = 0x01,
    kModeDstSystem = 0x02,
    kModeSrcSystem = 0x04,
    kModeTransparent = 0x08,
    kModeDepth = 0x30, // 00 8, 01 16, 10 24, 11 32 bits per pixel
    kModePattern = 0x40,
    kModeExpand = 0x80,
};

// GR33h on the GD5446.
enum : uint8_t {
    kExtPadded = 0x01,   // colour-expansion source lines padded to 32 bits
    kExtInverted = 0x02, // transparent expansions draw bg where the bit is 0
    kExtSolidFill = 0x04,
    kExtToggle = 0x10, // end of operation toggles the CR5Eh flags
};

// GR31h.
enum : uint8_t {
    kStatusBusy = 0x01,
    kStatusStart = 0x02,
    kStatusReset = 0x04,
    kStatusAutoStart = 0x80,
};

// The memory-mapped block: offset -> GR index (00h and 01h stand for the
// shadow colour bytes); kNone reads FFh and ignores writes.
constexpr uint8_t kNone = 0xFF;
constexpr uint32_t kMmioLast = 0x40;
constexpr std::array<uint8_t, kMmioLast + 1> kMmioRegisters = [] {
    std::array<uint8_t, kMmioLast + 1> t{};
    t.fill(kNone);
    constexpr uint8_t kColours[8] = {0x00, 0x10, 0x12, 0x14, 0x01, 0x11, 0x13, 0x15};
    for (uint8_t i = 0; i < 8; ++i) {
        t[i] = kColours[i];
        t[0x08 + i] = uint8_t(0x20 + i); // sizes and pitches
    }
    t[0x10] = 0x28, t[0x11] = 0x29, t[0x12] = 0x2A; // destination
    t[0x14] = 0x2C, t[0x15] = 0x2D, t[0x16] = 0x2E; // source
    t[0x17] = 0x2F, t[0x18] = 0x30, t[0x1A] = 0x32, t[0x1B] = 0x33;
    t[0x1C] = 0x34, t[0x1D] = 0x35, t[0x20] = 0x38, t[0x21] = 0x39;
    t[0x40] = 0x31;
    return t;
}();

// Video memory offsets the engine may use: the model's mask, never past the
// 4 MiB range limit.
uint32_t masked(const ClvgaState &s, uint32_t address) {
    return address & s.vram_mask & (kClvgaBltRangeLimit - 1);
}

uint32_t word13(const ClvgaState &s, uint8_t index) {
    return (s.gr[index] | uint32_t{s.gr[index + 1]} << 8) & 0x1FFF;
}

uint32_t address22(const ClvgaState &s, uint8_t index) {
    return (s.gr[index] | uint32_t{s.gr[index + 1]} << 8 | uint32_t{s.gr[index + 2]} << 16) & 0x3FFFFF;
}

bool transfer_pending(const ClvgaState &s) {
    return s.blt_buffer_pos != s.blt_buffer_end;
}

// The end of every operation: not busy, no transfer; the windows stop
// routing accesses to the buffer.
void end_operation(ClvgaState &s) {
    s.gr[0x31] &= 0xEC;
    const bool moved = s.blt_buffer_pos != 0 || s.blt_buffer_end != 0;
    s.blt_buffer_pos = s.blt_buffer_end = 0;
    s.blt_remaining = 0;
    if (moved) clvga_update_memory_map();
}

// GD5446: the end of an operation may flip the display toggles.
void toggle_step(ClvgaState &s) {
    if (s.chip_id != kClvgaChipGd5446 || !(s.blt_mode_ext & kExtToggle)) return;
    if ((s.cr[0x5E] & 0x07) == 0x07) s.cr5e_flag_lo ^= 1;
    if ((s.cr[0x5E] & 0x30) == 0x30) s.cr5e_flag_hi ^= 1;
}

void end_with_toggle(ClvgaState &s) {
    toggle_step(s);
    end_operation(s);
}

// A guest can ask for this at every start, so the host hears of it once.
void report_transparent_depth() {
    host_log(kHostLogInfo, "src transparent without colorexpand must be 8bpp or 16bpp", true);
}

// Whether the rectangle at `address` with pitch `pitch` stays inside video
// memory. `extra` is 1 for a 16-bit transparent copy of odd width, whose last
// pair reaches one byte further.
bool range_ok(const ClvgaState &s, int32_t pitch, uint32_t address, int extra) {
    const int64_t a = masked(s, address);
    const int64_t height = s.blt_height;
    if (pitch >= 0) return height * pitch + a <= kClvgaBltRangeLimit;
    return (height - 1) * -int64_t{pitch} + s.blt_width - 1 + extra <= a;
}

// Pixels skipped (k) and walked (n) per line by a colour expansion.
bool source_run_ok(const ClvgaState &s) {
    const int w = s.blt_pixel_width;
    int start = (s.gr[0x2F] & 7) * w, skipped = s.gr[0x2F] & 7;
    if (w == 3 && (s.blt_mode & kModeTransparent)) {
        start = s.gr[0x2F] & 0x1F;
        skipped = start / 3;
    }
    const int64_t walked = start < s.blt_width ? (s.blt_width - start + w - 1) / w : 0;
    const int64_t per_line = (skipped + walked + 7) / 8 + 1;
    return masked(s, s.blt_src_addr) + s.blt_height * per_line <= kClvgaBltRangeLimit;
}

// Bytes of one transfer line (or of the whole pattern).
int32_t line_size(const ClvgaState &s) {
    const int32_t w = s.blt_pixel_width;
    const bool expand = s.blt_mode & kModeExpand;
    if (s.blt_mode & kModePattern) return expand ? 8 : 64 * w;
    if (expand) {
        const int32_t pixels = s.blt_width / w;
        return (s.blt_mode_ext & kExtPadded) ? 4 * ((pixels + 31) / 32) : (pixels + 7) / 8;
    }
    return (s.blt_width + 3) & ~3;
}

uint32_t buffer_end_for(int32_t line) {
    return uint32_t(std::clamp<int32_t>(line, 0, int32_t{kClvgaBltBufferSize}));
}

void latch(ClvgaState &s) {
    s.blt_width = int32_t(word13(s, 0x20)) + 1;
    s.blt_height = int32_t(word13(s, 0x22)) + 1;
    s.blt_dst_pitch = int32_t(word13(s, 0x24));
    s.blt_src_pitch = int32_t(word13(s, 0x26));
    s.blt_dst_addr = address22(s, 0x28);
    s.blt_src_addr = address22(s, 0x2C);
    s.blt_mode_ext = s.chip_id == kClvgaChipGd5446 ? s.gr[0x33] : 0;
    s.blt_pixel_width = ((s.gr[0x30] & kModeDepth) >> 4) + 1;
    s.blt_mode = s.gr[0x30] & uint8_t(~kModeDepth);
}

// The first blt_pixel_width of a colour's four bytes, low byte first.
uint32_t latched_colour(const ClvgaState &s, const std::array<uint8_t, 4> &bytes) {
    uint32_t c = 0;
    for (int i = 0; i < s.blt_pixel_width && i < 4; ++i)
        c |= uint32_t{bytes[size_t(i)]} << (8 * i);
    return c;
}

// The one colour of a transparent expansion.
void transparent_colour(ClvgaState &s) {
    if (s.blt_mode_ext & kExtInverted)
        clvga_blt_bg_color(&s);
    else
        clvga_blt_fg_color(&s);
}

// Picks the kernel for the latched mode and row (negating the pitches of
// backward copies); null when the combination is refused.
ClvgaBltKernel choose_kernel(ClvgaState &s, int row) {
    const ClvgaBltKernelTables &k = CLVGA_BLT_KERNELS;
    const int column = s.blt_pixel_width - 1;
    const uint8_t mode = s.blt_mode;
    const bool transparent = mode & kModeTransparent;
    switch (mode & (kModePattern | kModeExpand)) {
    case kModeExpand:
        if (transparent) {
            transparent_colour(s);
            return k.colour_expand_transparent[row][column];
        }
        clvga_blt_fg_color(&s);
        clvga_blt_bg_color(&s);
        return k.colour_expand[row][column];
    case kModePattern: return k.pattern_fill[row][column];
    case kModePattern | kModeExpand:
        if (transparent) {
            transparent_colour(s);
            return k.pattern_colour_expand_transparent[row][column];
        }
        clvga_blt_fg_color(&s);
        clvga_blt_bg_color(&s);
        return k.pattern_colour_expand[row][column];
    default: break;
    }
    if (transparent && column >= 2) {
        report_transparent_depth();
        return nullptr;
    }
    if (!(mode & kModeBackward))
        return transparent ? k.forward_transparent_copy[row][column] : k.forward_copy[row][0];
    // Run downward from the first byte of the transfer buffer or below video
    // memory: refused.
    if (mode & (kModeDstSystem | kModeSrcSystem)) return nullptr;
    s.blt_dst_pitch = -s.blt_dst_pitch;
    s.blt_src_pitch = -s.blt_src_pitch;
    return transparent ? k.backward_transparent_copy[row][column] : k.backward_copy[row][0];
}

bool source_free_row(int row) {
    return row == 0 || row == 2 || row == 4 || row == 6;
}

void start_source_transfer(ClvgaState &s) {
    s.blt_mode &= uint8_t(~kModeSrcSystem);
    const int32_t line = line_size(s);
    if (line == 0) { // nothing for the guest to send
        end_with_toggle(s);
        return;
    }
    s.blt_src_pitch = line;
    const bool pattern = s.blt_mode & kModePattern;
    s.blt_remaining = pattern ? line : line * s.blt_height;
    // A 24-bit pattern is 192 bytes while the fill reads eight 32-byte rows:
    // rows 6 and 7 read zeros, never an earlier operation's bytes.
    if (pattern) std::memset(s.blt_buffer, 0, 256);
    s.blt_buffer_pos = 0;
    s.blt_buffer_end = buffer_end_for(line);
    clvga_update_memory_map();
}

void start_destination_transfer(ClvgaState &s) {
    const int32_t line = line_size(s);
    if (line == 0) { // nothing for the guest to read
        end_with_toggle(s);
        return;
    }
    s.blt_dst_pitch = line;
    s.blt_remaining = (s.blt_mode & kModePattern) ? line : line * s.blt_height;
    s.blt_buffer_pos = 0;
    s.blt_buffer_end = buffer_end_for(line);
    clvga_update_memory_map();
    std::memset(s.blt_buffer, 0, size_t(s.blt_width));
    s.blt_kernel(&s, s.blt_buffer, s.vram + masked(s, s.blt_src_addr), 0, 0, s.blt_width, 1);
    clvga_frame_unchanged = 0;
}

void solid_fill(ClvgaState &s, int row) {
    clvga_blt_fg_color(&s);
    if (range_ok(s, s.blt_dst_pitch, s.blt_dst_addr, 0)) {
        CLVGA_BLT_KERNELS.solid_fill[row][s.blt_pixel_width - 1](&s, s.vram + masked(s, s.blt_dst_addr),
                                                                 s.blt_dst_pitch, s.blt_width, s.blt_height);
        clvga_frame_unchanged = 0;
    }
    end_operation(s);
}

void video_to_video(ClvgaState &s, int row) {
    uint8_t *dst = s.vram + masked(s, s.blt_dst_addr);
    if (s.blt_mode & kModePattern) {
        if (range_ok(s, s.blt_dst_pitch, s.blt_dst_addr, 0)) {
            s.blt_kernel(&s, dst, s.vram + (masked(s, s.blt_src_addr) & ~7u), s.blt_dst_pitch, 0, s.blt_width,
                         s.blt_height);
            clvga_frame_unchanged = 0;
        }
        end_with_toggle(s);
        return;
    }
    // A 16-bit transparent copy of odd width ends with a whole pixel pair.
    const bool odd_pairs = !(s.blt_mode & kModeExpand) && (s.blt_mode & kModeTransparent) &&
                           s.blt_pixel_width == 2 && (s.blt_width & 1);
    const int extra = odd_pairs ? 1 : 0;
    bool ok = range_ok(s, s.blt_dst_pitch, s.blt_dst_addr, extra);
    if (ok && !source_free_row(row)) ok = range_ok(s, s.blt_src_pitch, s.blt_src_addr, extra);
    if (ok && (s.blt_mode & kModeExpand)) ok = source_run_ok(s);
    if (ok && clvga_get_bpp(&s) / 8 != 0 && s.blt_src_pitch != 0 && s.blt_dst_pitch != 0) {
        s.blt_kernel(&s, dst, s.vram + masked(s, s.blt_src_addr), s.blt_dst_pitch, s.blt_src_pitch,
                     s.blt_width, s.blt_height);
        clvga_frame_unchanged = 0;
    }
    end_with_toggle(s);
}

} // namespace

uint32_t clvga_blt_fg_color(ClvgaState *state) {
    ClvgaState &s = *state;
    return s.blt_fg_color = latched_colour(s, {s.shadow_gr01, s.gr[0x11], s.gr[0x13], s.gr[0x15]});
}

uint32_t clvga_blt_bg_color(ClvgaState *state) {
    ClvgaState &s = *state;
    return s.blt_bg_color = latched_colour(s, {s.shadow_gr00, s.gr[0x10], s.gr[0x12], s.gr[0x14]});
}

void clvga_bitblt_start(ClvgaState *state) {
    ClvgaState &s = *state;
    s.gr[0x31] |= kStatusBusy;
    latch(s);
    const int row = CLVGA_ROP_INDEX[s.gr[0x32]] & 15;
    if ((s.blt_mode & (kModeDstSystem | kModeSrcSystem)) == (kModeDstSystem | kModeSrcSystem)) {
        end_operation(s);
        return;
    }
    // Bits 6 and 7 without transparency, destination in video memory.
    constexpr uint8_t kSolidBits = kModeDstSystem | kModeTransparent | kModePattern | kModeExpand;
    if ((s.blt_mode_ext & kExtSolidFill) && (s.blt_mode & kSolidBits) == (kModePattern | kModeExpand)) {
        solid_fill(s, row);
        return;
    }
    const ClvgaBltKernel kernel = choose_kernel(s, row);
    if (!kernel) {
        end_operation(s);
        return;
    }
    s.blt_kernel = kernel;
    if (s.blt_mode & kModeSrcSystem)
        start_source_transfer(s);
    else if (s.blt_mode & kModeDstSystem)
        start_destination_transfer(s);
    else
        video_to_video(s, row);
}

void clvga_blt_resume_after_load(ClvgaState *state) {
    ClvgaState &s = *state;
    s.blt_kernel = clvga_nop_kernel;
    // A start refuses a backward transfer through system memory: a file
    // holding one gets no kernel that walks down from the destination.
    if (!transfer_pending(s) || (s.blt_mode & kModeBackward)) return;
    // Choosing latches the colours and may turn the pitches round: the file
    // holds them as they were latched at the start.
    const uint32_t fg = s.blt_fg_color, bg = s.blt_bg_color;
    const int32_t dst_pitch = s.blt_dst_pitch, src_pitch = s.blt_src_pitch;
    const ClvgaBltKernel kernel = choose_kernel(s, CLVGA_ROP_INDEX[s.gr[0x32]] & 15);
    s.blt_fg_color = fg;
    s.blt_bg_color = bg;
    s.blt_dst_pitch = dst_pitch;
    s.blt_src_pitch = src_pitch;
    if (kernel) s.blt_kernel = kernel;
}

void clvga_blt_write_gr31(ClvgaState *state, uint8_t value) {
    ClvgaState &s = *state;
    const uint8_t old = s.gr[0x31];
    // The busy bit is the engine's: a write while a transfer is pending
    // leaves it set.
    s.gr[0x31] = uint8_t((value & 0xEE) | (old & kStatusBusy));
    if ((old & kStatusReset) && !(value & kStatusReset)) {
        if (s.chip_id == kClvgaChipGd5446) {
            s.gr[0x31] = value & 0xE8;
            end_operation(s);
            return;
        }
        clvga_bitblt_start(&s);
        // The WAB-S and WSN boards keep a transfer started this way.
        const uint32_t m = clvga_board.model;
        if (m < 0x100 || m > 0x102) end_operation(s);
        return;
    }
    if (!(old & kStatusStart) && (value & kStatusStart)) clvga_bitblt_start(&s);
}

uint8_t clvga_mmio_read(ClvgaState *state, uint32_t offset) {
    if (offset > kMmioLast) return 0xFF;
    const uint8_t index = kMmioRegisters[offset];
    if (index == kNone) return 0xFF;
    if (index == 0x00) return state->shadow_gr00;
    if (index == 0x01) return state->shadow_gr01;
    return state->gr[index];
}

void clvga_mmio_write(ClvgaState *state, uint32_t offset, uint8_t value) {
    if (offset > kMmioLast) return;
    const uint8_t index = kMmioRegisters[offset];
    if (index == kNone) return;
    if (index == 0x00)
        state->shadow_gr00 = value;
    else if (index == 0x01)
        state->shadow_gr01 = value;
    else if (index == 0x31)
        clvga_blt_write_gr31(state, value);
    else
        clvga_write_gr_hook(index, value);
}

void clvga_blt_run_video(ClvgaState *state) {
    ClvgaState &s = *state;
    if (s.blt_remaining <= 0) return;
    if (s.blt_mode & kModePattern) {
        if (range_ok(s, s.blt_dst_pitch, s.blt_dst_addr, 0)) {
            s.blt_kernel(&s, s.vram + masked(s, s.blt_dst_addr), s.blt_buffer, s.blt_dst_pitch, 0,
                         s.blt_width, s.blt_height);
        }
        clvga_frame_unchanged = 0;
        end_with_toggle(s);
        return;
    }
    s.blt_kernel(&s, s.vram + masked(s, s.blt_dst_addr), s.blt_buffer, 0, 0, s.blt_width, 1);
    clvga_frame_unchanged = 0;
    s.blt_dst_addr += uint32_t(s.blt_dst_pitch);
    s.blt_remaining -= s.blt_src_pitch;
    if (s.blt_remaining <= 0) {
        end_with_toggle(s);
        return;
    }
    s.blt_buffer_pos = 0;
    s.blt_buffer_end = buffer_end_for(s.blt_src_pitch);
}

void clvga_blt_refill(ClvgaState *state) {
    ClvgaState &s = *state;
    if (s.blt_remaining <= 0) return;
    clvga_frame_unchanged = 0;
    if (s.blt_mode & kModePattern) {
        end_with_toggle(s);
        return;
    }
    s.blt_src_addr += uint32_t(s.blt_src_pitch);
    s.blt_remaining -= s.blt_dst_pitch;
    if (s.blt_remaining <= 0) {
        end_with_toggle(s);
        return;
    }
    std::memset(s.blt_buffer, 0, size_t(s.blt_width));
    s.blt_kernel(&s, s.blt_buffer, s.vram + masked(s, s.blt_src_addr), 0, 0, s.blt_width, 1);
    s.blt_buffer_pos = 0;
    s.blt_buffer_end = buffer_end_for(s.blt_dst_pitch);
}

// ---- Transfer buffer -----------------------------------------------------------------------

void clvga_blt_buffer_write(ClvgaState *state, uint8_t value) {
    ClvgaState &s = *state;
    if (!transfer_pending(s)) return;
    s.blt_buffer[s.blt_buffer_pos % kClvgaBltBufferSize] = value;
    if (++s.blt_buffer_pos == s.blt_buffer_end) clvga_blt_run_video(&s);
}

uint8_t clvga_blt_buffer_read(ClvgaState *state) {
    ClvgaState &s = *state;
    if (!transfer_pending(s)) return 0;
    const uint8_t v = s.blt_buffer[s.blt_buffer_pos % kClvgaBltBufferSize];
    if (++s.blt_buffer_pos == s.blt_buffer_end) clvga_blt_refill(&s);
    return v;
}

uint8_t clvga_blt_fifo_read_b(uint32_t) {
    return clvga_blt_buffer_read(clvga);
}
uint16_t clvga_blt_fifo_read_w(uint32_t) {
    const uint8_t lo = clvga_blt_buffer_read(clvga);
    return uint16_t(lo | clvga_blt_buffer_read(clvga) << 8);
}
uint32_t clvga_blt_fifo_read_d(uint32_t) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t{clvga_blt_buffer_read(clvga)} << (8 * i);
    return v;
}
void clvga_blt_fifo_write_b(uint32_t, uint8_t value) {
    clvga_blt_buffer_write(clvga, value);
}
void clvga_blt_fifo_write_w(uint32_t, uint16_t value) {
    clvga_blt_buffer_write(clvga, uint8_t(value));
    clvga_blt_buffer_write(clvga, uint8_t(value >> 8));
}
void clvga_blt_fifo_write_d(uint32_t, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        clvga_blt_buffer_write(clvga, uint8_t(value >> (8 * i)));
}
