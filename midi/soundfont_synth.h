#pragma once
// The SoundFont synthesiser: 16 MIDI channels and 256 voices playing the
// presets of one font at one output rate. Every call is made under the
// session's synth_mutex; the synthesiser itself locks nothing but the sample
// cache of a compressed font.
#include <cstdint>

#include "midi/soundfont.h"
#include "midi/soundfont_cache.h"
#include "midi/soundfont_parse.h"

inline constexpr int32_t kSynthVoices = 256;
// Voices taken over for a new note when all kSynthVoices sound fade out in
// these extra slots within a few milliseconds, so that they do not click;
// the table holds both.
inline constexpr int32_t kSynthFadeVoices = 16;
inline constexpr int32_t kSynthVoiceSlots = kSynthVoices + kSynthFadeVoices;
inline constexpr int32_t kSynthChannels = 16;
inline constexpr int32_t kSynthDrumChannel = 9;
inline constexpr int32_t kSynthRateMin = 8000;
inline constexpr int32_t kSynthRateMax = 192000;
// Effects (cutoff, pitch, LFO gain, envelope and LFO steps) move once per block.
inline constexpr uint32_t kSynthControlBlock = 64;
// Frames converted to 16 bits at a time, from a float block on the stack.
inline constexpr uint32_t kSynthRenderBlock = 256;
// The mix's scale: a voice at full velocity can reach full scale on its own,
// so a few dozen of them would clip. This sets dense General MIDI music
// about as loud as other SoundFont players at their default gain.
inline constexpr float kSynthMixGain = 0.2f;
// Past this level the mix bends smoothly towards kSynthCeiling instead of
// clipping; below it the output is the scaled mix unchanged.
inline constexpr float kSynthKnee = 0.7f;
// Just under full scale: even a limited peak never reaches 32767.
inline constexpr float kSynthCeiling = 32766.0f / 32767.5f;
// The longest count of samples a time becomes.
inline constexpr int32_t kSynthMaxSamples = 0x7FFFFFFF;

enum SynthSegment : uint8_t {
    kSegmentNone,
    kSegmentDelay,
    kSegmentAttack,
    kSegmentHold,
    kSegmentDecay,
    kSegmentSustain,
    kSegmentRelease,
    kSegmentDone,
};
inline constexpr uint8_t kEnvelopeExponential = 1;
inline constexpr uint8_t kEnvelopeVolume = 2;

struct SynthEnvelope {
    uint8_t segment;
    uint8_t flags;     // kEnvelopeExponential, kEnvelopeVolume
    uint16_t velocity; // of the note, for the modulation envelope's attack
    float level;
    float slope; // a factor per sample (exponential) or a step per sample (linear)
    int32_t samples; // until the next segment
    SoundFontEnvelope params; // seconds; hold and decay already scaled by the key
};

struct SynthLowPass {
    double inverse_q;
    double a0, a1, b1, b2;
    double z1, z2;
    bool active;
};

struct SynthLfo {
    int32_t delay; // samples until it starts
    float level;   // -1..1
    float delta;   // per sample
};

// What a voice's modulators add to its region's settings, in the region's
// units (attenuation in dB, pan in -0.5..0.5, the rest in cents or
// centibels as the generators).
struct SynthModulation {
    float attenuation;
    float cutoff;
    float q;
    float pan;
    float pitch;
    float mod_lfo_to_pitch;
    float vib_lfo_to_pitch;
    float mod_env_to_pitch;
    float mod_lfo_to_cutoff;
    float mod_env_to_cutoff;
    float mod_lfo_to_volume;
};

struct SynthVoice {
    int32_t preset_index; // -1: free
    int32_t key;
    int32_t channel;
    int32_t sustained; // the note-off came while a pedal held the note
    int32_t sostenuto; // sounding when the sostenuto pedal went down: held by it
    int32_t velocity;
    const SoundFontRegion *region;
    SynthModulation mod;
    double pitch_input;  // cents
    double pitch_factor; // sample rate over output rate, over the key centre's pitch
    double position;     // samples into the sample array
    float gain;          // dB
    float pan_left;
    float pan_right;
    uint32_t play_index; // the note that started it
    uint32_t loop_start;
    uint32_t loop_end; // equal to loop_start: no loop
    SynthEnvelope volume_env;
    SynthEnvelope mod_env;
    SynthLowPass low_pass;
    SynthLfo mod_lfo;
    SynthLfo vib_lfo;
};

