// Temporary bodies of services whose modules have not landed yet. They are
// weak so that the real module replaces them without touching this file.
#include "bios/bios.h"
#include "bios/bios_internal.h"
#include "bios/bios_services.h"
#include "bios/sysport.h"

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "display/display.h"
#include "machine/memory.h"
#include "machine/pccore.h"

#define PC98_PENDING __attribute__((weak))

// What the system port's commands reach. Until each owner lands they answer
// as if the hardware were absent (provisional): no sound part is fitted.
PC98_PENDING uint8_t sysport_sound_line(SysportSoundLine) {
    return kSysportNotFitted;
}
PC98_PENDING void sysport_set_sound_line(SysportSoundLine, uint8_t) {}
PC98_PENDING void sysport_midi_release(uint8_t) {}
PC98_PENDING void sysport_midi_take_over(uint8_t) {}
