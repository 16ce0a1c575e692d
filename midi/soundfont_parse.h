#pragma once
// SoundFont 2 headers into the engine template: presets sorted by bank and
// program, each a list of regions in which the instrument-level and
// preset-level generators are merged, limited and converted to the units the
// voices use. The parser reads only through a SoundFontStream, so a mapped
// plain file and the rewritten header of a compressed file are read alike.
// Each region carries its modulators: the format's defaults, overridden by
// the instrument's and added to by the preset's.
#include <atomic>
#include <cstdint>

// Where the parser reads from. read delivers exactly n bytes or fails; skip
// moves n bytes forward or fails; map_samples offers n bytes of sample data
// at the current position for use in place (and moves past them), or null.
struct SoundFontStream {
    void *user;
    bool (*read)(void *user, void *dest, uint32_t n);
    bool (*skip)(void *user, uint32_t n);
    const int16_t *(*map_samples)(void *user, uint32_t n);
};

// One chunk header. For "RIFF" and "LIST" the size counts only what follows
// the list type. `size` is what is left of the chunk while it is read.
struct RiffChunk {
    char id[4];
    uint32_t size;
    char type[4]; // list type of "RIFF" and "LIST", else zero
    uint8_t pad;  // 1 when the size is odd: a pad byte follows the data
};

// Reads the next chunk header inside `parent` (null for the file's own
// RIFF chunk) and takes the whole chunk, its pad byte included, out of what
// the parent has left. False when no sound header could be read there; the
// stream is then out of step with the parent unless the parent had fewer
// than 8 bytes left, in which case nothing was read.
bool soundfont_read_chunk(RiffChunk *parent, RiffChunk *chunk, const SoundFontStream &stream);

// Envelope times are seconds after the parse (hold and decay stay in
// timecents when a key scales them); sustain is a gain for the volume
// envelope and a level 0..1 for the modulation envelope.
struct SoundFontEnvelope {
    float delay;
    float attack;
    float hold;
    float decay;
    float sustain;
    float release;
    float key_to_hold;  // timecents per key
    float key_to_decay; // timecents per key
};

// One modulator as the file states it: a source, a destination generator,
// an amount, an amount source and a transform.
struct SoundFontModulator {
    uint16_t source;
    uint16_t destination;
    int16_t amount;
    uint16_t amount_source;
    uint16_t transform;
};

// One playable zone: a sample with its instrument and preset settings merged.
struct SoundFontRegion {
    int32_t loop_mode;    // 0 none, 1 continuous, 2 until release
    uint32_t sample_rate; // Hz
    uint8_t low_key;
    uint8_t high_key;
    uint8_t low_velocity;
    uint8_t high_velocity;
    uint32_t exclusive_class;
    uint32_t offset; // sample indices into the sample array
    uint32_t end;    // one past the last sample played
    uint32_t loop_start;
    uint32_t loop_end;
    int32_t transpose;    // semitones
    int32_t tune;         // cents
    int32_t key_centre;   // MIDI key of the sample's own pitch
    int32_t key_tracking; // cents per key
    float attenuation;    // dB
    float pan;            // -0.5 left .. 0.5 right
    SoundFontEnvelope volume_env;
    SoundFontEnvelope mod_env;
    int32_t filter_q;      // centibels
    int32_t filter_cutoff; // absolute cents
    int32_t mod_env_to_pitch;
    int32_t mod_env_to_cutoff;
    int32_t mod_lfo_to_cutoff;
    int32_t mod_lfo_to_volume;
    float mod_lfo_delay;  // seconds
    int32_t mod_lfo_freq; // absolute cents
    int32_t mod_lfo_to_pitch;
    float vib_lfo_delay;  // seconds
    int32_t vib_lfo_freq; // absolute cents
    int32_t vib_lfo_to_pitch;
    uint32_t modulator_first; // into the engine's modulators
    uint16_t modulator_count;
    uint8_t velocity_law; // 1: the default velocity-to-attenuation law applies
    uint8_t spare;
};
static_assert(sizeof(SoundFontRegion) == 44 * 4);

struct SoundFontPreset {
    char name[20]; // NUL-terminated
    uint16_t preset;
    uint16_t bank;
    SoundFontRegion *regions;
    int32_t region_count;
};

// The parse result, copied by every synthesiser of the file. The synthesiser
// adds its own voices and channels to its copy.
struct SynthEngine {
    SoundFontPreset *presets; // sorted by bank, then preset; ties in file order
    int32_t preset_count;
    const int16_t *samples; // the whole "smpl" chunk, in place or owned_samples
    uint32_t sample_count;
    int16_t *owned_samples;             // a copy with one zero sample appended, or null
    std::atomic<int32_t> *shared_count; // engines sharing the above; null in the template
    const SoundFontModulator *modulators; // of every region, shared like the presets
    uint32_t modulator_count;
};

// Modulator sources (the low byte and the C bit of a source operator).
inline constexpr uint16_t kModSourceNone = 0;
inline constexpr uint16_t kModSourceVelocity = 2;
inline constexpr uint16_t kModSourceKey = 3;
inline constexpr uint16_t kModSourcePolyPressure = 10;
inline constexpr uint16_t kModSourceChannelPressure = 13;
inline constexpr uint16_t kModSourcePitchWheel = 14;
inline constexpr uint16_t kModSourceWheelRange = 16;
inline constexpr uint16_t kModSourceController = 0x80; // plus the controller number

// The engine template of the file behind `stream`, or null when it is no
// usable SoundFont (missing hydra chunk or samples, a hydra read that fails)
// or memory runs out.
SynthEngine *soundfont_parse(const SoundFontStream &stream);
// Frees an engine; the shared presets and samples go with the last engine
// holding them (at once when there is no shared count). Null is ignored.
void soundfont_free_parse(SynthEngine *engine);
