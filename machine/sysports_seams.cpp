// Weak stand-ins for what the main-board ports need from the beeper, the
// RS-232C interface and the host platform; each owner's definition takes its
// place once it exists.
#include "machine/sysports.h"

__attribute__((weak)) void beep_sysport_output() {}

// The platform's RS-232C end point is always open, and an open port reports
// its modem lines as 0.
__attribute__((weak)) uint8_t rs232c_modem_lines() {
    return 0;
}

__attribute__((weak)) void rs232c_set_transmit_pending() {}

__attribute__((weak)) void host_status_set(uint32_t) {}
