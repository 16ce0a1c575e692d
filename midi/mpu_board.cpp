// The MPU-401 engine of both MIDI interfaces: acknowledge and answers,
// parameters, the message parsers, the play sequencer and the conductor,
// clock to host, the receive queue and the write-busy accounting.
#include "midi/mpu_board.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "core/host_platform.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "midi/midi_seams.h"

namespace {

// Parser flags.
constexpr uint8_t kFirstByte = 0x80;
// The flag values match the command results in mpu_board.h, so a handler's result can be stored as
// parser flags directly: kMpuShortMessage (90h) is kFirstByte | kShort, and kMpuSystemMessage
// (A0h) is kFirstByte | kSystem.
constexpr uint8_t kSystem = 0x20;
constexpr uint8_t kShort = 0x10;
constexpr uint8_t kParameter = 0x08;
constexpr uint8_t kTiming = 0x01;  // conductor: timing byte expected
constexpr uint8_t kCommand = 0x02; // conductor: command byte expected

// Track data state.
constexpr uint8_t kTrackTiming = 0x01;
// A track's data moves through these states in order: a timing byte, the first byte of the
// message, then the rest of it.
constexpr uint8_t kTrackFirst = 0x02;
constexpr uint8_t kTrackCollect = 0x04;

constexpr uint8_t kPlaying = 0x01;      // switches 1
constexpr uint8_t kConductorOn = 0x80;  // switches 1
constexpr uint8_t kTickNoFactor = 0x02; // switches 2
constexpr uint8_t kClockToHost = 0x04;  // switches 2
constexpr uint8_t kEndOfTrack = 0xFC;
constexpr uint8_t kTimingOverflow = 0xF0; // timing bytes from here mean "no message"
constexpr uint8_t kConductorRequest = 0xF9;
constexpr uint8_t kTrackRequest = 0xF0;
constexpr uint8_t kClockToHostByte = 0xFD;
constexpr int32_t kBusyLimit = 2048;
constexpr uint32_t kParserSize = sizeof(MpuMessageParser::buffer);
// Queue positions wrap by masking with kQueueSize - 1, so the size must stay a power of two.
constexpr uint32_t kQueueSize = sizeof(MpuCore::receive_queue);
constexpr uint32_t kAckRate = 3906; // acknowledge steps per second

// Expected lengths of a short message by the high nibble of its status.
constexpr uint8_t kShortLength[16] = {0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 2, 2, 3, 1};

void send_bytes(MpuBoard &b, const uint8_t *bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        b.send(bytes[i]);
}

void clear_parser(MpuMessageParser &p) {
    p = MpuMessageParser{};
}

// Play and clock-to-host share this one timer. If it is already queued it is left alone, so
// starting the second use does not disturb the running tick.
void schedule_tick(MpuBoard &b) {
    if (!event_is_queued(EVENT_MIDI_TIMER))
        event_set(EVENT_MIDI_TIMER, int32_t(b.mpu.tick_period), b.timer_event, EVENT_FROM_NOW);
}

// ---- Command handlers -----------------------------------------------------------------

uint8_t cmd_nothing(MpuBoard &, uint8_t) {
    return 0;
}

// Bits 2-3 of the code: 10b starts play, 01b stops it.
uint8_t cmd_play(MpuBoard &b, uint8_t code) {
    // For example, 0Ah has 10b in bits 2-3 and starts play, while 05h has 01b and stops it.
    // Starting keeps the tracks and their countdowns; stopping wipes them together with the
    // conductor's parser and any open request.
    MpuCore &m = b.mpu;
    switch ((code >> 2) & 3) {
    case 2:
        m.switches1 |= kPlaying;
        m.pending_ticks = 0;
        schedule_tick(b);
        break;
    case 1:
        m.switches1 &= uint8_t(~kPlaying);
        m.track_data_state = 0;
        m.scan_position = 0;
        m.pending_request = 0;
        std::fill(std::begin(m.tracks), std::end(m.tracks), MpuTrack{});
        clear_parser(m.conductor);
        // Clock-to-host still needs the timer when it is on, so stopping play must not cancel it
        // then.
        if (!(m.switches2 & kClockToHost)) event_cancel(EVENT_MIDI_TIMER);
        break;
    default: break;
    }
    return 0;
}

uint8_t cmd_uart(MpuBoard &b, uint8_t) {
    mpu_all_notes_off(b);
    b.mpu.uart_mode = 1;
    return 0;
}

uint8_t cmd_clock_source(MpuBoard &b, uint8_t code) {
    b.mpu.clock_source = uint8_t(code - 0x80);
    return 0;
}

uint8_t cmd_metronome(MpuBoard &b, uint8_t code) {
    b.mpu.metronome = uint8_t(code - 0x83);
    return 0;
}

// Odd codes set, even codes clear bit (code >> 1) & 7.
void set_switch(uint8_t &switches, uint8_t code) {
    // For example, 8Fh gives 47h & 7 = 7 and sets bit 7, the conductor switch; 8Eh clears it. The
    // codes 86h-8Fh reach bits 3 to 7 only, so they cannot disturb the playing flag in bit 0.
    const auto bit = uint8_t(1u << ((code >> 1) & 7));
    if (code & 1) {
        switches |= bit;
    } else {
        switches &= uint8_t(~bit);
    }
}

uint8_t cmd_switches1(MpuBoard &b, uint8_t code) {
    set_switch(b.mpu.switches1, code);
    return 0;
}

uint8_t cmd_switches2(MpuBoard &b, uint8_t code) {
    set_switch(b.mpu.switches2, code);
    // 95h and 94h switch clock-to-host on and off. The timer is cancelled only when play does not
    // need it either.
    if (code == 0x95) schedule_tick(b);
    if (code == 0x94 && !(b.mpu.switches1 & kPlaying)) event_cancel(EVENT_MIDI_TIMER);
    return 0;
}

uint8_t cmd_track_countdown(MpuBoard &b, uint8_t code) {
    // The code indexes the tracks directly, so the table may map only A0h-A7h here.
    b.answer = b.mpu.tracks[code - 0xA0].countdown;
    return kMpuAnswer;
}

uint8_t cmd_answer_zero(MpuBoard &b, uint8_t) {
    b.answer = 0;
    return kMpuAnswer;
}

uint8_t cmd_version(MpuBoard &b, uint8_t) {
    b.answer = 0x01;
    return kMpuAnswer;
}

uint8_t cmd_tempo_answer(MpuBoard &b, uint8_t) {
    b.answer = b.mpu.tempo_answer;
    return kMpuAnswer;
}

uint8_t cmd_relative_tempo_reset(MpuBoard &b, uint8_t) {
    // 40h is the neutral ratio: mpu_update_timing computes tempo * 40h >> 5, which is exactly
    // twice the tempo.
    b.mpu.relative_tempo = 0x40;
    mpu_update_timing(b.mpu);
    return 0;
}

uint8_t cmd_clear_countdowns(MpuBoard &b, uint8_t) {
    for (MpuTrack &t : b.mpu.tracks)
        t.countdown = 0;
    return 0;
}

uint8_t cmd_timebase(MpuBoard &b, uint8_t code) {
    b.mpu.timebase_factor = code & 0x0F;
    mpu_update_timing(b.mpu);
    return 0;
}

uint8_t cmd_want_to_send(MpuBoard &, uint8_t) {
    return kMpuShortMessage;
}

uint8_t cmd_want_to_send_system(MpuBoard &, uint8_t) {
    return kMpuSystemMessage;
}

uint8_t cmd_parameter(MpuBoard &, uint8_t) {
    // The parameter byte comes in a later data write. The parser that received the command keeps
    // its code, and mpu98ii_set_parameter uses that to tell which setting the byte belongs to.
    return kMpuParameter;
}

uint8_t cmd_reset(MpuBoard &b, uint8_t) {
    // The notes must be silenced and the timer cancelled here because mpu_reset_core only rewrites
    // the record.
    mpu_all_notes_off(b);
    event_cancel(EVENT_MIDI_TIMER);
    mpu_reset_core(b.mpu);
    return 0;
}

// ---- Parameters and messages ---------------------------------------------------------------

void mpu98ii_set_parameter(MpuBoard &b, uint8_t command, uint8_t v) {
    MpuCore &m = b.mpu;
    switch (command) {
    case 0xE0: // tempo
        m.tempo = v;
        // A new tempo also drops any relative tempo set earlier.
        m.relative_tempo = 0x40;
        mpu_update_timing(m);
        break;
    case 0xE1: // relative tempo
        m.relative_tempo = v;
        mpu_update_timing(m);
        break;
    case 0xE4: m.clocks_per_beat = v; break;
    case 0xE6: m.beats_per_measure = v; break;
    // The four intervals are used in turn and add up to v. For v = 13 the base is 3 and row 1 adds
    // one to the first, giving 4, 3, 3, 3. Values below 4 would give a base of 0, so they use 64
    // instead, which makes v = 0 a total of 256.
    case 0xE7: { // clock-to-host rate: an FDh every v / 4 ticks on average
        static constexpr uint8_t kExtra[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};
        const uint8_t base = v < 4 ? 64 : (v >> 2) & 0x3F;
        for (int i = 0; i < 4; ++i)
            m.c2h_intervals[i] = uint8_t(base + kExtra[v & 3][i]);
        // A zero countdown makes the next tick load one of the new intervals.
        m.c2h_countdown = 0;
        break;
    }
    case 0xEC: m.active_tracks = v; break;
    case 0xED: m.counter_mask = v; break;
    case 0xEE: m.acceptance_mask = (m.acceptance_mask & ~0xFFu) | v; break;
    case 0xEF: m.acceptance_mask = (m.acceptance_mask & ~0xFF00u) | uint32_t{v} << 8; break;
    default: break; // E2h: accepted, not used
    }
}

void store(MpuMessageParser &p, uint8_t byte) {
    // Bytes past the end of the buffer are dropped, so count never passes kParserSize while the
    // parser goes on looking for the end of the message.
    if (p.count < kParserSize) p.buffer[p.count++] = byte;
}

// Collects one message and sends it whole. The running status outlives the message: after 90 3C
// 64, a new message that starts with 40 64 goes out as 90 40 64. Only statuses below F0h replace
// it.
void parse_short(MpuBoard &b, MpuMessageParser &p, uint8_t byte) {
    if (p.flags & kFirstByte) {
        p.flags &= uint8_t(~kFirstByte);
        p.count = 0;
        if (byte & 0x80) {
            if (byte < 0xF0) p.running_status = byte;
            p.length = kShortLength[byte >> 4];
        } else {
            p.buffer[0] = p.running_status;
            // With no running status yet the length is 0, so the message ends at this byte and
            // nothing is sent.
            p.length = kShortLength[p.running_status >> 4];
            p.count = 1;
        }
    }
    store(p, byte);
    if (p.count >= p.length) {
        send_bytes(b, p.buffer, std::min(p.length, kParserSize));
        p.flags &= uint8_t(~kShort);
    }
}

void parse_system(MpuBoard &b, MpuMessageParser &p, uint8_t byte) {
    // The length is not known in advance for a system message, so the cases below decide from the
    // first stored byte when it ends.
    if (p.flags & kFirstByte) {
        p.flags &= uint8_t(~(kFirstByte | kShort));
        p.length = kParserSize;
        p.count = 0;
    }
    store(p, byte);
    switch (p.buffer[0]) {
    case 0xF2:
    case 0xF3: // song position and song select are taken and dropped
        if (p.count >= 3) p.flags &= uint8_t(~kSystem);
        break;
    case 0xF0:
        // The end is recognised from the incoming byte and not from the buffer, so an exclusive
        // message too long for the buffer still finishes; its stored part is sent.
        if (byte == 0xF7) {
            send_bytes(b, p.buffer, p.count); // F7h too when it fitted
            p.flags &= uint8_t(~kSystem);
        }
        break;
    // Any other first byte ends the message at once, and nothing is sent.
    default: p.flags &= uint8_t(~kSystem); break;
    }
}

void mpu98ii_parse_message(MpuBoard &b, MpuMessageParser &p, uint8_t byte) {
    if (p.flags & kShort) {
        parse_short(b, p, byte);
    } else if (p.flags & kSystem) {
        parse_system(b, p, byte);
    }
}

// ---- Sequencer ---------------------------------------------------------------------------

void mpu98ii_step_counters(MpuCore &m) {
    // Takes one tick off each running countdown. Zero means due and is left at zero until a new
    // timing byte arrives, so a countdown cannot wrap.
    if ((m.switches1 & kConductorOn) && m.conductor.countdown) --m.conductor.countdown;
    for (int t = 0; t < 8; ++t)
        if ((m.active_tracks >> t & 1) && m.tracks[t].countdown) --m.tracks[t].countdown;
}

// Serves track t when it is due; true when the scan must wait for the guest.
bool serve_track(MpuBoard &b, int t) {
    MpuCore &m = b.mpu;
    MpuTrack &track = m.tracks[t];
    if (!(m.active_tracks >> t & 1) || track.countdown) return false;
    // A stored message with nothing left to collect has waited out its countdown and is played
    // now, before the track is asked for its next one. Without a stored message, as after a timing
    // overflow, only the request is made.
    if (track.count && !track.remaining) {
        const uint8_t count = std::min<uint8_t>(track.count, sizeof(track.message));
        track.count = 0;
        if (track.message[0] == kEndOfTrack) {
            b.send(kEndOfTrack);
            mpu_queue(b, kEndOfTrack);
            mpu_raise(b);
            return true;
        }
        send_bytes(b, track.message, count);
    }
    // The request, F3h for track 3 for example, stays outside the receive queue; mpu_read_data
    // hands it out once the queue is empty. The state set with it makes track_byte take the next
    // track byte as timing.
    m.pending_request = uint8_t(kTrackRequest + t);
    m.track_data_state |= kTrackTiming;
    mpu_raise(b);
    return true;
}

// A scan that can stop and resume: position 0 ends a tick, 1 checks the conductor and 2 to 9 serve
// tracks 0 to 7. When the host must supply data it returns without advancing, and the data
// handlers call it again at the same position. A track given a timing byte of 0 is therefore
// played and asked again within the same tick.
void mpu98ii_sequencer_step(MpuBoard &b) {
    MpuCore &m = b.mpu;
    for (;;) {
        if (m.scan_position == 0) {
            // The tick being scanned stays counted until its scan is over. With 3 pending,
            // finishing one leaves 2 and the loop starts another round; with 1, it returns.
            if (m.pending_ticks) --m.pending_ticks;
            if (!m.pending_ticks) return;
            mpu98ii_step_counters(m);
            m.scan_position = 1;
        }
        if (m.scan_position == 1) {
            if ((m.switches1 & kConductorOn) && !m.conductor.countdown) {
                m.pending_request = kConductorRequest;
                // Both flags are set together; conductor_byte takes the timing byte first and then
                // the command.
                m.conductor.flags |= kTiming | kCommand;
                mpu_raise(b);
                return;
            }
            m.scan_position = 2;
        }
        for (; m.scan_position >= 2 && m.scan_position <= 9; ++m.scan_position)
            if (serve_track(b, m.scan_position - 2)) return;
        m.scan_position = 0;
    }
}

// ---- Data port steps ---------------------------------------------------------------------

// Track data: true when the byte was a track's.
bool track_byte(MpuBoard &b, uint8_t byte) {
    MpuCore &m = b.mpu;
    if (!(m.track_data_state & (kTrackTiming | kTrackFirst | kTrackCollect))) return false;
    // The scan position tells which track the byte belongs to, so a byte is accepted only while
    // the scan is stopped at a track.
    if (m.scan_position < 2 || m.scan_position > 9) return false;
    MpuTrack &t = m.tracks[m.scan_position - 2];
    if (m.track_data_state & kTrackTiming) {
        t.count = 0;
        // Any byte from F0h up counts as 240 ticks without a message. Count and remaining are both
        // zero, so the track simply asks again when the time has run out.
        if (byte >= kTimingOverflow) {
            t.countdown = kTimingOverflow;
            t.remaining = 0;
            m.track_data_state = 0;
            mpu98ii_sequencer_step(b);
        } else {
            t.countdown = byte;
            m.track_data_state = kTrackFirst;
        }
        return true;
    }
    // Sets how many bytes are still to come, including this one, which then falls through to be
    // stored below. A status of 90h gives 3. A data byte under running status 90h gets that status
    // put in front and leaves 2. F-statuses take one byte and leave the running status alone.
    if (m.track_data_state & kTrackFirst) {
        m.track_data_state = kTrackCollect;
        if (byte & 0x80) {
            switch (byte >> 4) {
            case 0xC:
            case 0xD:
                t.remaining = 2;
                t.running_status = byte;
                break;
            case 0xF: t.remaining = 1; break;
            default:
                t.remaining = 3;
                t.running_status = byte;
                break;
            }
        } else {
            t.message[0] = t.running_status;
            t.count = 1;
            const uint8_t kind = t.running_status & 0xF0;
            t.remaining = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        }
    }
    if (t.remaining) {
        if (t.count < sizeof(t.message)) t.message[t.count++] = byte;
        --t.remaining;
    }
    // The message is complete, so the scan resumes at this same track: it plays at once if the
    // countdown is 0, otherwise the scan moves on.
    if (!t.remaining) {
        m.track_data_state &= uint8_t(~kTrackCollect);
        mpu98ii_sequencer_step(b);
    }
    return true;
}

// Codes below F0h run through the same table as commands from the command port, but without the
// FEh acknowledge; only an answer byte is queued. FCh is passed to MIDI out and to the host, and
// the other codes from F0h up do nothing.
void conductor_command(MpuBoard &b, uint8_t code) {
    MpuMessageParser &c = b.mpu.conductor;
    c.flags &= uint8_t(~(kTiming | kCommand | kShort | kSystem));
    c.command = code;
    if (code < 0xF0) {
        const uint8_t result = b.commands[code](b, code);
        if (result & kMpuAnswer) mpu_queue(b, b.answer);
        // Written after the handler has run, because a stop or reset clears this parser.
        b.mpu.conductor.flags = uint8_t(result & ~kMpuAnswer);
        // After a parameter command the scan waits; conductor_byte resumes it once the parameter
        // has arrived.
        if (!(result & kMpuParameter)) mpu98ii_sequencer_step(b);
        return;
    }
    c.flags = 0;
    if (code == kEndOfTrack) {
        b.send(kEndOfTrack);
        mpu_queue(b, kEndOfTrack);
        mpu_raise(b);
    }
    mpu98ii_sequencer_step(b);
}

void conductor_byte(MpuBoard &b, uint8_t byte) {
    MpuMessageParser &c = b.mpu.conductor;
    // Message bytes come first, since the flags for a new timing byte may already be set while a
    // message is still being collected.
    if (c.flags & (kShort | kSystem)) {
        mpu98ii_parse_message(b, c, byte);
    } else if (c.flags & kTiming) {
        c.countdown = std::min(byte, kTimingOverflow);
        c.flags &= uint8_t(~kTiming);
        // An overflow carries no command, so the command flag is dropped as well and the scan goes
        // on.
        if (byte >= kTimingOverflow) {
            c.flags &= uint8_t(~kCommand);
            mpu98ii_sequencer_step(b);
        }
    } else if (c.flags & kCommand) {
        conductor_command(b, byte);
    } else if (c.flags & kParameter) {
        c.flags &= uint8_t(~(kTiming | kCommand | kParameter | kShort | kSystem));
        mpu98ii_set_parameter(b, c.command, byte);
        mpu98ii_sequencer_step(b);
    } else {
        c.flags = 0;
    }
}

} // namespace

