// The CS4231 codec: registers, the WSS and configuration ports, the DMA ring
// paced by event 19, programmed I/O, the six linear-interpolating format
// converters and the sample-count interrupt.
#include "sound/cs4231.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bus/dmac.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "util/file.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "midi/midi_seams.h"
#include "sound/board118.h"
#include "sound/ct1741.h"
#include "sound/fmboard.h"
#include "sound/stream.h"

Cs4231State cs4231;

namespace {

constexpr uint32_t kRingMask = kCs4231RingSize - 1;
constexpr uint16_t kNoPort = 0xFFFF;

// Indexed registers.
constexpr uint32_t kRegLeftOutput = 6;
constexpr uint32_t kRegRightOutput = 7;
constexpr uint32_t kRegFormat = 8;
constexpr uint32_t kRegInterface = 9;
constexpr uint32_t kRegPinControl = 10;
constexpr uint32_t kRegInit = 11;
constexpr uint32_t kRegMode = 12;
constexpr uint32_t kRegLoopback = 13;
constexpr uint32_t kRegCountHigh = 14;
constexpr uint32_t kRegCountLow = 15;
constexpr uint32_t kRegAlt = 24;
constexpr uint32_t kRegVersion = 25;

// I9
constexpr uint8_t kPlayEnable = 0x01;
constexpr uint8_t kCalibrationBits = 0x18;
constexpr uint8_t kPio = 0x40;
// I10
constexpr uint8_t kIrqEnable = 0x02;
// I11
constexpr uint8_t kCalibrating = 0x20;
constexpr uint8_t kOverrun = 0x40;
// I24
constexpr uint8_t kAltIrqBits = 0x70;
constexpr uint8_t kPlaybackIrq = 0x10;
// Status (B+6)
constexpr uint8_t kStatusIrq = 0x01;
constexpr uint8_t kStatusPlaybackReady = 0x02;
constexpr uint8_t kStatusOverrun = 0x10;
// Index (B+4)
constexpr uint8_t kModeChange = 0x40;

// Interrupt lines and DMA channels of the configuration byte; the lines are
// those the configuration builds the byte from, so a byte reads back as the
// line it was made for.
constexpr uint8_t kIrqOfConfig[8] = {kCs4231None, 3, 5, 10, 12, kCs4231None, kCs4231None, kCs4231None};
constexpr uint8_t kDmaOfConfig[8] = {kCs4231None, 0, 1, 3, kCs4231None, 0, 1, 3};

// Board defaults without option keys.
constexpr uint8_t kMatexDma = 1;
constexpr uint8_t kMatexIrq = 3;
constexpr uint8_t kWavestarDma = 3;
constexpr uint8_t kWavestarIrq = 12;

// A sample at 0 dB comes out at vol_pcm / 128 of itself (gain 1024 x
// vol_pcm >> 17): a full-scale 16-bit sample stays inside the output's
// range at any PCM volume the options allow (the largest is 128).
constexpr int kLevelShift = 17;

constexpr uint32_t kFetchMax = 512;
// Fetches come every half period of the sample-count interrupt, and stop at
// the period's end, so that each period raises its own interrupt (two in
// one fetch would be one on the line). Their spacing lets a fetch take
// twice what plays meanwhile, so the ring keeps ahead.
constexpr uint32_t kBytesPerFetchInterval = kFetchMax / 2;

// Not saved.
struct Runtime {
    uint32_t rate;          // output rate
    int32_t gain_left;      // from I6
    int32_t gain_right;     // from I7
    uint32_t gain_left_of;  // the I6 value the gain was made from (above FFh: none yet)
    uint32_t gain_right_of;
    uint32_t countdown;     // end of play: bytes still let through
    uint8_t was_playing;    // I9 bit 0 at the last render
    uint32_t calibration;   // reads of I11 still showing calibration
    uint8_t table_index;    // port 480h
    // The step's remainder in 1/rate of a 4096th of a frame, and what of it
    // has added up: a step truncated to 4096ths plays 96 kHz output 0.6
    // cent flat.
    uint32_t step_rest;
    uint32_t step_carry;
};
Runtime rt = {0, 1024, 1024, 0x100, 0x100, 0, 0, 0, 0, 0, 0};

bool mate_x_set(uint32_t id) {
    return id == SOUND_BOARD_86_MATEX_SB16 || id == SOUND_BOARD_MATEX_SB16 || id == SOUND_BOARD_MATEX ||
           id == SOUND_BOARD_86_MATEX;
}
bool with_sb16(uint32_t id) {
    return id == SOUND_BOARD_86_MATEX_SB16 || id == SOUND_BOARD_MATEX_SB16 || id == SOUND_BOARD_118_SB16 ||
           id == SOUND_BOARD_86_118_SB16;
}

// Beside a Sound Blaster 16 (reset before the codec) a channel or line its
// jumpers already took would be stolen from it: the codec takes the next
// one its own jumpers allow that is free, and says so.
template <size_t N>
uint8_t first_free(uint8_t wanted, uint8_t taken, const uint8_t (&choices)[N], const char *what) {
    if (wanted != taken) return wanted;
    size_t at = 0;
    while (at < N && choices[at] != wanted) ++at;
    const uint8_t next = choices[(at + 1) % N];
    char text[96];
    std::snprintf(text, sizeof text, "PC-9801-118 codec: %s %u is the Sound Blaster's; using %u", what,
                  unsigned(wanted), unsigned(next));
    file_log(text);
    return next;
}

bool with_86(uint32_t id) {
    return id == SOUND_BOARD_86_MATEX_SB16 || id == SOUND_BOARD_86_118_SB16 || id == SOUND_BOARD_86_MATEX ||
           id == SOUND_BOARD_86_118;
}
bool set_118(uint32_t id) {
    return id == SOUND_BOARD_118 || id == SOUND_BOARD_118_SB16 || id == SOUND_BOARD_86_118_SB16 ||
           id == SOUND_BOARD_86_118;
}

bool has_irq() {
    return cs4231.irq < 16;
}
bool has_dma() {
    return cs4231.dma_channel < 4;
}

void decode_config(uint8_t config) {
    cs4231.irq = kIrqOfConfig[(config >> 3) & 7];
    cs4231.dma_channel = kDmaOfConfig[config & 7];
}

// The resampler's step for an I8 value at the current output rate.
void set_step(uint8_t i8) {
    const uint64_t fine = uint64_t{cs4231_codec_rate(i8)} * 4096;
    cs4231.step = rt.rate ? uint32_t(fine / rt.rate) : 0;
    rt.step_rest = rt.rate ? uint32_t(fine % rt.rate) : 0;
    rt.step_carry = 0;
}

uint32_t frame_bytes() {
    return cs4231_frame_bytes(cs4231.reg[kRegFormat]);
}

// Frames between sample-count interrupts: the count in I15/I14 plus one.
uint32_t period_frames() {
    return (uint32_t(cs4231.reg[kRegCountLow]) | uint32_t(cs4231.reg[kRegCountHigh]) << 8) + 1;
}

void reset_channel_address() {
    if (!has_dma()) return;
    DmacChannel &ch = dmac.ch[cs4231.dma_channel];
    ch.address = ch.base_address;
}

// ---- WSS window ---------------------------------------------------------------------------

void write_config(uint8_t v) {
    cs4231.config = v & 0xBF;
    decode_config(v);
    dmac_detach(DMAC_DEVICE_CS4231);
    if (!has_dma()) return;
    dmac_attach(DMAC_DEVICE_CS4231, cs4231.dma_channel);
    // Bit 2 parks the other of channels 0 and 1 on the dummy set.
    if ((v & 0x04) && cs4231.dma_channel < 2) dmac_attach(DMAC_DEVICE_NONE, cs4231.dma_channel ^ 1);
    reset_channel_address();
}

void write_index(uint8_t v) {
    const uint8_t old = cs4231.index;
    if ((v & kModeChange) && !(old & kModeChange)) {
        if (cs4231.reg[kRegInterface] & kCalibrationBits) rt.calibration = 1;
        cs4231.status |= 0x22;
    } else if (!(old & kModeChange)) {
        cs4231.status |= 0x22;
    }
    cs4231.index = v & 0x5F;
}

uint8_t read_indexed() {
    const uint32_t i = cs4231.index & 0x1F;
    if (i == kRegLoopback) return 0;
    if (i == kRegInit) {
        if (rt.calibration > 0) {
            --rt.calibration;
            cs4231.reg[kRegInit] |= kCalibrating;
        } else {
            cs4231.reg[kRegInit] &= uint8_t(~kCalibrating);
        }
    }
    return cs4231.reg[i];
}

void acknowledge() {
    if (cs4231.status & kStatusIrq) {
        if (has_irq()) pic_clear_irq(cs4231.irq);
        cs4231.status &= uint8_t(~kStatusIrq);
    }
    cs4231.reg[kRegAlt] &= 0x8F;
}

// ---- Configuration and identification ports ---------------------------------------------------

void out_c24(uint16_t, uint8_t v) {
    cs4231.port_config_index = v;
}
uint8_t in_c24(uint16_t) {
    return cs4231.port_config_index | 0xE0;
}
template <int Shift> void out_port_byte(uint16_t, uint8_t v) {
    if ((cs4231.port_config_index & 0x60) != 0x60) return;
    uint16_t &entry = cs4231.port[cs4231.port_config_index & 0x0F];
    entry = uint16_t((entry & ~(0xFF << Shift)) | (v << Shift));
}
template <int Shift> uint8_t in_port_byte(uint16_t) {
    return uint8_t(cs4231.port[cs4231.port_config_index & 0x0F] >> Shift);
}
void out_480(uint16_t, uint8_t v) {
    rt.table_index = v;
}
uint8_t in_480(uint16_t) {
    return rt.table_index;
}
uint8_t in_481(uint16_t) {
    return (rt.table_index == 7 || rt.table_index == 8) ? 0x07 : 0x00;
}
uint8_t in_ac6d(uint16_t) {
    return 0x54;
}
uint8_t in_zero(uint16_t) {
    return 0;
}

struct SinglePort {
    uint16_t port;
    IoOutHandler out;
    IoInHandler in;
};
constexpr SinglePort kPortConfigPorts[] = {
    {0xC24, out_c24, in_c24}, {0xC2B, out_port_byte<0>, in_port_byte<0>}, {0xC2D, out_port_byte<8>, in_port_byte<8>}};
constexpr SinglePort kIdentPorts[] = {
    {0x480, out_480, in_480}, {0x481, nullptr, in_481}, {0xAC6D, nullptr, in_ac6d}, {0xAC6E, nullptr, in_zero}};

template <size_t N> void attach_ports(const SinglePort (&ports)[N]) {
    for (const SinglePort &p : ports) {
        if (p.out) iocore_attach_out(p.port, p.out);
        if (p.in) iocore_attach_in(p.port, p.in);
    }
}
template <size_t N> void detach_ports(const SinglePort (&ports)[N]) {
    for (const SinglePort &p : ports) {
        if (p.out) iocore_detach_out(p.port);
        if (p.in) iocore_detach_in(p.port);
    }
}

// ---- Converters -------------------------------------------------------------------------

// Reads frame samples from the ring: 8-bit unsigned (kept as byte x 256
// with the bias removed after interpolation) or 16-bit either endian.
enum class Sample { U8, Le16, Be16 };

template <Sample S> int32_t sample_at(const uint8_t *ring, uint32_t index) {
    if constexpr (S == Sample::U8) {
        return ring[index & kRingMask];
    } else if constexpr (S == Sample::Le16) {
        return int16_t(uint16_t(ring[index & kRingMask] | ring[(index + 1) & kRingMask] << 8));
    } else {
        return int16_t(uint16_t(ring[index & kRingMask] << 8 | ring[(index + 1) & kRingMask]));
    }
}

template <Sample S> int32_t interpolate(int32_t s0, int32_t s1, int32_t f) {
    if constexpr (S == Sample::U8) {
        return s0 * 256 + (((f << 8) * (s1 - s0)) >> 12) - 0x8000;
    } else {
        return s0 + (((s1 - s0) * f) >> 12);
    }
}

template <Sample S, bool Stereo> void convert(int32_t *pcm, uint32_t frames, int64_t volume) {
    constexpr uint32_t kWidth = S == Sample::U8 ? 1 : 2;
    constexpr uint32_t kFrame = kWidth * (Stereo ? 2 : 1);
    Cs4231State &c = cs4231;
    const uint32_t available = c.buffered / kFrame;
    const int64_t left_gain = volume * rt.gain_left;
    const int64_t right_gain = volume * rt.gain_right;
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t h = c.position >> 12;
        if (h >= available) break;
        const int32_t f = int32_t(c.position & 0xFFF);
        const uint32_t at = c.read_index + h * kFrame;
        const int32_t left = interpolate<S>(sample_at<S>(c.ring, at), sample_at<S>(c.ring, at + kFrame), f);
        int32_t right = left;
        if constexpr (Stereo)
            right = interpolate<S>(sample_at<S>(c.ring, at + kWidth), sample_at<S>(c.ring, at + kFrame + kWidth), f);
        pcm[2 * i] += int32_t((left_gain * left) >> kLevelShift);
        pcm[2 * i + 1] += int32_t((right_gain * right) >> kLevelShift);
        c.position += c.step;
        rt.step_carry += rt.step_rest;
        if (rt.step_carry >= rt.rate) {
            rt.step_carry -= rt.rate;
            c.position += 1;
        }
    }
    const uint32_t consumed = std::min(available, c.position >> 12);
    c.buffered -= consumed * kFrame;
    c.read_index = (c.read_index + consumed * kFrame) & kRingMask;
    c.position -= consumed << 12;
}

