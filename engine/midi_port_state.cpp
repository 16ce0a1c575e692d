// What a MIDI port has told the synthesiser, and the bytes that tell it again.
#include "engine/midi_port_state.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint8_t kSustain = 64, kSostenuto = 66;
constexpr uint8_t kDataEntry = 6, kDataEntryFine = 38;
constexpr uint8_t kNrpnLsb = 98, kNrpnMsb = 99, kRpnLsb = 100, kRpnMsb = 101;
constexpr uint8_t kAllSoundOff = 120, kResetControllers = 121, kAllNotesOff = 123;

void channel_defaults(MidiPortChannel &c) {
    c = MidiPortChannel{};
    c.cc[7] = 100;  // volume
    c.cc[10] = 64;  // pan
    c.cc[11] = 127; // expression
    c.cc[kRpnMsb] = c.cc[kRpnLsb] = c.cc[kNrpnMsb] = c.cc[kNrpnLsb] = 127;
    c.bend[1] = 64;
    c.rpn[0][0] = 2;  // bend range: two semitones
    c.rpn[1][0] = 64; // fine tuning: centre
    c.rpn[2][0] = 64; // coarse tuning: centre
    std::memset(c.selected, 127, sizeof c.selected);
}

void reset_channels(MidiPortState &s) {
    for (MidiPortChannel &c : s.channel) channel_defaults(c);
    std::memset(s.sostenuto, 0, sizeof s.sostenuto);
}

// One channel's notes with the sostenuto bits of its keys.
struct ChannelNotes {
    MidiPortChannel &c;
    uint8_t (&caught)[16];

    bool is_caught(uint8_t key) const { return caught[key >> 3] & (1u << (key & 7)); }
    void set_caught(uint8_t key, bool on) {
        caught[key >> 3] = uint8_t(on ? caught[key >> 3] | (1u << (key & 7)) : caught[key >> 3] & ~(1u << (key & 7)));
    }
};

// The notes whose keys went up while a pedal held them, that no pedal holds now.
void release_sustained(ChannelNotes ch) {
    for (uint8_t key = 0; key < 128; ++key) {
        uint8_t &n = ch.c.note[key];
        if ((n & kMidiNoteSustained) && ch.c.cc[kSustain] < 64 && !ch.is_caught(key)) n = 0;
    }
}

void note_on(ChannelNotes ch, uint8_t key, uint8_t velocity) {
    ch.c.note[key & 0x7F] = velocity;
    ch.set_caught(key & 0x7F, false); // struck anew: the pedal did not catch this one
}

void note_off(ChannelNotes ch, uint8_t key) {
    key &= 0x7F;
    uint8_t &n = ch.c.note[key];
    if (!n || (n & kMidiNoteSustained)) return;
    n = ch.c.cc[kSustain] >= 64 || ch.is_caught(key) ? uint8_t(kMidiNoteSustained | n) : 0;
    if (!n) ch.set_caught(key, false);
}

// The sostenuto pedal going down catches the notes whose keys are down;
// going up it lets go of them.
void sostenuto_pedal(ChannelNotes ch, bool was_down, bool down) {
    if (down == was_down) return;
    if (down) {
        for (uint8_t key = 0; key < 128; ++key) {
            const uint8_t n = ch.c.note[key];
            if (n && !(n & kMidiNoteSustained)) ch.set_caught(key, true);
        }
    } else {
        std::memset(ch.caught, 0, sizeof ch.caught);
        release_sustained(ch);
    }
}

void controller(ChannelNotes ch, uint8_t number, uint8_t value) {
    MidiPortChannel &c = ch.c;
    const bool sostenuto_was_down = c.cc[kSostenuto] >= 64;
    c.cc[number] = value;
    switch (number) {
    case kSustain:
        if (value < 64) release_sustained(ch);
        break;
    case kSostenuto: sostenuto_pedal(ch, sostenuto_was_down, value >= 64); break;
    case kAllSoundOff:
    case kAllNotesOff:
        std::memset(c.note, 0, sizeof c.note);
        std::memset(ch.caught, 0, sizeof ch.caught);
        break;
    case kResetControllers: {
        MidiPortChannel fresh;
        channel_defaults(fresh);
        for (uint8_t n : {1, 11, 64, 65, 66, 67}) c.cc[n] = fresh.cc[n];
        std::memcpy(c.bend, fresh.bend, sizeof c.bend);
        c.pressure = 0;
        std::memset(c.selected, 127, sizeof c.selected);
        c.selected_kind = 0;
        std::memset(ch.caught, 0, sizeof ch.caught);
        release_sustained(ch);
        break;
    }
    case kRpnMsb:
    case kRpnLsb:
        c.selected[number == kRpnMsb ? 0 : 1] = value;
        // The null parameter (127, 127) selects nothing.
        c.selected_kind = c.selected[0] == 127 && c.selected[1] == 127 ? 0 : 1;
        break;
    case kNrpnMsb: c.selected[2] = value, c.selected_kind = 2; break;
    case kNrpnLsb: c.selected[3] = value, c.selected_kind = 2; break;
    case kDataEntry:
    case kDataEntryFine:
        if (c.selected_kind == 1 && c.selected[0] == 0 && c.selected[1] < 3)
            c.rpn[c.selected[1]][number == kDataEntry ? 0 : 1] = value;
        break;
    default: break;
    }
}

