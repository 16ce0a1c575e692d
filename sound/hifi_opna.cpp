// The high-accuracy OPNA engine: register map, prescaler, LFO, status and
// timer registers, the CSM channel, the FM mix, and the flat calls the chip
// front end uses (sound/hifi.h). The SSG, ADPCM and rhythm units are in
// sound/hifi_ssg.cpp, hifi_adpcm.cpp and hifi_rhythm.cpp.
#include "sound/hifi_opna.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "sound/hifi.h"

HifiTables hifi_tables = {{}, {}, {-1}};

namespace {

// Dividers of the chip clock for FM and SSG by prescaler index (2Dh, 2Eh, 2Fh).
constexpr uint32_t kFmDivider[3] = {6, 3, 2};
constexpr uint32_t kSsgDivider[3] = {4, 2, 1};
// LFO period divisors by frequency code (register 22h bits 2-0).
constexpr uint32_t kLfoDivisor[8] = {108, 77, 71, 67, 62, 44, 8, 5};

// Register 27h
constexpr uint8_t kTimerALoad = 0x01, kTimerBLoad = 0x02;
constexpr uint8_t kTimerAReset = 0x10, kTimerBReset = 0x20;
constexpr uint8_t kCsmMode = 0x80, kSpecialModes = 0xC0;
// Register 22h
constexpr uint8_t kLfoOn = 0x08;
// Register 29h
constexpr uint32_t kChannels4To6 = 0x80;

constexpr uint32_t kBank1 = 0x100;
constexpr int32_t kFmVolume0dB = 16384;
constexpr int32_t kAdpcmVolume0dB = 65536;

void build_tables() {
    HifiTables &t = hifi_tables;
    if (t.lfo_am[0] != -1) return;
    hifi_fm_build_tables();
    for (int i = -32; i < 128; ++i)
        t.level[i + 32] = int32_t(65536 * std::exp2(-i / 8.0)) - 1;
    for (int c = 0; c < 256; ++c) {
        t.lfo_pm[c] = c;
        t.lfo_am[c] = (c < 128 ? 0xFF - 2 * c : 2 * c - 256) & ~3;
    }
}

// 10^(dB / 40) x unit, capped at +20 dB; silence below -191 dB.
int32_t db_to_volume(int32_t db, double unit) {
    if (db < -191) return 0;
    return int32_t(std::pow(10.0, std::min(db, 20) / 40.0) * unit);
}

} // namespace

// ---- HifiTimerBase -----------------------------------------------------------

// Nothing counts the engine's timers, so the overflow is never reached
// from the front end; the guest's CSM key-on runs on the classic units'
// timer events.
void HifiTimerBase::timer_a_overflow() {
    timer_a_count = timer_a_period;
}

void HifiTimerBase::reset() {
    status = 0;
    timer_a_count = timer_b_count = 0;
}

//  27h  bit 7-6 channel-3 mode (CSM, special)   bit 5-4 reset B, A flag
//       bit 3-2 flag enables (unused here)      bit 1-0 load B, A
void HifiTimerBase::set_timer_control(uint8_t value) {
    const uint8_t changed = timer_control ^ value;
    timer_control = value;
    if (value & kTimerAReset) reset_status(1);
    if (value & kTimerBReset) reset_status(2);
    if (changed & kTimerALoad) timer_a_count = (value & kTimerALoad) ? timer_a_period : 0;
    if (changed & kTimerBLoad) timer_b_count = (value & kTimerBLoad) ? timer_b_period : 0;
}

// ---- HifiOpnBase -------------------------------------------------------------

HifiOpnBase::HifiOpnBase() {
    build_tables();
    csm = &ch[2];
    for (HifiChannel &c : ch) {
        c = HifiChannel{};
        c.s.fb_shift = kHifiNoFeedback;
        hifi_channel_link(&c, &clock);
        hifi_channel_reset(&c);
    }
}

void HifiOpnBase::set_status(uint32_t bits) {
    if (status_word & bits) return;
    const uint32_t old = status_word;
    status_word |= bits & status_mask;
    if (status_mask & reg29 & (bits | old)) interrupt(true);
}

void HifiOpnBase::reset_status(uint32_t bits) {
    status_word &= ~bits;
    interrupt((status_word & status_mask & reg29) != 0);
}

