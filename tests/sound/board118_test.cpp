// The PC-9801-118 family's set-up on a powered-on machine: where its OPNA
// answers, the held-off CSM bit, the timer status with the codec's
// interrupt, the OPL3 ports mirrored into OPL chip 0, the identity and
// identification ports, and the WaveStar's unlock machine and mixer.
#include <gtest/gtest.h>

#include <cstdint>

#include "bus/iocore.h"
#include "sound/board118.h"
#include "sound/cs4231.h"
#include "sound/fmboard.h"
#include "sound/opl.h"
#include "sound/opl3_chip.h"
#include "sound/opna.h"
#include "sound/pcm86.h"
#include "tests/machine/machine_test_support.h"

namespace {

class Board118Test : public MachineTest {
  protected:
    static void power_on(uint8_t id, uint8_t snd86_opt = 0x7F) {
        machine_config.sound_board = id;
        machine_config.snd86_opt = snd86_opt;
        pccore_reset();
        main_memory[0xFFFF0] = 0xF4;
    }
    static void out(uint16_t port, uint8_t value) { iocore_out8(port, value); }
    static uint8_t in(uint16_t port) { return iocore_inp8(port); }
    static void opn_write(uint16_t base, uint8_t reg, uint8_t value) {
        out(base, reg);
        out(uint16_t(base + 2), value);
    }
};

TEST_F(Board118Test, OpnaMovesTo288hBesideAn86On188h) {
    power_on(SOUND_BOARD_86_118); // snd86_opt bit 0: the 86 at 188h
    EXPECT_EQ(board118_chip, 1u);
    EXPECT_EQ(cs4231.port[kCs4231PortOpn], 0x288);
    opn_write(0x288, 0x30, 0x71);
    EXPECT_EQ(opna_chips[1].s.reg[0x30], 0x71);
    EXPECT_NE(opna_chips[0].s.reg[0x30], 0x71);
    // Beside an 86 the 118 starts extended: its second bank answers.
    EXPECT_EQ(opna_chips[1].s.extend, 1);
    out(0x28C, 0x30);
    out(0x28E, 0x42);
    EXPECT_EQ(opna_chips[1].s.reg[0x130], 0x42);

    power_on(SOUND_BOARD_86_118, 0x7E); // the 86 at 288h: the 118 stays at 188h
    EXPECT_EQ(cs4231.port[kCs4231PortOpn], 0x188);
}

TEST_F(Board118Test, CsmBitNeverReachesTheChip) {
    power_on(SOUND_BOARD_118);
    EXPECT_EQ(board118_chip, 0u);
    opn_write(0x188, 0x27, 0x80);
    EXPECT_EQ(opna_chips[0].s.reg[0x27], 0x00);
    opn_write(0x188, 0x27, 0xC0);
    EXPECT_EQ(opna_chips[0].s.reg[0x27], 0x40);
    // The second bank stays shut until the extension switch.
    const uint8_t before = opna_chips[0].s.reg[0x130];
    out(0x18C, 0x30);
    out(0x18E, 0x42);
    EXPECT_EQ(opna_chips[0].s.reg[0x130], before);
    EXPECT_EQ(in(0x18C), 0xFF);
    out(0xA460, 0x01);
    EXPECT_EQ(opna_chips[0].s.extend, 1);
    out(0x18C, 0x30);
    out(0x18E, 0x42);
    EXPECT_EQ(opna_chips[0].s.reg[0x130], 0x42);
}

TEST_F(Board118Test, TimerStatusCarriesTheCodecInterrupt) {
    power_on(SOUND_BOARD_118);
    EXPECT_EQ(in(0x188) & 0x02, 0x00);
    cs4231.reg[24] = 0x10; // a playback interrupt pending ...
    EXPECT_EQ(in(0x188) & 0x02, 0x00);
    out(0xF44, 10); // ... shows once interrupts are enabled
    out(0xF45, 0x02);
    EXPECT_EQ(in(0x188) & 0x02, 0x02);
}

TEST_F(Board118Test, Opl3PortsAlsoFeedOplChipZero) {
    power_on(SOUND_BOARD_118);
    ASSERT_NE(opl3_chips[0], nullptr);
    out(0x1488, 0x20);
    out(0x1489, 0x21);
    EXPECT_EQ(opl_chips[0].s.reg[0x20], 0x21);
    out(0x148A, 0x05);
    out(0x148B, 0x01);
    EXPECT_EQ(opl_chips[0].s.reg[0x105], 0x01);
    // Chip 0 is never bound on this set: a key-on with a block before any
    // rate was written lands in its image alone, and the machine runs on.
    out(0x1488, 0xB1);
    out(0x1489, 0x31);
    EXPECT_EQ(opl_chips[0].s.reg[0xB1], 0x31);
    pccore_exec_frame(1);
    // Timer 1 started and polled through the status port.
    out(0x1488, 0x02);
    out(0x1489, 0xFF);
    out(0x1488, 0x04);
    out(0x1489, 0x01);
    EXPECT_EQ(in(0x1488) & 0x80, 0x00);
    EXPECT_EQ(opl3_chips[0]->state.timer1_running, 1);
}

TEST_F(Board118Test, Port881eAndIdentityBytes) {
    struct Case {
        uint8_t id;
        uint16_t identity_port;
        uint8_t identity;
        uint8_t port_881e;
    };
    const Case cases[] = {
        {SOUND_BOARD_118, 0xA460, 0x80, 0xDC},        {SOUND_BOARD_118_SB16, 0xA460, 0x80, 0xDC},
        {SOUND_BOARD_86_118, 0xB460, 0x81, 0xDC},     {SOUND_BOARD_MATEX, 0xA460, 0x70, 0xF4},
        {SOUND_BOARD_86_MATEX, 0xB460, 0x70, 0xF4},   {SOUND_BOARD_WAVESTAR, 0xA460, 0x41, 0xDC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.id));
        power_on(c.id);
        EXPECT_EQ(in(c.identity_port), c.identity);
        EXPECT_EQ(in(0x881E), c.port_881e);
    }
    // The Mate-X's answer follows its codec's line: none gives F4h too, 10 gives 6Ch.
    power_on(SOUND_BOARD_MATEX);
    out(0xF40, 0x18);
    EXPECT_EQ(in(0x881E), 0x6C);
    out(0xF40, 0x00);
    EXPECT_EQ(in(0x881E), 0xF4);
    // The identity port's write is the extension switch.
    power_on(SOUND_BOARD_118);
    out(0xA460, 0x01);
    EXPECT_EQ(in(0xA460), 0x81);
    out(0xA460, 0x00);
    EXPECT_EQ(in(0xA460), 0x80);
    EXPECT_EQ(opna_chips[0].s.extend, 0);
}

