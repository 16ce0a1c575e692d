// Temporary bodies until the chip's register file lands; the real module replaces this file.
#include "wab/clvga.h"

// Until the register file exists, the VGA ports keep their index and data
// bytes plainly (sequencer, graphics and CRT controller), so that the board
// paths that reach them can be seen.
void clvga_vga_out(uint16_t port, uint8_t value) {
    if (!clvga) return;
    switch (clvga_map_port(port)) {
    case 0x3C4: clvga->sr_index = value; break;
    case 0x3C5: clvga->sr[clvga->sr_index] = value; break;
    case 0x3CE: clvga->gr_index = value; break;
    case 0x3CF: clvga->gr[clvga->gr_index] = value; break;
    case 0x3B4:
    case 0x3D4: clvga->cr_index = value; break;
    case 0x3B5:
    case 0x3D5: clvga->cr[clvga->cr_index] = value; break;
    case 0x3C2: clvga->misc_output = value; break;
    default: break;
    }
}

uint8_t clvga_vga_in(uint16_t port) {
    if (!clvga) return 0xFF;
    switch (clvga_map_port(port)) {
    case 0x3C4: return clvga->sr_index;
    case 0x3C5: return clvga->sr[clvga->sr_index];
    case 0x3CE: return clvga->gr_index;
    case 0x3CF: return clvga->gr[clvga->gr_index];
    case 0x3B4:
    case 0x3D4: return clvga->cr_index;
    case 0x3B5:
    case 0x3D5: return clvga->cr[clvga->cr_index];
    case 0x3CC: return clvga->misc_output;
    default: return 0xFF;
    }
}

void clvga_reset_registers() {
    if (clvga) clvga->cr[0x27] = uint8_t(clvga->chip_id);
}
