// The high-accuracy engine's state record: export, and an import that
// checks the record before it touches the engine, since a state file is
// outside input. Every value that indexes a table, bounds a loop or feeds
// the integer mixing must be one the engine itself could have held.
#include "sound/hifi_state.h"

#include <cstring>
#include <memory>
#include <new>

#include "sound/hifi_opna.h"

namespace {

template <typename A, typename B> void copy_into(A &to, const B &from) {
    static_assert(sizeof to == sizeof from);
    std::memcpy(&to, &from, sizeof to);
}

// Every stored field but the ADPCM memory, in record order; `copy` moves one
// field between the record and the engine (the direction is its business).
template <typename Copy> void each_field(HifiStateRecord &r, HifiOpna &e, Copy copy) {
    copy(r.status, e.status);
    copy(r.timer_control, e.timer_control);
    copy(r.timer_a_reg, e.timer_a_reg);
    copy(r.timer_a_period, e.timer_a_period);
    copy(r.timer_a_count, e.timer_a_count);
    copy(r.timer_b_period, e.timer_b_period);
    copy(r.timer_b_count, e.timer_b_count);
    copy(r.timer_step, e.timer_step);
    copy(r.fm_volume, e.fm_volume);
    copy(r.chip_clock, e.chip_clock);
    copy(r.prescaled_rate, e.prescaled_rate);
    copy(r.output_rate, e.output_rate);
    copy(r.status_word, e.status_word);
    copy(r.prescaler, e.prescaler);
    copy(r.ratio, e.clock.ratio);
    copy(r.am_level, e.clock.am_level);
    copy(r.pm_level, e.clock.pm_level);
    copy(r.pm_value, e.clock.pm_value);
    copy(r.multiple, e.clock.multiple);
    copy(r.ssg, e.ssg.s);
    copy(r.pan, e.pan);
    copy(r.freq_latch, e.freq_latch);
    copy(r.reg22, e.reg22);
    copy(r.reg29, e.reg29);
    copy(r.status_mask, e.status_mask);
    copy(r.status_next, e.status_next);
    copy(r.lfo_counter, e.lfo_counter);
    copy(r.lfo_step, e.lfo_step);
    copy(r.freq, e.freq);
    copy(r.special_freq, e.special_freq);
    HifiAdpcm &a = e.adpcm;
    copy(r.adpcm_mask, a.mask);
    copy(r.end_bit, a.end_bit);
    copy(r.start, a.start);
    copy(r.stop, a.stop);
    copy(r.address, a.address);
    copy(r.limit, a.limit);
    copy(r.level, a.level);
    copy(r.applied, a.applied);
    copy(r.volume, a.volume);
    copy(r.delta_n, a.delta_n);
    copy(r.phase, a.phase);
    copy(r.step, a.step);
    copy(r.base_step, a.base_step);
    copy(r.x, a.x);
    copy(r.delta, a.delta);
    copy(r.output, a.output);
    copy(r.prev0, a.prev0);
    copy(r.prev1, a.prev1);
    copy(r.read_buffer, a.read_buffer);
    copy(r.playing, a.playing);
    copy(r.granularity, a.granularity);
    copy(r.control1, a.control1);
    copy(r.control2, a.control2);
    copy(r.adpcm_reg, a.reg);
    copy(r.rhythm_mask, e.rhythm_mask);
    for (int i = 0; i < 6; ++i) {
        copy(r.ch[i].ch, e.ch[i].s);
        for (int k = 0; k < 4; ++k)
            copy(r.ch[i].op[k], e.ch[i].op[k].s);
    }
    // The size describes the sample the engine holds, so it is written but
    // never read back.
    for (int i = 0; i < 6; ++i) {
        HifiRhythm &inst = e.rhythm.inst[i];
        copy(r.rhythm[i].pan, inst.pan);
        copy(r.rhythm[i].level, inst.level);
        copy(r.rhythm[i].volume, inst.volume);
        copy(r.rhythm[i].position, inst.position);
        copy(r.rhythm[i].step, inst.step);
        copy(r.rhythm[i].file_rate, inst.file_rate);
    }
    copy(r.total_level, e.rhythm.total_level);
    copy(r.total_volume, e.rhythm.total_volume);
    copy(r.key, e.rhythm.key);
}

bool within(int64_t v, int64_t low, int64_t high) {
    return v >= low && v <= high;
}

bool operator_ok(const HifiOperatorState &s) {
    return within(s.eg_phase, HIFI_EG_ATTACK, HIFI_EG_OFF) && within(s.eg_rate, 0, 63) && s.ks <= 3 &&
           s.tl <= 127 && within(s.tl_out, 0, 0x3FF) && within(s.eg_out, 0, 0x3FF << 3) &&
           within(s.level, -2048, 4096) && within(s.ssg_vector, -1, 1) && within(s.ssg_offset, 0, 1024) &&
           within(s.eg_counter, 0, kHifiEgCounterStart) && within(s.eg_step, 0, 1 << 26) &&
           within(s.output, -8192, 8192) && within(s.prev_output, -8192, 8192);
}

bool channel_ok(const HifiChannelRecord &c) {
    const int32_t fb = c.ch.fb_shift;
    if (!(within(fb, 1, 7) || fb == kHifiNoFeedback) || !within(c.ch.algorithm, 0, 7)) return false;
    for (const HifiOperatorState &op : c.op)
        if (!operator_ok(op)) return false;
    return true;
}

// The engine's rates, the ADPCM memory layout (its mask within the memory,
// a layout the decoder knows) and the decoder's running values.
bool record_ok(const HifiStateRecord &r) {
    if (r.prescaler > 2 || r.has_memory > 1) return false;
    if (!within(r.chip_clock, 100000, 100000000) || !within(r.output_rate, 1000, 1000000)) return false;
    if (!within(r.fm_volume, 0, 1 << 16)) return false;
    if (r.adpcm_mask >= kHifiAdpcmMemory) return false;
    if (r.granularity != 0 && r.granularity != 1 && r.granularity != 4) return false;
    if (!within(r.step, 0, 1 << 20) || !within(r.base_step, 0, 1 << 20) || !within(r.phase, -8192, 8192))
        return false;
    if (!within(r.x, -32768, 32767) || !within(r.delta, 0, 24576) || !within(r.level, 0, 255) ||
        !within(r.volume, 0, 1 << 18) || !within(r.applied, 0, 1 << 15))
        return false;
    for (int32_t v : {r.output, r.prev0, r.prev1})
        if (!within(v, -(1 << 17), 1 << 17)) return false;
    for (int32_t level : r.ssg.level)
        if (!within(level, 0, 1 << 20)) return false;
    for (const HifiChannelRecord &c : r.ch)
        if (!channel_ok(c)) return false;
    return true;
}

} // namespace

