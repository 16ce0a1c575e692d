// DMA controller through its ports with a test device on channel 2.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/cpu_state.h"
#include "bus/dmac.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "machine/pccore.h"

namespace {

// The test device: hands out 1, 2, 3, ... and logs its notices.
struct TestDevice {
    uint8_t next = 1;
    int starts = 0;
    int terminal_counts = 0;
    int stops = 0;
} device;

uint8_t device_in() {
    return device.next++;
}
uint8_t device_ext(uint8_t what) {
    if (what == kDmacStart) device.starts++;
    if (what == kDmacTerminalCount) device.terminal_counts++;
    if (what == kDmacStop) device.stops++;
    return 1;
}

class DmacTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kBank = 0x03;
    static constexpr uint32_t kAddress = 0x031000; // bank 3, offset 1000h

    void SetUp() override {
        pccore = PcCoreState{};
        pccore.multiplier = 1;
        cpu_state.a20_mask = 0xFFFFFFFF;
        cpu_state.remain_clock = 0;
        std::memset(main_memory, 0, 0x110000);
        device = TestDevice{};
        iocore_create();
        ASSERT_EQ(iocore_build(), 0);
        iocore.wait = 0;
        dmac_reset(MachineConfig{});
        dmac_bind();
        dmac_attach(DMAC_DEVICE_FDC, 2);
        DmacChannel &ch = dmac.ch[2];
        ch.in = device_in;
        ch.ext = device_ext;
    }
    void TearDown() override { iocore_destroy(); }

    // Channel 2, device to memory, `count` + 1 bytes at kAddress.
    static void program_channel2(uint16_t count) {
        iocore_out8(0x19, 0);    // flip-flop: low byte next
        iocore_out8(0x17, 0x46); // channel 2: single, device to memory
        iocore_out8(0x09, uint8_t(kAddress));
        iocore_out8(0x09, uint8_t(kAddress >> 8));
        iocore_out8(0x23, kBank); // bank of channel 2
        iocore_out8(0x0B, uint8_t(count));
        iocore_out8(0x0B, uint8_t(count >> 8));
        dmac.ch[2].ready = 1;
        iocore_out8(0x15, 0x02); // unmask channel 2
    }
};

TEST_F(DmacTest, ChannelMovesCountPlusOneBytesAndFlagsTerminalCount) {
    constexpr uint16_t kCount = 0x20;
    program_channel2(kCount);
    EXPECT_EQ(device.starts, 1);
    EXPECT_EQ(dmac.working, 0x04);
    int steps = 0;
    while (dmac.working && steps < 0x1000) {
        dmac_step();
        steps++;
    }
    EXPECT_EQ(steps, kCount + 1);
    for (uint32_t i = 0; i <= kCount; i++)
        EXPECT_EQ(main_memory[kAddress + i], i + 1) << i;
    EXPECT_EQ(main_memory[kAddress - 1], 0);
    EXPECT_EQ(main_memory[kAddress + kCount + 1], 0);
    EXPECT_EQ(device.terminal_counts, 1);
    EXPECT_EQ(iocore_inp8(0x11) & 0x0F, 0x04);
    EXPECT_EQ(iocore_inp8(0x11) & 0x0F, 0x00); // reading cleared it
}

TEST_F(DmacTest, MasterClearDuringATransferWritesNothing) {
    program_channel2(0x20);
    dmac_step();
    dmac_step();
    iocore_out8(0x1B, 0); // master clear
    EXPECT_EQ(dmac.working, 0);
    EXPECT_EQ(device.stops, 1);
    dmac_step();
    EXPECT_EQ(device.terminal_counts, 0);
    EXPECT_EQ(main_memory[0], 0);
    EXPECT_EQ(main_memory[kAddress + 2], 0);
    EXPECT_EQ(dmac.status & 0x0F, 0);
}

TEST_F(DmacTest, ChannelStartsOnlyWhenUnmaskedAndReady) {
    iocore_out8(0x1D, 0);        // clear all masks
    EXPECT_EQ(device.starts, 0); // device not ready
    dmac.ch[2].ready = 1;
    dmac_check();
    EXPECT_EQ(dmac.working, 0x04);
    iocore_out8(0x1F, 0x04); // mask channel 2 through the all-mask register
    EXPECT_EQ(dmac.working, 0);
    EXPECT_EQ(device.stops, 1);
}

