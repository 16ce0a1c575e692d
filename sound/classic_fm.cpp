// The classic FM generator: OPN/OPNA channels in integer arithmetic at the
// chip's rate (or a half or quarter of it), averaged into output frames by
// the time each generator sample covers.
#include "sound/classic_fm.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "sound/stream.h"

ClassicFmConfig classic_fm_config;

namespace {

// The chip's own sample rate: 3,993,600 Hz / 72.
constexpr double kChipRate = 55466.666666666664;

// Detune of the YM2203 for DT 1-3 (DT 5-7 are the negatives), by key code,
// in phase-step units of the full-rate generator.
constexpr uint8_t kDetune[3][32] = {
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 8, 8},
    {1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 16, 16, 16},
    {2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 22, 22, 22, 22},
};

// The two low key-code bits from the top four F-number bits.
constexpr uint8_t kNoteOfFnum[16] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3};

// Register offset bits 3-2 to operator index: slots are laid out 1, 3, 2, 4.
constexpr uint8_t kSlotOperator[4] = {0, 2, 1, 3};

// In channel-3 mode OP1, OP2 and OP3 take special frequencies 1, 2 and 0.
constexpr uint8_t kSpecialOfOperator[3] = {1, 2, 0};

constexpr uint32_t kFrame = 1024; // one output frame in the calculation rate's units

void operator_off(ClassicFmOperator &op) {
    op.env_mode = CLASSIC_FM_ENV_OFF;
    op.env_counter = kClassicFmEnvSilent;
    op.env_end = kClassicFmEnvSilent + 1;
    op.env_step = 0;
}

const uint32_t *rate_row(const uint32_t *table, uint32_t rate) {
    return rate ? table + 2 * rate : classic_fm_config.zero_rate;
}

uint32_t sustain_step_of(const ClassicFmOperator &op) {
    return op.ssg_hold ? 0 : op.sustain_rate[op.rate_key];
}

// Phase steps and rate keys of the four operators from the channel's
// frequency (and in channel-3 mode the special frequencies).
void update_frequency(ClassicFmChannel &ch) {
    for (int i = 0; i < 4; ++i) {
        ClassicFmOperator &op = ch.op[i];
        uint32_t freq = ch.freq;
        uint8_t key_code = ch.key_code;
        if (ch.special_mode != 0 && i < 3) {
            const uint8_t n = kSpecialOfOperator[i];
            freq = ch.special_freq[n];
            key_code = ch.special_key_code[n];
        }
        const int32_t base = op.detune[key_code] + static_cast<int32_t>(freq);
        op.phase_step = static_cast<uint32_t>((base * static_cast<int32_t>(op.multiple)) >> 1);
        const uint8_t rate_key = static_cast<uint8_t>(key_code >> op.ks_shift);
        if (rate_key != op.rate_key) {
            op.rate_key = rate_key;
            op.attack_step = op.attack_rate[rate_key];
            op.decay_step = op.decay_rate[rate_key];
            op.sustain_step = sustain_step_of(op);
            op.release_step = op.release_rate[rate_key];
        }
    }
}

// Where each operator's output goes, per algorithm: 0-2 the modulation
// accumulators of OP2-OP4, 3 the output, 4 none (OP1 of algorithm 5 feeds all
// three modulators).
constexpr uint8_t kM2 = 0, kM3 = 1, kM4 = 2, kOut = 3, kAll = 4;
struct Routing {
    uint8_t op1, op2, op3, op4, output_mask;
};
constexpr Routing kRouting[8] = {
    {kM2, kM3, kM4, kOut, 0x8}, {kM3, kM3, kM4, kOut, 0x8}, {kM4, kM3, kM4, kOut, 0x8},
    {kM2, kM4, kM4, kOut, 0x8}, {kM2, kOut, kM4, kOut, 0xA}, {kAll, kOut, kOut, kOut, 0xE},
    {kM2, kOut, kOut, kOut, 0xE}, {kOut, kOut, kOut, kOut, 0xF},
};

void update_routing(ClassicFm &gen, ClassicFmChannel &ch) {
    int32_t *out = &gen.out_centre;
    if (ch.stereo) {
        if (ch.pan == 0x40) out = &gen.out_right;
        else if (ch.pan == 0x80) out = &gen.out_left;
    }
    const auto target = [&](uint8_t t) -> int32_t * {
        if (t == kOut) return out;
        if (t == kAll) return nullptr;
        return &gen.mod[t];
    };
    const Routing &r = kRouting[ch.algorithm & 7];
    ch.target_op1 = target(r.op1);
    ch.target_op2 = target(r.op2);
    ch.target_op3 = target(r.op3);
    ch.target_op4 = target(r.op4);
    ch.output_mask = r.output_mask;
}

