// GDC ports: the two chips' parameter, command, status and data ports, the
// mode flip-flops, the graphics pages and the monitor switches.
#include <cstdint>

#include "display/crtc.h"
#include "display/gdc.h"
#include "display/gdc_palette.h"
#include "display/vramctrl.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "core/pccore.h"

namespace {

void request_full_redraw() {
    frame_control.screen_update |= kScreenUpdateFull;
}

void select_vram_bit(uint32_t bit, bool on) {
    vram_control.mode = on ? (vram_control.mode | bit) : (vram_control.mode & ~bit);
    memory_select_vram_handlers(vram_control.mode);
}

void queue(GdcUnit &u, uint16_t entry) {
    if (u.fifo_count < kGdcFifoSize) u.fifo[u.fifo_count++] = entry;
}

// ---------------------------------------------------------------------------
// Chip ports (60h/62h master, A0h/A2h slave)

void param_write(int unit, uint8_t value) {
    GdcUnit &u = gdc.unit[unit];
    queue(u, value);
    // WDAT data goes to VRAM as it arrives; everything else waits for the
    // next command, status read or retrace.
    if (unit == kGdcSlave && u.wdat_armed) gdc_process_fifo(unit);
}

void command_write(int unit, uint8_t value) {
    queue(gdc.unit[unit], static_cast<uint16_t>(kGdcFifoCommand + value));
    gdc_process_fifo(unit);
}

uint8_t data_read(int unit) {
    GdcUnit &u = gdc.unit[unit];
    if (u.readback_remain == 0) return 0xFF;
    --u.readback_remain;
    return u.para[u.param_index++];
}

// Status register:
//   80h  always          20h  vertical retrace (inverted when the edge
//   40h  horizontal part      passed inside the running slice)
//        of a line       08h  drawing (slave)
//   04h  FIFO empty      02h  FIFO full      01h  data ready
uint8_t status_read(int unit) {
    GdcUnit &u = gdc.unit[unit];
    uint8_t status = kGdcStatusAlways | gdc.vsync_status;
    if (unit == kGdcSlave) status |= gdc.draw_busy;

    if (event_is_queued(EVENT_SCREEN) && gdc.line_clocks) {
        const int32_t left = gdc_screen_clocks_left();
        if (left >= 0 && static_cast<uint32_t>(left) % gdc.line_clocks < gdc.line_display_clocks) {
            status |= kGdcStatusHBlank;
        }
    }
    if (u.readback_remain) status |= kGdcStatusDataReady;
    if (u.fifo_count) {
        if (u.fifo_count >= kGdcFifoSize) status |= kGdcStatusFifoFull;
        gdc_process_fifo(unit);
    } else {
        status |= kGdcStatusFifoEmpty;
    }
    // The retrace edge lies behind the CPU but its event has not run yet.
    if (gdc_screen_clocks_left() < 0) status ^= kGdcStatusRetrace;
    return status;
}

void gdc_master_param_write(uint16_t, uint8_t value) {
    param_write(kGdcMaster, value);
}
void gdc_master_command_write(uint16_t, uint8_t value) {
    command_write(kGdcMaster, value);
}
uint8_t gdc_master_status_read(uint16_t) {
    return status_read(kGdcMaster);
}
uint8_t gdc_master_data_read(uint16_t) {
    return data_read(kGdcMaster);
}
void gdc_slave_param_write(uint16_t, uint8_t value) {
    param_write(kGdcSlave, value);
}
void gdc_slave_command_write(uint16_t, uint8_t value) {
    command_write(kGdcSlave, value);
}
uint8_t gdc_slave_status_read(uint16_t) {
    return status_read(kGdcSlave);
}
uint8_t gdc_slave_data_read(uint16_t) {
    return data_read(kGdcSlave);
}

// 64h: the next retrace start raises IRQ 2.
void gdc_vsync_irq_request(uint16_t, uint8_t) {
    gdc.vsync_irq_request = 1;
}

// ---------------------------------------------------------------------------
// Mode flip-flop 1 (68h): value = flip-flop number << 1 | state
//   0 attribute 4 / simple graphics   4 200-line graphics (odd lines blank)
//   1 monochrome graphics             5 code access (text)
//   2 40-column text                  6 memory-switch write permitted
//   3 8x16 ANK glyphs (else 8x8)      7 display on

void gdc_mode1_write(uint16_t, uint8_t value) {
    if (value > 0x0F) return;
    const int n = value >> 1;
    const uint8_t bit = static_cast<uint8_t>(1 << n);
    gdc.mode1 = (value & 1) ? (gdc.mode1 | bit) : (gdc.mode1 & ~bit);
    switch (n) {
    case 4: gdc_screen.graph_update |= kGdcUpdateRedrawAll; break;
    case 0:
    case 2:
        // Attribute bit 4's meaning and the column width reshape the text
        // layer as well as the attribute graphics built from it.
        gdc_screen.graph_update |= kGdcUpdateRedrawAll;
        gdc_screen.text_update |= kGdcUpdateRedrawAll;
        break;
    case 1:
        gdc_screen.graph_update |= kGdcUpdateRedrawAll;
        gdc_screen.palette_changed = 1;
        break;
    case 3: gdc_screen.text_update |= kGdcUpdateRedrawAll; break;
    case 5: gdc_update_kac_mode(); break;
    case 6: break;
    case 7: request_full_redraw(); break;
    }
    gdc_screen.memsw_write = gdc.mode1 & 0x40;
}

uint8_t gdc_mode1_read(uint16_t) {
    return gdc.mode1;
}

// ---------------------------------------------------------------------------
// Mode flip-flop 2 and extended modes (6Ah)
//   00h-07h  flip-flop 2 bit (value >> 1) = value bit 0:
//            bit 0 analog 16 colours, bit 2 EGC, bit 3 mode change permitted
//   20h/21h  256 colours off/on (while permitted)
//   40h/41h, 80h/81h  monitor mode bit
//   68h/69h  256-colour pages joined
//   82h/83h, 84h/85h  extended mode bits 0 and 1

void mode2_flipflop(uint8_t value) {
    const int n = value >> 1;
    const bool on = value & 1;
    const uint8_t bit = static_cast<uint8_t>(1 << n);
    if (((gdc.mode2 & bit) != 0) == on) return;
    gdc.mode2 ^= bit;
    if (n == 0 && (gdc.monitor_flags & kGdcMonitorAnalog)) {
        gdc.colour_mode = on ? (gdc.colour_mode | kGdcColourAnalog) : (gdc.colour_mode & ~kGdcColourAnalog);
        gdc_screen.palette_changed = 1;
        select_vram_bit(kVramAnalog, on);
    } else if (n == 2 && (gdc.mode2 & 0x08) && crtc_state.chip_level == kGrcgLevelEgc) {
        select_vram_bit(kVramEgc, on);
    }
    gdc_screen.mode2 = gdc.mode2;
}

void gdc_mode2_write(uint16_t, uint8_t value) {
    switch (value) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07: mode2_flipflop(value); break;
    case 0x20:
    case 0x21:
        if (gdc.mode2 & 0x08) gdc_set_256colour_mode(value & 1);
        break;
    case 0x40:
    case 0x41:
    case 0x80:
    case 0x81:
        gdc.monitor_flags =
            (value & 1) ? (gdc.monitor_flags | kGdcMonitorMode) : (gdc.monitor_flags & ~kGdcMonitorMode);
        gdc_screen.text_update |= kGdcUpdateTiming;
        break;
    case 0x68:
    case 0x69: {
        // Joining or splitting the pages reshapes the whole picture, not just
        // the VRAM written afterwards.
        const uint32_t joined = (value & 1) ? kGdcColourJoined : 0;
        if ((gdc.colour_mode & kGdcColourJoined) == joined) break;
        gdc.colour_mode ^= kGdcColourJoined;
        gdc_screen.graph_update |= kGdcUpdateRedrawAll;
        break;
    }
    case 0x82:
    case 0x83:
    case 0x84:
    case 0x85: {
        const uint8_t bit = (value & 0x04) ? 0x02 : 0x01;
        gdc.ext_mode = (value & 1) ? (gdc.ext_mode | bit) : (gdc.ext_mode & ~bit);
        gdc_screen.graph_update |= kGdcUpdateTiming;
        break;
    }
    default: break;
    }
}

