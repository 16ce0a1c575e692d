// The YMF262 FM engine: registers, operator and channel preparation, the
// envelope and phase generators, the connections and the rhythm section.
#include "sound/opl3_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr uint32_t kAllChannels = (1u << kOpl3Channels) - 1;
// A channel's preparation is refreshed at least this often.
constexpr uint32_t kPrepareInterval = 4096;
// Samples rendered channel by channel between two looks at the whole chip.
constexpr uint32_t kRunSamples = 256;

// 20h bits 0-3: the frequency multiple, doubled (field 0 is one half).
constexpr uint8_t kMultipleX2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
// Key-scale attenuation of block 7 by the F-number's top four bits, in
// units of 0.75 dB / 8; each lower block takes 8 off.
constexpr uint8_t kKeyScaleLevel[16] = {0, 24, 32, 37, 40, 43, 45, 47, 48, 50, 51, 52, 53, 54, 55, 56};
// Vibrato offsets over the eight steps of one pitch LFO cycle (deep).
constexpr int8_t kPmOffsets[8] = {8, 4, 0, -4, -8, -4, 0, 4};
// Four-operator connections by (C0h of the partner bit 0) x 2 + (C0h bit 0):
//   bit 0     operator 2 is modulated by operator 1
//   bits 1-3  operator 3's modulator, bits 4-6 operator 4's (0 none,
//             1 op1, 2 op2, 3 op3, 4 op1+op2, 5 op1+op3, 6 op2+op3)
//   bits 7-9  operators 1, 2, 3 are added to operator 4 at the output
// giving 1->2->3->4, 1 + (2->3->4), (1->2) + (3->4), 1 + (2->3) + 4.
constexpr uint16_t kFourOpConnections[4] = {0x035, 0x0B4, 0x131, 0x284};

// Envelope increments of each rate: eight 4-bit steps, step 0 in the low
// nibble, taken in turn at each tick of the rate.
constexpr std::array<uint32_t, 64> make_increment_words() {
    constexpr uint32_t kLow[4] = {0x10101010, 0x10111010, 0x11101110, 0x11111110};
    constexpr uint32_t kHigh[12] = {0x11111111, 0x21112111, 0x21212121, 0x22212221, 0x22222222, 0x42224222,
                                    0x42424242, 0x44424442, 0x44444444, 0x84448444, 0x84848484, 0x88848884};
    std::array<uint32_t, 64> words{};
    for (uint32_t r = 0; r < 64; ++r) {
        if (r < 2) words[r] = 0;
        else if (r < 6) words[r] = 0x10101010;
        else if (r < 8) words[r] = 0x11101110;
        else if (r < 48) words[r] = kLow[r % 4];
        else if (r < 60) words[r] = kHigh[r - 48];
        else words[r] = 0x88888888;
    }
    return words;
}
constexpr std::array<uint32_t, 64> kIncrementWords = make_increment_words();

// The exponent table: 2^(-i/256) over one octave as a 13-bit mantissa,
// 8168 down to 4096; the log level's high bits shift it down. Kept whole
// here, as the linear value of every log level 0-8191 (4 x 1023 plus the
// largest waveform entry, 4,088, stays below 8192): one load per operator.
const std::array<uint16_t, 8192> kLogToLinear = [] {
    uint16_t exp[256];
    for (uint32_t i = 0; i < 256; ++i) exp[i] = uint16_t(4 * std::floor(1024.0 * std::exp2(double(255 - i) / 256.0) + 0.5));
    std::array<uint16_t, 8192> table{};
    for (uint32_t v = 0; v < 8192; ++v) table[v] = uint16_t(exp[v & 255] >> (v >> 8));
    return table;
}();

int32_t clamp16(int32_t value) {
    return std::clamp(value, -32768, 32767);
}

bool opl3_mode(const Opl3Engine &e) {
    return (e.regs[0x105] & 1) != 0;
}

// ---------------------------------------------------------------------------
// Waveforms. Quarter sine as the chip stores it: -log2(sin) in 1/256 octave
// for the 256 steps of the rising quarter, sampled mid-step. Entries hold
// the log attenuation in bits 0-14 and the sign in bit 15.