using Converter = void (*)(int32_t *pcm, uint32_t frames, int64_t volume);
void convert_none(int32_t *, uint32_t, int64_t) {}

// By I8 bits 4-7: the compressed and reserved formats play nothing.
constexpr Converter kConverters[16] = {
    convert<Sample::U8, false>,   convert<Sample::U8, true>,   convert_none, convert_none,
    convert<Sample::Le16, false>, convert<Sample::Le16, true>, convert_none, convert_none,
    convert_none,                 convert_none,                convert_none, convert_none,
    convert<Sample::Be16, false>, convert<Sample::Be16, true>, convert_none, convert_none,
};

void update_playback_ready() {
    if (cs4231.buffered <= kCs4231RingSize / 2)
        cs4231.status |= kStatusPlaybackReady;
    else
        cs4231.status &= uint8_t(~kStatusPlaybackReady);
}

void schedule_first_fetch() {
    const int32_t clocks = int32_t(((pccore.real_clock / rt.rate) << 6) & 0x7FFFFFC0);
    event_set(EVENT_CS4231, std::max(clocks, 1), cs4231_dma_event, EVENT_FROM_NOW);
}

} // namespace

// ---- Rates and gains ------------------------------------------------------------------------

uint32_t cs4231_codec_rate(uint8_t i8) {
    static constexpr uint32_t kCrystal[2] = {384000, 264600};
    static constexpr uint32_t kDivisor[8] = {48, 24, 14, 12, 7, 6, 8, 40};
    return kCrystal[i8 & 1] / kDivisor[(i8 >> 1) & 7];
}

