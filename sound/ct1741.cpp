// The CT1741 DSP: command set with its length table, answer queue, direct
// DAC buffer, DMA playback through the 1 KB ring paced by event 29, the
// recording timing, the renderers and the reset protocol.
#include "sound/ct1741.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "bus/dmac.h"
#include "bus/event.h"
#include "core/machine_config.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "sound/sb16.h"
#include "sound/sound.h"
#include "sound/stream.h"

Ct1741State ct1741;

namespace {

constexpr uint32_t kRingMask = kCt1741RingSize - 1;
constexpr uint32_t kQueueMask = kCt1741QueueSize - 1;
constexpr uint32_t kDirectMask = kCt1741DirectSize - 1;
constexpr uint32_t kResetRate = 22050;
constexpr uint32_t kResetBlock = 0x800; // until 48h sets one
constexpr uint32_t kSkipBytes = 128;   // silent after a start from an empty ring
constexpr uint32_t kFetchMax = 128;    // bytes per event
constexpr uint8_t kIrq8 = 0x01;        // IRQ-status bits (mixer 82h)
constexpr uint8_t kIrq16 = 0x02;
constexpr uint8_t kIrqStatusBase = 0x40;
constexpr uint8_t kWordSelect = 0x20;  // DMA-select codes from here on: a 16-bit channel

// Answer of E3h: 48 characters and a 0 byte.
constexpr char kNotice[] = "Tovrik engine: emulated CT1741 DSP, version 4.12";
static_assert(sizeof kNotice == 49);

// Not saved.
struct Runtime {
    uint8_t length[256];           // data bytes after each command
    uint8_t direct[kCt1741DirectSize];
    uint32_t direct_read;
    uint32_t direct_write;
    uint32_t direct_count;
    uint32_t drain;                // ring bytes still to play after a pause
    uint32_t skip;                 // bytes fetched since a start that stay silent
    uint8_t last_read;             // repeated when the queue is empty
    uint8_t doubled;               // the channel's count and address were doubled at its start
    uint8_t start_waits;           // a channel started without a rate
    uint32_t output_rate;
    void (*last)(int32_t *pcm, uint32_t frames); // renderer of the last transfer
};
Runtime rt;

// ---- Small helpers ----------------------------------------------------------------------------

bool has_irq() {
    const uint8_t q = ct1741.irq;
    return q == 3 || q == 5 || q == 10 || q == 12;
}

DmacChannel *channel() {
    return ct1741.attached >= 1 && ct1741.attached <= 4 ? &dmac.ch[ct1741.attached - 1] : nullptr;
}

uint32_t channel_number() {
    return uint32_t(ct1741.attached - 1);
}

bool pcm16() {
    return ct1741.format == CT1741_FORMAT_PCM16;
}

uint32_t frame_bytes() {
    const uint32_t f = ct1741.format;
    if (!ct1741.stereo) return f == CT1741_FORMAT_PCM16 ? 2 : 1;
    if (f == CT1741_FORMAT_ADPCM4 || f == CT1741_FORMAT_PCM8) return 2;
    return f == CT1741_FORMAT_PCM16 ? 4 : 1;
}

// The block in bytes.
uint32_t block_bytes() {
    return ct1741.block << (ct1741.word_channel ? 1 : 0);
}

uint8_t irq_bit() {
    return ct1741.word_channel ? kIrq16 : kIrq8;
}

void set_irq_status(uint8_t bit) {
    ct1741.mixer_reg[kCt1741MixIrqStatus] |= bit;
}

void clear_irq_status(uint8_t bits) {
    ct1741.mixer_reg[kCt1741MixIrqStatus] = uint8_t((ct1741.mixer_reg[kCt1741MixIrqStatus] & ~bits) | kIrqStatusBase);
}

// Clocks for `units` frames at the DSP rate; 0 without a rate.
int32_t frame_clocks(uint32_t units) {
    if (!ct1741.rate) return 0;
    const uint64_t per = pccore.real_clock / ct1741.rate / frame_bytes();
    return int32_t(std::min<uint64_t>(per * units, 0x7FFFFFFF));
}

void schedule(int32_t clocks, EventMode mode) {
    if (clocks > 0)
        event_set(EVENT_SB16, clocks, ct1741_dma_event, mode);
    else
        event_set_ms(EVENT_SB16, 1, ct1741_dma_event, mode);
}

// Bytes in one pass of the channel: count + 1, a word channel's words
// counted as bytes.
uint32_t run_count(const DmacChannel &ch) {
    return rt.doubled ? std::min<uint32_t>(ch.base_count * 2 + 2, 0x10000) : ch.base_count + 1;
}

void load_channel(DmacChannel &ch, uint32_t address, uint32_t count) {
    if (rt.doubled) {
        address = (address & 0xFFFF0000) + ((address & 0xFFFF) << 1);
        count = std::min<uint32_t>(count * 2 + 1, 0xFFFF);
    }
    ch.address = address;
    ch.count = uint16_t(count);
}

void answer(const uint8_t *bytes, uint32_t n) {
    n = std::min(n, kCt1741QueueSize);
    for (uint32_t i = 0; i < n; ++i) ct1741.answer[(ct1741.answer_read + i) & kQueueMask] = bytes[i];
    ct1741.answer_count = n;
}

void answer1(uint8_t value) {
    answer(&value, 1);
}

void empty_ring() {
    ct1741.ring_count = 0;
    ct1741.ring_read = 0;
    ct1741.play_fraction = 0.0;
}

// The channel no longer asks for data: the controller stops it (which
// calls the stop procedure when it ran).
void channel_not_ready() {
    DmacChannel *ch = channel();
    if (!ch) return;
    ch->ready = 0;
    dmac_check();
}

bool channel_masked() {
    return channel() && (dmac.mask & (1u << channel_number()));
}

void mask_channel() {
    if (channel()) dmac.mask |= uint8_t(1u << channel_number());
}

void end_block_irq() {
    set_irq_status(irq_bit());
    ct1741_raise_irq();
    ct1741.busy = 0;
}

// ---- Transfers --------------------------------------------------------------------------------

void dma_start(uint32_t format, bool auto_init, bool stereo, bool input) {
    Ct1741State &s = ct1741;
    s.attached = s.dma_channel < 4 ? s.dma_channel + 1u : 0u;
    if (s.mode != CT1741_MODE_IDLE) channel_not_ready();
    s.mode = input ? CT1741_MODE_INPUT : CT1741_MODE_OUTPUT;
    s.auto_init = s.auto_init_copy = auto_init ? 1 : 0;
    s.stereo = stereo ? 1 : 0;
    s.format = format;
    rt.drain = 0;
    if (DmacChannel *ch = channel()) {
        ch->ready = 1;
        dmac_check();
    }
}

// The first event of a run: input waits out a whole block; output comes
// back early to fill the ring.
void schedule_start() {
    const DmacChannel *ch = channel();
    if (!ch) return;
    rt.start_waits = ct1741.rate ? 0 : 1;
    if (rt.start_waits) return;
    if (ct1741.mode == CT1741_MODE_INPUT) {
        schedule(frame_clocks(block_bytes()), EVENT_FROM_NOW);
        return;
    }
    const uint32_t count = ch->count;
    schedule(frame_clocks(std::min(block_bytes() / 4, count < 512 ? count / 16 : 32u)), EVENT_FROM_NOW);
}

// A new rate reaches a running transfer.
void dma_retime() {
    if (!channel() || !(dmac.running & (1u << channel_number()))) return;
    if (ct1741.mode != CT1741_MODE_OUTPUT && ct1741.mode != CT1741_MODE_INPUT) return;
    schedule_start();
}

// The transfer is over: the channel stops, the block's interrupt comes. The
// DSP only stops asking: the controller's mask is the guest's (or the
// controller's own at a single-mode terminal count), so a channel going
// round a buffer by itself serves the next block the guest starts.
void end_transfer() {
    Ct1741State &s = ct1741;
    if (s.auto_init_copy) {
        const uint32_t lose = std::min(s.ring_count, 512u);
        s.ring_count -= lose;
        s.ring_read = (s.ring_read + lose) & kRingMask;
    }
    channel_not_ready();
    event_cancel(EVENT_SB16);
    s.run_bytes = 0;
    s.block_done = 0;
    rt.skip = 0; // nothing more comes: what the ring holds plays
    end_block_irq();
    // What an ended auto-initialise transfer left in the ring plays out.
    if (s.auto_init_copy && s.ring_count && s.rate) schedule(frame_clocks(512), EVENT_FROM_NOW);
}

void output_event() {
    Ct1741State &s = ct1741;
    DmacChannel &ch = *channel();
    const uint32_t length = block_bytes();
    const uint32_t step = frame_bytes();
    uint32_t &done = s.block_done;

    // A channel that stopped asking: what the ring holds plays out, in
    // pieces, without another interrupt.
    if (!ch.ready) {
        s.busy = 0;
        if (s.ring_count && s.rate) {
            const uint32_t lose = std::min(s.ring_count, 512u);
            s.ring_count -= lose;
            s.ring_read = (s.ring_read + lose) & kRingMask;
            schedule(frame_clocks(512), EVENT_FROM_LAST);
        }
        return;
    }

    uint32_t room = s.ring_count >= kCt1741RingSize ? 0 : std::min(kCt1741RingSize - s.ring_count, kFetchMax);
    if (!room) rt.skip = 0; // a full ring plays
    room = done < length ? std::min(room, length - done) : 0;
    if (!(s.block == 0x10000 && done >= ch.count)) s.busy = (s.auto_init || !s.auto_init_copy) ? 1 : 0;

    const uint32_t limit = run_count(ch) - run_count(ch) % step;
    if (s.run_bytes < limit && !channel_masked()) {
        uint8_t piece[kFetchMax];
        const uint32_t got = dmac_fetch(channel_number(), piece, std::min(room, limit - s.run_bytes));
        for (uint32_t i = 0; i < got; ++i) s.ring[(s.ring_read + s.ring_count + i) & kRingMask] = piece[i];
        s.ring_count += got;
        s.run_bytes += got;
        rt.skip = rt.skip > got ? rt.skip - got : 0;
        done += got;
    }
    if (s.auto_init && done >= length) {
        done -= length;
        end_block_irq();
    }

    // Whole frames left in the channel's run.
    const uint32_t count = s.run_bytes < limit ? ch.count : 0;
    if (count && s.rate && done < length) {
        const uint32_t rem = length + step - done;
        schedule(frame_clocks(std::min(rem, count < 256 ? count / 4 : 64u)), EVENT_FROM_LAST);
        return;
    }
    s.busy = 0;
    if (s.auto_init || done + 1 < length) {
        // A channel in single mode masked itself at its terminal count: the
        // DSP waits for the guest to program and unmask it again.
        if (channel_masked()) {
            schedule(frame_clocks(kFetchMax), EVENT_FROM_LAST);
            return;
        }
        load_channel(ch, ch.base_address, ch.base_count);
        s.run_bytes = 0;
        if (s.auto_init && done + 16 >= length) {
            done = 0;
            end_block_irq();
        }
        const uint32_t rem = length + step - done;
        const uint32_t c = ch.count;
        schedule(frame_clocks(std::min(rem ? rem : step, c < 512 ? c / 16 : 32u)), EVENT_FROM_LAST);
        return;
    }
    end_transfer();
}

void input_event() {
    Ct1741State &s = ct1741;
    s.busy = 0;
    if (s.auto_init) {
        mask_channel();
        end_block_irq();
        schedule(frame_clocks(block_bytes()), EVENT_FROM_LAST);
        return;
    }
    s.run_bytes = 0;
    s.block_done = 0;
    channel_not_ready();
    mask_channel();
    end_block_irq();
}

// ---- Renderers --------------------------------------------------------------------------------

int64_t pcm_level() {
    return machine_config.vol_pcm;
}

// At full voice and master volume a sample comes out at vol_pcm / 128 of
// itself (x 255 >> 15), as the codec's do: a full-scale 16-bit sample stays
// inside the output's range at any PCM volume the options allow.
constexpr int kLevelShift = 15;

void mix(int32_t *pcm, int64_t left, int64_t right) {
    const Ct1741State &s = ct1741;
    pcm[0] += int32_t(((left * s.volume[kCt1741MixVoiceLeft] / 255) * s.volume[kCt1741MixMasterLeft]) >> kLevelShift);
    pcm[1] +=
        int32_t(((right * s.volume[kCt1741MixVoiceRight] / 255) * s.volume[kCt1741MixMasterRight]) >> kLevelShift);
}

int64_t sample8(uint8_t s, int64_t level) {
    return (256 * int64_t{s} - 32768) * level;
}

int64_t sample16(const uint8_t *ring, uint32_t at, int64_t level) {
    return level * int16_t(uint16_t(ring[at & kRingMask] | ring[(at + 1) & kRingMask] << 8));
}

// Where the call's first output frame falls past the ring's head, in
// 1/output_rate of a DSP frame: the part of a frame the calls before it
// played. Output frame i takes DSP frame (start + i x rate) / output_rate,
// so that where one call ends has no bearing on which frames are picked.
uint64_t pick_start() {
    return uint64_t(std::llround(ct1741.play_fraction * rt.output_rate));
}

// Frames the call consumes at the DSP rate.
uint32_t frames_due(uint32_t frames) {
    if (!rt.output_rate) return 0;
    const double x = double(ct1741.rate) * frames / rt.output_rate + ct1741.play_fraction;
    const uint32_t n = uint32_t(x);
    ct1741.play_fraction = x - n;
    return n;
}

void consume(uint32_t bytes) {
    Ct1741State &s = ct1741;
    const uint32_t n = std::min(bytes, s.ring_count);
    s.ring_count -= n;
    s.ring_read = (s.ring_read + n) & kRingMask;
    rt.drain = rt.drain > n ? rt.drain - n : 0;
}

template <bool Stereo, bool Wide> void play_ring(int32_t *pcm, uint32_t frames) {
    Ct1741State &s = ct1741;
    constexpr uint32_t kWidth = Wide ? 2 : 1;
    constexpr uint32_t kFrame = kWidth * (Stereo ? 2 : 1);
    const uint64_t start = pick_start();
    const uint32_t due = frames_due(frames);
    const uint32_t held = s.ring_count / kFrame;
    const int64_t level = pcm_level();
    for (uint32_t i = 0; i < frames && rt.output_rate; ++i) {
        const uint32_t f = uint32_t((start + uint64_t{i} * s.rate) / rt.output_rate);
        if (f >= held) break;
        const uint32_t at = s.ring_read + f * kFrame;
        int64_t left, right;
        if constexpr (Wide) {
            left = sample16(s.ring, at, level);
            right = Stereo ? sample16(s.ring, at + 2, level) : left;
        } else {
            left = sample8(s.ring[at & kRingMask], level);
            right = Stereo ? sample8(s.ring[(at + 1) & kRingMask], level) : left;
        }
        mix(pcm + 2 * i, left, right);
    }
    consume(due * kFrame);
}

void play_none(int32_t *, uint32_t) {
    empty_ring();
    rt.drain = 0;
    if (DmacChannel *ch = channel()) ch->count = 0;
}

void play_direct(int32_t *pcm, uint32_t frames) {
    const uint64_t start = pick_start();
    const uint32_t due = frames_due(frames);
    const int64_t level = pcm_level();
    for (uint32_t i = 0; i < frames && rt.output_rate; ++i) {
        const uint32_t f = uint32_t((start + uint64_t{i} * ct1741.rate) / rt.output_rate);
        if (f >= rt.direct_count) break;
        const int64_t v = sample8(rt.direct[(rt.direct_read + f) & kDirectMask], level);
        mix(pcm + 2 * i, v, v);
    }
    const uint32_t n = std::min(due, rt.direct_count);
    rt.direct_read = (rt.direct_read + n) & kDirectMask;
    rt.direct_count -= n;
    if (rt.direct_count <= 8191) ct1741.busy = 0;
}

using Player = void (*)(int32_t *pcm, uint32_t frames);

Player player_for(const Ct1741State &s) {
    const bool eight = s.format == CT1741_FORMAT_ADPCM4 || s.format == CT1741_FORMAT_PCM8;
    if (s.stereo) return eight ? play_ring<true, false> : pcm16() ? play_ring<true, true> : play_none;
    return eight ? play_ring<false, false> : pcm16() ? play_ring<false, true> : play_none;
}

// ---- Commands ---------------------------------------------------------------------------------

void build_length_table() {
    std::memset(rt.length, 0, sizeof rt.length);
    for (uint8_t c : {0x02, 0x04, 0x0F, 0x10, 0x38, 0x40, 0xE0, 0xE2, 0xE4}) rt.length[c] = 1;
    for (uint8_t c : {0x05, 0x0E, 0x14, 0x16, 0x17, 0x24, 0x41, 0x42, 0x48, 0x74, 0x75, 0x76, 0x77, 0x80})
        rt.length[c] = 2;
    for (uint32_t c = 0xB0; c <= 0xCF; ++c) rt.length[c] = 3;
}

// The DSP's own reset (reset port, and part of the board reset).
void reset_dsp() {
    Ct1741State &s = ct1741;
    s.rate = kResetRate;
    s.command = 0;
    s.needed = 0;
    s.received = 0;
    s.busy = 0;
    s.mode = CT1741_MODE_IDLE;
    s.midi_blocked = 0;
    s.auto_init = 0;
    s.auto_init_copy = 0;
    rt.start_waits = 0;
}

void stop_running_channel() {
    if (DmacChannel *ch = channel(); ch && ch->ready) {
        ch->ready = 0;
        dmac_check();
        mask_channel();
    }
    clear_irq_status(kIrq8 | kIrq16);
    ct1741_clear_irq();
}

uint32_t pair(uint32_t first) {
    return ct1741.data[first] + 256u * ct1741.data[first + 1];
}

void transfer_16_8(uint8_t command) {
    Ct1741State &s = ct1741;
    const bool input = command & 0x08;
    const bool wide = command < 0xC0;
    s.block = pair(1) + 1;
    dma_start(wide ? CT1741_FORMAT_PCM16 : CT1741_FORMAT_PCM8, command & 0x04, s.data[0] & 0x20, input);
    set_irq_status(wide && s.dma_select >= kWordSelect ? kIrq16 : kIrq8);
    if (input) ct1741_raise_irq();
}

void run_command() {
    Ct1741State &s = ct1741;
    const uint8_t c = s.command;
    const uint8_t d0 = s.data[0];
    const uint32_t len = pair(0);
    if ((c >= 0x14 && c <= 0x1F) || c == 0x24 || (c >= 0x74 && c <= 0x7F) || (c >= 0x90 && c <= 0x99) ||
        (c >= 0xB0 && c <= 0xCF))
        rt.drain = 0;
    switch (c) {
    case 0x04: answer1(0xFF); break;
    case 0x0F: answer1(0x00); break;
    case 0x10:
        s.mode = CT1741_MODE_DIRECT;
        rt.skip = 0;
        if (rt.direct_count < kCt1741DirectSize) {
            if (rt.direct_count) sound_sync();
            rt.direct[rt.direct_write] = d0;
            rt.direct_write = (rt.direct_write + 1) & kDirectMask;
            rt.direct_count++;
        }
        s.busy = 0;
        break;
    case 0x14: s.block = len + 1; dma_start(CT1741_FORMAT_PCM8, false, false, false); break;
    case 0x16:
    case 0x17: s.block = len + 1; dma_start(CT1741_FORMAT_ADPCM2, false, false, false); break;
    case 0x1C:
    case 0x90: dma_start(CT1741_FORMAT_PCM8, true, false, false); break;
    case 0x1F: s.block = len + 1; dma_start(CT1741_FORMAT_ADPCM2, true, false, false); break;
    case 0x24: s.block = len + 1; dma_start(CT1741_FORMAT_PCM8, false, false, true); break;
    case 0x38:
        if (!s.midi_blocked) sb16_midi_write_data(uint16_t(s.base + 0x8000), d0);
        break;
    case 0x40:
        sound_sync();
        s.rate = 1000000 / (256 - d0);
        if ((s.format && s.auto_init) || rt.start_waits) dma_retime();
        break;
    case 0x41:
    case 0x42:
        sound_sync();
        s.rate = d0 * 256u + s.data[1];
        if (rt.start_waits) dma_retime();
        break;
    case 0x48: s.block = len + 1; break;
    case 0x74:
    case 0x75: s.block = len + 1; dma_start(CT1741_FORMAT_ADPCM4, false, false, false); break;
    case 0x76:
    case 0x77: s.block = len + 1; dma_start(CT1741_FORMAT_ADPCM26, false, false, false); break;
    case 0x7D: s.block = len + 1; dma_start(CT1741_FORMAT_ADPCM4, true, false, false); break;
    case 0x7F: s.block = len + 1; dma_start(CT1741_FORMAT_ADPCM26, true, false, false); break;
    case 0x91: dma_start(CT1741_FORMAT_PCM8, false, false, false); break;
    case 0x98: dma_start(CT1741_FORMAT_PCM8, true, false, true); break;
    case 0x99: dma_start(CT1741_FORMAT_PCM8, false, false, true); break;
    case 0xD0:
    case 0xD5:
        if (s.mode != CT1741_MODE_OUTPUT) break;
        sound_sync();
        rt.drain = s.ring_count;
        s.mode = CT1741_MODE_PAUSED;
        s.paused_format = uint8_t(s.format);
        s.format = CT1741_FORMAT_NONE;
        break;
    case 0xD1: s.speaker = 0xFF; break;
    case 0xD3:
        s.speaker = 0x00;
        rt.drain = 0;
        break;
    case 0xD4:
    case 0xD6:
        if (s.mode != CT1741_MODE_PAUSED) break;
        sound_sync();
        s.mode = CT1741_MODE_OUTPUT;
        s.format = s.paused_format <= CT1741_FORMAT_PCM16 ? s.paused_format : uint32_t{CT1741_FORMAT_NONE};
        s.paused_format = 0;
        rt.drain = 0;
        break;
    case 0xD8: answer1(s.speaker); break;
    case 0xD9:
    case 0xDA:
        if (s.block < s.ring_count || s.block == 0x10000) {
            empty_ring();
            channel_not_ready();
        }
        s.auto_init = 0;
        break;
    case 0xE0: answer1(uint8_t(~d0)); break;
    case 0xE1: {
        static constexpr uint8_t kVersion[2] = {0x04, 0x0C};
        answer(kVersion, 2);
        break;
    }
    case 0xE3: answer(reinterpret_cast<const uint8_t *>(kNotice), sizeof kNotice); break;
    case 0xE4: s.test_reg = d0; break;
    case 0xE8: answer1(s.test_reg); break;
    case 0xF2:
    case 0xF3:
        answer1(0xAA);
        set_irq_status(c == 0xF2 ? kIrq8 : kIrq16);
        ct1741_raise_irq();
        break;
    default:
        if (c >= 0xB0 && c <= 0xCF) transfer_16_8(c);
        break;
    }
}

} // namespace

