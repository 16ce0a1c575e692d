#pragma once
// The PC-9801-118 family (118, Mate-X PCM, WaveStar): its OPNA on chip 0,
// the CS4231 and the OPL3 of slot 0. Not built yet: its operations are
// empty bodies in sound_stubs.cpp, so these sets answer as if the 118 part
// were absent.
struct MachineConfig;

void board118_reset(const MachineConfig &config);
void board118_bind();
void board118_unbind();
