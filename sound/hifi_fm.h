#pragma once
// The FM core of the high-accuracy OPNA engine (sound/hifi_opna.h): the
// shared clock block, the 4-operator channel and its operators with the
// envelope generator (SSG-EG included), the phase generator with detune and
// LFO, and the logarithmic output path. Unlike the classic generator it runs
// straight at the output rate: phase and envelope steps are scaled by the
// clock ratio (chip samples per output sample in 1/128).
//
// Every sine, logarithm and exponential is a table lookup; sums stay in
// 32-bit integers. The saved part of a channel (24 bytes) and of each
// operator (144 bytes) is a plain record of its own, so that the engine's
// state record is the four operator records after the channel's.
#include <cstdint>

// Envelope phases (HifiOperatorState::eg_phase).
enum HifiEgPhase : int32_t {
    HIFI_EG_ATTACK = 1,
    HIFI_EG_DECAY = 2,
    HIFI_EG_SUSTAIN = 3,
    HIFI_EG_RELEASE = 4,
    HIFI_EG_OFF = 5,
};

// Feedback shift that means no self-modulation (feedback field 0).
inline constexpr int32_t kHifiNoFeedback = 31;
// An envelope step restarts the counter here: 2047 x 3 chip samples in the
// ratio's 1/128 units, so the fastest rates step once per three chip samples.
inline constexpr int32_t kHifiEgCounterStart = 786048;
// Envelope levels: 0 loudest, 955 the silent floor of the off phase, 1024 end.
inline constexpr int32_t kHifiEgOffLevel = 955;

// Tables built once per process (hifi_fm_build_tables).
struct HifiFmTables {
    int32_t log_sine[1024];       // phase -> 2 x attenuation in 1/256 octave; bit 0 = negative half
    int32_t log_to_linear[16384]; // (2 x attenuation | sign) -> signed amplitude, 8192 full scale;
                                  //   from 8192 on 0: attenuation past the table is silence
    int32_t pm[2][8][256];        // phase-modulation factors in 1/65536, by table type, PMS and LFO step
    int32_t am[2][4][256];        // attenuation added by the LFO, by table type, AMS and LFO level
    int8_t detune[8][32];         // phase-step offsets by DT x 32 + key code (rows 4-7 negative)
    uint8_t key_code[128];        // by (block << 4 | F-number bits 10-7)
    uint8_t sustain_level[16];    // SL -> envelope level / 8
    uint8_t decay_step[64][8];    // envelope increments by rate and cycle phase
    int8_t attack_shift[64][8];   // attack: level -= 1 + (level >> shift); -1 no change
    uint32_t divider[16];         // envelope counter speed by rate / 4
    int8_t ssg_eg[8][2][3][2];    // (offset / 512, vector) by shape, fast attack, cycle step
};

extern HifiFmTables hifi_fm_tables;
void hifi_fm_build_tables();

// Shared by the six channels of one engine.
struct HifiFmClock {
    uint32_t ratio;           // chip samples per output sample, in 1/128
    uint32_t am_level;        // current LFO level 0-255 (AM)
    uint32_t pm_level;        // current LFO step 0-255 (PM)
    int32_t pm_value;         // the running channel's PM table entry
    uint32_t multiple[4][16]; // phase-step factors by second detune and MUL (row 0 on the OPNA)
    // Not saved: the ratio unrounded, in the same units, which the phase
    // steps are taken from (a ratio rounded to 1/128 puts notes up to 11
    // cents off at the higher output rates).
    double exact_ratio;
};