// ---- Codes and lines --------------------------------------------------------------------------

uint8_t ct1741_irq_select_code(uint8_t irq) {
    switch (irq) {
    case 3: return 0x01;
    case 5: return 0x08;
    case 10: return 0x02;
    case 12: return 0x04;
    default: return 0x00;
    }
}

uint8_t ct1741_dma_select_code(uint8_t channel) {
    return channel == 0 ? 0x01 : channel == 3 ? 0x02 : 0x00;
}

void ct1741_set_irq(uint8_t code) {
    uint8_t irq;
    switch (code) {
    case 0x01: irq = 3; break;
    case 0x02: irq = 10; break;
    case 0x04: irq = 12; break;
    case 0x08: irq = 5; break;
    default: return;
    }
    ct1741_clear_irq();
    ct1741.irq = irq;
    ct1741.irq_select = code;
}

void ct1741_set_dma(uint8_t code) {
    Ct1741State &s = ct1741;
    s.dma_select = code;
    uint8_t channel = s.dma_channel;
    if (code & 0x21) channel = 0;
    if (code & 0x42) channel = 3;
    if (channel == s.dma_channel) return;
    s.dma_channel = channel;
    dmac_attach(DMAC_DEVICE_SB16, channel);
}

void ct1741_raise_irq() {
    if (has_irq()) pic_raise_irq(ct1741.irq);
}

