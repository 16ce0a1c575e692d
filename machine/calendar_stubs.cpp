// Temporary bodies until the calendar and ARTIC land; the real module replaces this file.
#include "machine/calendar.h"

void upd4990_reset(const MachineConfig &) {}
void upd4990_bind() {}
void artic_reset(const MachineConfig &) {}
void artic_bind() {}
uint16_t artic_read16(uint16_t) { return 0xFFFF; }
void artic_frame_step() {}
void calendar_reset() {}
void calendar_tick() {}
