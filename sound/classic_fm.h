#pragma once
// The classic engine's FM part of the OPN/OPNA: up to six 4-operator
// channels in integer arithmetic at the chip's own rate of 55,466.67 Hz
// (3,993,600 / 72), or a half or a quarter of it for low output rates,
// resampled to the output rate by time-weighted averaging.
//
// One ClassicFm lives in every OPNA chip; the chip front end routes registers
// 28h and 30h-B6h of both banks here and sets the channel-3 mode byte
// (`special_mode` of channel index 2) from register 27h itself. Some boards
// drive a ClassicFm directly and register its renderer themselves.
//
// Nothing of a ClassicFm is saved: the chip front end rebuilds it from its
// register shadow after a state load, so the record may hold pointers.
//
//   classic_fm_init(44100);           // once per output rate
//   classic_fm_set_volume(128);
//   classic_fm_reset(&fm);
//   classic_fm_set_reg(&fm, 0, 0xB0, 0x07);   // channel 1: algorithm 7
//   classic_fm_key_on(&fm, 0, 0x10);          // key OP1 of channel 1
//   sound_register_stream(&fm, classic_fm_render);
#include <cstdint>

// Envelope counter: 16.16 index into the envelope curve. 0-3FFFFFFh is the
// attack part (curve 0-1023), 4000000h-7FFFFFFh the decay part
// (curve 1024-2047), 8000000h (curve 2048) silence.
inline constexpr uint32_t kClassicFmEnvDecay = 0x4000000;
inline constexpr uint32_t kClassicFmEnvSilent = 0x8000000;

// ClassicFmOperator.env_mode
enum ClassicFmEnvMode : uint8_t {
    CLASSIC_FM_ENV_OFF = 0,
    CLASSIC_FM_ENV_RELEASE = 1,
    CLASSIC_FM_ENV_SUSTAIN = 2,
    CLASSIC_FM_ENV_DECAY = 3,
    CLASSIC_FM_ENV_ATTACK = 4,
};

// classic_fm_set_config flags: bit i selects channel i; this bit is the
// stereo mode those channels take (pan 40h/80h then reach one side only).
inline constexpr uint32_t kClassicFmStereo = 0x80000000u;

// Tables shared by every generator, built for the output rate.
struct ClassicFmConfig {
    uint32_t calc_rate;      // output frames per generator sample, in 1/1024
    uint32_t volume;         // (v x 5) >> 2 for a volume v of 0-128
    uint32_t rate_shift;     // 0, 1 or 2: the generator runs at 55.47 kHz >> shift
    uint32_t reverb_on;      // lrswap renderer adds the cross-feed below
    uint32_t reverb_left;    // left level, 0 when channel-mask bit 0 is clear
    uint32_t reverb_right;   // right level, 0 when channel-mask bit 1 is clear
    int32_t sine[1024];      // one period, 32767 full scale
    int32_t level[1024];     // attenuation index (0.09375 dB steps, 1024 = 0 dB) to amplitude
    int32_t curve[2049];     // envelope counter >> 16 to attenuation index
    int32_t detune[8][32];   // phase-step offsets by detune and key code
    uint32_t decay_rate[94]; // envelope increments by 2 x rate + rate key
    uint32_t attack_rate[94];
    uint32_t zero_rate[32];  // the row of a rate value 0
};