// ---- Shared entry points ------------------------------------------------------------------

MpuCommandTable mpu_command_table() {
    MpuCommandTable t;
    // Filling the table first gives each code a handler, so callers can index it without a check
    // and unlisted codes are still acknowledged.
    t.fill(cmd_nothing);
    // Skips codes whose low two bits are 00b or whose bits 2-3 are 11b, such as 04h and 0Ch.
    for (int code = 0x01; code <= 0x2B; ++code)
        if ((code & 3) && ((code >> 2) & 3) != 3) t[code] = cmd_play;
    t[0x3F] = cmd_uart;
    for (int code = 0x80; code <= 0x82; ++code)
        t[code] = cmd_clock_source;
    for (int code = 0x83; code <= 0x85; ++code)
        t[code] = cmd_metronome;
    for (int code = 0x86; code <= 0x8F; ++code)
        t[code] = cmd_switches1;
    for (int code = 0x90; code <= 0x9F; ++code)
        t[code] = cmd_switches2;
    for (int code = 0xA0; code <= 0xA7; ++code)
        t[code] = cmd_track_countdown;
    t[0xAB] = t[0xAD] = cmd_answer_zero;
    t[0xAC] = cmd_version;
    t[0xAF] = cmd_tempo_answer;
    t[0xB1] = cmd_relative_tempo_reset;
    t[0xB8] = cmd_clear_countdowns;
    for (int code = 0xC2; code <= 0xC8; ++code)
        t[code] = cmd_timebase;
    for (int code = 0xD0; code <= 0xD7; ++code)
        t[code] = cmd_want_to_send;
    t[0xDF] = cmd_want_to_send_system;
    for (int code : {0xE0, 0xE1, 0xE2, 0xE4, 0xE6, 0xE7, 0xEC, 0xED, 0xEE, 0xEF})
        t[code] = cmd_parameter;
    t[0xFF] = cmd_reset;
    return t;
}

