#pragma once
// What the bus asks of the devices that stand on it. The bus declares these
// and names no device; the composition root defines them (machine/wiring.cpp)
// by routing to the devices the machine is built from.
#include <cstdint>

#include "bus/dmac.h"

// Word and dword port accesses that a device decodes itself instead of as
// byte accesses: true when a device took the access (the read's result in
// `value`), false to let the bus split or classify it. The I/O wait is
// already charged.
bool iocore_wiring_out16(uint16_t port, uint16_t value);
bool iocore_wiring_in16(uint16_t port, uint16_t &value);
bool iocore_wiring_out32(uint16_t port, uint32_t value);
bool iocore_wiring_in32(uint16_t port, uint32_t &value);

// The procedure set of a DMA device code (DMAC_DEVICE_*); the dummy set for
// codes without a device.
DmacProcedures dmac_wiring_procedures(uint32_t device);

// IRQ 0's source, the interval timer's system channel: true, with its count,
// while it runs in a periodic mode (2 or 3).
bool pic_wiring_timer_periodic(uint32_t &count);
// A retrace request (IRQ 2) that finds its level in service is latched by the
// display controller instead.
void pic_wiring_retrace_latched();
