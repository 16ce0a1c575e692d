// The emulator system port through the port table of a powered-on machine:
// typed commands, the parameter shift, the configuration items, the clock
// multiplier change, the register block and the state chunk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "bios/bios.h"
#include "bios/sysport.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "display/display.h"
#include "core/host_platform.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "bus/pic.h"
#include "machine/statsave.h"
#include "midi/midi_seams.h"
#include "midi/mpu98ii.h"
#include "storage/sxsi.h"
#include "tests/machine/plain_machine.h"
#include "tests/storage/hdd_images.h"

namespace {

class SysportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        configure_plain_machine(machine_config);
        machine_config.multiplier = 8; // 8 x 2.4576 MHz
        machine_config.itf_work = 0;
        pccore_init();
        pccore_reset();
        host_poweroff_take();
    }
    void TearDown() override { pccore_term(); }

    static void send(const char *text) {
        for (const char *p = text; *p; p++)
            iocore_out8(0x07EF, uint8_t(*p));
    }
    // Parameter bytes 3 and 2 (and 1), shifted in low byte first.
    static void param(uint8_t b3, uint8_t b2 = 0, uint8_t b1 = 0) {
        for (uint8_t b : {uint8_t(0), b1, b2, b3})
            iocore_out8(0x07ED, b);
    }
    static std::string answer() {
        std::string text;
        for (int i = 0; i < 16; i++) {
            const uint8_t c = iocore_inp8(0x07EF);
            if (!c) break;
            text += char(c);
        }
        return text;
    }
    static std::string command(const char *text) {
        send(text);
        return answer();
    }
};

TEST_F(SysportTest, TypedCommandsAnswer) {
    struct Case {
        const char *before; // typed first; its answer is left as it is
        const char *bytes;
        const char *expected;
    } cases[] = {
        {"", "xxver", "C"},
        {"", "RQ7", "RQ7"},
        {"", "cpu", "PENTIUM"},
        {"", "clock", "20MHz"},
        {"", "multiple", "8"},
        {"ver", "credit", ""},
        {"", "check_hostdrv", "0.74"},
        {"ver", "hello", "C"},      // unknown text: nothing runs
        {"", "open_hostdrv", "ng"}, // no host drive yet
    };
    for (const Case &c : cases) {
        send(c.before);
        EXPECT_EQ(command(c.bytes), c.expected) << c.bytes;
    }
}

TEST_F(SysportTest, AnswerReadsStopAtTheEnd) {
    send("cpu");
    std::string reads;
    for (int i = 0; i < 20; i++)
        reads += char(iocore_inp8(0x07EF));
    EXPECT_EQ(reads, std::string("PENTIUM") + std::string(13, '\0'));

    sysport_set_answer("0123456789abcdef");
    EXPECT_EQ(answer(), "0123456789abcde");
}

TEST_F(SysportTest, ParameterShiftsInAndReadBackRotates) {
    for (uint8_t b : {0x01, 0x02, 0x03, 0x04})
        iocore_out8(0x07ED, b);
    EXPECT_EQ(sysport_state.parameter, 0x04030201u);

    sysport_state.readback = 0x44332211;
    for (uint8_t expected : {0x11, 0x22, 0x33, 0x44, 0x11})
        EXPECT_EQ(iocore_inp8(0x07ED), expected);
}

TEST_F(SysportTest, GetconfigItems) {
    send("cpu");
    EXPECT_EQ(iocore_inp8(0x07EF), 'P');
    param(4);
    send("getconfig");
    EXPECT_EQ(answer(), "ENTIUM"); // text and read position as they were

    machine_config.sound_board = 0x04;
    pccore_reset();
    struct Case {
        uint8_t item, sub;
        const char *expected;
    } cases[] = {{10, 0, "98"}, {10, 9, "253"}, {10, 11, "253"}, {10, 1, "254"}, {2, 0, "4"}, {3, 0, "0"}};
    for (const Case &c : cases) {
        param(c.item, c.sub);
        EXPECT_EQ(command("getconfig"), c.expected) << int(c.item) << "/" << int(c.sub);
    }
}