void mpu_all_notes_off(MpuBoard &b) {
    for (uint8_t ch = 0; ch < 16; ++ch) {
        // These bytes go straight to MIDI out and not through a parser, so no running status
        // changes.
        const uint8_t message[3] = {uint8_t(0xB0 | ch), 0x7B, 0x00};
        send_bytes(b, message, 3);
    }
}

void mpu_reset_core(MpuCore &m) {
    // The receive queue, the UART mode and the acknowledge period are left as they were; the
    // period is set by mpu_update_timing.
    m.scan_position = 0;
    m.pending_request = 0;
    clear_parser(m.command);
    clear_parser(m.conductor);
    std::fill(std::begin(m.tracks), std::end(m.tracks), MpuTrack{});
    m.switches1 = 0x50;
    m.switches2 = 0x01;
    m.tempo = 100;
    m.relative_tempo = 0x40;
    m.tempo_answer = 100;
    m.timebase_factor = 5;
    m.track_data_state = 0;
    m.pending_ticks = 0;
    // Agrees with mpu_update_timing for the defaults above: tempo 100 gives e = 200, and 200 * 5 =
    // 1000. Change them together.
    m.tick_period = uint32_t(std::min<uint64_t>(uint64_t{pccore.real_clock} * 5 / 1000, INT32_MAX));
    m.clock_source = 0;
    m.metronome = 1;
    m.clocks_per_beat = 12;
    m.beats_per_measure = 8;
    std::fill(std::begin(m.c2h_intervals), std::end(m.c2h_intervals), uint8_t{60});
    m.c2h_countdown = 0;
    m.active_tracks = 0;
    m.counter_mask = 0;
    m.acceptance_mask = 0xFFFF;
}