uint8_t gdc_mode2_read(uint16_t) {
    return gdc.mode2;
}

// 6Eh: text glyph select.
void gdc_mode_6e_write(uint16_t, uint8_t value) {
    if (value > 1) return;
    gdc.display_flags =
        value ? (gdc.display_flags | kGdcDisplayGlyphSelect) : (gdc.display_flags & ~kGdcDisplayGlyphSelect);
    gdc_screen.text_update |= kGdcUpdateRedrawAll;
}

// ---------------------------------------------------------------------------
// Pages (A4h display, A6h access)

void gdc_display_page_write(uint16_t, uint8_t value) {
    if ((value & 1) == gdc_screen.display_page) return;
    gdc_screen.display_page = value & 1;
    request_full_redraw();
}

void gdc_access_page_write(uint16_t, uint8_t value) {
    if ((value & 1) == gdc_screen.access_page) return;
    gdc_screen.access_page = value & 1;
    select_vram_bit(kVramAccessPage1, value & 1);
}

uint8_t gdc_display_page_read(uint16_t) {
    return gdc_screen.display_page;
}
uint8_t gdc_access_page_read(uint16_t) {
    return gdc_screen.access_page;
}

// ---------------------------------------------------------------------------
// 9A0h: one mode bit by index; 9A8h: 24/31 kHz monitor switch.

