// The synthesiser's voices: note on and off, envelopes, LFOs, the low-pass
// filter and the rendering into 16-bit stereo.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "midi/soundfont_synth.h"

namespace {

// A release of no length still fades over this long, so it does not click.
constexpr double kShortRelease = 0.01;
// All sound off and the resets fade every voice out over this long.
constexpr float kCutFade = 0.005f;
// ln(10^-4): an exponential segment falls 80 dB over its length.
constexpr double kEnvelopeFall = -9.226;
// Absolute cents to Hz: 8.176 Hz is MIDI key 0.
constexpr double kCentsBase = 8.176;
// A cutoff at or above this many cents leaves the filter out.
constexpr int32_t kCutoffOpen = 13500;
// Filter state this small is flushed to zero so it never turns denormal.
constexpr double kFilterFloor = 1e-20;

double release_seconds(float release) {
    return release > 0.0f ? release : kShortRelease;
}

// Hold or decay scaled by the key (timecents) into seconds.
float key_scaled(float timecents_per_key, float base, int32_t key) {
    const double t = static_cast<double>(timecents_per_key) * (60 - key) + base;
    return t < -10000.0 ? 0.0f : static_cast<float>(std::exp2(t / 1200.0));
}

void envelope_release(SynthEnvelope &e, float rate) {
    const int32_t n = std::max(1, soundfont_time_samples(release_seconds(e.params.release), rate));
    e.segment = kSegmentRelease;
    e.samples = n;
    if (e.flags & kEnvelopeVolume) {
        e.slope = static_cast<float>(std::exp(kEnvelopeFall / n));
        e.flags |= kEnvelopeExponential;
    } else {
        e.slope = -e.level / static_cast<float>(n);
        e.flags &= ~kEnvelopeExponential;
    }
}

void envelope_start(SynthEnvelope &e, const SoundFontEnvelope &params, int32_t key, int32_t velocity, bool volume,
                    float rate) {
    e = SynthEnvelope{};
    e.params = params;
    if (params.key_to_hold != 0) e.params.hold = key_scaled(params.key_to_hold, params.hold, key);
    if (params.key_to_decay != 0) e.params.decay = key_scaled(params.key_to_decay, params.decay, key);
    e.velocity = static_cast<uint16_t>(velocity);
    e.flags = volume ? kEnvelopeVolume : 0;
    soundfont_envelope_next(&e, kSegmentNone, rate);
}

void lowpass_coefficients(SynthLowPass &f, double fc) {
    const double k = std::tan(std::numbers::pi * fc);
    const double kk = k * k;
    const double norm = 1.0 / (1.0 + k * f.inverse_q + kk);
    f.a0 = kk * norm;
    f.a1 = 2.0 * f.a0;
    f.b1 = 2.0 * (kk - 1.0) * norm;
    f.b2 = (1.0 - k * f.inverse_q + kk) * norm;
}

void lfo_start(SynthLfo &l, float delay, int32_t freq, float rate) {
    l.delay = soundfont_time_samples(delay, rate);
    l.level = 0.0f;
    l.delta = static_cast<float>(std::exp2(freq / 1200.0) * kCentsBase * 4.0 / rate);
}

void lfo_step(SynthLfo &l, uint32_t b) {
    if (l.delay > static_cast<int32_t>(b)) {
        l.delay -= static_cast<int32_t>(b);
        return;
    }
    l.level += l.delta * static_cast<float>(b);
    if (l.level > 1.0f) {
        l.level = 2.0f - l.level;
        l.delta = -l.delta;
    } else if (l.level < -1.0f) {
        l.level = -2.0f - l.level;
        l.delta = -l.delta;
    }
}

void envelope_step(SynthEnvelope &e, uint32_t b, float rate) {
    if (e.slope != 0.0f) {
        if (e.flags & kEnvelopeExponential)
            e.level *= std::pow(e.slope, static_cast<float>(b));
        else
            e.level += e.slope * static_cast<float>(b);
    }
    e.samples -= static_cast<int32_t>(b);
    if (e.samples <= 0) soundfont_envelope_next(&e, e.segment, rate);
}

// A source operator's value: its controller normalised to 0..1, then its
// direction, polarity and curve. `valid` is false for a source this
// synthesiser cannot read (a link, an unknown or reserved controller).
double concave(double x) {
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    return std::min(1.0, -(400.0 / 960.0) * std::log10(1.0 - x));
}

double source_value(uint16_t op, const SynthChannel &c, const SynthVoice &v, bool &valid) {
    const uint32_t index = op & 0x7F;
    double x;
    if (op & kModSourceController) {
        if (index == 0 || index == 6 || (index >= 32 && index <= 63) || (index >= 98 && index <= 101) ||
            index >= 120) {
            valid = false;
            return 0.0;
        }
        x = c.controllers[index] / 128.0;
    } else {
        switch (index) {
        case kModSourceNone: return 1.0;
        case kModSourceVelocity: x = v.velocity / 128.0; break;
        case kModSourceKey: x = v.key / 128.0; break;
        case kModSourcePolyPressure: x = 0.0; break;
        case kModSourceChannelPressure: x = c.pressure / 128.0; break;
        case kModSourcePitchWheel: x = c.pitch_wheel / 16384.0; break;
        case kModSourceWheelRange: x = std::clamp(c.pitch_range / 128.0, 0.0, 1.0); break;
        default: valid = false; return 0.0;
        }
    }
    if (op & 0x100) x = 1.0 - x; // negative direction
    const bool bipolar = (op & 0x200) != 0;
    switch (op >> 10) {
    case 0: return bipolar ? 2.0 * x - 1.0 : x;
    case 1: return bipolar ? (x > 0.5 ? concave(2.0 * x - 1.0) : -concave(1.0 - 2.0 * x)) : concave(x);
    case 2: // convex
        return bipolar ? (x > 0.5 ? 1.0 - concave(2.0 - 2.0 * x) : concave(2.0 * x) - 1.0) : 1.0 - concave(1.0 - x);
    case 3: return x >= 0.5 ? 1.0 : bipolar ? -1.0 : 0.0; // switch
    default: valid = false; return 0.0;
    }
}

// The modulators of the voice's region into `v.mod`.
void modulate(const SoundFontSynth *s, SynthVoice &v) {
    v.mod = SynthModulation{};
    const SoundFontRegion &r = *v.region;
    const SynthChannel &c = s->channels[v.channel];
    const SoundFontModulator *m = s->engine->modulators + r.modulator_first;
    for (uint32_t i = 0; i < r.modulator_count; ++i, ++m) {
        bool valid = true;
        double value = m->amount * source_value(m->source, c, v, valid) * source_value(m->amount_source, c, v, valid);
        if (!valid) continue;
        if (m->transform == 2) value = std::fabs(value);
        const auto x = static_cast<float>(value);
        SynthModulation &d = v.mod;
        switch (m->destination) {
        case 5: d.mod_lfo_to_pitch += x; break;
        case 6: d.vib_lfo_to_pitch += x; break;
        case 7: d.mod_env_to_pitch += x; break;
        case 8: d.cutoff += x; break;
        case 9: d.q += x; break;
        case 10: d.mod_lfo_to_cutoff += x; break;
        case 11: d.mod_env_to_cutoff += x; break;
        case 13: d.mod_lfo_to_volume += x; break;
        case 17: d.pan += x / 1000.0f; break;
        case 48: d.attenuation += x / 10.0f; break; // centibels
        case 51: d.pitch += 100.0f * x; break;     // coarse tune, semitones
        case 52: d.pitch += x; break;              // fine tune, cents
        default: break;                            // other generators are fixed at the note-on
        }
    }
}

// The static low-pass filter from the region's cutoff and Q with the modulators'.
void set_filter(const SoundFontSynth *s, SynthVoice &v) {
    const SoundFontRegion &r = *v.region;
    const double cents = std::clamp(r.filter_cutoff + double{v.mod.cutoff}, 1500.0, 13500.0);
    SynthLowPass &f = v.low_pass;
    const double fc = cents >= kCutoffOpen + 1 ? 1.0 : std::exp2(cents / 1200.0) * kCentsBase / s->output_rate;
    f.inverse_q = 1.0 / std::pow(10.0, (std::clamp(r.filter_q + double{v.mod.q}, 0.0, 960.0) / 10.0) / 20.0);
    f.active = fc < 0.499;
    if (f.active) lowpass_coefficients(f, fc);
}

void apply_channel(SoundFontSynth *s, SynthVoice &v) {
    v.channel = s->active_channel;
    const SynthChannel &c = s->channels[v.channel];
    v.gain += c.gain;
    modulate(s, v);
    soundfont_voice_set_pitch(s, &v, soundfont_channel_pitch_shift(s, v.channel));
    soundfont_voice_set_pan(&v, v.region->pan + c.pan_offset + v.mod.pan);
}

// A held voice's level for choosing one to take over, in dB: its gain and
// its volume envelope once past its attack (a note still rising counts at
// its peak, so that a note just struck is not taken first).
float held_level_db(const SynthVoice &v) {
    const SynthEnvelope &e = v.volume_env;
    const float level = e.segment >= kSegmentDecay ? std::max(e.level, 1e-5f) : 1.0f;
    return v.gain - v.mod.attenuation + 20.0f * std::log10(level);
}

// A voice about to be taken over goes on in a fade slot, fading out as all
// sound off fades; with every fade slot busy, the one nearest its end gives
// way.
void fade_out_copy(SoundFontSynth *s, const SynthVoice &v) {
    SynthVoice *slot = nullptr;
    for (SynthVoice *f = s->voices + kSynthVoices; f != s->voices + kSynthVoiceSlots; ++f) {
        if (f->preset_index < 0) {
            slot = f;
            break;
        }
        if (!slot || f->volume_env.samples < slot->volume_env.samples) slot = f;
    }
    *slot = v;
    soundfont_voice_cut(s, slot);
}

// The voice a region of exclusive class `cls` gets, or null.
SynthVoice *choose_voice(SoundFontSynth *s, int32_t preset, uint32_t cls, uint32_t note) {
    if (cls != 0) {
        // A new note of the class cuts the old ones short (an open hi-hat
        // stops when the closed one is struck); the note's own other
        // regions, such as the second half of a stereo pair, are spared.
        for (SynthVoice &v : s->voices) {
            if (v.preset_index != preset || v.region->exclusive_class != cls || v.play_index == note) continue;
            v.volume_env.params.release = 0.0f;
            v.mod_env.params.release = 0.0f;
            envelope_release(v.volume_env, s->output_rate);
            envelope_release(v.mod_env, s->output_rate);
        }
    }
    SynthVoice *const first = s->voices, *const last = s->voices + kSynthVoices;
    for (SynthVoice *v = first; v != last; ++v)
        if (v->preset_index < 0) return v;
    // Every voice sounds: take over the releasing voice furthest into its
    // release, or else the quietest held one (the oldest of equals), never
    // one of this note's own.
    SynthVoice *best = nullptr;
    double best_done = -999999999.0;
    for (SynthVoice *v = first; v != last; ++v) {
        if (v->volume_env.segment != kSegmentRelease || v->play_index == note) continue;
        const double done = release_seconds(v->volume_env.params.release) * s->output_rate - v->volume_env.samples;
        if (done > best_done) {
            best_done = done;
            best = v;
        }
    }
    if (!best) {
        float quietest = 0.0f;
        for (SynthVoice *v = first; v != last; ++v) {
            if (v->play_index == note) continue;
            const float db = held_level_db(*v);
            if (!best || db < quietest || (db == quietest && note - v->play_index > note - best->play_index)) {
                best = v;
                quietest = db;
            }
        }
    }
    if (best) fade_out_copy(s, *best);
    return best;
}

void start_voice(SoundFontSynth *s, SynthVoice &v, int32_t preset, const SoundFontRegion &r, int32_t key,
                 int32_t velocity, uint32_t note) {
    const float rate = s->output_rate;
    const float vel = static_cast<float>(velocity) / 127.0f;
    v = SynthVoice{};
    v.region = &r;
    v.preset_index = preset;
    v.key = key;
    v.velocity = velocity;
    v.play_index = note;
    v.gain = s->global_gain - r.attenuation - (r.velocity_law ? 20.0f * std::log10(1.0f / vel) : 0.0f);
    apply_channel(s, v);
    v.position = r.offset;
    if (r.loop_mode != 0 && r.loop_start < r.loop_end) {
        v.loop_start = r.loop_start;
        v.loop_end = r.loop_end;
    }
    const int32_t vel127 = static_cast<int32_t>(vel * 127.0f);
    envelope_start(v.volume_env, r.volume_env, key, vel127, true, rate);
    envelope_start(v.mod_env, r.mod_env, key, vel127, false, rate);

    set_filter(s, v);

    lfo_start(v.mod_lfo, r.mod_lfo_delay, r.mod_lfo_freq, rate);
    lfo_start(v.vib_lfo, r.vib_lfo_delay, r.vib_lfo_freq, rate);
}

// One voice's frames of a block: linear interpolation, the optional biquad
// and the two pan gains, the gain moving by `slope` a frame (the envelope's
// change over the block, so that a fast fade does not fall in steps).
// Returns the position reached.
template <bool Filter, bool Loop>
double render_frames(SynthVoice &v, const int16_t *smp, float *out, uint32_t count, double step, float gain,
                     float slope) {
    constexpr float kScale = 1.0f / 32767.0f;
    const double end = v.region->end;
    const uint32_t loop_start = v.loop_start;
    const uint32_t loop_end = v.loop_end;
    const double loop_wrap = static_cast<double>(loop_end) + 1.0;
    const double loop_length = static_cast<double>(loop_end - loop_start) + 1.0;
    float gl = gain * v.pan_left;
    float gr = gain * v.pan_right;
    const float sl = slope * v.pan_left;
    const float sr = slope * v.pan_right;
    SynthLowPass &f = v.low_pass;
    double z1 = f.z1, z2 = f.z2;
    double pos = v.position;
    for (uint32_t i = 0; i < count && pos < end; ++i) {
        const uint32_t at = static_cast<uint32_t>(pos);
        const uint32_t next = Loop && at >= loop_end ? loop_start : at + 1;
        const float a = static_cast<float>(pos - at);
        float x = static_cast<float>(smp[at]) * kScale * (1.0f - a) + static_cast<float>(smp[next]) * kScale * a;
        if constexpr (Filter) {
            const double y = x * f.a0 + z1;
            z1 = x * f.a1 + z2 - f.b1 * y;
            z2 = x * f.a0 - f.b2 * y;
            x = static_cast<float>(y);
        }
        out[2 * i] += x * gl;
        out[2 * i + 1] += x * gr;
        gl += sl;
        gr += sr;
        pos += step;
        if (Loop && pos >= loop_wrap) pos -= loop_length;
    }
    if constexpr (Filter) {
        f.z1 = std::fabs(z1) < kFilterFloor ? 0.0 : z1;
        f.z2 = std::fabs(z2) < kFilterFloor ? 0.0 : z2;
    }
    return pos;
}

// The four loops, chosen per block by a direct call (no call through a pointer).
double render_block(SynthVoice &v, const int16_t *smp, float *out, uint32_t count, double step, float gain,
                    float slope) {
    const bool loops = v.loop_start < v.loop_end;
    if (v.low_pass.active)
        return loops ? render_frames<true, true>(v, smp, out, count, step, gain, slope)
                     : render_frames<true, false>(v, smp, out, count, step, gain, slope);
    return loops ? render_frames<false, true>(v, smp, out, count, step, gain, slope)
                 : render_frames<false, false>(v, smp, out, count, step, gain, slope);
}

void render_voice(SoundFontSynth *s, SynthVoice &v, float *buffer, uint32_t frames) {
    const SoundFontRegion &r = *v.region;
    const float rate = s->output_rate;
    // The region's depths with what its modulators add.
    const SynthModulation &m = v.mod;
    const double filter_cutoff = std::clamp(r.filter_cutoff + double{m.cutoff}, 1500.0, 13500.0);
    const double mod_env_to_pitch = r.mod_env_to_pitch + m.mod_env_to_pitch;
    const double mod_env_to_cutoff = r.mod_env_to_cutoff + m.mod_env_to_cutoff;
    const double mod_lfo_to_pitch = r.mod_lfo_to_pitch + m.mod_lfo_to_pitch;
    const double mod_lfo_to_cutoff = r.mod_lfo_to_cutoff + m.mod_lfo_to_cutoff;
    const float mod_lfo_to_volume = static_cast<float>(r.mod_lfo_to_volume) + m.mod_lfo_to_volume;
    const double vib_lfo_to_pitch = r.vib_lfo_to_pitch + m.vib_lfo_to_pitch;
    const bool mod_env_on = mod_env_to_pitch != 0 || mod_env_to_cutoff != 0;
    const bool mod_lfo_on =
        v.mod_lfo.delta != 0.0f && (mod_lfo_to_pitch != 0 || mod_lfo_to_cutoff != 0 || mod_lfo_to_volume != 0);
    const bool vib_lfo_on = v.vib_lfo.delta != 0.0f && vib_lfo_to_pitch != 0;
    const bool dyn_cutoff = mod_lfo_to_cutoff != 0 || mod_env_to_cutoff != 0;
    const bool dyn_pitch = mod_lfo_to_pitch != 0 || vib_lfo_to_pitch != 0 || mod_env_to_pitch != 0;
    const bool dyn_gain = mod_lfo_to_volume != 0;
    const float voice_gain = v.gain - m.attenuation;
    double step = std::exp2(v.pitch_input / 1200.0) * v.pitch_factor;
    float gain = soundfont_db_to_gain(voice_gain);
    const int16_t *smp = s->engine->samples;

    for (uint32_t done = 0; done < frames;) {
        const uint32_t b = std::min(kSynthControlBlock, frames - done);
        if (dyn_cutoff) {
            const double cents =
                filter_cutoff + v.mod_lfo.level * mod_lfo_to_cutoff + v.mod_env.level * mod_env_to_cutoff;
            SynthLowPass &f = v.low_pass;
            if (cents > kCutoffOpen) {
                f.active = false;
            } else {
                const double fc = std::exp2(cents / 1200.0) * kCentsBase / rate;
                f.active = fc < 0.499;
                if (f.active) lowpass_coefficients(f, fc);
            }
        }
        if (dyn_pitch)
            step = std::exp2((v.pitch_input + v.mod_lfo.level * mod_lfo_to_pitch + v.vib_lfo.level * vib_lfo_to_pitch +
                              v.mod_env.level * mod_env_to_pitch) /
                             1200.0) *
                   v.pitch_factor;
        if (dyn_gain) gain = soundfont_db_to_gain(voice_gain + v.mod_lfo.level * mod_lfo_to_volume * 0.1f);
        const float block_gain = gain * v.volume_env.level;

        envelope_step(v.volume_env, b, rate);
        const float slope = (gain * v.volume_env.level - block_gain) / static_cast<float>(b);
        if (mod_env_on) envelope_step(v.mod_env, b, rate);
        if (mod_lfo_on) lfo_step(v.mod_lfo, b);
        if (vib_lfo_on) lfo_step(v.vib_lfo, b);

        v.position = render_block(v, smp, buffer + 2 * size_t{done}, b, step, block_gain, slope);
        done += b;
        if (v.position >= r.end || v.volume_env.segment == kSegmentDone) {
            v.preset_index = -1;
            return;
        }
    }
}

} // namespace

