// VRAM control and the 256-colour extension (PEGC): the bank windows at
// A8000h and B0000h, the registers at E0000h, the linear window, plane-mode
// reads and writes, and the resets.
#include "display/pegc.h"

#include <algorithm>
#include <cstring>

#include "display/display.h"
#include "display/vram_access.h"
#include "display/vramctrl.h"
#include "core/machine_config.h"

alignas(64) uint8_t pegc_vram[kPegcVramSize];
PegcPlaneState pegc;

namespace {

constexpr uint32_t kPixelMask = kPegcVramSize - 1; // pixel numbers wrap inside the 512 KB
constexpr uint32_t kUpperHalf = kPegcVramSize / 2; // pixels from here are "page 1" in the dirty map
constexpr uint32_t kDirtyShift = 3;                // one dirty byte per 8 pixels
constexpr uint32_t kWindowA8 = 0xA8000;
constexpr uint32_t kWindowB0 = 0xB0000;
constexpr uint32_t kBankSize = 0x8000;
constexpr uint32_t kBankMask = 0x0F;
constexpr uint32_t kMmioOffsetMask = 0x7FFF;

// Register block at E0000h, by offset.
constexpr uint32_t kMmioBankFirst = 0x004; // E0004h-E0007h
constexpr uint32_t kMmioBankEnd = 0x008;
constexpr uint32_t kMmioRegFirst = 0x100; // E0100h-E011Fh: byte registers
constexpr uint32_t kMmioPatternFirst = 0x120;
constexpr uint32_t kMmioPatternEnd = 0x140; // words at E0120h + 4k
constexpr uint32_t kMmioSlicedEnd = 0x160;  // bit-sliced: pixel i at E0120h + 4i

// Derived from the records, never saved: plane mode as the bank windows see
// it, and the skip flag of plane writes.
struct PegcLive {
    bool plane;
    bool skip;
};
PegcLive pegc_live;

uint8_t *regs() {
    return vram_control.regs;
}

void refresh_plane_mode() {
    pegc_live.plane = pegc.enabled && (regs()[kPegcRegPlaneMode] & 1);
}

uint32_t line_pixels() {
    return (regs()[kPegcRegLength] | (regs()[kPegcRegLength + 1] & 0x0F) << 8) + 1u;
}

uint8_t half_bit(uint32_t offset) {
    return offset < kUpperHalf ? kVramDirtyPage0 : kVramDirtyPage1;
}

void mark_pixel(uint32_t offset) {
    vram_dirty_map[(offset >> kDirtyShift) & (kVramDirtySize - 1)] |= half_bit(offset);
}

// ---------------------------------------------------------------------------
// VRAM bytes. A word or dword that reaches past the end wraps byte by byte
// to the start; nothing outside the 512 KB is ever touched.

template <typename T> T vram_load(uint32_t offset) {
    if (offset <= kPegcVramSize - sizeof(T)) return memory_load<T>(pegc_vram + offset);
    T value = 0;
    for (uint32_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(T{pegc_vram[(offset + i) & kPixelMask]} << (8 * i));
    return value;
}

template <typename T> void vram_store(uint32_t offset, T value) {
    if (offset <= kPegcVramSize - sizeof(T)) {
        memory_store<T>(pegc_vram + offset, value);
    } else {
        for (uint32_t i = 0; i < sizeof(T); ++i)
            pegc_vram[(offset + i) & kPixelMask] = static_cast<uint8_t>(value >> (8 * i));
    }
    for (uint32_t i = 0; i < sizeof(T); ++i) {
        const uint32_t byte = (offset + i) & kPixelMask;
        mark_pixel(byte);
        gdc_screen.graph_update |= half_bit(byte);
    }
}

// ---------------------------------------------------------------------------
// Pattern registers: word k holds bit k of every pixel, pixel i at bit i.
// Every path (bit-sliced register access, read latch, raster operation)
// uses this one layout.

uint32_t pattern_word(int k) {
    return memory_load32(regs() + kPegcRegPattern + 4 * k);
}

uint8_t pattern_pixel(int i) {
    uint8_t pixel = 0;
    for (int k = 0; k < kPegcPatternWords; ++k)
        pixel |= static_cast<uint8_t>(((pattern_word(k) >> i) & 1) << k);
    return pixel;
}

void set_pattern_pixel(int i, uint8_t pixel) {
    for (int k = 0; k < kPegcPatternWords; ++k) {
        const uint32_t word = (pattern_word(k) & ~(1u << i)) | uint32_t((pixel >> k) & 1) << i;
        memory_store32(regs() + kPegcRegPattern + 4 * k, word);
    }
}

// ---------------------------------------------------------------------------
// Register block at E0000h.

bool pattern_sliced() {
    return regs()[kPegcRegRopFlags] & kPegcRopSliced;
}

bool in_pattern_area(uint32_t r) {
    return r >= kMmioPatternFirst && r < (pattern_sliced() ? kMmioSlicedEnd : kMmioPatternEnd);
}

// Only the addresses E0120h + 4n respond. Laid out as words, an access of
// any width reaches that much of word n; bit-sliced, address n stands for
// pixel n and carries its 8 bits.
// Offset of pattern word r in the register block; false past its end (a
// bit-sliced address met while the word layout is on). The test also keeps
// the optimiser from assuming a store past the block.
template <typename T> bool pattern_word_at(uint32_t r, uint32_t *at) {
    *at = r - kMmioRegFirst;
    return *at <= sizeof(vram_control.regs) - sizeof(T);
}

template <typename T> T pattern_read(uint32_t r) {
    if (r & 3) return 0;
    if (pattern_sliced()) return pattern_pixel(static_cast<int>((r - kMmioPatternFirst) / 4));
    uint32_t at;
    return pattern_word_at<T>(r, &at) ? memory_load<T>(regs() + at) : T{0};
}

template <typename T> void pattern_write(uint32_t r, T value) {
    if (r & 3) return;
    uint32_t at;
    if (pattern_sliced())
        set_pattern_pixel(static_cast<int>((r - kMmioPatternFirst) / 4), static_cast<uint8_t>(value));
    else if (pattern_word_at<T>(r, &at))
        memory_store<T>(regs() + at, value);
}

uint8_t mmio_byte_read(uint32_t r) {
    if (r >= kMmioBankFirst && r < kMmioBankEnd) return vram_control.bank[r - kMmioBankFirst];
    if (r >= kMmioRegFirst && r < kMmioPatternFirst) return regs()[r - kMmioRegFirst];
    if (in_pattern_area(r)) return pattern_read<uint8_t>(r);
    return 0;
}

// E0100h-E011Fh: every write starts a new line of plane accesses.
void reg_write(uint32_t index, uint8_t value) {
    if (index == kPegcRegPlaneMode && !pegc.enabled) value &= ~1u;
    regs()[index] = value;
    if (index == kPegcRegPlaneMode) refresh_plane_mode();
    pegc.pixels_remaining = line_pixels();
    pegc.latch_position = 0;
}

void mmio_byte_write(uint32_t r, uint8_t value) {
    if (r >= kMmioBankFirst && r < kMmioBankEnd) {
        vram_control.bank[r - kMmioBankFirst] = value;
    } else if (r >= kMmioRegFirst && r < kMmioPatternFirst) {
        reg_write(r - kMmioRegFirst, value);
    } else if (in_pattern_area(r)) {
        pattern_write<uint8_t>(r, value);
    }
}

// Word and dword accesses: whole pattern words where one starts, else one
// byte at a time.
template <typename T> T mmio_read(uint32_t address) {
    const uint32_t r = address & kMmioOffsetMask;
    if (in_pattern_area(r)) return pattern_read<T>(r);
    T value = 0;
    for (uint32_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(T{mmio_byte_read(r + i)} << (8 * i));
    return value;
}

template <typename T> void mmio_write(uint32_t address, T value) {
    const uint32_t r = address & kMmioOffsetMask;
    if (in_pattern_area(r)) return pattern_write<T>(r, value);
    for (uint32_t i = 0; i < sizeof(T); ++i)
        mmio_byte_write(r + i, static_cast<uint8_t>(value >> (8 * i)));
}

// ---------------------------------------------------------------------------
// Bank windows: 32 KB of VRAM at bank x 8000h; in plane mode 16-bit accesses
// become 16-pixel operations and the other widths do nothing.

template <uint32_t Base, int Bank> uint32_t bank_offset(uint32_t address) {
    return (vram_control.bank[Bank] & kBankMask) * kBankSize + (address - Base);
}

template <typename T, uint32_t Base, int Bank> T bank_read(uint32_t address) {
    if (pegc_live.plane) {
        if constexpr (sizeof(T) == 2) return pegc_plane_read(address);
        return 0;
    }
    return vram_load<T>(bank_offset<Base, Bank>(address));
}

template <typename T, uint32_t Base, int Bank> void bank_write(uint32_t address, T value) {
    if (pegc_live.plane) {
        if constexpr (sizeof(T) == 2) pegc_plane_write(address, value);
        return;
    }
    vram_store<T>(bank_offset<Base, Bank>(address), value);
}

// ---------------------------------------------------------------------------
// Linear window: all of VRAM while E0102h bit 0 is set, else open bus.

bool linear_on() {
    return regs()[kPegcRegLinear] & 1;
}

template <typename T> T linear_read(uint32_t address) {
    if (!linear_on()) return static_cast<T>(~T{0});
    return vram_load<T>(address & kPixelMask);
}

template <typename T> void linear_write(uint32_t address, T value) {
    if (linear_on()) vram_store<T>(address & kPixelMask, value);
}

// ---------------------------------------------------------------------------
// Plane mode

// Raster operation: result bit = code bit ((S << 2) | (D << 1) | P), for all
// eight bit positions at once.
uint8_t raster_op(uint8_t code, uint8_t s, uint8_t d, uint8_t p) {
    uint8_t result = 0;
    for (int c = 0; c < 8; ++c) {
        if (!((code >> c) & 1)) continue;
        const uint8_t ss = (c & 4) ? s : static_cast<uint8_t>(~s);
        const uint8_t dd = (c & 2) ? d : static_cast<uint8_t>(~d);
        const uint8_t pp = (c & 1) ? p : static_cast<uint8_t>(~p);
        result |= ss & dd & pp;
    }
    return result;
}

// Pattern byte of pixel i for source byte s, by E0109h bits 2-3.
uint8_t pattern_for(uint8_t flags, int i, uint8_t s) {
    const uint8_t fg = regs()[kPegcRegForeground];
    const uint8_t bg = regs()[kPegcRegBackground];
    switch ((flags & kPegcRopPatternSel) >> 2) {
    case 0: return pattern_pixel(i);
    case 1: return bg;
    case 2: return fg;
    default: return static_cast<uint8_t>((fg & s) | (bg & ~s));
    }
}

// First pixel of a plane access at window address `address`: the A8000h
// window starts at pixel 0, the B0000h window at 40000h.
uint32_t plane_pixel(uint32_t address) {
    return (address - kWindowA8) * 8;
}

uint32_t pixel_at(uint32_t start, int i, bool descending) {
    return (descending ? start - static_cast<uint32_t>(i) : start + static_cast<uint32_t>(i)) & kPixelMask;
}

} // namespace

uint16_t pegc_plane_read(uint32_t address) {
    const uint8_t *r = regs();
    const uint8_t flags = r[kPegcRegRopFlags];
    uint32_t start = plane_pixel(address) + (r[kPegcRegReadShift] & 0x1F);
    // Inside a line the read offset is taken relative to the write offset.
    if (pegc.pixels_remaining != line_pixels()) start -= r[kPegcRegWriteShift] & 0x1F;
    pegc.latch_position = 0;
    if (flags & kPegcRopCpuSource) {
        pegc.latch_position = kPegcLatchPixels;
        return 0;
    }
    const uint8_t colour = r[kPegcRegForeground];
    const uint8_t keep = r[kPegcRegPlaneMask];
    const bool descending = flags & kPegcRopDescending;
    uint16_t result = 0;
    for (int i = 0; i < kPegcLatchPixels; ++i) {
        const uint8_t pixel = pegc_vram[pixel_at(start, i, descending)];
        if ((pixel ^ colour) & ~keep) result |= static_cast<uint16_t>(1u << i);
        pegc.latch[i] = pixel;
        if (flags & kPegcRopLoadPattern) set_pattern_pixel(i, pixel);
    }
    pegc.latch_position = kPegcLatchPixels;
    return result;
}

void pegc_plane_write(uint32_t address, uint16_t data) {
    const uint8_t *r = regs();
    const uint8_t flags = r[kPegcRegRopFlags];
    const uint32_t line = line_pixels();
    if (pegc.pixels_remaining == 0) {
        pegc.pixels_remaining = line;
        pegc.latch_position = 0;
        if (pegc_live.skip) {
            // The previous access already wrote this word's pixels.
            pegc_live.skip = false;
            return;
        }
    } else {
        pegc_live.skip = false;
    }

    const uint32_t shift = r[kPegcRegWriteShift] & 0x1F;
    const bool cpu_source = flags & kPegcRopCpuSource;
    const bool whole_words = line % 16 == 0;
    uint32_t start = plane_pixel(address);
    int count = kPegcLatchPixels;
    if (cpu_source && whole_words) {
        start += shift;
    } else if (pegc.pixels_remaining == line) {
        start += shift;
        count -= static_cast<int>(shift);
    }

    // The pixels this access covers: up to the end of the line.
    const uint32_t remaining = pegc.pixels_remaining;
    const int n =
        count <= 0 ? 0 : static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(count), remaining));
    pegc.pixels_remaining = remaining - static_cast<uint32_t>(n);
    const bool line_ended = n > 0 && pegc.pixels_remaining == 0;