uint8_t mode_bit(uint8_t index) {
    auto bit = [](uint32_t v, int n) { return static_cast<uint8_t>((v >> n) & 1); };
    switch (index) {
    case 1: return bit(gdc.mode1, 1);
    case 2: return bit(gdc.mode1, 4);
    case 3: return bit(gdc.mode1, 7);
    case 4: return bit(gdc.mode2, 0);
    case 5: return bit(gdc.monitor_flags, 0);
    case 7: return bit(gdc.mode2, 2);
    case 8: return bit(gdc.mode2, 3);
    case 9: return bit(gdc.ext_mode, 0);
    case 10: return bit(gdc.colour_mode, 1);
    case 11: return 1;
    case 13: return bit(gdc.colour_mode, 2);
    default: return 0;
    }
}

void gdc_9a0_index_write(uint16_t, uint8_t value) {
    gdc.index_9a0 = value;
}

uint8_t gdc_9a0_read(uint16_t) {
    if (gdc.index_9a0 == 0) return 0xFF;
    return mode_bit(gdc.index_9a0) | (gdc.ext_mode & 0x02);
}

void gdc_crt_mode_write(uint16_t, uint8_t value) {
    if ((value & 1) == ((gdc.monitor_flags >> 7) & 1)) return;
    gdc.monitor_flags ^= kGdcMonitor31kHz;
    gdc_screen.text_update |= kGdcUpdateTiming;
}

uint8_t gdc_crt_mode_read(uint16_t) {
    return (gdc.monitor_flags >> 7) & 1;
}

// Ports 60h-6Eh and A0h-AEh, in ascending order (mask CF1h decodes the even ports).
constexpr IoOutHandler kMasterOut[8] = {gdc_master_param_write,
                                        gdc_master_command_write,
                                        gdc_vsync_irq_request,
                                        nullptr,
                                        gdc_mode1_write,
                                        gdc_mode2_write,
                                        nullptr,
                                        gdc_mode_6e_write};
constexpr IoInHandler kMasterIn[8] = {gdc_master_status_read, gdc_master_data_read, nullptr, nullptr,
                                      gdc_mode1_read,         gdc_mode2_read,       nullptr, nullptr};
constexpr IoOutHandler kSlaveOut[8] = {gdc_slave_param_write, gdc_slave_command_write, gdc_display_page_write,
                                       gdc_access_page_write, gdc_palette_a8_write,    gdc_palette_aa_write,
                                       gdc_palette_ac_write,  gdc_palette_ae_write};
constexpr IoInHandler kSlaveIn[8] = {gdc_slave_status_read, gdc_slave_data_read, gdc_display_page_read,
                                     gdc_access_page_read,  gdc_palette_a8_read, gdc_palette_aa_read,
                                     gdc_palette_ac_read,   gdc_palette_ae_read};

} // namespace

void gdc_bind() {
    gdc_update_timing();
    iocore_attach_out_masked(0x60, 0xCF1, kMasterOut, 8);
    iocore_attach_in_masked(0x60, 0xCF1, kMasterIn, 8);
    iocore_attach_out_masked(0xA0, 0xCF1, kSlaveOut, 8);
    iocore_attach_in_masked(0xA0, 0xCF1, kSlaveIn, 8);
    iocore_attach_out(0x9A0, gdc_9a0_index_write);
    iocore_attach_in(0x9A0, gdc_9a0_read);
    iocore_attach_out(0x9A8, gdc_crt_mode_write);
    iocore_attach_in(0x9A8, gdc_crt_mode_read);
}
