#pragma once
// The two 8259A interrupt controllers (master IRQ 0-7, slave IRQ 8-15).
#include <cstdint>

struct MachineConfig;

void pic_reset(const MachineConfig &config);
void pic_bind();
// Raise or withdraw an interrupt request line (0-15).
void pic_raise_irq(uint32_t irq);
void pic_clear_irq(uint32_t irq);
// Hands a pending vector to the CPU between slices.
void pic_deliver_irq();
