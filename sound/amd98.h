#pragma once
// The AMD-98 board (three SSGs and its drums). Not built yet: its
// operations are empty bodies in sound_stubs.cpp and its record adds
// nothing to "FMBOARD".
struct MachineConfig;
struct StatsaveHandle;

void amd98_reset(const MachineConfig &config);
void amd98_bind();
void amd98_unbind();
// Its part of "FMBOARD": 0, or nonzero when a read or write failed.
int amd98_save_state(StatsaveHandle *handle);
int amd98_load_state(StatsaveHandle *handle);
