// The classic SSG generator: square tones, noise and envelope of the
// AY-3-8910 register set, eight sub-samples per output frame.
#include "sound/classic_ssg.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sound/stream.h"

ClassicSsgConfig classic_ssg_config;

namespace {

// Levels 1-15 at volume 512, each about 3 dB above the previous.
constexpr uint32_t kLevelSeeds[15] = {23, 33, 47, 67, 95, 135, 191, 270, 382, 541, 766, 1084, 1534, 2171, 3072};

// Envelope shape (register 13 AND 0Fh): bits 3-0 direction mask (0Fh rising,
// 00h falling), bit 4 hold at the end, bit 5 hold at the top rather than 0,
// bit 6 no alternation.
constexpr uint8_t kEnvHold = 0x10, kEnvHoldTop = 0x20, kEnvNoAlternate = 0x40;
constexpr uint8_t kEnvShapes[16] = {0x10, 0x10, 0x10, 0x10, 0x1F, 0x1F, 0x1F, 0x1F,
                                    0x40, 0x10, 0x00, 0x30, 0x4F, 0x3F, 0x0F, 0x1F};

constexpr uint8_t kMixerTones = 0x07, kMixerNoises = 0x38;
constexpr uint32_t kSubSamples = 8;

// The SSG clock (2 MHz) over 16 per period, as phase steps: the tone base
// times 4096 over the period is the phase step per eighth of an output frame.
constexpr uint32_t kToneBaseNumerator = 655360000;
// Envelope period in frames = register period x rate / 125000.
constexpr uint64_t kEnvelopeDivisor = 125000;

void update_tone(ClassicSsg &psg, uint32_t n) {
    const uint32_t period = (uint32_t(psg.reg[2 * n + 1] & 0x0F) << 8) | psg.reg[2 * n];
    psg.tone[n].step = period < 10 ? 0 : (classic_ssg_config.tone_base / period) << 12;
}

void update_envelope_period(ClassicSsg &psg) {
    const uint64_t product = (uint64_t{psg.reg[12]} * 256 + psg.reg[11]) * classic_ssg_config.rate;
    psg.env_period = product < kEnvelopeDivisor ? 1 : static_cast<uint32_t>(product / kEnvelopeDivisor);
}

// One frame of the envelope: the counter runs down the frames of a step; a
// ramp has 16 steps, and at its end the shape either holds or starts the next
// ramp (in the other direction unless it does not alternate).
inline void step_envelope(ClassicSsg &psg) {
    if (psg.env_counter != 0 && --psg.env_counter == 0) {
        if (--psg.env_step < 0) {
            if (psg.env_shape & kEnvHold) {
                psg.env_level = (psg.env_shape & kEnvHoldTop) ? 15 : 0;
            } else {
                psg.env_step = 15;
                if (!(psg.env_shape & kEnvNoAlternate)) psg.env_shape ^= 0x0F;
                psg.env_counter = psg.env_period;
                psg.env_level = (~psg.env_shape) & 0x0F;
            }
        } else {
            psg.env_counter = psg.env_period;
            psg.env_level = (psg.env_step ^ psg.env_shape) & 0x0F;
        }
    }
    psg.env_volume = classic_ssg_config.level[psg.env_level];
}

// The noise bits of one frame, bit k for sub-sample k: the shift register
// steps each time its counter passes through zero.
inline uint32_t noise_bits(ClassicSsgNoise &noise) {
    uint32_t bits = 0;
    uint32_t counter = noise.counter;
    for (uint32_t k = 0; k < kSubSamples; ++k, counter -= noise.step) {
        if (counter < noise.step) noise.shift = (noise.shift >> 1) ^ ((noise.shift & 1) ? 0x12000 : 0);
        bits |= (noise.shift & 1) << k;
    }
    noise.counter = counter;
    return bits;
}

// Set bits of a byte: sub-samples at the high level (a table, as the
// baseline x86-64 target has no population-count instruction).
constexpr auto kHighCount = [] {
    std::array<uint8_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t b = i; b != 0; b >>= 1) t[i] = static_cast<uint8_t>(t[i] + (b & 1));
    return t;
}();

// Sub-samples 1-8 of the frame whose square is high, as a bit mask.
inline uint32_t tone_bits(ClassicSsgTone &tone) {
    uint32_t bits = 0;
    uint32_t q = static_cast<uint32_t>(tone.phase);
    for (uint32_t k = 0; k < kSubSamples; ++k) {
        q += tone.step;
        bits |= uint32_t(static_cast<int32_t>(q) >= 0) << k;
    }
    tone.phase = static_cast<int32_t>(q);
    return bits;
}

} // namespace

void classic_ssg_init(uint32_t rate) {
    ClassicSsgConfig &c = classic_ssg_config;
    std::memset(&c, 0, sizeof(c));
    c.rate = rate;
    std::memcpy(c.seed, kLevelSeeds, sizeof(c.seed));
    if (rate / 25 != 0) c.tone_base = kToneBaseNumerator / (rate / 25);
    const uint32_t pulse = 2 * (rate / 11025);
    c.pulse_length = static_cast<uint16_t>(pulse ? pulse : 1);
}

