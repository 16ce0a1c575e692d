// The high-accuracy engine's SSG: three square-wave channels, the 17-bit
// noise generator and the envelope, each counted four times per output
// frame and averaged, summed into one mono signal on both sides.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/hifi_units.h"

uint32_t hifi_ssg_noise[2048];

namespace {

//  07h  bits 5-3 noise off C, B, A   bits 2-0 tone off C, B, A
constexpr uint32_t kRegMixer = 0x07;
constexpr uint32_t kRegNoise = 0x06;
constexpr uint32_t kRegLevelA = 0x08; // 08h-0Ah: bit 4 envelope, bits 3-0 level
constexpr uint32_t kRegEnvFine = 0x0B, kRegEnvCoarse = 0x0C, kRegEnvShape = 0x0D;
constexpr uint8_t kUseEnvelope = 0x10;

// A tone step above this is a period too short to hear: the tone is off.
constexpr uint32_t kToneLimit = 1u << 24;
constexpr uint32_t kEnvWrap = 1u << 30; // the counter's end: bits 29-24 index 64 steps
constexpr uint32_t kEnvSecondHalf = 1u << 29;
constexpr uint32_t kSubSamples = 4;
// One level step is 1.5 dB: two steps per 3 dB.
constexpr double kLevelRatio = 1.189207115;

// Halves of an envelope shape: 0 silent, 1 rising, 2 falling, 3 loudest.
constexpr uint8_t kShapeHalves[16][2] = {
    {2, 0}, {2, 0}, {2, 0}, {2, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0},
    {2, 2}, {2, 0}, {2, 1}, {2, 3}, {1, 1}, {1, 3}, {1, 2}, {1, 0},
};

void build_noise() {
    if (hifi_ssg_noise[0]) return;
    uint32_t n = 14321;
    for (uint32_t &entry : hifi_ssg_noise) {
        uint32_t bits = 0;
        for (int b = 0; b < 32; ++b) {
            bits = bits << 1 | (n & 1);
            n = (n >> 1) | (((n << 14) ^ (n << 16)) & 0x10000);
        }
        entry = bits;
    }
}

uint32_t divided(uint32_t base, uint32_t divisor) {
    return divisor ? base / divisor : base;
}

void set_tone_period(HifiSsg *ssg, uint32_t ch) {
    const uint8_t *reg = ssg->s.reg;
    const uint32_t t = (reg[2 * ch + 1] & 0x0Fu) * 256 + reg[2 * ch];
    ssg->s.tone_period[ch] = divided(ssg->s.tone_base, t);
}

void set_env_period(HifiSsg *ssg) {
    const uint8_t *reg = ssg->s.reg;
    const uint32_t t = reg[kRegEnvCoarse] * 256u + reg[kRegEnvFine];
    ssg->s.env_period = t ? ssg->s.env_base / t : ssg->s.env_base * 2;
}

void set_level(HifiSsg *ssg, uint32_t ch) {
    const bool enabled = ssg->s.mask & (1u << ch);
    ssg->s.level[ch] = enabled ? ssg->level[(ssg->s.reg[kRegLevelA + ch] & 0x0F) * 2 + 1] : 0;
}

int32_t half_value(const HifiSsg *ssg, uint8_t kind, int step) {
    switch (kind) {
    case 1: return ssg->level[step];
    case 2: return ssg->level[31 - step];
    case 3: return ssg->level[31];
    default: return 0;
    }
}

} // namespace

void hifi_ssg_construct(HifiSsg *ssg) {
    std::memset(&ssg->s, 0, sizeof ssg->s);
    hifi_ssg_set_volume(ssg, 0);
    build_noise();
    hifi_ssg_reset(ssg);
    ssg->s.mask = 0x3F;
}

void hifi_ssg_set_clock(HifiSsg *ssg, uint32_t clock, uint32_t rate) {
    HifiSsgState &s = ssg->s;
    s.tone_base = uint32_t(double(clock) * (1 << 22) / rate);
    s.env_base = uint32_t(double(clock) * (1 << 20) / rate);
    s.noise_base = uint32_t(double(clock) * 4096 / rate);
    for (uint32_t ch = 0; ch < 3; ++ch)
        set_tone_period(ssg, ch);
    // Halved here but not by a register 06h write: the chip's noise runs at
    // half the rate the register path gives until the guest writes 06h.
    s.noise_period = divided(s.noise_base, s.reg[kRegNoise] & 0x1Fu) / 2;
    set_env_period(ssg);
}

void hifi_ssg_reset(HifiSsg *ssg) {
    for (uint32_t r = 0; r < 14; ++r)
        hifi_ssg_set_reg(ssg, r, 0);
    ssg->s.reg[kRegMixer] = 0xFF;
    ssg->s.reg[0x0E] = 0xFF;
    ssg->s.reg[0x0F] = 0xFF;
}

