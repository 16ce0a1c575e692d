// The classic YM2608 ADPCM unit: sample memory transfers through register
// 08h, the 4-bit decoder and the interpolating renderer.
#include "sound/adpcm.h"

#include <algorithm>
#include <cstring>

#include "sound/stream.h"

AdpcmConfig adpcm_config;

namespace {

// Register 00h (control 1)
constexpr uint8_t kCtrlStart = 0x80;
constexpr uint8_t kCtrlMemoryMode = 0x60; // 60h: CPU writes memory, 20h: CPU reads memory
constexpr uint8_t kCtrlMemoryWrite = 0x60;
constexpr uint8_t kCtrlMemoryRead = 0x20;
constexpr uint8_t kCtrlRepeat = 0x10;
constexpr uint8_t kCtrlReset = 0x01;
// Register 01h (control 2)
constexpr uint8_t kCtrlLeft = 0x80;
constexpr uint8_t kCtrlRight = 0x40;
constexpr uint8_t kCtrlPlanes = 0x02;

constexpr uint32_t kLowNibbleNext = 0x80000000;
constexpr uint32_t kPlaneSize = 0x8000;
constexpr uint32_t kBaseStepNumerator = 0x6C55000;
constexpr uint32_t kInverseNumerator = 0x400000;
constexpr uint32_t kMinimumStep = 128;
constexpr int32_t kFrame = 2048; // one output frame in phase units
constexpr uint32_t kDeltaStart = 127;
constexpr uint32_t kDeltaMax = 24000;
constexpr int32_t kSampleMax = 32767;

// Delta adaptation per nibble magnitude, in 1/256.
constexpr uint32_t kDeltaScale[8] = {228, 228, 228, 228, 308, 408, 512, 612};

uint32_t reg16(const AdpcmGen &a, uint32_t low) {
    return a.reg[low] | (a.reg[low + 1] << 8);
}

void update_start(AdpcmGen &a) {
    a.start = (uint32_t{a.reg[0x02]} << 5) | (uint32_t{a.reg[0x03]} << 13);
}
void update_stop(AdpcmGen &a) {
    a.stop = reg16(a, 0x04) * 32 + 32;
}
void update_limit(AdpcmGen &a) {
    a.limit = reg16(a, 0x0C) * 32 + 32;
}
void update_step(AdpcmGen &a) {
    a.step = std::max((reg16(a, 0x09) * a.base_step) >> 16, kMinimumStep);
    a.inverse_step = kInverseNumerator / a.step;
}
void update_volume(AdpcmGen &a) {
    a.volume = (a.reg[0x0B] * adpcm_config.volume) >> 4;
}

bool plane_layout(const AdpcmGen &a) {
    return a.reg[0x01] & kCtrlPlanes;
}

// One byte at a (masked), in either layout.
uint8_t fetch_byte(const AdpcmGen &a, uint32_t addr) {
    if (!plane_layout(a)) return a.memory[addr >> 3];
    const uint32_t offset = (addr >> 3) & (kPlaneSize - 1);
    const uint32_t bit = addr & 7;
    uint8_t value = 0;
    for (uint32_t b = 0; b < 8; ++b) value |= ((a.memory[b * kPlaneSize + offset] >> bit) & 1) << b;
    return value;
}

void store_byte(AdpcmGen &a, uint32_t addr, uint8_t value) {
    if (!plane_layout(a)) {
        a.memory[addr >> 3] = value;
        return;
    }
    const uint32_t offset = (addr >> 3) & (kPlaneSize - 1);
    const uint8_t bit = static_cast<uint8_t>(1u << (addr & 7));
    for (uint32_t b = 0; b < 8; ++b) {
        uint8_t &cell = a.memory[b * kPlaneSize + offset];
        cell = static_cast<uint8_t>((value >> b) & 1 ? cell | bit : cell & ~bit);
    }
}

// The address after a CPU transfer of one byte at a: the stop address
// marks the end, the limit address wraps to 0.
void advance_transfer(AdpcmGen &a, uint32_t addr) {
    addr += plane_layout(a) ? 1 : 8;
    if (addr == a.stop) {
        a.flags |= kAdpcmFlagEnd;
        addr &= kAdpcmAddressMask;
    }
    a.address = addr < a.limit ? addr : 0;
}

void write_memory(AdpcmGen &a, uint8_t value) {
    const uint32_t addr = a.address & kAdpcmAddressMask;
    store_byte(a, addr, value);
    advance_transfer(a, addr);
}

void start_playback(AdpcmGen &a) {
    a.playing = kAdpcmPlaying;
    a.address = a.start;
    a.x = 0;
    a.delta = kDeltaStart;
    a.phase = 0;
}

int32_t plane_nibble(const AdpcmGen &a, uint32_t first_plane) {
    const uint32_t offset = (a.address >> 3) & (kPlaneSize - 1);
    const uint32_t bit = a.address & 7;
    int32_t nibble = 0;
    for (uint32_t k = 0; k < 4; ++k) nibble |= ((a.memory[(first_plane + k) * kPlaneSize + offset] >> bit) & 1) << k;
    return nibble;
}

// Decodes the next nibble and steps the output samples; playback may stop.
void decode_nibble(AdpcmGen &a) {
    int32_t nibble;
    if (!plane_layout(a)) {
        const uint8_t byte = a.memory[(a.address >> 3) & (kAdpcmMemorySize - 1)];
        nibble = (a.address & kLowNibbleNext) ? (byte & 0x0F) : (byte >> 4);
        a.address += kLowNibbleNext + 4;
    } else if (!(a.address & kLowNibbleNext)) {
        nibble = plane_nibble(a, 4);
        a.address |= kLowNibbleNext;
    } else {
        nibble = plane_nibble(a, 0);
        a.address += kLowNibbleNext + 1;
    }

    const uint32_t n = nibble & 7;
    const uint32_t old_delta = a.delta;
    a.delta = std::clamp((old_delta * kDeltaScale[n]) >> 8, kDeltaStart, kDeltaMax);
    const int32_t difference = static_cast<int32_t>((old_delta * (2 * n + 1)) >> 3);
    a.x = (nibble & 8) ? std::max(a.x - difference, -kSampleMax) : std::min(a.x + difference, kSampleMax);

    if (!(a.address & kLowNibbleNext)) {
        if (a.address == a.stop) {
            if (a.reg[0x00] & kCtrlRepeat) {
                a.address = a.start;
                a.x = 0;
                a.delta = kDeltaStart;
            } else {
                a.flags |= kAdpcmFlagEnd;
                a.playing = 0;
                a.address &= kAdpcmAddressMask;
            }
        } else if (a.address >= a.limit) {
            a.address = 0;
        }
    }

    const int64_t scaled = int64_t{a.x} * a.volume;
    a.previous = a.current;
    a.current = static_cast<int32_t>((scaled >> 11) + a.carry);
    a.carry = static_cast<int32_t>(scaled >> 12);
}

void silence(AdpcmGen &a) {
    a.previous = 0;
    a.current = 0;
    a.carry = 0;
    a.phase = 0;
}

struct Pan {
    bool left;
    bool right;
};

void add_frame(int32_t *pcm, Pan pan, int32_t v) {
    if (pan.left) pcm[0] += v;
    if (pan.right) pcm[1] += v;
}

// Several ADPCM samples per output frame: each frame is the box average of
// the samples it covers.
void render_decimating(AdpcmGen &a, int32_t *pcm, uint32_t frames, Pan pan) {
    int32_t p = a.phase;
    const int32_t inverse = static_cast<int32_t>(a.inverse_step);
    for (; frames; --frames, pcm += 2) {
        int32_t v;
        if (p <= 0) {
            v = a.previous;
        } else {
            int64_t acc = int64_t{a.previous} * (kFrame - p);
            do {
                decode_nibble(a);
                if (!a.playing) {
                    silence(a);
                    return;
                }
                acc += int64_t{std::min(p, inverse)} * a.previous;
                p -= inverse;
            } while (p > 0);
            v = static_cast<int32_t>(acc >> 11);
        }
        p += kFrame;
        add_frame(pcm, pan, v);
    }
    a.phase = p;
}

// At most one ADPCM sample per output frame: linear interpolation, and a
// short fade of the last sample when playback ends.
void render_interpolating(AdpcmGen &a, int32_t *pcm, uint32_t frames, Pan pan) {
    int32_t p = a.phase;
    const int32_t step = static_cast<int32_t>(a.step);
    for (; frames; --frames, pcm += 2) {
        if (p < 0) {
            decode_nibble(a);
            if (!a.playing) {
                for (int32_t t = p + kFrame; t > 0 && frames; t -= step, --frames, pcm += 2)
                    add_frame(pcm, pan, static_cast<int32_t>((int64_t{a.previous} * t) >> 11));
                silence(a);
                return;
            }
            p += kFrame;
        }
        add_frame(pcm, pan, static_cast<int32_t>((int64_t{p} * a.previous + int64_t{kFrame - p} * a.current) >> 11));
        p -= step;
    }
    a.phase = p;
}

} // namespace

