// FM core of the high-accuracy OPNA engine: tables, operators (envelope,
// phase, output), channels and their algorithms.
#include "sound/hifi_fm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

// Turns register values into FM samples in the log domain: an operator adds a log-sine entry, its
// envelope attenuation and any AM, and one table lookup gives the linear output. Register setters
// store fields and may mark the operator changed; hifi_channel_prepare then derives steps and
// rates, and the calc calls run one sample on those results. The tables have to be built first,
// and each channel linked to its clock before a reset, key event, prepare or calc, since operators
// read the global tables and the clock's ratios.
HifiFmTables hifi_fm_tables;

namespace {

bool tables_built;

// The YM2203's detune offsets for DT 1-3 by key code, doubled for this
// engine's phase units (DT 0 is all zero, DT 4-7 the negatives).
constexpr int8_t kDetune[3][32] = {
    {0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10, 10, 12, 12, 14, 16, 16, 16, 16},
    {2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  8,  8,  8,  10,
     10, 12, 12, 14, 16, 16, 18, 20, 22, 24, 26, 28, 32, 32, 32, 32},
    {4,  4,  4,  4,  4,  6,  6,  6,  8,  8,  8,  10, 10, 12, 12, 14,
     16, 16, 18, 20, 22, 24, 26, 28, 32, 34, 38, 40, 44, 44, 44, 44},
};

// Low two bits of the key code from F-number bits 10-7.
constexpr uint8_t kKeyNote[16] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3};

// Envelope increments of rates 8-47 (by rate mod 4) and of 48-59 (in units
// of b = 1, 2, 4) over the eight envelope cycles.
constexpr uint8_t kDecayMid[4][8] = {
    {1, 0, 1, 0, 1, 0, 1, 0},
    {1, 1, 1, 0, 1, 0, 1, 0},
    {1, 1, 1, 0, 1, 1, 1, 0},
    {1, 1, 1, 1, 1, 1, 1, 0},
};
constexpr uint8_t kDecayHigh[4][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},
    {2, 1, 1, 1, 2, 1, 1, 1},
    {2, 1, 2, 1, 2, 1, 2, 1},
    {2, 2, 2, 1, 2, 2, 2, 1},
};

// PM depths by PMS for table types 0 (OPNA) and 1.
constexpr double kPmDepth[2][8] = {
    {0, 1 / 360.0, 2 / 360.0, 3 / 360.0, 4 / 360.0, 6 / 360.0, 12 / 360.0, 24 / 360.0},
    {0, 1 / 480.0, 2 / 480.0, 4 / 480.0, 10 / 480.0, 20 / 480.0, 80 / 480.0, 140 / 480.0},
};
// AM shifts by AMS (31: no AM).
constexpr int kAmShift[2][4] = {{31, 6, 4, 3}, {31, 2, 1, 0}};

// SSG-EG (offset / 512, vector) by shape, fast attack and cycle step.
constexpr int8_t kSsgEg[8][2][3][2] = {
    {{{1, 1}, {1, 1}, {1, 1}}, {{0, 1}, {1, 1}, {1, 1}}},
    {{{0, 1}, {2, 0}, {2, 0}}, {{0, 1}, {2, 0}, {2, 0}}},
    {{{1, -1}, {0, 1}, {1, -1}}, {{0, 1}, {1, -1}, {0, 1}}},
    {{{1, -1}, {0, 0}, {0, 0}}, {{0, 1}, {0, 0}, {0, 0}}},
    {{{2, -1}, {2, -1}, {2, -1}}, {{1, -1}, {2, -1}, {2, -1}}},
    {{{1, -1}, {0, 0}, {0, 0}}, {{1, -1}, {0, 0}, {0, 0}}},
    {{{0, 1}, {1, -1}, {0, 1}}, {{1, -1}, {0, 1}, {1, -1}}},
    {{{0, 1}, {2, 0}, {2, 0}}, {{1, -1}, {2, 0}, {2, 0}}},
};

// Feedback field -> shift of the summed OP1 outputs.
constexpr int32_t kFeedbackShift[8] = {kHifiNoFeedback, 7, 6, 5, 4, 3, 2, 1};

