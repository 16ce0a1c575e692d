// The SoundFont synthesiser: creation, reset, the 16 channels and every MIDI
// message the session's byte parser hands over.
#include "midi/soundfont_synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "midi/soundfont_file.h"

namespace {

// Voices a control change or pitch change reaches: sounding on the channel.
template <typename F> void for_channel_voices(SoundFontSynth *s, int32_t channel, F &&f) {
    // The walk covers the fade slots too, so a voice on its way out still follows its channel.
    // Free slots, marked by a preset_index of -1, have to be skipped because the callbacks may
    // read the voice's region.
    for (SynthVoice &v : s->voices)
        if (v.preset_index >= 0 && v.channel == channel) f(v);
}

float volume_gain(const SynthChannel &c);

// Clearing the whole struct also drops both pedal bits, the tuning and the modulators' controller
// values; what follows sets the fields whose neutral value is not zero. The gain comes last
// because it is computed from volume and expression. Whether the channel can play is left to the
// program change in setup_channels.
void reset_channel(SynthChannel &c, int32_t index) {
    c = SynthChannel{};
    c.bank = index == kSynthDrumChannel ? 128 : 0;
    c.pitch_wheel = 8192;
    c.pan = 8192;
    c.volume = kSynthDefaultVolume << 7;
    c.expression = 16383;
    c.rpn = kRpnNone;
    c.pitch_range = 2.0f;
    c.controllers[7] = kSynthDefaultVolume;
    c.controllers[10] = 64;
    c.controllers[11] = 127;
    c.gain = volume_gain(c); // voices fading out of a reset keep theirs
}

// Each voice carries the channel gain inside its own gain, added at the note-on, so a change is
// passed on as a difference. That works only while c.gain equals what the voices have already
// received, so volume changes for sounding notes must go through here.
void set_channel_gain(SoundFontSynth *s, int32_t channel, float gain) {
    SynthChannel &c = s->channels[channel];
    if (gain == c.gain) return;
    const float change = gain - c.gain;
    for_channel_voices(s, channel, [&](SynthVoice &v) { v.gain += change; });
    c.gain = gain;
}

// (volume x expression)^2 in decibels; silence at -100 dB.
float volume_gain(const SynthChannel &c) {
    // At the default volume, 100 << 7 = 12800, with full expression, vol is about 0.781, x about
    // 0.610 and the result about -4.3 dB.
    const float vol = static_cast<float>(c.volume) / 16383.0f;
    const float expr = static_cast<float>(c.expression) / 16383.0f;
    const float x = (vol * expr) * (vol * expr);
    // The floor also keeps log10 away from zero. Minus infinity would enter the voices' gains
    // through set_channel_gain, and no later difference could bring them back.
    return x <= 0.00001f ? -100.0f : 20.0f * std::log10(x);
}

void apply_volume(SoundFontSynth *s, int32_t channel) {
    set_channel_gain(s, channel, volume_gain(s->channels[channel]));
}

void apply_pan(SoundFontSynth *s, int32_t channel) {
    SynthChannel &c = s->channels[channel];
    // Maps 0 to -0.5 and 16383 to 0.5. Unlike the gain, the pan of each voice is then rebuilt from
    // its region, channel and modulator parts, so nothing accumulates.
    c.pan_offset = static_cast<float>(c.pan) / 16383.0f - 0.5f;
    for_channel_voices(s, channel,
                       [&](SynthVoice &v) { soundfont_voice_set_pan(&v, v.region->pan + c.pan_offset + v.mod.pan); });
}

float pitch_shift(const SynthChannel &c) {
    // 8192 / 16383 is slightly more than one half, so the formula below would leave a centred
    // wheel a trace sharp. This exit makes the centre exact.
    if (c.pitch_wheel == 8192) return c.tuning;
    // With a range of 2 semitones, wheel 0 gives -2, wheel 16383 gives +2, and the tuning is added
    // to either.
    return static_cast<float>(c.pitch_wheel) / 16383.0f * c.pitch_range * 2.0f - c.pitch_range + c.tuning;
}

void repitch(SoundFontSynth *s, int32_t channel) {
    const float shift = pitch_shift(s->channels[channel]);
    for_channel_voices(s, channel, [&](SynthVoice &v) { soundfont_voice_set_pitch(s, &v, shift); });
}

void set_pitch_range(SoundFontSynth *s, int32_t channel, float range) {
    SynthChannel &c = s->channels[channel];
    if (c.pitch_range == range) return;
    c.pitch_range = range;
    // A centred wheel contributes nothing whatever the range, so sounding voices need a new pitch
    // only when the wheel is off centre.
    if (c.pitch_wheel != 8192) repitch(s, channel);
}

// Coarse (RPN 2) and fine (RPN 1) tuning are kept apart: a data entry
// rewrites one of them only, even when the fine part lies below zero.
void set_tuning(SoundFontSynth *s, int32_t channel, float coarse, float fine) {
    SynthChannel &c = s->channels[channel];
    c.coarse_tuning = coarse;
    c.fine_tuning = fine;
    // The parts are stored before this test because they can change while their sum does not. With
    // coarse 2 and fine -0.5 the tuning is 1.5; a coarse entry of 3 then gives 2.5, the fine part
    // intact.
    if (c.tuning == coarse + fine) return;
    c.tuning = coarse + fine;
    repitch(s, channel);
}

// Voices that have not yet begun their release.
bool held(const SynthVoice &v) {
    return v.volume_env.segment < kSegmentRelease;
}

// The notes whose keys went up while a pedal held them, that no pedal holds now.
void release_sustained(SoundFontSynth *s, int32_t channel) {
    // Callers clear their pedal's bit or flags first; otherwise the notes would still look held
    // here.
    const bool sustain = (s->channels[channel].data_entry & kSustainPedal) != 0;
    for_channel_voices(s, channel, [&](SynthVoice &v) {
        // A note whose key is still down has sustained at 0 and keeps sounding. The release is
        // direct, since the pedals have just been checked.
        if (held(v) && v.sustained && !sustain && !v.sostenuto) soundfont_voice_release(s, &v);
    });
}

// The sostenuto pedal goes down (it catches the notes whose keys are down)
// or up (it lets go of them).
void set_sostenuto(SoundFontSynth *s, int32_t channel, bool down) {
    SynthChannel &c = s->channels[channel];
    // Controllers may repeat a pedal value. Without this exit a second "down" would also catch
    // notes struck after the pedal was pressed.
    if (down == ((c.data_entry & kSostenutoPedal) != 0)) return;
    if (down) {
        c.data_entry |= kSostenutoPedal;
        for_channel_voices(s, channel, [&](SynthVoice &v) { v.sostenuto = held(v) && !v.sustained; });
    } else {
        c.data_entry &= ~kSostenutoPedal;
        for_channel_voices(s, channel, [&](SynthVoice &v) { v.sostenuto = 0; });
        // Notes the sustain pedal still holds stay on, as release_sustained checks it as well.
        release_sustained(s, channel);
    }
}

void set_sustain(SoundFontSynth *s, int32_t channel, bool down) {
    SynthChannel &c = s->channels[channel];
    if (down == ((c.data_entry & kSustainPedal) != 0)) return;
    if (down) {
        c.data_entry |= kSustainPedal;
    } else {
        c.data_entry &= ~kSustainPedal;
        release_sustained(s, channel);
    }
}

// The registered parameter the data entry just changed.
void rpn_action(SoundFontSynth *s, int32_t channel, int32_t controller, int32_t value) {
    SynthChannel &c = s->channels[channel];
    // Masks off the two pedal flags that share this word with the 14-bit value.
    const int32_t d = c.data_entry & 0x3FFF;
    switch (c.rpn) {
    case 0: // pitch bend range: semitones in the MSB, cents in the LSB
        // MSB 2 and LSB 50 give 2.5 semitones.
        set_pitch_range(s, channel, static_cast<float>(d & 0x7F) * 0.01f + static_cast<float>((d >> 7) & 0x7F));
        break;
    case 1: // fine tuning: +/- one semitone around the coarse tuning
        // 8192 means no detuning; MSB 96 with LSB 0 is 12288, which gives +0.5 semitone.
        set_tuning(s, channel, c.coarse_tuning, static_cast<float>(d - 8192) / 8192.0f);
        break;
    case 2: // coarse tuning, whole semitones from the MSB alone
        // 64 means no transposition and 76 means 12 semitones up. An LSB entry (controller 38)
        // changes nothing here.
        if (controller == 6) set_tuning(s, channel, static_cast<float>(value - 64), c.fine_tuning);
        break;
    default: break;
    }
}

// The first match in table order wins, and index is written only on success, so callers can chain
// several searches with || and keep the one that hit.
bool find_preset(const SynthEngine *e, int32_t program, int32_t bank, uint16_t &index) {
    for (int32_t i = 0; i < e->preset_count; ++i)
        if (e->presets[i].preset == program && e->presets[i].bank == bank) {
            index = static_cast<uint16_t>(i);
            return true;
        }
    return false;
}

// Channel set-up at creation and reset: defaults, a program change to
// program 0 (which decides the enabled bit) and the default bend range.
void setup_channels(SoundFontSynth *s) {
    s->enabled = 0;
    for (int32_t ch = kSynthChannels - 1; ch >= 0; --ch) {
        reset_channel(s->channels[ch], ch);
        // Must follow reset_channel, whose bank the search reads, and needs s->engine in place.
        soundfont_synth_program_change(s, ch, 0);
        set_pitch_range(s, ch, 2.0f);
    }
}

// Also undoes a creation that failed after the engine was made. The pin set was created against
// the engine, so it is unpinned and freed before the engine goes.
void engine_destroy(SoundFontSynth *s) {
    if (s->pins) {
        soundfont_cache_unpin(s->pins);
        s->fetch = nullptr;
        soundfont_pin_set_free(s->pins);
        s->pins = nullptr;
    }
    soundfont_free_parse(s->engine);
    s->engine = nullptr;
}

// The caller guarantees at least 6 bytes, so m[4] can be read at once; the longer forms check n
// before reading further. The device byte m[2] is not compared.
bool is_reset_exclusive(const uint8_t *m, uint32_t n) {
    if (m[1] == 0x7E) return m[3] == 0x09 && m[4] >= 0x01 && m[4] <= 0x03; // GM On/Off, GM2 On
    if (m[1] == 0x43)                                                        // XG System On
        return n >= 9 && m[3] == 0x4C && m[4] == 0x00 && m[5] == 0x00 && m[6] == 0x7E && m[7] == 0x00;
    if (m[1] == 0x41) // GS Reset; the checksum is not checked
        return n >= 11 && m[3] == 0x42 && m[4] == 0x12 && m[5] == 0x40 && m[6] == 0x00 && m[7] == 0x7F &&
               m[8] == 0x00;
    return false;
}

} // namespace