// F-number and block of an A0h-A2h or A8h-AAh write: the frequency value
// (at the generator's rate) and the key code.
void set_fnum(uint8_t latch, uint8_t low, uint32_t &freq, uint8_t &key_code) {
    const uint32_t fnum = (uint32_t(latch & 7) << 8) | low;
    const uint32_t block = latch >> 3;
    key_code = static_cast<uint8_t>(block * 4 + kNoteOfFnum[fnum >> 7]);
    freq = fnum << (block + classic_fm_config.rate_shift);
}

void key_on_operator(ClassicFmChannel &ch, int i) {
    ClassicFmOperator &op = ch.op[i];
    op.phase = 0;
    if (i == 0) ch.feedback = 0;
    op.env_mode = CLASSIC_FM_ENV_ATTACK;
    op.env_counter = 0;
    op.env_end = kClassicFmEnvDecay;
    op.env_step = op.attack_step;
}

bool keyed_off(const ClassicFmOperator &op) {
    return op.env_mode == CLASSIC_FM_ENV_OFF || op.env_mode == CLASSIC_FM_ENV_RELEASE;
}

// The envelope reached the end of its phase.
[[gnu::noinline]] void next_envelope_phase(ClassicFmChannel &ch, int i) {
    ClassicFmOperator &op = ch.op[i];
    switch (op.env_mode) {
    case CLASSIC_FM_ENV_ATTACK:
        op.env_mode = CLASSIC_FM_ENV_DECAY;
        op.env_counter = kClassicFmEnvDecay;
        op.env_end = op.sustain_level;
        op.env_step = op.decay_step;
        break;
    case CLASSIC_FM_ENV_DECAY:
        op.env_mode = CLASSIC_FM_ENV_SUSTAIN;
        op.env_counter = op.sustain_level;
        op.env_end = kClassicFmEnvSilent;
        op.env_step = op.sustain_step;
        break;
    default: // sustain, release (and an operator already off)
        operator_off(op);
        ch.playing_ops = static_cast<uint8_t>(ch.playing_ops & ~(1u << i));
        break;
    }
}

// Phase and envelope of one operator for one sample; the attenuated level
// index, negative while the operator is inaudible.
inline int32_t advance_operator(ClassicFmChannel &ch, int i) {
    ClassicFmOperator &op = ch.op[i];
    op.phase += op.phase_step;
    op.env_counter += op.env_step;
    if (op.env_counter >= op.env_end) [[unlikely]]
        next_envelope_phase(ch, i);
    return op.total_level - classic_fm_config.curve[op.env_counter >> 16];
}

inline int32_t operator_output(const ClassicFmOperator &op, int32_t level, int32_t modulation) {
    const ClassicFmConfig &c = classic_fm_config;
    const uint32_t t = ((op.phase + static_cast<uint32_t>(modulation)) >> 11) & 0x3FF;
    return (c.level[level] * c.sine[t]) >> 6;
}

// One generator sample of one channel, into its targets.
inline void calc_channel(ClassicFm &gen, ClassicFmChannel &ch) {
    gen.mod[0] = gen.mod[1] = gen.mod[2] = 0;

    int32_t level = advance_operator(ch, 0);
    if (level >= 0) {
        int32_t out;
        if (ch.feedback_shift) {
            const int32_t value = operator_output(ch.op[0], level, ch.feedback >> ch.feedback_shift);
            out = (ch.feedback + value) >> 1;
            ch.feedback = value;
        } else {
            out = operator_output(ch.op[0], level, 0);
        }
        if (ch.target_op1) {
            *ch.target_op1 += out;
        } else {
            gen.mod[0] = gen.mod[1] = gen.mod[2] = out;
        }
    }
    level = advance_operator(ch, 1);
    if (level >= 0) *ch.target_op2 += operator_output(ch.op[1], level, gen.mod[0]);
    level = advance_operator(ch, 2);
    if (level >= 0) *ch.target_op3 += operator_output(ch.op[2], level, gen.mod[1]);
    level = advance_operator(ch, 3);
    if (level >= 0) *ch.target_op4 += operator_output(ch.op[3], level, gen.mod[2]);
}

