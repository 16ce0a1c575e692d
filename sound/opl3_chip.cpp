// The OPL3 chip wrapper: ports, timers read against the CPU clock, block
// generation at the output rate, and the chip's state image.
#include "sound/opl3_chip.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/pccore.h"
#include "sound/opl3_engine.h"
#include "sound/stream.h"

Opl3Chip *opl3_chips[kOpl3ChipSlots];

namespace {

// One timer step in CPU clocks x 10,000 per 1,000 Hz of real clock: 80.8 us
// for timer 1, 323.1 us for timer 2.
constexpr uint64_t kTimer1Step = 808;
constexpr uint64_t kTimer2Step = 3231;

void clear_timers(Opl3ChipState &s) {
    s.timer1_running = s.timer2_running = 0;
    s.timer1_expired = s.timer2_expired = 0;
}

// Register 04h bit `bit` started (rising) or stopped (falling) a timer.
void timer_edge(uint8_t before, uint8_t value, uint8_t bit, uint32_t now, uint8_t &running, uint8_t &expired,
                uint32_t &start) {
    if ((value & bit) && !(before & bit)) {
        start = now;
        running = 1;
        expired = 0;
    } else if (!(value & bit) && (before & bit)) {
        running = 0;
        expired = 0;
    }
}

// True once the timer has run (256 - count) steps since its start; the
// answer sticks until the timer is stopped or its flags are reset.
bool timer_expired(uint8_t running, uint8_t &expired, uint8_t masked, uint32_t start, uint8_t count,
                   uint64_t step, uint32_t now) {
    if (!running || masked) return false;
    if (!expired) {
        const uint64_t per_ms = pccore.real_clock / 1000;
        const uint64_t length = (256u - count) * per_ms * step / 10000;
        if (uint32_t(now - start) >= length) expired = 1;
    }
    return expired != 0;
}

// The weight of the upper frame in 1/65536.
constexpr int32_t kWeightOne = 65536;

// The two held frames to (or from) the head of the buffer.
void unhold(const Opl3ChipState &s, int32_t *buffer) {
    for (uint32_t k = 0; k < 4; ++k) {
        buffer[k] = s.below[k];
        buffer[4 + k] = s.above[k];
    }
}
void hold(Opl3ChipState &s, const int32_t *frames) {
    for (uint32_t k = 0; k < 4; ++k) {
        s.below[k] = int16_t(frames[k]);
        s.above[k] = int16_t(frames[4 + k]);
    }
}

// One piece of output that needs at most kOpl3BufferFrames - 2 new native frames.
// Buffer frame j is native frame j of the piece's view: 0 and 1 the held
// pair, then the frames rendered now. Output frame i sits at u = fraction +
// i x native / host in that view and lies between frames floor(u) and
// floor(u) + 1.
void generate_piece(Opl3Chip &chip, int16_t *const outputs[4], uint32_t at, uint32_t frames) {
    Opl3ChipState &s = chip.state;
    const double ratio = double(s.native_rate) / s.host_rate;
    const double x = s.fraction + ratio * frames;
    const uint32_t n = uint32_t(x);
    int32_t *buffer = chip.buffer;
    unhold(s, buffer);
    bool sounding = false;
    for (uint32_t k = 0; k < 8; ++k) sounding |= buffer[k] != 0;
    if (n > 0 && opl3_engine_generate(*chip.engine->engine, buffer + 8, n)) {
        sounding = true;
        for (uint32_t k = 0; k < 4; ++k) s.last_frame[k] = int16_t(buffer[4 * (n + 1) + k]);
    }
    if (!sounding) {
        for (uint32_t k = 0; k < 4; ++k) std::fill_n(outputs[k] + at, frames, int16_t(0));
    } else {
        for (uint32_t i = 0; i < frames; ++i) {
            const double u = s.fraction + ratio * i;
            const uint32_t j = uint32_t(u);
            const auto w = int32_t((u - j) * kWeightOne);
            const int32_t *lo = buffer + 4 * j; // j <= n: lo[4..7] was rendered
            for (uint32_t k = 0; k < 4; ++k) {
                const int64_t v = int64_t(lo[k]) * (kWeightOne - w) + int64_t(lo[4 + k]) * w;
                outputs[k][at + i] = int16_t(v / (2 * kWeightOne)); // halved
            }
        }
    }
    hold(s, buffer + 4 * n);
    s.fraction = x - double(n);
}

} // namespace

Opl3Chip *opl3_create(uint32_t clock, uint32_t host_rate) {
    auto *chip = static_cast<Opl3Chip *>(std::calloc(1, sizeof(Opl3Chip)));
    if (!chip) return nullptr;
    chip->engine = new (std::nothrow) Opl3Interface;
    chip->buffer = static_cast<int32_t *>(std::malloc(size_t(kOpl3BufferFrames) * 4 * sizeof(int32_t)));
    if (!chip->engine || !chip->buffer) {
        delete chip->engine;
        std::free(chip->buffer);
        std::free(chip);
        return nullptr;
    }
    chip->state.clock = clock;
    chip->state.native_rate = clock / (kOpl3Prescale * 36);
    chip->state.host_rate = host_rate;
    opl3_engine_reset(*chip->engine);
    return chip;
}

void opl3_destroy(Opl3Chip *chip) {
    if (!chip) return;
    std::free(chip->buffer);
    delete chip->engine;
    std::free(chip);
}

