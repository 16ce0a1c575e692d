// The OPL3 chip wrapper: ports, timers read against the CPU clock, block
// generation at the output rate, and the chip's state image.
#include "sound/opl3_chip.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>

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

// The conversion filter: a sinc cut off at half the native rate under a
// Kaiser window (beta 7) twelve native frames wide, which passes a tone up
// to 15 kHz within 0.5 dB and keeps its images below -70 dB. Row p holds the
// twelve weights for an output frame p / kOpl3Phases past the middle frame
// (kOpl3Taps / 2 - 1), each row summing to 1; row 0 is that frame alone,
// so at the native rate output frame i is native frame i.
struct ConversionFilter {
    float weight[kOpl3Phases + 1][kOpl3Taps];
};

double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; term > 1e-12 * sum; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

ConversionFilter make_filter() {
    constexpr double kBeta = 7.0;
    constexpr double kHalf = kOpl3Taps / 2.0;
    ConversionFilter f{};
    for (uint32_t p = 0; p <= kOpl3Phases; ++p) {
        double sum = 0.0;
        double w[kOpl3Taps];
        for (uint32_t k = 0; k < kOpl3Taps; ++k) {
            const double t = double(k) - (kOpl3Taps / 2 - 1) - double(p) / kOpl3Phases;
            double v = 0.0;
            if (p == 0 || p == kOpl3Phases) {
                v = std::fabs(t) < 0.5 ? 1.0 : 0.0; // on a native frame: the frame itself
            } else if (std::fabs(t) < kHalf) {
                const double r = t / kHalf;
                const double x = std::numbers::pi * t;
                v = std::sin(x) / x * bessel_i0(kBeta * std::sqrt(1.0 - r * r)) / bessel_i0(kBeta);
            }
            w[k] = v;
            sum += v;
        }
        for (uint32_t k = 0; k < kOpl3Taps; ++k) f.weight[p][k] = float(w[k] / sum);
    }
    return f;
}

const ConversionFilter kFilter = make_filter();

// The held frames to (or from) the head of the buffer.
void unhold(const Opl3ChipState &s, int32_t *buffer) {
    for (uint32_t j = 0; j < kOpl3Taps; ++j)
        for (uint32_t k = 0; k < 4; ++k) buffer[4 * j + k] = s.history[j][k];
}
void hold(Opl3ChipState &s, const int32_t *frames) {
    for (uint32_t j = 0; j < kOpl3Taps; ++j)
        for (uint32_t k = 0; k < 4; ++k) s.history[j][k] = int16_t(frames[4 * j + k]);
}

// Output frame at `phase` (0 to kOpl3Phases, and its fraction `between`)
// past the middle of the kOpl3Taps frames from `frames`, halved.
void convert_frame(const int32_t *frames, uint32_t phase, float between, int16_t *const outputs[4], uint32_t at) {
    const float *low = kFilter.weight[phase], *high = kFilter.weight[phase + 1];
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t j = 0; j < kOpl3Taps; ++j) {
        const float w = low[j] + between * (high[j] - low[j]);
        for (uint32_t k = 0; k < 4; ++k) sum[k] += w * float(frames[4 * j + k]);
    }
    for (uint32_t k = 0; k < 4; ++k) {
        const auto v = int32_t(std::lrint(std::clamp(sum[k], -65536.0f, 65535.0f)));
        outputs[k][at] = int16_t(v / 2); // halved
    }
}

// One piece of output that needs at most kOpl3BufferFrames - kOpl3Taps new
// native frames. Buffer frame j is native frame j of the piece's view: the
// held ones first, then the frames rendered now. Output frame i sits at
// u = fraction + i x native / host past frame kOpl3Taps / 2 - 1 of the view,
// so its filter spans frames floor(u) to floor(u) + kOpl3Taps - 1.
void generate_piece(Opl3Chip &chip, int16_t *const outputs[4], uint32_t at, uint32_t frames) {
    Opl3ChipState &s = chip.state;
    const double ratio = double(s.native_rate) / s.host_rate;
    const double x = s.fraction + ratio * frames;
    const uint32_t n = uint32_t(x);
    int32_t *buffer = chip.buffer;
    unhold(s, buffer);
    bool sounding = false;
    for (uint32_t k = 0; k < 4 * kOpl3Taps; ++k) sounding |= buffer[k] != 0;
    if (n > 0 && opl3_engine_generate(*chip.engine->engine, buffer + 4 * kOpl3Taps, n)) {
        sounding = true;
        for (uint32_t k = 0; k < 4; ++k) s.last_frame[k] = int16_t(buffer[4 * (kOpl3Taps - 1 + n) + k]);
    }
    if (!sounding) {
        for (uint32_t k = 0; k < 4; ++k) std::fill_n(outputs[k] + at, frames, int16_t(0));
    } else {
        for (uint32_t i = 0; i < frames; ++i) {
            const double u = s.fraction + ratio * i;
            const uint32_t j = uint32_t(u); // j <= n: frame j + kOpl3Taps - 1 was rendered
            const double q = (u - j) * kOpl3Phases;
            const uint32_t phase = std::min(uint32_t(q), kOpl3Phases - 1);
            convert_frame(buffer + 4 * j, phase, float(q - phase), outputs, at + i);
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
    if (s.held != 2) {
        // An older build's image: with no frames, all are its last; with the
        // frames below and above the next output frame, each stands for
        // its side of the filter.
        int16_t below[4], above[4];
        std::copy_n(s.held ? s.history[0] : s.last_frame, 4, below);
        std::copy_n(s.held ? s.history[1] : s.last_frame, 4, above);
        for (uint32_t j = 0; j < kOpl3Taps; ++j) std::copy_n(j < kOpl3Taps / 2 ? below : above, 4, s.history[j]);
    }
    s.held = 2;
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
    const auto piece = uint32_t(ratio > 0.0 ? (kOpl3BufferFrames - kOpl3Taps - 1) / ratio : 0.0);
    if (piece == 0) {
        for (uint32_t k = 0; k < 4; ++k) std::fill_n(outputs[k], frames, int16_t(0));
        return;
    }
    if (!s.held) {
        // After a reset: silence before the first native frame, which the
        // next output frame sits on, and the frames the filter needs after it.
        constexpr uint32_t kBefore = kOpl3Taps / 2 - 1, kFrom = 4 * kBefore;
        std::fill_n(chip->buffer, kFrom, 0);
        if (opl3_engine_generate(*chip->engine->engine, chip->buffer + kFrom, kOpl3Taps - kBefore))
            for (uint32_t k = 0; k < 4; ++k) s.last_frame[k] = int16_t(chip->buffer[4 * (kOpl3Taps - 1) + k]);
        hold(s, chip->buffer);
        s.held = 2;
    }
    for (uint32_t at = 0; at < frames; at += piece) generate_piece(*chip, outputs, at, std::min(piece, frames - at));
}
