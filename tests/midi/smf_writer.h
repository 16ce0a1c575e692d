#pragma once
// Writes small standard MIDI files for tests, so no third-party music is
// needed: tracks of events at absolute ticks, each written with its status
// byte (or the raw track bytes, for running status and broken files).
#include <cstdint>
#include <string>
#include <vector>

struct SmfEvent {
    uint32_t tick;              // absolute; a track's events are written in tick order
    std::vector<uint8_t> bytes; // a channel message, FF type length data, or F0 length data
};

struct SmfTrack {
    std::vector<SmfEvent> events; // an end-of-track is appended; equal ticks keep their order
    std::vector<uint8_t> raw;     // when not empty: the track's bytes as they are
};

std::vector<uint8_t> smf_bytes(const std::vector<SmfTrack> &tracks, uint16_t division = 480,
                               uint16_t format = 1);
// A tempo meta event (microseconds per quarter note).
std::vector<uint8_t> smf_tempo(uint32_t microseconds);
// A General MIDI song of 4 s at 120 bpm: a piano scale C4..C5 in quarter
// notes on channel 0, a string chord on channel 1 and bass drum, snare and
// hi-hat on channel 9.
std::vector<uint8_t> smf_general_midi_song();
// A dense General MIDI song of `seconds` at 120 bpm: fifteen melodic
// channels of chords and lines at velocities 70-127 (long notes on every
// fourth channel), over bass drum, snare, hi-hat and a crash on channel 9.
std::vector<uint8_t> smf_dense_song(uint32_t seconds);
