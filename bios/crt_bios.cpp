// The CRT half of INT 18h: text modes, display areas and cursor on the
// master GDC, character patterns and user characters in the CG ROM buffer,
// the display mode (24/31 kHz, 400/480 lines) and the graphics screen on the
// slave GDC, whose figures the GDC drawing engine draws.
//
// For a virtual-8086 guest the port traffic a real BIOS would make is queued
// for the replay stub instead, in the order a real BIOS would issue it, so
// the guest's I/O permission map sees it.
#include "bios/crt_bios.h"

#include <cstdlib>
#include <cstring>

#include "bios/bios.h"
#include "bios/bios_services.h"
#include "cpu/cpu.h"
#include "display/cgrom.h"
#include "display/crtc.h"
#include "display/display.h"
#include "display/font.h"
#include "display/gdc.h"
#include "display/gdc_draw.h"
#include "display/gdc_palette.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "core/pccore.h"

namespace {

// CRT work area (segment 0).
constexpr uint32_t kCursorBase = 0x053B;   // character row height - 1
// set_cursor_form indexes its table from bits 7 and 0 here, so this byte must be final before the
// cursor form is built.
constexpr uint32_t kCrtMode = 0x053C;      // bit 0 20 lines, 3 KCG access, 4, 6, 7 400-line text
constexpr uint32_t kCursorBlink = 0x053D;  // 20h blink; also the area count of AH = 0Fh
constexpr uint32_t kAreaTable = 0x053E;    // far pointer of the last area table
constexpr uint32_t kAreaFirst = 0x0547;
constexpr uint32_t kAreaStart = 0x0548;    // AH = 0Eh start word address
constexpr uint32_t kAreaLines = 0x054A;    // AH = 0Eh line word
constexpr uint32_t kGraphFlags = 0x054C;   // bits 0-6 hardware, bit 7 graphics shown
constexpr uint32_t kGraphMode = 0x054D;    // bits 0-1 last drawing mode, 2, 3, 7 256 colours
constexpr uint32_t kLastPattern = 0x054E;  // 8 bytes of the last drawing block
constexpr uint32_t kDisplayMode = 0x0597;  // bits 0-1 mode, bit 7 display-mode functions
constexpr uint32_t kSystemFlags = 0x045C;  // bit 6: 256-colour board

constexpr uint8_t kCrt20Lines = 0x01;
constexpr uint8_t kCrtKcg = 0x08;
constexpr uint8_t kCrt400Lines = 0x80;
constexpr uint8_t kMonitorDualScan = 0x10; // GDC monitor flags bit 4
constexpr uint8_t kTextFlagsCursor = 0x44;  // geometry + text redraw
constexpr uint8_t kTextFlagsCursorForm = 0x4C;

// {cursor base for 053Bh, CRTC registers 0, 1, 2}: 200-line 20/25 rows,
// 400-line 20/25 rows, then the 480-line set.
constexpr uint8_t kTextModes[7][4] = {
    {0x09, 0x1F, 0x08, 0x08}, {0x07, 0x00, 0x07, 0x08}, {0x13, 0x1E, 0x11, 0x10}, {0x0F, 0x00, 0x0F, 0x10},
    {0x17, 0x1C, 0x13, 0x10}, {0x12, 0x1F, 0x11, 0x10}, {0x0F, 0x00, 0x0F, 0x10},
};
// CSRFORM bytes 0 and 2 by (400-line, 20-line).
constexpr uint8_t kCursorForms[4][2] = {{0x07, 0x3B}, {0x09, 0x4B}, {0x0F, 0x7B}, {0x13, 0x9B}};
constexpr uint8_t kMasterSync[5][8] = {
    {0x10, 0x4E, 0x07, 0x25, 0x0D, 0x0F, 0xC8, 0x94}, {0x10, 0x4E, 0x07, 0x25, 0x07, 0x07, 0x90, 0x65},
    {0x10, 0x4E, 0x47, 0x0C, 0x07, 0x0D, 0x90, 0x89}, {0x10, 0x4E, 0x4B, 0x0C, 0x03, 0x06, 0xE0, 0x95},
    {0x10, 0x4E, 0x4B, 0x0C, 0x03, 0x0B, 0xDB, 0x95},
};
// The row number is the variable c of bios_crt_set_display_mode. Odd rows go with a pitch of 80
// and ext_mode bits 0-1 set, even rows with a pitch of 40 and those bits clear.
// bios_graph_set_area keeps to the same pairing.
constexpr uint8_t kSlaveSync[6][8] = {
    {0x02, 0x26, 0x03, 0x11, 0x86, 0x0F, 0xC8, 0x94}, {0x02, 0x4E, 0x4B, 0x0C, 0x83, 0x06, 0xE0, 0x95},
    {0x02, 0x26, 0x03, 0x11, 0x83, 0x07, 0x90, 0x65}, {0x02, 0x4E, 0x07, 0x25, 0x87, 0x07, 0x90, 0x65},
    {0x02, 0x26, 0x41, 0x0C, 0x83, 0x0D, 0x90, 0x89}, {0x02, 0x4E, 0x47, 0x0C, 0x87, 0x0D, 0x90, 0x89},
};

uint8_t &work(uint32_t address) {
    return main_memory[address];
}

uint8_t *master() {
    return gdc.unit[kGdcMaster].para;
}

uint8_t *slave() {
    return gdc.unit[kGdcSlave].para;
}

// Writes a GDC parameter word low byte first, one byte at a time, so the target need not be
// aligned.
void store16(uint8_t *p, uint16_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

uint16_t load16(const uint8_t *p) {
    return uint16_t(p[0] | (p[1] << 8));
}

// Adding 4 to the register number selects the high byte, as in the x86 register encoding. The
// result is a reference, so assigning to it changes the guest's AH.
uint8_t &ah() {
    return cpu_reg8(REG_EAX | 4);
}
uint8_t &al() {
    return cpu_reg8(REG_EAX);
}
uint8_t &bh() {
    return cpu_reg8(REG_EBX | 4);
}
// Returned by value, unlike ah(), al() and bh(): the functions here take CH, BX, CX and DX as
// input and do not answer through these readers.
uint8_t ch() {
    return cpu_reg8(REG_ECX | 4);
}
uint16_t bx() {
    return cpu_reg16(REG_EBX);
}
uint16_t cx() {
    return cpu_reg16(REG_ECX);
}
uint16_t dx() {
    return cpu_reg16(REG_EDX);
}

void request_screen_update() {
    frame_control.screen_update |= kScreenUpdateFull;
}

// Picks the form from the work area's mode byte: 81h (400 lines, 20 rows) gives index 1 * 2 + 1 =
// 3. Byte 0 is written without bit 7, the bit cursor_show sets, so the cursor stays hidden until
// AH = 11h asks for it.
void set_cursor_form(uint8_t blink) {
    const uint8_t mode = work(kCrtMode);
    const uint8_t *form = kCursorForms[(mode >> 7) * 2 + (mode & kCrt20Lines)];
    uint8_t *csrform = master() + kGdcParaCsrform;
    csrform[0] = form[0];
    csrform[1] = blink;
    csrform[2] = form[1];
}

// Takes only entries 1-3 of a kTextModes row. Entry 0, the cursor base, is left to the caller,
// which stores it in 053Bh or in CSRFORM.
void set_crtc_lines(const uint8_t *entry) {
    crtc_regs.reg[kCrtcPl] = entry[1];
    crtc_regs.reg[kCrtcBl] = entry[2];
    crtc_regs.reg[kCrtcCl] = entry[3];
    crtc_regs.reg[kCrtcSsl] = 0;
}

// Text display on (0Ch) and off (0Dh): master GDC START / STOP.
void text_display(bool on) {
    const bool shown = gdc_screen.text_update & kGdcUpdateDisplayOn;
    // For a virtual-8086 guest the display flag is left alone here; the queued OUT changes it when
    // the replay stub executes it. Setting the flag here as well would bypass the guest's I/O
    // permission map.
    if (biosioemu_active()) {
        if (shown != on) request_screen_update();
        biosioemu_queue_out_first(0x62, on ? 0x0D : 0x0C);
        return;
    }
    // Repeating the current state costs no redraw.
    if (shown == on) return;
    gdc_screen.text_update = on ? uint8_t(gdc_screen.text_update | kGdcUpdateDisplayOn)
                                : uint8_t(gdc_screen.text_update & ~kGdcUpdateDisplayOn);
    request_screen_update();
}

void graph_display(bool on) {
    gdc_flush_fifo(kGdcSlave);
    const bool shown = gdc_screen.graph_update & kGdcUpdateDisplayOn;
    if (biosioemu_active()) {
        if (shown != on) request_screen_update();
        biosioemu_queue_out_first(0xA2, on ? 0x0D : 0x0C);
    } else if (shown != on) {
        gdc_screen.graph_update = on ? uint8_t(gdc_screen.graph_update | kGdcUpdateDisplayOn)
                                     : uint8_t(gdc_screen.graph_update & ~kGdcUpdateDisplayOn);
        request_screen_update();
    }
    // The work-area bit is plain memory, not port traffic, so it is updated at once on both paths,
    // even when the display state did not change.
    work(kGraphFlags) = on ? uint8_t(work(kGraphFlags) | 0x80) : uint8_t(work(kGraphFlags) & 0x7F);
}

// ---- Text functions -------------------------------------------------------------

// AH = 0Eh: one display area from DX over the whole screen.
void single_area() {
    // The FIFO is emptied before the parameters are written directly, so nothing left in it can be
    // applied over them afterwards.
    gdc_flush_fifo(kGdcMaster);
    uint8_t *pram = master() + kGdcParaPram;
    // Clears areas 1-3, which leaves area 0 as the only one with a line count.
    std::memset(pram + 4, 0, 12);
    // DX is a byte offset into text VRAM while the GDC counts words: DX = 00A0h gives start 0050h.
    // The shift by 9 below is the high byte of the same halved value.
    const uint16_t start = uint16_t(dx() >> 1);
    memory_store16(&work(kAreaStart), start);
    pram[0] = uint8_t(start);
    pram[1] = uint8_t(dx() >> 9);
    // The line count sits above the low four bits of the parameter word: 400 * 16 = 1900h and 200
    // * 16 = 0C80h.
    const uint16_t lines = (work(kCrtMode) & kCrt400Lines) ? 0x1900 : 0x0C80;
    memory_store16(&work(kAreaLines), lines);
    store16(pram + 2, lines);
    gdc_screen.text_update |= kGdcUpdateRedrawAll;
}

// AH = 0Fh: DL areas from index DH, from the table at BX:CX ({start, rows}).
void several_areas() {
    gdc_flush_fifo(kGdcMaster);
    memory_store16(&work(kAreaTable), cx());
    memory_store16(&work(kAreaTable + 2), bx());
    const uint8_t first = cpu_reg8(REG_EDX | 4);
    const uint8_t count = cpu_reg8(REG_EDX);
    work(kAreaFirst) = first;
    work(kCursorBlink) = count;
    const uint8_t mode = work(kCrtMode);
    // Turns a row count into the line word, lines per row times 16. With display-mode functions
    // the row height comes from 053Bh: 0Fh gives 15 * 16 + 16 = 256, so 25 rows make 1900h, the
    // same word single_area stores for 400 lines.
    const uint32_t factor = (work(kDisplayMode) & 0x80) ? work(kCursorBase) * 16u + 16
                                                         : ((mode & kCrt20Lines) ? 256u : 128u) << (mode >> 7);
    uint8_t *pram = master() + kGdcParaPram;
    // The table is read from its first entry while the areas start at DH, and the parameter RAM
    // holds four of them. DH = 2 with DL = 3 fills areas 2 and 3 from entries 0 and 1 and drops
    // the third. DH of 4 or more, or DL = 0, writes no area, though the work area still records
    // both values.
    for (uint32_t i = first, k = 0; k < count && i < 4; i++, k++) {
        // The offset is cut to 16 bits, so a table that crosses the end of the segment continues
        // at its start.
        const uint16_t w1 = memory_segoff_read16(bx(), uint16_t(cx() + 4 * k));
        const uint16_t w2 = memory_segoff_read16(bx(), uint16_t(cx() + 4 * k + 2));
        pram[4 * i] = uint8_t(w1 >> 1);
        pram[4 * i + 1] = uint8_t(w1 >> 9);
        store16(pram + 4 * i + 2, uint16_t(w2 * factor));
    }
    gdc_screen.text_update |= kGdcUpdateRedrawAll;
    request_screen_update();
}

// Only bit 0 of AL counts. Since set_cursor_form rewrites CSRFORM byte 0 without the display bit,
// a visible cursor has to be shown again with AH = 11h.
void cursor_blink() {
    gdc_flush_fifo(kGdcMaster);
    work(kCrtMode) &= 0xBF;
    work(kCursorBlink) = uint8_t((al() & 1) * 0x20);
    set_cursor_form(work(kCursorBlink));
    gdc_screen.text_update |= kTextFlagsCursorForm;
}

// Rebuilds CSRFORM byte 0 from the row height in 053Bh plus bit 7 for a visible cursor. The redraw
// is requested only if the byte really changes, so guests may call this repeatedly at no cost.
void cursor_show(bool on) {
    gdc_flush_fifo(kGdcMaster);
    const uint8_t form = on ? uint8_t(work(kCursorBase) | 0x80) : work(kCursorBase);
    uint8_t &csrform0 = master()[kGdcParaCsrform];
    if (csrform0 != form) {
        csrform0 = form;
        gdc_screen.text_update |= kTextFlagsCursor;
    }
}

void cursor_position() {
    gdc_flush_fifo(kGdcMaster);
    uint8_t *csrw = master() + kGdcParaCsrw;
    const uint16_t address = uint16_t(dx() >> 1);
    // The compare covers the 16-bit word address only; an unmoved cursor requests no redraw. The
    // third CSRW byte is not touched by this function.
    if (load16(csrw) == address) return;
    csrw[0] = uint8_t(address);
    csrw[1] = uint8_t(dx() >> 9);
    gdc_screen.text_update |= kGdcUpdateTiming;
}

// The 16x16 cell of a JIS code word (low byte second byte, high byte first).
uint32_t kanji_cell(uint16_t code) {
    // The second byte selects a 1000h block and the first byte, less 20h, a 16-byte slot in it;
    // adding 600h before the mask is that subtraction modulo 80h. Code 3021h gives 21h * 1000h +
    // 100h = 21100h.
    return (code & 0x7Fu) * 0x1000u + (((code >> 4) + 0x600u) & 0x7F0u);
}

// AH = 1Ah: a user character (first byte 76h or 77h) from BX:CX + 2.
void define_user_character() {
    const uint16_t code = dx();
    // Bit 15 is ignored in this test. All other codes return before the font is touched, so a
    // guest cannot overwrite the fixed characters through this call.
    if ((code & 0x7E00) != 0x7600) return;
    // For the codes let through above, the narrower mask 570h gives the same slot as kanji_cell:
    // first byte 76h yields 560h and 77h yields 570h.
    const uint32_t cell = (code & 0x7Fu) * 0x1000u + (((code >> 4) + 0x600u) & 0x570u);
    uint8_t pattern[32];
    // The two bytes skipped are the size word that bios_crt_load_font_pattern puts in front of a
    // pattern, so a buffer filled by AH = 14h can be handed back unchanged.
    memory_segoff_read_block(bx(), uint16_t(cx() + 2), pattern, sizeof pattern);
    for (uint32_t row = 0; row < 16; row++) {
        font_rom[cell + row] = pattern[2 * row];
        font_rom[cell + kFontRightHalf + row] = pattern[2 * row + 1];
    }
    cg_window.flags |= kCgWindowWritten;
}

// Keeps bit 3 of 053Ch and bit 5 of mode1 in step, the same pairing bios_crt_set_mode uses. Values
// of AL other than 0 and 1 change nothing.
void kcg_access_mode() {
    if (al() == 1) {
        work(kCrtMode) |= kCrtKcg;
        gdc.mode1 |= 0x20;
    } else if (al() == 0) {
        work(kCrtMode) &= uint8_t(~kCrtKcg);
        gdc.mode1 &= uint8_t(~0x20);
    } else {
        return;
    }
    gdc_update_kac_mode();
}

void display_mode() {
    if (!(work(kDisplayMode) & 0x80)) return;
    gdc_flush_fifo(kGdcMaster);
    gdc_flush_fifo(kGdcSlave);
    // AH becomes 5 when the mode was set and 0 when it was refused; AL and BH then carry 0 for
    // success or 1 for failure. When bit 7 of 0597h is clear the registers come back untouched.
    ah() = bios_crt_set_display_mode(al(), bh());
    const uint8_t answer = ah() == 5 ? 0 : 1;
    al() = answer;
    bh() = answer;
}

void display_mode_sense() {
    if (!(work(kDisplayMode) & 0x80)) return;
    al() = uint8_t(0x08 | ((gdc.monitor_flags & kMonitorDualScan) ? 0x04 : 0));
    const uint8_t mode = work(kCrtMode);
    // Rebuilds BH in the layout AH = 30h takes: bit 0 is the inverse of the 20-line flag, bit 1
    // comes from mode bit 4, bits 4-5 from 0597h. After a successful call with BH = 31h this
    // returns 31h again.
    bh() = uint8_t(((mode & kCrt20Lines) ^ 1) | (((mode >> 4) & 1) << 1) | ((work(kDisplayMode) & 3) << 4));
}

// ---- Graphics functions ------------------------------------------------------------

void palette() {
    uint8_t bytes[4];
    memory_segoff_read_block(cpu_state.sreg[SEG_DS], uint16_t(bx() + 4), bytes, sizeof bytes);
    // Each byte holds two palette entries, starting from the top pair: byte 0 sets entry 6 from
    // its high nibble and 7 from its low one, byte 3 sets entries 0 and 1. A first byte of 12h
    // gives entry 6 = 1 and entry 7 = 2.
    for (int i = 0; i < 4; i++) {
        gdc_set_digital_palette(6 - 2 * i, uint8_t(bytes[i] >> 4));
        gdc_set_digital_palette(7 - 2 * i, uint8_t(bytes[i] & 0x0F));
    }
}

// Replaces only the first SYNC byte of the slave, and records the inverse of CH bit 4 in bit 3 of
// 054Dh. Nothing happens while bit 0 of 054Ch is set.
void graph_write_mode() {
    if (work(kGraphFlags) & 0x01) return;
    gdc_screen.graph_update |= kGdcUpdateTiming;
    slave()[kGdcParaSync] = ch();
    if (ch() & 0x10)
        work(kGraphMode) &= 0xF7;
    else
        work(kGraphMode) |= 0x08;
}

void colour256_mode() {
    // Needs both the 256-colour board flag and display mode 2 in 0597h; otherwise the call is
    // ignored.
    if (!(work(kSystemFlags) & 0x40) || (work(kDisplayMode) & 3) != 2) return;
    if (ch() == 1) {
        gdc_set_256colour_mode(true);
        work(kGraphMode) |= 0x80;
    } else if (ch() == 0) {
        gdc_set_256colour_mode(false);
        work(kGraphMode) &= 0x7F;
        work(kGraphMode) |= 0x04;
    } else {
        work(kGraphMode) |= 0x04;
    }
}

// The 42-byte drawing block at DS:BX.
struct DrawBlock {
    uint8_t b[42];
    uint16_t word(int offset) const { return load16(b + offset); }
};

// One figure on the planes CH selects: the three colour planes (each set or
// cleared by the block's plane bits) or a single plane in the block's mode.
struct DrawTarget {
    uint32_t address; // word address with the dot address in bits 20-23
    uint8_t ch;
    const DrawBlock *block;
    uint32_t last_address = 0;
    uint8_t last_mode = 0;

    template <typename Draw> void draw(Draw figure) {
        // Both plane bits of CH set means all three planes, each drawn once: mode 3 where the
        // block's plane bit is 1, mode 2 where it is 0. The three runs share one figure, so only
        // address and mode differ.
        if ((ch & 0x30) == 0x30) {
            const uint8_t planes = block->b[0];
            run(figure, address + 0x4000, uint8_t((planes & 1) | 2));
            run(figure, address + 0x8000, (planes & 2) ? 3 : 2);
            run(figure, address + 0xC000, (planes & 4) ? 3 : 2);
        } else {
            // CH bits 4-5 step through the planes 4000h words apart: 00h draws at 4000h, 10h at
            // 8000h, 20h at C000h.
            run(figure, address + 0x4000 + (ch & 0x30) * 1024u, block->b[2] & 3);
        }
    }
    template <typename Draw> void run(Draw figure, uint32_t a, uint8_t mode) {
        // The address and mode of the latest run are kept for finish_figure, so after a
        // three-plane draw they describe the plane at C000h.
        figure(a, mode);
        last_address = a;
        last_mode = mode;
    }
};

uint32_t draw_address(uint16_t x, uint16_t y1, uint8_t ch) {
    // CH bits 6-7 equal to 01 select the lower 200 lines. 200 * 40 = 1F40h words, the display
    // start bios_graph_set_area gives that area. With CH = 40h, x = 35 and y = 10 the word address
    // is 210 * 40 + 2 = 8402 and the dot address 3.
    const uint32_t y = y1 + ((ch & 0xC0) == 0x40 ? 200u : 0u);
    return y * 40 + (x >> 4) + (uint32_t(x & 15) << 20);
}

void read_block(DrawBlock &block) {
    memory_segoff_read_block(cpu_state.sreg[SEG_DS], bx(), block.b, sizeof block.b);
}

// What every figure leaves in the slave: the cursor at the last start
// address, the figure parameters reset with the direction kept, and the last
// drawing mode (also in 054Dh bits 0-1).
void finish_figure(const DrawTarget &target, uint8_t direction) {
    uint8_t *p = slave();
    p[kGdcParaCsrw] = uint8_t(target.last_address);
    p[kGdcParaCsrw + 1] = uint8_t(target.last_address >> 8);
    // Of the third byte, bits 0-1 are the top of the word address and bits 4-7 the dot address;
    // the mask drops the two bits between them.
    p[kGdcParaCsrw + 2] = uint8_t((target.last_address >> 16) & 0xF3);
    // The reset overwrites the direction byte as well, so the direction must be stored after it.
    gdc_reset_figure_params(p + kGdcParaFigs);
    p[kGdcParaFigs] = direction;
    p[kGdcParaWdatCommand] = uint8_t((p[kGdcParaWdatCommand] & ~3) | target.last_mode);
    work(kGraphMode) = uint8_t((work(kGraphMode) & ~3) | target.last_mode);
}

void set_figs(uint8_t *figs, uint8_t flags, uint16_t dc, uint16_t d, uint16_t d2, uint16_t d1, uint16_t dm) {
    figs[0] = flags;
    store16(figs + 1, dc);
    store16(figs + 3, d);
    store16(figs + 5, d2);
    store16(figs + 7, d1);
    store16(figs + 9, dm);
}

// AH = 47h, 48h: line, box, circle or arc.
void draw_figure() {
    gdc_flush_fifo(kGdcSlave);
    DrawBlock block;
    read_block(block);
    const uint16_t x1 = block.word(0x08), y1 = block.word(0x0A);
    const uint16_t x2 = block.word(0x16), y2 = block.word(0x18);
    // Mirrors the whole 16-bit pattern word, because the drawing engine takes it in the opposite
    // bit order: bytes 01h, 00h (word 0001h) become 8000h.
    const uint16_t pattern = uint16_t((bios_bit_reverse[block.b[0x20]] << 8) | bios_bit_reverse[block.b[0x21]]);
    const uint8_t type = block.b[0x28];
    uint8_t figs[kGdcFigsSize];
    // Starts from the default parameters; an unknown type keeps them and leaves the figure pointer
    // null, so nothing is drawn below.
    gdc_reset_figure_params(figs);
    void (*figure)(uint32_t, const uint8_t *, uint16_t, uint8_t) = nullptr;
    if (type == 1) {
        gdc_vector_setup(figs, int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2));
        figure = gdc_draw_line;
    } else if (type == 3 || type == 4) {
        // A whole octant starts at dot 0; only an arc names its first dot.
        const uint16_t radius = uint16_t(block.word(0x1C) - 1);
        // The block gives the radius and the parameters want one less: radius 100 stores D = 99
        // and D2 = 49.
        set_figs(figs, uint8_t((block.b[3] & 7) | 0x20), block.word(0x0C), radius, uint16_t(radius >> 1), 0x3FFF,
                 type == 4 ? block.word(0x1A) : 0);
        figure = gdc_draw_circle;
    } else if (type == 2) {
        // Bit 0 of the direction tells upright boxes from slanted ones. For a slanted box the
        // corner distance is split along the two diagonals: dx = 30 and dy = 10 in direction 1
        // give sides 20 and 10, as 20 + 10 = 30 and 20 - 10 = 10. The difference may be negative,
        // hence the 14-bit mask: dx = 10 and dy = 30 give -10, stored as 3FF6h.
        const uint8_t direction = uint8_t((block.b[3] & 7) | 0x40);
        const int dx = std::abs(int(x2) - int(x1)), dy = std::abs(int(y2) - int(y1));
        int first = dx, second = dy;
        switch (direction & 3) {
        case 1: first = (dx + dy) / 2, second = ((dx - dy) / 2) & 0x3FFF; break;
        case 2: first = dy, second = dx; break;
        case 3: first = (dx + dy) / 2, second = ((dy - dx) / 2) & 0x3FFF; break;
        default: break;
        }
        set_figs(figs, direction, 3, uint16_t(second), uint16_t(first), 0xFFFF, uint16_t(second));
        figure = gdc_draw_rectangle;
    }
    DrawTarget target{draw_address(x1, y1, ch()), ch(), &block};
    // With no figure chosen, last_address and last_mode stay 0, and finish_figure still runs with
    // them.
    if (figure) target.draw([&](uint32_t a, uint8_t mode) { figure(a, figs, pattern, mode); });
    // The work area keeps the pattern as the guest gave it; the slave's parameter gets the
    // mirrored form used for drawing.
    memory_store16(&work(kLastPattern), block.word(0x20));
    store16(slave() + kGdcParaPattern, pattern);
    finish_figure(target, figs[0]);
}

// AH = 45h: a bit pattern of word 0Ch dots from DS:word 0Eh, 8 dots a run.
void draw_bit_pattern() {
    gdc_flush_fifo(kGdcSlave);
    DrawBlock block;
    read_block(block);
    const uint16_t y = block.word(0x0A);
    uint16_t x = block.word(0x08);
    uint16_t source = block.word(0x0E);
    uint8_t figs[kGdcFigsSize];
    gdc_reset_figure_params(figs);
    DrawTarget target{0, ch(), &block};
    // Each run is a horizontal line of up to 8 dots with its own address. Ten dots make a run of 8
    // and one of 2; a count of 0 draws nothing.
    for (uint32_t remain = block.word(0x0C); remain > 0;) {
        const uint32_t run = remain < 8 ? remain : 8;
        uint8_t bits = bios_bit_reverse[memory_segoff_read8(cpu_state.sreg[SEG_DS], source++)];
        // After the mirroring the first dot is bit 0, so a short last run keeps its low bits: 2
        // dots leave the mask 03h.
        if (run < 8) bits &= uint8_t((1u << run) - 1);
        gdc_vector_setup(figs, x, y, int(x + run - 1), y);
        target.address = draw_address(x, y, ch());
        // Multiplying by 101h copies the byte into both halves of the 16-bit line pattern.
        target.draw([&](uint32_t a, uint8_t mode) { gdc_draw_line(a, figs, uint16_t(bits * 0x101), mode); });
        x = uint16_t(x + 8);
        remain -= run;
    }
    finish_figure(target, figs[0]);
}

// AH = 49h: the 8x8 graphic character at block offset 20h.
void draw_graphic_character() {
    gdc_flush_fifo(kGdcSlave);
    DrawBlock block;
    read_block(block);
    // As with the line pattern, 054Eh receives the guest's bytes and the slave's GCHR parameters
    // the mirrored ones.
    std::memcpy(&work(kLastPattern), block.b + 0x20, 8);
    uint8_t *gchr = slave() + kGdcParaGchr;
    for (int i = 0; i < 8; i++) gchr[i] = bios_bit_reverse[block.b[0x20 + i]];
    const uint8_t direction = uint8_t((block.b[3] & 7) | 0x10);
    uint16_t dc = uint16_t((block.word(0x1E) - 1) & 0x3FFF), d = block.word(0x0C);
    // A zero in word 0Ch selects the plain 8x8 size and discards word 1Eh too. Otherwise word 1Eh
    // is stored less one: 16 becomes DC = 15.
    if (d == 0) dc = d = 7;
    uint8_t figs[kGdcFigsSize];
    gdc_reset_figure_params(figs);
    figs[0] = direction;
    store16(figs + 1, dc);
    store16(figs + 3, d);
    DrawTarget target{draw_address(block.word(0x08), block.word(0x0A), ch()), ch(), &block};
    target.draw([&](uint32_t a, uint8_t mode) { gdc_draw_gchar(a, figs, gchr, mode); });
    finish_figure(target, direction);
}

} // namespace

