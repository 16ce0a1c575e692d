// A MIDI port's record, replayed into a synthesiser's receiver just reset to
// General MIDI, leaves that receiver's view of the port as the port's own:
// programs, controllers, bend range, held notes, notes the sustain or the
// sostenuto pedal holds, and the
// half-sent message the guest will finish after the load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/midi_port_state.h"

namespace {

MidiPortState gm_port() {
    MidiPortState s;
    midi_port_state_reset(s);
    for (uint8_t b : {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}) midi_port_state_byte(s, uint8_t(b));
    return s;
}

MidiPortState *receiver;
void into_receiver(uint8_t byte) {
    midi_port_state_byte(*receiver, byte);
}

struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
};

class MidiPortReplay : public ::testing::TestWithParam<Case> {};

TEST_P(MidiPortReplay, ReceiverEndsAsThePortWas) {
    MidiPortState port = gm_port();
    for (uint8_t b : GetParam().bytes) midi_port_state_byte(port, b);
    MidiPortState again = gm_port();
    receiver = &again;
    midi_port_state_replay(port, into_receiver);
    EXPECT_EQ(std::memcmp(&again.channel, &port.channel, sizeof port.channel), 0);
    EXPECT_EQ(std::memcmp(&again.sostenuto, &port.sostenuto, sizeof port.sostenuto), 0);
    EXPECT_EQ(again.running, port.running);
    // The guest's next bytes then mean the same to both.
    for (uint8_t b : {0x40, 0x7F, 0x41, 0x10}) {
        midi_port_state_byte(port, b);
        midi_port_state_byte(again, b);
    }
    EXPECT_EQ(std::memcmp(&again.channel, &port.channel, sizeof port.channel), 0);
    EXPECT_EQ(std::memcmp(&again.sostenuto, &port.sostenuto, sizeof port.sostenuto), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidiPortReplay,
    ::testing::Values(
        Case{"HeldNoteRunningStatus", {0xC0, 0x4F, 0x90, 0x45, 0x64, 0x47, 0x50}},
        Case{"SustainedNote", {0xB3, 0x40, 0x7F, 0x93, 0x30, 0x40, 0x83, 0x30, 0x00, 0x93, 0x31, 0x20}},
        // A4 caught by the pedal and let go; B4 struck under the pedal and let go (silent).
        Case{"SostenutoHeldNote", {0x90, 0x45, 0x64, 0xB0, 0x42, 0x7F, 0x80, 0x45, 0x00, 0x90, 0x47, 0x50, 0x80, 0x47, 0x00}},
        // Both pedals: the sustain pedal let up releases what only it held.
        Case{"SostenutoUnderSustain", {0x91, 0x30, 0x40, 0xB1, 0x42, 0x7F, 0xB1, 0x40, 0x7F, 0x91, 0x32, 0x40, 0x81, 0x30,
                                       0x00, 0x81, 0x32, 0x00, 0xB1, 0x40, 0x00, 0x91, 0x34, 0x40}},
        // The pedal let up releases the notes it held.
        Case{"SostenutoLetUp", {0x92, 0x30, 0x40, 0x92, 0x31, 0x40, 0xB2, 0x42, 0x7F, 0x82, 0x30, 0x00, 0xB2, 0x42, 0x00}},
        Case{"BankProgramControllers", {0xB9, 0x00, 0x08, 0xB9, 0x20, 0x01, 0xC9, 0x10, 0xB9, 0x07, 0x50, 0xB9, 0x0A, 0x20}},
        Case{"BendRangeAndBend", {0xB1, 0x65, 0x00, 0xB1, 0x64, 0x00, 0xB1, 0x06, 0x0C, 0xE1, 0x00, 0x50}},
        Case{"HalfSentMessage", {0x92, 0x3C, 0x40, 0x92, 0x3E}},
        Case{"NothingSent", {}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A note the sostenuto pedal caught sounds on after its key went up: the
// record keeps it, and the replay strikes it before the pedal goes down (a
// pedal pressed over no notes would catch nothing), the notes struck under
// the pedal after it.
TEST(MidiPortReplayOrder, SostenutoCatchesWhatItCaughtBefore) {
    MidiPortState port = gm_port();
    for (uint8_t b : {0x90, 0x45, 0x64, 0xB0, 0x42, 0x7F, 0x80, 0x45, 0x00, 0x90, 0x47, 0x50})
        midi_port_state_byte(port, uint8_t(b));
    EXPECT_NE(port.channel[0].note[0x45], 0) << "A4 still sounds";
    static std::vector<uint8_t> *sent;
    std::vector<uint8_t> bytes;
    sent = &bytes;
    midi_port_state_replay(port, [](uint8_t b) { sent->push_back(b); });
    const auto at = [&](std::vector<uint8_t> m) {
        return std::search(bytes.begin(), bytes.end(), m.begin(), m.end()) - bytes.begin();
    };
    const auto end = std::ptrdiff_t(bytes.size());
    ASSERT_LT(at({0x90, 0x45, 0x64}), end);
    ASSERT_LT(at({0xB0, 0x42, 0x7F}), end);
    ASSERT_LT(at({0x90, 0x47, 0x50}), end);
    ASSERT_LT(at({0x80, 0x45, 0x00}), end);
    EXPECT_LT(at({0x90, 0x45, 0x64}), at({0xB0, 0x42, 0x7F}));
    EXPECT_LT(at({0xB0, 0x42, 0x7F}), at({0x90, 0x47, 0x50}));
    EXPECT_LT(at({0xB0, 0x42, 0x7F}), at({0x80, 0x45, 0x00}));
}

// A port that only had its reset replays nothing: it must not disturb what
// the other ports sharing the synthesiser replayed.
TEST(MidiPortReplayQuiet, ResetPortSendsNothing) {
    size_t sent = 0;
    static size_t *count;
    count = &sent;
    MidiPortState fresh;
    midi_port_state_reset(fresh);
    midi_port_state_replay(fresh, [](uint8_t) { ++*count; });
    midi_port_state_replay(gm_port(), [](uint8_t) { ++*count; });
    EXPECT_EQ(sent, 0u);
}

} // namespace
