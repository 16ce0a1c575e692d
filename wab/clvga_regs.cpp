// The chip's VGA and Cirrus register file: the index/data ports of the
// sequencer (SR), graphics controller (GR), CRT controller (CR) and attribute
// controller (AR), the DAC with its hidden register, the bank offsets, and the
// register reset of each board model.
#include <cstring>
#include <iterator>

#include "core/machine_config.h"
#include "wab/clvga.h"

uint8_t clvga_direct_write = 0;

namespace {

constexpr uint8_t kChipFirstExtended = 0xB0; // CR31h-CR3Fh and CR5Dh exist from here up

// Ports after the board mapping.
enum : uint16_t {
    kCrIndexMono = 0x3B4,
    kCrDataMono = 0x3B5,
    kStatus1Mono = 0x3BA,
    kArIndex = 0x3C0,   // attribute index / data write
    kArData = 0x3C1,    // attribute data read
    kMiscWrite = 0x3C2, // misc output write, input status 0 read
    kSrIndex = 0x3C4,
    kSrData = 0x3C5,
    kDacMask = 0x3C6, // the hidden DAC sits behind it
    kDacReadIndex = 0x3C7,
    kDacWriteIndex = 0x3C8,
    kDacData = 0x3C9,
    kFeatureRead = 0x3CA,
    kMiscRead = 0x3CC,
    kGrIndex = 0x3CE,
    kGrData = 0x3CF,
    kCrIndexColour = 0x3D4,
    kCrDataColour = 0x3D5,
    kStatus1Colour = 0x3DA,
};

// Miscellaneous output bit 0 picks the colour (3Dxh) or mono (3Bxh) CRT
// addresses; the other set does not answer.
bool port_decoded(const ClvgaState &s, uint16_t port) {
    const uint16_t group = port & 0xFFF0;
    if (group == 0x3D0) return s.misc_output & 1;
    if (group == 0x3B0) return !(s.misc_output & 1);
    return true;
}

bool pci_gd5446_model() {
    return machine_config.pci_enable && clvga_board.model == 0xA0;
}

void notify(ClvgaState &s) {
    if (s.update_notify) s.update_notify(&s);
}

// ---- CRT controller -------------------------------------------------------------

uint8_t cr_read(ClvgaState &s) {
    const uint8_t i = s.cr_index;
    if (i <= 0x1D || i == 0x22 || i == 0x25) return s.cr[i];
    switch (i) {
    case 0x24: return s.ar_flip_flop ? 0x80 : 0x00; // attribute flip-flop
    case 0x26: return s.ar_index & 0x3F;
    case 0x27: { // chip ID; reading it arms the GD5446's GR33h writes
        s.cr[0x5E] |= 0x20;
        const uint32_t m = clvga_board.model;
        if (m == 0x100) return 0x98;
        if (m == 0x101 || m == 0x102 || (m >= 0x200 && m <= 0x203)) return 0xA8;
        return s.cr[0x27];
    }
    case 0x5D: return s.chip_id >= kChipFirstExtended ? s.cr[i] : 0x03;
    case 0x5E: return s.chip_id == kClvgaChipGd5446 ? s.cr[i] : 0x03;
    default:
        if (i >= 0x31 && i <= 0x3F) return s.chip_id >= kChipFirstExtended ? s.cr[i] : 0x03;
        return 0x03;
    }
}

// CR11h bit 7 write-protects CR00h-CR07h except the line-compare bit 8 (CR07h bit 4).
void cr_write(ClvgaState &s, uint8_t v) {
    const uint8_t i = s.cr_index;
    if (i <= 0x07 && (s.cr[0x11] & 0x80)) {
        if (i == 0x07) s.cr[0x07] = uint8_t((s.cr[0x07] & ~0x10) | (v & 0x10));
    } else if (i <= 0x18) {
        s.cr[i] = v;
        switch (i) {
        case 0x00:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07:
        case 0x11:
        case 0x17: notify(s); break;
        default: break;
        }
    } else if (i <= 0x1D) {
        s.cr[i] = v;
    } else if ((i >= 0x31 && i <= 0x3F) || i == 0x5D) {
        if (s.chip_id >= kChipFirstExtended) s.cr[i] = v;
    } else if (i == 0x5E) {
        if (s.chip_id == kClvgaChipGd5446) s.cr[i] = v;
        if ((v & 7) == 3)
            s.cr5e_flag_lo = 1;
        else if ((v & 7) == 0 || (v & 7) == 2)
            s.cr5e_flag_lo = 0;
    }
    clvga_frame_unchanged = 0;
}

// ---- Sequencer --------------------------------------------------------------------

uint8_t sr_read(ClvgaState &s) {
    const uint8_t i = s.sr_index;
    if ((i & 0x1F) == 0x10) return s.sr[0x10]; // cursor X and its aliases
    if ((i & 0x1F) == 0x11) return s.sr[0x11]; // cursor Y and its aliases
    if (i == 0x08 && pci_gd5446_model()) {
        s.sr[0x08] = 0xFE;
        return 0xFE;
    }
    return i <= 0x1F ? s.sr[i] : 0xFF;
}

void sr_write(ClvgaState &s, uint8_t v) {
    static constexpr uint8_t kMasks[5] = {0x03, 0x3D, 0xFF, 0x3F, 0x0E}; // SR00h-SR04h
    const uint8_t i = s.sr_index;
    // SR10h/SR11h answer at every index with the same low five bits; bits
    // 5-7 of the index are the cursor position's low three bits.
    if ((i & 0x1F) == 0x10 || (i & 0x1F) == 0x11) {
        const int32_t position = v * 8 + (i >> 5);
        if ((i & 0x1F) == 0x10) {
            s.sr[0x10] = v;
            s.cursor_x = position;
        } else {
            s.sr[0x11] = v;
            s.cursor_y = position;
        }
        clvga_frame_unchanged = 0;
        return;
    }
    if (i <= 0x04) {
        s.sr[i] = v & kMasks[i];
        if (i == 0x01) notify(s);
        return;
    }
    if (i == 0x06) { // extension unlock: 12h unlocks, anything else reads back 0Fh
        s.sr[0x06] = (v & 0x17) == 0x12 ? 0x12 : 0x0F;
        return;
    }
    if (i == 0x05 || i > 0x1F) return;
    if (i == 0x17)
        s.sr[0x17] = uint8_t((s.sr[0x17] & 0x38) | (v & 0xC7)); // bits 3-5 are the bus strapping
    else
        s.sr[i] = v;
    clvga_update_memory_map();
}

// ---- Attribute controller ------------------------------------------------------------

void ar_write(ClvgaState &s, uint8_t v) {
    if (!s.ar_flip_flop) {
        s.ar_index = v & 0x3F;
    } else {
        const uint8_t i = s.ar_index & 0x1F;
        if (i <= 0x0F)
            s.ar[i] = v & 0x3F; // palette
        else if (i == 0x10)
            s.ar[i] = v & 0xEF; // mode control
        else if (i == 0x11)
            s.ar[i] = v; // overscan colour
        else if (i == 0x12)
            s.ar[i] = v & 0x3F; // colour plane enable
        else if (i <= 0x14)
            s.ar[i] = v & 0x0F; // horizontal pel panning, colour select
    }
    s.ar_flip_flop ^= 1;
}

// ---- DAC ---------------------------------------------------------------------------------

uint8_t *dac_entry(ClvgaState &s, uint8_t index) {
    if (s.sr[0x12] & 0x02) return s.hidden_palette + (index & 0x0F) * 3;
    return s.palette + index * 3;
}

uint8_t dac_read(ClvgaState &s) {
    const uint8_t v = dac_entry(s, s.dac_read_index)[s.dac_sub_index % 3];
    if (++s.dac_sub_index >= 3) {
        s.dac_sub_index = 0;
        ++s.dac_read_index;
    }
    return v;
}

void dac_write(ClvgaState &s, uint8_t v) {
    s.dac_cache[s.dac_sub_index % 3] = v;
    if (++s.dac_sub_index < 3) return;
    std::memcpy(dac_entry(s, s.dac_write_index), s.dac_cache, 3);
    if (!(s.sr[0x12] & 0x02)) wab.redraw = 1;
    s.dac_sub_index = 0;
    ++s.dac_write_index;
    clvga_frame_unchanged = 0;
}

// The hidden DAC register answers at 3C6h on the fifth read in a row.
uint8_t hidden_dac_read(ClvgaState &s) {
    if (++s.hidden_dac_reads == 5) {
        s.hidden_dac_reads = 0;
        return s.hidden_dac;
    }
    return 0xFF;
}

void hidden_dac_write(ClvgaState &s, uint8_t v) {
    if (s.hidden_dac_reads == 4) s.hidden_dac = v;
    s.hidden_dac_reads = 0;
}

// ---- Graphics controller --------------------------------------------------------------

uint8_t gr_read(const ClvgaState &s) {
    const uint8_t i = s.gr_index;
    if (i == 0x00) return s.shadow_gr00;
    if (i == 0x01) return s.shadow_gr01;
    return i <= 0x39 ? s.gr[i] : 0xFF;
}

} // namespace