// Entry i is i with its eight bits in reverse order. The macros nest so that the lowest two index
// bits choose the highest two result bits: entry 1 is 80h, entry 2 is 40h, entry 6 is 60h.
const uint8_t bios_bit_reverse[256] = {
#define R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define R4(n) R2(n), R2(n + 2 * 16), R2(n + 1 * 16), R2(n + 3 * 16)
#define R6(n) R4(n), R4(n + 2 * 4), R4(n + 1 * 4), R4(n + 3 * 4)
    R6(0), R6(2), R6(1), R6(3)
#undef R6
#undef R4
#undef R2
};

void bios_crt_set_mode(uint8_t mode) {
    gdc_flush_fifo(kGdcMaster);
    // Clears mode1 bits 0, 2, 3 and 5, exactly the ones rebuilt below from the DIP switch and the
    // mode byte; the others keep their state.
    gdc.mode1 &= 0xD2;
    work(kCrtMode) = mode;
    int pair = 0;
    if (!(pccore.dip_sw[0] & 0x01)) { // 400-line monitor
        work(kCrtMode) = uint8_t(mode | kCrt400Lines);
        gdc.mode1 |= 0x08;
        pair = 2;
    }
    if (mode & 0x0E)
        gdc.mode1 |= uint8_t(((mode >> 2) & 1) | (((mode >> 1) & 1) << 2) | (((mode >> 3) & 1) << 5));
    // The table lists 20 rows before 25, so a set mode bit 0 takes the first of the pair: mode 5
    // on a 400-line monitor uses row 2.
    const uint8_t *entry = kTextModes[pair + ((mode & 1) ? 0 : 1)];
    work(kCursorBase) = entry[0];
    set_crtc_lines(entry);
    gdc_update_kac_mode();
    work(kCrtMode) &= 0xBF;
    work(kCursorBlink) = 0;
    // Must come after 053Ch has its 400-line bit, since the form is looked up from that byte.
    set_cursor_form(0);
    gdc_screen.text_update |= kTextFlagsCursorForm;
}