void mpu_update_timing(MpuCore &m) {
    // e is twice the effective tempo, and its minimum of 10 keeps the division below from reaching
    // zero. Tempo 120 at ratio 40h gives e = 240 and an answer of 120; with factor 5 the period is
    // the clock * 5 / 1200, or 240 ticks a second.
    const uint32_t e = std::max<uint32_t>((uint32_t{m.tempo} * m.relative_tempo) >> 5, 10);
    m.tempo_answer = uint8_t(std::min<uint32_t>(e >> 1, 250));
    const uint32_t f = (m.switches2 & kTickNoFactor) ? 1 : std::max<uint32_t>(m.timebase_factor, 1);
    // The product needs 64 bits, and the cap is there because the period is passed to event_set as
    // an int32_t.
    m.tick_period = uint32_t(std::min<uint64_t>(uint64_t{pccore.real_clock} * 5 / (e * f), INT32_MAX));
    m.ack_period = pccore.real_clock / kAckRate;
}

void mpu_queue(MpuBoard &b, uint8_t byte) {
    MpuCore &m = b.mpu;
    // A full queue drops the new byte and keeps the old ones. Raising the interrupt is left to the
    // caller.
    if (m.receive_count >= kQueueSize) return;
    m.receive_queue[(m.receive_position + m.receive_count) & (kQueueSize - 1)] = byte;
    ++m.receive_count;
}