int32_t soundfont_time_samples(double seconds, double rate) {
    const double n = seconds * rate;
    if (!(n < static_cast<double>(kSynthMaxSamples))) return kSynthMaxSamples;
    return n > 0.0 ? static_cast<int32_t>(n) : 0;
}

float soundfont_db_to_gain(float db) {
    return db > -100.0f ? std::pow(10.0f, db * 0.05f) : 0.0f;
}

int16_t soundfont_float_to_int16(float x) {
    if (x < -1.0000457f) return -32768;
    if (x > 1.0000151f) return 32767;
    return static_cast<int16_t>(static_cast<int32_t>(x * 32767.5f));
}

float soundfont_output_level(float mix) {
    const float x = mix * kSynthMixGain;
    const float size = std::fabs(x);
    if (!(size > kSynthKnee)) return x;
    constexpr float room = kSynthCeiling - kSynthKnee;
    return std::copysign(kSynthKnee + room * std::tanh((size - kSynthKnee) / room), x);
}

void soundfont_voice_set_pan(SynthVoice *v, float p) {
    if (p <= -0.5f) {
        v->pan_left = 1.0f;
        v->pan_right = 0.0f;
    } else if (p >= 0.5f) {
        v->pan_left = 0.0f;
        v->pan_right = 1.0f;
    } else {
        v->pan_left = std::sqrt(0.5f - p);
        v->pan_right = std::sqrt(p + 0.5f);
    }
}

