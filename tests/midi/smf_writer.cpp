/*
 * Builds standard MIDI files in memory as byte vectors. The two song builders fill tracks with
 * events at absolute ticks and hand them to smf_bytes, which sorts each track, turns ticks into
 * delta times and wraps the result in chunks. The builders may therefore append events out of tick
 * order, and the drum and chord loops do. Nothing is kept between calls, so the same arguments
 * give the same bytes.
 */
#include "tests/midi/smf_writer.h"

#include <algorithm>
#include <array>

namespace {

// Writes the low `bytes` bytes of value, highest first; higher bits are dropped.
void put_be(std::vector<uint8_t> &out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Splits value into 7-bit groups, lowest first, then writes them in reverse with the top bit set
// on all but the last. 480 (1E0h) gives groups 60h and 03h, written as 83h 60h. Five groups cover
// 32 bits, and the do-while makes 0 one zero byte.
void put_variable(std::vector<uint8_t> &out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value);
    while (n > 1)
        out.push_back(groups[--n] | 0x80);
    out.push_back(groups[0]);
}

} // namespace

// The tempo takes three bytes: 500000 is 07A120h, written 07 A1 20. Bits above 24 are lost.
std::vector<uint8_t> smf_tempo(uint32_t microseconds) {
    return {0xFF, 0x51, 0x03, static_cast<uint8_t>(microseconds >> 16), static_cast<uint8_t>(microseconds >> 8),
            static_cast<uint8_t>(microseconds)};
}

std::vector<uint8_t> smf_bytes(const std::vector<SmfTrack> &tracks, uint16_t division, uint16_t format) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    put_be(out, 6, 4);
    put_be(out, format, 2);
    put_be(out, static_cast<uint32_t>(tracks.size()), 2);
    put_be(out, division, 2);
    for (const SmfTrack &t : tracks) {
        // The body is built apart from the output because its length must be written before it.
        std::vector<uint8_t> data = t.raw;
        if (data.empty()) {
            std::vector<SmfEvent> events = t.events;
            // Stability keeps a program change at tick 0 ahead of a note appended after it at tick
            // 0.
            std::stable_sort(events.begin(), events.end(),
                             [](const SmfEvent &a, const SmfEvent &b) { return a.tick < b.tick; });
            uint32_t tick = 0;
            for (const SmfEvent &e : events) {
                // The sort keeps this unsigned difference from wrapping.
                put_variable(data, e.tick - tick);
                tick = e.tick;
                data.insert(data.end(), e.bytes.begin(), e.bytes.end());
            }
            data.insert(data.end(), {0x00, 0xFF, 0x2F, 0x00});
        }
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put_be(out, static_cast<uint32_t>(data.size()), 4);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

std::vector<uint8_t> smf_general_midi_song() {
    constexpr uint32_t kBeat = 480; // ticks per quarter note, at 120 bpm: 0.5 s
    SmfTrack tempo{{{0, smf_tempo(500000)}}, {}};
    SmfTrack piano{{{0, {0xC0, 0}}}, {}};
    const uint8_t scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
    for (uint32_t i = 0; i < 8; ++i) {
        piano.events.push_back({i * kBeat, {0x90, scale[i], 100}});
        // Released 20 ticks early, at 460 for the first note, so each note ends before the next
        // starts.
        piano.events.push_back({i * kBeat + kBeat - 20, {0x80, scale[i], 0}});
    }
    SmfTrack strings{{{0, {0xC1, 48}}, {0, {0xB1, 7, 90}}}, {}};
    for (uint8_t key : {48, 55, 64})
        strings.events.push_back({0, {0x91, key, 80}});
    for (uint8_t key : {48, 55, 64})
        strings.events.push_back({8 * kBeat, {0x81, key, 0}});
    SmfTrack drums{{}, {}};
    for (uint32_t beat = 0; beat < 8; ++beat) {
        const uint8_t drum = beat % 2 ? 38 : 36; // snare on the off-beats, bass drum on the beats
        for (const uint8_t key : {uint8_t{42}, drum}) {  // with a closed hi-hat
            drums.events.push_back({beat * kBeat, {0x99, key, 100}});
            drums.events.push_back({beat * kBeat + kBeat / 4, {0x89, key, 0}});
        }
    }
    return smf_bytes({tempo, piano, strings, drums}, kBeat, 1);
}

std::vector<uint8_t> smf_dense_song(uint32_t seconds) {
    constexpr uint32_t kBeat = 480; // 120 bpm
    const uint8_t programs[16] = {0, 48, 33, 24, 56, 61, 73, 19, 0, 0, 52, 40, 81, 89, 4, 11};
    uint32_t seed = 12345;
    // A fixed seed makes the song repeatable. The draws depend on call order, so adding or moving
    // one changes everything after it.
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::vector<SmfTrack> tracks{{{{0, smf_tempo(500000)}}, {}}};
    const uint32_t beats = 2 * seconds;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        SmfTrack t;
        if (ch != 9) {
            t.events.push_back({0, {static_cast<uint8_t>(0xC0 | ch), programs[ch]}});
            t.events.push_back({0, {static_cast<uint8_t>(0xB0 | ch), 7, static_cast<uint8_t>(100 + next(28))}});
            t.events.push_back({0, {static_cast<uint8_t>(0xB0 | ch), 10, static_cast<uint8_t>(20 + next(89))}});
        }
        for (uint32_t b = 0; b < beats; ++b) {
            const uint32_t at = b * kBeat;
            if (ch == 9) {
                const uint8_t drum = b % 2 ? 38 : 36;
                // Key 0 stands for no crash; key 49 comes only on beats 0, 16, 32 and so on.
                for (const uint8_t key : {uint8_t{42}, drum, static_cast<uint8_t>(b % 16 ? 0 : 49)}) {
                    if (!key) continue;
                    t.events.push_back({at, {0x99, key, 110}});
                    t.events.push_back({at + kBeat / 2, {0x89, key, 0}});
                }
                continue;
            }
            const uint32_t length = ch % 4 == 1 ? 4 * kBeat : kBeat;
            // Channels 1, 5 and 13 start notes only on every fourth beat; for the others the
            // divisor is 1, so no beat is skipped.
            if (b % (length / kBeat)) continue;
            // The root changes every four beats and repeats after sixteen. On channel 2 at beat 4
            // it is 48 + 5 + 24 - 12 = 65.
            const int root = 48 + std::array{0, 5, 7, 9}[b / 4 % 4] + 12 * (ch % 3) - 12;
            for (int i = 0; i < (ch == 2 ? 1 : 3); ++i) {
                // Each key is drawn independently, so a chord may repeat one.
                const auto key = static_cast<uint8_t>(root + std::array{0, 4, 7, 12, 16}[next(5)]);
                const auto velocity = static_cast<uint8_t>(70 + next(58));
                t.events.push_back({at, {static_cast<uint8_t>(0x90 | ch), key, velocity}});
                t.events.push_back({at + length - 10, {static_cast<uint8_t>(0x80 | ch), key, 0}});
            }
        }
        tracks.push_back(t);
    }
    return smf_bytes(tracks, kBeat, 1);
}
