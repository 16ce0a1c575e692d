// Text VRAM and the CG window, slot A0000h-A7FFFh.
#include "display/cgrom.h"
#include "display/font.h"
#include "display/vram_access.h"
#include "display/vramctrl.h"

namespace {

constexpr uint32_t kCodeEnd = 0xA2000;       // A0000h-A1FFFh codes, both bytes of a cell
constexpr uint32_t kAttributeEnd = 0xA4000;  // A2000h-A3FFFh attributes, even bytes
constexpr uint32_t kSwitchStart = 0xA3FE0;   // memory switches at A3FE2h + 4i
constexpr uint32_t kCgWindowStart = 0xA4000; // A4000h-A4FFFh CG window
constexpr uint32_t kCgWindowEnd = 0xA5000;
constexpr uint32_t kCgJoinLow = 0xA3FFF; // a word from here to kCgJoinHigh touches the window
constexpr uint32_t kCgJoinHigh = 0xA4FFF;

uint32_t text_cell(uint32_t address) {
    return (address >> 1) & (kTramDirtySize - 1);
}

bool in_cg_window(uint32_t address) {
    return address - kCgWindowStart < kCgWindowEnd - kCgWindowStart;
}

// Glyph line of a window address; even addresses show `low`, odd `high`.
uint8_t cg_window_byte(uint32_t address) {
    const uint32_t glyph = (address & 1) ? cg_window.high : cg_window.low;
    return font_rom[glyph + ((address >> 1) & (kFontSlotSize - 1))];
}

// Any window read first hands the character the CG ports selected to the
// text hook, once.
void cg_feed_pending() {
    if (cg_glyph_pending.pending) {
        texthook_feed(cg_window.low);
        cg_glyph_pending.pending = 0;
    }
}

void text_changed(uint32_t address, uint8_t bits) {
    tram_dirty_map[text_cell(address)] |= bits;
    gdc_screen.text_update |= kGdcUpdatePage0;
}

// One byte of a text VRAM write.
void text_store(uint32_t address, uint8_t value) {
    if (address < kCodeEnd) {
        main_memory[address] = value;
        text_changed(address, kTramDirtyCell);
    } else if (address < kAttributeEnd) {
        if (address & 1) return; // attributes live in the even bytes only
        // The memory switches (A3FE2h, A3FE6h, ... A3FFEh) take writes only
        // while mode flip-flop 6 permits them.
        if (address >= kSwitchStart && (address & 2) && !gdc_screen.memsw_write) return;
        main_memory[address] = value;
        text_changed(address, kTramDirtyCell | kTramDirtyAttribute);
    } else if (address < kCgWindowEnd) {
        if (!(address & 1) || !(cg_window.flags & kCgWindowUserGlyph)) return;
        cg_window.flags |= kCgWindowWritten;
        font_rom[cg_window.high + ((address >> 1) & (kFontSlotSize - 1))] = value;
    }
    // A5000h-A7FFFh: nothing the display keeps.
}

uint8_t text_byte(uint32_t address) {
    return in_cg_window(address) ? cg_window_byte(address) : main_memory[address];
}

} // namespace

uint8_t tram_read8(uint32_t a) {
    vram_charge(vram_control.text_wait);
    if (!in_cg_window(a)) return main_memory[a];
    cg_feed_pending();
    return cg_window_byte(a);
}

uint16_t tram_read16(uint32_t a) {
    vram_charge(vram_control.text_wait);
    cg_feed_pending();
    if (a < kCgJoinLow || a > kCgJoinHigh) return memory_load16(main_memory + a);
    return static_cast<uint16_t>(text_byte(a) | text_byte(a + 1) << 8);
}

uint32_t tram_read32(uint32_t a) {
    const uint32_t low = tram_read16(a);
    return low | uint32_t{tram_read16(a + 2)} << 16;
}

void tram_write8(uint32_t a, uint8_t v) {
    vram_charge(vram_control.text_wait);
    text_store(a, v);
}

void tram_write16(uint32_t a, uint16_t v) {
    vram_charge(vram_control.text_wait);
    text_store(a, static_cast<uint8_t>(v));
    text_store(a + 1, static_cast<uint8_t>(v >> 8));
}

void tram_write32(uint32_t a, uint32_t v) {
    tram_write16(a, static_cast<uint16_t>(v));
    tram_write16(a + 2, static_cast<uint16_t>(v >> 16));
}

void cgwindow_sanitize_loaded() {
    constexpr uint32_t kLastSlot = kFontRomSize - kFontSlotSize;
    if (cg_window.low > kLastSlot) cg_window.low = CG_BLANK_SLOT;
    if (cg_window.high > kLastSlot) cg_window.high = CG_BLANK_SLOT;
    cg_window.flags &= kCgWindowUserGlyph | kCgWindowWritten;
    // Window writes reach only a user-defined glyph (slots 56h-57h of the
    // 16x16 area), never the blank slot or the fixed glyphs.
    const bool user_slot = cg_window.high < kFontAnk16 && (cg_window.high & (kFontSlotSize - 1)) == 0 &&
                           ((cg_window.high >> 4) & 0x7E) == 0x56;
    if (!user_slot) cg_window.flags &= static_cast<uint8_t>(~kCgWindowUserGlyph);
}
