// The beeper: tone and PIT-DAC playback of timer channel 1 behind the
// system port's speaker gate.
#include "sound/beep.h"

#include <algorithm>
#include <cstring>

#include "core/machine_config.h"
#include "core/pccore.h"
#include "board/sysports.h"
#include "sound/stream.h"

BeepState beep_state;
BeepConfig beep_config;
BeepPcmLog beep_pcm_log;
BeepOffsetEstimate beep_offset_estimate;

namespace {

constexpr uint32_t kSample = 0x10000;      // one output sample in 16.16
constexpr uint32_t kNoChange = 0x40000000; // "next change" when the list is used up
constexpr uint8_t kPortCSpeakerOff = 0x08;
// A log left alone this long is a new piece of sampled sound.
constexpr uint32_t kPcmLogIdleClocks = 19'999'999;
// A PIT-DAC count of 118.4 is the silent level when no offset is measured:
// 118.4 x 80 per volume step.
constexpr int32_t kPcmMidLevel = 9472;
constexpr uint32_t kOffsetSamples = 500;

// Where the last recorded change lies, in 16.16 output samples from the
// stream's rendered position (not saved: a load restarts the list).
uint32_t list_position;

void add_frame(int32_t *pcm, int32_t value) {
    pcm[0] += value;
    pcm[1] += value;
}

// Records a change of the speaker's level with its time. From the 129th
// change between two renders on, the stream renders first (which restarts
// the list); a full list that could not be rendered yet keeps the level but
// loses the change.
void change_level(uint32_t level) {
    BeepState &b = beep_state;
    if (level == b.level) return;
    if (b.event_count < kBeepEventSyncFrom) {
        b.level = level;
    } else {
        sound_sync();
        b.level = level;
        if (b.event_count >= kBeepEventSlots) return;
    }
    // Timed on the stream's exact sample clock from where it has rendered
    // to: a clock step rounded to 16.16, or a list start rounded to a whole
    // clock, would shift every change by a part of a sample per block.
    const uint32_t now = sound_cpu_clock();
    const uint32_t position = sound_samples_to(now);
    b.events[b.event_count++] = BeepEvent{position - std::min(list_position, position), level};
    list_position = std::max(list_position, position);
    b.list_clock = now;
}

// Tone frames while the speaker is on: four quarter samples of the square
// wave each, +1 in its high half and -1 in its low half. The phase and the
// step run in 16.16 units so that the fraction of the step adds up.
void tone_frames(BeepState &b, int32_t *pcm, uint32_t frames, int32_t volume) {
    uint32_t phase = uint32_t{b.tone_phase} << 16 | (b.tone_phase_fraction & 0xFFFF);
    const uint32_t step = uint32_t{b.tone_step} << 16 | (b.tone_step_fraction & 0xFFFF);
    const int32_t scale = volume * 256;
    for (uint32_t i = 0; i < frames; ++i, pcm += 2) {
        int32_t sum = 0;
        for (int quarter = 0; quarter < 4; ++quarter) {
            sum += (phase & 0x80000000u) ? 1 : -1;
            phase += step;
        }
        add_frame(pcm, sum * scale);
    }
    b.tone_phase = static_cast<uint16_t>(phase >> 16);
    b.tone_phase_fraction = phase & 0xFFFF;
}

// Tone mode: whole samples between changes carry the tone (or nothing while
// the speaker is off); a sample a change falls into carries the part of it
// the speaker was on, as a level (V x 1024 when on throughout).
void render_tone(BeepState &b, int32_t *pcm, uint32_t frames, int32_t volume) {
    const BeepEvent *next = b.events;
    uint32_t pending = std::min(b.event_count, kBeepEventSlots);
    uint32_t level = b.start_level ? 1 : 0;
    uint32_t e = kNoChange; // until the next change
    uint32_t d = level;     // the level it brings
    if (pending) {
        e = next->time;
        d = next->level ? 1 : 0;
        ++next;
        --pending;
    }
    while (frames) {
        if (e >= kSample) {
            const uint32_t n = std::min(e / kSample, frames);
            e -= n * kSample;
            if (level) tone_frames(b, pcm, n, volume);
            pcm += size_t{n} * 2;
            frames -= n;
            continue;
        }
        uint32_t left = kSample; // of this sample, after the changes so far
        uint32_t on = 0;         // on-time before the last change
        uint32_t m, l;
        for (;;) {
            if (pending) {
                m = next->time;
                l = next->level ? 1 : 0;
                ++next;
                --pending;
            } else {
                m = kNoChange;
                l = d;
            }
            left -= e;
            if (level) on += e;
            level = d;
            if (m > left) break;
            e = m;
            d = l;
        }
        add_frame(pcm, static_cast<int32_t>(((level ? left : 0) + on) * static_cast<uint32_t>(volume)) >> 6);
        b.tone_phase = 0;
        b.tone_phase_fraction = 0;
        e = m - left;
        d = l;
        pcm += 2;
        frames -= 1;
    }
    b.event_count = 0;
}

// Where PIT-DAC playback stands in the log (not saved; the log is not
// either): whether a count is playing (the one before the read index), and
// the guest's pace before it in clocks (0 when unknown).
struct PcmPlayback {
    bool current;
    uint32_t pace;
};
PcmPlayback playback;

// CPU clocks a count runs: count timer clocks (0: 65536) of multiplier each.
uint32_t pulse_clocks(uint16_t count) {
    return (count ? uint32_t{count} : 0x10000u) * pccore.multiplier;
}

// PIT-DAC mode: each logged count plays as a level of count x V x 80 from
// the clock the guest wrote it at, sample by sample on the stream's own
// clock: the counter's output is timed by the writes alone, so nothing in
// the render follows the host's blocks. A count that had not run out when
// the next came left the output high throughout (no pulse, nothing to
// hear): it plays as silence. The newest count sounds for the guest's pace
// before it, when its pulse fits in that, then the output falls silent
// until the next write.
void render_pcm(BeepState &b, int32_t *pcm, uint32_t frames, int32_t volume) {
    const BeepPcmLog &log = beep_pcm_log;
    BeepOffsetEstimate &estimate = beep_offset_estimate;
    const uint32_t write = b.pcm_write & kBeepPcmLogMask;
    uint32_t read = b.pcm_read & kBeepPcmLogMask;
    const uint32_t start = sound_frame_clock(0);
    const uint64_t real = pccore.real_clock;
    const uint32_t rate = beep_config.rate;
    if (!rate || !real) return;
    // The speaker gate renders first when it moves (beep_sysport_output):
    // it holds over the whole span.
    const bool speaker = b.sysport_enable != 0;
    const bool measured = machine_config.beep_no_offset != 0;
    int32_t offset = measured ? estimate.mean : volume * kPcmMidLevel;
    const double scale = volume * 20480.0;
    const uint32_t longest = pulse_clocks(0);
    // Each sample plays what the log holds at its own clock on the stream's
    // exact sample clock, unless the span to be covered is longer than the
    // frames (time the stream dropped while its block was full, or the rest
    // of a block absorbing a late pull): the frames then share it.
    // More are due than `frames` when the sample after them has ended by
    // now on the same exact clock: a span counted from the whole clock the
    // first sample starts at leaves out the part of a clock the stream
    // carries, and now and then took a sync of exactly its frames for one
    // to be shared (a slip of a sample at its end).
    const uint32_t span = sound_cpu_clock() - start;
    const bool shared = sound_samples_to(sound_cpu_clock()) >= uint64_t{frames + 1} << 16;
    for (uint32_t i = 0; i < frames; ++i, pcm += 2) {
        const uint32_t now =
            shared ? start + static_cast<uint32_t>(uint64_t{i} * span / frames) : sound_frame_clock(i);
        while (read != write && int32_t(now - log.clocks[read]) >= 0) {
            const uint32_t pace = log.clocks[read] - log.clocks[(read - 1) & kBeepPcmLogMask];
            playback.pace = playback.current && pace <= longest ? pace : 0;
            playback.current = true;
            read = (read + 1) & kBeepPcmLogMask;
        }
        if (!playback.current) continue;
        const uint32_t entry = (read - 1) & kBeepPcmLogMask;
        const uint32_t pulse = pulse_clocks(log.values[entry]);
        const bool sounding = read != write ? log.clocks[read] - log.clocks[entry] > pulse
                                            : playback.pace > pulse && now - log.clocks[entry] < playback.pace;
        if (!sounding || !speaker) continue;
        const auto x = static_cast<int32_t>(log.values[entry] / 256.0 * scale);
        if (measured && estimate.count < static_cast<int32_t>(kOffsetSamples)) {
            estimate.sum += x;
            estimate.count += 1;
            estimate.mean = static_cast<int32_t>(estimate.sum / estimate.count);
            offset = estimate.mean;
        }
        add_frame(pcm, x - offset);
    }
    b.pcm_read = read;
}

uint32_t bit(uint32_t value) {
    return value ? 1 : 0;
}

// The phase increment per quarter sample for base clock / count Hz, in
// 16.16 units (the whole part is the record's step). A count below 128, or
// a pitch the output rate cannot carry, leaves no tone.
void set_tone_step(BeepState &b, uint32_t count) {
    b.tone_count = count;
    b.tone_rate = beep_config.rate;
    b.tone_step = 0;
    b.tone_step_fraction = 0;
    if (count < 128 || !beep_config.rate) return;
    const double step = double(pccore.base_clock) * 16384.0 / beep_config.rate / count;
    if (step >= 32768.0) return;
    const auto fine = static_cast<uint32_t>(step * 65536.0);
    b.tone_step = static_cast<uint16_t>(fine >> 16);
    b.tone_step_fraction = fine & 0xFFFF;
}

} // namespace

