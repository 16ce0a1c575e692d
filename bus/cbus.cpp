/*
 * Loops over four ports two apart, attaching handlers through the mirrored iocore calls or
 * detaching both directions of each port.
 */
#include "bus/cbus.h"

void cbus_attach_sound_ports(uint32_t base, const IoOutHandler out[4], const IoInHandler in[4]) {
    for (uint32_t k = 0; k < 4; ++k) {
        // A null table or entry skips the attach, leaving that port's current handler in place.
        if (out && out[k]) iocore_attach_out_mirrored(base + 2 * k, out[k]);
        if (in && in[k]) iocore_attach_in_mirrored(base + 2 * k, in[k]);
    }
}

void cbus_detach_sound_ports(uint32_t base) {
    for (uint32_t k = 0; k < 4; ++k) {
        iocore_detach_out_mirrored(base + 2 * k);
        iocore_detach_in_mirrored(base + 2 * k);
    }
}
