#pragma once
// The session's MIDI byte sink: bytes the emulated MPU interfaces send are
// parsed into complete messages (running status, SysEx) and played on the
// SoundFont synthesiser made from the session's SoundFont path.
#include <cstdint>

struct Pc98Session;

// SysEx data is kept while the buffer holds fewer than this many bytes; the
// closing F7h is always kept.
inline constexpr uint32_t MIDI_SYSEX_LIMIT = 2048;

// Where parsed messages go.
struct MidiOutput {
    void *user;
    void (*message)(void *user, const uint8_t *bytes, uint32_t length);
    void (*reset)(void *user); // FFh, system reset
};

// One byte through the session's parser. Caller holds synth_mutex.
void midi_parse_byte(Pc98Session &session, uint8_t byte, const MidiOutput &out);
// Forgets running status, a half-gathered message and any SysEx.
void midi_parser_reset(Pc98Session &session);

// The byte sink installed with host_midi_set_sink; drops bytes while the
// session has no synthesiser.
void session_midi_byte(Pc98Session *session, uint8_t byte);
