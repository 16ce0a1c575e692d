/*
 * Parses a standard MIDI file held in memory into events timed in seconds, and renders such events
 * through a SoundFont synthesiser into a caller's sink. Parsing has two stages: each track becomes
 * events stamped in ticks, then all tracks are sorted together and one pass applies the tempo
 * changes. Rendering produces audio up to an event's frame before handing over that event, so the
 * event list must be in time order. The file-to-audio path reads and checks the song first, and
 * opens the SoundFont only for a song that fits the time limit.
 */
#include "midi/midi_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "midi/soundfont.h"
#include "midi/soundfont_file.h"

namespace {

// The longest file read: far beyond any real song, small enough to hold.
constexpr size_t kMaxFileBytes = size_t{64} << 20;
// The ring-out after the last event ends once every voice is free, or here.
constexpr double kMaxTailSeconds = 10.0;
constexpr uint32_t kDefaultTempo = 500000; // microseconds per quarter note: 120 bpm

// MIDI files store numbers high byte first. Widening before the shift keeps a top byte of 80h or
// more out of a signed int's sign bit.
uint32_t be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t be16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The unread part of one track; p stays at or below end, so end - p is a valid byte count.
struct Reader {
    const uint8_t *p;
    const uint8_t *end;

    // Each byte adds seven bits, high group first, and a clear bit 7 ends the number: 81h 48h
    // gives 1 x 128 + 72 = 200. On failure p has already moved, so the caller has to give up on
    // the track.
    bool variable(uint32_t &value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (p == end) return false;
            const uint8_t b = *p++;
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return false; // more than four bytes
    }
};

// An event in ticks before the tempo map turns it into seconds.
struct TickEvent {
    // Counted from the start of the file, not of the track; 64 bits leave room for the sum of many
    // 28-bit deltas.
    uint64_t tick;
    uint32_t order; // file order, so events at one tick keep it
    uint32_t tempo; // a tempo change (no bytes), else 0
    std::vector<uint8_t> bytes;
};

// The reader is a copy, so the caller steps to the next chunk by its stated length, wherever
// parsing stops. `last` is set only on success.
bool parse_track(Reader r, uint64_t start, uint32_t &order, std::vector<TickEvent> &out, uint64_t &last,
                 std::string &error) {
    uint64_t tick = start;
    // 0 means no channel status yet, so a track cannot begin with a data byte.
    uint8_t running = 0;
    while (r.p < r.end) {
        uint32_t delta;
        if (!r.variable(delta)) return error = "a delta time runs past its track", false;
        if (r.p == r.end) return error = "a track ends after a delta time", false;
        tick += delta;
        uint8_t status = *r.p;
        // Only a status byte is consumed here. Under running status p stays on the first data
        // byte: after 90h 3Ch 40h, a delta followed by 3Eh 40h is another 90h message.
        if (status & 0x80) {
            ++r.p;
        } else if (running) {
            status = running;
        } else {
            return error = "a data byte without a status", false;
        }
        if (status == 0xFF) {
            if (r.p == r.end) return error = "a meta event is cut short", false;
            const uint8_t type = *r.p++;
            uint32_t length;
            // The length comes from the file, so it is checked against the bytes left before the
            // pointer moves by it.
            if (!r.variable(length) || length > static_cast<size_t>(r.end - r.p))
                return error = "a meta event runs past its track", false;
            if (type == 0x51 && length == 3) {
                const uint32_t tempo = uint32_t{r.p[0]} << 16 | uint32_t{r.p[1]} << 8 | r.p[2];
                // A tempo of 0 is dropped, because 0 marks an ordinary message in TickEvent. Bytes
                // 07h A1h 20h give 500000, which is 120 bpm.
                if (tempo) out.push_back({tick, order++, tempo, {}});
            }
            r.p += length;
            // Leaving the loop still sets `last`, so the delta before the end mark counts towards
            // the track's length.
            if (type == 0x2F) break; // end of track
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            uint32_t length;
            if (!r.variable(length) || length > static_cast<size_t>(r.end - r.p))
                return error = "a system exclusive runs past its track", false;
            // Only a whole exclusive is a message; an F7h escape carries raw
            // bytes that no synthesiser here needs.
            if (status == 0xF0) {
                // The file's length does not cover the F0h, so it is put back in front of the
                // data.
                TickEvent e{tick, order++, 0, {0xF0}};
                e.bytes.insert(e.bytes.end(), r.p, r.p + length);
                // An exclusive that does not end in F7h is incomplete and is dropped; an empty one
                // fails the same test, since its last byte is the F0h.
                if (e.bytes.back() == 0xF7) out.push_back(std::move(e));
            }
            r.p += length;
            // After an exclusive the next channel message needs its own status byte.
            running = 0;
            continue;
        }
        if (status > 0xF0) return error = "a system message inside a track", false;
        // Program change (Cnh) and channel pressure (Dnh) carry one data byte, the other channel
        // messages two.
        const uint32_t data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        if (static_cast<size_t>(r.end - r.p) < data) return error = "a channel message is cut short", false;
        TickEvent e{tick, order++, 0, {status}};
        for (uint32_t i = 0; i < data; ++i) {
            if (r.p[i] & 0x80) return error = "a channel message is cut short", false;
            e.bytes.push_back(r.p[i]);
        }
        r.p += data;
        // Only channel messages get here, so running status is never a system or meta byte.
        running = status;
        out.push_back(std::move(e));
    }
    last = tick;
    return true;
}

// The size is checked before each chunk is added, so `bytes` cannot grow past the cap, whatever
// kind of file the path names.
bool read_file(const char *path, std::vector<uint8_t> &bytes, std::string &error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path, "rb"), std::fclose);
    if (!f) return error = std::string("cannot open ") + path, false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        if (bytes.size() + n > kMaxFileBytes) return error = std::string(path) + " is too large", false;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // fread returns 0 both at the end and on an error; only this test tells a whole file from a
    // partly read one.
    if (std::ferror(f.get())) return error = std::string("cannot read ") + path, false;
    return true;
}

} // namespace

