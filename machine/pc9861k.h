#pragma once
// The PC-9861K two-channel serial board (C-bus).

struct MachineConfig;

void pc9861k_reset(const MachineConfig &config);
void pc9861k_bind();
