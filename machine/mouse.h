#pragma once
// The bus mouse interface.

struct MachineConfig;

void mouse_reset(const MachineConfig &config);
void mouse_bind();
// Once per frame, at frame start: takes in the host pointer's motion.
void mouse_sync_host();