// One generator sample of all channels: the held sample in out_left and
// out_right. The reverb cross-feeds the sides before the centre joins them;
// its sums need 64 bits (a full mix times a level of 24 passes 2^31).
template <bool kReverb> void calc_pass(ClassicFm &gen) {
    gen.out_left = gen.out_centre = gen.out_right = 0;
    uint32_t playing = 0;
    for (uint32_t i = 0; i < gen.channels; ++i) {
        ClassicFmChannel &ch = gen.ch[i];
        if ((ch.output_mask & ch.playing_ops) == 0) continue;
        calc_channel(gen, ch);
        ++playing;
    }
    gen.playing = playing;
    int64_t left = gen.out_left;
    int64_t right = gen.out_right;
    if constexpr (kReverb) {
        const ClassicFmConfig &c = classic_fm_config;
        if (c.reverb_on) {
            const int64_t l = left, r = right;
            left = l + ((l * c.reverb_left) >> 7) + ((r * c.reverb_right) >> 5);
            right = r + ((l * c.reverb_left) >> 5) + ((r * c.reverb_right) >> 7);
        }
    }
    gen.out_left = static_cast<int32_t>((left + gen.out_centre) >> 4);
    gen.out_right = static_cast<int32_t>((right + gen.out_centre) >> 4);
}

// Each output frame is the average of the generator samples it covers,
// weighted by the part of the frame each covers; a sample running past the
// frame's end carries its remainder into the next frame. The frame sums are
// 64-bit: a full mix times 1024 passes 2^31.
template <bool kReverb> void render(ClassicFm &gen, int32_t *pcm, uint32_t frames) {
    const ClassicFmConfig &c = classic_fm_config;
    const uint32_t rate = c.calc_rate;
    if (rate == 0) return; // no stream
    const int64_t volume = c.volume;
    for (uint32_t f = 0; f < frames; ++f, pcm += 2) {
        if (gen.playing == 0) return;
        uint32_t r = gen.remainder;
        int64_t a, b;
        if (r >= kFrame) {
            a = int64_t{gen.out_left} * kFrame;
            b = int64_t{gen.out_right} * kFrame;
            r -= kFrame;
        } else {
            a = int64_t{gen.out_left} * r;
            b = int64_t{gen.out_right} * r;
            uint32_t u = kFrame - r;
            if (gen.channels == 0) {
                while (u > rate) u -= rate;
                gen.out_left = gen.out_right = 0;
                gen.playing = 0;
                r = rate - u;
            } else {
                for (;;) {
                    calc_pass<kReverb>(gen);
                    if (u <= rate) break;
                    a += int64_t{gen.out_left} * rate;
                    b += int64_t{gen.out_right} * rate;
                    u -= rate;
                }
                a += int64_t{gen.out_left} * u;
                b += int64_t{gen.out_right} * u;
                r = rate - u;
            }
        }
        gen.remainder = r;
        pcm[0] += static_cast<int32_t>(((a >> 8) * volume) >> 14);
        pcm[1] += static_cast<int32_t>(((b >> 8) * volume) >> 14);
    }
}

} // namespace

void classic_fm_init(uint32_t rate) {
    ClassicFmConfig &c = classic_fm_config;
    std::memset(&c, 0, sizeof(c));
    const uint32_t shift = rate < 13867 ? 2 : rate < 27734 ? 1 : 0;
    c.rate_shift = shift;
    c.calc_rate = static_cast<uint32_t>(double(uint64_t{rate} << shift << 10) / kChipRate + 0.5);

    for (int i = 0; i < 1024; ++i) {
        c.sine[i] = static_cast<int32_t>(std::sin(2.0 * std::numbers::pi * i / 1024.0) * 32767.0);
        c.level[i] = static_cast<int32_t>(16384.0 / std::pow(10.0, (1024 - i) * 0.09375 / 20.0));
        c.curve[i] = static_cast<int32_t>(std::pow((i ^ 0x3FF) / 1024.0, 8.0) * 1024.0);
        c.curve[1024 + i] = i;
    }
    c.curve[2048] = 1024;

    for (int row = 0; row < 3; ++row) {
        for (int k = 0; k < 32; ++k) {
            const int32_t v = int32_t{kDetune[row][k]} << (shift + 1);
            c.detune[1 + row][k] = v;
            c.detune[5 + row][k] = -v;
        }
    }

    for (int i = 4; i < 64; ++i) {
        const double f = i < 60 ? 1.0 + (i & 3) / 4.0 : 1.0;
        const double x = std::ldexp(1.0, (i >> 2) - 1) * f * 72.0 * std::ldexp(1.0, 20 + int(shift));
        c.decay_rate[i] = static_cast<uint32_t>(x / 5514396.0);
        c.attack_rate[i] = static_cast<uint32_t>(x / 399128.0);
    }
    for (int i = 64; i < 94; ++i) c.decay_rate[i] = c.decay_rate[63];
    for (int i = 62; i < 94; ++i) c.attack_rate[i] = 0x3FFFFFF; // instant attack
}