TEST_F(SysportTest, ChangeconfigItems) {
    machine_config.sound_board = 0x42;
    pccore_reset();
    param(10, 4, 5); // 5 is no CS4231 line
    EXPECT_EQ(command("changeconfig"), "254");

    // A sound board change answers the id asked for, changed or not.
    for (uint8_t id : {uint8_t(0x86), uint8_t(0x42), uint8_t(0x00)}) {
        param(2, id);
        EXPECT_EQ(command("changeconfig"), std::to_string(id)) << int(id);
    }

    param(5, 1);
    EXPECT_EQ(command("changeconfig"), "1");
    EXPECT_EQ(machine_config.async_cpu, 1);
    param(5, 0);
    EXPECT_EQ(command("getconfig"), "1");

    std::memset(&main_memory[0x04F1], 0, 4);
    param(3, 1);
    send("changeconfig");
    EXPECT_EQ(main_memory[0x04F3] & 0x40, 0x40); // tick count written again
}

// A machine with sound board `id` on the 26K jumper of 188h and IRQ 3, the
// 86 jumper of no line, and the MPU-PC98II at E0D0h on IRQ 6.
void reset_with_board(uint8_t id) {
    machine_config.sound_board = id;
    machine_config.snd26_opt = 0x10;
    machine_config.snd86_opt = 0x00;
    machine_config.mpu_enable = 1;
    machine_config.mpu_opt = 0x82;
    pccore_reset();
}

bool irq_requested(uint32_t irq) {
    return pic.unit[irq >> 3].irr & (1u << (irq & 7));
}

// Lets the scheduler run, event by event, until `irq` is requested (at most
// `events` events).
bool run_until_irq(uint32_t irq, int events = 20000) {
    for (int i = 0; i < events && !irq_requested(irq); i++) {
        cpu_state.remain_clock = 0;
        event_progress();
    }
    return irq_requested(irq);
}

// Item 10 by board: the allowed values, the parts each board has, and the
// lines it does not offer.
TEST_F(SysportTest, InterruptLineItemReadsAndWritesByBoard) {
    struct Case {
        uint8_t board, sub, value;
        const char *answer;    // of the change
        const char *read_back; // getconfig of the same sub-item afterwards
    } cases[] = {
        {0x02, 1, 13, "13", "13"},   // 26K: its chip
        {0x06, 1, 10, "10", "10"},   // 26K+86: the second chip
        {0x04, 1, 10, "254", "254"}, // 86: not this sub-item
        {0x02, 1, 5, "254", "3"},    // 5 is no OPN line: the jumper's stays
        {0x02, 1, 0xFF, "255", "255"},
        {0x04, 2, 12, "12", "12"},   // 86: the PCM86 with the chip
        {0x02, 2, 12, "12", "254"},  // 26K: no PCM86
        {0x20, 6, 13, "13", "13"},   // Speak Board
        {0x32, 10, 12, "12", "12"},  // Sound Orchestra
        {0x04, 10, 12, "254", "254"},
        {0x04, 3, 5, "254", "254"},  // 5 is no CS4231 line
        {0x04, 0, 3, "98", "98"},
        {0x04, 9, 3, "253", "253"},
        {0x04, 11, 3, "253", "253"},
        {0x04, 7, 12, "12", "12"},   // MPU-PC98II
        {0x04, 7, 10, "254", "6"},   // 10 is no MPU line
        {0x04, 8, 12, "12", "254"},  // no S-MPU98
        {0x60, 4, 10, "10", "10"},   // Mate-X PCM: its codec
        {0x08, 3, 12, "12", "12"},   // 118: its codec with the OPNA
        {0x04, 4, 10, "10", "254"},  // 86: no codec to take it
        {0x41, 5, 10, "10", "10"},   // Sound Blaster 16
        {0x41, 5, 6, "254", "5"},    // 6 is no SB16 line: the configured one stays
        {0x04, 5, 10, "10", "254"},  // 86: no SB16 to take it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "board " << std::hex << int(c.board) << std::dec << " sub "
                                          << int(c.sub) << " value " << int(c.value));
        reset_with_board(c.board);
        param(10, c.sub, c.value);
        EXPECT_EQ(command("changeconfig"), c.answer);
        param(10, c.sub);
        EXPECT_EQ(command("getconfig"), c.read_back);
    }
}