    // Everything the loop needs, read once: its byte stores may alias any
    // register.
    const uint32_t write_mask = memory_load32(r + kPegcRegPixelMask);
    const uint8_t keep = r[kPegcRegPlaneMask];
    const uint8_t rop = r[kPegcRegRop];
    const bool descending = flags & kPegcRopDescending;
    const bool use_rop = flags & kPegcRopEnable;
    uint8_t latch[kPegcLatchPixels];
    std::memcpy(latch, pegc.latch, sizeof(latch));
    uint32_t marked = ~0u; // pixels come in runs of 8 per dirty byte: mark each byte once
    for (int i = 0; i < n; ++i) {
        const int bit = i ^ 7; // bit 7 of the data and the mask is the leftmost pixel
        if (!((write_mask >> bit) & 1)) continue;
        const uint32_t p = pixel_at(start, i, descending);
        const uint8_t src = cpu_source ? (((data >> bit) & 1) ? 0xFF : 0x00) : latch[i];
        const uint8_t d = pegc_vram[p];
        const uint8_t value = use_rop ? raster_op(rop, src, d, pattern_for(flags, i, src)) : src;
        pegc_vram[p] = static_cast<uint8_t>((d & keep) | (value & ~keep));
        if ((p >> kDirtyShift) != marked) {
            marked = p >> kDirtyShift;
            mark_pixel(p);
        }
    }
    // A shifted line of whole words spills into the next word: skip that
    // word's own access.
    if (shift && cpu_source && whole_words && line_ended) pegc_live.skip = true;