struct ClassicFmOperator {
    const int32_t *detune;        // row of ClassicFmConfig::detune
    int32_t total_level;          // (127 - TL) x 8
    uint32_t sustain_level;       // envelope counter where decay ends
    const uint32_t *attack_rate;  // rows of the rate tables, indexed by rate key
    const uint32_t *decay_rate;
    const uint32_t *sustain_rate;
    const uint32_t *release_rate;
    uint32_t phase;               // 21-bit sine index in the top bits
    uint32_t phase_step;
    uint32_t multiple;            // 2 x MUL, 1 for MUL 0
    uint8_t ks_shift;             // 3 - KS
    uint8_t env_mode;             // ClassicFmEnvMode
    uint8_t rate_key;             // key code >> ks_shift
    uint8_t ssg_hold;             // SSG-EG 0Bh/0Dh: the sustain phase holds
    uint32_t env_counter;         // 16.16 curve index
    uint32_t env_end;             // counter value that ends the phase
    uint32_t env_step;            // current increment
    uint32_t attack_step;         // increments at the rate key
    uint32_t decay_step;
    uint32_t sustain_step;
    uint32_t release_step;
};

struct ClassicFmChannel {
    ClassicFmOperator op[4];      // OP1, OP2, OP3, OP4
    uint8_t algorithm;            // 0-7
    uint8_t feedback_shift;       // 0 = no feedback, else 8 - FB
    uint8_t playing_ops;          // bit i: operator i+1 is sounding
    uint8_t output_mask;          // bit i: operator i+1 is a carrier
    int32_t feedback;             // OP1's last raw output
    int32_t *target_op1;          // modulation or output accumulator, or null
    int32_t *target_op3;
    int32_t *target_op2;
    int32_t *target_op4;
    uint32_t freq;                // F-number << (block + rate shift)
    uint32_t special_freq[3];     // channel index 2 in channel-3 mode: A8h-AAh
    uint8_t freq_latch;           // last A4h-A6h value AND 3Fh
    uint8_t special_latch[3];     // ACh-AEh
    uint8_t key_code;             // block x 4 + note
    uint8_t special_key_code[3];
    uint8_t pan;                  // B4h-B6h AND C0h
    uint8_t special_mode;         // register 27h AND C0h (channel index 2 only)
    uint8_t stereo;               // 1: pan 40h/80h reach one side only
};

struct ClassicFm {
    uint32_t channels;            // channels in use, 3 after reset
    uint32_t playing;             // channels that sounded in the last pass
    int32_t mod[3];               // modulation into OP2, OP3, OP4
    int32_t out_left;             // output accumulators; after a pass left
    int32_t out_centre;           //   and right hold the generator sample
    int32_t out_right;
    uint32_t remainder;           // 1/1024 of the frame the held sample still covers
    ClassicFmChannel ch[6];
};

extern ClassicFmConfig classic_fm_config;

// Set-up shared by every generator.
void classic_fm_init(uint32_t rate);
void classic_fm_set_volume(uint32_t volume);
// Speak Board reverb: bit 0 of mask feeds the left level, bit 1 the right;
// level 0 or mask 0 turns it off. Only classic_fm_render_lrswap applies it.
void classic_fm_set_reverb(uint32_t mask, uint32_t level);

// Life cycle and registers of one generator. Every call that changes the
// sound brings the stream up to the present first (sound_sync).
void classic_fm_reset(ClassicFm *gen);
// channels: channels in use; flags: bit i re-routes channel i with stereo
// mode kClassicFmStereo.
void classic_fm_set_config(ClassicFm *gen, uint32_t channels, uint32_t flags);
// base 0 for bank 0 (channels 0-2), 3 for bank 1 (channels 3-5); reg 30h-B6h.
void classic_fm_set_reg(ClassicFm *gen, uint32_t base, uint32_t reg, uint8_t value);
// value: register 28h, bits 4-7 the operators keyed on.
void classic_fm_key_on(ClassicFm *gen, uint32_t channel, uint8_t value);
// The composite-sine-mode key-on of channel index 2 (timer A overflow).
void classic_fm_csm(ClassicFm *gen);

// Stream renderers (user: the ClassicFm). The lrswap one also applies the
// reverb; chips whose left and right are swapped register it.
void classic_fm_render(void *gen, int32_t *pcm, uint32_t frames);
void classic_fm_render_lrswap(void *gen, int32_t *pcm, uint32_t frames);
