// The small main-board ports, through the port table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/calendar.h"
#include "bus/memory.h"
#include "board/sysports.h"
#include "sysports_test_rig.h"

namespace {

class SysPortsTest : public BoardTest {
  protected:
    void SetUp() override { start(); }

    // Power-on with the ports of this module bound.
    static void start() {
        power_on();
        const MachineConfig &c = machine_config;
        nmiio_reset(c);
        printer_reset(c);
        systemport_reset(c);
        upd4990_reset(c);
        toggle_reset(c);
        necio_reset(c);
        epson_reset(c);
        emsio_reset(c);
        cpuio_bind();
        nmiio_bind();
        printer_bind();
        systemport_bind();
        upd4990_bind();
        toggle_bind();
        necio_bind();
        epson_bind();
        emsio_bind();
    }
};

TEST_F(SysPortsTest, SoftwareDipSwitchesNeedOddParity) {
    static constexpr struct {
        uint16_t port;
        uint8_t value;
        uint8_t sw[3];     // after the write, from 3Eh 63h 7Bh
        uint8_t read_back; // with its parity bit
    } kCases[] = {
        {0x841E, 0x03, {0x3E, 0x63, 0x7B}, 0x3D}, // even parity: ignored
        {0x841E, 0x07, {0x06, 0x63, 0x7B}, 0x04}, // bits 2-7 stored, bits 0-1 kept
        {0x851E, 0xF1, {0x3E, 0xE1, 0x7B}, 0xF1}, // bit 4 is not this port's
        {0x861E, 0x01, {0x3E, 0x63, 0x01}, 0x01}, // bits 0-6
        {0x871E, 0x20, {0x3E, 0x73, 0x7B}, 0x20}, // bit 5 -> SW2 bit 4; volume 0
        {0x8E1E, 0x10, {0x3E, 0x63, 0xFB}, 0x10}, // bit 4 -> SW3 bit 7
        {0x8E1E, 0x11, {0x3E, 0x63, 0x7B}, 0x80}, // even parity: ignored
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.port << " <- " << int{c.value});
        machine_config.dip_sw[0] = 0x3E;
        machine_config.dip_sw[1] = 0x63;
        machine_config.dip_sw[2] = 0x7B;
        machine_config.beep_volume = 0;
        start();
        iocore_out8(c.port, c.value);
        EXPECT_EQ(pccore.dip_sw[0], c.sw[0]);
        EXPECT_EQ(pccore.dip_sw[1], c.sw[1]);
        EXPECT_EQ(pccore.dip_sw[2], c.sw[2]);
        EXPECT_EQ(iocore_inp8(c.port), c.read_back);
    }
    EXPECT_EQ(iocore_inp8(0x801E), 0xFF);
}

TEST_F(SysPortsTest, DipSwitchPortSetsTheBeepVolume) {
    machine_config.beep_volume = 3;
    iocore_out8(0x871E, 0x86); // volume 1 (bits 2-3), odd parity
    EXPECT_EQ(machine_config.beep_volume, 1);
    EXPECT_EQ(iocore_inp8(0x871E), 0x04); // volume 1 in bits 2-3, odd already
}

TEST_F(SysPortsTest, CpuResetPortResetsOnlyTheCpuAndDisablesA20) {
    static constexpr struct {
        uint32_t cr0;
        uint8_t reset_code;
    } kCases[] = {{0, 0x52}, {CR0_PE, 0x50}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << "CR0 " << c.cr0);
        start();
        cpu_state.cr0 = c.cr0;
        cpu_state.a20_mask = 0xFFFFFFFF;
        main_memory[0x1234] = 0x5A;
        iocore_out8(0x52, 0); // NMI on
        run_clocks(1000);     // part-way through a slice
        const int32_t ran = cpu_state.slice_clock - cpu_state.remain_clock;

        iocore_out8(0xF0, 0x00);
        EXPECT_EQ(cpu_state.reset_request, 1);
        EXPECT_EQ(cpu_state.a20_mask, 0x000FFFFFu);
        EXPECT_EQ(epson_state.reset_code, c.reset_code);
        EXPECT_EQ(cpu_state.remain_clock, 0); // the slice ends after this instruction
        EXPECT_EQ(cpu_state.slice_clock, ran);
        // Memory and devices keep their state.
        EXPECT_EQ(main_memory[0x1234], 0x5A);
        EXPECT_EQ(nmiio_state.enabled, 1u);
        EXPECT_TRUE(event_is_queued(EVENT_TIMER_PORT));
        EXPECT_EQ(iocore_inp8(0xF2), 0xFF);
    }
}

