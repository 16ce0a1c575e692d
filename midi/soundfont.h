#pragma once
// The SoundFont synthesiser, as far as the host session drives it: the
// session opens a font, makes a synthesiser from it, feeds it the MIDI
// messages its byte sink parses and mixes what it renders into the audio.
#include <cstdint>

struct SoundFont;      // an open SF2/SF3 file, reference counted
struct SoundFontSynth; // a synthesiser playing one font

// Status codes of the open and create calls.
inline constexpr int32_t kSoundFontOk = 0;
inline constexpr int32_t kSoundFontMissing = 1;

// Opens a font file; null with the reason in `status` when it fails.
SoundFont *soundfont_open(const char *path, uint32_t flags, int32_t *status);
// Drops one reference of a font, freeing it at zero.
void soundfont_release(SoundFont *font);
// A synthesiser at `sample_rate` taking a reference of `font`; null with the
// reason in `status` when it fails.
SoundFontSynth *soundfont_synth_create(SoundFont *font, uint32_t sample_rate, int32_t *status, float gain);
// Destroys a synthesiser and drops its font reference.
void soundfont_synth_destroy(SoundFontSynth *synth);
// One complete MIDI message (a SysEx with its F0h and F7h).
void soundfont_synth_midi(SoundFontSynth *synth, const uint8_t *bytes, uint32_t length);
// All notes off and controllers back to their defaults (MIDI system reset).
void soundfont_synth_reset(SoundFontSynth *synth);
// Voices still sounding (0 for none).
uint32_t soundfont_synth_active_voices(const SoundFontSynth *synth);
// Renders interleaved signed 16-bit stereo frames; `mix` 0 overwrites `dest`.
void soundfont_synth_render(SoundFontSynth *synth, int16_t *dest, uint32_t frames, int mix);
// A short text for a status code, such as "missing" or "i/o error".
const char *soundfont_status_name(int32_t status);
