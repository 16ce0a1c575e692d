// The 256-colour extension: linear window, bank windows, registers, plane
// mode compare reads and masked, raster-operation writes, the bit-sliced
// pattern registers and VRAM control's reset.
#include <vector>

#include "display/gdc.h"
#include "display/memory_handlers.h"
#include "display/pegc.h"
#include "display/vramctrl.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "vram_test_support.h"

namespace {

constexpr uint32_t kRegs = 0xE0100;

class PegcTest : public VramTest {
  protected:
    void SetUp() override {
        VramTest::SetUp();
        vram_test_enter_256();
        gdc_screen.graph_update = 0;
    }
    // Plane mode on with a long line and every pixel writable.
    void plane_mode(uint8_t rop_flags) {
        memory_write32(kRegs + kPegcRegPixelMask, 0xFFFFFFFF);
        memory_write16(kRegs + kPegcRegLength, 0x3FF);
        memory_write8(kRegs + kPegcRegRopFlags, rop_flags);
        memory_write8(kRegs + kPegcRegPlaneMode, 0x01);
    }
    static std::vector<uint8_t> pixels(uint32_t first, uint32_t count) {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(pegc_vram[(first + i) & (kPegcVramSize - 1)]);
        return out;
    }
};

TEST_F(PegcTest, TheModeSwitchInstallsTheWindows) {
    EXPECT_EQ(memory_get_slot(kSlotPlaneA8).read16, pegc_bank_a8000_read16);
    EXPECT_EQ(memory_get_slot(kSlotPlaneB0).write8, pegc_bank_b0000_write8);
    EXPECT_EQ(memory_get_slot(kSlotPlaneE0).write32, pegc_mmio_write32);
    EXPECT_EQ(memory_read8(0xB8000), 0xFF);
    EXPECT_EQ(display_colour_mode() & kGdcColour256, kGdcColour256);
}

TEST_F(PegcTest, LinearWindowOpensWithE0102h) {
    EXPECT_EQ(memory_read32(0xF00000), 0xFFFFFFFFu);
    memory_write8(0xF40000, 0xAB);
    EXPECT_EQ(pegc_vram[0x40000], vram_test_pattern(0x40000));

    memory_write8(kRegs + kPegcRegLinear, 0x01);
    memory_write8(0xF40000, 0xAB);
    EXPECT_EQ(pegc_vram[0x40000], 0xAB);
    EXPECT_EQ(vram_dirty_map[0], kVramDirtyPage1);
    EXPECT_EQ(gdc_screen.graph_update, kVramDirtyPage1);
    EXPECT_EQ(memory_read8(0xFFF40000), 0xAB); // the same VRAM at FFF00000h
    memory_write32(0xF00010, 0x44332211);
    EXPECT_EQ(pixels(0x10, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(vram_dirty_map[2], kVramDirtyPage0);
    EXPECT_EQ(memory_read32(0xF00010), 0x44332211u);
}

TEST_F(PegcTest, BankRegistersPlaceTheWindows) {
    memory_write8(0xE0004, 0x03);
    memory_write8(0xA8000, 0x77);
    EXPECT_EQ(pegc_vram[0x18000], 0x77);
    EXPECT_EQ(memory_read8(0xA8000), 0x77);
    EXPECT_EQ(vram_dirty_map[0x18000 >> 3], kVramDirtyPage0);

    memory_write8(0xE0006, 0x1F); // bits 0-3 only: bank 15
    memory_write16(0xB0010, 0xBEEF);
    EXPECT_EQ(pixels(0x78010, 2), (std::vector<uint8_t>{0xEF, 0xBE}));
    EXPECT_EQ(memory_read8(0xE0006), 0x1F);
    EXPECT_EQ(memory_read16(0xE0004), 0x0003);
}

TEST_F(PegcTest, PlaneModeNeedsThePegcOption) {
    vram_test_power_off();
    vram_test_power_on(0);
    vram_test_enter_256();
    memory_write8(kRegs + kPegcRegPlaneMode, 0x01);
    EXPECT_EQ(memory_read8(kRegs + kPegcRegPlaneMode), 0x00);
    // The bank window still reads VRAM bytes.
    EXPECT_EQ(memory_read16(0xA8000), vram_test_pattern(0) | vram_test_pattern(1) << 8);
    EXPECT_EQ(memory_read8(0xA8001), vram_test_pattern(1));
}

TEST_F(PegcTest, PlaneReadComparesWithTheForegroundColour) {
    const uint8_t row[16] = {5, 1, 5, 5, 0x85, 5, 9, 5, 5, 5, 5, 0, 5, 5, 5, 0x45};
    for (int i = 0; i < 16; ++i)
        pegc_vram[i] = row[i];
    plane_mode(0x00);
    memory_write8(kRegs + kPegcRegForeground, 0x05);
    memory_write8(kRegs + kPegcRegPlaneMask, 0x00);
    EXPECT_EQ(memory_read16(0xA8000), 0x8852); // bits 1, 4, 6, 11, 15
    EXPECT_EQ(std::vector<uint8_t>(pegc.latch, pegc.latch + 16), std::vector<uint8_t>(row, row + 16));
    EXPECT_EQ(pegc.latch_position, 16u);
    // Masked bits take no part in the compare.
    memory_write8(kRegs + kPegcRegPlaneMask, 0xC0);
    EXPECT_EQ(memory_read16(0xA8000), 0x0842); // pixels 4 and 15 now match
    // Bytes and dwords read 0 in plane mode.
    EXPECT_EQ(memory_read8(0xA8000), 0);
    EXPECT_EQ(memory_read32(0xA8000), 0u);
    // The B0000h window starts at pixel 40000h.
    pegc_vram[0x40000] = 0x05;
    pegc_vram[0x40001] = 0x06;
    memory_write8(kRegs + kPegcRegPlaneMask, 0x00);
    EXPECT_EQ(memory_read16(0xB0000) & 3, 2);
}

struct PlaneWriteCase {
    const char *what;
    uint8_t rop_flags; // E0109h
    uint8_t rop;       // E0108h
    uint8_t keep;      // E0104h
    uint32_t pixel_mask;
    uint16_t data;
    std::vector<uint8_t> expected; // pixels 0-15 afterwards (they start as 10h + i)
};

TEST_F(PegcTest, PlaneWrites) {
    // clang-format off
    const std::vector<PlaneWriteCase> cases = {
        {"pixel mask 00FFh writes pixels 0-7 only", 0x01, 0, 0x00, 0x000000FF, 0xFFFF,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F}},
        {"data bit 7 is pixel 0, bit 15 pixel 8", 0x01, 0, 0x00, 0xFFFF, 0x8080,
         {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"the plane mask keeps pixel bits", 0x01, 0, 0xF0, 0xFFFF, 0xFF00,
         {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}},
        {"raster operation: the foreground as pattern (code AAh = P)", 0x19, 0xAA, 0x00, 0xFFFF, 0x0000,
         {0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42}},
        {"raster operation: source-selected colours (code F0h = S)", 0x1D, 0xF0, 0x00, 0xFFFF, 0xF00F,
         {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
        {"raster operation: by source, fg where 1, bg where 0 (code AAh)", 0x1D, 0xAA, 0x00, 0xFFFF, 0x00FF,
         {0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x24, 0x24, 0x24, 0x24, 0x24, 0x24, 0x24, 0x24}},
        {"raster operation: S XOR D (code 3Ch)", 0x11, 0x3C, 0x00, 0xFFFF, 0xFF00,
         {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0xE7, 0xE6, 0xE5, 0xE4, 0xE3, 0xE2, 0xE1, 0xE0}},
        {"source from the read latch", 0x00, 0, 0x00, 0xFFFF, 0x0000,
         {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F}},
    };
    // clang-format on
    for (const PlaneWriteCase &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t i = 0; i < 32; ++i)
            pegc_vram[i] = static_cast<uint8_t>(0x10 + i);
        memory_write8(kRegs + kPegcRegForeground, 0x42);
        memory_write8(kRegs + kPegcRegBackground, 0x24);
        memory_write8(kRegs + kPegcRegRop, c.rop);
        memory_write8(kRegs + kPegcRegPlaneMask, c.keep);
        plane_mode(0x00);
        // Latch pixels 16-31 for the latch-source case.
        memory_write8(kRegs + kPegcRegForeground, 0x00);
        memory_read16(0xA8002);
        memory_write8(kRegs + kPegcRegForeground, 0x42);
        memory_write32(kRegs + kPegcRegPixelMask, c.pixel_mask);
        memory_write8(kRegs + kPegcRegRopFlags, c.rop_flags);
        gdc_screen.graph_update = 0;
        memory_write16(0xA8000, c.data);
        EXPECT_EQ(pixels(0, 16), c.expected);
        EXPECT_EQ(vram_dirty_map[0] | vram_dirty_map[1], kVramDirtyPage0);
        EXPECT_EQ(gdc_screen.graph_update, kVramDirtyPage0);
        EXPECT_EQ(pixels(16, 16), (std::vector<uint8_t>{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                                                        0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F}));
    }
}

TEST_F(PegcTest, WriteOffsetShiftsTheLineAndSkipsTheSpilledWord) {
    for (uint32_t i = 0; i < 64; ++i)
        pegc_vram[i] = 0;
    plane_mode(0x01);
    memory_write8(kRegs + kPegcRegWriteShift, 4);
    memory_write16(kRegs + kPegcRegLength, 15); // 16-pixel lines
    // Line start: pixels 4-19; the line ends inside this access.
    memory_write16(0xA8000, 0xFFFF);
    EXPECT_EQ(pixels(0, 24),
              (std::vector<uint8_t>{0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0}));
    // The next word was already written: its access is skipped.
    memory_write16(0xA8002, 0xFFFF);
    EXPECT_EQ(pegc_vram[20], 0);
    // Then the next line starts normally.
    memory_write16(0xA8004, 0xFFFF);
    EXPECT_EQ(pixels(36, 16), std::vector<uint8_t>(16, 0xFF));

    // Latch source and a line that is not whole words: the offset trims the
    // first access of the line, and the line ends where it ends.
    for (uint32_t i = 0x80; i < 0xA0; ++i)
        pegc_vram[i] = 0;
    memory_write8(kRegs + kPegcRegRopFlags, 0x00);
    memory_write16(kRegs + kPegcRegLength, 19); // 20-pixel lines
    for (uint8_t &pixel : pegc.latch)
        pixel = 0x77;
    memory_write16(0xA8010, 0);
    EXPECT_EQ(pixels(0x80, 16), (std::vector<uint8_t>{0, 0, 0, 0, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                                                      0x77, 0x77, 0x77, 0x77, 0x77}));
    EXPECT_EQ(pegc.pixels_remaining, 8u);
    memory_write16(0xA8012, 0);
    EXPECT_EQ(pixels(0x90, 9), (std::vector<uint8_t>{0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0}));
    EXPECT_EQ(pegc.pixels_remaining, 0u);
}

TEST_F(PegcTest, PatternRegistersOneLayoutForEveryPath) {
    // Bit-sliced: E0120h + 4i is pixel i; the eight words hold its bits.
    memory_write8(kRegs + kPegcRegRopFlags, kPegcRopSliced);
    memory_write8(0xE0124, 0xA5);
    memory_write32(0xE0150, 0x3C); // pixel 12
    EXPECT_EQ(memory_read16(0xE0124), 0xA5);
    EXPECT_EQ(memory_read8(0xE0124), 0xA5);
    EXPECT_EQ(memory_read32(0xE0150), 0x3Cu);
    EXPECT_EQ(memory_read8(0xE0125), 0); // only multiples of 4 respond
    // As words: word k bit i is bit k of pixel i.
    memory_write8(kRegs + kPegcRegRopFlags, 0x00);
    for (int k = 0; k < 8; ++k) {
        const uint32_t want = ((0xA5u >> k) & 1) << 1 | ((0x3Cu >> k) & 1) << 12;
        EXPECT_EQ(memory_read32(0xE0120 + 4 * k), want) << k;
    }
    EXPECT_EQ(memory_read16(0xE0122), 0); // between the words
    EXPECT_EQ(memory_read8(0xE0150), 0);  // beyond the eight words

    // A plane read with E0109h bit 5 loads its pixels the same way.
    for (uint32_t i = 0; i < 16; ++i)
        pegc_vram[i] = static_cast<uint8_t>(0xC0 + i);
    plane_mode(0x20);
    memory_read16(0xA8000);
    memory_write8(kRegs + kPegcRegPlaneMode, 0x00);
    memory_write8(kRegs + kPegcRegRopFlags, kPegcRopSliced);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(memory_read16(0xE0120 + 4 * i), 0xC0 + i) << i;

    // And the raster operation's pattern byte (source 0, code AAh = P) is that pixel.
    for (uint32_t i = 0; i < 16; ++i)
        memory_write8(0xE0120 + 4 * i, static_cast<uint8_t>(0x60 + i));
    memory_write8(kRegs + kPegcRegRop, 0xAA);
    plane_mode(0x11);
    memory_write16(0xA8000, 0);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(pegc_vram[i], 0x60 + i) << i;
}

TEST_F(PegcTest, RegisterWritesRestartTheLine) {
    memory_write16(kRegs + kPegcRegLength, 0x1234); // 12 bits
    EXPECT_EQ(pegc.pixels_remaining, 0x235u);
    EXPECT_EQ(memory_read16(kRegs + kPegcRegLength), 0x1234);
    pegc.latch_position = 16;
    memory_write8(kRegs + kPegcRegForeground, 0x11);
    EXPECT_EQ(pegc.latch_position, 0u);
    EXPECT_EQ(memory_read8(0xE0200), 0); // nothing else answers
    memory_write8(0xE0200, 0x12);
    EXPECT_EQ(memory_read8(0xE0200), 0);
}

TEST_F(PegcTest, ResetsStartFromZero) {
    memory_write8(kRegs + kPegcRegLinear, 1);
    memory_write8(0xE0004, 5);
    vramctrl_reset();
    EXPECT_EQ(vram_control.mode, 0u);
    EXPECT_EQ(vram_control.bank[kPegcBankA8], 0);
    EXPECT_EQ(vram_control.regs[kPegcRegLinear], 0);
    EXPECT_EQ(memory_get_slot(kSlotPlaneA8).write8, gvram_write8_p0);

    pegc.latch[3] = 9;
    pegc.pixels_remaining = 7;
    pegc_reset(machine_config);
    EXPECT_EQ(pegc.enabled, 1);
    EXPECT_EQ(pegc.latch[3], 0);
    EXPECT_EQ(pegc.pixels_remaining, 0u);
}

} // namespace