void opl3_reset(Opl3Chip *chip, uint32_t host_rate) {
    if (!chip) return;
    opl3_engine_reset(*chip->engine);
    Opl3ChipState &s = chip->state;
    s.host_rate = host_rate;
    s.address = s.timer1 = s.timer2 = s.control = 0;
    clear_timers(s);
    s.timer1_start = s.timer2_start = 0;
    s.fraction = 0.0;
    s.held = 0;
}

uint8_t opl3_write(Opl3Chip *chip, uint32_t port, uint8_t value) {
    if (!chip) return 0;
    port &= 3;
    opl3_engine_write(*chip->engine, port, value);
    Opl3ChipState &s = chip->state;
    if (port == 0) {
        s.address = value;
    } else if (port == 1) {
        switch (s.address) {
        case 0x02: s.timer1 = value; break; // timer 1 count (80.8 us steps)
        case 0x03: s.timer2 = value; break; // timer 2 count (323.1 us steps)
        case 0x04:                          // IRQ reset (bit 7), masks (6-5), starts (1-0)
            if (value & 0x80) {
                clear_timers(s);
            } else {
                const uint32_t now = sound_cpu_clock();
                timer_edge(s.control, value, 0x01, now, s.timer1_running, s.timer1_expired, s.timer1_start);
                timer_edge(s.control, value, 0x02, now, s.timer2_running, s.timer2_expired, s.timer2_start);
            }
            s.control = value & 0x7F;
            break;
        default: break;
        }
    }
    return (chip->engine->engine->status & 0x80) ? 1 : 0;
}

uint8_t opl3_read(Opl3Chip *chip, uint32_t port) {
    if (!chip) return 0;
    Opl3ChipState &s = chip->state;
    const uint32_t now = sound_cpu_clock();
    uint8_t bits = 0;
    if (timer_expired(s.timer1_running, s.timer1_expired, s.control & 0x40, s.timer1_start, s.timer1, kTimer1Step,
                      now))
        bits |= 0xC0;
    if (timer_expired(s.timer2_running, s.timer2_expired, s.control & 0x20, s.timer2_start, s.timer2, kTimer2Step,
                      now))
        bits |= 0xA0;
    return uint8_t(bits | (opl3_engine_status(*chip->engine->engine, port) & 0x1F));
}

uint32_t opl3_save_state(Opl3Chip *chip, uint8_t *buffer) {
    if (!chip) return 0;
    constexpr uint32_t size = uint32_t(kOpl3EngineStateSize + kOpl3ChipStateSize);
    if (buffer) {
        opl3_state_save(*chip->engine, buffer);
        std::memcpy(buffer + kOpl3EngineStateSize, &chip->state, kOpl3ChipStateSize);
    }
    return size;
}

uint32_t opl3_load_state(Opl3Chip *chip, const uint8_t *data, uint32_t size) {
    if (!chip || !data) return 0;
    if (size != kOpl3EngineStateSize + kOpl3ChipStateSize) {
        // Another layout (older records included): the chip starts over
        // rather than reading what it does not know; the frames held of its
        // old sound go with it.
        opl3_engine_reset(*chip->engine);
        chip->state.held = 0;
        return 1;
    }
    opl3_state_load(*chip->engine, data, kOpl3EngineStateSize);
    Opl3ChipState &s = chip->state;
    const uint32_t clock = s.clock, native_rate = s.native_rate;
    std::memcpy(&s, data + kOpl3EngineStateSize, kOpl3ChipStateSize);
    // The chip's clock is the board's, not the file's; the rest is brought
    // into range so that no read or allocation follows a hostile value.
    s.clock = clock;
    s.native_rate = native_rate;
    s.host_rate = sound_stream.rate;
    const double fraction = s.fraction;
    if (!(fraction >= 0.0 && fraction < 1.0)) s.fraction = 0.0;
    s.timer1_running = s.timer1_running ? 1 : 0;
    s.timer2_running = s.timer2_running ? 1 : 0;
    s.timer1_expired = s.timer1_expired ? 1 : 0;
    s.timer2_expired = s.timer2_expired ? 1 : 0;
    if (!s.held) { // an older build's image: both held frames are its last
        std::copy_n(s.last_frame, 4, s.below);
        std::copy_n(s.last_frame, 4, s.above);
    }
    s.held = 1;
    return size;
}

void opl3_generate(Opl3Chip *chip, int16_t *const outputs[4], uint32_t frames) {
    if (!chip || !outputs) return;
    for (uint32_t k = 0; k < 4; ++k)
        if (!outputs[k]) return;
    Opl3ChipState &s = chip->state;
    // Without an output stream there is nothing to convert to; below 13 Hz
    // one output frame would need more native frames than the buffer holds.
    const double ratio = s.host_rate ? double(s.native_rate) / s.host_rate : 0.0;
    const auto piece = uint32_t(ratio > 0.0 ? (kOpl3BufferFrames - 3) / ratio : 0.0);
    if (piece == 0) {
        for (uint32_t k = 0; k < 4; ++k) std::fill_n(outputs[k], frames, int16_t(0));
        return;
    }
    if (!s.held) { // after a reset: the first two frames become the held pair
        if (opl3_engine_generate(*chip->engine->engine, chip->buffer, 2))
            for (uint32_t k = 0; k < 4; ++k) s.last_frame[k] = int16_t(chip->buffer[4 + k]);
        hold(s, chip->buffer);
        s.held = 1;
    }
    for (uint32_t at = 0; at < frames; at += piece) generate_piece(*chip, outputs, at, std::min(piece, frames - at));
}