void classic_fm_set_volume(uint32_t volume) {
    classic_fm_config.volume = (volume * 5) >> 2;
}

void classic_fm_set_reverb(uint32_t mask, uint32_t level) {
    ClassicFmConfig &c = classic_fm_config;
    if ((mask & 3) != 0 && level != 0) {
        c.reverb_left = (mask & 1) ? level : 0;
        c.reverb_right = (mask & 2) ? level : 0;
        c.reverb_on = 1;
    } else {
        c.reverb_on = 0;
    }
}

void classic_fm_reset(ClassicFm *gen) {
    std::memset(gen, 0, sizeof(*gen));
    gen->channels = 3;
    for (ClassicFmChannel &ch : gen->ch) {
        for (ClassicFmOperator &op : ch.op) {
            operator_off(op);
            op.detune = classic_fm_config.detune[0];
            op.attack_rate = op.decay_rate = op.sustain_rate = op.release_rate = classic_fm_config.zero_rate;
        }
    }
    for (uint32_t r = 0x30; r < 0xC0; ++r) {
        classic_fm_set_reg(gen, 0, r, 0xFF);
        classic_fm_set_reg(gen, 3, r, 0xFF);
    }
}

void classic_fm_set_config(ClassicFm *gen, uint32_t channels, uint32_t flags) {
    gen->channels = channels < 6 ? channels : 6;
    for (uint32_t i = 0; i < 6; ++i) {
        if ((flags & (1u << i)) == 0) continue;
        ClassicFmChannel &ch = gen->ch[i];
        ch.stereo = (flags & kClassicFmStereo) ? 1 : 0;
        update_routing(*gen, ch);
    }
}