void mpu_raise(const MpuBoard &b) {
    if (b.irq != kMpuNoIrq) pic_raise_irq(b.irq);
}

namespace {

void lower(const MpuBoard &b) {
    if (b.irq != kMpuNoIrq) pic_clear_irq(b.irq);
}

} // namespace

void mpu_command(MpuBoard &b, uint8_t code) {
    MpuCore &m = b.mpu;
    // Stored before the handler runs, for the parameter byte that may follow.
    m.command.command = code;
    const uint8_t result = b.commands[code](b, code);
    // The acknowledge must be queued ahead of the answer. One interrupt is enough for both,
    // because mpu_read_data raises it again while bytes remain.
    mpu_queue(b, kMpuAcknowledge);
    mpu_raise(b);
    if (result & kMpuAnswer) mpu_queue(b, b.answer);
    // Set last, since the reset handler clears this parser. It also abandons a message or
    // parameter still unfinished from an earlier command.
    m.command.flags = uint8_t(result & ~kMpuAnswer);
}

// Data owed to a command-port command takes priority, then data for the track being served, and
// whatever is left goes to the conductor.
void mpu_data(MpuBoard &b, uint8_t byte) {
    MpuMessageParser &p = b.mpu.command;
    if (p.flags) {
        if (p.flags & kParameter) {
            p.flags &= uint8_t(~kParameter);
            mpu98ii_set_parameter(b, p.command, byte);
        } else if (p.flags & (kShort | kSystem)) {
            mpu98ii_parse_message(b, p, byte);
        } else {
            p.flags = 0;
        }
        return;
    }
    if (track_byte(b, byte)) return;
    conductor_byte(b, byte);
}

