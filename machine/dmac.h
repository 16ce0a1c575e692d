#pragma once
// The 8237 DMA controller.

struct MachineConfig;

void dmac_reset(const MachineConfig &config);
void dmac_bind();