uint32_t cs4231_frame_bytes(uint8_t i8) {
    static constexpr uint8_t kBytes[16] = {1, 2, 1, 1, 2, 4, 1, 1, 1, 1, 1, 1, 2, 4, 1, 1};
    return kBytes[i8 >> 4];
}

int32_t cs4231_gain(uint8_t value) {
    if (value & 0x80) return 0;
    return int32_t(1024.0 * std::pow(10.0, -1.5 * (value & 0x3F) / 20.0));
}

// ---- Life cycle -----------------------------------------------------------------------------

void cs4231_set_rate(uint32_t rate) {
    rt.rate = rate;
}

void cs4231_reset() {
    std::memset(&cs4231, 0, sizeof cs4231);
    cs4231.ring_size = kCs4231RingSize;
    cs4231.irq = kCs4231None;
    cs4231.dma_channel = kCs4231None;
    for (uint16_t &p : cs4231.port) p = kNoPort;
    rt.gain_left_of = rt.gain_right_of = 0x100;
    rt.countdown = 0;
    rt.was_playing = 0;
    rt.calibration = 0;
    rt.table_index = 0;
}

void cs4231_config(const MachineConfig &config, uint32_t id) {
    Cs4231State &c = cs4231;
    c.configured = 1;
    uint8_t irq = config.snd118_irq_pcm;
    uint8_t dma = config.snd118_dma;
    if (mate_x_set(id)) {
        dma = kMatexDma;
        irq = kMatexIrq;
    } else if (id == SOUND_BOARD_86_118_SB16 || id == SOUND_BOARD_86_118) {
        irq = board118_line_beside_86(config, irq);
    } else if (id == SOUND_BOARD_WAVESTAR) {
        dma = kWavestarDma;
        irq = kWavestarIrq;
    }
    if (with_sb16(id)) {
        static constexpr uint8_t kLines[] = {3, 10, 12};
        static constexpr uint8_t kChannels[] = {0, 1, 3};
        dma = first_free(dma, ct1741.dma_channel, kChannels, "DMA channel");
        irq = first_free(irq, ct1741.irq, kLines, "interrupt line");
    }
    // The byte from the same tables its decoding reads.
    uint8_t byte = 0;
    for (uint8_t code = 1; code < 8; ++code) {
        if (irq != kCs4231None && !(byte & 0x38) && kIrqOfConfig[code] == irq) byte |= uint8_t(code << 3);
        if (dma != kCs4231None && !(byte & 0x07) && kDmaOfConfig[code] == dma) byte |= code;
    }
    c.config = byte;
    decode_config(byte);

    static constexpr uint16_t kPorts[16] = {0xF40,  0xA460, 0xF48,  kNoPort, 0x188,   0xF4A,   0x548E, kNoPort,
                                            0x1480, 0x1488, 0x148C, 0x0480,  kNoPort, kNoPort, 0x148E, 0xA460};
    std::memcpy(c.port, kPorts, sizeof kPorts);
    if (with_86(id)) c.port[kCs4231PortIdentity] = 0xB460;
    c.port[kCs4231PortOpn] = config.snd118_io;

    c.reg[2] = c.reg[3] = c.reg[4] = c.reg[5] = 0x88;
    c.reg[kRegInterface] = 0x08;
    c.reg[kRegMode] = 0xCA;
    c.reg[16] = 0x80;
    c.reg[18] = c.reg[19] = 0x88;
    c.reg[22] = c.reg[23] = 0x80;
    c.reg[kRegVersion] = set_118(id) ? 0xA2 : 0x80;
    c.reg[26] = 0xC0;
    c.reg[27] = 0x80;
    c.reg[29] = 0x80;
    c.status = 0xCC;
    set_step(c.reg[kRegFormat]);
}