// In CSM mode an overflow keys channel index 2 off and on again.
void HifiOpnBase::timer_a_overflow() {
    HifiTimerBase::timer_a_overflow();
    if (timer_control & kCsmMode) {
        hifi_channel_key_control(csm, 0);
        hifi_channel_key_control(csm, 0x0F);
    }
}

// The guest sees the front end's status and interrupt line, not these.
void HifiOpnBase::interrupt(bool) {}

void HifiOpnBase::reset() {
    HifiTimerBase::reset();
    HifiOpna *self = static_cast<HifiOpna *>(this);
    status_word = 0;
    self->set_prescaler(0, false);
    hifi_ssg_reset(&ssg);
    for (uint32_t r = 0x20; r < 0x28; ++r)
        self->set_reg(r, 0);
    for (uint32_t r = 0x30; r < 0xC0; ++r) {
        self->set_reg(r, 0);
        self->set_reg(kBank1 + r, 0);
    }
    for (int i = 0; i < 6; ++i) {
        hifi_channel_reset(&ch[i]);
        pan[i] = 3;
    }
    status_mask = ~0x1Cu;
    status_next = 0;
    lfo_counter = 0;
    hifi_adpcm_reset(&adpcm);
    interrupt(false);
}

// ---- HifiOpna ----------------------------------------------------------------

HifiOpna::HifiOpna() {
    hifi_ssg_construct(&ssg);
}

// The ADPCM memory and the rhythm samples go with their owners.
HifiOpna::~HifiOpna() = default;

void HifiOpna::reset() {
    reg29 = 0x1F;
    rhythm.key = 0;
    HifiOpnBase::reset();
}

void HifiOpna::init(uint32_t clock_hz, uint32_t rate) {
    prescaled_rate = 8000;
    chip_clock = clock_hz / 2;
    output_rate = rate;
    hifi_adpcm_init(this);
    set_prescaler(prescaler, true);
    set_lfo(reg22);
    hifi_rhythm_set_rate(&rhythm, rate);
    set_prescaler(prescaler, true);
    reset();
    fm_volume = kFmVolume0dB;
    hifi_ssg_set_volume(&ssg, 0);
    for (HifiChannel &c : ch)
        for (HifiOperator &op : c.op)
            op.s.changed = 1;
    hifi_ssg_set_mask(&ssg, 0);
    adpcm.mute = 0;
    rhythm_mask = 0;
    reset();
    adpcm.volume = kAdpcmVolume0dB;
    adpcm.applied = adpcm.level << 4;
    rhythm.total_volume = 0;
}

double HifiOpna::exact_fm_ratio() const {
    return output_rate ? double(chip_clock) / kFmDivider[prescaler % 3] / 12.0 * 128 / output_rate : 0.0;
}

// The FM rate is the chip clock / (FM divider x 12); the ratio is that rate
// per output sample in 1/128, the timer step one timer tick in 1/65536 us.
void HifiOpna::set_prescaler(uint32_t p, bool force) {
    if (p > 2 || (!force && p == prescaler)) return;
    prescaler = uint8_t(p);
    if (!output_rate) return;
    const uint32_t f = chip_clock / kFmDivider[p];
    prescaled_rate = output_rate;
    const uint32_t ratio = ((f / 12) * 128 + output_rate / 2) / output_rate;
    timer_step = uint32_t(65536000000.0 / (f / 12.0));
    hifi_fm_set_ratio(&clock, ratio);
    hifi_fm_set_exact_ratio(&clock, exact_fm_ratio());
    hifi_ssg_set_clock(&ssg, chip_clock / kSsgDivider[p], output_rate);
    for (int i = 0; i < 8; ++i)
        lfo_steps[i] = (ratio << 9) / kLfoDivisor[i];
    if (reg22 & kLfoOn) lfo_step = lfo_steps[reg22 & 7];
    for (HifiChannel &c : ch)
        for (HifiOperator &op : c.op)
            op.s.changed = 1;
}

//  22h  bit 3 LFO on   bits 2-0 frequency code
void HifiOpna::set_lfo(uint8_t value) {
    if ((reg22 ^ value) & kLfoOn) lfo_counter = 0;
    reg22 = value;
    lfo_step = (value & kLfoOn) ? lfo_steps[value & 7] : 0;
}