void build_waveforms(uint16_t (&waves)[8][1024]) {
    uint16_t log_sine[256];
    for (uint32_t i = 0; i < 256; ++i) {
        const double s = std::sin((double(i) + 0.5) * std::numbers::pi / 512.0);
        log_sine[i] = uint16_t(std::floor(-std::log(s) / std::log(2.0) * 256.0 + 0.5));
    }
    uint16_t *sine = waves[0];
    for (uint32_t i = 0; i < 1024; ++i) {
        const uint32_t quarter = (i & 0x100) ? ~i & 255 : i & 255;
        sine[i] = uint16_t(log_sine[quarter] | ((i & 0x200) << 6));
    }
    const uint16_t zero = sine[0]; // the smallest level the sine reaches
    for (uint32_t i = 0; i < 1024; ++i) {
        const bool first_half = i < 512;
        waves[1][i] = first_half ? sine[i] : zero;                        // half sine
        waves[2][i] = sine[i] & 0x7FFF;                                   // absolute sine
        waves[3][i] = (i & 0x100) ? zero : uint16_t(sine[i] & 0x7FFF);    // quarter sine
        waves[4][i] = first_half ? sine[2 * i] : zero;                    // alternating sine
        waves[5][i] = first_half ? sine[2 * (i & 255)] : zero;            // camel sine
        waves[6][i] = uint16_t((i & 0x200) << 6);                         // square
        waves[7][i] = first_half ? uint16_t(8 * i) : uint16_t(0x8000 | (8 * (1023 - i))); // log saw
    }
}

// ---------------------------------------------------------------------------
// Operators and channels

// Which channels a register's value reaches: an operator or channel
// register marks its channel and that channel's four-operator partner
// (channels 0-2 with 3-5 of the same bank), anything else every channel.
uint32_t opl3_register_channels(uint16_t reg) {
    const uint32_t bank = reg >> 8;
    const uint32_t r = reg & 0xFF;
    int32_t c = -1;
    if (r >= 0x20 && r < 0xA0 && (r & 0x1F) < 0x16 && (r & 7) < 6) {
        const uint32_t op = ((r & 0x1F) >> 3) * 6 + (r & 7);
        c = int32_t(3 * (op / 6) + (op % 6) % 3);
    } else if (r >= 0xE0 && (r & 0x1F) < 0x16 && (r & 7) < 6) {
        const uint32_t op = ((r & 0x1F) >> 3) * 6 + (r & 7);
        c = int32_t(3 * (op / 6) + (op % 6) % 3);
    } else if (r >= 0xA0 && r < 0xD0 && (r & 0xF) < 9) {
        c = int32_t(r & 0xF);
    }
    if (c < 0) return kAllChannels;
    uint32_t mask = 1u << (bank * 9 + uint32_t(c));
    if (c < 3) mask |= 1u << (bank * 9 + uint32_t(c) + 3);
    else if (c < 6) mask |= 1u << (bank * 9 + uint32_t(c) - 3);
    return mask;
}

// Within a bank channel c takes operators (c mod 3) + 6 x (c div 3) and
// three after it; a four-operator channel (104h bits 0-2 for channels 0-2,
// bits 3-5 for 9-11) also takes the two of channel c + 3, which is left
// with none.
void opl3_engine_assign_operators(Opl3Engine &e) {
    for (uint32_t c = 0; c < kOpl3Channels; ++c) {
        const uint32_t bank = c / 9, within = c % 9;
        const uint32_t o1 = bank * 18 + within % 3 + 6 * (within / 3);
        Opl3Channel &ch = e.channels[c];
        ch.op[0] = &e.operators[o1];
        ch.op[1] = &e.operators[o1 + 3];
        ch.op[2] = ch.op[3] = nullptr;
    }
    for (uint32_t bit = 0; bit < 6; ++bit) {
        if (!(e.regs[0x104] & (1u << bit))) continue;
        const uint32_t c = bit < 3 ? bit : bit + 6;
        Opl3Channel &ch = e.channels[c], &partner = e.channels[c + 3];
        ch.op[2] = partner.op[0];
        ch.op[3] = partner.op[1];
        partner.op[0] = partner.op[1] = nullptr;
    }
}

uint8_t envelope_rate(uint32_t field, uint32_t key_scale_rate) {
    return field ? uint8_t(std::min<uint32_t>(key_scale_rate + 4 * field, 63)) : 0;
}