void cs4231_bind() {
    sound_register_stream(&cs4231, cs4231_render);
    if (sound_board_id != SOUND_BOARD_WAVESTAR) attach_ports(kPortConfigPorts);
    if (has_dma()) dmac_attach(DMAC_DEVICE_CS4231, cs4231.dma_channel);
    if (!mate_x_set(sound_board_id)) attach_ports(kIdentPorts);
}

void cs4231_unbind() {
    if (sound_board_id != SOUND_BOARD_WAVESTAR) detach_ports(kPortConfigPorts);
    if (!mate_x_set(sound_board_id)) detach_ports(kIdentPorts);
    dmac_detach(DMAC_DEVICE_CS4231);
}

void cs4231_after_load() {
    Cs4231State &c = cs4231;
    c.ring_size = kCs4231RingSize;
    c.read_index &= kRingMask;
    c.write_index &= kRingMask;
    c.buffered = std::min(c.buffered, kCs4231RingSize);
    rt.gain_left_of = rt.gain_right_of = 0x100;
    rt.countdown = 0;
    rt.was_playing = c.reg[kRegInterface] & kPlayEnable;
    // The saved step belongs to the output rate of the machine that saved:
    // at another rate it would play at saved / current times the pitch.
    set_step(c.reg[kRegFormat]);
}