SoundFontSynth *soundfont_synth_create(SoundFontFile *font, uint32_t sample_rate, SoundFontStatus *status,
                                       float gain) {
    SoundFontStatus ignored;
    if (!status) status = &ignored;
    if (!font || !font->bank || !font->bank->engine || sample_rate < kSynthRateMin || sample_rate > kSynthRateMax) {
        *status = kSoundFontInvalidArgument;
        return nullptr;
    }
    auto *s = new (std::nothrow) SoundFontSynth{};
    if (!s) {
        *status = kSoundFontNoMemory;
        return nullptr;
    }
    SynthEngine *tmpl = font->bank->engine;
    if (!tmpl->shared_count) {
        // The count starts at 1 for the font's own template, so the first synthesiser raises it to
        // 2. It stays with the template even if creation fails later.
        tmpl->shared_count = new (std::nothrow) std::atomic<int32_t>(1);
        if (!tmpl->shared_count) {
            delete s;
            *status = kSoundFontNoMemory;
            return nullptr;
        }
    }
    s->engine = new (std::nothrow) SynthEngine{tmpl->presets,       tmpl->preset_count,  tmpl->samples,
                                                tmpl->sample_count, tmpl->owned_samples, tmpl->shared_count,
                                                tmpl->modulators,   tmpl->modulator_count};
    if (!s->engine) {
        delete s;
        *status = kSoundFontNoMemory;
        return nullptr;
    }
    // Raised only once the copy exists, so the failures above need only delete s. Later ones go
    // through engine_destroy.
    tmpl->shared_count->fetch_add(1);
    if (font->bank->cache) {
        s->pins = soundfont_pin_set_create(font->bank->cache, s->engine);
        if (!s->pins) {
            engine_destroy(s);
            delete s;
            *status = kSoundFontNoMemory;
            return nullptr;
        }
        // Set only once the pin set exists, because the note-on passes s->pins to the hook. A null
        // hook means the samples need no fetching.
        s->fetch = soundfont_cache_fetch;
    }
    s->output_rate = static_cast<float>(sample_rate);
    s->global_gain = gain;
    // Value initialisation leaves 0, which would read as a sounding voice with a null region, so
    // every slot is marked free before anything walks the table.
    for (SynthVoice &v : s->voices)
        v.preset_index = -1;
    setup_channels(s);
    s->rate = static_cast<int32_t>(sample_rate);
    s->font = font;
    // Taken last, so no error path above has to give it back; soundfont_synth_destroy does.
    soundfont_add_reference(font);
    *status = kSoundFontOk;
    return s;
}