void hifi_ssg_set_reg(HifiSsg *ssg, uint32_t reg, uint8_t value) {
    if (reg >= 16) return;
    HifiSsgState &s = ssg->s;
    s.reg[reg] = value;
    switch (reg) {
    case 0x00: // tone A fine, coarse
    case 0x01:
    case 0x02: // tone B
    case 0x03:
    case 0x04: // tone C
    case 0x05: set_tone_period(ssg, reg / 2); break;
    case kRegNoise: // noise period, 5 bits
        s.noise_period = divided(s.noise_base, value & 0x1Fu);
        break;
    case kRegLevelA: // levels A, B, C
    case kRegLevelA + 1:
    case kRegLevelA + 2: set_level(ssg, reg - kRegLevelA); break;
    case kRegEnvFine: // envelope period
    case kRegEnvCoarse: set_env_period(ssg); break;
    case kRegEnvShape: // envelope shape: restarts the envelope
        s.env_count = 0;
        ssg->envelope = ssg->shapes[value & 0x0F];
        break;
    default: // mixer and the two I/O ports
        break;
    }
}

// The tables belong to each engine, so that one chip's volume leaves the
// others alone; the channel levels follow at once.
void hifi_ssg_set_volume(HifiSsg *ssg, int32_t db) {
    ssg->s.volume = db;
    double base = 16384.0 / 3 * std::pow(10.0, std::min(db, 20) / 40.0);
    for (int i = 31; i >= 2; --i) {
        ssg->level[i] = int32_t(base);
        base /= kLevelRatio;
    }
    ssg->level[1] = ssg->level[0] = 0;
    for (int shape = 0; shape < 16; ++shape)
        for (int half = 0; half < 2; ++half)
            for (int step = 0; step < 32; ++step)
                ssg->shapes[shape][half * 32 + step] = half_value(ssg, kShapeHalves[shape][half], step);
    for (uint32_t ch = 0; ch < 3; ++ch)
        set_level(ssg, ch);
    hifi_ssg_relink(ssg);
}

void hifi_ssg_set_mask(HifiSsg *ssg, uint32_t muted) {
    ssg->s.mask = ~muted;
    for (uint32_t ch = 0; ch < 3; ++ch)
        set_level(ssg, ch);
}

void hifi_ssg_relink(HifiSsg *ssg) {
    ssg->envelope = ssg->shapes[ssg->s.reg[kRegEnvShape] & 0x0F];
}

void hifi_ssg_mix(HifiSsg *ssg, int32_t *pcm, uint32_t frames) {
    HifiSsgState &s = ssg->s;
    const uint8_t *reg = s.reg;
    const uint8_t mixer = reg[kRegMixer];
    const uint32_t levels = (reg[kRegLevelA] | reg[kRegLevelA + 1] | reg[kRegLevelA + 2]) & 0x1F;
    // With tone and noise both off a channel still outputs its level: guests
    // play samples by writing the level registers, and an envelope used as
    // the level is heard as its own waveform.
    if (!levels && (mixer & 0x3F) == 0x3F) return;

    bool tone_on[3], noise_on[3], env_on[3];
    bool any_env = false, any_noise = false;
    for (uint32_t ch = 0; ch < 3; ++ch) {
        tone_on[ch] = !(mixer & (1u << ch)) && s.tone_period[ch] <= kToneLimit;
        noise_on[ch] = !(mixer & (8u << ch));
        env_on[ch] = (reg[kRegLevelA + ch] & kUseEnvelope) && (s.mask & (1u << ch));
        any_env |= env_on[ch];
        any_noise |= noise_on[ch];
    }
    // 0Ah and 0Eh run through both halves again; every other shape repeats
    // its second half.
    const bool cycles_both = (reg[kRegEnvShape] & 0x0B) == 0x0A;
    for (uint32_t f = 0; f < frames; ++f) {
        int32_t sum = 0;
        for (uint32_t sub = 0; sub < kSubSamples; ++sub) {
            int32_t env = 0;
            if (any_env) {
                env = ssg->envelope[(s.env_count >> 24) & 63];
                s.env_count += s.env_period;
                if (s.env_count >= kEnvWrap) {
                    s.env_count &= kEnvWrap - 1;
                    if (!cycles_both) s.env_count |= kEnvSecondHalf;
                }
            }
            uint32_t noise = 0;
            if (any_noise) {
                noise = (hifi_ssg_noise[(s.noise_count >> 22) & 2047] >> ((s.noise_count >> 17) & 31)) & 1;
                s.noise_count += s.noise_period;
            }
            for (uint32_t ch = 0; ch < 3; ++ch) {
                const int32_t level = env_on[ch] ? env : s.level[ch];
                const bool high = ((s.tone_count[ch] >> 26) & 1 & tone_on[ch]) | (noise_on[ch] & noise);
                sum += high ? level : -level;
                s.tone_count[ch] += s.tone_period[ch];
            }
        }
        const int32_t out = sum / int32_t(kSubSamples);
        pcm[0] += out;
        pcm[1] += out;
        pcm += 2;
    }
}