// The Sound Blaster 16's mixer reports the line set through the port in its
// interrupt-select register (80h, read with its high bits set).
TEST_F(SysportTest, SoundBlasterLineReachesItsMixer) {
    reset_with_board(0x41);
    param(10, 5, 10);
    EXPECT_EQ(command("changeconfig"), "10");
    iocore_out8(0x24D2, 0x80);
    EXPECT_EQ(iocore_inp8(0x25D2), 0xF2);
    param(10, 5, 12);
    EXPECT_EQ(command("changeconfig"), "12");
    iocore_out8(0x24D2, 0x80);
    EXPECT_EQ(iocore_inp8(0x25D2), 0xF4);
}

// A line set through the port is the one the part raises: the 26K's timer A
// moves from IRQ 3 to 13, the 86's PCM FIFO interrupt from none to IRQ 10.
TEST_F(SysportTest, SetLineMovesTheTimerAndFifoInterrupts) {
    reset_with_board(0x02);
    const auto opn = [](uint8_t reg, uint8_t value) {
        iocore_out8(0x188, reg);
        iocore_out8(0x18A, value);
    };
    opn(0x27, 0x30); // timers stopped, flags and request cleared
    param(10, 1, 13);
    EXPECT_EQ(command("changeconfig"), "13");
    opn(0x24, 0xFF);
    opn(0x25, 0x03);
    EXPECT_FALSE(irq_requested(13));
    opn(0x27, 0x05); // run timer A with its interrupt
    EXPECT_TRUE(run_until_irq(13));
    EXPECT_FALSE(irq_requested(3));
    EXPECT_EQ(iocore_inp8(0x188) & 0x01, 0x01);
    // A driver finds the line in the jumper bits of the joystick register.
    const auto jumper_bits = [] {
        iocore_out8(0x188, 0x0E);
        return iocore_inp8(0x18A) & 0xC0;
    };
    EXPECT_EQ(jumper_bits(), 0x40);
    for (const auto &[line, bits] : {std::pair{10, 0x80}, {12, 0xC0}, {3, 0x00}, {0xFF, 0x00}}) {
        param(10, 1, uint8_t(line));
        EXPECT_EQ(command("changeconfig"), std::to_string(line));
        EXPECT_EQ(jumper_bits(), bits) << line;
    }

    reset_with_board(0x04);
    param(10, 2);
    EXPECT_EQ(command("getconfig"), "255");
    param(10, 2, 10);
    EXPECT_EQ(command("changeconfig"), "10");
    iocore_out8(0xA468, 0x08); // FIFO reset
    iocore_out8(0xA468, 0x00);
    iocore_out8(0xA46A, 0x30); // 16-bit stereo
    for (int i = 0; i < 0x400; i++)
        iocore_out8(0xA46C, 0);
    iocore_out8(0xA468, 0x20); // threshold next
    iocore_out8(0xA46A, 0x00);
    EXPECT_FALSE(irq_requested(10));
    iocore_out8(0xA468, 0xB0); // play with the interrupt
    EXPECT_TRUE(run_until_irq(10));
}