void soundfont_voice_set_pitch(const SoundFontSynth *s, SynthVoice *v, float shift) {
    // Transpose and tune move the pitch whatever the key tracking, so a drum
    // zone that does not track the key still plays at its tuned pitch.
    const SoundFontRegion &r = *v->region;
    const double k = r.key_centre;
    v->pitch_input =
        (shift + k + r.key_tracking / 100.0 * (v->key - k) + r.transpose + r.tune / 100.0) * 100.0 + v->mod.pitch;
    v->pitch_factor = r.sample_rate / (static_cast<double>(s->output_rate) * std::exp2(k * 100.0 / 1200.0));
}

void soundfont_envelope_next(SynthEnvelope *e, uint8_t segment, float rate) {
    const SoundFontEnvelope &p = e->params;
    const bool volume = (e->flags & kEnvelopeVolume) != 0;
    const auto enter = [&](uint8_t seg, float level, float slope, bool exponential, int32_t samples) {
        e->segment = seg;
        e->level = level;
        e->slope = slope;
        e->flags = static_cast<uint8_t>((e->flags & kEnvelopeVolume) | (exponential ? kEnvelopeExponential : 0));
        e->samples = samples;
    };
    int32_t n;
    switch (segment) {
    case kSegmentNone:
        if ((n = soundfont_time_samples(p.delay, rate)) > 0) return enter(kSegmentDelay, 0.0f, 0.0f, false, n);
        [[fallthrough]];
    case kSegmentDelay:
        // The modulation envelope's attack does not follow the velocity: a
        // preset that plays one sample in two voices with opposite pitch
        // sweeps (TimGM6mb's strings) would shift their phases against each
        // other from one velocity to the next, and partly cancel.
        if ((n = soundfont_time_samples(p.attack, rate)) > 0)
            return enter(kSegmentAttack, 0.0f, 1.0f / static_cast<float>(n), false, n);
        [[fallthrough]];
    case kSegmentAttack:
        if ((n = soundfont_time_samples(p.hold, rate)) > 0) return enter(kSegmentHold, 1.0f, 0.0f, false, n);
        [[fallthrough]];
    case kSegmentHold:
        if ((n = soundfont_time_samples(p.decay, rate)) > 0) {
            if (volume) {
                const double fall = kEnvelopeFall / n;
                const int32_t length = p.sustain > 0.0f ? soundfont_time_samples(std::log(p.sustain) / fall, 1.0) : n;
                return enter(kSegmentDecay, 1.0f, static_cast<float>(std::exp(fall)), true, length);
            }
            return enter(kSegmentDecay, 1.0f, -1.0f / static_cast<float>(n), false,
                         soundfont_time_samples(p.decay * (1.0 - p.sustain), rate));
        }
        [[fallthrough]];
    case kSegmentDecay: return enter(kSegmentSustain, p.sustain, 0.0f, false, kSynthMaxSamples);
    case kSegmentSustain: return envelope_release(*e, rate); // from the level it has reached
    default: return enter(kSegmentDone, 0.0f, 0.0f, false, 0x7FFFFFF);
    }
}

