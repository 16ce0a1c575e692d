#pragma once
// The chip's registers through the board ports of the active model, as a
// guest reaches them (shared by the accelerator tests and the BitBLT fuzz
// target).
#include <cstdint>

#include "bus/iocore.h"
#include "bus/memory_seams.h"
#include "wab/clvga.h"

// Register access through the board ports of the active model.
namespace clvga_test {

// The board port a VGA register port answers at on the active model.
inline uint16_t board_port(uint16_t vga) {
    const uint32_t m = clvga_board.model;
    if (m == 0xA0) return vga; // the PCI chip has the VGA ports themselves
    if (m <= 0xFF) {
        // The PC-9801-96 (60h) has its aliases at C5xh, the others at CAxh.
        const uint16_t set = m == 0x60 ? 0x50 : 0xA0;
        switch (vga) {
        case 0x3B4: return uint16_t(0xB04 + set);
        case 0x3B5: return uint16_t(0xB05 + set);
        case 0x3BA: return uint16_t(0xB0A + set);
        case 0x3D4: return uint16_t(0xD04 + set);
        case 0x3D5: return uint16_t(0xD05 + set);
        case 0x3DA: return uint16_t(0xD0A + set);
        default: return uint16_t(0xC00 + set + (vga & 0xF));
        }
    }
    const uint16_t base = uint16_t(clvga_port_base);
    switch (vga) {
    case 0x3B4: return uint16_t(base + 0x58E0);
    case 0x3B5: return uint16_t(base + 0x59E0);
    case 0x3D4: return uint16_t(base + 0x54E0);
    case 0x3D5: return uint16_t(base + 0x55E0);
    case 0x3DA: return uint16_t(base + 0x5AE0);
    default: return uint16_t(base + 0x40E0 + ((vga & 0xF) << 8));
    }
}

inline void out(uint16_t vga, uint8_t value) {
    iocore_out8(board_port(vga), value);
}
inline uint8_t in(uint16_t vga) {
    return iocore_inp8(board_port(vga));
}

// Index/data register groups.
enum Group { SR, GR, CR, AR };

inline void write_reg(Group g, uint8_t index, uint8_t value) {
    switch (g) {
    case SR: out(0x3C4, index), out(0x3C5, value); break;
    case GR: out(0x3CE, index), out(0x3CF, value); break;
    case CR: out(0x3D4, index), out(0x3D5, value); break;
    case AR:
        in(0x3DA); // flip-flop to index
        out(0x3C0, index);
        out(0x3C0, value);
        break;
    }
}

inline uint8_t read_reg(Group g, uint8_t index) {
    switch (g) {
    case SR: out(0x3C4, index); return in(0x3C5);
    case GR: out(0x3CE, index); return in(0x3CF);
    case CR: out(0x3D4, index); return in(0x3D5);
    case AR:
        in(0x3DA);
        out(0x3C0, index);
        return in(0x3C1);
    }
    return 0;
}

} // namespace clvga_test