TEST_F(SysPortsTest, A20AndNmiPorts) {
    static constexpr struct {
        uint16_t port;
        uint8_t value;
        uint32_t a20_mask;
        uint8_t f2;
        uint8_t f6;
    } kCases[] = {
        {0xF2, 0x00, 0xFFFFFFFF, 0xFE, 0x00}, {0xF6, 0x03, 0x000FFFFF, 0xFF, 0x01},
        {0xF6, 0x02, 0xFFFFFFFF, 0xFE, 0x00}, {0xF6, 0x04, 0xFFFFFFFF, 0xFE, 0x00}, // other values: nothing
        {0x5E, 0x00, 0xFFFFFFFF, 0xFE, 0x02},                                       // NMI on
        {0x5C, 0x00, 0xFFFFFFFF, 0xFE, 0x00},                                       // NMI off
        {0x56, 0x00, 0xFFFFFFFF, 0xFE, 0x02}, {0x50, 0x00, 0xFFFFFFFF, 0xFE, 0x00},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.port << " <- " << int{c.value});
        iocore_out8(c.port, c.value);
        EXPECT_EQ(cpu_state.a20_mask, c.a20_mask);
        EXPECT_EQ(iocore_inp8(0xF2), c.f2);
        EXPECT_EQ(iocore_inp8(0xF6), c.f6);
    }
    EXPECT_EQ(iocore_inp8(0xF0), 0x00);
    pccore.sound_board = 0x80;
    EXPECT_EQ(iocore_inp8(0xF0), 0x18);
}

TEST_F(SysPortsTest, TogglePortAlternatesOnEveryPage) {
    EXPECT_EQ(iocore_inp8(0x55), 0x00);
    EXPECT_EQ(iocore_inp8(0x55), 0xFF);
    EXPECT_EQ(iocore_inp8(0x3455), 0x00); // the same latch on another page
    EXPECT_EQ(iocore_inp8(0x51), 0x00);
    EXPECT_EQ(iocore_inp8(0x53), 0xFF); // not attached
}

TEST_F(SysPortsTest, SystemPortBitsAndSwitches) {
    EXPECT_EQ(iocore_inp8(0x35), 0xF9);
    iocore_out8(0x37, 0x07); // set bit 3: beeper off
    iocore_out8(0x37, 0x00); // reset bit 0
    EXPECT_EQ(systemport_state.port_c, 0xF8);
    iocore_out8(0x37, 0x80);            // a mode word is not taken
    EXPECT_EQ(iocore_inp8(0x3D), 0xF8); // repeated at 39h-3Fh
    iocore_out8(0x3D, 0x12);
    EXPECT_EQ(systemport_state.port_c, 0x12);

    pccore.dip_sw[0] = 0x01;
    pccore.dip_sw[1] = 0xA5;
    EXPECT_EQ(iocore_inp8(0x31), 0xA5);
    upd4990_state.data_out = 1;
    EXPECT_EQ(iocore_inp8(0x33), 0x01); // SW1-1 on reads as bit 3 clear
    pccore.dip_sw[0] = 0x00;
    upd4990_state.data_out = 0;
    EXPECT_EQ(iocore_inp8(0x33), 0x08);
}

TEST_F(SysPortsTest, EmsFramesMapBanksOfExtendedMemory) {
    machine_config.ram_mb = 4;
    power_on();
    cpu_set_extended_memory(uint32_t{pccore.ext_mem_mb} << 20);
    memory_reset_handlers();
    emsio_reset(machine_config);
    emsio_bind();
    ASSERT_EQ(emsio_state.limit, 4);
    cpu_state.a20_mask = 0xFFFFFFFF;
    memory_write8(0x104000, 0xA7);
    memory_write8(0x208000, 0xB8);
    main_memory[0xC0000] = 0x11;

    iocore_out8(0x8E9, 5); // beyond 4 MB
    EXPECT_EQ(iocore_inp8(0x8E9), 0xFF);
    iocore_out8(0x8E1, 0x04);
    EXPECT_EQ(emsio_state.frame[0], 0xC0000u);
    EXPECT_EQ(memory_read8(0xC0000), 0x11);

    iocore_out8(0x8E9, 1);
    EXPECT_EQ(iocore_inp8(0x8E9), 0x00);
    iocore_out8(0x8E1, 0x04);
    EXPECT_EQ(emsio_state.frame[0], 0x104000u);
    EXPECT_EQ(memory_read8(0xC0000), 0xA7);

    iocore_out8(0x8E9, 2);
    iocore_out8(0x8E7, 0x0B); // frame 3; the low two bits do not count
    EXPECT_EQ(emsio_state.frame[3], 0x208000u);
    EXPECT_EQ(memory_read8(0xCC000), 0xB8);

    iocore_out8(0x8E9, 0); // bank 0 puts the frame back
    iocore_out8(0x8E1, 0x04);
    EXPECT_EQ(emsio_state.frame[0], 0xC0000u);
    EXPECT_EQ(memory_read8(0xC0000), 0x11);
    cpu_set_extended_memory(0);
}