void adpcm_set_rate(uint32_t rate) {
    adpcm_config.rate = rate;
}

void adpcm_set_volume(uint32_t volume) {
    adpcm_config.volume = volume;
}

void adpcm_reset(AdpcmGen *adpcm) {
    AdpcmGen &a = *adpcm;
    std::memset(&a, 0, sizeof a);
    a.delta = kDeltaStart;
    a.reg[0x04] = 0x02; // stop register 0002h
    a.reg[0x0C] = 0xFF; // limit register FFFFh
    a.reg[0x0D] = 0xFF;
    a.stop = 0x60;
    a.limit = 0x200000;
    adpcm_refresh(adpcm);
}

void adpcm_refresh(AdpcmGen *adpcm) {
    AdpcmGen &a = *adpcm;
    if (adpcm_config.rate) a.base_step = kBaseStepNumerator / adpcm_config.rate;
    update_step(a);
    update_volume(a);
    // A loaded record is outside input: what the registers define is
    // derived again, and the decoder's running values are held to the
    // ranges that playback itself keeps them in.
    update_start(a);
    update_stop(a);
    update_limit(a);
    a.address &= kLowNibbleNext | kAdpcmAddressMask;
    a.read_index &= 1;
    a.x = std::clamp(a.x, -kSampleMax, kSampleMax);
    a.delta = std::clamp(a.delta, kDeltaStart, kDeltaMax);
    a.phase = std::clamp(a.phase, -kFrame, kFrame);
    constexpr int32_t kOutputMax = 0x10000;
    a.previous = std::clamp(a.previous, -kOutputMax, kOutputMax);
    a.current = std::clamp(a.current, -kOutputMax, kOutputMax);
    a.carry = std::clamp(a.carry, -kOutputMax, kOutputMax);
}