// The operator's parameters from its registers and its channel's frequency.
void opl3_operator_params(Opl3Engine &e, const Opl3Channel &ch, Opl3Operator &op) {
    const uint8_t *regs = e.regs;
    const uint32_t o = op.reg_offset, c = ch.reg_offset;
    const uint8_t r20 = regs[0x20 + o], r40 = regs[0x40 + o], r60 = regs[0x60 + o], r80 = regs[0x80 + o];

    op.waveform = e.waveforms[regs[0xE0 + o] & (opl3_mode(e) ? 7 : 3)];
    op.block_freq = uint16_t(((regs[0xB0 + c] & 0x1F) << 8) | regs[0xA0 + c]);
    const uint32_t fnum = op.block_freq & 0x3FF, block = op.block_freq >> 10;
    op.multiple = kMultipleX2[r20 & 15];
    op.phase_step = op.multiple * (fnum << block) / 2;
    op.vibrato = (r20 & 0x40) ? 1 : 0;
    op.am_mask = (r20 & 0x80) ? 0xFF : 0;

    // 40h bits 6-7 (KSL): 0, 3, 1.5 or 6 dB per octave.
    uint32_t level = (r40 & 63) * 8u;
    const uint32_t ksl = ((r40 >> 6) & 1) * 2 + (r40 >> 7);
    if (ksl) {
        const int32_t scaled = int32_t(kKeyScaleLevel[fnum >> 6]) - 8 * int32_t(7 - block);
        level += uint32_t(std::max(scaled, 0)) << ksl;
    }
    op.total_level = uint16_t(level);
    const uint32_t sl = r80 >> 4;
    op.sustain_level = uint16_t((sl == 15 ? 31 : sl) * 32);

    // 08h bit 6 (note select) picks the F-number bit that joins the block.
    const uint32_t key_code = block * 2 + ((regs[0x08] & 0x40) ? (fnum >> 8) & 1 : (fnum >> 9) & 1);
    const uint32_t ksr = (r20 & 0x10) ? key_code : key_code >> 2;
    const uint8_t release = envelope_rate(r80 & 15, ksr);
    op.rate[0] = 63;
    op.rate[OPL3_ENV_ATTACK] = envelope_rate(r60 >> 4, ksr);
    op.rate[OPL3_ENV_DECAY] = envelope_rate(r60 & 15, ksr);
    op.rate[OPL3_ENV_SUSTAIN] = (r20 & 0x20) ? 0 : release; // 20h bit 5: hold at the sustain level
    op.rate[OPL3_ENV_RELEASE] = release;
}

// The envelope state the attenuation has reached (checked once its
// attenuation, its key or its parameters changed: nothing else moves it),
// the rate that state runs at, and the level before the AM LFO.
inline void opl3_operator_settle(Opl3Operator &op) {
    if (op.env_state == OPL3_ENV_ATTACK && op.attenuation == 0) op.env_state = OPL3_ENV_DECAY;
    if (op.env_state == OPL3_ENV_DECAY && op.attenuation >= op.sustain_level) op.env_state = OPL3_ENV_SUSTAIN;
    op.env_rate = op.rate[op.env_state];
    op.env_tick = uint16_t(1u << (op.env_rate >> 2));
    op.level = uint16_t(op.attenuation + op.total_level);
}

void enter_attack(Opl3Operator &op) {
    op.env_state = OPL3_ENV_ATTACK;
    if (op.rate[OPL3_ENV_ATTACK] > 61) op.attenuation = 0;
}

// Parameters, then the key: a key that went off and on again since the last
// preparation restarts the attack where the phase is.
void opl3_operator_prepare(Opl3Engine &e, const Opl3Channel &ch, Opl3Operator &op) {
    opl3_operator_params(e, ch, op);
    op.flag = 0; // every clock clears it; only a loaded state could have set it
    const uint8_t keyed = op.key_state ? 1 : 0;
    if (keyed == op.previous_key) {
        if (keyed && op.key_edge) enter_attack(op);
    } else {
        op.previous_key = keyed;
        if (keyed) {
            if (op.env_state != OPL3_ENV_ATTACK) {
                op.phase = 0;
                enter_attack(op);
            }
        } else if (op.env_state <= OPL3_ENV_SUSTAIN) {
            op.env_state = OPL3_ENV_RELEASE;
        }
    }
    op.key_edge = 0;
    opl3_operator_settle(op);
}

void opl3_channel_prepare(Opl3Engine &e, Opl3Channel &ch) {
    // C0h: bit 0 connection, bits 1-3 feedback, bits 4-7 outputs 0-3.
    const uint8_t c0 = e.regs[0xC0 + ch.reg_offset];
    const uint32_t fb = (c0 >> 1) & 7;
    ch.feedback_shift = uint8_t(fb ? 10 - fb : 0);
    ch.routing = opl3_mode(e) ? uint8_t(c0 >> 4) : uint8_t(3);
    ch.connection = c0 & 1;
    if (ch.op[2]) ch.connection = kFourOpConnections[(e.regs[0xC0 + ch.reg_offset + 3] & 1) * 2 + (c0 & 1)];
    for (Opl3Operator *op : ch.op)
        if (op) opl3_operator_prepare(e, ch, *op);
}

void set_key(Opl3Operator *op, uint8_t bit, bool on) {
    if (!op) return;
    const uint8_t before = op->key_state;
    op->key_state = on ? uint8_t(before | bit) : uint8_t(before & ~bit);
    if (!before && op->key_state) op->key_edge = 1;
}