// GR09h/GR0Ah bank registers in 4 KiB or (GR0Bh bit 5) 16 KiB units; bank 1
// is GR0Ah in dual-bank mode, otherwise the second 32 KiB of bank 0.
void clvga_compute_bank_offsets(ClvgaState &s) {
    const uint32_t size = s.vram_size;
    const uint8_t gr0b = s.gr[0x0B];
    const uint32_t shift = (gr0b & 0x20) ? 14 : 12;
    const uint32_t o0 = uint32_t{s.gr[0x09]} << shift;
    s.bank_offset[0] = o0 < size ? o0 : 0;
    s.bank_limit[0] = o0 < size ? size - o0 : 0;
    uint32_t o1 = uint32_t{(gr0b & 0x01) ? s.gr[0x0A] : s.gr[0x09]} << shift;
    uint32_t l1 = size < o1 ? 0 : size - o1;
    if (gr0b & 0x01) {
        if (o1 >= size) o1 = l1 = 0;
    } else if (l1 <= 0x8000) {
        o1 = l1 = 0;
    } else {
        o1 += 0x8000;
        l1 -= 0x8000;
    }
    s.bank_offset[1] = o1;
    s.bank_limit[1] = l1;
}

namespace {

void gr_write(ClvgaState &s, uint8_t v) {
    static constexpr uint8_t kMasks[9] = {0x0F, 0x0F, 0x0F, 0x1F, 0x03, 0x00, 0x00, 0x0F, 0xFF};
    const uint8_t i = s.gr_index;
    if (clvga_write_gr_hook(i, v)) return;
    if (i < std::size(kMasks)) s.gr[i] = v & kMasks[i];
}

} // namespace