void adpcm_set_reg(AdpcmGen *adpcm, uint32_t reg, uint8_t value) {
    AdpcmGen &a = *adpcm;
    if (reg >= sizeof a.reg) return;
    sound_sync();
    a.reg[reg] = value;
    switch (reg) {
    case 0x00: // control 1: start, record, memory mode, repeat, reset
        if ((value & kCtrlStart) && !a.playing) start_playback(a);
        if (value & kCtrlReset) a.playing = 0;
        break;
    case 0x02: // start address low
    case 0x03: // start address high
        update_start(a);
        a.address = a.start;
        break;
    case 0x04: // stop address low
    case 0x05: // stop address high
        update_stop(a);
        break;
    case 0x08: // data
        if ((a.reg[0x00] & kCtrlMemoryMode) == kCtrlMemoryWrite) write_memory(a, value);
        break;
    case 0x09: // delta-N low
    case 0x0A: // delta-N high
        update_step(a);
        break;
    case 0x0B: // level
        update_volume(a);
        break;
    case 0x0C: // limit address low
    case 0x0D: // limit address high
        update_limit(a);
        break;
    case 0x0E: // DAC data: taken as an end of sample
        a.flags |= kAdpcmFlagEnd;
        break;
    case 0x10: // flag control: IRQ reset, or the mask of the status flags
        if (value & 0x80)
            a.flags = 0;
        else
            a.status_mask = static_cast<uint8_t>(~value | 0xE0);
        break;
    default: // 01h control 2, 06h-07h prescale, 0Fh PCM data, 11h: stored only
        break;
    }
}

uint8_t adpcm_read_status(const AdpcmGen *adpcm) {
    return static_cast<uint8_t>(((adpcm->flags | 0x08) & adpcm->status_mask) | adpcm->playing);
}

uint8_t adpcm_read_memory(AdpcmGen *adpcm) {
    AdpcmGen &a = *adpcm;
    uint8_t fetched = 0;
    if ((a.reg[0x00] & kCtrlMemoryMode) == kCtrlMemoryRead) {
        const uint32_t addr = a.address & kAdpcmAddressMask;
        fetched = fetch_byte(a, addr);
        advance_transfer(a, addr);
    }
    const uint8_t value = a.read_buffer[a.read_index];
    a.read_buffer[a.read_index] = fetched;
    a.read_index ^= 1;
    return value;
}

void adpcm_render(void *user, int32_t *pcm, uint32_t frames) {
    AdpcmGen &a = *static_cast<AdpcmGen *>(user);
    if (!frames || !a.playing) return;
    const Pan pan{(a.reg[0x01] & kCtrlLeft) != 0, (a.reg[0x01] & kCtrlRight) != 0};
    if (a.step > static_cast<uint32_t>(kFrame))
        render_decimating(a, pcm, frames, pan);
    else
        render_interpolating(a, pcm, frames, pan);
}
