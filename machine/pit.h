#pragma once
// The 8253 interval timer: system timer, beeper and RS-232C clock.

struct MachineConfig;

void pit_reset(const MachineConfig &config);
void pit_bind();
