#pragma once
// Services of the sound subsystem that the machine core calls: the stream,
// the beeper, the board life cycle and the generators' set-up.
#include <cstdint>

struct MachineConfig;

// Sound stream. sound_create returns non-zero on failure.
int sound_create(uint32_t rate, uint32_t buffer_ms);
void sound_destroy();
void sound_reset();        // rewind the buffer
void sound_change_clock(); // sample ratio for the current CPU clock
void sound_sync();         // render up to the current clock

// Beeper.
void beep_init(uint32_t rate);
void beep_deinit();
void beep_set_volume(uint8_t volume); // 0 silent .. 3 loudest
void beep_change_clock();

// Sound chips and boards. `opna_engine_switch` 1 builds the OPNA units on the
// high-accuracy engine (set from `fm_engine` at init and at every power-on).
extern uint8_t opna_engine_switch;
void fmboard_construct();
void fmboard_destruct();
void fmboard_reset(const MachineConfig &config, uint32_t board_id);
void fmboard_bind();

// Generators' set-up: output rate, and volumes (master x source / 100).
void tms3631_init_frequency_table(uint32_t rate);
void tms3631_init_volume_table(const uint8_t levels[6]);
void opngen_init(uint32_t rate);
void opngen_set_volume(uint32_t volume);
void psggen_init(uint32_t rate);
void psggen_set_volume(uint32_t volume);
void rhythm_init(uint32_t rate);
void rhythm_set_volume(uint32_t volume);
void rhythm_release();
void adpcm_set_rate(uint32_t rate);
void adpcm_set_volume(uint32_t volume);
void pcm86_set_rate(uint32_t rate);
void pcm86_set_volume(uint32_t volume);
void pcm86_change_clock(uint32_t old_multiplier);
void cs4231_set_rate(uint32_t rate);
void ct1741_set_rate(uint32_t rate);
void amd98_init(uint32_t rate);
void amd98_release();
void oplgen_init(uint32_t rate);
void oplgen_set_volume(uint32_t volume);