// ---- Ports ------------------------------------------------------------------------------------

void cs4231_config_port_write(uint16_t port, uint8_t value) {
    switch (uint16_t(port - cs4231.port[kCs4231PortWss]) & 7) {
    case 0: write_config(value); break;                                   // configuration
    case 4: write_index(value); break;                                    // index
    case 5: cs4231_set_indexed_reg(cs4231.index & 0x1F, value); break;   // indexed data
    case 6: acknowledge(); break;                                         // status
    case 7: cs4231_pio_write(value); break;                               // PIO data
    default: break;                                                       // 1-3: nothing
    }
}

uint8_t cs4231_config_port_read(uint16_t port) {
    switch (uint16_t(port - cs4231.port[kCs4231PortWss]) & 7) {
    case 0: return cs4231.config;
    case 3: return 0x04;
    case 4: return cs4231.index & 0x1F;
    case 5: return read_indexed();
    case 6:
        if (cs4231.reg[kRegInit] & kOverrun) cs4231.status |= kStatusOverrun;
        return cs4231.status;
    case 7: return 0x80;
    default: return 0; // 1, 2
    }
}

namespace {
bool extra_writable(uint8_t index) {
    return index == 0x02 || index == 0x03 || (index >= 0x30 && index <= 0x36);
}
} // namespace

