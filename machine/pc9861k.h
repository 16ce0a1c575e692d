#pragma once
// The PC-9861K two-channel serial board (C-bus).

struct MachineConfig;

void pc9861k_reset(const MachineConfig &config);
void pc9861k_bind();
// Machine init (no host ports yet) and teardown (host ports released).
void pc9861k_init();
void pc9861k_term();