// BDh: with bit 5 (rhythm mode) bits 0-4 key hi-hat, cymbal, tom, snare and
// bass drum; without it every rhythm key is off.
void opl3_engine_rhythm_keys(Opl3Engine &e, uint8_t value) {
    const uint8_t k = (value & 0x20) ? value & 0x1F : 0;
    Opl3Channel &bd = e.channels[6], &hh_sd = e.channels[7], &tom_cym = e.channels[8];
    set_key(bd.op[0], 2, k & 0x10);
    set_key(bd.op[1], 2, k & 0x10);
    set_key(hh_sd.op[0], 2, k & 0x01);
    set_key(hh_sd.op[1], 2, k & 0x08);
    set_key(tom_cym.op[0], 2, k & 0x04);
    set_key(tom_cym.op[1], 2, k & 0x02);
}

// ---------------------------------------------------------------------------
// Per sample

// Which rates take an envelope step this sample, one bit per rate / 4: a
// rate of 4 x s + x ticks every 2^(11 - s) samples below 48 (when
// count << s has its low 11 bits clear), every sample from there on.
inline uint32_t envelope_ticks(uint32_t count) {
    const uint32_t zeros = count ? uint32_t(std::countr_zero(count)) : 11;
    return (0xFFFFu << (11 - std::min<uint32_t>(zeros, 11))) & 0xFFFF;
}

// One envelope step at rate r, through the rate's increment word.
inline void opl3_operator_envelope(Opl3Operator &op, uint32_t count, uint32_t r) {
    const uint32_t m = count << (r >> 2);
    const uint32_t step = (m >> (r < 48 ? 11 : r >> 2)) & 7;
    const uint32_t inc = (kIncrementWords[r] >> (4 * step)) & 15;
    uint32_t t = op.attenuation;
    if (op.env_state == OPL3_ENV_ATTACK) {
        // The attack falls exponentially; rates 62-63 jumped at key on.
        if (r <= 61) t = uint32_t(int32_t(t) + ((~int32_t(t) * int32_t(inc)) >> 4));
    } else {
        t = std::min<uint32_t>(t + inc, 1023);
    }
    op.attenuation = uint16_t(t);
    opl3_operator_settle(op);
}

inline void opl3_operator_clock(Opl3Operator &op, uint32_t count, uint32_t ticks, int32_t pm) {
    if (ticks & op.env_tick) opl3_operator_envelope(op, count, op.env_rate);

    uint32_t phase_step = op.phase_step;
    if (op.vibrato) {
        const uint32_t fnum = op.block_freq & 0x3FF, block = op.block_freq >> 10;
        const uint32_t f = uint32_t(int32_t(fnum * 4) + pm * int32_t(fnum >> 7)) >> 1 & 0xFFF;
        phase_step = ((f << block) >> 1) * op.multiple / 2;
    }
    op.phase += phase_step;
}

// The operator's output at waveform entry `index` (phase plus modulation).
// An operator attenuated beyond 896 gives 0 without a test: its level
// alone shifts the exponent's 13 bits out.
inline int32_t opl3_operator_output(const Opl3Operator &op, uint32_t index, uint32_t am) {
    const uint32_t entry = op.waveform[index & 1023];
    const uint32_t level = std::min<uint32_t>(op.level + (am & op.am_mask), 1023);
    const int32_t out = kLogToLinear[4 * level + (entry & 0x7FFF)];
    const int32_t sign = -int32_t(entry >> 15); // 0 or -1
    return (out ^ sign) - sign;
}

inline uint32_t phase_index(const Opl3Operator &op) {
    return op.phase >> 10;
}

// A channel's feedback history (operator 1's last two outputs) and its
// newest output, held in registers while the channel runs.
struct Opl3Feedback {
    int32_t older, newer, last;
    explicit Opl3Feedback(const Opl3Channel &ch) : older(ch.feedback[0]), newer(ch.feedback[1]), last(ch.last_output) {}
    void step() { // every sample's clock, before the output
        older = newer;
        newer = last;
    }
    void store(Opl3Channel &ch) const {
        ch.feedback[0] = int16_t(older);
        ch.feedback[1] = int16_t(newer);
        ch.last_output = int16_t(last);
    }
};

// Operator 1 with its feedback; its output is kept for the next feedback.
inline int32_t opl3_first_operator(const Opl3Channel &ch, const Opl3Operator &op, Opl3Feedback &fb, uint32_t am) {
    const int32_t modulation = ch.feedback_shift ? (fb.older + fb.newer) >> ch.feedback_shift : 0;
    fb.last = opl3_operator_output(op, phase_index(op) + uint32_t(modulation), am);
    return fb.last;
}

inline int32_t opl3_output_2op(const Opl3Channel &ch, const Opl3Operator &op1, const Opl3Operator &op2,
                               Opl3Feedback &fb, uint32_t am) {
    const int32_t out1 = opl3_first_operator(ch, op1, fb, am);
    if (!ch.routing) return 0; // OPL3 mode, no output selected
    if (ch.connection & 1) return clamp16(out1 + opl3_operator_output(op2, phase_index(op2), am));
    return opl3_operator_output(op2, phase_index(op2) + uint32_t(out1 >> 1), am);
}

