// The MIDI byte parser and the session's SoundFont synthesiser.
#include "engine/midi_sink.h"

#include <mutex>

#include "engine/session.h"
#include "midi/soundfont.h"

// Clearing midi_expected along with the status means later data bytes are dropped until a new
// status byte sets a length.
void midi_parser_reset(Pc98Session &s) {
    s.midi_running_status = 0;
    s.midi_expected = 0;
    s.midi_count = 0;
    s.midi_in_sysex = 0;
    s.sysex.clear();
}

// Gives out a channel message once its last byte arrives. For example, 90h 3Ch 64h 3Eh 00h gives
// two three-byte messages, the second with 90h put back from running status.
void midi_parse_byte(Pc98Session &s, uint8_t b, const MidiOutput &out) {
    if (b >= 0xF8) { // real-time: may fall anywhere, even inside a message
        if (b == 0xFF) out.reset(out.user);
        return;
    }
    if (s.midi_in_sysex) {
        if (b == 0xF7) {
            s.sysex.push_back(0xF7);
            out.message(out.user, s.sysex.data(), static_cast<uint32_t>(s.sysex.size()));
            midi_parser_reset(s);
            return;
        }
        if (b < 0x80) {
            // The opening F0h counts towards the limit. Data past it is dropped but the SysEx
            // still goes out at F7h, so at most 2049 bytes are sent.
            if (s.sysex.size() < MIDI_SYSEX_LIMIT) s.sysex.push_back(b);
            return;
        }
        // Any other status byte abandons the SysEx and is read afresh.
        s.sysex.clear();
        s.midi_in_sysex = 0;
    }
    if (b == 0xF0) {
        s.midi_in_sysex = 1;
        s.sysex.assign(1, 0xF0);
    } else if (b < 0x80) {
        // A count of zero means the last message was completed, so this data byte starts another
        // one under the same status.
        if (s.midi_count == 0 && s.midi_running_status) {
            s.midi_message[0] = s.midi_running_status;
            s.midi_count = 1;
        }
        if (s.midi_expected > 0 && s.midi_count < s.midi_expected) {
            s.midi_message[s.midi_count++] = b;
            if (s.midi_count == s.midi_expected) {
                out.message(out.user, s.midi_message, static_cast<uint32_t>(s.midi_count));
                s.midi_count = 0;
            }
        }
    } else if (b <= 0xEF) {
        s.midi_running_status = b;
        s.midi_message[0] = b;
        s.midi_count = 1;
        // The length includes the status byte: two for program change and channel pressure, three
        // for the rest.
        s.midi_expected = (b & 0xF0) == 0xC0 || (b & 0xF0) == 0xD0 ? 2 : 3;
    } else { // system common (or a stray F7h) cancels running status
        s.midi_running_status = 0;
        s.midi_expected = 0;
        s.midi_count = 0;
    }
}

void session_open_soundfont(Pc98Session *session) {
    if (!session) return;
    int32_t status = 0;
    {
        // session_midi_byte takes the same lock, so no byte can reach a synthesiser while it is
        // being replaced.
        std::lock_guard lock(session->synth_mutex);
        // The synthesiser was created from the font, so it goes first.
        if (session->synth) soundfont_synth_destroy(session->synth);
        if (session->font) soundfont_release(session->font);
        session->synth = nullptr;
        session->font = nullptr;
        // Otherwise a message half gathered for the old synthesiser would be completed on the new
        // one.
        midi_parser_reset(*session);
        if (session->soundfont_path.empty()) return;
        session->font = soundfont_open(session->soundfont_path.c_str(), 0, &status);
        if (session->font) {
            session->synth = soundfont_synth_create(session->font, session->sample_rate, &status, 0.0f);
            if (!session->synth) {
                soundfont_release(session->font);
                session->font = nullptr;
            }
            return;
        }
    }
    // Reported without the lock: the host may call back into the session.
    session_log(session, CORE_LOG_ERROR,
                std::string("MIDI SoundFont open failed: ") + soundfont_status_name(status));
}

void session_midi_byte(Pc98Session *session, uint8_t byte) {
    if (!session) return;
    std::lock_guard lock(session->synth_mutex);
    // Bytes dropped here do not pass through the parser either, so its state stays unchanged.
    if (!session->synth) return;
    const MidiOutput out{
        session->synth,
        [](void *synth, const uint8_t *bytes, uint32_t length) {
            soundfont_synth_midi(static_cast<SoundFontSynth *>(synth), bytes, length);
        },
        [](void *synth) { soundfont_synth_reset(static_cast<SoundFontSynth *>(synth)); },
    };
    midi_parse_byte(*session, byte, out);
}