void mpu_count_write(MpuBoard &b, bool command) {
    if (b.busy < INT32_MAX) ++b.busy;
    // A command shows not-ready at once; data writes do so only when more than 2048 are
    // outstanding.
    if (command || b.busy > kBusyLimit) b.mpu.status |= kMpuNotReady;
    if (!event_is_queued(EVENT_MIDI_ACK))
        event_set(EVENT_MIDI_ACK, int32_t(b.mpu.ack_period), b.ack_event, EVENT_FROM_NOW);
}

void mpu_ack_step(MpuBoard &b, EventItem *item) {
    if (!(item->flags & kEventFired)) return;
    // The count can already be zero, for instance after smpu98_reset clears it, so the status is
    // released without another step.
    if (b.busy <= 0) {
        b.mpu.status &= uint8_t(~kMpuNotReady);
        return;
    }
    const int32_t before = b.busy--;
    // Judged on the count before this step: at 2049 the board stays not ready, at 2048 it becomes
    // ready. The step that takes the count from 1 to 0 does not queue another.
    if (before <= kBusyLimit) b.mpu.status &= uint8_t(~kMpuNotReady);
    if (before == 1) return;
    event_set(EVENT_MIDI_ACK, int32_t(b.mpu.ack_period), b.ack_event, EVENT_FROM_LAST);
}