void soundfont_synth_destroy(SoundFontSynth *synth) {
    if (!synth) return;
    // Goes before the font reference is dropped, since the engine and the pins use the font's
    // tables and cache.
    engine_destroy(synth);
    soundfont_release(synth->font);
    delete synth;
}

void soundfont_synth_reset(SoundFontSynth *synth) {
    if (!synth) return;
    // The sounding voices fade out on the samples they hold; every other
    // sample is let go.
    for (SynthVoice &v : synth->voices)
        if (v.preset_index >= 0) soundfont_voice_cut(synth, &v);
    // Voices that were just cut still occupy their slots, so their samples stay pinned until the
    // fade is over.
    if (synth->pins) soundfont_voice_repin(synth);
    setup_channels(synth);
}

int32_t soundfont_synth_midi(SoundFontSynth *synth, const uint8_t *m, uint32_t n) {
    if (!synth || !m || n == 0 || m[0] < 0x80) return -1;
    if (m[0] == 0xFF) {
        soundfont_synth_reset(synth);
        return 1;
    }
    if (m[0] == 0xF0) {
        // The length test comes first, as is_reset_exclusive indexes the message without checking
        // the shortest form.
        if (n < 6 || m[n - 1] != 0xF7 || !is_reset_exclusive(m, n)) return 0;
        soundfont_synth_reset(synth);
        return 1;
    }
    if (m[0] > 0xF0) return 0;
    const int32_t kind = m[0] & 0xF0;
    const int32_t channel = m[0] & 0x0F;
    const uint32_t need = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    if (n < need) return -1;
    const int32_t d1 = m[1] & 0x7F;
    const int32_t d2 = need == 3 ? m[2] & 0x7F : 0;
    switch (kind) {
    case 0x80: soundfont_synth_note_off(synth, channel, d1); return 1;
    case 0x90: soundfont_synth_note_on(synth, channel, d1, d2); return 1;
    case 0xB0: soundfont_synth_control_change(synth, channel, d1, d2); return 1;
    case 0xC0: soundfont_synth_program_change(synth, channel, d1); return 1;
    // Data bytes 0 and 64 make 64 << 7 = 8192, the centre.
    case 0xE0: soundfont_synth_pitch_bend(synth, channel, d2 << 7 | d1); return 1;
    case 0xD0: // channel pressure: only modulators use it
        synth->channels[channel].pressure = static_cast<uint8_t>(d1);
        soundfont_channel_modulate(synth, channel);
        return 1;
    default: return 0; // key pressure
    }
}

