// The AMD-98 board: three SSGs, the strobe that reaches SSG C and the drums
// through the I/O ports of A and B, the counter, the joysticks and the
// synthesised drums.
#include "sound/amd98.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

#include "core/host_platform.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "board/keystat.h"
#include "core/machine_config.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "board/pit.h"
#include "core/statsave.h"
#include "sound/s98.h"
#include "sound/sound.h"
#include "sound/stream.h"

Amd98State amd98;

namespace {

enum : uint32_t { SSG_A = 0, SSG_B = 1, SSG_C = 2 };

constexpr uint32_t kIrq = 13;
constexpr uint32_t kDrumsSynthesised = 15; // the mixer's end bit: four voices
constexpr int32_t kUnityVolume = 4096;

// S98 devices of the three SSGs.
constexpr uint8_t kS98SsgA = 0;
constexpr uint8_t kS98SsgB = 2;
constexpr uint8_t kS98SsgC = 4;

// SSG registers: 0-13 the sound registers, 14 and 15 the I/O ports.
constexpr uint8_t kLastSoundReg = 13;
constexpr uint8_t kPortA = 14;
constexpr uint8_t kPortB = 15;

// B's port B, the strobe lines (see amd98.h).
constexpr uint8_t kStrobe = 0x01;
constexpr uint8_t kStrobeSelect = 0xC2;
constexpr uint8_t kStrobeData = 0x40;
constexpr uint8_t kStrobeAddress = 0x42;
constexpr uint8_t kDrumBits = 0x0F;

// ---- Drums -------------------------------------------------------------------------

// A drum is a decaying sine: A x decay^(n q) x sin(phase n), q = 172.265625
// / rate the envelope's time unit. Drums 1 and 2 fall in pitch: their
// phase advances by 0.996^(n q) x sweep / rate per sample.
struct DrumRecipe {
    double amplitude;
    double decay; // envelope factor per time unit
    double step;  // phase per sample x rate (plain), or the sweep's start (falling pitch)
    bool falling;
};
constexpr double kTwoPi44100 = 277088.47204661975;
constexpr DrumRecipe kDrumRecipes[kAmd98Drums] = {
    {24000.0, 0.9446717478, kTwoPi44100 / 889.0476190476, false}, // 49.6 Hz
    {6400.0, 0.8665145391, 1086.621459006426, true},             // from 172.9 Hz down
    {9600.0, 0.8665145391, 1338.3184704292519, true},            // from 213.0 Hz down
    {12000.0, 0.8538230481, kTwoPi44100 / 255.44, false},        // 172.6 Hz
};
constexpr double kEnvelopeUnit = 172.265625;
constexpr double kSweepDecay = 0.996;
// A drum ends at the first rising zero crossing once its envelope has
// fallen below this, so it stops without a click.
constexpr double kEndLevel = 128.0;

// The sine term of samples 0, 1, 2 ... in turn.
struct DrumWave {
    const DrumRecipe &recipe;
    double rate;
    double q;
    double phase = 0.0;