    pegc.latch_position = pegc.latch_position > kPegcLatchPixels ? pegc.latch_position - kPegcLatchPixels : 0;
    gdc_screen.graph_update |= half_bit(start & kPixelMask);
}

// ---------------------------------------------------------------------------
// Handler rows

uint8_t pegc_bank_a8000_read8(uint32_t a) {
    return bank_read<uint8_t, kWindowA8, kPegcBankA8>(a);
}
uint16_t pegc_bank_a8000_read16(uint32_t a) {
    return bank_read<uint16_t, kWindowA8, kPegcBankA8>(a);
}
uint32_t pegc_bank_a8000_read32(uint32_t a) {
    return bank_read<uint32_t, kWindowA8, kPegcBankA8>(a);
}
void pegc_bank_a8000_write8(uint32_t a, uint8_t v) {
    bank_write<uint8_t, kWindowA8, kPegcBankA8>(a, v);
}
void pegc_bank_a8000_write16(uint32_t a, uint16_t v) {
    bank_write<uint16_t, kWindowA8, kPegcBankA8>(a, v);
}
void pegc_bank_a8000_write32(uint32_t a, uint32_t v) {
    bank_write<uint32_t, kWindowA8, kPegcBankA8>(a, v);
}
uint8_t pegc_bank_b0000_read8(uint32_t a) {
    return bank_read<uint8_t, kWindowB0, kPegcBankB0>(a);
}
uint16_t pegc_bank_b0000_read16(uint32_t a) {
    return bank_read<uint16_t, kWindowB0, kPegcBankB0>(a);
}
uint32_t pegc_bank_b0000_read32(uint32_t a) {
    return bank_read<uint32_t, kWindowB0, kPegcBankB0>(a);
}
void pegc_bank_b0000_write8(uint32_t a, uint8_t v) {
    bank_write<uint8_t, kWindowB0, kPegcBankB0>(a, v);
}
void pegc_bank_b0000_write16(uint32_t a, uint16_t v) {
    bank_write<uint16_t, kWindowB0, kPegcBankB0>(a, v);
}
void pegc_bank_b0000_write32(uint32_t a, uint32_t v) {
    bank_write<uint32_t, kWindowB0, kPegcBankB0>(a, v);
}