void soundfont_synth_control_change(SoundFontSynth *s, int32_t channel, int32_t controller, int32_t value) {
    if (channel < 0 || channel >= kSynthChannels) return;
    SynthChannel &c = s->channels[channel];
    value &= 0x7F;
    controller &= 0x7F;
    // Stored for every controller, even those the switch ignores, because a modulator may read it
    // in the call at the end.
    c.controllers[controller] = static_cast<uint8_t>(value);
    // The MSB controller sets bits 7-13 of a 14-bit word, its LSB partner (32 higher) bits 0-6.
    const auto set_part = [&](uint16_t &word) {
        // With volume at 12800, controller 39 at 5 gives 12805, and controller 7 at 64 then gives
        // 8197. Both masks leave bits 14 and 15 alone, which hold the pedals when the word is
        // data_entry.
        word = controller >= 32 ? static_cast<uint16_t>((word & ~0x7F) | value)
                                : static_cast<uint16_t>((word & ~0x3F80) | value << 7);
    };
    switch (controller) {
    // Only stored: the bank takes effect at the next program change. On the drum channel, bank 8
    // becomes 136.
    case 0: c.bank = static_cast<uint16_t>(value + (channel == kSynthDrumChannel ? 128 : 0)); break;
    case 6:
    case 38:
        set_part(c.data_entry);
        rpn_action(s, channel, controller, value);
        break;
    case 7:
    case 39: set_part(c.volume), apply_volume(s, channel); break;
    case 11:
    case 43: set_part(c.expression), apply_volume(s, channel); break;
    case 10:
    case 42: set_part(c.pan), apply_pan(s, channel); break;
    case 64: set_sustain(s, channel, value >= 64); break;
    case 66: set_sostenuto(s, channel, value >= 64); break;
    case 98:
    // With no parameter selected, later data entries reach the default case of rpn_action and
    // change nothing.
    case 99: c.rpn = kRpnNone; break;
    // An unselected half counts as 0, so 101 = 0 and 100 = 2 select coarse tuning. 127 in both
    // gives 16383, which matches no case.
    case 100: c.rpn = static_cast<uint16_t>((c.rpn == kRpnNone ? 0 : c.rpn & 0x3F80) | value); break;
    case 101: c.rpn = static_cast<uint16_t>((c.rpn == kRpnNone ? 0 : c.rpn & 0x7F) | value << 7); break;
    case 120: // all sound off
        for_channel_voices(s, channel, [&](SynthVoice &v) { soundfont_voice_cut(s, &v); });
        break;
    case 121: {
        c.expression = 16383;
        c.rpn = kRpnNone;
        // Clears the value bits only. The pedal bits must survive until the calls below, which
        // compare against them and would otherwise return without releasing the held notes.
        c.data_entry &= ~0x3FFF;
        apply_volume(s, channel);
        set_tuning(s, channel, 0.0f, 0.0f);
        soundfont_synth_pitch_bend(s, channel, 8192);
        set_sustain(s, channel, false);
        set_sostenuto(s, channel, false);
        break;
    }
    case 123:   // all notes off
    case 124:   // omni off
    case 125:   // omni on
    case 126:   // mono on
    case 127: { // poly on: each mode message ends the notes as all notes off does
        for_channel_voices(s, channel, [&](SynthVoice &v) {
            // Going through the key-up lets a pedal go on holding the notes; those already marked
            // sustained have had theirs.
            if (held(v) && !v.sustained) soundfont_voice_key_up(s, &v);
        });
        break;
    }
    default: break;
    }
    soundfont_channel_modulate(s, channel);
}