void ct1741_clear_irq() {
    if (has_irq()) pic_clear_irq(ct1741.irq);
}

void ct1741_set_rate(uint32_t rate) {
    rt.output_rate = rate;
}

// ---- Life cycle -------------------------------------------------------------------------------

void ct1741_dsp_reset() {
    Ct1741State &s = ct1741;
    build_length_table();
    std::memset(reinterpret_cast<uint8_t *>(&s) + offsetof(Ct1741State, stereo), 0,
                sizeof s - offsetof(Ct1741State, stereo));
    reset_dsp();
    s.block = kResetBlock;
    s.irq_select = ct1741_irq_select_code(s.irq);
    s.dma_select = ct1741_dma_select_code(s.dma_channel);
    if (s.dma_channel == 0 || s.dma_channel == 3) dmac_attach(DMAC_DEVICE_SB16, s.dma_channel);
    s.ring_size = kCt1741RingSize;
    s.output_rate = rt.output_rate;
    rt.direct_read = rt.direct_write = rt.direct_count = 0;
    rt.drain = 0;
    rt.skip = 0;
    rt.last_read = 0;
    rt.doubled = 0;
    ct1741.play_fraction = 0.0;
    rt.last = nullptr;
}

void ct1741_after_load() {
    Ct1741State &s = ct1741;
    const bool sane = s.answer_read < kCt1741QueueSize && s.answer_count < kCt1741QueueSize &&
                      s.ring_read < kCt1741RingSize && s.ring_count <= kCt1741RingSize &&
                      s.received <= sizeof s.data && s.needed <= 3 && s.format <= CT1741_FORMAT_PCM16 && s.mode <= CT1741_MODE_INPUT &&
                      s.block <= 0x10000 && s.attached <= 4;
    if (s.dma_channel != 0 && s.dma_channel != 3) s.dma_channel = kCt1741NoChannel;
    if (!sane) {
        ct1741_dsp_reset();
        s.mode = CT1741_MODE_IDLE;
        s.attached = 0;
    }
    s.ring_size = kCt1741RingSize;
    if (s.dma_channel < 4) {
        dmac_attach(DMAC_DEVICE_SB16, s.dma_channel);
        if (s.attached) s.attached = s.dma_channel + 1u;
    } else {
        s.attached = 0;
    }
    rt.direct_read = rt.direct_write = rt.direct_count = 0;
    rt.drain = 0;
    rt.skip = 0;
    // Kept from the record: the player goes on from where it was.
    if (!(s.play_fraction >= 0.0 && s.play_fraction < 1.0)) s.play_fraction = 0.0;
    rt.start_waits = 0;
    rt.doubled = s.word_channel && s.dma_select >= kWordSelect;
    rt.last = player_for(s);
}