bool midi_file_parse(const uint8_t *data, size_t size, std::vector<MidiFileEvent> &events, std::string &error) {
    events.clear();
    // 14 bytes are the 8-byte chunk head and the 6 header bytes read below; the size test comes
    // first so that those reads stay inside the data.
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0 || be32(data + 4) < 6)
        return error = "not a standard MIDI file", false;
    const uint32_t header = be32(data + 4);
    if (header > size - 8) return error = "the MIDI header is cut short", false;
    const uint16_t format = be16(data + 8);
    const uint16_t tracks = be16(data + 10);
    const uint16_t division = be16(data + 12);
    if (format > 2) return error = "unknown MIDI file format", false;
    if (division == 0) return error = "a MIDI time division of 0", false;

    std::vector<TickEvent> ticks;
    uint32_t order = 0;
    // Format 2 tracks play in turn, each starting at the tick where the one before ended; tracks
    // of the other formats all start at 0.
    uint64_t format2_start = 0;
    // The stated header length is used, so a header longer than 6 bytes is stepped over whole.
    size_t at = 8 + size_t{header};
    for (uint16_t t = 0; t < tracks; ++t) {
        // Chunks of other kinds between the tracks are skipped.
        while (true) {
            // `at` never passes `size`, as each length is checked before it is added; otherwise
            // this unsigned subtraction would wrap.
            if (size - at < 8) return error = "a MIDI track is missing", false;
            const uint32_t length = be32(data + at + 4);
            if (length > size - at - 8) return error = "a MIDI track runs past the end of the file", false;
            if (std::memcmp(data + at, "MTrk", 4) == 0) break;
            at += 8 + size_t{length};
        }
        const uint32_t length = be32(data + at + 4);
        Reader r{data + at + 8, data + at + 8 + length};
        uint64_t last = 0;
        if (!parse_track(r, format == 2 ? format2_start : 0, order, ticks, last, error)) return false;
        if (format == 2) format2_start = last;
        at += 8 + size_t{length};
    }
    // Tracks were appended one after another, so a stable sort puts a tempo change from the first
    // track ahead of a later track's note at the same tick.
    std::stable_sort(ticks.begin(), ticks.end(),
                     [](const TickEvent &a, const TickEvent &b) { return a.tick < b.tick; });

    // Ticks to seconds: by the tempo map, or by SMPTE frames.
    double seconds_per_tick;
    const bool smpte = division & 0x8000;
    if (smpte) {
        // The high byte is the negated frame rate: E728h means 25 frames a second with 40 ticks
        // each, so a tick lasts 1 ms.
        const int fps = -static_cast<int8_t>(division >> 8);
        const int per_frame = division & 0xFF;
        if (fps <= 0 || per_frame == 0) return error = "a bad SMPTE time division", false;
        seconds_per_tick = 1.0 / (fps == 29 ? 29.97 : fps) / per_frame;
    } else {
        seconds_per_tick = kDefaultTempo / 1e6 / division;
    }
    double seconds = 0;
    uint64_t tick = 0;
    for (TickEvent &e : ticks) {
        // Only the gap since the previous event is added, at the tempo in force during it. With a
        // division of 480, 480 ticks at 120 bpm take 0.5 s; after a change to 1000000 the next 480
        // add 1 s, giving 1.5 s.
        seconds += static_cast<double>(e.tick - tick) * seconds_per_tick;
        tick = e.tick;
        if (e.tempo) {
            // SMPTE ticks have a fixed length, so tempo changes do not affect them.
            if (!smpte) seconds_per_tick = e.tempo / 1e6 / division;
            continue;
        }
        events.push_back({seconds, std::move(e.bytes)});
    }
    return true;
}