    double sine(uint32_t n) {
        if (!recipe.falling) return std::sin(recipe.step / rate * n);
        phase += std::pow(kSweepDecay, n * q) * recipe.step / rate;
        return std::sin(phase);
    }
    double envelope(uint32_t n) const { return recipe.amplitude * std::pow(recipe.decay, n * q); }
};

// Frames up to the end point, at most one second.
uint32_t drum_length(const DrumRecipe &recipe, uint32_t rate) {
    DrumWave wave{recipe, double(rate), kEnvelopeUnit / rate};
    double previous = 0.0;
    for (uint32_t n = 0; n < rate; ++n) {
        const double s = wave.sine(n);
        if (n > 0 && s >= 0.0 && previous < 0.0 && wave.envelope(n) < kEndLevel) return n;
        previous = s;
    }
    return rate;
}

void synthesise_drum(PcmSample &sample, const DrumRecipe &recipe, uint32_t rate) {
    const uint32_t length = rate ? drum_length(recipe, rate) : 0;
    if (length == 0) return;
    auto *data = static_cast<int16_t *>(std::malloc(size_t{length} * sizeof(int16_t)));
    if (!data) return;
    DrumWave wave{recipe, double(rate), kEnvelopeUnit / rate};
    for (uint32_t n = 0; n < length; ++n) data[n] = static_cast<int16_t>(wave.envelope(n) * wave.sine(n));
    sample = {data, length};
}

void synthesise_drums() {
    PcmSampleMixer &m = amd98.drums;
    for (uint32_t i = 0; i < kAmd98Drums; ++i) {
        synthesise_drum(amd98.drum[i], kDrumRecipes[i], amd98.rate);
        PcmSampleVoice &v = m.voices[i];
        v.sample = amd98.drum[i];
        v.flags = PCMSAMPLE_PAN_BOTH;
        v.volume = kUnityVolume;
    }
    m.end_bit = kDrumsSynthesised;
}

// ---- Counter -----------------------------------------------------------------------

PitChannel &counter() {
    return pit.ch[PIT_AMD98];
}

// The counter runs at 1.9968 MHz on both clock families (16/13 of the 5 MHz
// family's base clock). Counts below 9 count 65536.
int32_t counter_period() {
    const uint32_t count = counter().count;
    const uint64_t x = uint64_t(count < 9 ? 0x10000 : count) * pccore.multiplier;
    const uint64_t clocks = (pccore.cpu_mode & kCpuMode8MHzLine) ? x : x * 16 / 13;
    return int32_t(std::clamp<uint64_t>(clocks, 1, std::numeric_limits<int32_t>::max()));
}

// ---- Joysticks ---------------------------------------------------------------------

// The first connector reads the host pad (ANDed with the keyboard's
// joystick keys in joystick mode 1); the second reads the keyboard's keys
// in mode 2, else nothing. Bits 6-7 are the pad's own: the board has no
// jumper bits there.
uint8_t read_joystick(bool second) {
    const MachineConfig &config = machine_config;
    amd98.rapid ^= 0xF0;
    uint8_t value;
    if (second) {
        value = config.joy_mode == 2 ? keystat_get_joy_bits() : uint8_t(0xFF);
    } else {
        value = host_pad_read();
        if (config.joy_mode == 1) value &= keystat_get_joy_bits();
    }
    if (config.joy_rapid) value |= amd98.rapid;
    // The two upper buttons also act as buttons 1 and 2.
    const uint8_t c = uint8_t(value & ((value >> 2) | 0xCF));
    if (!config.joy_swap) return c;
    return uint8_t((value & 0xCF) | ((c & 0x10) << 1) | ((c & 0x20) >> 1));
}

// ---- Ports -------------------------------------------------------------------------

// B's port B written with `v`: a falling strobe hands A's port B byte on.
void strobe(uint8_t v) {
    ClassicSsg &b = amd98.psg[SSG_B];
    const uint8_t old = b.reg[kPortB];
    if ((old & kStrobe) && !(v & kStrobe)) {
        const uint8_t byte = amd98.psg[SSG_A].reg[kPortB];
        uint8_t &latch_c = amd98.latch[SSG_C];
        if ((old & kStrobeSelect) == kStrobeData) {
            if (latch_c <= kLastSoundReg) {
                s98_write_reg(kS98SsgC, latch_c, byte);
                classic_ssg_set_reg(&amd98.psg[SSG_C], latch_c, byte);
            } else if (latch_c == kPortB) {
                amd98_trigger_rhythm(byte);
            }
        } else if ((old & kStrobeSelect) == kStrobeAddress) {
            latch_c = byte;
        }
    }
    b.reg[kPortB] = v;
}

void out_latch_a(uint16_t, uint8_t v) {
    amd98.latch[SSG_A] = v;
}
void out_latch_b(uint16_t, uint8_t v) {
    amd98.latch[SSG_B] = v;
}

void out_data_a(uint16_t, uint8_t v) {
    const uint8_t reg = amd98.latch[SSG_A];
    if (reg > kPortB) return;
    s98_write_reg(kS98SsgA, reg, v);
    classic_ssg_set_reg(&amd98.psg[SSG_A], reg, v);
}

void out_data_b(uint16_t, uint8_t v) {
    const uint8_t reg = amd98.latch[SSG_B];
    if (reg <= kLastSoundReg) {
        s98_write_reg(kS98SsgB, reg, v);
        classic_ssg_set_reg(&amd98.psg[SSG_B], reg, v);
    } else if (reg == kPortB) {
        strobe(v);
    }
}

uint8_t read_data(uint32_t n) {
    const uint8_t reg = amd98.latch[n];
    if (reg <= kLastSoundReg) return classic_ssg_get_reg(&amd98.psg[n], reg);
    if (reg == kPortA) return read_joystick(n == SSG_B);
    if (reg == kPortB) return amd98.psg[n].reg[kPortB];
    return 0xFF;
}
uint8_t in_data_a(uint16_t) {
    return read_data(SSG_A);
}
uint8_t in_data_b(uint16_t) {
    return read_data(SSG_B);
}

void out_counter(uint16_t, uint8_t v) {
    if (pit_write_count(counter(), v)) return;
    event_set(EVENT_BOARD_TIMER, counter_period(), amd98_timer_event, EVENT_FROM_NOW);
}
void out_counter_control(uint16_t, uint8_t v) {
    pit_set_control(counter(), v);
}

struct Port {
    uint32_t port;
    IoOutHandler out;
    IoInHandler in; // or null
};
constexpr Port kPorts[] = {
    {0xD8, out_latch_a, nullptr}, {0xD9, out_latch_b, nullptr}, {0xDA, out_data_a, in_data_a},
    {0xDB, out_data_b, in_data_b}, {0xDC, out_counter, nullptr}, {0xDE, out_counter_control, nullptr},
};

} // namespace