uint8_t pegc_mmio_read8(uint32_t a) {
    return mmio_read<uint8_t>(a);
}
uint16_t pegc_mmio_read16(uint32_t a) {
    return mmio_read<uint16_t>(a);
}
uint32_t pegc_mmio_read32(uint32_t a) {
    return mmio_read<uint32_t>(a);
}
void pegc_mmio_write8(uint32_t a, uint8_t v) {
    mmio_write<uint8_t>(a, v);
}
void pegc_mmio_write16(uint32_t a, uint16_t v) {
    mmio_write<uint16_t>(a, v);
}
void pegc_mmio_write32(uint32_t a, uint32_t v) {
    mmio_write<uint32_t>(a, v);
}

uint8_t pegc_linear_read8(uint32_t a) {
    return linear_read<uint8_t>(a);
}
uint16_t pegc_linear_read16(uint32_t a) {
    return linear_read<uint16_t>(a);
}
uint32_t pegc_linear_read32(uint32_t a) {
    return linear_read<uint32_t>(a);
}
void pegc_linear_write8(uint32_t a, uint8_t v) {
    linear_write<uint8_t>(a, v);
}
void pegc_linear_write16(uint32_t a, uint16_t v) {
    linear_write<uint16_t>(a, v);
}
void pegc_linear_write32(uint32_t a, uint32_t v) {
    linear_write<uint32_t>(a, v);
}