TEST_F(SysPortsTest, EpsonShadowCopiesAndBankSwitch) {
    std::strcpy(machine_config.model, "EPSON");
    start();
    // Each source area gets its own byte so that every copy can be told apart.
    static constexpr struct {
        uint32_t start;
        uint32_t length;
        uint8_t fill;
    } kAreas[] = {{0x0E8000, 0x10000, 0xE8},
                  {0x1C0000, 0x8000, 0xC0},
                  {0x1C8000, 0x18000, 0xC8},
                  {0x1E8000, 0x18000, 0xEE}};
    static constexpr struct {
        uint8_t command;
        // Expected fill of 1C8000h, 1D8000h, 1E8000h, 1F8000h (32 KB each; 1E8000h and 1F0000h alike)
        uint8_t c8, d8, e8, f8;
    } kCases[] = {
        {0x2A, 0xC8, 0xC8, 0xC8, 0xC8}, {0x2D, 0xC8, 0xC8, 0xE8, 0xC0}, {0xA6, 0xE8, 0xC0, 0xE8, 0xC0},
        {0xE6, 0xC8, 0xC0, 0xEE, 0xC0}, {0x55, 0xC8, 0xC8, 0xEE, 0xEE},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "C07h <- " << int{c.command});
        for (const auto &a : kAreas)
            std::memset(main_memory + a.start, a.fill, a.length);
        iocore_out8(0xC07, c.command);
        EXPECT_EQ(main_memory[0x1C8000], c.c8);
        EXPECT_EQ(main_memory[0x1D7FFF], c.c8);
        EXPECT_EQ(main_memory[0x1D8000], c.d8);
        EXPECT_EQ(main_memory[0x1E8000], c.e8);
        EXPECT_EQ(main_memory[0x1F7FFF], c.e8);
        EXPECT_EQ(main_memory[0x1F8000], c.f8);
        EXPECT_EQ(main_memory[0x1FFFFF], c.f8);
    }

    EXPECT_EQ(iocore_inp8(0xC03), 0x52);
    iocore_out8(0x43D, 0x02); // shadow switching not enabled yet
    EXPECT_EQ(cpu_state.itf_bank, 0);
    iocore_out8(0x43F, 0x42);
    iocore_out8(0x43D, 0x02);
    EXPECT_EQ(cpu_state.itf_bank, 1);
    EXPECT_EQ(epson_state.shadow, kEpsonShadowEnable | kEpsonBankSelected);
    iocore_out8(0x43D, 0x00);
    EXPECT_EQ(cpu_state.itf_bank, 0);
    iocore_out8(0x43B, 0x04); // the NEC register is absent here
    EXPECT_EQ(iocore_inp8(0x43B), 0xFF);
}

TEST_F(SysPortsTest, NecBankPortsAndPrinter) {
    iocore_out8(0x43D, 0x10);
    EXPECT_EQ(cpu_state.itf_bank, 1);
    iocore_out8(0x43D, 0x02); // the EPSON shadow values mean nothing here
    EXPECT_EQ(cpu_state.itf_bank, 1);
    iocore_out8(0x43D, 0x12);
    EXPECT_EQ(cpu_state.itf_bank, 0);
    iocore_out8(0x43B, 0xFF);
    EXPECT_EQ(iocore_inp8(0x43B), 0x04);
    EXPECT_EQ(iocore_inp8(0xC03), 0xFF); // no EPSON ports

    static std::vector<uint8_t> printed;
    printer_sink = [](uint8_t b) { printed.push_back(b); };
    iocore_out8(0x40, 'P');
    printer_sink = nullptr;
    EXPECT_EQ(printed, std::vector<uint8_t>{'P'});

    // 84h, 8 MHz lineage, SW1-8 (bit 3), SW1-3 (bit 4), CPU lineage bit (bit 1).
    pccore.cpu_mode = kCpuMode8MHzLine;
    pccore.dip_sw[0] = 0x84;
    cpu_state.cpu_type = 1;
    EXPECT_EQ(iocore_inp8(0x42), 0x84 | 0x20 | 0x08 | 0x10 | 0x02);
    cpu_state.cpu_type = 0;
}

} // namespace
