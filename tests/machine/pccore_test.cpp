// The values the power-on reset derives from the configuration.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/pccore.h"

namespace {

// Checks how pccore_derive turns a MachineConfig into a PcCoreState. One test reads the defaults
// of a fresh configuration; the others start from one, overwrite the fields under test, derive,
// and compare the result. The tests share no state, so they can run in any order.
TEST(PcCoreTest, ConfigurationStartsWithItsDocumentedValues) {
    const MachineConfig config{};
    EXPECT_EQ(config.snd118_io, 0x188);
    EXPECT_EQ(config.sb16_dma_irq, 0x0503);
    EXPECT_EQ(config.io_decode_mask, 0xFF);
    EXPECT_EQ(config.ide_type[2], 2);
    EXPECT_EQ(config.lcd_colors[1], 0xFFFFFFu);
    EXPECT_EQ(config.gpib_settings.irq, 12);
    EXPECT_STREQ(config.cpu_vendor, "GenuineIntel");
    EXPECT_EQ(config.cpu_features, 0x03888113u);
    EXPECT_EQ(config.cpu_brand_id, -1);
}

// The base clock is not kept as given but snapped to one of two lines: 2227199 still falls on the
// 8 MHz line with cpu_mode 0x20, 2227200 on the 5 MHz line with 0.
TEST(PcCoreTest, ClocksByLineageWithMultiplierClamp) {
    struct Case {
        uint32_t base_clock, multiplier;
        uint32_t expect_base, expect_multiplier;
        uint8_t cpu_mode;
    } cases[] = {
        {2457600, 8, kBaseClock5MHzLine, 8, 0},
        {1996800, 16, kBaseClock8MHzLine, 16, 0x20},
        {2227199, 1, kBaseClock8MHzLine, 1, 0x20},
        {2227200, 1, kBaseClock5MHzLine, 1, 0},
        {0, 0, kBaseClock8MHzLine, 1, 0x20},       // multiplier 0 counts as 1
        {2457600, 100, kBaseClock5MHzLine, 100, 0},
        {2457600, 101, kBaseClock5MHzLine, 100, 0}, // beyond the option's range
        {2457600, 2048, kBaseClock5MHzLine, 100, 0},
        {2457600, 0xFFFFFFFFu, kBaseClock5MHzLine, 100, 0},
    };
    for (const Case &c : cases) {
        MachineConfig config{};
        config.base_clock = c.base_clock;
        config.multiplier = c.multiplier;
        const PcCoreState core = pccore_derive(config);
        EXPECT_EQ(core.base_clock, c.expect_base) << c.base_clock;
        EXPECT_EQ(core.multiplier, c.expect_multiplier) << c.multiplier;
        EXPECT_EQ(core.max_multiplier, c.expect_multiplier);
        EXPECT_EQ(core.real_clock, c.expect_base * c.expect_multiplier);
        // Unclamped, 2457600 x 2048 would be 5033164800, too big for 32 bits; limiting the
        // multiplier to 1..100 keeps the product positive even as a signed int.
        EXPECT_LE(core.real_clock, 0x7FFFFFFFu);
        EXPECT_EQ(core.cpu_mode, c.cpu_mode);
    }
}

TEST(PcCoreTest, ModelFromTextIgnoringCase) {
    struct Case {
        const char *text;
        uint8_t model;
    } cases[] = {{"VX", kPcModelVX}, {"vm", kPcModelVM}, {"Vm", kPcModelVM}, {"epson", kPcModelEpson},
                 {"EPSON", kPcModelEpson}, {"", kPcModelVX}, {"VM2", kPcModelVX}, {"9821", kPcModelVX}};
    for (const Case &c : cases) {
        MachineConfig config{};
        // strncpy fills the rest of its span with zeros, so a short or empty text leaves nothing
        // of an earlier model name.
        std::strncpy(config.model, c.text, sizeof(config.model) - 1);
        EXPECT_EQ(pccore_derive(config).model, c.model) << c.text;
    }
    MachineConfig unterminated{};
    std::memset(unterminated.model, 'E', sizeof(unterminated.model)); // no NUL in the field
    // The lookup has to stop at the field's end by itself and, finding no match, fall back to VX.
    EXPECT_EQ(pccore_derive(unterminated).model, kPcModelVX);
}

// Sizes above 4000 MB are cut to 4000. 0xFB differs from 0x7B only in bit 7, which drops the
// extended memory to 0 whatever ram_mb says.
TEST(PcCoreTest, ExtendedMemoryAndSwitches) {
    struct Case {
        uint16_t ram_mb;
        uint8_t sw3;
        uint16_t ext_mem_mb;
    } cases[] = {{3, 0x7B, 3}, {1024, 0x7B, 1024}, {5000, 0x7B, 4000}, {1024, 0xFB, 0}};
    for (const Case &c : cases) {
        MachineConfig config{};
        config.ram_mb = c.ram_mb;
        config.dip_sw[0] = 0x3E;
        config.dip_sw[1] = 0x63;
        config.dip_sw[2] = c.sw3;
        const PcCoreState core = pccore_derive(config);
        EXPECT_EQ(core.ext_mem_mb, c.ext_mem_mb) << c.ram_mb;
        EXPECT_EQ(core.dip_sw[2], c.sw3);
        EXPECT_EQ(core.disk_if, kDiskIfIde); // SW2 bit 5 set in 63h
    }
}

TEST(PcCoreTest, DeviceFlagsAndSoundBoard) {
    MachineConfig config{};
    config.sound_board = 0x14;
    config.mpu_enable = 1;
    EXPECT_EQ(pccore_derive(config).device_flags, kDeviceMpu98ii);
    EXPECT_EQ(pccore_derive(config).sound_board, 0x14u);
    config.smpu_enable = 1; // the S-MPU98 takes precedence
    config.pc9861k_enable = 1;
    // mpu_enable is still 1 here, so the exact match also shows that its flag is dropped, not
    // merely joined by the others.
    EXPECT_EQ(pccore_derive(config).device_flags, kDevicePc9861k | kDeviceSmpu98);
}

} // namespace