//  28h  bits 7-4 OP4..OP1 key   bit 2 channels 4-6   bits 1-0 channel (3: none)
void HifiOpna::key_control(uint8_t value) {
    const uint32_t c = value & 3;
    if (c == 3) return;
    hifi_channel_key_control(&ch[c + ((value & 4) ? 3 : 0)], value >> 4);
}

void HifiOpna::set_reg(uint32_t addr, uint8_t value) {
    addr &= 0x1FF;
    if (addr < 0x10) {
        hifi_ssg_set_reg(&ssg, addr, value);
        return;
    }
    if (addr >= kBank1 && addr <= kBank1 + 0x10) {
        const uint32_t n = addr - kBank1;
        if (n <= 0x05 || (n >= 0x08 && n <= 0x0D) || n == 0x10) hifi_adpcm_set_reg(this, n, value);
        return;
    }
    if (addr == 0x10 || addr == 0x11 || (addr >= 0x18 && addr <= 0x1D)) {
        hifi_rhythm_set_reg(&rhythm, addr, value);
        return;
    }
    const uint32_t bank = addr >> 8;
    const uint32_t reg = addr & 0xFF;
    if (reg < 0x30) {
        if (bank) return;
        switch (reg) {
        case 0x22: // LFO
            set_lfo(value);
            break;
        case 0x24: // timer A high 8 bits
        case 0x25: // timer A low 2 bits
            timer_a_reg[reg - 0x24] = value;
            timer_a_period = (1024 - (timer_a_reg[0] * 4u + (timer_a_reg[1] & 3u))) * timer_step;
            break;
        case 0x26: // timer B
            timer_b_period = (256 - uint32_t(value)) * timer_step;
            break;
        case 0x27: // timer control, channel-3 mode
            set_timer_control(value);
            break;
        case 0x28: // key on/off
            key_control(value);
            break;
        case 0x29: // interrupt enables, channels 4-6
            reg29 = value;
            break;
        case 0x2D:
        case 0x2E:
        case 0x2F: // prescaler
            set_prescaler(reg - 0x2D, false);
            break;
        default: break;
        }
        return;
    }
    const uint32_t slot = reg & 3;
    if (slot == 3) return;
    const uint32_t c = slot + bank * 3;
    if (reg < 0xA0) {
        hifi_channel_set_op_reg(&ch[c], reg, value, c == 2 && (timer_control & kCsmMode));
        return;
    }
    switch (reg & 0xFC) {
    case 0xA0: // F-number low 8 bits
        freq[c] = value + freq_latch[c] * 256u;
        hifi_channel_set_freq(&ch[c], freq[c]);
        break;
    case 0xA4: // block, F-number high 3 bits
        freq_latch[c] = value;
        break;
    case 0xA8: // channel 3 special mode: F-number low of OP3, OP1, OP2
        if (!bank) special_freq[slot] = value + freq_latch[6 + slot] * 256u;
        break;
    case 0xAC: // ... and their blocks
        if (!bank) freq_latch[6 + slot] = value;
        break;
    case 0xB0: // feedback, algorithm
        hifi_channel_set_feedback(&ch[c], (value >> 3) & 7);
        hifi_channel_set_algorithm(&ch[c], value & 7);
        break;
    case 0xB4: // L, R, AMS, PMS
        pan[c] = value >> 6;
        hifi_channel_set_lfo_sens(&ch[c], value);
        break;
    default: break;
    }
}

// Channel index 2 takes its per-operator frequencies in the special and CSM
// modes; every channel is prepared, channels 4-6 sound only with 29h bit 7.
void HifiOpna::mix_fm(int32_t *pcm, uint32_t frames) {
    if (fm_volume <= 0) return;
    if (timer_control & kSpecialModes) {
        hifi_operator_set_freq(&ch[2].op[0], special_freq[1]);
        hifi_operator_set_freq(&ch[2].op[1], special_freq[2]);
        hifi_operator_set_freq(&ch[2].op[2], special_freq[0]);
        hifi_operator_set_freq(&ch[2].op[3], freq[2]);
    } else {
        hifi_channel_set_freq(&ch[2], freq[2]);
    }
    const uint32_t count = (reg29 & kChannels4To6) ? 6 : 3;
    uint32_t active = 0, lfo = 0;
    for (uint32_t c = 0; c < 6; ++c) {
        const uint32_t r = hifi_channel_prepare(&ch[c]);
        if (c >= count) continue;
        if (r & 1) active |= 1u << c;
        if (r & 2) lfo |= 1u << c;
    }
    lfo &= active;
    if (!(reg22 & kLfoOn)) lfo = 0;
    if (!active) return;
    if (lfo)
        mix_channels<true>(pcm, frames, active, lfo);
    else
        mix_channels<false>(pcm, frames, active, 0);
}

