// The PCM unit of the PC-9801-86: FIFO ports, the two counts, the FIFO
// interrupt on event slot 25 and the renderer.
#include "sound/pcm86.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "bus/event.h"
#include "bus/iocore.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "sound/fmboard.h"
#include "sound/stream.h"

Pcm86State pcm86;

namespace {

// Control (A468h) bits.
constexpr uint8_t kCtrlRate = 0x07;
constexpr uint8_t kCtrlFifoReset = 0x08;
constexpr uint8_t kCtrlIrqFlag = 0x10;
constexpr uint8_t kCtrlIrqEnable = 0x20;
constexpr uint8_t kCtrlPlay = 0x80;

// Status (A466h read) bits.
constexpr uint8_t kStatusFull = 0x80;
constexpr uint8_t kStatusEmpty = 0x40;
constexpr uint8_t kStatusSecondHalf = 0x01;

// Format (A46Ah) bits 4-6: right, left, 8-bit.
constexpr uint8_t kFormatRight = 0x10;
constexpr uint8_t kFormatLeft = 0x20;
constexpr uint8_t kFormat8Bit = 0x40;
constexpr uint8_t kFormatIgnored = 0x0F; // low bits all ones: the write is dropped

constexpr uint32_t kRingMask = 0xFFFF;
constexpr int32_t kRingSize = 0x10000;
constexpr int32_t kFifoSize = 0x8000;  // what the guest sees
constexpr int32_t kDropFrame = 4;      // bytes dropped from an overfull ring

// PCM rate x 8 by rate index: 44100 ... 4134.375 Hz (index 6 is 5501.25 Hz).
constexpr int32_t kRate8[8] = {352800, 264600, 176400, 132300, 88200, 66150, 44010, 33075};
// Slack in samples: how far the ring may run ahead of the guest's view.
constexpr int32_t kSlack[8] = {640, 480, 320, 240, 160, 120, 80, 60};
// Base clocks per 128 samples: the FIFO interrupt's delay.
constexpr uint32_t kDelay8MHz[8] = {5796, 7728, 11592, 15456, 23183, 30911, 46461, 61821};
constexpr uint32_t kDelay5MHz[8] = {7134, 9511, 14267, 19022, 28533, 38044, 57183, 76088};
// Frame shift by format bits 4-6.
constexpr uint8_t kFrameShift[8] = {1, 1, 1, 2, 0, 0, 0, 1};

constexpr uint32_t kDefaultFormat = 0x32; // 16-bit stereo
constexpr int32_t kDefaultThreshold = 0x80;
constexpr uint32_t kHoldOffClocks = 20000; // per multiplier step

// CPU clock x 64 wraps here (the clock counter is 32 bits).
constexpr uint64_t kWrap = 0x3FFFFFFFC0ull;
constexpr uint64_t kBehind = 0x1FFFFFFFE1ull;

// Not saved: the stream's rate, the PCM volume, the hold-off time and the
// drift bookkeeping of the count sync.
struct Pcm86Host {
    uint32_t output_rate;
    uint32_t volume;
    uint32_t holdoff_time;   // clocks
    int32_t lag_ms;          // time spent with the real count behind the virtual count
    uint32_t last_sync;      // CPU clock of the last count sync
    bool have_last_sync;
    // The resampler's steps are whole 1/1024 units: what the division
    // leaves (in 1/output_rate of a unit for the step, 1/rate8 for the
    // inverse step) is carried here, so that the PCM plays at its own rate
    // (at 48 kHz the whole step alone is 0.085 % slow).
    uint32_t step_rest;
    uint32_t inverse_rest;
    uint32_t step_carry;
    uint32_t inverse_carry;
};
Pcm86Host host;

uint32_t now() {
    return sound_cpu_clock();
}
uint64_t now64() {
    return uint64_t{now()} * 64;
}

uint32_t rate_index() {
    return pcm86.control & kCtrlRate;
}

void set_frame_shift(uint8_t shift) {
    pcm86.frame_shift = shift;
    pcm86.frame_mask = (1 << shift) - 1;
}

// Clocks since the hold-off clock have passed the hold-off time.
bool holdoff_over() {
    const int32_t since = int32_t(now() - uint32_t(pcm86.holdoff_clock));
    return since >= int32_t(host.holdoff_time);
}

// One sample period is base clock x multiplier x 512 / rate8 sixty-fourths
// of a CPU clock: counted in 1/rate8 of them, it is a whole number.
uint64_t period_fine(uint32_t multiplier) {
    return uint64_t{pccore.base_clock} * multiplier * 512;
}

// Samples passed since the start of the current sample period: moves the
// start by whole periods and drains the virtual count when `drain`; returns
// the part of the current period that has run (x 64 clocks). The period is
// the one of `multiplier` (the one the record's step was made for).
uint64_t elapsed_samples(bool drain, uint32_t multiplier = pccore.multiplier) {
    Pcm86State &p = pcm86;
    const uint64_t step = p.clock_step;
    if (step == 0 || p.rate8 <= 0) return 0;
    const uint64_t n64 = now64();
    uint64_t d = (n64 + kWrap - p.clock_base % kWrap) % kWrap;
    if (d >= kWrap - 4 * step) {
        d = 0; // the base is a little ahead of the clock
    } else if (d >= kBehind) {
        p.clock_base = (n64 + kWrap - 1) % kWrap; // the clock jumped back: start over
        p.clock_fraction = 0;
        d = 1;
    }
    // In fine units (d x rate8 stays below 2^57).
    const uint64_t rate8 = uint32_t(p.rate8);
    const uint64_t fine = d * rate8;
    if (fine < p.clock_fraction) return 0;
    const uint64_t since = fine - p.clock_fraction;
    const uint64_t period = period_fine(multiplier);
    const uint64_t n = since / period;
    if (n && drain) {
        const uint64_t advance = p.clock_fraction + n * period;
        p.clock_base = (p.clock_base + advance / rate8) % kWrap;
        p.clock_fraction = uint32_t(advance % rate8);
        const int64_t left = int64_t{p.virtual_count} - int64_t(n << p.frame_shift);
        p.virtual_count = left < 0 ? int32_t(left & p.frame_mask) : int32_t(left);
    }
    return (since % period) / rate8;
}

bool eight_mhz_family() {
    return pccore.base_clock == kBaseClock8MHzLine;
}

// ---- Ports ----------------------------------------------------------------------------

void out_board(uint16_t, uint8_t value) { // A460h
    pcm86.board = uint8_t((pcm86.board & ~1u) | (value & 1));
    fmboard_call_extension(value & 1);
}

uint8_t in_board(uint16_t) {
    return pcm86.board;
}

void out_volume(uint16_t, uint8_t value) { // A466h
    if ((value & 0xE0) != 0xA0) return;
    sound_sync();
    pcm86.volume_reg = ~value & 0x0F;
    pcm86.gain = pcm86.volume_reg * int32_t(host.volume);
}

uint8_t in_status(uint16_t) { // A466h
    Pcm86State &p = pcm86;
    const uint64_t r = elapsed_samples(p.control & kCtrlPlay);
    uint8_t status = 2 * r >= p.clock_step ? kStatusSecondHalf : 0;
    if (p.virtual_count >= kFifoSize) {
        status |= kStatusFull;
    } else if (p.virtual_count <= p.frame_mask) {
        status |= kStatusEmpty;
    }
    return status;
}

void out_control(uint16_t, uint8_t value) { // A468h
    Pcm86State &p = pcm86;
    const uint32_t clock = now();
    sound_sync();
    const uint8_t old = p.control;
    int32_t c;
    if ((value & kCtrlFifoReset) && !(old & kCtrlFifoReset)) {
        p.read_pos = p.write_pos = 0;
        p.real_count = p.virtual_count = 0;
        p.clock_base = uint64_t{clock} * 64;
        p.clock_fraction = 0;
        p.holdoff_clock = clock;
        c = 0;
        if (!(value & kCtrlIrqFlag)) {
            p.irq_request = 0;
            p.holdoff_clock = clock;
        }
    } else {
        c = p.virtual_count;
        if (!(value & kCtrlIrqFlag)) {
            p.irq_request = 0;
            if (c == 0) p.holdoff_clock = clock;
        }
    }
    if (c <= p.threshold) p.irq_request = 1;
    if ((value ^ old) & kCtrlRate) {
        p.slack = kSlack[value & kCtrlRate] << p.frame_shift;
        pcm86_set_rate_index(value & kCtrlRate);
    }
    p.control = value;
    if ((value & kCtrlPlay) && !(old & kCtrlPlay)) {
        p.clock_base = uint64_t{clock} * 64;
        p.clock_fraction = 0;
    }
    if (p.irq_scheduled) pcm86_schedule_irq();
}

uint8_t in_control(uint16_t) {
    return uint8_t((pcm86.control & ~kCtrlIrqFlag) | (pcm86_check_fifo() ? kCtrlIrqFlag : 0));
}

void out_format(uint16_t, uint8_t value) { // A46Ah
    Pcm86State &p = pcm86;
    sound_sync();
    if (p.control & kCtrlIrqEnable) {
        p.threshold = value == 0xFF ? 0x7FFC : int32_t(value) * 128 + 128;
    } else {
        if ((value & kFormatIgnored) == kFormatIgnored) return;
        p.format = value;
        set_frame_shift(kFrameShift[(value >> 4) & 7]);
        p.slack = kSlack[rate_index()] << p.frame_shift;
    }
    if (p.irq_scheduled) pcm86_schedule_irq();
}

uint8_t in_format(uint16_t) {
    return pcm86.format;
}

// Bytes the renderer takes in one host block (and two frames for rounding),
// at most what the ring holds beyond the FIFO. The renderer drains the real
// count block by block while the guest sees the virtual count drain with
// the clock, so the real count runs up to a block ahead just before a block.
int32_t block_bytes() {
    const Pcm86State &p = pcm86;
    const uint64_t frames = ((uint64_t{sound_stream.block_frames} * uint32_t(std::max(p.step, 0))) >> 10) + 2;
    return int32_t(std::min<uint64_t>(frames << p.frame_shift, (kRingMask + 1 - kFifoSize) / 2));
}

// How far the real count may run ahead of the virtual one before the ring
// counts as overrun: the rate's slack, or two blocks when that is more
// (the count sync keeps a guest that respects "full" within one and a half).
int32_t overrun_margin() {
    return std::max(pcm86.slack, 2 * block_bytes());
}

void out_data(uint16_t, uint8_t value) { // A46Ch
    Pcm86State &p = pcm86;
    if (p.virtual_count < kFifoSize) ++p.virtual_count;
    p.ring[p.write_pos & kRingMask] = value;
    p.write_pos = int32_t((p.write_pos + 1) & kRingMask);
    const int32_t before = p.real_count++;
    if (before >= kFifoSize - 1 + overrun_margin()) { // the oldest frame goes
        p.real_count -= kDropFrame;
        p.read_pos = int32_t((p.read_pos + kDropFrame) & kRingMask);
    }
    p.irq_scheduled = 1;
    const uint32_t k = host.holdoff_time;
    uint32_t h = 0;
    if (p.virtual_count >= kFifoSize || p.virtual_count > 2 * p.threshold) {
        h = k;
    } else if (p.threshold < 0x2000) {
        h = k - uint32_t(uint64_t{k} * uint32_t(p.threshold) / 8192);
    }
    p.holdoff_clock = now() + h;
}

uint8_t in_zero(uint16_t) {
    return 0;
}

constexpr uint16_t kPortBoard = 0xA460, kPortVolume = 0xA466, kPortControl = 0xA468;
constexpr uint16_t kPortFormat = 0xA46A, kPortData = 0xA46C;
constexpr uint16_t kPortFirst = 0xA460, kPortLast = 0xA46E;

struct OutPort {
    uint16_t port;
    IoOutHandler handler;
};
constexpr OutPort kOutPorts[] = {
    {kPortBoard, out_board}, {kPortVolume, out_volume}, {kPortControl, out_control},
    {kPortFormat, out_format}, {kPortData, out_data},
};

IoInHandler in_handler(uint16_t port) {
    switch (port) {
    case kPortBoard: return in_board;
    case kPortVolume: return in_status;
    case kPortControl: return in_control;
    case kPortFormat: return in_format;
    default: return in_zero; // A462h, A464h, A46Ch, A46Eh
    }
}

// ---- Count sync -------------------------------------------------------------------------

void sync_counts() {
    Pcm86State &p = pcm86;
    const uint32_t clock = now();
    int64_t ms = 0;
    if (host.have_last_sync && pccore.real_clock)
        ms = int64_t{clock - host.last_sync} * 1000 / pccore.real_clock;
    elapsed_samples(true);
    const int32_t diff = p.real_count - p.virtual_count;
    if (diff < 0) {
        if (p.virtual_count < p.threshold && diff <= -p.threshold) p.virtual_count += diff & ~3;
        if (host.have_last_sync)
            host.lag_ms = int32_t(std::min<int64_t>(int64_t{host.lag_ms} + ms, std::numeric_limits<int32_t>::max() - 1000));
    } else {
        if (p.virtual_count > p.threshold && p.real_count > p.frame_mask &&
            p.real_count > p.virtual_count + 3 * p.threshold)
            p.virtual_count += (diff + 3 * p.threshold) / 8;
        // The two clocks drift apart slowly (the CPU's count of samples and
        // the stream's are rounded differently): past half a block the guest
        // is shown the difference, so that it writes less instead of losing
        // frames to an overrun; the count may then read above 8000h (full).
        // A larger gap is the stream not being pulled (time it drops), which
        // the guest is not to wait for.
        const int32_t ahead = p.real_count - p.virtual_count - block_bytes() / 2;
        if (ahead > 0 && ahead <= block_bytes()) p.virtual_count += ahead & ~p.frame_mask;
        host.lag_ms = 0;
    }
    // The other way round: the host takes whole blocks per machine frame,
    // a little more (or less) audio than the frame's time holds, so the
    // ring may be played faster than the clock drains the guest's count
    // (at 44.1 kHz by some 90 bytes a second). Unchecked, the shortfall
    // grows with the run until the ring runs dry ahead of the guest's
    // interrupt: past half a block it is shown to the guest, which then
    // writes what is really played.
    const int32_t behind = p.virtual_count - p.real_count - block_bytes() / 2;
    if (behind > 0) p.virtual_count -= behind & ~p.frame_mask;
    host.last_sync = clock;
    host.have_last_sync = true;
}

// ---- Renderer ----------------------------------------------------------------------------

// Samples of one input frame: current and previous per channel, and the
// output channel each one goes to (0 left, 1 right).
struct Voices {
    int32_t *cur[2];
    int32_t *prev[2];
    uint32_t out[2];
    uint32_t count;
};

// Takes the next input frame into the current samples (the old ones become
// the previous). When the ring holds less than a frame, the bytes stay,
// the resampler starts from silence and false ends the render.
template <bool Bits8> bool next_frame(Pcm86State &p, const Voices &v) {
    const int32_t size = int32_t(v.count) << (Bits8 ? 0 : 1);
    if (p.real_count < size) {
        p.position = 0;
        std::memset(p.mono, 0, sizeof p.mono + sizeof p.left + sizeof p.right);
        return false;
    }
    for (uint32_t c = 0; c < v.count; ++c) {
        *v.prev[c] = *v.cur[c];
        int32_t s;
        if (Bits8) {
            s = int32_t(int8_t(p.ring[p.read_pos & kRingMask])) * 256;
        } else {
            const uint8_t high = p.ring[p.read_pos & kRingMask];
            const uint8_t low = p.ring[(p.read_pos + 1) & kRingMask];
            s = int16_t(uint16_t(high << 8 | low));
        }
        *v.cur[c] = s;
        p.read_pos = int32_t((p.read_pos + (Bits8 ? 1 : 2)) & kRingMask);
    }
    p.real_count -= size;
    return true;
}

// A sum carries its samples' weights (1024 in all); the gain is the volume
// register (0-15) x the PCM volume (0-128). At the full volume register a
// sample comes out at vol_pcm / 128 of itself, as the codec's and the Sound
// Blaster DSP's do at 0 dB: a full-scale 16-bit sample stays inside the
// output's range at any PCM volume the options allow.
constexpr int64_t kSumWeight = 1024;
constexpr int64_t kUnityGain = 15 * 128;

void emit(int32_t *frame, const Voices &v, const int64_t *sum, int32_t gain) {
    for (uint32_t c = 0; c < v.count; ++c)
        frame[v.out[c]] += int32_t(sum[c] * gain / (kSumWeight * kUnityGain));
}

// PCM rate at or above the output rate: each output sample is the average
// of the input samples its span covers, weighted by how much of each.
// The weight of the next input sample: the inverse step and, when the
// carried rest makes one, a unit more.
int32_t next_weight(const Pcm86State &p) {
    host.inverse_carry += host.inverse_rest;
    if (host.inverse_carry < uint32_t(p.rate8)) return p.inverse_step;
    host.inverse_carry -= uint32_t(p.rate8);
    return p.inverse_step + 1;
}

template <bool Bits8> void render_box(Pcm86State &p, const Voices &v, int32_t *pcm, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        int64_t sum[2];
        for (uint32_t c = 0; c < v.count; ++c) sum[c] = -int64_t{p.position} * *v.prev[c];
        int32_t span = 1024 + p.position;
        int32_t inverse = next_weight(p);
        while (span > inverse) {
            if (!next_frame<Bits8>(p, v)) return;
            for (uint32_t c = 0; c < v.count; ++c) sum[c] += int64_t{inverse} * *v.cur[c];
            span -= inverse;
            inverse = next_weight(p);
        }
        if (!next_frame<Bits8>(p, v)) return;
        for (uint32_t c = 0; c < v.count; ++c) {
            sum[c] += int64_t{span} * *v.cur[c];
            *v.prev[c] = *v.cur[c]; // its unplayed part starts the next span
        }
        p.position = span - inverse;
        emit(pcm + 2 * i, v, sum, p.gain);
    }
}

