#pragma once
// The SoundFont synthesiser, as far as the host session drives it: the
// session opens a font, makes a synthesiser from it, feeds it the MIDI
// messages its byte sink parses and mixes what it renders into the audio.
#include <cstdint>

struct SoundFontFile;  // an open SF2/SF3 file, reference counted
struct SoundFontSynth; // a synthesiser playing one font

// Status codes of the open and create calls; soundfont_status_name names them.
using SoundFontStatus = int32_t;
inline constexpr SoundFontStatus kSoundFontOk = 0;
inline constexpr SoundFontStatus kSoundFontMissing = 1;     // the file cannot be opened
inline constexpr SoundFontStatus kSoundFontUnsupported = 2; // not a SoundFont this engine plays
inline constexpr SoundFontStatus kSoundFontNoMemory = 3;
inline constexpr SoundFontStatus kSoundFontIoError = 4;         // size query or mapping failed
inline constexpr SoundFontStatus kSoundFontInvalidArgument = 5; // null or empty path

// Opens a font file with one reference; null with the reason in `status`
// (which may be null) when it fails. `cache_budget` bounds the decoded
// samples of a compressed file in bytes (0: the default); a plain file plays
// its samples in place from a read-only mapping of the file.
SoundFontFile *soundfont_open(const char *path, uint64_t cache_budget, SoundFontStatus *status);
// Drops one reference of a font, freeing it at zero; null is ignored.
void soundfont_release(SoundFontFile *font);
// A synthesiser at `sample_rate` taking a reference of `font`; null with the
// reason in `status` when it fails.
SoundFontSynth *soundfont_synth_create(SoundFontFile *font, uint32_t sample_rate, SoundFontStatus *status,
                                       float gain);
// Destroys a synthesiser and drops its font reference.
void soundfont_synth_destroy(SoundFontSynth *synth);
// One complete MIDI message (a SysEx with its F0h and F7h): 1 when it was
// acted on, 0 when it is ignored, -1 when it is malformed (nothing changes).
int32_t soundfont_synth_midi(SoundFontSynth *synth, const uint8_t *bytes, uint32_t length);
// All notes off and controllers back to their defaults (MIDI system reset).
void soundfont_synth_reset(SoundFontSynth *synth);
// Voices still sounding (0 for none).
uint32_t soundfont_synth_active_voices(const SoundFontSynth *synth);
// Renders interleaved signed 16-bit stereo frames; `mix` 0 overwrites `dest`.
void soundfont_synth_render(SoundFontSynth *synth, int16_t *dest, uint32_t frames, int mix);
// A short text for a status code: "ok", "missing", "unsupported", "no memory",
// "i/o error", "invalid argument", and "unknown" for anything else.
const char *soundfont_status_name(SoundFontStatus status);
