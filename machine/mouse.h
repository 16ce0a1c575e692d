#pragma once
// The bus mouse interface.

struct MachineConfig;

void mouse_reset(const MachineConfig &config);
void mouse_bind();
