// Weak stand-in for the system 8255's port C until the system port exists:
// its power-on value, receive interrupt enabled and transmit interrupts off.
#include "machine/rs232c.h"

__attribute__((weak)) uint8_t systemport_port_c() {
    return 0xF9;
}