void soundfont_voice_release(SoundFontSynth *s, SynthVoice *v) {
    envelope_release(v->volume_env, s->output_rate);
    envelope_release(v->mod_env, s->output_rate);
    // Loop until release: the voice now plays on to the sample's end.
    if (v->region->loop_mode == 2) v->loop_end = v->loop_start;
}

void soundfont_voice_repin(SoundFontSynth *s) {
    uint32_t offsets[kSynthVoiceSlots];
    uint32_t count = 0;
    for (const SynthVoice &v : s->voices)
        if (v.preset_index >= 0) offsets[count++] = v.region->offset;
    soundfont_cache_repin(s->pins, offsets, count);
}

void soundfont_voice_cut(SoundFontSynth *s, SynthVoice *v) {
    v->volume_env.params.release = kCutFade;
    v->mod_env.params.release = kCutFade;
    envelope_release(v->volume_env, s->output_rate);
    envelope_release(v->mod_env, s->output_rate);
}

void soundfont_voice_key_up(SoundFontSynth *s, SynthVoice *v) {
    if ((s->channels[v->channel].data_entry & kSustainPedal) || v->sostenuto)
        v->sustained = 1;
    else
        soundfont_voice_release(s, v);
}

void soundfont_synth_note_off(SoundFontSynth *s, int32_t channel, int32_t key) {
    for (SynthVoice &v : s->voices) {
        if (v.preset_index < 0 || v.channel != channel || v.key != key) continue;
        if (v.volume_env.segment >= kSegmentRelease || v.sustained) continue;
        soundfont_voice_key_up(s, &v);
    }
}

