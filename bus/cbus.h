#pragma once
// C-bus extension slots: the helpers sound boards use to attach their
// four-port groups across the whole I/O space. The boards' reset and bind
// lists (cbus_reset, cbus_bind) belong to the composition root:
// machine/orders.h.
#include <cstdint>

#include "bus/iocore.h"

// Ports base, base+2, base+4, base+6, each repeated every 1000h: handler k
// goes to base + 2k in that direction when it is present.
void cbus_attach_sound_ports(uint32_t base, const IoOutHandler out[4], const IoInHandler in[4]);
// The default handlers back at those ports, both directions.
void cbus_detach_sound_ports(uint32_t base);