// PCM rate below the output rate: a linear blend of the two samples around
// the output sample.
template <bool Bits8> void render_linear(Pcm86State &p, const Voices &v, int32_t *pcm, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        int64_t sum[2];
        for (uint32_t c = 0; c < v.count; ++c)
            sum[c] = int64_t{*v.prev[c]} * p.position + int64_t{*v.cur[c]} * (1024 - p.position);
        emit(pcm + 2 * i, v, sum, p.gain);
        p.position -= p.step;
        host.step_carry += host.step_rest;
        if (host.step_carry >= host.output_rate) {
            host.step_carry -= host.output_rate;
            p.position -= 1;
        }
        if (p.position < 0) {
            if (!next_frame<Bits8>(p, v)) return;
            p.position += 1024;
        }
    }
}

template <bool Bits8> void render_format(Pcm86State &p, const Voices &v, int32_t *pcm, uint32_t frames) {
    if (p.step >= 1024) {
        render_box<Bits8>(p, v, pcm, frames);
    } else {
        render_linear<Bits8>(p, v, pcm, frames);
    }
}

// The record's numbers come from a file after a load: keep every index,
// shift and product in range.
void sanitise() {
    Pcm86State &p = pcm86;
    p.read_pos &= int32_t(kRingMask);
    p.write_pos &= int32_t(kRingMask);
    p.real_count = std::clamp(p.real_count, 0, kRingSize);
    p.virtual_count = std::clamp(p.virtual_count, 0, kFifoSize);
    p.threshold = std::clamp(p.threshold, 0, kFifoSize);
    p.slack = std::clamp(p.slack, 0, kSlack[0] << 2);
    p.volume_reg &= 0x0F;
    p.position = std::clamp(p.position, -1024, 1024);
    for (int32_t *s : {p.mono, p.left, p.right})
        for (int n = 0; n < 2; ++n) s[n] = std::clamp<int32_t>(s[n], INT16_MIN, INT16_MAX);
    set_frame_shift(kFrameShift[(p.format >> 4) & 7]);
    p.clock_base %= kWrap;
    switch (p.irq) {
    case 3: case 10: case 12: case 13: break;
    default: p.irq = kPcm86NoIrq;
    }
    p.irq_scheduled = p.irq_scheduled ? 1 : 0;
    p.irq_request = p.irq_request ? 1 : 0;
}

} // namespace