void cs4231_ext_port_write(uint16_t port, uint8_t value) {
    if (!(uint16_t(port - cs4231.port[kCs4231PortExtra]) & 1)) {
        cs4231.extra_index = value;
        return;
    }
    if (!extra_writable(cs4231.extra_index)) return;
    // 30h/31h are the OPL3's levels: what played so far keeps the old ones.
    sound_sync();
    cs4231.extra[cs4231.extra_index] = value;
}

uint8_t cs4231_ext_port_read(uint16_t port) {
    if (!(uint16_t(port - cs4231.port[kCs4231PortExtra]) & 1)) return cs4231.extra_index;
    if (extra_writable(cs4231.extra_index)) return cs4231.extra[cs4231.extra_index];
    return cs4231.extra_index == 0x01 ? 0 : 0xFF;
}

// ---- Indexed registers --------------------------------------------------------------------

void cs4231_set_indexed_reg(uint32_t index, uint8_t value) {
    Cs4231State &c = cs4231;
    index &= 0x1F;
    switch (index) {
    case 2:
        if (sound_board_id == SOUND_BOARD_WAVESTAR) {
            wavestar_set_volume_from_codec(value); // stores I2 itself
            return;
        }
        c.reg[index] = value;
        return;
    case kRegInit:
    case kRegVersion: return; // read-only
    case kRegMode: c.reg[index] = (value & 0x40) | 0x8A; return;
    case kRegAlt: {
        const uint8_t before = c.reg[index] & kAltIrqBits;
        c.reg[index] &= uint8_t(value | 0x0F);
        const uint8_t after = c.reg[index] & kAltIrqBits;
        if (before != after && after == 0) {
            if (has_irq()) pic_clear_irq(c.irq);
            c.status &= uint8_t(~kStatusIrq);
        }
        return;
    }
    case kRegInterface: {
        const uint8_t changed = uint8_t((c.reg[index] ^ value) & kPlayEnable);
        c.reg[index] = value;
        if (!changed) return;
        if (has_dma()) {
            dmac.ch[c.dma_channel].ready = value & kPlayEnable;
            dmac_check();
        }
        if (!(value & kPlayEnable)) c.position = 0;
        return;
    }
    case kRegFormat: {
        const bool format_changed = ((c.reg[index] ^ value) & 0xF0) != 0;
        c.reg[index] = value;
        if (format_changed) {
            // The ring restarts on a frame boundary of any format.
            c.write_index = ((c.write_index + 3) & ~3u) & kRingMask;
            c.read_index = c.write_index;
            c.buffered = 0;
            reset_channel_address();
        }
        set_step(value);
        return;
    }
    default: c.reg[index] = value; return;
    }
}

void cs4231_pio_write(uint8_t value) {
    Cs4231State &c = cs4231;
    if (!(c.reg[kRegInterface] & kPio)) return;
    if (c.buffered) sound_sync();
    if (c.buffered < kCs4231RingSize) {
        c.ring[c.write_index] = value;
        c.buffered++;
        c.write_index = (c.write_index + 1) & kRingMask;
    }
    update_playback_ready();
}

// ---- DMA --------------------------------------------------------------------------------------

uint8_t cs4231_dma_proc(uint8_t what) {
    Cs4231State &c = cs4231;
    // At a terminal count the controller itself goes round again
    // (auto-initialise) or masks the channel, which ends the fetches.
    if (what == kDmacStop) {
        event_cancel(EVENT_CS4231);
    } else if (what == kDmacStart && rt.rate) {
        c.dma_counter = 0;
        rt.countdown = 0;
        c.read_index = c.write_index;
        c.buffered = 0;
        c.position = 0;
        schedule_first_fetch();
    }
    // The codec takes its bytes in blocks from its event, never one per
    // instruction: the controller is not to run the channel itself.
    return 0;
}