void soundfont_synth_note_on(SoundFontSynth *s, int32_t channel, int32_t key, int32_t velocity) {
    if (channel < 0 || channel >= kSynthChannels) return;
    soundfont_synth_note_off(s, channel, key);
    if (velocity == 0) return;
    const int32_t preset = s->channels[channel].preset_index;
    if (!(s->enabled >> channel & 1) || preset >= s->engine->preset_count) return;
    s->active_channel = channel;
    const uint32_t note = s->play_counter++;
    const SoundFontPreset &p = s->engine->presets[preset];
    for (int32_t i = 0; i < p.region_count; ++i) {
        const SoundFontRegion &r = p.regions[i];
        if (key < r.low_key || key > r.high_key || velocity < r.low_velocity || velocity > r.high_velocity) continue;
        if (s->fetch && !s->fetch(s->pins, &r)) {
            soundfont_voice_repin(s); // when a sample does not fit
            if (!s->fetch(s->pins, &r)) continue;
        }
        SynthVoice *v = choose_voice(s, preset, r.exclusive_class, note);
        if (v) start_voice(s, *v, preset, r, key, velocity, note);
    }
    if (velocity < 127) { // the second half of the velocity law (concave, 96 dB)
        const float boost = 20.0f * std::log10(static_cast<float>(velocity) / 127.0f);
        for (SynthVoice &v : s->voices)
            if (v.preset_index >= 0 && v.play_index == note && v.region->velocity_law) v.gain += boost;
    }
    for (SynthVoice &v : s->voices)
        if (v.preset_index >= 0 && v.play_index == note) v.gain -= 3.0f * v.region->attenuation;
}