TEST_F(Board118Test, IdentificationTables) {
    power_on(SOUND_BOARD_118);
    struct Row {
        uint8_t index;
        uint8_t value;
    };
    for (const Row r : {Row{0x00, 0xE8}, Row{0x01, 0xFE}, Row{0x02, 0x40}, Row{0x03, 0x30}, Row{0x04, 0xFF},
                        Row{0x20, 0x04}, Row{0x40, 0x20}, Row{0x05, 0x00}, Row{0xFF, 0x00}}) {
        out(0x548E, r.index);
        EXPECT_EQ(in(0x548E), r.index);
        EXPECT_EQ(in(0x548F), r.value) << int(r.index);
    }
    for (const Row r : {Row{0x00, 0xF3}, Row{0x04, 0x00}, Row{0x21, 0x00}, Row{0xFF, 0x05}, Row{0x06, 0xFF}}) {
        out(0x148E, r.index);
        EXPECT_EQ(in(0x148E), r.index);
        EXPECT_EQ(in(0x148F), r.value) << int(r.index);
    }
    // Index 05h answers by the value written at 148Fh.
    out(0x148E, 0x05);
    for (const Row r : {Row{0x0C, 0x04}, Row{0x04, 0x04}, Row{0x00, 0x00}, Row{0x08, 0xFF}}) {
        out(0x148F, r.index);
        EXPECT_EQ(in(0x148F), r.value) << int(r.index);
    }
    EXPECT_EQ(in(0x486), 0x00);
}

