// The high-accuracy engine's ADPCM unit: the guest fills its 256 KB memory
// through register 08h, and playback decodes 4-bit delta-T samples at the
// rate of delta-N, interpolated (slow rates) or averaged (fast rates) to the
// output rate.
#include <algorithm>
#include <new>

#include "sound/hifi_opna.h"

namespace {

//  00h  bit 7 start   bits 6-5 memory access (both: write)   bit 4 repeat   bit 0 reset
constexpr uint8_t kStart = 0x80, kMemoryWrite = 0x60, kRepeat = 0x10, kStop = 0x01;
//  01h  bit 7 left   bit 6 right   bit 1 RAM type: eight bit planes
constexpr uint8_t kLeft = 0x80, kRight = 0x40, kPlanes = 0x02;
//  10h  bit 7 clears the flags; bits 4-0 mask them
constexpr uint8_t kFlagReset = 0x80;

// Status bits: end of the memory range, buffer ready.
constexpr uint32_t kStatusEnd = 0x04, kStatusReady = 0x08;

constexpr uint32_t kPlaneBytes = kHifiAdpcmMemory / 8;
constexpr uint32_t kByteMask = kHifiAdpcmMemory - 1;
constexpr uint32_t kPlaneMask = kPlaneBytes - 1;
constexpr uint32_t kAddressMask = 0x3FFFFF;
constexpr int32_t kNibble = 8192; // the phase of one nibble
constexpr int32_t kDeltaStart = 127, kDeltaMax = 24576;

// Step factors of the decoder by the nibble's magnitude bits.
constexpr int32_t kStepScale[8] = {1, 3, 5, 7, 9, 11, 13, 15};
constexpr int32_t kDeltaScale[8] = {57, 57, 57, 57, 77, 102, 128, 153};

uint32_t reg16(const HifiAdpcm &a, uint32_t first) {
    return a.reg[first] + a.reg[first + 1] * 256u;
}

void write_memory(HifiOpna *engine, uint8_t value) {
    HifiAdpcm &a = engine->adpcm;
    if (!a.memory) return;
    uint8_t *memory = a.memory.get();
    if (a.control2 & kPlanes) {
        // One bit of the byte into each of the eight planes.
        const uint32_t at = (a.address >> 4) & kPlaneMask;
        const uint8_t bit = uint8_t(1u << ((a.address >> 1) & 7));
        for (uint32_t b = 0; b < 8; ++b) {
            uint8_t &cell = memory[b * kPlaneBytes + at];
            cell = (value & (1u << b)) ? uint8_t(cell | bit) : uint8_t(cell & ~bit);
        }
        a.address += 2;
    } else {
        memory[(a.address >> 4) & kByteMask] = value;
        a.address += 16;
    }
    if (a.address == a.stop) {
        engine->set_status(kStatusEnd);
        engine->status_next = kStatusEnd;
        a.address &= kAddressMask;
    }
    if (a.address == a.limit) a.address = 0;
    engine->set_status(kStatusReady);
}

// The next nibble at the address, and whether it ended a byte.
uint32_t next_nibble(HifiAdpcm &a, bool &byte_done) {
    const uint8_t *memory = a.memory.get();
    uint32_t n;
    switch (a.granularity) {
    case 1: { // planes: 4-7 hold the high nibble, 0-3 the low one
        const uint32_t at = (a.address >> 4) & kPlaneMask;
        const uint32_t bit = (a.address >> 1) & 7;
        byte_done = a.address & 1;
        const uint32_t first = byte_done ? 0 : 4;
        n = 0;
        for (uint32_t k = 0; k < 4; ++k)
            n |= ((memory[(first + k) * kPlaneBytes + at] >> bit) & 1u) << k;
        a.address += 1;
        break;
    }
    case 0: { // bytes at half the address, under the memory mask
        const uint8_t byte = memory[(a.address >> 1) & a.mask & kByteMask];
        byte_done = a.address & 1;
        n = byte_done ? byte & 15u : byte >> 4u;
        a.address += 1;
        break;
    }
    default: { // bytes, high nibble first
        const uint8_t byte = memory[(a.address >> 4) & kByteMask];
        byte_done = a.address & 8;
        n = byte_done ? byte & 15u : byte >> 4u;
        a.address += 8;
        break;
    }
    }
    return n;
}

void decode_nibble(HifiOpna *engine) {
    HifiAdpcm &a = engine->adpcm;
    bool byte_done = false;
    const uint32_t n = next_nibble(a, byte_done);
    const int32_t scale = (n & 8) ? -kStepScale[n & 7] : kStepScale[n & 7];
    a.x = int32_t(std::clamp<int64_t>(a.x + int64_t(a.delta) * scale / 8, -32768, 32767));
    a.delta =
        int32_t(std::clamp<int64_t>(int64_t(a.delta) * kDeltaScale[n & 7] / 64, kDeltaStart, kDeltaMax));
    if (!byte_done) return;
    if (a.address == a.stop) {
        if (a.control1 & kRepeat) {
            a.address = a.start;
            a.x = 0;
            a.delta = kDeltaStart;
        } else {
            a.address &= a.mask;
            engine->set_status(a.end_bit);
            a.playing = 0;
        }
    }
    if (a.address == a.limit) a.address = 0;
}

// The last two outputs move on by one decoded nibble.
void decode_step(HifiOpna *engine) {
    HifiAdpcm &a = engine->adpcm;
    a.prev0 = a.prev1;
    decode_nibble(engine);
    const int32_t d = int32_t(int64_t(a.x) * a.applied >> 13);
    a.prev1 = a.output + d;
    a.output = d;
}

void silence(HifiAdpcm &a) {
    a.output = a.prev0 = a.prev1 = 0;
    a.phase = 0;
}

struct Sides {
    bool left, right;
    void add(int32_t *&pcm, int32_t value) const {
        if (left) pcm[0] += value;
        if (right) pcm[1] += value;
        pcm += 2;
    }
};

// Slower than the output: each frame lies between two nibbles. A stop
// fades the last value out.
void mix_interpolated(HifiOpna *engine, Sides sides, int32_t *pcm, uint32_t frames) {
    HifiAdpcm &a = engine->adpcm;
    uint32_t f = 0;
    for (; f < frames; ++f) {
        if (a.phase < 0) {
            a.phase += kNibble;
            decode_step(engine);
            if (!a.playing) break;
        }
        sides.add(pcm, int32_t((int64_t(a.phase) * a.prev0 + int64_t(kNibble - a.phase) * a.prev1) >> 13));
        a.phase -= a.step;
    }
    if (a.playing) return;
    for (; f < frames && a.prev0 != 0; ++f) {
        if (a.phase < 0) {
            a.prev0 = a.prev1;
            a.prev1 = 0;
            a.phase += kNibble;
        }
        sides.add(pcm, int32_t(int64_t(a.phase) * a.prev1 >> 13));
        a.phase -= a.step;
    }
    silence(a);
}

// Faster than the output: each frame averages the nibbles it covers, each
// weighted by its share of the frame.
void mix_averaged(HifiOpna *engine, Sides sides, int32_t *pcm, uint32_t frames) {
    HifiAdpcm &a = engine->adpcm;
    const int32_t t = std::max<int32_t>(1, 0x4000000 / a.step);
    for (uint32_t f = 0; f < frames; ++f) {
        int64_t s = int64_t(a.phase + kNibble) * a.prev0;
        while (a.phase < 0) {
            decode_step(engine);
            if (!a.playing) {
                silence(a);
                return;
            }
            s -= int64_t(a.prev0) * std::max(a.phase, -t);
            a.phase += t;
        }
        a.phase -= kNibble;
        sides.add(pcm, int32_t(s >> 13));
    }
}

} // namespace

