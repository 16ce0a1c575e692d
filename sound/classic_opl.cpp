// The classic OPL generator: nine two-operator channels and the rhythm mode
// at the chip's rate (or a half or quarter of it), box-averaged into output
// frames.
#include "sound/classic_opl.h"

#include <cmath>
#include <cstring>
#include <numbers>

// Shared by every generator. classic_opl_init has to fill it before classic_opl_reset, which works
// out the step from its rate and takes pointers to its rows.
ClassicOplTables classic_opl_tables;

namespace {

constexpr int32_t kFrame = 1024; // one output frame in the resampler's units

// Output rates below these run the chip at a quarter or a half of its rate.
constexpr uint32_t kQuarterBelow = 12429;
// Twice kQuarterBelow, so the shift goes up by one each time the output rate halves: 44100 gives
// 0, 22050 gives 1, 11025 gives 2.
constexpr uint32_t kHalfBelow = 24858;

// Register 20h bits 0-3: twice the chip's frequency multiple.
constexpr uint8_t kMultiple[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Key-scale attenuation of block 7 by the top four F-number bits; lower
// blocks lose 32 per octave.
constexpr int32_t kKeyScaleTop[16] = {0, 96, 128, 148, 160, 172, 180, 188, 192, 200, 204, 208, 212, 216, 220, 224};

// Register 40h bits 6-7 (KSL) to the shift of the key-scale attenuation.
constexpr uint8_t kKslShift[4] = {31, 2, 1, 0};

// Rhythm-mode waveform entries of the hi-hat by (phase bit, noise bit), and
// of the cymbal by the phase bit.
constexpr uint32_t kHiHatEntry[2][2] = {{716, 972}, {51, 307}};
// Fixed entries of the 1024-entry period, a quarter period off zero: 768 is the sine's negative
// peak, 256 its positive one.
constexpr uint32_t kCymbalEntry[2] = {768, 256};

// XORed into the noise register whenever a 1 bit is shifted out. A register of 0 would stay 0,
// hence the seed of 1 at reset.
constexpr uint32_t kNoiseTaps = 0x400181;

// Channel of the rhythm parts.
constexpr uint32_t kBassDrum = 6;
// Operator 1 is the hi-hat, operator 2 the snare.
constexpr uint32_t kHiHatSnare = 7;
// Operator 1 is the tom-tom, operator 2 the cymbal.
constexpr uint32_t kTomCymbal = 8;

// Register BDh
constexpr uint8_t kRhythmOn = 0x20;
constexpr uint8_t kBassDrumKey = 0x10;
constexpr uint8_t kSnareKey = 0x08;
constexpr uint8_t kTomKey = 0x04;
constexpr uint8_t kCymbalKey = 0x02;
constexpr uint8_t kHiHatKey = 0x01;

// Register 20h
constexpr uint8_t kSustainHold = 0x20;
constexpr uint8_t kKsr = 0x10;

// Rows start four entries apart and are indexed by the rate offset (0-15), so neighbouring rows
// overlap. Rate 0 gets the all-zero row instead: its phase does not move at any key code.
const uint32_t *rate_row(const uint32_t *table, uint32_t rate, uint32_t extra = 0) {
    return rate ? table + 4 * rate + extra : classic_opl_tables.zero;
}

// Parks the envelope on the curve's last entry. The limit lies one above the counter and the step
// is 0, so envelope_step finds no phase end; the attenuation there, 1024, exceeds the highest
// total level, 1016.
void slot_off(OplSlot &slot) {
    slot.env_state = CLASSIC_OPL_ENV_OFF;
    slot.env_counter = kClassicOplEnvSilent;
    slot.env_limit = kClassicOplEnvSilent + 1;
    slot.env_step = 0;
}

// Total level, phase step and (when the rate offset moved) the three
// envelope steps of one operator from its channel's frequency.
void recompute(const OplChannel &ch, OplSlot &slot) {
    // A higher total level is louder. KSL 0 shifts by 31, which drops the key scale altogether.
    // The result stays positive: at least 512 from TL, less at most 448.
    slot.total_level = slot.total_level_base - (ch.key_scale >> slot.ksl_shift);
    // The halving undoes the doubled multiple: MUL 1 is stored as 2 and gives base_freq, MUL 0 is
    // stored as 1 and gives half of it.
    slot.phase_step = slot.multiple * ch.base_freq / 2;
    const uint8_t offset = uint8_t(ch.key_code >> slot.ksr_shift);
    // The steps are cached per offset, so a write that swaps a rate row must reload them itself.
    // The running env_step is left as it is; the new steps count from the next phase change or key
    // event.
    if (offset != slot.rate_offset) {
        slot.rate_offset = offset;
        slot.attack_step = slot.attack[offset];
        slot.decay_step = slot.decay[offset];
        slot.release_step = slot.release[offset];
    }
}

void recompute_channel(OplChannel &ch) {
    recompute(ch, ch.slot[0]);
    recompute(ch, ch.slot[1]);
}

// One envelope step; returns the attenuation index.
int32_t envelope_step(const ClassicOplTables &t, OplChannel &ch, uint32_t index) {
    OplSlot &slot = ch.slot[index];
    slot.env_counter += slot.env_step;
    // A new phase starts exactly at its first counter value; the overshoot is dropped. This keeps
    // the curve index at 2048 or below.
    if (slot.env_counter >= slot.env_limit) {
        switch (slot.env_state) {
        case CLASSIC_OPL_ENV_ATTACK:
            slot.env_state = CLASSIC_OPL_ENV_DECAY;
            slot.env_counter = kClassicOplEnvDecay;
            slot.env_limit = slot.sustain_level;
            slot.env_step = slot.decay_step;
            break;
        case CLASSIC_OPL_ENV_DECAY:
            slot.env_state = CLASSIC_OPL_ENV_SUSTAIN;
            slot.env_counter = slot.sustain_level;
            slot.env_limit = kClassicOplEnvSilent;
            // Without the hold bit, a held key keeps fading at the release rate. The bit is read
            // here, at the end of decay.
            slot.env_step = (slot.reg20 & kSustainHold) ? 0 : slot.release_step;
            break;
        case CLASSIC_OPL_ENV_SUSTAIN:
            // A percussive tone that decayed to silence stays there; the
            // counter must not run past the end of the curve.
            slot.env_counter = kClassicOplEnvSilent;
            slot.env_step = 0;
            break;
        default: // release, and an off operator's counter at its limit
            slot_off(slot);
            // Once both bits are clear, calc_sample skips the channel.
            ch.active &= uint8_t(~(1u << index));
            break;
        }
    }
    return t.curve[slot.env_counter >> 16];
}

// level[d] x wave[entry] >> 6 for an attenuation d from the total level.
inline int32_t operator_out(const ClassicOplTables &t, const OplSlot &slot, int32_t attenuation, uint32_t entry) {
    // Runs up to 1016, within the level table. The loudest product, about 15,028 x 32,767, still
    // fits in 32 bits.
    const int32_t d = slot.total_level - attenuation;
    if (d < 0) return 0;
    return (t.level[d] * slot.wave[entry & 1023]) >> 6;
}

// The first operator: with feedback, the average of its last two outputs.
int32_t first_operator(const ClassicOplTables &t, OplChannel &ch) {
    OplSlot &slot = ch.slot[0];
    // Phase and envelope advance even when the operator turns out inaudible, so a long attack or a
    // low level does not upset its timing.
    slot.phase += slot.phase_step;
    const int32_t attenuation = envelope_step(t, ch, 0);
    if (slot.total_level - attenuation < 0) return 0;
    if (!ch.feedback_shift) return operator_out(t, slot, attenuation, slot.phase >> 11);
    // Made unsigned so that a negative value wraps with the phase. A period is 2^21 phase units,
    // which divides 2^32, so the masked table index comes out right.
    const uint32_t feedback = uint32_t(ch.feedback >> ch.feedback_shift);
    const int32_t v = operator_out(t, slot, attenuation, (slot.phase + feedback) >> 11);
    const int32_t out = (ch.feedback + v) >> 1;
    // The raw output is kept, not the average: it is both the next sample's modulation and the
    // other half of its average.
    ch.feedback = v;
    return out;
}

// The second operator, phase-modulated by the modulation input.
int32_t second_operator(const ClassicOplTables &t, ClassicOpl &gen, OplChannel &ch) {
    OplSlot &slot = ch.slot[1];
    slot.phase += slot.phase_step;
    const int32_t attenuation = envelope_step(t, ch, 1);
    return operator_out(t, slot, attenuation, (uint32_t(gen.modulation) + slot.phase) >> 11);
}

void calc_channel(const ClassicOplTables &t, ClassicOpl &gen, OplChannel &ch) {
    // Operator 1 must run first. With connection 0 it adds into this cleared input; with
    // connection 1 it adds to the output and operator 2 runs unmodulated.
    gen.modulation = 0;
    *ch.target1 += first_operator(t, ch);
    *ch.target2 += second_operator(t, gen, ch);
}

// The five percussion sounds of channels 6-8; returns the parts that sounded.
uint32_t calc_rhythm(const ClassicOplTables &t, ClassicOpl &gen) {
    uint32_t count = 0;
    // Shift register with feedback: from the seed 1 the bit shifted out is 1, so the next value is
    // 0 ^ 400181h, whose low bit gives noise 1.
    gen.noise = (gen.noise >> 1) ^ ((gen.noise & 1) ? kNoiseTaps : 0);
    const uint32_t noise = gen.noise & 1;

    OplChannel &bd = gen.ch[kBassDrum];
    if (bd.active & 2) {
        gen.modulation = 0;
        // With the connection bit set, operator 1 is left out completely here, whereas a melodic
        // channel would add it to the output.
        if (!bd.connection) gen.modulation = first_operator(t, bd);
        gen.output += second_operator(t, gen, bd);
        ++count;
    }

    OplChannel &hs = gen.ch[kHiHatSnare];
    OplChannel &tc = gen.ch[kTomCymbal];
    OplSlot &hihat = hs.slot[0];
    OplSlot &cymbal = tc.slot[1];
    // Both phases advance whether or not the parts sound: the hi-hat's also picks the snare's
    // entry, and the two together choose the entries of hi-hat and cymbal.
    hihat.phase += hihat.phase_step;
    cymbal.phase += cymbal.phase_step;
    const uint32_t h = hihat.phase, c = cymbal.phase;
    // The phase has 11 fraction bits, so bits 13, 14, 16 and 18 are bits 2, 3, 5 and 7 of the
    // table index. With both phases 0, `mixed` is false and q is 1.
    const bool mixed = (((c >> 16) ^ (c >> 14)) & 1) || ((h >> 14) & 1) || (((h >> 13) ^ (h >> 18)) & 1);
    const uint32_t q = mixed ? 0 : 1;

    if (hs.active & 1) {
        gen.output += operator_out(t, hihat, envelope_step(t, hs, 0), kHiHatEntry[q][noise]);
        ++count;
    }
    if (hs.active & 2) {
        OplSlot &snare = hs.slot[1];
        snare.phase += snare.phase_step;
        // One of three entries: 256 (positive peak) with both bits 0, 512 (zero crossing) with one
        // set, 768 (negative peak) with both set.
        const uint32_t entry = 256 + 256 * ((h >> 19) & 1) + 256 * noise;
        gen.output += operator_out(t, snare, envelope_step(t, hs, 1), entry);
        ++count;
    }
    if (tc.active & 1) {
        OplSlot &tom = tc.slot[0];
        tom.phase += tom.phase_step;
        gen.output += operator_out(t, tom, envelope_step(t, tc, 0), tom.phase >> 11);
        ++count;
    }
    if (tc.active & 2) {
        // The cymbal's phase was already advanced above, together with the hi-hat's.
        gen.output += operator_out(t, cymbal, envelope_step(t, tc, 1), kCymbalEntry[q]);
        ++count;
    }
    return count;
}

// One chip sample into gen.output.
int32_t calc_sample(const ClassicOplTables &t, ClassicOpl &gen) {
    gen.output = 0;
    uint32_t count = 0;
    const uint32_t melodic = (gen.rhythm & kRhythmOn) ? kBassDrum : 9;
    for (uint32_t n = 0; n < melodic; ++n) {
        OplChannel &ch = gen.ch[n];
        if (!ch.active) continue;
        calc_channel(t, gen, ch);
        ++count;
    }
    if (gen.rhythm & kRhythmOn) count += calc_rhythm(t, gen);
    // A count of 0 makes opl_render return at once, until a key event sets it again.
    gen.active = count;
    gen.output >>= 5;
    return gen.output;
}

void set_frequency(OplChannel &ch, uint32_t block_fnum) {
    ch.block_fnum = block_fnum;
    const uint32_t block = (block_fnum >> 10) & 7;
    const uint32_t fnum = block_fnum & 0x3FF;
    // The block and the top F-number bit, 0-15. Block 4 with F-number 580 gives 4 x 2 + 1 = 9.
    ch.key_code = uint8_t(block * 2 + (fnum >> 9));
    // For F-number 580, block 4 and shift 0 this is 18,560, so at MUL 1 the 2^21-unit period takes
    // about 113 samples. The rate shift makes up for the fewer samples of a slower generator.
    ch.base_freq = (fnum << (block + classic_opl_tables.rate_shift)) * 2;
    // Indexed by block and top four F-number bits: 4 x 16 + 9 = 73 in the same example, 104 in the
    // table, 208 here. Doubled, an octave is 64 entries or 6 dB.
    ch.key_scale = classic_opl_tables.key_scale[block_fnum >> 6] * 2;
    recompute_channel(ch);
}

void set_operator_reg(ClassicOpl &gen, uint32_t reg, uint8_t value) {
    // Each group of eight offsets covers three channels: 0-2 their first operators, 3-5 their
    // second; 6, 7 and the fourth group are empty. Register 2Bh is group 1, index 3: channel index
    // 3, operator 2.
    const uint32_t group = (reg >> 3) & 3, index = reg & 7;
    if (group == 3 || index > 5) return;
    OplChannel &ch = gen.ch[group * 3 + index % 3];
    OplSlot &slot = ch.slot[index >= 3 ? 1 : 0];
    const ClassicOplTables &t = classic_opl_tables;
    switch (reg & 0xE0) {
    case 0x20: // AM VIB EGT KSR MUL
        slot.multiple = t.multiple[value & 0x0F];
        slot.ksr_shift = (value & kKsr) ? 0 : 2;
        slot.reg20 = value;
        recompute(ch, slot);
        break;
    case 0x40: // KSL TL
        slot.ksl_shift = kKslShift[value >> 6];
        // The XOR yields 127 - TL, so TL 0 gives 1016 and TL 63 gives 512, in steps of 8 entries
        // or 0.75 dB.
        slot.total_level_base = int32_t(((value & 0x3F) ^ 0x7F) * 8);
        recompute(ch, slot);
        break;
    case 0x60: // AR DR
        slot.attack = rate_row(t.attack, value >> 4);
        slot.decay = rate_row(t.decay, value & 0x0F);
        // The row changed but the rate offset did not, so recompute would not refresh these. A
        // phase already running takes its new step at once.
        slot.attack_step = slot.attack[slot.rate_offset];
        slot.decay_step = slot.decay[slot.rate_offset];
        if (slot.env_state == CLASSIC_OPL_ENV_ATTACK) slot.env_step = slot.attack_step;
        if (slot.env_state == CLASSIC_OPL_ENV_DECAY) slot.env_step = slot.decay_step;
        break;
    case 0x80: // SL RR
        slot.sustain_level = t.sustain[value >> 4];
        // Release has four bits, widened to 2 x RR + 1 on the scale of 2 x rate, so RR 0 does not
        // use the zero row.
        slot.release = t.decay + 4 * (value & 0x0F) + 2;
        slot.release_step = slot.release[slot.rate_offset];
        if (slot.env_state == CLASSIC_OPL_ENV_RELEASE) {
            slot.env_step = slot.release_step;
            // SL 15 and RR 15 cut a fading note off.
            if (value == 0xFF) slot_off(slot);
        }
        break;
    default: // E0h: waveform select
        slot.wave = t.wave[value & 7];
        break;
    }
}

void set_rhythm(ClassicOpl &gen, uint8_t value) {
    gen.rhythm = value;
    if (value & kRhythmOn) {
        classic_opl_keyon(&gen, kBassDrum, (value & kBassDrumKey) ? 3 : 0);
        // Mask bit 0 is operator 1, bit 1 operator 2; every write restates all five keys, and
        // those already down are not retriggered.
        classic_opl_keyon(&gen, kHiHatSnare, ((value & kHiHatKey) ? 1 : 0) | ((value & kSnareKey) ? 2 : 0));
        classic_opl_keyon(&gen, kTomCymbal, ((value & kTomKey) ? 1 : 0) | ((value & kCymbalKey) ? 2 : 0));
    } else {
        for (uint32_t n = kBassDrum; n <= kTomCymbal; ++n) classic_opl_keyon(&gen, n, 0);
    }
}

} // namespace

// Slots cache steps and each generator its resampling step, so after a change of rate the
// generators need classic_opl_reset. The volume is left alone.
void classic_opl_init(uint32_t rate) {
    ClassicOplTables &t = classic_opl_tables;
    t.rate = rate;
    t.rate_shift = rate < kQuarterBelow ? 2 : rate < kHalfBelow ? 1 : 0;

    for (int i = 0; i < 1024; ++i)
        t.level[i] = int32_t(16384.0 / std::pow(10.0, (1024 - i) * 0.09375 / 20.0));
    std::memset(t.wave, 0, sizeof t.wave);
    for (int i = 0; i < 1024; ++i) t.wave[0][i] = int32_t(32767.0 * std::sin(2.0 * std::numbers::pi * i / 1024.0));
    std::memcpy(t.wave[2], t.wave[0], sizeof t.wave[0]);

    // Attack: attenuation falls from 1016 to 0, steeply at first. At entry 512, halfway, only 3
    // entries (about 0.3 dB) remain.
    for (int i = 0; i < 1024; ++i) t.curve[i] = int32_t(std::pow((i ^ 1023) / 1024.0, 8.0) * 1024.0);
    // Decay and release are linear in dB, one attenuation step per entry; key-off relies on this.
    for (int i = 1024; i < 2048; ++i) t.curve[i] = i - 1024;
    t.curve[2048] = 1024;

    const double g = 72.0 * std::ldexp(1.0, 20 + int(t.rate_shift));
    std::memset(t.attack, 0, sizeof t.attack);
    std::memset(t.decay, 0, sizeof t.decay);
    std::memset(t.zero, 0, sizeof t.zero);
    // Four entries per doubling, with quarter steps between. At shift 0, decay entries 4, 5 and 8
    // are 27, 34 and 54. Entries 0-3 stay 0.
    for (int i = 4; i < 64; ++i) {
        const double m = i < 60 ? 1.0 + (i & 3) / 4.0 : 1.0;
        const double step = std::ldexp(1.0, (i >> 2) - 1) * m * g;
        t.attack[i] = uint32_t(3.0 * step / 399128.0);
        t.decay[i] = uint32_t(2.0 * step / 5514396.0);
    }
    // A single step reaches the last attack entry, where attenuation is 0; the next one starts the
    // decay.
    for (int i = 62; i < 94; ++i) t.attack[i] = 0x3FFFFFF; // instant attack
    // Rate and offset together reach at most 60 + 2 + 15 = 77, so the table runs past 63 with the
    // top rate repeated.
    for (int i = 64; i < 94; ++i) t.decay[i] = t.decay[63];

    for (uint32_t sl = 0; sl < 15; ++sl) t.sustain[sl] = kClassicOplEnvDecay + sl * 0x200000;
    t.sustain[15] = 0x7E00000; // 93 dB

    for (int block = 0; block < 8; ++block)
        for (int n = 0; n < 16; ++n) {
            const int32_t v = kKeyScaleTop[n] - 32 * (7 - block);
            t.key_scale[block * 16 + n] = v < 0 ? 0 : v;
        }
    std::memcpy(t.multiple, kMultiple, sizeof kMultiple);
}

void classic_opl_set_volume(uint32_t volume) {
    classic_opl_tables.volume = volume * 5 / 4;
}

void classic_opl_reset(ClassicOpl *gen, uint32_t clock) {
    const ClassicOplTables &t = classic_opl_tables;
    *gen = ClassicOpl{};
    gen->noise = 1;
    const double native = clock / 72.0;
    // Output frames per chip sample in 1/1024. With a 3,579,545 Hz clock and 44100 Hz output it is
    // 908: a frame needs a little more than one sample.
    gen->step = uint32_t(double((uint64_t{t.rate} << t.rate_shift) << 10) / native + 0.5);
    for (OplChannel &ch : gen->ch) {
        // These point into the generator itself, so a copied record would still write to the
        // original.
        ch.target1 = &gen->modulation;
        ch.target2 = &gen->output;
        for (OplSlot &slot : ch.slot) {
            slot_off(slot);
            slot.attack = slot.decay = slot.release = t.zero;
            slot.wave = t.wave[0];
        }
    }
    for (uint32_t reg = 0x20; reg < 0xA0; ++reg) classic_opl_set_reg(gen, reg, 0xFF);
    for (uint32_t reg = 0xA0; reg < 0x100; ++reg) classic_opl_set_reg(gen, reg, 0x00);
}

// Does not bring the stream up to the present, so that has to happen before the call for the
// change to land at the right moment.
void classic_opl_set_reg(ClassicOpl *gen, uint32_t reg, uint8_t value) {
    reg &= 0xFF;
    if (reg < 0x20) return;
    if (reg < 0xA0 || reg >= 0xE0) {
        set_operator_reg(*gen, reg, value);
        return;
    }
    // Must come before the channel check, which would drop it: its low digit is 13.
    if (reg == 0xBD) {
        set_rhythm(*gen, value);
        return;
    }
    const uint32_t n = reg & 0x0F;
    if (n > 8) return;
    OplChannel &ch = gen->ch[n];
    switch (reg & 0xF0) {
    case 0xA0: // F-number bits 0-7
        set_frequency(ch, (ch.block_fnum & 0x1F00) | value);
        break;
    case 0xB0: // KON, block, F-number bits 8-9
        // The frequency goes in before the key, so that a new note starts with the attack step of
        // its own key code.
        set_frequency(ch, (ch.block_fnum & 0xFF) | ((value & 0x1Fu) << 8));
        classic_opl_keyon(gen, n, (value & 0x20) ? 3 : 0);
        break;
    case 0xC0: // FB, CNT
        ch.connection = value & 1;
        ch.target1 = ch.connection ? &gen->output : &gen->modulation;
        {
            const uint32_t fb = (value >> 1) & 7;
            // FB 7 shifts by 1, the strongest feedback, and FB 1 by 7; 0 marks none.
            ch.feedback_shift = fb ? uint8_t(8 - fb) : 0;
        }
        break;
    default:
        break;
    }
}

void classic_opl_keyon(ClassicOpl *gen, uint32_t channel, uint32_t mask) {
    gen->active = 1;
    OplChannel &ch = gen->ch[channel];
    // Bits are only added here. A released operator has to go on sounding, so its bit goes when
    // envelope_step finds the release finished.
    ch.active = uint8_t(ch.active | (mask & 3));
    const ClassicOplTables &t = classic_opl_tables;
    for (uint32_t i = 0; i < 2; ++i) {
        OplSlot &slot = ch.slot[i];
        const bool idle = slot.env_state == CLASSIC_OPL_ENV_OFF || slot.env_state == CLASSIC_OPL_ENV_RELEASE;
        if (mask & (1u << i)) {
            // A key that is already down does not restart the note; it needs a key-off first.
            if (!idle) continue;
            slot.phase = 0;
            if (i == 0) ch.feedback = 0;
            slot.env_state = CLASSIC_OPL_ENV_ATTACK;
            slot.env_counter = 0;
            slot.env_limit = kClassicOplEnvDecay;
            slot.env_step = slot.attack_step;
        } else if (!idle) {
            // Moves a note released during attack to the decay entry of equal attenuation, so the
            // level does not jump: entry 512 has attenuation 3 and becomes entry 1027.
            if (slot.env_counter < kClassicOplEnvDecay)
                slot.env_counter = (uint32_t(t.curve[slot.env_counter >> 16]) << 16) + kClassicOplEnvDecay;
            slot.env_state = CLASSIC_OPL_ENV_RELEASE;
            slot.env_limit = kClassicOplEnvSilent;
            slot.env_step = slot.release_step;
        }
    }
}

namespace {

// The integral, over [from, to] of the span between the last two samples
// (0 to step), of the line from the one to the other.
int64_t span_area(const ClassicOpl &gen, int64_t step, int64_t from, int64_t to) {
    // With previous 0, output 8 and step 4, the whole span gives 8 x 16 / 8 = 16, an average of 4.
    // The step must not be 0, which opl_render checks.
    return (to - from) * gen.previous + int64_t{gen.output - gen.previous} * (to * to - from * from) / (2 * step);
}

} // namespace

void opl_render(void *user, int32_t *pcm, uint32_t frames) {
    ClassicOpl &gen = *static_cast<ClassicOpl *>(user);
    if (!frames || !gen.active || !gen.step) return;
    const ClassicOplTables &t = classic_opl_tables;
    const int32_t step = int32_t(gen.step);
    const int64_t volume = t.volume;
    // A frame needs at most one new sample. With step 1500 from remainder 0, the remainders run
    // 476, 952, 1428, then 404 without a new sample.
    if (step > kFrame) { // above the chip's rate: between its last two samples
        for (uint32_t i = 0; i < frames; ++i) {
            if (gen.remainder >= kFrame) {
                gen.remainder -= kFrame;
            } else {
                gen.previous = gen.output;
                calc_sample(t, gen);
                gen.remainder += step - kFrame;
            }
            // The frame ends (step - remainder) / step of the way into the last sample.
            const int64_t sum = int64_t{gen.previous} * kFrame +
                                int64_t{gen.output - gen.previous} * (step - gen.remainder) * kFrame / step;
            const int32_t out = int32_t(((sum >> 8) * volume) >> 14);
            pcm[2 * i] += out;
            pcm[2 * i + 1] += out;
        }
        return;
    }
    if (step < kFrame) { // below the chip's rate: the line through its samples averaged over each frame
        for (uint32_t i = 0; i < frames; ++i) {
            // Starts with the unused tail of the last span. With step 908 from remainder 0, the
            // first frame takes one whole span and 116 of the next, leaving 792 for the second
            // frame.
            int64_t sum = span_area(gen, step, step - gen.remainder, step);
            int32_t need = kFrame - gen.remainder;
            for (;;) {
                gen.previous = gen.output;
                calc_sample(t, gen);
                if (need <= step) {
                    sum += span_area(gen, step, 0, need);
                    gen.remainder = step - need;
                    break;
                }
                sum += span_area(gen, step, 0, step);
                need -= step;
            }
            // The sum is 1024 times the sample. At volume 128 (stored as 160) this comes to sample
            // / 25.6, added to both sides alike.
            const int32_t out = int32_t(((sum >> 8) * volume) >> 14);
            pcm[2 * i] += out;
            pcm[2 * i + 1] += out;
        }
        return;
    }
    // Reached only with a step of exactly 1024: the remainder stays 0 and each frame is one chip
    // sample.
    for (uint32_t i = 0; i < frames; ++i) {
        int64_t sum;
        if (gen.remainder >= kFrame) {
            sum = int64_t{gen.output} * kFrame;
            gen.remainder -= kFrame;
        } else {
            sum = int64_t{gen.output} * gen.remainder;
            int32_t need = kFrame - gen.remainder;
            for (;;) {
                const int32_t sample = calc_sample(t, gen);
                if (need <= step) {
                    sum += int64_t{need} * sample;
                    gen.remainder = step - need;
                    break;
                }
                sum += int64_t{step} * sample;
                need -= step;
            }
        }
        const int32_t out = int32_t(((sum >> 8) * volume) >> 14);
        pcm[2 * i] += out;
        pcm[2 * i + 1] += out;
    }
}