// ---- Set-up ------------------------------------------------------------------------------

void pcm86_reset() {
    Pcm86State &p = pcm86;
    std::memset(&p, 0, sizeof p);
    p.format = kDefaultFormat;
    set_frame_shift(2);
    p.irq = kPcm86NoIrq;
    p.slack = kSlack[0] << 2;
    p.threshold = kDefaultThreshold;
    host.lag_ms = 0;
    host.have_last_sync = false;
    pcm86_set_rate_index(0);
}

void pcm86_set_rate(uint32_t rate) {
    host.output_rate = rate;
}

void pcm86_set_volume(uint32_t volume) {
    host.volume = volume;
    pcm86.gain = pcm86.volume_reg * int32_t(volume);
    pcm86_set_rate_index(rate_index());
}

void pcm86_update_volume() {
    sanitise();
    host.have_last_sync = false;
    pcm86_set_volume(host.volume);
}

void pcm86_set_rate_index(uint32_t index) {
    Pcm86State &p = pcm86;
    const int32_t rate8 = kRate8[index & 7];
    p.rate8 = rate8;
    // The whole part of the period; the fraction is carried in clock_fraction.
    p.clock_step = period_fine(pccore.multiplier) / uint32_t(rate8);
    p.clock_fraction %= uint32_t(rate8);
    if (host.output_rate) {
        p.step = int32_t(int64_t{rate8} * 128 / host.output_rate);
        p.inverse_step = int32_t(int64_t{host.output_rate} * 8192 / rate8);
        host.step_rest = uint32_t(int64_t{rate8} * 128 % host.output_rate);
        host.inverse_rest = uint32_t(int64_t{host.output_rate} * 8192 % rate8);
    } else {
        p.step = p.inverse_step = 0; // no stream: nothing renders
        host.step_rest = host.inverse_rest = 0;
    }
    host.step_carry = host.inverse_carry = 0;
    host.holdoff_time = pccore.multiplier * kHoldOffClocks;
}