TEST_F(Board118Test, WavestarUnlockMachine) {
    // A stand-in key: the machine's rules, not the board's real sequence.
    const uint16_t key[kWavestarUnlockLength] = {0x12, 0x34, 0x12, 0x56, 0x78};
    auto feed = [&](std::initializer_list<uint8_t> bytes) {
        uint8_t position = 0;
        for (uint8_t b : bytes) position = wavestar_unlock_advance(key, position, b);
        return position;
    };
    EXPECT_EQ(feed({0x12, 0x34, 0x12, 0x56, 0x78}), 5);
    EXPECT_EQ(feed({0x12, 0x34, 0x99}), 0);             // a wrong byte restarts
    EXPECT_EQ(feed({0x12, 0x34, 0x12, 0x12}), 1);       // a wrong byte equal to the first counts as the first
    EXPECT_EQ(feed({0x12, 0x12, 0x34, 0x12, 0x56, 0x78}), 5);

    // The board's own key is not known: no byte sequence unlocks it, so
    // the mode port keeps answering FFh and the codec mode stays off.
    power_on(SOUND_BOARD_WAVESTAR);
    for (uint32_t round = 0; round < 5; ++round)
        for (uint32_t v = 0; v < 256; ++v) out(0xA462, uint8_t(v));
    EXPECT_EQ(in(0xA462), 0xFF);
    out(0xA464, 0x04);
    EXPECT_EQ(in(0xA464), 0xFF);
    EXPECT_EQ(cs4231.extra[kCs4231ExtraCodecMode], 0);
    EXPECT_EQ(in(0xA46E), 0x00); // still the PCM86's
}

TEST_F(Board118Test, WavestarMixerFromTheCodec) {
    power_on(SOUND_BOARD_WAVESTAR);
    EXPECT_EQ(cs4231.extra[kCs4231ExtraMaster], 15);
    struct Case {
        uint8_t written;
        uint8_t stored;
        uint8_t master;
    };
    for (const Case c : {Case{0x00, 0, 15}, Case{0x05, 5, 10}, Case{0x14, 15, 0}}) {
        out(0xF44, 2);
        out(0xF45, c.written);
        EXPECT_EQ(in(0xF45), c.stored);
        EXPECT_EQ(cs4231.extra[kCs4231ExtraMaster], c.master);
    }
    // A466h below 20h sets it too; the PCM86 still has its volume port.
    out(0xA466, 0x0A);
    EXPECT_EQ(cs4231.extra[kCs4231ExtraMaster], 5);
    out(0xA466, 0xA3);
    EXPECT_EQ(cs4231.extra[kCs4231ExtraMaster], 5);
    EXPECT_EQ(pcm86.volume_reg, 12);
    // On a plain 118, I2 is only stored.
    power_on(SOUND_BOARD_118);
    out(0xF44, 2);
    out(0xF45, 0x14);
    EXPECT_EQ(in(0xF45), 0x14);
}

// The MPU-PC98II takes the 118's MIDI port pair from the codec's port table.
TEST_F(Board118Test, MidiInterfaceAttachesAtTheMidiPortPair) {
    const auto attached = [](uint32_t port) {
        return iocore.page[(port >> 8) & 0xFF]->in[port & 0xFF] != iocore_default_in;
    };
    machine_config.mpu_enable = 1;
    for (const uint8_t id : {SOUND_BOARD_118, SOUND_BOARD_86_118, SOUND_BOARD_MATEX, SOUND_BOARD_WAVESTAR}) {
        SCOPED_TRACE(int(id));
        power_on(id);
        const bool pair = id == SOUND_BOARD_118 || id == SOUND_BOARD_86_118;
        EXPECT_EQ(attached(0x148C), pair);
        EXPECT_EQ(attached(0x148D), pair);
    }
}

} // namespace