uint8_t bios_crt_set_display_mode(uint8_t al, uint8_t bh) {
    // AL must be 8-15, and BH may not use bits 2, 3, 6 and 7 nor have both low bits set. Refusals
    // here and below come before any state is changed.
    if (al < 8 || al > 15 || (bh & 0xCC) || (bh & 3) == 3) return 0;
    uint8_t &graph_mode = work(kGraphMode);
    const uint8_t graph_flags = work(kGraphFlags);
    int c, d, master_set;
    if ((bh & 0x30) == 0x30) { // 480 lines
        graph_mode |= 0x80;
        gdc.colour_mode |= kGdcColourJoined;
        c = 1;
        d = 4;
        master_set = (bh & 3) + 3;
    } else {
        if (bh & 2) return 0;
        c = 4;
        d = 2;
        int e = 2;
        if (!(al & 4)) {
            // At 24 kHz bit 6 of 054Ch decides: set gives c = d = 2 and e = 1, clear gives 0 for
            // all three. With AL bit 2 set the 31 kHz values above stand.
            c = d = (graph_flags & 0x40) >> 5;
            e = (graph_flags >> 6) & 1;
        }
        // BH of 20h or more with bit 2 of 054Dh set moves to the odd slave row, which brings the
        // pitch of 80 below. In the other case the 256-colour bit and the joined planes are
        // switched off.
        if (bh >= 0x20 && (graph_mode & 0x04)) {
            c |= 1;
        } else {
            graph_mode &= 0x7F;
            if (biosioemu_active())
                biosioemu_queue_out_first(0x6A, 0x68);
            else
                gdc.colour_mode &= ~kGdcColourJoined;
        }
        master_set = e;
    }
    gdc.monitor_flags = (al & 4) ? uint8_t(gdc.monitor_flags | kGdcMonitor31kHz)
                                 : uint8_t(gdc.monitor_flags & ~kGdcMonitor31kHz);
    std::memcpy(master() + kGdcParaSync, kMasterSync[master_set], 8);
    std::memset(master() + kGdcParaPram, 0, 4);
    master()[kGdcParaPitch] = 80;
    // BH bit 0 picks 25 rows. AL = 0Ch with BH = 21h gives d = 2 and so row 3; its base 0Fh makes
    // CSRFORM byte 2 equal 0Fh * 8 + 3 = 7Bh, the value kCursorForms holds for that mode.
    const uint8_t *entry = kTextModes[(bh & 3) + d];
    uint8_t *csrform = master() + kGdcParaCsrform;
    csrform[0] = entry[0];
    csrform[1] = 0;
    csrform[2] = uint8_t(entry[0] * 8 + 3);
    set_crtc_lines(entry);
    crtc_regs.reg[kCrtcSur] = 1;
    crtc_regs.reg[kCrtcSdr] = 0;
    std::memcpy(slave() + kGdcParaSync, kSlaveSync[c], 8);
    std::memset(slave() + kGdcParaPram, 0, 4);

    const uint8_t pitch = (c & 1) ? 80 : 40;
    if (biosioemu_active()) {
        // The pitch command goes to A2h before its parameter goes to A0h. Entries queued this way
        // replay in call order, so these two calls must not be swapped.
        biosioemu_queue_out_first(0xA2, 0x47);
        biosioemu_queue_out_first(0xA0, pitch);
    } else {
        slave()[kGdcParaPitch] = pitch;
    }
    if (c & 1) {
        gdc.ext_mode |= 0x03;
        graph_mode |= 0x04;
        // Has to follow the clearing of the parameter RAM above. The area start stored next covers
        // bytes 0 and 1 only and leaves this byte alone.
        slave()[kGdcParaPram + 3] = 0x40;
    } else {
        gdc.ext_mode &= uint8_t(~0x03);
        graph_mode &= 0xFB;
    }
    // Area 1 is the second 200 lines: 1F40h = 200 * 40 words.
    if ((bh & 0x30) == 0x10) store16(slave() + kGdcParaPram, 0x1F40);
    // A 200-line area on a 400-line screen shows every raster row twice: mode1 bit 4 and the
    // slave's CSRFORM must agree on this.
    const bool line_doubled = bh < 0x20 && (graph_flags & 0x40);
    gdc.mode1 = line_doubled ? uint8_t(gdc.mode1 | 0x10) : uint8_t(gdc.mode1 & ~0x10);
    slave()[kGdcParaCsrform] = line_doubled ? 1 : 0;

    if (biosioemu_active()) {
        biosioemu_queue_out_first(0x6A, uint8_t((gdc.monitor_flags & kGdcMonitorMode) | 0x40));
        biosioemu_queue_out_first(0x6A, uint8_t((gdc.ext_mode & 1) | 0x82));
        // The same stop as text_display(false), so on this path the guest has to turn the text on
        // again itself.
        biosioemu_queue_out_first(0x62, 0x0C);
    } else {
        request_screen_update();
        gdc_screen.graph_update |= kGdcUpdateTiming;
        gdc_screen.text_update = uint8_t((gdc_screen.text_update & 0x3F) | kGdcUpdateTiming);
    }
    gdc_screen.text_update |= kGdcUpdateRedrawAll;
    gdc_screen.graph_update |= kGdcUpdateRedrawAll;

    uint8_t &display_mode = work(kDisplayMode);
    display_mode = uint8_t((display_mode & 0xFC) | ((bh >> 4) & 0x0F));
    // Bit 0 of 053Ch is the inverse of BH bit 0, and bit 4 is rebuilt from BH bit 1. With 053Ch =
    // 81h, BH = 31h stores 80h: 25 rows, the 400-line bit kept.
    uint8_t crt_mode = uint8_t(((bh & 1) | (work(kCrtMode) & 0xEE)) ^ 1);
    if (bh & 2) crt_mode |= 0x10;
    work(kCrtMode) = crt_mode;
    return 5;
}