// ---- Ports ------------------------------------------------------------------------------------

void ct1741_dsp_write_reset(uint16_t, uint8_t value) {
    Ct1741State &s = ct1741;
    if (value & 0x01) {
        reset_dsp();
        stop_running_channel();
        s.reset_state = 1;
        return;
    }
    answer1(0xAA);
    s.reset_state = 0;
    if (value == 0xC6) {
        s.answer_count = 0;
        reset_dsp();
        stop_running_channel();
        s.reset_state = 2;
    }
}

uint8_t ct1741_dsp_read_reset(uint16_t) {
    return 0xFF;
}

void ct1741_dsp_write(uint16_t, uint8_t value) {
    Ct1741State &s = ct1741;
    if (s.command) {
        if (s.received < sizeof s.data) s.data[s.received++] = value;
        if (s.received < s.needed) return;
    } else {
        s.command = value;
        s.last_command = value;
        s.received = 0;
        s.needed = rt.length[value];
        if (s.needed) return;
    }
    run_command();
    s.command = 0;
    s.needed = 0;
    s.received = 0;
}

uint8_t ct1741_dsp_read_data(uint16_t) {
    Ct1741State &s = ct1741;
    if (!s.answer_count) return rt.last_read;
    rt.last_read = s.answer[s.answer_read & kQueueMask];
    s.answer_read = (s.answer_read + 1) & kQueueMask;
    s.answer_count--;
    return rt.last_read;
}