// Register bits 3-2 -> operator in memory order (OP1, OP3, OP2, OP4).
constexpr uint32_t kSlotOperator[4] = {0, 2, 1, 3};

// Attenuation runs at 512 entries per halving, with the sign in the lowest bit. The half-step
// angle keeps the sine off zero, so the logarithm stays finite: i = 0 stores 4276, and the peak at
// i = 255 stores 2, which the linear table turns into 8168.
void build_log_tables(HifiFmTables &t) {
    for (int i = 0; i < 512; ++i) {
        const double s = std::sin((2 * i + 1) * M_PI / 1024);
        const int32_t v = int32_t(std::floor(-256 * std::log2(s) + 0.5)) + 1;
        t.log_sine[i] = 2 * v;
        t.log_sine[512 + i] = 2 * v + 1;
    }
    for (int i = 0; i < 256; ++i) {
        const int32_t v = (int32_t(std::floor(std::exp2(13 - i / 256.0))) + 2) & ~3;
        t.log_to_linear[2 * i] = v;
        t.log_to_linear[2 * i + 1] = -v;
    }
    for (int j = 512; j < 8192; ++j)
        t.log_to_linear[j] = t.log_to_linear[j - 512] / 2;
    // A sum can run far past the last block: 4277 from the sine, 8184 from the envelope and 8160
    // from the deepest AM make 20621, so the zero tail has to reach that far.
    std::fill(std::begin(t.log_to_linear) + 8192, std::end(t.log_to_linear), 0);
}

void build_lfo_tables(HifiFmTables &t) {
    // PM entries are fractions of the phase step in 1/65536: depth 7 of type 0 peaks at 65536 x
    // 0.6 x 24 / 360 = 2621, about 4 percent.
    for (int type = 0; type < 2; ++type) {
        for (int d = 0; d < 8; ++d)
            for (int j = 0; j < 256; ++j)
                t.pm[type][d][j] =
                    int32_t(65536 * ((0.6 * kPmDepth[type][d] * std::sin(2 * M_PI * j / 256) + 1) - 1));
        for (int d = 0; d < 4; ++d)
            for (int j = 0; j < 256; ++j) {
                const int s = kAmShift[type][d];
                t.am[type][d][j] = s == 31 ? 0 : ((4 * j) >> s) * 8;
            }
    }
}

void build_envelope_tables(HifiFmTables &t) {
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 8; ++c) {
            uint8_t step;
            if (r < 2)
                step = 0;
            else if (r < 6)
                step = 1;
            else if (r < 8)
                step = (c & 3) == 3 ? 0 : 1;
            else if (r < 48)
                step = kDecayMid[r & 3][c];
            else if (r < 60)
                step = uint8_t(kDecayHigh[r & 3][c] << ((r - 48) / 4));
            else
                step = 16;
            t.decay_step[r][c] = step;
            // The attack shift falls as the decay step grows, and -1 marks a cycle that does not
            // move. Rate 52 has step 2 in cycle 0, giving 4 - 1 = 3. Steps are powers of two here,
            // so counting trailing zeros gives their logarithm.
            int8_t shift;
            if (step == 0)
                shift = -1;
            else if (r < 48)
                shift = 4;
            else if (r < 60)
                shift = int8_t(4 - std::countr_zero(uint32_t(step)));
            else
                shift = 0;
            t.attack_shift[r][c] = shift;
        }
    // The envelope clock doubles every four rates up to rate 43; from 44 on it stays at 2047, and
    // larger steps take over from rate 48.
    for (int i = 0; i < 16; ++i)
        t.divider[i] = i < 11 ? 1u << i : 2047;
    for (int i = 0; i < 16; ++i)
        t.sustain_level[i] = uint8_t(i < 15 ? i * 4 : 124);
}

void build_tables(HifiFmTables &t) {
    build_log_tables(t);
    build_lfo_tables(t);
    build_envelope_tables(t);
    for (int row = 0; row < 4; ++row)
        for (int k = 0; k < 32; ++k) {
            const int8_t v = row ? kDetune[row - 1][k] : 0;
            t.detune[row][k] = v;
            t.detune[row + 4][k] = int8_t(-v);
        }
    for (int b = 0; b < 8; ++b)
        for (int n = 0; n < 16; ++n)
            t.key_code[b * 16 + n] = uint8_t(4 * b + kKeyNote[n]);
    std::memcpy(t.ssg_eg, kSsgEg, sizeof kSsgEg);
}