void bios_graph_set_area(uint8_t ch) {
    gdc_flush_fifo(kGdcMaster);
    gdc_flush_fifo(kGdcSlave);
    static constexpr uint8_t kArea[4] = {3, 1, 0, 2};
    // Maps CH bits 6-7 to the area number of 0597h: 00h to 3, 40h to 1, 80h to 0, C0h to 2.
    uint8_t b = kArea[ch >> 6];
    const uint8_t d = (gdc.monitor_flags & kMonitorDualScan) ? 4 : 0;
    uint8_t &display_mode = work(kDisplayMode);
    uint8_t &graph_mode = work(kGraphMode);
    const uint8_t graph_flags = work(kGraphFlags);
    // Entering or leaving the 480-line mode changes the timing of both GDCs, so it goes through
    // the full mode set. The low 1 in BH asks for 25 rows: CH = 00h becomes BH = 31h.
    if ((display_mode & 0x80) && ((display_mode & 3) == 3 || ch < 0x40)) {
        bios_crt_set_display_mode(uint8_t(d | 8), uint8_t(b * 16 + 1));
    } else {
        uint8_t *p = slave();
        std::memset(p + kGdcParaPram, 0, 4);
        if ((ch >> 6) == 3) {
            // The timing is reloaded only if the pitch really changes: bit 2 of 054Dh tells that
            // 80 is already in use, and bit 5 must allow it. The branch for the smaller areas
            // undoes this only when bit 2 is set.
            if ((graph_mode & 0x24) == 0x20) {
                gdc.ext_mode |= 0x03;
                gdc_screen.graph_update |= kGdcUpdateTiming;
                std::memcpy(p + kGdcParaSync, kSlaveSync[3], 8);
                p[kGdcParaPitch] = 80;
                graph_mode |= 0x0C;
            }
        } else {
            if ((graph_mode & 0x24) == 0x24) {
                gdc.ext_mode &= uint8_t(~0x03);
                std::memcpy(p + kGdcParaSync, kSlaveSync[d ? 4 : (graph_flags >> 5) & 2], 8);
                gdc_screen.graph_update |= kGdcUpdateTiming;
                p[kGdcParaPitch] = 40;
                graph_mode = uint8_t((graph_mode & 0xF3) | 0x08);
            }
            if ((ch >> 6) != 2) store16(p + kGdcParaPram, 0x1F40);
        }
        // The parameter RAM was cleared above, so the bit that goes with the pitch of 80 is put
        // back here.
        if (graph_mode & 0x04) p[kGdcParaPram + 3] = 0x40;
        const bool line_doubled = b != 2 && (graph_flags & 0x40);
        if (biosioemu_active()) {
            // Mode flip-flop 4 and the slave's CSRFORM (line count per
            // raster row) as the ports would set them.
            const uint8_t sequence[5][2] = {{0x68, uint8_t(line_doubled ? 0x09 : 0x08)},
                                            {0xA2, 0x4B},
                                            {0xA0, uint8_t(line_doubled ? 0x41 : 0x40)},
                                            {0xA0, 0x00},
                                            {0xA0, 0x00}};
            // Each call files its entry below the earlier ones and the replay takes the top one
            // first, so the writes run in the order listed, the CSRFORM command ahead of its three
            // parameters.
            for (int i = 0; i < 5; i++) biosioemu_queue_out_first(sequence[i][0], sequence[i][1]);
        } else {
            gdc.mode1 = line_doubled ? uint8_t(gdc.mode1 | 0x10) : uint8_t(gdc.mode1 & ~0x10);
            p[kGdcParaCsrform] = line_doubled ? 1 : 0;
        }
        display_mode = uint8_t((display_mode & 0xFC) | b);
    }
    // CH below 40h ends here: its page and colour bits are not applied.
    if (b == 3) return;
    gdc_screen.display_page = (ch >> 4) & 1;
    // Colour or monochrome is mode flip-flop 1 bit 1 only. Bit 2 of flip-flop
    // 2 is the EGC's switch, which belongs to the guest's own 6Ah writes:
    // setting it here would leave the register, the VRAM handlers and the
    // next 6Ah write disagreeing.
    uint8_t e;
    if (ch & 0x20) {
        gdc.mode1 |= 0x02;
        // The value for port 68h: flip-flop 1 with its new state in bit 0, 3 to set and 2 to
        // clear.
        e = 3;
    } else {
        gdc.mode1 &= uint8_t(~0x02);
        e = 2;
    }
    if (biosioemu_active()) biosioemu_queue_out_first(0x68, e);
    gdc_screen.graph_update |= kGdcUpdateRedrawAll;
    request_screen_update();
}

