#pragma once
// The high-accuracy OPNA engine's SSG, ADPCM and rhythm units. The engine
// core (sound/hifi_opna.cpp) owns the register map, the prescaler, the
// status bits and the mixing order; these are each unit's records and its
// side of those calls.
//
// Each unit's saved part is laid out as the engine's state record holds it
// (sound/hifi_state.h); the record copies them field by field.
#include <cstdint>
#include <memory>

class HifiOpna;

// ---- SSG: three tone channels, noise and envelope, 4x oversampled ------------

// The saved part: 88 bytes, this order.
struct HifiSsgState {
    uint8_t reg[16];         // register file 00h-0Fh
    int32_t level[3];        // channel amplitudes from registers 08h-0Ah (0 while masked)
    uint32_t tone_count[3];  // bit 26 is the square wave
    uint32_t tone_period[3]; // added per sub-sample; above 2^24 the tone counts as off
    uint32_t env_count;      // bits 29-24 index the 64-step shape
    uint32_t env_period;
    uint32_t noise_count; // bits 31-22 pick a noise word, bits 21-17 its bit
    uint32_t noise_period;
    uint32_t tone_base;  // clock x 2^22 / rate: the step of period 1
    uint32_t env_base;   // clock x 2^20 / rate
    uint32_t noise_base; // clock x 4096 / rate
    int32_t volume;      // decibels the level table was built for
    uint32_t mask;       // bit i: channel i enabled
};
static_assert(sizeof(HifiSsgState) == 88);

struct HifiSsg {
    HifiSsgState s;
    const int32_t *envelope = nullptr; // shapes[register 13 AND 0Fh]
    int32_t level[32] = {};            // amplitude by 5-bit level at `s.volume`; 0 and 1 silent
    int32_t shapes[16][64] = {};       // envelope shapes: two halves of 32 steps in amplitudes
};

// Noise bits, 32 per entry (first bit the most significant), built once.
extern uint32_t hifi_ssg_noise[2048];

// Volume 0 dB, the noise table, reset, every channel enabled.
void hifi_ssg_construct(HifiSsg *ssg);
// Clock in Hz (chip clock / SSG divider) and output rate.
void hifi_ssg_set_clock(HifiSsg *ssg, uint32_t clock, uint32_t rate);
// Registers 00h-0Dh written with 0, then 07h, 0Eh, 0Fh = FFh.
void hifi_ssg_reset(HifiSsg *ssg);
void hifi_ssg_set_reg(HifiSsg *ssg, uint32_t reg, uint8_t value);
// 16384 / 3 x 10^(dB / 40) at level 31, 3 dB per two levels below.
void hifi_ssg_set_volume(HifiSsg *ssg, int32_t db);
// Bits set: channels muted.
void hifi_ssg_set_mask(HifiSsg *ssg, uint32_t muted);
// After the saved part was replaced: the envelope shape of register 13.
void hifi_ssg_relink(HifiSsg *ssg);
// Adds the mono SSG to both sides of interleaved left/right.
void hifi_ssg_mix(HifiSsg *ssg, int32_t *pcm, uint32_t frames);

// ---- ADPCM: the delta-T unit with its 256 KB memory ---------------------------

inline constexpr uint32_t kHifiAdpcmMemory = 256 * 1024;

struct HifiAdpcm {
    std::unique_ptr<uint8_t[]> memory; // kHifiAdpcmMemory bytes; null when it could not be had
    uint32_t mask = 0x3FFFF;           // memory mask of the granularity-0 layout
    uint32_t end_bit = 4;              // status bit of the end notice
    uint32_t start = 0; // addresses in 1/16 byte (byte layout) or 1/2 bit column (plane layout)
    uint32_t stop = 0;
    uint32_t address = 0;
    uint32_t limit = 0;
    int32_t level = 0;      // register 0Bh
    int32_t applied = 0;    // volume x level >> 12
    int32_t volume = 0;     // 65536 = 0 dB
    uint32_t delta_n = 256; // registers 09h, 0Ah (at least 256)
    int32_t phase = 0;      // 1/8192 of a nibble period
    int32_t step = 0;       // phase per output frame
    int32_t base_step = 0;  // step of delta-N 65536
    int32_t x = 0;          // decoder value
    int32_t delta = 127;    // decoder step size
    int32_t output = 0;
    int32_t prev0 = 0; // the two values the output interpolates between
    int32_t prev1 = 0;
    uint32_t read_buffer = 0;
    uint8_t playing = 0;
    uint8_t granularity = 4; // 4 byte layout, 1 plane layout, 0 the masked layout
    uint8_t mute = 0;
    uint8_t control1 = 0; // register 00h
    uint8_t control2 = 0; // register 01h
    uint8_t reg[8] = {};  // start, stop, delta-N, limit, low byte first
};

// Init: the memory (when missing), the base step for the engine's chip clock
// and output rate, the step.
void hifi_adpcm_init(HifiOpna *engine);
// The engine's reset: address, decoder, playback.
void hifi_adpcm_reset(HifiAdpcm *adpcm);
// n = address - 100h for 100h-105h, 108h-10Dh, 110h.
void hifi_adpcm_set_reg(HifiOpna *engine, uint32_t n, uint8_t value);
void hifi_adpcm_mix(HifiOpna *engine, int32_t *pcm, uint32_t frames);

// ---- Rhythm: six sampled instruments --------------------------------------------

struct HifiRhythm {
    uint8_t pan = 0;                   // bit 1 left, bit 0 right
    int8_t level = 0;                  // attenuation (NOT register 18h+i) AND 1Fh
    int32_t volume = 0;                // attenuation added per instrument (0 here)
    std::unique_ptr<int16_t[]> sample; // mono 16-bit samples
    uint32_t size = 0;                 // samples x 1024
    uint32_t position = 0;             // 1/1024 sample; at or past `size` the instrument is silent
    uint32_t step = 0;                 // file rate x 1024 / output rate
    uint32_t file_rate = 0;
};

struct HifiRhythmSet {
    HifiRhythm inst[6];       // BD, SD, TOP, HH, TOM, RIM
    uint8_t total_level = 0;  // (NOT register 11h) AND 3Fh
    int32_t total_volume = 0; // attenuation from the rhythm volume; 128 and above mute
    uint8_t key = 0;          // bit i: instrument i sounding
};

// Each instrument's step for the output rate.
void hifi_rhythm_set_rate(HifiRhythmSet *rhythm, uint32_t rate);
// Registers 10h, 11h, 18h-1Dh.
void hifi_rhythm_set_reg(HifiRhythmSet *rhythm, uint32_t reg, uint8_t value);
// `muted`: bit i silences instrument i.
void hifi_rhythm_mix(HifiRhythmSet *rhythm, uint32_t muted, int32_t *pcm, uint32_t frames);