// ---- Envelope ----------------------------------------------------------------

int32_t rate_with_ksr(uint32_t rate, uint32_t ksr) {
    return rate ? int32_t(std::min<uint32_t>(63, rate + ksr)) : 0;
}

void update_eg_step(HifiOperator *op) {
    op->s.eg_step = int32_t(op->clock->ratio * hifi_fm_tables.divider[op->s.eg_rate / 4]);
}

// The attenuation the envelope adds, SSG-EG's inversion included.
void update_eg_out(HifiOperator *op) {
    HifiOperatorState &s = op->s;
    // TL and envelope are clamped together to ten bits: TL 16 gives tl_out 128, level 32 makes it
    // 160, and eg_out is 1280, two and a half halvings.
    const int32_t env = s.ssg_type ? s.level * s.ssg_vector + s.ssg_offset : s.level;
    s.eg_out = std::clamp(s.tl_out + env, 0, 0x3FF) << 3;
}

void take_ssg_eg(HifiOperator *op) {
    HifiOperatorState &s = op->s;
    const uint32_t fast = s.ar >= ((s.ssg_type == 8 || s.ssg_type == 12) ? 56u : 60u);
    const int8_t *e = hifi_fm_tables.ssg_eg[s.ssg_type & 7][fast][std::clamp(s.ssg_cycle, 0, 2)];
    s.ssg_offset = e[0] * 512;
    s.ssg_vector = e[1];
}

// Enters a phase and sets its rate, target level and counter step together. Phases without length
// are skipped: an instant attack lands in decay, a zero sustain level goes straight to sustain,
// and a release at kHifiEgOffLevel or above ends in off unless it interrupts an attack.
void shift_phase(HifiOperator *op, int32_t next) {
    HifiOperatorState &s = op->s;
    const bool ssg = s.ssg_type != 0;
    const int32_t end = ssg ? 512 : 1024;
    switch (next) {
    case HIFI_EG_ATTACK:
        if (ssg) {
            // Key-on leaves -1 here, so the first attack uses column 0 and later ones alternate
            // between 1 and 2.
            s.ssg_cycle = s.ssg_cycle < 2 ? s.ssg_cycle + 1 : 1;
            take_ssg_eg(op);
        }
        // The level is left alone, so a note struck again during release attacks from where it
        // stood.
        if (s.ar + s.ksr < 62) {
            s.eg_rate = rate_with_ksr(s.ar, s.ksr);
            s.eg_phase = HIFI_EG_ATTACK;
            break;
        }
        [[fallthrough]]; // the fastest attacks are instant
    case HIFI_EG_DECAY:
        s.level = 0;
        if (s.sl) {
            s.next_level = ssg ? std::min<int32_t>(s.sl * 8, 512) : int32_t(s.sl * 8);
            s.eg_rate = rate_with_ksr(s.dr, s.ksr);
            s.eg_phase = HIFI_EG_DECAY;
        } else {
            s.next_level = end;
            s.eg_rate = rate_with_ksr(s.sr, s.ksr);
            s.eg_phase = HIFI_EG_SUSTAIN;
        }
        break;
    case HIFI_EG_SUSTAIN:
        s.level = int32_t(s.sl * 8);
        s.next_level = end;
        s.eg_rate = rate_with_ksr(s.sr, s.ksr);
        s.eg_phase = HIFI_EG_SUSTAIN;
        break;
    case HIFI_EG_RELEASE:
        if (ssg) {
            // The inversion is folded into the level so that the release starts at the attenuation
            // being heard: level 100 with vector -1 and offset 512 becomes 412.
            s.level = s.level * s.ssg_vector + s.ssg_offset;
            s.ssg_vector = 1;
            s.ssg_offset = 0;
        }
        if (s.eg_phase == HIFI_EG_ATTACK || s.level < kHifiEgOffLevel) {
            s.next_level = 1024;
            s.eg_rate = int32_t(std::min<uint32_t>(63, s.rr + s.ksr));
            s.eg_phase = HIFI_EG_RELEASE;
            break;
        }
        [[fallthrough]];
    default:
        s.level = s.next_level = kHifiEgOffLevel;
        s.eg_rate = 0;
        s.eg_phase = HIFI_EG_OFF;
        // Key-off and reset do not recompute eg_out themselves, so the silent value has to be set
        // here.
        update_eg_out(op);
        break;
    }
    update_eg_step(op);
}

