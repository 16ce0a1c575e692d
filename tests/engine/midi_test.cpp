// The MIDI byte parser: running status, real-time bytes, SysEx limits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/midi_sink.h"
#include "engine/session.h"
#include "tests/engine/session_support.h"

namespace {

// Collects what the parser hands out: one byte vector per finished message, in order, with resets
// counted apart, so a test can compare the whole sequence at once.
struct Sink {
    std::vector<std::vector<uint8_t>> messages;
    int resets = 0;
};

// The callbacks carry a bare pointer to the sink, which must therefore outlive the calls made with
// the returned struct.
MidiOutput output(Sink &sink) {
    return {&sink,
            [](void *user, const uint8_t *bytes, uint32_t length) {
                static_cast<Sink *>(user)->messages.emplace_back(bytes, bytes + length);
            },
            [](void *user) { ++static_cast<Sink *>(user)->resets; }};
}

using Bytes = std::vector<uint8_t>;

// Each row pairs a byte stream with the messages it must yield. In the first, 0x3E 0x64 comes
// without a status byte and reuses 0x90. A real-time 0xF8 inside a note leaves it whole, while
// 0xF2 drops it and its status, so the 0x64 after it yields nothing.
TEST(MidiParser, CutsTheStreamIntoMessages) {
    struct Case {
        Bytes in;
        std::vector<Bytes> out;
    } cases[] = {
        {{0x90, 0x3C, 0x64, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}},
        {{0xC0, 0x05, 0x06}, {{0xC0, 0x05}, {0xC0, 0x06}}},
        {{0xD3, 0x40}, {{0xD3, 0x40}}},
        {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}},
        {{0x90, 0x3C, 0xF8, 0x64}, {{0x90, 0x3C, 0x64}}},
        {{0x90, 0x3C, 0xF2, 0x64}, {}},
        {{0xF0, 0x01, 0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}}, // a status byte aborts the SysEx
        {{0x3C, 0x64, 0xF7}, {}},                                 // data without status
        {{0xB0, 0x07, 0x64, 0xF0, 0x01, 0xF7, 0x07}, {{0xB0, 0x07, 0x64}, {0xF0, 0x01, 0xF7}}},
    };
    for (const Case &c : cases) {
        // Running status and half messages live in the session, so each row needs a new one.
        // Otherwise the 0x90 left by the aborted SysEx row would turn the next row's 0x3C 0x64
        // into a note.
        auto session = std::make_unique<Pc98Session>();
        Sink sink;
        for (uint8_t b : c.in)
            midi_parse_byte(*session, b, output(sink));
        EXPECT_EQ(sink.messages, c.out);
    }
}

TEST(MidiParser, OverlongSysExIsCutNotRejected) {
    auto session = std::make_unique<Pc98Session>();
    Sink sink;
    midi_parse_byte(*session, 0xF0, output(sink));
    // The mask keeps the filler below 0x80, since a status byte would abort the SysEx.
    for (int i = 0; i < 3000; ++i)
        midi_parse_byte(*session, static_cast<uint8_t>(i & 0x7F), output(sink));
    midi_parse_byte(*session, 0xF7, output(sink));
    ASSERT_EQ(sink.messages.size(), 1u);
    // The 0xF0 and the data kept fill MIDI_SYSEX_LIMIT bytes; the closing 0xF7 is still added
    // after them.
    EXPECT_EQ(sink.messages[0].size(), MIDI_SYSEX_LIMIT + 1);
    EXPECT_EQ(sink.messages[0].front(), 0xF0);
    EXPECT_EQ(sink.messages[0].back(), 0xF7);
}

TEST(MidiParser, SystemResetReachesTheSynthesiser) {
    auto session = std::make_unique<Pc98Session>();
    Sink sink;
    // The reset byte falls between a note's two data bytes: it goes to the reset callback, and the
    // note still completes with 0x64.
    for (uint8_t b : {0x90, 0x3C, 0xFF, 0x64})
        midi_parse_byte(*session, b, output(sink));
    EXPECT_EQ(sink.resets, 1);
    EXPECT_EQ(sink.messages, (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));
}

TEST(MidiSink, WithoutASoundFontBytesAreDropped) {
    auto session = std::make_unique<Pc98Session>();
    std::vector<std::string> logs;
    session->host.user = &logs;
    session->host.log = [](void *user, int32_t, const char *, const char *text) {
        static_cast<std::vector<std::string> *>(user)->push_back(text);
    };
    session_open_soundfont(session.get());
    EXPECT_TRUE(logs.empty()) << "an empty path is not an error";
    session->soundfont_path = "/nonexistent/font.sf2";
    session_open_soundfont(session.get());
    EXPECT_EQ(logs, std::vector<std::string>{"MIDI SoundFont open failed: missing"});
    EXPECT_EQ(session->synth, nullptr);
    // With no synthesiser open, even a status byte must leave midi_count at 0.
    session_midi_byte(session.get(), 0x90);
    EXPECT_EQ(session->midi_count, 0);
    session_midi_byte(nullptr, 0x90);
}

// The failure line reaches the host with the synthesiser free, so a host that
// answers it by calling back into the session (here: another thread taking
// the synthesiser's lock, as an audio pull does) never waits on the engine.
TEST(MidiSink, FailureIsLoggedWithTheSynthesiserUnlocked) {
    struct Host {
        Pc98Session *session = nullptr;
        std::vector<std::string> lines;
        std::vector<bool> lock_free;
    } host;
    const CoreHostCallbacks callbacks{&host,
                                      [](void *user, int32_t, const char *, const char *text) {
                                          auto *h = static_cast<Host *>(user);
                                          h->lines.push_back(text);
                                          // The session pointer is still null while the session is
                                          // being created, so lines logged then are kept but no
                                          // lock is probed.
                                          if (!h->session) return;
                                          bool free = false;
                                          // The probe needs its own thread: try_lock by a thread
                                          // that already holds the mutex is undefined for a
                                          // std::mutex and succeeds for a recursive one. The join
                                          // makes the result ready before it is read.
                                          std::thread([&] {
                                              free = h->session->synth_mutex.try_lock();
                                              if (free) h->session->synth_mutex.unlock();
                                          }).join();
                                          h->lock_free.push_back(free);
                                      },
                                      nullptr};
    host.session = create_plain_session(&callbacks);
    ASSERT_NE(host.session, nullptr);
    // Only lines from the option change count from here on. The lock results need no clearing, as
    // none is recorded before the session pointer is set.
    host.lines.clear();
    const CoreDescriptor *core = core_descriptor();
    ASSERT_EQ(core->session_set_value(host.session, "soundfont_path", "/nonexistent/font.sf2"), 0);
    EXPECT_EQ(host.lines, std::vector<std::string>{"MIDI SoundFont open failed: missing"});
    EXPECT_EQ(host.lock_free, std::vector<bool>{true});
    core->session_destroy(host.session);
}

} // namespace