// The PC-9801-118 sets lend their MIDI pair to the MPU interface and, with
// the 118's MIDI interrupt at 10, move the MPU-PC98II there; leaving 08h or
// 45h takes the pair back. The MPU's own ports stay through every change.
TEST_F(SysportTest, BoardChangeHandsTheMidiPairToTheMpu) {
    const auto in_handler = [](uint32_t port) { return iocore.page[port >> 8]->in[port & 0xFF]; };
    const struct {
        uint8_t midi_irq, to;
        const char *line;
    } cases[] = {{10, 0x08, "10"}, {10, 0x45, "10"}, {10, 0x46, "10"}, {10, 0x68, "10"},
                 {10, 0x14, "6"},  {0xFF, 0x08, "6"}, {12, 0x45, "6"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "to " << std::hex << int(c.to) << " midi irq " << std::dec
                                          << int(c.midi_irq));
        machine_config.snd118_irq_midi = c.midi_irq;
        reset_with_board(0x04);
        param(2, c.to);
        EXPECT_EQ(command("changeconfig"), std::to_string(c.to));
        param(10, 7);
        EXPECT_EQ(command("getconfig"), c.line);
        // The pair exists once the board's CS4231 port table names one.
        const uint16_t pair = sound_board_midi_data_port();
        if (pair) {
            EXPECT_EQ(in_handler(pair + 1u), mpu98ii_read_status);
        }

        param(2, 0x04);
        EXPECT_EQ(command("changeconfig"), "4");
        if (pair && (c.to == 0x08 || c.to == 0x45)) {
            EXPECT_EQ(in_handler(pair + 1u), iocore_default_in);
        }
        EXPECT_EQ(in_handler(0xE0D2), mpu98ii_read_status);
    }
}

TEST_F(SysportTest, ChangeclockmulRescalesTheMachine) {
    const uint32_t clock = pccore.real_clock;
    const uint32_t display = gdc_display_clocks();
    for (uint8_t m : {uint8_t(0), uint8_t(8)}) {
        param(m);
        EXPECT_EQ(command("changeclockmul"), "8");
        EXPECT_EQ(pccore.real_clock, clock);
    }

    param(16, 0x22, 0x11);
    send("changeclockmu");
    event_set(EVENT_BOARD_TIMER, 10000, nullptr, EVENT_FROM_NOW);
    sysport_out_command(0x07EF, 'l'); // straight to the handler: no I/O wait in between
    EXPECT_EQ(event_remaining(EVENT_BOARD_TIMER), 20000);
    EXPECT_EQ(answer(), "16");
    EXPECT_EQ(pccore.real_clock, 2 * clock);
    EXPECT_EQ(pccore.multiplier, 16u);
    EXPECT_EQ(sysport_state.parameter, 0x08102211u);                           // the old maximum shifted in
    EXPECT_NEAR(double(gdc_display_clocks()), 2.0 * display, display / 500.0); // whole-line rounding
    EXPECT_EQ(iocore.wait, 16u);

    param(200);
    EXPECT_EQ(command("changeclockmul"), "16");
    EXPECT_EQ(pccore.multiplier, 16u);
}

TEST_F(SysportTest, MachineRequests) {
    send("hardwarereset");
    EXPECT_EQ(frame_control.reset_request, 1);
    frame_control.reset_request = 0;
    send("poweroff");
    EXPECT_TRUE(host_poweroff_take());

    host_mouse_reset();
    host_mouse_move(3, -4);
    host_mouse_button(HOST_MOUSE_LEFT_DOWN);
    param(5);
    EXPECT_EQ(command("getmpos"), "OK");
    EXPECT_EQ(cpu_reg16(REG_EBX), 3);
    EXPECT_EQ(cpu_reg16(REG_ECX), 0xFFFC);
    EXPECT_EQ(cpu_reg16(REG_EDI), HOST_MOUSE_RIGHT); // left held: its bit clear
    EXPECT_TRUE(cpu_state.eflags & FLAG_CF);
    send("getmpos");
    EXPECT_EQ(cpu_reg16(REG_EBX), 0); // motion cleared by the first read
    param(2);
    EXPECT_EQ(command("getmpos"), "");
    EXPECT_FALSE(cpu_state.eflags & FLAG_CF);
}