void classic_ssg_set_volume(uint32_t volume) {
    ClassicSsgConfig &c = classic_ssg_config;
    for (uint32_t i = 1; i < 16; ++i) c.level[i] = (c.seed[i - 1] * volume) >> 9;
}

void classic_ssg_reset(ClassicSsg *psg) {
    std::memset(psg, 0, sizeof(*psg));
    for (ClassicSsgTone &tone : psg->tone) tone.volume = &classic_ssg_config.level[0];
    psg->noise.shift = 1;
    for (uint32_t r = 0; r < 16; ++r) {
        const uint8_t value = r == 7 ? 0xBF : r >= 14 ? 0xFF : 0x00;
        classic_ssg_set_reg(psg, r, value);
    }
}

void classic_ssg_set_reg(ClassicSsg *psg, uint32_t reg, uint8_t value) {
    reg &= 0x0F;
    if (reg < 14) sound_sync();
    psg->reg[reg] = value;
    const ClassicSsgConfig &c = classic_ssg_config;
    switch (reg) {
    case 0: case 1: case 2: case 3: case 4: case 5: // tone period A-C: fine, coarse (low nibble)
        update_tone(*psg, reg / 2);
        break;
    case 6: { // noise period, 5 bits (0 counts as 1)
        // At 11,025 Hz the shortest period's step passes 32 bits; it
        // saturates (a step every sub-sample) rather than wrapping to a
        // slower noise than period 2.
        const uint64_t step = uint64_t{c.tone_base / std::max<uint32_t>(1, value & 0x1F)} << 12;
        psg->noise.step = static_cast<uint32_t>(std::min<uint64_t>(step, UINT32_MAX));
        break;
    }
    case 7: // mixer: IOB IOA NC NB NA TC TB TA, 0 = enabled
        psg->mixer = static_cast<uint8_t>(~value);
        psg->silence_pulse = c.pulse_length;
        break;
    case 8: case 9: case 10: { // level A-C: - - - M L3 L2 L1 L0 (M: envelope)
        ClassicSsgTone &tone = psg->tone[reg - 8];
        tone.volume = (value & 0x10) ? &psg->env_volume : &c.level[value & 0x0F];
        tone.pulse = c.pulse_length;
        psg->silence_pulse = c.pulse_length;
        break;
    }
    case 11: case 12: // envelope period, fine and coarse
        update_envelope_period(*psg);
        break;
    case 13: // envelope shape: - - - - CONT ATT ALT HOLD
        psg->env_shape = kEnvShapes[value & 0x0F];
        psg->env_step = 16;
        psg->env_counter = 1;
        break;
    default: // I/O ports A and B
        break;
    }
}

uint8_t classic_ssg_get_reg(const ClassicSsg *psg, uint32_t reg) {
    return psg->reg[reg & 0x0F];
}

void classic_ssg_restore(ClassicSsg *psg) {
    for (uint32_t r = 0; r < 14; ++r) classic_ssg_set_reg(psg, r, psg->reg[r]);
}

void classic_ssg_set_pan(ClassicSsg *psg, uint32_t channel, uint8_t pan) {
    if (channel < 3) psg->tone[channel].pan = pan;
}

void classic_ssg_render(void *user, int32_t *pcm, uint32_t frames) {
    ClassicSsg &psg = *static_cast<ClassicSsg *>(user);
    const uint8_t mixer = psg.mixer;
    // With every tone and noise off, only the pulse of the last volume write
    // is left to play.
    if ((mixer & (kMixerTones | kMixerNoises)) == 0) {
        frames = std::min(frames, psg.silence_pulse);
        psg.silence_pulse -= frames;
        if (frames == 0) return;
    }
    const bool noise_on = (mixer & kMixerNoises) != 0;
    for (uint32_t f = 0; f < frames; ++f, pcm += 2) {
        step_envelope(psg);
        const uint32_t noise = noise_on ? noise_bits(psg.noise) : 0;
        for (uint32_t n = 0; n < 3; ++n) {
            ClassicSsgTone &tone = psg.tone[n];
            const int32_t v = static_cast<int32_t>(*tone.volume);
            if (v == 0) continue;
            const bool tone_on = (mixer >> n) & 1;
            const bool noise_in = (mixer >> (n + 3)) & 1;
            uint32_t high; // sub-samples at +v
            if (tone_on) {
                const uint32_t bits = tone_bits(tone);
                high = kHighCount[noise_in ? (bits | noise) : bits];
            } else if (noise_in) {
                high = kHighCount[noise];
            } else if (tone.pulse != 0) {
                --tone.pulse;
                high = kSubSamples;
            } else {
                continue;
            }
            const int32_t out = v * (2 * static_cast<int32_t>(high) - static_cast<int32_t>(kSubSamples));
            if (!(tone.pan & kClassicSsgNoLeft)) pcm[0] += out;
            if (!(tone.pan & kClassicSsgNoRight)) pcm[1] += out;
        }
    }
}