void hifi_export_state(HifiOpna *engine, uint8_t *record) {
    auto r = std::make_unique<HifiStateRecord>();
    each_field(*r, *engine, [](auto &rec, const auto &eng) { copy_into(rec, eng); });
    for (int i = 0; i < 6; ++i)
        r->rhythm[i].size = engine->rhythm.inst[i].size;
    if (engine->adpcm.memory) {
        r->has_memory = 1;
        std::memcpy(r->memory, engine->adpcm.memory.get(), kHifiAdpcmMemory);
    }
    std::memcpy(record, r.get(), kHifiStateSize);
}

bool hifi_state_ok(const uint8_t *record) {
    auto r = std::make_unique<HifiStateRecord>();
    std::memcpy(r.get(), record, kHifiStateSize);
    return record_ok(*r);
}

bool hifi_import_state(HifiOpna *engine, const uint8_t *record) {
    auto r = std::make_unique<HifiStateRecord>();
    std::memcpy(r.get(), record, kHifiStateSize);
    if (!record_ok(*r)) {
        hifi_reset(engine);
        return false;
    }
    const uint32_t session_rate = engine->output_rate;
    each_field(*r, *engine, [](const auto &rec, auto &eng) { copy_into(eng, rec); });
    // The record holds the rate it was saved at, and with it every step
    // derived from it; a session at another rate would play it at the wrong
    // pitch, so the steps are derived again for the session's rate.
    if (session_rate && engine->output_rate != session_rate) {
        engine->output_rate = session_rate;
        engine->set_prescaler(engine->prescaler, true);
        hifi_adpcm_init(engine);
        hifi_rhythm_set_rate(&engine->rhythm, engine->prescaled_rate);
    }
    HifiAdpcm &a = engine->adpcm;
    if (r->has_memory) {
        if (!a.memory) a.memory.reset(new (std::nothrow) uint8_t[kHifiAdpcmMemory]);
        if (a.memory) std::memcpy(a.memory.get(), r->memory, kHifiAdpcmMemory);
    }
    // The unrounded ratio is not saved: taken again for the steps the next
    // register writes compute (the record's own steps play as saved).
    hifi_fm_set_exact_ratio(&engine->clock, engine->exact_fm_ratio());
    for (HifiChannel &c : engine->ch)
        hifi_channel_link(&c, &engine->clock);
    engine->csm = &engine->ch[2];
    hifi_ssg_set_volume(&engine->ssg, engine->ssg.s.volume);
    return true;
}
