#pragma once
// The text screen's row walk, shared by the text maker and the attribute
// graphics builders (which colour each graphics line from the text row shown
// on it, so they must walk the rows exactly as the text maker does).
//
// Two counters run side by side: the master GDC's (a new row is fetched every
// L + 1 lines, from the scroll partition's address stepping by the pitch) and
// the CRTC's (the raster line within a character row, from the first line PL
// to BL). The CRTC's smooth-scroll area (upper rows SUR, SDR + 1 rows scrolled
// by SSL lines) hides the first SSL lines of the area's top row and holds the
// GDC back by as many lines after it.
//
// Per layer line the caller does:
//   if (walk.next_row()) fetch the row at walk.row_address;
//   if (walk.line_shown()) { draw layer line with walk.line; walk.advance_shown(); }
//   walk.end_line();
#include <cstdint>

#include "display/crtc.h"
#include "display/gdc.h"

// Text VRAM has 4096 cells; cell addresses wrap.
inline constexpr uint32_t kTextCellMask = 0xFFF;
// Master GDC CSRFORM byte 09h: raster lines per row - 1.
inline constexpr uint8_t kCsrformLines = 0x1F;

struct TextRowWalk {
    // CRTC row shape.
    int start = 0;   // first raster line of a row (PL, or PL - 32 from 16 up)
    int row_end = 0; // raster line that ends a row
    int ssl = 0, sdr = 0, upper_rows = 0;
    // Master GDC.
    const uint8_t *para = nullptr;
    int row_lines = 0;
    uint32_t pitch = 0;
    uint32_t partition = 0;
    uint32_t address = 0;   // next row's first cell
    int32_t lines_left = 0; // 0: the partition never runs out
    // Counters.
    int gdc_line = 0, hold = 0, line = 0, row_count = 0, skip = 0, rows_left = 0;
    bool fetch = false;
    // The row a `next_row` that returned true asks the caller to fetch.
    uint32_t row_address = 0;

    TextRowWalk() {
        const uint8_t *crtc = crtc_regs.reg;
        const int pl = crtc[kCrtcPl] & kCrtcRegisterMask;
        const int bl = crtc[kCrtcBl] & kCrtcRegisterMask;
        const int sur = crtc[kCrtcSur] & kCrtcRegisterMask;
        ssl = crtc[kCrtcSsl] & kCrtcRegisterMask;
        sdr = crtc[kCrtcSdr] & kCrtcRegisterMask;
        // A first line of 16 or more counts from below the row: line PL - 32.
        start = pl < 16 ? pl : pl - 32;
        row_end = bl + 1;
        if (pl < 16) {
            row_end -= pl;
            if (row_end <= 0) row_end += 32;
        }
        upper_rows = sur ? 32 - sur : 0;
        skip = sur ? 0 : ssl;
        rows_left = sur ? -1 : sdr + 1;
        line = start;

        para = gdc.unit[kGdcMaster].para;
        row_lines = para[kGdcParaCsrform] & kCsrformLines;
        pitch = para[kGdcParaPitch] & 0xFE;
        load_partition();
    }

    // Master GDC scroll partition: start cell and length in lines.
    void load_partition() {
        const int base = kGdcParaPram + 4 * static_cast<int>(partition);
        address = (para[base] | (para[base + 1] & 0x0F) << 8) & kTextCellMask;
        lines_left = (((para[base + 3] & 0x3F) << 8) | para[base + 2]) >> 4;
    }

    // The GDC row clock for one layer line; true when a new row starts (at
    // `row_address`). Also ends the scroll area, after which the GDC clock
    // waits SSL lines.
    bool next_row() {
        if (hold > 0) {
            --hold;
        } else if (gdc_line == 0) {
            gdc_line = row_lines;
            fetch = true;
        } else {
            --gdc_line;
        }
        const bool fetched = fetch;
        if (fetch) {
            row_address = address;
            address = (address + pitch) & kTextCellMask;
            fetch = false;
        }
        if (rows_left == 0 && line >= start + ssl) {
            line = start;
            rows_left = -1;
            hold = ssl;
        }
        return fetched;
    }

    // False for a line scrolled off the top of the scroll area: it uses no
    // layer line.
    bool line_shown() {
        if (skip == 0) return true;
        --skip;
        ++line;
        return false;
    }

    // After a shown line: the partition counts it down.
    void advance_shown() {
        if (--lines_left == 0) {
            partition = (partition + 1) & 3;
            load_partition();
            fetch = true;
        }
        ++line;
    }

    // The CRTC row end, once the scroll area's rows are counted.
    void end_line() {
        if (rows_left == 0 || line < row_end) return;
        if (row_count < upper_rows && ++row_count == upper_rows) {
            skip = ssl;
            rows_left = sdr + 1;
        } else {
            --rows_left;
        }
        line = start;
    }
};