void mpu_tick(MpuBoard &b, EventItem *item) {
    if (!(item->flags & kEventFired)) return;
    MpuCore &m = b.mpu;
    // Timed from the last expiry and not from now, so late callbacks do not add up to drift. A
    // changed tempo takes effect from this queuing on.
    event_set(EVENT_MIDI_TIMER, int32_t(m.tick_period), b.timer_event, EVENT_FROM_LAST);
    if (m.switches2 & kClockToHost) {
        if (!m.c2h_countdown) m.c2h_countdown = m.c2h_intervals[m.c2h_index++ & 3];
        if (!--m.c2h_countdown) {
            mpu_queue(b, kClockToHostByte);
            mpu_raise(b);
        }
    }
    if (m.switches1 & kPlaying) {
        const uint8_t before = m.pending_ticks;
        // The count saturates at 255, so ticks beyond that are lost while the host is slow to
        // answer; wrapping to 0 would look like an idle sequencer.
        if (before < 0xFF) ++m.pending_ticks;
        // Only a tick that finds none pending starts a scan. Otherwise one is still waiting for
        // data and works off the extra ticks itself. Counters are stepped here because the scan
        // starts at position 1, past the place where it would step them.
        if (!before) {
            mpu98ii_step_counters(m);
            m.scan_position = 1;
            mpu98ii_sequencer_step(b);
        }
    }
}