uint16_t bios_crt_load_font_pattern(uint16_t segment, uint16_t offset, uint16_t code) {
    const uint8_t high = uint8_t(code >> 8), low = uint8_t(code);
    uint8_t pattern[32];
    uint16_t size;
    uint32_t length;
    // A first byte of 00h asks for an 8x8 character and 80h for 8x16. In the size word the high
    // byte is the width and the low byte the height, both in units of 8 dots, so the pattern takes
    // 8 * high * low bytes: 0102h means 16, 0202h means 32.
    if (high == 0x00 || high == 0x80) {
        const uint32_t base = high ? kFontAnk16 : kFontAnk8;
        length = high ? 16 : 8;
        std::memcpy(pattern, font_rom + base + low * kFontSlotSize, length);
        size = high ? 0x0102 : 0x0101;
    } else if (high >= 0x29 && high <= 0x2B) {
        length = 16;
        std::memcpy(pattern, font_rom + kanji_cell(code), length);
        size = 0x0102;
    } else {
        const uint32_t cell = kanji_cell(code);
        length = 32;
        for (uint32_t row = 0; row < 16; row++) {
            pattern[2 * row] = font_rom[cell + row];
            // Left and right halves are interleaved row by row, the reverse of what
            // define_user_character does.
            pattern[2 * row + 1] = font_rom[cell + kFontRightHalf + row];
        }
        size = 0x0202;
    }
    memory_segoff_write16(segment, offset, size);
    memory_segoff_write_block(segment, uint16_t(offset + 2), pattern, length);
    return size;
}

