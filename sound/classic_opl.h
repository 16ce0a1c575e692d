#pragma once
// The classic OPL generator: a YM3812-style chip of nine two-operator
// channels with the rhythm mode and its five percussion sounds, in integer
// arithmetic at the chip's own rate (clock / 72, or a half or a quarter of it
// for low output rates), averaged into output frames by the time each chip
// sample covers (above the chip's rate, interpolated between its last two
// samples). It has no timers, no vibrato and no tremolo, and of the
// waveforms only the sine sounds.
//
// One ClassicOpl lives in every OplChip (sound/opl.h); the chip decides which
// registers reach it and brings the stream up to the present first. Nothing
// of a ClassicOpl is saved: the chip replays its register image instead, so
// the record may hold pointers.
//
//   classic_opl_init(44100);                       // once per output rate
//   classic_opl_set_volume(128);
//   classic_opl_reset(&gen, kClassicOplClock);
//   classic_opl_set_reg(&gen, 0xA0, 0x08);          // channel 0: F-number low
//   classic_opl_set_reg(&gen, 0xB0, 0x32);          // block 4, key on
//   sound_register_stream(&gen, opl_render);
#include <cstdint>

// The Orchestra boards' OPL clock, and the 3.58 MHz one of capability bit 3.
inline constexpr uint32_t kClassicOplClock = 3993600;
inline constexpr uint32_t kClassicOplClock358 = 3579545;

// Envelope counter: 16.16 index into the envelope curve. 0-3FFFFFFh is the
// attack part (curve 0-1023), 4000000h-7FFFFFFh the decay part
// (curve 1024-2047), 8000000h (curve 2048) silence.
inline constexpr uint32_t kClassicOplEnvDecay = 0x4000000;
inline constexpr uint32_t kClassicOplEnvSilent = 0x8000000;

// OplSlot.env_state
enum ClassicOplEnvState : uint8_t {
    CLASSIC_OPL_ENV_OFF = 0,
    CLASSIC_OPL_ENV_RELEASE = 1,
    CLASSIC_OPL_ENV_SUSTAIN = 2,
    CLASSIC_OPL_ENV_DECAY = 3,
    CLASSIC_OPL_ENV_ATTACK = 4,
};

// Tables shared by every generator, built for the output rate.
struct ClassicOplTables {
    uint32_t rate;              // output rate in Hz
    uint32_t rate_shift;        // 0, 1 or 2: the chip runs at clock / 72 >> shift
    uint32_t volume;            // (v x 5) / 4 for a volume v of 0-128
    int32_t level[1024];        // attenuation index (0.09375 dB steps, 1024 = 0 dB) to amplitude
    int32_t wave[8][1024];      // E0h waveform slots: 0 and 2 the sine, the others silent
    int32_t curve[2049];        // envelope counter >> 16 to attenuation index (ClassicOplEnvelopeCurve)
    uint32_t attack[94];        // envelope increments by 4 x rate + rate offset
    uint32_t decay[94];
    uint32_t zero[94];          // the row of a rate value 0
    uint32_t sustain[16];       // envelope counter where decay ends, by SL
    int32_t key_scale[128];     // by block x 16 + F-number bits 6-9
    uint8_t multiple[16];       // 2 x MUL (MUL 0 counts one half)
};

struct OplSlot {
    int32_t total_level_base;   // (TL xor 127) x 8
    int32_t total_level;        // base minus the key-scale attenuation
    uint32_t sustain_level;     // envelope counter where decay ends
    const uint32_t *attack;     // rows of the rate tables, indexed by rate offset
    const uint32_t *decay;
    const uint32_t *release;
    uint32_t phase;             // 10-bit sine index at bits 11-20
    uint32_t phase_step;
    uint32_t multiple;          // 2 x MUL
    uint8_t reg20;              // copy of register 20h: bit 5 holds the sustain
    uint8_t ksl_shift;          // KSL 0: 31, 1: 2, 2: 1, 3: 0
    uint8_t ksr_shift;          // 0 with register 20h bit 4, else 2
    uint8_t env_state;          // ClassicOplEnvState
    uint8_t rate_offset;        // key code >> ksr_shift
    uint32_t env_counter;       // 16.16 curve index
    uint32_t env_limit;         // counter value that ends the phase
    uint32_t env_step;          // current increment
    uint32_t attack_step;       // increments at the rate offset
    uint32_t decay_step;
    uint32_t release_step;
    const int32_t *wave;        // waveform slot of ClassicOplTables
};

struct OplChannel {
    OplSlot slot[2];            // first (modulator) and second operator
    uint8_t connection;         // register C0h bit 0: 1 = both operators sound
    uint8_t feedback_shift;     // 0 = no feedback, else 8 - FB
    uint8_t active;             // bit 0 first operator, bit 1 second, sounding
    uint8_t key_code;           // block x 2 + F-number bit 9
    int32_t feedback;           // the first operator's previous output
    int32_t *target1;           // modulation input or output accumulator
    int32_t *target2;           // always the output accumulator
    uint32_t block_fnum;        // register B0h bits 0-4 above register A0h
    uint32_t base_freq;         // (F-number << (block + rate shift)) x 2
    int32_t key_scale;          // key-scale table value x 2
};

struct ClassicOpl {
    uint32_t active;            // parts that sounded in the last chip sample; 0 skips rendering
    uint8_t rhythm;             // register BDh
    int32_t modulation;         // the first operator's output when it modulates
    int32_t output;             // output accumulator; after a sample the last sample
    int32_t previous;           // the sample before it (output frames above the chip's rate lie between the two)
    int32_t remainder;          // 1/1024 of an output frame the last sample still covers
    uint32_t noise;             // 23-bit noise register
    uint32_t step;              // 1024 x output frames per chip sample
    OplChannel ch[9];
};

extern ClassicOplTables classic_opl_tables;

// Set-up shared by every generator.
void classic_opl_init(uint32_t rate);
void classic_opl_set_volume(uint32_t volume);

// Life cycle and registers of one generator. The callers sync the stream.
void classic_opl_reset(ClassicOpl *gen, uint32_t clock);
void classic_opl_set_reg(ClassicOpl *gen, uint32_t reg, uint8_t value);
// mask: bit 0 keys the first operator on (else off), bit 1 the second.
void classic_opl_keyon(ClassicOpl *gen, uint32_t channel, uint32_t mask);

// Stream renderer (user: the ClassicOpl).
void opl_render(void *gen, int32_t *pcm, uint32_t frames);