// ---- Graphics controller write hook ------------------------------------------------

int clvga_write_gr_hook(uint8_t index, uint8_t value) {
    ClvgaState &s = *clvga;
    if (index > 0x39) return 1;
    switch (index) {
    case 0x00: s.shadow_gr00 = value; return 0; // background colour byte 0 in full
    case 0x01: s.shadow_gr01 = value; return 0; // foreground colour byte 0 in full
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x07:
    case 0x08: return 0;
    case 0x05: // graphics mode (bit 7 reserved)
        s.gr[0x05] = value & 0x7F;
        clvga_update_memory_map();
        return 1;
    case 0x06: // miscellaneous: memory map in bits 2-3
        s.gr[0x06] = value & 0x0F;
        clvga_update_memory_map();
        return 1;
    case 0x09: // offset register 0
    case 0x0A: // offset register 1
    case 0x0B: // graphics controller mode extensions
        s.gr[index] = value;
        clvga_compute_bank_offsets(s);
        clvga_update_memory_map();
        return 1;
    case 0x0C:
    case 0x0D:
    case 0x0F:
    case 0x2B:
    case 0x36:
    case 0x37: return 1;
    case 0x21: // BitBLT width, height, pitches: 13 bits
    case 0x23:
    case 0x25:
    case 0x27: s.gr[index] = value & 0x1F; return 1;
    case 0x2E: s.gr[index] = value & 0x3F; return 1; // source address bits 16-21
    case 0x2A:                                       // destination address bits 16-21
        s.gr[index] = value & 0x3F;
        if (s.gr[0x31] & 0x80) clvga_bitblt_start(&s);
        return 1;
    case 0x31: clvga_blt_write_gr31(&s, value); return 1; // BitBLT start and status
    case 0x33:                                            // BitBLT mode extensions
        if (s.chip_id != kClvgaChipGd5446 || (((s.gr[0x0E] & 0x20) || (s.gr[0x31] & 0x80)) && (s.cr[0x5E] & 0x20)))
            s.gr[index] = value;
        return 1;
    default:
        if (index >= 0x16 && index <= 0x1F) return 1;
        s.gr[index] = value;
        return 1;
    }
}

// ---- Ports -------------------------------------------------------------------------------

uint8_t clvga_read_status(ClvgaState *state) {
    // Display enable and vertical retrace toggle on every read, so a guest
    // waiting for either edge sees it at once.
    return state->input_status1 ^ 0x09;
}

void clvga_update_notify(ClvgaState *) {}

uint8_t clvga_vga_in(uint16_t port) {
    if (!clvga) return 0xFF;
    ClvgaState &s = *clvga;
    port = clvga_map_port(port);
    if (!port_decoded(s, port)) return 0xFF;
    switch (port) {
    case kCrIndexMono:
    case kCrIndexColour: return s.cr_index;
    case kCrDataMono:
    case kCrDataColour: return cr_read(s);
    case kStatus1Mono:
    case kStatus1Colour:
        s.input_status1 = s.read_status ? s.read_status(&s) : clvga_read_status(&s);
        s.ar_flip_flop = 0;
        return s.input_status1;
    case kArIndex: return s.ar_flip_flop ? 0x00 : s.ar_index;
    case kArData: return (s.ar_index & 0x1F) <= 0x14 ? s.ar[s.ar_index & 0x1F] : 0x00;
    case kMiscWrite: return s.input_status0;
    case kSrIndex: return s.sr_index;
    case kSrData: return sr_read(s);
    case kDacMask: return hidden_dac_read(s);
    case kDacReadIndex: return s.dac_state;
    case kDacWriteIndex: s.hidden_dac_reads = 0; return s.dac_write_index;
    case kDacData: return dac_read(s);
    case kFeatureRead: return s.feature_control;
    case kMiscRead: return s.misc_output;
    case kGrIndex: return s.gr_index;
    case kGrData: return gr_read(s);
    default: return 0x00;
    }
}

