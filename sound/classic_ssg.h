#pragma once
// The classic engine's SSG of the YM2203/YM2608 (the AY-3-8910 register
// set): three square-wave tone channels, the noise generator and the
// envelope generator, rendered directly at the output rate with eight
// sub-samples per output frame.
//
// One ClassicSsg lives in every OPNA chip; the AMD-98 board holds three more
// and some boards register a ClassicSsg's renderer themselves. The register
// file is what the owners save; after a load they replay it with
// classic_ssg_restore, so the record may hold pointers.
//
//   classic_ssg_init(44100);          // once per output rate
//   classic_ssg_set_volume(128);
//   classic_ssg_reset(&psg);
//   classic_ssg_set_reg(&psg, 0, 0x1C);     // channel A period 284: 440 Hz
//   classic_ssg_set_reg(&psg, 1, 0x01);
//   classic_ssg_set_reg(&psg, 7, 0x3E);     // tone A on
//   classic_ssg_set_reg(&psg, 8, 0x0F);
//   sound_register_stream(&psg, classic_ssg_render);
#include <cstdint>

// Shared by every generator, built for the output rate and the SSG volume.
struct ClassicSsgConfig {
    uint32_t level[16];   // volume 0-15 to amplitude; entry 0 is 0
    uint32_t seed[15];    // levels 1-15 at full volume x 512, about 3 dB apart
    uint32_t rate;        // output rate in Hz
    uint32_t tone_base;   // 655360000 / (rate / 25): phase step x period >> 12
    uint16_t pulse_length; // frames a volume write is heard without tone and noise
};

// ClassicSsgTone.pan bits
inline constexpr uint8_t kClassicSsgNoLeft = 0x01;
inline constexpr uint8_t kClassicSsgNoRight = 0x02;

struct ClassicSsgTone {
    uint32_t step;          // phase increment per sub-sample; 0 for periods 0-9
    int32_t phase;          // the square is high while the phase is >= 0
    const uint32_t *volume; // a level-table entry or the envelope volume
    uint16_t pulse;         // frames left of the pulse of a volume write
    uint8_t pan;            // kClassicSsgNoLeft / kClassicSsgNoRight
};

struct ClassicSsgNoise {
    uint32_t step;          // counter decrement per sub-sample
    uint32_t counter;       // the shift register steps when it passes zero
    uint32_t shift;         // 17-bit shift register, 1 after reset
};

struct ClassicSsg {
    ClassicSsgTone tone[3];
    ClassicSsgNoise noise;
    uint8_t reg[16];        // register file
    // The envelope period counts frames, up to 65535 x 192000 / 125000:
    // counter and period need 32 bits at the highest output rates.
    uint32_t env_counter;   // frames left of this step; 0 = stopped
    uint32_t env_period;    // frames per step
    uint8_t mixer;          // NOT register 7: bits 0-2 tone, 3-5 noise
    uint8_t env_shape;      // bits 3-0 direction, 4 hold, 5 hold at top, 6 no alternation
    uint8_t env_level;      // level index 0-15
    int8_t env_step;        // steps left in this ramp, 15 down to 0
    uint32_t env_volume;    // level table[env_level]
    uint32_t silence_pulse; // frames still rendered while nothing is enabled
};

extern ClassicSsgConfig classic_ssg_config;

// Set-up shared by every generator.
void classic_ssg_init(uint32_t rate);
void classic_ssg_set_volume(uint32_t volume); // 0-128

// Life cycle and registers of one generator. Writes of registers 0-13 bring
// the stream up to the present first (sound_sync).
void classic_ssg_reset(ClassicSsg *psg);
void classic_ssg_set_reg(ClassicSsg *psg, uint32_t reg, uint8_t value); // reg AND 0Fh
uint8_t classic_ssg_get_reg(const ClassicSsg *psg, uint32_t reg);        // reg AND 0Fh
// Writes registers 0-13 again from the register file (after a state load).
void classic_ssg_restore(ClassicSsg *psg);
// Channel 0-2 (others ignored); pan bits kClassicSsgNoLeft/kClassicSsgNoRight.
void classic_ssg_set_pan(ClassicSsg *psg, uint32_t channel, uint8_t pan);

// Stream renderer (user: the ClassicSsg).
void classic_ssg_render(void *psg, int32_t *pcm, uint32_t frames);
