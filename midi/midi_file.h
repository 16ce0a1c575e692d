#pragma once
// Standard MIDI files (formats 0 and 1, and 2 played track after track) as
// a time-ordered list of complete messages, and their rendering through a
// SoundFont synthesiser alone, without the machine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MidiFileEvent {
    double seconds;             // from the start of the file
    std::vector<uint8_t> bytes; // one complete message; a SysEx with its F0h and F7h
};

// Parses a file held in memory; false with a reason in `error` when it is no
// standard MIDI file or is cut short. Meta events other than the tempo are
// dropped; so is any event past an end-of-track.
bool midi_file_parse(const uint8_t *data, size_t size, std::vector<MidiFileEvent> &events, std::string &error);

struct SoundFontSynth;

// Receives rendered interleaved 16-bit stereo frames; false stops the
// rendering (the output cannot take more).
using MidiRenderSink = bool (*)(void *user, const int16_t *frames, uint32_t count);

// The longest song rendered unless the caller asks otherwise: two hours.
inline constexpr double kMidiRenderDefaultSeconds = 7200.0;

// Plays `events` on `synth` at their times at `sample_rate` Hz, handing the
// audio to `sink` in blocks of at most 1024 frames, then lets the last notes
// ring out (at most 10 s, and never past `max_seconds`). A song whose last
// event falls after `max_seconds` is refused before anything is rendered.
// False with a reason in `error` when refused or when the sink stops.
bool midi_events_render(SoundFontSynth *synth, const std::vector<MidiFileEvent> &events, uint32_t sample_rate,
                        double max_seconds, MidiRenderSink sink, void *user, std::string &error);

// The same for the MIDI file at `midi_path` with the SoundFont at
// `soundfont_path`. False with a reason in `error` when a file cannot be read
// or used, or as midi_events_render.
bool midi_file_render(const char *midi_path, const char *soundfont_path, uint32_t sample_rate, double max_seconds,
                      MidiRenderSink sink, void *user, std::string &error);