void apply(MidiPortState &s, const uint8_t *m) {
    MidiPortChannel &c = s.channel[m[0] & 15];
    const ChannelNotes ch{c, s.sostenuto[m[0] & 15]};
    switch (m[0] & 0xF0) {
    case 0x80: note_off(ch, m[1]); break;
    case 0x90:
        if (m[2]) note_on(ch, m[1], m[2]);
        else note_off(ch, m[1]);
        break;
    case 0xB0: controller(ch, m[1], m[2]); break;
    case 0xC0: c.program = m[1]; break;
    case 0xD0: c.pressure = m[1]; break;
    case 0xE0: c.bend[0] = m[1], c.bend[1] = m[2]; break;
    default: break; // polyphonic pressure is not kept
    }
}

// GM system on (and GM2), GS reset, XG system on: the synthesiser starts afresh in that mode.
bool is_mode_reset(const uint8_t *x, uint32_t n) {
    static constexpr uint8_t gm[] = {0xF0, 0x7E, 0x7F, 0x09};
    static constexpr uint8_t gs[] = {0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    static constexpr uint8_t xg[] = {0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    if (n == 6 && std::memcmp(x, gm, 4) == 0 && (x[4] == 1 || x[4] == 3)) return true;
    if (n == 11 && x[1] == 0x41 && std::memcmp(x + 3, gs, sizeof gs) == 0) return true;
    return n == 9 && x[1] == 0x43 && (x[2] & 0xF0) == 0x10 && std::memcmp(x + 3, xg, sizeof xg) == 0;
}

} // namespace

void midi_port_state_reset(MidiPortState &s) {
    s = MidiPortState{};
    reset_channels(s);
}

void midi_port_state_byte(MidiPortState &s, uint8_t b) {
    if (b >= 0xF8) {
        if (b == 0xFF) midi_port_state_reset(s);
        return;
    }
    if (s.in_sysex) {
        if (b < 0x80 || b == 0xF7) {
            if (s.sysex_length < sizeof s.sysex) s.sysex[s.sysex_length] = b;
            ++s.sysex_length;
            if (s.sysex_length >= sizeof s.sysex) s.sysex_length = sizeof s.sysex;
            if (b != 0xF7) return;
            if (s.sysex_length <= sizeof s.mode_sysex && is_mode_reset(s.sysex, s.sysex_length)) {
                reset_channels(s);
                std::memset(s.mode_sysex, 0, sizeof s.mode_sysex);
                std::memcpy(s.mode_sysex, s.sysex, s.sysex_length);
            }
            s.in_sysex = 0;
            s.sysex_length = 0;
            s.running = 0, s.expected = 0, s.pending_count = 0;
            return;
        }
        s.in_sysex = 0; // another status byte abandons it
        s.sysex_length = 0;
    }
    if (b == 0xF0) {
        s.in_sysex = 1;
        s.sysex[0] = 0xF0;
        s.sysex_length = 1;
    } else if (b < 0x80) {
        if (s.pending_count == 0 && s.running) {
            s.pending[0] = s.running;
            s.pending_count = 1;
        }
        if (s.expected && s.pending_count < s.expected) {
            s.pending[s.pending_count++] = b;
            if (s.pending_count == s.expected) {
                apply(s, s.pending);
                s.pending_count = 0;
            }
        }
    } else if (b <= 0xEF) {
        s.running = b;
        s.pending[0] = b;
        s.pending_count = 1;
        s.expected = (b & 0xF0) == 0xC0 || (b & 0xF0) == 0xD0 ? 2 : 3;
    } else {
        s.running = 0, s.expected = 0, s.pending_count = 0;
    }
}

void midi_port_state_replay(const MidiPortState &s, void (*send)(uint8_t)) {
    // The ports share one synthesiser, which the load's reset of each port
    // put into General MIDI mode: a port that is as that reset left it (or
    // never sent anything) replays nothing, and a channel it never changed
    // is left alone, so that one port's replay does not undo another's.
    MidiPortState fresh_port;
    midi_port_state_reset(fresh_port);
    if (std::memcmp(&s, &fresh_port, sizeof s) == 0) return;
    static constexpr uint8_t gm_system_on[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    for (const uint8_t byte : gm_system_on) midi_port_state_byte(fresh_port, byte);
    if (std::memcmp(&s, &fresh_port, sizeof s) == 0) return;

    // Data bytes are masked to seven bits: a loaded record never sends a status byte by mistake.
    auto message = [send](uint8_t status, uint8_t a, int b = -1) {
        send(status);
        send(a & 0x7F);
        if (b >= 0) send(uint8_t(b) & 0x7F);
    };
    if (s.mode_sysex[0] == 0xF0 && std::memcmp(s.mode_sysex, gm_system_on, sizeof gm_system_on) != 0) {
        uint32_t n = 1;
        while (n < sizeof s.mode_sysex && s.mode_sysex[n] != 0xF7) ++n;
        if (n < sizeof s.mode_sysex && is_mode_reset(s.mode_sysex, n + 1)) {
            for (uint32_t i = 0; i <= n; ++i) send(s.mode_sysex[i]);
        }
    }
    MidiPortChannel fresh;
    channel_defaults(fresh);
    static constexpr uint8_t no_keys[16] = {};
    for (uint8_t ch = 0; ch < 16; ++ch) {
        const MidiPortChannel &c = s.channel[ch];
        const uint8_t(&caught)[16] = s.sostenuto[ch];
        if (std::memcmp(&c, &fresh, sizeof c) == 0 && std::memcmp(caught, no_keys, sizeof caught) == 0) continue;
        const uint8_t cc = uint8_t(0xB0 | ch);
        message(cc, 0, c.cc[0]);
        message(cc, 32, c.cc[32]);
        message(uint8_t(0xC0 | ch), c.program);
        for (uint8_t n = 1; n < 120; ++n) {
            if (n == 32 || n == kDataEntry || n == kDataEntryFine || (n >= 96 && n <= kRpnMsb)) continue;
            if (n == kSustain || n == kSostenuto) continue; // with the notes, below
            if ((c.cc[n] & 0x7F) != fresh.cc[n]) message(cc, n, c.cc[n]);
        }
        for (uint8_t r = 0; r < 3; ++r) {
            if ((c.rpn[r][0] & 0x7F) == fresh.rpn[r][0] && (c.rpn[r][1] & 0x7F) == fresh.rpn[r][1]) continue;
            message(cc, kRpnMsb, 0);
            message(cc, kRpnLsb, r);
            message(cc, kDataEntry, c.rpn[r][0]);
            message(cc, kDataEntryFine, c.rpn[r][1]);
        }
        if (c.selected_kind == 2) {
            message(cc, kNrpnMsb, c.selected[2]);
            message(cc, kNrpnLsb, c.selected[3]);
        } else {
            message(cc, kRpnMsb, c.selected_kind == 1 ? c.selected[0] : 127);
            message(cc, kRpnLsb, c.selected_kind == 1 ? c.selected[1] : 127);
        }
        message(uint8_t(0xE0 | ch), c.bend[0], c.bend[1]);
        if (c.pressure) message(uint8_t(0xD0 | ch), c.pressure);
        // The notes the sostenuto pedal caught are struck before it goes
        // down, the others after it; then the sustain pedal, and the notes a
        // pedal holds are released under it.
        const auto strike = [&](bool sostenuto) {
            for (uint8_t key = 0; key < 128; ++key) {
                const bool is_caught = caught[key >> 3] & (1u << (key & 7));
                if ((c.note[key] & 0x7F) && is_caught == sostenuto) message(uint8_t(0x90 | ch), key, c.note[key]);
            }
        };
        strike(true);
        if ((c.cc[kSostenuto] & 0x7F) != fresh.cc[kSostenuto]) message(cc, kSostenuto, c.cc[kSostenuto]);
        strike(false);
        if ((c.cc[kSustain] & 0x7F) != fresh.cc[kSustain]) message(cc, kSustain, c.cc[kSustain]);
        for (uint8_t key = 0; key < 128; ++key)
            if ((c.note[key] & 0x7F) && (c.note[key] & kMidiNoteSustained)) message(uint8_t(0x80 | ch), key, 0);
    }
    // The receiver is left gathering what the port's receiver was.
    if (s.in_sysex) {
        send(0xF0);
        for (uint32_t i = 1; i < s.sysex_length && i < sizeof s.sysex; ++i) send(s.sysex[i] & 0x7F);
    } else if (s.pending_count && s.pending[0] >= 0x80 && s.pending[0] <= 0xEF) {
        send(s.pending[0]);
        for (uint32_t i = 1; i < s.pending_count && i < 3; ++i) send(s.pending[i] & 0x7F);
    } else if (s.running >= 0x80 && s.running <= 0xEF) {
        send(s.running);
    } else {
        send(0xF7); // no running status: a lone end of SysEx cancels the replay's
    }
}