void pcm86_change_clock(uint32_t old_multiplier) {
    Pcm86State &p = pcm86;
    const uint64_t old_step = p.clock_step;
    // A stopped FIFO keeps what the guest sees: only play drains it.
    const uint64_t into = elapsed_samples(p.control & kCtrlPlay, old_multiplier);
    pcm86_set_rate_index(rate_index());
    if (old_step == 0) return;
    // The same share of the period has run under the new clock, counted
    // from the clock the scheduler's rescale of the running slice leaves.
    const uint64_t scaled = (into * p.clock_step + old_step / 2) / old_step;
    const uint64_t after = uint64_t{event_rescaled_clock(old_multiplier, pccore.multiplier)} * 64;
    p.clock_base = (after + kWrap - scaled) % kWrap;
    p.clock_fraction = 0;
}

void pcm86_set_jumper(uint8_t jumper) {
    static constexpr uint8_t kLine[8] = {kPcm86NoIrq, kPcm86NoIrq, kPcm86NoIrq, kPcm86NoIrq, 3, 10, 13, 12};
    pcm86.board = uint8_t((~jumper >> 1) & 0x70);
    pcm86.irq = kLine[(jumper >> 2) & 7];
    if (sound_board_id == SOUND_BOARD_WAVESTAR) {
        pcm86.board = 0x41;
        fmboard_call_extension(1);
    }
}

