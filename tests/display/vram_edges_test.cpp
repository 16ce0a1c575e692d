// Accesses at every edge of every display window, in every handler family,
// 8, 16 and 32 bits, reads and writes; run under AddressSanitizer this shows
// that nothing reaches outside its buffer. The PEGC wrap rules are checked
// by value: words and dwords at the end of its VRAM continue at its start.
#include <cstring>
#include <memory>
#include <vector>

#include "display/memory_handlers.h"
#include "display/pegc.h"
#include "display/vramctrl.h"
#include "bus/memory.h"
#include "vram_test_support.h"

namespace {

// Offsets at both ends of a window.
std::vector<uint32_t> edges(uint32_t size) {
    return {0, 1, 2, 3, size - 4, size - 3, size - 2, size - 1};
}

void sweep(const std::vector<uint32_t> &bases, uint32_t size) {
    for (uint32_t base : bases)
        for (uint32_t offset : edges(size))
            for (int width : {1, 2, 4}) {
                const uint32_t a = base + offset;
                vram_test_write(a, width, vram_test_read(a, width) ^ 0x5AA55AA5);
            }
}

TEST_F(VramTest, EveryWindowEdgeInEveryPlaneFamily) {
    const std::vector<uint32_t> slots = {0xA0000, 0xA8000, 0xB0000, 0xB8000, 0xE0000, 0xFA0000, 0xFE0000};
    // Plain by page, TCR/TDW and RMW by page, with and without plane 3.
    for (uint32_t mode : {0x00u, 0x01u, 0x10u, 0x11u, 0x18u, 0x19u, 0x1Cu, 0x1Du, 0x08u, 0x0Du}) {
        SCOPED_TRACE(mode);
        memory_select_vram_handlers(mode);
        vram_test_out(0x68, 0x0D); // memory switches writable
        sweep(slots, 0x8000);
    }
}

TEST_F(VramTest, EveryPegcWindowEdgeInBothModes) {
    vram_test_enter_256();
    memory_write8(0xE0102, 0x01); // linear window on
    const std::unique_ptr<uint8_t[]> image(new uint8_t[kMainMemorySize]);
    for (uint8_t bank : {0x00, 0x0F}) {
        for (uint8_t plane : {0x00, 0x01}) {
            for (uint8_t flags : {0x00, 0x01, 0x03, 0x13, 0x22}) {
                SCOPED_TRACE(testing::Message()
                             << "bank " << int(bank) << " plane " << int(plane) << " flags " << int(flags));
                memory_write8(0xE0004, bank);
                memory_write8(0xE0006, bank);
                memory_write8(0xE0113, 0x1F); // the largest write offset
                memory_write8(0xE0112, 0x1F);
                memory_write16(0xE0110, 0x0F); // whole-word lines: the offset moves every access
                memory_write32(0xE010C, 0xFFFFFFFF);
                memory_write8(0xE0109, flags);
                memory_write8(0xE0100, plane);
                std::memcpy(image.get(), main_memory, kMainMemorySize);
                sweep({0xA8000, 0xB0000, 0xB8000, 0xE0000, 0xF00000, 0xF78000, 0xFFF00000, 0xFFF78000},
                      0x8000);
                // Only the 256-colour VRAM changes, never the plane image
                // (C0000h-C0002h is RAM that words and dwords at BFFFFh reach).
                std::memcpy(image.get() + 0xC0000, main_memory + 0xC0000, 3);
                EXPECT_EQ(std::memcmp(image.get(), main_memory, kMainMemorySize), 0);
            }
        }
    }
}

TEST_F(VramTest, PegcWordsAndDwordsWrapInsideTheVram) {
    vram_test_enter_256();
    memory_write8(0xE0102, 0x01);
    memory_write8(0xE0004, 0x0F);
    memory_write8(0xE0006, 0x0F);

    struct WrapCase {
        const char *what;
        void (*write)(uint32_t, uint32_t);
        uint32_t (*read)(uint32_t);
        uint32_t address;
        int width;
        uint32_t offset; // VRAM offset of the first byte
    };
    // clang-format off
    const std::vector<WrapCase> cases = {
        {"bank B0000h dword at 7FFDh", pegc_bank_b0000_write32, pegc_bank_b0000_read32, 0xB7FFD, 4, 0x7FFFD},
        {"bank A8000h dword at 7FFEh", pegc_bank_a8000_write32, pegc_bank_a8000_read32, 0xAFFFE, 4, 0x7FFFE},
        {"bank B0000h word at 7FFFh", [](uint32_t a, uint32_t v) { pegc_bank_b0000_write16(a, uint16_t(v)); },
         [](uint32_t a) -> uint32_t { return pegc_bank_b0000_read16(a); }, 0xB7FFF, 2, 0x7FFFF},
        {"linear dword at 7FFFDh", pegc_linear_write32, pegc_linear_read32, 0xF7FFFD, 4, 0x7FFFD},
        {"linear word at 7FFFFh", [](uint32_t a, uint32_t v) { pegc_linear_write16(a, uint16_t(v)); },
         [](uint32_t a) -> uint32_t { return pegc_linear_read16(a); }, 0xF7FFFF, 2, 0x7FFFF},
    };
    // clang-format on
    for (const WrapCase &c : cases) {
        SCOPED_TRACE(c.what);
        c.write(c.address, 0x44332211);
        for (int i = 0; i < c.width; ++i)
            EXPECT_EQ(pegc_vram[(c.offset + i) & 0x7FFFF], 0x11 * (i + 1)) << i;
        EXPECT_EQ(c.read(c.address), c.width == 4 ? 0x44332211u : 0x2211u);
        // The wrapped bytes are marked where they landed: VRAM offset 0, the first dirty byte.
        EXPECT_EQ(vram_dirty_map[0] & kVramDirtyPage0, kVramDirtyPage0);
        vram_dirty_map[0] = 0;
    }
}

TEST_F(VramTest, PlaneWritesWrapPixelNumbers) {
    vram_test_enter_256();
    memory_write32(0xE010C, 0xFFFFFFFF);
    memory_write16(0xE0110, 0x0F);
    memory_write8(0xE0100, 0x01);

    // Descending from pixel 0: pixels 0, 7FFFFh, 7FFFEh, ...
    std::memset(pegc_vram, 0, kPegcVramSize);
    memory_write8(0xE0109, 0x03);
    memory_write16(0xA8000, 0xFFFF);
    EXPECT_EQ(pegc_vram[0], 0xFF);
    EXPECT_EQ(pegc_vram[0x7FFFF], 0xFF);
    EXPECT_EQ(pegc_vram[0x7FFF1], 0xFF);
    EXPECT_EQ(pegc_vram[0x7FFF0], 0x00);
    EXPECT_EQ(pegc_vram[1], 0x00);

    // Near the top of the B0000h window with the largest write offset: the
    // pixels past 7FFFFh land at the start.
    std::memset(pegc_vram, 0, kPegcVramSize);
    memory_write8(0xE0109, 0x01);
    memory_write8(0xE0113, 0x1F);
    memory_write16(0xB7FFE, 0xFFFF);
    EXPECT_EQ(pegc_vram[0x0F], 0xFF);
    EXPECT_EQ(pegc_vram[0x1E], 0xFF);
    EXPECT_EQ(pegc_vram[0x1F], 0x00);
    EXPECT_EQ(pegc_vram[0x7FFFF], 0x00);
}

} // namespace