// One envelope step, taken when the counter runs out.
void eg_step(HifiOperator *op) {
    HifiOperatorState &s = op->s;
    const uint32_t cycle = s.eg_cycle & 7;
    switch (s.eg_phase) {
    case HIFI_EG_ATTACK: {
        const int shift = hifi_fm_tables.attack_shift[s.eg_rate][cycle];
        if (shift >= 0) {
            // The fall is proportional to the level, with 1 added so that it still reaches zero:
            // 1000 at shift 4 drops by 63 to 937, and shift 0 finishes in one step.
            s.level -= 1 + (s.level >> shift);
            if (s.level <= 0) shift_phase(op, HIFI_EG_DECAY);
        }
        break;
    }
    case HIFI_EG_DECAY:
    case HIFI_EG_SUSTAIN:
    case HIFI_EG_RELEASE: {
        const int32_t step = hifi_fm_tables.decay_step[s.eg_rate][cycle];
        if (!s.ssg_type) {
            s.level += step;
            if (s.level >= s.next_level) shift_phase(op, s.eg_phase + 1);
            break;
        }
        s.level += 4 * step;
        if (s.level >= s.next_level) {
            // SSG-EG repeats its shape: the sustain end starts a new attack.
            shift_phase(op, s.eg_phase == HIFI_EG_SUSTAIN ? HIFI_EG_ATTACK : s.eg_phase + 1);
        }
        break;
    }
    default: break;
    }
    update_eg_out(op);
    ++s.eg_cycle;
}

inline void eg_tick(HifiOperator *op) {
    op->s.eg_counter -= op->s.eg_step;
    if (op->s.eg_counter <= 0) {
        // The counter restarts from its full value and drops the remainder, so a sample takes at
        // most one envelope step.
        op->s.eg_counter = kHifiEgCounterStart;
        eg_step(op);
    }
}

// ---- Operators ---------------------------------------------------------------

// MUL 0 is a half (1 against 2 x MUL), the second detune a further factor.
double multiple_factor(int detune2, int mul) {
    static constexpr float kDt2[4] = {1.0f, 1.414f, 1.581f, 1.732f};
    return (mul ? 2 * mul : 1) * double(kDt2[detune2]);
}

void prepare_operator(HifiOperator *op) {
    HifiOperatorState &s = op->s;
    if (!s.changed) return;
    s.changed = 0;
    const HifiFmTables &t = hifi_fm_tables;
    // The eight rows of 32 are read as one flat array, s.detune being DT x 32: DT 5 with key code
    // 20 reads entry 180, which is -8.
    const int32_t detune = (&t.detune[0][0])[(s.detune + s.key_code) & 0xFF];
    // The multiple table's factor times the unrounded ratio: the same units
    // as the table, without its rounding.
    const double step = double(int64_t{detune} + int64_t{s.dp}) * multiple_factor(s.detune2 & 3, s.multiple & 15) *
                        op->clock->exact_ratio;
    // A negative detune can outweigh a small dp. Going through int64_t makes the step wrap into a
    // backward phase, where casting a negative double straight to uint32_t would be undefined.
    s.phase_step = uint32_t(uint64_t(int64_t(step)));
    s.phase_step_lfo = s.phase_step >> 11;
    s.ksr = s.key_code >> (3 - s.ks);
    s.tl_out = s.mute ? 0x3FF : int32_t(s.tl * 8);
    // The running phase takes its new rate and target while the level stays where it is, so a
    // write in mid-note changes the slope only from here on.
    switch (s.eg_phase) {
    case HIFI_EG_ATTACK: s.eg_rate = rate_with_ksr(s.ar, s.ksr); break;
    case HIFI_EG_DECAY:
        s.eg_rate = rate_with_ksr(s.dr, s.ksr);
        s.next_level = s.ssg_type ? std::min<int32_t>(s.sl * 8, 512) : int32_t(s.sl * 8);
        break;
    case HIFI_EG_SUSTAIN: s.eg_rate = rate_with_ksr(s.sr, s.ksr); break;
    case HIFI_EG_RELEASE: s.eg_rate = int32_t(std::min<uint32_t>(63, s.rr + s.ksr)); break;
    default: break;
    }
    if (s.eg_phase != HIFI_EG_OFF) update_eg_step(op);
    // Release is left out because its inversion is already folded into the level and would be
    // applied twice.
    if (s.ssg_type && s.eg_phase != HIFI_EG_RELEASE) take_ssg_eg(op);
    // Row 0 is all zeros, so operators without AM use the same lookup.
    op->am = t.am[s.table_type & 1][s.am_on ? (s.lfo_sens >> 4) & 3 : 0];
    update_eg_out(op);
}