void soundfont_voice_stream(SoundFontSynth *s, uint32_t frames) {
    uint32_t offsets[kSynthVoiceSlots], needed[kSynthVoiceSlots];
    uint32_t count = 0;
    for (const SynthVoice &v : s->voices) {
        if (v.preset_index < 0) continue;
        const SoundFontRegion &r = *v.region;
        // The furthest the voice can read in `frames`: its pitch with every
        // modulation at full swing upwards (the region's depths with what
        // its modulators add, such as the wheel's and pressure's vibrato),
        // and the interpolation's next sample.
        const SynthModulation &m = v.mod;
        const double cents = v.pitch_input + std::fabs(r.mod_lfo_to_pitch + double{m.mod_lfo_to_pitch}) +
                             std::fabs(r.vib_lfo_to_pitch + double{m.vib_lfo_to_pitch}) +
                             std::fabs(r.mod_env_to_pitch + double{m.mod_env_to_pitch});
        double reach = v.position + std::exp2(cents / 1200.0) * v.pitch_factor * frames + 2.0;
        if (v.loop_start < v.loop_end) reach = std::min(reach, static_cast<double>(v.loop_end) + 2.0);
        reach = std::min(reach, static_cast<double>(r.end) + 1.0);
        offsets[count] = r.offset;
        needed[count++] = reach > 0 ? static_cast<uint32_t>(reach) : 0;
    }
    soundfont_cache_stream(s->pins, offsets, needed, count, frames);
}

