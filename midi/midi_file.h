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

// Receives rendered interleaved 16-bit stereo frames.
using MidiRenderSink = void (*)(void *user, const int16_t *frames, uint32_t count);

// Renders the MIDI file at `midi_path` with the SoundFont at `soundfont_path`
// at `sample_rate` Hz, then lets the last notes ring out (at most 10 s).
// False with a reason in `error` when a file cannot be read or used.
bool midi_file_render(const char *midi_path, const char *soundfont_path, uint32_t sample_rate,
                      MidiRenderSink sink, void *user, std::string &error);