void classic_fm_set_reg(ClassicFm *gen, uint32_t base, uint32_t reg, uint8_t value) {
    reg &= 0xFF;
    if ((reg & 3) == 3 || reg < 0x30 || reg > 0xB6) return;
    base = base ? 3 : 0;
    sound_sync();
    const ClassicFmConfig &c = classic_fm_config;
    ClassicFmChannel &ch = gen->ch[base + (reg & 3)];

    if (reg < 0xA0) {
        ClassicFmOperator &op = ch.op[kSlotOperator[(reg >> 2) & 3]];
        switch (reg & 0xF0) {
        case 0x30: { // DT/MULTI: - DT DT DT MUL MUL MUL MUL
            const uint32_t mul = value & 0x0F;
            op.multiple = mul ? 2 * mul : 1;
            op.detune = c.detune[(value >> 4) & 7];
            update_frequency(ch);
            break;
        }
        case 0x40: // TL: - TL x 7
            op.total_level = ((~value) & 0x7F) * 8;
            break;
        case 0x50: // KS/AR: KS KS - AR x 5
            op.ks_shift = static_cast<uint8_t>(3 - (value >> 6));
            op.attack_rate = rate_row(c.attack_rate, value & 0x1F);
            op.attack_step = op.attack_rate[op.rate_key];
            if (op.env_mode == CLASSIC_FM_ENV_ATTACK) op.env_step = op.attack_step;
            update_frequency(ch);
            break;
        case 0x60: // AM/DR: AM - - DR x 5 (no LFO on this engine)
            op.decay_rate = rate_row(c.decay_rate, value & 0x1F);
            op.decay_step = op.decay_rate[op.rate_key];
            if (op.env_mode == CLASSIC_FM_ENV_DECAY) op.env_step = op.decay_step;
            break;
        case 0x70: // SR: - - - SR x 5
            op.sustain_rate = rate_row(c.decay_rate, value & 0x1F);
            op.sustain_step = sustain_step_of(op);
            if (op.env_mode == CLASSIC_FM_ENV_SUSTAIN) op.env_step = op.sustain_step;
            update_frequency(ch);
            break;
        case 0x80: { // SL/RR: SL x 4 RR x 4
            // SL steps 3 dB (32 curve entries); SL 15 stands for 31, 93 dB.
            const uint32_t sl = value >> 4;
            op.sustain_level = kClassicFmEnvDecay + (sl == 15 ? 31 : sl) * 0x200000;
            op.release_rate = c.decay_rate + 4 * (value & 0x0F) + 2;
            op.release_step = op.release_rate[op.rate_key];
            if (op.env_mode == CLASSIC_FM_ENV_RELEASE) {
                op.env_step = op.release_step;
                // SL 15 with RR 15 cuts a releasing operator at once.
                if (value == 0xFF) operator_off(op);
            }
            break;
        }
        case 0x90: { // SSG-EG: - - - - E ATT ALT HOLD; 0Bh and 0Dh hold the sustain level
            const uint32_t shape = value & 0x0F;
            op.ssg_hold = (shape == 0x0B || shape == 0x0D) ? 1 : 0;
            op.sustain_step = sustain_step_of(op);
            if (op.env_mode == CLASSIC_FM_ENV_SUSTAIN) op.env_step = op.sustain_step;
            update_frequency(ch);
            break;
        }
        }
        return;
    }

    ClassicFmChannel &ch3 = gen->ch[base + 2];
    const uint32_t n = reg & 3;
    switch (reg & 0xFC) {
    case 0xA0: // F-number low byte, with the latched block and high bits
        set_fnum(ch.freq_latch, value, ch.freq, ch.key_code);
        update_frequency(ch);
        break;
    case 0xA4: // - - BLOCK x 3 FNUM x 3 (latched until the low byte)
        ch.freq_latch = value & 0x3F;
        break;
    case 0xA8: // channel-3 mode F-number low byte: A8h OP3, A9h OP1, AAh OP2
        set_fnum(ch3.special_latch[n], value, ch3.special_freq[n], ch3.special_key_code[n]);
        update_frequency(ch3);
        break;
    case 0xAC: // channel-3 mode latch
        ch3.special_latch[n] = value & 0x3F;
        break;
    case 0xB0: { // FB/ALG: - - FB x 3 ALG x 3
        ch.algorithm = value & 7;
        const uint32_t fb = (value >> 3) & 7;
        ch.feedback_shift = static_cast<uint8_t>(fb ? 8 - fb : 0);
        update_routing(*gen, ch);
        break;
    }
    case 0xB4: // L R AMS x 2 - PMS x 3 (only the pan is heard here)
        ch.pan = value & 0xC0;
        update_routing(*gen, ch);
        break;
    }
}

void classic_fm_key_on(ClassicFm *gen, uint32_t channel, uint8_t value) {
    if (channel >= 6) return;
    sound_sync();
    ClassicFmChannel &ch = gen->ch[channel];
    gen->playing++;
    ch.playing_ops = static_cast<uint8_t>(ch.playing_ops | (value >> 4));
    for (int i = 0; i < 4; ++i) {
        ClassicFmOperator &op = ch.op[i];
        if (value & (0x10 << i)) {
            if (keyed_off(op)) key_on_operator(ch, i);
        } else if (!keyed_off(op)) {
            op.env_mode = CLASSIC_FM_ENV_RELEASE;
            // From the attack side, release starts at the same attenuation
            // on the decay side.
            if (op.env_counter < kClassicFmEnvDecay)
                op.env_counter = (uint32_t(classic_fm_config.curve[op.env_counter >> 16]) << 16) + kClassicFmEnvDecay;
            op.env_end = kClassicFmEnvSilent;
            op.env_step = op.release_step;
        }
    }
}

void classic_fm_csm(ClassicFm *gen) {
    classic_fm_key_on(gen, 2, 0x02);
    ClassicFmChannel &ch = gen->ch[2];
    gen->playing++;
    ch.playing_ops |= 0x0F;
    for (int i = 0; i < 4; ++i)
        if (keyed_off(ch.op[i])) key_on_operator(ch, i);
}

void classic_fm_render(void *gen, int32_t *pcm, uint32_t frames) {
    render<false>(*static_cast<ClassicFm *>(gen), pcm, frames);
}

void classic_fm_render_lrswap(void *gen, int32_t *pcm, uint32_t frames) {
    render<true>(*static_cast<ClassicFm *>(gen), pcm, frames);
}
