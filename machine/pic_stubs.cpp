// Temporary bodies until the interrupt controllers land; the real module replaces this file.
#include "machine/pic.h"

void pic_reset(const MachineConfig &) {}
void pic_bind() {}
void pic_raise_irq(uint32_t) {}
void pic_clear_irq(uint32_t) {}
void pic_deliver_irq() {}