uint8_t ct1741_dsp_read_write_status(uint16_t) {
    switch (ct1741.reset_state) {
    case 0: return ct1741.busy ? 0x80 : 0x00;
    case 1: return 0xFF;
    default: return 0x00;
    }
}

uint8_t ct1741_dsp_read_status(uint16_t) {
    Ct1741State &s = ct1741;
    if (s.last_command == 0xF2) {
        s.last_command = 0;
        return 0x00;
    }
    if (s.mixer_reg[kCt1741MixIrqStatus] & kIrq8) {
        clear_irq_status(kIrq8);
        ct1741_clear_irq();
    }
    return s.answer_count ? 0x80 : 0x00;
}

uint8_t ct1741_dsp_ack_irq16(uint16_t) {
    if (ct1741.mixer_reg[kCt1741MixIrqStatus] & kIrq16) {
        clear_irq_status(kIrq16);
        ct1741_clear_irq();
    }
    return 0xFF;
}

namespace {
uint8_t read_zero(uint16_t) {
    return 0x00;
}
constexpr Ct1741Port kDspPorts[] = {
    {0x2600, ct1741_dsp_write_reset, ct1741_dsp_read_reset}, {0x6600, ct1741_dsp_write_reset, ct1741_dsp_read_reset},
    {0x2A00, nullptr, ct1741_dsp_read_data},                 {0x6A00, nullptr, ct1741_dsp_read_data},
    {0x2C00, ct1741_dsp_write, ct1741_dsp_read_write_status}, {0x6C00, ct1741_dsp_write, ct1741_dsp_read_write_status},
    {0x2D00, nullptr, read_zero},                            {0x6D00, nullptr, read_zero},
    {0x2E00, nullptr, ct1741_dsp_read_status},               {0x6E00, nullptr, ct1741_dsp_read_status},
    {0x2F00, nullptr, ct1741_dsp_ack_irq16},                 {0x6F00, nullptr, ct1741_dsp_ack_irq16},
};
} // namespace