inline int32_t four_op_input(uint32_t select, const int32_t *out) {
    switch (select) {
    case 1: return out[1];
    case 2: return out[2];
    case 3: return out[3];
    case 4: return out[1] + out[2];
    case 5: return out[1] + out[3];
    case 6: return out[2] + out[3];
    default: return 0;
    }
}

inline int32_t opl3_output_4op(const Opl3Channel &ch, Opl3Operator *const *op, Opl3Feedback &fb, uint32_t am) {
    int32_t out[4] = {0, 0, 0, 0}; // out[1..3]: operators 1-3
    out[1] = opl3_first_operator(ch, *op[0], fb, am);
    if (!ch.routing) return 0;
    const uint32_t conn = ch.connection;
    const Opl3Operator &op2 = *op[1], &op3 = *op[2], &op4 = *op[3];
    out[2] = opl3_operator_output(op2, phase_index(op2) + uint32_t((conn & 1) ? out[1] >> 1 : 0), am);
    out[3] = opl3_operator_output(op3, phase_index(op3) + uint32_t(four_op_input((conn >> 1) & 7, out) >> 1), am);
    int32_t result = opl3_operator_output(op4, phase_index(op4) + uint32_t(four_op_input((conn >> 4) & 7, out) >> 1), am);
    for (uint32_t k = 1; k <= 3; ++k)
        if (conn & (0x40u << k)) result = clamp16(result + out[k]);
    return result;
}

// Rhythm: results are doubled. The hi-hat, snare and cymbal read fixed
// waveform positions chosen by bits of the hi-hat and cymbal phases and the
// noise bit, rather than their phases.
inline int32_t opl3_output_rhythm_bd(const Opl3Channel &ch, const Opl3Operator &op1, const Opl3Operator &op2,
                                     Opl3Feedback &fb, uint32_t am) {
    const int32_t out1 = opl3_first_operator(ch, op1, fb, am);
    const uint32_t modulation = (ch.connection & 1) ? 0 : uint32_t(out1 >> 1);
    return 2 * opl3_operator_output(op2, phase_index(op2) + modulation, am);
}

inline uint32_t rhythm_phase_bit(const Opl3Operator &hi_hat, const Opl3Operator &cymbal) {
    const uint32_t h = phase_index(hi_hat), c = phase_index(cymbal);
    return (((h >> 7) ^ (h >> 2)) | (h >> 3) | ((c >> 5) ^ (c >> 3))) & 1;
}

inline int32_t opl3_output_rhythm_hh_sd(const Opl3Operator &hh, const Opl3Operator &sd, uint32_t q, uint32_t noise,
                                        uint32_t am) {
    const int32_t hi_hat = opl3_operator_output(hh, q * 512 + (q == noise ? 0xD0 : 0x34), am);
    const uint32_t snare_index = (0x100u << ((phase_index(hh) >> 8) & 1)) ^ (noise * 0x100);
    const int32_t snare = opl3_operator_output(sd, snare_index, am);
    return 2 * clamp16(hi_hat + snare);
}

inline int32_t opl3_output_rhythm_tom_cym(const Opl3Operator &tom, const Opl3Operator &cym, uint32_t q, uint32_t am) {
    const int32_t sum = opl3_operator_output(tom, phase_index(tom), am) + opl3_operator_output(cym, 0x100 + 0x200 * q, am);
    return 2 * clamp16(sum);
}

// Channels marked by register writes are prepared before the next sample;
// every channel at least every 4,096 samples.
void opl3_engine_prepare_if_due(Opl3Engine &e) {
    if (!e.modified && e.samples_since_prepare < kPrepareInterval) return;
    const uint32_t prepare = e.samples_since_prepare >= kPrepareInterval ? kAllChannels : e.modified;
    opl3_engine_assign_operators(e);
    for (uint32_t c = 0; c < kOpl3Channels; ++c)
        if (prepare & (1u << c)) opl3_channel_prepare(e, e.channels[c]);
    e.modified = 0;
    e.samples_since_prepare = 0;
}

// The chip-wide part of a sample's clock, which every channel reads.
struct Opl3Tick {
    uint32_t count; // envelope counter / 4
    uint32_t ticks; // envelope_ticks(count)
    uint32_t am;    // AM attenuation
    int32_t pm;     // vibrato offset
    uint32_t noise; // the noise bit the rhythm section reads
};

