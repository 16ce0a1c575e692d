#pragma once
// The Sound Blaster 16 board and its CT1741 DSP and mixer. Not built yet:
// its operations are empty bodies in sound_stubs.cpp; its 4,696-byte record
// is carried by "FMBOARD" as it stands.
#include <cstdint>

struct MachineConfig;

struct Ct1741State {
    uint8_t bytes[4696];
};
static_assert(sizeof(Ct1741State) == 4696);

extern Ct1741State ct1741;

void sb16_reset(const MachineConfig &config);
void sb16_bind();
void sb16_unbind();
// After a state load: the DSP's DMA channel attached again.
void sb16_after_load();