void hifi_adpcm_init(HifiOpna *engine) {
    HifiAdpcm &a = engine->adpcm;
    if (!a.memory) a.memory.reset(new (std::nothrow) uint8_t[kHifiAdpcmMemory]());
    const uint32_t rate = engine->output_rate;
    a.base_step = rate ? int32_t(engine->chip_clock / 72.0 * 8192 / rate) : 0;
    a.step = int32_t(uint64_t(uint32_t(a.base_step)) * a.delta_n >> 16);
}

void hifi_adpcm_reset(HifiAdpcm *a) {
    a->limit = 0x3FFFF;
    a->address = 0;
    a->x = 0;
    a->delta = kDeltaStart;
    a->playing = 0;
    a->phase = 0;
    a->step = 256;
}

void hifi_adpcm_set_reg(HifiOpna *engine, uint32_t n, uint8_t value) {
    HifiAdpcm &a = engine->adpcm;
    switch (n) {
    case 0x00: // control 1
        a.control1 = value;
        if ((value & kStart) && !a.playing) {
            a.playing = 1;
            a.address = a.start;
            a.x = 0;
            a.delta = kDeltaStart;
            a.phase = 0;
        }
        if (value & kStop) a.playing = 0;
        break;
    case 0x01: // control 2: pan, RAM type
        a.control2 = value;
        a.granularity = (value & kPlanes) ? 1 : 4;
        break;
    case 0x02: // start address low, high
    case 0x03:
        a.reg[n - 2] = value;
        a.start = reg16(a, 0) << 6;
        a.address = a.start;
        break;
    case 0x04: // stop address low, high
    case 0x05:
        a.reg[n - 2] = value;
        a.stop = reg16(a, 2) * 64 + 64;
        break;
    case 0x08: // memory data
        if ((a.control1 & kMemoryWrite) == kMemoryWrite) write_memory(engine, value);
        break;
    case 0x09: // delta-N low, high
    case 0x0A:
        a.reg[n - 5] = value;
        a.delta_n = std::max(256u, reg16(a, 4));
        a.step = int32_t(uint64_t(uint32_t(a.base_step)) * a.delta_n >> 16);
        break;
    case 0x0B: // level
        a.level = value;
        a.applied = int32_t(int64_t(a.volume) * a.level >> 12);
        break;
    case 0x0C: // limit address low, high
    case 0x0D:
        a.reg[n - 6] = value;
        a.limit = reg16(a, 6) * 64 + 64;
        break;
    case 0x10: // flag control
        if (value & kFlagReset) {
            engine->status_word = 0;
            engine->interrupt(false);
        } else {
            engine->status_mask = ~uint32_t(value & 0x1F);
        }
        break;
    default: break;
    }
}

void hifi_adpcm_mix(HifiOpna *engine, int32_t *pcm, uint32_t frames) {
    HifiAdpcm &a = engine->adpcm;
    if (!a.playing || !a.memory) {
        silence(a);
        return;
    }
    const Sides sides{(a.control2 & kLeft) && !a.mute, (a.control2 & kRight) && !a.mute};
    if (a.step <= kNibble)
        mix_interpolated(engine, sides, pcm, frames);
    else
        mix_averaged(engine, sides, pcm, frames);
}