void key_on(HifiOperator *op) {
    HifiOperatorState &s = op->s;
    if (s.keyed) return;
    s.keyed = 1;
    if (s.eg_phase != HIFI_EG_OFF && s.eg_phase != HIFI_EG_RELEASE) return;
    s.ssg_cycle = -1;
    shift_phase(op, HIFI_EG_ATTACK);
    update_eg_out(op);
    s.output = s.prev_output = s.input2 = 0;
    s.phase = 0;
}

void key_off(HifiOperator *op) {
    if (!op->s.keyed) return;
    op->s.keyed = 0;
    shift_phase(op, HIFI_EG_RELEASE);
}

// The output stage: sine index plus attenuation, through the exponential.
inline int32_t op_output(const HifiOperator *op, int32_t phase_in, int32_t extra) {
    const HifiFmTables &t = hifi_fm_tables;
    return t.log_to_linear[t.log_sine[phase_in & 0x3FF] + op->s.eg_out + extra];
}

template <bool kLfo> inline void advance_phase(HifiOperator *op) {
    if constexpr (kLfo) {
        // The shift by 5 completes the 11 already taken in phase_step_lfo, together the 1/65536
        // scale of the PM table.
        const int64_t pm = int64_t(op->s.phase_step_lfo) * op->clock->pm_value >> 5;
        op->s.phase += op->s.phase_step + uint32_t(int32_t(pm));
    } else {
        op->s.phase += op->s.phase_step;
    }
}

template <bool kLfo> inline int32_t am_of(const HifiOperator *op) {
    if constexpr (kLfo) return op->am[op->clock->am_level];
    return 0;
}

template <bool kLfo> inline int32_t op_calc(HifiOperator *op, int32_t in) {
    eg_tick(op);
    HifiOperatorState &s = op->s;
    s.prev_output = s.output;
    // Shifted by 19 and later masked to ten bits, the phase makes one sine cycle per 2^29 units.
    // The step is added after the read, so a struck note starts at phase 0.
    const int32_t phase_in = int32_t(s.phase >> 19) + (in >> 1);
    advance_phase<kLfo>(op);
    s.output = op_output(op, phase_in, am_of<kLfo>(op));
    return s.output;
}

// OP1 modulates itself with the sum of its last two outputs.
template <bool kLfo> inline int32_t op_calc_feedback(HifiOperator *op, int32_t shift) {
    eg_tick(op);
    HifiOperatorState &s = op->s;
    const int32_t in = s.output + s.prev_output;
    s.prev_output = s.output;
    int32_t phase_in = int32_t(s.phase >> 19);
    // Amounts to in >> (shift + 2). Both outputs peak at 8168, so their sum, 16336, shifted left
    // by 17 just fits a signed 32-bit value; at feedback 7 (shift 1) it moves the phase by 2042
    // entries, about two cycles.
    if (shift < kHifiNoFeedback) phase_in += (int32_t(uint32_t(in) << 17) >> shift) >> 19;
    advance_phase<kLfo>(op);
    s.output = op_output(op, phase_in, am_of<kLfo>(op));
    return s.output;
}