void soundfont_synth_program_change(SoundFontSynth *s, int32_t channel, int32_t program) {
    if (channel < 0 || channel >= kSynthChannels) return;
    SynthChannel &c = s->channels[channel];
    const SynthEngine *e = s->engine;
    const bool drums = channel == kSynthDrumChannel;
    const int32_t b = c.bank;
    const int32_t d = drums ? 128 : 0;
    uint16_t index = 0;
    // Tries the channel's own bank, then the same program in the default bank, then program 0
    // there.
    bool found = find_preset(e, program, b, index) || find_preset(e, program, d, index) || find_preset(e, 0, d, index);
    if (!found && drums) {
        // Removes the 128 added to drum banks: 136 tries bank 8. Zero is skipped, being the
        // default bank already searched.
        if (b & 0x7F) found = find_preset(e, program, b & 0x7F, index) || find_preset(e, 0, b & 0x7F, index);
        if (!found) found = find_preset(e, program, 127, index) || find_preset(e, 0, 127, index);
    }
    // Takes the nearest program in bank 0, the lower one first: for 40 the order is 39, 41, 38, 42
    // and so on.
    for (int32_t k = 1; !found && !drums && k < 128; ++k)
        found = (program - k >= 0 && find_preset(e, program - k, 0, index)) ||
                (program + k < 128 && find_preset(e, program + k, 0, index));
    if (found) {
        c.preset_index = index;
        s->enabled = static_cast<uint16_t>(s->enabled | 1u << channel);
    } else {
        // preset_index keeps its old value here; the cleared bit is what makes the note-on ignore
        // the channel.
        s->enabled = static_cast<uint16_t>(s->enabled & ~(1u << channel));
    }
}

void soundfont_synth_pitch_bend(SoundFontSynth *s, int32_t channel, int32_t value) {
    if (channel < 0 || channel >= kSynthChannels) return;
    SynthChannel &c = s->channels[channel];
    if (c.pitch_wheel == value) return;
    c.pitch_wheel = static_cast<uint16_t>(value);
    // Reaches every voice on the channel, while the modulator pass after it touches only voices
    // whose region has modulators.
    repitch(s, channel);
    soundfont_channel_modulate(s, channel);
}

// New notes take their starting pitch from here, so they begin at the current bend and tuning. The
// channel is not range-checked.
float soundfont_channel_pitch_shift(const SoundFontSynth *s, int32_t channel) {
    return pitch_shift(s->channels[channel]);
}
