#pragma once
// What a MIDI port has told the synthesiser, kept so that a saved session's
// synthesiser can be told it again after a load: each channel's program,
// controllers, registered parameters, pitch bend, pressure and sounding
// notes (held by their key, by the sustain pedal or by the sostenuto
// pedal), the last reset-like
// SysEx (the GM, GS or XG mode), and the half-sent message the receiver is
// waiting to complete. The notes start their attack again when replayed.
#include <cstddef>
#include <cstdint>

struct MidiPortChannel {
    uint8_t program;
    uint8_t pressure;
    uint8_t bend[2];         // LSB, MSB
    uint8_t cc[128];         // last value of each controller
    uint8_t note[128];       // 0 silent; velocity while the key is down; kMidiNoteSustained after
    uint8_t rpn[3][2];       // registered parameters 0-2 (bend range, fine, coarse tuning): MSB, LSB
    uint8_t selected[4];     // controllers 101, 100, 99, 98 as last sent
    uint8_t selected_kind;   // 0 none, 1 RPN, 2 NRPN: which pair was selected last
    uint8_t reserved[3];
};
inline constexpr uint8_t kMidiNoteSustained = 0x80; // released while the pedal held it (velocity kept below)

struct MidiPortState {
    MidiPortChannel channel[16];
    uint8_t mode_sysex[16]; // the last GM/GS/XG reset SysEx, F0h ... F7h; 0 when none
    uint8_t pending[3];     // the message the receiver is gathering (running status included)
    uint8_t pending_count;
    uint8_t running;        // running status, 0 when none
    uint8_t expected;       // length of the channel message being gathered
    uint8_t in_sysex;
    uint8_t sysex_length;   // bytes of `sysex` gathered (the rest of a long SysEx is not kept)
    uint8_t sysex[64];
    // Per channel, a bit per key (key / 8, bit key % 8): the note the
    // sostenuto pedal caught when it went down. Last, so that the records of
    // older builds are this record with the bits clear.
    uint8_t sostenuto[16][16];
};
// The record as builds before the sostenuto bits kept it.
inline constexpr size_t kMidiPortStateSizeWithoutSostenuto = offsetof(MidiPortState, sostenuto);

// Power-on: every channel at the General MIDI defaults, nothing pending.
void midi_port_state_reset(MidiPortState &state);
// Follows one byte the port sends.
void midi_port_state_byte(MidiPortState &state, uint8_t byte);
// The bytes that bring a synthesiser just reset to General MIDI to `state`
// (the channels the port changed): calls `send` once per byte. The
// receiver's parser ends as the port's was. A port as its reset left it
// sends nothing.
void midi_port_state_replay(const MidiPortState &state, void (*send)(uint8_t byte));