void bios_graph_display_on() {
    graph_display(true);
}

void bios_graph_display_off() {
    graph_display(false);
}

// Only ever turns the text display on; it neither switches anything off nor touches the graphics
// screen. A display already on is left without a redraw.
void bios_graph_on_off() {
    if (gdc_screen.text_update & kGdcUpdateDisplayOn) return;
    gdc_screen.text_update |= kGdcUpdateDisplayOn;
    request_screen_update();
}

void bios_int18() {
    const uint8_t function = ah();
    // The keyboard half sees each function first, and the switch below runs only for those it does
    // not claim. A function unknown to both falls through without effect here.
    if (bios_int18_keyboard(function)) return;
    switch (function) {
    case 0x0A: bios_crt_set_mode(al()); break;
    case 0x0B: al() = work(kCrtMode); break;
    case 0x0C: text_display(true); break;
    case 0x0D: text_display(false); break;
    case 0x0E: single_area(); break;
    case 0x0F: several_areas(); break;
    case 0x10: cursor_blink(); break;
    case 0x11: cursor_show(true); break;
    case 0x12: cursor_show(false); break;
    case 0x13: cursor_position(); break;
    case 0x14: bios_crt_load_font_pattern(bx(), cx(), dx()); break;
    // DL is the character and DH the attribute; the character's high byte is therefore 0.
    case 0x16: bios_clear_text_vram(cpu_reg8(REG_EDX), cpu_reg8(REG_EDX | 4)); break;
    case 0x17: iocore_out8(0x37, 0x06); break; // beep on
    case 0x18: iocore_out8(0x37, 0x07); break; // beep off
    case 0x1A: define_user_character(); break;
    case 0x1B: kcg_access_mode(); break;
    case 0x30: display_mode(); break;
    case 0x31: display_mode_sense(); break;
    case 0x40: graph_display(true); break;
    case 0x41: graph_display(false); break;
    case 0x42: bios_graph_set_area(ch()); break;
    case 0x43: palette(); break;
    case 0x45: draw_bit_pattern(); break;
    case 0x47:
    // Both numbers share one body, because the block's type byte at 28h, not AH, chooses the
    // figure.
    case 0x48: draw_figure(); break;
    case 0x49: draw_graphic_character(); break;
    case 0x4A: graph_write_mode(); break;
    case 0x4D: colour256_mode(); break;
    default: break;
    }
}