void beep_init(uint32_t rate) {
    beep_config.rate = rate;
    beep_config.volume = 2;
}

void beep_deinit() {}

void beep_set_volume(uint8_t volume) {
    beep_config.volume = volume & 3;
}

void beep_change_clock() {
    const uint32_t clocks = pccore.real_clock / 25;
    beep_config.clock_step = clocks ? (beep_config.rate / 25 * 65536u) / clocks : 0;
}

void beep_reset() {
    beep_change_clock();
    beep_state = BeepState{};
    playback = PcmPlayback{};
    beep_state.mode = BEEP_TONE;
}

void beep_restart_list() {
    BeepState &b = beep_state;
    b.start_level = b.level;
    b.list_clock = sound_stream.last_sync_clock;
    b.event_count = 0;
    list_position = 0;
}

void beep_sanitize_loaded() {
    BeepState &b = beep_state;
    playback = PcmPlayback{}; // the log is not in the record
    b.pcm_read &= kBeepPcmLogMask;
    b.pcm_write &= kBeepPcmLogMask;
    b.event_count = std::min(b.event_count, kBeepEventSlots);
    b.mode = std::min<uint8_t>(b.mode, 3);
    b.sysport_enable = bit(b.sysport_enable);
    b.pit_output = bit(b.pit_output);
    b.level = bit(b.level);
    b.start_level = bit(b.start_level);
    b.tone_phase_fraction &= 0xFFFF;
    // The step belongs to the output rate it was made for: a file saved at
    // another rate would play at old/new times the pitch. Records of older
    // builds name no rate and stay as saved (until the next count).
    if (b.tone_rate && b.tone_rate != beep_config.rate) set_tone_step(b, b.tone_count);
}

