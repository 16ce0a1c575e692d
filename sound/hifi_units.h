#pragma once
// The high-accuracy OPNA engine's SSG, ADPCM and rhythm units as the
// engine core (sound/hifi_opna.cpp) calls them. The core owns the register
// map, the prescaler and the mixing order; these calls are each unit's side
// of it. Until the units are built their records are empty and the calls
// in hifi_stubs.cpp do nothing.
#include <cstdint>

class HifiOpna;

struct HifiSsg {};       // the 4x-oversampled SSG
struct HifiAdpcm {};     // ADPCM unit with its 256 KB memory
struct HifiRhythmSet {}; // six rhythm instruments, total level, key bits

// Construction (after the FM core's); init, once the chip clock, output
// rate and prescaler are set and before the engine's two resets; every
// reset, after the FM core's; the deleting destructor.
void hifi_units_construct(HifiOpna *engine);
void hifi_units_init(HifiOpna *engine);
void hifi_units_reset(HifiOpna *engine);
void hifi_units_release(HifiOpna *engine);

// Prescaler: the SSG's clock (chip clock / SSG divider) and the output rate.
void hifi_ssg_set_clock(HifiOpna *engine, uint32_t clock, uint32_t rate);

// Registers: SSG 00h-0Fh; rhythm 10h, 11h, 18h-1Dh; ADPCM n = address - 100h
// for 100h-105h, 108h-10Dh, 110h.
void hifi_ssg_set_reg(HifiOpna *engine, uint32_t reg, uint8_t value);
void hifi_rhythm_set_reg(HifiOpna *engine, uint32_t reg, uint8_t value);
void hifi_adpcm_set_reg(HifiOpna *engine, uint32_t n, uint8_t value);

// Mixing after the FM part, in this order; each adds into interleaved
// 32-bit left/right.
void hifi_ssg_mix(HifiOpna *engine, int32_t *pcm, uint32_t frames);
void hifi_adpcm_mix(HifiOpna *engine, int32_t *pcm, uint32_t frames);
void hifi_rhythm_mix(HifiOpna *engine, int32_t *pcm, uint32_t frames);