void ct1741_dsp_bind() {
    sound_register_stream(&ct1741, ct1741_render);
    ct1741_attach_ports(ct1741.base, kDspPorts, std::size(kDspPorts));
}

void ct1741_dsp_unbind() {
    ct1741_detach_ports(ct1741.base, kDspPorts, std::size(kDspPorts));
}

// ---- DMA --------------------------------------------------------------------------------------

uint8_t ct1741_dma_proc(uint8_t what) {
    Ct1741State &s = ct1741;
    DmacChannel *ch = channel();
    if (!ch) return 0;
    if (what == kDmacStart) {
        s.saved_address = ch->address;
        s.saved_count = ch->count;
        s.word_channel = pcm16() ? 1 : 0;
        rt.doubled = s.word_channel && s.dma_select >= kWordSelect;
        load_channel(*ch, s.saved_address, s.saved_count);
        clear_irq_status(kIrq8 | kIrq16);
        ct1741_clear_irq();
        s.busy = 0;
        // The ring keeps what it holds: a block started at the previous
        // one's interrupt follows it without a gap.
        s.run_bytes = 0;
        s.block_done = 0;
        rt.drain = 0;
        // The start-up silence belongs to a start from silence: a block that
        // follows what the ring still holds must not hold it back (nor can
        // a full ring, which takes no fetch, ever count the silence down).
        rt.skip = s.ring_count ? 0 : kSkipBytes;
        rt.last = player_for(s);
        schedule_start();
    } else if (what == kDmacStop) {
        event_cancel(EVENT_SB16);
        clear_irq_status(kIrq8 | kIrq16);
        ct1741_clear_irq();
        s.busy = 0;
        if (rt.doubled) {
            ch->address = s.saved_address;
            ch->count = uint16_t(s.saved_count);
            rt.doubled = 0;
        }
        s.word_channel = 0;
    }
    // The DSP takes its bytes in blocks from its event: the controller is
    // never to run the channel itself.
    return 0;
}