void soundfont_voice_modulate(SoundFontSynth *s, SynthVoice *v) {
    modulate(s, *v);
    soundfont_voice_set_pitch(s, v, soundfont_channel_pitch_shift(s, v->channel));
    soundfont_voice_set_pan(v, v->region->pan + s->channels[v->channel].pan_offset + v->mod.pan);
    const SoundFontRegion &r = *v->region;
    if (r.mod_lfo_to_cutoff == 0 && r.mod_env_to_cutoff == 0 && v->mod.mod_lfo_to_cutoff == 0 &&
        v->mod.mod_env_to_cutoff == 0)
        set_filter(s, *v); // the filter's state carries on

}

void soundfont_channel_modulate(SoundFontSynth *s, int32_t channel) {
    for (SynthVoice &v : s->voices)
        if (v.preset_index >= 0 && v.channel == channel && v.region->modulator_count) soundfont_voice_modulate(s, &v);
}

void soundfont_voice_render(SoundFontSynth *s, float *buffer, uint32_t frames) {
    for (SynthVoice &v : s->voices)
        if (v.preset_index >= 0) render_voice(s, v, buffer, frames);
}

void soundfont_synth_render(SoundFontSynth *synth, int16_t *dest, uint32_t frames, int mix) {
    if (frames == 0 || !dest) return;
    if (!synth) {
        if (!mix) std::fill_n(dest, 2 * size_t{frames}, int16_t{0});
        return;
    }
    if (synth->pins && synth->pins->cache->streaming.load(std::memory_order_relaxed))
        soundfont_voice_stream(synth, frames);
    float block[2 * kSynthRenderBlock];
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(kSynthRenderBlock, frames - done);
        std::fill_n(block, 2 * n, 0.0f);
        soundfont_voice_render(synth, block, n);
        int16_t *out = dest + 2 * size_t{done};
        for (uint32_t i = 0; i < 2 * n; ++i) {
            const int16_t x = soundfont_float_to_int16(soundfont_output_level(block[i]));
            out[i] = mix ? static_cast<int16_t>(std::clamp(out[i] + x, -32768, 32767)) : x;
        }
        done += n;
    }
}

uint32_t soundfont_synth_active_voices(const SoundFontSynth *synth) {
    if (!synth) return 0;
    uint32_t n = 0;
    for (const SynthVoice &v : synth->voices)
        n += v.preset_index >= 0;
    return n;
}