void pcm86_bind() {
    sound_register_stream(&pcm86, pcm86_render);
    pcm86_attach_ports();
}

void pcm86_attach_ports() {
    for (const OutPort &o : kOutPorts) iocore_attach_out(o.port, o.handler);
    for (uint32_t port = kPortFirst; port <= kPortLast; port += 2) iocore_attach_in(port, in_handler(uint16_t(port)));
}

void pcm86_unbind() {
    for (const OutPort &o : kOutPorts) iocore_detach_out(o.port);
    for (uint32_t port = kPortFirst; port <= kPortLast; port += 2) iocore_detach_in(port);
}

// ---- Renderer ----------------------------------------------------------------------------

void pcm86_render(void *user, int32_t *pcm, uint32_t frames) {
    Pcm86State &p = *static_cast<Pcm86State *>(user);
    if (!(p.control & kCtrlPlay) || p.step <= 0 || p.inverse_step <= 0) return;
    const uint8_t layout = p.format & (kFormatRight | kFormatLeft);
    const Voices mono_left{{p.mono, nullptr}, {p.mono + 1, nullptr}, {0, 0}, 1};
    const Voices mono_right{{p.mono, nullptr}, {p.mono + 1, nullptr}, {1, 0}, 1};
    const Voices stereo{{p.left, p.right}, {p.left + 1, p.right + 1}, {0, 1}, 2};
    const Voices *v = layout == kFormatLeft    ? &mono_left
                      : layout == kFormatRight ? &mono_right
                      : layout                 ? &stereo
                                               : nullptr;
    if (v) {
        if (p.format & kFormat8Bit) {
            render_format<true>(p, *v, pcm, frames);
        } else {
            render_format<false>(p, *v, pcm, frames);
        }
    }
    sync_counts();
}