// OP2 and OP3 run before OP4, so OP4 hears their new outputs; OP1 runs last,
// so the others hear its output of the sample before.
template <bool kLfo> inline int32_t channel_calc(HifiChannel *ch) {
    HifiOperator *op1 = &ch->op[0], *op2 = &ch->op[1], *op3 = &ch->op[2], *op4 = &ch->op[3];
    // Both are taken before anything runs, so where OP2 modulates OP3, OP3 hears OP2's output of
    // the sample before.
    const int32_t o1 = op1->s.output, o2 = op2->s.output;
    int32_t r;
    // r sums the carriers: OP4 alone in 0-3, OP2 and OP4 in 4, OP2 to OP4 in 5 and 6, all four in
    // 7.
    switch (ch->s.algorithm) {
    case 0:
        op_calc<kLfo>(op3, o2);
        op_calc<kLfo>(op2, o1);
        r = op_calc<kLfo>(op4, op3->s.output);
        break;
    case 1:
        op_calc<kLfo>(op3, o1 + o2);
        op_calc<kLfo>(op2, 0);
        r = op_calc<kLfo>(op4, op3->s.output);
        break;
    case 2:
        op_calc<kLfo>(op3, o2);
        op_calc<kLfo>(op2, 0);
        r = op_calc<kLfo>(op4, o1 + op3->s.output);
        break;
    case 3:
        op_calc<kLfo>(op3, 0);
        op_calc<kLfo>(op2, o1);
        r = op_calc<kLfo>(op4, op2->s.output + op3->s.output);
        break;
    case 4:
        op_calc<kLfo>(op3, 0);
        r = op_calc<kLfo>(op2, o1);
        r += op_calc<kLfo>(op4, op3->s.output);
        break;
    case 5:
        r = op_calc<kLfo>(op3, o1);
        r += op_calc<kLfo>(op2, o1);
        r += op_calc<kLfo>(op4, o1);
        break;
    case 6:
        r = op_calc<kLfo>(op3, 0);
        r += op_calc<kLfo>(op2, o1);
        r += op_calc<kLfo>(op4, 0);
        break;
    default:
        r = op_calc<kLfo>(op3, 0);
        r += op_calc<kLfo>(op2, 0);
        r += op_calc<kLfo>(op4, 0);
        return r + op_calc_feedback<kLfo>(op1, ch->s.fb_shift);
    }
    // OP1 is no carrier here, yet it must still run to give o1 for the next sample.
    op_calc_feedback<kLfo>(op1, ch->s.fb_shift);
    return r;
}

} // namespace

void hifi_fm_build_tables() {
    if (tables_built) return;
    build_tables(hifi_fm_tables);
    tables_built = true;
}

// The integer ratio drives the envelope counter, while phase steps come from exact_ratio. Neither
// setter marks operators as changed, so steps already prepared keep the old ratio until something
// else does.
void hifi_fm_set_ratio(HifiFmClock *clock, uint32_t ratio) {
    clock->ratio = ratio;
    for (int h = 0; h < 4; ++h)
        for (int l = 0; l < 16; ++l)
            clock->multiple[h][l] = uint32_t(multiple_factor(h, l) * ratio);
}

void hifi_fm_set_exact_ratio(HifiFmClock *clock, double ratio) {
    clock->exact_ratio = ratio;
}

void hifi_channel_link(HifiChannel *ch, HifiFmClock *clock) {
    ch->clock = clock;
    ch->pm = hifi_fm_tables.pm[ch->op[0].s.table_type & 1][ch->op[0].s.lfo_sens & 7];
    for (HifiOperator &op : ch->op) {
        op.clock = clock;
        op.am = hifi_fm_tables.am[op.s.table_type & 1][op.s.am_on ? (op.s.lfo_sens >> 4) & 3 : 0];
    }
}

void hifi_channel_reset(HifiChannel *ch) {
    for (HifiOperator &op : ch->op) {
        HifiOperatorState &s = op.s;
        s.tl = s.tl_latch = 127;
        // tl_out has to be in place before the switch to off, which computes eg_out from it.
        s.tl_out = s.mute ? 0x3FF : int32_t(s.tl * 8);
        s.keyed = 0;
        shift_phase(&op, HIFI_EG_OFF);
        s.eg_counter = 0;
        s.eg_cycle = 0;
        s.ssg_cycle = 0;
        s.phase = 0;
        s.output = s.prev_output = s.input2 = 0;
        s.changed = 1;
    }
}