template <bool kLfo>
void HifiOpna::mix_channels(int32_t *pcm, uint32_t frames, uint32_t active, uint32_t lfo) {
    HifiChannel *list[6];
    bool uses_lfo[6];
    uint8_t where[6];
    uint32_t n = 0;
    for (uint32_t c = 0; c < 6; ++c) {
        if (!(active & (1u << c))) continue;
        list[n] = &ch[c];
        uses_lfo[n] = lfo & (1u << c);
        where[n] = pan[c] & 3;
        ++n;
    }
    const int32_t volume = fm_volume;
    for (uint32_t f = 0; f < frames; ++f) {
        if constexpr (kLfo) {
            const uint32_t c = (lfo_counter >> 15) & 0xFF;
            clock.am_level = uint32_t(hifi_tables.lfo_am[c]);
            clock.pm_level = uint32_t(hifi_tables.lfo_pm[c]);
            lfo_counter += lfo_step;
        }
        int32_t sum[4] = {}; // by pan: none, right, left, both
        for (uint32_t i = 0; i < n; ++i) {
            if (kLfo && uses_lfo[i])
                sum[where[i]] += hifi_channel_calc_lfo(list[i]);
            else
                sum[where[i]] += hifi_channel_calc(list[i]);
        }
        pcm[0] += std::clamp(sum[2] + sum[3], -32768, 32767) * volume >> 14;
        pcm[1] += std::clamp(sum[1] + sum[3], -32768, 32767) * volume >> 14;
        pcm += 2;
    }
}

// ---- Flat calls --------------------------------------------------------------

HifiOpna *hifi_create() {
    return new (std::nothrow) HifiOpna;
}

void hifi_destroy(HifiOpna *engine) {
    delete engine;
}

void hifi_init(HifiOpna *engine, uint32_t clock, uint32_t rate) {
    engine->init(clock, rate);
}

void hifi_reset(HifiOpna *engine) {
    engine->reset();
}

void hifi_set_reg(HifiOpna *engine, uint32_t reg, uint8_t value) {
    engine->set_reg(reg, value);
}

void hifi_replay_regs(HifiOpna *engine, void (*writes)(void *user), void *user) {
    HifiOperatorState before[6][4];
    for (int c = 0; c < 6; ++c)
        for (int o = 0; o < 4; ++o) before[c][o] = engine->ch[c].op[o].s;
    writes(user);
    for (int c = 0; c < 6; ++c) {
        for (int o = 0; o < 4; ++o) {
            HifiOperatorState &now = engine->ch[c].op[o].s;
            HifiOperatorState same = before[c][o];
            same.changed = now.changed;
            if (std::memcmp(&same, &now, sizeof now) == 0) now.changed = before[c][o].changed;
        }
    }
}

void hifi_set_fm_volume(HifiOpna *engine, int32_t db) {
    engine->fm_volume = db_to_volume(db, kFmVolume0dB);
}

void hifi_mix(void *user, int32_t *pcm, uint32_t frames) {
    HifiOpna *engine = static_cast<HifiOpna *>(user);
    engine->mix_fm(pcm, frames);
    hifi_ssg_mix(&engine->ssg, pcm, frames);
    hifi_adpcm_mix(engine, pcm, frames);
    hifi_rhythm_mix(&engine->rhythm, engine->rhythm_mask, pcm, frames);
}

void hifi_set_psg_volume(HifiOpna *engine, int32_t db) {
    hifi_ssg_set_volume(&engine->ssg, db);
}

void hifi_set_adpcm_volume(HifiOpna *engine, int32_t db) {
    HifiAdpcm &a = engine->adpcm;
    a.volume = db_to_volume(db, kAdpcmVolume0dB);
    a.applied = int32_t(int64_t(a.volume) * a.level >> 12);
}

void hifi_set_rhythm_volume(HifiOpna *engine, int32_t db) {
    engine->rhythm.total_volume = -((std::min(db, 20) * 2) / 3);
}