struct SynthChannel {
    uint16_t preset_index;
    uint16_t bank;
    uint16_t pitch_wheel; // 14 bits
    uint16_t pan;         // 14 bits
    uint16_t volume;      // 14 bits
    uint16_t expression;  // 14 bits
    uint16_t rpn;         // FFFFh: none selected
    uint16_t data_entry;  // bits 0-13 the value, bit 14 the sustain pedal, bit 15 the sostenuto pedal
    float pan_offset;     // pan / 16383 - 0.5
    float gain;           // dB
    float pitch_range;    // semitones
    float tuning;         // semitones: coarse + fine
    float coarse_tuning;  // whole semitones (RPN 2)
    float fine_tuning;    // -1..1 semitone (RPN 1)
    uint8_t controllers[128]; // the last value of each controller, for modulators
    uint8_t pressure;         // channel pressure
};
inline constexpr uint16_t kRpnNone = 0xFFFF;
// The channel volume (controller 7) General MIDI, GS and XG set at power-on
// and at their resets: a song that never sends it plays as loud as one
// that sends their default.
inline constexpr uint16_t kSynthDefaultVolume = 100;
inline constexpr uint16_t kSustainPedal = 0x4000;
inline constexpr uint16_t kSostenutoPedal = 0x8000;

struct SoundFontSynth {
    SoundFontFile *font;  // one reference held
    SynthEngine *engine;  // this synthesiser's copy of the font's template
    int32_t rate;         // Hz
    uint16_t enabled;     // bit n: channel n's last program change found a preset
    int32_t active_channel; // the channel of the note being started
    uint32_t play_counter;  // notes started
    float output_rate;
    float global_gain; // dB
    SampleFetchHook fetch; // compressed fonts only
    SamplePinSet *pins;
    SynthChannel channels[kSynthChannels];
    SynthVoice voices[kSynthVoiceSlots]; // the last kSynthFadeVoices only fade out
};

// Message handling; the int result of soundfont_synth_midi is -1 for a
// malformed message, 0 for one that is ignored and 1 for one acted on.
void soundfont_synth_note_on(SoundFontSynth *synth, int32_t channel, int32_t key, int32_t velocity);
void soundfont_synth_note_off(SoundFontSynth *synth, int32_t channel, int32_t key);
void soundfont_synth_control_change(SoundFontSynth *synth, int32_t channel, int32_t controller, int32_t value);
void soundfont_synth_program_change(SoundFontSynth *synth, int32_t channel, int32_t program);
void soundfont_synth_pitch_bend(SoundFontSynth *synth, int32_t channel, int32_t value);

// The channel's pitch shift in semitones: tuning plus the bend.
float soundfont_channel_pitch_shift(const SoundFontSynth *synth, int32_t channel);

// Voices.
// Recomputes a voice's modulators from its note and channel, and applies
// what changed to its pitch, pan and filter.
void soundfont_voice_modulate(SoundFontSynth *synth, SynthVoice *voice);
// The same for every voice of `channel` whose region has modulators.
void soundfont_channel_modulate(SoundFontSynth *synth, int32_t channel);
// Pan factors for p = region pan + channel pan offset (-0.5 left .. 0.5 right).
void soundfont_voice_set_pan(SynthVoice *voice, float p);
// The pitch rule for a channel pitch shift in semitones.
void soundfont_voice_set_pitch(const SoundFontSynth *synth, SynthVoice *voice, float shift);
void soundfont_voice_release(SoundFontSynth *synth, SynthVoice *voice);
// The note's key goes up: the voice is released, or marked sustained when
// the sustain pedal is down or the sostenuto pedal caught it.
void soundfont_voice_key_up(SoundFontSynth *synth, SynthVoice *voice);
// Pins exactly the samples of the sounding voices (compressed fonts only):
// those of voices that have ended are let go, so they can be evicted.
void soundfont_voice_repin(SoundFontSynth *synth);
// Fades a voice out within a few milliseconds (all sound off, resets): a
// voice cut off at once would click.
void soundfont_voice_cut(SoundFontSynth *synth, SynthVoice *voice);
void soundfont_envelope_next(SynthEnvelope *env, uint8_t segment, float rate);
// Decodes what the voices read in the next `frames` of samples still being
// decoded (compressed fonts only).
void soundfont_voice_stream(SoundFontSynth *synth, uint32_t frames);
// Adds every voice into an interleaved stereo float buffer.
void soundfont_voice_render(SoundFontSynth *synth, float *buffer, uint32_t frames);

// Seconds x rate as a sample count: beyond 7FFFFFFFh (or not a number)
// gives 7FFFFFFFh, never an overflowing conversion.
int32_t soundfont_time_samples(double seconds, double rate);
// Gain of a decibel figure: 10^(dB / 20) above -100 dB, else 0.
float soundfont_db_to_gain(float db);
// 16-bit sample of a float output value (1.0 is full scale).
int16_t soundfont_float_to_int16(float x);
// The output stage: the mix scaled by kSynthMixGain, with what rises past
// kSynthKnee bent (tanh) towards kSynthCeiling.
float soundfont_output_level(float mix);