BeepPcmRecord beep_pcm_record() {
    const BeepState &b = beep_state;
    BeepPcmRecord r{};
    if (b.mode != BEEP_PIT_DAC) return r;
    const uint32_t write = b.pcm_write & kBeepPcmLogMask;
    const uint32_t read = b.pcm_read & kBeepPcmLogMask;
    const uint32_t first = playback.current ? (read - 1) & kBeepPcmLogMask : read;
    const uint32_t held = (write - first) & kBeepPcmLogMask;
    r.count = std::min(held, kBeepPcmKept);
    r.playing = playback.current && r.count == held ? 1 : 0;
    r.pace = r.playing ? playback.pace : 0;
    for (uint32_t i = 0; i < r.count; ++i) {
        const uint32_t at = (write - r.count + i) & kBeepPcmLogMask;
        r.clocks[i] = beep_pcm_log.clocks[at];
        r.values[i] = beep_pcm_log.values[at];
    }
    return r;
}

void beep_pcm_restore(const BeepPcmRecord &r) {
    BeepState &b = beep_state;
    if (b.mode != BEEP_PIT_DAC || r.count == 0 || r.count > kBeepPcmKept) return;
    const uint32_t write = b.pcm_write & kBeepPcmLogMask;
    for (uint32_t i = 0; i < r.count; ++i) {
        const uint32_t at = (write - r.count + i) & kBeepPcmLogMask;
        beep_pcm_log.clocks[at] = r.clocks[i];
        beep_pcm_log.values[at] = r.values[i];
    }
    const bool playing = r.playing != 0;
    b.pcm_read = (write - r.count + (playing ? 1 : 0)) & kBeepPcmLogMask;
    playback.current = playing;
    playback.pace = playing ? r.pace : 0;
}