void clvga_vga_out(uint16_t port, uint8_t value) {
    if (!clvga) return;
    ClvgaState &s = *clvga;
    port = clvga_map_port(port);
    if (!port_decoded(s, port)) return;
    switch (port) {
    case kCrIndexMono:
    case kCrIndexColour: s.cr_index = value; break;
    case kCrDataMono:
    case kCrDataColour: cr_write(s, value); break;
    case kStatus1Mono:
    case kStatus1Colour: s.feature_control = value & 0x10; break;
    case kArIndex: ar_write(s, value); break;
    case kMiscWrite:
        s.misc_output = value & 0xEF;
        notify(s);
        break;
    case kSrIndex: s.sr_index = value; break;
    case kSrData: sr_write(s, value); break;
    case kDacMask: hidden_dac_write(s, value); break;
    case kDacReadIndex:
        s.dac_read_index = value;
        s.dac_sub_index = 0;
        s.dac_state = 3;
        break;
    case kDacWriteIndex:
        s.dac_write_index = value;
        s.dac_sub_index = 0;
        s.dac_state = 0;
        break;
    case kDacData: dac_write(s, value); break;
    case kGrIndex: s.gr_index = value; break;
    case kGrData: gr_write(s, value); break;
    default: break;
    }
}

// ---- Register reset -------------------------------------------------------------------

void clvga_reset_registers() {
    if (!clvga) return;
    ClvgaState &s = *clvga;
    std::memset(s.sr, 0, sizeof s.sr);
    std::memset(s.gr, 0, sizeof s.gr);
    std::memset(s.cr, 0, sizeof s.cr);
    s.direct_map_start = s.direct_map_end = 0;
    clvga_direct_write = 0;

    s.sr[0x06] = 0x0F;
    if (s.chip_id == kClvgaChipGd5446) {
        s.gr[0x18] = 0x0F;
        s.sr[0x17] = 0x20;
        s.sr[0x1F] = 0x2D;
    } else {
        s.sr[0x17] = s.bus_type;
        s.sr[0x1F] = 0x22;
    }
    s.sr[0x0F] = 0x18; // memory configuration
    s.sr[0x15] = 0x03; // memory size
    s.cr[0x27] = uint8_t(s.chip_id);

    // The external boards report their own chip and memory straps.
    struct Straps {
        uint32_t chip;
        uint8_t sr0f, sr15;
    };
    const uint32_t m = clvga_board.model;
    const Straps *straps = nullptr;
    static constexpr Straps kWabS = {0x90, 0x10, 0x02}, kTwoMiB = {0xA8, 0x18, 0x03},
                            kFourMiB = {0xA8, 0x98, 0x04}, kGa98nb1 = {0xA8, 0x10, 0x02};
    if (m == 0x100)
        straps = &kWabS;
    else if (m == 0x101 || m == 0x201)
        straps = &kTwoMiB;
    else if (m == 0x102 || m == 0x202)
        straps = &kFourMiB;
    else if (m == 0x200)
        straps = &kGa98nb1;
    if (straps) {
        s.chip_id = straps->chip;
        s.sr[0x0F] = straps->sr0f;
        s.sr[0x15] = straps->sr15;
        s.bus_type = kClvgaBusIsa;
        s.cr[0x27] = uint8_t(straps->chip);
    }

    if (clvga_vram) {
        const bool zeroed = m == 0x101 || m == 0x102 || (m >= 0x200 && m <= 0x203);
        const uint32_t size = s.vram_size <= kClvgaVramSize ? s.vram_size : kClvgaVramSize;
        std::memset(clvga_vram, zeroed ? 0x00 : 0xFF, size);
    }

    std::memset(s.palette, 0, sizeof s.palette);
    std::memset(s.hidden_palette, 0, sizeof s.hidden_palette);
    s.hidden_dac_reads = 5;
    s.hidden_dac = 0x01;
    s.gr[0x25] = 0x06;
    s.gr[0x26] = 0x20;
    clvga_compute_bank_offsets(s);

    if (machine_config.pci_enable && (m == 0xA0 || (m >= 0xFFF7 && m <= 0xFFFC))) {
        s.misc_output = 0x03;
        s.sr[0x08] = 0xFE;
        s.gr[0x0E] &= uint8_t(~0x20);
        s.gr[0x33] = 0x04; // solid fill on
        s.cr[0x5E] &= uint8_t(~0x20);
    }
    clvga_frame_unchanged = 0;
}
