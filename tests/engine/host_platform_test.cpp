// The host platform layer as the emulated devices see it: pointer, pad,
// drive lamps, communication end points and clocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/host_platform.h"
#include "engine/midi_port_state.h"

namespace {

// Motion adds up between reads and each axis is held within 32000 either way: two moves of 30000
// make 60000, which reads back as 32000. The third argument decides what a read leaves behind: 0
// keeps the totals, 1 reports them and then zeroes both axes.
TEST(HostMouse, MotionIsClampedAndClearedByReading) {
    host_mouse_reset();
    host_mouse_move(30000, -30000);
    host_mouse_move(30000, -30000);
    int16_t x = 0, y = 0;
    EXPECT_EQ(host_mouse_read(&x, &y, 0), 0xA0);
    EXPECT_EQ(x, 32000);
    EXPECT_EQ(y, -32000);
    host_mouse_read(&x, &y, 1); // reports, then starts over
    EXPECT_EQ(x, 32000);
    host_mouse_read(&x, &y, 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    host_mouse_move(5, 7);
    host_mouse_move(-2, 1);
    // A caller may pass null for an axis it doesn't want. The x total is 5 - 2 = 3, counted from
    // zero because the earlier clearing read dropped the clamped 32000.
    host_mouse_read(&x, nullptr, 1);
    EXPECT_EQ(x, 3);
}

TEST(HostMouse, Buttons) {
    host_mouse_reset();
    // The rows run in order on one mouse, so each expected byte builds on the row before. From
    // A0h, code 0 clears 80h and leaves 20h, code 2 clears 20h, and codes 1 and 3 set the same two
    // bits again. Codes 4 and -1 return 0 and change nothing.
    const struct {
        int code;
        int result;
        uint8_t buttons; // a set bit is a released button
    } steps[] = {{0, 1, 0x20}, {2, 1, 0x00}, {4, 0, 0x00}, {-1, 0, 0x00}, {1, 1, 0x80}, {3, 1, 0xA0}};
    for (const auto &s : steps) {
        EXPECT_EQ(host_mouse_button(s.code), s.result) << s.code;
        EXPECT_EQ(host_mouse_read(nullptr, nullptr, 0), s.buttons) << s.code;
    }
}

TEST(HostPad, IdleIsAllOnes) {
    host_pad_set(0x5A);
    EXPECT_EQ(host_pad_read(), 0x5A);
    host_pad_reset();
    EXPECT_EQ(host_pad_read(), 0xFF);
    // Zero is stored first so that the FFh read next can only come from host_pad_init, not from
    // the reset above.
    host_pad_set(0);
    host_pad_init();
    EXPECT_EQ(host_pad_read(), 0xFF);
    EXPECT_EQ(host_pad_available(), 1);
}

// Each kind of drive has its own run of bits: fdd units 0 to 3 take bits 0 to 3, sxsi units 0 to 3
// take bits 4 to 7, and sxsi units 20h to 23h take bits 8 to 11. So sxsi 22h gives 1 << (8 + 2) =
// 400h. Bits above the unit's low byte don't count, which makes 101h the same as 1, and a unit
// past its run lights nothing.
TEST(HostLamps, DrivesLightTheirBits) {
    const struct {
        bool sxsi;
        uint32_t unit;
        uint32_t bits;
    } cases[] = {
        {false, 0, 0x001},   {false, 3, 0x008},   {false, 4, 0},   {false, 0x101, 0x002},
        {true, 0, 0x010},    {true, 3, 0x080},    {true, 4, 0},    {true, 0x20, 0x100},
        {true, 0x22, 0x400}, {true, 0x23, 0x800}, {true, 0x24, 0}, {true, 0x120, 0x100},
    };
    host_status_reset();
    for (const auto &c : cases) {
        if (c.sxsi)
            host_led_sxsi(c.unit);
        else
            host_led_fdd(c.unit);
        EXPECT_EQ(host_led_take(), c.bits) << (c.sxsi ? "sxsi " : "fdd ") << c.unit;
        EXPECT_EQ(host_led_take(), 0u) << "taking clears";
    }
    // Clearing drops a lit lamp that nobody has taken yet, so the take that follows finds no bits.
    host_led_fdd(1);
    host_led_clear();
    EXPECT_EQ(host_led_take(), 0u);
    // Status bits gather rather than replace each other: 1 and then 4 read back as 5 until the
    // reset.
    host_status_set(1);
    host_status_set(4);
    EXPECT_EQ(host_status_bits(), 5u);
    host_status_reset();
    EXPECT_EQ(host_status_bits(), 0u);
}

// Shared by the tests that install collect_midi, so a test that compares the bytes must empty it
// before the part it measures.
std::vector<uint8_t> midi_bytes;
void collect_midi(Pc98Session *, uint8_t byte) {
    midi_bytes.push_back(byte);
}

TEST(HostComm, PortsWithoutADeviceShareOneInertEndPoint) {
    HostCommDevice *inert = host_comm_create(HOST_COMM_RS232C, 0);
    ASSERT_NE(inert, nullptr);
    // Even a port number that means nothing, such as FFFFFFFFh, gets the same pointer instead of
    // null, so callers can use the result without a check.
    for (const uint32_t port : {1u, 2u, 3u, 7u, 0xFFFFFFFFu})
        EXPECT_EQ(host_comm_create(port, 0), inert) << port;
    EXPECT_EQ(inert->connection, HOST_COMM_NONE);
    EXPECT_EQ(inert->status(inert), 0xF0);
    EXPECT_EQ(inert->write(inert, 0x41), 0u);
    uint8_t byte = 0;
    EXPECT_EQ(inert->read(inert, &byte), 0u);
    EXPECT_EQ(inert->write_retry(inert), 1);
    EXPECT_EQ(inert->ready(inert), 1u);
    EXPECT_EQ(inert->message(inert, HOST_COMM_GET_STATE, 0), 0);
    host_comm_release(inert); // the shared device is never freed
    host_comm_release(inert);
    host_comm_release(nullptr);
    // Using the end point after three releases shows that release left it alive; a freed device
    // couldn't answer the status call.
    EXPECT_EQ(host_comm_create(HOST_COMM_PRINTER, 0)->status(inert), 0xF0);
}

TEST(HostComm, MidiPortsFeedTheSink) {
    midi_bytes.clear();
    // The sink belongs to the platform and not to one port, so it is taken away first in case an
    // earlier test left one set.
    host_midi_set_sink(nullptr, nullptr);
    HostCommDevice *a = host_comm_create(HOST_COMM_MPU98II, 0);
    HostCommDevice *b = host_comm_create(HOST_COMM_SMPU98_B, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, b);
    EXPECT_EQ(a->connection, HOST_COMM_MIDI);
    EXPECT_EQ(a->status(a), 0);
    EXPECT_EQ(a->message(a, HOST_COMM_RESET, 0), 0);
    EXPECT_EQ(a->write(a, 0x90), 1u) << "taken even with nowhere to go";
    EXPECT_TRUE(midi_bytes.empty()) << "no sink: nothing is sent";

    host_midi_set_sink(collect_midi, nullptr);
    // Each port gets only a fragment of a message, yet both bytes are expected in the sink in the
    // order written. Ports pass bytes on at once and don't hold them until a message is complete.
    a->write(a, 0x90);
    b->write(b, 0x3C);
    EXPECT_EQ(b->message(b, HOST_COMM_RESET, 0), 0);
    // What the port told the synthesiser comes back as a blob headed by its size.
    auto *blob = reinterpret_cast<uint8_t *>(a->message(a, HOST_COMM_GET_STATE, 0));
    // The reply is a pointer carried in an integer. The block belongs to the caller, who has to
    // give it back with std::free.
    ASSERT_NE(blob, nullptr);
    uint32_t total = 0;
    std::memcpy(&total, blob, 4);
    EXPECT_GT(total, 16u);
    std::free(blob);
    // The first two bytes are the writes to a and b; the other six are the General MIDI System On
    // message that b's reset sends. The earlier reset of a adds nothing, as no sink was set then.
    const std::vector<uint8_t> expected = {0x90, 0x3C, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    EXPECT_EQ(midi_bytes, expected);
    host_midi_set_sink(nullptr, nullptr);
    host_comm_release(a);
    host_comm_release(b);
}

// A MIDI port's blob as builds before the sostenuto bits wrote it (version
// 1, the record without them) still restores the port: its held note is
// struck again. A blob whose size does not match its version is ignored.
TEST(HostComm, MidiPortBlobOfTheFirstVersionRestores) {
    host_midi_set_sink(collect_midi, nullptr);
    HostCommDevice *a = host_comm_create(HOST_COMM_MPU98II, 0);
    ASSERT_NE(a, nullptr);
    a->message(a, HOST_COMM_RESET, 0);
    for (const uint8_t b : {0x90, 0x3C, 0x40}) a->write(a, b);
    auto *blob = reinterpret_cast<uint8_t *>(a->message(a, HOST_COMM_GET_STATE, 0));
    ASSERT_NE(blob, nullptr);
    // The header is four 32-bit words: the total size comes first and the version third, at byte
    // offset 8. The total counts the 16 header bytes as well as the shorter record.
    const uint32_t head[4] = {uint32_t(16 + kMidiPortStateSizeWithoutSostenuto), 0x5344494D, 1, 0};
    // Cutting the current blob at the older size works only while the sostenuto bits sit at the
    // end of the record. Fields added before them would break this way of building the older form.
    std::vector<uint8_t> older(blob, blob + head[0]);
    std::free(blob);
    std::memcpy(older.data(), head, sizeof head);
    // Only the version word differs between the passes. With 1 the size fits and the note is
    // struck; with 2 the same size is too short for the record, so the state is ignored.
    for (const uint32_t version : {1u, 2u}) {
        std::memcpy(older.data() + 8, &version, 4);
        HostCommDevice *b = host_comm_create(HOST_COMM_MPU98II, 0);
        // Emptied after the port is made and just before the restore, so the bytes searched below
        // can only come from SET_STATE.
        midi_bytes.clear();
        b->message(b, HOST_COMM_SET_STATE, reinterpret_cast<intptr_t>(older.data()));
        const std::vector<uint8_t> note = {0x90, 0x3C, 0x40};
        // Searched for rather than compared whole, since a restore may send other bytes around the
        // held note.
        const bool struck = std::search(midi_bytes.begin(), midi_bytes.end(), note.begin(), note.end()) != midi_bytes.end();
        EXPECT_EQ(struck, version == 1) << version;
        host_comm_release(b);
    }
    host_midi_set_sink(nullptr, nullptr);
    host_comm_release(a);
}

// A hostile blob that says the port waits for a channel message longer
// than three bytes: the port takes the next bytes as a three-byte message
// (a note struck, its key in the record), and gathers nothing past it.
TEST(HostComm, MidiPortBlobCannotLengthenAMessage) {
    host_midi_set_sink(collect_midi, nullptr);
    HostCommDevice *a = host_comm_create(HOST_COMM_MPU98II, 0);
    ASSERT_NE(a, nullptr);
    a->message(a, HOST_COMM_RESET, 0);
    a->write(a, 0x90); // note on, channel 1: running status, nothing gathered yet
    auto *blob = reinterpret_cast<uint8_t *>(a->message(a, HOST_COMM_GET_STATE, 0));
    ASSERT_NE(blob, nullptr);
    uint32_t total = 0;
    std::memcpy(&total, blob, 4);
    std::vector<uint8_t> hostile(blob, blob + total);
    std::free(blob);
    host_comm_release(a);
    MidiPortState record{};
    std::memcpy(&record, hostile.data() + 16, sizeof record);
    // Checks the premise of the loop: after 90h the port waits for three bytes, so the field
    // changed below really is the message length.
    ASSERT_EQ(record.expected, 3);
    for (const uint8_t expected : {4, 5, 200, 255}) {
        record.expected = expected;
        // Only the length field is altered. Header, size and version stay valid, so the blob isn't
        // turned away before the record is looked at.
        std::memcpy(hostile.data() + 16, &record, sizeof record);
        HostCommDevice *b = host_comm_create(HOST_COMM_MPU98II, 0);
        b->message(b, HOST_COMM_SET_STATE, reinterpret_cast<intptr_t>(hostile.data()));
        // Four key and velocity pairs with no status byte, each completed by the running 90h. Had
        // a length of 4 been believed, 3Eh would join the first message and the later keys would
        // land in the wrong places.
        for (const uint8_t byte : {0x3C, 0x40, 0x3E, 0x41, 0x40, 0x42, 0x43, 0x44})
            b->write(b, byte);
        auto *after = reinterpret_cast<uint8_t *>(b->message(b, HOST_COMM_GET_STATE, 0));
        ASSERT_NE(after, nullptr);
        MidiPortState restored{};
        std::memcpy(&restored, after + 16, sizeof restored);
        std::free(after);
        EXPECT_LE(restored.expected, 3) << int(expected);
        EXPECT_LE(restored.pending_count, 3) << int(expected);
        EXPECT_EQ(restored.running, 0x90) << int(expected);
        // Three notes struck by running status: 3Ch, 3Eh and 40h (velocities 40h, 41h, 42h).
        EXPECT_EQ(restored.channel[0].note[0x3C], 0x40) << int(expected);
        EXPECT_EQ(restored.channel[0].note[0x3E], 0x41) << int(expected);
        EXPECT_EQ(restored.channel[0].note[0x40], 0x42) << int(expected);
        host_comm_release(b);
    }
    host_midi_set_sink(nullptr, nullptr);
}

TEST(HostClock, LocalTimeAndMilliseconds) {
    EXPECT_EQ(host_localtime(nullptr), 1);
    HostDateTime now{};
    EXPECT_EQ(host_localtime(&now), 0);
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_LE(now.weekday, 6);
    EXPECT_LE(now.hour, 23);
    EXPECT_LE(now.second, 59);
    EXPECT_LE(now.milliseconds, 999);
    const uint32_t a = host_clock_ms();
    // Unsigned subtraction stays right when the counter wraps: from FFFFFFFFh to 4 gives 5. A
    // clock that stepped back would give a huge difference and fail.
    EXPECT_LE(uint32_t(host_clock_ms() - a), 60000u) << "monotonic";
}

// Font calls must cope with having no font: creation gives null, and that null can be passed on to
// the glyph and destroy calls. Emptying a null text is accepted too, even with a size that isn't
// zero.
TEST(HostServices, NothingThisPlatformLacks) {
    EXPECT_EQ(host_font_create("MS Gothic", 16), nullptr);
    EXPECT_EQ(host_font_get_glyph(nullptr, 0x2422), nullptr);
    host_font_destroy(nullptr);
    char text[4] = "abc";
    host_empty_text(text, sizeof text);
    EXPECT_STREQ(text, "");
    host_empty_text(nullptr, 4);
    EXPECT_EQ(host_audio_effect_play(0, 0), 0);
    EXPECT_EQ(host_platform_init(), 0);
}

} // namespace