uint8_t mpu_read_data(MpuBoard &b) {
    MpuCore &m = b.mpu;
    if (m.receive_count) {
        b.data_latch = m.receive_queue[m.receive_position & (kQueueSize - 1)];
        m.receive_position = (m.receive_position + 1) & (kQueueSize - 1);
        --m.receive_count;
        // The line drops only when neither a byte nor a request is left; otherwise it is raised
        // again for the next read.
        if (!m.receive_count && !m.pending_request) {
            lower(b);
        } else {
            mpu_raise(b);
        }
    } else {
        // With nothing to deliver, the latch keeps its value and the host reads the previous byte
        // again.
        if (m.pending_request) {
            b.data_latch = m.pending_request;
            m.pending_request = 0;
        }
        lower(b);
    }
    return b.data_latch;
}

uint8_t mpu_status(const MpuBoard &b) {
    // Bit 7 set means there is nothing to read; a waiting track or conductor request counts as
    // data.
    const bool empty = !b.mpu.receive_count && !b.mpu.pending_request;
    return uint8_t(b.mpu.status | (empty ? 0x80 : 0));
}

void mpu_poll_input(MpuBoard &b, HostCommDevice *device) {
    if (!device) return;
    // Checking for room before reading keeps mpu_queue from dropping a byte already taken from the
    // device.
    while (b.mpu.receive_count < kQueueSize) {
        uint8_t byte = 0;
        if (!device->read(device, &byte)) return;
        const bool was_empty = !b.mpu.receive_count;
        mpu_queue(b, byte);
        // Only the first byte needs an interrupt, as reading raises it again for those behind it.
        if (was_empty) mpu_raise(b);
    }
}

void mpu_sanitize(MpuCore &m) {
    // These fields serve as indexes and lengths elsewhere, so each is limited to its array; count
    // plus remaining must also fit in a track's message.
    if (m.scan_position > 9) m.scan_position = 0;
    m.receive_position &= kQueueSize - 1;
    m.receive_count = std::min(m.receive_count, kQueueSize);
    for (MpuMessageParser *p : {&m.command, &m.conductor}) {
        p->count = std::min(p->count, kParserSize);
        p->length = std::min(p->length, kParserSize);
    }
    for (MpuTrack &t : m.tracks) {
        t.count = std::min<uint8_t>(t.count, sizeof(t.message));
        t.remaining = std::min<uint8_t>(t.remaining, uint8_t(sizeof(t.message) - t.count));
    }
    m.timebase_factor = std::clamp<uint8_t>(m.timebase_factor, 2, 8);
}

uint16_t mpu_base_of(uint8_t option) {
    // The high nibble selects the base in steps of 400h: option 10h gives C4D0h, and the largest,
    // F0h, gives FCD0h, which still fits 16 bits.
    return uint16_t(0xC0D0 + (option >> 4) * 0x400);
}

uint8_t mpu_irq_of(uint8_t option) {
    static constexpr uint8_t kIrqs[4] = {3, 5, 6, 12};
    return kIrqs[option & 3];
}

bool mpu_valid_base_irq(uint16_t base, uint8_t irq) {
    const bool irq_ok = irq == 3 || irq == 5 || irq == 6 || irq == 10 || irq == 12 || irq == kMpuNoIrq;
    // Accepts exactly the sixteen bases that mpu_base_of can produce, C0D0h to FCD0h.
    return irq_ok && base >= 0xC0D0 && (base - 0xC0D0) % 0x400 == 0;
}

void mpu_attach(uint32_t data_port, uint32_t command_port, const MpuPorts &ports) {
    iocore_attach_out(data_port, ports.write_data);
    iocore_attach_in(data_port, ports.read_data);
    iocore_attach_out(command_port, ports.write_command);
    iocore_attach_in(command_port, ports.read_status);
}

uint16_t mpu_board_midi_port() {
    switch (sound_board_id) {
    case 0x08:
    case 0x45:
    case 0x46:
    case 0x68: return sound_board_midi_data_port();
    default: return 0;
    }
}
