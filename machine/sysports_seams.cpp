// Weak stand-ins for what the main-board ports need from the beeper, the
// RS-232C interface and the host platform; each owner's definition takes its
// place once it exists.
#include "machine/sysports.h"

__attribute__((weak)) void beep_sysport_output() {}


