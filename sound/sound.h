#pragma once
// Services of the sound subsystem that the machine calls: the stream and
// the beeper (sound/stream.h, sound/beep.h), the board life cycle and the
// generators' set-up.
#include <cstdint>

#include "sound/adpcm.h"
#include "sound/beep.h"
#include "sound/classic_fm.h"
#include "sound/classic_opl.h"
#include "sound/classic_ssg.h"
#include "sound/fmboard.h"
#include "sound/fmtimer.h"
#include "sound/hifi.h"
#include "sound/pcm86.h"
#include "sound/rhythm.h"
#include "sound/s98.h"
#include "sound/stream.h"

struct MachineConfig;

// Sound chips and boards (the board life cycle: sound/fmboard.h).
// `opna_engine_switch` 1 builds the OPNA units on the
// high-accuracy engine (set from `fm_engine` at init and at every power-on).
extern uint8_t opna_engine_switch;

// Generators' set-up: output rate, and each source's own volume (the host
// output applies vol_master, once, to the mix). The classic units' own
// set-up is in sound/classic_fm.h, sound/classic_ssg.h, sound/rhythm.h,
// sound/adpcm.h and sound/classic_opl.h.
void tms3631_init_frequency_table(uint32_t rate);
void tms3631_init_volume_table(const uint8_t levels[6]);
void cs4231_set_rate(uint32_t rate);
void ct1741_set_rate(uint32_t rate);
void amd98_init(uint32_t rate);
void amd98_release();

// The engine of OPNA chip 0-4, or null while that chip runs on the classic units.
HifiOpna *opna_hifi_engine(uint32_t chip);