void opl3_engine_tick(Opl3Engine &e, Opl3Tick *tick, uint32_t samples) {
    const uint32_t am_shift = (e.regs[0xBD] & 0x80) ? 7 : 9;
    const bool deep_pm = (e.regs[0xBD] & 0x40) != 0;
    for (uint32_t j = 0; j < samples; ++j) {
        e.env_counter += 4;
        const uint32_t n = e.noise;
        e.noise = (n << 1) | ((n ^ (n >> 7) ^ (n >> 8) ^ (n >> 22)) & 1);
        // AM: a triangle over 13,440 samples (3.7 Hz), 4.8 dB deep or 1 dB.
        const uint32_t a = e.am_counter;
        e.am_counter = uint16_t(a < 13439 ? a + 1 : 0);
        e.am_value = uint8_t((a < 6720 ? a : 13503 - a) >> am_shift);
        // PM: eight steps of 1,024 samples (6.1 Hz), halved unless BDh bit 6.
        const uint32_t p = e.pm_counter;
        e.pm_counter = uint16_t(p + 1);
        const int32_t pm = kPmOffsets[(p >> 10) & 7];
        e.pm_offset = int8_t(deep_pm ? pm : pm >> 1);

        const uint32_t count = e.env_counter >> 2;
        tick[j] = {count, envelope_ticks(count), e.am_value, e.pm_offset, (e.noise >> 23) & 1};
    }
}

inline void opl3_operators_clock(Opl3Operator *const *op, uint32_t count, const Opl3Tick &t) {
    for (uint32_t i = 0; i < count; ++i) opl3_operator_clock(*op[i], t.count, t.ticks, t.pm);
}

// The run's output lines; a channel's results go to the lines it selects.
struct Opl3RunMix {
    int32_t line[4][kRunSamples];
    void add(uint32_t routing, const int32_t *value, uint32_t samples) {
        for (uint32_t k = 0; k < 4; ++k)
            if (routing & (1u << k))
                for (uint32_t j = 0; j < samples; ++j) line[k][j] += value[j];
    }
};

// One channel over a run of samples: channels do not hear each other, so
// each runs on its own (the rhythm section's three together).
void opl3_channel_run(Opl3Channel &ch, const Opl3Tick *tick, Opl3RunMix &mix, uint32_t samples) {
    Opl3Feedback fb(ch);
    Opl3Operator *const op[4] = {ch.op[0], ch.op[1], ch.op[2], ch.op[3]};
    int32_t value[kRunSamples];
    if (!op[0]) { // the second channel of a four-operator pair
        for (uint32_t j = 0; j < samples; ++j) fb.step();
    } else if (op[2]) {
        for (uint32_t j = 0; j < samples; ++j) {
            fb.step();
            opl3_operators_clock(op, 4, tick[j]);
            value[j] = opl3_output_4op(ch, op, fb, tick[j].am);
        }
    } else {
        for (uint32_t j = 0; j < samples; ++j) {
            fb.step();
            opl3_operators_clock(op, 2, tick[j]);
            value[j] = opl3_output_2op(ch, *op[0], *op[1], fb, tick[j].am);
        }
    }
    fb.store(ch);
    if (op[0]) mix.add(ch.routing, value, samples);
}

void opl3_rhythm_run(Opl3Engine &e, const Opl3Tick *tick, Opl3RunMix &mix, uint32_t samples) {
    Opl3Channel &bd = e.channels[6], &hh_sd = e.channels[7], &tom_cym = e.channels[8];
    Opl3Feedback fb[3] = {Opl3Feedback(bd), Opl3Feedback(hh_sd), Opl3Feedback(tom_cym)};
    Opl3Operator *const op[6] = {bd.op[0], bd.op[1], hh_sd.op[0], hh_sd.op[1], tom_cym.op[0], tom_cym.op[1]};
    int32_t value[3][kRunSamples];
    for (uint32_t j = 0; j < samples; ++j) {
        const Opl3Tick &t = tick[j];
        for (Opl3Feedback &f : fb) f.step();
        opl3_operators_clock(op, 6, t);
        const uint32_t q = rhythm_phase_bit(*op[2], *op[5]);
        value[0][j] = opl3_output_rhythm_bd(bd, *op[0], *op[1], fb[0], t.am);
        value[1][j] = opl3_output_rhythm_hh_sd(*op[2], *op[3], q, t.noise, t.am);
        value[2][j] = opl3_output_rhythm_tom_cym(*op[4], *op[5], q, t.am);
    }
    fb[0].store(bd);
    fb[1].store(hh_sd);
    fb[2].store(tom_cym);
    mix.add(bd.routing, value[0], samples);
    mix.add(hh_sd.routing, value[1], samples);
    mix.add(tom_cym.routing, value[2], samples);
}

// ---------------------------------------------------------------------------
// State blob

// Reads or writes the blob's fields in order, little-endian; reading past
// the end of the data gives zeros.
class Opl3StateStream {
  public:
    explicit Opl3StateStream(uint8_t *out) : out_(out) {}
    Opl3StateStream(const uint8_t *in, size_t size) : in_(in), size_(size) {}