// ---- Interrupt ---------------------------------------------------------------------------

uint8_t pcm86_irq_line() {
    return pcm86.irq;
}

bool pcm86_irq_requested() {
    // The request flag also stands for a FIFO at or below the threshold
    // with the interrupt disabled; only an enabled one drives the line.
    return pcm86.irq_request != 0 && (pcm86.control & kCtrlIrqEnable);
}

bool pcm86_check_fifo() {
    Pcm86State &p = pcm86;
    if (!(p.control & kCtrlIrqEnable) || !holdoff_over()) return false;
    if (p.irq_request) return true;
    if (event_is_queued(EVENT_PCM86)) return false;
    sound_sync();
    if (p.irq_request) return false;
    if (p.virtual_count <= p.threshold || (p.real_count <= p.threshold && p.real_count > p.frame_mask)) {
        p.irq_request = 1;
        return true;
    }
    return false;
}

void pcm86_schedule_irq() {
    Pcm86State &p = pcm86;
    if (!(p.control & kCtrlPlay)) return;
    int64_t b = int64_t{p.virtual_count} - p.threshold;
    if (p.real_count > p.frame_mask && p.real_count < p.virtual_count) {
        const int64_t real = int64_t{p.real_count} - p.threshold;
        if (host.lag_ms >= 32001) {
            b = (9 * b + real) / 10;
        } else if (host.lag_ms >= 4001) {
            b = (99 * b + real) / 100;
        }
    }
    const uint32_t m = pccore.multiplier;
    if (b > 0) {
        const uint32_t *delay = eight_mhz_family() ? kDelay8MHz : kDelay5MHz;
        const uint64_t samples = uint64_t(b + p.frame_mask) >> p.frame_shift;
        const uint64_t clocks = (samples * delay[rate_index()] >> 7) * m;
        event_set(EVENT_PCM86, int32_t(std::min<uint64_t>(clocks, INT32_MAX)), pcm86_irq_event, EVENT_FROM_NOW);
    } else if (!p.irq_scheduled) {
        p.irq_scheduled = 1;
        event_set(EVENT_PCM86, int32_t(m * 100), pcm86_irq_event, EVENT_FROM_NOW);
    } else {
        event_set(EVENT_PCM86, 1, pcm86_irq_event, EVENT_FROM_NOW);
    }
}

void pcm86_irq_event(EventItem *item) {
    if (!(item->flags & kEventFired)) return;
    Pcm86State &p = pcm86;
    if (!p.irq_scheduled) {
        pcm86_schedule_irq();
        return;
    }
    sound_sync();
    const bool due = p.virtual_count <= p.threshold ||
                     (p.real_count > p.frame_mask && int64_t{p.threshold} >= (int64_t{p.real_count} + 4 * int64_t{p.virtual_count}) / 5);
    if (!due) {
        pcm86_schedule_irq();
        return;
    }
    p.irq_scheduled = 0;
    p.irq_request = 1;
    // A guest that plays without the interrupt polls the flag instead.
    if (p.irq != kPcm86NoIrq && (p.control & kCtrlIrqEnable)) pic_raise_irq(p.irq);
}