// The saved part of an operator: 144 bytes, this order.
struct HifiOperatorState {
    int32_t output;      // last output
    int32_t prev_output; // the one before (OP1's feedback)
    int32_t input2;      // second input (0 here)
    uint32_t dp;         // F-number << block
    uint32_t detune;     // DT x 32
    uint32_t detune2;    // second detune (0 here)
    uint32_t multiple;   // MUL 0-15
    uint32_t phase;      // phase counter: bits 28-19 index the sine
    uint32_t phase_step;
    uint32_t phase_step_lfo; // phase_step >> 11
    uint32_t table_type;     // 0: the OPNA's PM and AM tables
    uint32_t key_code;       // block x 4 + note
    int32_t level;           // envelope level 0-1023
    int32_t next_level;      // level that ends this phase
    int32_t eg_counter;      // counts down by eg_step each sample
    int32_t eg_step;         // ratio x divider[rate / 4]
    int32_t eg_out;          // (total level + envelope) x 8, attenuation added to the sine
    int32_t tl_out;          // TL x 8, 3FFh when muted
    int32_t eg_rate;         // 0-63
    uint32_t eg_cycle;       // envelope steps taken (phase in the step tables)
    int32_t ssg_offset;      // SSG-EG: output = level x vector + offset
    int32_t ssg_vector;
    int32_t ssg_cycle; // SSG-EG cycle step 0-2 (-1 before a key on)
    uint32_t ksr;      // key code >> (3 - KS)
    int32_t eg_phase;  // HifiEgPhase
    uint32_t lfo_sens; // the channel's B4h value
    uint32_t tl;       // total level 0-127
    uint32_t tl_latch; // last TL written (CSM mode keeps it here)
    uint32_t ar;       // attack rate x 2
    uint32_t dr;       // decay rate x 2
    uint32_t sr;       // sustain rate x 2
    uint32_t rr;       // release rate x 4 + 2
    uint32_t sl;       // sustain level / 8 (table value)
    uint32_t ks;       // key scale 0-3
    uint32_t ssg_type; // SSG-EG shape 8-15, 0 off
    uint8_t keyed;     // key on
    uint8_t am_on;     // AM enable (register 60h bit 7)
    uint8_t changed;   // parameters changed: prepare recomputes
    uint8_t mute;      // silenced
};
static_assert(sizeof(HifiOperatorState) == 144);

struct HifiOperator {
    HifiOperatorState s;
    HifiFmClock *clock; // the engine's clock block
    const int32_t *am;  // AM table row by AMS (row 0 when AM is off)
};

// The saved part of a channel: 24 bytes, this order.
struct HifiChannelState {
    int32_t fb_shift;  // OP1 feedback: 31 none, else 1-7
    int32_t buf[4];    // modulator sums of the last sample
    int32_t algorithm; // 0-7
};
static_assert(sizeof(HifiChannelState) == 24);

struct HifiChannel {
    HifiChannelState s;
    const int32_t *pm; // PM table row by PMS
    HifiFmClock *clock;
    HifiOperator op[4]; // memory order OP1, OP2, OP3, OP4
};

// Chip samples per output sample (1/128) for the multiple table.
void hifi_fm_set_ratio(HifiFmClock *clock, uint32_t ratio);
// The unrounded ratio the phase steps use; every operator's step is
// recomputed before its next sample.
void hifi_fm_set_exact_ratio(HifiFmClock *clock, double ratio);

// Links the channel to its clock block (construction and after a state import).
void hifi_channel_link(HifiChannel *ch, HifiFmClock *clock);
// Levels 127, envelopes off, counters and outputs 0.
void hifi_channel_reset(HifiChannel *ch);
// f = block << 11 | F-number, for all four operators or for one (special mode).
void hifi_channel_set_freq(HifiChannel *ch, uint32_t f);
void hifi_operator_set_freq(HifiOperator *op, uint32_t f);
// Feedback field 0-7 of register B0h; algorithm 0-7.
void hifi_channel_set_feedback(HifiChannel *ch, uint32_t fb);
void hifi_channel_set_algorithm(HifiChannel *ch, uint32_t algorithm);
// Register B4h: AMS in bits 5-4, PMS in bits 2-0.
void hifi_channel_set_lfo_sens(HifiChannel *ch, uint32_t sens);
// Bits 0-3 key OP1-OP4 on (set) or off (clear).
void hifi_channel_key_control(HifiChannel *ch, uint32_t bits);
// Registers 30h-9Fh (low two bits not 3): the operator of bits 3-2; a TL write
// reaches only the latch when `tl_latch_only` (CSM on channel index 2).
void hifi_channel_set_op_reg(HifiChannel *ch, uint32_t reg, uint8_t value, bool tl_latch_only);

// Before a run of samples: recomputes changed operators. Bit 0: some operator
// sounds; bit 1: the channel uses the LFO.
uint32_t hifi_channel_prepare(HifiChannel *ch);
// One output sample, without and with the LFO (the clock block's AM and PM
// levels set for this sample).
int32_t hifi_channel_calc(HifiChannel *ch);
int32_t hifi_channel_calc_lfo(HifiChannel *ch);