    template <typename T> void field(T &value) {
        uint64_t bits = 0;
        if (out_) {
            bits = uint64_t(value);
            for (size_t i = 0; i < sizeof(T); ++i) out_[pos_ + i] = uint8_t(bits >> (8 * i));
        } else {
            for (size_t i = 0; i < sizeof(T); ++i)
                if (pos_ + i < size_) bits |= uint64_t(in_[pos_ + i]) << (8 * i);
            value = T(bits);
        }
        pos_ += sizeof(T);
    }
    void bytes(uint8_t *data, size_t count) {
        for (size_t i = 0; i < count; ++i) field(data[i]);
    }

  private:
    uint8_t *out_ = nullptr;
    const uint8_t *in_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
};

void opl3_state_fields(Opl3StateStream &s, Opl3Interface &chip) {
    Opl3Engine &e = *chip.engine;
    s.field(chip.address);
    s.field(e.env_counter);
    s.field(e.status);
    s.field(e.prescale);
    s.field(e.irq_mask);
    s.field(e.irq_state);
    s.field(e.timer_a_running);
    s.field(e.timer_b_running);
    s.field(e.reserved);
    s.field(e.am_counter);
    s.field(e.pm_counter);
    s.field(e.am_value);
    s.field(e.noise);
    s.bytes(e.regs, sizeof e.regs);
    for (Opl3Channel &ch : e.channels) {
        s.field(ch.feedback[0]);
        s.field(ch.feedback[1]);
        s.field(ch.last_output);
    }
    for (Opl3Operator &op : e.operators) {
        s.field(op.phase);
        s.field(op.attenuation);
        s.field(op.env_state);
        s.field(op.flag);
        s.field(op.previous_key);
        s.field(op.key_state);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Engine and host link

Opl3Engine::Opl3Engine(Opl3Interface &host)
    : link(&host), env_counter(0), status(0), prescale(kOpl3Prescale), irq_mask(0x60), irq_state(0),
      timer_a_running(0), timer_b_running(0), reserved(0), modified(kAllChannels), samples_since_prepare(0),
      am_counter(0), pm_counter(0), noise(1), am_value(0), pm_offset(0), regs{}, waveforms{}, channels{},
      operators{} {
    build_waveforms(waveforms);
    for (uint32_t c = 0; c < kOpl3Channels; ++c) channels[c].reg_offset = uint16_t((c / 9) * 0x100 + c % 9);
    for (uint32_t j = 0; j < kOpl3Operators; ++j) {
        Opl3Operator &op = operators[j];
        const uint32_t within = j % 18;
        op.reg_offset = uint16_t((j / 18) * 0x100 + within + 2 * (within / 6));
        op.attenuation = 1023;
        op.env_state = OPL3_ENV_RELEASE;
        op.waveform = waveforms[0];
        op.rate[0] = 63;
    }
    opl3_engine_assign_operators(*this);
}

Opl3Engine::~Opl3Engine() = default;

void Opl3Engine::timer_expired(uint32_t timer) {
    status |= timer == 0 ? 0x40 : 0x20;
    // Timer 1 counts 4 native samples a step, timer 2 16.
    const uint32_t steps = 256u - regs[timer == 0 ? 0x02 : 0x03];
    link->set_timer(timer, int32_t(steps * (timer == 0 ? 4u : 16u) * prescale * 36u));
    check_interrupts();
}

void Opl3Engine::check_interrupts() {
    const uint8_t before = irq_state;
    irq_state = ((uint8_t(~regs[0x04]) | 0x87) & irq_mask & status) ? 1 : 0;
    status = uint8_t((status & 0x7F) | (irq_state << 7));
    if (irq_state != before) link->update_irq(irq_state != 0);
}

// 04h: bit 7 resets the timer flags; otherwise bits 6-5 mask (and clear)
// timer 1 and 2 flags, bits 0-1 start the timers.
void Opl3Engine::mode_write(uint8_t value) {
    if (value & 0x80) {
        regs[0x04] |= 0x80;
        status &= 0x87;
        check_interrupts();
        return;
    }
    regs[0x04] = value;
    if (value & 0x40) status &= uint8_t(~0x40);
    if (value & 0x20) status &= uint8_t(~0x20);
    check_interrupts();
    link->set_timer(0, (value & 1) ? int32_t((256u - regs[0x02]) * 4u * prescale * 36u) : -1);
    link->set_timer(1, (value & 2) ? int32_t((256u - regs[0x03]) * 16u * prescale * 36u) : -1);
}

Opl3Interface::Opl3Interface() : engine(&core), address(0), core(*this) {}
Opl3Interface::~Opl3Interface() = default;
void Opl3Interface::mode_write(uint8_t value) {
    engine->mode_write(value);
}
void Opl3Interface::check_interrupts() {
    engine->check_interrupts();
}
void Opl3Interface::set_timer(uint32_t, int32_t) {}
void Opl3Interface::set_busy_end(uint32_t) {}
bool Opl3Interface::is_busy() {
    return false;
}
void Opl3Interface::update_irq(bool) {}
uint8_t Opl3Interface::external_read(uint32_t) {
    return 0;
}
void Opl3Interface::external_write(uint32_t, uint8_t) {}

void opl3_engine_reset(Opl3Interface &chip) {
    Opl3Engine &e = *chip.engine;
    e.status = 0;
    std::memset(e.regs, 0, sizeof e.regs);
    e.mode_write(0);
    for (Opl3Channel &ch : e.channels) ch.feedback[0] = ch.feedback[1] = ch.last_output = 0;
    for (Opl3Operator &op : e.operators) {
        op.phase = 0;
        op.attenuation = 1023;
        op.env_state = OPL3_ENV_RELEASE;
        op.key_state = op.previous_key = op.key_edge = 0;
    }
    opl3_engine_assign_operators(e);
    e.modified = kAllChannels;
}

void opl3_engine_write(Opl3Interface &chip, uint32_t offset, uint8_t value) {
    switch (offset & 3) {
    case 0: chip.address = value; break;
    case 2:
        // Bank 1 answers only in OPL3 mode, but its 05h (the mode bit) always.
        chip.address = uint16_t(((chip.engine->regs[0x105] & 1) || value == 0x05) ? 0x100 + value : value);
        break;
    default: opl3_engine_write_reg(*chip.engine, chip.address, value); break;
    }
}

void opl3_engine_write_reg(Opl3Engine &e, uint16_t reg, uint8_t value) {
    reg &= 0x1FF;
    if (reg == 0x04) { // timer control lives in bank 0 only; 104h is the pairing
        e.mode_write(value);
        return;
    }
    e.regs[reg] = value;
    e.modified |= opl3_register_channels(reg);
    const uint32_t r = reg & 0xFF;
    if (reg == 0xBD) {
        opl3_engine_rhythm_keys(e, value);
    } else if (r >= 0xB0 && r <= 0xB8) {
        // The key bit reaches every operator of the channel as paired now.
        Opl3Channel &ch = e.channels[(reg >> 8) * 9 + (r - 0xB0)];
        for (Opl3Operator *op : ch.op) set_key(op, 1, value & 0x20);
    } else if (reg == 0x104) {
        opl3_engine_assign_operators(e);
    }
}

uint8_t opl3_engine_status(const Opl3Engine &e, uint32_t port) {
    if ((port & 3) != 0) return 0xFF;
    return uint8_t((uint8_t(~e.regs[0x04]) | 0x87) & e.status);
}

bool opl3_engine_generate(Opl3Engine &e, int32_t *buffer, uint32_t frames) {
    Opl3Tick tick[kRunSamples];
    Opl3RunMix mix;
    int32_t any = 0;
    const bool rhythm = (e.regs[0xBD] & 0x20) != 0; // no register changes during a call
    for (uint32_t done = 0; done < frames;) {
        opl3_engine_prepare_if_due(e);
        const uint32_t n = std::min({frames - done, kRunSamples, kPrepareInterval - e.samples_since_prepare});
        e.samples_since_prepare += n;
        opl3_engine_tick(e, tick, n);
        for (auto &line : mix.line) std::fill_n(line, n, 0);
        for (uint32_t c = 0; c < kOpl3Channels; ++c)
            if (!rhythm || c < 6 || c > 8) opl3_channel_run(e.channels[c], tick, mix, n);
        if (rhythm) opl3_rhythm_run(e, tick, mix, n);
        for (uint32_t j = 0; j < n; ++j, ++done) {
            for (uint32_t k = 0; k < 4; ++k) {
                const int32_t v = clamp16(mix.line[k][j]);
                buffer[4 * done + k] = v;
                any |= v;
            }
        }
    }
    return any != 0;
}

void opl3_state_save(Opl3Interface &chip, uint8_t *out) {
    Opl3StateStream stream(out);
    opl3_state_fields(stream, chip);
}

void opl3_state_load(Opl3Interface &chip, const uint8_t *data, size_t size) {
    Opl3StateStream stream(data, size);
    opl3_state_fields(stream, chip);
    // A record from a file: bring every value the engine indexes with into range.
    Opl3Engine &e = *chip.engine;
    chip.address &= 0x1FF;
    if (e.am_counter > 13439) e.am_counter = 0;
    for (Opl3Operator &op : e.operators) {
        op.attenuation = std::min<uint16_t>(op.attenuation, 1023);
        if (op.env_state < OPL3_ENV_ATTACK || op.env_state > OPL3_ENV_RELEASE) op.env_state = OPL3_ENV_RELEASE;
        op.key_state &= 3;
        op.previous_key = op.previous_key ? 1 : 0;
        op.key_edge = 0;
    }
    opl3_engine_assign_operators(e);
    e.modified = kAllChannels;
}