void hifi_operator_set_freq(HifiOperator *op, uint32_t f) {
    // With block 4 and F-number 1038, f is 9230: dp is 1038 << 4 = 16608 and the key code 4 x 4 +
    // 2 = 18.
    op->s.dp = (f & 0x7FF) << ((f >> 11) & 7);
    op->s.key_code = hifi_fm_tables.key_code[(f >> 7) & 0x7F];
    op->s.changed = 1;
}

void hifi_channel_set_freq(HifiChannel *ch, uint32_t f) {
    for (HifiOperator &op : ch->op)
        hifi_operator_set_freq(&op, f);
}

void hifi_channel_set_feedback(HifiChannel *ch, uint32_t fb) {
    ch->s.fb_shift = kFeedbackShift[fb & 7];
}

void hifi_channel_set_algorithm(HifiChannel *ch, uint32_t algorithm) {
    ch->s.algorithm = int32_t(algorithm & 7);
}

void hifi_channel_set_lfo_sens(HifiChannel *ch, uint32_t sens) {
    for (HifiOperator &op : ch->op) {
        op.s.lfo_sens = sens;
        op.s.changed = 1;
    }
}

void hifi_channel_key_control(HifiChannel *ch, uint32_t bits) {
    // Bit i is OP i + 1 in plain order, unlike the register addresses, which go through
    // kSlotOperator.
    for (int i = 0; i < 4; ++i) {
        if (bits & (1u << i))
            key_on(&ch->op[i]);
        else
            key_off(&ch->op[i]);
    }
}

void hifi_channel_set_op_reg(HifiChannel *ch, uint32_t reg, uint8_t value, bool tl_latch_only) {
    HifiOperator &op = ch->op[kSlotOperator[(reg >> 2) & 3]];
    HifiOperatorState &s = op.s;
    switch (reg & 0xF0) {
    case 0x30: // DT / MUL
        s.detune = ((value >> 4) & 7) * 32;
        s.multiple = value & 15;
        break;
    case 0x40: // TL
        s.tl_latch = value & 0x7F;
        if (tl_latch_only) return;
        s.tl = s.tl_latch;
        break;
    case 0x50: // KS / AR
        s.ks = value >> 6;
        s.ar = (value * 2u) & 0x3E;
        break;
    case 0x60: // AM / DR
        s.dr = (value * 2u) & 0x3E;
        s.am_on = value >> 7;
        break;
    case 0x70: // SR
        s.sr = (value * 2u) & 0x3E;
        break;
    case 0x80: // SL / RR
        s.sl = hifi_fm_tables.sustain_level[value >> 4];
        // The added 2 keeps the release rate above 0, so a released note keeps moving towards off:
        // RR 0 gives 2, RR 15 gives 62.
        s.rr = (value & 15u) * 4 + 2;
        break;
    case 0x90: // SSG-EG: taken at the next attack or change
        s.ssg_type = (value & 8) ? value & 15u : 0;
        return;
    default: return;
    }
    s.changed = 1;
}

// Bit 0 of the result says some operator is not off, bit 1 that the LFO matters. It has to run
// after register writes and before calc, which uses the prepared values without checking the
// changed mark.
uint32_t hifi_channel_prepare(HifiChannel *ch) {
    bool sounding = false, any_am = false;
    for (HifiOperator &op : ch->op) {
        prepare_operator(&op);
        sounding |= op.s.eg_phase != HIFI_EG_OFF;
        any_am |= op.s.am_on != 0;
    }
    const uint32_t sens = ch->op[0].s.lfo_sens;
    ch->pm = hifi_fm_tables.pm[ch->op[0].s.table_type & 1][sens & 7];
    // The AMS bits 4-5 count only when some operator has AM on: sens 30h without it gives 0.
    const bool lfo = (sens & (any_am ? 0x37 : 0x07)) != 0;
    return uint32_t(sounding) | uint32_t(lfo) << 1;
}

int32_t hifi_channel_calc(HifiChannel *ch) {
    return channel_calc<false>(ch);
}

int32_t hifi_channel_calc_lfo(HifiChannel *ch) {
    // pm_value is shared through the clock, so each channel sets its own before its operators read
    // it.
    ch->clock->pm_value = ch->pm[ch->clock->pm_level & 0xFF];
    return channel_calc<true>(ch);
}