uint32_t cs4231_dma_fetch(uint32_t channel, uint8_t *ring, uint32_t position, uint32_t wanted) {
    Cs4231State &c = cs4231;
    const uint32_t limit = period_frames() * frame_bytes();
    if (c.dma_counter >= limit) c.dma_counter %= limit;
    uint32_t copied = 0;
    while (wanted && !(dmac.mask & (1u << (channel & 3)))) {
        // In one piece up to the ring's end or the next sample-count interrupt.
        const uint32_t at = (position + copied) & kRingMask;
        const uint32_t n = dmac_fetch(channel, ring + at, std::min({wanted, limit - c.dma_counter, kRingMask + 1 - at}));
        if (!n) break;
        copied += n;
        wanted -= n;
        c.dma_counter += n;
        if (c.dma_counter >= limit) {
            c.dma_counter -= limit;
            if (has_irq() && (c.reg[kRegPinControl] & kIrqEnable)) {
                c.status |= kStatusIrq;
                c.reg[kRegAlt] |= kPlaybackIrq;
                pic_raise_irq(c.irq);
                break; // the next period's bytes wait for the next fetch
            }
        }
    }
    return copied;
}

void cs4231_dma_event(EventItem *item) {
    Cs4231State &c = cs4231;
    if (!(item->flags & kEventFired) || !has_dma() || (c.reg[kRegInterface] & kPio)) return;
    sound_sync();
    const uint32_t bytes = frame_bytes();
    if (c.buffered < kCs4231RingSize * bytes / 4 - 4) {
        const uint32_t n = std::min(kCs4231RingSize - c.buffered - 4, kFetchMax);
        const uint32_t copied = cs4231_dma_fetch(c.dma_channel, c.ring, c.write_index, n);
        c.write_index = (c.write_index + copied) & kRingMask;
        c.buffered += copied;
    }
    if (!rt.rate) return;
    // The spacing in half frames: half a period however short it is (a
    // fetch stops at the period's end, so a wider spacing would lose the
    // interrupts of the periods it skips and starve the ring).
    uint32_t halves = 2 * (kBytesPerFetchInterval / bytes);
    if (has_irq() && (c.reg[kRegPinControl] & kIrqEnable)) halves = std::min(period_frames(), halves);
    const uint64_t clocks =
        uint64_t{halves} * pccore.real_clock / (2 * uint64_t{cs4231_codec_rate(c.reg[kRegFormat])});
    event_set(EVENT_CS4231, int32_t(std::clamp<uint64_t>(clocks, 1, 0x7FFFFFFF)), cs4231_dma_event, EVENT_FROM_LAST);
}

// ---- Renderer ---------------------------------------------------------------------------------

void cs4231_render(void *user, int32_t *pcm, uint32_t frames) {
    Cs4231State &c = *static_cast<Cs4231State *>(user);
    const uint8_t playing = c.reg[kRegInterface] & kPlayEnable;
    // The render right after playback stopped still runs: it starts the
    // countdown that lets the bytes already in the ring out.
    if (!playing && rt.countdown == 0 && !rt.was_playing) return;
    if (c.reg[kRegLeftOutput] != rt.gain_left_of) {
        rt.gain_left_of = c.reg[kRegLeftOutput];
        rt.gain_left = cs4231_gain(c.reg[kRegLeftOutput]);
    }
    if (c.reg[kRegRightOutput] != rt.gain_right_of) {
        rt.gain_right_of = c.reg[kRegRightOutput];
        rt.gain_right = cs4231_gain(c.reg[kRegRightOutput]);
    }
    const int64_t volume = machine_config.vol_pcm;
    kConverters[c.reg[kRegFormat] >> 4](pcm, frames, volume);
    if (c.reg[kRegInterface] & kPio) update_playback_ready();
    if (playing) {
        rt.countdown = 0;
    } else if (rt.was_playing) {
        rt.countdown = c.buffered;
    } else if (rt.countdown > 0 && c.buffered) {
        --rt.countdown;
    } else {
        rt.countdown = 0;
    }
    rt.was_playing = playing;
}

// ---- MIDI port pair ---------------------------------------------------------------------------

uint16_t sound_board_midi_data_port() {
    const uint16_t port = cs4231.port[kCs4231PortMidi];
    return (cs4231.configured && port != kNoPort) ? port : 0;
}