TEST_F(DmacTest, RegistersReadBackThroughTheFlipFlop) {
    iocore_out8(0x19, 0);
    iocore_out8(0x0D, 0x34);
    iocore_out8(0x0D, 0x12);  // channel 3 address 1234h
    iocore_out8(0x25, 0x0A);  // bank of channel 3
    iocore_out8(0xE0B, 0x01); // high address of channel 3
    EXPECT_EQ(dmac.ch[3].address, 0x010A1234u);
    EXPECT_EQ(dmac.ch[3].base_address, 0x010A1234u);
    EXPECT_EQ(iocore_inp8(0x0D), 0x34);
    EXPECT_EQ(iocore_inp8(0x0D), 0x12);
}

TEST_F(DmacTest, AttachWhenAllRegistrationsAreTakenChangesNothing) {
    for (uint32_t i = dmac.devices; i < 8; i++)
        dmac.registered[dmac.devices++] = {DMAC_DEVICE_NONE, 0};
    const DmacState before = dmac;
    dmac_attach(DMAC_DEVICE_SB16, 3);
    EXPECT_EQ(std::memcmp(&before, &dmac, sizeof dmac), 0);
}

TEST_F(DmacTest, DetachGivesTheChannelBackToTheDeviceBefore) {
    dmac_attach(DMAC_DEVICE_CS4231, 1);
    dmac_attach(DMAC_DEVICE_SB16, 1);
    EXPECT_EQ(dmac.devices, 3u);
    const DmacExt sb16_end = dmac.ch[1].ext;
    dmac_detach(DMAC_DEVICE_SB16);
    EXPECT_NE(dmac.ch[1].ext, sb16_end);
    dmac_attach(DMAC_DEVICE_CS4231, 3); // moves, not duplicated
    EXPECT_EQ(dmac.devices, 2u);
    EXPECT_EQ(dmac.ch[1].ext, dmac_dummy_ext);
}

TEST_F(DmacTest, FetchMovesABlockAndSignalsTheEnd) {
    for (uint32_t i = 0; i < 0x10; i++)
        main_memory[kAddress + i] = uint8_t(0x80 + i);
    iocore_out8(0x17, 0x4A); // channel 2, memory to device
    dmac.ch[2].address = kAddress;
    dmac.ch[2].count = 0x0F; // 16 bytes, as the ports program it
    uint8_t buffer[0x20] = {};
    EXPECT_EQ(dmac_fetch(2, buffer, 8), 8u);
    EXPECT_EQ(buffer[7], 0x87);
    EXPECT_EQ(device.terminal_counts, 0);
    EXPECT_EQ(dmac_fetch(2, buffer, sizeof buffer), 8u);
    EXPECT_EQ(buffer[0], 0x88);
    EXPECT_EQ(device.terminal_counts, 1);
    EXPECT_EQ(dmac.status & 0x04, 0x04);
    EXPECT_EQ(dmac.ch[2].address, kAddress + 0x10);
    EXPECT_EQ(dmac.ch[2].count, 0xFFFF);
}

// At the terminal count of a block fetch the mode's auto-initialise bit
// decides: the channel starts its buffer again, or it masks itself (and the
// next check stops it, so that an unmask starts the device afresh).
TEST_F(DmacTest, FetchAtTerminalCountRestartsOrMasksByTheAutoInitBit) {
    for (const bool auto_init : {true, false}) {
        SCOPED_TRACE(auto_init);
        iocore_out8(0x15, 0x06); // masked: the last case's channel stops
        device = TestDevice{};
        iocore_out8(0x19, 0);
        iocore_out8(0x17, auto_init ? 0x5A : 0x4A); // channel 2, memory to device
        iocore_out8(0x09, uint8_t(kAddress));
        iocore_out8(0x09, uint8_t(kAddress >> 8));
        iocore_out8(0x23, kBank);
        iocore_out8(0x0B, 0x0F);
        iocore_out8(0x0B, 0x00);
        dmac.ch[2].ready = 1;
        iocore_out8(0x15, 0x02);
        EXPECT_EQ(device.starts, 1);
        uint8_t buffer[0x20] = {};
        EXPECT_EQ(dmac_fetch(2, buffer, sizeof buffer), 16u);
        EXPECT_EQ(device.terminal_counts, 1);
        EXPECT_EQ(dmac.status & 0x04, 0x04);
        EXPECT_EQ(dmac.mask & 0x04, auto_init ? 0x00 : 0x04);
        EXPECT_EQ(dmac.ch[2].address, auto_init ? kAddress : kAddress + 0x10);
        EXPECT_EQ(dmac.ch[2].count, auto_init ? 0x0F : 0xFFFF);
        dmac_check();
        EXPECT_EQ(device.stops, auto_init ? 0 : 1);
        iocore_out8(0x15, 0x02);
        EXPECT_EQ(device.starts, auto_init ? 1 : 2);
    }
}

} // namespace