TEST_F(SysportTest, RegisterBlockCallRestoresTheCpu) {
    const uint16_t bp = 0x2000;
    cpu_reg16(REG_EBP) = bp;
    cpu_reg16(REG_EAX) = 0xAAAA;
    cpu_state.eflags &= ~FLAG_CF;
    const uint32_t block = cpu_state.sreg_cache[SEG_SS].base + bp;
    for (uint32_t i = 0; i < 9; i++)
        memory_store16(&main_memory[block + 2 * i], uint16_t(0x1000 + i));
    main_memory[block + 22] = 0x02;

    send("sasibios"); // no disk in unit 0: status 60h
    EXPECT_EQ(memory_load16(&main_memory[block]), 0x6000);
    EXPECT_EQ(memory_load16(&main_memory[block + 2]), 0x1001);
    EXPECT_EQ(main_memory[block + 22] & FLAG_CF, FLAG_CF);
    EXPECT_EQ(cpu_reg16(REG_EAX), 0xAAAA);
    EXPECT_EQ(cpu_reg16(REG_EBP), bp);
    EXPECT_FALSE(cpu_state.eflags & FLAG_CF);
}

TEST_F(SysportTest, DiskCommandsRunTheHardDiskTables) {
    ScratchDir dir;
    const std::string path = dir.path("disk.nhd");
    write_file(path, concat(nhd_header(512, 10, 4, 17, 512), Bytes(680 * 512, 0)));
    pccore.disk_if = kDiskIfIde | kDiskIfScsi;
    // The boot's work-area set-up maps the IDE units; this machine has not booted.
    for (int n = 0; n < 4; n++) bios_ide_unit_map[n] = n;
    for (uint32_t drive : {0x00u, 0x21u}) {
        ASSERT_EQ(sxsi_set_device_type(drive, SXSI_DEVICE_HDD), 0);
        ASSERT_EQ(sxsi_open(drive, path.c_str()), 0);
    }
    const uint16_t bp = 0x2000;
    cpu_reg16(REG_EBP) = bp;
    const uint32_t block = cpu_state.sreg_cache[SEG_SS].base + bp;
    struct Case {
        const char *command;
        uint16_t ax;
        uint16_t ax_after, bx_after, cx_after, dx_after;
    } cases[] = {
        {"sasibios", 0x8400, 0x0F00, 512, 10, 0x0411}, // sense: geometry, drive type 0Fh
        {"scsibios", 0x0A21, 0x0021, 0x0200, 0, 0},    // 512-byte sectors
        {"scsibios", 0x0A22, 0x6022, 0x0200, 0, 0},    // no SCSI id 2
    };
    for (const Case &c : cases) {
        for (uint32_t i = 0; i < 9; i++)
            memory_store16(&main_memory[block + 2 * i], 0);
        memory_store16(&main_memory[block], c.ax);
        memory_store16(&main_memory[block + 2], 0x0200);
        main_memory[block + 22] = 0x02;
        send(c.command);
        EXPECT_EQ(memory_load16(&main_memory[block]), c.ax_after) << c.command << std::hex << c.ax;
        EXPECT_EQ(memory_load16(&main_memory[block + 2]), c.bx_after) << std::hex << c.ax;
        EXPECT_EQ(memory_load16(&main_memory[block + 4]), c.cx_after) << std::hex << c.ax;
        EXPECT_EQ(memory_load16(&main_memory[block + 6]), c.dx_after) << std::hex << c.ax;
        EXPECT_EQ(main_memory[block + 22] & FLAG_CF, c.ax_after >= 0x2000 ? FLAG_CF : 0) << std::hex << c.ax;
    }
    sxsi_trash_all();
}

TEST_F(SysportTest, StateChunkRoundTripsAndHostilePositionsStayInside) {
    send("xyzcpu");
    iocore_inp8(0x07EF);
    for (uint8_t b : {0x01, 0x02, 0x03, 0x04})
        iocore_out8(0x07ED, b);
    sysport_state.readback = 0xCAFEF00D;
    SysportState saved;
    std::memcpy(&saved, &sysport_state, sizeof saved);

    char path[] = "/tmp/sysport_stateXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(statsave_save(path), 0);
    sysport_state = SysportState{};
    ASSERT_EQ(statsave_load(path), 0);
    std::remove(path);
    EXPECT_EQ(std::memcmp(&saved, &sysport_state, sizeof saved), 0);

    sysport_state.ring_position = 1000003;
    sysport_state.answer_position = -7;
    iocore_inp8(0x07EF);
    EXPECT_EQ(command("ver"), "C");
}

} // namespace