void ct1741_dma_event(EventItem *item) {
    if (!(item->flags & kEventFired) || !channel()) return;
    sound_sync();
    switch (ct1741.mode) {
    case CT1741_MODE_OUTPUT: output_event(); break;
    case CT1741_MODE_INPUT: input_event(); break;
    case CT1741_MODE_PAUSED: schedule(0, EVENT_FROM_NOW); break; // held until a continue
    default:
        ct1741.run_bytes = 0;
        ct1741.block_done = 0;
        channel_not_ready();
        mask_channel();
        end_block_irq();
        break;
    }
}

// ---- Renderer ---------------------------------------------------------------------------------

void ct1741_render(void *, int32_t *pcm, uint32_t frames) {
    Ct1741State &s = ct1741;
    if (rt.skip > 0) return;
    if (s.mode == CT1741_MODE_DIRECT) {
        play_direct(pcm, frames);
        rt.last = play_direct;
        return;
    }
    if (s.format == CT1741_FORMAT_NONE) {
        if (s.mode == CT1741_MODE_PAUSED) return; // the ring waits for the continue
        if (rt.drain < 1) empty_ring();
        if (s.ring_count && rt.last && rt.last != play_direct) {
            rt.last(pcm, frames);
        } else {
            play_none(pcm, frames);
        }
        return;
    }
    rt.last = player_for(s);
    rt.last(pcm, frames);
}