// ---------------------------------------------------------------------------
// Life cycle

void vramctrl_reset() {
    vram_control = VramControl{};
    refresh_plane_mode();
    memory_select_vram_handlers(vram_control.mode);
}

void vramctrl_sanitize_loaded() {
    vram_control.mode &= kVramModeMask;
    // The waits come from byte-sized options; larger ones would let a single
    // access eat the slice counter past its range.
    for (uint32_t *wait : {&vram_control.text_wait, &vram_control.graph_wait, &vram_control.grcg_wait})
        *wait = std::min<uint32_t>(*wait, 0xFF);
    refresh_plane_mode();
}

void vramctrl_set_waits(uint8_t text, uint8_t graphics, uint8_t grcg) {
    vram_control.text_wait = text;
    vram_control.graph_wait = graphics;
    vram_control.grcg_wait = grcg;
}

void pegc_reset(const MachineConfig &config) {
    pegc = PegcPlaneState{};
    pegc.enabled = config.pegc ? 1 : 0;
    pegc_live = PegcLive{};
    refresh_plane_mode();
}

void pegc_bind() {}

void pegc_sanitize_loaded() {
    pegc.enabled = pegc.enabled ? 1 : 0;
    if (pegc.latch_position > kPegcLatchPixels) pegc.latch_position = kPegcLatchPixels;
    if (pegc.pixels_remaining > line_pixels()) pegc.pixels_remaining = line_pixels();
    pegc_live = PegcLive{};
    refresh_plane_mode();
}