void beep_render(void *user, int32_t *pcm, uint32_t frames) {
    BeepState &b = *static_cast<BeepState *>(user);
    const auto volume = static_cast<int32_t>(beep_config.volume);
    if (!volume || !frames) return;
    if (b.mode == BEEP_TONE)
        render_tone(b, pcm, frames, volume);
    else if (b.mode == BEEP_PIT_DAC)
        render_pcm(b, pcm, frames, volume);
}

void beep_set_frequency(uint16_t count) {
    sound_sync();
    set_tone_step(beep_state, count);
}

void beep_set_mode(uint8_t ctrl) {
    BeepState &b = beep_state;
    const uint8_t mode = (ctrl >> 2) & 3;
    if (mode == b.mode) return;
    sound_sync();
    b.mode = mode;
    playback = PcmPlayback{};
    b.pit_output = 0;
    b.level = 0;
    b.start_level = 0;
    b.list_clock = sound_stream.last_sync_clock;
    b.event_count = 0;
    list_position = 0;
}

void beep_pit_output(int level) {
    BeepState &b = beep_state;
    const uint32_t out = bit(static_cast<uint32_t>(level));
    if (out == b.pit_output) return;
    b.pit_output = out;
    change_level(out & b.sysport_enable);
}

void beep_sysport_output() {
    BeepState &b = beep_state;
    const uint32_t enable = (systemport_state.port_c & kPortCSpeakerOff) ? 0 : 1;
    if (enable == b.sysport_enable) return;
    if (b.mode == BEEP_PIT_DAC) sound_sync(); // PIT-DAC counts play up to here behind the old gate
    b.sysport_enable = enable;
    change_level(b.pit_output & enable);
}

void beep_pcm_log_write(uint16_t value, int high_byte) {
    BeepState &b = beep_state;
    if (b.mode != BEEP_PIT_DAC) return;
    BeepPcmLog &log = beep_pcm_log;
    const uint32_t clock = sound_cpu_clock(); // the write's own clock: the pulse starts there
    if (high_byte) {
        uint16_t &entry = log.values[(b.pcm_write - 1) & kBeepPcmLogMask];
        entry = static_cast<uint16_t>((entry & 0x00FF) | (value & 0xFF) << 8);
    } else {
        const uint32_t index = b.pcm_write & kBeepPcmLogMask;
        log.values[index] = value;
        log.clocks[index] = clock;
        b.pcm_write = (index + 1) & kBeepPcmLogMask;
    }
    b.pcm_clock = clock;
}

void beep_pcm_log_restart() {
    BeepState &b = beep_state;
    if (sound_cpu_clock() - b.pcm_clock > kPcmLogIdleClocks) {
        b.pcm_read = 0;
        b.pcm_write = 0;
        playback = PcmPlayback{};
    }
}
