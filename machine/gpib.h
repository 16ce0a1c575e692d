#pragma once
// The GP-IB board (C-bus).

struct MachineConfig;

void gpib_reset(const MachineConfig &config);
void gpib_bind();
// Machine teardown.
void gpib_term();
