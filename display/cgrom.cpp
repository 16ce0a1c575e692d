// CG ROM access ports A1h-A9h: character selection, glyph line reads and
// user-defined character writes, and the CG window the selection positions.
#include "display/cgrom.h"

#include "display/crtc.h"
#include "display/display.h"
#include "display/font.h"
#include "display/gdc.h"
#include "bus/iocore.h"

CgRomState cgrom_state;

namespace {

constexpr uint32_t kPortGroupMask = 0xCF1; // A1h, A3h ... AFh
constexpr uint32_t kCodeAnkMask = 0xFF00;  // JIS second byte 0 selects the one-byte set
constexpr uint8_t kModeAnk16 = 0x08;       // mode flip-flop 1 bit 3: 8x16 ANK in the window

// Port A5h
//   bits 0-4  glyph line
//   bit 5     1 left half, 0 right half
constexpr uint8_t kA5Line = 0x1F;
constexpr uint8_t kA5LeftHalf = 0x20;

uint32_t first_byte() { // JIS first byte - 20h, or the ANK code
    return cgrom_state.code & 0xFF;
}

// Left half of the selected 16x16 glyph.
uint32_t glyph_offset() {
    return (cgrom_state.code << 4) & 0x7F7F0;
}

uint32_t ank_offset() {
    return kFontAnk16 + first_byte() * kFontSlotSize;
}

bool user_defined() { // rows 76h-77h
    return (first_byte() & 0x7E) == 0x56;
}

void window_update() {
    CgWindowState &w = cg_window;
    const uint32_t c = first_byte();
    const uint32_t d = glyph_offset();
    w.flags &= static_cast<uint8_t>(~kCgWindowUserGlyph);
    w.low = CG_BLANK_SLOT;
    if (crtc_state.chip_level < 2) {
        w.high = CG_BLANK_SLOT;
    } else if (!(cgrom_state.code & kCodeAnkMask)) {
        w.high = ((gdc.mode1 & kModeAnk16) ? kFontAnk16 : kFontAnk8) + c * kFontSlotSize;
    } else if (user_defined()) {
        w.flags |= kCgWindowUserGlyph;
        w.high = d + cgrom_state.half;
    } else if ((c & 0x7F) >= 0x09 && (c & 0x7F) <= 0x0B) {
        // Half-width rows 29h-2Bh: only the left half holds a glyph.
        w.high = cgrom_state.half ? CG_BLANK_SLOT : d;
    } else if ((c & 0x7C) == 0x0C || (c & 0x78) == 0x58) {
        // Rows 2Ch-2Fh and 78h-7Fh show one half at a time.
        w.high = d + cgrom_state.half;
    } else {
        w.low = d;
        w.high = d + kFontRightHalf;
    }
}

// The character reaches the text hook once per selection, on its first read.
void feed(uint32_t offset) {
    CgGlyphPending &p = cg_glyph_pending;
    if (p.pending && !p.feeds) {
        texthook_feed(offset);
        p.pending = 0;
        ++p.feeds;
    }
}

void select(uint32_t pending_bit) {
    cg_glyph_pending.pending |= pending_bit;
    cg_glyph_pending.feeds = 0;
    window_update();
}

void cgrom_out_a1(uint16_t, uint8_t value) { // character code, JIS second byte
    cgrom_state.code = (cgrom_state.code & 0x00FF) | (static_cast<uint32_t>(value) << 8);
    select(kCgPendingSecondByte);
}

void cgrom_out_a3(uint16_t, uint8_t value) { // character code, JIS first byte - 20h
    cgrom_state.code = (cgrom_state.code & 0xFF00) | value;
    select(kCgPendingFirstByte);
}

void cgrom_out_a5(uint16_t, uint8_t value) { // line and half
    cgrom_state.line = value & kA5Line;
    cgrom_state.half = (value & kA5LeftHalf) ? 0 : kFontRightHalf;
    window_update();
}

void cgrom_out_a9(uint16_t, uint8_t value) { // user-defined character data
    if (!user_defined()) return;
    font_rom[glyph_offset() + cgrom_state.half + (cgrom_state.line & 0x0F)] = value;
    cg_window.flags |= kCgWindowWritten;
}

uint8_t cgrom_in_a9(uint16_t) { // character pattern data
    const uint32_t c = first_byte();
    const uint32_t d = glyph_offset();
    if (c >= 0x09 && c <= 0x0B) {
        if (cgrom_state.half) return 0;
        feed(d);
        return font_rom[d + (cgrom_state.line & 0x0F)];
    }
    if (cgrom_state.code & kCodeAnkMask) {
        feed(d);
        return font_rom[d + cgrom_state.half + (cgrom_state.line & 0x0F)];
    }
    if (cgrom_state.line >= 16) return 0;
    feed(ank_offset());
    return font_rom[ank_offset() + cgrom_state.line];
}

} // namespace

void cgrom_reset(const MachineConfig &) {
    cg_window.low = CG_BLANK_SLOT;
    cg_window.high = CG_BLANK_SLOT;
    cg_window.flags = 0;
}

void cgrom_bind() {
    static constexpr IoOutHandler kOut[8] = {cgrom_out_a1, cgrom_out_a3, cgrom_out_a5, nullptr,
                                             cgrom_out_a9, nullptr,      nullptr,      nullptr};
    static constexpr IoInHandler kIn[8] = {nullptr, nullptr, nullptr, nullptr, cgrom_in_a9, nullptr, nullptr, nullptr};
    iocore_attach_out_masked(0xA1, kPortGroupMask, kOut, 8);
    iocore_attach_in_masked(0xA1, kPortGroupMask, kIn, 8);
}

bool cgwindow_take_glyph_written() {
    const bool written = cg_window.flags & kCgWindowWritten;
    cg_window.flags &= static_cast<uint8_t>(~kCgWindowWritten);
    return written;
}

void cgrom_sanitize_loaded() {
    cgrom_state.code &= 0xFFFF;
    cgrom_state.line &= kA5Line;
    if (cgrom_state.half != 0 && cgrom_state.half != kFontRightHalf) cgrom_state.half = 0;
}