namespace {

// The time of the last event; false with the reason when it lies past the cap.
bool song_fits(const std::vector<MidiFileEvent> &events, double max_seconds, double &length, std::string &error) {
    // The list is in time order, so its last entry gives the length; the ring-out is not included.
    length = events.empty() ? 0.0 : events.back().seconds;
    if (length <= max_seconds) return true;
    char text[160];
    std::snprintf(text, sizeof text, "the song lasts %.0f s, longer than the %.0f s rendered at most", length,
                  max_seconds);
    return error = text, false;
}

} // namespace

bool midi_events_render(SoundFontSynth *synth, const std::vector<MidiFileEvent> &events, uint32_t sample_rate,
                        double max_seconds, MidiRenderSink sink, void *user, std::string &error) {
    if (!synth || !sink || sample_rate == 0) return error = "nothing to render with", false;
    double length = 0;
    if (!song_fits(events, max_seconds, length, error)) return false;
    int16_t block[2 * 1024];
    uint64_t done = 0;
    // A target frame already reached renders nothing, so events falling on one frame go to the
    // synthesiser back to back.
    const auto render_to = [&](uint64_t frame) {
        while (done < frame) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(1024, frame - done));
            soundfont_synth_render(synth, block, n, 0);
            if (!sink(user, block, n)) return false;
            done += n;
        }
        return true;
    };
    const auto stopped = [&] { return error = "the output took no more audio", false; };
    for (const MidiFileEvent &e : events) {
        // The frame comes from the event's absolute time, so rounding down does not add up over a
        // song.
        if (!render_to(static_cast<uint64_t>(e.seconds * sample_rate))) return stopped();
        soundfont_synth_midi(synth, e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
    }
    // Not negative, since song_fits has passed: a song of 95 s with a limit of 100 s gets at most
    // 5 s.
    const double tail = std::min(kMaxTailSeconds, max_seconds - length);
    const uint64_t tail_end = done + static_cast<uint64_t>(tail * sample_rate);
    // Voices are counted between blocks, so the audio can run up to one block past the last voice.
    while (done < tail_end && soundfont_synth_active_voices(synth) > 0)
        if (!render_to(std::min<uint64_t>(done + 1024, tail_end))) return stopped();
    return true;
}

bool midi_file_render(const char *midi_path, const char *soundfont_path, uint32_t sample_rate, double max_seconds,
                      MidiRenderSink sink, void *user, std::string &error) {
    if (!midi_path || !soundfont_path || !sink) return error = "a path is missing", false;
    std::vector<uint8_t> bytes;
    std::vector<MidiFileEvent> events;
    if (!read_file(midi_path, bytes, error)) return false;
    if (!midi_file_parse(bytes.data(), bytes.size(), events, error))
        return error = std::string(midi_path) + ": " + error, false;
    double length = 0;
    // Checked here as well as in midi_events_render, so an overlong song is refused before the
    // SoundFont is opened.
    if (!song_fits(events, max_seconds, length, error)) return error = std::string(midi_path) + ": " + error, false;

    SoundFontStatus status = 0;
    SoundFontFile *font = soundfont_open(soundfont_path, 0, &status);
    if (!font) {
        // A damaged file gets what is wrong with it rather than "unsupported".
        const std::string problem =
            status == kSoundFontUnsupported ? soundfont_layout_problem(soundfont_path) : std::string();
        return error = std::string(soundfont_path) + ": " + (problem.empty() ? soundfont_status_name(status) : problem),
               false;
    }
    SoundFontSynth *synth = soundfont_synth_create(font, sample_rate, &status, 0.0f);
    // Releasing before the null test covers both outcomes: a failed creation leaves no font
    // reference to clean up.
    soundfont_release(font); // the synthesiser holds its own reference
    if (!synth) return error = std::string("cannot make a synthesiser: ") + soundfont_status_name(status), false;
    const bool ok = midi_events_render(synth, events, sample_rate, max_seconds, sink, user, error);
    soundfont_synth_destroy(synth);
    if (!ok) error = std::string(midi_path) + ": " + error;
    return ok;
}