void amd98_init(uint32_t rate) {
    amd98_release();
    std::memset(&amd98.drums, 0, sizeof amd98.drums);
    amd98.rate = rate;
}

void amd98_release() {
    amd98.drums.end_bit = 0;
    amd98.drums.playing = 0;
    for (PcmSample &s : amd98.drum) pcmsample_free(&s);
}

void amd98_reset(const MachineConfig &) {
    std::memset(amd98.latch, 0, sizeof amd98.latch);
    std::memset(static_cast<void *>(amd98.psg), 0, sizeof amd98.psg);
    for (ClassicSsg &psg : amd98.psg) classic_ssg_reset(&psg);
}

void amd98_bind() {
    if (!amd98.drums.end_bit) synthesise_drums();
    for (ClassicSsg &psg : amd98.psg) {
        // Channel A to the right, B to both sides, C to the left.
        classic_ssg_set_pan(&psg, 0, kClassicSsgNoLeft);
        classic_ssg_set_pan(&psg, 1, 0);
        classic_ssg_set_pan(&psg, 2, kClassicSsgNoRight);
        classic_ssg_restore(&psg);
        sound_register_stream(&psg, classic_ssg_render);
    }
    sound_register_stream(&amd98.drums, pcmsample_mix);
    for (const Port &p : kPorts) {
        iocore_attach_out(p.port, p.out);
        if (p.in) iocore_attach_in(p.port, p.in);
    }
}

void amd98_unbind() {
    for (const Port &p : kPorts) {
        iocore_detach_out(p.port);
        if (p.in) iocore_detach_in(p.port);
    }
}

int amd98_save_state(StatsaveHandle *handle) {
    int r = statsave_write(handle, amd98.latch, sizeof amd98.latch);
    for (const ClassicSsg &psg : amd98.psg) r |= statsave_write(handle, psg.reg, sizeof psg.reg);
    return r;
}

int amd98_load_state(StatsaveHandle *handle, bool apply) {
    if (!apply) return statsave_skip(handle, sizeof amd98.latch + std::size(amd98.psg) * sizeof amd98.psg[0].reg);
    if (statsave_read(handle, amd98.latch, sizeof amd98.latch)) return -1;
    for (ClassicSsg &psg : amd98.psg)
        if (statsave_read(handle, psg.reg, sizeof psg.reg)) return -1;
    return 0;
}

void amd98_trigger_rhythm(uint8_t mask) {
    if (!(mask & kDrumBits)) return;
    sound_sync();
    PcmSampleMixer &m = amd98.drums;
    for (uint32_t i = 0; i < kAmd98Drums; ++i) {
        PcmSampleVoice &v = m.voices[i];
        if (!(mask & (1u << i)) || !v.sample.data) continue;
        v.position = v.sample.data;
        v.frames_left = v.sample.length;
        m.playing |= 1u << i;
    }
}

void amd98_timer_event(EventItem *item) {
    // Modes 2 and 3 run on from the previous expiry, without drift.
    if ((item->flags & kEventFired) && (counter().ctrl & 0x0C) == 0x04)
        event_set(EVENT_BOARD_TIMER, counter_period(), amd98_timer_event, EVENT_FROM_LAST);
    pic_raise_irq(kIrq);
}
